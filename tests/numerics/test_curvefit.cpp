// Curve numerics against numpy/scipy: the Cholesky inverse and solve against numpy.linalg, the
// exponential fit against curve_fit (sigma = 1/sqrt(w)), the gamma-variate fit against a
// weighted linear least-squares fit of ln y; the smoothing against its weights by hand.
#include "numerics/curvefit.h"
#include "oracle.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace scint;
using test::Floats;
using test::Oracle;

namespace {

// The tolerance scales with the expected value, and the added 1e-12 keeps it above zero when that
// value is 0. For want = -0.5 and rel = 1e-4 the result may differ by 5e-5.
void ExpectRel(double got, double want, double rel, const std::string& what) {
    EXPECT_NEAR(got, want, std::fabs(want) * rel + 1e-12) << what;
}

}  // namespace

// ---------------------------------------------------------------- cholinv / cholsol

TEST(Cholesky, InverseAndSolveAgreeWithNumpy) {
    for (const char* name : {"chol1", "chol3", "chol5"}) {
        const test::RefCase& c = Oracle(name);
        ASSERT_FALSE(c.empty()) << name;
        const int n = int(c.at("n")[0]);
        const int nrhs = 2;
        const int lda = n + nrhs + 1;  // a spare column that nothing may touch
        const float sentinel = 12345.0f;
        // The extra row is needed because the inverse's lower triangle is stored one row down:
        // element (j, k) with k <= j lands in row j + 1. With n = 3, lda is 6 and the buffer holds
        // 24 floats; the input's first diagonal element is at index 0 and the inverse's at index
        // 6, so neither triangle overwrites the other.
        std::vector<float> a(std::size_t((n + 1) * lda), sentinel);
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n; ++k)
                a[std::size_t(r * lda + k)] = float(c.at("a")[std::size_t(r * n + k)]);
        // cholinv writes into the buffer it is given, so it gets a copy; the original serves for
        // the comparison below and then as cholsol's input.
        std::vector<float> inv = a;
        ASSERT_EQ(cholinv(n, inv.data(), lda), 0) << name;
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k <= j; ++k)
                ExpectRel(inv[std::size_t((j + 1) * lda + k)], c.at("inv")[std::size_t(j * n + k)], 1e-5,
                          std::string(name) + " inverse");
            // The input's upper triangle and the columns beyond n stay as they were.
            for (int k = j; k < n; ++k)
                EXPECT_EQ(inv[std::size_t(j * lda + k)], a[std::size_t(j * lda + k)]) << name;
            for (int k = n; k < lda; ++k)
                EXPECT_EQ(inv[std::size_t(j * lda + k)], sentinel) << name;
        }

        // Two right-hand sides: the second must see the same inverse as the first.
        for (int r = 0; r < n; ++r)
            for (int q = 0; q < nrhs; ++q)
                a[std::size_t(r * lda + n + q)] = float(c.at("b")[std::size_t(r * nrhs + q)]);
        // cholsol reads the right-hand sides from columns n to n + nrhs - 1 and puts each solution
        // in the place of its right-hand side.
        ASSERT_EQ(cholsol(n, nrhs, a.data(), lda), 0) << name;
        for (int r = 0; r < n; ++r)
            for (int q = 0; q < nrhs; ++q)
                ExpectRel(a[std::size_t(r * lda + n + q)], c.at("x")[std::size_t(r * nrhs + q)], 1e-5,
                          std::string(name) + " solution");
        // cholsol leaves the inverse behind as well, in the same shifted layout as cholinv.
        for (int j = 0; j < n; ++j)
            for (int k = 0; k <= j; ++k)
                ExpectRel(a[std::size_t((j + 1) * lda + k)], c.at("inv")[std::size_t(j * n + k)], 1e-5,
                          std::string(name) + " inverse after solve");
        // This is the spare column of row 0. For n = 3 the right-hand sides fill columns 3 and 4,
        // and index 5 must keep the sentinel.
        EXPECT_EQ(a[std::size_t(lda - 1)], sentinel);
    }
}

