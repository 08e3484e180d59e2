#include "numerics/curvefit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace scint {

namespace {

// Cholesky inverse on a row-strided array, in the element type of the caller (float for the
// public routines, double inside expfit). See cholinv for the layout.
template <class T>
int CholInverse(int n, T* a, int lda) {
    if (n < 1 || lda < n)
        return 1;
    auto at = [a, lda](int r, int c) -> T& { return a[std::size_t(r) * std::size_t(lda) + std::size_t(c)]; };
    // Factor L column by column; L(i, j) lives at (i + 1, j), strictly below the input's
    // upper triangle, which therefore stays readable.
    for (int i = 0; i < n; ++i) {
        double d = at(i, i);
        for (int j = 0; j < i; ++j)
            d -= double(at(i + 1, j)) * double(at(i + 1, j));
        if (!(d > 0.0))
            return 1;
        const double lii = std::sqrt(d);
        at(i + 1, i) = T(lii);
        for (int k = i + 1; k < n; ++k) {
            double s = at(i, k);
            for (int l = 0; l < i; ++l)
                s -= double(at(k + 1, l)) * double(at(i + 1, l));
            at(k + 1, i) = T(s / lii);
        }
    }
    // L^-1 in place, row by row; within a row the columns ascend so that the original L(i, k)
    // for k >= j is still there, and the diagonal goes last.
    for (int i = 0; i < n; ++i) {
        const double lii = at(i + 1, i);
        for (int j = 0; j < i; ++j) {
            double s = 0.0;
            for (int k = j; k < i; ++k)
                s += double(at(i + 1, k)) * double(at(k + 1, j));
            at(i + 1, j) = T(-s / lii);
        }
        at(i + 1, i) = T(1.0 / lii);
    }
    // A^-1 = L^-T L^-1: element (j, k) needs rows m >= j of L^-1 only, so ascending rows (and
    // the diagonal last within a row) overwrite nothing still needed.
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k <= j; ++k) {
            double s = 0.0;
            for (int m = j; m < n; ++m)
                s += double(at(m + 1, j)) * double(at(m + 1, k));
            at(j + 1, k) = T(s);
        }
    }
    return 0;
}

constexpr int kMaxTerms = 5;
constexpr int kMaxSteps = 25;

// One evaluation of the linear part of expfit at fixed rates: the amplitudes from the weighted
// normal equations, their inverse normal matrix and the weighted residual sum.
struct ExpState {
    double rate[kMaxTerms] = {};
    double amp[kMaxTerms] = {};
    double ninv[(kMaxTerms + 1) * kMaxTerms] = {};  // inverse, lower triangle one row lower
    double ssr = 0.0;
};

class ExpFitter {
public:
    ExpFitter(int first, int last, int nexp, int nlin, const float* x, const float* y, const float* w)
        : first_(first), last_(last), nexp_(nexp), nlin_(nlin), x_(x), y_(y), w_(w) {}

    // Basis functions at x: the exponentials (0 far below, an overflow code far above) and the
    // constant. Returns 0 or kExpfitOverflow.
    int Basis(const double* rate, double x, double* phi) const {
        for (int j = 0; j < nexp_; ++j) {
            const double e = rate[j] * x;
            if (e > 20.0)
                return kExpfitOverflow;
            phi[j] = e <= -20.0 ? 0.0 : std::exp(e);
        }
        if (nlin_ > nexp_)
            phi[nexp_] = 1.0;
        return 0;
    }

    double Ninv(const ExpState& s, int j, int k) const {
        return j >= k ? s.ninv[(j + 1) * kMaxTerms + k] : s.ninv[(k + 1) * kMaxTerms + j];
    }

