// Dataset-file blocks. The readers are judged against files laid out byte by byte by
// make_golden_headers.py from the documented offsets; the writers against raw offsets and
// against the readers.
#include "store/datasetfile.h"

#include "platform/binio.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include "testutil.h"

using namespace scint;

namespace {

// GoldenHeaders hands these numbers to the generator script, and kVersionTable names the same
// ones. A version added to that table needs an entry here too, or its file is not made and Open
// fails.
const int kGoldenVersions[] = {0, 300, 301, 302, 303, 304, 305, 389, 390, 395, 400, 401, 402, 403};

// A file that cannot be opened gives an empty array, the same as an empty file. Check the size
// before indexing into the result.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Each byte goes through uint8_t first, since a plain char of 0x80 or more could be sign-extended
// and spoil the other half. The bytes E7 07 give 0x00E7 | 0x0700 = 2023. Both at and at + 1 must
// lie inside the array.
int16_t le16(const QByteArray& b, int at) {
    return static_cast<int16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// Starts at the highest byte and shifts in an unsigned value, so a set top bit is no problem until
// the final cast. The bytes 00 10 00 00 run through 0, 0, 0x10 and end as 0x1000 = 4096.
int32_t le32(const QByteArray& b, int at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return static_cast<int32_t>(v);
}

// A header with a distinct value in every field, every text within its width.
NMdataset_entry sampleHeader() {
    NMdataset_entry h;
    h.name = QString::fromUtf8("Renogram ÄÉ");
    h.type = DatasetTypeCode::Dynamic;
    h.imagewidth = 128;
    h.imageheight = 64;
    h.imagedepth = 2;
    h.windowwidth = 99.5f;
    h.shorttext = QStringLiteral("short");
    h.minpixelcount = -7;
    h.maxpixelcount = 32000;
    h.nframes = 90;
    h.termtime = 1200.25f;
    h.termcode = 3;
    h.termamountact = 0.125f;
    // The curly quotes and the euro sign exist in Windows-1252 but not in Latin-1 or code page
    // 850, so the text comes back intact only if it is converted as Windows-1252.
    h.longtext = QString::fromUtf8("A long text with “quotes” and €");
    h.extofrot = 180;
    h.startangle = -90;
    h.dirofrot = 1;
    h.position = {1.25f, -2.5f, 1000.0f};
    h.heartaxes = 1;
    h.imphasedur = {0.5f, 2.0f, 20.0f};
    h.tableheight = 87.75f;
    h.auxvalue = 0xFFC00001u;  // a signalling-NaN pattern must survive untouched
    h.nframephase = {30, 40, 20};
    h.nphase = 3;
    h.rangestart = 0.25f;
    h.rangeend = 180.5f;
    h.minvalue = -3.5f;
    h.maxvalue = 12345.5f;
    // Above 65535, so a 16-bit field could not hold it.
    h.npixelsroi = 70000;
    // Above 32767: read as a signed 16-bit number it would come back as -536.
    h.ncontourpoints = 65000;
    h.profiledir = 1;
    h.pixelwidth = 3.3f;
    h.pixelheight = 3.4f;
    h.pixeldepth = 5.0f;
    h.heartrate = 65;
    h.modality = QStringLiteral("NM");
    h.time = {14, 5, 59};
    h.hdr2offset = 4096;
    h.systemname = QStringLiteral("BRIGHTVIEW");
    return h;
}

// The version text is left unset, because WritePatientInfo fills it from FiletypeInfo. A
// comparison after a round trip has to allow for that.
NMpatient_entry samplePatient() {
    NMpatient_entry p;
    p.patientname = QString::fromUtf8("Müller^Jörg Ñ");
    p.patientid = QStringLiteral("12345678901234");
    p.birthyear = 1961;
    p.birthmonth = 12;
    p.birthday = 31;
    p.sex = QLatin1Char('M');
    // The zero in the middle and the 0xFF show that these are raw bytes: treating them as text
    // would stop at the zero or convert the last one.
    p.patientreserved = {'\x7F', '\0', '\xFF'};
    return p;
}

NMstudy_entry sampleStudy() {
    NMstudy_entry s;
    s.studyname = QString::fromUtf8("Skeleton É");
    s.studyyear = 2023;
    s.studymonth = 11;
    s.studyday = 2;
    s.studyhour = 23;
    s.studyminute = 59;
    s.studysecond = 1;
    s.isotope = QStringLiteral("Tc-99m");
    s.dose = QStringLiteral("740 MBq");
    s.comment = QString::fromUtf8("Über alles");
    s.accessionnumber = QStringLiteral("ACC2023:0001");
    for (int i = 0; i < NMstudy_entry::kReserved; ++i)
        s.studyreserved[i] = static_cast<char>(255 - i);
    return s;
}

// Gives a path inside a fresh temporary directory but does not create the file, which
// DatasetFile::Create needs because it refuses an existing one. Declare it before any handle on
// the file, so that the handle closes before the directory is removed.
class TempFile {
public:
    TempFile() : path_(dir_.filePath(QStringLiteral("x.dat"))) {}
    const QString& path() const { return path_; }

private:
    // Must stay ahead of path_: members are initialised in the order of declaration, and path_ is
    // built from dir_.
    QTemporaryDir dir_;
    QString path_;
};

// Writes the three blocks as the catalogue's callers do: seek, write, seek, write.
void writeThree(int fd, NMpatient_entry p, const NMstudy_entry& s, const NMdataset_entry& h) {
    // The patient record is taken by value because WritePatientInfo stores the version text in it,
    // and the caller's record should stay as it was. A failing ASSERT leaves only this helper, so
    // the calling test goes on to its own checks.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    ASSERT_TRUE(WritePatientInfo(fd, &p));
    // Each writer has to leave the descriptor exactly at the start of the next block, since no
    // seek is made between them here.
    ASSERT_EQ(::lseek(fd, 0, SEEK_CUR), kStudyBlockOffset);
    ASSERT_TRUE(WriteStudyInfo(fd, &s));
    ASSERT_EQ(::lseek(fd, 0, SEEK_CUR), HDROFFSET);
    ASSERT_TRUE(WriteHeader(fd, &h));
    ASSERT_EQ(::lseek(fd, 0, SEEK_CUR), DATAOFFSET);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reading hand-made files of every version

class GoldenHeaders : public ::testing::Test {
protected:
    // Runs the Python generator once for the whole suite. A failure is kept in ok_ and error_
    // instead of being asserted here, and SetUp then reports it for each test.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QTemporaryDir>();
        QStringList args{QStringLiteral(SCINT_SOURCE_DIR "/tests/store/make_golden_headers.py"),
                         dir_->path()};
        for (int v : kGoldenVersions)
            args << QString::number(v);
        QProcess p;
        p.start(QStringLiteral("python3"), args);
        const bool finished = p.waitForFinished(::scint::test::kWaitMs);
        // The exit code means something only after a normal exit, so the timeout and the exit
        // status are tested before it.
        ok_ = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok_) {
            // Standard error holds what the script printed. errorString covers the case where
            // python3 did not start and so printed nothing.
            error_ = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
            return;
        }
        // One set of expected values serves all the versions; kVersionTable decides which of them
        // a given version keeps. An unreadable file would leave an empty object, whose values read
        // as 0 or as empty text.
        expected_ = QJsonDocument::fromJson(fileBytes(dir_->filePath(QStringLiteral("expected.json"))))
                        .object();
    }
    // Removes the generated files when the suite ends, without waiting for the destruction of
    // statics at program exit.
    static void TearDownTestSuite() { dir_.reset(); }

    // Stops a test before its body when the generator failed, so that the real cause is shown and
    // not a string of missing files.
    void SetUp() override { ASSERT_TRUE(ok_) << error_.toStdString(); }

    static QString path(int version) { return dir_->filePath(QStringLiteral("v%1.dat").arg(version)); }
    static QJsonObject block(const char* name) { return expected_.value(QLatin1String(name)).toObject(); }

    // Static because googletest builds a new fixture object for each test, while the files are
    // made once and shared.
    static inline std::unique_ptr<QTemporaryDir> dir_;
    static inline bool ok_ = false;
    static inline QString error_;
    static inline QJsonObject expected_;
};

// What each version gives. Fields not named here are read from the file whatever the version.
struct VersionRow {
    int version;
    // True below 390. The expected JSON holds both readings of a name, and this flag picks one.
    bool oemNames;      // patient, study and dataset names read as code page 850
    bool pixelSizes;    // pixelwidth/height/depth kept
    bool windowHeart;   // windowwidth and heartrate kept
    bool modality;      // modality kept (else "NM")
    bool time;          // acquisition time kept
    bool position;      // position kept
    bool tableheight;   // table height kept
    bool heartaxes;     // heartaxes kept
    // Before 403 there is no hdr2offset and systemname itself starts at 219.
    bool hdr2;          // hdr2offset at 219 and systemname at 223
};

// Each flag changes once on the way down, and the rows stand on both sides of each change: 389 and
// 390 for the names, 402 and 403 for hdr2, for example. The table height is less tightly bracketed
// here, between 305 and 389; the writer test below uses 306.
const VersionRow kVersionTable[] = {
    // ver  oem    pixel  win    mod    time   pos    table  heart  hdr2
    {0,    true,  false, false, false, false, false, false, false, false},
    {300,  true,  false, false, false, false, false, false, false, false},
    {301,  true,  true,  false, false, false, false, false, false, false},
    {302,  true,  true,  true,  false, false, false, false, false, false},
    {303,  true,  true,  true,  true,  false, false, false, false, false},
    {304,  true,  true,  true,  true,  true,  false, false, false, false},
    {305,  true,  true,  true,  true,  true,  true,  false, false, false},
    {389,  true,  true,  true,  true,  true,  true,  true,  false, false},
    {390,  false, true,  true,  true,  true,  true,  true,  false, false},
    {395,  false, true,  true,  true,  true,  true,  true,  false, false},
    {400,  false, true,  true,  true,  true,  true,  true,  false, false},
    {401,  false, true,  true,  true,  true,  true,  true,  true,  false},
    {402,  false, true,  true,  true,  true,  true,  true,  true,  false},
    {403,  false, true,  true,  true,  true,  true,  true,  true,  true},
};

// Reads each generated file through the descriptor readers in file order, passing on the version
// that ReadPatientInfo returned, and compares field by field. A field the version does not keep
// must come back as its default, whatever bytes the file has there.
TEST_F(GoldenHeaders, EveryFieldUnderEveryVersion) {
    const QJsonObject ep = block("patient");
    const QJsonObject es = block("study");
    const QJsonObject eh = block("header");
    // Gives a double, and float fields are promoted to double for the comparison, so the values in
    // the JSON must be ones a float holds exactly. A missing key gives 0, which would go unnoticed
    // for a field expected to be 0.
    auto num = [](const QJsonObject& o, const char* k) { return o.value(QLatin1String(k)).toDouble(); };
    auto str = [](const QJsonObject& o, const char* k) { return o.value(QLatin1String(k)).toString(); };
    // A name is stored in the JSON as an object with the keys "oem" and "ansi", the two readings
    // of the same bytes.
    auto name = [](const QJsonObject& o, const char* k, bool oem) {
        return o.value(QLatin1String(k)).toObject().value(QLatin1String(oem ? "oem" : "ansi")).toString();
    };
    // Also used for studyreserved, which is longer than three. An index past the end gives 0.
    auto triple = [](const QJsonObject& o, const char* k, int i) {
        return o.value(QLatin1String(k)).toArray().at(i).toDouble();
    };

    for (const VersionRow& row : kVersionTable) {
        SCOPED_TRACE("version " + std::to_string(row.version));
        DatasetFile f = DatasetFile::Open(path(row.version));
        ASSERT_TRUE(f.isOpen());

        NMpatient_entry p;
        // The return value is the version found in the file, and the same call sets the global
        // that FileVer returns.
        ASSERT_EQ(ReadPatientInfo(f.fd(), &p), row.version);
        EXPECT_EQ(FileVer(), row.version);
        // The readers below must go by the version they are given, not by the global: set it
        // to a version on the other side of every rule.
        SetFileVer(row.version >= 390 ? 0 : 403);

        EXPECT_EQ(p.patientname, name(ep, "patientname", row.oemNames));
        EXPECT_EQ(p.patientid, str(ep, "patientid"));
        EXPECT_EQ(p.birthyear, num(ep, "birthyear"));
        EXPECT_EQ(p.birthmonth, num(ep, "birthmonth"));
        EXPECT_EQ(p.birthday, num(ep, "birthday"));
        // Version 0 stands for a file with no version text, so the text has to be empty and not
        // "SCINT0".
        EXPECT_EQ(p.version, row.version ? QStringLiteral("SCINT%1").arg(row.version) : QString());
        EXPECT_EQ(p.sex, QLatin1Char('F'));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(uint8_t(p.patientreserved[i]), triple(ep, "patientreserved", i));

        NMstudy_entry s;
        // No seek is made first: ReadPatientInfo must have left the descriptor at the start of the
        // study block.
        ASSERT_TRUE(ReadStudyInfo(f.fd(), &s, row.version));
        EXPECT_EQ(s.studyname, name(es, "studyname", row.oemNames));
        EXPECT_EQ(s.studyyear, num(es, "studyyear"));
        EXPECT_EQ(s.studymonth, num(es, "studymonth"));
        EXPECT_EQ(s.studyday, num(es, "studyday"));
        EXPECT_EQ(s.studyhour, num(es, "studyhour"));
        EXPECT_EQ(s.studyminute, num(es, "studyminute"));
        EXPECT_EQ(s.studysecond, num(es, "studysecond"));
        // Only the names of old files are code page 850.
        EXPECT_EQ(s.isotope, str(es, "isotope"));
        EXPECT_EQ(s.dose, str(es, "dose"));
        EXPECT_EQ(s.comment, str(es, "comment"));
        EXPECT_EQ(s.accessionnumber, QStringLiteral("AB12"));
        for (int i = 0; i < NMstudy_entry::kReserved; ++i)
            EXPECT_EQ(uint8_t(s.studyreserved[i]), triple(es, "studyreserved", i));

        ASSERT_TRUE(f.seek(HDROFFSET));
        NMdataset_entry h;
        ASSERT_TRUE(ReadHeader(f.fd(), &h, row.version));
        // The header reader must end where the image data begin, so that a caller can read on from
        // there.
        EXPECT_EQ(::lseek(f.fd(), 0, SEEK_CUR), DATAOFFSET);
        EXPECT_EQ(h.name, name(eh, "name", row.oemNames));
        EXPECT_EQ(h.type, num(eh, "type"));
        EXPECT_EQ(h.imagewidth, num(eh, "imagewidth"));
        EXPECT_EQ(h.imageheight, num(eh, "imageheight"));
        EXPECT_EQ(h.imagedepth, num(eh, "imagedepth"));
        EXPECT_EQ(h.windowwidth, row.windowHeart ? num(eh, "windowwidth") : 0);
        EXPECT_EQ(h.shorttext, str(eh, "shorttext"));
        EXPECT_EQ(h.minpixelcount, num(eh, "minpixelcount"));
        EXPECT_EQ(h.maxpixelcount, num(eh, "maxpixelcount"));
        EXPECT_EQ(h.nframes, num(eh, "nframes"));
        EXPECT_EQ(h.termtime, num(eh, "termtime"));
        EXPECT_EQ(h.termcode, num(eh, "termcode"));
        EXPECT_EQ(h.termamountact, num(eh, "termamountact"));
        EXPECT_EQ(h.longtext, str(eh, "longtext"));
        EXPECT_EQ(h.extofrot, num(eh, "extofrot"));
        EXPECT_EQ(h.startangle, num(eh, "startangle"));
        EXPECT_EQ(h.dirofrot, num(eh, "dirofrot"));
        // position is kept from 305 and time from 304, while imphasedur and nframephase are read
        // in every version.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(h.position[i], row.position ? triple(eh, "position", i) : 0);
            EXPECT_EQ(h.imphasedur[i], triple(eh, "imphasedur", i));
            EXPECT_EQ(h.nframephase[i], triple(eh, "nframephase", i));
            EXPECT_EQ(h.time[i], row.time ? triple(eh, "time", i) : 0);
        }
        EXPECT_EQ(h.heartaxes, row.heartaxes ? num(eh, "heartaxes") : 0);
        EXPECT_TRUE(h.spare.isEmpty());
        EXPECT_EQ(h.tableheight, row.tableheight ? num(eh, "tableheight") : 0);
        // A 32-bit value fits a double exactly, so the detour through JSON loses no bits.
        EXPECT_EQ(h.auxvalue, num(eh, "auxvalue"));
        EXPECT_EQ(h.nphase, num(eh, "nphase"));
        EXPECT_EQ(h.rangestart, num(eh, "rangestart"));
        EXPECT_EQ(h.rangeend, num(eh, "rangeend"));
        EXPECT_EQ(h.minvalue, num(eh, "minvalue"));
        EXPECT_EQ(h.maxvalue, num(eh, "maxvalue"));
        EXPECT_EQ(h.npixelsroi, num(eh, "npixelsroi"));
        EXPECT_EQ(h.ncontourpoints, num(eh, "ncontourpoints"));
        EXPECT_EQ(h.profiledir, num(eh, "profiledir"));
        EXPECT_EQ(h.pixelwidth, row.pixelSizes ? num(eh, "pixelwidth") : 0);
        EXPECT_EQ(h.pixelheight, row.pixelSizes ? num(eh, "pixelheight") : 0);
        EXPECT_EQ(h.pixeldepth, row.pixelSizes ? num(eh, "pixeldepth") : 0);
        EXPECT_EQ(h.heartrate, row.windowHeart ? num(eh, "heartrate") : 0);
        // When a version does not keep the modality, the default is "NM" and not empty text.
        EXPECT_EQ(h.modality, row.modality ? str(eh, "modality") : QStringLiteral("NM"));
        EXPECT_EQ(h.hdr2offset, row.hdr2 ? num(eh, "hdr2offset") : 0);
        // The same text is expected in every version although its offset moves from 219 to 223 at
        // 403. A reader with the wrong offset would be four bytes off.
        EXPECT_EQ(h.systemname, str(eh, "systemname"));
    }
}

