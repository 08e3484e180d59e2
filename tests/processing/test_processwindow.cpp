// The processing window on a local catalogue: a dataset shown through its colour map,
// activation and closing, the protocol timer, replayed page steps and the menu items whose
// functions are not there yet.
#include "app/hint.h"
#include "app/mainwindow.h"
#include "app/processingwindowfactory.h"
#include "display/displaymanager.h"
#include "display/image.h"
#include "display/report.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "processing/currentwindow.h"
#include "processing/processwindow.h"
#include "protocol/fakehost.h"
#include "protocol/functiontable.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "pw_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/statements.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QStatusTipEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

using pwtest::TestColorMap;

// The colour-map index of a page colour; -1 when the colour is no entry of the map. The
// page draws images with smoothing, so a colour may blend two neighbouring entries: the
// test map's entries are told apart by red, and green and blue may be off by 2.
int MapIndex(const ColorMapData& map, QRgb c) {
    // The red channel is the index itself, so no search is needed: entry i lies at bytes 3i to
    // 3i+2 of the map. A pixel with red 17 is compared with bytes 52 and 53 for its green and
    // blue.
    const int i = qRed(c);
    if (std::abs(qGreen(c) - map[size_t(3 * i + 1)]) > 2 || std::abs(qBlue(c) - map[size_t(3 * i + 2)]) > 2) return -1;
    return i;
}

// A ramp along x of a 128-wide matrix: 0 at the left edge, 254 at the right.
int16_t Ramp(int, int x, int) { return int16_t(2 * x); }

// Closing leaves the deletion as a posted event, and the tests that use this run no event loop to
// deliver it. Sending the deferred deletes with a null receiver carries them out for every object
// at once, so the pointer dangles on return; a caller that wants to check the window is gone must
// hold a QPointer.
void DeleteLater(QWidget* w) {
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each test starts from a workstation with one colour map, named as the default, one study and one
// static 128 x 128 ramp image. The settings are in place before a window exists; a test that needs
// others changes them before it calls Open, because the window takes them up when it is made.
class ProcesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws.AddColorMap("Rainbow test", TestColorMap());
        ws.SetIni("palette", "default", "Rainbow test");
        study = ws.AddStudy("Bone scan", "Test^Patient", "19450101-1234");
        image = ws.AddImage(study, "Anterior", 0, 128, 128, 1, Ramp);
    }
    // A test may already have closed its windows, in which case the QPointer is null and must be
    // skipped. The others are deleted here rather than by a destructor, so that they go while the
    // workstation they were opened on still exists.
    void TearDown() override {
        for (const QPointer<TProcesWindow>& w : windows)
            if (w) delete w.data();
    }
    // A window for a study, as the main window makes it.
    TProcesWindow* Open(const QString& studyId, ProtocolLibrary* library = nullptr) {
        auto* w = new TProcesWindow(nullptr, settings().windownbr, studyId, library);
        // The window is handed the count as it stood before it was opened, and the count rises
        // only afterwards. Closing a window is expected to lower it again, so two opened windows
        // give 2 and closing both gives 0.
        ++settings().windownbr;
        windows.append(w);
        w->show();
        return w;
    }
    // Objects on the page are numbered from 1, not 0. The cast gives null when the object is not
    // an Image, so callers that use the result directly first assert how many objects the page
    // holds.
    static Image* PageImage(TProcesWindow* w, int number = 1) {
        return dynamic_cast<Image*>(w->displaymanager->Object(number));
    }

    pwtest::Workstation ws;
    QString study, image;
    QList<QPointer<TProcesWindow>> windows;
};