    // Amplitudes and residual sum at s.rate.
    int Linear(ExpState& s) const {
        double n[(kMaxTerms + 1) * kMaxTerms] = {};
        double rhs[kMaxTerms] = {};
        double phi[kMaxTerms];
        // The basis is checked over every point before any sum is formed, so a rate that
        // overflows is told as such even where the sums would grow past their limit first.
        for (int i = first_; i <= last_; ++i)
            if (const int r = Basis(s.rate, x_[i], phi))
                return r;
        for (int i = first_; i <= last_; ++i) {
            Basis(s.rate, x_[i], phi);
            const double w = w_[i];
            for (int j = 0; j < nlin_; ++j) {
                for (int k = j; k < nlin_; ++k) {
                    double& v = n[j * kMaxTerms + k];
                    v += w * phi[j] * phi[k];
                    if (std::fabs(v) > 1e15)
                        return kExpfitHugeNormals;
                }
                rhs[j] += w * y_[i] * phi[j];
            }
        }
        if (CholInverse(nlin_, n, kMaxTerms))
            return kExpfitNotPositive;
        std::copy(std::begin(n), std::end(n), std::begin(s.ninv));
        for (int j = 0; j < nlin_; ++j) {
            double a = 0.0;
            for (int k = 0; k < nlin_; ++k)
                a += Ninv(s, j, k) * rhs[k];
            s.amp[j] = a;
        }
        double ssr = 0.0;
        for (int i = first_; i <= last_; ++i) {
            Basis(s.rate, x_[i], phi);
            double m = 0.0;
            for (int j = 0; j < nlin_; ++j)
                m += s.amp[j] * phi[j];
            ssr += w_[i] * (y_[i] - m) * (y_[i] - m);
        }
        s.ssr = ssr;
        return 0;
    }

    // Normal equations of the rates at s (Gauss-Newton with the amplitudes eliminated: the
    // rates' block minus its coupling through the amplitudes), into m (nexp x nexp, full) and g.
    void RateSystem(const ExpState& s, double* m, double* g) const {
        double jj[kMaxTerms * kMaxTerms] = {};  // sum w d_j d_k
        double jp[kMaxTerms * kMaxTerms] = {};  // sum w d_j phi_l
        double jr[kMaxTerms] = {};              // sum w d_j r
        double pr[kMaxTerms] = {};              // sum w phi_l r
        double phi[kMaxTerms], d[kMaxTerms];
        for (int i = first_; i <= last_; ++i) {
            const double x = x_[i];
            Basis(s.rate, x, phi);
            double model = 0.0;
            for (int j = 0; j < nlin_; ++j)
                model += s.amp[j] * phi[j];
            const double w = w_[i], r = y_[i] - model;
            for (int j = 0; j < nexp_; ++j)
                d[j] = s.amp[j] * x * phi[j];
            for (int j = 0; j < nexp_; ++j) {
                for (int k = 0; k < nexp_; ++k)
                    jj[j * kMaxTerms + k] += w * d[j] * d[k];
                for (int l = 0; l < nlin_; ++l)
                    jp[j * kMaxTerms + l] += w * d[j] * phi[l];
                jr[j] += w * d[j] * r;
            }
            for (int l = 0; l < nlin_; ++l)
                pr[l] += w * phi[l] * r;
        }
        for (int j = 0; j < nexp_; ++j) {
            double gj = jr[j];
            for (int l = 0; l < nlin_; ++l)
                for (int q = 0; q < nlin_; ++q)
                    gj -= jp[j * kMaxTerms + l] * Ninv(s, l, q) * pr[q];
            g[j] = gj;
            for (int k = 0; k < nexp_; ++k) {
                double v = jj[j * kMaxTerms + k];
                for (int l = 0; l < nlin_; ++l)
                    for (int q = 0; q < nlin_; ++q)
                        v -= jp[j * kMaxTerms + l] * Ninv(s, l, q) * jp[k * kMaxTerms + q];
                m[j * kMaxTerms + k] = v;
            }
        }
    }