// The blocks in memory give what the descriptor routines give.
TEST_F(GoldenHeaders, ParseBlocksMatchesTheDescriptorReaders) {
    // ParseBlocks gets the whole file from its first byte and finds the version by itself. The
    // test above covers only the descriptor readers field by field; comparing whole records here
    // extends that to the parser in memory.
    for (int v : kGoldenVersions) {
        SCOPED_TRACE(v);
        const QByteArray bytes = fileBytes(path(v));
        ByteReader r(bytes);
        DatasetBlocks fromMemory;
        ASSERT_TRUE(ParseBlocks(r, &fromMemory));
        EXPECT_EQ(fromMemory.fileVer, v);

        DatasetFile f = DatasetFile::Open(path(v));
        DatasetBlocks fromFile;
        ASSERT_TRUE(ReadBlocks(f.fd(), &fromFile));
        EXPECT_EQ(fromFile.patient, fromMemory.patient);
        EXPECT_EQ(fromFile.study, fromMemory.study);
        EXPECT_EQ(fromFile.header, fromMemory.header);
    }
}

// ---------------------------------------------------------------------------------------
// Writing

TEST(DatasetFileWrite, CurrentLayoutRoundTripsEveryField) {
    // The writers take their version from this global, so a scope left open by another test would
    // make all the offsets below wrong.
    ASSERT_EQ(FiletypeInfo(), QStringLiteral("SCINT403"));
    TempFile tmp;
    DatasetFile f = DatasetFile::Create(tmp.path());
    ASSERT_TRUE(f.isOpen());
    const NMpatient_entry p = samplePatient();
    const NMstudy_entry s = sampleStudy();
    NMdataset_entry h = sampleHeader();
    // Set only to show that the reader gives spare back empty even when the record written had
    // text in it.
    h.spare = QStringLiteral("X");
    writeThree(f.fd(), p, s, h);

    ASSERT_TRUE(f.seek(0));
    NMpatient_entry p2;
    NMstudy_entry s2;
    NMdataset_entry h2;
    const int ver = ReadPatientInfo(f.fd(), &p2);
    ASSERT_EQ(ver, 403);
    ASSERT_TRUE(ReadStudyInfo(f.fd(), &s2, ver));
    ASSERT_TRUE(ReadHeader(f.fd(), &h2, ver));

    // Only the version text differs from what was passed in, since the writer replaces it with
    // FiletypeInfo.
    NMpatient_entry pExpected = p;
    pExpected.version = QStringLiteral("SCINT403");
    EXPECT_EQ(p2, pExpected);
    EXPECT_EQ(s2, s);
    h.spare.clear();  // always read as empty
    // The comparison works despite the NaN pattern because auxvalue is held as integer bits; as a
    // float, a NaN would not equal even itself.
    EXPECT_EQ(h2, h);

    // The writer's bytes sit at the documented file offsets.
    const QByteArray raw = fileBytes(tmp.path());
    // Fatal on purpose: the lines below index into raw, and an unreadable file would give an empty
    // array.
    ASSERT_EQ(raw.size(), DATAOFFSET);
    EXPECT_EQ(raw.mid(48, 9), QByteArray("SCINT403\0", 9));
    EXPECT_EQ(raw[60], 'M');
    // The study block starts at 64 and the year lies 27 bytes into it, so at 91 in the file.
    EXPECT_EQ(le16(raw, 64 + 27), 2023);
    EXPECT_EQ(raw.mid(64 + 139, 13), QByteArray("ACC2023:0001\0", 13));
    // The header starts at 256 in the file. The type is at 16 within it, which gives 272, and the
    // offsets below are made the same way: 463 is 256 + 207 for heartrate, 475 is 256 + 219 for
    // hdr2offset.
    EXPECT_EQ(static_cast<uint8_t>(raw[272]), DatasetTypeCode::Dynamic);
    EXPECT_EQ(le16(raw, 298), 90);                      // nframes
    EXPECT_EQ(le32(raw, 416), int32_t(0xFFC00001u));    // auxvalue
    EXPECT_EQ(le16(raw, 463), 65);                      // heartrate
    EXPECT_EQ(raw.mid(465, 3), QByteArray("NM\0", 3));  // modality
    EXPECT_EQ(le32(raw, 475), 4096);                    // hdr2offset
    // The length is given so that the terminating zero is compared as well; a QByteArray built
    // from the literal alone would end before it.
    EXPECT_EQ(raw.mid(479, 11), QByteArray("BRIGHTVIEW\0", 11));
}

