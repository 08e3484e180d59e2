// The curve functions of the processing window through their real menu items: curves made
// from ROIs on phantoms whose activity per region is known, and a panel of them that comes
// back from the saved report.
#include "curves_fixture.h"
#include "display/displaymanager.h"
#include "display/displaytestutil.h"
#include "display/pagedump.h"
#include "platform/egacolors.h"
#include "platform/messages.h"
#include "protocol/scratchpad.h"
#include "protocol/protocolstate.h"
#include "quantitation/createcurvesdlg.h"
#include "quantitation/curvearithmeticdlg.h"
#include "quantitation/curvesmoothingdlg.h"
#include "quantitation/curvepanel.h"
#include "quantitation/editcurvepaneldlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <QAction>
#include <cmath>
#include "testutil.h"

namespace scint::pwtest {
namespace {

// A dynamic phantom of two phases (60 frames of 1 s, 20 of 10 s): box A (400 pixels) holds
// f counts per pixel in frame f, box B (200 pixels) 100 - f, the rest 3.
int16_t TwoBoxes(int f, int x, int y) {
    // Both boxes include their end pixels, so A is 20 x 20 = 400 pixels and B is 10 x 20 = 200.
    // Frames count from 1: frame 1 gives 1 in A and 99 in B, frame 80 gives 80 and 20. The values
    // never leave the positive range, so no expected rate below is zero.
    if (x >= 10 && x <= 29 && y >= 10 && y <= 29) return int16_t(f);
    if (x >= 60 && x <= 69 && y >= 60 && y <= 79) return int16_t(100 - f);
    return 3;
}

// A curve value is the ROI's sum divided by the frame time of its phase. Left therefore climbs to
// 400 x 60 / 1 = 24000 in frame 60 and falls to 400 x 61 / 10 = 2440 in frame 61, while Right
// starts at its peak of 200 x 99 = 19800. Forgetting the division, or using the first phase's time
// for both, breaks the values from frame 61 on.
TEST_F(CurvesTest, CreateCurvesFromROIsGivesCountsPerSecondPerPhase) {
    const QString image = ws.AddImage(study, "Renogram", DatasetTypeCode::Dynamic, 128, 128, 80, TwoBoxes);
    // The first list holds frames per phase, the second seconds per frame: 60 x 1 + 20 x 10 = 260
    // s, the total time expected in the curve's header.
    SetPhases(image, {60, 20}, {1.0f, 10.0f});
    AddBoxROI(study, "Left", 10, 10, 29, 29, 128);
    AddBoxROI(study, "Right", 60, 60, 69, 79, 128);
    TProcesWindow* w = Open(study);
    // The answers are queued before the click, in the order the function asks: the image, the
    // ROIs, then one name for each ROI picked. Two ROIs need two name answers.
    PickDataset("Renogram");
    // The ROIs are picked in the opposite order to the one they were added in, so a curve paired
    // with the wrong ROI would show up in both the pixel count and the values.
    PickOrdered({"Right", "Left"});
    KeepProposedName();
    KeepProposedName();
    Click(w, "CreateCurvesFromROIMenu");

    struct Case {
        const char* name;
        int pixels;
        std::function<double(int)> perPixel;
    };
    for (const Case& c : {Case{"Right.c", 200, [](int f) { return 100.0 - f; }}, Case{"Left.c", 400, [](int f) { return double(f); }}}) {
        SCOPED_TRACE(c.name);
        const StoredCurve curve = ReadCurve(study, c.name);
        ASSERT_EQ(curve.values.size(), 80u);
        const NMdataset_entry& h = curve.blocks.header;
        EXPECT_EQ(h.type, DatasetTypeCode::Curve);
        EXPECT_EQ(h.nframes, 80);
        EXPECT_EQ(h.nphase, 2);
        EXPECT_FLOAT_EQ(h.rangeend, 260.0f);  // totaltime
        EXPECT_EQ(h.npixelsroi, c.pixels);
        float mx = 0;
        for (int f = 1; f <= 80; ++f) {
            const double expected = c.pixels * c.perPixel(f) / (f <= 60 ? 1.0 : 10.0);
            // The tolerance is relative. The smallest expected values are 400 (Left in frame 1,
            // Right in frame 80), so it never shrinks below 0.4.
            EXPECT_NEAR(curve.values[std::size_t(f - 1)], expected, 1e-3 * expected) << "frame " << f;
            mx = std::max(mx, float(expected));
        }
        EXPECT_FLOAT_EQ(h.maxvalue, mx);
    }
    // The function has to leave the window's dataset list empty when it is done.
    EXPECT_TRUE(w->datasetlist.isEmpty());
}

// A ROI stored on a smaller matrix than the study's is doubled onto it and joined again
// before it is filled: the box drawn on 64 columns from (5, 5) to (14, 14) holds the 19 x 19
// pixels from (10, 10) to (28, 28) of the 128 study, not only its 36 spread-out outline
// points. Its curve is their sum per second, counts above 32767 included, as numpy takes it
// from the file.
TEST_F(CurvesTest, CurvesFromARoiOfASmallerMatrixCountItsWholeInside) {
    const QString image = ws.AddImage(study, "Renogram", DatasetTypeCode::Dynamic, 128, 128, 5, [](int f, int x, int y) {
        // The cast through uint16_t keeps the bit pattern of counts above 32767. Within the ROI
        // frame 5 runs from 33020 to 33056, which a signed 16-bit reading would turn negative;
        // frame 4 still ends at 32656 there.
        return static_cast<int16_t>(static_cast<uint16_t>(31000 + 400 * f + x + y));
    });
    SetPhases(image, {5}, {2.0f});
    AddBoxROI(study, "Small", 5, 5, 14, 14, 64);
    std::vector<test::FrameRef> refs;
    // One reference per frame, with the corners inclusive. Doubling takes 14 to 28, not 29, so the
    // box is 19 pixels wide rather than 20.
    for (int f = 1; f <= 5; ++f) refs.push_back({PathOf(study, "Renogram"), 128, 128, 2, f, 10, 10, 28, 28});
    QString error;
    const std::vector<test::FrameNumbers> numpy = test::NumpyFrameNumbers(refs, &error);
    // The loop below indexes this result by frame, so a numpy run that gave fewer numbers must end
    // the test here, with its error text.
    ASSERT_EQ(numpy.size(), refs.size()) << error.toStdString();

    TProcesWindow* w = Open(study);
    PickDataset("Renogram");
    PickOrdered({"Small"});
    KeepProposedName();
    Click(w, "CreateCurvesFromROIMenu");
    const StoredCurve curve = ReadCurve(study, "Small.c");
    ASSERT_EQ(curve.values.size(), 5u);
    EXPECT_EQ(curve.blocks.header.npixelsroi, 19 * 19);
    for (int f = 1; f <= 5; ++f) {
        // Frames last 2 s, hence the division. In frame 5 the mean count is 33000 + 19 + 19 =
        // 33038, so the sum is 361 x 33038 = 11926718 and the curve value 5963359.
        const double expected = numpy[std::size_t(f - 1)].total / 2.0;
        EXPECT_NEAR(curve.values[std::size_t(f - 1)], expected, 1e-6 * expected) << "frame " << f;
    }
}

// A gated curve is not turned into a rate: frame 1 must give 64 x 10 = 640, where dividing by the
// 0.05 s frame time would give 12800.
TEST_F(CurvesTest, GatedCurvesHoldCountsPerFrameWithoutTotalTime) {
    const QString image =
        ws.AddImage(study, "Gated", DatasetTypeCode::Gated, 64, 64, 16, [](int f, int x, int y) {
            // The bright square runs from 8 to 15 inclusive, 8 x 8 = 64 pixels, exactly the ROI
            // added below. The background of 1 would add to the sum if the filled ROI reached one
            // pixel too far.
            return int16_t(x >= 8 && x <= 15 && y >= 8 && y <= 15 ? 10 * f : 1);
        });
    SetPhases(image, {16}, {0.05f});
    AddBoxROI(study, "LV", 8, 8, 15, 15, 64);
    TProcesWindow* w = Open(study);
    PickDataset("Gated");
    PickOrdered({"LV"});
    KeepProposedName();
    Click(w, "CreateCurvesFromROIMenu");
    const StoredCurve curve = ReadCurve(study, "LV.c");
    ASSERT_EQ(curve.values.size(), 16u);
    // A dynamic curve keeps its total time in this field; for a gated one it stays 0.
    EXPECT_EQ(curve.blocks.header.rangeend, 0.0f);
    EXPECT_EQ(curve.blocks.header.npixelsroi, 64);
    for (int f = 1; f <= 16; ++f) EXPECT_FLOAT_EQ(curve.values[std::size_t(f - 1)], 64.0f * 10 * f) << f;
}

// The whole path: curves from two ROIs, a curve panel of them, its settings in minutes, the
// page saved as a report and reopened in a new window: the same panel, settings and curves.
TEST_F(CurvesTest, CurvePanelOfCreatedCurvesInMinutesComesBackFromTheReport) {
    const QString image = ws.AddImage(study, "Renogram", DatasetTypeCode::Dynamic, 128, 128, 80, TwoBoxes);
    SetPhases(image, {60, 20}, {1.0f, 10.0f});
    AddBoxROI(study, "Left", 10, 10, 29, 29, 128);
    AddBoxROI(study, "Right", 60, 60, 69, 79, 128);
    TProcesWindow* w = Open(study);
    PickDataset("Renogram");
    PickOrdered({"Left", "Right"});
    KeepProposedName();
    KeepProposedName();
    Click(w, "CreateCurvesFromROIMenu");

    // The curves are offered under the names just stored, the ROI name with ".c" behind it, so
    // this step depends on the one before having written both.
    PickOrdered({"Left.c", "Right.c"});
    Click(w, "DisplayCurvesMenu");
    DisplayManager& page = *w->displaymanager;
    ASSERT_EQ(page.ObjectCount(), 1);
    // Page objects count from 1, the curves inside a panel from 0.
    auto* panel = dynamic_cast<CurvePanel*>(page.Object(1));
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->curves.n(), 2);
    // A new panel takes its time axis from the curves, in seconds: the full 260 s.
    EXPECT_EQ(panel->xaxis.maximum, 260.0f);
    // Box A holds f counts per pixel in frame f (400 pixels, 1 s frames first).
    EXPECT_NEAR(panel->curves.curve(0).values[9], 4000.0f, 0.5f);

