// What a DICOM import leaves in the catalogue: the private slice and interval counts of group
// 0019 place the frames of NM images only (another maker's CT, pydicom's CT_small.dcm, carries
// unrelated values there), a file that stores no dataset leaves no study of its own behind,
// and the statements of one file run in one transaction of the database.
#include "dicom_testutil.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/statements.h"
#include "store/study.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace scint {
namespace {

using dicomtest::DicomBytes;
using dicomtest::ImportBench;
using dicomtest::StoredDataset;

class DicomCatalogueTest : public ::testing::Test {
protected:
    int Put(const QByteArray& dataSet) {
        const QString path = ws.Home() + QStringLiteral("/c%1.dcm").arg(++n);
        EXPECT_TRUE(shelltest::WriteAll(path, DicomBytes::Part10(dataSet, "1.2.840.10008.1.2.1")));
        return bench.Import(path);
    }
    bool StudyExists(const QString& id) { return Study(ws.Backend()).GetStudy(id) == 1; }
    // The database's number of the transaction a new statement runs in.
    qlonglong Transaction() {
        const ResultSet rs =
            ws.Backend().Db().Query(Statement{QStringLiteral("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE"), {}});
        EXPECT_TRUE(rs.ok) << rs.error.toStdString();
        return rs.rows.value(0).value(0).toLongLong();
    }

    shelltest::Workstation ws;
    ImportBench bench{ws};
    int n = 0;
};

// One slice of 2 x 2 16-bit values (value k * 10 + i) with the private counts given as text.
QByteArray PrivateCountsFile(const char* sop, const char* modality, const QByteArray& accession, const char* slices,
                             const char* intervals, int slice, int interval, int k) {
    DicomBytes d(true);
    d.Text(0x0008, 0x0016, "UI", sop)
        .Text(0x0008, 0x0050, "SH", accession)
        .Text(0x0008, 0x0060, "CS", modality)
        .Text(0x0008, 0x103E, "LO", "Series")
        .Text(0x0010, 0x0020, "LO", "PIDP1")
        .Text(0x0019, 0x0010, "LO", "SOME_MAKER")
        .Text(0x0019, 0x100F, "DS", slices)
        .Text(0x0019, 0x101B, "DS", intervals)
        .Text(0x0020, 0x0013, "IS", "1")
        .Text(0x0021, 0x1020, "IS", QByteArray::number(slice))
        .Text(0x0021, 0x1040, "IS", QByteArray::number(interval))
        .U16(0x0028, 0x0002, 1)
        .U16(0x0028, 0x0010, 2)
        .U16(0x0028, 0x0011, 2)
        .U16(0x0028, 0x0100, 16);
    ByteWriter px;
    for (int i = 0; i < 4; ++i) px.u16(uint16_t(k * 10 + i));
    d.Add(0x7FE0, 0x0010, "OW", px.data());
    return d.Bytes();
}

TEST_F(DicomCatalogueTest, PrivateCountsPlaceNmFramesOnlyWhenTheyAreWholeAndHoldTheFile) {
    const char* nm = "1.2.840.10008.5.1.4.1.1.20";
    const char* ct = "1.2.840.10008.5.1.4.1.1.2";
    struct Case {
        const char* what;
        const char* sop;
        const char* modality;
        const char* slices;
        const char* intervals;
        int slice, interval;
        // What is stored: the dataset, its type and frames, and the frame that holds the slice.
        const char* name;
        int type, frames, at;
    } cases[] = {
        {"NM, whole counts that hold the slice", nm, "NM", "3", "2", 2, 2, "image1", DatasetTypeCode::GatedTomographic, 6, 4},
        {"NM, counts as CT_small gives them", nm, "NM", "955.799988", "-320.197968", 2, 2, "Series", 0, 1, 0},
        {"NM, fractional slice count", nm, "NM", "3.5", "2", 2, 2, "Series", 0, 1, 0},
        {"NM, slice beyond the count", nm, "NM", "3", "2", 4, 1, "Series", 0, 1, 0},
        {"NM, interval beyond the count", nm, "NM", "3", "2", 1, 3, "Series", 0, 1, 0},
        {"NM, no slice number", nm, "NM", "3", "2", 0, 1, "Series", 0, 1, 0},
        {"CT, whole counts", ct, "CT", "3", "2", 2, 2, "Series", DatasetTypeCode::Tomographic, 1, 0},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray accession = "ACCP" + QByteArray::number(++k);
        ASSERT_EQ(Put(PrivateCountsFile(c.sop, c.modality, accession, c.slices, c.intervals, c.slice, c.interval, k)), 0)
            << bench.LastNote().toStdString();
        StoredDataset d;
        ASSERT_TRUE(bench.Read(QString::fromLatin1(accession), QString::fromLatin1(c.name), &d))
            << bench.Names(QString::fromLatin1(accession)).join(',').toStdString();
        EXPECT_EQ(d.blocks.header.type, c.type);
        EXPECT_EQ(d.blocks.header.nframes, c.frames);
        const QByteArray frame = d.Frame(c.at, 8);
        ByteReader r(frame);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.u16(), k * 10 + i);
    }