TEST(DatasetFileWrite, OlderVersionGetsOldHeaderLayoutThroughout) {
    TempFile tmp;
    DatasetFile f = DatasetFile::Create(tmp.path());
    ASSERT_TRUE(f.isOpen());
    const NMdataset_entry h = sampleHeader();
    {
        // Within this scope both the version text and the header layout follow SCINT395, although
        // no call is given a version. The closing brace brings back the former value.
        FiletypeInfoScope keep(QStringLiteral("SCINT395"));
        writeThree(f.fd(), samplePatient(), sampleStudy(), h);
    }
    EXPECT_EQ(FiletypeInfo(), QStringLiteral("SCINT403"));

    const QByteArray raw = fileBytes(tmp.path());
    ASSERT_EQ(raw.size(), DATAOFFSET);
    EXPECT_EQ(raw.mid(48, 9), QByteArray("SCINT395\0", 9));
    // 475 is 256 + 219: without hdr2offset the system name starts four bytes earlier than in a 403
    // header.
    EXPECT_EQ(raw.mid(475, 11), QByteArray("BRIGHTVIEW\0", 11));
    // Those four bytes are left over at the end of the older layout and must be written as zeros.
    EXPECT_EQ(raw.mid(508, 4), QByteArray(4, '\0'));

    ASSERT_TRUE(f.seek(0));
    DatasetBlocks b;
    ASSERT_TRUE(ReadBlocks(f.fd(), &b));
    EXPECT_EQ(b.fileVer, 395);
    EXPECT_EQ(b.header.systemname, h.systemname);
    // The sample holds 4096, but this layout has no place for it, so the value is lost on the way.
    EXPECT_EQ(b.header.hdr2offset, 0);
    EXPECT_EQ(b.header.heartaxes, 0);  // not kept before 401
    EXPECT_EQ(b.header.pixelwidth, h.pixelwidth);
}