TEST(Cholesky, NotPositiveDefiniteIsRefused) {
    struct Case {
        const char* what;
        int n;
        std::vector<float> a;  // n x n, row stride n
    };
    // Elimination meets a pivot that is not positive in each case. For {1, 2, 2, 1} the second
    // pivot is 1 - 2 * 2 / 1 = -3; for the 3 x 3 matrix it is 1 - 2 * 2 / 4 = 0, although every
    // diagonal element is positive.
    const Case cases[] = {
        {"zero first pivot", 2, {0, 1, 1, 2}},
        {"negative diagonal", 1, {-4}},
        {"indefinite (second pivot negative)", 2, {1, 2, 2, 1}},
        {"singular (second pivot zero)", 3, {4, 2, 0, 2, 1, 0, 0, 0, 3}},
    };
    for (const Case& k : cases) {
        // Stride n + 1 leaves one column for cholsol's right-hand side, here all zeros, and the
        // additional row takes the shifted inverse.
        std::vector<float> a(std::size_t((k.n + 1) * (k.n + 1)), 0.0f);
        for (int r = 0; r < k.n; ++r)
            for (int q = 0; q < k.n; ++q)
                a[std::size_t(r * (k.n + 1) + q)] = k.a[std::size_t(r * k.n + q)];
        std::vector<float> s = a;
        EXPECT_EQ(cholinv(k.n, a.data(), k.n + 1), 1) << k.what;
        EXPECT_EQ(cholsol(k.n, 1, s.data(), k.n + 1), 1) << k.what;
    }
    // Bad sizes return the same code as a bad matrix. One equation with one right-hand side needs
    // a stride of at least 1 + 1 = 2, so a stride of 1 is refused.
    float one[2] = {1, 0};
    EXPECT_EQ(cholinv(0, one, 1), 1) << "empty matrix";
    EXPECT_EQ(cholsol(1, 1, one, 1), 1) << "no room for the right-hand side";
}

// ---------------------------------------------------------------- expfit

TEST(Expfit, AgreesWithCurveFit) {
    for (const char* name : {"expfit_biexp", "expfit_const"}) {
        const test::RefCase& c = Oracle(name);
        ASSERT_FALSE(c.empty()) << name;
        const std::vector<float> x = Floats(c.at("x")), y = Floats(c.at("y")), w = Floats(c.at("w"));
        const int nexp = int(c.at("nexp")[0]), nlin = int(c.at("nlin")[0]);
        // The rates go in as start values and come back fitted. The amplitudes are output only, so
        // the -1 filling just makes an unwritten element show up.
        std::vector<float> rate = Floats(c.at("start")), amp(std::size_t(nlin), -1.0f);
        // Both point indices are inclusive, hence size() - 1 for the last.
        const int r = expfit(0, int(x.size()) - 1, nexp, nlin, x.data(), y.data(), w.data(), amp.data(), rate.data());
        EXPECT_EQ(r, kExpfitConverged) << name;
        for (int j = 0; j < nexp; ++j)
            ExpectRel(rate[std::size_t(j)], c.at("rate")[std::size_t(j)], 2e-4, std::string(name) + " rate");
        for (int j = 0; j < nlin; ++j)
            ExpectRel(amp[std::size_t(j)], c.at("amp")[std::size_t(j)], 2e-4, std::string(name) + " amplitude");
    }
}

TEST(Expfit, ExactBiExponentialConverges) {
    struct Case {
        const char* what;
        float a1, r1, a2, r2, start1, start2;
    };
    const Case cases[] = {
        {"plasma-like", 1000.0f, -0.5f, 400.0f, -0.02f, -0.2f, -0.05f},
        {"close rates", 300.0f, -0.3f, 200.0f, -0.1f, -0.4f, -0.05f},
    };
    for (const Case& k : cases) {
        std::vector<float> x(121), y(121), w(121, 1.0f);
        for (int i = 0; i < 121; ++i) {
            x[std::size_t(i)] = float(i) / 6.0f;
            // The model is a * exp(r * x), so a decay has a negative rate. Computing in double and
            // rounding once to float keeps the data within float rounding of the exact curve.
            y[std::size_t(i)] = float(k.a1 * std::exp(double(k.r1) * x[std::size_t(i)]) +
                                      k.a2 * std::exp(double(k.r2) * x[std::size_t(i)]));
        }
        // The checks below go by position, so the start values keep the order of the true rates,
        // the faster decay first; each amplitude belongs to the rate with the same index.
        float amp[2], rate[2] = {k.start1, k.start2};
        EXPECT_EQ(expfit(0, 120, 2, 2, x.data(), y.data(), w.data(), amp, rate), kExpfitConverged) << k.what;
        ExpectRel(rate[0], k.r1, 1e-4, k.what);
        ExpectRel(rate[1], k.r2, 1e-4, k.what);
        ExpectRel(amp[0], k.a1, 1e-4, k.what);
        ExpectRel(amp[1], k.a2, 1e-4, k.what);
    }
}

