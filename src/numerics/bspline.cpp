/*
 * Fits a weighted cubic spline by feeding points one at a time into a small triangular system,
 * then evaluates it. Interval and Basis turn an abscissa into four B-spline values and the index
 * of the first coefficient they multiply; both the fit and fudfbs rely on them, so they share one
 * knot indexing. bspline must complete the end knots before Basis is used, and fudfbs expects an
 * array already completed that way.
 */
#include "numerics/bspline.h"

#include <array>
#include <vector>

namespace scint {

namespace {

constexpr int kOrder = 4;  // cubic: four B-splines are non-zero on an interval

// The interval j (0..k-1) of x: the first one takes everything up to its upper boundary.
int Interval(double x, const double* knots, int k) {
    // An x on an inner boundary belongs to the interval below it, and x past the last boundary
    // stays in interval k - 1. With k = 2 and boundaries 0, 10, 20, x = 10 gives 0 and x = 25
    // gives 1.
    int j = 0;
    while (j < k - 1 && x > knots[j + 3])
        ++j;
    return j;
}

// The four non-zero normalised cubic B-splines (coefficients j..j+3) at x by the Cox-de Boor
// recurrence; interval j lies between knots[j + 2] and knots[j + 3].
std::array<double, kOrder> Basis(double x, const double* t, int j) {
    const int m = j + 2;
    std::array<double, kOrder> n{1.0, 0.0, 0.0, 0.0};
    std::array<double, kOrder> left{}, right{};
    for (int r = 1; r < kOrder; ++r) {
        left[r] = x - t[m + 1 - r];
        right[r] = t[m + r] - x;
        double saved = 0.0;
        for (int s = 0; s < r; ++s) {
            // The denominator is t[m + s + 1] - t[m + 1 - r + s], a knot span containing interval
            // j, so it is positive while the boundaries strictly increase, even where end knots
            // coincide.
            const double temp = n[s] / (right[s + 1] + left[r - s]);
            n[s] = saved + right[s + 1] * temp;
            saved = left[r - s] * temp;
        }
        n[r] = saved;
    }
    return n;
}

}  // namespace

double bspline(short first, short last, short k, const float* x, const float* y, float* yfit,
               const float* w, double* knots, double* coef) {
    const int ncoef = k + 3;
    auto fail = [&] {
        for (int i = first; i <= last; ++i)
            yfit[i] = 0.0f;
        if (coef)
            for (int c = 0; c < ncoef; ++c)
                coef[c] = 0.0;
        return -1.0;
    };
    if (k < 1)
        return fail();
    // The negated comparison also rejects NaN knots.
    for (int j = 2; j < k + 2; ++j)
        if (!(knots[j + 1] > knots[j]))
            return fail();
    // Basis reads knots[j] to knots[j + 5], hence three equal knots at each end.
    knots[0] = knots[1] = knots[2];
    knots[k + 3] = knots[k + 4] = knots[k + 2];

    // Unit upper-triangular band: diagonal weights d, three entries right of the diagonal.
    std::vector<double> d(std::size_t(ncoef), 0.0), z(std::size_t(ncoef), 0.0);
    std::vector<std::array<double, kOrder>> r(std::size_t(ncoef), std::array<double, kOrder>{});
    double residual = 0.0;
    for (int i = first; i <= last; ++i) {
        if (!(w[i] > 0.0f))
            continue;
        const int j = Interval(x[i], knots, k);
        std::array<double, kOrder> row = Basis(x[i], knots, j);
        double rhs = y[i];
        double wt = w[i];
        // Each rotation clears one row entry against the diagonal and passes the remaining weight
        // on. In an empty column (d = 0, wt = 2, v = 0.5), dnew is 0.5, cbar 0 and sbar 2; the row
        // is stored divided by v and its weight drops to 0, ending the loop.
        for (int c = 0; c < kOrder && wt > 0.0; ++c) {
            const double v = row[c];
            if (v == 0.0)
                continue;
            const std::size_t col = std::size_t(j + c);
            const double dnew = d[col] + wt * v * v;
            const double cbar = d[col] / dnew;
            const double sbar = wt * v / dnew;
            wt *= cbar;
            d[col] = dnew;
            for (int c2 = c + 1; c2 < kOrder; ++c2) {
                const double xk = row[c2];
                // Needs the old r entry, so it must precede the update below.
                row[c2] = xk - v * r[col][c2 - c];
                r[col][c2 - c] = cbar * r[col][c2 - c] + sbar * xk;
            }
            const double xk = rhs;
            rhs = xk - v * z[col];
            z[col] = cbar * z[col] + sbar * xk;
        }
        // What the rotations could not absorb is this point's addition to the residual sum.
        residual += wt * rhs * rhs;
    }

    std::vector<double> a(std::size_t(ncoef), 0.0);
    for (int c = ncoef - 1; c >= 0; --c) {
        // A zero diagonal means no weighted point determined this coefficient.
        if (!(d[std::size_t(c)] > 0.0))
            return fail();
        double s = z[std::size_t(c)];
        for (int o = 1; o < kOrder && c + o < ncoef; ++o)
            s -= r[std::size_t(c)][o] * a[std::size_t(c + o)];
        a[std::size_t(c)] = s;
    }
    for (int i = first; i <= last; ++i)
        yfit[i] = fudfbs(double(i), knots, a.data(), k);
    if (coef)
        for (int c = 0; c < ncoef; ++c)
            coef[c] = a[std::size_t(c)];
    return residual;
}

float fudfbs(double x, const double* knots, const double* coef, int k) {
    if (k < 1)
        return 0.0f;
    const int j = Interval(x, knots, k);
    const std::array<double, kOrder> n = Basis(x, knots, j);
    double s = 0.0;
    for (int c = 0; c < kOrder; ++c)
        s += n[c] * coef[j + c];
    return float(s);
}

}  // namespace scint