// FiletypeInfo is not touched here, so only the argument can bring about the older layout. The
// change comes at 403, and a higher number such as 500 gets the newest layout.
TEST(DatasetFileWrite, ExplicitLayoutVersionOverridesTheDefault) {
    const NMdataset_entry h = sampleHeader();
    for (int layout : {0, 389, 402, 403, 500}) {
        SCOPED_TRACE(layout);
        ByteWriter w;
        SerializeHeader(w, h, layout);
        ASSERT_EQ(w.size(), kHeaderBlockSize);
        const QByteArray& raw = w.data();
        const int sysAt = layout >= 403 ? 223 : 219;
        EXPECT_EQ(raw.mid(sysAt, 11), QByteArray("BRIGHTVIEW\0", 11));
        if (layout >= 403)
            EXPECT_EQ(le32(raw, 219), 4096);
        else
            EXPECT_EQ(raw.mid(252, 4), QByteArray(4, '\0'));
    }
}

// A header written in the layout of an old version leaves as its readers take them the
// fields that version did not fill in, so that it reads back as it was written (a report of
// an old study holds the headers of its curves and profiles, and is read and saved again).
TEST(DatasetFileWrite, OldLayoutsWriteTheFieldsTheirReadersDropAsRead) {
    NMdataset_entry h = sampleHeader();
    // Must differ from "NM", or a modality that was kept could not be told from the default.
    h.modality = QStringLiteral("CT");
    // Each flag should change at the same version as in the readers. The row for 306 pins down the
    // table height, which is dropped at 305 and kept one version later.
    const struct {
        int layout;
        bool pixels, windowAndRate, modality, time, position, table, heartaxes;  // kept as given
    } cases[] = {
        {0, false, false, false, false, false, false, false},
        {300, false, false, false, false, false, false, false},
        {301, true, false, false, false, false, false, false},
        {302, true, true, false, false, false, false, false},
        {303, true, true, true, false, false, false, false},
        {304, true, true, true, true, false, false, false},
        {305, true, true, true, true, true, false, false},
        {306, true, true, true, true, true, true, false},
        {400, true, true, true, true, true, true, false},
        {401, true, true, true, true, true, true, true},
        {403, true, true, true, true, true, true, true},
    };
    // Copies the four bytes into a float unchanged; a cast would convert the integer's numeric
    // value instead.
    auto f32 = [](const QByteArray& b, int at) {
        const int32_t bits = le32(b, at);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        ByteWriter w;
        SerializeHeader(w, h, c.layout);
        const QByteArray& raw = w.data();
        ASSERT_EQ(raw.size(), kHeaderBlockSize);
        // Offsets within the header, as the header's layout documents them.
        EXPECT_EQ(f32(raw, 195), c.pixels ? 3.3f : 0.0f);
        EXPECT_EQ(f32(raw, 199), c.pixels ? 3.4f : 0.0f);
        EXPECT_EQ(f32(raw, 203), c.pixels ? 5.0f : 0.0f);
        EXPECT_EQ(f32(raw, 23), c.windowAndRate ? 99.5f : 0.0f);
        EXPECT_EQ(le16(raw, 207), c.windowAndRate ? 65 : 0);
        // The field is four bytes wide, and a shorter text is filled up with zeros.
        EXPECT_EQ(raw.mid(209, 4), c.modality ? QByteArray("CT\0\0", 4) : QByteArray("NM\0\0", 4));
        // The time 14:05:59 as three little-endian 16-bit numbers: 0e 00, 05 00 and 3b 00.
        EXPECT_EQ(raw.mid(213, 6), c.time ? QByteArray("\x0e\0\x05\0\x3b\0", 6) : QByteArray(6, '\0'));
        // Position is three floats in a row from 129, so the third one lies at 129 + 8 = 137.
        EXPECT_EQ(f32(raw, 129), c.position ? 1.25f : 0.0f);
        EXPECT_EQ(f32(raw, 137), c.position ? 1000.0f : 0.0f);
        EXPECT_EQ(f32(raw, 156), c.table ? 87.75f : 0.0f);
        EXPECT_EQ(le16(raw, 141), c.heartaxes ? 1 : 0);
        // Fields every version knows are written as given.
        EXPECT_EQ(f32(raw, 184), 12345.5f);
        // And a reader of that version takes back what was written.
        ByteReader r(raw);
        NMdataset_entry back;
        ASSERT_TRUE(ParseHeader(r, c.layout, &back));
        ByteWriter again;
        SerializeHeader(again, back, c.layout);
        // Compares bytes and not records, because back has lost the fields this layout does not
        // hold, such as hdr2offset before 403. Equal bytes show that a further round of reading
        // and saving changes nothing.
        EXPECT_EQ(again.data(), raw);
    }
}

