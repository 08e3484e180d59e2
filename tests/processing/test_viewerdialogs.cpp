// The viewer functions of an image's context menu, driven with the mouse on their dialogs:
// distance measurement (the pixel-size prompt, centimetres on square and non-square images,
// saving to a register) and markers (placing, the 49-marker limit, removal, Cancel), each
// recorded and replayed on another study where the dialog waits for the user, the stop key,
// and the refusals when no image is selected.
#include "display/image.h"
#include "imaging/addmarkersdlg.h"
#include "imaging/distancedlg.h"
#include "imaging_fixture.h"
#include "platform/messages.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "protocol/scratchpaddialogs.h"
#include "pw_page.h"
#include "shell_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace scint::pwtest {
namespace {

using shelltest::ModalWatch;
using shelltest::WhenModal;

// For a single-frame image f is 1 and 40000 % 8 is 0, so the value is simply 30 * x + 7 * y. The
// largest matrix used with it, 256 x 256, peaks at 255 * 37 = 9435, which fits an int16_t.
int16_t Counts(int f, int x, int y) { return int16_t(40000 % (f + 7) + 30 * x + 7 * y); }

// Delivers one event at panel point p. sendEvent runs the handlers before it returns, so a test
// can check the dialog on the next line, and the event may live on the stack. `b` is the button
// that caused the event and `bs` the buttons held during it; a move therefore passes NoButton for
// `b`, and a drag keeps the held button in `bs`.
void Mouse(QWidget* panel, QEvent::Type type, Qt::MouseButton b, Qt::MouseButtons bs, QPointF p) {
    QMouseEvent e(type, p, panel->mapToGlobal(p), b, bs, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
}
void PanelClick(QWidget* panel, QPointF p, Qt::MouseButton b = Qt::LeftButton) {
    Mouse(panel, QEvent::MouseButtonPress, b, b, p);
    // On release the button is no longer among the held ones, hence NoButton for the state.
    Mouse(panel, QEvent::MouseButtonRelease, b, Qt::NoButton, p);
}
void Move(QWidget* panel, QPointF p) { Mouse(panel, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, p); }

// A click, a move and a click: one measurement from `from` to `to` (panel points).
void Measure(TDistanceDlg* d, QPointF from, QPointF to) {
    PanelClick(d->DistanceImagePanel, from);
    Move(d->DistanceImagePanel, to);
    PanelClick(d->DistanceImagePanel, to);
}

// The register dialog of a Save takes `reg`.
ModalWatch Register(int reg) {
    // Set this up before the click on Save and keep the result in a variable across that click:
    // the register dialog opens and is answered inside the click, so SavedRegister() can be
    // checked as soon as the click returns. `reg` is copied into the handler, which runs after
    // this function has returned.
    return WhenModal<TGetScratchpadRegOffsetDlg>([reg](TGetScratchpadRegOffsetDlg* r) {
        r->GetScratchpadRegOffsetEdit->setText(QString::number(reg));
        r->Ok();
    });
}

// Saves the dialog's screen under $SCINT_IMAGING_SCREENSHOT (for a look by eye under Xvfb).
void Screenshot(QWidget* d, const char* name) {
    // Without the variable, or with an empty one, no picture is written. The result of save() is
    // ignored, so a directory that cannot be written does not fail a test.
    const QString dir = qEnvironmentVariable("SCINT_IMAGING_SCREENSHOT");
    if (!dir.isEmpty()) d->grab().save(QStringLiteral("%1/%2.png").arg(dir, QLatin1String(name)));
}

class ViewerDialogsTest : public ImagingTest {
protected:
    void TearDown() override {
        // The protocol state is shared by the whole process, not owned by a window. A replay that
        // a test stopped halfway would otherwise still be there for the next test.
        ResetProtocolState();
        ImagingTest::TearDown();
    }
    // The dataset's image on w's page at its own matrix.
    Image* Show(TProcesWindow* w, const QString& id, int width, int height) {
        return PlaceImage(w->displaymanager.get(), ws.Backend(), id, width, height);
    }
    // A page point 4 pixels inside the image's top left corner, so that the right click of
    // PopupItem lands on this image and selects it for the menu command.
    static QPoint On(const Image* image) { return {image->xpos + 4, image->ypos + 4}; }
    QString AddWithoutPixelSize(const QString& studyId, const QString& name, int w, int h) {
        const QString id = ws.AddImage(studyId, name, DatasetTypeCode::Static, w, h, 1, Counts);
        // A pixel size of zero in the header makes the distance measurement ask for one first. The
        // tests patch the header before they place the image on the page.
        PatchHeader(id, [](NMdataset_entry& hd) { hd.pixelwidth = hd.pixelheight = 0; });
        return id;
    }
    // Queues an answer for the next dialog and checks that it is a T. Several calls are answered
    // in the order they were made, so queue the prompts before the dialog that follows them. A
    // wrong type fails with the real type's name and skips `act`; the ASSERT leaves just this
    // handler, not the test. Handlers that capture by reference need the dialog to run while the
    // test's locals still exist.
    template <class T>
    void Next(std::function<void(T*)> act) {
        driver.Next([act](QDialog* d) {
            auto* t = dynamic_cast<T*>(d);
            ASSERT_TRUE(t) << typeid(*d).name();
            act(t);
        });
    }
};

// ---------------------------------------------------------------- distance

TEST_F(ViewerDialogsTest, DistanceAsksForThePixelSizeAndMeasuresInCentimetres) {
    const QString id = AddWithoutPixelSize(study, "Anterior", 128, 128);
    TProcesWindow* w = Open(study);
    Image* image = Show(w, id, 128, 128);
    ASSERT_TRUE(image);
    // The preset for 128 columns is 320, in 1/100 mm, so a pixel is 3.2 mm. Accepting it unchanged
    // gives the scale for the distances below.
    Next<TGetPixelSizeDlg>([](TGetPixelSizeDlg* p) {
        EXPECT_EQ(p->windowTitle(), "Pixelsize");
        EXPECT_EQ(p->GetPixelSizeWidthEdit->text(), "320");
        EXPECT_EQ(p->GetPixelSizeHeightEdit->text(), "320");
        QTest::mouseClick(p->GetPixelSizeOkButton, Qt::LeftButton);
    });
    Next<TDistanceDlg>([](TDistanceDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Distance measurement");
        // 128 x 128 on 512 x 512: four panel points a pixel.
        EXPECT_EQ(d->DistanceImagePanel->size(), QSize(512, 512));
        EXPECT_FALSE(d->DistanceFrameNbrScrollBar->isVisible());
        // Nothing measured: Save does nothing.
        QTest::mouseClick(d->DistanceSaveButton, Qt::LeftButton);
        EXPECT_EQ(d->SavedRegister(), 0);
        PanelClick(d->DistanceImagePanel, {40, 40});
        // Panel points become whole image pixels by division: 81 / 4 is 20 and 43 / 4 is 10. The
        // start, 40 / 4, is column 10 and row 10, so the line is 10 columns long with no rows: 10
        // * 3.2 mm = 3.2 cm. The caption already follows the mouse before the second click.
        Move(d->DistanceImagePanel, {81, 43});
        EXPECT_EQ(d->windowTitle(), "  3.2 cm");
        EXPECT_EQ(d->DistancePositionText->text(), "x:  20  y:  10");
        Screenshot(d, "distance");
        PanelClick(d->DistanceImagePanel, {81, 43});
        EXPECT_FALSE(d->Measuring());
        // The distance stays after the second click; moves do not change it.
        Move(d->DistanceImagePanel, {300, 300});
        EXPECT_EQ(d->windowTitle(), "  3.2 cm");
        auto reg = Register(25);
        QTest::mouseClick(d->DistanceSaveButton, Qt::LeftButton);
        EXPECT_EQ(d->SavedRegister(), 25);
        // Outside a protocol the dialog stays for more measurements.
        EXPECT_TRUE(d->isVisible());
        QTest::mouseClick(d->DistanceExitButton, Qt::LeftButton);
    });
    ASSERT_TRUE(PopupItem(w, On(image), "ImageDistanceMenu"));
    // The pixel-size prompt and the distance dialog. The register dialog is answered by its own
    // watch and does not count here.
    EXPECT_EQ(driver.Seen().size(), 2);
    // The register gets the bare number, without the caption's leading blanks and unit.
    EXPECT_EQ(w->registers->Register(25), "3.2");
}

TEST_F(ViewerDialogsTest, DistanceOnANonSquareImageMapsEachAxisByItself) {
    // 128 wide and 64 high, shown on the 512 x 512 panel: four panel points a pixel across,
    // eight down. One scale for both axes (the width's) would read twice the rows.
    const QString id = AddWithoutPixelSize(study, "Wide", 128, 64);
    TProcesWindow* w = Open(study);
    Image* image = Show(w, id, 128, 64);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->imheight, 64);
    struct Case {
        QPointF from, to;
        const char* caption;
        QPoint end;
    };
    // The last case has 120 / 4 = 30 columns and 240 / 8 = 30 rows at 1 mm each: the root of 30 *
    // 30 + 30 * 30 is 42.4 mm, shown as 4.2 cm. In the second case a scale of four down the panel
    // would give 80 / 4 = 20 rows and 6.4 cm instead of 3.2.
    const Case cases[] = {
        {{40, 40}, {80, 40}, "  3.2 cm", {20, 5}},     // 10 columns
        {{40, 40}, {40, 120}, "  3.2 cm", {10, 15}},   // 10 rows
        {{0, 0}, {120, 240}, "  4.2 cm", {30, 30}},    // 30 columns and 30 rows at 100 x 100 (1/100 mm)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        // The diagonal case is recognised by its start at the origin; the other two accept the
        // preset of 320. A new case that starts at (0, 0) would get the 100 x 100 size as well.
        const bool diagonal = c.from == QPointF(0, 0);
        // The prompt is queued for every case because the size entered is not kept with the image:
        // each new measurement asks again.
        Next<TGetPixelSizeDlg>([diagonal](TGetPixelSizeDlg* p) {
            if (diagonal) {
                p->GetPixelSizeWidthEdit->setText("100");
                p->GetPixelSizeHeightEdit->setText("100");
            }
            p->Ok();
        });
        Next<TDistanceDlg>([&](TDistanceDlg* d) {
            Measure(d, c.from, c.to);
            EXPECT_EQ(d->CurrentPoint(), c.end);
            EXPECT_EQ(d->windowTitle(), c.caption);
            QTest::mouseClick(d->DistanceExitButton, Qt::LeftButton);
        });
        ASSERT_TRUE(PopupItem(w, On(image), "ImageDistanceMenu"));
    }
}

TEST_F(ViewerDialogsTest, DistanceStepsThroughFramesOfItsOwnAndLeavesThePageImageAsItWas) {
    // Frame f, counted from 1, peaks in its last corner at f * 1000 + 127 + 127, so the three
    // maxima are 1254, 2254 and 3254. The distinct maxima show whether the levels really follow
    // the frame.
    const QString id = ws.AddImage(study, "Dynamic", DatasetTypeCode::Dynamic, 128, 128, 3,
                                   [](int f, int x, int y) { return int16_t(f * 1000 + x + y); });
    TProcesWindow* w = Open(study);
    Image* image = Show(w, id, 128, 128);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->curframe, 1);
    // Taken before the dialog opens, to compare with the image after it closes.
    const int upperBefore = image->upperlevel;
    Next<TDistanceDlg>([&](TDistanceDlg* d) {
        QSlider* frames = d->DistanceFrameNbrScrollBar;
        EXPECT_TRUE(frames->isVisible());
        EXPECT_EQ(frames->maximum(), 3);
        const QImage first = d->Bitmap();
        frames->setValue(3);
        // While the dialog is open the slider moves the current frame of the page image itself.
        // The checks after the dialog closes depend on the frame and the upper level being put
        // back.
        EXPECT_EQ(image->curframe, 3);
        // The upper level follows the frame's maximum at 100 %.
        EXPECT_EQ(d->Window().maximum, 3000 + 254);
        EXPECT_EQ(d->Window().upper, 3000 + 254);
        EXPECT_NE(d->Bitmap(), first);
        QTest::mouseClick(d->DistanceExitButton, Qt::LeftButton);
    });
    ASSERT_TRUE(PopupItem(w, On(image), "ImageDistanceMenu"));
    EXPECT_EQ(image->curframe, 1);
    EXPECT_EQ(image->upperlevel, upperBefore);
}

