// "Adjust image": the level rules as a table, then the dialog opened from the image popup's
// "Edit" and by a double click on the page: levels typed in counts and in percent, colour-bar
// drags, frames of dynamic and gated images, CT centre and width, bad input, the recorded
// argument lines and their replay on another study, and the replayed viewer step.
#include "display/image.h"
#include "platform/messages.h"
#include "processing/imageviewdlg.h"
#include "protocol/protocolstate.h"
#include "pw_page.h"
#include "quantitation/roiview.h"
#include "reports_fixture.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

using namespace pwtest;

// ---------------------------------------------------------------- rules without a dialog

TEST(ImageViewLevels, RulesOfTheThreeBoxes) {
    // Static image, M = 1000: 50 % is 500; a percentage at or below LL puts UL at LL + 1.
    ImageViewLevels s = ImageViewLevels::From(kKindStatic, 1000, 1000, 0);
    EXPECT_EQ(s.PercentBox(), 100);
    s.Percent(50);
    EXPECT_EQ(s.upper, 500);
    s.Lower(600);  // at or above UL: UL - 1
    EXPECT_EQ(s.lower, 499);
    s.Lower(300);
    s.Percent(20);
    EXPECT_EQ(s.upper, 301);
    EXPECT_EQ(s.PercentBox(), 20);
    s.Upper(777);
    EXPECT_EQ(s.upper, 777);
    EXPECT_EQ(s.PercentBox(), 78);
    s.Upper(40000);  // beyond what a level may be
    EXPECT_EQ(s.upper, 32000);

    // M = 0 works as M = 1.
    const ImageViewLevels zero = ImageViewLevels::From(kKindStatic, 0, 0, 0);
    EXPECT_EQ(zero.maximum, 1);
    EXPECT_EQ(zero.upper, 1);

    // Phased: 0 % becomes 1 %; UL raised above LL takes its percentage along.
    ImageViewLevels p = ImageViewLevels::From(kKindPhased, 200, 200, 0);
    EXPECT_EQ(p.Percent(0), 1);
    EXPECT_EQ(p.upper, 2);
    p.Lower(1);
    p.Upper(100);
    p.Lower(150);
    EXPECT_EQ(p.lower, 99);
    EXPECT_EQ(p.Percent(10), 50);  // 20 would be below LL: UL = 100, 50 %
    // Another frame keeps the percentage.
    p.NewFrame(1000);
    EXPECT_EQ(p.upper, 500);
    EXPECT_EQ(p.ulmaximum, 2000);

    // CT, UL 1400 and LL 600: 50 %, UL box 0 (centre 1000), LL box 800 (width).
    ImageViewLevels ct = ImageViewLevels::From(kKindCT, 3000, 1400, 600);
    EXPECT_EQ(ct.PercentBox(), 50);
    EXPECT_EQ(ct.UpperBox(), 0);
    EXPECT_EQ(ct.LowerBox(), 800);
    ct.Percent(60);
    EXPECT_EQ(ct.upper, 1600);
    EXPECT_EQ(ct.lower, 800);
    ct.Upper(-200);  // centre 800
    ct.Lower(400);
    EXPECT_EQ(ct.upper, 1000);
    EXPECT_EQ(ct.lower, 600);
    ct.NewFrame(50);  // a CT window does not follow the frame
    EXPECT_EQ(ct.upper, 1000);
}

TEST(ImageViewLevels, ProtocolLinesByKind) {
    struct Case {
        int kind;
        QStringList lines;
    };
    // 80 % and LL 10 of M = 1000 on colour map 3, frame 7, sub-window at (32, 64).
    const Case cases[] = {
        {kKindStatic, {"3", "80 1 3"}},
        {kKindSubWindow, {"3", "80 1 3", "32 64"}},
        {kKindPhased, {"3", "7 80 1 3"}},
        {kKindCT, {"2", "800 10 3"}},
        {kKindOther, {"2", "800 10 3"}},
    };
    for (const Case& c : cases) {
        ImageViewLevels l = ImageViewLevels::From(c.kind, 1000, 1000, 0);
        l.upper = 800;
        l.upperpercent = 80;
        l.lower = 10;
        EXPECT_EQ(l.ProtocolLines(7, 3, 32, 64), c.lines) << c.kind;
    }
}

// ---------------------------------------------------------------- the dialog in the window

