// The page of a processing window under the mouse: rubber band, middle-click selection, move,
// resize and pan gestures, the context menus and their ticks, zoom by menu and by spin box,
// the colour bar's maps and level drags, deleting and clearing, and a protocol recorded from
// these gestures replayed on another study to the same page.
#include "display/dualimage.h"
#include "display/dualvolumeimage.h"
#include "display/footer.h"
#include "display/graphicimage.h"
#include "display/image.h"
#include "display/pagedump.h"
#include "display/reportpanel.h"
#include "display/rgbimage.h"
#include "display/studyheader.h"
#include "display/textfield.h"
#include "display/volumeimage.h"
#include "admin/pickers.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "pw_fixture.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

using pwtest::TestColorMap;

int16_t Ramp(int, int x, int) { return int16_t(2 * x); }

ColorMapData RedMap() {
    ColorMapData m{};
    for (int i = 0; i < 256; ++i) m[size_t(3 * i)] = uint8_t(i);
    return m;
}

// ---------------------------------------------------------------- tables without a window

TEST(PageLevels, ColourBarLevelsByImageKind) {
    struct Case {
        int64_t max;
        int kind, up, lo, current;
        int lower, upper, upperpercent;
    };
    const Case cases[] = {
        {500, kKindStatic, 100, 0, 0, 0, 500, 100},
        {500, kKindPhased, 100, 0, 0, 0, 500, 100},
        // Frame data at 0 % and 0 %: the upper level is raised to 1 %.
        {500, kKindPhased, 0, 0, 0, 0, 5, 1},
        // Lower above upper: upper = lower + 1, and the bar follows it.
        {500, kKindPhased, 10, 50, 0, 250, 251, 50},
        // CT: upper 50 %, lower 50 % is centre 0 HU (1000 stored) and width 2000.
        {3000, kKindCT, 50, 50, 0, 0, 2000, 50},
        {3000, kKindCT, 100, 0, 0, 0, 4000, 100},
        // No counts at all: levels 0 and 1, the bar keeps its level, no division by zero.
        {0, kKindPhased, 100, 0, 0, 0, 1, 100},
        {0, kKindStatic, 100, 0, 0, 0, 1, 100},
        {-5, kKindSubWindow, 80, 10, 0, 0, 1, 80},
        // Large maxima at 100 % stop at 32000.
        {32001, kKindStatic, 100, 0, 0, 0, 32000, 100},
        {500, kKindStatic, 20, 50, 0, 250, 251, 20},
        // Other kinds keep their upper level.
        {500, kKindOther, 100, 20, 777, 100, 777, 100},
    };
    for (const Case& c : cases) {
        const NMLevels r = ColorBarLevels(c.max, c.kind, c.up, c.lo, c.current);
        EXPECT_EQ(r.lower, c.lower) << c.max << " kind " << c.kind << " " << c.up << "/" << c.lo;
        EXPECT_EQ(r.upper, c.upper) << c.max << " kind " << c.kind << " " << c.up << "/" << c.lo;
        EXPECT_EQ(r.upperpercent, c.upperpercent) << c.max << " kind " << c.kind << " " << c.up << "/" << c.lo;
    }
}

TEST(PageLevels, ResizeItemsGiveKindPercentageAndSubcode) {
    struct Case {
        const char* name;
        int kind, percent, sub;
    };
    const Case cases[] = {{"ResizeImage50Menu", kDisplayImage, 50, 1},       {"ResizeImage75Menu", kDisplayImage, 75, 7},
                          {"ResizeImage400Menu", kDisplayImage, 400, 6},     {"ResizeDualImage300Menu", kDisplayDualImage, 300, 14},
                          {"ResizeRGBImage200Menu", kDisplayRGBImage, 200, 23},
                          {"ResizeVolumeImage75Menu", kDisplayVolumeImage, 75, 37},
                          {"ResizeDualVolumeImage100Menu", kDisplayDualVolumeImage, 100, 42}};
    for (const Case& c : cases) {
        int kind = -1, percent = 0, sub = 0;
        ASSERT_TRUE(ResizeItemOf(c.name, &kind, &percent, &sub)) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(percent, c.percent) << c.name;
        EXPECT_EQ(sub, c.sub) << c.name;
    }
    int kind = 0, percent = 0, sub = 0;
    EXPECT_FALSE(ResizeItemOf("ResizeRGBImage300Menu", &kind, &percent, &sub));  // the RGB popup has none
    EXPECT_FALSE(ResizeItemOf("ResizeImageManuallyMenu", &kind, &percent, &sub));
}

// ---------------------------------------------------------------- the window

class PageInteractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws.AddColorMap("Rainbow test", TestColorMap());
        ws.AddColorMap("Red test", RedMap());
        ws.SetIni("palette", "default", "Rainbow test");
        study = ws.AddStudy("Bone scan", "Test^Patient", "19450101-1234");
        square = ws.AddImage(study, "Anterior", 0, 128, 128, 1, Ramp);
        tall = ws.AddImage(study, "Tall", 0, 64, 128, 1, Ramp);
        small = ws.AddImage(study, "Small", 0, 64, 64, 1, Ramp);
    }
    void TearDown() override {
        ResetProtocolState();
        pwtest::DeleteProcesWindows(windows);
    }
    TProcesWindow* Open(const QString& studyId) { return pwtest::OpenProcesWindow(studyId, &windows); }
    // An image of a dataset at its own place on the page, shown w x h.
    Image* Place(TProcesWindow* w, const QString& id, int sw, int sh) {
        return pwtest::PlaceImage(w->displaymanager.get(), ws.Backend(), id, sw, sh);
    }
    static void Mouse(TProcesWindow* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint p,
                      Qt::KeyboardModifiers mods = {}) {
        QWidget* page = w->ReportImage;
        QMouseEvent e(type, QPointF(p), QPointF(page->mapToGlobal(p)), button, buttons, mods);
        QApplication::sendEvent(page, &e);
    }
    static void Press(TProcesWindow* w, Qt::MouseButton b, QPoint p, Qt::KeyboardModifiers mods = {}) {
        Mouse(w, QEvent::MouseButtonPress, b, b, p, mods);
        Mouse(w, QEvent::MouseButtonRelease, b, Qt::NoButton, p, mods);
    }
    static void Hover(TProcesWindow* w, QPoint p) { Mouse(w, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, p); }
    static void Drag(TProcesWindow* w, QPoint from, QPoint to) {
        Mouse(w, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
        Mouse(w, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, to);
        Mouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
    }
    // Right press on a page point, then a click on the named item of the popup that opened.
    static void PopupItem(TProcesWindow* w, QPoint p, const char* item) {
        Press(w, Qt::RightButton, p);
        ASSERT_TRUE(w->LastPopup()) << item;
        w->LastPopup()->hide();
        QAction* a = w->MenuItem(item);
        ASSERT_TRUE(a) << item;
        ASSERT_TRUE(a->isEnabled()) << item;
        a->trigger();
    }
    static void Record() {
        protocolstate().protcreat = 1;
        BeginRecordingText(QStringLiteral("Rec"));
    }
    static QStringList Recorded() { return protocolstate().newprotocoltext.mid(1); }
    // Replays steps on the window's page as it is (no page clearing), to their end.
    static void Replay(TProcesWindow* w, const QStringList& lines) {
        ProtocolState& s = protocolstate();
        s.protcreat = 0;
        s.protocoltext[0] = lines;
        s.protocoltext[0].append(QStringLiteral("0;End"));
        s.curprotocolline = 0;
        s.protindex = 0;
        s.protocol = 1;
        w->SetProtocolTimer(true);
        ASSERT_TRUE(SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; }));
    }

    pwtest::Workstation ws;
    QString study, square, tall, small;
    QList<QPointer<TProcesWindow>> windows;
};

TEST_F(PageInteractionTest, ZoomByMenuAndBySpinBox) {
    TProcesWindow* w = Open(study);
    Image* a = Place(w, square, 128, 128);
    Image* b = Place(w, tall, 64, 128);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->xpos, 128);

    PopupItem(w, {40, 40}, "Zoom200Menu");
    EXPECT_EQ(a->zoom, 200);
    EXPECT_EQ(a->panx, 32);
    EXPECT_EQ(a->pany, 32);
    PopupItem(w, {40, 40}, "Zoom100Menu");
    EXPECT_EQ(a->zoom, 100);
    EXPECT_EQ(a->panx, 0);
    EXPECT_EQ(a->pany, 0);

    // Recorded: the step line with its sub-code and the object number.
    Record();
    PopupItem(w, {150, 20}, "Zoom250Menu");
    EXPECT_EQ(Recorded(), (QStringList{"1018 6;250 %", "2"}));
    EXPECT_EQ(b->zoom, 250);
    protocolstate().protcreat = 0;

    // The spin box zooms the selected images only: 2.5 on the selected 64 x 128 image.
    a->selectmark = 0;
    b->selectmark = 1;
    b->zoom = 100;
    w->ZoomSpinBox->setValue(2.5);
    EXPECT_EQ(b->zoom, 250);
    EXPECT_EQ(b->panx, 19);
    EXPECT_EQ(b->pany, 38);
    EXPECT_EQ(a->zoom, 100);
    w->ZoomSpinBox->setValue(2.3);
    EXPECT_EQ(b->zoom, 230);
    EXPECT_TRUE(Recorded() == (QStringList{"1018 6;250 %", "2"}));  // the spin box records nothing

    // A double click on the box goes back to 100 %.
    QLineEdit* edit = w->ZoomSpinBox->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    QTest::mouseDClick(edit, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(w->ZoomSpinBox->value(), 1.0);
    EXPECT_EQ(b->zoom, 100);
    EXPECT_EQ(b->panx, 0);

    // An image enlarged to its place zooms about the centre of what it shows: the offsets are
    // in its bitmap's pixels (256 shown of a 128 matrix).
    Image* big = Place(w, square, 256, 256);
    ASSERT_TRUE(big);
    PopupItem(w, {big->xpos + 10, big->ypos + 10}, "Zoom200Menu");
    EXPECT_EQ(big->panx, 64);
    EXPECT_EQ(big->pany, 64);

    // Nothing under the press: the zoom items find no image and change nothing.
    Press(w, Qt::RightButton, {600, 900});
    w->MenuItem("Zoom300Menu")->trigger();
    EXPECT_EQ(a->zoom, 100);
    EXPECT_EQ(b->zoom, 100);
}

