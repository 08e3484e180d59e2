// The kidney model family against scipy: the kidney curves (types 1, 2, 12) against a quadrature
// of Z(t) = integral of G(t - s) dU(s) with the bolus step, the retention functions (3, 4, 13)
// against a quadrature of G, the direct formulas (0, 5 to 8) evaluated by numpy; then the
// parameter rules, the simulator's family and the fit objective.
#include "numerics/kidneymodel.h"
#include "oracle.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace scint;
using test::Floats;
using test::Oracle;

namespace {

// Takes the first value of a key, or the fallback when the key is absent. A key that is present
// must have at least one value.
float Get(const test::RefCase& c, const char* key, float fallback = 0.0f) {
    const auto it = c.find(key);
    return it == c.end() ? fallback : float(it->second[0]);
}

// The pointers in "in" refer to the vectors of the same object. Moving a ModelCase keeps them
// valid because the buffers move along, but a copy would still point into the original, and
// resizing a vector may leave them dangling.
struct ModelCase {
    std::vector<float> x, p, blood, measured;
    KidneyModelInputs in;
};

// Turns a reference case into model inputs. Scalars the case doesn't name are written as 0,
// replacing any default of KidneyModelInputs, so a test that needs another value must set it
// afterwards.
ModelCase Load(const test::RefCase& c) {
    ModelCase m;
    if (c.count("x"))
        m.x = Floats(c.at("x"));
    m.p = Floats(c.at("p"));
    // Padded with zeros to seven places, so a model type with more parameters than the case lists
    // reads zeros and doesn't run past the end.
    m.p.resize(7, 0.0f);
    if (c.count("blood"))
        m.blood = Floats(c.at("blood"));
    if (c.count("measured"))
        m.measured = Floats(c.at("measured"));
    // Taken after the vectors are filled, since filling them may move their storage. An absent
    // curve becomes a null pointer.
    m.in.x = m.x.empty() ? nullptr : m.x.data();
    m.in.blood = m.blood.empty() ? nullptr : m.blood.data();
    m.in.measured = m.measured.empty() ? nullptr : m.measured.data();
    m.in.bolus = Get(c, "C1");
    m.in.peakPart1 = Get(c, "C2");
    m.in.peakPart2 = Get(c, "C3");
    m.in.l1 = Get(c, "l1");
    m.in.l2 = Get(c, "l2");
    m.in.uptakeConstant = Get(c, "uptakeConstant");
    m.in.transportUptake = Get(c, "transportUptake");
    m.in.fraction = Get(c, "fraction");
    m.in.t1 = Get(c, "t1");
    m.in.t2 = Get(c, "t2");
    m.in.scale = Get(c, "scale");
    m.in.extraction = Get(c, "extraction");
    m.in.gfr = Get(c, "gfr");
    m.in.fitStart = int(Get(c, "fitStart"));
    m.in.fitEnd = int(Get(c, "fitEnd"));
    return m;
}

// out at the case's sample indices against its references, relative to the curve's size.
void ExpectCurve(const std::vector<float>& out, const test::RefCase& c, const std::string& what,
                 double rel = 2e-5) {
    // The references may cover a few samples of the curve or all of it; without a "samples" list,
    // want[i] belongs to index i.
    const std::vector<double>& want = c.at("want");
    std::vector<double> idx;
    if (c.count("samples"))
        idx = c.at("samples");
    else
        for (std::size_t i = 0; i < want.size(); ++i)
            idx.push_back(double(i));
    // A failed ASSERT leaves this helper but not the calling test, which carries on with its next
    // step.
    ASSERT_EQ(idx.size(), want.size()) << what;
    // The tolerance follows the largest absolute value of the curve, not each point. With a peak
    // of 50, rel = 2e-5 allows 0.001 everywhere, so points near zero aren't held to a precision
    // that float can't give.
    double size = 0.0;
    for (double v : want)
        size = std::max(size, std::fabs(v));
    for (std::size_t s = 0; s < idx.size(); ++s)
        EXPECT_NEAR(out[std::size_t(idx[s])], want[s], rel * size) << what << " at index " << idx[s];
}

}  // namespace