    // pydicom's own CT slice of another maker: one tomographic dataset of its 128 x 128 values.
    const QString file = dicomtest::PydicomTestFile("CT_small.dcm");
    ASSERT_FALSE(file.isEmpty());
    const QByteArray values = dicomtest::Pydicom(file, "ds.pixel_array.astype('<i2')");
    ASSERT_EQ(values.size(), 128 * 128 * 2);
    ASSERT_EQ(bench.Import(file), 0) << bench.LastNote().toStdString();
    StoredDataset d;
    ASSERT_TRUE(bench.Read(bench.LastStudy(), "image", &d)) << bench.Names(bench.LastStudy()).join(',').toStdString();
    EXPECT_EQ(d.blocks.header.type, DatasetTypeCode::Tomographic);
    EXPECT_EQ(d.blocks.header.nframes, 1);
    EXPECT_EQ(d.blocks.header.modality, "CT");
    EXPECT_EQ(d.Frame(0, 128 * 128 * 2), values);
}

// A PET slice of 2 x 2 8-bit values with the given image index.
QByteArray PetSlice(const QByteArray& accession, int index) {
    DicomBytes d(true);
    d.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.128")
        .Text(0x0008, 0x0050, "SH", accession)
        .Text(0x0008, 0x0060, "CS", "PT")
        .Text(0x0008, 0x103E, "LO", "PET")
        .Text(0x0010, 0x0020, "LO", "PIDE1")
        .Text(0x0020, 0x0013, "IS", "1")
        .U16(0x0028, 0x0002, 1)
        .U16(0x0028, 0x0010, 2)
        .U16(0x0028, 0x0011, 2)
        .U16(0x0028, 0x0100, 8)
        .U16(0x0054, 0x0081, 2)
        .U16(0x0054, 0x1330, uint16_t(index));
    d.Add(0x7FE0, 0x0010, "OB", QByteArray::fromHex("01020304"));
    return d.Bytes();
}

TEST_F(DicomCatalogueTest, AFileThatStoresNoDatasetLeavesNoStudyOfItsOwn) {
    const QString counter = ws.Backend().DatasetIDFilename();
    struct Case {
        const char* what;
        QByteArray accession;
        int index;
        bool withoutIds;
    } cases[] = {
        {"a slice placed before the first frame", "ACCE1", 0, false},
        {"no dataset ID to be had", "ACCE2", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.withoutIds) { ASSERT_TRUE(QFile::rename(counter, counter + ".away")); }
        EXPECT_LT(Put(PetSlice(c.accession, c.index)), 0);
        if (c.withoutIds) { ASSERT_TRUE(QFile::rename(counter + ".away", counter)); }
        EXPECT_TRUE(bench.LastNote().contains("no dataset could be stored")) << bench.LastNote().toStdString();
        EXPECT_FALSE(StudyExists(QString::fromLatin1(c.accession)));
    }
    EXPECT_EQ(bench.StudyCount(), 0);
    EXPECT_TRUE(QDir(settings().DataDir).entryList(QDir::Files).isEmpty());

    // A study that was there before keeps what it has.
    ASSERT_EQ(Put(PetSlice("ACCE3", 1)), 0) << bench.LastNote().toStdString();
    EXPECT_LT(Put(PetSlice("ACCE3", 0)), 0);
    EXPECT_TRUE(StudyExists("ACCE3"));
    EXPECT_EQ(bench.Names("ACCE3"), (QStringList{"PET", "Study header"}));
}

TEST_F(DicomCatalogueTest, EachFileIsCataloguedInOneTransaction) {
    if (dicomtest::FixtureDir().isEmpty()) GTEST_SKIP() << "python3 with pydicom and DCMTK are needed";
    // The catalogue's reads share one read-only transaction, opened once.
    {
        CatalogueTransaction reading(ws.Backend());
        ws.Backend().QueryStudy(MakeStatement(Sql::StudyById, {QStringLiteral("none")}));
    }
    // What reading the number itself costs.
    const qlonglong a = Transaction();
    const qlonglong own = Transaction() - a;
    // A new study with its dataset and study header in one transaction, and the giving back of
    // the lease that commit took for the placing of their files in a second; a slice added to
    // them in those two at most (none when the dataset's time stands as it is).
    struct Case {
        const char* file;
        bool aged;  // the dataset's time set back first: the slice renews it
        int least;
    } cases[] = {{"ct_2.dcm", false, 1}, {"ct_1.dcm", true, 1}, {"ct_3.dcm", false, 0}, {"nm_dynamic_ew.dcm", false, 1}};
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.aged) {
            ASSERT_TRUE(ws.Backend().ExecDataset(
                MakeStatement(Sql::DatasetTouch, {old, QStringLiteral("ACC300"), QStringLiteral("Thorax")})));
        }
        const qlonglong before = Transaction();
        ASSERT_EQ(bench.Import(dicomtest::Fixture(c.file)), 0) << bench.LastNote().toStdString();
        const qlonglong used = Transaction() - before - own;
        EXPECT_GE(used, c.least);
        EXPECT_LE(used, 2);
        if (QByteArray(c.file).startsWith("ct")) {
            // The dataset's time is the time of its last slice.
            Dataset thorax(ws.Backend());
            QStringList rows, ids;
            thorax.GetDatasetList(QStringLiteral("ACC300"), &rows, &ids);
            ASSERT_FALSE(thorax.GetFilename(ids.value(rows.indexOf(QRegularExpression("^Thorax\t.*")))).isEmpty());
            EXPECT_LE(thorax.Time().secsTo(QDateTime::currentDateTime()), 60);
        }
    }
    StoredDataset d;
    ASSERT_TRUE(bench.Read("ACC300", "Thorax", &d));
    EXPECT_EQ(d.blocks.header.nframes, 3);
    EXPECT_EQ(bench.Names("ACC100"), (QStringList{"Dual isotope0", "Dual isotope1", "Study header"}));
}

}  // namespace
}  // namespace scint
