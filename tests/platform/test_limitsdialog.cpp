// The fractional track bar, the picture formats of its labels and the value limits dialog that
// changes its range.
#include "platform/floattrackbar.h"
#include "platform/messages.h"
#include "platform/setextractionlimitsdlg.h"
#include "modalaction.h"
#include "testutil.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <cfloat>
#include <functional>
#include <gtest/gtest.h>

namespace scint {
namespace {

// Picture formats as the labels use them: zeros are required digits, '#' optional ones.
TEST(PictureFormat, DigitsDecimalsAndRounding) {
    struct Case {
        const char* format;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {"##0", 300.0, "300"},     {"##0", 0.0, "0"},        {"##0", 17.5, "18"},
        {"##0", -2.5, "-3"},       {"##0", 1234567.0, "1234567"},
        {"#0.0", 0.01, "0.0"},     {"#0.0", 2.0, "2.0"},     {"#0.0", 0.05, "0.1"},
        {"#0.0", 9.96, "10.0"},    {"#0.0", -0.04, "0.0"},   {"#0.0", -1.25, "-1.3"},
        {"#0.00", 3.14159, "3.14"}, {"#.##", 0.5, ".5"},     {"#.##", 2.0, "2"},
        {"0.0#", 1.5, "1.5"},      {"0.0#", 1.234, "1.23"},  {"000", 7.0, "007"},
        {"#0.0", 1.0e6, "1000000.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFloatPicture(QLatin1String(c.format), c.value), QLatin1String(c.text))
            << c.format << " " << c.value;
}

TEST(FloatTrackBar, RangeValueAndSignals) {
    FloatTrackBar bar;
    bar.SetRange(0.01f, 10.0f);
    bar.SetValue(3.0f);
    EXPECT_EQ(bar.Value(), 3.0f);  // kept exactly, not as a slider step
    QSignalSpy values(&bar, &FloatTrackBar::valueChanged);
    QSignalSpy ranges(&bar, &FloatTrackBar::rangeChanged);

    // A narrower range moves the value inside it, through the same signal as a user's move.
    bar.SetRange(0.01f, 2.0f);
    EXPECT_EQ(bar.Value(), 2.0f);
    EXPECT_EQ(values.count(), 1);
    EXPECT_EQ(ranges.count(), 1);
    EXPECT_EQ(bar.Slider()->value(), FloatTrackBar::kSteps);

    // The slider's ends are the range's own values; steps in between are range / kSteps.
    bar.Slider()->setValue(0);
    EXPECT_EQ(bar.Value(), 0.01f);
    bar.Slider()->setValue(500);
    EXPECT_NEAR(bar.Value(), 0.01 + 1.99 * 0.5, 1e-6);
    QTest::keyClick(bar.Slider(), Qt::Key_End);
    EXPECT_EQ(bar.Value(), 2.0f);
    QTest::keyClick(bar.Slider(), Qt::Key_PageDown);
    EXPECT_NEAR(bar.Value(), 2.0 - 0.199, 1e-6);

    // A maximum below the minimum leaves the minimum alone; numbers that are none change nothing.
    bar.SetRange(5.0f, 1.0f);
    EXPECT_EQ(bar.Min(), 5.0f);
    EXPECT_EQ(bar.Max(), 5.0f);
    EXPECT_EQ(bar.Value(), 5.0f);
    bar.SetRange(std::nanf(""), 1.0f);
    bar.SetRange(0.0f, INFINITY);
    bar.SetValue(std::nanf(""));
    EXPECT_EQ(bar.Min(), 5.0f);
    EXPECT_EQ(bar.Value(), 5.0f);
    // The widest range a float holds still maps to finite values.
    bar.SetRange(-FLT_MAX, FLT_MAX);
    bar.Slider()->setValue(999);
    EXPECT_TRUE(std::isfinite(bar.Value()));
}

TEST(SetExtractionLimitsDlg, ShowsTheRangeInTheFormat) {
    TSetExtractionLimitsDlg dlg(nullptr, QStringLiteral("#0.0"), 10.0f, 0.01f);
    EXPECT_EQ(dlg.windowTitle(), "Set extraction limits in %");
    EXPECT_EQ(dlg.size(), QSize(220, 171));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());  // not resizable
    EXPECT_EQ(dlg.SetTxtractionLimitsMaxEdit->text(), "10.0");
    EXPECT_EQ(dlg.SetTxtractionLimitsMinEdit->text(), "0.0");
    EXPECT_EQ(dlg.maximum, 10.0f);
    EXPECT_EQ(dlg.minimum, 0.01f);
    EXPECT_EQ(dlg.font().family(), "Arial");
}

// Ok takes both values only when both texts are numbers; otherwise it names the text that is
// not one, stays open and keeps the range it came with (also a maximum typed correctly).
TEST(SetExtractionLimitsDlg, OkChecksBothValuesBeforeTakingEither) {
    struct Case {
        const char* max;
        const char* min;
        bool accepted;
        float wantMax, wantMin;
        const char* message;
    };
    const Case cases[] = {
        {"20", "5", true, 20.0f, 5.0f, nullptr},
        {" 7.5 ", "-1", true, 7.5f, -1.0f, nullptr},
        {"1", "4", true, 1.0f, 4.0f, nullptr},  // below the minimum: as typed, the caller decides
        {"1e3", "0", true, 1000.0f, 0.0f, nullptr},
        {"20", "abc", false, 10.0f, 2.0f, "'abc' is not a valid floating point value"},
        {"x", "5", false, 10.0f, 2.0f, "'x' is not a valid floating point value"},
        {"20", "", false, 10.0f, 2.0f, "'' is not a valid floating point value"},
        {"1e39", "0", false, 10.0f, 2.0f, "'1e39' is not a valid floating point value"},
        {"inf", "0", false, 10.0f, 2.0f, "'inf' is not a valid floating point value"},
        {"20", "nan", false, 10.0f, 2.0f, "'nan' is not a valid floating point value"},
        {"2,5", "1", false, 10.0f, 2.0f, "'2,5' is not a valid floating point value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.max) + " / " + c.min);
        MessageCapture messages;
        TSetExtractionLimitsDlg dlg(nullptr, QStringLiteral("##0"), 10.0f, 2.0f);
        dlg.show();
        dlg.SetTxtractionLimitsMaxEdit->setText(QLatin1String(c.max));
        dlg.SetTxtractionLimitsMinEdit->setText(QLatin1String(c.min));
        QTest::mouseClick(dlg.OkButton, Qt::LeftButton);
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(dlg.isVisible(), !c.accepted);
        EXPECT_EQ(dlg.maximum, c.wantMax);
        EXPECT_EQ(dlg.minimum, c.wantMin);
        EXPECT_EQ(messages.Messages(), c.message ? QStringList{QLatin1String(c.message)} : QStringList{});
    }
}

TEST(SetExtractionLimitsDlg, CancelAndEscapeKeepTheRange) {
    for (bool escape : {false, true}) {
        TSetExtractionLimitsDlg dlg(nullptr, QStringLiteral("##0"), 300.0f, 0.0f);
        dlg.show();
        dlg.SetTxtractionLimitsMaxEdit->setText(QStringLiteral("50"));
        dlg.SetTxtractionLimitsMinEdit->setText(QStringLiteral("10"));
        if (escape)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            QTest::mouseClick(dlg.CancelButton, Qt::LeftButton);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(dlg.maximum, 300.0f);
        EXPECT_EQ(dlg.minimum, 0.0f);
    }
}

// The calling pattern on a track bar: Ok gives the bar the typed range after the caller's rule;
// Cancel leaves the range it was opened with.
TEST(EditTrackBarLimits, OkAppliesTheRangeAfterTheCallersRuleAndCancelRestores) {
    test::ModalWatchdog watchdog;
    watchdog.Start(5000);
    struct Case {
        bool ok;
        bool rule;
        const char* max;
        const char* min;
        float wantMin, wantMax;
    };
    const Case cases[] = {
        {true, false, "20", "0", 0.0f, 20.0f},
        {true, true, "20", "0", 0.5f, 20.0f},  // the caller's rule: a minimum of 0 or less becomes 0.5
        {true, true, "20", "3", 3.0f, 20.0f},
        {false, true, "20", "0", 1.0f, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ok ? "Ok " : "Cancel ") + (c.rule ? "rule" : ""));
        FloatTrackBar bar;
        bar.SetRange(1.0f, 10.0f);
        bar.SetValue(4.0f);
        QString caption, shownMax, shownMin;
        test::WhenModalDialog<TSetExtractionLimitsDlg>([&](TSetExtractionLimitsDlg* d) {
            caption = d->windowTitle();
            shownMax = d->SetTxtractionLimitsMaxEdit->text();
            shownMin = d->SetTxtractionLimitsMinEdit->text();
            d->SetTxtractionLimitsMaxEdit->setText(QLatin1String(c.max));
            d->SetTxtractionLimitsMinEdit->setText(QLatin1String(c.min));
            QTest::mouseClick(c.ok ? d->OkButton : d->CancelButton, Qt::LeftButton);
        });
        const LimitsRule rule = [](float&, float& min) {
            if (min <= 0.0f) min = 0.5f;
        };
        const bool accepted =
            EditTrackBarLimits(nullptr, &bar, QStringLiteral("#0.0"), QStringLiteral("Set delay limits in sec"),
                               c.rule ? rule : LimitsRule{});
        EXPECT_EQ(accepted, c.ok);
        EXPECT_EQ(caption, "Set delay limits in sec");
        EXPECT_EQ(shownMax, "10.0");
        EXPECT_EQ(shownMin, "1.0");
        EXPECT_EQ(bar.Min(), c.wantMin);
        EXPECT_EQ(bar.Max(), c.wantMax);
        EXPECT_EQ(bar.Value(), 4.0f);
    }
}

}  // namespace
}  // namespace scint