TEST_F(ViewerDialogsTest, ThePixelSizePromptPresetsByWidthAndRefusesSizesThatAreNoSize) {
    const QString id = AddWithoutPixelSize(study, "Wide", 256, 256);
    TProcesWindow* w = Open(study);
    Image* image = Show(w, id, 256, 256);
    ASSERT_TRUE(image);
    MessageCapture messages;
    bool stayed = true;
    Next<TGetPixelSizeDlg>([&](TGetPixelSizeDlg* p) {
        // Twice the columns of the 128 image give half the pixel: 128 * 320 and 256 * 160 are both
        // 40960, the same width in 1/100 mm.
        EXPECT_EQ(p->GetPixelSizeWidthEdit->text(), "160");
        // Text that is no number, the values just outside 1 to 100000, a negative number and an
        // empty field. The messages are cleared before each one, so a count of 1 means that this
        // entry was refused once; `stayed` remains true if that held for all five and the prompt
        // stayed open.
        for (const char* bad : {"abc", "0", "-5", "100001", ""}) {
            messages.Clear();
            p->GetPixelSizeWidthEdit->setText(bad);
            QTest::mouseClick(p->GetPixelSizeOkButton, Qt::LeftButton);
            stayed = stayed && p->isVisible() && messages.Messages().size() == 1;
        }
        // Cancel keeps the preset.
        QTest::mouseClick(p->GetPixelSizeCancelButton, Qt::LeftButton);
    });
    // Cancel in the prompt does not cancel the measurement: the distance dialog still opens, with
    // the preset size.
    Next<TDistanceDlg>([](TDistanceDlg* d) {
        // 256 x 256 on 512 x 512: 10 pixels are 20 panel points, at 1.6 mm 1.6 cm.
        Measure(d, {100, 100}, {120, 100});
        EXPECT_EQ(d->windowTitle(), "  1.6 cm");
        QTest::mouseClick(d->DistanceExitButton, Qt::LeftButton);
    });
    ASSERT_TRUE(PopupItem(w, On(image), "ImageDistanceMenu"));
    EXPECT_TRUE(stayed);
    // What is left is the message for the last entry, the empty one. Neither Cancel nor the
    // measurement added another.
    EXPECT_EQ(messages.Messages(), QStringList{"The pixel width and height are whole numbers of 1/100 mm from 1 to 100000"});

    // A replayed line that holds no pixel size stops the replay before the measurement.
    for (const char* line : {"0 320", "320", "abc", "320 100001"}) {
        SCOPED_TRACE(line);
        messages.Clear();
        driver.ClearSeen();
        // The lines are the command, the page object's number, the pixel size, the message for the
        // user, the register and then the next step. Replay returns true even when an error stops
        // the protocol, so the outcome has to be read from the messages.
        ASSERT_TRUE(Replay(w, {"1028;Measure distance", "1", line, "Measure", "20", "2003;next"}));
        EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Protocol-error!! Illegal pixel size: %1").arg(line)});
        EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
    }
}

