// The fitting library against scipy: curve_fit (absolute sigma) for the Levenberg-Marquardt
// exponential fit, polyfit/linregress for the straight lines, make_lsq_spline for the
// B-splines. The numbers come from data/make_fit_references.py.
#include "refcases.h"
#include "numerics/bspline.h"
#include "numerics/cxvector.h"
#include "numerics/linefit.h"
#include "numerics/marqmin.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace scint;

namespace {

// A static map backs the returned reference, so it stays valid for the whole run. Tests assert
// that the case is not empty before they call at(), which would throw on a missing key.
const test::RefCase& Case(const char* name) {
    // A function-local static: the reference file is read at the first call, and later calls share
    // the same map.
    static const auto refs =
        test::LoadRefCases(QStringLiteral(SCINT_SOURCE_DIR "/tests/numerics/data/fit_references.txt"));
    return test::RefCaseOf(refs, name);
}

// The fitting classes are fed vectors with bounds 1..size, while the references are 0-based.
// Element k of v is therefore read back as (k + 1).
CXvector OneBased(const std::vector<double>& v) {
    return CXvector(v.data(), 1, int(v.size()), column, QString());
}

// The local v is gone on return, so this relies on the CXivector constructor copying the elements,
// not keeping the pointer.
CXivector Flags(std::initializer_list<int> f) {
    std::vector<int> v(f);
    return CXivector(v.data(), 1, int(v.size()), column, QString());
}

// The tolerance is a share of the wanted value: want = 200 with rel = 2e-3 allows 0.4 either way.
// A wanted 0 leaves no tolerance at all and demands an exact 0.
void ExpectRelNear(double got, double want, double rel, const char* what) {
    EXPECT_NEAR(got, want, std::fabs(want) * rel) << what;
}

}  // namespace

// ---------------------------------------------------------------- vectors and matrices

TEST(CXvector, BoundsCopiesAndIndependence) {
    // Given a length alone, the bounds start at 0, so 5 elements run 0..4. The two-number form
    // takes the bounds themselves, here 1..5.
    const CXvector a(5, column, QStringLiteral("a"));
    EXPECT_EQ(a.get_lb(), 0);
    EXPECT_EQ(a.get_ub(), 4);
    const CXvector b(1, 5, row, QStringLiteral("b"));
    EXPECT_EQ(b.get_lb(), 1);
    EXPECT_EQ(b.get_ub(), 5);
    // New vectors start out as zeros. The same i walks both, with b shifted by its lower bound of
    // 1.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a(i), 0.0);
        EXPECT_EQ(b(i + 1), 0.0);
    }
    const double src[] = {7.0, 8.0};
    // The source array is read from its own index 0 whatever the bounds are: src[0] lands in c(3)
    // and src[1] in c(4).
    CXvector c(src, 3, 4, column, QStringLiteral("c"));
    EXPECT_EQ(c(3), 7.0);
    EXPECT_EQ(c(4), 8.0);
    CXvector d(c);
    // Writing to the copy must not show in c, which proves that the two don't share storage.
    d(3) = 1.0;
    EXPECT_EQ(c(3), 7.0);
    CXvector e;
    // Assignment to a default vector takes over bounds and name as well as elements. CXivector,
    // tested below, keeps the bounds of its target instead.
    e = c;
    // Changed after the assignment on purpose: if e shared c's elements, e(4) would now read 2.0
    // instead of 8.0.
    c(4) = 2.0;
    EXPECT_EQ(e(4), 8.0);
    EXPECT_EQ(e.get_lb(), 3);
    EXPECT_EQ(e.get_name(), QStringLiteral("c"));
}

TEST(CXivector, PositionWiseAssignmentAndSum) {
    const int s1[] = {1, 2, 3}, s2[] = {10, 20, 30, 40};
    const CXivector a(s1, 1, 3, column, QString());
    const CXivector b(s2, 5, 8, column, QString());
    // The operands pair up by position, not by index: a(1) meets b(5), giving 1 + 10 = 11, and
    // a(3) meets b(7), giving 3 + 30 = 33. The result is 0-based with three elements, so b's
    // fourth value, 40, takes no part.
    const CXivector sum = a + b;
    EXPECT_EQ(sum.get_lb(), 0);
    EXPECT_EQ(sum.get_ub(), 2);
    EXPECT_EQ(sum(0), 11);
    EXPECT_EQ(sum(2), 33);
    // The target keeps its bounds; elements come from the source's positions.
    CXivector t(1, 3, column, QString());
    // Three places receive 10, 20 and 30; the 40 that doesn't fit is dropped.
    t = b;
    EXPECT_EQ(t.get_lb(), 1);
    EXPECT_EQ(t(1), 10);
    EXPECT_EQ(t(3), 30);
}