// Counts that reach exactly 1000 (x 1 of frame 1; frame f reaches f x 100 in a dynamic study).
int16_t Ramp(int, int x, int y) { return int16_t(std::min(1000, 8 * x + y)); }
int16_t Frames(int f, int x, int y) { return int16_t((x + y) * f * 100 / 254); }

class ImageViewTest : public ReportsTest {
protected:
    void TearDown() override {
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    // An image of the dataset placed on w's page at its own size.
    Image* Place(TProcesWindow* w, const QString& id) { return PlaceImage(w->displaymanager.get(), ws.Backend(), id, 128, 128); }
    static QPoint On(const Image* image) { return {image->xpos + 10, image->ypos + 10}; }
    // The next dialog is an adjust dialog; `act` works it; it must close itself.
    void Adjust(std::function<void(TImageViewDlg*)> act) {
        driver.Next([act](QDialog* d) {
            auto* v = dynamic_cast<TImageViewDlg*>(d);
            ASSERT_TRUE(v) << typeid(*d).name();
            act(v);
        });
    }
    static void Type(QLineEdit* box, const QString& text) {
        box->setFocus();
        box->clear();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }
    static void Bar(QWidget* bar, QEvent::Type type, Qt::MouseButtons buttons, int y) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(12, y), bar->mapToGlobal(QPointF(12, y)), button, buttons, {});
        QApplication::sendEvent(bar, &e);
    }
};

TEST_F(ImageViewTest, LevelsTypedInCountsAndPercentFromTheEditItem) {
    const QString id = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Ramp);
    TProcesWindow* w = Open(study);
    Image* image = Place(w, id);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetImageMax(), 1000);
    ASSERT_TRUE(w->MenuItem("EditImageMenu")->isEnabled());

    QImage shown;
    Adjust([&](TImageViewDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Adjust image");
        EXPECT_EQ(d->ImageViewPercentEdit->text(), "100");
        EXPECT_EQ(d->ImageViewULEdit->text(), "1000");
        EXPECT_FALSE(d->ImageViewFrameNbrEdit->isVisible());  // a static image has no frames
        EXPECT_EQ(d->PanelSize(), QSize(256, 256));           // narrower than 256: shown at 256
        Type(d->ImageViewPercentEdit, "50");
        EXPECT_EQ(d->Levels().upper, 500);
        EXPECT_EQ(d->ImageViewULEdit->text(), "500");
        Type(d->ImageViewLLEdit, "100");
        Type(d->ImageViewULEdit, "750");
        EXPECT_EQ(d->ImageViewPercentEdit->text(), "75");
        // Only the dialog's panel has changed so far.
        EXPECT_EQ(image->upperlevel, 1000);
        shown = d->Bitmap();
        d->ImageViewOkButton->click();
    });
    ASSERT_TRUE(PopupItem(w, On(image), "EditImageMenu"));
    EXPECT_EQ(driver.Seen().size(), 1);
    EXPECT_EQ(image->upperlevel, 750);
    EXPECT_EQ(image->lowerlevel, 100);
    // The panel showed the frame through that window: 100 and below first colour, 750 up last.
    // The test colour map tells its entries by red.
    auto entry = [&](int x, int y) { return qRed(shown.pixel(x, y)); };
    EXPECT_EQ(entry(12, 0), 0);     // 96
    EXPECT_EQ(entry(100, 0), 255);  // 800
    EXPECT_EQ(entry(50, 0), (400 - 100) * 256 / (750 - 100 + 1));
}

TEST_F(ImageViewTest, BadInputIsToldAndNothingBreaks) {
    const QString id = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Ramp);
    TProcesWindow* w = Open(study);
    Image* image = Place(w, id);
    ASSERT_TRUE(image);
    Adjust([&](TImageViewDlg* d) {
        Type(d->ImageViewULEdit, "abc");
        EXPECT_EQ(d->ImageViewHintText->text(), "UL: \"abc\" is not a whole number");
        EXPECT_EQ(d->ImageViewULEdit->text(), "1000");  // back at its value
        EXPECT_EQ(d->Levels().upper, 1000);
        Type(d->ImageViewPercentEdit, "12x");
        EXPECT_TRUE(d->ImageViewHintText->text().contains("not a whole number"));
        Type(d->ImageViewLLEdit, "400");
        EXPECT_TRUE(d->ImageViewHintText->text().isEmpty());
        // An upper level below the lower one.
        Type(d->ImageViewULEdit, "300");
        EXPECT_EQ(d->Levels().upper, 401);
        EXPECT_EQ(d->ImageViewHintText->text(), "The upper level must lie above the lower level (400): it is 401");
        // A lower level at the upper one.
        Type(d->ImageViewLLEdit, "900");
        EXPECT_EQ(d->Levels().lower, 400);
        EXPECT_EQ(d->ImageViewLLEdit->text(), "400");
        EXPECT_EQ(d->ImageViewHintText->text(), "The lower level must lie below the upper level (401): it is 400");
        // Percentages outside 0 .. 200.
        Type(d->ImageViewPercentEdit, "500");
        EXPECT_EQ(d->Levels().upper, 2000);
        EXPECT_EQ(d->ImageViewPercentEdit->text(), "200");
        d->ImageViewOkButton->click();
    });
    ASSERT_TRUE(PopupItem(w, On(image), "EditImageMenu"));
    EXPECT_EQ(image->upperlevel, 2000);
    EXPECT_EQ(image->lowerlevel, 400);
}

