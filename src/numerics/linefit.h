#pragma once
// Least-squares straight lines: CXlfit (y = a + b x on 1-based vectors, with or without
// standard deviations) and LinearRegression (a weighted line over a stretch of float arrays).
#include "numerics/cxvector.h"

namespace scint {

class CXlfit {
public:
    CXlfit() = default;
    // Fits at once. sig is read only when mwt is 1. ok() is false when the line is not
    // determined (no points, all x equal, a zero or negative weight sum); a and b are 0 then.
    CXlfit(const CXvector& x, const CXvector& y, const CXvector& sig, int mwt);

    double get_a() const { return a_; }
    double get_b() const { return b_; }
    double get_chisq() const { return chi2_; }
    bool ok() const { return ok_; }

private:
    CXvector x_, y_, sig_;
    int ndata_ = 0;
    int mwt_ = 0;
    double a_ = 0.0;
    double b_ = 0.0;
    double chi2_ = 0.0;
    bool ok_ = false;
};

struct linregpa {
    float xm;      // weighted mean of x
    float ym;      // weighted mean of y
    float slope;   // the fitted line is y = ym + slope (x - xm)
    float s;       // residual standard deviation, n - 2 degrees of freedom
    float sn;      // s / sqrt(n)
    float sb;      // s / sqrt(sum w (x - xm)^2)
};

// Fits over x[first..last] (array positions) with weights w. Nothing is reported: too few
// points, a zero weight sum or a constant x leave NaN or infinity in the affected fields.
void LinearRegression(int first, int last, const float* x, const float* y, const float* w,
                      linregpa* result);

}  // namespace scint