TEST(CXmatrix, BoundsAndStrayIndex) {
    // The arguments are row bounds and then column bounds: rows 2..3, columns 0..1.
    CXmatrix m(2, 3, 0, 1, QStringLiteral("m"));
    m(2, 0) = 1.5;
    m(3, 1) = 2.5;
    EXPECT_EQ(m(2, 0), 1.5);
    EXPECT_EQ(m(3, 1), 2.5);
    EXPECT_EQ(m(2, 1), 0.0);
    // Outside the bounds: a scratch element, never the neighbour's memory.
    m(4, 0) = 99.0;
    // One row below the first, after one row beyond the last: both sides of the row range are
    // covered.
    m(1, 0) = 99.0;
    EXPECT_EQ(m(2, 0), 1.5);
    EXPECT_EQ(m(3, 1), 2.5);
    // The const read yields 0 although 99.0 was just written through the same index, so a stray
    // write can't come back as data.
    EXPECT_EQ(std::as_const(m)(4, 0), 0.0);
}

// ---------------------------------------------------------------- Levenberg-Marquardt

TEST(CXexpfit, BiExponentialAgreesWithCurveFit) {
    const test::RefCase& c = Case("biexp");
    ASSERT_FALSE(c.empty());
    // The arguments are x, y, sigma, start values and one flag per parameter, where 1 means fitted
    // and 0 means held.
    CXexpfit fit(OneBased(c.at("x")), OneBased(c.at("y")), OneBased(c.at("sig")), OneBased(c.at("p0")),
                 Flags({1, 1, 1, 1}));
    ASSERT_TRUE(fit.fit_done());
    const CXvector& p = fit.get_parameters();
    const std::vector<double>& want = c.at("p");
    // Parameters are 1-based in the fit and 0-based in the reference, hence p(k + 1) against
    // want[k].
    for (int k = 0; k < 4; ++k)
        ExpectRelNear(p(k + 1), want[std::size_t(k)], 2e-3, "parameter");
    ExpectRelNear(fit.get_chisquare(), c.at("chisq")[0], 1e-3, "chi-square");
    // The covariance at the optimum, as curve_fit reports it with absolute sigma.
    const std::vector<double>& cov = c.at("cov");
    // The reference matrix is stored flat with four values to a row, so the variances sit at 0, 5,
    // 10 and 15. For i = 2 that is entry 10 against covariance element (3, 3).
    for (int i = 0; i < 4; ++i)
        ExpectRelNear(fit.get_covariance()(i + 1, i + 1), cov[std::size_t(i * 4 + i)], 2e-2, "variance");
    EXPECT_GT(fit.get_fit_step(), 0);
}

TEST(CXexpfit, FixedParameterIsKeptAndHasNoCovariance) {
    const test::RefCase& c = Case("fixedexponent");
    ASSERT_FALSE(c.empty());
    // The second flag is 0, so the exponent keeps its start value and the amplitude alone is
    // fitted.
    CXexpfit fit(OneBased(c.at("x")), OneBased(c.at("y")), OneBased(c.at("sig")), OneBased(c.at("p0")),
                 Flags({1, 0}));
    ASSERT_TRUE(fit.fit_done());
    ExpectRelNear(fit.get_parameters()(1), c.at("p")[0], 1e-4, "amplitude");
    // Compared exactly, not within a tolerance: a held parameter must come through the iterations
    // without any rounding.
    EXPECT_EQ(fit.get_parameters()(2), c.at("p")[1]);
    ExpectRelNear(fit.get_covariance()(1, 1), c.at("cov")[0], 1e-3, "variance");
    // Row and column 2 must both be zero, so a held parameter has neither a variance nor a
    // covariance with the fitted one.
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(fit.get_covariance()(2, i), 0.0);
        EXPECT_EQ(fit.get_covariance()(i, 2), 0.0);
    }
}