TEST_F(ProcesWindowTest, DatasetShowsOnThePageThroughItsColourMap) {
    TProcesWindow* w = Open(study);
    EXPECT_EQ(w->colormapname[0], "Rainbow test");
    w->ShowDataset(image);

    DisplayManager& page = *w->displaymanager;
    ASSERT_EQ(page.ObjectCount(), 1);
    const PageEntry* e = page.Entry(1);
    ASSERT_TRUE(e);
    // 128 x 128 fitted to the 768-wide band of an empty 768 x 1024 page.
    EXPECT_EQ(e->x, 0);
    // The image is square, so fitting it to the width of 768 gives a height of 768 too: each
    // matrix pixel becomes 6 x 6 page pixels, and rows 768 to 1023 stay empty.
    EXPECT_EQ(e->y, 0);
    EXPECT_EQ(e->width, 768);
    EXPECT_EQ(e->height, 768);

    const ColorMapData map = TestColorMap();
    const QImage& canvas = page.Canvas();
    // Every pixel of the image is an entry of the colour map, and the entries grow with the
    // ramp from the first to the last.
    for (int y : {10, 300, 700}) {  // away from the selection marks in the corners
        // Starting below the lowest valid index lets the first column pass the check for growth
        // with entry 0. Each row starts afresh, since the ramp runs along x only.
        int previous = -1;
        QSet<int> seen;
        for (int x = 0; x < 768; ++x) {
            const int i = MapIndex(map, canvas.pixel(x, y));
            ASSERT_GE(i, 0) << "pixel " << x << "," << y << " is not a colour of the map";
            EXPECT_GE(i, previous) << x << "," << y;
            previous = i;
            seen.insert(i);
        }
        EXPECT_EQ(MapIndex(map, canvas.pixel(0, y)), 0);
        // The ramp ends at 254, yet its right edge must reach entry 255: values are scaled to the
        // range of the image and not used as indices directly.
        EXPECT_EQ(MapIndex(map, canvas.pixel(767, y)), 255);
        // The matrix has 128 columns with 128 different values. Asking for more than 100 different
        // entries leaves room for smoothing, but fails if the map were reduced to a few coarse
        // steps.
        EXPECT_GT(seen.size(), 100);
    }
    // Below the image the page is black.
    EXPECT_EQ(canvas.pixel(100, 900), qRgb(0, 0, 0));

    // The colour bar shows the same map, one column per entry.
    const QImage bar = w->ColorBarImage();
    ASSERT_EQ(bar.size(), QSize(256, 32));
    // Row 16 is halfway down the bar. With 256 columns for 256 entries, column j must hold entry
    // j, so the first and last columns are checked along with two in between.
    for (int j : {0, 17, 128, 255}) EXPECT_EQ(MapIndex(map, bar.pixel(j, 16)), j);

    // The window as the user sees it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The picture is only checked for having been written; its content is not compared with
    // anything. The wait before it makes sure the window has been shown when it is grabbed.
    const QImage shot = w->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(SCINT_BINARY_DIR "/processing-window.png")));
}

TEST_F(ProcesWindowTest, MissingDefaultColourMapShowsGreyLevels) {
    ws.SetIni("palette", "default", "No such map");
    TProcesWindow* w = Open(study);
    EXPECT_EQ(w->colormapname[0], "Default colormap");
    w->ShowDataset(image);
    const QRgb right = w->displaymanager->Canvas().pixel(767, 10);
    EXPECT_EQ(right, qRgb(255, 255, 255));
    // Column 384 is matrix column 64 (384 / 6) with the value 128, about half the maximum of 254.
    // Equal red, green and blue prove a grey level, and the lower bound rules out a page that is
    // merely black.
    const QRgb mid = w->displaymanager->Canvas().pixel(384, 10);
    EXPECT_EQ(qRed(mid), qGreen(mid));
    EXPECT_EQ(qGreen(mid), qBlue(mid));
    EXPECT_GT(qRed(mid), 50);
}

TEST_F(ProcesWindowTest, DynamicDatasetShowsOneImagePerFrameWhileThereIsRoom) {
    // The frame number enters the pixel value, so frames differ in content; what the test checks,
    // though, is the frame number each page object carries.
    const QString dyn = ws.AddImage(study, "Dynamic", 1, 128, 128, 30, [](int f, int x, int) { return int16_t(f * 10 + x); });
    TProcesWindow* w = Open(study);
    w->ShowDataset(dyn);
    // 6 x 8 places of 128 x 128 on a 768 x 1024 page: all 30 frames fit, in frame order.
    ASSERT_EQ(w->displaymanager->ObjectCount(), 30);
    EXPECT_EQ(PageImage(w, 1)->curframe, 1);
    EXPECT_EQ(PageImage(w, 30)->curframe, 30);
    // Six places of 128 fill the width of 768, so object 7 is the first of the second row and must
    // start at y = 128.
    EXPECT_EQ(w->displaymanager->Entry(7)->y, 128);
}

TEST_F(ProcesWindowTest, RGBDatasetWiderThanThePageWidensIt) {
    const QString rgb = ws.AddRGB(study, "Screen", 1000, 200, [](int x, int) { return x < 500 ? 0xFF0000u : 0x0000FFu; });
    TProcesWindow* w = Open(study);
    w->ShowDataset(rgb);
    // The page width is held by the window, by its display manager and by the widget that shows
    // the page. All three have to follow when a dataset widens the page, or drawing and display
    // would disagree.
    EXPECT_EQ(w->pagewidth, 1008);
    EXPECT_EQ(w->displaymanager->pagewidth, 1008);
    EXPECT_EQ(w->ReportImage->width(), 1008);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    EXPECT_EQ(w->displaymanager->Entry(1)->type, kDisplayRGBImage);
    // The colour changes at column 500, so columns 100 and 900 lie far from the border and a small
    // shift or some smoothing there cannot upset the check.
    EXPECT_EQ(w->displaymanager->Canvas().pixel(100, 100), qRgb(255, 0, 0));
    EXPECT_EQ(w->displaymanager->Canvas().pixel(900, 100), qRgb(0, 0, 255));
    EXPECT_FALSE(w->pacsfilename.isEmpty());
    // The file name is kept for the PACS hand-off until the next function ends.
    w->EndFunction();
    EXPECT_TRUE(w->pacsfilename.isEmpty());
}