// A file that stays below version 390 keeps its names in code page 850 when rewritten, so
// reading it back does not convert them a second time.
TEST(DatasetFileWrite, OldVersionRewriteKeepsNamesInTheOemCodePage) {
    const QString patientName = QString::fromUtf8("Müller^Jörg");
    const QString studyName = QString::fromUtf8("Séance Ñ");
    const QString datasetName = QString::fromUtf8("Dyn ö");
    DatasetBlocks b;
    b.patient.patientname = patientName;
    b.study.studyname = studyName;
    b.study.comment = QString::fromUtf8("ö");  // not a name: stays Windows-1252
    b.header.name = datasetName;

    TempFile tmp;
    DatasetFile f = DatasetFile::Create(tmp.path());
    ASSERT_TRUE(f.isOpen());
    {
        // 389 is the last version whose names are in code page 850.
        FiletypeInfoScope keep(QStringLiteral("SCINT389"));
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
    }
    // WriteBlocks also records in the blocks the version it wrote.
    EXPECT_EQ(b.fileVer, 389);
    const QByteArray raw = fileBytes(tmp.path());
    // The raw bytes are checked because a round trip alone would also pass if writer and reader
    // shared the same wrong code page. An ö stored as the Windows-1252 byte F6 would be read in
    // code page 850 as a division sign.
    EXPECT_EQ(raw.mid(0, 3), QByteArray("M\x81l"));             // ü in code page 850
    EXPECT_EQ(raw.mid(64 + 69, 2), QByteArray("\xF6\0", 2));    // ö in Windows-1252
    EXPECT_EQ(raw.mid(256, 6), QByteArray("Dyn \x94\0", 6));    // ö in code page 850

    DatasetBlocks back;
    // No seek comes before this, so ReadBlocks has to go to the start of the file by itself.
    ASSERT_TRUE(ReadBlocks(f.fd(), &back));
    EXPECT_EQ(back.fileVer, 389);
    EXPECT_EQ(back.patient.patientname, patientName);
    EXPECT_EQ(back.study.studyname, studyName);
    EXPECT_EQ(back.study.comment, QString::fromUtf8("ö"));
    EXPECT_EQ(back.header.name, datasetName);
}