TEST(CXexpfit, SingularAndUndeterminedFitsFail) {
    // This local struct hides the file's Case() function inside the test; the data here is written
    // out, not loaded.
    struct Case {
        const char* what;
        std::vector<double> x, y, p0;
        std::vector<int> flags;
    };
    // In the first case exp(-0.1 * 0) is 1 at every point, and the derivative by the exponent
    // carries the factor x = 0, so its row and column of the normal matrix vanish.
    const Case cases[] = {
        // Every x is 0: the exponent has no influence, a zero pivot.
        {"exponent without influence", {0, 0, 0, 0}, {5, 5.1, 4.9, 5}, {4, -0.1}, {1, 1}},
        // Two fitted parameters from one point.
        {"too few points", {3}, {10}, {8, -0.1}, {1, 1}},
        {"nothing to fit", {1, 2, 3}, {3, 2, 1}, {1, -0.1}, {0, 0}},
    };
    for (const Case& k : cases) {
        std::vector<double> sig(k.x.size(), 1.0);
        // Built directly because Flags() takes an initializer list and the flags here are already
        // in a vector.
        CXivector ia(k.flags.data(), 1, int(k.flags.size()), column, QString());
        CXexpfit fit(OneBased(k.x), OneBased(k.y), OneBased(sig), OneBased(k.p0), ia);
        EXPECT_FALSE(fit.fit_done()) << k.what;
        // A failed fit must still leave finite parameters, since a caller may read them without an
        // infinity or NaN spreading further.
        for (int l = 1; l <= int(k.p0.size()); ++l)
            EXPECT_TRUE(std::isfinite(fit.get_parameters()(l))) << k.what;
    }
}

TEST(CXexpfit, PerfectDataRunsToTheStepLimit) {
    std::vector<double> x{0, 1, 2, 3, 4, 5}, y, sig(6, 1.0);
    for (double v : x)
        y.push_back(100.0 * std::exp(-0.2 * v));
    // The start values are the ones that generated y, so chi-square begins at about zero and has
    // no real improvement left to signal convergence.
    CXexpfit fit(OneBased(x), OneBased(y), OneBased(sig), OneBased({100.0, -0.2}), Flags({1, 1}));
    EXPECT_TRUE(fit.fit_done());
    // Reaching the limit still counts as done: fit_done() is true and the step counter stands at
    // 1001.
    EXPECT_EQ(fit.get_fit_step(), 1001);
    // The long run must not wander away from the exact solution it started on.
    EXPECT_NEAR(fit.get_parameters()(1), 100.0, 1e-9);
    EXPECT_NEAR(fit.get_parameters()(2), -0.2, 1e-12);
}

// ---------------------------------------------------------------- straight lines

TEST(CXlfit, AgreesWithPolyfitAndLinregress) {
    const test::RefCase& w = Case("weightedline");
    const test::RefCase& u = Case("unweightedline");
    ASSERT_FALSE(w.empty());
    ASSERT_FALSE(u.empty());
    // The last argument switches the weighting: 1 uses sig, 0 leaves it out.
    const CXlfit weighted(OneBased(w.at("x")), OneBased(w.at("y")), OneBased(w.at("sig")), 1);
    ASSERT_TRUE(weighted.ok());
    EXPECT_NEAR(weighted.get_a(), w.at("a")[0], 1e-10);
    EXPECT_NEAR(weighted.get_b(), w.at("b")[0], 1e-10);
    EXPECT_NEAR(weighted.get_chisq(), w.at("chisq")[0], 1e-9);
    // Unweighted ignores sig altogether, even one full of zeros.
    const std::vector<double> zeros(u.at("x").size(), 0.0);
    const CXlfit plain(OneBased(u.at("x")), OneBased(u.at("y")), OneBased(zeros), 0);
    ASSERT_TRUE(plain.ok());
    EXPECT_NEAR(plain.get_a(), u.at("a")[0], 1e-10);
    EXPECT_NEAR(plain.get_b(), u.at("b")[0], 1e-10);
    EXPECT_NEAR(plain.get_chisq(), u.at("chisq")[0], 1e-9);
    // Unit sigmas weight every point alike.
    const std::vector<double> ones(u.at("x").size(), 1.0);
    const CXlfit unit(OneBased(u.at("x")), OneBased(u.at("y")), OneBased(ones), 1);
    EXPECT_NEAR(unit.get_a(), plain.get_a(), 1e-12);
    EXPECT_NEAR(unit.get_b(), plain.get_b(), 1e-12);
}