TEST_F(ProcesWindowTest, TomographicDatasetShowsThreeViewsOrItsProjections) {
    // A ball around column 32, row 32 and frame 16: the value is 200 less the squared distance,
    // cut off at 0, so it vanishes from a distance of about 14.2 and stays clear of the borders of
    // the volume.
    const auto blob = [](int f, int x, int y) { return int16_t(std::max(0, 200 - (x - 32) * (x - 32) - (y - 32) * (y - 32) - (f - 16) * (f - 16))); };
    const QString slices = ws.AddImage(study, "Slices", 4, 64, 64, 32, blob, 4.0f);
    // Type, size and pixels are the same as for the slices. Only the last argument differs, 4.0
    // against 0.0, and that alone decides between three views of a volume and a single image.
    const QString projections = ws.AddImage(study, "Projections", 4, 64, 64, 32, blob, 0.0f);
    TProcesWindow* w = Open(study);
    w->ShowDataset(slices);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 3);
    for (int n = 1; n <= 3; ++n) {
        const PageEntry* e = w->displaymanager->Entry(n);
        EXPECT_EQ(e->type, kDisplayVolumeImage);
        // Three views of 256 share the page width of 768.
        EXPECT_EQ(e->width, 256);
        EXPECT_EQ(e->height, 256);
    }
    EXPECT_EQ(PageImage(w, 1)->xycursor, 1);
    EXPECT_EQ(PageImage(w, 2)->sliceticks, 1);

    // The page is emptied first so that the count and object number 1 below refer to the
    // projections alone.
    w->ClearPage();
    w->ShowDataset(projections);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    EXPECT_EQ(w->displaymanager->Entry(1)->type, kDisplayImage);
    EXPECT_EQ(PageImage(w, 1)->showframenbr, 1);
}

TEST_F(ProcesWindowTest, ReportDatasetRebuildsItsPage) {
    QByteArray page;
    {
        TProcesWindow* w = Open(study);
        w->ShowDataset(image);
        ReportFrame frame;
        frame.colormapnames = QStringList{"Rainbow test"};
        frame.pagewidth = w->displaymanager->pagewidth;
        frame.pageheight = w->displaymanager->pageheight;
        // The page is written out while its window still exists, and the window is then closed.
        // The second window therefore has nothing but the stored bytes to rebuild the page from.
        page = WriteReportPage(frame, *w->displaymanager, 403);
        DeleteLater(w);
    }
    const QString report = ws.AddRaw(study, "Report", 13, 0, 0, 1, 0, page);
    ws.SetIni("palette", "default", "");  // the report names its own map
    TProcesWindow* w = Open(study);
    // Before the report is loaded the window has the fallback map, so the name found afterwards
    // can only have come from the report.
    EXPECT_EQ(w->colormapname[0], "Default colormap");
    w->ShowDataset(report);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    EXPECT_EQ(w->colormapname[0], "Rainbow test");
    const ColorMapData map = TestColorMap();
    const QImage& canvas = w->displaymanager->Canvas();
    EXPECT_EQ(MapIndex(map, canvas.pixel(1, 300)), 0);
    EXPECT_GE(MapIndex(map, canvas.pixel(766, 300)), 250);
}

TEST_F(ProcesWindowTest, CtrlAltSStopsAReplay) {
    test::MemoryLibrary library;
    // A protocol text opens with its name after a semicolon, goes on with steps of the form
    // number, optional sub-number and caption, and ends with step 0. The print step waits for the
    // user, which keeps the replay open long enough to be stopped by the keys.
    library.texts["Print it"] = {";Print it", "1600 1;Print", "0;End"};
    TProcesWindow* w = Open(study, &library);
    MessageCapture messages;
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);  // no replay: nothing
    EXPECT_TRUE(messages.Messages().isEmpty());
    w->StartProtocol("Print it");
    // One tick run by hand takes the replay to the print step. The protocol must still count as
    // running there, otherwise the key press below would have nothing to stop.
    w->ProtocolManager();
    ASSERT_EQ(protocolstate().protocol, 1);
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(protocolstate().protocol, 0);
    EXPECT_EQ(messages.Messages(), QStringList{"Protocol stopped!"});
    EXPECT_EQ(w->StatusBarText->text(), "Protocol stopped");
    EXPECT_EQ(w->windowTitle(), w->studytext);
}

TEST_F(ProcesWindowTest, UnknownDatasetShowsNothing) {
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    // An id that is not in the catalogue is passed over silently: the page stays empty and the
    // user gets no message.
    w->ShowDataset("NOSUCHID");
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
    EXPECT_TRUE(messages.Messages().isEmpty());
}