TEST_F(PageInteractionTest, RubberBandMiddleClickMoveResizeAndPan) {
    TProcesWindow* w = Open(study);
    Image* a = Place(w, square, 128, 128);
    Image* c = Place(w, small, 64, 64);
    ASSERT_TRUE(a && c);
    ASSERT_EQ(c->xpos, 128);
    ASSERT_EQ(c->ypos, 0);

    // Shift + left starts a band; a left press ends it and toggles what it meets.
    Press(w, Qt::LeftButton, {10, 10}, Qt::ShiftModifier);
    EXPECT_TRUE(w->rubberband);
    Hover(w, {150, 40});
    EXPECT_TRUE(w->Rectangle1->isVisible());
    EXPECT_EQ(w->StatusBarText->text(), "(141:31)");
    Press(w, Qt::LeftButton, {150, 40});
    EXPECT_FALSE(w->rubberband);
    EXPECT_FALSE(w->Rectangle1->isVisible());
    EXPECT_EQ(a->selectmark, 1);
    EXPECT_EQ(c->selectmark, 1);
    // A band over the first image alone toggles it back.
    Press(w, Qt::LeftButton, {5, 5}, Qt::ShiftModifier);
    Hover(w, {20, 20});
    Press(w, Qt::LeftButton, {20, 20});
    EXPECT_EQ(a->selectmark, 0);
    EXPECT_EQ(c->selectmark, 1);
    // Drawn up and to the left it has no size and selects nothing; a right press cancels.
    Press(w, Qt::LeftButton, {100, 100}, Qt::ShiftModifier);
    Hover(w, {50, 50});
    Press(w, Qt::LeftButton, {50, 50});
    EXPECT_EQ(a->selectmark, 0);
    Press(w, Qt::LeftButton, {10, 10}, Qt::ShiftModifier);
    Hover(w, {150, 40});
    Press(w, Qt::RightButton, {150, 40});
    EXPECT_FALSE(w->rubberband);
    EXPECT_EQ(a->selectmark, 0);
    EXPECT_EQ(c->selectmark, 1);

    // The middle button toggles the image under it, and never records.
    Record();
    Press(w, Qt::MiddleButton, {140, 10});
    EXPECT_EQ(c->selectmark, 1);  // nothing while recording
    protocolstate().protcreat = 0;
    Press(w, Qt::MiddleButton, {140, 10});
    EXPECT_EQ(c->selectmark, 0);
    EXPECT_TRUE(Recorded().isEmpty());

    // Move: the feedback rectangle follows the mouse with its lower-right corner, the press
    // places the object on the nearest cell.
    PopupItem(w, {140, 10}, "MoveImageMenu");
    EXPECT_TRUE(w->movepending);
    EXPECT_TRUE(w->Rectangle1->isVisible());
    Hover(w, {301, 303});
    EXPECT_EQ(w->StatusBarText->text(), "(237,239)");
    EXPECT_EQ(w->Rectangle1->geometry(), QRect(237, 239, 64, 64));
    Press(w, Qt::LeftButton, {301, 303});
    EXPECT_FALSE(w->movepending);
    const PageEntry* e = w->displaymanager->Entry(2);
    EXPECT_EQ(e->x, 236);
    EXPECT_EQ(e->y, 240);
    EXPECT_EQ(c->xpos, 236);
    // A right press cancels a move that is not recorded.
    PopupItem(w, {250, 250}, "MoveImageMenu");
    Hover(w, {600, 600});
    Press(w, Qt::RightButton, {600, 600});
    EXPECT_FALSE(w->movepending);
    EXPECT_EQ(e->x, 236);

    // Manual resize: the lower-right corner follows the mouse.
    PopupItem(w, {250, 250}, "ResizeImageManuallyMenu");
    EXPECT_TRUE(w->resizepending);
    Hover(w, {236 + 99, 240 + 99});
    EXPECT_EQ(w->StatusBarText->text(), "(100:100)");
    Press(w, Qt::LeftButton, {236 + 99, 240 + 99});
    EXPECT_FALSE(w->resizepending);
    EXPECT_EQ(e->width, 100);
    EXPECT_EQ(e->height, 100);

    // Resize by percentage of the shown matrix (a 64 x 64 matrix is read enlarged to 128 x 128):
    // 400 % asks for 512 x 512.
    int columns = 0, rows = 0;
    c->GetOrgImsize(columns, rows);
    ASSERT_EQ(columns, 128);
    PopupItem(w, {250, 250}, "ResizeImage400Menu");
    EXPECT_EQ(e->width, 512);
    EXPECT_EQ(e->height, 512);
    EXPECT_EQ(c->width, 512);

    // Pan: after a zoom of 200 % a drag inside the image moves the shown part.
    PopupItem(w, {40, 40}, "Zoom200Menu");
    PopupItem(w, {40, 40}, "PanMenu");
    EXPECT_TRUE(w->panmode);
    EXPECT_EQ(w->panlimit, QPoint(64, 64));
    Drag(w, {50, 50}, {45, 40});
    EXPECT_EQ(a->panx, 37);
    EXPECT_EQ(a->pany, 42);
    // An offset that would reach its limit stays where it was.
    Drag(w, {60, 60}, {0, 100});
    EXPECT_EQ(a->panx, 37);
    EXPECT_EQ(a->pany, 2);
    Press(w, Qt::RightButton, {50, 50});
    EXPECT_FALSE(w->panmode);
    EXPECT_FALSE(w->workimage);
}