TEST(DatasetFileWrite, TextsAreCutToTheirFieldsAndReadBackOneShorter) {
    NMdataset_entry h;
    h.name = QStringLiteral("ABCDEFGHIJKLMNOP");  // 16 characters: the whole field
    h.modality = QStringLiteral("ABCDEFG");
    NMstudy_entry s;
    // The field is 27 bytes wide, and the year follows directly after it.
    s.studyname = QString(40, QLatin1Char('S'));

    ByteWriter w;
    SerializeHeader(w, h, 403);
    EXPECT_EQ(w.data().left(16), QByteArray("ABCDEFGHIJKLMNOP"));
    // The writer may fill a field to its last byte without a terminating zero, so a modality in
    // its four bytes keeps "ABCD".
    EXPECT_EQ(w.data().mid(209, 4), QByteArray("ABCD"));
    ByteReader r(w.data());
    NMdataset_entry back;
    ASSERT_TRUE(ParseHeader(r, 403, &back));
    // The reader takes at most one character less than the width: 15 of the 16 here, and 3 of 4
    // for the modality.
    EXPECT_EQ(back.name, QStringLiteral("ABCDEFGHIJKLMNO"));
    EXPECT_EQ(back.modality, QStringLiteral("ABC"));

    ByteWriter ws;
    SerializeStudyInfo(ws, s, 403);
    ASSERT_EQ(ws.size(), kStudyBlockSize);
    ByteReader rs(ws.data());
    NMstudy_entry sback;
    ASSERT_TRUE(ParseStudyInfo(rs, 403, &sback));
    EXPECT_EQ(sback.studyname, QString(26, QLatin1Char('S')));
    EXPECT_EQ(sback.studyyear, 0);  // the long name did not spill into the date
}