TEST_F(ProcesWindowTest, ActivationMakesTheWindowCurrentAndClosingForgetsIt) {
    TProcesWindow* first = Open(study);
    const QString other = ws.AddStudy("Thyroid", "Other^Patient", "19600202-2222");
    TProcesWindow* second = Open(other);
    // ProcesWindow() names the second window before the test has activated either of them.
    // ThisProces() is a separate notion, and is checked only after a call to FormActivate.
    EXPECT_EQ(ProcesWindow(), second);
    EXPECT_EQ(settings().windownbr, 2);
    EXPECT_EQ(current().OpenStudyIDs, (QStringList{study, other}));

    second->FormActivate();
    EXPECT_EQ(ThisProces(), second);
    EXPECT_EQ(current().CurStudyID, other);

    // The handler is called directly, so the result does not depend on the window system handing
    // over the focus. One call has to switch everything together: window, page, scratchpad,
    // canvas, study and patient.
    first->FormActivate();
    EXPECT_EQ(ThisProces(), first);
    EXPECT_EQ(ActiveProcesWindow(), first);
    EXPECT_EQ(Display(), first->displaymanager.get());
    EXPECT_EQ(Scratchpad(), first->registers.get());
    EXPECT_EQ(ThisCanvas(), &first->displaymanager->Canvas());
    EXPECT_EQ(current().CurStudyID, study);
    EXPECT_EQ(current().InitialStudyID, study);
    EXPECT_EQ(current().CurPatientID, "19450101-1234");

    // The active window goes by its close box: nothing names it any more.
    QPointer<TProcesWindow> gone(first);
    DeleteLater(first);
    ASSERT_TRUE(gone.isNull());
    // Although a second window is still open, it does not become active by itself: the pointers
    // tied to the active window go to null and stay there until another window is activated.
    EXPECT_EQ(ThisProces(), nullptr);
    EXPECT_EQ(Display(), nullptr);
    EXPECT_EQ(Scratchpad(), nullptr);
    EXPECT_EQ(ThisCanvas(), nullptr);
    // ProcesWindow() and ReportBitmap(), in contrast, name the window that is left, and become
    // null only when the last one has gone.
    EXPECT_EQ(ProcesWindow(), second);
    EXPECT_EQ(ReportBitmap(), &second->displaymanager->Canvas());
    EXPECT_EQ(settings().windownbr, 1);
    EXPECT_EQ(current().OpenStudyIDs, QStringList{other});

    // The last one goes by its Close button.
    QPointer<TProcesWindow> last(second);
    second->FormActivate();
    QTest::mouseClick(second->SpeedButton1, Qt::LeftButton);
    // The click only closes the window; as in DeleteLater, the deletion it posted has to be
    // carried out by hand before the pointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(last.isNull());
    EXPECT_EQ(ThisProces(), nullptr);
    EXPECT_EQ(ProcesWindow(), nullptr);
    EXPECT_EQ(ReportBitmap(), nullptr);
    EXPECT_EQ(Display(), nullptr);
    EXPECT_EQ(settings().windownbr, 0);
}

// The protocol state is shared by the whole program and outlives a window. If closing did not
// clear it, the next window would find a replay marked as running that nobody drives any more.
TEST_F(ProcesWindowTest, ClosingAWindowEndsItsReplay) {
    struct Case {
        const char* what;
        int ticks;  // ticks before closing: 0 = running with its timer armed, 1 = waiting at a print step
    };
    for (const Case& c : {Case{"running", 0}, Case{"waiting", 1}}) {
        test::MemoryLibrary library;
        library.texts["Print it"] = {";Print it", "1600 1;Print", "0;End"};
        TProcesWindow* w = Open(study, &library);
        w->StartProtocol("Print it");
        ASSERT_EQ(protocolstate().protocol, 1) << c.what;
        for (int i = 0; i < c.ticks; ++i) w->ProtocolManager();
        // The timer is armed from the start of the protocol, and the step that waits for the user
        // stops it. The two cases thus cover a window closed with and without a tick still to
        // come.
        EXPECT_EQ(w->ProtocolTimer->isActive(), c.ticks == 0) << c.what;
        DeleteLater(w);
        EXPECT_EQ(protocolstate().protocol, 0) << c.what;
        EXPECT_EQ(protocolstate().runner, nullptr) << c.what;
    }
}

TEST_F(ProcesWindowTest, ProtocolTimerRunsOneStepPerTick) {
    // The interval is read when the window is made, so the entry has to be written before Open.
    ws.SetIni("protocol", "protocoltimerinms", "7");
    test::MemoryLibrary library;
    library.texts["Tiny"] = {";Tiny", "2003;First", "1024 7;Second", "2003;Third", "0;The end"};
    TProcesWindow* w = Open(study, &library);
    EXPECT_EQ(w->ProtocolTimer->interval(), 7);
    QList<int> lineAfterTick;
    // Slots run in the order they were connected. This one is added after the window was made, so
    // it sees the line number the window's own step has left: 2 after the name line and the first
    // step, then 3, 4 and 5 with the end step.
    QObject::connect(w->ProtocolTimer, &QTimer::timeout, w, [&] { lineAfterTick.append(protocolstate().curprotocolline); });
    w->StartProtocol("Tiny");
    EXPECT_TRUE(w->ProtocolTimer->isActive());
    ASSERT_TRUE(SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; }));
    // The first tick reads the name line and the first step; every other tick one step.
    EXPECT_EQ(lineAfterTick, (QList<int>{2, 3, 4, 5}));
    EXPECT_FALSE(w->ProtocolTimer->isActive());
    // The caption of the closing step 0 is what remains in the status bar after a replay that ran
    // to its end; a stopped one leaves "Protocol stopped" instead.
    EXPECT_EQ(w->StatusBarText->text(), "The end");
    EXPECT_EQ(w->windowTitle(), w->studytext);
}

