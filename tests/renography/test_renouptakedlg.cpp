// The kidney uptake dialog and its Rutland-Patlak fit: planted uptake constants and intercepts
// recovered from synthetic kidney curves, the automatic window against the documented rule, the
// window cursors dragged with the real mouse against their bounds at two display sizes, the
// kidney choice, the first-processing steps, the Rutland-Patlak plot window, and the rules for a
// slope that is not positive, studies without or with few second-phase points and MR studies.
#include "renodlg_fixture.h"

#include "platform/ini.h"
#include "platform/numbers.h"
#include "protocol/scratchpad.h"
#include "renography/renofirstfits.h"
#include "renography/renocirculationdlg.h"
#include "renography/renouptakedlg.h"
#include "store/config.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cmath>

namespace scint::renotest {
namespace {

// A plasma curve of two exponentials after a first-pass area of 300, its integral and an
// extravascular curve rising to 40, over 120 phase-2 points (t = i / 6 minutes).
PatlakData SyntheticPatlak() {
    PatlakData pd;
    pd.n = 120;
    for (int i = 0; i < pd.n; ++i) {
        const double t = i / 6.0;
        pd.P[size_t(i)] = float(600.0 * std::exp(-0.4 * t) + 900.0 * std::exp(-0.015 * t));
        pd.X[size_t(i)] =
            float(300.0 + 600.0 / 0.4 * (1.0 - std::exp(-0.4 * t)) + 900.0 / 0.015 * (1.0 - std::exp(-0.015 * t)));
        pd.Q[size_t(i)] = float(40.0 * (1.0 - std::exp(-t / 3.0)));
        pd.x[size_t(i)] = pd.X[size_t(i)] / pd.P[size_t(i)];
        pd.w[size_t(i)] = 1.0f;
    }
    return pd;
}

// kidney = K X + alpha P + f Q.
RenoCurve PlantedKidney(const PatlakData& pd, float K, float alpha, float f) {
    RenoCurve k{};
    for (int i = 0; i < pd.n; ++i) k[size_t(i)] = K * pd.X[size_t(i)] + alpha * pd.P[size_t(i)] + f * pd.Q[size_t(i)];
    return k;
}

// Float sums over some 50 points: a few units in the last place of each term.
void ExpectFloatClose(double value, double expected, const char* what) {
    EXPECT_NEAR(value, expected, 2e-5 * std::fabs(expected) + 1e-6) << what;
}
// A difference of float values of the size of `of`: a few units in its last place.
void ExpectCloseOnTheScaleOf(double value, double expected, double of, const char* what) {
    EXPECT_NEAR(value, expected, 1e-6 * std::fabs(of)) << what;
}

TEST(PatlakFit, RecoversThePlantedUptakeAndIntercept) {
    const PatlakData pd = SyntheticPatlak();
    for (const float f : {0.3f, 0.0f}) {
        SCOPED_TRACE(f);
        const float K = 0.0123f, alpha = 0.35f;
        const RenoCurve kidney = PlantedKidney(pd, K, alpha, f);
        RenoCurve y{};
        PatlakOrdinates(pd, kidney.data(), f, y.data());
        const PatlakFit fit = CalUIFit(pd, kidney.data(), y.data(), f, 6, 60, 106.0f);
        ASSERT_TRUE(fit.ok);
        ExpectFloatClose(fit.uptakeConstant, K, "uptake constant");
        ExpectFloatClose(fit.intercept, alpha, "intercept");
        ExpectFloatClose(fit.gfr, K * 106.0, "GFR");
        // What is left of the kidney is its uptake (the difference of values hundreds of times larger).
        for (int i : {0, 30, 119})
            ExpectCloseOnTheScaleOf(fit.corrected[size_t(i)], K * pd.X[size_t(i)], kidney[size_t(i)], "corrected");
    }
}

// The documented rule, in double precision with its own regression: candidate ends from
// start + 5 to min(59, lastIndex); the steepest slope with a relative SD of at most 0.08, else the
// smallest positive relative SD, else start + 5.
renouptakewindow ReferenceWindow(const PatlakData& pd, const RenoCurve& y, double bloodPeak, int lastIndex) {
    renouptakewindow win{int(bloodPeak / 10.0), int(bloodPeak / 10.0) + 5};
    if (win.start > 54) return win;
    double bestInverse = 0.0, bestSlope = 0.0;
    int fallback = win.start + 5;
    for (int e = win.start + 5; e <= std::min(59, lastIndex); ++e) {
        double n = 0, sx = 0, sy = 0;
        for (int i = win.start; i <= e; ++i) n += 1, sx += pd.x[size_t(i)], sy += y[size_t(i)];
        const double xm = sx / n, ym = sy / n;
        double sxx = 0, sxy = 0;
        for (int i = win.start; i <= e; ++i) {
            sxx += (pd.x[size_t(i)] - xm) * (pd.x[size_t(i)] - xm);
            sxy += (pd.x[size_t(i)] - xm) * (y[size_t(i)] - ym);
        }
        const double slope = sxy / sxx;
        double rss = 0;
        for (int i = win.start; i <= e; ++i) {
            const double r = y[size_t(i)] - ym - slope * (pd.x[size_t(i)] - xm);
            rss += r * r;
        }
        const double sb = std::sqrt(rss / (n - 2)) / std::sqrt(sxx);
        const double relative = slope == 0 ? 100000.0 : sb / slope;
        if (relative != 0 && 1 / relative > bestInverse) bestInverse = 1 / relative, fallback = e;
        if (slope >= bestSlope && relative <= 0.08) win.end = e, bestSlope = slope;
    }
    if (bestSlope <= 0) win.end = fallback;
    return win;
}

TEST(PatlakFit, AutomaticWindowFollowsTheDocumentedRule) {
    const PatlakData pd = SyntheticPatlak();
    const auto ordinates = [&](auto&& f) {
        RenoCurve y{};
        for (int i = 0; i < pd.n; ++i) y[size_t(i)] = float(f(i, double(pd.x[size_t(i)])));
        return y;
    };
    struct Case {
        const char* what;
        RenoCurve y;
        float bloodPeak;
        int lastIndex;
        int start, end;  // -1: the reference's end
    };
    const Case cases[] = {
        {"a slope steepening over time: the last candidate", ordinates([](int, double x) { return 0.02 * x + 2e-5 * x * x; }), 35.0f,
         119, 3, 59},
        {"a slope flattening over time: the first candidate", ordinates([](int, double x) { return 0.5 * std::sqrt(x); }), 35.0f,
         119, 3, 8},
        {"the candidates end at the last frame used", ordinates([](int, double x) { return 0.02 * x + 2e-5 * x * x; }), 35.0f,
         29, 3, 29},
        {"noisy: no window within 8 %, the smallest relative SD",
         ordinates([](int i, double x) { return 0.001 * x + 0.8 * std::sin(i * 2.3) + 0.5 * std::cos(i * 0.7); }), 12.0f, 119,
         1, -1},
        {"falling: no positive slope, start + 5", ordinates([](int, double x) { return 10.0 - 0.05 * x; }), 20.0f, 119, 2, 7},
        {"a start of 55 takes (55, 60) without a search", ordinates([](int i, double) { return std::sin(i); }), 550.0f, 119, 55,
         60},
        {"a start of 59 takes (59, 64)", ordinates([](int i, double) { return std::sin(i); }), 598.0f, 119, 59, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const renouptakewindow reference = ReferenceWindow(pd, c.y, c.bloodPeak, c.lastIndex);
        const renouptakewindow win = AutoPatlakWindow(pd, c.y.data(), c.bloodPeak, c.lastIndex);
        EXPECT_EQ(win.start, c.start);
        EXPECT_EQ(win.end, c.end < 0 ? reference.end : c.end);
        EXPECT_EQ(win.end, reference.end);
    }
}

class UptakeDlgTest : public RenoDialogTest {
protected:
    // The kidney curves of a processed study replaced by planted ones over its own X, P and Q.
    void Plant(DTPARenographyData& d, const float K[2], const float alpha[2], const float f[2]) {
        const PatlakData pd = PatlakDataOf(d);
        d.corrFactors.extravascular = {f[0], f[1]};
        for (int k = 0; k < 2; ++k) {
            RenoCurve kidney{};
            for (int i = 0; i < pd.n; ++i)
                kidney[size_t(i)] = K[k] * pd.X[size_t(i)] + alpha[k] * pd.P[size_t(i)] + f[k] * pd.Q[size_t(i)];
            d.WriteCurve(k + 1, kidney.data());
        }
    }
    static QString CursorText(double mpp, int c1, int c2) {
        return CFormat("t1 = %.1f t2 = %.1f", (c1 - 70) * mpp + 1.0, (c2 - 70) * mpp + 1.0);
    }
};

// Through the dialog: the uptake constants, intercepts and GFRs of planted kidney curves (the
// left kidney without extravascular part), on screen, in the records and, once the dialog
// closes, the corrected curves in slots 17 and 18.
TEST_F(UptakeDlgTest, ReviewRecoversPlantedUptakeOnScreenAndInTheRecords) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    const float K[2] = {0.0123f, 0.0087f}, alpha[2] = {0.35f, 0.2f}, f[2] = {0.25f, 0.0f};
    Plant(d, K, alpha, f);
    d.windows.uptakeWindow = {renouptakewindow{6, 60}, renouptakewindow{8, 50}};
    const float factor = d.GetUItoGFRfactor(*w->registers);
    const PatlakData pd = PatlakDataOf(d);
    {
        TDTPAKidneyUptakeDlg dlg(w, w->renodata, 0, *w->registers);
        Show(&dlg);
        ASSERT_EQ(dlg.CurrentKidney(), 0);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            ExpectFloatClose(d.uptake[size_t(k)].uptakeConstant, K[k], "uptake constant");
            ExpectFloatClose(d.corrFactors.patlakIntercept[size_t(k)], alpha[k], "intercept");
            ExpectFloatClose(d.uptake[size_t(k)].gfr, double(K[k]) * factor, "GFR");
        }
        EXPECT_EQ(dlg.DTPAKidneyUptakeResultsText->text(),
                  CFormat("GFR: %5.1f ml/min ( SD: %4.1f %% )", double(K[0]) * factor, 0.0));
        // The cursors show the right kidney's window.
        EXPECT_EQ(dlg.Plot()->Cursors(), (std::vector<int>{dlg.IndexPixel(6), dlg.IndexPixel(60)}));
    }
    for (int k = 0; k < 2; ++k) {
        RenoCurve stored{};
        d.ReadCurve(17 + k, stored.data());
        for (int i : {0, 40, 119})
            ExpectCloseOnTheScaleOf(stored[size_t(i)], double(K[k]) * pd.X[size_t(i)],
                                    double(K[k]) * pd.X[size_t(i)] + alpha[k] * pd.P[size_t(i)], "slot 17/18");
    }
}

// The window cursors through the real mouse at two display sizes: at least 7 pixels apart, on
// the time axis; each accepted move fits again over the window it gives and stores it.
TEST_F(UptakeDlgTest, WindowCursorsKeepTheirBoundsAtEveryDisplaySize) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    // 180 frames: 120 phase-2 points on an axis of 1 to 21 minutes over 480 pixels.
    const double mpp = 20.0 / 479.0;
    for (const double scale : {1.0, 1.6}) {
        SCOPED_TRACE(scale);
        d.windows.uptakeWindow[0] = {6, 40};
        TDTPAKidneyUptakeDlg dlg(w, w->renodata, 0, *w->registers);
        Show(&dlg, scale);
        RenoCurvePlot* plot = dlg.Plot();
        struct Case {
            const char* what;
            int cursor;
            int target;  // designed pixel; below 0: the other cursor's position plus this
            bool accepted;
        };
        const Case cases[] = {
            {"cursor 1 to 7 pixels before cursor 2", 0, -7, true},   {"cursor 2 away again", 1, 400, true},
            {"cursor 2 to 6 pixels after cursor 1", 1, -106, false}, {"cursor 2 to 7 pixels after cursor 1", 1, -107, true},
            {"cursor 1 left of the axis", 0, 69, false},             {"cursor 1 to the axis start", 0, 70, true},
            {"cursor 2 past the axis end", 1, 550, false},           {"cursor 2 to the last axis pixel", 1, 549, true},
            {"cursor 1 into the window", 0, 133, true},              {"cursor 2 back", 1, 301, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const int other = plot->Cursors()[size_t(1 - c.cursor)];
            int target = c.target;
            if (target < 0) target = c.target > -100 ? other + c.target : other + (-c.target - 100);
            ExpectDrag(plot, {c.what, c.cursor, target, c.accepted});
            const auto& cur = plot->Cursors();
            EXPECT_GE(cur[1] - cur[0], 7);
            EXPECT_GE(cur[0], 70);
            EXPECT_LE(cur[1], 549);
            // The window the fit uses is the cursor's time in phase-2 points, cut to a whole point;
            // its time is what the label shows.
            const renouptakewindow win = d.windows.uptakeWindow[0];
            if (c.accepted) {
                const int index = std::min(int((target - 70) * mpp * 6.0), 119);
                EXPECT_EQ(c.cursor == 0 ? win.start : win.end, index);
            }
            EXPECT_EQ(dlg.DTPAKidneyUptakeCursorText->text(), CursorText(mpp, cur[0], cur[1]));
            EXPECT_EQ(dlg.DTPAKidneyUptakeResultsText->text(),
                      CFormat("GFR: %5.1f ml/min ( SD: %4.1f %% )", double(d.uptake[0].gfr), double(dlg.Fit(0).sdPercent)));
        }
    }
}

// "Left" shows the left kidney at its own window; the right kidney's window stays as it was.
TEST_F(UptakeDlgTest, ChoosingTheLeftKidneyShowsItsWindowAndResults) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    d.windows.uptakeWindow = {renouptakewindow{6, 40}, renouptakewindow{10, 55}};
    TDTPAKidneyUptakeDlg dlg(w, w->renodata, 0, *w->registers);
    // Before the dialog has computed anything the choice does nothing.
    dlg.LeftKidneyRadio->setChecked(true);
    EXPECT_EQ(dlg.CurrentKidney(), 0);
    dlg.RightKidneyRadio->setChecked(true);
    Show(&dlg);
    Choose(dlg.LeftKidneyRadio);
    ASSERT_EQ(dlg.CurrentKidney(), 1);
    EXPECT_EQ(d.curKidney, 1);
    EXPECT_EQ(dlg.Plot()->Cursors(), (std::vector<int>{dlg.IndexPixel(10), dlg.IndexPixel(55)}));
    EXPECT_EQ(dlg.Plot()->Curves().front().colour, 0xFFFF0000u);
    EXPECT_EQ(dlg.DTPAKidneyUptakeResultsText->text(),
              CFormat("GFR: %5.1f ml/min ( SD: %4.1f %% )", double(d.uptake[1].gfr), double(dlg.Fit(1).sdPercent)));
    Drag(dlg.Plot(), dlg.IndexPixel(55), 300);
    EXPECT_EQ(d.windows.uptakeWindow[0].end, 40);
    EXPECT_NE(d.windows.uptakeWindow[1].end, 55);
}