TEST_F(ImageViewTest, ColourBarDragsAndDoubleClickOnADoubleClickedImage) {
    const QString id = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Ramp);
    TProcesWindow* w = Open(study);
    Image* image = Place(w, id);
    ASSERT_TRUE(image);
    Adjust([&](TImageViewDlg* d) {
        QWidget* bar = d->ImageViewColorbar;
        ASSERT_EQ(bar->size(), QSize(24, 256));
        // Upper half: the upper level, one percent a pixel upwards.
        Bar(bar, QEvent::MouseButtonPress, Qt::LeftButton, 40);
        Bar(bar, QEvent::MouseMove, Qt::LeftButton, 60);
        Bar(bar, QEvent::MouseMove, Qt::LeftButton, 70);
        Bar(bar, QEvent::MouseButtonRelease, Qt::NoButton, 70);
        EXPECT_EQ(d->Levels().upper, 700);
        EXPECT_EQ(d->ImageViewPercentEdit->text(), "70");
        EXPECT_EQ(d->ImageViewULEdit->text(), "700");
        // Moves without the button change nothing.
        Bar(bar, QEvent::MouseMove, Qt::NoButton, 0);
        EXPECT_EQ(d->Levels().upper, 700);
        // Lower half: the lower level.
        Bar(bar, QEvent::MouseButtonPress, Qt::LeftButton, 200);
        Bar(bar, QEvent::MouseMove, Qt::LeftButton, 175);
        EXPECT_EQ(d->Levels().lower, 250);
        EXPECT_EQ(d->ImageViewLLEdit->text(), "250");
        EXPECT_EQ(d->Levels().upper, 700);
        d->ImageViewColorbarDblClick();
        EXPECT_EQ(d->Levels().upper, 1000);
        EXPECT_EQ(d->Levels().lower, 0);
        EXPECT_EQ(d->ImageViewULEdit->text(), "1000");
        Bar(bar, QEvent::MouseButtonPress, Qt::LeftButton, 10);
        Bar(bar, QEvent::MouseMove, Qt::LeftButton, 30);
        d->ImageViewOkButton->click();
    });
    // A double click on the image opens the dialog.
    const QPoint p = On(image);
    PagePress(w, Qt::LeftButton, p);
    PageMouse(w, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, p);
    PageMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, p);
    EXPECT_EQ(driver.Seen().size(), 1);
    EXPECT_EQ(image->upperlevel, 800);
    EXPECT_EQ(image->lowerlevel, 0);
}