    // The settings through a double click on the panel.
    w->lastmouse = QPoint(page.Entry(1)->x + 30, page.Entry(1)->y + 30);
    // The dialog's answers are queued before the double click opens it. 4.5 is meant in minutes
    // and just covers the 260 s (4.33 min). The y maximum of 9000 lies well below Left's peak of
    // 24000, so a scale worked out from the data again on loading would not pass for the stored
    // setting.
    driver.Next([](QDialog* d) {
        auto* e = dynamic_cast<TEditCurvePanelDlg*>(d);
        ASSERT_TRUE(e);
        e->EditCurvePanelXTimeMinRadio->setChecked(true);
        e->XMaxEdit->setText(QStringLiteral("4.5"));
        e->XFormatEdit->setText(QStringLiteral("%.1f"));
        e->XTextEdit->setText(QStringLiteral("Time in min"));
        e->YMaxEdit->setText(QStringLiteral("9000"));
        e->CoorSysColorCombo->setCurrentText(QStringLiteral("Blue"));
        e->CoorSysBgColorCombo->setCurrentText(QStringLiteral("Silver"));
        e->CoorSysGridCheck->setChecked(true);
        e->Ok();
    });
    // The call takes no position; the panel it opens is found through lastmouse, which must
    // already point inside the object.
    w->ReportImageDblClick();
    EXPECT_EQ(panel->timeunit, 1);
    // Times are the starts of the frames, converted to the panel's unit. Frame 80 starts at 60 +
    // 19 x 10 = 250 s, or 4.17 min, and not at the total of 260 s.
    EXPECT_FLOAT_EQ(panel->curves.curve(1).times[79], 250.0f / 60.0f);
    const QStringList before = DumpPageObjects(page);
    const QString settingsBefore = panel->DumpText();
    // Copies, because the panel belongs to the page of the window that is closed before the
    // comparison. After Close(w) neither the page reference nor the panel pointer may be used.
    std::vector<std::vector<float>> values, times;
    for (int i = 0; i < 2; ++i) {
        values.push_back(panel->curves.curve(i).values);
        times.push_back(panel->curves.curve(i).times);
    }