// First processing, one timer step at a time: the right kidney, the left kidney, then the dialog
// closes; a kidney that is not there is skipped; Exit and Esc do nothing meanwhile. The closing
// writes the corrected curve of each kidney computed, and only those.
TEST_F(UptakeDlgTest, FirstProcessingComputesRightThenLeftThenCloses) {
    struct Case {
        const char* what;
        int32_t right, left;
        std::vector<int> shown;  // the kidney computed at each step
    };
    const Case cases[] = {{"both kidneys", 1, 1, {0, 1}}, {"left only", 0, 1, {1}}, {"right only", 1, 0, {0, -1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TProcesWindow* w = Processed();
        DTPARenographyData& d = *w->renodata;
        d.studyData.kidneyWord = {c.right, c.left};
        d.windows.uptakeWindow = {};
        const RenoCurve zeros{};
        for (int slot : {17, 18}) d.WriteCurve(slot, zeros.data());
        {
            TDTPAKidneyUptakeDlg dlg(w, w->renodata, 1, *w->registers, 100000, 100000);
            Show(&dlg);
            EXPECT_TRUE(dlg.Timer->isActive());
            QTest::mouseClick(dlg.ExitButton, Qt::LeftButton);
            QTest::keyClick(&dlg, Qt::Key_Escape);
            EXPECT_TRUE(dlg.isVisible());
            dlg.Timer->stop();
            for (int k : c.shown) {
                dlg.StepTimer();
                if (k >= 0) {
                    EXPECT_TRUE(dlg.Fit(k).ok) << k;
                    EXPECT_GT(d.windows.uptakeWindow[size_t(k)].end, 0) << k;
                    EXPECT_EQ(d.curKidney, k);
                }
                EXPECT_TRUE(dlg.isVisible());
            }
            dlg.StepTimer();
            EXPECT_FALSE(dlg.isVisible());
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        }
        for (int k = 0; k < 2; ++k) {
            RenoCurve stored{};
            d.ReadCurve(17 + k, stored.data());
            const bool present = (k == 0 ? c.right : c.left) != 0;
            EXPECT_EQ(stored[60] > 0.0f, present) << k;
        }
        Close(w);
    }
}

// The Rutland-Patlak plot opens and closes from its button, shows at least 18 points with an
// axis reaching x[17], and its cursors follow the window.
TEST_F(UptakeDlgTest, PatlakPlotWindowFollowsTheWindow) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    d.windows.uptakeWindow = {renouptakewindow{2, 9}, renouptakewindow{2, 8}};
    TDTPAKidneyUptakeDlg dlg(w, w->renodata, 0, *w->registers);
    Show(&dlg);
    QTest::mouseClick(dlg.PatlakPlotButton, Qt::LeftButton);
    TPatlakPlotWindow* plot = dlg.PatlakPlot();
    ASSERT_TRUE(plot);
    EXPECT_TRUE(plot->isVisible());
    EXPECT_EQ(plot->windowTitle(), "Rutland-Patlak plot");
    EXPECT_EQ(plot->Points(), 18);
    const PatlakData& pd = dlg.Patlak();
    EXPECT_FLOAT_EQ(plot->Plot()->XAxis().maximum, std::max(pd.x[17], pd.x[9]));
    ASSERT_EQ(plot->Plot()->Curves().size(), 2u);
    const auto pixel = [&](int j) {
        const double per = (double(plot->Plot()->XAxis().maximum) - pd.x[0]) / 359.0;
        return int((pd.x[size_t(j)] - pd.x[0]) / per + 60.0);
    };
    EXPECT_EQ(plot->Plot()->Cursors(), (std::vector<int>{pixel(2), pixel(9)}));
    Drag(dlg.Plot(), dlg.Plot()->Cursors()[1], dlg.IndexPixel(14) + 1);
    EXPECT_EQ(d.windows.uptakeWindow[0].end, 14);
    EXPECT_EQ(plot->Plot()->Cursors(), (std::vector<int>{pixel(2), pixel(14)}));
    QTest::mouseClick(dlg.PatlakPlotButton, Qt::LeftButton);
    EXPECT_FALSE(dlg.PatlakPlot());
}

// Painting draws what was computed: a repaint after the curves under the dialog changed shows
// and stores the same results.
TEST_F(UptakeDlgTest, RepaintComputesNothing) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    TDTPAKidneyUptakeDlg dlg(w, w->renodata, 0, *w->registers);
    Show(&dlg);
    const QString results = dlg.DTPAKidneyUptakeResultsText->text();
    const renouptakeparam uptake = d.uptake[0];
    const RenoCurve zeros{};
    d.WriteCurve(1, zeros.data());
    const int paints = dlg.Plot()->Paints();
    dlg.repaint();
    dlg.Plot()->repaint();
    EXPECT_GT(dlg.Plot()->Paints(), paints);
    EXPECT_EQ(dlg.DTPAKidneyUptakeResultsText->text(), results);
    EXPECT_EQ(d.uptake[0], uptake);
}