TEST_F(PageInteractionTest, XYCursorDragAndWheelFrameSteps) {
    const QString dynamic = ws.AddImage(study, "Dynamic", 1, 64, 64, 4, [](int f, int x, int) { return int16_t(10 * f + x); });
    TProcesWindow* w = Open(study);
    Image* a = Place(w, square, 128, 128);
    Image* d = Place(w, dynamic, 64, 64);
    ASSERT_TRUE(a && d);
    a->selectmark = 1;
    a->ShowXYcursor();
    a->UpdateXYcursor(64, 64);
    Hover(w, {30, 30});  // over the image: the window takes its cursor position
    EXPECT_EQ(w->xycursor, QPoint(64, 64));
    // A press within 2 pixels of the vertical line drags x only, clamped to the last column.
    Drag(w, {65, 10}, {400, 10});
    EXPECT_EQ(a->cursorx, 127);
    EXPECT_EQ(a->cursory, 64);
    EXPECT_TRUE(w->dragxline);
    EXPECT_FALSE(w->dragyline);
    // A press 3 pixels away from both lines moves both to the press point.
    Press(w, Qt::LeftButton, {20, 30});
    EXPECT_TRUE(w->dragxline && w->dragyline);
    EXPECT_EQ(w->xycursor, QPoint(20, 30));

    // The wheel over the page steps the selected images a frame, and never scrolls the page.
    d->selectmark = 1;
    a->selectmark = 0;
    QWheelEvent forward(QPointF(150, 20), w->ReportImage->mapToGlobal(QPointF(150, 20)), QPoint(), QPoint(0, 120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->ReportImage, &forward);
    EXPECT_EQ(d->curframe, 2);
    EXPECT_TRUE(forward.isAccepted());
    QWheelEvent back(QPointF(150, 20), w->ReportImage->mapToGlobal(QPointF(150, 20)), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->ReportImage, &back);
    QApplication::sendEvent(w->ReportImage, &back);
    EXPECT_EQ(d->curframe, 1);  // not below the first frame
    EXPECT_EQ(w->ProcesVertScrollBar->value(), 0);
}

TEST_F(PageInteractionTest, ContextMenusTickAndShowFromTheObject) {
    const QString volume = ws.AddImage(study, "Slices", 4, 32, 32, 8, [](int f, int x, int y) { return int16_t(f + x + y); }, 3.0f);
    const QString rgb = ws.AddRGB(study, "Picture", 32, 32, [](int x, int y) { return uint32_t(x << 16 | y); });
    TProcesWindow* w = Open(study);
    Image* a = Place(w, square, 128, 128);
    ASSERT_TRUE(a);

    // One map in use: one item named after it, ticked whatever the image's number.
    a->colormapnbr = 3;
    Press(w, Qt::RightButton, {10, 10});
    ASSERT_EQ(w->LastPopup(), w->ImageMenu);
    EXPECT_EQ(w->MenuItem("Colormap1Menu")->text(), "Rainbow test");
    EXPECT_TRUE(w->MenuItem("Colormap1Menu")->isChecked());
    EXPECT_FALSE(w->MenuItem("Colormap2Menu")->isVisible());
    EXPECT_FALSE(w->MenuItem("Colormap4Menu")->isVisible());
    EXPECT_FALSE(w->MenuItem("ImageSelectedMenu")->isChecked());
    EXPECT_FALSE(w->MenuItem("ImageIntervalOrSliceMenu")->isVisible());
    w->LastPopup()->hide();
    // Two maps: both named, the image's own ticked.
    w->SetTwoColormaps("Rainbow test", "Red test");
    a->colormapnbr = 2;
    a->selectmark = 1;
    Press(w, Qt::RightButton, {10, 10});
    EXPECT_EQ(w->MenuItem("Colormap2Menu")->text(), "Red test");
    EXPECT_TRUE(w->MenuItem("Colormap2Menu")->isVisible());
    EXPECT_TRUE(w->MenuItem("Colormap2Menu")->isChecked());
    EXPECT_FALSE(w->MenuItem("Colormap1Menu")->isChecked());
    EXPECT_FALSE(w->MenuItem("Colormap3Menu")->isVisible());
    EXPECT_TRUE(w->MenuItem("ImageSelectedMenu")->isChecked());
    w->LastPopup()->hide();
    // The "Selected" item toggles and records its kind and object number.
    Record();
    w->MenuItem("ImageSelectedMenu")->trigger();
    EXPECT_EQ(a->selectmark, 0);
    EXPECT_EQ(Recorded(), (QStringList{"1033 0;Selected", "1"}));
    protocolstate().protcreat = 0;

    // Volume views: transverse hides the slice width, sagittal shows it ticked at its width.
    w->ShowDataset(volume);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 4);
    auto* transverse = dynamic_cast<VolumeImage*>(w->displaymanager->Object(2));
    auto* sagittal = dynamic_cast<VolumeImage*>(w->displaymanager->Object(3));
    ASSERT_TRUE(transverse && sagittal);
    Press(w, Qt::RightButton, {transverse->xpos + 5, transverse->ypos + 5});
    ASSERT_EQ(w->LastPopup(), w->VolumeImageMenu);
    EXPECT_TRUE(w->MenuItem("SelectVolumeImageTransversalMenu")->isChecked());
    EXPECT_FALSE(w->MenuItem("VolumeImageSliceWidthMenu")->isVisible());
    EXPECT_FALSE(w->MenuItem("VolumeImageCTWindowsMenu")->isVisible());
    EXPECT_EQ(w->MenuItem("VolumeImageColormap2Menu")->text(), "Red test");
    EXPECT_EQ(w->workimage.get(), transverse);
    w->LastPopup()->hide();
    sagittal->SetSliceWidthInPixels(25);
    Press(w, Qt::RightButton, {sagittal->xpos + 5, sagittal->ypos + 5});
    EXPECT_TRUE(w->MenuItem("SelectVolumeImageSagitalMenu")->isChecked());
    EXPECT_FALSE(w->MenuItem("SelectVolumeImageTransversalMenu")->isChecked());
    EXPECT_TRUE(w->MenuItem("VolumeImageSliceWidthMenu")->isVisible());
    EXPECT_TRUE(w->MenuItem("VolumeImageSliceWidth4Menu")->isChecked());
    EXPECT_FALSE(w->MenuItem("VolumeImageSliceWidth1Menu")->isChecked());
    w->LastPopup()->hide();

    // A dual-volume view: "Delete" and "Selected" are off while the cine runs.
    w->ClearPage();
    const QString path = Dataset(ws.Backend()).GetFilename(volume);
    std::unique_ptr<DualVolumeImage> dv = DualVolumeImage::Open(w->displaymanager.get(), path, path, 0);
    ASSERT_TRUE(dv);
    dv->Read(-1);
    dv->SetSize(64, 64);
    DualVolumeImage* shown = dv.get();
    ASSERT_EQ(w->displaymanager->PlaceObject(dv), 0);
    shown->colormapnbr2 = 2;
    w->CineImageTimer->start(1000);
    Press(w, Qt::RightButton, {5, 5});
    ASSERT_EQ(w->LastPopup(), w->DualVolumeImageMenu);
    EXPECT_FALSE(w->MenuItem("RemoveDualVolumeImageMenu")->isEnabled());
    EXPECT_FALSE(w->MenuItem("DualVolumeImageSelectedMenu")->isEnabled());
    EXPECT_TRUE(w->MenuItem("Colormap22Menu")->isChecked());
    EXPECT_TRUE(w->MenuItem("Colormap11Menu")->isChecked());
    EXPECT_EQ(w->MenuItem("Colormap21Menu")->text(), "Rainbow test");
    EXPECT_TRUE(w->MenuItem("SelectDualVolumeImageAlignMenu")->isVisible());
    EXPECT_EQ(w->alignimage.get(), shown);
    w->LastPopup()->hide();
    w->CineImageTimer->stop();
    Press(w, Qt::RightButton, {5, 5});
    EXPECT_TRUE(w->MenuItem("RemoveDualVolumeImageMenu")->isEnabled());
    EXPECT_TRUE(w->MenuItem("DualVolumeImageSelectedMenu")->isEnabled());
    w->LastPopup()->hide();

    // A dual image, an RGB image, a text field and a footer open their own popups.
    w->ClearPage();
    const QString file = Dataset(ws.Backend()).GetFilename(square);
    std::unique_ptr<DualImage> di = DualImage::Open(w->displaymanager.get(), file, file, 0);
    ASSERT_TRUE(di);
    di->Read(1);
    di->colormapnbr2 = 2;
    ASSERT_EQ(w->displaymanager->PlaceObject(di), 0);
    Press(w, Qt::RightButton, {5, 5});
    ASSERT_EQ(w->LastPopup(), w->DualImageMenu);
    EXPECT_TRUE(w->MenuItem("DualImageColormap11Menu")->isChecked());
    EXPECT_TRUE(w->MenuItem("DualImageColormap22Menu")->isChecked());
    EXPECT_FALSE(w->MenuItem("DualImageColormap21Menu")->isChecked());
    EXPECT_FALSE(w->MenuItem("DualImageCTWindowsMenu")->isVisible());
    w->LastPopup()->hide();

    w->ShowDataset(rgb);
    const int n = w->displaymanager->ObjectCount();
    const PageEntry* re = w->displaymanager->Entry(n);
    ASSERT_EQ(re->type, kDisplayRGBImage);
    Press(w, Qt::RightButton, {re->x + 2, re->y + 2});
    EXPECT_EQ(w->LastPopup(), w->RGBImageMenu);
    w->LastPopup()->hide();

    std::unique_ptr<DisplayObject> tf = std::make_unique<TextField>(w->displaymanager.get(), 400, 400, 80, 40);
    DisplayObject* field = tf.get();
    int x = 400, y = 400, tw = 80, th = 40;
    ASSERT_EQ(w->displaymanager->SelectPosition(x, y, tw, th, kDisplayTextField, tf), 0);
    Press(w, Qt::RightButton, {x + 3, y + 3});
    EXPECT_EQ(w->LastPopup(), w->TextFieldMenu);
    EXPECT_EQ(w->currenttextfield.get(), field);
    w->LastPopup()->hide();

    std::unique_ptr<DisplayObject> footer = std::make_unique<Footer>(w->displaymanager.get());
    footer->SetSize(200, 20);
    ASSERT_EQ(w->displaymanager->PlaceObject(footer), 0);
    const PageEntry* fe = w->displaymanager->Entry(w->displaymanager->ObjectCount());
    Press(w, Qt::RightButton, {fe->x + 2, fe->y + 2});
    EXPECT_EQ(w->LastPopup(), w->FooterMenu);
    EXPECT_TRUE(w->FooterMenu->actions().isEmpty());
    w->LastPopup()->hide();
}

