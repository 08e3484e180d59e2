// Native dataset import into the local catalogue, the study-header record through the
// catalogue, and the dataset lists a replayed protocol names.
#include "catalogue_fixture.h"
#include "platform/messages.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/datasetimport.h"
#include "store/dates.h"
#include "store/localbackend.h"
#include "store/study.h"
#include "store/studyinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scint {
namespace {

// The position in this list is the dataset type number that a header block carries: 1 is
// "Dynamic", 10 "ROI", 14 "Study header". Numbers 5 to 7 have empty names but still take a place,
// since dropping them would shift every later type.
const QStringList kTypeNames = {"Static", "Dynamic", "Derived", "Gated", "Tomo", "", "", "", "GatedTomo",
                                "RGB", "ROI", "Profile", "Curve", "Report", "Study header"};
// File extensions by the same type number as kTypeNames, so the two lists must stay equally long
// and in step; type 14 pairs "Study header" with "hdr".
const QStringList kTypeExt = {"sta", "dyn", "der", "gat", "tom", "x5",  "x6",  "x7",
                              "gto", "rgb", "roi", "pro", "cur", "rep", "hdr"};
constexpr int kDateFormat = 0;  // year-month-day

// A file that cannot be opened gives an empty array, the same as an empty file. Tests that go on
// to look inside the bytes therefore compare the size or the content, which makes a missing file
// show up as a mismatch.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate matters because tests write the same name again with shorter content. The file is
// closed when f goes out of scope, so the bytes are on disk for whoever opens the path next.
bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One source file: blocks in the layout of their version text, then the data.
struct Source {
    DatasetBlocks blocks;
    QByteArray data;

    // The defaults describe one complete, importable dataset, and each test changes just the
    // fields it is about. Two sources left at their defaults share patient and accession number,
    // so they land in the same study.
    Source() {
        blocks.patient.patientname = QStringLiteral("Hansen Jens");
        blocks.patient.patientid = QStringLiteral("PID77");
        blocks.patient.birthyear = 1950;
        blocks.patient.birthmonth = 6;
        blocks.patient.birthday = 7;
        blocks.patient.sex = QLatin1Char('M');
        blocks.patient.version = QStringLiteral("SCINT403");
        blocks.study.studyname = QStringLiteral("Renography");
        blocks.study.studyyear = 2024;
        blocks.study.studymonth = 3;
        blocks.study.studyday = 5;
        blocks.study.studyhour = 9;
        blocks.study.studyminute = 30;
        blocks.study.isotope = QStringLiteral("Tc-99m");
        blocks.study.dose = QStringLiteral("100 MBq");
        blocks.study.comment = QStringLiteral("A comment");
        blocks.study.accessionnumber = QStringLiteral("ACC1001");
        blocks.header.name = QStringLiteral("Renogram");
        blocks.header.type = 1;
        blocks.header.imagewidth = 64;
        blocks.header.imageheight = 64;
        blocks.header.imagedepth = 2;
        blocks.header.nframes = 3;
        blocks.header.modality = QStringLiteral("NM");
        // The image size from the header would be 64 * 64 * 2 * 3 = 24576 bytes; the 12345 bytes
        // on top check that an import copies everything behind the blocks and not just what the
        // header accounts for.
        data.resize(64 * 64 * 2 * 3 + 12345);
        // The pattern repeats every 251 bytes. As 251 is a prime and no divisor of a power of two,
        // a buffer-sized piece that is lost, doubled or moved changes the bytes and cannot pass
        // the comparison.
        for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 31 % 251);
    }

    // Writes the blocks in file order: patient, study, header, then the raw data. The study and
    // header layouts depend on the number taken from the version text, so a test that changes the
    // version must do so before calling this. Nothing is cached, so each call reflects the fields
    // as they are now.
    QByteArray Bytes() const {
        ByteWriter w;
        const int ver = FileVersion(blocks.patient.version);
        SerializePatientInfo(w, blocks.patient);
        SerializeStudyInfo(w, blocks.study, ver);
        SerializeHeader(w, blocks.header, ver);
        return w.data() + data;
    }
};