// A slope that is not positive: GFR 0 on screen and in the record, no removed share; and the
// label of each study type (MR takes the DTPA one).
TEST_F(UptakeDlgTest, ResultsOfEachStudyTypeAndOfASlopeThatIsNotPositive) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    const float K[2] = {-0.004f, 0.01f}, alpha[2] = {0.3f, 0.3f}, f[2] = {0.0f, 0.0f};
    Plant(d, K, alpha, f);
    d.windows.uptakeWindow = {renouptakewindow{6, 60}, renouptakewindow{6, 60}};
    struct Case {
        int type;
        const char* label;
    };
    for (const Case& c : {Case{0, "GFR"}, Case{1, "cl"}, Case{2, "GFR"}, Case{3, "cl"}}) {
        SCOPED_TRACE(c.type);
        d.studyType = c.type;
        w->registers->PutSPRegister(78, QStringLiteral("stale"));
        TDTPAKidneyUptakeDlg dlg(w, w->renodata, 0, *w->registers);
        Show(&dlg);
        EXPECT_EQ(dlg.DTPAKidneyUptakeResultsText->text(), QString(c.label) + ":   0.0 ml/min ( SD:  0.0 % )");
        EXPECT_EQ(d.uptake[0].uptakeConstant, 0.0f);
        EXPECT_EQ(d.uptake[0].gfr, 0.0f);
        EXPECT_EQ(w->registers->Register(78), "");
        EXPECT_GT(d.uptake[1].gfr, 0.0f);
        EXPECT_FALSE(w->registers->Register(79).isEmpty());
    }
}