TEST_F(ViewerDialogsTest, DistanceRecordedWithItsPixelSizeAndReplayedOnAnotherStudyWaitingForTheUser) {
    // 3.125 mm pixels: recorded as 312 312 without a prompt.
    const QString idA = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Counts);
    // 3.125 mm is 312.5 in 1/100 mm and is recorded cut to a whole 312.
    PatchHeader(idA, [](NMdataset_entry& h) { h.pixelwidth = h.pixelheight = 3.125f; });
    TProcesWindow* a = Open(study);
    Image* imageA = Show(a, idA, 128, 128);
    ASSERT_TRUE(imageA);
    // A measurement that is not saved records nothing: the replay would wait for its Save.
    QStringList recorded = Record([&] {
        // While recording, the text that a later replay shows to the user is asked for first, so
        // this answer must be queued before the one for the measurement.
        Next<TGetUserMessageDlg>([](TGetUserMessageDlg* m) {
            m->CreateUserMessageEdit->setText("Measure the kidney");
            m->Ok();
        });
        Next<TDistanceDlg>([](TDistanceDlg* d) {
            // Exit stays usable while recording, as leaving without saving just drops the step.
            // During the replay below it is disabled.
            EXPECT_TRUE(d->DistanceExitButton->isEnabled());
            Measure(d, {40, 40}, {80, 40});
            QTest::mouseClick(d->DistanceExitButton, Qt::LeftButton);
        });
        ASSERT_TRUE(PopupItem(a, On(imageA), "ImageDistanceMenu"));
    });
    EXPECT_EQ(recorded, QStringList());
    recorded = Record([&] {
        Next<TGetUserMessageDlg>([](TGetUserMessageDlg* m) {
            m->CreateUserMessageEdit->setText("Measure the kidney");
            m->Ok();
        });
        Next<TDistanceDlg>([](TDistanceDlg* d) {
            Measure(d, {40, 40}, {80, 40});
            auto reg = Register(31);
            QTest::mouseClick(d->DistanceSaveButton, Qt::LeftButton);  // closes while recording
        });
        ASSERT_TRUE(PopupItem(a, On(imageA), "ImageDistanceMenu"));
    });
    // 10 columns at 3.12 mm are 31.2 mm, so the register below holds 3.1. The fourth line is the
    // text for the user and the last one the register chosen in Save.
    EXPECT_EQ(recorded, (QStringList{"1028;Measure distance", "1", "312 312", "Measure the kidney", "31"}));
    EXPECT_EQ(a->registers->Register(31), "3.1");

    // Study B's image has pixels of 4 mm, but the replay takes the recorded size.
    const QString other = ws.AddStudy("Renography", "Other^Patient", "19600202-2222");
    const QString idB = ws.AddImage(other, "Posterior", DatasetTypeCode::Static, 128, 128, 1, Counts);
    TProcesWindow* b = Open(other);
    ASSERT_TRUE(Show(b, idB, 128, 128));
    QString caption;
    bool exitDisabled = false;
    // Forgets the dialogs of the recording, so that the count after the replay covers the replay
    // alone.
    driver.ClearSeen();
    Next<TDistanceDlg>([&](TDistanceDlg* d) {
        // The recorded text stands in the title of the processing window while the dialog waits.
        // It is copied here because the check comes after the dialog has closed.
        caption = b->windowTitle();
        exitDisabled = !d->DistanceExitButton->isEnabled();
        // Esc and Exit do not leave it; only a saved measurement does.
        QTest::keyClick(d, Qt::Key_Escape);
        QTest::mouseClick(d->DistanceExitButton, Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
        Measure(d, {0, 0}, {0, 80});  // 20 rows
        QTest::mouseClick(d->DistanceSaveButton, Qt::LeftButton);
    });
    ASSERT_TRUE(Replay(b, recorded));
    // One dialog: the size and the text come from the recorded lines, so neither is asked for
    // again.
    EXPECT_EQ(driver.Seen().size(), 1) << driver.Seen().join(", ").toStdString();
    EXPECT_EQ(caption, "Measure the kidney");
    EXPECT_TRUE(exitDisabled);
    // 20 rows at the recorded 3.12 mm are 62.4 mm, or 6.2 cm. With the image's own 4 mm pixels it
    // would be 8.0.
    EXPECT_EQ(b->registers->Register(31), "6.2");
}

