// The kidney fits of the analysis on curves made from the model family with planted parameters:
// the first-pass circulation (CalKicir), the transport (CalKitr) and the Levenberg-Marquardt fit
// of the transit times; with noise the fit is no worse than the planted parameters.
#include "reno_fixture.h"

#include "numerics/kidneymodel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace scint::renotest {
namespace {

using Curve = std::array<float, kRenoCurvePoints>;

constexpr float kPeakTime = 30.0f;  // s: the kidneys' first-pass peak

class RenoFitsTest : public RenoTest {
protected:
    void SetUp() override {
        RenoTest::SetUp();
        const QString study = AddRenoStudy();
        RenoPhantom p;
        AddPhantom(study, p);
        d = Analysis(study);
        ASSERT_TRUE(d->initialised);
        // A plasma curve and uptake as the first processing leaves them.
        d->plasma.bolus = 5000.0f;
        d->plasma.peakPart1 = 3000.0f;
        d->plasma.peakPart2 = 9000.0f;
        d->plasma.l1 = 0.4f;
        d->plasma.l2 = 0.015f;
        for (auto& u : d->uptake) {
            u.kidneyPeakTime = kPeakTime;
            u.uptakeConstant = 0.05f;
            u.gfr = 5.3f;
        }
        for (auto& t : d->transport) t = {};
        d->windows.uptakeWindow = {{{2, 6}, {2, 6}}};
    }

    // The transport axis: minutes after the kidney's first-pass peak.
    static std::array<float, kRenoCurvePoints> TransportAxis() {
        std::array<float, kRenoCurvePoints> x{};
        x[0] = (60.0f - kPeakTime) / 60.0f;
        for (int i = 1; i < kRenoCurvePoints; ++i) x[size_t(i)] = x[size_t(i - 1)] + 1.0f / 6.0f;
        return x;
    }

    // The kidney curve of type 2 with parameters p, driven by the uptake constant.
    Curve KidneyCurve(const float* p) {
        const auto x = TransportAxis();
        KidneyModelInputs in;
        in.x = x.data();
        in.bolus = d->plasma.bolus;
        in.peakPart1 = d->plasma.peakPart1;
        in.peakPart2 = d->plasma.peakPart2;
        in.l1 = d->plasma.l1;
        in.l2 = d->plasma.l2;
        in.uptakeConstant = d->uptake[0].uptakeConstant;
        in.kidneyCurveUptake = KidneyCurveUptake::UptakeConstant;
        Curve out{};
        EXPECT_TRUE(DTPAModel2(in, 0, 119, out.data(), 2, p));
        return out;
    }

    // Sum of squared residuals after the uptake window (the fit's weights).
    static double Residuals(const Curve& measured, const Curve& model) {
        double s = 0.0;
        for (int i = 7; i < 120; ++i) s += std::pow(double(measured[size_t(i)]) - model[size_t(i)], 2.0);
        return s;
    }

