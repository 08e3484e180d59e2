#pragma once
// Downhill simplex (Nelder-Mead) over at most five parameters, with the objective as a callable
// so that the fit's data travel with it rather than through a global.
#include <functional>

namespace scint {

// The objective evaluates the parameters p[0..n-1] (over first..last of y, out and w, with the
// model type) and stores its value in p[n].
using SimplexObjective = std::function<void(int first, int last, const float* y, float* out, const float* w,
                                            int type, int n, float* p)>;

constexpr int kSimplexMaxParameters = 5;

// Minimises the objective over p[0..n-1] from the start values in p, with the start steps
// step[0..n-1] and the relative tolerances tol[0..n] (the last for the objective's value).
// On return p[0..n-1] hold the mean of the final vertices and p[n] the mean of their objective
// values (the objective is not evaluated at the mean). Stops when converged or after
// maxIter + 1 iterations. Returns the number of iterations made, or -1 (p unchanged) when n is
// outside 1..5 or an argument is missing.
int simplex(int first, int last, const float* y, float* out, const float* w, const SimplexObjective& objective,
            int type, int n, int maxIter, float* p, const float* step, const float* tol);

// The simplex from p, restarted from its result while that still lowers the objective: one run
// stops where its vertices have shrunk to the tolerances or at its iteration limit, which in a
// long shallow valley is short of the minimum. The objective is evaluated at each run's result
// (the simplex returns its vertices' mean, not a point it evaluated); p receives the best point
// and its objective in p[n].
void SimplexToConvergence(int first, int last, const float* y, float* out, const float* w,
                          const SimplexObjective& objective, int type, int n, float* p, const float* step,
                          const float* tol);

// The convergence test of one column (a parameter or the objective) over the vertices:
// true when (highest - lowest) / highest does not exceed tol. The ratio keeps its sign, so a
// negative highest value passes; a highest value of 0 passes only with a lowest value of 0.
bool SimplexColumnConverged(float highest, float lowest, float tol);

}  // namespace scint