class DatasetImportTest : public ::testing::Test {
protected:
    // The counter file has to be written before the backend is opened with its path; Dataset IDs
    // are issued from it, and a later test removes it to make creation fail. The lambdas and
    // ctx.backend refer to the fixture itself, which lives as long as the test does.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        dataDir = dir.filePath(QStringLiteral("data"));
        QDir().mkpath(dataDir);
        inbox = dir.filePath(QStringLiteral("inbox"));
        QDir().mkpath(inbox);
        const QString counter = dir.filePath(QStringLiteral("scint.did"));
        ASSERT_TRUE(WriteAll(counter, "200001010000"));
        ASSERT_TRUE(backend.Open(cattest::FreshConnection(dir), counter, false)) << backend.LastError().toStdString();
        ctx.backend = &backend;
        ctx.dataDir = dataDir;
        ctx.datasetTypes = kTypeNames;
        ctx.datasetExt = kTypeExt;
        ctx.dateformat = kDateFormat;
        ctx.status = [this](const QString& t) { status << t; };
        ctx.report = [this](const QString& t) { reports << t; };
        // The version text is set through a free function and so is not part of the fixture.
        // Setting it here gives every test the same start, and several tests check that an import
        // leaves it at this value.
        SetFiletypeInfo(QStringLiteral("SCINT403"));
    }

    // Writing the same name twice replaces the earlier file, which the tests use to import changed
    // content from an unchanged path.
    QString Put(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(inbox).filePath(name);
        EXPECT_TRUE(WriteAll(path, bytes));
        return path;
    }

    // Each caller gets a new Dataset on the shared backend, so no result of an earlier lookup is
    // carried from one check to the next. The type lists must be the ones given to the import
    // context, because names and extensions are looked up by the same numbers.
    Dataset Catalogue() {
        Dataset d(backend);
        d.SetDataDir(dataDir);
        d.SetDatasetTypes(kTypeNames, kTypeExt);
        return d;
    }

    // A list row is tab-separated with the dataset name in its first column. The names are sorted
    // so that expectations do not depend on the order in which the catalogue returns them.
    QStringList DatasetNames(const QString& studyId) {
        Dataset d = Catalogue();
        QStringList list, ids;
        d.GetDatasetList(studyId, &list, &ids);
        QStringList names;
        for (const QString& row : list) names << row.section(QLatin1Char('\t'), 0, 0);
        names.sort();
        return names;
    }

    // Uses EXPECT because gtest's ASSERT macros need a function that returns void. If the dataset
    // is missing, the failure is recorded and default blocks are returned, so the caller's own
    // comparisons may fail as well.
    DatasetBlocks BlocksOf(const QString& studyId, const QString& name) {
        Dataset d = Catalogue();
        DatasetBlocks b;
        DatasetFile f;
        EXPECT_GE(d.GetDataset(studyId, name, &f), 0) << name.toStdString();
        if (f.isOpen()) { EXPECT_TRUE(ReadBlocks(f.fd(), &b)); }
        return b;
    }

    QByteArray FileOf(const QString& studyId, const QString& name) {
        Dataset d = Catalogue();
        return ReadAll(d.GetFilename(studyId, name, 0));
    }

    int StudyCount() {
        Study s(backend);
        return s.GetNbrStudies4(QString());
    }

    // Members are destroyed in reverse order, so the backend goes before the temporary directory
    // that holds its files. Keep dir declared ahead of backend.
    QTemporaryDir dir;
    QString dataDir, inbox;
    LocalBackend backend;
    DatasetImportContext ctx;
    QStringList status, reports;
};