TEST(Expfit, FailuresReportTheirCodeAndLeaveNoAmplitude) {
    std::vector<float> x(31), y(31), w(31, 1.0f), zero(31, 0.0f), huge(31, 1e14f);
    for (int i = 0; i <= 30; ++i) {
        x[std::size_t(i)] = float(i);
        y[std::size_t(i)] = 50.0f * std::exp(-0.1f * float(i)) + 5.0f;
    }
    struct Case {
        const char* what;
        int nexp, nlin;
        std::vector<float> start;
        const std::vector<float>* w;
        int want;
    };
    // With weights of 1e14 the constant's diagonal term alone is 31 * 1e14 = 3.1e15, above the
    // 1e15 limit. All-zero weights give a zero matrix, and equal rates give two identical columns,
    // so neither matrix is positive definite. The limit of five holds for rates and amplitudes
    // alike: 5 rates with 6 amplitudes satisfy nlin = nexp + 1 and are still refused.
    const Case cases[] = {
        {"start rate +1 with x up to 30", 1, 1, {1.0f}, &w, kExpfitOverflow},
        {"normal matrix above 1e15", 1, 2, {-0.1f}, &huge, kExpfitHugeNormals},
        {"every weight 0", 1, 2, {-0.1f}, &zero, kExpfitNotPositive},
        {"two equal start rates", 2, 2, {-0.1f, -0.1f}, &w, kExpfitNotPositive},
        {"six rates", 6, 6, {-1, -1, -1, -1, -1, -1}, &w, kExpfitBadArguments},
        {"constant beyond five amplitudes", 5, 6, {-1, -1, -1, -1, -1}, &w, kExpfitBadArguments},
        {"nlin neither nexp nor nexp + 1", 1, 3, {-0.1f}, &w, kExpfitBadArguments},
    };
    for (const Case& k : cases) {
        // The start rates are copied because expfit overwrites them. The 77 filling proves that
        // the zeros checked below were written by the call.
        std::vector<float> rate = k.start, amp(6, 77.0f);
        const int r = expfit(0, 30, k.nexp, k.nlin, x.data(), y.data(), k.w->data(), amp.data(), rate.data());
        EXPECT_EQ(r, k.want) << k.what;
        EXPECT_TRUE(ExpfitFailed(r)) << k.what;
        // Zeroed amplitudes are expected only once the arguments were accepted; a refusal for bad
        // arguments makes no promise about the array.
        if (r != kExpfitBadArguments) {
            for (int j = 0; j < k.nlin; ++j)
                EXPECT_EQ(amp[std::size_t(j)], 0.0f) << k.what;
        }
        for (float v : rate)
            EXPECT_TRUE(std::isfinite(v)) << k.what;
    }
    EXPECT_FALSE(ExpfitFailed(kExpfitConverged));
    // Running out of iterations is not a failure in this sense, so a caller that must have a
    // converged fit has to compare the code with kExpfitConverged itself.
    EXPECT_FALSE(ExpfitFailed(kExpfitNoConvergence));
}

TEST(Expfit, ZeroWeightedPointsDoNotCount) {
    // A wild point weighted 0 changes nothing.
    std::vector<float> x(30), y(30), w(30, 1.0f);
    for (int i = 0; i < 30; ++i) {
        x[std::size_t(i)] = float(i);
        y[std::size_t(i)] = 80.0f * std::exp(-0.07f * float(i));
    }
    float amp1[1], rate1[1] = {-0.2f};
    ASSERT_EQ(expfit(0, 29, 1, 1, x.data(), y.data(), w.data(), amp1, rate1), kExpfitConverged);
    // The curve is about 34.5 here (80 * exp(-0.84)), so with its old weight of 1 this point would
    // pull the fit far off.
    y[12] = 5000.0f;
    w[12] = 0.0f;
    float amp2[1], rate2[1] = {-0.2f};
    ASSERT_EQ(expfit(0, 29, 1, 1, x.data(), y.data(), w.data(), amp2, rate2), kExpfitConverged);
    EXPECT_NEAR(rate2[0], rate1[0], 1e-6);
    EXPECT_NEAR(amp2[0], amp1[0], 1e-3);
    EXPECT_NEAR(rate1[0], -0.07f, 1e-5);
}