TEST(CXlfit, UndeterminedLineIsReported) {
    // With every x at 2 the spread in x is zero, and the slope would be a division by it.
    const std::vector<double> x{2, 2, 2}, y{1, 2, 3}, sig{1, 1, 1};
    const CXlfit fit(OneBased(x), OneBased(y), OneBased(sig), 0);
    EXPECT_FALSE(fit.ok());
    // The coefficients are set to 0 on failure, so ok() is what tells this from a genuine flat
    // line through 0.
    EXPECT_EQ(fit.get_a(), 0.0);
    EXPECT_EQ(fit.get_b(), 0.0);
    // A lower bound of 1 with an upper bound of 0 makes a vector without elements.
    const CXlfit empty(CXvector(1, 0, column, QString()), CXvector(1, 0, column, QString()),
                       CXvector(1, 0, column, QString()), 0);
    EXPECT_FALSE(empty.ok());
}

TEST(LinearRegression, WeightedLineAndErrorMeasures) {
    const test::RefCase& c = Case("linearregression");
    ASSERT_FALSE(c.empty());
    std::vector<float> x, y, w;
    for (double v : c.at("x")) x.push_back(float(v));
    for (double v : c.at("y")) y.push_back(float(v));
    for (double v : c.at("w")) w.push_back(float(v));
    // The stretch is placed inside longer arrays: only first..last may be read.
    x.insert(x.begin(), 1e6f);
    // The values in front are far outside the data, so reading index 0 by mistake would shift the
    // means visibly.
    y.insert(y.begin(), -1e6f);
    w.insert(w.begin(), 1e6f);
    linregpa r{};
    // After the insertions the real points occupy 1..size - 1, which is the range passed, both
    // ends included.
    LinearRegression(1, int(x.size()) - 1, x.data(), y.data(), w.data(), &r);
    const std::vector<double>& want = c.at("result");
    // The order must match the reference's "result" list, as the fields are compared by position.
    const float got[] = {r.xm, r.ym, r.slope, r.s, r.sn, r.sb};
    for (int k = 0; k < 6; ++k)
        ExpectRelNear(got[k], want[std::size_t(k)], 1e-5, "field");

    // Exact line: no residual; two points: s is not a number; an empty stretch: NaN means.
    const float lx[] = {0, 1, 2}, ly[] = {1, 3, 5}, lw[] = {1, 1, 1};
    // The points lie on y = 2x + 1. The line is held by its means, so the intercept is checked
    // through ym = 2 * xm + 1.
    LinearRegression(0, 2, lx, ly, lw, &r);
    EXPECT_FLOAT_EQ(r.slope, 2.0f);
    EXPECT_FLOAT_EQ(r.ym, 2.0f * r.xm + 1.0f);
    EXPECT_EQ(r.s, 0.0f);
    EXPECT_EQ(r.sb, 0.0f);
    // Two points minus two line parameters leave no degrees of freedom, so the scatter becomes a
    // division by zero, while the slope (3 - 1) / (1 - 0) = 2 stays usable.
    LinearRegression(0, 1, lx, ly, lw, &r);
    EXPECT_FLOAT_EQ(r.slope, 2.0f);
    EXPECT_FALSE(std::isfinite(r.s));
    // A first index above the last gives no points and zero total weight, so the means are 0 / 0.
    LinearRegression(2, 1, lx, ly, lw, &r);
    EXPECT_TRUE(std::isnan(r.xm));
    EXPECT_TRUE(std::isnan(r.slope));
}

// ---------------------------------------------------------------- B-splines

TEST(BSpline, AgreesWithMakeLsqSpline) {
    for (const char* name : {"spline4", "spline20"}) {
        const test::RefCase& c = Case(name);
        ASSERT_FALSE(c.empty()) << name;
        std::vector<float> x, y, w;
        for (double v : c.at("x")) x.push_back(float(v));
        for (double v : c.at("y")) y.push_back(float(v));
        for (double v : c.at("w")) w.push_back(float(v));
        const std::vector<double>& b = c.at("boundaries");
        // k counts intervals, one less than the boundaries: 5 boundaries give k = 4.
        const short k = short(b.size() - 1);
        // Two extra knots are needed at each end. For k = 4 that makes 9 places, with the
        // boundaries at 2..6. The fill of -1 makes it visible that bspline sets the outer ones
        // itself.
        std::vector<double> knots(std::size_t(k) + 5, -1.0);
        std::copy(b.begin(), b.end(), knots.begin() + 2);
        std::vector<float> yfit(x.size(), -1.0f);
        // A spline over k intervals has k + 3 coefficients here, so 7 for k = 4.
        std::vector<double> coef(std::size_t(k) + 3);
        const double res = bspline(0, short(x.size() - 1), k, x.data(), y.data(), yfit.data(), w.data(),
                                   knots.data(), coef.data());
        ExpectRelNear(res, c.at("residual")[0], 1e-4, name);
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(yfit[i], c.at("yfit")[i], 1e-3) << name << " at " << i;
        for (std::size_t j = 0; j < coef.size(); ++j)
            EXPECT_NEAR(coef[j], c.at("coef")[j], 1e-3) << name << " coefficient " << j;
        // The outer knots must now repeat the first and last boundary instead of holding -1.
        EXPECT_EQ(knots[0], b.front());
        EXPECT_EQ(knots[std::size_t(k) + 4], b.back());
        // fudfbs between the integers: the same spline.
        EXPECT_NEAR(fudfbs(10.0, knots.data(), coef.data(), k), c.at("yfit")[10], 1e-3) << name;
    }
}

