// "Convert CT series" through the window's menu, on CT series laid out as the DICOM import
// stores a camera's slices (the slice-position table in the first slice slot, the slices in the
// order their files came, the second header behind the last slot): the ordered slices the
// fusion viewer and the page's volume views then show, the lines it records and their replay
// on another study, a series converted already, and the series it refuses.
#include "admin/selectiondialogs.h"
#include "display/displaymanager.h"
#include "display/image.h"
#include "display/volumeimage.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "pw_page.h"
#include "reports_fixture.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "testutil.h"
#include "tomography/fusiondialog.h"

#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace scint {
namespace {

using namespace pwtest;

constexpr int kSide = 256;
constexpr int64_t kSlice = int64_t(kSide) * kSide * 2;
// Positions in the order the files came; ordered they run 10, 5, 0, -5, -10 (spacing 5).
const std::vector<float> kArrived = {0, 10, -10, 5, -5};

// A slice's pixels tell its position: 2000 + 10 x position, and a marker pixel off centre.
int16_t SliceValue(float position) { return int16_t(2000 + 10 * position); }

class CtConvertTest : public ReportsTest {
protected:
    void SetUp() override {
        ReportsTest::SetUp();
        ct = AddSeries(study, kArrived);
    }
    void TearDown() override {
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    QString AddSeries(const QString& studyId, const std::vector<float>& positions, float spacing = 5.0f) {
        const int n = int(positions.size());
        ByteWriter data;
        for (float p : positions) data.f32(p);
        data.zeros(qsizetype(kSlice - 4 * n));
        for (float p : positions)
            for (int i = 0; i < kSide * kSide; ++i) data.i16(SliceValue(p));
        for (int r = 0; r < 512; ++r) data.i16(int16_t(r));  // radial positions
        const QString id = ws.AddRaw(studyId, "CT for AC", DatasetTypeCode::Tomographic, kSide, kSide, n, 2, data.data(), spacing);
        DatasetFile f = DatasetFile::Open(PathOfId(id), DatasetFile::ReadWrite);
        DatasetBlocks b;
        EXPECT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        b.header.modality = QStringLiteral("CT");
        b.header.pixelwidth = b.header.pixelheight = 2.0f;
        b.header.hdr2offset = int32_t(DATAOFFSET + (n + 1) * kSlice);
        EXPECT_TRUE(WriteBlocks(f.fd(), &b));
        return id;
    }
    // A series as the DICOM mailbox stores one that came in slice order: the slices from the data
    // offset on, no position table, the second header behind them.
    QString AddOrderedSeries(const QString& studyId, int n) {
        ByteWriter data;
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < kSide * kSide; ++i) data.i16(SliceValue(float(5 * k)));
        for (int r = 0; r < 512; ++r) data.i16(int16_t(r));
        const QString id = ws.AddRaw(studyId, "CT in order", DatasetTypeCode::Tomographic, kSide, kSide, n, 2, data.data(), 5.0f);
        DatasetFile f = DatasetFile::Open(PathOfId(id), DatasetFile::ReadWrite);
        DatasetBlocks b;
        EXPECT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        b.header.modality = QStringLiteral("CT");
        b.header.hdr2offset = int32_t(DATAOFFSET + n * kSlice);
        EXPECT_TRUE(WriteBlocks(f.fd(), &b));
        return id;
    }
    QString PathOfId(const QString& id) { return Dataset(ws.Backend()).GetFilename(id); }
    static QByteArray Bytes(const QString& path) { return test::ReadFileBytes(path); }
    // The stored slice k's value at the centre.
    static int16_t Stored(const QByteArray& file, int k) {
        const QByteArray pixel = file.mid(qsizetype(DATAOFFSET + k * kSlice + (kSide * kSide / 2 + kSide / 2) * 2), 2);
        ByteReader r(pixel);
        return r.i16();
    }
    // The picker takes the dataset of that name.
    void Pick(const QString& name) {
        driver.Next([name](QDialog* d) {
            auto* p = dynamic_cast<TSelectDatasetDlg*>(d);
            ASSERT_TRUE(p) << typeid(*d).name();
            const auto found = p->SelectDatasetList->findItems(name, Qt::MatchStartsWith);
            ASSERT_FALSE(found.isEmpty()) << name.toStdString();
            p->SelectDatasetList->selectRow(found[0]->row());
            p->Ok();
        });
    }
    QString ct;
};

TEST_F(CtConvertTest, SlicesComeInOrderAndTheFusionViewerShowsThemSo) {
    // A SPECT volume on the same grid: every CT slice is sampled one for one.
    const QString spect = ws.AddImage(study, "SPECT", DatasetTypeCode::Tomographic, kSide, kSide, 5,
                                      [](int f, int x, int y) { return int16_t(10 * f + (x + y) % 3); }, 5.0f);
    {
        DatasetFile f = DatasetFile::Open(PathOfId(spect), DatasetFile::ReadWrite);
        DatasetBlocks b;
        ASSERT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        b.header.pixelwidth = b.header.pixelheight = 2.0f;
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
    }
    const QString path = PathOfId(ct);
    const QByteArray before = Bytes(path);
    TProcesWindow* w = Open(study);
    Record();
    Pick(QStringLiteral("CT for AC"));
    Click(w, "CreateCTImageFromBrightViewCTMenu");
    ASSERT_FALSE(Recorded().isEmpty());
    EXPECT_EQ(Recorded()[0], QStringLiteral("1073;Convert CT series"));

    const QByteArray after = Bytes(path);
    ASSERT_EQ(after.size(), before.size());
    for (int k = 0; k < 5; ++k) EXPECT_EQ(Stored(after, k), SliceValue(10.0f - 5 * k)) << "slice " << k + 1;
    DatasetBlocks b;
    {
        const QByteArray head = after.left(DATAOFFSET);
        ByteReader r(head);
        ASSERT_TRUE(ParseBlocks(r, &b));
    }
    EXPECT_EQ(b.header.systemname, QStringLiteral("BRIGHTVIEW"));
    EXPECT_EQ(b.header.nframes, 5);
    EXPECT_EQ(b.header.hdr2offset, DATAOFFSET + 6 * kSlice);
    EXPECT_EQ(after.mid(qsizetype(DATAOFFSET + 5 * kSlice)), before.mid(qsizetype(DATAOFFSET + 5 * kSlice)));

    // The fusion viewer resamples CT slice k + 1 into SPECT slice k.
    QString error;
    std::unique_ptr<Image> s = Image::Open(w->displaymanager.get(), PathOfId(spect), 4, &error);
    std::unique_ptr<Image> c = Image::Open(w->displaymanager.get(), path, 4, &error);
    ASSERT_TRUE(s && c) << error.toStdString();
    TViewSPECT_CTFusionDlg viewer(w, s.get(), c.get(), QStringLiteral("Rainbow test"));
    ASSERT_TRUE(viewer.Usable());
    const size_t frame = size_t(kSide) * kSide;
    ASSERT_GE(viewer.ctVolume.size(), 4 * frame);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(viewer.ctVolume[k * frame + (kSide / 2) * kSide + kSide / 2], SliceValue(10.0f - 5 * k)) << "slice " << k + 1;
}

TEST_F(CtConvertTest, RecordedStepReplaysOnAnotherStudyAndASeriesIsConvertedOnce) {
    TProcesWindow* w = Open(study);
    Record();
    Click(w, "CreateCTImageFromBrightViewCTMenu");
    const QStringList lines = Recorded();
    EXPECT_EQ(lines, QStringList({"1073;Convert CT series", "CT for AC"}));
    const QByteArray converted = Bytes(PathOfId(ct));
    EXPECT_EQ(Stored(converted, 0), SliceValue(10));
    EXPECT_EQ(w->StatusBarText->text(), QStringLiteral("Protocol-creation!"));
    ResetProtocolState();

    const QString other = ws.AddStudy("SPECT/CT", "Other^Patient", "19500101-4321");
    const QString ct2 = AddSeries(other, {-7, -2, -12});
    TProcesWindow* w2 = Open(other);
    ASSERT_TRUE(Replay(w2, lines));
    const QByteArray replayed = Bytes(PathOfId(ct2));
    const float order[] = {-2, -7, -12};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Stored(replayed, k), SliceValue(order[k])) << "slice " << k + 1;