TEST(KidneyModel, KidneyCurvesAgreeWithQuadratureOfTheConvolution) {
    struct Case {
        const char* name;
        KidneyCurveUptake uptake;
        float kScale;  // the case's K (the uptake constant) times this is the K used
    };
    // The transport case has kScale 0.6 because its uptake is 0.6 of the case's K. The type 1 case
    // selects the transport uptake as well but keeps kScale 1, so it passes only if the selection
    // has no effect on type 1.
    const Case cases[] = {
        {"model2", KidneyCurveUptake::UptakeConstant, 1.0f},
        // The same curve driven by the transport fit's uptake: it scales with K.
        {"model2", KidneyCurveUptake::TransportUptake, 0.6f},
        {"model2_shift", KidneyCurveUptake::UptakeConstant, 1.0f},
        {"model12", KidneyCurveUptake::UptakeConstant, 1.0f},
        {"model1", KidneyCurveUptake::TransportUptake, 1.0f},  // type 1 always uses the uptake constant
    };
    for (const Case& k : cases) {
        const test::RefCase& c = Oracle(k.name);
        ASSERT_FALSE(c.empty()) << k.name;
        // Loaded afresh for each case, so the uptake selected in one doesn't carry over to the
        // next.
        ModelCase m = Load(c);
        m.in.kidneyCurveUptake = k.uptake;
        // The fill of -7 is no plausible model value, so a sample left unwritten fails the
        // comparison.
        std::vector<float> out(120, -7.0f);
        ASSERT_TRUE(DTPAModel2(m.in, 0, 119, out.data(), int(c.at("type")[0]), m.p.data())) << k.name;
        // The curve is proportional to K, so dividing by kScale brings it back to the reference's
        // K: a value of 0.6 times the reference, divided by 0.6, is the reference again.
        for (float& v : out) {
            ASSERT_TRUE(std::isfinite(v)) << k.name;
            v /= k.kScale;
        }
        ExpectCurve(out, c, k.name);
    }
}

TEST(KidneyModel, RetentionFunctionsAgreeWithQuadratureOfTheTransit) {
    for (const char* name : {"model3", "model3_narrow", "model4", "model13"}) {
        const test::RefCase& c = Oracle(name);
        ASSERT_FALSE(c.empty()) << name;
        // The retention functions start at 1 and are compared without any scaling by an uptake.
        ModelCase m = Load(c);
        std::vector<float> out(120, -7.0f);
        ASSERT_TRUE(DTPAModel2(m.in, 0, 119, out.data(), int(c.at("type")[0]), m.p.data())) << name;
        ExpectCurve(out, c, name);
        // Before t1 nothing has left the kidney.
        for (int i = 0; i < 120 && m.x[std::size_t(i)] <= m.p[1]; ++i)
            EXPECT_EQ(out[std::size_t(i)], 1.0f) << name << " " << i;
    }
}

TEST(KidneyModel, DirectFormulasAgreeWithNumpy) {
    for (const char* name : {"model0", "model5", "model6", "model8"}) {
        const test::RefCase& c = Oracle(name);
        ASSERT_FALSE(c.empty()) << name;
        ModelCase m = Load(c);
        // The impulse buffer has 60 places, the length of the first pass, and is handed over for
        // all four types although the test reads it back for type 8 alone.
        std::vector<float> impulse(60, -1.0f), out(120, -7.0f);
        m.in.impulse = impulse.data();
        const int type = int(c.at("type")[0]);
        // The types from 6 on describe the first pass of 60 samples, 0..59; the others fill all
        // 120.
        const int last = type >= 6 ? 59 : 119;
        ASSERT_TRUE(DTPAModel2(m.in, 0, last, out.data(), type, m.p.data())) << name;
        ExpectCurve(out, c, name, 1e-5);
        // For type 8 the impulse output must equal the curve itself bit for bit.
        if (type == 8) {
            for (int i = 0; i < 60; ++i)
                EXPECT_EQ(impulse[std::size_t(i)], out[std::size_t(i)]) << i;
        }
        // Index 60 still holds the fill value, so the call stopped at the end of the first pass.
        if (type >= 6) {
            EXPECT_EQ(out[60], -7.0f) << name << ": wrote past the first pass";
        }
    }
}

