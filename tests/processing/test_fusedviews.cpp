// Fused SPECT/CT views through the window's menus: three views of a pair share both volumes,
// the blend weight from the popup and the alpha bar, Align moving the second volume of every
// linked view (and only then), and linked views following a frame-bar step, also while the
// cine runs.
#include "admin/selectiondialogs.h"
#include "display/dualvolumeimage.h"
#include "display/volumeimage.h"
#include "protocol/protocolstate.h"
#include "pw_page.h"
#include "reports_fixture.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace scint {
namespace {

using namespace pwtest;

int16_t Blob(int slice, int x, int y) { return int16_t(10 + x + 2 * y + 3 * slice); }

class FusedViewsTest : public ReportsTest {
protected:
    void SetUp() override {
        ReportsTest::SetUp();
        // 64 x 64 x 32 emission slices 4 mm apart; a CT of another grid, so it is resampled.
        spect = ws.AddImage(study, "SPECT", DatasetTypeCode::Tomographic, 64, 64, 32, Blob, 4.0f);
        ct = ws.AddImage(study, "CT", DatasetTypeCode::Tomographic, 48, 48, 16,
                         [](int s, int x, int y) { return int16_t(900 + 5 * x + 3 * y + 7 * s); }, 8.0f);
        DatasetFile f = DatasetFile::Open(Dataset(ws.Backend()).GetFilename(ct), DatasetFile::ReadWrite);
        DatasetBlocks b;
        EXPECT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        b.header.modality = QStringLiteral("CT");
        EXPECT_TRUE(WriteBlocks(f.fd(), &b));
    }
    void TearDown() override {
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    static int RowOf(QTableWidget* grid, const QString& name) {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0) && grid->item(r, 0)->text() == name) return r;
        return -1;
    }
    // The picker answers SPECT, then CT.
    void PickPair() {
        driver.Next([](QDialog* d) {
            auto* p = dynamic_cast<TSelectStudyDatasetDlg*>(d);
            ASSERT_TRUE(p);
            for (const char* name : {"SPECT", "CT"}) {
                const int row = RowOf(p->SelectStudyDatasetList, name);
                ASSERT_GE(row, 0) << name;
                p->SelectStudyDatasetList->selectRow(row);
                p->SelectDataset();
            }
            p->Ok();
        });
    }
    template <class T>
    static std::vector<T*> Views(TProcesWindow* w) {
        std::vector<T*> v;
        for (int i = 1; i <= w->displaymanager->ObjectCount(); ++i)
            if (auto* view = dynamic_cast<T*>(w->displaymanager->Object(i))) v.push_back(view);
        return v;
    }
    std::vector<DualVolumeImage*> ThreeFused(TProcesWindow* w) {
        PickPair();
        Click(w, "Insert3DualVolumeImages_256Menu");
        return Views<DualVolumeImage>(w);
    }
    static QPoint On(const Image* v) { return {v->xpos + 40, v->ypos + 40}; }

    QString spect, ct;
};

TEST_F(FusedViewsTest, ThreeFusedViewsShareBothVolumes) {
    TProcesWindow* w = Open(study);
    Record();
    const std::vector<DualVolumeImage*> v = ThreeFused(w);
    ASSERT_EQ(v.size(), 3u);
    ASSERT_FALSE(Recorded().isEmpty());
    EXPECT_EQ(Recorded()[0], "1004 7;Dual volume images 3x256x256");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(v[k]->ViewingMode(), k);
        EXPECT_TRUE(v[k]->selectmark);
        EXPECT_EQ(v[k]->kind2, kKindCT);
    }
    EXPECT_EQ(w->workimage.get(), v[0]);
    EXPECT_EQ(w->dualvolumecinelist.size(), 2u);
    // One copy of each volume serves the three views.
    EXPECT_EQ(v[1]->Voxels(), v[0]->Voxels());
    EXPECT_EQ(v[2]->Voxels(), v[0]->Voxels());
    ASSERT_TRUE(v[0]->Voxels2()->loaded);
    EXPECT_EQ(v[1]->Voxels2(), v[0]->Voxels2());
    EXPECT_EQ(v[2]->Voxels2(), v[0]->Voxels2());
    EXPECT_EQ(v[1]->Slices2(), v[0]->Slices2());
    // And every view shows the CT in its planes.
    for (const DualVolumeImage* view : v) {
        const std::vector<int16_t>& shown = view->Shown2();
        EXPECT_GT(*std::max_element(shown.begin(), shown.end()), 900);
    }
    // A pair of other datasets reads its own.
    const QString ct2 = ws.AddImage(study, "CT2", DatasetTypeCode::Tomographic, 48, 48, 16,
                                    [](int, int x, int) { return int16_t(1000 + x); }, 8.0f);
    auto other = DualVolumeImage::Open(w->displaymanager.get(), Dataset(ws.Backend()).GetFilename(spect),
                                       Dataset(ws.Backend()).GetFilename(ct2), 0);
    ASSERT_TRUE(other);
    other->Read(-1);
    EXPECT_EQ(other->Voxels(), v[0]->Voxels());
    EXPECT_NE(other->Voxels2(), v[0]->Voxels2());
}

