// The renography simulator's model and simulation step against numpy/scipy: the plasma rates
// as eigenvalues of the rate matrix, the transit times, and every curve of the step.
#include "renography/renosimmodel.h"
#include "renography/renosimstep.h"
#include "renosim_oracle.h"

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace scint {
namespace {

using test::Numbers;
using test::RenosimSetting;

KidneyControls Kidney(float rpf, float e, float uf = 2.0f, float vp = 3.0f, float vp2 = 0.0f) {
    return KidneyControls{rpf, e, uf, vp, vp2};
}

RenosimCurves Simulate(const RenosimSetting& s, int selected = 0) {
    RenosimInputs in;
    in.kidney[0] = s.kidney[0];
    in.kidney[1] = s.kidney[1];
    in.selected = selected;
    RenographyData d;
    RenosimCurves c;
    SimulateRenograms(in, d, c);
    return c;
}

std::string Describe(const RenosimSetting& s) {
    std::string text;
    for (const KidneyControls& k : s.kidney)
        text += "[rpf " + std::to_string(k.rpf) + " e " + std::to_string(k.extraction) + " uf " +
                std::to_string(k.urineFlow) + " vp " + std::to_string(k.pelvisVolume) + " vp2 " +
                std::to_string(k.pelvisVolume2) + "] ";
    return text;
}

// The plasma rates are the negated eigenvalues of [[-(Lvk + Lve), Lev], [Lve, -Lev]], also where
// Lvk is so small (or 0) that the textbook root (s - sqrt(s^2 - 4 Lvk Lev)) / 2 cancels away.
TEST(RenosimPlasma, RatesAreTheNegatedEigenvaluesOfTheRateMatrix) {
    const std::vector<RenosimSetting> settings = {
        {{Kidney(300, 0.18f), Kidney(300, 0.18f)}},     // the starting values: Lvk = 0.036
        {{Kidney(300, 0.18f), Kidney(0, 0.18f)}},       // one kidney without flow
        {{Kidney(0, 0.18f), Kidney(0, 0.18f)}},         // no elimination: Lvk = 0
        {{Kidney(0.3f, 0.001f), Kidney(0, 0.0f)}},      // the smallest step of both track bars
        {{Kidney(1e-4f, 1e-3f), Kidney(1e-4f, 1e-3f)}}, // Lvk of 7e-11
        {{Kidney(1200, 0.9f), Kidney(900, 0.75f)}},     // far above physiology
        {{Kidney(600, 0.2f), Kidney(50, 0.05f)}},
    };
    const QJsonArray oracle = test::RunRenosimOracle(settings);
    ASSERT_EQ(oracle.size(), qsizetype(settings.size()));
    for (size_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE(Describe(settings[i]));
        const QJsonObject o = oracle[qsizetype(i)].toObject();
        const PlasmaKinetics k = Simulate(settings[i]).kinetics;
        EXPECT_NEAR(k.Lvk, o["lvk"].toDouble(), 1e-6 * o["lvk"].toDouble() + 1e-12);
        EXPECT_NEAR(k.b11, o["b11"].toDouble(), 1e-6 * o["b11"].toDouble());
        // Relative precision also for the small rate (numpy's eigenvalue of a well-scaled 2x2
        // matrix is good to about 1e-16 of the larger one, which for the smallest case is
        // still 1e-6 of b22).
        EXPECT_NEAR(k.b22, std::fabs(o["b22"].toDouble()), 1e-5 * std::fabs(o["b22"].toDouble()) + 1e-15);
        EXPECT_TRUE(std::isfinite(k.a11) && std::isfinite(k.a22));
        EXPECT_NEAR(double(k.a11) + k.a22, 1.0e6 / 3000.0, 1e-3);
    }
    EXPECT_NEAR(Simulate(settings[0]).kinetics.Lvk, 0.036, 1e-7);
}

// t1 = 2 / UF + 1.5, t2 = 3 / UF + 1.51; with a second pelvic volume each compartment takes half
// the flow. (Hand values from those formulas.)
TEST(RenosimTransport, TransitTimesFromUrineFlowAndVolumes) {
    struct Case {
        float uf, vp, vp2;
        double t1, t2, mtt1, mtt2;
    };
    const Case cases[] = {
        {0.01f, 3.0f, 0.0f, 201.5, 301.51, 300.0, 0.0},  // retains everything for 20 minutes
        {2.0f, 3.0f, 0.0f, 2.5, 3.01, 1.5, 0.0},
        {2.0f, 3.0f, 4.0f, 2.5, 3.01, 3.0, 4.0},
        {10.0f, 0.01f, 0.0f, 1.7, 1.81, 0.001, 0.0},
        {0.5f, 2.0f, 1.0f, 5.5, 7.51, 8.0, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uf);
        const TransportRecord r = TransportFromFlow(c.uf, c.vp, c.vp2, TransitConstants{});
        EXPECT_NEAR(r.t1, c.t1, 1e-5 * c.t1);
        EXPECT_NEAR(r.t2, c.t2, 1e-5 * c.t2);
        EXPECT_NEAR(r.mtt1, c.mtt1, 1e-5 * c.mtt1);
        EXPECT_NEAR(r.mtt2, c.mtt2, 1e-5 * c.mtt2);
        EXPECT_EQ(r.f0, 0.0f);
        EXPECT_EQ(r.share, 0.0f);
    }
    // Through the step too: the transport the left kidney's curves were computed with.
    const RenosimCurves c = Simulate({{Kidney(300, 0.18f), Kidney(300, 0.18f, 0.01f)}});
    EXPECT_NEAR(c.transport[1].t1, 201.5, 1e-3);
    EXPECT_NEAR(c.transport[1].t2, 301.51, 1e-3);
    for (float r : c.retention[1])
        EXPECT_FLOAT_EQ(r, 100.0f);
}

void ExpectCurve(const float* got, const std::vector<double>& want, size_t n, double tol, const char* what) {
    ASSERT_GE(want.size(), n) << what;
    double worst = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i)
        if (!(std::fabs(got[i] - want[i]) <= worst)) {
            worst = std::fabs(got[i] - want[i]);
            at = i;
        }
    EXPECT_LE(worst, tol) << what << " at point " << at << ": " << got[at] << " against " << want[at];
}

// Every curve of the step against the independent computation: the plasma from the matrix
// exponential, the retention by numerical integration of the transit distribution, the kidney
// curves by numerical convolution with the plasma, the renograms by numpy.convolve.
TEST(RenosimStep, CurvesMatchTheReference) {
    const std::vector<RenosimSetting> settings = {
        {{Kidney(300, 0.18f), Kidney(300, 0.18f)}},
        {{Kidney(300, 0.18f, 2.0f, 3.0f, 1.0f), Kidney(300, 0.18f)}},           // right hydronephrosis
        {{Kidney(300, 0.18f, 0.5f, 2.0f, 8.0f), Kidney(120, 0.25f, 4.0f, 1.0f)}},
        {{Kidney(300, 0.18f), Kidney(50, 0.18f, 0.01f)}},                       // left retains everything
        {{Kidney(300, 0.2f, 10.0f, 0.01f), Kidney(300, 0.2f, 0.2f, 10.0f)}},    // fastest, slowest pelvis
        {{Kidney(0, 0.18f), Kidney(0, 0.18f)}},                                 // no uptake at all
        {{Kidney(0, 0.18f), Kidney(300, 0.0f)}},
        {{Kidney(3, 0.01f), Kidney(0, 0.0f)}},                                  // nearly none
    };
    const QJsonArray oracle = test::RunRenosimOracle(settings);
    ASSERT_EQ(oracle.size(), qsizetype(settings.size()));
    constexpr size_t n = RenosimCurves::kPoints;
    for (size_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE(Describe(settings[i]));
        const QJsonObject o = oracle[qsizetype(i)].toObject();
        const RenosimCurves c = Simulate(settings[i]);
        EXPECT_NEAR(c.H, o["H"].toDouble(), 1e-4 * o["H"].toDouble());
        ExpectCurve(c.plasma.data(), Numbers(o["plasma"]), n, 2e-3, "plasma");
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k == 0 ? "right" : "left");
            EXPECT_NEAR(c.transport[k].t1, Numbers(o["t1"])[k], 1e-4 * Numbers(o["t1"])[k]);
            EXPECT_NEAR(c.transport[k].t2, Numbers(o["t2"])[k], 1e-4 * Numbers(o["t2"])[k]);
            ExpectCurve(c.model[k].data(), Numbers(o["model"].toArray()[k]), n + 1, 2e-3, "kidney curve");
            ExpectCurve(c.retention[k].data(), Numbers(o["retention"].toArray()[k]), n, 2e-3, "retention");
            ExpectCurve(c.renogram[k].data(), Numbers(o["renogram"].toArray()[k]), n, 2e-3, "renogram");
        }
    }
}

