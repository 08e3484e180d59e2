// The renography simulator window, driven through its own controls offscreen: starting values,
// track bars that redraw the curves, kidney selection and hydronephrosis, the limits dialogs
// with the simulator's rule, the curve boxes, and closing.
#include "platform/floattrackbar.h"
#include "platform/messages.h"
#include "platform/setextractionlimitsdlg.h"
#include "renography/renosimform.h"
#include "modalaction.h"
#include "renosim_oracle.h"
#include "testutil.h"

#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace scint {
namespace {

constexpr QRgb kGreen = 0xFF008000, kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

int CountColour(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour;
    return n;
}

class RenosimWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        watchdog.Start(5000);
        form = new TRenosimFMXMainForm(nullptr);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.data()));
    }
    void TearDown() override {
        if (form)
            delete form.data();
    }

    QImage Panel() const { return form->CurveGroup->grab().toImage(); }
    // On the indicator: a radio button or check box reacts only there or on its text.
    void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
    // The same step on the window's present inputs, from a fresh model state.
    RenosimCurves Expected() const {
        RenographyData d;
        RenosimCurves c;
        SimulateRenograms(form->Inputs(), d, c);
        return c;
    }

    test::ModalWatchdog watchdog;
    QPointer<TRenosimFMXMainForm> form;
};

TEST_F(RenosimWindowTest, OpensWithTheSelectedKidneysStartingValues) {
    EXPECT_EQ(form->windowTitle(), "RenosimFMX");
    EXPECT_EQ(form->size(), QSize(1139, 844));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->CurveGroup->size(), QSize(793, 521));
    EXPECT_TRUE(form->RightKidneyRadioButton->isChecked());
    EXPECT_FALSE(form->RightHydronephrosisCheckBox->isChecked());

    // The track bars show what the model computes with: the right kidney's RPF 300 ml/min,
    // extraction 18 %, pelvic volume 3 ml and urine flow 2 ml/min.
    struct Case {
        RenosimQuantity* q;
        float value;
        const char* text;
        const char* min;
        const char* max;
    };
    const Case cases[] = {
        {&form->RPF, 300.0f, "300", "0", "300"},
        {&form->Extraction, 18.0f, "18", "0", "100"},
        {&form->UrineFlow, 2.0f, "2.0", "0.0", "10.0"},
        {&form->PelvisVolume, 3.0f, "3.0", "0.0", "10.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q->caption->text().toStdString());
        EXPECT_TRUE(c.q->panel->isVisible());
        EXPECT_FLOAT_EQ(c.q->trackBar->Value(), c.value);
        EXPECT_EQ(c.q->valueLabel->text(), c.text);
        EXPECT_EQ(c.q->minLabel->text(), c.min);
        EXPECT_EQ(c.q->maxLabel->text(), c.max);
    }
    for (QWidget* w : {static_cast<QWidget*>(form->PelvisVolume2.caption), static_cast<QWidget*>(form->PelvisVolume2.panel),
                       static_cast<QWidget*>(form->PelvisVolume2.valuePanel)})
        EXPECT_FALSE(w->isVisible());

    EXPECT_NEAR(form->Curves().kinetics.Lvk, 0.036, 1e-7);
    EXPECT_EQ(form->Inputs().kidney[0].extraction, 0.18f);
    EXPECT_EQ(form->Curves().renogram[0], Expected().renogram[0]);

    // Black panel, bevel (grey left and top, white right and bottom), and all five curves.
    const QImage img = Panel();
    EXPECT_EQ(img.pixel(0, 100), 0xFF808080);
    EXPECT_EQ(img.pixel(100, 0), 0xFF808080);
    EXPECT_EQ(img.pixel(img.width() - 1, 100), 0xFFFFFFFF);
    EXPECT_EQ(img.pixel(100, img.height() - 1), 0xFFFFFFFF);
    EXPECT_EQ(img.pixel(10, 10), 0xFF000000);
    EXPECT_GT(CountColour(img, kBlue), 100);
    // Both kidneys alike: the left kidney's red curves lie on the right kidney's green ones.
    EXPECT_GT(CountColour(img, kRed), 200);
    form->RenosimUFTrackBar->SetValue(0.5f);
    EXPECT_GT(CountColour(Panel(), kGreen), 200);
}