    driver.datasetname = QStringLiteral("Renogram report");
    Click(w, "SaveReportMenu");
    Close(w);
    TProcesWindow* again = Open(study);
    Click(again, "LoadReportMenu");
    EXPECT_EQ(DumpPageObjects(*again->displaymanager), before);
    auto* loaded = dynamic_cast<CurvePanel*>(again->displaymanager->Object(1));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->DumpText(), settingsBefore);
    EXPECT_EQ(loaded->timeunit, 1);
    EXPECT_EQ(loaded->xaxis.maximum, 4.5f);
    EXPECT_EQ(loaded->xaxis.format, QStringLiteral("%.1f"));
    EXPECT_EQ(loaded->xaxis.title, QStringLiteral("Time in min"));
    EXPECT_EQ(loaded->yaxis.maximum, 9000.0f);
    // The colour names chosen in the dialog come back as palette entries: Blue as entry 3 and
    // Silver as entry 7.
    EXPECT_EQ(loaded->xaxis.color, EGAColors[3]);
    EXPECT_EQ(loaded->plot->backgroundcolor, EGAColors[7]);
    EXPECT_TRUE(loaded->plot->grid);
    ASSERT_EQ(loaded->curves.n(), 2);
    EXPECT_EQ(loaded->curves.curve(0).name, QStringLiteral("Left.c"));
    EXPECT_EQ(loaded->curves.curve(1).name, QStringLiteral("Right.c"));
    for (int i = 0; i < 2; ++i) {
        // Compared without tolerance: values and times in minutes must return as the same floats,
        // not as numbers rounded on the way through the report.
        EXPECT_EQ(loaded->curves.curve(i).values, values[std::size_t(i)]) << i;
        EXPECT_EQ(loaded->curves.curve(i).times, times[std::size_t(i)]) << i;
    }
}

}  // namespace
}  // namespace scint::pwtest