TEST(DatasetFileWrite, PatientBlockCarriesFiletypeInfo) {
    NMpatient_entry p = samplePatient();
    // A leftover text that must be replaced both in the caller's record and in the file.
    p.version = QStringLiteral("OLD");
    TempFile tmp;
    DatasetFile f = DatasetFile::Create(tmp.path());
    ASSERT_TRUE(f.isOpen());
    ASSERT_TRUE(WritePatientInfo(f.fd(), &p));
    EXPECT_EQ(p.version, QStringLiteral("SCINT403"));
    EXPECT_EQ(fileBytes(tmp.path()).mid(48, 9), QByteArray("SCINT403\0", 9));
}

// ---------------------------------------------------------------------------------------
// Accession numbers, versions, short blocks

TEST(DatasetFileRead, AccessionNumberEndsAtTheFirstForeignCharacter) {
    struct Case {
        QByteArray stored;
        QString read;
    };
    // The accepted characters run from '0' to 'Z' without a gap, which takes in the punctuation
    // between '9' and 'A'. The hyphen and the space lie below that range, small letters above it.
    // Of 17 digits only 16 are read, since the last byte of the field is not used. The literal
    // with C4 is split because B and C would otherwise be taken as part of the hex escape.
    const Case cases[] = {
        {"AB12-34", QStringLiteral("AB12")},
        {"ab12", QString()},
        {"A:;<=>?@Z9", QStringLiteral("A:;<=>?@Z9")},
        {"XY 12", QStringLiteral("XY")},
        {"12345678901234567", QStringLiteral("1234567890123456")},
        {"\xC4" "BC", QString()},
    };
    for (const Case& c : cases) {
        ByteWriter w;
        // Builds a study block by hand with only the accession number in it: 139 bytes before, 17
        // for the field and 36 after make up the whole block.
        w.zeros(139);
        w.rawText(c.stored, 17);
        w.zeros(36);
        ASSERT_EQ(w.size(), kStudyBlockSize);
        ByteReader r(w.data());
        NMstudy_entry s;
        ASSERT_TRUE(ParseStudyInfo(r, 403, &s));
        EXPECT_EQ(s.accessionnumber, c.read) << c.stored.toStdString();
    }
}

