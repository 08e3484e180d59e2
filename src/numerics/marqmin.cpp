/*
 * Fits a nonlinear model to data by Levenberg-Marquardt steps, holding chosen parameters fixed.
 * do_nl_regression drives it by calling fit repeatedly, which solves a damped linear system with
 * gaussj, evaluates the trial step through mrqcof and keeps it if chi-square falls. The damping
 * alamda doubles as fit's control signal: negative starts a run, positive makes a step, zero ends
 * the run and leaves the covariance matrix. Work carries the state between those calls. CXexpfit
 * supplies a sum of exponentials as the model and fits on construction.
 */
#include "numerics/marqmin.h"

#include <cmath>

namespace scint {

namespace {
constexpr double kFirstLambda = 0.001;
constexpr double kLambdaDown = 0.1;
constexpr double kLambdaUp = 10.0;
constexpr int kMaxSteps = 999;
constexpr double kRelativeChange = 0.001;
constexpr double kAbsoluteChange = 1e-6;
constexpr double kExponentLimit = 20.0;
}  // namespace

// State that outlives a single fit call. beta and ochisq belong to the last accepted parameters.
// atry keeps the fixed parameters' values from the start call, since steps write just its fitted
// entries; da holds first the step, then the trial gradient.
struct CXmarqmin::Work {
    Work(int ma, int mfit)
        : atry(1, ma, column, QString()), beta(1, ma, column, QString()), da(1, ma, column, QString()),
          oneda(1, mfit, 1, 1, QString()) {}
    CXvector atry, beta, da;
    CXmatrix oneda;
    double ochisq = 0.0;
};

CXmarqmin::CXmarqmin() = default;

CXmarqmin::CXmarqmin(const CXvector& x, const CXvector& y, const CXvector& sig, const CXvector& a,
                     const CXivector& ia) {
    init(x, y, sig, a, ia);
}

CXmarqmin::~CXmarqmin() = default;

void CXmarqmin::init(const CXvector& x, const CXvector& y, const CXvector& sig, const CXvector& a,
                     const CXivector& ia) {
    x_ = x;
    y_ = y;
    sig_ = sig;
    a_ = a;
    // A whole copy with the source's bounds (CXivector's own assignment is position-wise).
    static_cast<CXbasicvector<int>&>(ia_) = ia;
    step_ = 0;
    done_ = 1;
}

// Sums the curvature matrix alpha, the gradient beta and chi-square at the parameters a. Fitted
// parameters are packed together: with ia = (1, 0, 1), parameter 3 takes row and column 2. The
// loop over the points fills the lower triangle, and symmetry gives the rest.
void CXmarqmin::mrqcof(CXvector& a, CXivector& ia, CXmatrix& alpha, CXvector& beta, double& chisq) {
    CXvector dyda(1, ma_, column, QString());
    for (int j = 1; j <= mfit_; ++j) {
        for (int k = 1; k <= j; ++k)
            alpha(j, k) = 0.0;
        beta(j) = 0.0;
    }
    chisq = 0.0;
    for (int i = 1; i <= ndata_; ++i) {
        double ymod = 0.0;
        funcs(x_(i), ymod, a, dyda, ma_);
        const double sig2i = 1.0 / (sig_(i) * sig_(i));
        const double dy = y_(i) - ymod;
        for (int j = 0, l = 1; l <= ma_; ++l) {
            if (!ia(l))
                continue;
            const double wt = dyda(l) * sig2i;
            ++j;
            for (int k = 0, m = 1; m <= l; ++m)
                if (ia(m))
                    alpha(j, ++k) += wt * dyda(m);
            beta(j) += dy * wt;
        }
        chisq += dy * dy * sig2i;
    }
    for (int j = 2; j <= mfit_; ++j)
        for (int k = 1; k < j; ++k)
            alpha(k, j) = alpha(j, k);
}

int CXmarqmin::fit(CXvector& a, CXivector& ia, CXmatrix& covar, CXmatrix& alpha, double& chisq,
                   double& alamda) {
    if (alamda < 0.0) {
        work_ = std::make_unique<Work>(ma_, mfit_);
        alamda = kFirstLambda;
        mrqcof(a, ia, alpha, work_->beta, chisq);
        work_->ochisq = chisq;
        for (int l = 1; l <= ma_; ++l)
            work_->atry(l) = a(l);
    }
    if (!work_)
        return 0;
    Work& w = *work_;
    for (int j = 1; j <= mfit_; ++j) {
        for (int k = 1; k <= mfit_; ++k)
            covar(j, k) = alpha(j, k);
        // Damping raises the diagonal alone: near 0 the step is Gauss-Newton, while a large value
        // shortens it and turns it towards the gradient.
        covar(j, j) = alpha(j, j) * (1.0 + alamda);
        w.oneda(j, 1) = w.beta(j);
    }
    // On success covar holds the inverse and oneda the step. Dropping Work on failure makes later
    // calls return 0 until a negative alamda starts a new run.
    if (!gaussj(covar, w.oneda, mfit_)) {
        work_.reset();
        return 0;
    }
    for (int j = 1; j <= mfit_; ++j)
        w.da(j) = w.oneda(j, 1);
    if (alamda == 0.0) {
        covsrt(covar, ia);
        work_.reset();
        return 1;
    }
    for (int j = 0, l = 1; l <= ma_; ++l)
        if (ia(l))
            w.atry(l) = a(l) + w.da(++j);
    // covar and da take the trial's curvature and gradient, so alpha and beta are still valid if
    // the step is rejected.
    mrqcof(w.atry, ia, covar, w.da, chisq);
    // With ochisq 10 and alamda 0.001, a trial of 8 is kept and alamda becomes 0.0001; a trial of
    // 12 leaves a and alpha alone, puts chisq back to 10 and raises alamda to 0.01. A NaN
    // chi-square fails the comparison and is rejected too.
    if (chisq < w.ochisq) {
        alamda *= kLambdaDown;
        w.ochisq = chisq;
        for (int j = 0, l = 1; l <= ma_; ++l) {
            if (!ia(l))
                continue;
            ++j;
            for (int k = 1; k <= mfit_; ++k)
                alpha(j, k) = covar(j, k);
            w.beta(j) = w.da(j);
            a(l) = w.atry(l);
        }
    } else {
        alamda *= kLambdaUp;
        chisq = w.ochisq;
    }
    return 1;
}

// Gauss-Jordan elimination with full pivoting: a becomes its inverse and b the solutions, both in
// place. A return of 0 can leave them half reduced.
int CXmarqmin::gaussj(CXmatrix& a, CXmatrix& b, int n) {
    const int m = b.get_c_ub();
    std::vector<int> indxc(std::size_t(n) + 1), indxr(std::size_t(n) + 1), ipiv(std::size_t(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        double big = 0.0;
        int irow = 0, icol = 0;
        for (int j = 1; j <= n; ++j) {
            if (ipiv[j] == 1)
                continue;
            for (int k = 1; k <= n; ++k) {
                if (ipiv[k] == 0) {
                    // The >= lets a 0 be picked, so an all-zero remainder reaches the pivot test
                    // below, whereas NaN compares false.
                    if (std::fabs(a(j, k)) >= big) {
                        big = std::fabs(a(j, k));
                        irow = j;
                        icol = k;
                    }
                } else if (ipiv[k] > 1) {
                    return 0;
                }
            }
        }
        if (icol == 0)  // nothing but NaN left to pivot on
            return 0;
        ++ipiv[icol];
        if (irow != icol) {
            for (int l = 1; l <= n; ++l)
                swap(a(irow, l), a(icol, l));
            for (int l = 1; l <= m; ++l)
                swap(b(irow, l), b(icol, l));
        }
        indxr[i] = irow;
        indxc[i] = icol;
        const double piv = a(icol, icol);
        // An infinite pivot (lambda grown without bound) only scales its row to 0.
        if (piv == 0.0 || std::isnan(piv))
            return 0;
        const double pivinv = 1.0 / piv;
        // Writing 1 over the pivot, and 0 over the rest of its column below, lets the inverse
        // build up in the storage of the eliminated columns.
        a(icol, icol) = 1.0;
        for (int l = 1; l <= n; ++l)
            a(icol, l) *= pivinv;
        for (int l = 1; l <= m; ++l)
            b(icol, l) *= pivinv;
        for (int ll = 1; ll <= n; ++ll) {
            if (ll == icol)
                continue;
            const double dum = a(ll, icol);
            a(ll, icol) = 0.0;
            for (int l = 1; l <= n; ++l)
                a(ll, l) -= a(icol, l) * dum;
            for (int l = 1; l <= m; ++l)
                b(ll, l) -= b(icol, l) * dum;
        }
    }
    // Row swaps made during elimination appear as column swaps in the inverse, and have to be
    // undone last one first.
    for (int l = n; l >= 1; --l)
        if (indxr[l] != indxc[l])
            for (int k = 1; k <= n; ++k)
                swap(a(k, indxr[l]), a(k, indxc[l]));
    return 1;
}

void CXmarqmin::covsrt(CXmatrix& covar, CXivector& ia) {
    for (int i = mfit_ + 1; i <= ma_; ++i)
        for (int j = 1; j <= i; ++j)
            covar(i, j) = covar(j, i) = 0.0;
    // Moves the packed covariances out to their parameters' own positions, last parameter first.
    // With ia = (1, 0, 1), row and column 2 trade places with 3, then 1 stays, which leaves the
    // zeros at the fixed parameter 2.
    int k = mfit_;
    for (int j = ma_; j >= 1; --j) {
        if (!ia(j))
            continue;
        for (int i = 1; i <= ma_; ++i)
            swap(covar(i, k), covar(i, j));
        for (int i = 1; i <= ma_; ++i)
            swap(covar(k, i), covar(j, i));
        --k;
    }
}

int CXmarqmin::do_nl_regression() {
    ndata_ = x_.get_size();
    ma_ = a_.get_size();
    mfit_ = 0;
    for (int l = 1; l <= ma_; ++l)
        if (ia_(l))
            ++mfit_;
    covar_ = CXmatrix(1, ma_, 1, ma_, QStringLiteral("covar"));
    alpha_ = CXmatrix(1, ma_, 1, ma_, QStringLiteral("alpha"));
    chisq_ = 0.0;
    // The data must be 1-based, of one length, and able to determine the fitted parameters.
    if (a_.get_lb() != 1 || ia_.get_lb() != 1 || ia_.get_size() < ma_ || x_.get_lb() != 1 ||
        y_.get_lb() != 1 || sig_.get_lb() != 1 || y_.get_size() < ndata_ || sig_.get_size() < ndata_ ||
        mfit_ == 0 || ndata_ < mfit_)
        return 0;

    CXvector beta(1, ma_, column, QStringLiteral("beta"));
    mrqcof(a_, ia_, alpha_, beta, chisq_);
    double alamda = -1.0;
    for (;;) {
        const double prev = chisq_;
        if (!fit(a_, ia_, covar_, alpha_, chisq_, alamda)) {
            covar_ = CXmatrix(1, ma_, 1, ma_, QStringLiteral("covar"));
            return 0;
        }
        // init sets step_ to 0 and this loop counts it up, so after init at most 1001 steps run.
        const bool last = step_ > kMaxSteps;
        ++step_;
        if (last)
            break;
        // A rejected step leaves chisq_ equal to prev, so it must count as a reason to go on with
        // the larger damping. A fall from 100 to 99 also continues; one from 100 to 99.95 is under
        // the relative limit and stops the loop.
        const bool bigDrop = prev != 0.0 && (prev - chisq_) / prev > kRelativeChange;
        if (!(bigDrop || std::fabs(chisq_ - prev) < kAbsoluteChange))
            break;
    }
    alamda = 0.0;
    // Without damping this inverts the plain curvature matrix. A failure here costs the
    // covariances alone; the fitted parameters stand and can still give a return of 1.
    if (!fit(a_, ia_, covar_, alpha_, chisq_, alamda))
        covar_ = CXmatrix(1, ma_, 1, ma_, QStringLiteral("covar"));
    if (!std::isfinite(chisq_))
        return 0;
    for (int l = 1; l <= ma_; ++l)
        if (!std::isfinite(a_(l)))
            return 0;
    return 1;
}

CXexpfit::CXexpfit(const CXvector& x, const CXvector& y, const CXvector& sig, const CXvector& a,
                   const CXivector& ia)
    : CXmarqmin(x, y, sig, a, ia) {
    // Started here and not in the base constructor, where a virtual call would not reach this
    // class's funcs.
    start_nl_regression();
}

void CXexpfit::start_nl_regression() { done_ = do_nl_regression() == 1 ? 1 : 0; }

void CXexpfit::funcs(double& x, double& y, CXvector& a, CXvector& dyda, int ma) {
    y = 0.0;
    // Parameters come in pairs, amplitude then rate. For the pair (2, -0.5) at x = 2, e is about
    // 0.368, y gains 0.736 and the derivatives are 0.368 and 1.47.
    for (int k = 1; k <= ma / 2; ++k) {
        const double p = a(2 * k - 1);
        const double q = a(2 * k);
        if (std::fabs(q * x) > kExponentLimit)
            err_msg("Exponential overflow", 0);
        const double e = std::exp(q * x);
        y += p * e;
        dyda(2 * k - 1) = e;
        dyda(2 * k) = p * x * e;
    }
}

}  // namespace scint