    // Converted already: a second conversion, by hand or replayed, leaves it as it is.
    Click(w, "CreateCTImageFromBrightViewCTMenu");
    EXPECT_EQ(Bytes(PathOfId(ct)), converted);
    ASSERT_TRUE(Replay(w2, lines));
    EXPECT_EQ(Bytes(PathOfId(ct2)), replayed);
}

TEST_F(CtConvertTest, VolumeViewsOnThePageReadTheConvertedSeries) {
    TProcesWindow* w = Open(study);
    w->ShowVolumeViews(PathOfId(ct));
    DisplayManager& page = *w->displaymanager;
    std::vector<VolumeImage*> views;
    for (int i = 1; i <= page.ObjectCount(); ++i)
        if (auto* v = dynamic_cast<VolumeImage*>(page.Object(i))) views.push_back(v);
    ASSERT_FALSE(views.empty());
    // Before: slice 1 is the position table.
    const size_t centre = size_t(kSide / 2) * kSide + kSide / 2;
    EXPECT_NE(views[0]->Volume()[centre], SliceValue(10));
    Click(w, "CreateCTImageFromBrightViewCTMenu");
    for (VolumeImage* v : views)
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(v->Volume()[size_t(k) * kSide * kSide + centre], SliceValue(10.0f - 5 * k)) << "slice " << k + 1;
    EXPECT_EQ(w->StatusBarText->text(), QStringLiteral("CT series converted: 5 slices, 0 dropped"));
}