TEST(KidneyModel, LeastSquaresHeightOfTheFirstPassAndItsChain) {
    const test::RefCase& c = Oracle("model7");
    ASSERT_FALSE(c.empty());
    ModelCase m = Load(c);
    m.in.extraction = 0.0f;  // no extraction yet: the tail level starts at 0.1
    // All weights are 1, which makes the objective further down a plain sum of squares.
    std::vector<float> y = m.measured, w(60, 1.0f), out(60);
    for (int step = 1; step <= 2; ++step) {
        const std::string s = std::to_string(step);
        FirstPassFit fit;
        // The direct evaluation works on a copy, so m.in still holds the state before this step
        // when the objective evaluates it again. In step 1 both start from extraction 0; in step 2
        // both start from the extraction that step 1 found.
        KidneyModelInputs before = m.in;
        ASSERT_TRUE(DTPAModel2(before, 0, 59, out.data(), 7, m.p.data(), &fit));
        ASSERT_TRUE(fit.evaluated);
        // The step number completes the key, so "scale" is looked up as "scale1" and then as
        // "scale2". The tolerance is relative to the wanted value.
        auto rel = [&](float got, const char* key) {
            const double want = c.at(key + s)[0];
            EXPECT_NEAR(got, want, 1e-5 * std::fabs(want)) << key << s;
        };
        rel(fit.scale, "scale");
        rel(fit.rpf, "rpf");
        rel(fit.extraction, "extraction");
        rel(fit.filtrationFraction, "ff");
        rel(fit.gfrByFraction, "gbf");
        rel(fit.scaleError, "serr");
        rel(fit.gfrByFractionError, "gbferr");
        const std::vector<double>& want = c.at("want" + s);
        const double size = *std::max_element(want.begin(), want.end());
        for (int i = 0; i < 60; ++i)
            EXPECT_NEAR(out[std::size_t(i)], want[std::size_t(i)], 1e-5 * size) << i;
        // The objective takes the height fit into the inputs, so the next evaluation's tail
        // level is the extraction just found (the chain of the reference's second step).
        float par[4] = {m.p[0], m.p[1], m.p[2], 0.0f};
        // Three parameters go in and the fourth place receives the objective value. Unlike the
        // call above, this one changes m.in, which is what links the two steps.
        const float ssr = DTPAModelSOR2(m.in, 0, 59, y.data(), out.data(), w.data(), 7, 3, par);
        // The expected sum is built from the reference curve, not from out, so an error in the
        // model can't cancel itself.
        double want_ssr = 0.0;
        for (int i = 0; i < 60; ++i)
            want_ssr += (y[std::size_t(i)] - want[std::size_t(i)]) * (y[std::size_t(i)] - want[std::size_t(i)]);
        EXPECT_NEAR(ssr, want_ssr, 1e-4 * want_ssr) << "objective " << s;
        EXPECT_EQ(par[3], ssr);
        // Exact equality holds because the objective repeats the calculation just made from the
        // same inputs.
        EXPECT_EQ(m.in.extraction, fit.extraction);
        EXPECT_EQ(m.in.scale, fit.scale);
    }
}

