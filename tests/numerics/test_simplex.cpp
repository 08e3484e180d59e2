// The downhill simplex on functions whose minimum is known in closed form (all with a non-zero
// minimum value), its convergence rule and its limits.
#include "numerics/simplex.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace scint;

namespace {

// An objective over a plain function of the parameters that counts its calls.
struct Counted {
    std::function<double(const float*)> f;
    int calls = 0;
    SimplexObjective Objective() {
        return [this](int, int, const float*, float*, const float*, int, int n, float* p) {
            ++calls;
            p[n] = float(f(p));
        };
    }
};

}  // namespace

TEST(Simplex, FindsKnownMinimaUpToFiveParameters) {
    struct Case {
        const char* what;
        std::vector<float> start, step, want;
        double minimum;
        std::function<double(const float*)> f;
    };
    const Case cases[] = {
        {"1 parameter, skewed valley",
         {1.0f},
         {0.5f},
         {4.0f},
         2.5,
         [](const float* p) { return 2.5 + std::exp(p[0] - 4.0) - (p[0] - 4.0) - 1.0; }},
        {"2 parameters, Rosenbrock + 2",
         {-1.2f, 1.0f},
         {0.5f, 0.5f},
         {1.0f, 1.0f},
         2.0,
         [](const float* p) { return 2.0 + 100.0 * std::pow(p[1] - p[0] * p[0], 2) + std::pow(1.0 - p[0], 2); }},
        {"3 parameters, tilted bowl",
         {1.0f, 1.0f, 1.0f},
         {0.2f, 0.5f, 1.0f},
         {2.0f, 7.0f, 0.5f},
         10.0,
         [](const float* p) {
             const double a = p[0] - 2.0, b = p[1] - 7.0, c = p[2] - 0.5;
             return 10.0 + a * a + 2.0 * b * b + 5.0 * c * c + a * b;
         }},
        {"4 parameters, cosh valley",
         {0.05f, 2.0f, 3.0f, 1.5f},
         {0.01f, 0.1f, 0.1f, 0.25f},
         {0.2f, 1.5f, 3.5f, 0.8f},
         1.0,
         [](const float* p) {
             const double m[] = {0.2, 1.5, 3.5, 0.8};
             double s = 1.0;
             for (int j = 0; j < 4; ++j)
                 s += std::cosh(3.0 * (p[j] - m[j])) - 1.0;
             return s;
         }},
        {"5 parameters, scaled bowl",
         {1, 1, 1, 1, 1},
         {1, 1, 1, 1, 1},
         {3.0f, 0.5f, 2.0f, 6.0f, 1.5f},
         0.75,
         [](const float* p) {
             const double m[] = {3.0, 0.5, 2.0, 6.0, 1.5}, c[] = {1.0, 4.0, 0.5, 2.0, 1.0};
             double s = 0.75;
             for (int j = 0; j < 5; ++j)
                 s += c[j] * (p[j] - m[j]) * (p[j] - m[j]);
             return s;
         }},
    };
    for (const Case& k : cases) {
        const int n = int(k.start.size());
        Counted obj{k.f};
        std::vector<float> p = k.start;
        p.push_back(-1.0f);
        // Float vertices: parameters settle to about 1e-3 where the values stop differing.
        std::vector<float> tol(std::size_t(n), 1e-3f);
        tol.push_back(1e-6f);
        // Reflections that tie with the worst vertex may swing to and fro near the minimum
        // until the iteration cap; the mean of the vertices still lies at the minimum.
        const int iterations = simplex(0, 0, nullptr, nullptr, nullptr, obj.Objective(), 0, n, 2000, p.data(),
                                       k.step.data(), tol.data());
        EXPECT_GT(iterations, 0) << k.what;
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(p[std::size_t(j)], k.want[std::size_t(j)], 2e-3 * std::max(1.0f, k.want[std::size_t(j)]))
                << k.what << " parameter " << j;
        // The mean of the final vertices' values: at the minimum, never below it.
        EXPECT_NEAR(p[std::size_t(n)], k.minimum, 1e-4 * k.minimum) << k.what;
        EXPECT_GE(double(p[std::size_t(n)]), k.minimum * (1.0 - 1e-6)) << k.what;
    }
}

TEST(Simplex, RenographyTolerancesLandWithinThreePercent) {
    // The transport fit's steps and tolerances on a bowl around renogram-like parameters.
    const float want[] = {0.3f, 2.5f, 4.0f, 1.2f};
    Counted obj{[&](const float* p) {
        double s = 5.0;
        for (int j = 0; j < 4; ++j)
            s += std::pow((p[j] - want[j]) / want[j], 2);
        return s;
    }};
    float p[5] = {0.2f, 2.0f, 3.0f, 1.51f, 0.0f};
    const float step[] = {0.01f, 0.1f, 0.1f, 0.25f}, tol[] = {0.01f, 0.01f, 0.01f, 0.01f, 0.001f};
    const int iterations = simplex(0, 0, nullptr, nullptr, nullptr, obj.Objective(), 2, 4, 100, p, step, tol);
    EXPECT_LE(iterations, 101);
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(p[j], want[j], 0.03 * want[j]) << j;
    // Start n + 1, then one or two per iteration, or n + 3 with a shrink.
    EXPECT_LE(obj.calls, 5 + iterations * 7);
}