// A series already in slice order: the user is told it needs no conversion, the file stays as
// it is and the step is recorded (a replay on a camera's series converts that one); a replay
// says it in the status bar and goes on.
TEST_F(CtConvertTest, ASeriesInSliceOrderIsToldItNeedsNoConversion) {
    const QString ordered = AddOrderedSeries(study, 4);
    const QByteArray before = Bytes(PathOfId(ordered));
    const QString told = QStringLiteral("The CT series CT in order holds its 4 slices without a slice-position table: "
                                        "it is already in slice order and needs no conversion");
    TProcesWindow* w = Open(study);
    QStringList lines;
    {
        MessageCapture messages;
        Record();
        Pick(QStringLiteral("CT in order"));
        Click(w, "CreateCTImageFromBrightViewCTMenu");
        EXPECT_EQ(messages.Messages(), QStringList{told});
        lines = Recorded();
        EXPECT_EQ(lines, QStringList({"1073;Convert CT series", "CT in order"}));
        EXPECT_EQ(Bytes(PathOfId(ordered)), before);
        ResetProtocolState();
    }
    {
        MessageCapture messages;
        ASSERT_TRUE(Replay(w, lines + QStringList{"1073;Convert CT series", "CT for AC"}));
        EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
        EXPECT_EQ(Bytes(PathOfId(ordered)), before);
        // The next step ran: the camera's series is converted.
        EXPECT_EQ(Stored(Bytes(PathOfId(ct)), 0), SliceValue(10));
    }
}

TEST_F(CtConvertTest, SeriesThatCannotBeConvertedAreRefusedAndNothingIsRecorded) {
    const QString other = ws.AddStudy("SPECT/CT", "Other^Patient", "19500101-4321");
    const QString flat = AddSeries(other, {5, 15, 10}, 0.0f);
    const QByteArray before = Bytes(PathOfId(flat));
    TProcesWindow* w = Open(other);
    {
        MessageCapture messages;
        Record();
        Click(w, "CreateCTImageFromBrightViewCTMenu");
        ASSERT_EQ(messages.Messages().size(), 1);
        EXPECT_TRUE(messages.Messages()[0].contains(QLatin1String("no slice spacing")))
            << messages.Messages()[0].toStdString();
        EXPECT_TRUE(Recorded().isEmpty());
        EXPECT_EQ(Bytes(PathOfId(flat)), before);
        ResetProtocolState();
    }
    {
        // A replayed step stops the replay: what follows does not run.
        MessageCapture messages;
        ASSERT_TRUE(Replay(w, {"1073;Convert CT series", "CT for AC", "1014;Get image max"}));
        EXPECT_EQ(messages.Messages().size(), 1);
        EXPECT_EQ(Bytes(PathOfId(flat)), before);
    }
    // A file that is gone: "Unable to open file", and the step does not end.
    ASSERT_TRUE(QFile::remove(PathOfId(ct)));
    {
        MessageCapture messages;
        Record();
        Click(Open(study), "CreateCTImageFromBrightViewCTMenu");
        EXPECT_EQ(messages.Messages(), QStringList{"Unable to open file"});
        EXPECT_TRUE(Recorded().isEmpty());
    }
}

}  // namespace
}  // namespace scint
