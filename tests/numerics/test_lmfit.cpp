// The Levenberg-Marquardt fits on ALGLIB: the optimiser's self-test and the fit of t1, t2 and
// the pelvic MTT to a kidney curve made by scipy's quadrature of the model from planted values.
#include "numerics/lmfit.h"
#include "oracle.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace scint;
using test::Floats;
using test::Oracle;

namespace {

// The transport dialog's weights: 1 over the first 30 points, then exp((30 - i) / 10) with the
// exponent in whole tenths (integer division).
std::vector<float> TransportWeights() {
    std::vector<float> w(60);
    for (int i = 0; i < 60; ++i)
        w[std::size_t(i)] = i < 30 ? 1.0f : float(std::exp(double((30 - i) / 10)));
    return w;
}

struct LMCase {
    std::vector<float> x, kidney, planted;
    KidneyModelInputs in;
};

LMCase Load() {
    const test::RefCase& c = Oracle("lm_kidney");
    LMCase m;
    if (c.empty())
        return m;
    m.x = Floats(c.at("x"));
    m.kidney = Floats(c.at("want"));
    m.planted = Floats(c.at("p"));
    m.in.x = m.x.data();
    m.in.bolus = float(c.at("C1")[0]);
    m.in.peakPart1 = float(c.at("C2")[0]);
    m.in.peakPart2 = float(c.at("C3")[0]);
    m.in.l1 = float(c.at("l1")[0]);
    m.in.l2 = float(c.at("l2")[0]);
    m.in.uptakeConstant = float(c.at("uptakeConstant")[0]);
    m.in.transportUptake = float(c.at("transportUptake")[0]);
    return m;
}

double Residual(const KidneyModelInputs& in, const std::vector<float>& kidney, const std::vector<float>& w,
                const float* p3) {
    const float p[4] = {0.01f, p3[0], p3[1], p3[2]};
    float model[60];
    DTPAModel2(in, 0, 59, model, 2, p);
    double s = 0.0;
    for (int i = 0; i < 60; ++i)
        s += std::pow((double(kidney[std::size_t(i)]) - model[i]) * w[std::size_t(i)], 2);
    return s;
}

}  // namespace

TEST(LMFit, SelfTestFindsMinusThreeAndThree) {
    EXPECT_EQ(lmoptimizsation(), QStringLiteral("[-3.00,3.00]\n"));
}

TEST(LMFit, RecoversPlantedTransitTimes) {
    LMCase m = Load();
    ASSERT_FALSE(m.x.empty());
    const std::vector<float> w = TransportWeights();
    struct Case {
        const char* what;
        KidneyCurveUptake uptake;
        float curveScale;  // the curve as the chosen uptake constant draws it
    };
    const Case cases[] = {
        {"by the uptake constant", KidneyCurveUptake::UptakeConstant, 1.0f},
        {"by the transport uptake", KidneyCurveUptake::TransportUptake, 0.6f},
    };
    for (const Case& k : cases) {
        KidneyModelInputs in = m.in;
        in.kidneyCurveUptake = k.uptake;
        std::vector<float> kidney = m.kidney;
        for (float& v : kidney)
            v *= k.curveScale;
        float p[4] = {0.5f, 2.0f, 3.0f, 1.51f};
        QString text;
        ASSERT_TRUE(renolmoptimizsation(in, kidney.data(), w.data(), p, &text)) << k.what;
        EXPECT_EQ(p[0], 0.5f) << k.what << ": f0 is not fitted";
        for (int j = 1; j <= 3; ++j)
            EXPECT_NEAR(p[j], m.planted[std::size_t(j)], 1e-3 * m.planted[std::size_t(j)]) << k.what << " " << j;
        EXPECT_EQ(text, QString::asprintf("[%.2f,%.2f,%.2f]\n", double(p[1]), double(p[2]), double(p[3]))) << k.what;
    }
}

TEST(LMFit, WithNoiseTheFitIsNoWorseThanThePlantedValues) {
    LMCase m = Load();
    ASSERT_FALSE(m.x.empty());
    m.in.kidneyCurveUptake = KidneyCurveUptake::UptakeConstant;
    const std::vector<float> w = TransportWeights();
    std::vector<float> kidney = m.kidney;
    unsigned seed = 12345u;
    for (float& v : kidney) {
        seed = seed * 1103515245u + 12345u;
        v *= 1.0f + 0.03f * (float((seed >> 16) % 2001) / 1000.0f - 1.0f);
    }
    float p[4] = {0.0f, 2.0f, 3.0f, 1.51f};
    ASSERT_TRUE(renolmoptimizsation(m.in, kidney.data(), w.data(), p));
    const float planted[3] = {m.planted[1], m.planted[2], m.planted[3]};
    EXPECT_LE(Residual(m.in, kidney, w, p + 1), Residual(m.in, kidney, w, planted) * (1.0 + 1e-6));
    for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(p[j], m.planted[std::size_t(j)], 0.1 * m.planted[std::size_t(j)]) << j;
}

TEST(LMFit, MissingOrBrokenInputsLeaveTheParameters) {
    LMCase m = Load();
    ASSERT_FALSE(m.x.empty());
    const std::vector<float> w = TransportWeights();
    std::vector<float> nan = m.kidney, badW = w;
    nan[17] = std::numeric_limits<float>::quiet_NaN();
    badW[40] = std::numeric_limits<float>::infinity();
    KidneyModelInputs noAxis = m.in;
    noAxis.x = nullptr;
    struct Case {
        const char* what;
        const KidneyModelInputs* in;
        const float* kidney;
        const float* w;
    };
    const Case cases[] = {
        {"no kidney curve", &m.in, nullptr, w.data()},
        {"no weights", &m.in, m.kidney.data(), nullptr},
        {"no time axis", &noAxis, m.kidney.data(), w.data()},
        {"NaN in the curve", &m.in, nan.data(), w.data()},
        {"infinite weight", &m.in, m.kidney.data(), badW.data()},
    };
    for (const Case& k : cases) {
        float p[4] = {0.0f, 2.0f, 3.0f, 1.51f};
        QString text = QStringLiteral("old");
        EXPECT_FALSE(renolmoptimizsation(*k.in, k.kidney, k.w, p, &text)) << k.what;
        EXPECT_EQ(p[1], 2.0f) << k.what;
        EXPECT_EQ(p[2], 3.0f) << k.what;
        EXPECT_EQ(p[3], 1.51f) << k.what;
        EXPECT_TRUE(text.isEmpty()) << k.what;
    }
}
