// DICOM export of NM datasets, judged by DCMTK (dcmdump, dcm2pnm) and the IOD validator
// dciodvfy; the mailbox, colour-map and protocol exports on a test workstation.
#include "app/importdialogs.h"
#include "export_testutil.h"
#include "interchange/dicomexport.h"
#include "interchange/exportdialogs.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "app/shell_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/palette.h"
#include "store/protocol.h"

#include <QDir>
#include <QFile>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

using exporttest::Fixture;
using exporttest::MakeDataset;
using exporttest::WriteDataset;

// ---------------------------------------------------------------- value tables

TEST(DicomExportValues, PatientIdAndPersonName) {
    // A separator costs one character: at length 10 the 11-character "010203-1234" comes out as 10
    // digits, while a longer ID without a separator is cut to 11. At length 12 the same ID fits,
    // so its separator stays, and 13 digits are cut to 12.
    struct IdCase {
        const char* in;
        int length;
        const char* out;
    };
    for (const IdCase& c : {IdCase{"010203-1234", 10, "0102031234"}, IdCase{"0102031234567", 10, "01020312345"},
                            IdCase{"0102031234567", 12, "010203123456"}, IdCase{"ABC", 10, "ABC"},
                            IdCase{"010203-1234", 12, "010203-1234"}})
        EXPECT_EQ(ExportPatientID(QString::fromLatin1(c.in), c.length), QLatin1String(c.out)) << c.in;

    // A run of blanks and commas between the names becomes one caret, and a leading blank gives
    // none. A trailing blank still gives one, so "Doe " ends as "Doe^", while an empty name stays
    // empty.
    struct NameCase {
        const char* in;
        const char* out;
    };
    for (const NameCase& c : {NameCase{"Doe, John", "Doe^John"}, NameCase{" Doe John", "Doe^John"},
                              NameCase{"Doe ,, John", "Doe^John"}, NameCase{"Doe ", "Doe^"}, NameCase{"", ""}})
        EXPECT_EQ(DicomPersonName(QString::fromLatin1(c.in)), QLatin1String(c.out)) << c.in;

    // DICOM values have an even length. Four characters stay as they are, three get a trailing
    // blank, and with the second argument true the padding is a zero byte, as UIDs require. The
    // explicit size 6 keeps that zero byte in the expected value, which a plain C string would
    // lose.
    EXPECT_EQ(DicomText(QStringLiteral("Doe^")), QByteArray("Doe^"));
    EXPECT_EQ(DicomText(QStringLiteral("Doe")), QByteArray("Doe "));
    EXPECT_EQ(DicomText(QStringLiteral("1.2.3"), true), QByteArray("1.2.3\0", 6));
}

TEST(DicomExportValues, FrameVectors) {
    // Fifty frames in a phase of 30 and a phase of 20. Both vectors count from 1, and the slice
    // number starts again with each phase: frame index 29 is phase 1 slice 30, index 30 is phase 2
    // slice 1.
    NMdataset_entry h;
    h.type = DatasetTypeCode::Dynamic;
    h.nframes = 50;
    h.nphase = 2;
    h.nframephase = {30, 20, 0};
    QList<uint16_t> phase, slice;
    DynamicFrameVectors(h, &phase, &slice);
    ASSERT_EQ(phase.size(), 50);
    for (int f = 0; f < 50; ++f) {
        EXPECT_EQ(phase[f], f < 30 ? 1 : 2) << f;
        EXPECT_EQ(slice[f], f < 30 ? f + 1 : f - 29) << f;
    }
    // Three phases are all filled; frames past the phase table stay in the last phase.
    h.nframes = 7;
    // The phase table covers 2 + 2 + 2 = 6 of the 7 frames. The seventh has no phase of its own,
    // so it continues phase 3 as slice 3 instead of opening a fourth.
    h.nphase = 3;
    h.nframephase = {2, 2, 2};
    DynamicFrameVectors(h, &phase, &slice);
    EXPECT_EQ(phase, (QList<uint16_t>{1, 1, 2, 2, 3, 3, 3}));
    EXPECT_EQ(slice, (QList<uint16_t>{1, 2, 1, 2, 1, 2, 3}));

    QList<uint16_t> slot;
    // Slices run fastest, slots slowest: with 32 slices in each of 8 slots, frame index 33 is slot
    // 2, slice 2, and the last index 255 is slot 8, slice 32.
    GatedTomoFrameVectors(8, 32, &slot, &slice);
    ASSERT_EQ(slot.size(), 256);
    for (int f = 0; f < 256; ++f) {
        EXPECT_EQ(slot[f], f / 32 + 1);
        EXPECT_EQ(slice[f], f % 32 + 1);
    }
}