namespace scint::pwtest {
namespace {

// Both curves must have the same length, since the checks walk them with one index. Samples 0 and
// 1 straddle the limit of the logarithm step: 0 gives an argument of -1, 120 gives 0.2.
const std::vector<float> kKidney = {0, 120, 480, 900, 760, 610, 500, 420, 350, 300};
const std::vector<float> kBackground = {0, 40, 60, 70, 65, 60, 55, 50, 45, 40};

// Shared by the tests that record curve steps and replay them. They drive the global protocol
// state directly: protcreat turns recording on, while protocol, runner and the window's timer
// start a replay.
class CurveStepsTest : public CurvesTest {
protected:
    void AddCurves(const QString& studyId) {
        AddCurve(studyId, "Kidney", kKidney, 10.0f);
        AddCurve(studyId, "Backgr", kBackground, 10.0f);
    }
    // The assertion returns from this helper only; the calling dialog answer carries on with the
    // combo as it was, though the test is already marked failed.
    static void Choose(QComboBox* combo, const QString& text) {
        const int i = combo->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        combo->setCurrentIndex(i);
    }
    // The replay runs on the window's timer, so the test has to wait for it. The protocol number
    // returns to 0 both at the end of the text and after a step that fails, so callers must check
    // separately which of the two happened.
    static bool WaitReplayEnd() {
        return SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; });
    }
};

