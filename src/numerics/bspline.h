#pragma once
// Weighted least-squares cubic spline on given knots, fitted by square-root-free Givens
// rotations into a banded triangular system. Callers sample the fitted curve at the integer
// abscissae first..last.
namespace scint {

// Fits points first..last of x, y with weights w (points with w <= 0 are left out) by a
// cubic spline over k intervals whose boundaries are knots[2 .. k + 2] (strictly increasing);
// knots needs k + 5 entries, the routine fills entries 0, 1, k + 3 and k + 4. Writes
// yfit[i] = s(i) for i = first..last and, when coef is given, the k + 3 coefficients.
// Returns the weighted residual sum of squares, or -1 when the spline is not determined
// (k < 1, knots not increasing, no weighted point under one of the B-splines); yfit and coef
// are then 0.
double bspline(short first, short last, short k, const float* x, const float* y, float* yfit,
               const float* w, double* knots, double* coef = nullptr);

// The spline of k intervals with the completed knot array and its k + 3 coefficients at x;
// beyond the outer boundaries the end pieces are extended.
float fudfbs(double x, const double* knots, const double* coef, int k);

}  // namespace scint
