// Personal numbers, the study-header record and its registers, colour-map files.
#include "store/colormapfile.h"
#include "store/datasetfile.h"
#include "store/personalnumber.h"
#include "store/studyinfo.h"

#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace scint {
namespace {

// ---- personal numbers

struct PnCase {
    const char* number;
    int year, month, day;  // year 0: no birth date
    // The odd or even last digit decides the sex: 1235 gives 'M' and 1234 gives 'F'. Rows with
    // year 0 leave it 0, and it is not looked at there.
    char sex;
};

TEST(PersonalNumber, CenturyAndSexFromTheSerialDigits) {
    // The rows sit in pairs on both sides of each limit, such as YY 36 and 37 for serial digit 4,
    // or 57 and 58 for 5 to 8, so a limit moved by one fails a row.
    const PnCase cases[] = {
        {"010203-1235", 1903, 2, 1, 'M'},  // 0-3 -> 19YY
        {"0102031234", 1903, 2, 1, 'F'},   // without hyphen
        {"010203-3999", 1903, 2, 1, 'M'},
        {"010203-4001", 2003, 2, 1, 'M'},  // 4: YY <= 36 -> 20YY
        {"010236-4000", 2036, 2, 1, 'F'},
        {"010237-4000", 1937, 2, 1, 'F'},  // 4: YY > 36 -> 19YY
        {"010236-9000", 2036, 2, 1, 'F'},  // 9 like 4
        {"010237-9000", 1937, 2, 1, 'F'},
        {"010257-5000", 2057, 2, 1, 'F'},  // 5-8: YY <= 57 -> 20YY
        {"010258-8000", 1858, 2, 1, 'F'},  // 5-8: YY > 57 -> 18YY
        {"  311299-0017 ", 1999, 12, 31, 'M'},
        {"290200-4001", 2000, 2, 29, 'M'},
        {"290200-0001", 0, 0, 0, 0},       // 1900 was no leap year
        {"320103-1234", 0, 0, 0, 0},       // no 32nd
        {"011303-1234", 0, 0, 0, 0},       // no 13th month
        {"010203-123", 0, 0, 0, 0},        // too short
        {"010203_1234", 0, 0, 0, 0},       // other separator
        {"01020A-1234", 0, 0, 0, 0},
        {"01020-31234", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"PATIENT0001", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const auto info = ParsePersonalNumber(QString::fromLatin1(c.number));
        // A rejected number has no value to look into, so the loop must go on before the field
        // checks below.
        if (c.year == 0) {
            EXPECT_FALSE(info.has_value());
            continue;
        }
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->year, c.year);
        EXPECT_EQ(info->month, c.month);
        EXPECT_EQ(info->day, c.day);
        EXPECT_EQ(info->sex, QChar(c.sex));
        EXPECT_EQ(info->birthdate(), QDate(c.year, c.month, c.day));
    }
}

// ---- the study-header record

studyinfodata FullRecord() {
    // The values differ from field to field, so two fields swapped on writing or reading show up.
    // The negative height checks that the sign survives, and the name holds one character outside
    // ASCII to check the text encoding.
    studyinfodata i;
    i.patientname = QStringLiteral("Jensen, Åse");
    i.patientid = QStringLiteral("010203-1235");
    i.birthdate = QStringLiteral("1903/02/01");
    i.patientheight = -5;
    i.patientweight = 71;
    i.studyname = QStringLiteral("Renografi MAG3");
    i.studydate = QStringLiteral("2024/03/05");
    i.studytime = QStringLiteral("09:30");
    i.dose = QStringLiteral("100 MBq");
    i.isotope = QStringLiteral("Tc-99m");
    i.department = QStringLiteral("Klinisk fysiologi");
    i.initials = QStringLiteral("ABC");
    i.comment = QStringLiteral("No comment");
    i.accessionnumber = QStringLiteral("ACC123");
    return i;
}

QByteArray Serialize(const studyinfodata& i) {
    ByteWriter w;
    SerializeStudyInfoData(w, i);
    return w.data();
}

TEST(StudyInfoRecord, LaysEveryFieldAtItsOffsetAndReadsItBack) {
    const studyinfodata i = FullRecord();
    const QByteArray b = Serialize(i);
    // The size is asserted first because mid() past the end gives a shorter array instead of
    // failing clearly.
    ASSERT_EQ(b.size(), kStudyInfoSize);
    // The explicit length 12 takes in the NUL after the 11 characters; without it the array would
    // stop before the terminator.
    EXPECT_EQ(b.mid(0, 12), QByteArray("Jensen, \xC5se\0", 12));   // Windows-1252
    EXPECT_EQ(b.mid(36, 11), QByteArray("010203-1235"));
    // The date takes bytes 52 to 61 and the height starts at 62, so there is no room for a
    // terminator and the reader must stop at the field's width.
    EXPECT_EQ(b.mid(52, 10), QByteArray("1903/02/01"));          // fills its field, no NUL
    // Numbers are 16-bit two's complement, low byte first: -5 is 0xFFFB, stored as FB FF.
    EXPECT_EQ(b.mid(62, 2), QByteArray("\xFB\xFF", 2));          // -5
    EXPECT_EQ(b.mid(64, 2), QByteArray("\x47\x00", 2));          // 71
    EXPECT_EQ(b.mid(66, 14), QByteArray("Renografi MAG3"));
    EXPECT_EQ(b.mid(102, 10), QByteArray("2024/03/05"));
    EXPECT_EQ(b.mid(112, 6), QByteArray("09:30\0", 6));
    EXPECT_EQ(b.mid(122, 7), QByteArray("100 MBq"));
    EXPECT_EQ(b.mid(132, 6), QByteArray("Tc-99m"));
    EXPECT_EQ(b.mid(152, 17), QByteArray("Klinisk fysiologi"));
    EXPECT_EQ(b.mid(182, 3), QByteArray("ABC"));
    EXPECT_EQ(b.mid(192, 10), QByteArray("No comment"));
    EXPECT_EQ(b.mid(262, 6), QByteArray("ACC123"));

    ByteReader r(b);
    studyinfodata back;
    ASSERT_TRUE(ParseStudyInfoData(r, &back));
    EXPECT_EQ(back, i);
}

// Some fields give up their last byte and some do not. The name has 36 bytes before the next field
// at 36 and returns 35 characters, and the time has 10 and returns 9, while the id fills all 16
// bytes from 36 to 51 and returns whole.
TEST(StudyInfoRecord, FullFieldsKeepWhatTheirCapacityAllows) {
    studyinfodata i;
    i.patientname = QString(40, QLatin1Char('N'));
    i.patientid = QStringLiteral("ABCDEFGHIJKLMNOP");           // 16: read back whole
    i.accessionnumber = QStringLiteral("A1234567890123456789");  // 20: 19 come back
    i.comment = QString(69, QLatin1Char('c'));
    i.studytime = QString(10, QLatin1Char('t'));
    const QByteArray b = Serialize(i);
    ASSERT_EQ(b.size(), kStudyInfoSize);
    ByteReader r(b);
    studyinfodata back;
    ASSERT_TRUE(ParseStudyInfoData(r, &back));
    EXPECT_EQ(back.patientname, QString(35, QLatin1Char('N')));
    EXPECT_EQ(back.patientid, i.patientid);
    EXPECT_EQ(back.accessionnumber, i.accessionnumber.left(19));
    EXPECT_EQ(back.comment, i.comment);
    EXPECT_EQ(back.studytime, QString(9, QLatin1Char('t')));
}

TEST(StudyInfoRecord, ShortInputLeavesTheRecordAlone) {
    const QByteArray b = Serialize(FullRecord()).left(kStudyInfoSize - 1);
    ByteReader r(b);
    studyinfodata back;
    // The dose lies well inside the bytes that are present, so a parser that stored fields as it
    // went would replace this marker with "100 MBq" before noticing the missing last byte.
    back.dose = QStringLiteral("kept");
    EXPECT_FALSE(ParseStudyInfoData(r, &back));
    EXPECT_EQ(back.dose, QStringLiteral("kept"));
}

// Registers count from 1 and take 40 bytes each, so register 13 starts at byte 480. The text ends
// at the first NUL, or after 40 bytes if there is none. The texts read back through here are
// ASCII, so Latin-1 decoding is enough.
QString RegisterAt(const QByteArray& block, int n) {
    QByteArray f = block.mid((n - 1) * 40, 40);
    const qsizetype nul = f.indexOf('\0');
    if (nul >= 0) f.truncate(nul);
    return QString::fromLatin1(f);
}

TEST(StudyInfoRegisters, FifteenRegistersMirrorTheRecord) {
    studyinfodata i = FullRecord();
    i.patientname = QStringLiteral("Jensen");
    const QByteArray block = FreshRegisterBlock(i);
    ASSERT_EQ(block.size(), 8000);
    // The order is not quite that of the record: isotope (9) comes before dose (10), and the
    // initials (14) follow the two comment registers. Register 13 is empty because this comment
    // fits in 12.
    const QString expected[] = {"Jensen", "010203-1235", "1903/02/01", "-5", "71", "Renografi MAG3",
                                "2024/03/05", "09:30", "Tc-99m", "100 MBq", "Klinisk fysiologi",
                                "No comment", "", "ABC", "ACC123"};
    for (int n = 1; n <= 15; ++n) EXPECT_EQ(RegisterAt(block, n), expected[n - 1]) << "register " << n;
    EXPECT_EQ(block.mid(15 * 40), QByteArray(8000 - 15 * 40, '\0'));
    // An empty record gives "0" for height and weight.
    const QByteArray empty = FreshRegisterBlock(studyinfodata{});
    EXPECT_EQ(RegisterAt(empty, 4), QStringLiteral("0"));
    EXPECT_EQ(RegisterAt(empty, 5), QStringLiteral("0"));
}

TEST(StudyInfoRegisters, CommentSplitsOverTwelveAndThirteen) {
    struct Case {
        int length;
        QString r12, r13;  // r13 null: register 13 keeps its text
    };
    // Running letters instead of one repeated character make a split that is off by one visible:
    // the character at index 39, the first to go to register 13, is 'n'.
    const QString c69 = [] {
        QString s;
        for (int k = 0; k < 69; ++k) s += QChar('a' + k % 26);
        return s;
    }();
    const Case cases[] = {
        {39, c69.left(39), QString()},
        {40, c69.left(39), c69.mid(39, 1)},
        {69, c69.left(39), c69.mid(39, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        studyinfodata i;
        i.comment = c69.left(c.length);
        // The marker survives only if no entry for register 13 is returned, which tells "not
        // written" from "written as empty".
        QString r12, r13 = QStringLiteral("untouched");
        for (const auto& [n, t] : StudyHeaderRegisters(i)) {
            if (n == 12) r12 = t;
            if (n == 13) r13 = t;
        }
        EXPECT_EQ(r12, c.r12);
        EXPECT_EQ(r13, c.r13.isNull() ? QStringLiteral("untouched") : c.r13);
    }
}

TEST(StudyInfoRegisters, UpdateKeepsTheOtherRegisters) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sh.dat"));
    int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    QByteArray block(8000, '\0');
    // Each replacement is as long as the bytes it covers, so the block stays 8000 bytes and later
    // registers do not shift.
    block.replace(19 * 40, 6, "result");   // register 20
    block.replace(12 * 40, 5, "older");    // register 13
    ASSERT_EQ(::pwrite(fd, block.constData(), block.size(), SCRPADOFFSET), 8000);
    studyinfodata i = FullRecord();
    ASSERT_TRUE(UpdateRegisterBlockFromInfo(fd, i));
    QByteArray after(8000, '\0');
    ASSERT_EQ(::pread(fd, after.data(), 8000, SCRPADOFFSET), 8000);
    ::close(fd);
    EXPECT_EQ(RegisterAt(after, 20), QStringLiteral("result"));
    // The record's comment is shorter than 40 characters, so the update has nothing for register
    // 13 and the old text must stay.
    EXPECT_EQ(RegisterAt(after, 13), QStringLiteral("older"));
    EXPECT_EQ(RegisterAt(after, 2), QStringLiteral("010203-1235"));
    EXPECT_EQ(RegisterAt(after, 4), QStringLiteral("-5"));
}

// ---- colour-map files

QByteArray Ramp() {
    QByteArray t(768, '\0');
    // 7 and 256 share no factor, so every byte value occurs, CR and LF among them. Neighbours
    // differ by 7, so the table never holds a CR LF pair that could pass for the end of the name
    // in the failing cases.
    for (int i = 0; i < 768; ++i) t[i] = char(i * 7 % 256);
    return t;
}

TEST(ColormapFile, ScintLayout) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool ok;
        QString name;
    };
    const QByteArray t = Ramp();
    // Only the first CR LF ends the name, and the 768 table bytes follow it. In the Windows-1252
    // row the literal is split after \xF8 because the 'd' would otherwise be read as another hex
    // digit.
    const Case cases[] = {
        {"valid", QByteArray("Hot iron\r\n") + t, true, "Hot iron"},
        {"trailing bytes ignored", QByteArray("Hot iron\r\n") + t + "junk", true, "Hot iron"},
        {"Windows-1252 name", QByteArray("R\xF8" "d\r\n") + t, true, QString::fromUtf8("Rød")},
        {"table one byte short", QByteArray("Hot iron\r\n") + t.left(767), false, {}},
        {"no CR LF", QByteArray("Hot iron") + t.left(0), false, {}},
        {"CR without LF", QByteArray("Hot iron\rX") + t, false, {}},
        {"empty name", QByteArray("\r\n") + t, false, {}},
        {"name longer than 30", QByteArray(31, 'n') + "\r\n" + t, false, {}},
        {"empty file", QByteArray(), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const auto f = ParseScintColormapFile(c.bytes, &error);
        ASSERT_EQ(f.has_value(), c.ok);
        if (!c.ok) {
            // A refused file must also come with a message.
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(f->name, c.name);
        EXPECT_EQ(f->table, t);
    }
    // The writer's bytes parse back.
    const auto back = ParseScintColormapFile(SerializeScintColormapFile(QStringLiteral("Hot iron"), t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, QStringLiteral("Hot iron"));
    EXPECT_EQ(back->table, t);
}

// The file holds three planes of 256 bytes, while the parsed table holds three bytes per colour.
// Entry 100 is gathered from bytes 100, 356 and 612 and lands at 300 to 302 as 100, 155, 50.
TEST(ColormapFile, BinLayoutIsThreePlanes) {
    QByteArray planes(768, '\0');
    for (int i = 0; i < 256; ++i) {
        planes[i] = char(i);
        planes[256 + i] = char(255 - i);
        planes[512 + i] = char(i / 2);
    }
    const auto f = ParseBinColormapFile(planes, QStringLiteral("/some/dir/rainbow.lut"));
    ASSERT_TRUE(f);
    // This layout has no name inside, so the name comes from the path, without directory and
    // extension.
    EXPECT_EQ(f->name, QStringLiteral("rainbow"));
    ASSERT_EQ(f->table.size(), 768);
    for (int i : {0, 1, 100, 255}) {
        // The cast is needed because char may be signed, and 255 would then compare as -1.
        EXPECT_EQ(uint8_t(f->table[3 * i]), i);
        EXPECT_EQ(uint8_t(f->table[3 * i + 1]), 255 - i);
        EXPECT_EQ(uint8_t(f->table[3 * i + 2]), i / 2);
    }
    QString error;
    EXPECT_FALSE(ParseBinColormapFile(planes.left(767), QStringLiteral("a.lut"), &error));
    EXPECT_FALSE(error.isEmpty());
    // The size must be exactly 768 here; one byte more is refused, whereas the other layout
    // ignores trailing bytes.
    EXPECT_FALSE(ParseBinColormapFile(planes + "x", QStringLiteral("a.lut")));
    // The planes are valid, so the 31-character name taken from the path is the sole reason to
    // refuse.
    EXPECT_FALSE(ParseBinColormapFile(planes, QStringLiteral("/d/") + QString(31, 'x') + ".lut"));
}

}  // namespace
}  // namespace scint
