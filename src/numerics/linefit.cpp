/*
 * Computes least-squares straight lines in closed form, in two independent ways that share no
 * state. The CXlfit constructor does its whole fit in three passes (sums, centred slope,
 * chi-square) and publishes the result at the very end, so an early return leaves a_, b_ and chi2_
 * at 0 and ok_ false. LinearRegression works in float on plain arrays and checks for nothing but
 * an empty range.
 */
#include "numerics/linefit.h"

#include <cmath>
#include <limits>

namespace scint {

CXlfit::CXlfit(const CXvector& x, const CXvector& y, const CXvector& sig, int mwt)
    : x_(x), y_(y), sig_(sig), ndata_(x.get_size()), mwt_(mwt) {
    if (ndata_ == 0 || x_.get_lb() != 1 || y_.get_lb() != 1 || y_.get_size() < ndata_ ||
        (mwt_ == 1 && (sig_.get_lb() != 1 || sig_.get_size() < ndata_)))
        return;
    const bool weighted = mwt_ == 1;
    double ss = 0.0, sx = 0.0, sy = 0.0;
    if (weighted) {
        for (int i = 1; i <= ndata_; ++i) {
            if (sig_(i) == 0.0)
                return;  // an infinite weight determines nothing usable
            const double wt = 1.0 / (sig_(i) * sig_(i));
            ss += wt;
            sx += x_(i) * wt;
            sy += y_(i) * wt;
        }
    } else {
        for (int i = 1; i <= ndata_; ++i) {
            sx += x_(i);
            sy += y_(i);
        }
        ss = ndata_;
    }
    // Written as a negation so that a NaN sum is refused along with 0.
    if (!(ss > 0.0))
        return;
    const double sxoss = sx / ss;
    double st2 = 0.0, b = 0.0;
    for (int i = 1; i <= ndata_; ++i) {
        // Centring x on its weighted mean makes the slope a single quotient. Unweighted, x = 1, 2,
        // 3 and y = 2, 4, 6 give sxoss = 2, st2 = 2, b = 4 / 2 = 2 and a = (12 - 6 * 2) / 3 = 0.
        const double t = weighted ? (x_(i) - sxoss) / sig_(i) : x_(i) - sxoss;
        st2 += t * t;
        b += weighted ? t * y_(i) / sig_(i) : t * y_(i);
    }
    if (!(st2 > 0.0))
        return;
    b /= st2;
    const double a = (sy - sx * b) / ss;
    double chi2 = 0.0;
    for (int i = 1; i <= ndata_; ++i) {
        const double r = weighted ? (y_(i) - a - b * x_(i)) / sig_(i) : y_(i) - a - b * x_(i);
        chi2 += r * r;
    }
    if (!std::isfinite(a) || !std::isfinite(b))
        return;
    a_ = a;
    b_ = b;
    chi2_ = chi2;
    ok_ = true;
}

void LinearRegression(int first, int last, const float* x, const float* y, const float* w,
                      linregpa* result) {
    const float n = float(last - first + 1);
    float xm, ym, b;
    float ssr = 0.0f, sxx = 0.0f;
    if (last < first) {
        xm = ym = b = std::numeric_limits<float>::quiet_NaN();
    } else {
        float sw = 0.0f, swx = 0.0f, swy = 0.0f;
        for (int i = first; i <= last; ++i) {
            sw += w[i];
            swx += w[i] * x[i];
            swy += w[i] * y[i];
        }
        // IEEE division: a zero weight sum gives NaN, as the record documents.
        xm = swx / sw;
        ym = swy / sw;
        float sxy = 0.0f;
        for (int i = first; i <= last; ++i) {
            sxy += w[i] * (x[i] - xm) * (y[i] - ym);
            sxx += w[i] * (x[i] - xm) * (x[i] - xm);
        }
        b = sxy / sxx;
        for (int i = first; i <= last; ++i) {
            const float r = y[i] - (b * (x[i] - xm) + ym);
            ssr += w[i] * r * r;
        }
    }
    // n counts points, not weights: multiplying all weights by 4 doubles s and sn but leaves the
    // slope and sb as they were.
    const double s = std::sqrt(double(ssr) / (double(n) - 2.0));
    result->xm = xm;
    result->ym = ym;
    result->slope = b;
    result->s = float(s);
    result->sn = float(s / std::sqrt(double(n)));
    result->sb = float(s / std::sqrt(double(sxx)));
}

}  // namespace scint