TEST(BSpline, ZeroWeightPointChangesNothingAndHeavyPointsPull) {
    std::vector<float> x, y, w(16, 1.0f);
    for (int i = 0; i < 16; ++i) {
        x.push_back(float(i));
        // The term (i * 7) % 5 runs through 0, 2, 4, 1, 3 and adds a jitter the smooth spline
        // can't follow, so a residual remains.
        y.push_back(float(50 + 30 * std::sin(i / 2.5) + ((i * 7) % 5)));
    }
    // The knots are rebuilt for each call because bspline writes to the outer ones. x is captured
    // by reference and shared by the fits.
    auto fit = [&](const std::vector<float>& yy, const std::vector<float>& ww, std::vector<float>* out) {
        double knots[4 + 5] = {0, 0, 0, 4, 8, 12, 15, 0, 0};  // uneven, as the EF curve uses
        out->assign(16, 0.0f);
        return bspline(0, 15, 4, x.data(), yy.data(), out->data(), ww.data(), knots);
    };
    std::vector<float> base, moved;
    const double r0 = fit(y, w, &base);
    std::vector<float> y2 = y, w2 = w;
    // The point is moved far away but has weight 0. The reference fit below gives the same point
    // weight 0 at its original place, so the two may differ only if an unweighted value leaks in.
    y2[5] = 1e4f;
    w2[5] = 0.0f;
    std::vector<float> yb = y, wb = w;
    wb[5] = 0.0f;
    std::vector<float> ref;
    // The reference has to drop the point too: comparing with base, where it has weight 1, would
    // give a different curve.
    const double rRef = fit(yb, wb, &ref);
    const double r2 = fit(y2, w2, &moved);
    EXPECT_DOUBLE_EQ(r2, rRef);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(moved[std::size_t(i)], ref[std::size_t(i)]);
    // Weight 25 at two frames pulls the curve much closer to them.
    std::vector<float> heavy, wh = w;
    wh[3] = wh[11] = 25.0f;
    fit(y, wh, &heavy);
    // The distance must at least halve. The added 1e-3 keeps the check meaningful when the
    // unweighted curve already passes close to the point.
    EXPECT_LT(std::fabs(heavy[3] - y[3]), std::fabs(base[3] - y[3]) * 0.5f + 1e-3f);
    EXPECT_LT(std::fabs(heavy[11] - y[11]), std::fabs(base[11] - y[11]) * 0.5f + 1e-3f);
    EXPECT_GT(r0, 0.0);
}

TEST(BSpline, UndeterminedSplineFails) {
    const float x[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const float y[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    float yfit[10];
    // Weight remains at x = 0, 1 and 2, all inside the first interval 0..3, so nothing determines
    // the coefficients that act on 3..9 alone.
    const float onlyStart[] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    double knots[] = {0, 0, 0, 3, 6, 9, 0, 0};
    // A return of -1.0 marks failure. yfit was not initialised, so the zeros checked next must
    // have been written by the call.
    EXPECT_EQ(bspline(0, 9, 3, x, y, yfit, onlyStart, knots), -1.0);
    for (float v : yfit)
        EXPECT_EQ(v, 0.0f);
    const float ones[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    double bad[] = {0, 0, 0, 6, 3, 9, 0, 0};  // not increasing
    EXPECT_EQ(bspline(0, 9, 3, x, y, yfit, ones, bad), -1.0);
    // With k = 0 there is no interval to fit, which is refused even though the weights are fine.
    double none[] = {0, 0, 0, 9, 0, 0};
    EXPECT_EQ(bspline(0, 9, 0, x, y, yfit, ones, none), -1.0);
}