TEST_F(DatasetImportTest, ValidFileJoinsANewStudyWithItsStudyHeader) {
    Source src;
    const QString path = Put(QStringLiteral("a.dat"), src.Bytes());
    // The source carries an accession number, and that number becomes the study ID under which
    // everything below is looked up.
    ASSERT_EQ(GetSCINTDataset(ctx, path), kImportTaken);
    EXPECT_TRUE(reports.isEmpty()) << reports.join(u'|').toStdString();
    EXPECT_TRUE(QFile::exists(path));  // removing the source is the caller's business

    Study s(backend);
    ASSERT_EQ(s.GetStudy(QStringLiteral("ACC1001")), 1);
    EXPECT_EQ(s.PatientID, QStringLiteral("PID77"));
    EXPECT_EQ(s.StudyName, QStringLiteral("Renography"));
    EXPECT_EQ(s.Date, QDate(2024, 3, 5));
    EXPECT_EQ(s.TimeText, QStringLiteral("09:30"));
    // One imported file gives two datasets: the copy itself and a study header created along with
    // the new study.
    EXPECT_EQ(DatasetNames(QStringLiteral("ACC1001")), (QStringList{"Renogram", "Study header"}));
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.first(), QStringLiteral("Hansen Jens PID77 Renography 2024-03-05 Renogram"));

    // The copy: the same blocks, the data byte for byte.
    const QByteArray copy = FileOf(QStringLiteral("ACC1001"), QStringLiteral("Renogram"));
    EXPECT_EQ(copy, src.Bytes());

    // The study header: the study's blocks, the record and registers 1..15.
    const QByteArray sh = FileOf(QStringLiteral("ACC1001"), QStringLiteral("Study header"));
    // A register takes 40 bytes and register n starts at SCRPADOFFSET + (n - 1) * 40, so the 8000
    // bytes have room for 200 registers.
    ASSERT_EQ(sh.size(), SCRPADOFFSET + 8000);
    const DatasetBlocks shb = BlocksOf(QStringLiteral("ACC1001"), QStringLiteral("Study header"));
    EXPECT_EQ(shb.patient.version, QStringLiteral("SCINT403"));
    EXPECT_EQ(shb.patient.patientid, QStringLiteral("PID77"));
    EXPECT_EQ(shb.header.type, 14);
    EXPECT_EQ(shb.header.name, QStringLiteral("Study header"));
    const QByteArray record = sh.mid(DATAOFFSET, kStudyInfoSize);
    ByteReader r(record);
    studyinfodata info;
    ASSERT_TRUE(ParseStudyInfoData(r, &info));
    EXPECT_EQ(info.patientname, QStringLiteral("Hansen Jens"));
    EXPECT_EQ(info.studydate, QStringLiteral("2024-03-05"));
    EXPECT_EQ(info.studytime, QStringLiteral("09:30"));
    EXPECT_EQ(info.dose, QStringLiteral("100 MBq"));
    EXPECT_EQ(info.isotope, QStringLiteral("Tc-99m"));
    EXPECT_EQ(info.comment, QStringLiteral("A comment"));
    EXPECT_EQ(info.accessionnumber, QStringLiteral("ACC1001"));
    // The source does have a birth date, 7 June 1950, in its patient block, but the record's own
    // birth date text is expected to stay empty.
    EXPECT_EQ(info.birthdate, QString());
    EXPECT_EQ(sh.mid(SCRPADOFFSET + 14 * 40, 8), QByteArray("ACC1001\0", 8));  // register 15
    EXPECT_EQ(FiletypeInfo(), QStringLiteral("SCINT403"));
}

TEST_F(DatasetImportTest, WithoutAccessionNumberTheStudyIdIsGenerated) {
    Source src;
    src.blocks.study.accessionnumber.clear();
    ASSERT_EQ(GetSCINTDataset(ctx, Put("a.dat", src.Bytes())), kImportTaken);
    Study s(backend);
    QStringList list, ids;
    ASSERT_EQ(s.GetStudyList4(QStringLiteral("PID77"), &list, &ids), 1);
    // The generated ID is the study's date and time, 202403050930, then the patient ID padded with
    // zeros, then a number of at least four digits made from the study name.
    EXPECT_EQ(ids.first(), QStringLiteral("202403050930PID7700000000000") +
                               QString::asprintf("%04d", [] {
                                   // Adds up the character codes of the study name; for
                                   // "Renography" this gives 1055, so the ID ends in "1055".
                                   int sum = 0;
                                   for (QChar c : QStringLiteral("Renography")) sum += c.unicode();
                                   return sum;
                               }()));
}

