#pragma once
// Levenberg-Marquardt least squares with per-parameter fit flags, Gauss-Jordan elimination
// and covariance sorting; a model is a class derived from CXmarqmin. CXexpfit fits a sum of
// exponentials y = sum a[2k-1] exp(a[2k] x).
#include "numerics/cxvector.h"

#include <memory>

namespace scint {

class CXmarqmin {
public:
    // Copies the data (x, y, sig indexed 1..ndata), the starting parameters and the flags
    // (indexed 1..ma; non-zero = fitted).
    CXmarqmin(const CXvector& x, const CXvector& y, const CXvector& sig, const CXvector& a,
              const CXivector& ia);
    virtual ~CXmarqmin();
    CXmarqmin(const CXmarqmin&) = delete;
    CXmarqmin& operator=(const CXmarqmin&) = delete;

    // The model value y at x and its partial derivatives dyda[1..ma].
    virtual void funcs(double& x, double& y, CXvector& a, CXvector& dyda, int ma) = 0;

    // Runs the minimisation: 1 when it ended by the stopping rule, 0 when a linear system
    // was singular or the data cannot determine the parameters (fewer points than
    // parameters, nothing to fit). On 0 the parameters are those of the last accepted step.
    int do_nl_regression();

    const CXvector& get_parameters() const { return a_; }
    double get_chisquare() const { return chisq_; }
    int get_fit_step() const { return step_; }
    bool fit_done() const { return done_ != 0; }
    // Covariance of the last minimisation (rows and columns 1..ma); zero for fixed parameters.
    const CXmatrix& get_covariance() const { return covar_; }

    void err_msg(const char*, int) {}

protected:
    CXmarqmin();
    void init(const CXvector& x, const CXvector& y, const CXvector& sig, const CXvector& a,
              const CXivector& ia);

    void mrqcof(CXvector& a, CXivector& ia, CXmatrix& alpha, CXvector& beta, double& chisq);
    int fit(CXvector& a, CXivector& ia, CXmatrix& covar, CXmatrix& alpha, double& chisq,
            double& alamda);
    static int gaussj(CXmatrix& a, CXmatrix& b, int n);
    void covsrt(CXmatrix& covar, CXivector& ia);
    static void swap(double& p, double& q) { std::swap(p, q); }

    int done_ = 1;

private:
    // Work state of one minimisation, made by its first fit call and dropped by its last.
    struct Work;

    CXvector x_, y_, sig_, a_;
    CXivector ia_;
    int ndata_ = 0;
    int ma_ = 0;
    int mfit_ = 0;
    double chisq_ = 0.0;
    CXmatrix covar_{1, 0, 1, 0, QString()};
    CXmatrix alpha_{1, 0, 1, 0, QString()};
    int step_ = 0;
    std::unique_ptr<Work> work_;
};

class CXexpfit : public CXmarqmin {
public:
    CXexpfit() = default;
    // Fits at once; fit_done() tells whether the minimisation ended by its stopping rule.
    CXexpfit(const CXvector& x, const CXvector& y, const CXvector& sig, const CXvector& a,
             const CXivector& ia);
    void funcs(double& x, double& y, CXvector& a, CXvector& dyda, int ma) override;
    // Runs the minimisation again.
    void start_nl_regression();
};

}  // namespace scint