TEST_F(CurveStepsTest, ArithmeticAndSmoothingRecordedInOneStudyReplayByteIdenticallyOnAnother) {
    AddCurves(study);
    TProcesWindow* a = Open(study);
    // "#25" in a constant field means the content of register 25. Registers belong to a window, so
    // the replaying window needs its own 2.5 before the replay starts.
    a->registers->PutSPRegister(25, QStringLiteral("2.5"));
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {QStringLiteral(";Curves")};

    // Builds Net = 1 x Kidney - 1 x Backgr + 2.5, the first factor being the dialog's default. For
    // sample 3 that is 900 - 70 + 2.5 = 832.5.
    driver.Next([](QDialog* d) {
        auto* dlg = dynamic_cast<TCurveArithmeticDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_TRUE(dlg->CurveArithmeticCurvTransRadioButton[0]->isChecked());
        EXPECT_FALSE(dlg->CancelButton->isEnabled());  // a recorded step ends with Ok only
        Choose(dlg->CurveArithmeticCurve1Combo, "Kidney");
        Choose(dlg->CurveArithmeticCurve2Combo, "Backgr");
        dlg->CurveArithmeticConstBEdit->setText("-1");
        dlg->CurveArithmeticConstCEdit->setText("#25");
        dlg->Ok();  // no name: stays open
        EXPECT_TRUE(dlg->isVisible());
        dlg->CurveArithmeticNewCurveEdit->setText("Net");
        dlg->Ok();
    });
    Click(a, "CurveAddSubtractMenu");
    // The menu item decides which operation is preselected, and its number is recorded behind the
    // step code: "1230 3" here, plain "1230" for operation 0. The logarithm takes one curve, so
    // the second is recorded as "-".
    driver.Next([](QDialog* d) {
        auto* dlg = dynamic_cast<TCurveArithmeticDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_TRUE(dlg->CurveArithmeticCurvTransRadioButton[3]->isChecked());
        Choose(dlg->CurveArithmeticCurve1Combo, "Kidney");
        dlg->CurveArithmeticConstBEdit->setText("0.01");
        dlg->CurveArithmeticConstCEdit->setText("-1");  // ln(0.01 k - 1): 0 where k <= 100
        dlg->CurveArithmeticNewCurveEdit->setText("LogK");
        dlg->Ok();
    });
    Click(a, "CurveLogarithmMenu");
    // Net must already be stored for the list to offer it. The five-point button has to be set
    // before the weights are typed, because it replaces the text with its own defaults.
    driver.Next([](QDialog* d) {
        auto* dlg = dynamic_cast<TCurveSmoothingDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->CurveSmoothingFilterCoeffEdit->text(), "1,2,1");
        Choose(dlg->CurveSmoothingDatasetCombo, "Net");
        dlg->CurveSmoothing5PointRadioButton->setChecked(true);
        EXPECT_EQ(dlg->CurveSmoothingFilterCoeffEdit->text(), "1,2,3,2,1");
        dlg->CurveSmoothingFilterCoeffEdit->setText("1,2,4.04,2");  // the fifth weight stays 1
        dlg->CurveSmoothingNewDatasetNameEdit->setText("NetSmooth");
        dlg->Ok();
    });
    Click(a, "CurveSmoothingMenu");

    // The first line is the title the test put there itself; the recorded steps start behind it.
    const QStringList recorded = s.newprotocoltext.mid(1);
    // The register reference is recorded as "#25", not as 2.5, so a replay reads the register
    // anew. The smoothing step records all five weights although only four were typed.
    EXPECT_EQ(recorded, (QStringList{"1230;Add/Subtract", "Kidney", "Backgr", "Net", "1", "-1", "#25",
                                     "1230 3;Log", "Kidney", "-", "LogK", "1", "0.01", "-1",
                                     "1240 0;Curve smoothing", "Net", "NetSmooth", "1", "1,2,4.04,2,1"}));

    // What the steps wrote in study A.
    const StoredCurve net = ReadCurve(study, "Net");
    ASSERT_EQ(net.values.size(), kKidney.size());
    for (std::size_t k = 0; k < kKidney.size(); ++k) EXPECT_FLOAT_EQ(net.values[k], kKidney[k] - kBackground[k] + 2.5f);
    const StoredCurve logk = ReadCurve(study, "LogK");
    for (std::size_t k = 0; k < kKidney.size(); ++k) {
        const double arg = 0.01 * kKidney[k] - 1.0;
        EXPECT_FLOAT_EQ(logk.values[k], arg > 0 ? float(std::log(arg)) : 0.0f) << k;
    }
    const StoredCurve smooth = ReadCurve(study, "NetSmooth");
    ASSERT_EQ(smooth.values.size(), kKidney.size());
    const float w[5] = {1, 2, 4.04f, 2, 1};  // as typed
    const auto& v = net.values;
    // At the first point only the middle weight and the two after it fall on the curve: (4.04 x
    // 2.5 + 2 x 82.5 + 1 x 422.5) / 7.04 = 84.9. Point 4 has all its neighbours and is divided by
    // the full sum of 10.04.
    EXPECT_FLOAT_EQ(smooth.values[0], (w[2] * v[0] + w[3] * v[1] + w[4] * v[2]) / (w[2] + w[3] + w[4]));
    EXPECT_FLOAT_EQ(smooth.values[4], (w[0] * v[2] + w[1] * v[3] + w[2] * v[4] + w[3] * v[5] + w[4] * v[6]) / 10.04f);
    EXPECT_FLOAT_EQ(smooth.blocks.header.maxvalue, net.blocks.header.maxvalue);  // kept from the source

    // Replay on another study with the same curves.
    s.protcreat = 0;
    const QString other = ws.AddStudy("Renography", "Other^Patient", "19600202-2222");
    AddCurves(other);
    TProcesWindow* b = Open(other);
    b->registers->PutSPRegister(25, QStringLiteral("2.5"));
    driver.ClearSeen();
    // The text and the line counter are set before the timer starts, since the timer's steps read
    // them; "0;End" closes the protocol.
    s.protocoltext[0] = recorded + QStringList{QStringLiteral("0;End")};
    s.curprotocolline = 0;
    s.protocol = 1;
    s.runner = b;
    b->SetProtocolTimer(true);
    ASSERT_TRUE(WaitReplayEnd());
    // The dialogs seen in the first study were cleared above, so anything listed here was opened
    // by the replay itself.
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();  // nothing was shown
    for (const char* name : {"Net", "LogK", "NetSmooth"}) {
        SCOPED_TRACE(name);
        const StoredCurve there = ReadCurve(other, name);
        // Without this check two missing files would compare as equal.
        ASSERT_FALSE(there.bytes.isEmpty());
        // Header and values; the blocks before them are each study's own.
        EXPECT_EQ(there.bytes.mid(HDROFFSET), ReadCurve(study, name).bytes.mid(HDROFFSET));
    }
}