// Birth dates and sex that the patient block lacks come from the personal number.
TEST_F(DatasetImportTest, PatientAndStudyDatesAreCompleted) {
    struct Case {
        const char* what;
        const char* id;
        char sex;
        int birthyear;
        int studyyear;
        char wantSex;
        QDate wantBirth;  // null: birth year as given
        int wantBirthYear;
        int wantStudyYear;
    };
    // The rows with 010203 read it as day, month, two-digit year: 1 February of year 03. The
    // serial behind the dash settles the century, 1903 for 1235 but 2003 for 4001 and 5234, and
    // its last digit the sex, odd for M and even for F. What the block already holds wins: sex F
    // is kept, and birth year 45 becomes 1945 rather than 1903.
    const Case cases[] = {
        {"serial 1235 odd", "010203-1235", ' ', 0, 98, 'M', QDate(1903, 2, 1), 1903, 1998},
        {"serial 5234 even", "010203-5234", ' ', 0, 12, 'F', QDate(2003, 2, 1), 2003, 2012},
        {"serial 4001", "010203-4001", ' ', 0, 50, 'M', QDate(2003, 2, 1), 2003, 50},
        {"sex kept", "010203-1235", 'F', 0, 2024, 'F', QDate(1903, 2, 1), 1903, 2024},
        {"two-digit birth year", "010203-1235", ' ', 45, 0, 'M', QDate(), 1945, 2000},
        {"not a personal number", "PATIENT0001", ' ', 0, 51, ' ', QDate(), 0, 1951},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Source src;
        src.blocks.patient.patientid = QString::fromLatin1(c.id);
        src.blocks.patient.sex = QLatin1Char(c.sex);
        src.blocks.patient.birthyear = static_cast<int16_t>(c.birthyear);
        // Month and day are filled only together with a year, so a row with birth year 0 has no
        // birth date at all and leaves the personal number as its one source.
        src.blocks.patient.birthmonth = c.birthyear ? 6 : 0;
        src.blocks.patient.birthday = c.birthyear ? 7 : 0;
        src.blocks.study.studyyear = static_cast<int16_t>(c.studyyear);
        // Every row needs an accession number of its own: the rows use different patient IDs, and
        // an accession number that already belongs to another patient is refused.
        const QString acc = QStringLiteral("ACCD%1").arg(k++);
        src.blocks.study.accessionnumber = acc;
        ASSERT_EQ(GetSCINTDataset(ctx, Put("a.dat", src.Bytes())), kImportTaken);
        const DatasetBlocks b = BlocksOf(acc, QStringLiteral("Renogram"));
        EXPECT_EQ(b.patient.sex, QChar(QLatin1Char(c.wantSex)));
        EXPECT_EQ(b.patient.birthyear, c.wantBirthYear);
        if (c.wantBirth.isValid()) {
            EXPECT_EQ(b.patient.birthmonth, c.wantBirth.month());
            EXPECT_EQ(b.patient.birthday, c.wantBirth.day());
        }
        EXPECT_EQ(b.study.studyyear, c.wantStudyYear);
        Study s(backend);
        s.DateFormat = kDateFormat;
        ASSERT_EQ(s.GetStudy(acc), 1);
        // Study years 0 and 12 become 2000 and 2012, 51 and 98 become 1951 and 1998, while 50 is
        // expected to stay 50. That row is left out here, so the catalogue's date is compared only
        // for full years.
        if (c.wantStudyYear >= 100) { EXPECT_EQ(s.Date.year(), c.wantStudyYear); }
    }
}

TEST_F(DatasetImportTest, OldVersionIsCopiedAsVersion390WithConvertedNames) {
    Source src;
    src.blocks.patient.version = QStringLiteral("SCINT385");
    QByteArray bytes = src.Bytes();
    // Code page 850: 0x9D is 'Ø'. Names are converted; the isotope is not.
    auto field = [](const char* text, int width) { return QByteArray(text).leftJustified(width, '\0'); };
    // The old text is patched into the finished bytes, since it has to be in code page 850
    // whatever encoding the serializer uses. Each replacement is exactly as long as the field it
    // covers: the zero padding wipes the rest of the former name and keeps all later offsets in
    // place.
    bytes.replace(0, 27, field("S\x9Drensen", 27));
    bytes.replace(64, 27, field("Lunge\x9D", 27));
    bytes.replace(256, 16, field("R\x9Dn", 16));
    // The isotope field starts 39 bytes into the study block, which itself starts at 64. It gets
    // the same 0x9D byte as the names, so that a conversion applied to the whole block would be
    // noticed.
    bytes.replace(64 + 39, 3, QByteArray("I\x9D\0", 3));
    ASSERT_EQ(GetSCINTDataset(ctx, Put("old.dat", bytes)), kImportTaken);
    EXPECT_EQ(FiletypeInfo(), QStringLiteral("SCINT403"));

    // The catalogue is asked for the converted name, so the lookup already fails if the dataset
    // was filed under the unconverted one.
    const QString name = QString::fromUtf8("RØn");
    const QByteArray copy = FileOf(QStringLiteral("ACC1001"), name);
    ASSERT_GE(copy.size(), DATAOFFSET);
    EXPECT_EQ(copy.mid(48, 9), QByteArray("SCINT390\0", 9));
    EXPECT_EQ(copy.mid(0, 9), QByteArray("S\xD8rensen\0", 9));     // now Windows-1252
    EXPECT_EQ(copy.mid(64, 7), QByteArray("Lunge\xD8\0", 7));
    EXPECT_EQ(copy.mid(256, 4), QByteArray("R\xD8n\0", 4));
    EXPECT_EQ(copy.mid(64 + 39, 3), QByteArray("I\x9D\0", 3));     // left as it was
    EXPECT_EQ(copy.mid(DATAOFFSET), src.data);
    const QByteArray sh = FileOf(QStringLiteral("ACC1001"), QStringLiteral("Study header"));
    // The study header created for an old file carries the converted version text too, not the
    // current one.
    EXPECT_EQ(sh.mid(48, 9), QByteArray("SCINT390\0", 9));
    Study s(backend);
    ASSERT_EQ(s.GetStudy(QStringLiteral("ACC1001")), 1);
    EXPECT_EQ(s.PatientName, QString::fromUtf8("SØrensen"));
}