    // The Marquardt step of the rates at damping lambda: s.rate + delta into next.rate.
    int Step(const ExpState& s, const double* m, const double* g, double lambda, ExpState& next) const {
        double a[(kMaxTerms + 1) * kMaxTerms] = {};
        for (int j = 0; j < nexp_; ++j)
            for (int k = j; k < nexp_; ++k)
                a[j * kMaxTerms + k] = m[j * kMaxTerms + k] * (j == k ? 1.0 + lambda : 1.0);
        if (CholInverse(nexp_, a, kMaxTerms))
            return kExpfitNotPositive;
        for (int j = 0; j < nexp_; ++j) {
            double delta = 0.0;
            for (int k = 0; k < nexp_; ++k)
                delta += (j >= k ? a[(j + 1) * kMaxTerms + k] : a[(k + 1) * kMaxTerms + j]) * g[k];
            next.rate[j] = s.rate[j] + delta;
        }
        return 0;
    }

    int nexp() const { return nexp_; }

private:
    int first_, last_, nexp_, nlin_;
    const float* x_;
    const float* y_;
    const float* w_;
};

}  // namespace

int cholinv(int n, float* a, int lda) {
    return CholInverse(n, a, lda);
}

int cholsol(int n, int nrhs, float* a, int lda) {
    if (nrhs < 0 || lda < n + nrhs || CholInverse(n, a, lda))
        return 1;
    auto at = [a, lda](int r, int c) -> float& { return a[std::size_t(r) * std::size_t(lda) + std::size_t(c)]; };
    // The solution of one right-hand side is gathered apart, so the inverse (which fills the
    // lower triangle down to row n) serves every right-hand side whole.
    std::vector<double> xs(std::size_t(n), 0.0);
    for (int r = 0; r < nrhs; ++r) {
        const int col = n + r;
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int k = 0; k < n; ++k)
                s += double(at(std::max(j, k) + 1, std::min(j, k))) * double(at(k, col));
            xs[std::size_t(j)] = s;
        }
        for (int j = 0; j < n; ++j)
            at(j, col) = float(xs[std::size_t(j)]);
    }
    return 0;
}

int expfit(int first, int last, int nexp, int nlin, const float* x, const float* y, const float* w,
           float* amp, float* rate) {
    if (nexp < 1 || nexp > kMaxTerms || (nlin != nexp && nlin != nexp + 1) || nlin > kMaxTerms || first < 0 ||
        last < first || !x || !y || !w || !amp || !rate)
        return kExpfitBadArguments;
    const ExpFitter fit(first, last, nexp, nlin, x, y, w);
    ExpState cur;
    for (int j = 0; j < nexp; ++j)
        cur.rate[j] = rate[j];
    auto fail = [&](int result) {
        for (int j = 0; j < nlin; ++j)
            amp[j] = 0.0f;
        for (int j = 0; j < nexp; ++j)
            rate[j] = float(cur.rate[j]);
        return result;
    };
    auto accept = [&](int result) {
        for (int j = 0; j < nlin; ++j)
            amp[j] = float(cur.amp[j]);
        for (int j = 0; j < nexp; ++j)
            rate[j] = float(cur.rate[j]);
        return result;
    };
    if (const int r = fit.Linear(cur))
        return fail(r);
    double lambda = 0.01;
    for (int steps = 0;;) {
        lambda *= 0.1;
        double m[kMaxTerms * kMaxTerms], g[kMaxTerms];
        fit.RateSystem(cur, m, g);
        ExpState next;
        for (;;) {
            if (const int r = fit.Step(cur, m, g, lambda, next))
                return fail(r);
            if (const int r = fit.Linear(next))
                return fail(r);
            if (next.ssr <= cur.ssr)
                break;
            lambda *= 10.0;
            // No damping finds a lower sum: the rates sit at the minimum to working precision.
            if (lambda > 1e30)
                return accept(kExpfitConverged);
        }
        bool converged = true;
        for (int j = 0; j < nexp; ++j)
            if (std::fabs(cur.rate[j] - next.rate[j]) / (std::fabs(next.rate[j]) + 1e-4) > 1e-6)
                converged = false;
        cur = next;
        if (++steps == kMaxSteps)
            return accept(kExpfitNoConvergence);
        if (converged)
            return accept(kExpfitConverged);
    }
}