TEST(DicomExportValues, UidsAreUniqueValidAndTheStudyKeepsItsOwn) {
    // The 2.25 root takes one decimal integer behind it. DICOM allows no leading zero in a UID
    // component, hence the choice between a lone 0 and a number that starts with 1 to 9.
    const QRegularExpression uid(QStringLiteral("^2\\.25\\.(0|[1-9][0-9]*)$"));
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString u = NewDicomUID();
        EXPECT_TRUE(uid.match(u).hasMatch()) << u.toStdString();
        // 64 characters is DICOM's limit for a UID.
        EXPECT_LE(u.size(), 64);
        seen.insert(u);
    }
    // A set drops duplicates, so a size of 1000 means that no UID came twice.
    EXPECT_EQ(seen.size(), 1000);

    // The study UID is a function of the study's ID and the key: the same pair gives the same UID
    // again, and a change in either one gives another. This lets separate exports of one study
    // agree without storing the UID.
    const QByteArray key(32, 'k'), other(32, 'o');
    const QString a = StudyInstanceUID(QStringLiteral("20240102103000ABC"), key);
    EXPECT_TRUE(uid.match(a).hasMatch());
    EXPECT_EQ(a, StudyInstanceUID(QStringLiteral("20240102103000ABC"), key));
    EXPECT_NE(a, StudyInstanceUID(QStringLiteral("20240102103000ABD"), key));
    EXPECT_NE(a, StudyInstanceUID(QStringLiteral("20240102103000ABC"), other));
    EXPECT_TRUE(uid.match(ImplementationClassUID()).hasMatch());

    // The installation key is made once and kept in the ini file.
    QTemporaryDir dir;
    IniFile ini(dir.filePath(QStringLiteral("scint.ini")));
    // The first call finds no key in the new ini file and makes one; the second has to return that
    // same key. A key that changed would change the UID of studies already exported.
    const QByteArray k1 = DicomInstallationKey(ini);
    ASSERT_EQ(k1.size(), 32);
    EXPECT_EQ(DicomInstallationKey(ini), k1);
    // The 32 key bytes are kept as text, two characters to a byte.
    EXPECT_EQ(ini.ReadString(QStringLiteral("dicom"), QStringLiteral("uidkey"), QString()).size(), 64);
}

TEST(DicomExportValues, CountsAccumulatedIsSummedWideAndLeftEmptyWhenItDoesNotFit) {
    // The values are little-endian and signed when they are two bytes wide. The sum here is 98301
    // - 32768 = 65533, which is beyond what a 16-bit total could hold.
    QByteArray px;
    for (int i = 0; i < 3; ++i) px += QByteArray("\xFF\x7F", 2);  // 32767 three times
    px += QByteArray("\x00\x80", 2);                                 // -32768
    EXPECT_EQ(PixelSum(px, 2), 3 * 32767 - 32768);
    // One-byte values count as unsigned: 255 + 1 = 256, where a signed reading would give 0.
    EXPECT_EQ(PixelSum(QByteArray("\xFF\x01", 2), 1), 256);
    EXPECT_EQ(CountsAccumulatedText(2147483647), QByteArray("2147483647"));
    // An integer string in DICOM holds a signed 32-bit number. One above 2147483647 therefore
    // gives an empty value rather than a wrapped or cut one.
    EXPECT_EQ(CountsAccumulatedText(2147483648LL), QByteArray());
    // Five digits get a blank to reach an even length; the ten digits of the largest value need
    // none.
    EXPECT_EQ(CountsAccumulatedText(12345), QByteArray("12345 "));
}

// ---------------------------------------------------------------- files judged by DCMTK

bool HaveTool(const char* name) { return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty(); }

// The exit code stays -1 when the tool did not start or did not finish in time, so callers can
// tell that from a code the tool itself returned.
struct ToolRun {
    int exitCode = -1;
    QString out, err;
};
ToolRun RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    ToolRun r;
    // This is false both on a failed start and on a timeout. The output is left empty then, and
    // the process object ends a tool that is still running when it goes out of scope.
    if (!p.waitForFinished(::scint::test::kWaitMs)) return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}


// Each call makes new instance and series UIDs, so repeated exports into one directory get
// different file names. The study UID comes from a fixed ID and key and is the same on each call.
NMExportInput Input() {
    NMExportInput in;
    in.patientId = ExportPatientID(QStringLiteral("010203-1234"));
    in.accessionNumber = QStringLiteral("ACC1");
    in.sopInstanceUID = NewDicomUID();
    in.seriesInstanceUID = NewDicomUID();
    in.studyInstanceUID = StudyInstanceUID(QStringLiteral("S1"), QByteArray(32, 'k'));
    return in;
}