// A key on each track bar moves it; the value label, the selected kidney's input and the curves
// follow at once, and the panel shows the new curves.
TEST_F(RenosimWindowTest, TrackBarsRedrawTheCurves) {
    struct Case {
        RenosimQuantity* q;
        float KidneyControls::*field;
        float unit;
    };
    const Case cases[] = {
        {&form->RPF, &KidneyControls::rpf, 1.0f},
        {&form->Extraction, &KidneyControls::extraction, 100.0f},
        {&form->UrineFlow, &KidneyControls::urineFlow, 1.0f},
        {&form->PelvisVolume, &KidneyControls::pelvisVolume, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q->caption->text().toStdString());
        const RenosimCurves before = form->Curves();
        const QImage shown = Panel();
        const int steps = form->Steps();
        QSlider* slider = c.q->trackBar->Slider();
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_PageDown);
        const float value = c.q->trackBar->Value();
        EXPECT_EQ(form->Steps(), steps + 1);
        EXPECT_EQ(c.q->valueLabel->text(), FormatFloatPicture(c.q->format, value));
        EXPECT_FLOAT_EQ(form->Inputs().kidney[0].*c.field * c.unit, value);
        EXPECT_EQ(form->Inputs().kidney[1].*c.field, KidneyControls{}.*c.field);
        EXPECT_NE(form->Curves().renogram[0], before.renogram[0]);
        EXPECT_EQ(form->Curves().renogram[0], Expected().renogram[0]);
        EXPECT_NE(Panel(), shown);
    }
}

TEST_F(RenosimWindowTest, KidneySelectionAndHydronephrosis) {
    FloatTrackBar* pv2 = form->RenosimPelvisVolume2TrackBar;
    const auto pv2Shown = [&] { return form->PelvisVolume2.panel->isVisible(); };
    form->RenosimRPFTrackBar->SetValue(150.0f);
    Click(form->LeftKidneyRadioButton);
    EXPECT_EQ(form->Inputs().selected, 1);
    EXPECT_FALSE(form->RightKidneyRadioButton->isChecked());
    EXPECT_EQ(form->RenosimRPFTrackBar->Value(), 300.0f);
    EXPECT_EQ(form->RPF.valueLabel->text(), "300");
    form->RenosimUFTrackBar->SetValue(1.0f);
    Click(form->RightKidneyRadioButton);
    EXPECT_EQ(form->RenosimRPFTrackBar->Value(), 150.0f);
    EXPECT_EQ(form->RenosimUFTrackBar->Value(), 2.0f);
    EXPECT_EQ(form->Inputs().kidney[1].urineFlow, 1.0f);

    // Hydronephrosis of the selected kidney: pelvic volume 2 appears at 1.0 ml and takes part.
    const RenosimCurves single = form->Curves();
    Click(form->RightHydronephrosisCheckBox);
    EXPECT_TRUE(pv2Shown());
    EXPECT_TRUE(form->PelvisVolume2.caption->isVisible());
    EXPECT_TRUE(form->PelvisVolume2.valuePanel->isVisible());
    EXPECT_EQ(pv2->Value(), 1.0f);
    EXPECT_EQ(form->PelvisVolume2.valueLabel->text(), "1.0");
    EXPECT_EQ(form->Inputs().kidney[0].pelvisVolume2, 1.0f);
    EXPECT_NE(form->Curves().retention[0], single.retention[0]);
    pv2->SetValue(4.0f);
    EXPECT_EQ(form->Inputs().kidney[0].pelvisVolume2, 4.0f);
    EXPECT_EQ(form->Curves().retention[0], Expected().retention[0]);

    // The other kidney has none: its controls go.
    Click(form->LeftKidneyRadioButton);
    EXPECT_FALSE(pv2Shown());
    EXPECT_EQ(form->Inputs().kidney[1].pelvisVolume2, 0.0f);
    Click(form->RightKidneyRadioButton);
    EXPECT_TRUE(pv2Shown());
    EXPECT_EQ(pv2->Value(), 4.0f);

    // Unchecking makes the kidney one-compartment again.
    Click(form->RightHydronephrosisCheckBox);
    EXPECT_FALSE(pv2Shown());
    EXPECT_EQ(form->Inputs().kidney[0].pelvisVolume2, 0.0f);
    EXPECT_EQ(form->Curves().retention[0], single.retention[0]);

    // The left kidney's box while the right one is selected: the left kidney's curves show its
    // second compartment at once; the controls stay with the selected kidney.
    const RenosimCurves leftSingle = form->Curves();
    Click(form->LeftHydronephrosisCheckBox);
    EXPECT_FALSE(pv2Shown());
    EXPECT_EQ(form->Inputs().kidney[1].pelvisVolume2, 1.0f);
    EXPECT_NE(form->Curves().retention[1], leftSingle.retention[1]);
    EXPECT_EQ(form->Curves().retention[0], leftSingle.retention[0]);
    Click(form->LeftKidneyRadioButton);
    EXPECT_TRUE(pv2Shown());
    EXPECT_EQ(pv2->Value(), 1.0f);
    EXPECT_EQ(form->Curves().renogram[1], Expected().renogram[1]);
}