// Weights are used as typed and recorded so that the replay reads back the same numbers.
// Expected values by hand: an end point takes the weights that fall on the phase, divided by
// their sum.
TEST_F(CurveStepsTest, SmoothingUsesTheTypedWeightsAndReplaysThemExactly) {
    struct Case {
        const char* name;
        bool fivePoint;
        const char* weights;
        std::vector<float> curve;
        std::vector<double> want;
    };
    // The first point of Quarter is (0.5 x 0 + 0.25 x 100) / 0.75 = 33.3. In SmallFive the second
    // point has four weights on the curve, and only 0.02 meets the peak: 2 / 0.09 = 22.2. In
    // Tenths the last point is (0.1 x 40 + 0.3 x 80) / 0.4 = 70.
    const Case cases[] = {
        // Quarter weights: the peak halves (rounded to one decimal it came out 55.6).
        {"Quarter", false, "0.25,0.5,0.25", {0, 100, 0}, {100.0 / 3, 50, 100.0 / 3}},
        // Weights below 0.05 (rounded to 0 they smoothed nothing).
        {"Small", false, "0.04,0.02,0.04", {0, 100, 0}, {400.0 / 6, 20, 400.0 / 6}},
        {"SmallFive", true, "0.01,0.02,0.04,0.02,0.01", {0, 0, 100, 0, 0}, {100.0 / 7, 200.0 / 9, 40, 200.0 / 9, 100.0 / 7}},
        // A weight a float cannot hold exactly still replays as the same float.
        {"Tenths", false, "0.1,0.3,0.1", {10, 20, 40, 80}, {12.5, 22, 44, 70}},
    };
    ProtocolState& s = protocolstate();
    for (const Case& c : cases) AddCurve(study, QLatin1String(c.name), c.curve, 1.0f);
    TProcesWindow* a = Open(study);
    s.protcreat = 1;
    s.newprotocoltext = {QStringLiteral(";Smooth")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.Next([&c](QDialog* d) {
            auto* dlg = dynamic_cast<TCurveSmoothingDlg*>(d);
            ASSERT_TRUE(dlg);
            Choose(dlg->CurveSmoothingDatasetCombo, QLatin1String(c.name));
            // Must come before the weights, which the button would otherwise overwrite.
            if (c.fivePoint) dlg->CurveSmoothing5PointRadioButton->setChecked(true);
            dlg->CurveSmoothingFilterCoeffEdit->setText(QLatin1String(c.weights));
            dlg->CurveSmoothingNewDatasetNameEdit->setText(QLatin1String(c.name) + QStringLiteral("S"));
            QTest::mouseClick(dlg->OkButton, Qt::LeftButton);
        });
        Click(a, "CurveSmoothingMenu");
        const StoredCurve smooth = ReadCurve(study, QLatin1String(c.name) + QStringLiteral("S"));
        ASSERT_EQ(smooth.values.size(), c.want.size());
        for (std::size_t k = 0; k < c.want.size(); ++k) EXPECT_NEAR(smooth.values[k], c.want[k], 1e-4 * 100) << k;
        // The weights line of the step, as typed.
        EXPECT_EQ(s.newprotocoltext.last(), QLatin1String(c.weights));
    }
    const QStringList recorded = s.newprotocoltext.mid(1);
    s.protcreat = 0;

    const QString other = ws.AddStudy("Renography", "Other^Patient", "19600202-2222");
    for (const Case& c : cases) AddCurve(other, QLatin1String(c.name), c.curve, 1.0f);
    TProcesWindow* b = Open(other);
    driver.ClearSeen();
    s.protocoltext[0] = recorded + QStringList{QStringLiteral("0;End")};
    s.curprotocolline = 0;
    s.protocol = 1;
    s.runner = b;
    b->SetProtocolTimer(true);
    ASSERT_TRUE(WaitReplayEnd());
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
    for (const Case& c : cases) {
        const QString name = QLatin1String(c.name) + QStringLiteral("S");
        // Exact equality between the studies: a weight written with too few digits would still
        // pass the tolerance used above but not this.
        EXPECT_EQ(ReadCurve(other, name).values, ReadCurve(study, name).values) << c.name;
    }
}