// The popups that open as designed: every item in its place with its caption, shown, enabled
// (it has its function) and never ticked, whatever state the window and the object are in;
// the prepared popups opened before them change none of that.
TEST_F(PageInteractionTest, PanelHeaderAndGraphicPopupsOpenAsDesignedInEveryState) {
    struct Popup {
        int type;
        QMenu* TProcesWindow::*menu;
        std::vector<std::pair<const char*, const char*>> items;  // name, caption, in menu order
        const char *move, *resize, *remove;
    };
    const Popup popups[] = {
        {kDisplayReportPanel, &TProcesWindow::ReportPanelMenu,
         {{"DeleteReportPanelMenu", "Delete"}, {"MoveReportPanelMenu", "Move"}, {"ResizeReportPanelMenu", "Resize"},
          {"SetReportPanelAttributesMenu", "Set attributes"}},
         "MoveReportPanelMenu", "ResizeReportPanelMenu", "DeleteReportPanelMenu"},
        {kDisplayStudyHeader, &TProcesWindow::StudyHeaderMenu,
         {{"MoveStudyHeaderMenu", "Move"}, {"DeleteStudyHeaderMenu", "Delete"}, {"ResizeStudyHeaderMenu", "Resize"},
          {"EditDisplayedStudyHeaderMenu", "Edit"}, {"SetStudyHeaderAttributesMenu", "Set studyheader attributes"}},
         "MoveStudyHeaderMenu", "ResizeStudyHeaderMenu", "DeleteStudyHeaderMenu"},
        {kDisplayGraphicImage, &TProcesWindow::GraphicImageMenu,
         {{"MoveGraphicImageMenu", "Move"}, {"DeleteGraphicImageMenu", "Delete"}, {"ResizeGraphicImageMenu", "Resize"}},
         "MoveGraphicImageMenu", "ResizeGraphicImageMenu", "DeleteGraphicImageMenu"},
    };
    struct State {
        const char* name;
        std::function<void(TProcesWindow*)> enter;
    };
    const State states[] = {
        {"idle", [](TProcesWindow*) {}},
        {"recording", [](TProcesWindow*) { Record(); }},
        {"cine running", [](TProcesWindow* w) { w->CineImageTimer->start(1000); }},
        {"MIP cine running", [](TProcesWindow* w) { w->MIPImageTimer->start(1000); }},
        {"all images selected", [](TProcesWindow* w) { w->MenuItem("SelectAllImagesMenu")->trigger(); }},
    };

    TProcesWindow* w = Open(study);
    // The report panel as a saved report brings it; the study header and the graphic image
    // through their own menu items.
    std::unique_ptr<DisplayObject> panel =
        std::make_unique<DTPAReportPanel>(w->displaymanager.get(), std::weak_ptr<RenographyReportSource>(), 2, 256, 128);
    ASSERT_EQ(w->displaymanager->PlaceObject(panel), 0);
    w->MenuItem("DisplayStudyheaderMenu")->trigger();
    QImage picture(48, 32, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QGuiApplication::clipboard()->setImage(picture);
    w->MenuItem("CreateGraphicImageFromClipbordBitmapMenu")->trigger();
    // An image beside them, whose prepared popup opens first in every state.
    ASSERT_TRUE(Place(w, small, 64, 64));
    ASSERT_EQ(w->displaymanager->ObjectCount(), 4);
    auto where = [&](int type) -> QPoint {
        for (int n = 1; n <= w->displaymanager->ObjectCount(); ++n) {
            const PageEntry* e = w->displaymanager->Entry(n);
            if (e->type == type) return {e->x + e->width / 2, e->y + e->height / 2};
        }
        ADD_FAILURE() << "no page object of type " << type;
        return {};
    };
    const QPoint image = where(kDisplayImage);

    for (const State& state : states) {
        state.enter(w);
        for (const Popup& p : popups) {
            Press(w, Qt::RightButton, image);
            ASSERT_EQ(w->LastPopup(), w->ImageMenu) << state.name;
            w->LastPopup()->hide();
            Press(w, Qt::RightButton, where(p.type));
            QMenu* menu = w->*p.menu;
            ASSERT_EQ(w->LastPopup(), menu) << state.name << " type " << p.type;
            EXPECT_TRUE(menu->isVisible()) << state.name << " type " << p.type;
            const QList<QAction*> actions = menu->actions();
            ASSERT_EQ(actions.size(), qsizetype(p.items.size())) << state.name << " type " << p.type;
            for (size_t i = 0; i < p.items.size(); ++i) {
                QAction* a = actions[qsizetype(i)];
                const std::string what = std::string(state.name) + ": " + p.items[i].first;
                EXPECT_EQ(a->objectName(), p.items[i].first) << what;
                EXPECT_EQ(a->text(), p.items[i].second) << what;
                EXPECT_TRUE(a->isVisible()) << what;
                EXPECT_TRUE(a->isEnabled()) << what;
                EXPECT_FALSE(a->isChecked()) << what;
                EXPECT_FALSE(a->menu()) << what;
            }
            w->LastPopup()->hide();
        }
        protocolstate().protcreat = 0;
        w->CineImageTimer->stop();
        w->MIPImageTimer->stop();
    }

    // The items act on the object under the press: "Move" and "Resize" start on it, "Delete"
    // takes it off the page and nothing else.
    for (const Popup& p : popups) {
        PopupItem(w, where(p.type), p.move);
        EXPECT_TRUE(w->movepending) << p.move;
        Press(w, Qt::RightButton, {900, 900});  // cancels
        EXPECT_FALSE(w->movepending) << p.move;
        PopupItem(w, where(p.type), p.resize);
        EXPECT_TRUE(w->resizepending) << p.resize;
        Press(w, Qt::RightButton, {900, 900});
        EXPECT_FALSE(w->resizepending) << p.resize;
    }
    for (const Popup& p : popups) {
        const int before = w->displaymanager->ObjectCount();
        PopupItem(w, where(p.type), p.remove);
        EXPECT_EQ(w->displaymanager->ObjectCount(), before - 1) << p.remove;
        for (int n = 1; n <= w->displaymanager->ObjectCount(); ++n)
            EXPECT_NE(w->displaymanager->Entry(n)->type, p.type) << p.remove;
    }
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    EXPECT_EQ(w->displaymanager->Entry(1)->type, kDisplayImage);
}

// A gated tomographic volume: its views step through gates ("Interval/Slice"), and none of
// them offers a slice thickness, not even in the sagittal and coronal views that do for
// ungated volumes.
TEST_F(PageInteractionTest, GatedVolumePopupHidesSliceThicknessInEveryView) {
    const int gates = 4, slices = 8;
    const QString gated = ws.AddImage(study, "Gated slices", DatasetTypeCode::GatedTomographic, 32, 32, gates * slices,
                                      [](int f, int x, int y) { return int16_t(f + x + y); }, 3.0f);
    {
        DatasetFile f = DatasetFile::Open(Dataset(ws.Backend()).GetFilename(gated), DatasetFile::ReadWrite);
        DatasetBlocks b;
        ASSERT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        b.header.nframephase = {int16_t(gates * slices), int16_t(gates), int16_t(slices)};
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
    }
    TProcesWindow* w = Open(study);
    w->ShowDataset(gated);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 3);
    std::array<VolumeImage*, 3> views{};
    for (int i = 0; i < 3; ++i) {
        views[size_t(i)] = dynamic_cast<VolumeImage*>(w->displaymanager->Object(i + 1));
        ASSERT_TRUE(views[size_t(i)]);
        ASSERT_EQ(views[size_t(i)]->Gates(), gates);
    }

    struct Case {
        int view;       // which of the three placed views
        int mode;       // viewing mode set before the press (-1: as placed)
        int width;      // slice width in pixels set before the press (0: as placed)
        int showslice;  // frame stepping through slices (1) or gates (0)
        bool cine;      // the MIP cine runs on this view
        const char* modeitem;
        const char* widthitem;  // the slice-width item ticked, or null for none
    };
    const Case cases[] = {
        {0, -1, 0, 1, false, "SelectVolumeImageTransversalMenu", "VolumeImageSliceWidth1Menu"},
        {1, -1, 25, 1, false, "SelectVolumeImageSagitalMenu", "VolumeImageSliceWidth4Menu"},
        {2, -1, 5, 0, false, "SelectVolumeImageCoronalMenu", "VolumeImageSliceWidth2Menu"},
        {1, kViewMaxProjection, 1, 0, true, "SelectVolumeImageMIPMenu", "VolumeImageSliceWidth1Menu"},
        {2, kViewMeanProjection, 7, 1, false, "SelectVolumeImageIPMenu", nullptr},
    };
    const char* const modeitems[] = {"SelectVolumeImageTransversalMenu", "SelectVolumeImageSagitalMenu",
                                     "SelectVolumeImageCoronalMenu", "SelectVolumeImageMIPMenu", "SelectVolumeImageIPMenu"};
    for (const Case& c : cases) {
        VolumeImage* v = views[size_t(c.view)];
        if (c.mode >= 0) v->SetViewingMode(c.mode);
        if (c.width > 0) v->SetSliceWidthInPixels(c.width);
        v->showslice = c.showslice;
        if (c.cine) {
            w->mipimage = ObjectHandle(v);
            w->MIPImageTimer->start(1000);
        }
        const std::string what = std::string(c.modeitem) + " width " + std::to_string(c.width);
        Press(w, Qt::RightButton, {v->xpos + 5, v->ypos + 5});
        ASSERT_EQ(w->LastPopup(), w->VolumeImageMenu) << what;
        EXPECT_EQ(w->workimage.get(), v) << what;
        EXPECT_EQ(w->MenuItem("VolumeImageSliceWidthMenu")->text(), "Slice thicknes in pixels");
        EXPECT_FALSE(w->MenuItem("VolumeImageSliceWidthMenu")->isVisible()) << what;
        for (const char* m : modeitems) EXPECT_EQ(w->MenuItem(m)->isChecked(), std::strcmp(m, c.modeitem) == 0) << what << " " << m;
        for (int i = 1; i <= 6; ++i) {
            const QString item = QStringLiteral("VolumeImageSliceWidth%1Menu").arg(i);
            EXPECT_EQ(w->MenuItem(item)->isChecked(), c.widthitem && item == c.widthitem) << what << " " << item.toStdString();
        }
        EXPECT_TRUE(w->MenuItem("VolumeImageIntervalOrSliceMenu")->isVisible()) << what;
        EXPECT_EQ(w->MenuItem("VolumeImageSliceMenu")->isChecked(), c.showslice != 0) << what;
        EXPECT_EQ(w->MenuItem("VolumeImageIntervalMenu")->isChecked(), c.showslice == 0) << what;
        EXPECT_FALSE(w->MenuItem("VolumeImageCTWindowsMenu")->isVisible()) << what;
        if (c.cine) {
            EXPECT_TRUE(w->MenuItem("MIPTimerOnOffMenu")->isChecked()) << what;
        }
        EXPECT_TRUE(w->MenuItem("DeleteVolumeImageMenu")->isEnabled()) << what;
        EXPECT_TRUE(w->MenuItem("VolumeImageSelectedMenu")->isEnabled()) << what;
        w->LastPopup()->hide();
        if (c.cine) {
            w->MIPImageTimer->stop();
            // The cine stopped: the next popup of that view takes the tick off.
            Press(w, Qt::RightButton, {v->xpos + 5, v->ypos + 5});
            EXPECT_FALSE(w->MenuItem("MIPTimerOnOffMenu")->isChecked()) << what;
            w->LastPopup()->hide();
        }
    }
}