TEST_F(ImageViewTest, FramesOfDynamicAndGatedImagesAndTheWayOutWithoutOk) {
    for (const int type : {DatasetTypeCode::Dynamic, DatasetTypeCode::Gated}) {
        SCOPED_TRACE(type);
        const QString id = ws.AddImage(study, type == 1 ? "Dynamic" : "Gated", type, 128, 128, 8, Frames);
        TProcesWindow* w = Open(study);
        Image* image = Place(w, id);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->kind, kKindPhased);
        const int upper = image->upperlevel, lower = image->lowerlevel;
        Adjust([&](TImageViewDlg* d) {
            EXPECT_TRUE(d->ImageViewFrameNbrEdit->isVisible());
            EXPECT_FALSE(d->ImageViewIntervalEdit->isVisible());
            EXPECT_EQ(d->ImageViewFrameScrollBar->maximum(), 8);
            Type(d->ImageViewPercentEdit, "50");
            EXPECT_EQ(d->Levels().upper, 50);
            d->ImageViewFrameNbrEdit->setValue(4);
            EXPECT_EQ(image->curframe, 4);
            EXPECT_EQ(d->Levels().maximum, 400);
            EXPECT_EQ(d->Levels().upper, 200);  // the percentage stays
            EXPECT_EQ(d->ImageViewULEdit->text(), "200");
            EXPECT_EQ(d->ImageViewFrameScrollBar->value(), 4);
            d->ImageViewFrameScrollBar->setValue(6);
            EXPECT_EQ(d->ImageViewFrameNbrEdit->value(), 6);
            EXPECT_EQ(d->Levels().upper, 300);
            // The cine steps the frames, from the last back to the first.
            d->ImageViewFrameNbrEdit->setValue(8);
            d->ImageViewCineButton->click();
            EXPECT_EQ(d->ImageViewCineButton->text(), "Cine off");
            EXPECT_TRUE(SCINT_WAIT_FOR([&] { return d->Frame() == 2; }));
            d->ImageViewCineButton->click();
            EXPECT_EQ(d->ImageViewCineButton->text(), "Cine on");
            d->reject();  // Esc: no Ok
        });
        ASSERT_TRUE(PopupItem(w, On(image), "EditImageMenu"));
        EXPECT_EQ(image->curframe, 1);
        EXPECT_EQ(image->upperlevel, upper);
        EXPECT_EQ(image->lowerlevel, lower);

        Adjust([&](TImageViewDlg* d) {
            d->ImageViewFrameNbrEdit->setValue(5);
            Type(d->ImageViewPercentEdit, "40");
            d->ImageViewOkButton->click();
        });
        ASSERT_TRUE(PopupItem(w, On(image), "EditImageMenu"));
        EXPECT_EQ(image->curframe, 5);
        EXPECT_EQ(image->upperlevel, 200);
        Close(w);
    }
}

TEST_F(ImageViewTest, GatedTomographicImageStepsSlicesAndCyclesIntervals) {
    // 4 intervals of 6 slices; frame f holds the value f everywhere.
    QByteArray data;
    for (int f = 1; f <= 24; ++f)
        for (int i = 0; i < 64 * 64; ++i) {
            data.append(char(f * 10));
            data.append(char(0));
        }
    const QString id = ws.AddRaw(study, "Gated SPECT", DatasetTypeCode::GatedTomographic, 64, 64, 24, 2, data, 4.0f);
    {
        DatasetFile f = DatasetFile::Open(Dataset(ws.Backend()).GetFilename(id), DatasetFile::ReadWrite);
        DatasetBlocks b;
        ASSERT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        b.header.nframephase = {24, 4, 6};
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
    }
    TProcesWindow* w = Open(study);
    Image* image = Place(w, id);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->nintervals, 4);
    Adjust([&](TImageViewDlg* d) {
        EXPECT_TRUE(d->ImageViewIntervalEdit->isVisible());
        EXPECT_EQ(d->ImageViewFrameScrollBar->maximum(), 6);
        EXPECT_EQ(d->ImageViewIntervalEdit->maximum(), 4);
        d->ImageViewFrameNbrEdit->setValue(3);
        EXPECT_EQ(image->curframe, 3);
        d->ImageViewIntervalEdit->setValue(2);
        EXPECT_EQ(image->curframe, 9);
        EXPECT_EQ(d->Levels().maximum, 90);
        // The cine cycles the intervals at the slice.
        d->ImageViewCineButton->click();
        EXPECT_TRUE(SCINT_WAIT_FOR([&] { return d->Interval() == 1; }));
        EXPECT_EQ(d->Slice(), 3);
        EXPECT_EQ(image->curframe, 3);
        d->ImageViewCineButton->click();
        d->ImageViewOkButton->click();
    });
    ASSERT_TRUE(PopupItem(w, On(image), "EditImageMenu"));
    EXPECT_EQ(image->curframe, 3);
}

// A CT slice: Hounsfield units + 1000 in a dataset whose modality says CT.
QString AddCT(Workstation& ws, const QString& study) {
    const QString id = ws.AddImage(study, "CT", DatasetTypeCode::Tomographic, 64, 64, 4,
                                   [](int, int x, int) { return int16_t(600 + 20 * x); });
    DatasetFile f = DatasetFile::Open(Dataset(ws.Backend()).GetFilename(id), DatasetFile::ReadWrite);
    DatasetBlocks b;
    EXPECT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
    b.header.modality = QStringLiteral("CT");
    EXPECT_TRUE(WriteBlocks(f.fd(), &b));
    return id;
}