TEST_F(ProcesWindowTest, ReplayedStepsOfMissingFunctionsStopOrWait) {
    struct Case {
        const char* step;
        int protocolAfter;
        const char* message;  // start of the message shown, or empty
    };
    // A function whose item is there but not built yet (whichever that is now).
    QString missingStep, missingMessage;
    {
        TProcesWindow* w = Open(study);
        for (const FunctionRow& row : FunctionTable()) {
            // The row must lead to one definite, recordable step, so rows without an item, without
            // a record or open to any sub-code are of no use. Codes from 5000 on are left out
            // because they are refused for another reason in this study, as the last two cases
            // show.
            if (!row.item || !row.record || row.subcode == kAnySubcode || row.code == 1000 || row.code >= 5000) continue;
            if (StepItem(row.code, row.subcode).kind != StepKind::Item) continue;
            QAction* item = w->MenuItem(QLatin1String(row.item));
            // An item with a handler is a working function and would run instead of giving the
            // message. If every item has one, the step stays empty and the first case falls back
            // to the unknown function 1026.
            if (!item || w->HasHandler(item)) continue;
            missingStep = RecordedStepLine(row, QStringLiteral("Not yet"));
            missingMessage = QStringLiteral("Protocol-error!! Function %1 %2 (Not yet) is not available").arg(row.code).arg(row.subcode);
            break;
        }
        DeleteLater(w);
    }
    // The cases keep bare char pointers into these two arrays, so the arrays must live as long as
    // the cases do.
    const QByteArray step = missingStep.toLatin1(), message = missingMessage.toLatin1();
    const Case cases[] = {
        {step.isEmpty() ? "1026;Unknown" : step.constData(), 0,
         step.isEmpty() ? "Protocol-error!! Illegal funktion: 1026 0" : message.constData()},
        {"1026;Unknown", 0, "Protocol-error!! Illegal funktion: 1026 0"},
        {"1012 99;No such item", 1, ""},  // a sub-code without item waits
        {"5000;Renography", 0, "Protocol-error!! Renography function 5000 0 in a study that is not a renography study"},
        {"5030;Options", 0, "Protocol-error!! Renography function 5030 0 in a study that is not a renography study"},
    };
    for (const Case& c : cases) {
        test::MemoryLibrary library;
        library.texts["P"] = {";P", c.step, "0;End"};
        TProcesWindow* w = Open(study, &library);
        MessageCapture messages;
        w->StartProtocol("P");
        // A single call reads the name line and the step under test. Whether the step then stops
        // the replay or waits, the timer must be off; only the protocol flag tells the two apart.
        w->ProtocolManager();
        EXPECT_EQ(protocolstate().protocol, c.protocolAfter) << c.step;
        EXPECT_FALSE(w->ProtocolTimer->isActive()) << c.step;
        if (*c.message) {
            ASSERT_EQ(messages.Messages().size(), 1) << c.step;
            EXPECT_TRUE(messages.Messages()[0].startsWith(c.message)) << messages.Messages()[0].toStdString();
        } else {
            EXPECT_TRUE(messages.Messages().isEmpty()) << c.step;
        }
        if (c.protocolAfter == 0) {
            EXPECT_EQ(w->StatusBarText->text(), "Protocol stopped") << c.step;
        }
        DeleteLater(w);
        // The state is shared between the cases, so it is reset for the next one, in particular
        // after the case that was left waiting.
        ResetProtocolState();
    }
}