TEST_F(ViewerDialogsTest, TheStopKeyEndsAWaitingReplayAndGivesExitBack) {
    const QString id = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Counts);
    TProcesWindow* w = Open(study);
    ASSERT_TRUE(Show(w, id, 128, 128));
    MessageCapture messages;
    bool enabledAfter = false;
    Next<TDistanceDlg>([&](TDistanceDlg* d) {
        EXPECT_FALSE(d->DistanceExitButton->isEnabled());
        // Ctrl+Alt+S stops the protocol but leaves the dialog open. It does give Exit back, and
        // that is how the dialog is closed here.
        QTest::keyClick(d, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        enabledAfter = d->DistanceExitButton->isEnabled();
        QTest::mouseClick(d->DistanceExitButton, Qt::LeftButton);
    });
    ASSERT_TRUE(Replay(w, {"1028;Measure distance", "1", "320 320", "", "20", "2003;next"}));
    EXPECT_TRUE(enabledAfter);
    EXPECT_EQ(messages.Messages(), QStringList{"Protocol stopped!"});
    // Register 20 was the target of the replayed step. Since nothing was saved before the stop, it
    // stays empty.
    EXPECT_TRUE(w->registers->Register(20).isEmpty());
}

// ---------------------------------------------------------------- markers

TEST_F(ViewerDialogsTest, MarkersArePlacedRemovedAndTakenByTheImageOnOk) {
    const QString id = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 64, 64, 1, Counts);
    TProcesWindow* w = Open(study);
    Image* image = Show(w, id, 64, 64);
    ASSERT_TRUE(image);
    // The panel is as large as the image's matrix, so the click points below are image coordinates
    // and must lie within 64 x 64.
    const int width = image->imwidth;
    Next<TAddMarkersDlg>([&](TAddMarkersDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Add markers");
        // One screen pixel per image pixel.
        EXPECT_EQ(d->AddMarkersImagePanel->size(), QSize(width, width));
        // The ninth colour name, white, at first.
        EXPECT_EQ(d->AddMarkersColorCombo->currentIndex(), 8);
        EXPECT_EQ(d->ColorIndex(), 8);
        QWidget* panel = d->AddMarkersImagePanel;
        PanelClick(panel, {10, 10});
        PanelClick(panel, {11, 11});  // beside the first
        Choose(d->AddMarkersColorCombo, "Red");
        PanelClick(panel, {40, 12});
        PanelClick(panel, {2, 50});  // at the edge: nothing
        Move(panel, {33, 7});
        EXPECT_EQ(d->windowTitle(), "x:  33  y:   7");
        // Three of the four clicks count: the one at x = 2 is too close to the edge. The third
        // marker has the colour chosen just before it, and the first two keep the white they were
        // placed with.
        ASSERT_EQ(d->Markers().count, 3);
        EXPECT_EQ(d->Markers().entries[2].color, 1);
        // The crosses are drawn: the first one's arms in white.
        EXPECT_EQ(d->Bitmap().pixel(7, 10), qRgb(255, 255, 255));
        EXPECT_EQ(d->Bitmap().pixel(10, 14), qRgb(255, 255, 255));
        Screenshot(d, "markers");
        // A right click within one pixel of both removes both: the last marker moves into the
        // first one's slot, and the scan goes on to the second.
        PanelClick(panel, {10, 11}, Qt::RightButton);
        ASSERT_EQ(d->Markers().count, 1);
        // The red marker from (40, 12) is now in the first slot, so the order of the markers is
        // not kept when one is removed.
        EXPECT_EQ(d->Markers().entries[0].x, 40);
        // 49 at most.
        for (int i = 0; i < 60; ++i) PanelClick(panel, {5.0 + 2 * (i % 25), 30.0 + 3 * (i / 25)});
        EXPECT_EQ(d->Markers().count, 49);
        EXPECT_EQ(image->nmarkers, 0);  // the image has nothing before Ok
        QTest::mouseClick(d->AddMarkersOkButton, Qt::LeftButton);
    });
    ASSERT_TRUE(PopupItem(w, On(image), "AddImageMarkersMenu"));
    ASSERT_EQ(image->nmarkers, 49);
    EXPECT_EQ(image->markers[0].x, 40);
    EXPECT_EQ(image->markers[0].color, 1);
    // Slot 48 is the last of the 49. Red was still selected for all the clicks in the loop.
    EXPECT_EQ(image->markers[48].color, 1);
}