TEST(DatasetFileRead, FileVersionTakesAFiveLetterWordAndDigits) {
    struct Case {
        const char* text;
        int version;
    };
    // Anything but five letters followed by digits alone gives 0, the same as a file without a
    // version. Small letters are accepted; a trailing space, a sign or a space among the letters
    // is not. A number too large for an int also gives 0 and is not cut down.
    const Case cases[] = {
        {"SCINT403", 403}, {"SCINT389", 389}, {"scint390", 390}, {"ABCDE7", 7},
        {"", 0},           {"SCINT", 0},      {"SCINTabc", 0},   {"SCIN403", 0},
        {"12345403", 0},   {"SCINT403 ", 0},  {"SCINT-40", 0},   {"SCINT99999999999", 0},
        {"SC NT403", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileVersion(QString::fromLatin1(c.text)), c.version) << c.text;
}

TEST(DatasetFileRead, FiletypeInfoScopesNestAndRestore) {
    EXPECT_EQ(FiletypeInfo(), QStringLiteral("SCINT403"));
    EXPECT_EQ(CurrentFileVersion(), 403);
    {
        FiletypeInfoScope a(QStringLiteral("SCINT389"));
        EXPECT_EQ(CurrentFileVersion(), 389);
        {
            // The version field runs from 48 to 60 in the file, so 11 characters and a terminating
            // zero fit. A longer text would run into the sex at 60.
            FiletypeInfoScope b(QStringLiteral("SCINT40212345"));  // cut to 11 characters
            EXPECT_EQ(FiletypeInfo(), QStringLiteral("SCINT402123"));
        }
        // The inner scope restores the value it found, not the default.
        EXPECT_EQ(FiletypeInfo(), QStringLiteral("SCINT389"));
    }
    EXPECT_EQ(FiletypeInfo(), QStringLiteral("SCINT403"));
}

TEST(DatasetFileRead, ShortBlocksLeaveTheRecordAlone) {
    const NMdataset_entry original = sampleHeader();
    ByteWriter w;
    SerializeHeader(w, NMdataset_entry{}, 403);
    // One byte short is the closest case to a complete block.
    const QByteArray cut = w.data().left(kHeaderBlockSize - 1);
    ByteReader r(cut);
    // Starts from the sample values, while the cut block holds defaults, so a parser that filled
    // in some fields before failing would be noticed.
    NMdataset_entry h = original;
    EXPECT_FALSE(ParseHeader(r, 403, &h));
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(h, original);

    // A file that ends inside the patient block has no version.
    TempFile tmp;
    {
        DatasetFile f = DatasetFile::Create(tmp.path());
        // The handle closes at the end of this scope, before the file is opened again for reading.
        ASSERT_TRUE(WriteBytes(f.fd(), QByteArray("SHORT")));
    }
    DatasetFile f = DatasetFile::Open(tmp.path());
    // Set to a version other than 0 so that the check below can show that a failed read resets it.
    SetFileVer(403);
    NMpatient_entry p = samplePatient();
    // -1 marks a block that could not be read, as against 0 for a complete block without a version
    // text.
    EXPECT_EQ(ReadPatientInfo(f.fd(), &p), -1);
    EXPECT_EQ(FileVer(), 0);
    EXPECT_EQ(p, samplePatient());
    DatasetBlocks b;
    EXPECT_FALSE(ReadBlocks(f.fd(), &b));
}

// ---------------------------------------------------------------------------------------
// Files and paths

// Opening a dataset for display: a missing file, a file cut inside its header, and a whole
// one, each with what it says and whether the descriptor is left to close.
TEST(DatasetFileRead, OpenDatasetBlocksSaysWhyItFailed) {
    TempFile tmp;
    DatasetBlocks b;
    b.header.name = QStringLiteral("Second");
    {
        DatasetFile f = DatasetFile::Create(tmp.path());
        ASSERT_TRUE(f.isOpen());
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
    }
    TempFile cut;
    {
        QFile f(cut.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 100 bytes hold the whole patient block but end inside the study block at 64 to 256, so
        // the version can still be read and the failure comes later. The data reach the disk when
        // f is destroyed at the brace.
        f.write(fileBytes(tmp.path()).left(100));
    }
    const QString missing = tmp.path() + QStringLiteral(".none");

    // Starts as a valid descriptor number, so the negative value expected below must have been set
    // by the call.
    int fd = 0;
    DatasetBlocks back;
    QString error;
    EXPECT_FALSE(OpenDatasetBlocks(missing, &fd, &back, &error));
    EXPECT_LT(fd, 0);
    EXPECT_EQ(error, QStringLiteral("Unable to open file %1").arg(missing));

    EXPECT_FALSE(OpenDatasetBlocks(cut.path(), &fd, &back, &error));
    // Unlike the missing file, this one was opened, and the descriptor is left to the caller to
    // close even though the call failed.
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(error, QStringLiteral("Dataset file %1 has no complete header").arg(cut.path()));

    // Still holds the message of the previous case, which would make the check for an empty text
    // meaningless.
    error.clear();
    ASSERT_TRUE(OpenDatasetBlocks(tmp.path(), &fd, &back, &error));
    ::close(fd);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(back.header.name, QStringLiteral("Second"));
}

TEST(DatasetFileHandle, CreateRefusesAnExistingFileAndClosesOnScopeExit) {
    TempFile tmp;
    // Declared outside the scope so that the number can still be tested after the handle is gone.
    int fd = -1;
    {
        DatasetFile f = DatasetFile::Create(tmp.path());
        ASSERT_TRUE(f.isOpen());
        fd = f.fd();
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        // The second Create must fail and leave the existing file alone.
        DatasetFile again = DatasetFile::Create(tmp.path());
        EXPECT_FALSE(again.isOpen());
        EXPECT_EQ(again.error(), EEXIST);

        // The move hands over the descriptor and leaves f empty, so it is closed once, by moved.
        // Reading f afterwards is intended here.
        DatasetFile moved = std::move(f);
        EXPECT_FALSE(f.isOpen());
        EXPECT_EQ(moved.fd(), fd);
        EXPECT_EQ(moved.size(), 0);
    }
    // Has to come before the next open, which could be given the same number again.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed by the handle

    DatasetFile missing = DatasetFile::Open(tmp.path() + QStringLiteral(".none"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.error(), ENOENT);

    DatasetFile ro = DatasetFile::Open(tmp.path());
    ASSERT_TRUE(ro.isOpen());
    // Open gives a descriptor for reading only, so the write has to fail.
    EXPECT_FALSE(WriteBytes(ro.fd(), QByteArray("x")));
    // After release the caller owns the descriptor. The close succeeding below shows that the
    // handle had not closed it.
    const int released = ro.release();
    EXPECT_FALSE(ro.isOpen());
    EXPECT_EQ(::close(released), 0);
}

TEST(DatasetFileHandle, PathIsDataDirAndAPlainStoredName) {
    struct Case {
        const char* stored;
        const char* path;
    };
    // Only a plain file name is joined to the directory. Dot names and anything with a slash, or a
    // drive and backslashes, give an empty path, and so does an empty name.
    const Case cases[] = {
        {"2024030512340001.dyn", "/data/scint/2024030512340001.dyn"},
        {"A.B", "/data/scint/A.B"},
        {"", ""},
        {"../etc/passwd", ""},
        {"..", ""},
        {".", ""},
        {"sub/x.dyn", ""},
        {"/abs.dyn", ""},
        {"c:\\scint\\data\\x.dyn", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DatasetFilePath(QStringLiteral("/data/scint"), QString::fromLatin1(c.stored)),
                  QString::fromLatin1(c.path))
            << c.stored;
    // A data directory that already ends in a slash must not lead to a double one.
    EXPECT_EQ(DatasetFilePath(QStringLiteral("/data/scint/"), QStringLiteral("x.img")),
              QStringLiteral("/data/scint/x.img"));
}