bool gamvfit(int first, int last, const float* t, const float* y, gamvpa* p) {
    if (!p)
        return false;
    const double t0 = p->t0;
    auto fail = [p] {
        const float t0keep = p->t0;
        *p = gamvpa{};
        p->t0 = t0keep;
        return false;
    };
    if (!t || !y || first < 0 || last < first)
        return fail();
    auto usable = [&](int i) { return y[i] > 0.0f && double(t[i]) > t0; };
    double sw = 0.0, m1 = 0.0, m2 = 0.0, my = 0.0;
    int count = 0;
    for (int i = first; i <= last; ++i) {
        if (!usable(i))
            continue;
        const double w = y[i], u = double(t[i]) - t0;
        sw += w;
        m1 += w * std::log(u);
        m2 += w * u;
        my += w * std::log(double(y[i]));
        ++count;
    }
    if (count < 3)
        return fail();
    m1 /= sw;
    m2 /= sw;
    my /= sw;
    double s11 = 0.0, s22 = 0.0, s12 = 0.0, s1y = 0.0, s2y = 0.0;
    for (int i = first; i <= last; ++i) {
        if (!usable(i))
            continue;
        const double w = y[i], u = double(t[i]) - t0;
        const double d1 = std::log(u) - m1, d2 = u - m2, dy = std::log(double(y[i])) - my;
        s11 += w * d1 * d1;
        s22 += w * d2 * d2;
        s12 += w * d1 * d2;
        s1y += w * d1 * dy;
        s2y += w * d2 * dy;
    }
    const double det = s11 * s22 - s12 * s12;
    // Collinear regressors (for example points at only two distinct times) leave det at
    // rounding level, where the quotients below would be noise or infinite.
    if (!(det > 1e-12 * s11 * s22) || !std::isfinite(det))
        return fail();
    const double alpha = (s22 * s1y - s12 * s2y) / det;
    const double c = (s11 * s2y - s12 * s1y) / det;
    const double lnK = my - alpha * m1 - c * m2;
    double ssr = 0.0;
    for (int i = first; i <= last; ++i) {
        if (!usable(i))
            continue;
        const double u = double(t[i]) - t0;
        const double r = std::log(double(y[i])) - (lnK + alpha * std::log(u) + c * u);
        ssr += double(y[i]) * r * r;
    }
    // Three points leave no degree of freedom: the fit passes through them exactly.
    const double s2 = count > 3 ? ssr / (sw * double(count - 3)) : 0.0;
    const double K = std::exp(lnK);
    if (!std::isfinite(K) || !std::isfinite(alpha) || !std::isfinite(c) || !std::isfinite(s2))
        return fail();
    p->K = float(K);
    p->alpha = float(alpha);
    p->rbeta = float(-c);
    p->sd = float(std::sqrt(s2));
    p->salpha = float(std::sqrt(s22 * s2 / det));
    p->srbeta = float(std::sqrt(s11 * s2 / det));
    p->cov = float(s12 * s2 / det);
    return true;
}

void SmoothKernel(int n, const float* in, float* out, int half, const float* w) {
    if (n <= 0 || !in || !out || half < 0 || !w)
        return;
    if (n < 2 * half) {
        std::copy(in, in + n, out);
        return;
    }
    for (int k = 0; k < n; ++k) {
        const int from = std::max(0, half - k);
        const int to = std::min(2 * half, half + n - 1 - k);
        float sum = 0.0f, wsum = 0.0f;
        for (int j = from; j <= to; ++j) {
            sum += w[j] * in[k + j - half];
            wsum += w[j];
        }
        const float r = wsum != 0.0f ? sum / wsum : in[k];
        out[k] = std::isfinite(r) ? r : 0.0f;
    }
}

void Smooth5p(int n, const float* in, float* out, int passes) {
    if (n <= 0 || !in || !out)
        return;
    static constexpr float kWeights[] = {1, 2, 3, 2, 1};
    std::vector<float> v(in, in + n);
    if (n >= 4) {
        std::vector<float> s(v.size());
        for (int pass = 0; pass < std::max(1, passes); ++pass) {
            SmoothKernel(n, v.data(), s.data(), 2, kWeights);
            v.swap(s);
        }
    }
    std::copy(v.begin(), v.end(), out);
}

}  // namespace scint