TEST_F(ProcesWindowTest, MenuItemsOfMissingFunctionsAreDisabled) {
    TProcesWindow* w = Open(study);
    // Every item of a function that is not built yet (whichever those are now) is disabled.
    for (const FunctionRow& row : FunctionTable()) {
        // Several rows may have no item, and a named item may be absent from the menus. Both give
        // null and are passed over.
        QAction* a = row.item ? w->MenuItem(QLatin1String(row.item)) : nullptr;
        if (a && !w->HasHandler(a)) {
            EXPECT_FALSE(a->isEnabled()) << row.item;
        }
    }
    // The item can be looked up although its menu is hidden: this study is not a renography study,
    // so the whole menu is invisible as well as the item disabled.
    QAction* reno = w->MenuItem("RenographyFirstProcessingMenu");
    ASSERT_TRUE(reno);
    EXPECT_FALSE(reno->isEnabled());
    const char* enabled[] = {"ExitMenu", "SetPageSizeManualyMenu", "SetPageSize1536X2048Menu", "EditScratchpadEquationMenu",
                             "InsertScratchpadDataMenu", "SelectProtocolMenu", "CreateProtocolMenu", "EndProtocolMenu",
                             "TestProtocolMenu", "ShowProtocolTextMenu", "OneColormapMenu", "EraseReportMenu",
                             "SelectAllImagesMenu", "ChangeStudyMenu", "EditStudyHeaderMenu", "LoadReportMenu",
                             "SaveReportMenu", "SaveReportAsJPEGFileMenu", "PrintReportMenu", "SendReportToPACSMenu",
                             "DisplayCurvesMenu", "DisplayProfilesMenu", "EditCurvePanelMenu", "EditProfilePanelMenu",
                             "CreateCurvesFromROIMenu", "CurveLogarithmMenu", "CurveSmoothingMenu", "ViewCurvesMenu",
                             "ViewProfilesMenu",
                             "SelectStaticImagesMenu", "SelectMaxSizeStaticImagesMenu", "CineImageMenu", "Snake24_128Menu"};
    for (const char* name : enabled) {
        QAction* a = w->MenuItem(name);
        ASSERT_TRUE(a) << name;
        EXPECT_TRUE(a->isEnabled()) << name;
    }
    EXPECT_FALSE(w->EditExitButton->isEnabled());
    EXPECT_TRUE(w->CineImageButton->isEnabled());
    // Captions as the user reads them.
    EXPECT_EQ(w->MenuItem("CurveLogarithmMenu")->text(), "Log");
    EXPECT_EQ(w->MenuItem("SetPageSize1152X1280Menu")->text(), "1152 x 1280");
    EXPECT_FALSE(w->RenographyMenu->menuAction()->isVisible());

    // Text editing turns the menus off and back to what each item was.
    w->DisableMenues();
    EXPECT_FALSE(w->ImagesMenu->menuAction()->isEnabled());
    EXPECT_FALSE(w->SpeedButton1->isEnabled());
    w->EnableMenues();
    EXPECT_TRUE(w->ImagesMenu->menuAction()->isEnabled());
    EXPECT_TRUE(w->SpeedButton1->isEnabled());
    EXPECT_TRUE(w->CineImageButton->isEnabled());  // as it was
    EXPECT_TRUE(w->CopyReportToClipboardButton->isEnabled());
}

TEST_F(ProcesWindowTest, BoundItemsReplayThroughTheirHandler) {
    test::MemoryLibrary library;
    library.texts["P"] = {";P", "1001 1;Maximal size", "0;End"};
    TProcesWindow* w = Open(study, &library);
    QAction* item = w->MenuItem("SelectMaxSizeStaticImagesMenu");
    QList<QString> senders;
    // The handler ends with EndFunction, as a page function does, after which the replay can move
    // on to its end step. The action it receives shows which item the step 1001 1 was resolved to.
    w->BindMenuItem(item, [&](QAction* s) {
        senders.append(s->objectName());
        w->EndFunction();
    });
    EXPECT_TRUE(item->isEnabled());
    w->StartProtocol("P");
    ASSERT_TRUE(SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; }));
    EXPECT_EQ(senders, QList<QString>{"SelectMaxSizeStaticImagesMenu"});
    // Triggered from the menu, the item runs through the same handler as in the replay, so the
    // list grows from one entry to two.
    item->trigger();
    EXPECT_EQ(senders.size(), 2);
}

TEST_F(ProcesWindowTest, DynamicMenusComeFromTheIniAndTheStudyKind) {
    IniFile ini(ws.IniPath());
    // In place of the windows the shipped ini offers.
    for (const QString& key : ini.ReadSection("CTwindows")) ini.DeleteKey("CTwindows", key);
    ini.WriteString("CTwindows", "Lung", "-600,1500");
    ini.WriteString("CTwindows", "Bone & soft", "400,1800");
    ws.SetIni("fonts", "Arial12", "12,12,Arial,0");
    // The row belongs to the study kind "Bone scan", the one the fixture's study has. Two of its
    // names are filled and the rest are empty; empty names get no item, which is why ProtocolMenu3
    // must not exist.
    ASSERT_TRUE(ws.Backend().ExecStudy(MakeStatement(Sql::StudyProtocolsInsert,
                                                     {"Bone scan", "Bone standard", "Bone SPECT", "", "", "", "", "", "", "", ""})));
    // The menus are filled when the window is made, so the ini entries and the protocol row have
    // to be there first.
    TProcesWindow* w = Open(study);
    EXPECT_EQ(nCTWindows(), 2);
    ASSERT_TRUE(w->MenuItem("CTWindow2"));
    EXPECT_EQ(w->MenuItem("VolumeImageCTWindow1")->text(), "Lung");
    // In a Qt menu text a single ampersand marks the shortcut letter and is not shown, so the one
    // in the name has to be doubled to appear to the user.
    EXPECT_EQ(w->MenuItem("DualVolumeImageCTWindow2")->text(), "Bone && soft");
    EXPECT_TRUE(w->MenuItem("FontMenu1"));
    EXPECT_TRUE(w->MenuItem("TextFieldFontMenu1"));
    ASSERT_TRUE(w->MenuItem("ProtocolMenu2"));
    EXPECT_EQ(w->MenuItem("ProtocolMenu1")->text(), "Bone standard");
    EXPECT_TRUE(w->MenuItem("ProtocolMenu2")->isEnabled());
    EXPECT_FALSE(w->MenuItem("ProtocolMenu3"));
}