TEST_F(ViewerDialogsTest, CancelLeavesTheImagesMarkersAsTheyWere) {
    const QString id = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Counts);
    TProcesWindow* w = Open(study);
    Image* image = Show(w, id, 128, 128);
    ASSERT_TRUE(image);
    // Markers already on the image, which the dialog must start from. The count is set along with
    // the slots because it says how many of them are in use.
    image->markers[0] = {20, 20, 3};
    image->markers[1] = {30, 30, 4};
    image->markers[2] = {40, 40, 5};
    image->nmarkers = 3;
    const auto before = image->markers;
    const int upperBefore = image->upperlevel, lowerBefore = image->lowerlevel;
    Next<TAddMarkersDlg>([](TAddMarkersDlg* d) {
        EXPECT_EQ(d->Markers().count, 3);
        // The colour bar sets the dialog's own view: 30 pixels down in its upper half is 70 %,
        // 20 pixels up in its lower half 20 %.
        QWidget* bar = d->AddMarkersColorbar;
        Mouse(bar, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {12, 40});
        Mouse(bar, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {12, 70});
        Mouse(bar, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {12, 200});
        Mouse(bar, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {12, 180});
        // The levels are compared with the dialog's own maximum and in whole numbers: a maximum of
        // 4699, for example, gives 3289 and 939.
        const int m = d->Window().maximum;
        EXPECT_EQ(d->Window().upper, m * 70 / 100);
        EXPECT_EQ(d->Window().lower, m * 20 / 100);
        PanelClick(d->AddMarkersImagePanel, {20, 20}, Qt::RightButton);
        PanelClick(d->AddMarkersImagePanel, {60, 60});
        PanelClick(d->AddMarkersImagePanel, {61, 70});
        // Three to start with, less the one removed at (20, 20), plus the two new ones.
        EXPECT_EQ(d->Markers().count, 4);
        QTest::mouseClick(d->AddMarkersCancelButton, Qt::LeftButton);
    });
    ASSERT_TRUE(PopupItem(w, On(image), "AddImageMarkersMenu"));
    EXPECT_EQ(image->upperlevel, upperBefore);
    EXPECT_EQ(image->lowerlevel, lowerBefore);
    EXPECT_EQ(image->nmarkers, 3);
    // Goes through all the slots, not just the three in use, so a marker left behind past the
    // count would show up too.
    for (int i = 0; i < Image::kMaxMarkers; ++i) {
        EXPECT_EQ(image->markers[size_t(i)].x, before[size_t(i)].x) << i;
        EXPECT_EQ(image->markers[size_t(i)].y, before[size_t(i)].y) << i;
        EXPECT_EQ(image->markers[size_t(i)].color, before[size_t(i)].color) << i;
    }
}

