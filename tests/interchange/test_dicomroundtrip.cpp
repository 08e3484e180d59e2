// What the DICOM export writes, the DICOM import reads back: header fields and pixels of
// dynamic, tomographic and gated tomographic datasets. The known differences are marked where
// they are checked.
#include "dicom_testutil.h"
#include "export_testutil.h"
#include "interchange/dicomexport.h"
#include "store/config.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace scint {
namespace {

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
    const QString source = dir.filePath(QStringLiteral("source.dat"));
    ASSERT_TRUE(exporttest::WriteDataset(source, s));
    NMExportInput in;
    in.patientId = ExportPatientID(s.b.patient.patientid);
    in.sopInstanceUID = NewDicomUID();
    in.seriesInstanceUID = NewDicomUID();
    in.studyInstanceUID = NewDicomUID();
    QString path, error;
    ASSERT_TRUE(ExportNMDataset(source, in, dir.path(), &path, &error)) << error.toStdString();

    dicomtest::ImportBench bench(ws);
    ASSERT_EQ(bench.Import(path), 0) << bench.LastNote().toStdString();
    QStringList names = bench.Names(bench.LastStudy());
    names.removeAll(kStudyHeaderName);
    ASSERT_EQ(names.size(), 1) << names.join(u',').toStdString();
    dicomtest::StoredDataset back;
    ASSERT_TRUE(bench.Read(bench.LastStudy(), names.first(), &back));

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

INSTANTIATE_TEST_SUITE_P(Kinds, DicomRoundTrip,
                         ::testing::Values(int(DatasetTypeCode::Dynamic), int(DatasetTypeCode::Tomographic),
                                           int(DatasetTypeCode::GatedTomographic)));

}  // namespace
}  // namespace scint