// A study of 60 frames has no second phase: the dialog computes nothing, leaves registers 78 and
// 79 empty and stores no curve.
TEST_F(UptakeDlgTest, StudyWithoutSecondPhaseComputesNothing) {
    RenoPhantom p;
    p.frames = 60;
    TProcesWindow* w = Processed(p);
    DTPARenographyData& d = *w->renodata;
    w->registers->PutSPRegister(78, QStringLiteral("stale"));
    const renouptakeparam before = d.uptake[0];
    {
        TDTPAKidneyUptakeDlg dlg(w, w->renodata, 0, *w->registers);
        Show(&dlg);
        Drag(dlg.Plot(), 70, 200);
        EXPECT_EQ(dlg.DTPAKidneyUptakeResultsText->text(), "");
        EXPECT_FALSE(dlg.Fit(0).ok);
    }
    EXPECT_EQ(w->registers->Register(78), "");
    EXPECT_EQ(w->registers->Register(79), "");
    EXPECT_EQ(d.uptake[0], before);
    for (int slot : {17, 18}) {
        RenoCurve stored{};
        d.ReadCurve(slot, stored.data());
        EXPECT_EQ(*std::max_element(stored.begin(), stored.end()), 0.0f) << slot;
    }
}

// A study of 100 frames analysed to frame 90: the automatic window ends by phase-2 point 29.
TEST_F(UptakeDlgTest, AutomaticWindowOfAShortStudyEndsWithinTheFramesUsed) {
    RenoPhantom p;
    p.frames = 100;
    TProcesWindow* w = Processed(p);
    DTPARenographyData& d = *w->renodata;
    d.studyData.lastFrame = 90;
    d.windows.uptakeWindow = {};
    // Patlak points whose slope steepens to the end: the search would run to its last candidate.
    const PatlakData pd = PatlakDataOf(d);
    d.corrFactors.extravascular = {0.0f, 0.0f};
    RenoCurve kidney{};
    for (int i = 0; i < pd.n; ++i) {
        const double x = pd.x[size_t(i)];
        kidney[size_t(i)] = float(pd.P[size_t(i)] * (0.5 * x + 0.005 * x * x));
    }
    d.WriteCurve(1, kidney.data());
    d.WriteCurve(2, kidney.data());
    TDTPAKidneyUptakeDlg dlg(w, w->renodata, 0, *w->registers);
    Show(&dlg);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(d.windows.uptakeWindow[size_t(k)].end, 29) << k;
}