TEST_F(ImageViewTest, CTCentreAndWidthRecordedInCountsAndReplayed) {
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500202-4321");
    const QString ct = AddCT(ws, study);
    const QString ct2 = AddCT(ws, other);
    TProcesWindow* w = Open(study);
    Image* image = Place(w, ct);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->kind, kKindCT);
    image->SetWindow(1400, 600);
    Record();
    Adjust([&](TImageViewDlg* d) {
        EXPECT_EQ(d->ImageViewPercentEdit->text(), "50");
        EXPECT_EQ(d->ImageViewULEdit->text(), "0");
        EXPECT_EQ(d->ImageViewLLEdit->text(), "800");
        Type(d->ImageViewULEdit, "40");  // centre 40 HU
        EXPECT_EQ(d->Levels().upper, 1440);
        EXPECT_EQ(d->Levels().lower, 640);
        EXPECT_EQ(d->ImageViewPercentEdit->text(), "52");
        Type(d->ImageViewLLEdit, "400");  // width
        EXPECT_EQ(d->Levels().upper, 1240);
        EXPECT_EQ(d->Levels().lower, 840);
        // Another slice keeps the CT window.
        d->ImageViewFrameNbrEdit->setValue(2);
        EXPECT_EQ(d->Levels().upper, 1240);
        d->ImageViewOkButton->click();
    });
    ASSERT_TRUE(PopupItem(w, On(image), "EditImageMenu"));
    EXPECT_EQ(image->upperlevel, 1240);
    EXPECT_EQ(image->lowerlevel, 840);
    const QStringList lines = Recorded();
    EXPECT_EQ(lines, (QStringList{"1000 1;Edit", "1", "2", "1240 840 1"}));

    TProcesWindow* o = Open(other);
    Image* replayed = Place(o, ct2);
    ASSERT_TRUE(replayed);
    MessageCapture messages;
    ASSERT_TRUE(Replay(o, lines));
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(replayed->upperlevel, 1240);
    EXPECT_EQ(replayed->lowerlevel, 840);
    EXPECT_EQ(driver.Seen().size(), 1);  // the replay showed no dialog
}

TEST_F(ImageViewTest, RecordedThroughTheMenuAndReplayedOnAnotherStudy) {
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500202-4321");
    const QString a = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Ramp);
    // The same study shape with twice the counts, and one alike.
    const QString twice = ws.AddImage(other, "Anterior", DatasetTypeCode::Static, 128, 128, 1,
                                      [](int f, int x, int y) { return int16_t(2 * Ramp(f, x, y)); });
    const QString dyn = ws.AddImage(study, "Dynamic", DatasetTypeCode::Dynamic, 128, 128, 8, Frames);
    const QString dyn2 = ws.AddImage(other, "Dynamic", DatasetTypeCode::Dynamic, 128, 128, 8, Frames);

    TProcesWindow* w = Open(study);
    Image* image = Place(w, a);
    Image* dynamic = Place(w, dyn);
    ASSERT_TRUE(image && dynamic);
    Record();
    Adjust([&](TImageViewDlg* d) {
        Type(d->ImageViewPercentEdit, "80");
        Type(d->ImageViewLLEdit, "100");
        d->ImageViewOkButton->click();
    });
    ASSERT_TRUE(PopupItem(w, On(image), "EditImageMenu"));
    Adjust([&](TImageViewDlg* d) {
        d->ImageViewFrameNbrEdit->setValue(5);
        Type(d->ImageViewPercentEdit, "60");
        Type(d->ImageViewLLEdit, "50");
        d->ImageViewOkButton->click();
    });
    ASSERT_TRUE(PopupItem(w, On(dynamic), "EditImageMenu"));
    const QStringList lines = Recorded();
    EXPECT_EQ(lines, (QStringList{"1000 1;Edit", "1", "3", "80 10 1", "1000 1;Edit", "2", "3", "5 60 10 1"}));
    EXPECT_EQ(image->upperlevel, 800);
    EXPECT_EQ(dynamic->curframe, 5);
    EXPECT_EQ(dynamic->upperlevel, 300);
    EXPECT_EQ(dynamic->lowerlevel, 50);
    protocolstate().protcreat = 0;

    // Another study: the same percentages of its own maxima, no dialog.
    TProcesWindow* o = Open(other);
    Image* image2 = Place(o, twice);
    Image* dynamic2 = Place(o, dyn2);
    ASSERT_TRUE(image2 && dynamic2);
    driver.ClearSeen();
    MessageCapture messages;
    ASSERT_TRUE(Replay(o, lines));
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    EXPECT_TRUE(driver.Seen().isEmpty());
    EXPECT_EQ(image2->upperlevel, 2 * image->upperlevel);
    EXPECT_EQ(image2->lowerlevel, 2 * image->lowerlevel);
    EXPECT_EQ(image2->colormapnbr, image->colormapnbr);
    EXPECT_EQ(dynamic2->curframe, 5);
    EXPECT_EQ(dynamic2->upperlevel, dynamic->upperlevel);
    EXPECT_EQ(dynamic2->lowerlevel, dynamic->lowerlevel);
    EXPECT_EQ(dynamic2->colormapnbr, dynamic->colormapnbr);
}

