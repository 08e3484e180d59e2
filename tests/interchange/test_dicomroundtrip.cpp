// What the DICOM export writes, the DICOM import reads back: header fields and pixels of
// dynamic, tomographic and gated tomographic datasets. The known differences are marked where
// they are checked. Pixel values are also read by pydicom, which decodes them as the file's
// Pixel Representation says.
#include "dicom_testutil.h"
#include "export_testutil.h"
#include "interchange/dicomexport.h"
#include "store/config.h"

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>
#include "testutil.h"

namespace scint {
namespace {

// Writes the fixture as a dataset file in dir and exports it as DICOM; *path is the file.
::testing::AssertionResult ExportFixture(exporttest::Fixture& s, const QTemporaryDir& dir, QString* path) {
    const QString source = dir.filePath(QStringLiteral("source.dat"));
    if (!exporttest::WriteDataset(source, s)) return ::testing::AssertionFailure() << "dataset file not written";
    NMExportInput in;
    in.patientId = ExportPatientID(s.b.patient.patientid);
    in.sopInstanceUID = NewDicomUID();
    in.seriesInstanceUID = NewDicomUID();
    in.studyInstanceUID = NewDicomUID();
    QString error;
    if (!ExportNMDataset(source, in, dir.path(), path, &error)) return ::testing::AssertionFailure() << error.toStdString();
    return ::testing::AssertionSuccess();
}

// Imports the file into the workstation's catalogue; *back is the one dataset it made.
::testing::AssertionResult ImportOne(shelltest::Workstation& ws, const QString& path, dicomtest::StoredDataset* back) {
    dicomtest::ImportBench bench(ws);
    if (bench.Import(path) != 0) return ::testing::AssertionFailure() << bench.LastNote().toStdString();
    QStringList names = bench.Names(bench.LastStudy());
    names.removeAll(kStudyHeaderName);
    if (names.size() != 1) return ::testing::AssertionFailure() << "datasets: " << names.join(u',').toStdString();
    if (!bench.Read(bench.LastStudy(), names.first(), back)) return ::testing::AssertionFailure() << "not read back";
    return ::testing::AssertionSuccess();
}

class DicomRoundTrip : public ::testing::TestWithParam<int> {
protected:
    shelltest::Workstation ws;
    QTemporaryDir dir;
};

TEST_P(DicomRoundTrip, ImportGivesBackTheHeaderAndThePixels) {
    const int type = GetParam();
    exporttest::Fixture s = exporttest::MakeDataset(type, 8, 4, 2);
    // The import takes sex from a personal number; keep the two in agreement.
    s.b.patient.sex = u'F';
    QString path;
    ASSERT_TRUE(ExportFixture(s, dir, &path));
    dicomtest::StoredDataset back;
    ASSERT_TRUE(ImportOne(ws, path, &back));

    const NMdataset_entry& h = back.blocks.header;
    EXPECT_EQ(h.imagewidth, 8);
    EXPECT_EQ(h.imageheight, 4);
    EXPECT_EQ(h.imagedepth, 2);
    EXPECT_NEAR(h.pixelwidth, 4.42, 1e-4);
    EXPECT_NEAR(h.pixelheight, 4.42, 1e-4);
    // Known difference: the export drops the separator of a personal number, the import puts
    // it back.
    EXPECT_EQ(back.blocks.patient.patientid, QStringLiteral("010203-1234"));
    EXPECT_EQ(back.blocks.patient.sex, s.b.patient.sex);
    EXPECT_EQ(back.blocks.study.studyyear, 2024);
    EXPECT_EQ(back.blocks.study.studymonth, 5);
    EXPECT_EQ(back.blocks.study.studyday, 6);
    EXPECT_EQ(back.blocks.study.studyname, s.b.study.studyname);
    EXPECT_EQ(h.name, s.b.header.name);
    const int frames = ExportFrameCount(s.b.header);
    if (type == DatasetTypeCode::Dynamic) {
        EXPECT_EQ(h.type, DatasetTypeCode::Dynamic);
        EXPECT_EQ(h.nframes, 5);
        EXPECT_EQ(h.nphase, 2);
        EXPECT_EQ(h.nframephase[0], 3);
        EXPECT_EQ(h.nframephase[1], 2);
        EXPECT_NEAR(h.imphasedur[0], 1.0, 1e-6);
        EXPECT_NEAR(h.imphasedur[1], 10.0, 1e-6);
    }
    ASSERT_GE(back.data.size(), s.pixels.size());
    EXPECT_EQ(back.data.left(s.pixels.size()), s.pixels) << frames << " frames";
}

// pydicom's reading of a file: Pixel Representation, then every pixel value in frame order.
bool PydicomValues(const QString& file, int* pixelRepresentation, QList<int>* values, QString* error) {
    static const char* const kScript =
        "import sys, pydicom\n"
        "ds = pydicom.dcmread(sys.argv[1])\n"
        "print(int(ds.PixelRepresentation))\n"
        "print(' '.join(str(int(v)) for v in ds.pixel_array.reshape(-1)))\n";
    // The system's Python, where the Debian package puts pydicom.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                             : QStringLiteral("python3");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), QLatin1String(kScript), file});
    if (!p.waitForFinished(::scint::test::kWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    const QStringList lines = QString::fromLatin1(p.readAllStandardOutput()).split(u'\n');
    if (lines.size() < 2) return false;
    *pixelRepresentation = lines[0].toInt();
    values->clear();
    for (const QString& v : lines[1].split(u' ', Qt::SkipEmptyParts)) values->append(v.toInt());
    return true;
}

// Reconstructed slices hold negative values: they must read back as the same numbers, in
// pydicom as in our own import; unsigned data keeps Pixel Representation 0.
TEST(DicomRoundTripValues, NegativeValuesReadBackSignedAndUnsignedDataStaysUnsigned) {
    struct Case {
        const char* what;
        int type;
        int depth;
        QList<int> values;  // repeated over every pixel of every frame
        int representation;
    };
    const Case cases[] = {
        {"tomographic, negatives", DatasetTypeCode::Tomographic, 2, {-5, -32768, 32767, 0, -1, 1200}, 1},
        {"gated tomographic, one negative", DatasetTypeCode::GatedTomographic, 2, {7, 40000 - 65536, 3, 0}, 1},
        {"dynamic, negatives", DatasetTypeCode::Dynamic, 2, {-300, 300}, 1},
        {"tomographic, no negative", DatasetTypeCode::Tomographic, 2, {0, 32767, 128, 255, 256}, 0},
        {"dynamic 8-bit, high values", DatasetTypeCode::Dynamic, 1, {255, 128, 0, 200}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shelltest::Workstation ws;
        QTemporaryDir dir;
        exporttest::Fixture s = exporttest::MakeDataset(c.type, 4, 3, c.depth);
        s.b.patient.sex = u'F';
        QList<int> expected;
        s.pixels.clear();
        const int count = ExportFrameCount(s.b.header) * 4 * 3;
        for (int i = 0; i < count; ++i) {
            const int v = c.values[i % c.values.size()];
            expected << v;
            s.pixels += char(v & 0xFF);
            if (c.depth == 2) s.pixels += char((v >> 8) & 0xFF);
        }
        QString path, error;
        ASSERT_TRUE(ExportFixture(s, dir, &path));

        int representation = -1;
        QList<int> read;
        ASSERT_TRUE(PydicomValues(path, &representation, &read, &error)) << error.toStdString();
        EXPECT_EQ(representation, c.representation);
        EXPECT_EQ(read, expected);

        dicomtest::StoredDataset back;
        ASSERT_TRUE(ImportOne(ws, path, &back));
        EXPECT_EQ(back.blocks.header.imagedepth, c.depth);
        QList<int> imported;
        const auto* b = reinterpret_cast<const uint8_t*>(back.data.constData());
        for (int i = 0; i < count && (i + 1) * c.depth <= back.data.size(); ++i)
            imported << (c.depth == 2 ? int(int16_t(uint16_t(b[2 * i] | (b[2 * i + 1] << 8)))) : int(b[i]));
        EXPECT_EQ(imported, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DicomRoundTrip,
                         ::testing::Values(int(DatasetTypeCode::Dynamic), int(DatasetTypeCode::Tomographic),
                                           int(DatasetTypeCode::GatedTomographic)));

}  // namespace
}  // namespace scint