TEST(Simplex, ColumnConvergenceRuleKeepsItsSign) {
    struct Case {
        float highest, lowest, tol;
        bool converged;
    };
    const Case cases[] = {
        {10.0f, 9.95f, 0.01f, true},
        {10.0f, 9.0f, 0.01f, false},
        {8.0f, 7.0f, 0.125f, true},   // exactly at the tolerance passes
        {-1.0f, -50.0f, 0.0f, true},  // a negative highest value always passes
        {-1e-9f, -1e9f, 0.0f, true},
        {0.0f, 0.0f, 0.0f, true},     // an all-zero column passes
        {0.0f, -1.0f, 1e9f, false},   // highest 0 with a lower value fails whatever the tolerance
        {5.0f, 5.0f, 0.0f, true},
        {1e-3f, 0.0f, 0.5f, false},
        {2.0f, -2.0f, 1.9f, false},   // a column crossing zero: (2 - -2) / 2 = 2
    };
    for (const Case& k : cases)
        EXPECT_EQ(SimplexColumnConverged(k.highest, k.lowest, k.tol), k.converged)
            << k.highest << " " << k.lowest << " " << k.tol;
}

TEST(Simplex, NegativeColumnsConvergeAtOnceAndTheIterationCapHolds) {
    struct Case {
        const char* what;
        double shift;  // of the objective's value and of the parameters
        int maxIter;
        int wantIterations;
    };
    const Case cases[] = {
        // Every parameter and every value negative: each column passes after the first iteration,
        // even with zero tolerances.
        {"negative values and parameters", -100.0, 50, 1},
        // The same shape positive with zero tolerances never converges: maxIter + 1 iterations.
        {"positive, zero tolerance", 100.0, 7, 8},
        {"positive, maxIter 0", 100.0, 0, 1},
    };
    for (const Case& k : cases) {
        const double c = k.shift > 0 ? 4.0 : -4.0;
        Counted obj{[&](const float* p) { return k.shift + (p[0] - c) * (p[0] - c) + (p[1] - c) * (p[1] - c); }};
        float p[3] = {float(c) + 0.5f, float(c) - 0.5f, 0.0f};
        const float step[] = {1.0f, 1.0f}, tol[] = {0.0f, 0.0f, 0.0f};
        EXPECT_EQ(simplex(0, 0, nullptr, nullptr, nullptr, obj.Objective(), 0, 2, k.maxIter, p, step, tol),
                  k.wantIterations)
            << k.what;
        EXPECT_GE(obj.calls, 3 + k.wantIterations) << k.what;
        EXPECT_LE(obj.calls, 3 + 5 * k.wantIterations) << k.what;
    }
}

TEST(Simplex, ConstantZeroColumnPasses) {
    // A parameter started at 0 with step 0 stays 0 in every vertex: its column never blocks.
    Counted obj{[](const float* p) { return 1.0 + (p[0] - 3.0) * (p[0] - 3.0); }};
    float p[3] = {1.0f, 0.0f, 0.0f};
    const float step[] = {0.5f, 0.0f}, tol[] = {1e-4f, 0.0f, 1e-6f};
    const int iterations = simplex(0, 0, nullptr, nullptr, nullptr, obj.Objective(), 0, 2, 1000, p, step, tol);
    EXPECT_LT(iterations, 1001);
    EXPECT_NEAR(p[0], 3.0f, 1e-3);
    EXPECT_EQ(p[1], 0.0f);
}

TEST(Simplex, PassesItsArgumentsThroughAndRefusesBadSizes) {
    const float y[4] = {}, w[4] = {};
    float out[4] = {};
    int seen = 0;
    const SimplexObjective obj = [&](int first, int last, const float* yy, float* oo, const float* ww, int type, int n,
                                     float* p) {
        ++seen;
        EXPECT_EQ(first, 2);
        EXPECT_EQ(last, 3);
        EXPECT_EQ(yy, y);
        EXPECT_EQ(oo, out);
        EXPECT_EQ(ww, w);
        EXPECT_EQ(type, 7);
        EXPECT_EQ(n, 1);
        p[n] = 1.0f + p[0] * p[0];
    };
    float p[2] = {1.0f, 0.0f};
    const float step[] = {0.1f}, tol[] = {0.01f, 0.001f};
    EXPECT_GT(simplex(2, 3, y, out, w, obj, 7, 1, 10, p, step, tol), 0);
    EXPECT_GT(seen, 0);

    for (int n : {0, 6, -1}) {
        seen = 0;
        float q[7] = {1, 2, 3, 4, 5, 6, 7};
        const float steps[6] = {1, 1, 1, 1, 1, 1}, tols[7] = {};
        EXPECT_EQ(simplex(0, 0, nullptr, nullptr, nullptr, obj, 0, n, 10, q, steps, tols), -1) << n;
        EXPECT_EQ(seen, 0) << n;
        EXPECT_EQ(q[0], 1.0f) << n;
    }
}