TEST_F(ImageViewTest, ReplayedViewerStepWaitsForTheDialog) {
    const QString a = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Ramp);
    TProcesWindow* w = Open(study);
    Image* image = Place(w, a);
    ASSERT_TRUE(image);
    // Sub-code 0, and a mode below 2: the dialog, then the next step.
    for (const QStringList& step : {QStringList{"1000;Edit", "1"}, QStringList{"1000 1;Edit", "1", "1"}}) {
        driver.ClearSeen();
        Adjust([&](TImageViewDlg* d) {
            EXPECT_TRUE(ProtocolReplaying());
            Type(d->ImageViewPercentEdit, "30");
            d->ImageViewOkButton->click();
        });
        MessageCapture messages;
        ASSERT_TRUE(Replay(w, step + QStringList{"1033;Selected", "1"}));
        EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
        EXPECT_EQ(driver.Seen().size(), 1);
        EXPECT_EQ(image->upperlevel, 300);
        image->SetWindow(1000, 0);
    }
    // A mode the step cannot have is a damaged protocol.
    MessageCapture messages;
    ASSERT_TRUE(Replay(w, {"1000 1;Edit", "1", "7", "10 50 1"}));
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(messages.Messages()[0].startsWith("Protocol-error!!")) << messages.Messages()[0].toStdString();
}

// A replayed adjustment names one of the window's loaded colour maps; any other number is told
// and ends the step and the replay, leaving the image as it was.
TEST_F(ImageViewTest, ReplayedColourMapNumberMustBeALoadedMap) {
    struct Case {
        const char* line;
        int map;       // the image's map afterwards
        bool applied;  // the step ran and the replay went on
    };
    const Case cases[] = {
        {"80 10 2", 2, true},
        {"80 10 1", 1, true},
        {"80 10 3", 1, false},   // above the two loaded maps
        {"80 10 4", 1, false},
        {"80 10 0", 1, false},
        {"80 10 -1", 1, false},
    };
    const QString a = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Ramp);
    TProcesWindow* w = Open(study);
    w->SetTwoColormaps(QStringLiteral("Rainbow test"), QStringLiteral("Rainbow test"));
    ASSERT_EQ(w->ncolormaps, 2);
    Image* image = Place(w, a);
    ASSERT_TRUE(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        image->SetColorMapNbr(1);
        image->SetWindow(1000, 0);
        image->selectmark = 0;
        MessageCapture messages;
        ASSERT_TRUE(Replay(w, {"1000 1;Edit", "1", "3", c.line, "1033;Selected", "1"}));
        EXPECT_EQ(image->colormapnbr, c.map);
        EXPECT_EQ(image->upperlevel, c.applied ? 800 : 1000);
        EXPECT_EQ(image->selectmark != 0, c.applied);  // the next step ran
        if (c.applied) {
            EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
        } else {
            ASSERT_EQ(messages.Messages().size(), 1);
            EXPECT_TRUE(messages.Messages()[0].startsWith("Protocol-error!!")) << messages.Messages()[0].toStdString();
        }
    }
}

TEST_F(ImageViewTest, NoSelectedImageNoDialogAndNothingRecorded) {
    ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Ramp);
    TProcesWindow* w = Open(study);
    Record();
    Click(w, "EditImageMenu");
    EXPECT_TRUE(driver.Seen().isEmpty());
    EXPECT_TRUE(Recorded().isEmpty());
    EXPECT_EQ(w->StatusBarText->text(), "Protocol-creation!");
}

}  // namespace
}  // namespace scint