TEST(KidneyModel, InvalidParametersGiveZerosOverTheRange) {
    const test::RefCase& c = Oracle("model2");
    ASSERT_FALSE(c.empty());
    ModelCase m = Load(c);
    struct Case {
        const char* what;
        int type;
        std::vector<float> p;
    };
    // The pelvic rate is 1 / MTT: an MTT of 0.02 gives 50, above the limit of 40, and an MTT of 0
    // gives an infinite rate. For type 12 the second MTT of 0 is refused because its share is 0.3;
    // a share of 0 is accepted in a later test.
    const Case cases[] = {
        {"type 2, t1 = 0.5", 2, {0.05f, 0.5f, 3.0f, 1.5f}},
        {"type 2, t2 = t1", 2, {0.05f, 2.0f, 2.0f, 1.5f}},
        {"type 2, t2 < t1", 2, {0.05f, 2.0f, 1.5f, 1.5f}},
        {"type 2, negative fraction", 2, {-0.01f, 2.0f, 3.0f, 1.5f}},
        {"type 2, pelvic rate above 40", 2, {0.05f, 2.0f, 3.0f, 0.02f}},
        {"type 2, pelvic MTT 0", 2, {0.05f, 2.0f, 3.0f, 0.0f}},
        {"type 2, negative pelvic MTT", 2, {0.05f, 2.0f, 3.0f, -1.0f}},
        {"type 12, t1 = 0.5", 12, {0.05f, 0.5f, 3.0f, 1.5f, 3.0f, 0.3f}},
        {"type 12, second MTT 0 with a share", 12, {0.05f, 2.0f, 3.0f, 1.5f, 0.0f, 0.3f}},
        {"type 1, stored t2 = t1", 1, {1.5f}},
        {"type 1, pelvic MTT 0", 1, {0.0f}},
        {"type 5, beta 0", 5, {5.0f, 8.0f, 8.0f, 250.0f}},
        {"type 5, time to peak 0", 5, {5.0f, 0.0f, 4.0f, 250.0f}},
        {"type 5, negative time to peak", 5, {5.0f, -2.0f, 4.0f, 250.0f}},
    };
    for (const Case& k : cases) {
        KidneyModelInputs in = m.in;
        // Type 1 has the pelvic MTT as its one parameter and takes t1 and t2 from the inputs, so
        // the equal times have to be set there. The other cases get valid stored times, leaving
        // their own parameters as the cause of the zeros.
        if (std::string(k.what) == "type 1, stored t2 = t1")
            in.t1 = in.t2 = 2.0f;
        else {
            in.t1 = 1.8f;
            in.t2 = 2.9f;
        }
        std::vector<float> out(120, -7.0f), p = k.p;
        p.resize(7, 0.0f);
        // The call still returns true: the type is known, and the parameters are answered with
        // zeros instead of a refusal. A fit can thus try such values and simply find a poor match.
        ASSERT_TRUE(DTPAModel2(in, 10, 100, out.data(), k.type, p.data())) << k.what;
        // Both ends of the range belong to it: 10 and 100 become 0, while 9 and 101 keep the fill
        // value.
        for (int i = 0; i < 120; ++i)
            EXPECT_EQ(out[std::size_t(i)], i >= 10 && i <= 100 ? 0.0f : -7.0f) << k.what << " " << i;
    }
}

TEST(KidneyModel, FirstPassWithTooShortPlateauOrTailIsZeroFromTheStart) {
    const test::RefCase& c = Oracle("model7");
    ASSERT_FALSE(c.empty());
    ModelCase m = Load(c);
    for (int type : {6, 7, 8}) {
        // The first set has a plateau of 0.1 and a usable tail of 5; the second has a usable
        // plateau of 3 and a tail of 0.19. Each is refused for one reason.
        for (const std::vector<float>& p : {std::vector<float>{4.0f, 0.1f, 5.0f}, std::vector<float>{4.0f, 3.0f, 0.19f}}) {
            std::vector<float> out(80, -7.0f);
            FirstPassFit fit;
            // Set to true beforehand, so the check below shows that the call resets the flag
            // instead of leaving it alone.
            fit.evaluated = true;
            // The requested range is 30..40, yet samples 0..59 are cleared. The first-pass types
            // work on the whole pass whatever the range, so the output needs at least 60 places
            // even for a short request.
            ASSERT_TRUE(DTPAModel2(m.in, 30, 40, out.data(), type, p.data(), &fit)) << type;
            for (int i = 0; i < 80; ++i)
                EXPECT_EQ(out[std::size_t(i)], i < 60 ? 0.0f : -7.0f) << type << " " << i;
            EXPECT_FALSE(fit.evaluated) << type;
        }
    }
}