TEST_F(PageInteractionTest, ColourMapsAndColourBarLevels) {
    TProcesWindow* w = Open(study);
    Image* a = Place(w, square, 128, 128);
    Image* b = Place(w, square, 128, 128);
    ASSERT_TRUE(a && b);
    const int maximum = a->GetImageMax();
    ASSERT_EQ(maximum, 254);

    // "2 Colormaps" through the picker, recorded with the names chosen.
    Record();
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<TSelectColormapDlg*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        for (const char* name : {"Red test", "Rainbow test"}) {
            for (int r = 0; r < dlg->SelectColormapStringGrid->rowCount(); ++r)
                if (dlg->SelectColormapStringGrid->item(r, 0)->text().trimmed() == name) dlg->SelectColormapStringGrid->selectRow(r);
            dlg->Select();
        }
        dlg->Ok();
    });
    w->MenuItem("TwoColormapsMenu")->trigger();
    EXPECT_EQ(Recorded(), (QStringList{"1131;2 Colormaps", "Red test", "Rainbow test"}));
    protocolstate().protcreat = 0;
    EXPECT_EQ(w->ncolormaps, 2);
    EXPECT_EQ(w->colormapname[0], "Red test");
    EXPECT_EQ(w->colormaptable[1], TestColorMap());
    EXPECT_EQ(w->colorbartable, RedMap());

    // A double click on the colour bar shows the next map, and after the last the first.
    QTest::mouseDClick(w->ColorBar, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(w->colorbarmap, 1);
    EXPECT_EQ(w->colorbartable, TestColorMap());
    QTest::mouseDClick(w->ColorBar, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(w->colorbarmap, 0);
    EXPECT_EQ(w->colorbartable, RedMap());

    // The second image takes map 2 through its popup.
    PopupItem(w, {140, 10}, "Colormap2Menu");
    EXPECT_EQ(b->colormapnbr, 2);
    EXPECT_EQ(b->colormap, TestColorMap());

    // Dragging the right half 30 pixels to the left lowers the upper level by 30 and sets
    // the window of the selected images of the bar's map.
    a->selectmark = 1;
    b->selectmark = 1;
    const int bupper = b->upperlevel;
    QTest::mousePress(w->ColorBar, Qt::LeftButton, {}, QPoint(200, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(170, 10), w->ColorBar->mapToGlobal(QPointF(170, 10)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w->ColorBar, &move);
    QTest::mouseRelease(w->ColorBar, Qt::LeftButton, {}, QPoint(170, 10));
    EXPECT_EQ(w->upperlevel, 70);
    EXPECT_EQ(w->UpperLevelText->text(), "70");
    EXPECT_EQ(a->upperlevel, maximum * 70 / 100);
    EXPECT_EQ(a->lowerlevel, 0);
    EXPECT_EQ(b->upperlevel, bupper);  // another map
    // A wheel turn of 120 adds 1 to the level the last press chose.
    QWheelEvent wheel(QPointF(100, 10), w->ColorBar->mapToGlobal(QPointF(100, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->ColorBar, &wheel);
    EXPECT_EQ(w->upperlevel, 71);
    EXPECT_EQ(a->upperlevel, maximum * 71 / 100);
    // The left half drags the lower level.
    QTest::mousePress(w->ColorBar, Qt::LeftButton, {}, QPoint(50, 10));
    QMouseEvent lower(QEvent::MouseMove, QPointF(60, 10), w->ColorBar->mapToGlobal(QPointF(60, 10)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w->ColorBar, &lower);
    EXPECT_EQ(w->lowerlevel, 10);
    EXPECT_EQ(w->LowerLevelText->text(), "10");
    EXPECT_EQ(a->lowerlevel, maximum * 10 / 100);
    // An image that is not selected keeps its window.
    a->selectmark = 0;
    const int aupper = a->upperlevel;
    QApplication::sendEvent(w->ColorBar, &wheel);
    EXPECT_EQ(w->lowerlevel, 11);
    EXPECT_EQ(a->upperlevel, aupper);
}

TEST_F(PageInteractionTest, DeleteLetsGoOfEveryReferenceAndClearStopsTimers) {
    TProcesWindow* w = Open(study);
    Image* a = Place(w, square, 128, 128);
    Image* c = Place(w, small, 64, 64);
    ASSERT_TRUE(a && c);
    a->selectmark = 1;
    a->ShowXYcursor();
    w->framescrollimage = ObjectHandle(a);
    w->mipimage = ObjectHandle(a);
    w->workimage = ObjectHandle(a);
    w->GetImageCursorList();
    ASSERT_EQ(w->imagelist.size(), 1u);
    w->CineImageTimer->start(1000);
    w->MIPImageTimer->start(1000);

    Record();
    PopupItem(w, {10, 10}, "DeleteImageMenu");
    EXPECT_EQ(Recorded(), (QStringList{"1020;Delete", "1"}));
    protocolstate().protcreat = 0;
    EXPECT_EQ(w->displaymanager->ObjectCount(), 1);
    EXPECT_FALSE(w->framescrollimage);
    EXPECT_FALSE(w->mipimage);
    EXPECT_FALSE(w->workimage);
    EXPECT_TRUE(w->imagelist.empty());
    EXPECT_FALSE(w->CineImageTimer->isActive());
    EXPECT_FALSE(w->MIPImageTimer->isActive());
    EXPECT_EQ(w->displaymanager->Object(1), c);

    // The replayed delete goes the same way: the bound image is let go of.
    w->framescrollimage = ObjectHandle(c);
    Replay(w, {"1020;Delete", "1"});
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
    EXPECT_FALSE(w->framescrollimage);

    // "Clear" stops every animation before the objects go.
    Image* d = Place(w, square, 128, 128);
    ASSERT_TRUE(d);
    w->CineImageTimer->start(1000);
    w->DualVolumeMIPImageTimer->start(1000);
    w->imagelist.emplace_back(d);
    Record();
    w->ClearReportButton->click();
    EXPECT_EQ(Recorded(), (QStringList{"1100;Clear"}));
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
    EXPECT_FALSE(w->CineImageTimer->isActive());
    EXPECT_FALSE(w->DualVolumeMIPImageTimer->isActive());
    EXPECT_TRUE(w->imagelist.empty());
}

TEST_F(PageInteractionTest, ProtocolRecordedFromGesturesReplaysToTheSamePage) {
    // The other study has its own datasets of the same kind.
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500202-4321");
    const QString osquare = ws.AddImage(other, "Anterior", 0, 128, 128, 1, Ramp);
    const QString osmall = ws.AddImage(other, "Small", 0, 64, 64, 1, Ramp);

    TProcesWindow* w = Open(study);
    ASSERT_TRUE(Place(w, square, 128, 128));
    ASSERT_TRUE(Place(w, small, 64, 64));
    Record();
    PopupItem(w, {40, 40}, "Zoom200Menu");
    PopupItem(w, {40, 40}, "PanMenu");
    Drag(w, {50, 50}, {45, 40});
    Press(w, Qt::RightButton, {50, 50});  // ends the pan: recorded now
    PopupItem(w, {140, 10}, "MoveImageMenu");
    Hover(w, {400, 500});
    Press(w, Qt::LeftButton, {400, 500});
    PopupItem(w, {380, 480}, "ResizeImage200Menu");
    PopupItem(w, {380, 480}, "ImageNameMenu");
    PopupItem(w, {10, 10}, "ImageSelectedMenu");
    PopupItem(w, {10, 10}, "ResizeImageManuallyMenu");
    Hover(w, {199, 99});
    Press(w, Qt::LeftButton, {199, 99});
    const QStringList lines = Recorded();
    const QStringList after = DumpPageObjects(*w->displaymanager);
    EXPECT_EQ(lines, (QStringList{"1018 5;200 %", "1", "1019 0;Pan", "1", "37 42", "1024;Move", "2", "336 436",
                                  "1029 4;200 %", "2", "256 256", "1022;Image name on/off", "2", "1033 0;Selected", "1",
                                  "1024 1;Manually", "1", "100 100"}));
    ASSERT_EQ(after.size(), 2);
    EXPECT_TRUE(after[0].contains("zoom 200 pan 37,42")) << after[0].toStdString();

    TProcesWindow* v = Open(other);
    ASSERT_TRUE(Place(v, osquare, 128, 128));
    ASSERT_TRUE(Place(v, osmall, 64, 64));
    MessageCapture messages;
    Replay(v, lines);
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(DumpPageObjects(*v->displaymanager), after);
}

TEST_F(PageInteractionTest, ReplayedNumbersOutOfRangeStopWithAMessage) {
    struct Case {
        QStringList lines;
        const char* message;
    };
    const Case cases[] = {
        {{"1019 0;Pan", "1", "999 5"}, "Protocol-error!! Replayed value out of range: pan offsets 999 5"},
        {{"1029 1;50 %", "1", "5000 64"}, "Protocol-error!! Replayed value out of range: size 5000 x 64"},
        {{"1024;Move", "1", "-4 20"}, "Protocol-error!! Page position -4 20 is outside the page"},
        {{"1024 1;Manually", "1", "0 64"}, "Protocol-error!! Object size 0 x 64 does not fit the page"},
        {{"1020;Delete", "7"}, "Protocol-error!! Page object 7 does not exist"},
        {{"1018 5;200 %", "3"}, "Protocol-error!! Page object 3 does not exist"},
        {{"1018 12;200 %", "1"}, "Protocol-error!! Page object 1 is not of the expected kind"},
        {{"1030 4;Colormap4", "1"}, "Protocol-error!! Replayed value out of range: colour map 4 of 1"},
        {{"1022;Image name on/off", "x"}, "Protocol-error!! Page object number expected"},
    };
    TProcesWindow* w = Open(study);
    for (const Case& c : cases) {
        w->ClearPage();
        Image* a = Place(w, square, 128, 128);
        ASSERT_TRUE(a);
        const QStringList before = DumpPageObjects(*w->displaymanager);
        MessageCapture messages;
        Replay(w, c.lines);
        ASSERT_EQ(messages.Messages().size(), 1) << c.lines.join(" | ").toStdString();
        EXPECT_EQ(messages.Messages()[0], c.message);
        EXPECT_EQ(DumpPageObjects(*w->displaymanager), before) << c.lines.join(" | ").toStdString();
        EXPECT_EQ(w->StatusBarText->text(), "Protocol stopped") << c.lines.join(" | ").toStdString();
    }
}

}  // namespace
}  // namespace scint