// The frames dcm2pnm reads from a file, as 16-bit values.
QList<QList<int>> Dcm2pnmFrames(const QString& file, const QString& dir, int frames) {
    QList<QList<int>> out;
    const QString base = QDir(dir).filePath(QStringLiteral("frame"));
    // The options ask for all frames, no grey-value windowing, and 16-bit PGM files in text form.
    // Windowing would rescale the values and make the comparison with the source pixels
    // meaningless.
    const ToolRun r = RunTool(QStringLiteral("dcm2pnm"), {QStringLiteral("+Fa"), QStringLiteral("-W"), QStringLiteral("+opw"), file, base});
    // A failure gives an empty list, which the caller catches by comparing the number of frames.
    if (r.exitCode != 0) return out;
    for (int fr = 0; fr < frames; ++fr) {
        QFile pgm(QStringLiteral("%1.%2.pgm").arg(base).arg(fr));
        // One missing frame file discards the frames read so far, so a partial result cannot pass
        // for a whole one.
        if (!pgm.open(QIODevice::ReadOnly)) return {};
        const QStringList tokens =
            QString::fromLatin1(pgm.readAll()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        QList<int> values;
        for (int i = 4; i < tokens.size(); ++i) values << tokens[i].toInt();  // behind P2, width, height, max
        out << values;
    }
    return out;
}

// The parameter is the dataset type. Every test and type gets a fixture object of its own, hence
// an empty directory that is removed afterwards.
class DicomExportFile : public ::testing::TestWithParam<int> {
protected:
    QTemporaryDir dir;
};

TEST_P(DicomExportFile, DcmdumpReadsItCleanAndDcm2pnmGivesOurFrames) {
    if (!HaveTool("dcmdump") || !HaveTool("dcm2pnm")) GTEST_SKIP() << "DCMTK is not installed";
    const int type = GetParam();
    // Frames of 8 x 4 pixels with two bytes each, so 32 values or 64 bytes to a frame.
    Fixture f = MakeDataset(type, 8, 4, 2);
    const QString source = dir.filePath(QStringLiteral("source.dat"));
    ASSERT_TRUE(WriteDataset(source, f));
    NMExportInput in = Input();
    QString path, error;
    ASSERT_TRUE(ExportNMDataset(source, in, dir.path(), &path, &error)) << error.toStdString();
    // The exported file is named after the series UID, which is why two exports need different
    // series UIDs to live side by side.
    EXPECT_EQ(path, dir.filePath(in.seriesInstanceUID + QStringLiteral(".dcm")));

    // This option turns off dcmdump's automatic correction of faulty data, so a malformed element
    // shows up as a message instead of being quietly mended.
    const ToolRun dump = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-dc"), path});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    EXPECT_TRUE(dump.err.isEmpty()) << dump.err.toStdString();
    EXPECT_FALSE(dump.out.contains(QStringLiteral("W: "))) << dump.out.toStdString();
    // The check does not stop the test, so one run reports all the lines that are absent.
    auto has = [&](const QString& line) {
        EXPECT_TRUE(dump.out.contains(line)) << line.toStdString() << "\n" << dump.out.toStdString();
    };
    // The expected texts leave off the closing bracket and match as a prefix, so padding behind a
    // value does not matter.
    has(QStringLiteral("(0010,0010) PN [Doe^John"));
    has(QStringLiteral("(0010,0020) LO [0102031234"));
    has(QStringLiteral("(0010,0030) DA [19500203"));
    has(QStringLiteral("(0008,0020) DA [20240506"));
    has(QStringLiteral("(0008,0030) TM [094100"));
    has(QStringLiteral("(0020,000d) UI [%1").arg(in.studyInstanceUID));
    // The instance UID stands both in the dataset and in the file meta group, and the two must
    // agree.
    has(QStringLiteral("(0008,0018) UI [%1").arg(in.sopInstanceUID));
    has(QStringLiteral("(0002,0003) UI [%1").arg(in.sopInstanceUID));
    has(QStringLiteral("(0028,0030) DS [4.42\\4.42"));
    // The accumulated counts must equal the sum of the source pixels, here taken as two-byte
    // values.
    has(QStringLiteral("(0018,0070) IS [%1").arg(PixelSum(f.pixels, 2)));
    // Zero marks the pixels as unsigned, which holds as long as the dataset has no negative value.
    has(QStringLiteral("(0028,0103) US 0"));
    if (type == DatasetTypeCode::Dynamic) {
        // Five frames in phases of three and two: the phase vector is 1,1,1,2,2 and the time slice
        // starts again at 1 with the fourth frame. The frame increment pointer must name the
        // vectors in the order given below.
        has(QStringLiteral("(0008,0008) CS [ORIGINAL\\PRIMARY\\DYNAMIC\\EMISSION"));
        has(QStringLiteral("(0028,0008) IS [5"));
        has(QStringLiteral("(0054,0030) US 1\\1\\1\\2\\2"));
        has(QStringLiteral("(0054,0100) US 1\\2\\3\\1\\2"));
        has(QStringLiteral("(0054,0031) US 2"));
        has(QStringLiteral("(0018,1242) IS [10000"));
        has(QStringLiteral("(0028,0009) AT (0054,0010)\\(0054,0020)\\(0054,0030)\\(0054,0100)"));
    } else if (type == DatasetTypeCode::Tomographic) {
        // The six frames are six slices of one volume, so only the slice vector is needed to place
        // them. The blank that ends the expected pointer line rules out a second tag behind the
        // first.
        has(QStringLiteral("(0008,0008) CS [ORIGINAL\\PRIMARY\\RECON TOMO\\EMISSION"));
        has(QStringLiteral("(0054,0080) US 1\\2\\3\\4\\5\\6"));
        has(QStringLiteral("(0054,0021) US 2"));
        has(QStringLiteral("(0018,0050) DS [4.42"));
        has(QStringLiteral("(0028,0009) AT (0054,0080) "));
        has(QStringLiteral("(0054,0051) US 1"));
        // The sequence must be present even though it has no items; "#=0" is dcmdump's count of
        // them.
        has(QStringLiteral("(0054,0052) SQ (Sequence with undefined length #=0)"));
    } else {
        // Eight frames are two time slots of four slices. The slice vector starts again at 1 with
        // the fifth frame, where the slot becomes 2, and all frames lie in one R-R interval.
        has(QStringLiteral("(0028,0008) IS [8"));
        has(QStringLiteral("(0054,0070) US 1\\1\\1\\1\\2\\2\\2\\2"));
        has(QStringLiteral("(0054,0080) US 1\\2\\3\\4\\1\\2\\3\\4"));
        has(QStringLiteral("(0054,0071) US 2"));
        has(QStringLiteral("(0028,0009) AT (0054,0060)\\(0054,0070)\\(0054,0080)"));
        has(QStringLiteral("(0054,0060) US 1\\1\\1\\1\\1\\1\\1\\1"));
        has(QStringLiteral("(0054,0061) US 1"));
        has(QStringLiteral("(0054,0051) US 1"));
        has(QStringLiteral("(0054,0052) SQ (Sequence with undefined length #=0)"));
        has(QStringLiteral("(0054,0062) SQ (Sequence with undefined length #=0)"));
    }

    // The pixels as an outside reader decodes them.
    const int frames = ExportFrameCount(f.b.header);
    const QList<QList<int>> decoded = Dcm2pnmFrames(path, dir.path(), frames);
    ASSERT_EQ(decoded.size(), frames);
    for (int fr = 0; fr < frames; ++fr) {
        ASSERT_EQ(decoded[fr].size(), 32);
        for (int i = 0; i < 32; ++i) {
            // Offset in bytes of a two-byte value: frame 1, pixel 3 is value 35 and starts at byte
            // 70.
            const int k = (fr * 32 + i) * 2;
            // The low byte comes first. Without the casts to an unsigned byte, a value of 0x80 or
            // more would be sign-extended and spoil the high byte.
            const int expected = uint8_t(f.pixels[k]) | (uint8_t(f.pixels[k + 1]) << 8);
            ASSERT_EQ(decoded[fr][i], expected) << "frame " << fr << " pixel " << i;
        }
    }
}

// dciodvfy's verdict on every exported kind, with unsigned values and with a negative one
// (signed pixels): no error at all. The validator is installed with the other test tools, so
// this runs wherever the suite runs.
TEST_P(DicomExportFile, IodValidatorFindsNoError) {
    // A missing validator fails the test here, unlike the DCMTK test above, which is skipped
    // without its tools.
    ASSERT_TRUE(HaveTool("dciodvfy")) << "dicom3tools is not installed (scripts/install-deps)";
    const int type = GetParam();
    for (const bool negative : {false, true}) {
        SCOPED_TRACE(negative ? "a negative value" : "no negative value");
        Fixture f = MakeDataset(type, 8, 4, 2);
        // Byte 1 is the high byte of the first little-endian value, so 0xFF sets its sign bit
        // whatever the low byte holds.
        if (negative) f.pixels[1] = char(0xFF);  // the first value becomes negative
        const QString source = dir.filePath(QStringLiteral("source.dat"));
        ASSERT_TRUE(WriteDataset(source, f));
        QString path, error;
        // Both rounds share the directory, but a new input brings a new series UID and so a new
        // file.
        ASSERT_TRUE(ExportNMDataset(source, Input(), dir.path(), &path, &error)) << error.toStdString();
        const ToolRun r = RunTool(QStringLiteral("dciodvfy"), {path});
        // Only the -1 of a run that did not finish counts here. The verdict is taken from the
        // lines that begin with "Error", looked for in both output streams.
        ASSERT_NE(r.exitCode, -1) << "dciodvfy did not finish";
        QStringList errors;
        for (const QString& line : (r.out + r.err).split(u'\n'))
            if (line.startsWith(QLatin1String("Error"))) errors << line;
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString() << "\n" << (r.out + r.err).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DicomExportFile,
                         ::testing::Values(int(DatasetTypeCode::Dynamic), int(DatasetTypeCode::Tomographic),
                                           int(DatasetTypeCode::GatedTomographic)));

TEST(DicomExportLayout, MetaGroupLengthAndPaddingFollowTheLayout) {
    QTemporaryDir dir;
    // Five frames of 3 x 1 one-byte pixels give the odd length that makes padding necessary.
    Fixture f = MakeDataset(DatasetTypeCode::Dynamic, 3, 1, 1);  // 15 bytes of pixels: odd
    f.b.header.nframes = 5;
    const QString source = dir.filePath(QStringLiteral("source.dat"));
    ASSERT_TRUE(WriteDataset(source, f));
    NMExportInput in = Input();
    QString path, error;
    ASSERT_TRUE(ExportNMDataset(source, in, dir.path(), &path, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray b = file.readAll();
    ASSERT_GT(b.size(), 200);
    // A DICOM file opens with a 128-byte preamble, here all zero, and then the four letters DICM.
    // The first element therefore starts at byte 132.
    EXPECT_EQ(b.left(128), QByteArray(128, '\0'));
    EXPECT_EQ(b.mid(128, 4), QByteArray("DICM"));
    // (0002,0000) UL, length 4, then the value: the bytes from the end of this element to the
    // first byte of (0008,0005).
    EXPECT_EQ(b.mid(132, 8), QByteArray("\x02\x00\x00\x00UL\x04\x00", 8));
    // The value is put together from the low byte up. The top byte is widened to 32 unsigned bits
    // first, since shifting it as a signed int could run into the sign bit.
    const uint32_t groupLength = uint8_t(b[140]) | (uint8_t(b[141]) << 8) | (uint8_t(b[142]) << 16) | (uint32_t(uint8_t(b[143])) << 24);
    // The group length element takes 12 bytes from 132, so counting starts at 144. The literal is
    // split before "CS" because C is a hexadecimal digit and would be read as part of the escape
    // in front of it.
    EXPECT_EQ(b.mid(144 + int(groupLength), 6), QByteArray("\x08\x00\x05\x00" "CS", 6));
    // (0002,0001) OB: two reserved bytes and a 32-bit length.
    EXPECT_EQ(b.mid(144, 14), QByteArray("\x02\x00\x01\x00OB\x00\x00\x02\x00\x00\x00\x00\x01", 14));
    // The pixel data element comes last; its 15 bytes are padded to 16.
    const int pixelTag = int(b.lastIndexOf(QByteArray("\xE0\x7F\x10\x00OB\x00\x00", 8)));
    // The search runs from the end of the file and gives -1 when the tag is absent; the offsets
    // below would then be meaningless.
    ASSERT_GT(pixelTag, 0);
    // The length field holds the padded length, 16, not the 15 bytes of real pixels. With 12 bytes
    // of tag, type and length in front, the file must end 28 bytes after the tag starts.
    EXPECT_EQ(b.mid(pixelTag + 8, 4), QByteArray("\x10\x00\x00\x00", 4));
    EXPECT_EQ(b.size(), pixelTag + 12 + 16);
    EXPECT_EQ(b.mid(pixelTag + 12, 15), f.pixels);
    EXPECT_EQ(b.at(b.size() - 1), '\0');
}

TEST(DicomExportLayout, UnreadableOrShortSourcesLeaveNoFile) {
    QTemporaryDir dir;
    Fixture f = MakeDataset(DatasetTypeCode::Tomographic, 4, 4, 2);
    // The header is left as it was, so it promises more pixel bytes than the file holds.
    f.pixels.chop(10);  // fewer bytes than the header's frames
    const QString source = dir.filePath(QStringLiteral("source.dat"));
    ASSERT_TRUE(WriteDataset(source, f));
    QString path, error;
    EXPECT_FALSE(ExportNMDataset(source, Input(), dir.path(), &path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ExportNMDataset(dir.filePath(QStringLiteral("missing.dat")), Input(), dir.path(), &path, &error));
    NMExportInput noId = Input();
    // With the ID emptied and a complete dataset written over the short one, the missing patient
    // ID is the only ground left for the refusal.
    noId.patientId.clear();
    Fixture g = MakeDataset(DatasetTypeCode::Tomographic, 4, 4, 2);
    ASSERT_TRUE(WriteDataset(source, g));
    EXPECT_FALSE(ExportNMDataset(source, noId, dir.path(), &path, &error));
    // The source file lies in the same directory, so the filter looks at exported files only. None
    // of the failures so far may leave one, not even a partial one.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.dcm")}, QDir::Files), QStringList());
    // An export directory that does not exist: nothing written, the failure told.
    EXPECT_FALSE(ExportNMDataset(source, Input(), dir.filePath(QStringLiteral("no/such/dir")), &path, &error));
}

// ---------------------------------------------------------------- the dialogs on a workstation

class ExportDialogs : public ::testing::Test {
protected:
    // The workstation is made current first, because the current study and the export directory
    // set below are shared state that the dialogs read. The message handler records each text and
    // answers true, so no dialog waits for a user.
    ExportDialogs() {
        ws.UseAsCurrent();
        study = ws.AddStudy({QStringLiteral("Renography"), QDate(2024, 5, 6), QStringLiteral("09:41"),
                             QStringLiteral("Doe, John"), QStringLiteral("010203-1234"), true, QString()});
        current().CurStudyID = study;
        QDir().mkpath(exportDir());
        settings().DICOMfileExportDir = exportDir();
        messages = SetMessageHandler([this](const QString& t, MessageKind) {
            shown << t;
            return true;
        });
    }
    // The handler captures this fixture, so the previous one has to be put back before the object
    // goes away.
    ~ExportDialogs() override { SetMessageHandler(messages); }

    QString exportDir() const { return QDir(ws.Home()).filePath(QStringLiteral("dicomout")); }
    // A dataset of the study with pixel data.
    QString AddDataset(const QString& name, int type) {
        // The catalogue entry comes first, since the path for the pixel file is looked up by the
        // ID it returns. The header gets the same name as the entry.
        const QString id = ws.AddDataset(study, name, type);
        Dataset ds(ws.Backend());
        const QString path = ds.GetFilename(id);
        Fixture f = MakeDataset(type, 4, 4, 2);
        f.b.header.name = name;
        EXPECT_TRUE(WriteDataset(path, f));
        return id;
    }
    QStringList Exported() const { return QDir(exportDir()).entryList({QStringLiteral("*.dcm")}, QDir::Files); }

    shelltest::Workstation ws;
    QString study;
    QStringList shown;
    // The handler that was installed before the test, kept for the destructor.
    MessageHandler messages;
};

TEST_F(ExportDialogs, DynamicExportWritesEveryDynamicDatasetUnderOneStudyUid) {
    AddDataset(QStringLiteral("Dyn A"), DatasetTypeCode::Dynamic);
    AddDataset(QStringLiteral("Dyn B"), DatasetTypeCode::Dynamic);
    AddDataset(QStringLiteral("Dyn C"), DatasetTypeCode::Dynamic);
    AddDataset(QStringLiteral("Tomo"), DatasetTypeCode::Tomographic);
    TExportDynamicDatasetsInDICOMFormatDlg dlg(nullptr, ws.Backend());
    // The tomographic dataset is left out of the list, so three of the four remain.
    EXPECT_EQ(dlg.ExportDatasetList->count(), 3);
    const QStringList written = dlg.Export();
    ASSERT_EQ(written.size(), 3) << shown.join(u'\n').toStdString();
    EXPECT_EQ(Exported().size(), 3);
    // The number of files has been checked by now; only the look inside them needs the tool.
    if (!HaveTool("dcmdump")) return;
    QSet<QString> sops, series, studies;
    for (const QString& file : written) {
        const QString out = RunTool(QStringLiteral("dcmdump"), {file}).out;
        // Takes the UID out of the dump line of one tag, or gives an empty text when there is no
        // such line.
        const auto value = [&](const char* tag) {
            const auto m = QRegularExpression(QStringLiteral("\\(%1\\) UI \\[([0-9.]+)\\]").arg(QLatin1String(tag))).match(out);
            return m.hasMatch() ? m.captured(1) : QString();
        };
        sops << value("0008,0018");
        series << value("0020,000e");
        studies << value("0020,000d");
        EXPECT_TRUE(out.contains(QStringLiteral("(0010,0020) LO [0102031234]")));
    }
    // Each file is an instance and a series of its own, so three files give three different UIDs
    // of both kinds.
    EXPECT_EQ(sops.size(), 3);
    EXPECT_EQ(series.size(), 3);
    ASSERT_EQ(studies.size(), 1);  // one study, one Study Instance UID

    // A later export of the same study keeps it.
    TExportDynamicDatasetsInDICOMFormatDlg again(nullptr, ws.Backend());
    // A new dialog carries nothing over from the first, so the UID must come out the same from the
    // study and the stored key.
    const QStringList second = again.Export();
    ASSERT_FALSE(second.isEmpty());
    EXPECT_TRUE(RunTool(QStringLiteral("dcmdump"), {second.first()}).out.contains(*studies.begin()));
}

TEST_F(ExportDialogs, SingleExportTakesTheSelectedRowAndRefusesWithoutPatientId) {
    AddDataset(QStringLiteral("Recon"), DatasetTypeCode::Tomographic);
    TExportDICOMDatasetDlg dlg(nullptr, ws.Backend(),
                               {DatasetTypeCode::Tomographic, DatasetTypeCode::GatedTomographic, DatasetTypeCode::Dynamic});
    ASSERT_EQ(dlg.ExportDICOMDatasetList->rowCount(), 1);
    // The field is filled with the stored ID already brought to its export form, without the
    // separator.
    EXPECT_EQ(dlg.ExportDICOMDatasetCprnrEdit->text(), QStringLiteral("0102031234"));
    EXPECT_FALSE(dlg.Ok());  // no row selected
    dlg.ExportDICOMDatasetList->setCurrentCell(0, 0);
    // The row stays selected while the ID is emptied, so the refusal below can only come from the
    // ID. Filling it in again is then enough for the export to go through.
    dlg.ExportDICOMDatasetCprnrEdit->clear();
    EXPECT_FALSE(dlg.Ok());  // no patient ID: the dialog stays
    EXPECT_TRUE(Exported().isEmpty());
    dlg.ExportDICOMDatasetCprnrEdit->setText(QStringLiteral("0102031234"));
    ASSERT_TRUE(dlg.Ok()) << shown.join(u'\n').toStdString();
    EXPECT_EQ(Exported().size(), 1);
    EXPECT_TRUE(dlg.OutputPath().endsWith(QStringLiteral(".dcm")));
}

TEST_F(ExportDialogs, PatientIdLengthComesFromTheSettings) {
    AddDataset(QStringLiteral("Recon"), DatasetTypeCode::Tomographic);
    const QList<int> types{DatasetTypeCode::Tomographic};
    IniFile(settings().PrivateIniFilename).WriteString(QStringLiteral("dicom"), QStringLiteral("patientidlength"),
                                                       QStringLiteral("12"));
    // Only this one setting is taken from the file. Replacing all the settings would undo the
    // export directory set by the fixture.
    settings().patientidlength = ReadSettings(settings().PrivateIniFilename).patientidlength;
    ASSERT_EQ(settings().patientidlength, 12);
    {
        // Another length keeps the separator of the stored ID.
        TExportDICOMDatasetDlg dlg(nullptr, ws.Backend(), types);
        // The stored ID has 11 characters and fits within 12, so nothing is removed.
        EXPECT_EQ(dlg.ExportDICOMDatasetCprnrEdit->text(), QStringLiteral("010203-1234"));
    }
    // A dialog takes the length when it is built, so a new one is made after the change.
    settings().patientidlength = 10;
    TExportDICOMDatasetDlg dlg(nullptr, ws.Backend(), types);
    EXPECT_EQ(dlg.ExportDICOMDatasetCprnrEdit->text(), QStringLiteral("0102031234"));
}

TEST_F(ExportDialogs, MailboxExportIsListedAndImportedByTheMailboxImport) {
    AddDataset(QStringLiteral("Static"), DatasetTypeCode::Tomographic);
    const QString mailbox = QDir(ws.Home()).filePath(QStringLiteral("outbox"));
    ASSERT_TRUE(QDir().mkpath(mailbox));
    // A mailbox is an ini entry that maps a name to a directory. It is written before the dialog
    // is built so that the list can offer it.
    IniFile ini(settings().PrivateIniFilename);
    ASSERT_TRUE(ini.WriteString(QStringLiteral("mailbox"), QStringLiteral("Other station"), mailbox));

    TExportDatasetDlg dlg(nullptr, ws.Backend());
    dlg.ExportDatasetMailboxCombo->setCurrentText(QStringLiteral("Other station"));
    // Choosing a text that a fixed combo box does not hold changes nothing, so this makes sure the
    // mailbox was really selected.
    ASSERT_EQ(dlg.ExportDatasetMailboxCombo->currentText(), QStringLiteral("Other station"));
    ASSERT_GE(dlg.ExportDatasetList1->count(), 2);  // the study header and the dataset
    // The result is the number of datasets exported, so zero means that nothing was written.
    EXPECT_EQ(dlg.Ok(), 0);                          // nothing checked
    dlg.SelectAll();
    const int n = dlg.ExportDatasetList1->count();
    EXPECT_EQ(dlg.Ok(), n);
    EXPECT_EQ(dlg.ExportDatasetStatusbarText->text(), QStringLiteral("Datasets exported ok"));
    // Exporting again does not overwrite the files already there.
    EXPECT_EQ(dlg.Ok(), n);
    const QList<MailboxDatasetRow> rows = ListMailboxDatasets(mailbox, settings().dateformat);
    // Two exports of n datasets give 2n entries; had the second reused the file names, only n
    // would be listed.
    ASSERT_EQ(rows.size(), 2 * n);
    QStringList names;
    for (const MailboxDatasetRow& r : rows) names << r.datasetname;
    EXPECT_TRUE(names.contains(QStringLiteral("Static")));
    // The mailbox keeps the patient ID as stored, separator included, unlike the DICOM export.
    for (const MailboxDatasetRow& r : rows) EXPECT_EQ(r.patientid, QStringLiteral("010203-1234"));

    // A missing mailbox directory is told, not reported as success.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("mailbox"), QStringLiteral("Other station"),
                                QDir(ws.Home()).filePath(QStringLiteral("gone"))));
    // Earlier messages are dropped so that the failure can be counted as exactly one. The dialog
    // is still the same, so the changed directory has to be looked up at the moment of export.
    shown.clear();
    EXPECT_EQ(dlg.Ok(), 0);
    EXPECT_NE(dlg.ExportDatasetStatusbarText->text(), QStringLiteral("Datasets exported ok"));
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(ExportDialogs, ColormapFileHasTheLayoutAndProtocolExportWritesTheText) {
    Palette palette(ws.Backend());
    // 256 colours of three bytes each. The loop makes a grey ramp: colour 1 fills bytes 3, 4 and 5
    // with the value 1.
    QByteArray map(768, 0);
    for (int i = 0; i < 256; ++i) map[3 * i] = map[3 * i + 1] = map[3 * i + 2] = char(i);
    palette.SetContent(map);
    // The map set just before is stored under the name; zero means success.
    ASSERT_EQ(palette.CreatePalette(QStringLiteral("Grayscale"), 1), 0);
    const QString file = QDir(ws.Home()).filePath(QStringLiteral("gray.pal"));
    // The old file is longer than the 779 bytes to come, so an export that did not cut it off
    // would leave old bytes behind and fail the size check.
    ASSERT_TRUE(shelltest::WriteAll(file, QByteArray(2000, 'x')));  // an older, longer file

    TExportColormapDlg dlg(nullptr, ws.Backend());
    dlg.ExportColormapNameCombo->setCurrentText(QStringLiteral("Grayscale"));
    EXPECT_FALSE(dlg.Ok());  // no file name
    dlg.ExportColormapFilenameEdit->setText(file);
    ASSERT_TRUE(dlg.Ok());
    EXPECT_EQ(shown.last(), QStringLiteral("Colormap exported ok"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Nine letters of the name, two bytes of line end and 768 bytes of colours make 779.
    ASSERT_EQ(bytes.size(), 779);
    EXPECT_EQ(bytes.left(11), QByteArray("Grayscale\r\n"));
    EXPECT_EQ(bytes.mid(11), map);

    // A file that cannot be written is told, never "ok".
    dlg.ExportColormapFilenameEdit->setText(QDir(ws.Home()).filePath(QStringLiteral("no/dir/x.pal")));
    // The success message of the first export is still in the list and would make the check below
    // fail.
    shown.clear();
    EXPECT_FALSE(dlg.Ok());
    EXPECT_FALSE(shown.contains(QStringLiteral("Colormap exported ok")));

    Protocol protocols(ws.Backend());
    protocols.CreateProtocol2(QStringLiteral("Bone"), 1);
    // The protocol must exist before its text can be saved under its name.
    ASSERT_TRUE(protocols.SaveProtocolText({QStringLiteral(";Bone"), QStringLiteral("1005;Cine")}, QStringLiteral("Bone")));
    TExportProtocolDlg pdlg(nullptr, ws.Backend());
    pdlg.ExportProtocolNameCombo->setCurrentText(QStringLiteral("Bone"));
    const QString pfile = QDir(ws.Home()).filePath(QStringLiteral("bone.prt"));
    pdlg.ExportProtocolFilenameEdit->setText(pfile);
    shown.clear();
    ASSERT_TRUE(pdlg.Ok());
    // Comparing the whole list also shows that no other message came along with the success.
    EXPECT_EQ(shown, QStringList{"Protocol exported Ok"});
    QFile pf(pfile);
    ASSERT_TRUE(pf.open(QIODevice::ReadOnly));
    // Every line, the last one too, ends with a carriage return and a line feed.
    EXPECT_EQ(pf.readAll(), QByteArray(";Bone\r\n1005;Cine\r\n"));
    pdlg.ExportProtocolFilenameEdit->setText(QDir(ws.Home()).filePath(QStringLiteral("no/dir/x.prt")));
    // As with the colour map, the earlier success message has to go before a failed export is
    // judged by its messages.
    shown.clear();
    EXPECT_FALSE(pdlg.Ok());
    EXPECT_FALSE(shown.contains(QStringLiteral("Protocol exported Ok")));
}

}  // namespace
}  // namespace scint