TEST(KidneyModel, UndeterminedHeightGivesZerosNotNaN) {
    const test::RefCase& c = Oracle("model7");
    ASSERT_FALSE(c.empty());
    ModelCase m = Load(c);
    struct Case {
        const char* what;
        int fitStart, fitEnd;
        bool zeroBlood;
        float gfr;
    };
    const Case cases[] = {
        // The model is 0 over the whole window: no height can be fitted.
        {"blood curve 0", 6, 41, true, 45.0f},
        {"window before the delay", 0, 2, false, 45.0f},
        // One point: a height, but no freedom for its error.
        {"single-point window", 20, 20, false, 45.0f},
        {"window beyond the curve", 70, 90, false, 45.0f},
    };
    for (const Case& k : cases) {
        // The blood curve is copied per case, so zeroing it doesn't spoil the later ones.
        std::vector<float> blood = m.blood;
        if (k.zeroBlood)
            std::fill(blood.begin(), blood.end(), 0.0f);
        KidneyModelInputs in = m.in;
        // Points at the local copy, which outlives the call in this iteration.
        in.blood = blood.data();
        in.fitStart = k.fitStart;
        in.fitEnd = k.fitEnd;
        in.gfr = k.gfr;
        std::vector<float> out(60);
        FirstPassFit fit;
        ASSERT_TRUE(DTPAModel2(in, 0, 59, out.data(), 7, m.p.data(), &fit)) << k.what;
        // The evaluation did take place, in contrast to a plateau or tail that is too short, so
        // the flag is true even where no height was found.
        EXPECT_TRUE(fit.evaluated) << k.what;
        // Each derived figure divides by something that can be zero here, such as the sum of
        // squares of the model or the degrees of freedom, so all of them are checked for
        // infinities and NaN.
        for (float v : {fit.scale, fit.rpf, fit.extraction, fit.filtrationFraction, fit.gfrByFraction, fit.scaleError,
                        fit.gfrByFractionError})
            EXPECT_TRUE(std::isfinite(v)) << k.what;
        for (float v : out)
            EXPECT_TRUE(std::isfinite(v)) << k.what;
        // One point fitted with one height leaves 1 - 1 = 0 degrees of freedom, so the error is
        // reported as 0 there too, the same value as when no height exists.
        EXPECT_EQ(fit.scaleError, 0.0f) << k.what;
        // Sample 20 lies where the model is not zero, so a positive height and the GFR derived
        // from it remain. In the other cases the window holds no usable sample, and the height and
        // what follows from it are 0.
        if (std::string(k.what) == "single-point window") {
            EXPECT_GT(fit.scale, 0.0f);
            EXPECT_GT(fit.gfrByFraction, 0.0f);
        } else {
            EXPECT_EQ(fit.scale, 0.0f) << k.what;
            EXPECT_EQ(fit.extraction, 0.0f) << k.what;
            EXPECT_EQ(fit.gfrByFraction, 0.0f) << k.what;
            EXPECT_EQ(fit.gfrByFractionError, 0.0f) << k.what;
        }
    }
}