// ---------------------------------------------------------------- gamvfit

TEST(Gamvfit, AgreesWithWeightedLogLinearLeastSquares) {
    const test::RefCase& c = Oracle("gamv_noisy");
    ASSERT_FALSE(c.empty());
    const std::vector<float> t = Floats(c.at("t")), y = Floats(c.at("y"));
    gamvpa p{};
    // t0 is an input that the caller sets before the call. The fit does not estimate it and must
    // hand it back unchanged.
    p.t0 = float(c.at("t0")[0]);
    ASSERT_TRUE(gamvfit(int(c.at("first")[0]), int(c.at("last")[0]), t.data(), y.data(), &p));
    EXPECT_EQ(p.t0, float(c.at("t0")[0]));
    ExpectRel(p.K, c.at("K")[0], 1e-4, "K");
    ExpectRel(p.alpha, c.at("alpha")[0], 1e-5, "alpha");
    ExpectRel(p.rbeta, c.at("rbeta")[0], 1e-5, "1/beta");
    ExpectRel(p.sd, c.at("sd")[0], 1e-4, "residual SD");
    ExpectRel(p.salpha, c.at("salpha")[0], 1e-4, "SE alpha");
    ExpectRel(p.srbeta, c.at("srbeta")[0], 1e-4, "SE 1/beta");
    ExpectRel(p.cov, c.at("cov")[0], 1e-3, "covariance");
}

TEST(Gamvfit, ExactOnGammaVariateData) {
    struct Case {
        float t0, K, alpha, beta;
        int first, last;
    };
    // Each range starts at the first sample after t0, for example index 11 for t0 = 10.5, because
    // ln(t - t0) does not exist at or before t0.
    const Case cases[] = {{3.0f, 25.0f, 2.5f, 4.0f, 4, 40}, {10.5f, 0.8f, 4.0f, 1.5f, 11, 50}, {0.0f, 100.0f, 1.0f, 8.0f, 1, 59}};
    for (const Case& k : cases) {
        std::vector<float> t(60), y(60);
        for (int i = 0; i < 60; ++i) {
            t[std::size_t(i)] = float(i);
            const double u = double(i) - k.t0;
            // The model is K * u^alpha * exp(-u / beta) with u = t - t0. In the third case i = 8
            // gives 100 * 8 * exp(-1), about 294.3, and the fit reports 1 / beta = 0.125 rather
            // than beta.
            y[std::size_t(i)] = u > 0 ? float(k.K * std::pow(u, double(k.alpha)) * std::exp(-u / k.beta)) : 0.0f;
        }
        gamvpa p{};
        p.t0 = k.t0;
        ASSERT_TRUE(gamvfit(k.first, k.last, t.data(), y.data(), &p)) << k.t0;
        ExpectRel(p.K, k.K, 1e-4, "K");
        ExpectRel(p.alpha, k.alpha, 1e-5, "alpha");
        ExpectRel(p.rbeta, 1.0 / k.beta, 1e-5, "1/beta");
        EXPECT_LT(p.sd, 1e-6);
    }
}