// Without uptake in either kidney both renograms stay 0 (their maxima give nothing to divide
// by); every other curve stays a number.
TEST(RenosimStep, NoUptakeLeavesBothRenogramsAtZero) {
    for (const RenosimSetting& s : {RenosimSetting{{Kidney(0, 0.18f), Kidney(0, 0.18f)}},
                                    RenosimSetting{{Kidney(300, 0.0f), Kidney(0, 0.5f)}}}) {
        SCOPED_TRACE(Describe(s));
        const RenosimCurves c = Simulate(s);
        for (int k = 0; k < 2; ++k)
            for (float v : c.renogram[k])
                ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(c.kinetics.b22, 0.0f);
        EXPECT_NEAR(c.kinetics.b11, 0.8f, 1e-6);
    }
}

// Each control at 0, at the ends of its designed range and at the ends of any range the limits
// dialog accepts (every finite float, negative ones too): all curves stay numbers.
TEST(RenosimStep, EveryControlAtItsEndsGivesFiniteCurves) {
    const float values[] = {0.0f, 0.01f, 2.0f, 10.0f, 50.0f, 100.0f, 300.0f, 1e-30f, 1e6f, 1e30f,
                            FLT_MAX, -1.0f, -FLT_MAX, FLT_MIN, std::nanf("")};
    float KidneyControls::*const fields[] = {&KidneyControls::rpf, &KidneyControls::extraction,
                                             &KidneyControls::urineFlow, &KidneyControls::pelvisVolume,
                                             &KidneyControls::pelvisVolume2};
    for (float KidneyControls::*field : fields)
        for (float v : values)
            for (int kidney = 0; kidney < 2; ++kidney) {
                RenosimSetting s{{Kidney(300, 0.18f), Kidney(300, 0.18f)}};
                s.kidney[kidney].*field = v;
                // The same value on both kidneys reaches the other branches (no uptake at all,
                // both with two pelvic compartments).
                for (bool both : {false, true}) {
                    if (both) s.kidney[1 - kidney].*field = v;
                    SCOPED_TRACE(Describe(s));
                    EXPECT_TRUE(test::AllCurvesFinite(Simulate(s, kidney)));
                }
            }
}

