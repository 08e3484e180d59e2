// Volume and CT views in the processing window: the linking and CT-level rules as tables, then
// three linked views of a tomographic study made from the menu and moved with the cursor,
// their shared voxels, viewing mode and slab width recorded and replayed, CT windows from the
// ini file, the alpha track bar's wheel, and the projection cine stopped by the delete path.
#include "admin/selectiondialogs.h"
#include "display/pagedump.h"
#include "display/volumeimage.h"
#include "platform/messages.h"
#include "processing/volumelinking.h"
#include "protocol/protocolstate.h"
#include "pw_page.h"
#include "reports_fixture.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QAction>
#include <QLabel>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace scint {
namespace {

using namespace pwtest;

// ---------------------------------------------------------------- rules without a window

// Three 256 x 256 views of a 128 x 128 x 64 study (slices as far apart as pixels).
LinkView View256(int mode, int frame) {
    LinkView v;
    v.mode = mode;
    v.W = v.H = 256;
    v.C = v.R = v.Rt = 128;
    v.n = 64;
    v.frame = frame;
    v.q = 1.0;
    v.zoom = 100;
    return v;
}

TEST(VolumeLinking, TargetsAndLinkedViewsOfThreeViewsOf128x128x64) {
    struct Case {
        const char* what;
        int mmode, mframe, X, Y;
        int t, s, c;  // targets
        int vmode, cursormode;
        bool dual;
        int zoom;
        int frame, cx, cy;
    };
    // Worked by hand from the rules, integer divisions truncating.
    const Case cases[] = {
        // The centre of the transverse view: sagittal and coronal at the middle planes.
        {"transverse centre -> sagittal", 0, 32, 128, 128, 32, 65, 65, 1, 0, false, 100, 64, 128, 127},
        {"transverse centre -> coronal", 0, 32, 128, 128, 32, 65, 65, 2, 0, false, 100, 65, 127, 127},
        {"transverse 100,150 -> sagittal", 0, 32, 100, 150, 32, 79, 76, 1, 0, false, 100, 78, 150, 127},
        {"transverse 100,150 -> coronal", 0, 32, 100, 150, 32, 79, 76, 2, 0, false, 100, 76, 99, 127},
        // From a sagittal cursor view: the row gives the transverse slice.
        {"sagittal 100,150 -> transverse", 1, 70, 100, 150, 55, 70, 79, 0, 1, false, 100, 55, 117, 99},
        {"sagittal 100,150 -> coronal", 1, 70, 100, 150, 55, 70, 79, 2, 1, false, 100, 51, 117, 150},
        // Above the stack: the first slice.
        {"sagittal 100,10 -> transverse", 1, 70, 100, 10, 1, 70, 79, 0, 1, false, 100, 1, 117, 99},
        // Fused views scale by the cursor view's zoom.
        {"dual transverse 200% -> coronal", 0, 32, 100, 150, 32, 79, 76, 2, 0, true, 200, 76, 99, 127},
        {"dual transverse 200% -> sagittal", 0, 32, 100, 150, 32, 79, 76, 1, 0, true, 200, 78, 150, 127},
    };
    for (const Case& c : cases) {
        LinkView M = View256(c.mmode, c.mframe);
        M.zoom = c.zoom;
        const LinkTargets t = CursorTargets(M, c.X, c.Y);
        EXPECT_EQ(t.t, c.t) << c.what;
        EXPECT_EQ(t.s, c.s) << c.what;
        EXPECT_EQ(t.c, c.c) << c.what;
        const LinkMove m = LinkedViewMove(View256(c.vmode, 1), M, c.cursormode, t, c.X, c.Y, c.dual);
        EXPECT_TRUE(m.moved) << c.what;
        EXPECT_EQ(m.frame, c.frame) << c.what;
        EXPECT_EQ(m.cx, c.cx) << c.what;
        EXPECT_EQ(m.cy, c.cy) << c.what;
    }
    // Projections stay where they are.
    const LinkView M = View256(0, 32);
    EXPECT_FALSE(LinkedViewMove(View256(kViewMaxProjection, 3), M, 0, CursorTargets(M, 1, 1), 1, 1, false).moved);
}

TEST(VolumeLinking, CTWindowLevelsAndAlphaWheel) {
    struct Level {
        int level, width, upper, lower;
    };
    const Level levels[] = {{-600, 1500, 1150, -350}, {40, 400, 1240, 840}, {0, 0, 1000, 1000}, {50, 351, 1225, 875}};
    for (const Level& l : levels) {
        const CTLevels r = CTWindowLevels(l.level, l.width);
        EXPECT_EQ(r.upper, l.upper) << l.level << "," << l.width;
        EXPECT_EQ(r.lower, l.lower) << l.level << "," << l.width;
        EXPECT_TRUE(CTWindowInRange(l.level, l.width));
    }
    EXPECT_FALSE(CTWindowInRange(40000, 10));
    EXPECT_FALSE(CTWindowInRange(0, -1));
    EXPECT_FALSE(CTWindowInRange(-34000, 0));

    EXPECT_DOUBLE_EQ(AlphaAfterWheel(120, 50), 0.512);
    EXPECT_DOUBLE_EQ(AlphaAfterWheel(-120, 0), 0.0);
    EXPECT_DOUBLE_EQ(AlphaAfterWheel(120, 100), 1.0);
}

// ---------------------------------------------------------------- the window

int16_t Blob(int slice, int x, int y) { return int16_t(10 + x + 2 * y + 3 * slice); }

class VolumeViewsTest : public ReportsTest {
protected:
    void SetUp() override {
        ReportsTest::SetUp();
        spect = ws.AddImage(study, "SPECT", DatasetTypeCode::Tomographic, 128, 128, 64, Blob, 4.0f);
    }
    void TearDown() override {
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    // A CT volume: Hounsfield units + 1000 in a dataset whose modality says CT.
    QString AddCT(const QString& studyId) {
        const QString id = ws.AddImage(studyId, "CT", DatasetTypeCode::Tomographic, 64, 64, 16,
                                       [](int, int x, int) { return int16_t(1000 + 10 * x); }, 4.0f);
        ws.SetModality(id, QStringLiteral("CT"));
        return id;
    }
    std::vector<VolumeImage*> Views(TProcesWindow* w) {
        std::vector<VolumeImage*> v;
        for (int i = 1; i <= w->displaymanager->ObjectCount(); ++i)
            if (auto* view = dynamic_cast<VolumeImage*>(w->displaymanager->Object(i))) v.push_back(view);
        return v;
    }
    QString spect;
};

TEST_F(VolumeViewsTest, ThreeLinkedViewsFollowTheCursorAndShareOneVoxelCopy) {
    TProcesWindow* w = Open(study);
    Click(w, "Insert3VolumeImages_256Menu");
    const std::vector<VolumeImage*> v = Views(w);
    ASSERT_EQ(v.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(v[k]->ViewingMode(), k);
        EXPECT_EQ(v[k]->width, 256);
        EXPECT_EQ(v[k]->height, 256);
        EXPECT_TRUE(v[k]->selectmark);
        EXPECT_EQ(v[k]->sliceticks != 0, k > 0);
    }
    EXPECT_TRUE(v[0]->xycursor);
    EXPECT_EQ(v[0]->curframe, 32);
    // The cursor starts at the middle of the view, and the other views cut there.
    EXPECT_EQ(QPoint(v[0]->cursorx, v[0]->cursory), QPoint(128, 128));
    EXPECT_EQ(w->xycursor, QPoint(128, 128));
    EXPECT_EQ(v[1]->curframe, 64);
    EXPECT_EQ(v[2]->curframe, 65);
    EXPECT_EQ(w->workimage.get(), v[0]);
    EXPECT_EQ(w->framescrollimage.get(), v[0]);
    ASSERT_EQ(w->volumecinelist.size(), 2u);

    // One copy of the 128 x 128 x 64 voxels serves the three views.
    EXPECT_EQ(v[1]->Voxels(), v[0]->Voxels());
    EXPECT_EQ(v[2]->Voxels(), v[0]->Voxels());
    EXPECT_EQ(v[0]->Volume().size(), size_t(128) * 128 * 64);
    // And each view still shows the file's voxels.
    EXPECT_EQ(v[0]->Volume()[size_t(31) * 128 * 128 + 20 * 128 + 10], Blob(32, 10, 20));

    // A drag of the cursor to the centre of the transverse view: middle planes.
    PageDrag(w, {100, 150}, {128, 128});
    EXPECT_EQ(w->xycursor, QPoint(128, 128));
    EXPECT_EQ(v[1]->curframe, 64);
    EXPECT_EQ(v[2]->curframe, 65);
    // Shown at 256 the 4 mm pixels are 2 mm: slices 4 mm apart are two display pixels (q = 2),
    // and slice 32 of 64 sits at 2 x 31 - 64 + 128.
    EXPECT_EQ(QPoint(v[1]->cursorx, v[1]->cursory), QPoint(128, 126));
    EXPECT_EQ(QPoint(v[2]->cursorx, v[2]->cursory), QPoint(127, 126));
    // Anywhere else: the rules' planes.
    PageDrag(w, {10, 10}, {100, 150});
    EXPECT_EQ(v[1]->curframe, 78);
    EXPECT_EQ(v[2]->curframe, 76);

    // A view of another dataset reads its own copy.
    const QString other = ws.AddImage(study, "Other", DatasetTypeCode::Tomographic, 64, 64, 8, Blob, 4.0f);
    auto view = VolumeImage::Open(w->displaymanager.get(), Dataset(ws.Backend()).GetFilename(other), 0);
    ASSERT_TRUE(view);
    view->Read(-1);
    EXPECT_NE(view->Voxels(), v[0]->Voxels());
}

TEST_F(VolumeViewsTest, WheelStepsOverViewsAndBarsRecordNothing) {
    TProcesWindow* w = Open(study);
    Click(w, "Insert3VolumeImages_256Menu");
    const std::vector<VolumeImage*> v = Views(w);
    ASSERT_EQ(v.size(), 3u);
    ASSERT_EQ(w->framescrollimage.get(), v[0]);
    Record();
    // The transverse view is bound to the bar and is the object under the mouse.
    w->displaymanager->selected = 1;
    struct Case {
        const char* what;
        QWidget* target;
        int delta;
        int frame;  // of the transverse view afterwards
    };
    // A turn that no control under the mouse takes reaches the window, which steps the bound view
    // the mouse last rested on; the bar, the alpha slider and the tool bar take their own turns.
    const Case cases[] = {
        {"page over the bound view", w->ReportImage, 120, 33},
        {"page back", w->ReportImage, -240, 31},
        {"frame scroll bar", w->FrameScrollBar, 360, 34},
        {"the window outside the page", w, 120, 35},
        {"alpha track bar", w->AlphaTrackBar, 120, 35},
        {"cine button released", w->CineImageButton, 120, 35},
    };
    int lastframe = v[0]->curframe, lastcursor = v[1]->cursory;
    for (const Case& c : cases) {
        Wheel(c.target, c.delta);
        EXPECT_EQ(v[0]->curframe, c.frame) << c.what;
        EXPECT_TRUE(Recorded().isEmpty()) << c.what << ": " << Recorded().join(" | ").toStdString();
        // The linked views follow the bound view's slice, whichever way the step came.
        EXPECT_EQ(v[1]->cursory, v[2]->cursory) << c.what;
        EXPECT_EQ(v[1]->cursory != lastcursor, v[0]->curframe != lastframe) << c.what;
        lastframe = v[0]->curframe;
        lastcursor = v[1]->cursory;
    }
    // Away from the bound view the window leaves the frame alone.
    w->displaymanager->selected = 2;
    Wheel(w, 120);
    EXPECT_EQ(v[0]->curframe, 35);
}

TEST_F(VolumeViewsTest, ViewingModeAndSliceWidthReplayToTheSamePage) {
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500202-4321");
    ws.AddImage(other, "SPECT", DatasetTypeCode::Tomographic, 128, 128, 64, Blob, 4.0f);

    TProcesWindow* w = Open(study);
    Click(w, "Insert3VolumeImages_256Menu");
    ASSERT_EQ(Views(w).size(), 3u);
    Record();
    ASSERT_TRUE(PopupItem(w, {300, 100}, "SelectVolumeImageCoronalMenu"));
    ASSERT_TRUE(PopupItem(w, {300, 100}, "VolumeImageSliceWidth6Menu"));
    ASSERT_TRUE(PopupItem(w, {600, 100}, "VolumeImageSliceWidth1Menu"));
    ASSERT_TRUE(PopupItem(w, {600, 100}, "VolumeImageSlicepositionOnOffMenu"));
    ASSERT_TRUE(PopupItem(w, {600, 100}, "VolumeImageSliceMenu"));
    const QStringList lines = Recorded();
    EXPECT_EQ(lines, (QStringList{"1044 2;Coronal", "2", "1047 5;100", "2", "1047 0;1", "3", "1034;Slice position on/off", "3",
                                  "3", "1032 3;Slice", "3"}));
    EXPECT_EQ(Views(w)[1]->framesshown, 100);
    EXPECT_EQ(Views(w)[2]->framesshown, 1);
    const QStringList page = DumpPageObjects(*w->displaymanager);

    TProcesWindow* o = Open(other);
    Click(o, "Insert3VolumeImages_256Menu");
    MessageCapture messages;
    ASSERT_TRUE(Replay(o, lines));
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(Views(o)[1]->ViewingMode(), kViewCoronal);
    EXPECT_EQ(Views(o)[1]->framesshown, 100);
    EXPECT_EQ(Views(o)[2]->framesshown, 1);
    EXPECT_EQ(Views(o)[2]->sliceticks, 0);
    EXPECT_EQ(DumpPageObjects(*o->displaymanager), page);
}

TEST_F(VolumeViewsTest, CTWindowsFromTheIniFile) {
    ws.SetIni("CTwindows", "Lung&Chest", "-600,1500");
    ws.SetIni("CTwindows", "Broken", "abc");
    const QString ct = AddCT(study);
    TProcesWindow* w = Open(study);
    auto place = [&](const QString& id) {
        auto view = VolumeImage::Open(w->displaymanager.get(), Dataset(ws.Backend()).GetFilename(id), 0);
        view->Read(-1);
        view->Read(8);
        VolumeImage* shown = view.get();
        EXPECT_EQ(w->displaymanager->PlaceObject(view), 0);
        shown->Show();
        return shown;
    };
    VolumeImage* ctview = place(ct);
    VolumeImage* spectview = place(spect);
    ASSERT_EQ(ctview->kind, kKindCT);
    const QPoint onct(ctview->xpos + 5, ctview->ypos + 5), onspect(spectview->xpos + 5, spectview->ypos + 5);

    Record();
    // A key with "&" shows it and is read as it stands.
    auto item = [w](const QString& caption) -> QAction* {
        for (int i = 1; QAction* a = w->MenuItem(QStringLiteral("VolumeImageCTWindow%1").arg(i)); ++i)
            if (MenuItemCaption(a) == caption) return a;
        return nullptr;
    };
    QAction* lung = item("Lung&Chest");
    QAction* broken = item("Broken");
    ASSERT_TRUE(lung && broken);
    PagePress(w, Qt::RightButton, onct);
    lung->trigger();
    EXPECT_EQ(ctview->upperlevel, 1150);
    EXPECT_EQ(ctview->lowerlevel, -350);
    EXPECT_EQ(ctview->GetCTWindowName(), "Lung&Chest");
    EXPECT_EQ(Recorded(), (QStringList{"1040 2;Lung&Chest", "1", "-600,1500"}));

    // A SPECT volume is not changed by a CT window; a broken ini value gives 0,0.
    const int upper = spectview->upperlevel, lower = spectview->lowerlevel;
    PagePress(w, Qt::RightButton, onspect);
    lung->trigger();
    EXPECT_EQ(spectview->upperlevel, upper);
    EXPECT_EQ(spectview->lowerlevel, lower);
    PagePress(w, Qt::RightButton, onct);
    broken->trigger();
    EXPECT_EQ(ctview->upperlevel, 1000);
    EXPECT_EQ(ctview->lowerlevel, 1000);
    protocolstate().protcreat = 0;

    // Replayed: the recorded levels, an empty name; out of range stops with a message.
    ASSERT_TRUE(Replay(w, {"1040 2;Lung&Chest", "1", "40,400"}));
    EXPECT_EQ(ctview->upperlevel, 1240);
    EXPECT_EQ(ctview->GetCTWindowName(), "");
    MessageCapture messages;
    ASSERT_TRUE(Replay(w, {"1040 2;Lung&Chest", "1", "90000,400"}));
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_EQ(messages.Messages()[0], "Protocol-error!! Replayed value out of range: CT window 90000,400");
    EXPECT_EQ(ctview->upperlevel, 1240);
}

TEST_F(VolumeViewsTest, AlphaWheelAndProjectionCineEndWithTheView) {
    TProcesWindow* w = Open(study);
    Click(w, "Insert3VolumeImages_256Menu");
    std::vector<VolumeImage*> v = Views(w);
    ASSERT_EQ(v.size(), 3u);

    // One notch up from 50.
    ASSERT_EQ(w->AlphaTrackBar->value(), 50);
    Wheel(w->AlphaTrackBar, 120);
    EXPECT_DOUBLE_EQ(w->alphavalue, 0.512);
    EXPECT_EQ(w->StatusBarText->text(), "Alphablending: 0.51");
    for (int i = 0; i < 10; ++i) Wheel(w->AlphaTrackBar, 12000);
    EXPECT_DOUBLE_EQ(w->alphavalue, 1.0);

    // The projection cine of the sagittal view turns it, and stops when the view goes.
    const QPoint onsag(v[1]->xpos + 5, v[1]->ypos + 5);
    ASSERT_TRUE(PopupItem(w, onsag, "SelectVolumeImageMIPMenu"));
    ASSERT_TRUE(PopupItem(w, onsag, "MIPTimerOnOffMenu"));
    EXPECT_TRUE(w->MIPImageTimer->isActive());
    EXPECT_EQ(w->mipimage.get(), v[1]);
    v[1]->kind = kKindPhased;
    const int before = v[1]->curframe;
    w->MIPImageTimerTimer();
    EXPECT_EQ(v[1]->curframe, before + 1);
    ASSERT_TRUE(PopupItem(w, onsag, "DeleteVolumeImageMenu"));
    EXPECT_FALSE(w->MIPImageTimer->isActive());
    EXPECT_FALSE(w->mipimage);
    EXPECT_EQ(w->volumecinelist.size(), 1u);
    // The views left still share their voxels after one of them went.
    v = Views(w);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->Voxels(), v[1]->Voxels());
}

TEST_F(VolumeViewsTest, VolumeImageWithProjectionsFromTheOrderedPickerAndItsReplay) {
    TProcesWindow* w = Open(study);
    driver.Next([](QDialog* d) {
        auto* p = dynamic_cast<TSelectOrderedDatasetsDlg*>(d);
        ASSERT_TRUE(p);
        p->SelectOrderedDatasetsStringGrid->selectRow(0);
        p->Select();
        p->Ok();
    });
    Record();
    Click(w, "InsertVolumeImageWithMIPMenu");
    EXPECT_EQ(Recorded(), (QStringList{"1006 1;Volume image with MIP", "SPECT", "-"}));
    std::vector<VolumeImage*> v = Views(w);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->Option(), 1);
    EXPECT_EQ(v[0]->curframe, 32);

    // Replayed onto a page without room: the message, and the replay stops.
    w->ClearPage();
    w->displaymanager->SetPageSize(64, 64);
    MessageCapture messages;
    ASSERT_TRUE(Replay(w, {"1006 1;Volume image with MIP", "SPECT", "-"}));
    ASSERT_FALSE(messages.Messages().isEmpty());
    EXPECT_EQ(messages.Messages().last(), "No room for image on display");
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
}

}  // namespace
}  // namespace scint
