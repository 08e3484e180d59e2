// Series of single-image files laid out by hand: BrightView CT slices kept in the order they
// arrive behind their slice-location table, PET slices placed by their image index with 8-bit
// values scaled to activity, and gated tomographic slices placed by the private interval and
// slice tags.
#include "dicom_testutil.h"
#include "store/dataset.h"
#include "tomography/ctseries.h"

#include <gtest/gtest.h>

namespace scint {
namespace {

using dicomtest::DicomBytes;

QByteArray U32(uint32_t v) {
    ByteWriter w;
    w.u32(v);
    return w.data();
}

class DicomSeriesTest : public ::testing::Test {
protected:
    int Put(const DicomBytes& d) {
        const QString path = ws.Home() + QStringLiteral("/s%1.dcm").arg(++n);
        EXPECT_TRUE(shelltest::WriteAll(path, DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1")));
        const int rc = bench.Import(path);
        EXPECT_EQ(rc, 0) << bench.LastNote().toStdString();
        return rc;
    }
    shelltest::Workstation ws;
    dicomtest::ImportBench bench{ws};
    int n = 0;
};

TEST_F(DicomSeriesTest, BrightViewSlicesFollowTheirTableInTheOrderTheyArrive) {
    for (int k : {3, 1, 2}) {
        DicomBytes d(true);
        d.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2")
            .Text(0x0008, 0x0050, "SH", "ACCBV")
            .Text(0x0008, 0x0060, "CS", "CT")
            .Text(0x0008, 0x1010, "SH", "BrightView")
            .Text(0x0008, 0x103E, "LO", "CT for AC")
            .Text(0x0010, 0x0020, "LO", "PIDBV")
            .Text(0x0020, 0x0013, "IS", QByteArray::number(k))
            .Text(0x0020, 0x1041, "DS", QByteArray::number(10 * k))
            .U16(0x0028, 0x0002, 1)
            .U16(0x0028, 0x0010, 2)
            .U16(0x0028, 0x0011, 2)
            .U16(0x0028, 0x0100, 16)
            .Text(0x0028, 0x1053, "DS", "2");
        ByteWriter px;
        for (int i = 0; i < 4; ++i) px.i16(int16_t(100 * k + i));
        d.Add(0x7FE0, 0x0010, "OW", px.data());
        Put(d);
    }
    dicomtest::StoredDataset s;
    ASSERT_TRUE(bench.Read("ACCBV", "CT for AC", &s));
    EXPECT_EQ(s.blocks.header.type, DatasetTypeCode::Tomographic);
    EXPECT_EQ(s.blocks.header.nframes, 3);
    const int frame = 8;
    // Slot 0 holds as much of the slice table as fits (here 2 locations); then the slices, doubled.
    const QByteArray slot0 = s.Frame(0, frame);
    ByteReader table(slot0);
    EXPECT_FLOAT_EQ(table.f32(), 30.0f);
    EXPECT_FLOAT_EQ(table.f32(), 10.0f);
    int slot = 1;
    for (int k : {3, 1, 2}) {
        const QByteArray slice = s.Frame(slot++, frame);
        ByteReader r(slice);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.i16(), 2 * (100 * k + i)) << k;
    }
    EXPECT_EQ(s.blocks.header.hdr2offset, DATAOFFSET + 4 * frame);
}

// A CT series the mailbox brings in slice order (one pydicom-made file per slice, placed by its
// instance number) is stored as its slices and the second header, with no position table: "Convert
// CT series" says it needs no conversion and leaves the file as it is.
TEST_F(DicomSeriesTest, ACtSeriesStoredInSliceOrderNeedsNoConversion) {
    ASSERT_FALSE(dicomtest::FixtureDir().isEmpty());
    for (int k : {1, 2, 3})
        ASSERT_EQ(bench.Import(dicomtest::Fixture(QStringLiteral("ct_%1.dcm").arg(k))), 0) << bench.LastNote().toStdString();
    const QString path = Dataset(ws.Backend()).GetFilename(QStringLiteral("ACC300"), QStringLiteral("Thorax"), 0);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray before = dicomtest::ReadFile(path);
    const CtSeriesConversion r = ConvertBrightViewCtSeries(path);
    EXPECT_EQ(r.status, CtSeriesConversion::InSliceOrder) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("The CT series Thorax holds its 3 slices without a slice-position table: it is "
                                        "already in slice order and needs no conversion"));
    EXPECT_EQ(dicomtest::ReadFile(path), before);
}

TEST_F(DicomSeriesTest, PetSlicesArePlacedByImageIndexAndScaledTo255AtMost) {
    for (int index : {2, 1}) {
        DicomBytes d(true);
        d.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.128")
            .Text(0x0008, 0x0050, "SH", "ACCPT")
            .Text(0x0008, 0x0060, "CS", "PT")
            .Text(0x0008, 0x103E, "LO", "PET")
            .Text(0x0010, 0x0020, "LO", "PIDPT")
            .Text(0x0018, 0x1242, "IS", "2000")
            .Text(0x0020, 0x0013, "IS", QByteArray::number(index))
            .U16(0x0028, 0x0002, 1)
            .U16(0x0028, 0x0010, 2)
            .U16(0x0028, 0x0011, 2)
            .U16(0x0028, 0x0100, 8)
            .Text(0x0028, 0x1053, "DS", "1.5")
            .U16(0x0054, 0x0081, 2)
            .Text(0x0054, 0x1322, "DS", "0.5")
            .U16(0x0054, 0x1330, uint16_t(index));
        d.Add(0x7FE0, 0x0010, "OB", QByteArray::fromHex(index == 1 ? "01020a64" : "00031f20"));
        Put(d);
    }
    dicomtest::StoredDataset s;
    ASSERT_TRUE(bench.Read("ACCPT", "PET", &s));
    EXPECT_EQ(s.blocks.header.nframes, 2);
    EXPECT_EQ(s.blocks.header.imagedepth, 1);
    // value * 1.5 * 2 s / 0.5 + 0.5, clamped at 255.
    EXPECT_EQ(s.Frame(0, 4), QByteArray::fromHex("060c3cff"));
    EXPECT_EQ(s.Frame(1, 4), QByteArray::fromHex("0012bac0"));
}

TEST_F(DicomSeriesTest, PrivateIntervalAndSliceTagsPlaceGatedSlices) {
    // Two intervals of three slices, one file per slice.
    for (int interval = 1; interval <= 2; ++interval) {
        for (int slice : {3, 1, 2}) {
            DicomBytes d(true);
            d.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20")
                .Text(0x0008, 0x0050, "SH", "ACCGT")
                .Text(0x0008, 0x0060, "CS", "NM")
                .Text(0x0010, 0x0020, "LO", "PIDGT")
                .Text(0x0018, 0x1030, "LO", "Cardiac")
                .Text(0x0020, 0x0012, "IS", "4 ")
                .U16(0x0028, 0x0002, 1)
                .U16(0x0028, 0x0010, 2)
                .U16(0x0028, 0x0011, 2)
                .U16(0x0028, 0x0100, 16)
                .Text(0x2001, 0x1008, "IS", QByteArray::number(interval))
                .Text(0x2001, 0x100A, "IS", QByteArray::number(slice))
                .Add(0x2001, 0x1017, "SL", U32(2))
                .Add(0x2001, 0x1018, "SL", U32(3));
            ByteWriter px;
            for (int i = 0; i < 4; ++i) px.u16(uint16_t(100 * interval + 10 * slice + i));
            d.Add(0x7FE0, 0x0010, "OW", px.data());
            Put(d);
        }
    }
    // The study is named after acquisition number and protocol; the dataset has no name of its own.
    const QString study = bench.LastStudy();
    EXPECT_EQ(study, "ACCGT");
    dicomtest::StoredDataset s;
    ASSERT_TRUE(bench.Read(study, "image", &s)) << bench.Names(study).join(' ').toStdString();
    EXPECT_EQ(s.blocks.study.studyname, "Study_4_Cardiac");
    EXPECT_EQ(s.blocks.header.type, DatasetTypeCode::GatedTomographic);
    EXPECT_EQ(s.blocks.header.nframes, 6);
    EXPECT_EQ(s.blocks.header.nframephase[1], 2);
    EXPECT_EQ(s.blocks.header.nframephase[2], 3);
    for (int interval = 1; interval <= 2; ++interval)
        for (int slice = 1; slice <= 3; ++slice) {
            const QByteArray f = s.Frame((slice - 1) + (interval - 1) * 3, 8);
            ByteReader r(f);
            EXPECT_EQ(r.u16(), 100 * interval + 10 * slice);
        }
}

}  // namespace
}  // namespace scint