// With the tail level from the uptake, the least-squares height is kept where the model means
// something: not below the tail level (an extraction above 1), nor below 0 without uptake; a
// height raised to that bound says so.
TEST(KidneyModel, HeightFromTheUptakeStaysAtOrAboveTheTailLevel) {
    const test::RefCase& c = Oracle("model7");
    ASSERT_FALSE(c.empty());
    ModelCase m = Load(c);
    m.in.tailFromUptake = true;
    // The height of the curve as it is, with a tail level a tenth of it.
    m.in.uptakeConstant = 0.0f;
    // The first run has no uptake and so no tail level. It supplies the natural height from which
    // the cases below take their uptake.
    FirstPassFit free;
    std::vector<float> out(60);
    ASSERT_TRUE(DTPAModel2(m.in, 0, 59, out.data(), 7, m.p.data(), &free));
    ASSERT_GT(free.scale, 0.0f);
    const float uptake = 6.0f * free.scale;  // tail level uptake / 60 = scale / 10
    // A scale of 0 is a marker in the first case but the expected height itself in the last;
    // atBound tells which of the two applies.
    struct Case {
        const char* what;
        float factor;  // of the measured curve
        float uptake;
        bool atBound;
        float scale;  // 0: the least-squares height, above the bound
    };
    // The bound is uptake / 60, a tenth of the free height. The curve multiplied by 0.01 asks for
    // a height well below that and is raised to it, which makes the extraction, tail level over
    // height, exactly 1. The negated curve asks for a negative height and stops at 0.
    const Case cases[] = {
        {"extraction below 1", 1.0f, uptake, false, 0.0f},
        {"a curve asking for an extraction above 1", 0.01f, uptake, true, uptake / 60.0f},
        {"a falling curve without uptake", -1.0f, 0.0f, true, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Scaled in a copy, as m.measured is needed unchanged by the next case.
        std::vector<float> y = m.measured;
        for (float& v : y) v *= k.factor;
        KidneyModelInputs in = m.in;
        in.measured = y.data();
        in.uptakeConstant = k.uptake;
        FirstPassFit fit;
        ASSERT_TRUE(DTPAModel2(in, 0, 59, out.data(), 7, m.p.data(), &fit));
        EXPECT_EQ(fit.heightAtBound, k.atBound);
        if (k.atBound) {
            EXPECT_FLOAT_EQ(fit.scale, k.scale);
            // Without uptake the tail level and the height are both 0, so their ratio says nothing
            // and is not checked.
            if (k.uptake > 0.0f) {
                EXPECT_FLOAT_EQ(fit.extraction, 1.0f);
            }
        } else {
            // A free height lies strictly above the tail level, which is the same as an extraction
            // below 1.
            EXPECT_GT(fit.scale, k.uptake / 60.0f);
            EXPECT_LT(fit.extraction, 1.0f);
        }
        for (float v : out) EXPECT_TRUE(std::isfinite(v));
    }
    // Without the tail from the uptake the height is the least-squares one, whatever its sign.
    std::vector<float> y = m.measured;
    for (float& v : y) v = -v;
    KidneyModelInputs in = m.in;
    // The flag was set on m.in above and came along with the copy, so it has to be cleared here.
    in.tailFromUptake = false;
    in.measured = y.data();
    FirstPassFit fit;
    ASSERT_TRUE(DTPAModel2(in, 0, 59, out.data(), 7, m.p.data(), &fit));
    EXPECT_FALSE(fit.heightAtBound);
    // A negated curve gives a negative height, and it is passed on as it is, with no bound
    // reported.
    EXPECT_LT(fit.scale, 0.0f);
}

TEST(KidneyModel, TypesOutsideTheFamilyLeaveTheOutputAlone) {
    const test::RefCase& c = Oracle("model12");
    ASSERT_FALSE(c.empty());
    ModelCase m = Load(c);
    struct Case {
        KidneyModelFamily family;
        int type;
        bool known;
    };
    // Types 12 and 13 belong to the analysis family and are refused for the simulator, while 2 and
    // 4 are known to it.
    const Case cases[] = {
        {KidneyModelFamily::Analysis, 9, false},   {KidneyModelFamily::Analysis, 10, false},
        {KidneyModelFamily::Analysis, 11, false},  {KidneyModelFamily::Analysis, 14, false},
        {KidneyModelFamily::Analysis, -1, false},  {KidneyModelFamily::Analysis, 12, true},
        {KidneyModelFamily::Analysis, 13, true},   {KidneyModelFamily::Simulator, 12, false},
        {KidneyModelFamily::Simulator, 13, false}, {KidneyModelFamily::Simulator, 9, false},
        {KidneyModelFamily::Simulator, 2, true},   {KidneyModelFamily::Simulator, 4, true},
    };
    for (const Case& k : cases) {
        KidneyModelInputs in = m.in;
        in.family = k.family;
        std::vector<float> out(120, -7.0f);
        EXPECT_EQ(DTPAModel2(in, 0, 119, out.data(), k.type, m.p.data()), k.known) << k.type;
        // The return value and the buffer must agree: a refused type leaves every sample at -7,
        // and an accepted one changes at least one of them.
        const bool untouched = std::all_of(out.begin(), out.end(), [](float v) { return v == -7.0f; });
        EXPECT_EQ(untouched, !k.known) << k.type;
    }
    // The simulator's twin by its own name.
    std::vector<float> out(120, -7.0f);
    // m.in keeps its own family setting here, so the refusal comes from DTPAModel itself.
    EXPECT_FALSE(DTPAModel(m.in, 0, 119, out.data(), 12, m.p.data()));
    EXPECT_FALSE(DTPAModel(m.in, 0, 119, out.data(), 13, m.p.data()));
    EXPECT_EQ(out[0], -7.0f);
}

TEST(KidneyModel, SimulatorDrivesTypeTwoByTheUptakeConstant) {
    const test::RefCase& c = Oracle("model2");
    ASSERT_FALSE(c.empty());
    ModelCase m = Load(c);
    // The inputs select the transport uptake, which DTPAModel must disregard for type 2 and
    // DTPAModel2 must follow.
    m.in.kidneyCurveUptake = KidneyCurveUptake::TransportUptake;
    std::vector<float> sim(120), byConstant(120), byTransport(120);
    ASSERT_TRUE(DTPAModel(m.in, 0, 119, sim.data(), 2, m.p.data()));
    ASSERT_TRUE(DTPAModel2(m.in, 0, 119, byTransport.data(), 2, m.p.data()));
    KidneyModelInputs uc = m.in;
    uc.kidneyCurveUptake = KidneyCurveUptake::UptakeConstant;
    ASSERT_TRUE(DTPAModel2(uc, 0, 119, byConstant.data(), 2, m.p.data()));
    // Bit-for-bit equal, so both functions go through the same calculation once the uptake is the
    // same.
    EXPECT_EQ(sim, byConstant);
    ExpectCurve(sim, c, "simulator type 2");
    // Guards the test itself: if the case's two uptakes were equal, the comparison above would
    // hold whichever one was used.
    EXPECT_NE(sim, byTransport);
    // With the transport uptake never set, the analysis's type 2 would be all zeros.
    KidneyModelInputs unset = m.in;
    // The curve is proportional to the uptake, so 0 gives zeros. The call still returns true, and
    // nothing but the curve shows it.
    unset.transportUptake = 0.0f;
    std::vector<float> zero(120, -7.0f);
    ASSERT_TRUE(DTPAModel2(unset, 0, 119, zero.data(), 2, m.p.data()));
    EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](float v) { return v == 0.0f; }));
}