// The model state's transport step: the one-compartment kidney curve with the given parameters
// over 121 points, stored as the kidney's transport, and its distance to the reference (0 with
// weight 0 at the first point) as par[4].
TEST(RenosimModel, CalKitrEvaluatesStoresAndMeasuresTheCurve) {
    RenographyData d;
    RenosimCurves unused;
    RenosimInputs in;
    SimulateRenograms(in, d, unused);  // sets the plasma
    float out[121] = {};
    float par[5] = {0.05f, 2.5f, 3.01f, 1.5f, 99.0f};
    d.CalKitr(2, 1, nullptr, out, par);
    EXPECT_EQ(d.curKidney, 1);
    EXPECT_EQ(d.curTransport, &d.transport[1]);
    EXPECT_EQ(d.transport[1].fraction, 0.05f);
    EXPECT_EQ(d.transport[1].t1, 2.5f);
    EXPECT_EQ(d.transport[1].t2, 3.01f);
    EXPECT_EQ(d.transport[1].pelvisMTT, 1.5f);
    double sum = 0.0;
    for (int i = 1; i <= 120; ++i)
        sum += double(out[i]) * out[i];
    EXPECT_GT(out[120], 0.0f);
    EXPECT_NEAR(par[4], std::sqrt(sum) / 120.0, 1e-6 * std::sqrt(sum));
}

// The simulator's model family has no two-compartment kidney curves (types 12 and 13) and drives
// type 2 by the uptake constant, not by a transport uptake it never has.
TEST(RenosimModel, FamilyLeavesOutTypesItDoesNotHave) {
    RenographyData d;
    d.curUptake->uptakeConstant = 0.5f;
    d.curTransport->transportUptake = 0.0f;
    const float p[6] = {0.0f, 2.0f, 3.0f, 1.5f, 2.0f, 0.5f};
    for (int type : {9, 12, 13, -1}) {
        float out[121];
        std::fill(std::begin(out), std::end(out), -7.0f);
        EXPECT_FALSE(DTPAModel(d, 0, 120, out, type, p)) << type;
        for (float v : out)
            ASSERT_EQ(v, -7.0f) << type;
    }
    float out[121] = {};
    ASSERT_TRUE(DTPAModel(d, 0, 120, out, 2, p));
    EXPECT_GT(out[0], 0.0f);  // K x bolus at t = 0
    EXPECT_NEAR(out[0], 0.5f * 1000.0f, 1e-3);
}

}  // namespace
}  // namespace scint