// Ok without a name, or with weights that add up to 0 (which would store an unsmoothed copy),
// says why and leaves the dialog open; nothing is stored.
TEST_F(CurveStepsTest, SmoothingWithoutANameOrWithWeightsOfSumZeroIsRefused) {
    AddCurves(study);
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    struct Case {
        const char* name;
        const char* weights;
        const char* message;
    };
    // The last case has no zero among its weights; what counts is their sum, 1 - 2 + 1 = 0.
    const Case cases[] = {
        {"", "1,2,1", "Please enter a name for the new dataset"},
        {"Flat", "0,0,0", "The filter coefficients add up to 0: the curve cannot be smoothed with them"},
        {"Flat", "1,-2,1", "The filter coefficients add up to 0: the curve cannot be smoothed with them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weights);
        messages.Clear();
        bool open = false;
        // The visibility is read between the two clicks, while the dialog is still running. Cancel
        // then has to close it, or the menu click would not return; it is available because
        // nothing is being recorded here.
        driver.Next([&](QDialog* d) {
            auto* dlg = dynamic_cast<TCurveSmoothingDlg*>(d);
            ASSERT_TRUE(dlg);
            dlg->CurveSmoothingNewDatasetNameEdit->setText(QLatin1String(c.name));
            dlg->CurveSmoothingFilterCoeffEdit->setText(QLatin1String(c.weights));
            QTest::mouseClick(dlg->OkButton, Qt::LeftButton);
            open = dlg->isVisible();
            QTest::mouseClick(dlg->CancelButton, Qt::LeftButton);
        });
        Click(w, "CurveSmoothingMenu");
        EXPECT_TRUE(open);
        EXPECT_EQ(messages.Messages(), QStringList{QLatin1String(c.message)});
    }
    EXPECT_TRUE(PathOf(study, "Flat").isEmpty());
}

TEST_F(CurveStepsTest, AReplayedCurveThatDoesNotExistStopsTheReplay) {
    AddCurves(study);
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    struct Case {
        QStringList lines;
        const char* message;
    };
    // One case each for a missing first curve in arithmetic, a missing curve in smoothing, a
    // division whose second curve is "-", and a result named like its own input.
    const Case cases[] = {
        {{"1230 1;Multiply", "Nope", "Backgr", "X1", "1", "0", "0"}, "Dataset Nope does not exist!"},
        {{"1240 0;Curve smoothing", "Gone", "X2", "0", "1.0,2.0,1.0"}, "Dataset Gone does not exist!"},
        {{"1230 2;Divide", "Kidney", "-", "X3", "1", "0", "0"}, "This operation needs a second curve"},
        {{"1230;Add/Subtract", "Kidney", "-", "Kidney", "1", "0", "0"},
         "Dataset Kidney is an input of this function and cannot be overwritten!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        messages.Clear();
        ProtocolState& s = protocolstate();
        // The pause line behind the step shows whether the replay went on after the failure.
        s.protocoltext[0] = c.lines + QStringList{QStringLiteral("1400;pause"), QStringLiteral("0;End")};
        s.curprotocolline = 0;
        s.protocol = 1;
        s.runner = w;
        w->SetProtocolTimer(true);
        ASSERT_TRUE(WaitReplayEnd());
        EXPECT_EQ(messages.Messages(), QStringList{c.message});
        EXPECT_LT(s.curprotocolline, c.lines.size() + 1) << "the replay went on";
    }
    for (const char* name : {"X1", "X2", "X3"}) EXPECT_TRUE(PathOf(study, name).isEmpty()) << name;
    // The refused overwrite must leave the input curve as it was stored.
    EXPECT_EQ(ReadCurve(study, "Kidney").values, kKidney);
}

}  // namespace
}  // namespace scint::pwtest