TEST(KidneyModel, SecondCompartmentWithoutShareIsTheOneCompartmentCurve) {
    const test::RefCase& c = Oracle("model2");
    ASSERT_FALSE(c.empty());
    ModelCase m = Load(c);
    m.in.kidneyCurveUptake = KidneyCurveUptake::UptakeConstant;
    std::vector<float> one(120), two(120);
    ASSERT_TRUE(DTPAModel2(m.in, 0, 119, one.data(), 2, m.p.data()));
    // Share 0: the second MTT (here 0, an infinite rate) plays no part.
    for (float mtt2 : {0.0f, 3.0f}) {
        // The fifth parameter is the second MTT and the sixth its share. With share 0 the rate 1 /
        // 0 must not enter the sum at all, since 0 times infinity is NaN; the exact comparison
        // would catch that.
        const float p[6] = {m.p[0], m.p[1], m.p[2], m.p[3], mtt2, 0.0f};
        ASSERT_TRUE(DTPAModel2(m.in, 0, 119, two.data(), 12, p));
        EXPECT_EQ(one, two) << mtt2;
    }
    // Share 1 with equal MTTs is the one-compartment curve too.
    const float p[6] = {m.p[0], m.p[1], m.p[2], m.p[3], m.p[3], 1.0f};
    ASSERT_TRUE(DTPAModel2(m.in, 0, 119, two.data(), 12, p));
    // The sum takes another path through float arithmetic here, so the curves agree closely but
    // not exactly. The added 1e-7 leaves room where the curve is 0 and the relative part vanishes.
    for (int i = 0; i < 120; ++i)
        EXPECT_NEAR(two[std::size_t(i)], one[std::size_t(i)], 1e-5 * std::fabs(one[std::size_t(i)]) + 1e-7) << i;
}

