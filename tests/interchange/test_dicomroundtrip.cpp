// What the DICOM export writes, the DICOM import reads back: header fields and pixels of
// dynamic, tomographic and gated tomographic datasets. The known differences are marked where
// they are checked.
#include "dicom_testutil.h"
#include "interchange/dicomexport.h"
#include "store/config.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace scint {
namespace {

struct Source {
    DatasetBlocks b;
    QByteArray pixels;
};

Source MakeSource(int type) {
    Source s;
    s.b.patient.patientname = QStringLiteral("Doe John");
    s.b.patient.patientid = QStringLiteral("0102031234");
    s.b.patient.birthyear = 1950;
    s.b.patient.birthmonth = 2;
    s.b.patient.birthday = 3;
    s.b.patient.sex = u'F';
    s.b.study.studyname = QStringLiteral("Renography");
    s.b.study.studyyear = 2024;
    s.b.study.studymonth = 5;
    s.b.study.studyday = 6;
    s.b.study.studyhour = 9;
    s.b.study.studyminute = 41;
    NMdataset_entry& h = s.b.header;
    h.name = QStringLiteral("Roundtrip");
    h.type = uint8_t(type);
    h.imagewidth = 8;
    h.imageheight = 4;
    h.imagedepth = 2;
    h.pixelwidth = h.pixelheight = h.pixeldepth = 4.42f;
    if (type == DatasetTypeCode::Dynamic) {
        h.nframes = 5;
        h.nphase = 2;
        h.nframephase = {3, 2, 0};
        h.imphasedur = {1.0f, 10.0f, 0.0f};
    } else if (type == DatasetTypeCode::Tomographic) {
        h.nframes = 6;
        h.nframephase = {0, 1, 6};
    } else {
        h.nframes = 8;
        h.nframephase = {0, 2, 4};
    }
    const int frames = ExportFrameCount(h);
    for (int i = 0; i < frames * 32; ++i) {
        const int v = (i * 13) % 2000;
        s.pixels += char(v & 0xFF);
        s.pixels += char(v >> 8);
    }
    return s;
}

class DicomRoundTrip : public ::testing::TestWithParam<int> {
protected:
    shelltest::Workstation ws;
    QTemporaryDir dir;
};

TEST_P(DicomRoundTrip, ImportGivesBackTheHeaderAndThePixels) {
    const int type = GetParam();
    Source s = MakeSource(type);
    const QString source = dir.filePath(QStringLiteral("source.dat"));
    {
        DatasetFile f = DatasetFile::Create(source);
        ASSERT_TRUE(f.isOpen());
        ASSERT_TRUE(WriteBlocks(f.fd(), &s.b));
        ASSERT_TRUE(f.seek(DATAOFFSET));
        ASSERT_EQ(::write(f.fd(), s.pixels.constData(), size_t(s.pixels.size())), s.pixels.size());
    }
    NMExportInput in;
    in.patientId = s.b.patient.patientid;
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