TEST_F(ViewerDialogsTest, MarkersRecordedAndReplayedWaitForTheUserAndOnlyOkEndsThem) {
    const QString idA = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Counts);
    TProcesWindow* a = Open(study);
    Image* imageA = Show(a, idA, 128, 128);
    ASSERT_TRUE(imageA);
    const QStringList recorded = Record([&] {
        Next<TGetUserMessageDlg>([](TGetUserMessageDlg* m) {
            m->CreateUserMessageEdit->setText("Mark the lesions");
            m->Ok();
        });
        Next<TAddMarkersDlg>([](TAddMarkersDlg* d) {
            // Unlike Exit in the distance dialog, Cancel is already disabled while recording, and
            // Escape does not close the dialog either. The step has to end with Ok.
            EXPECT_FALSE(d->AddMarkersCancelButton->isEnabled());
            QTest::keyClick(d, Qt::Key_Escape);
            EXPECT_TRUE(d->isVisible());
            PanelClick(d->AddMarkersImagePanel, {50, 50});
            QTest::mouseClick(d->AddMarkersOkButton, Qt::LeftButton);
        });
        ASSERT_TRUE(PopupItem(a, On(imageA), "AddImageMarkersMenu"));
    });
    // The markers themselves are not recorded.
    EXPECT_EQ(recorded, (QStringList{"1025;Add markers", "1", "Mark the lesions"}));

    const QString other = ws.AddStudy("Renography", "Other^Patient", "19600202-2222");
    const QString idB = ws.AddImage(other, "Posterior", DatasetTypeCode::Static, 128, 128, 1, Counts);
    TProcesWindow* b = Open(other);
    Image* imageB = Show(b, idB, 128, 128);
    ASSERT_TRUE(imageB);
    QString caption;
    Next<TAddMarkersDlg>([&](TAddMarkersDlg* d) {
        caption = b->windowTitle();
        EXPECT_FALSE(d->AddMarkersCancelButton->isEnabled());
        QTest::keyClick(d, Qt::Key_Escape);
        // Called directly, since a disabled button would swallow a click: Cancel itself has to
        // refuse while the replay waits.
        d->Cancel();
        EXPECT_TRUE(d->isVisible());
        PanelClick(d->AddMarkersImagePanel, {70, 20});
        QTest::mouseClick(d->AddMarkersOkButton, Qt::LeftButton);
    });
    ASSERT_TRUE(Replay(b, recorded));
    EXPECT_EQ(caption, "Mark the lesions");
    // The marker comes from the click in this replay, at 70. The one at 50 from the recording
    // belongs to the first study's image alone.
    ASSERT_EQ(imageB->nmarkers, 1);
    EXPECT_EQ(imageB->markers[0].x, 70);

    // The stop key gives Cancel back.
    MessageCapture messages;
    bool enabledAfter = false;
    Next<TAddMarkersDlg>([&](TAddMarkersDlg* d) {
        // After the stop key the button works again, and the image keeps the one marker from the
        // replay before.
        QTest::keyClick(d, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        enabledAfter = d->AddMarkersCancelButton->isEnabled();
        QTest::mouseClick(d->AddMarkersCancelButton, Qt::LeftButton);
    });
    ASSERT_TRUE(Replay(b, recorded));
    EXPECT_TRUE(enabledAfter);
    EXPECT_EQ(messages.Messages(), QStringList{"Protocol stopped!"});
    EXPECT_EQ(imageB->nmarkers, 1);
}