TEST(Gamvfit, UndeterminedFitsGiveZerosNeverNaN) {
    const std::vector<float> t{0, 1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* what;
        std::vector<float> t, y;
        float t0;
    };
    // ln y = ln K + alpha * ln u - u / beta has three unknowns, so points at three distinct times
    // after t0 are needed. The last case has eight positive points, but only at u = 1 and u = 3,
    // which leaves the system singular.
    const Case cases[] = {
        {"no positive point", t, {0, 0, -1, 0, 0, 0, 0, 0}, 0.0f},
        {"two positive points", t, {0, 5, 0, 0, 7, 0, -2, 0}, 0.0f},
        {"positive points only at or before t0", t, {1, 2, 3, 4, 5, 0, 0, 0}, 4.0f},
        {"points at two distinct times", {3, 3, 3, 5, 5, 5, 5, 5}, {4, 4, 4, 9, 9, 9, 9, 9}, 2.0f},
    };
    for (const Case& k : cases) {
        gamvpa p{};
        p.t0 = k.t0;
        // A value left over from before the call must be cleared when the fit is refused, so one
        // is planted here.
        p.alpha = 99.0f;
        EXPECT_FALSE(gamvfit(0, 7, k.t.data(), k.y.data(), &p)) << k.what;
        EXPECT_EQ(p.t0, k.t0) << k.what;
        for (float v : {p.K, p.alpha, p.rbeta, p.sd, p.salpha, p.srbeta, p.cov})
            EXPECT_EQ(v, 0.0f) << k.what;
    }
    // Three usable points: an exact fit with no residual figures, still finite.
    const std::vector<float> y3{0, 5, 9, 0, 6, 0, 0, 0};
    // The points at t = 1, 2 and 4 are just enough for three unknowns. No degree of freedom
    // remains to estimate a spread, so the SD and the standard error are reported as 0 instead of
    // dividing by zero.
    gamvpa p{};
    ASSERT_TRUE(gamvfit(0, 7, t.data(), y3.data(), &p));
    for (float v : {p.K, p.alpha, p.rbeta})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(p.sd, 0.0f);
    EXPECT_EQ(p.salpha, 0.0f);
}

// ---------------------------------------------------------------- Smooth5p

TEST(Smooth5p, SpikeConstantAndEnds) {
    std::vector<float> spike(60, 0.0f), out(60, -1.0f);
    spike[10] = 9.0f;
    Smooth5p(60, spike.data(), out.data(), 1);
    // Inner points use the weights 1, 2, 3, 2, 1 over 9, so a spike of 9 shows them as whole
    // numbers at indices 8 to 12.
    const float want[] = {1, 2, 3, 2, 1};
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(out[std::size_t(i)], i >= 8 && i <= 12 ? want[i - 8] : 0.0f) << i;
    // A pass count below one still smooths once.
    std::vector<float> zeroPasses(60);
    Smooth5p(60, spike.data(), zeroPasses.data(), 0);
    EXPECT_EQ(zeroPasses, out);

    const std::vector<float> flat(60, 37.5f);
    std::vector<float> f(60);
    // The weights sum to one at the ends too, so repeated passes must not let a constant curve
    // drift.
    Smooth5p(60, flat.data(), f.data(), 4);
    for (float v : f)
        EXPECT_FLOAT_EQ(v, 37.5f);

    // The end rules, by their weights, on a spike at each end; in place.
    std::vector<float> ends{6, 0, 0, 0, 0, 0, 0, 8};
    // The first point is weighted 3, 2, 1 over 6 and the second 2, 3, 2, 1 over 8, mirrored at the
    // far end. In place, each result must still come from the old values: the second is 6 * 2 / 8
    // = 1.5, whereas the already smoothed 3 would give 0.75.
    Smooth5p(8, ends.data(), ends.data(), 1);
    const std::vector<float> wantEnds{3, 1.5f, 6.0f / 9, 0, 0, 8.0f / 9, 2, 4};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(ends[std::size_t(i)], wantEnds[std::size_t(i)]) << i;
}

TEST(Smooth5p, ShortCurvesAreCopied) {
    const float in[3] = {1, 9, 2};
    float out[3] = {0, 0, 0};
    // Three points are too few for the end rules, so the curve comes out unchanged whatever the
    // pass count.
    Smooth5p(3, in, out, 2);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 9.0f);
    EXPECT_EQ(out[2], 2.0f);
    // Four points: only the end rules apply.
    const float four[4] = {0, 12, 0, 0};
    float o4[4];
    // The 12 at index 1 contributes 12 * 2 / 6 = 4 to the first point, 12 * 3 / 8 = 4.5 to its
    // own, 12 * 2 / 8 = 3 to the third and 12 * 1 / 6 = 2 to the last.
    Smooth5p(4, four, o4, 1);
    EXPECT_FLOAT_EQ(o4[0], 4.0f);
    EXPECT_FLOAT_EQ(o4[1], 4.5f);
    EXPECT_FLOAT_EQ(o4[2], 3.0f);
    EXPECT_FLOAT_EQ(o4[3], 2.0f);
}