TEST_F(FusedViewsTest, BlendWeightFromThePopupAndTheAlphaBar) {
    TProcesWindow* w = Open(study);
    const std::vector<DualVolumeImage*> v = ThreeFused(w);
    ASSERT_EQ(v.size(), 3u);
    const QImage before = v[1]->Bitmap().copy();
    Record();
    ASSERT_TRUE(PopupItem(w, On(v[1]), "DualVolumeImageAlpha25Menu"));
    EXPECT_FLOAT_EQ(v[1]->weight, 0.25f);
    EXPECT_FLOAT_EQ(v[0]->weight, 0.5f);
    EXPECT_EQ(Recorded(), (QStringList{"1046 1;0.25", "2"}));
    EXPECT_NE(v[1]->Bitmap(), before);
    protocolstate().protcreat = 0;

    // The bar blends every selected fused view.
    v[2]->selectmark = 0;
    w->AlphaTrackBar->setValue(80);
    EXPECT_FLOAT_EQ(v[0]->weight, 0.8f);
    EXPECT_FLOAT_EQ(v[1]->weight, 0.8f);
    EXPECT_FLOAT_EQ(v[2]->weight, 0.5f);
    EXPECT_EQ(w->StatusBarText->text(), "Alphablending: 0.80");

    // Replayed: the recorded weight on the recorded view.
    ASSERT_TRUE(Replay(w, {"1046 4;1.0", "3"}));
    EXPECT_FLOAT_EQ(v[2]->weight, 1.0f);
    EXPECT_FLOAT_EQ(v[1]->weight, 0.8f);
}

TEST_F(FusedViewsTest, AlignMovesTheSecondVolumeOfEveryLinkedView) {
    TProcesWindow* w = Open(study);
    const std::vector<DualVolumeImage*> v = ThreeFused(w);
    ASSERT_EQ(v.size(), 3u);
    const VoxelStore* shared = v[0]->Voxels2();
    const std::vector<int16_t> volume = v[0]->Volume2();
    const float x0 = v[0]->XOffset(), y0 = v[0]->YOffset();

    ASSERT_TRUE(PopupItem(w, On(v[0]), "SelectDualVolumeImageAlignMenu"));
    ASSERT_TRUE(w->alignmode);
    EXPECT_EQ(w->alignimage.get(), v[0]);
    // A drag moves the shown slice of the aligned view alone.
    PageDrag(w, On(v[0]), On(v[0]) + QPoint(6, -4));
    EXPECT_FLOAT_EQ(v[0]->XOffset(), x0 + 6);
    EXPECT_FLOAT_EQ(v[0]->YOffset(), y0 + 4);
    EXPECT_NE(v[0]->Voxels2(), shared);
    EXPECT_EQ(v[1]->Voxels2(), shared);
    EXPECT_EQ(v[1]->Volume2(), volume);
    EXPECT_FLOAT_EQ(v[1]->XOffset(), x0);

    // Align again: every linked view gets the offsets and one resampled volume between them.
    ASSERT_TRUE(PopupItem(w, On(v[0]), "SelectDualVolumeImageAlignMenu"));
    EXPECT_FALSE(w->alignmode);
    for (const DualVolumeImage* view : v) {
        EXPECT_FLOAT_EQ(view->XOffset(), x0 + 6);
        EXPECT_FLOAT_EQ(view->YOffset(), y0 + 4);
        EXPECT_EQ(view->Voxels2(), v[0]->Voxels2());
    }
    EXPECT_NE(v[0]->Volume2(), volume);

    // The offset went into the CT's header: a pair opened now starts there, on the same voxels.
    auto again = DualVolumeImage::Open(w->displaymanager.get(), Dataset(ws.Backend()).GetFilename(spect),
                                       Dataset(ws.Backend()).GetFilename(ct), 0);
    ASSERT_TRUE(again);
    EXPECT_NEAR(again->XOffset(), x0 + 6, 1e-3);
    again->Read(-1);
    EXPECT_EQ(again->Volume2(), v[0]->Volume2());
}