// A result dataset whose stored windows and times lie far off their axes (damaged, or written
// elsewhere) opens its review dialogs and the Rutland-Patlak plot on the axes.
TEST_F(UptakeDlgTest, StoredWindowsOffTheirAxesOpenTheReviewDialogsOnThem) {
    TProcesWindow* first = Processed();
    const QString study = first->renodata->studyID;
    Close(first);
    QFile file(DatasetPath(study, "DTPA reno/data"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The window record follows the study data (512 + 214) and the ROI record (72 bytes).
    constexpr qint64 windows = 726 + 72, circulation = windows + 136 + 64;
    const auto put = [&file](qint64 offset, auto value) {
        ASSERT_TRUE(file.seek(offset));
        ASSERT_EQ(file.write(reinterpret_cast<const char*>(&value), 4), 4);
    };
    put(windows + 112 + 12, qint32(0x7fffffff));  // uptakeWindow[1].end
    put(circulation + 4, qint32(0x7fffffff));     // circulation[0].fitEnd
    put(circulation + 8, 3.0e30f);                // circulation[0].delay
    file.close();

    TProcesWindow* w = OpenReno(study);
    ASSERT_TRUE(w->renodata->initialised);
    EXPECT_EQ(w->renodata->windows.uptakeWindow[1].end, kRenoCurvePoints - 1);
    {
        TDTPAKidneyUptakeDlg dlg(w, w->renodata, 0, *w->registers);
        Show(&dlg);
        QTest::mouseClick(dlg.PatlakPlotButton, Qt::LeftButton);
        ASSERT_TRUE(dlg.PatlakPlot());
        EXPECT_LE(dlg.PatlakPlot()->Points(), kRenoCurvePoints);
    }
    {
        TDTPAKidneyCirculationDlg dlg(w, w->renodata, 0);
        Show(&dlg);
        // The window's end at the end of the first phase.
        ASSERT_EQ(dlg.Plot()->Cursors().size(), 2u);
        EXPECT_EQ(dlg.Plot()->Cursors()[1], TDTPAKidneyCirculationDlg::SecondPixel(kRenoPhase1Frames));
    }
}

}  // namespace
}  // namespace scint::renotest