    std::unique_ptr<DTPARenographyData> d;
};

// The transport fit starts from its defaults (0.03, 2, 3, 1.51) and finds the planted kidney.
TEST_F(RenoFitsTest, TransportFitRecoversPlantedParameters) {
    struct Case {
        float p[4];
    };
    const Case cases[] = {{{0.035f, 2.2f, 3.3f, 1.6f}}, {{0.025f, 2.1f, 3.1f, 1.4f}}, {{0.04f, 2.4f, 3.4f, 1.8f}},
                          {{0.035f, 1.9f, 2.9f, 1.6f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p[0] << " " << c.p[1] << " " << c.p[2] << " " << c.p[3]);
        for (int k = 0; k < 2; ++k) d->transport[size_t(k)] = {};
        const Curve kidney = KidneyCurve(c.p);
        d->WriteCurve(17, kidney.data());
        Curve model{};
        float par[7] = {};
        d->CalKitr(0, 0, nullptr, model.data(), par);
        const renotransportparam& t = d->transport[0];
        EXPECT_NEAR(t.fraction, c.p[0], 0.03 * c.p[0]);
        EXPECT_NEAR(t.t1, c.p[1], 0.03 * c.p[1]);
        EXPECT_NEAR(t.t2, c.p[2], 0.03 * c.p[2]);
        EXPECT_NEAR(t.pelvisMTT, c.p[3], 0.03 * c.p[3]);
        EXPECT_EQ(par[1], t.t1);
        // The model curve of the fit follows the kidney.
        double peak = 0.0;
        for (int i = 0; i < 120; ++i) peak = std::max(peak, double(kidney[size_t(i)]));
        for (int i = 0; i < 120; ++i) ASSERT_NEAR(model[size_t(i)], kidney[size_t(i)], 0.02 * peak) << i;
        EXPECT_LT(par[6], 0.002 * peak);
    }
}

// Planted renograms of DTPA studies of 3 and 8 ROIs, of a MAG3 and of an MR study, fitted from
// the reset transport record (pelvic transit 0.1 min): the fit starts from several records, goes
// on until its objective stops improving and finds the planted transit times, and so the spread
// t2 - t1 the report prints.
TEST_F(RenoFitsTest, TransportFitConvergesFromTheResetRecord) {
    struct Study {
        const char* kind;
        int rois;
        int type;
    };
    const Study studies[] = {{"Renography DTPA", 3, kRenoDTPA}, {"Renography DTPA", 8, kRenoDTPA},
                             {"Renography MAG3", 3, kRenoMAG3}, {"Renography MR", 3, kRenoMRGdDTPA}};
    // The fourth and fifth a single start from the reset record took to t1 close to t2.
    const float planted[][4] = {{0.05f, 2.5f, 4.0f, 1.5f}, {0.03f, 1.8f, 4.5f, 2.5f}, {0.1f, 3.0f, 3.5f, 1.0f},
                                {0.05f, 3.0f, 4.5f, 1.2f}, {0.02f, 2.5f, 4.0f, 2.0f}};
    std::printf("transport, noise-free (planted -> found t1, t2, pelvic MTT, t2 - t1):\n");
    for (const Study& st : studies) {
        const QString study = AddRenoStudy(st.kind);
        RenoPhantom ph;
        ph.rois = st.rois;
        ph.studyType = st.type;
        AddPhantom(study, ph);
        auto a = Analysis(study, st.type);
        ASSERT_TRUE(a->initialised);
        a->plasma = d->plasma;
        a->windows.uptakeWindow = d->windows.uptakeWindow;
        for (int k = 0; k < 2; ++k) a->uptake[size_t(k)] = d->uptake[size_t(k)];
        std::swap(a, d);
        for (const auto& p : planted) {
            SCOPED_TRACE(testing::Message() << st.kind << " " << st.rois << " ROIs: " << p[0] << " " << p[1] << " "
                                            << p[2] << " " << p[3]);
            // The transport record as a new first processing resets it.
            for (auto& t : d->transport) {
                t = {};
                t.pelvisMTT = t.pelvis2MTT = 0.1f;
            }
            d->WriteCurve(17, KidneyCurve(p).data());
            Curve model{};
            float par[7] = {};
            d->CalKitr(0, 0, nullptr, model.data(), par);
            const renotransportparam& t = d->transport[0];
            std::printf("  %s %d ROIs: %.2f %.2f %.2f %.2f -> %.3f %.3f %.3f %.3f\n", st.kind, st.rois, p[1], p[2],
                        p[3], p[2] - p[1], t.t1, t.t2, t.pelvisMTT, t.t2 - t.t1);
            EXPECT_NEAR(t.t1, p[1], 0.02 * p[1]);
            EXPECT_NEAR(t.t2, p[2], 0.02 * p[2]);
            EXPECT_NEAR(t.pelvisMTT, p[3], 0.02 * p[3]);
            EXPECT_NEAR(t.t2 - t.t1, p[2] - p[1], 0.05 * (p[2] - p[1]));
        }
        std::swap(a, d);
    }
}

// The kidney curves of the default transport mode are driven by the Patlak uptake constant:
// the transport uptake is never measured in that mode (it stays 0).
TEST_F(RenoFitsTest, TransportFitInDefaultModeUsesTheUptakeConstant) {
    const float planted[4] = {0.035f, 2.2f, 3.3f, 1.6f};
    d->WriteCurve(18, KidneyCurve(planted).data());
    ASSERT_EQ(d->transport[1].transportUptake, 0.0f);
    Curve model{};
    float par[7] = {};
    d->CalKitr(0, 1, nullptr, model.data(), par);
    EXPECT_NEAR(d->transport[1].t1, 2.2f, 0.066f);
    double sum = 0;
    for (int i = 0; i < 120; ++i) sum += model[size_t(i)];
    EXPECT_GT(sum, 0.0);
    EXPECT_EQ(d->curKidney, 1);
    EXPECT_EQ(d->curTransport, &d->transport[1]);
}

TEST_F(RenoFitsTest, NoisyTransportFitIsNoWorseThanThePlantedParameters) {
    const float planted[4] = {0.035f, 2.2f, 3.3f, 1.6f};
    const Curve clean = KidneyCurve(planted);
    std::mt19937 rng(32);
    for (int run = 0; run < 3; ++run) {
        std::normal_distribution<double> noise(0.0, 1.0);
        Curve noisy = clean;
        for (int i = 0; i < 120; ++i) noisy[size_t(i)] += float(0.02 * clean[size_t(i)] * noise(rng));
        d->transport[0] = {};
        d->WriteCurve(17, noisy.data());
        Curve model{};
        float par[7] = {};
        d->CalKitr(0, 0, nullptr, model.data(), par);
        EXPECT_LE(Residuals(noisy, model), Residuals(noisy, clean) * 1.0001) << run;
    }
}

TEST_F(RenoFitsTest, TransportFitClampsWhatThePhysiologyRulesOut) {
    // A kidney that passes nothing on: the fitted retention goes up to 1 and is kept below it.
    const float planted[4] = {0.999f, 2.2f, 3.3f, 1.6f};
    d->WriteCurve(17, KidneyCurve(planted).data());
    d->transport[0] = {};
    d->transport[0].fraction = 1.2f;  // start
    Curve model{};
    float par[7] = {};
    d->CalKitr(0, 0, nullptr, model.data(), par);
    EXPECT_LT(d->transport[0].fraction, 1.0f);
    EXPECT_GE(d->transport[0].t1, 0.2f);
    EXPECT_GT(d->transport[0].t2, d->transport[0].t1);
    EXPECT_GT(d->transport[0].pelvisMTT, 0.0f);
}

// The two-compartment evaluation stores the six parameters and the SD of the caller's curve.
TEST_F(RenoFitsTest, TransportEvaluationOfTwoPelvicCompartments) {
    const float planted[4] = {0.035f, 2.2f, 3.3f, 1.6f};
    const Curve kidney = KidneyCurve(planted);
    d->WriteCurve(17, kidney.data());
    Curve model{};
    float par[7] = {0.035f, 2.2f, 3.3f, 1.6f, 5.0f, 0.0f, 0.0f};
    d->CalKitr(1, 0, const_cast<float*>(kidney.data()), model.data(), par);
    EXPECT_NEAR(par[6], 0.0f, 1e-3);
    EXPECT_EQ(d->transport[0].pelvis2MTT, 5.0f);
    EXPECT_EQ(d->transport[0].pelvis2Share, 0.0f);
    // Half the pelvis emptying five times slower holds more activity late.
    float par2[7] = {0.035f, 2.2f, 3.3f, 1.6f, 8.0f, 0.5f, 0.0f};
    Curve model2{};
    d->CalKitr(4, 0, const_cast<float*>(kidney.data()), model2.data(), par2);
    EXPECT_GT(model2[110], model[110]);
    EXPECT_GT(par2[6], 0.0f);
    EXPECT_EQ(d->transport[0].pelvis2Share, 0.5f);
}

TEST_F(RenoFitsTest, LevenbergMarquardtFitsTheTransitTimes) {
    const float planted[4] = {0.01f, 2.3f, 3.4f, 1.7f};
    d->WriteCurve(17, KidneyCurve(planted).data());
    float w[60];
    std::fill(w, w + 60, 1.0f);
    float p[4] = {0.01f, 2.0f, 3.0f, 1.5f};
    QString text;
    ASSERT_TRUE(d->LMFitTransitTimes(0, w, p, &text));
    EXPECT_NEAR(p[1], 2.3f, 0.01f);
    EXPECT_NEAR(p[2], 3.4f, 0.01f);
    EXPECT_NEAR(p[3], 1.7f, 0.01f);
    EXPECT_EQ(text, "[2.30,3.40,1.70]\n");
    // An absent kidney is not fitted.
    d->studyData.kidneyWord[1] = 0;
    EXPECT_FALSE(d->LMFitTransitTimes(1, w, p, &text));
    EXPECT_TRUE(text.isEmpty());
}

// The first pass: a blood curve from its appearance on, a kidney made from the impulse response
// of the model with planted delay, plateau and tail time, and the height that goes with them.
class RenoCirculationTest : public RenoFitsTest {
protected:
    void Plant(int appearance, const float* p, float scale, int kidney = 0) {
        Curve blood{};
        for (int i = appearance + 1; i < 60; ++i) {
            const double s = i - appearance;
            blood[size_t(i)] = float(3000.0 * std::pow(s / 5.0, 3.0) * std::exp(3.0 * (1.0 - s / 5.0)) + 400.0 * (1 - std::exp(-s / 3.0)));
        }
        d->WriteCurve(91, blood.data());
        d->windows.firstPass[2].appearance = appearance;
        Curve shifted{}, x{};
        for (int i = 0; i + appearance < 60; ++i) shifted[size_t(i)] = blood[size_t(i + appearance)];
        for (int i = 0; i < 61; ++i) x[size_t(i)] = float(i);
        KidneyModelInputs in;
        in.x = x.data();
        in.blood = shifted.data();
        in.scale = scale;
        // The tail level that the fitted height implies: uptake / (60 x height).
        in.extraction = d->uptake[size_t(kidney)].uptakeConstant / (60.0f * scale);
        Curve curve{};
        ASSERT_TRUE(DTPAModel2(in, 0, 59, curve.data(), 6, p));
        // The kidney ROI's own curve too: no background taken off.
        d->WriteCurve(89 + kidney, curve.data());
        d->WriteCurve(65 + kidney, curve.data());
        measured = curve;
    }
    Curve measured{};
};

TEST_F(RenoCirculationTest, CirculationFitRecoversPlantedParameters) {
    struct Case {
        int appearance;
        float p[3];
    };
    const Case cases[] = {{6, {2.2f, 3.4f, 5.6f}}, {8, {1.6f, 2.6f, 4.4f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appearance);
        d->uptake[0].uptakeConstant = 12.0f;
        Plant(c.appearance, c.p, 2.0f);
        renocircparam& r = d->circulation[0];
        r = {};
        r.fitStart = 2;
        r.fitEnd = 40;
        r.delay = 2.0f;  // the stage's appearance of the kidney
        Curve model{};
        float par[3] = {};
        d->CalKicir(0, 0, nullptr, model.data(), par);
        EXPECT_NEAR(r.delay, c.p[0], 0.03 * c.p[0]);
        EXPECT_NEAR(r.plateau, c.p[1], 0.03 * c.p[1]);
        EXPECT_NEAR(r.tailTime, c.p[2], 0.03 * c.p[2]);
        EXPECT_NEAR(r.scale, 2.0f, 0.06f);
        EXPECT_NEAR(d->uptake[0].rpf, 120.0f, 3.6f);
        EXPECT_NEAR(r.extraction, 0.1f, 0.003f);
        EXPECT_FLOAT_EQ(d->uptake[0].filtrationFraction, 1.1f * r.extraction);
        EXPECT_FLOAT_EQ(d->uptake[0].gfrByFraction, d->uptake[0].gfr / d->uptake[0].filtrationFraction);
        EXPECT_EQ(par[0], r.delay);
    }
}

TEST_F(RenoCirculationTest, NoisyCirculationFitIsNoWorseThanThePlantedParameters) {
    const float planted[3] = {2.2f, 3.4f, 5.6f};
    d->uptake[0].uptakeConstant = 12.0f;
    Plant(6, planted, 2.0f);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    Curve noisy = measured;
    for (int i = 0; i < 60; ++i) noisy[size_t(i)] += float(0.03 * measured[size_t(i)] * noise(rng));
    d->WriteCurve(89, noisy.data());
    renocircparam& r = d->circulation[0];
    r = {};
    r.fitStart = 2;
    r.fitEnd = 40;
    Curve model{};
    float par[3] = {};
    d->CalKicir(0, 0, nullptr, model.data(), par);
    // The planted parameters evaluated the same way (their least-squares height) on the same data.
    Curve plantedModel{};
    float p[3] = {planted[0], planted[1], planted[2]};
    d->CalKicir(2, 0, nullptr, plantedModel.data(), p);
    double fitted = 0, truth = 0;
    for (int i = 2; i <= 40; ++i) {
        fitted += std::pow(double(noisy[size_t(i)]) - model[size_t(i)], 2.0);
        truth += std::pow(double(noisy[size_t(i)]) - plantedModel[size_t(i)], 2.0);
    }
    EXPECT_LE(fitted, truth * 1.0001);
}

// Two kidneys with the same circulation (delay, plateau, tail time and height) and uptake 55/45,
// fitted over the automatic window: 15 points from the kidney's rise to past its peak, from the
// delay the gamma stage starts with (the kidney's appearance after the blood's). Noise-free the
// planted values come back; with Poisson noise on counts in the thousands at most one fit in
// ten has no plasma flow (a fit at a bound keeps its own), the planted plasma flow lies within
// 2.5 SD of nine in ten, the SD a fit reports is the real error within a factor 2, and the
// relative plasma flow stays around 50 %.
TEST_F(RenoCirculationTest, EqualCirculationGivesEqualPlasmaFlow) {
    const float planted[3] = {2.4f, 3.0f, 6.0f};
    const float height = 0.1f;  // kidney counts per blood count: a peak of about 1 500 counts/s
    const int appearance = 7;
    const float uptakes[2] = {1.32f, 1.08f};
    Curve clean[2];
    for (int k = 0; k < 2; ++k) {
        d->uptake[size_t(k)].uptakeConstant = uptakes[k];
        d->uptake[size_t(k)].gfr = 60.0f * uptakes[k];
        Plant(appearance, planted, height, k);
        clean[k] = measured;
    }
    // The window as the gamma stage draws it: from two thirds of the peak on the rise, 15 points.
    int peak = 0;
    for (int i = 1; i < 60; ++i)
        if (clean[0][size_t(i)] > clean[0][size_t(peak)]) peak = i;
    int start = peak;
    while (start > 1 && clean[0][size_t(start - 1)] > 0.67f * clean[0][size_t(peak)]) --start;
    ASSERT_GT(clean[0][size_t(peak)], 1000.0f);
    const auto fit = [&](int k) {
        renocircparam& r = d->circulation[size_t(k)];
        r = {};
        r.fitStart = start;
        r.fitEnd = start + 14;
        r.delay = 2.0f;  // the kidney appears 2 s after the blood
        Curve model{};
        float par[3] = {};
        d->CalKicir(0, k, nullptr, model.data(), par);
    };
    const auto relativeFlow = [&] { return 100.0 * d->uptake[0].rpf / (d->uptake[0].rpf + d->uptake[1].rpf); };

    std::printf("circulation, noise-free: planted delay %.2f plateau %.2f tail %.2f height %.4f\n", planted[0],
                planted[1], planted[2], height);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        fit(k);
        const renocircparam& r = d->circulation[size_t(k)];
        const renouptakeparam& u = d->uptake[size_t(k)];
        std::printf("  kidney %d: delay %.3f plateau %.3f tail %.3f height %.5f rpf %.2f (planted %.2f) "
                    "extraction %.4f (planted %.4f) SD %.2f %%\n",
                    k, r.delay, r.plateau, r.tailTime, r.scale, u.rpf, 60.0 * height, r.extraction,
                    uptakes[k] / (60.0 * height), 100.0 * r.scaleError / r.scale);
        EXPECT_NEAR(r.delay, planted[0], 0.02 * planted[0]);
        EXPECT_NEAR(r.plateau, planted[1], 0.02 * planted[1]);
        EXPECT_NEAR(r.tailTime, planted[2], 0.02 * planted[2]);
        EXPECT_NEAR(r.scale, height, 0.02 * height);
        EXPECT_NEAR(u.rpf, 60.0f * height, 0.02 * 60.0 * height);
        EXPECT_NEAR(r.extraction, uptakes[k] / (60.0f * height), 0.02 * uptakes[k] / (60.0 * height));
        EXPECT_NEAR(u.filtrationFraction, 1.1f * uptakes[k] / (60.0f * height), 0.02 * 1.1 * uptakes[k] / (60.0 * height));
    }
    EXPECT_NEAR(relativeFlow(), 50.0, 1.0);

    // Poisson repeats: the error of each fit's plasma flow against the uncertainty it reports.
    std::mt19937 rng(45);
    constexpr int kRepeats = 40;
    std::vector<double> errors, reported, relative;
    int blank = 0, within = 0;
    for (int run = 0; run < kRepeats; ++run) {
        for (int k = 0; k < 2; ++k) {
            Curve noisy{};
            for (int i = 0; i < 60; ++i)
                noisy[size_t(i)] = float(std::poisson_distribution<int>(std::max(0.0f, clean[k][size_t(i)]))(rng));
            d->WriteCurve(89 + k, noisy.data());
            d->WriteCurve(65 + k, noisy.data());
            fit(k);
        }
        for (int k = 0; k < 2; ++k) {
            const renouptakeparam& u = d->uptake[size_t(k)];
            if (!d->PlasmaFlowDetermined(k)) {
                ++blank;
                // No plasma flow: nothing of it stays behind.
                EXPECT_EQ(u.gfrByFraction, 0.0f);
                EXPECT_EQ(u.filtrationFraction, 0.0f);
                continue;
            }
            const double error = u.rpf / (60.0 * height) - 1.0, sd = u.gfrByFractionError / u.gfrByFraction;
            errors.push_back(error);
            reported.push_back(sd);
            if (std::abs(error) <= 2.5 * sd * (1.0 + error)) ++within;
        }
        if (d->PlasmaFlowDetermined(0) && d->PlasmaFlowDetermined(1)) relative.push_back(relativeFlow());
    }
    ASSERT_FALSE(errors.empty());
    std::vector<double> sorted = reported;
    std::sort(sorted.begin(), sorted.end());
    double squares = 0.0, relMean = 0.0;
    for (double e : errors) squares += e * e;
    for (double r : relative) relMean += r / double(relative.size());
    const double rms = std::sqrt(squares / double(errors.size())), median = sorted[sorted.size() / 2];
    std::printf("circulation, Poisson x %d: %d of %d without a plasma flow; planted within 2.5 SD in %d of %zu; "
                "median SD %.1f %% against RMS error %.1f %%; relative flow %.1f %% over %zu pairs\n",
                kRepeats, blank, 2 * kRepeats, within, errors.size(), 100.0 * median, 100.0 * rms, relMean,
                relative.size());
    // A window from two thirds of the rise leaves the plateau to the noise, and some fits rest on
    // its floor; they keep their plasma flow.
    EXPECT_LE(10 * blank, 2 * kRepeats);
    EXPECT_GE(within, int(0.9 * double(errors.size())));
    EXPECT_GT(median, rms / 2.0);
    EXPECT_LT(median, rms * 2.0);
    EXPECT_NEAR(relMean, 50.0, 5.0);
}

// What the circulation model cannot describe has no plasma flow; a fit held at another bound is
// the best fit the model allows and keeps its plasma flow, marked. Noise-free first passes made
// by the model (a height of uptake / (60 x extraction), so the extraction is planted) fitted
// over a window of whole seconds from delay 2, their SD from the resamples of the counts: a tail
// above the height (an extraction above 1, held at 1), an extraction whose filtration fraction
// (1.1 x extraction) passes 100 % or lies below the floor of 10 % also at the far end of the
// band of its SD, a kidney that appears only at the window's end (its height from the window's
// last point): blank, with the report's note naming why. A kidney that appears before the blood
// (the delay held at 0), a vascular transit longer than the window (plateau + tail time held at
// the window's length), a filtration fraction of 55 % (above the plausible 40 %, its band past the
// ceiling of 60 %), one of 66 % whose band reaches below 60 %, a response without a wash-out
// that one with a 2 s wash-out mimics within the noise of these counts (the blood held for 1,
// 3.4 or 8 s and let go at once; the fit at that bound): shown, marked.
TEST_F(RenoCirculationTest, WhatTheModelCannotDescribeHasNoPlasmaFlow) {
    struct Case {
        const char* name;
        float p[3];        // planted delay, plateau, tail time
        float extraction;  // planted
        int window[2];
        bool determined;
        const char* why = "";  // the reason the note gives
        int bloodLater = 0;  // s the analysis takes the blood to appear after the plant's
    };
    const Case cases[] = {
        {"extraction above 1", {2.2f, 3.4f, 5.6f}, 1.3f, {2, 40}, false, "(filtration fraction 110.0 % above 60 %)"},
        {"filtration fraction above 100 %", {2.2f, 3.4f, 5.6f}, 0.95f, {2, 40}, false,
         "(filtration fraction 104.5 % above 60 % (at least "},
        {"filtration fraction of 99 %", {2.2f, 3.4f, 5.6f}, 0.9f, {2, 40}, false,
         "(filtration fraction 99.0 % above 60 % (at least "},
        {"filtration fraction of 6.6 %", {2.2f, 3.4f, 5.6f}, 0.06f, {2, 40}, false,
         "(filtration fraction 6.6 % below 10 % (at most "},
        {"kidney after the window's end", {19.5f, 3.0f, 5.0f}, 0.2f, {2, 20}, false, "(delay at the window's end)", 1},
        {"kidney before the blood", {-0.6f, 3.0f, 5.0f}, 0.2f, {2, 30}, true},
        {"vascular transit past the window", {2.0f, 8.0f, 12.0f}, 0.2f, {4, 18}, true},
        {"filtration fraction of 55 %", {2.2f, 3.4f, 5.6f}, 0.5f, {2, 40}, true},
        {"filtration fraction of 66 %", {2.2f, 3.4f, 5.6f}, 0.6f, {2, 40}, true},
        {"no wash-out, 1 s", {2.2f, 1.0f, 0.2f}, 0.2f, {2, 40}, true},
        {"no wash-out, 3.4 s", {2.2f, 3.4f, 0.2f}, 0.2f, {2, 40}, true},
        {"no wash-out, 8 s", {2.2f, 8.0f, 0.2f}, 0.2f, {2, 40}, true},
        {"filtration fraction of 11 %", {2.2f, 3.4f, 5.6f}, 0.1f, {2, 40}, true},
    };
    std::printf("circulation the model cannot describe, noise-free:\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float uptake = 12.0f;
        d->uptake[0].uptakeConstant = uptake;
        d->uptake[0].gfr = 60.0f;
        const float height = uptake / (60.0f * c.extraction);
        Plant(6, c.p, height);
        d->windows.firstPass[2].appearance += c.bloodLater;
        renocircparam& r = d->circulation[0];
        r = {};
        r.fitStart = c.window[0];
        r.fitEnd = c.window[1];
        r.delay = 2.0f;
        Curve model{};
        float par[3] = {};
        d->CalKicir(0, 0, nullptr, model.data(), par);
        const renouptakeparam& u = d->uptake[0];
        const double window = c.window[1] - c.window[0] + 1;
        std::printf("  %-34s delay %6.2f plateau %6.2f tail %6.2f extraction %.3f height %.4f (planted %.4f) "
                    "SD %.1f %%\n",
                    c.name, r.delay, r.plateau, r.tailTime, r.extraction, r.scale, height,
                    r.scale > 0.0f ? 100.0 * r.scaleError / r.scale : 0.0);
        EXPECT_GE(r.delay, 0.0f);
        EXPECT_LE(r.delay, float(c.window[1]));
        EXPECT_LE(double(r.plateau) + r.tailTime, window + 1e-4);
        EXPECT_EQ(d->PlasmaFlowDetermined(0), c.determined);
        const auto cells = d->ReportCells(1);
        const QString flow = CellText(cells, 4, RenoReportCell::Right);
        const QString note = CellText(cells, kRenoReportNoteRow, RenoReportCell::Caption);
        if (!c.determined) {
            EXPECT_EQ(u.rpf, 0.0f);
            EXPECT_EQ(u.gfrByFraction, 0.0f);
            EXPECT_EQ(u.filtrationFraction, 0.0f);
            EXPECT_EQ(u.gfrByFractionError, 0.0f);
            EXPECT_TRUE(flow.isEmpty());
            EXPECT_TRUE(note.contains(QStringLiteral("Circulation fit of the right kidney not determined ") + c.why))
                << qPrintable(note);
            // Nor is the relative plasma flow of both shown.
            EXPECT_TRUE(CellText(cells, 3, RenoReportCell::Right).isEmpty());
            EXPECT_TRUE(CellText(cells, 3, RenoReportCell::Left).isEmpty());
            continue;
        }
        // Shown: its SD from the resamples, the band of its filtration fraction reaching inside
        // 10 to 60 %.
        EXPECT_GT(u.gfrByFractionError, 0.0f);
        EXPECT_LE(u.filtrationFraction, 1.0f);
        const RenoFiltrationBand band = d->FiltrationFractionBand(0);
        EXPECT_GE(band.high, kLowestFiltrationFraction);
        EXPECT_LE(band.low, kHighestFiltrationFraction);
        // At a bound of the model (a tail time of at least 2 s among them), of a filtration
        // fraction above the plausible, or of a band past 10 or 60 %: marked.
        const bool atBound = c.p[0] < 0.0f || c.p[1] + c.p[2] > window || c.p[2] < kShortestWashOut;
        EXPECT_EQ(d->CirculationBoundsHeld(0) != 0, atBound);
        if (!atBound && 1.1f * c.extraction <= kPlausibleFiltrationFraction && band.low >= kLowestFiltrationFraction &&
            band.high <= kHighestFiltrationFraction)
            continue;
        EXPECT_TRUE(d->PlasmaFlowUncertain(0));
        EXPECT_TRUE(flow.endsWith('*')) << qPrintable(flow);
        EXPECT_TRUE(CellText(cells, 5, RenoReportCell::Right).endsWith('*'));
        EXPECT_TRUE(CellText(cells, 6, RenoReportCell::Right).endsWith('*'));
        EXPECT_TRUE(note.contains("* plasma flow uncertain (")) << qPrintable(note);
        EXPECT_LE(CellText(cells, 6, RenoReportCell::Right).chopped(1).toDouble(), window);
    }
}

// A first-pass window whose start lies after its end (the first processing found no rise before
// the fall) holds no point to fit: no plasma flow, and the report and the circulation dialog
// name that rather than only "not determined".
TEST_F(RenoCirculationTest, AFitWindowWithoutAPointIsNamed) {
    d->uptake[0].uptakeConstant = 12.0f;
    d->uptake[0].gfr = 60.0f;
    const float p[3] = {2.2f, 3.4f, 5.6f};
    Plant(6, p, 1.0f);
    renocircparam& r = d->circulation[0];
    r = {};
    r.fitStart = 30;
    r.fitEnd = 25;
    r.delay = 2.0f;
    Curve model{};
    float par[3] = {};
    d->CalKicir(0, 0, nullptr, model.data(), par);
    EXPECT_FALSE(d->PlasmaFlowDetermined(0));
    EXPECT_EQ(d->uptake[0].rpf, 0.0f);
    EXPECT_EQ(d->CirculationNotDescribed(0), "no point in its fit window (30 to 25 s)");
    EXPECT_TRUE(CellText(d->ReportCells(1), kRenoReportNoteRow, RenoReportCell::Caption)
                    .contains("Circulation fit of the right kidney not determined (no point in its fit window (30 to 25 s))"));
}

TEST_F(RenoCirculationTest, AbsentKidneyIsNotFitted) {
    d->studyData.kidneyWord[0] = 0;
    d->circulation[0] = {};
    Curve model{};
    model[3] = 7.0f;
    float par[3] = {1, 2, 3};
    d->CalKicir(0, 0, nullptr, model.data(), par);
    EXPECT_EQ(model[3], 7.0f);
    EXPECT_EQ(d->circulation[0].delay, 0.0f);
    float tpar[7] = {};
    d->CalKitr(0, 0, nullptr, model.data(), tpar);
    EXPECT_EQ(model[3], 7.0f);
}

}  // namespace
}  // namespace scint::renotest