TEST(KidneyModel, HyperbolaAtItsPoleIsZero) {
    const std::vector<float> x{-3.0f, -1.0f, 0.0f, 2.0f};
    // Type 0 reads x and its two parameters, so no blood or measured curve is set.
    KidneyModelInputs in;
    in.x = x.data();
    // The curve is p0 * x / (p1 + x). At x = -1 that is -10 / 2 = -5, at x = 2 it is 20 / 5 = 4,
    // and at x = -3 the denominator is 0, where the model gives 0 instead of an infinity.
    const float p[2] = {10.0f, 3.0f};
    std::vector<float> out(4, -7.0f);
    ASSERT_TRUE(DTPAModel2(in, 0, 3, out.data(), 0, p));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], -5.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_FLOAT_EQ(out[3], 4.0f);
    // With the second parameter at 0 the pole moves to x = 0, where the numerator vanishes as
    // well: 0 / 0 must come out as 0, not NaN.
    const float q[2] = {10.0f, 0.0f};
    ASSERT_TRUE(DTPAModel2(in, 2, 2, out.data(), 0, q));
    EXPECT_EQ(out[2], 0.0f);
}

TEST(KidneyModel, ObjectiveIsTheWeightedResidualSum) {
    const test::RefCase& c = Oracle("model3");
    ASSERT_FALSE(c.empty());
    ModelCase m = Load(c);
    std::vector<float> model(120), y(120), w(120), out(120);
    ASSERT_TRUE(DTPAModel2(m.in, 0, 119, model.data(), 3, m.p.data()));
    double want = 0.0;
    for (int i = 0; i < 120; ++i) {
        // The offsets repeat as -0.02, 0, 0.02, -0.01 and 0.01, so the residuals are known and
        // none comes from the model.
        y[std::size_t(i)] = model[std::size_t(i)] + 0.01f * float((i * 7) % 5 - 2);
        // Samples 0..9 have weight 0 and the rest cycle through 1, 2 and 3. Within the range
        // 5..110 the first five samples thus add nothing.
        w[std::size_t(i)] = i < 10 ? 0.0f : 1.0f + float(i % 3);
        // Samples from 111 on have weights and offsets too, so the sum would come out too large if
        // the objective ran past its range.
        if (i >= 5 && i <= 110)
            want += double(w[std::size_t(i)]) * std::pow(double(y[std::size_t(i)]) - model[std::size_t(i)], 2);
    }
    // Four parameters and one extra place. The -1 can't be a sum of squares with these weights, so
    // it shows whether the result was stored.
    float par[5] = {m.p[0], m.p[1], m.p[2], m.p[3], -1.0f};
    EXPECT_NEAR(DTPAModelSOR2(m.in, 5, 110, y.data(), out.data(), w.data(), 3, 4, par), want, 1e-6 * want);
    EXPECT_NEAR(par[4], want, 1e-6 * want);
    // Through the simplex objective the same number lands behind the parameters.
    float q[5] = {m.p[0], m.p[1], m.p[2], m.p[3], -1.0f};
    // The objective object carries the inputs, so its call lacks that argument and otherwise
    // matches DTPAModelSOR2. The result is read from q[4], the place behind the parameters, and
    // must equal the direct call exactly.
    KidneyModelObjective(m.in)(5, 110, y.data(), out.data(), w.data(), 3, 4, q);
    EXPECT_EQ(q[4], par[4]);
}
