// DICOM files whose pixels a dataset cannot take as they stand: counts above 32767, colour in
// full-range YBR or in an encoding that is refused, a matrix beyond the workstation's maxima,
// pixel data shorter than the frames it declares. pydicom and numpy give the expected pixels
// and counts; a refused file stores nothing and its reason reaches the mailbox scan.
#include "admin/dicomtrace.h"
#include "app/mailbox.h"
#include "dicom_testutil.h"
#include "store/config.h"
#include "store/datasetimport.h"
#include "store/study.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace scint {
namespace {

using dicomtest::DicomBytes;
using dicomtest::Fixture;
using dicomtest::ImportBench;
using dicomtest::Pydicom;
using dicomtest::StoredDataset;

class DicomFidelityTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (dicomtest::FixtureDir().isEmpty()) GTEST_SKIP() << "python3 with pydicom and DCMTK are needed";
    }
    StoredDataset Stored(const QString& study, const QString& name) {
        StoredDataset d;
        EXPECT_TRUE(bench.Read(study, name, &d)) << name.toStdString() << " of " << bench.Names(study).join(',').toStdString();
        return d;
    }
    bool StudyExists(const QString& id) { return Study(ws.Backend()).GetStudy(id) == 1; }

    shelltest::Workstation ws;
    ImportBench bench{ws};
};

qint64 Count(const QByteArray& int64Bytes) {
    ByteReader r(int64Bytes);
    return qint64(r.u32()) | (qint64(r.u32()) << 32);
}

TEST_F(DicomFidelityTest, CountsAbove32767SaturateAndTheImportSaysHowManyWereClipped) {
    const QString hot = Fixture("nm_hot.dcm");
    const QByteArray expected = Pydicom(hot, "np.minimum(ds.pixel_array, 32767).astype('<i2')");
    const qint64 clipped = Count(Pydicom(hot, "np.array([(ds.pixel_array > 32767).sum()], dtype='<i8')"));
    ASSERT_EQ(expected.size(), 32);
    ASSERT_EQ(clipped, 4);
    settings().testdicom = 4;
    const int rc = bench.Import(hot);
    settings().testdicom = 0;
    ASSERT_EQ(rc, 0) << bench.LastNote().toStdString();
    const StoredDataset d = Stored("ACC110", "Hot spot");
    EXPECT_EQ(d.Frame(0, 32), expected);
    EXPECT_EQ(d.blocks.header.maxpixelcount, 32767);
    const QString says = QStringLiteral("%1 pixels above 32767 were clipped to 32767").arg(clipped);
    EXPECT_TRUE(bench.LastNote().contains(says)) << bench.LastNote().toStdString();
    EXPECT_TRUE(dicomtest::ReadFile(DicomTracePath("dicom.txt")).contains(says.toLatin1()));

    // Signed values fit as they are; the maximum is their own, not that of their bit pattern.
    const QString ct = Fixture("ct_signed.dcm");
    const QByteArray values = Pydicom(ct, "ds.pixel_array.astype('<i2')");
    const QByteArray maximum = Pydicom(ct, "np.array([ds.pixel_array.max()], dtype='<i2')");
    ASSERT_EQ(values.size(), 128);
    ASSERT_EQ(bench.Import(ct), 0) << bench.LastNote().toStdString();
    const StoredDataset s = Stored("ACC310", "Signed");
    EXPECT_EQ(s.Frame(0, 128), values);
    EXPECT_EQ(s.blocks.header.maxpixelcount, ByteReader(maximum).i16());
    EXPECT_FALSE(bench.LastNote().contains("clipped")) << bench.LastNote().toStdString();
}

