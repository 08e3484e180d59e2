// The five stages of the first processing on phantoms with planted truths: the lung curve's
// shift and scale, which curves each ROI count brings into play, the plasma fit, the
// extravascular factors, fits that fail, and the stage window that computes each stage once.
#include "reno_fixture.h"

#include "platform/numbers.h"
#include "renography/renowindow.h"

#include <QApplication>
#include <QTest>
#include <cmath>
#include <cstdio>
#include "testutil.h"

namespace scint::renotest {
namespace {

using Curve = std::array<float, kRenoCurvePoints>;

Curve Slot(const DTPARenographyData& d, int k) {
    Curve y{};
    d.ReadCurve(k, y.data());
    return y;
}

bool AllZero(const Curve& y) {
    for (float v : y)
        if (v != 0.0f) return false;
    return true;
}

bool AllFinite(const Curve& y) {
    for (float v : y)
        if (!std::isfinite(v)) return false;
    return true;
}

class RenoStagesTest : public RenoTest {
protected:
    std::unique_ptr<DTPARenographyData> PhantomAnalysis(const RenoPhantom& p, const QString& kind = "Renography DTPA") {
        const QString study = AddRenoStudy(kind);
        AddPhantom(study, p);
        auto d = Analysis(study, p.studyType);
        EXPECT_TRUE(d->initialised) << d->ErrorText().toStdString();
        return d;
    }
};

// A lung curve whose scaled, shifted copy is the heart curve over the rise: the shift of the
// grid that made it and its scale come back.
TEST_F(RenoStagesTest, LungShiftAndScaleComeBackFromTheGrid) {
    RenoPhantom p;
    auto d = PhantomAnalysis(p);
    ASSERT_EQ(d->studyData.processed, 0);
    float lung[60];
    for (int i = 0; i < 60; ++i) {
        const double s = i - 6.0;
        lung[i] = s <= 0 ? 0.0f : float(1000.0 * std::pow(s / 8.0, 2.0) * std::exp(2.0 * (1.0 - s / 8.0)));
    }
    for (const float u : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) {
        SCOPED_TRACE(u);
        const float c = 2.5f;
        float heart[60], l[60];
        for (int k = 0; k < 60; ++k) {
            const float next = k < 59 ? lung[k + 1] : lung[59];
            const float prev = k > 0 ? lung[k - 1] : 0.0f;
            heart[k] = c * (u >= 0 ? lung[k] + u * (next - lung[k]) : lung[k] + u * (lung[k] - prev));
            l[k] = lung[k];
        }
        const float scale = d->CalVLSF(heart, l);
        EXPECT_FLOAT_EQ(d->corrFactors.lungShift, u);
        EXPECT_NEAR(scale, c, 1e-4);
        // The whole lung curve is shifted and scaled (the last point repeats the one before it
        // for a forward shift).
        for (int k = 1; k < 59; ++k) ASSERT_NEAR(l[k], heart[k], 1e-3f * (1.0f + heart[k])) << k;
    }
    // No lung correction: nothing of the lung curve is taken off.
    d->studyData.corrFlags = 4;
    float heart[60] = {}, l[60];
    std::copy(lung, lung + 60, l);
    EXPECT_EQ(d->CalVLSF(heart, l), 0.0f);
    for (float v : l) EXPECT_EQ(v, 0.0f);
    // An analysis processed before keeps its stored correction.
    d->studyData.corrFlags = 0;
    d->studyData.processed = 1;
    d->corrFactors.lungScale = 0.75f;
    Curve stored{};
    stored[5] = 42.0f;
    d->WriteCurve(95, stored.data());
    std::copy(lung, lung + 60, l);
    EXPECT_EQ(d->CalVLSF(heart, l), 0.75f);
    EXPECT_EQ(l[5], 42.0f);
    EXPECT_EQ(l[20], 0.0f);
}

// Which curves the stages process for 3, 7 and 8 ROIs.
TEST_F(RenoStagesTest, RoiCountDecidesSplinesBackgroundsLungAndExtravascularCurves) {
    struct Case {
        int rois;
        std::vector<int> splines;        // slots 81..88 written
        std::vector<int> absentSplines;  // slots left empty
        bool lung;
        std::vector<int> esf;  // extravascular background slots written
        std::vector<int> noEsf;
    };
    const Case cases[] = {
        {3, {81, 82, 83}, {84, 87, 88}, false, {}, {20, 23, 24, 28, 31, 32}},
        {7, {81, 82, 83, 84, 87}, {88}, true, {20, 24, 28, 32}, {23}},
        {8, {81, 82, 83, 84, 87, 88}, {}, true, {20, 23, 24, 28, 31, 32}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rois);
        RenoPhantom p;
        p.rois = c.rois;
        p.lungShift = -3.0;
        auto d = PhantomAnalysis(p);
        RunStages(*d);
        for (int s : c.splines) EXPECT_FALSE(AllZero(Slot(*d, s))) << s;
        for (int s : c.absentSplines) EXPECT_TRUE(AllZero(Slot(*d, s))) << s;
        EXPECT_EQ(!AllZero(Slot(*d, 95)), c.lung);
        EXPECT_EQ(d->corrFactors.lungScale > 0.0f, c.lung);
        for (int s : c.esf) EXPECT_FALSE(AllZero(Slot(*d, s))) << s;
        for (int s : c.noEsf) EXPECT_TRUE(AllZero(Slot(*d, s))) << s;
        if (c.rois == 3) {
            // Without backgrounds the kidneys' extravascular share is their size against the heart's.
            EXPECT_FLOAT_EQ(d->corrFactors.extravascular[0], 400.0f / 900.0f);
            EXPECT_FLOAT_EQ(d->corrFactors.extravascular[1], 400.0f / 900.0f);
            EXPECT_EQ(Slot(*d, 89), Slot(*d, 65));  // no background to take off
        }
        if (c.rois == 7) {
            // Both kidneys use the roi4 background; its extravascular curves serve the left too.
            EXPECT_EQ(Slot(*d, 24), Slot(*d, 20));
            EXPECT_EQ(Slot(*d, 32), Slot(*d, 28));
            EXPECT_EQ(d->corrFactors.heartExtravascular, 0.0f);
        }
        // The first-pass background comes off in the ratio of the ROI sizes.
        const Curve raw = Slot(*d, 66), bg = Slot(*d, c.rois >= 8 ? 88 : 84), corrected = Slot(*d, 90);
        const float a = c.rois >= 4 ? 400.0f / (c.rois >= 8 ? 140.0f : 150.0f) : 0.0f;
        for (int i = 0; i < 60; ++i) ASSERT_NEAR(corrected[size_t(i)], std::max(0.0f, raw[size_t(i)] - a * bg[size_t(i)]), 1e-2) << i;
        // The blood curve: the heart less the fitted lung curve.
        const Curve heart = Slot(*d, 67), lung = Slot(*d, 95), blood = Slot(*d, 91);
        for (int i = 0; i < 60; ++i) ASSERT_NEAR(blood[size_t(i)], std::max(0.0f, heart[size_t(i)] - lung[size_t(i)]), 1e-2) << i;
        for (int s = 1; s <= 106; ++s) ASSERT_TRUE(AllFinite(Slot(*d, s))) << s;
    }
}

// The automatic lung correction is bounded: a lung curve shaped like the blood (0.3 x the blood
// one second earlier) would take more than half of the heart curve away; it is not applied, the
// first processing says so, and the blood calibration stays 1. A lung bolus that leads the
// heart is taken off as before.
TEST_F(RenoStagesTest, LungCorrectionRemovingMostOfTheHeartCurveIsNotApplied) {
    struct Case {
        const char* name;
        double shift;
        bool bolus;
        bool applied;
    };
    const Case cases[] = {{"blood-shaped, 1 s early", -1.0, false, false}, {"bolus, 3 s early", -3.0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        RenoPhantom p;
        p.rois = 8;
        p.lungShift = c.shift;
        p.lungBolus = c.bolus;
        auto d = PhantomAnalysis(p);
        d->InitCurvegraph(nullptr);
        d->RenoSpline(nullptr);
        // The share the automatic correction would take off the heart curve.
        Curve heart = Slot(*d, 67), lung = Slot(*d, 87);
        d->CalVLSF(heart.data(), lung.data());
        const double share = LungCorrectionShare(heart.data(), lung.data());
        std::printf("lung correction %s: removes %.1f %% of the heart curve's first phase\n", c.name, 100.0 * share);
        EXPECT_EQ(share <= 0.5, c.applied) << share;
        RunStages(*d);
        const QString message = CFormat("Lung correction would remove %.0f %% of the heart curve: not applied", 100.0 * share);
        EXPECT_EQ(statuses.contains(message), !c.applied) << statuses.join("|").toStdString();
        EXPECT_EQ(!AllZero(Slot(*d, 95)), c.applied);
        EXPECT_EQ(d->corrFactors.lungScale > 0.0f, c.applied);
        if (!c.applied) {
            EXPECT_EQ(Slot(*d, 91), Slot(*d, 67));  // the heart curve uncorrected
            EXPECT_FLOAT_EQ(d->corrFactors.bloodCalibration, 1.0f);
        } else {
            // Most of the bolus has passed by the end of the first phase: the calibration stays
            // near 1 (not a tenth of it).
            EXPECT_NEAR(d->corrFactors.bloodCalibration, 1.0f, 0.1f);
        }
    }
}

TEST_F(RenoStagesTest, KidneyWithoutBackgroundCorrectionKeepsItsRawFirstPass) {
    RenoPhantom p;
    p.rois = 4;
    auto d = PhantomAnalysis(p);
    d->studyData.corrFlags = 1;  // right kidney only
    d->RenoSpline(nullptr);
    d->RenoBgcorr(nullptr);
    EXPECT_EQ(Slot(*d, 89), Slot(*d, 65));
    EXPECT_NE(Slot(*d, 90), Slot(*d, 66));
}

// The heart's second phase of an MR study is the planted plasma: two exponentials that the fit
// recovers, with nothing taken off as extravascular.
TEST_F(RenoStagesTest, PlasmaFitRecoversThePlantedExponentials) {
    RenoPhantom p;
    p.studyType = kRenoMRGdDTPA;
    auto d = PhantomAnalysis(p, "Renography MR");
    RunStages(*d);
    EXPECT_NEAR(d->plasma.l1, 0.4, 0.4e-3);
    EXPECT_NEAR(d->plasma.l2, 0.015, 0.015e-3);
    // The phase-2 heart curve counts per 10-second frame; its time starts 52 s after arrival.
    EXPECT_NEAR(d->plasma.a1, 6000.0 * std::exp(-0.4 * 52.0 / 60.0), 1.0);
    EXPECT_NEAR(d->plasma.a2, 9000.0 * std::exp(-0.015 * 52.0 / 60.0), 1.0);
    EXPECT_FLOAT_EQ(d->corrFactors.bloodCalibration, 1.0f);
    // The extravascular part of the heart curve is empty.
    const Curve Q = Slot(*d, 36), P = Slot(*d, 35);
    for (int i = 0; i < 120; ++i) ASSERT_NEAR(Q[size_t(i)], 0.0f, 1e-3f * P[size_t(i)]) << i;
    // The plasma integral over the second phase is the planted exponentials' integral.
    float I[kRenoCurvePoints];
    d->GetPlasmacurveIntegral(I);
    for (const int i : {1, 30, 119}) {
        const double h = i / 6.0;
        const double e = d->plasma.a1 * (1 - std::exp(-d->plasma.l1 * h)) / d->plasma.l1 +
                         d->plasma.a2 * (1 - std::exp(-d->plasma.l2 * h)) / d->plasma.l2;
        EXPECT_NEAR(I[i], e, 1e-4 * e) << i;
    }
}

// An MR study's heart curve holds no extravascular part: with the plasma the only reference,
// the background is fitted with the plasma alone instead of dividing 0 by 0.
TEST_F(RenoStagesTest, MrStudyWithBackgroundsFitsThePlasmaAlone) {
    RenoPhantom p;
    p.studyType = kRenoMRGdDTPA;
    p.rois = 4;
    auto d = PhantomAnalysis(p, "Renography MR");
    RunStages(*d);
    const Curve y = Slot(*d, 4), P = Slot(*d, 35), B = Slot(*d, 20), Z = Slot(*d, 28);
    double spy = 0, spp = 0;
    for (int j = 0; j < std::min(d->FitPoints(), 60); ++j) {
        spy += double(P[size_t(j)]) * y[size_t(j)];
        spp += double(P[size_t(j)]) * P[size_t(j)];
    }
    const double alpha = spy / spp;
    ASSERT_GT(alpha, 0.0);
    for (int k = 0; k < d->Phase2Points(); ++k) {
        ASSERT_NEAR(B[size_t(k)], y[size_t(k)] - alpha * P[size_t(k)], 1e-3 * std::abs(y[size_t(k)]) + 1e-3) << k;
        ASSERT_EQ(Z[size_t(k)], 0.0f) << k;
    }
    EXPECT_EQ(d->corrFactors.extravascular[0], 0.0f);
    EXPECT_EQ(d->corrFactors.extravascular[1], 0.0f);
}

// A heart curve the exponentials cannot describe: the plasma stays 0, the status bar says so,
// and no curve holds anything but numbers.
TEST_F(RenoStagesTest, FailedPlasmaFitLeavesZerosAndSaysSo) {
    RenoPhantom p;
    const QString study = AddRenoStudy();
    auto curves = PhantomCurves(p);
    std::fill(curves[2].begin(), curves[2].end(), 0.0f);  // no blood at all
    for (int k = 1; k <= 3; ++k) AddRoiCurve(study, k, curves[size_t(k - 1)], p.pixels[size_t(k - 1)]);
    auto d = Analysis(study);
    RunStages(*d);
    EXPECT_TRUE(statuses.contains("Bi-exponential fit of heart curve failed")) << statuses.join("|").toStdString();
    EXPECT_TRUE(statuses.contains("Gamma-variate fit of a first pass curve failed"));
    EXPECT_EQ(d->plasma.a1, 0.0f);
    EXPECT_EQ(d->plasma.l1, 0.0f);
    EXPECT_EQ(d->plasma.bolus, 0.0f);
    EXPECT_TRUE(AllZero(Slot(*d, 35)));
    EXPECT_TRUE(AllZero(Slot(*d, 75)));
    for (int s = 1; s <= 106; ++s) ASSERT_TRUE(AllFinite(Slot(*d, s))) << s;
}

// The gamma stage's timing on the phantom: blood appears 8 s in and peaks 6 s later; both
// kidneys peak no earlier than the blood.
TEST_F(RenoStagesTest, GammaVariateStageTimesTheFirstPass) {
    RenoPhantom p;
    auto d = PhantomAnalysis(p);
    d->RenoSpline(nullptr);
    d->RenoBgcorr(nullptr);
    d->RenoGamvFit(nullptr);
    EXPECT_NEAR(d->windows.firstPass[2].appearance, 7, 1);
    EXPECT_NEAR(d->plasma.bloodPeakTime, 14.0f, 1.5f);
    EXPECT_GE(d->uptake[0].kidneyPeakTime, d->plasma.bloodPeakTime);
    EXPECT_EQ(d->uptake[0].kidneyPeakTime, d->uptake[1].kidneyPeakTime);
    // The circulation model counts the kidney's delay from the blood's appearance.
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(d->circulation[size_t(k)].delay,
                  float(d->windows.firstPass[size_t(k)].appearance - d->windows.firstPass[2].appearance))
            << k;
    EXPECT_EQ(d->circulation[1].fitStart, d->windows.firstPass[1].fitStart);
    // The fitted blood curve peaks where the analysis says the blood peaks.
    const Curve g = Slot(*d, 75);
    int peak = 0;
    for (int i = 1; i < 120; ++i)
        if (g[size_t(i)] > g[size_t(peak)]) peak = i;
    EXPECT_NEAR(peak, d->plasma.bloodPeakTime, 1.0);

    // A stored window is kept; a kidney absent from the study gives no peak time of its own.
    d->windows.firstPass[2] = {9, 11, 20};
    d->studyData.kidneyWord[1] = 0;
    d->RenoGamvFit(nullptr);
    EXPECT_EQ(d->windows.firstPass[2].appearance, 9);
    EXPECT_EQ(d->windows.firstPass[2].fitEnd, 20);
}

TEST_F(RenoStagesTest, StudyOfSixtyFramesSkipsTheSecondPhaseStages) {
    RenoPhantom p;
    p.frames = 60;
    p.rois = 4;
    auto d = PhantomAnalysis(p);
    RunStages(*d);
    EXPECT_EQ(d->plasma.l1, 0.0f);
    EXPECT_TRUE(AllZero(Slot(*d, 35)));
    EXPECT_TRUE(AllZero(Slot(*d, 20)));
    EXPECT_FALSE(AllZero(Slot(*d, 89)));  // the first pass is there
}

// Each stage is computed once, by the timer; painting shows what was computed.
TEST_F(RenoStagesTest, StageWindowComputesEachStageOnceOutsidePainting) {
    for (const int learn : {0, 1}) {
        SCOPED_TRACE(learn);
        ws.SetIni("Renography", "renolearnmode", QString::number(learn));
        RenoPhantom p;
        p.rois = 8;
        auto d = PhantomAnalysis(p);
        TRenoWindow w(nullptr, d.get(), 1, 1);
        QStringList captions;
        int pictures = 0;
        QObject::connect(w.RenoWindowTimer, &QTimer::timeout, &w, [&] {
            if (!captions.contains(w.windowTitle())) captions.append(w.windowTitle());
        });
        w.show();
        while (!w.Completed() && w.isVisible()) {
            // Paints that the window system asks for in between change nothing.
            const int before = w.StagesComputed();
            for (int i = 0; i < 3; ++i) w.repaint();
            EXPECT_EQ(w.StagesComputed(), before);
            const QImage shown = w.Picture();
            QTest::qWait(1);
            if (w.Picture() != shown) ++pictures;
        }
        EXPECT_TRUE(w.Completed());
        EXPECT_EQ(w.StagesComputed(), 6);
        EXPECT_EQ(w.Stage(), 6);
        EXPECT_TRUE(captions.contains("Calcualtion of extravascular content"));
        // With learn mode every drawn curve is shown on its own first.
        if (learn) {
            EXPECT_GT(pictures, 10);
        }
        EXPECT_FALSE(AllZero(Slot(*d, 36)));
    }
}

TEST_F(RenoStagesTest, ClosingTheStageWindowEarlyStopsTheStages) {
    RenoPhantom p;
    auto d = PhantomAnalysis(p);
    TRenoWindow w(nullptr, d.get(), 1, 10000);
    w.show();
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return w.Stage() >= 2; }));
    w.close();
    EXPECT_FALSE(w.Completed());
    const int done = w.StagesComputed();
    QTest::qWait(20);
    EXPECT_EQ(w.StagesComputed(), done);
    EXPECT_FALSE(w.RenoWindowTimer->isActive());
}

}  // namespace
}  // namespace scint::renotest