// ---------------------------------------------------------------- no image

TEST_F(ViewerDialogsTest, WithoutASelectedImageTheStepsSaySoAndAReplayStops) {
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    for (const char* item : {"AddImageMarkersMenu", "ImageDistanceMenu"}) {
        SCOPED_TRACE(item);
        messages.Clear();
        // Triggered directly rather than through PopupItem, whose right click would need an image
        // on the page. The page is empty here.
        w->MenuItem(QLatin1String(item))->trigger();
        EXPECT_EQ(messages.Messages(), QStringList{"Select an image on the page first"});
    }
    struct Case {
        QStringList lines;
    };
    // Both steps name page object 3 on the empty page. The trailing step would follow if the
    // replay did not stop at the error.
    for (const Case& c : {Case{{"1025;Add markers", "3", "Mark", "2003;next"}},
                          Case{{"1028;Measure distance", "3", "320 320", "Measure", "20", "2003;next"}}}) {
        SCOPED_TRACE(c.lines[0].toStdString());
        messages.Clear();
        ASSERT_TRUE(Replay(w, c.lines));
        EXPECT_EQ(messages.Messages(), QStringList{"Protocol-error!! Page object 3 does not exist"});
        // The replay gets no further than the line with the object number, so the lines for size,
        // text and register are not worked through.
        EXPECT_LE(protocolstate().curprotocolline, 2);
    }
    // Covers all four attempts, two from the menu and two replayed: none of them opened a dialog.
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
}

}  // namespace
}  // namespace scint::pwtest