TEST_F(DatasetImportTest, StudyHeaderFileOverwritesTheStudyHeader) {
    Source src;
    ASSERT_EQ(GetSCINTDataset(ctx, Put("a.dat", src.Bytes())), kImportTaken);
    Source sh;
    // Type 14 alone marks the file as a study header. Its name, "Anything", is not kept: the
    // dataset list below still shows just "Renogram" and "Study header".
    sh.blocks.header.type = 14;
    sh.blocks.header.name = QStringLiteral("Anything");
    studyinfodata info;
    info.patientname = QStringLiteral("From the other workstation");
    info.department = QStringLiteral("Nuclear medicine");
    ByteWriter w;
    SerializeStudyInfoData(w, info);
    // For a study header the data behind the blocks is the record itself. This one has no register
    // block after it, which is why the file size at the end of the test is DATAOFFSET +
    // kStudyInfoSize.
    sh.data = w.data();
    ASSERT_EQ(GetSCINTDataset(ctx, Put("sh.dat", sh.Bytes())), kImportTaken);
    EXPECT_EQ(DatasetNames(QStringLiteral("ACC1001")), (QStringList{"Renogram", "Study header"}));
    StudyHeaderContext hc{&backend, dataDir, kTypeExt, kDateFormat};
    studyinfodata back;
    ASSERT_TRUE(ReadStudyData(hc, QStringLiteral("ACC1001"), &back));
    EXPECT_EQ(back.patientname, info.patientname);
    EXPECT_EQ(back.department, info.department);
    // The whole file is the imported one: nothing of the old register block is left behind.
    EXPECT_EQ(FileOf(QStringLiteral("ACC1001"), QStringLiteral("Study header")).size(), DATAOFFSET + kStudyInfoSize);
}

TEST_F(DatasetImportTest, ImportingTwiceGivesTheSameResult) {
    Source src;
    ASSERT_EQ(GetSCINTDataset(ctx, Put("a.dat", src.Bytes())), kImportTaken);
    const QByteArray first = FileOf(QStringLiteral("ACC1001"), QStringLiteral("Renogram"));
    const QByteArray firstHeader = FileOf(QStringLiteral("ACC1001"), QStringLiteral("Study header"));
    // The second import must find the existing study and dataset by accession number and name and
    // replace them; otherwise the study count or the list of names would grow.
    ASSERT_EQ(GetSCINTDataset(ctx, Put("a.dat", src.Bytes())), kImportTaken);
    EXPECT_EQ(StudyCount(), 1);
    EXPECT_EQ(DatasetNames(QStringLiteral("ACC1001")), (QStringList{"Renogram", "Study header"}));
    EXPECT_EQ(FileOf(QStringLiteral("ACC1001"), QStringLiteral("Renogram")), first);
    EXPECT_EQ(FileOf(QStringLiteral("ACC1001"), QStringLiteral("Study header")), firstHeader);

    // A shorter dataset of the same name leaves nothing of the longer one behind.
    src.data = src.data.left(100);
    ASSERT_EQ(GetSCINTDataset(ctx, Put("a.dat", src.Bytes())), kImportTaken);
    EXPECT_EQ(FileOf(QStringLiteral("ACC1001"), QStringLiteral("Renogram")), src.Bytes());
}