TEST_F(FusedViewsTest, LinkedViewsFollowAFrameBarStepAlsoDuringTheCine) {
    TProcesWindow* w = Open(study);
    const std::vector<DualVolumeImage*> v = ThreeFused(w);
    ASSERT_EQ(v.size(), 3u);
    ASSERT_EQ(w->framescrollimage.get(), v[0]);
    // Slices apart in display pixels: in matrix pixels times the views' enlargement.
    const double q = v[1]->SpacingPixels() * v[1]->width / v[1]->ViewWidth();

    w->FrameScrollBar->setValue(10);
    ASSERT_EQ(v[0]->curframe, 10);
    const int cy10 = v[1]->cursory;
    EXPECT_EQ(v[2]->cursory, cy10);
    w->FrameScrollBar->setValue(20);
    EXPECT_EQ(v[1]->cursory - cy10, int(q * 10));
    EXPECT_EQ(v[2]->cursory - cy10, int(q * 10));

    // The cine takes every selected view; a bar step moves the others with the bar's view and
    // leaves the cine its views.
    w->CineImageButton->click();
    ASSERT_TRUE(w->CineImageTimer->isActive());
    ASSERT_EQ(w->dualvolumecinelist.size(), 3u);
    w->FrameScrollBar->setValue(12);
    EXPECT_EQ(v[0]->curframe, 12);
    EXPECT_EQ(v[1]->cursory - cy10, int(q * 2));
    EXPECT_EQ(v[2]->cursory - cy10, int(q * 2));
    EXPECT_EQ(w->dualvolumecinelist.size(), 3u);
    EXPECT_EQ(w->workimage.get(), v[0]);
    // After the cine the links are those of the cursor view again.
    w->CineImageButton->click();
    ASSERT_FALSE(w->CineImageTimer->isActive());
    w->FrameScrollBar->setValue(14);
    EXPECT_EQ(w->dualvolumecinelist.size(), 2u);
    EXPECT_EQ(v[1]->cursory - cy10, int(q * 4));
    EXPECT_TRUE(v[0]->xycursor);
}

TEST_F(FusedViewsTest, PlainVolumeViewsRelinkAfterAFrameBarStep) {
    TProcesWindow* w = Open(study);
    driver.Next([](QDialog* d) {
        auto* p = dynamic_cast<TSelectDatasetDlg*>(d);
        ASSERT_TRUE(p);
        p->SelectDatasetList->selectRow(RowOf(p->SelectDatasetList, "SPECT"));
        p->Ok();
    });
    Click(w, "Insert3VolumeImages_256Menu");
    const std::vector<VolumeImage*> v = Views<VolumeImage>(w);
    ASSERT_EQ(v.size(), 3u);
    w->CineImageButton->click();
    ASSERT_EQ(w->volumecinelist.size(), 3u);
    const double q = v[1]->SpacingPixels() * v[1]->width / v[1]->ViewWidth();
    w->FrameScrollBar->setValue(10);
    const int before = v[1]->cursory;
    w->FrameScrollBar->setValue(15);
    EXPECT_EQ(v[0]->curframe, 15);
    EXPECT_EQ(v[1]->cursory - before, int(q * 5));
    EXPECT_EQ(v[2]->cursory - before, int(q * 5));
    EXPECT_EQ(w->volumecinelist.size(), 3u);
    w->CineImageButton->click();
}

}  // namespace
}  // namespace scint