TEST_F(DicomFidelityTest, YbrColourBecomesRgbAsPydicomConvertsIt) {
    struct Case {
        QString file;
        int frames;
    } cases[] = {
        {Fixture("ybr.dcm"), 1},          {Fixture("ybrplanar.dcm"), 1},    {Fixture("ybr422.dcm"), 1},
        {Fixture("ybr_2f.dcm"), 2},       {Fixture("ybrplanar_2f.dcm"), 2}, {Fixture("ybr422_2f.dcm"), 2},
        {dicomtest::PydicomTestFile("SC_ybr_full_422_uncompressed.dcm"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        ASSERT_FALSE(c.file.isEmpty());
        const QByteArray rgb = Pydicom(c.file, "convert_color_space(ds.pixel_array, ds.PhotometricInterpretation, 'RGB')");
        ASSERT_FALSE(rgb.isEmpty());
        ASSERT_EQ(bench.Import(c.file), 0) << bench.LastNote().toStdString();
        const QString study = bench.LastStudy();
        QStringList names = bench.Names(study);
        names.removeAll(QStringLiteral("Study header"));
        QString name = QFileInfo(c.file).baseName();
        if (!names.contains(name)) name = names.value(0);
        const StoredDataset d = Stored(study, name);
        EXPECT_EQ(d.blocks.header.type, DatasetTypeCode::RGB);
        EXPECT_EQ(d.blocks.header.nframes, c.frames);
        EXPECT_EQ(d.data.left(rgb.size()), rgb);
    }
}

TEST_F(DicomFidelityTest, OtherColourEncodingsAreRefusedAndStoreNothing) {
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"ybrpartial.dcm", "the colour encoding YBR_PARTIAL_422 is not supported"},
        {"hsv.dcm", "the colour encoding HSV is not supported"},
        {"argb.dcm", "4 samples per pixel are not supported"},
        {"rgb16.dcm", "colour of more than 8 bits per sample is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_LT(bench.Import(Fixture(c.file)), 0);
        EXPECT_TRUE(bench.LastNote().contains(QLatin1String(c.reason))) << bench.LastNote().toStdString();
        EXPECT_FALSE(StudyExists("ACC420"));
    }
    EXPECT_TRUE(QDir(settings().DataDir).entryList(QDir::Files).isEmpty());
}

// An NM image laid out by hand: rows x columns of 16-bit values, the frames it declares (none
// when empty) and pixel data of the given length.
QByteArray NmFile(const QByteArray& accession, int rows, int columns, const QByteArray& frames, qsizetype pixelBytes) {
    DicomBytes d(true);
    d.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\STATIC")
        .Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20")
        .Text(0x0008, 0x0050, "SH", accession)
        .Text(0x0008, 0x0060, "CS", "NM")
        .Text(0x0008, 0x103E, "LO", "Geometry")
        .Text(0x0010, 0x0020, "LO", "PIDG1")
        .U16(0x0028, 0x0002, 1);
    if (!frames.isEmpty()) d.Text(0x0028, 0x0008, "IS", frames);
    d.U16(0x0028, 0x0010, uint16_t(rows)).U16(0x0028, 0x0011, uint16_t(columns)).U16(0x0028, 0x0100, 16);
    QByteArray px(pixelBytes, '\0');
    for (qsizetype i = 0; i < px.size(); i += 2) px[i] = char(i % 200);
    d.Add(0x7FE0, 0x0010, "OW", px);
    return DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1");
}

TEST_F(DicomFidelityTest, FilesBeyondTheMatrixMaximaOrShortOfTheirPixelsAreRefused) {
    struct Case {
        const char* what;
        int rows, columns;
        QByteArray frames;
        qsizetype pixelBytes;
        int maxWidth;        // [image] maximagewidth (and height)
        const char* reason;  // empty: imported
    } cases[] = {
        {"30000 x 30000 in 3 KB", 30000, 30000, "", 2048, 1024, "the image of 30000 x 30000 pixels is larger than the 1024 x 1024"},
        {"one column too many", 1, 1025, "", 2050, 1024, "the image of 1025 x 1 pixels is larger than the 1024 x 1024"},
        {"at the maxima", 1024, 1024, "", 1024 * 1024 * 2, 1024, ""},
        {"beyond lowered maxima", 8, 32, "", 512, 16, "the image of 32 x 8 pixels is larger than the 16 x 16"},
        {"within lowered maxima", 16, 16, "", 512, 16, ""},
        {"5 frames, pixels for 1", 4, 4, "5", 32, 1024, "the pixel data holds 32 bytes where 5 frames of 4 x 4 pixels need 160"},
        {"one value short", 4, 4, "2", 62, 1024, "the pixel data holds 62 bytes where 2 frames of 4 x 4 pixels need 64"},
        {"exactly the frames", 4, 4, "2", 64, 1024, ""},
        {"no frames", 4, 4, "0", 32, 1024, "the file declares 0 frames"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray accession = "ACCG" + QByteArray::number(++n);
        const QString path = ws.Home() + QStringLiteral("/g%1.dcm").arg(n);
        ASSERT_TRUE(shelltest::WriteAll(path, NmFile(accession, c.rows, c.columns, c.frames, c.pixelBytes)));
        settings().maximagewidth = settings().maximageheight = c.maxWidth;
        const int rc = bench.Import(path);
        settings().maximagewidth = settings().maximageheight = 1024;
        if (*c.reason) {
            EXPECT_LT(rc, 0);
            EXPECT_TRUE(bench.LastNote().contains(QLatin1String(c.reason))) << bench.LastNote().toStdString();
            EXPECT_FALSE(StudyExists(QString::fromLatin1(accession)));
        } else {
            ASSERT_EQ(rc, 0) << bench.LastNote().toStdString();
            const QStringList names = bench.Names(QString::fromLatin1(accession));
            EXPECT_EQ(names.size(), 1 + std::max(c.frames.toInt(), 1)) << names.join(',').toStdString();
        }
    }
}

TEST_F(DicomFidelityTest, ARefusedFileStaysInTheMailboxAndItsReasonReachesTheScan) {
    const QString box = ws.Home() + QStringLiteral("/dicombox");
    ASSERT_TRUE(QDir().mkpath(box));
    ASSERT_TRUE(shelltest::WriteAll(box + "/huge.dcm", NmFile("ACCM1", 30000, 30000, "", 2048)));
    ASSERT_TRUE(shelltest::WriteAll(box + "/short.dcm", NmFile("ACCM2", 4, 4, "5", 32)));
    ASSERT_TRUE(QFile::copy(Fixture("hsv.dcm"), box + "/hsv.dcm"));
    ASSERT_TRUE(QFile::copy(Fixture("ybr.dcm"), box + "/ybr.dcm"));
    StoreMailboxImporter importer(DefaultDatasetImportContext(ws.Backend()), nullptr);
    LocalMailboxDirectory dir;
    MailboxScanner scanner(importer, dir);
    scanner.SetSettleTime(0);
    scanner.SetMailboxes({MailboxEntry{box, 9, 0}});
    QStringList status;
    scanner.SetStatusSink([&](const QString& t) { status << t; });
    EXPECT_EQ(scanner.Scan(), 1);
    EXPECT_EQ(QDir(box).entryList(QDir::Files), (QStringList{"hsv.dcm", "huge.dcm", "short.dcm"}));
    for (const char* reason : {"hsv.dcm: the colour encoding HSV is not supported",
                               "huge.dcm: the image of 30000 x 30000 pixels is larger",
                               "short.dcm: the pixel data holds 32 bytes where 5 frames"}) {
        EXPECT_TRUE(std::any_of(status.begin(), status.end(), [&](const QString& t) { return t.contains(reason); }))
            << reason << "\n" << status.join('\n').toStdString();
    }
    EXPECT_FALSE(StudyExists("ACCM1"));
    EXPECT_FALSE(StudyExists("ACCM2"));
}

}  // namespace
}  // namespace scint