TEST_F(DatasetImportTest, DamagedOrForeignFilesAreNotTakenIn) {
    Source src;
    Source foreign;
    foreign.blocks.patient.version = QStringLiteral("DICM");
    Source noDigits;
    noDigits.blocks.patient.version = QStringLiteral("SCINTX");
    // Stored without a date, its study would be missing from every interval list.
    Source noDate;
    // 30 February is well-formed as numbers but no date, so the file has to be refused by checking
    // the calendar and not just the ranges of the fields.
    noDate.blocks.study.studymonth = 2;
    noDate.blocks.study.studyday = 30;
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"shorter than the blocks", src.Bytes().left(DATAOFFSET - 1)},
        {"other version text", foreign.Bytes()},
        {"version without digits", noDigits.Bytes()},
        {"no real study date", noDate.Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reports.clear();
        // The first line of the report is the same for all the cases; only that part is compared,
        // so the detail after it may differ from case to case.
        EXPECT_EQ(GetSCINTDataset(ctx, Put("bad.dat", c.bytes)), kImportFailed);
        EXPECT_FALSE(reports.isEmpty());
        EXPECT_TRUE(reports.first().startsWith(QStringLiteral("Error loading file")));
    }
    reports.clear();
    // With no file at all the report is the bare first line, without a detail.
    EXPECT_EQ(GetSCINTDataset(ctx, QDir(inbox).filePath("missing.dat")), kImportFailed);
    EXPECT_EQ(reports, QStringList{QStringLiteral("Error loading file")});
    // Checked after all the cases: none of the failed imports may leave a study behind, not even
    // an empty one.
    EXPECT_EQ(StudyCount(), 0);
    EXPECT_EQ(FiletypeInfo(), QStringLiteral("SCINT403"));
}