// A double click on the track-bar panel or on the value panel of each quantity opens its limits
// dialog; Ok sets the track bar's range (a minimum of 0 or less becomes 0.01 for the urine flow
// and both pelvic volumes), Cancel leaves it.
TEST_F(RenosimWindowTest, LimitsDialogFromEveryPanel) {
    Click(form->RightHydronephrosisCheckBox);  // shows pelvic volume 2
    struct Case {
        RenosimQuantity* q;
        const char* caption;
        const char* min;        // typed
        float wantMin;
        const char* minLabel;
    };
    const Case cases[] = {
        {&form->RPF, "Set RPF limits in ml/min", "-5", -5.0f, "-5"},
        {&form->Extraction, "Set extraction limits in %", "0", 0.0f, "0"},
        {&form->UrineFlow, "Set urine flow limits in ml/min", "0", 0.01f, "0.0"},
        {&form->PelvisVolume, "Set pelvic volume limits in ml", "-3", 0.01f, "0.0"},
        {&form->PelvisVolume2, "Set pelvic volume 2 limits in ml", "0", 0.01f, "0.0"},
        {&form->UrineFlow, "Set urine flow limits in ml/min", "0.5", 0.5f, "0.5"},
    };
    for (const Case& c : cases)
        for (QWidget* where : {static_cast<QWidget*>(c.q->valueLabel), static_cast<QWidget*>(c.q->unitLabel)})
            for (bool ok : {false, true}) {
                SCOPED_TRACE(std::string(c.caption) + (where == c.q->valueLabel ? " value panel " : " track-bar panel ") +
                             (ok ? "Ok" : "Cancel"));
                FloatTrackBar* bar = c.q->trackBar;
                bar->SetRange(1.0f, 8.0f);
                QString caption, shownMax, shownMin;
                test::WhenModalDialog<TSetExtractionLimitsDlg>([&](TSetExtractionLimitsDlg* d) {
                    caption = d->windowTitle();
                    shownMax = d->SetTxtractionLimitsMaxEdit->text();
                    shownMin = d->SetTxtractionLimitsMinEdit->text();
                    d->SetTxtractionLimitsMaxEdit->setText(QStringLiteral("20"));
                    d->SetTxtractionLimitsMinEdit->setText(QLatin1String(c.min));
                    QTest::mouseClick(ok ? d->OkButton : d->CancelButton, Qt::LeftButton);
                });
                QTest::mouseDClick(where, Qt::LeftButton);
                EXPECT_EQ(caption, c.caption);
                EXPECT_EQ(shownMax, FormatFloatPicture(c.q->format, 8.0));
                EXPECT_EQ(shownMin, FormatFloatPicture(c.q->format, 1.0));
                EXPECT_EQ(bar->Min(), ok ? c.wantMin : 1.0f);
                EXPECT_EQ(bar->Max(), ok ? 20.0f : 8.0f);
                EXPECT_EQ(c.q->minLabel->text(), ok ? c.minLabel : FormatFloatPicture(c.q->format, 1.0));
                EXPECT_EQ(c.q->maxLabel->text(), FormatFloatPicture(c.q->format, ok ? 20.0 : 8.0));
                EXPECT_TRUE(test::AllCurvesFinite(form->Curves()));
            }
}