TEST_F(ProcesWindowTest, PageSizeFromTheIniAndFromAReplayedStep) {
    ws.SetIni("printer", "pagesize", "1024 1280");
    test::MemoryLibrary library;
    // Each page-size step is followed by a data line with width and height, which the step reads
    // itself. Two ticks therefore get through both steps, although these take up four lines.
    library.texts["Size"] = {";Size", "1604 2;768 x 1280", "768 1280", "1604 0;Manually", "1152 1536", "0;End"};
    TProcesWindow* w = Open(study, &library);
    EXPECT_EQ(w->pagewidth, 1024);
    EXPECT_EQ(w->pageheight, 1280);
    EXPECT_EQ(w->displaymanager->pageheight, 1280);
    w->StartProtocol("Size");
    // The ticks are run by hand and no event loop turns in between, so the page can be checked
    // after each step before the armed timer moves on to the next.
    w->ProtocolManager();
    EXPECT_EQ(w->pagewidth, 768);
    EXPECT_EQ(w->pageheight, 1280);
    EXPECT_EQ(w->displaymanager->Canvas().size(), QSize(768, 1280));
    // Setting the page size needs no answer from the user, so the timer keeps running, unlike at a
    // print step.
    EXPECT_TRUE(w->ProtocolTimer->isActive());
    w->ProtocolManager();
    EXPECT_EQ(w->pagewidth, 1152);
    EXPECT_EQ(w->pageheight, 1536);
    EXPECT_EQ(w->ReportImage->size(), QSize(1152, 1536));
}

TEST_F(ProcesWindowTest, RecordedPageSizeStep) {
    TProcesWindow* w = Open(study);
    // Recording is switched on directly in the shared state, with the name line already in place.
    // Showing the dataset adds nothing to the text; the menu item adds its step and the data line
    // with the size.
    protocolstate().protcreat = 1;
    protocolstate().newprotocoltext = {";Rec"};
    w->ShowDataset(image);
    w->MenuItem("SetPageSize1024X1280Menu")->trigger();
    EXPECT_EQ(protocolstate().newprotocoltext, (QStringList{";Rec", "1604 4;1024 x 1280", "1024 1280"}));
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);  // a new page size clears the page
    EXPECT_EQ(w->StatusBarText->text(), "Protocol-creation!");
}

TEST_F(ProcesWindowTest, ReplayedImageLevelsAndSelection) {
    TProcesWindow* w = Open(study);
    w->ShowDataset(image);
    Image* img = PageImage(w);
    ASSERT_TRUE(img);
    const ColorMapData map = TestColorMap();
    // Column 600 is matrix column 100 with the value 200, below the maximum of 254, so at first it
    // cannot have the last colour.
    EXPECT_LT(MapIndex(map, w->displaymanager->Canvas().pixel(600, 10)), 255);
    EXPECT_EQ(img->selectmark, 1);  // a dataset shown on its own is selected

    ProtocolState& s = protocolstate();
    // The text goes straight into the shared state, without a library or StartProtocol, so the
    // line number, the running flag and the timer all have to be set by hand. It has no name line
    // and begins at once with a step.
    s.protocoltext[0] = {"1000 1;Edit", "1", "3", "10 50 1", "1033;Selected", "1", "0;End"};
    s.curprotocolline = 0;
    s.protocol = 1;
    w->SetProtocolTimer(true);
    ASSERT_TRUE(SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; }));
    const int maximum = img->GetImageMax();
    // Levels are given in per cent of the image maximum and cut to whole numbers: for a maximum of
    // 254, 50 per cent gives 127 and 10 per cent gives 25. Column 600 with its 200 is then above
    // the upper level.
    EXPECT_EQ(img->upperlevel, int(50 * maximum / 100.0));
    EXPECT_EQ(img->lowerlevel, int(10 * maximum / 100.0));
    // Everything above half the maximum now shows the last colour.
    EXPECT_EQ(MapIndex(map, w->displaymanager->Canvas().pixel(600, 10)), 255);
    EXPECT_EQ(img->selectmark, 0);
}