// A pipe, a link to the zero device or a folder named like a dataset file: refused at once as
// no file, and nothing is taken in. One pipe is held open for writing, so that even an open
// that waits for a writer returns and the refusal itself is judged; the other has no writer,
// and an import that opened it that way would never return.
TEST_F(DatasetImportTest, WhatIsNoFileIsNotTakenIn) {
    const QString pipe = QDir(inbox).filePath(QStringLiteral("pipe.dat"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // On Linux, opening a pipe for both reading and writing returns at once, whereas O_WRONLY
    // would wait here for a reader. The descriptor has to stay open until the loop is done.
    const int writer = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const QString zero = QDir(inbox).filePath(QStringLiteral("zero.dat"));
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    const QString folder = QDir(inbox).filePath(QStringLiteral("folder.dat"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString lone = QDir(inbox).filePath(QStringLiteral("lone.dat"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(lone).constData(), 0600), 0);
    // The pipe without a writer comes last: should an import block on it, the results of the other
    // three have already been checked. The link shows that the target is judged and not the link
    // itself, as /dev/zero would deliver bytes without end.
    for (const QString& path : {pipe, zero, folder, lone}) {
        SCOPED_TRACE(path.toStdString());
        reports.clear();
        EXPECT_EQ(GetSCINTDataset(ctx, path), kImportFailed);
        EXPECT_EQ(reports, QStringList{QStringLiteral("Error loading file\n%1 is not a regular file")
                                           .arg(QFileInfo(path).fileName())});
    }
    ::close(writer);
    EXPECT_EQ(StudyCount(), 0);
    EXPECT_EQ(FiletypeInfo(), QStringLiteral("SCINT403"));
}

TEST_F(DatasetImportTest, AccessionNumberOfAnotherPatientIsRefused) {
    Source src;
    ASSERT_EQ(GetSCINTDataset(ctx, Put("a.dat", src.Bytes())), kImportTaken);
    Source other;
    // The accession number stays ACC1001, which now belongs to PID77, so the two patients collide
    // on the same study ID.
    other.blocks.patient.patientid = QStringLiteral("PID88");
    other.blocks.header.name = QStringLiteral("Other");
    status.clear();
    // This outcome is distinct from kImportFailed, as the file itself is sound. The user learns of
    // it through the status line, which was cleared above so that last() cannot be a line of the
    // first import.
    EXPECT_EQ(GetSCINTDataset(ctx, Put("b.dat", other.Bytes())), kImportRefused);
    ASSERT_FALSE(status.isEmpty());
    EXPECT_TRUE(status.last().contains(QStringLiteral("PID88")));
    EXPECT_EQ(DatasetNames(QStringLiteral("ACC1001")), (QStringList{"Renogram", "Study header"}));
    EXPECT_EQ(StudyCount(), 1);
}

TEST_F(DatasetImportTest, DatasetThatCannotBeCreatedFails) {
    // No Dataset ID can be issued: the counter file is gone.
    QFile::remove(dir.filePath(QStringLiteral("scint.did")));
    Source src;
    MessageCapture capture;  // the catalogue's own messages
    EXPECT_EQ(GetSCINTDataset(ctx, Put("a.dat", src.Bytes())), kImportFailed);
    EXPECT_FALSE(reports.isEmpty());
    // Only the datasets are checked: neither the copy nor a study header may be listed when no ID
    // could be issued for them.
    EXPECT_TRUE(DatasetNames(QStringLiteral("ACC1001")).isEmpty());
}

// ---- the record through the catalogue

TEST_F(DatasetImportTest, StudyHeaderRecordIsCreatedReadAndWritten) {
    Study s(backend);
    s.DateFormat = kDateFormat;
    s.StudyName = QStringLiteral("Bone scan");
    s.DateText = QStringLiteral("2024-03-05");
    s.TimeText = QStringLiteral("11:15");
    s.PatientID = QStringLiteral("PX1");
    s.PatientName = QStringLiteral("Olsen Kari");
    s.BirthdayText = QStringLiteral("1960-01-02");
    s.Sex = QLatin1Char('F');
    const QString id = s.CreateStudy(QStringLiteral("STUDY1"));
    ASSERT_EQ(id, QStringLiteral("STUDY1"));
    StudyHeaderContext hc{&backend, dataDir, kTypeExt, kDateFormat};

    // First use creates the dataset: current version text, the study's blocks, empty record,
    // registers 4 and 5 reading "0".
    studyinfodata info;
    // A leftover value in the caller's record, there to show that reading a new, empty record
    // overwrites the whole structure and not just the fields that have content.
    info.dose = QStringLiteral("junk");
    ASSERT_TRUE(ReadStudyData(hc, id, &info));
    EXPECT_EQ(info, studyinfodata{});
    const DatasetBlocks b = BlocksOf(id, QStringLiteral("Study header"));
    EXPECT_EQ(b.patient.version, FiletypeInfo());
    EXPECT_EQ(b.patient.patientname, QStringLiteral("Olsen Kari"));
    EXPECT_EQ(b.patient.birthyear, 1960);
    EXPECT_EQ(b.patient.sex, QChar(u'F'));
    EXPECT_EQ(b.study.studyname, QStringLiteral("Bone scan"));
    EXPECT_EQ(b.study.studyyear, 2024);
    EXPECT_EQ(b.study.studyhour, 11);
    EXPECT_EQ(b.header.type, 14);
    QByteArray file = FileOf(id, QStringLiteral("Study header"));
    ASSERT_EQ(file.size(), SCRPADOFFSET + 8000);
    EXPECT_EQ(file.mid(SCRPADOFFSET + 3 * 40, 2), QByteArray("0\0", 2));
    EXPECT_EQ(file.mid(SCRPADOFFSET + 4 * 40, 2), QByteArray("0\0", 2));

    // A result register written meanwhile survives the record's write.
    {
        QFile f(Catalogue().GetFilename(id, QStringLiteral("Study header"), 0));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Register 20 lies beyond registers 1 to 15, which the record's write fills. The inner
        // scope closes the file, so the text is on disk before WriteStudyData runs.
        f.seek(SCRPADOFFSET + 19 * 40);
        f.write("GFR 98");
    }
    info.patientname = QStringLiteral("Olsen Kari");
    // Patient height goes to register 4 as text, and the minus sign must survive both there and in
    // the binary record.
    info.patientheight = -5;
    // A register holds 39 characters and a closing zero, so a comment of 40 runs over by one:
    // register 13 is expected to hold the single "c" that is left. The record itself keeps all 40,
    // as the comparison of back with info shows.
    info.comment = QString(40, QLatin1Char('c'));
    ASSERT_TRUE(WriteStudyData(hc, id, info));
    studyinfodata back;
    ASSERT_TRUE(ReadStudyData(hc, id, &back));
    EXPECT_EQ(back, info);
    file = FileOf(id, QStringLiteral("Study header"));
    EXPECT_EQ(file.mid(SCRPADOFFSET, 11), QByteArray("Olsen Kari\0", 11));
    EXPECT_EQ(file.mid(SCRPADOFFSET + 3 * 40, 3), QByteArray("-5\0", 3));
    EXPECT_EQ(file.mid(SCRPADOFFSET + 12 * 40, 2), QByteArray("c\0", 2));
    EXPECT_EQ(file.mid(SCRPADOFFSET + 19 * 40, 7), QByteArray("GFR 98\0", 7));

    // With a window open on the study, the registers go to its table, not the file.
    struct Table : StudyRegisterTable {
        QMap<int, QString> regs;
        void PutSPRegister(int n, const QString& t) override { regs[n] = t; }
    } table;
    // The lookup answers null for any study without an open window. The previous lookup is kept
    // and put back after the write, because this one refers to the local table and id.
    auto old = SetActiveRegisterTableLookup([&](const QString& sid) { return sid == id ? &table : nullptr; });
    info.patientname = QStringLiteral("Changed");
    ASSERT_TRUE(WriteStudyData(hc, id, info));
    SetActiveRegisterTableLookup(old);
    EXPECT_EQ(table.regs.value(1), QStringLiteral("Changed"));
    EXPECT_EQ(table.regs.size(), 15);
    file = FileOf(id, QStringLiteral("Study header"));
    // Register 1 in the file still holds the earlier name, which proves that the write went to the
    // table instead of to both places.
    EXPECT_EQ(file.mid(SCRPADOFFSET, 11), QByteArray("Olsen Kari\0", 11));
}

// ---- dataset lists of a replayed protocol

TEST_F(DatasetImportTest, ProtocolDatasetListEndsBehindTheDash) {
    Source src;
    ASSERT_EQ(GetSCINTDataset(ctx, Put("a.dat", src.Bytes())), kImportTaken);
    src.blocks.header.name = QStringLiteral("Second");
    ASSERT_EQ(GetSCINTDataset(ctx, Put("b.dat", src.Bytes())), kImportTaken);
    const QString study = QStringLiteral("ACC1001");
    Dataset d = Catalogue();

    const QStringList lines = {"1100;Curves", "Renogram", "Second\r", "-", "next"};
    int cursor = 1;
    DataFileNameList l = ReadDataFileNameList(d, study, lines, &cursor);
    ASSERT_TRUE(l.ok) << l.error.toStdString();
    ASSERT_EQ(l.paths.size(), 2);
    EXPECT_EQ(l.paths[0], d.GetFilename(study, QStringLiteral("Renogram"), 0));
    EXPECT_EQ(cursor, 4);

    // More names than the study has datasets: every one resolves, nothing overflows.
    Dataset curves(backend, {1});
    curves.SetDataDir(dataDir);
    curves.SetDatasetTypes(kTypeNames, kTypeExt);
    const QStringList many = {"Renogram", "Renogram", "Second", "Renogram", "-"};
    cursor = 0;
    l = ReadDataFileNameList(curves, study, many, &cursor);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.paths.size(), 4);

    cursor = 0;
    l = ReadDataFileNameList(d, study, {"Renogram", "Missing", "-"}, &cursor);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.error, QStringLiteral("Dataset Missing does not exist!"));
    // The cursor has moved past the missing name but not past the dash, since reading stops at the
    // first name that cannot be resolved.
    EXPECT_EQ(cursor, 2);

    cursor = 0;
    // Running out of lines before the dash is an error, even though the one name given does exist.
    l = ReadDataFileNameList(d, study, {"Renogram"}, &cursor);  // no "-"
    EXPECT_FALSE(l.ok);

    // Limited to type 10, of which the study has none. The name exists as type 1, yet the message
    // speaks of the type and not of a missing dataset.
    Dataset rois(backend, {10});
    cursor = 0;
    l = ReadDataFileNameList(rois, study, {"Renogram", "-"}, &cursor);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.error, QStringLiteral("No datasets of this type"));
}

}  // namespace
}  // namespace scint