// Every track bar at 0 and at both ends of the widest range a limits dialog can give: all curves
// stay numbers and the panel draws them.
TEST_F(RenosimWindowTest, EveryTrackBarAtItsEndsGivesFiniteCurves) {
    Click(form->RightHydronephrosisCheckBox);
    for (FloatTrackBar* bar : {form->RenosimRPFTrackBar, form->RenosimExtractionTrackBar, form->RenosimUFTrackBar,
                               form->RenosimPelvisVolumeTrackBar, form->RenosimPelvisVolume2TrackBar}) {
        SCOPED_TRACE(bar->objectName().toStdString());
        for (auto [lo, hi] : {std::pair{0.0f, 300.0f}, std::pair{-FLT_MAX, FLT_MAX}, std::pair{0.01f, 1e-30f}}) {
            bar->SetRange(lo, hi);
            for (float v : {bar->Min(), 0.0f, bar->Max()}) {
                bar->SetValue(v);
                ASSERT_TRUE(test::AllCurvesFinite(form->Curves())) << v;
                Panel();
            }
        }
        bar->SetRange(0.01f, 300.0f);
        bar->SetValue(1.0f);
    }
}

// The curve boxes only show and hide: with all of them off only the axes are drawn, a track bar
// still runs the step, and hiding one kidney's renogram leaves the other's and the plasma as they
// were (the common maximum counts both kidneys either way).
TEST_F(RenosimWindowTest, CurveBoxesOnlyShowAndHide) {
    Click(form->LeftKidneyRadioButton);
    form->RenosimRPFTrackBar->SetValue(60.0f);
    const RenosimCurves all = form->Curves();
    const int steps = form->Steps();
    Click(form->RightKidneyCurveCheckBox);
    EXPECT_EQ(form->Steps(), steps);
    // Force a step with the box off: the left renogram and the plasma are those of before.
    form->RenosimUFTrackBar->SetValue(3.0f);
    form->RenosimUFTrackBar->SetValue(2.0f);
    EXPECT_EQ(form->Curves().renogram[1], all.renogram[1]);
    EXPECT_EQ(form->Curves().plasma, all.plasma);

    for (QCheckBox* b : {form->LeftKidneyCurveCheckBox, form->PlasmaCurveCheckBox, form->RightRetentionCheckBox,
                         form->LeftRetentionCheckBox})
        Click(b);
    QImage img = Panel();
    EXPECT_EQ(CountColour(img, kGreen) + CountColour(img, kRed) + CountColour(img, kBlue), 0);
    EXPECT_GT(CountColour(img, 0xFFFFFFFF), 500);  // axes, ticks and labels
    const int before = form->Steps();
    form->RenosimRPFTrackBar->SetValue(100.0f);
    EXPECT_EQ(form->Steps(), before + 1);
    EXPECT_NE(form->Curves().renogram[1], all.renogram[1]);
    img = Panel();
    EXPECT_EQ(CountColour(img, kGreen) + CountColour(img, kRed) + CountColour(img, kBlue), 0);

    Click(form->PlasmaCurveCheckBox);
    img = Panel();
    EXPECT_GT(CountColour(img, kBlue), 100);
    EXPECT_EQ(CountColour(img, kGreen) + CountColour(img, kRed), 0);
}

TEST_F(RenosimWindowTest, EachWindowKeepsItsOwnModelAndExitClosesIt) {
    QPointer<TRenosimFMXMainForm> other = new TRenosimFMXMainForm(nullptr);
    other->show();
    EXPECT_NE(&other->Model(), &form->Model());
    const RenosimCurves otherCurves = other->Curves();
    form->RenosimRPFTrackBar->SetValue(30.0f);
    EXPECT_EQ(other->Curves().renogram[0], otherCurves.renogram[0]);
    EXPECT_FLOAT_EQ(other->Model().uptake[0].uptakeConstant, otherCurves.used[0].rpf * 0.18f / 106.0f);

    Click(form->ExitButton);
    EXPECT_TRUE(SCINT_WAIT_FOR([&] { return form.isNull(); }));
    other->RenosimRPFTrackBar->SetValue(200.0f);
    EXPECT_TRUE(test::AllCurvesFinite(other->Curves()));
    other->close();
    EXPECT_TRUE(SCINT_WAIT_FOR([&] { return other.isNull(); }));
}

}  // namespace
}  // namespace scint