// From the main window: a double click on a dataset opens its study in a processing window
// that shows the dataset.
TEST(ProcesWindowFromMainWindow, DatasetOpensInAProcessingWindow) {
    pwtest::Workstation ws;
    IniFile(ws.IniPath()).WriteString("study", "startdate", "2020/01/01");
    ws.AddColorMap("Rainbow test", TestColorMap());
    ws.SetIni("palette", "default", "Rainbow test");
    const QString study = ws.AddStudy("Bone scan", "Test^Patient", "19450101-1234");
    // A round spot in the middle: 250 at the centre, less an eighth of the squared distance, and 0
    // from a distance of about 45. The corners are thus certain to be at the lowest value.
    const QString image = ws.AddImage(study, "Anterior", 0, 128, 128, 1, [](int, int x, int y) {
        return int16_t(std::max(0, 250 - ((x - 64) * (x - 64) + (y - 64) * (y - 64)) / 8));
    });
    TScintMainForm main;
    ASSERT_TRUE(main.FormCreate(ws.NewBackend()));
    // The main window gets its study windows from this factory, so it has to be set before a
    // dataset is opened.
    main.SetStudyWindowFactory(ProcessingStudyWindowFactory());
    main.show();
    const int row = int(main.StudyIds().indexOf(study));
    ASSERT_GE(row, 0);
    main.SelectPatientStudyStudyStringGrid->selectRow(row);
    main.ResetDatasetList();
    // The dataset list is filled only after a timer started by the new selection has run out, so
    // the ids must not be looked up before it has stopped.
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !main.SelectNewStudyTimer->isActive(); }));
    const int drow = int(main.DatasetIds().indexOf(image));
    ASSERT_GE(drow, 0);
    main.SelectDatasetList->selectRow(drow);
    // Called directly in place of the double click; it works on the row just selected.
    main.ProcesDataset();

    const QList<StudyWindow*> open = main.OpenStudyWindows();
    ASSERT_EQ(open.size(), 1);
    auto* w = dynamic_cast<TProcesWindow*>(open[0]->Widget());
    ASSERT_TRUE(w);
    EXPECT_EQ(ProcesWindow(), w);
    EXPECT_EQ(w->studyid, study);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    // The hot centre shows the last colour of the map, the cold corner the first.
    const QImage& canvas = w->displaymanager->Canvas();
    // Page pixel 384 is matrix pixel 64, the centre of the spot, and page pixel 10 is matrix pixel
    // 1, well outside it.
    EXPECT_EQ(MapIndex(TestColorMap(), canvas.pixel(384, 384)), 255);
    EXPECT_EQ(MapIndex(TestColorMap(), canvas.pixel(10, 10)), 0);
    w->resize(1100, 900);
    // The window system may carry out a new size late, so the picture is taken only once the
    // window reports it.
    ASSERT_TRUE(SCINT_WAIT_FOR([w] { return w->size() == QSize(1100, 900); }));
    EXPECT_TRUE(w->grab().toImage().save(QStringLiteral(SCINT_BINARY_DIR "/processing-window-from-main.png")));
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(settings().windownbr, 0);
}

// The main window makes the active processing window's status text the application's hint:
// a hint event (a tool tip or status tip asked for) takes it over; without a processing window
// the hint stays as it was.
TEST(ProcesWindowFromMainWindow, HintIsTheStatusTextOfTheActiveProcessingWindow) {
    pwtest::Workstation ws;
    ws.AddColorMap("Rainbow test", TestColorMap());
    ws.SetIni("palette", "default", "Rainbow test");
    const QString study = ws.AddStudy("Bone scan", "Test^Patient", "19450101-1234");
    TScintMainForm main;
    main.show();
    // The event is delivered synchronously, so the hint can be read as soon as the call returns,
    // without an event loop.
    auto hintEvents = [](QWidget* target) {
        QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(target, &tip);
    };
    ASSERT_EQ(ThisProces(), nullptr);
    const QString before = ApplicationHint();
    hintEvents(&main);
    EXPECT_EQ(ApplicationHint(), before);

    QList<QPointer<TProcesWindow>> windows;
    TProcesWindow* w = pwtest::OpenProcesWindow(study, &windows);
    // The hint is taken from the active window, so the window must be activated before its status
    // text can count.
    w->FormActivate();
    w->SetStatusText(QStringLiteral("Frame 3 of 60"));
    hintEvents(w->ReportImage);
    EXPECT_EQ(ApplicationHint(), "Frame 3 of 60");
    w->SetStatusText(QStringLiteral("ROI 1"));
    // The event carries a text of its own, "Print", which must not end up in the hint: the event
    // is only the occasion for reading the status text, here "ROI 1".
    QStatusTipEvent tip(QStringLiteral("Print"));
    QApplication::sendEvent(w, &tip);
    EXPECT_EQ(ApplicationHint(), "ROI 1");

    pwtest::DeleteProcesWindows(windows);
    ASSERT_EQ(ThisProces(), nullptr);
    hintEvents(&main);
    // With the window deleted there is no status text to read; the last hint has to stay, and the
    // event must not reach for the window that has gone.
    EXPECT_EQ(ApplicationHint(), "ROI 1");
}

}  // namespace
}  // namespace scint
