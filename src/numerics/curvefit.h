#pragma once
// Small numerical routines for renogram curves: Cholesky inverse and solve on float arrays, a
// weighted sum-of-exponentials fit, a log-linear gamma-variate fit and a five-point smoothing.
// Plain functions without state; nothing they allocate outlives the call.

namespace scint {

// Replaces the n x n symmetric matrix held in rows 0..n-1 of a (row stride lda floats; its
// upper triangle with the diagonal is read) by its inverse, written into the lower triangle one
// row lower: element (j, k), k <= j, of the inverse lands at a[(j + 1) * lda + k], so the array
// needs n + 1 rows. The upper triangle of the input is left as it was. Returns 1 (the array
// partly overwritten) when the matrix is not positive definite or n < 1 or lda < n, else 0.
int cholinv(int n, float* a, int lda);

// Solves A X = B by cholinv: A as for cholinv, the nrhs right-hand sides in columns
// n..n + nrhs - 1 of rows 0..n-1 (lda >= n + nrhs), replaced by the solutions. The inverse
// stays in the lower triangle. Returns 1 when A is not positive definite, else 0.
int cholsol(int n, int nrhs, float* a, int lda);

// Results of expfit.
enum ExpfitResult {
    kExpfitConverged = 0,
    kExpfitBadArguments = 1,   // nexp, nlin or the index range out of bounds
    kExpfitOverflow = 2,       // a rate times an x above 20
    kExpfitHugeNormals = 3,    // an entry of the amplitudes' normal matrix above 1e15
    kExpfitNoConvergence = 4,  // 25 accepted steps; the last step's values are returned
    kExpfitNotPositive = 5,    // a normal matrix not positive definite
};
// Whether an expfit result gives no usable fit (the caller keeps its outputs 0).
inline bool ExpfitFailed(int result) {
    return result != kExpfitConverged && result != kExpfitNoConvergence;
}

// Fits y[i] = sum over j < nexp of amp[j] exp(rate[j] x[i]), plus a constant amp[nexp] when
// nlin = nexp + 1, over i = first..last with weights w[i] (at most 5 rates and 5 amplitudes).
// rate holds the start values on entry and the fitted rates on return; amp receives the
// amplitudes. Returns an ExpfitResult; on a failure (ExpfitFailed) amp[0..nlin-1] are 0 and
// rate holds the rates of the last accepted step (the start values when none was).
int expfit(int first, int last, int nexp, int nlin, const float* x, const float* y, const float* w,
           float* amp, float* rate);

// Gamma-variate fit record: t0 is input, the rest output. The curve is
// y = K (t - t0)^alpha exp(-(t - t0) * rbeta).
struct gamvpa {
    float t0;      // start time of the curve
    float K;       // scale
    float alpha;
    float rbeta;   // 1 / beta
    float sd;      // residual standard deviation of ln y
    float salpha;  // standard error of alpha
    float srbeta;  // standard error of 1 / beta
    float cov;     // covariance term of alpha and 1 / beta
};
static_assert(sizeof(gamvpa) == 32);

// Fits ln y on ln(t - t0) and t - t0 over first..last, weighted by y; points with y <= 0 or
// t <= t0 are left out. Returns false, with every output field 0, when fewer than 3 points are
// usable or the two regressors are collinear; never NaN. With exactly 3 points the fit is exact
// and the residual figures are 0.
bool gamvfit(int first, int last, const float* t, const float* y, gamvpa* p);

// One pass of a centred smoothing kernel of 2 * half + 1 weights w over in[0..n-1] into out
// (out must not be in). Near the ends the weights that fall outside are dropped and the rest
// divided by their own sum; where that sum is 0 the value is kept, and a result that is not
// finite becomes 0. Curves shorter than 2 * half points are copied unsmoothed.
void SmoothKernel(int n, const float* in, float* out, int half, const float* w);

// Copies in[0..n-1] to out and smooths out `passes` times (at least once) with the weights
// 1 2 3 2 1 (SmoothKernel). Curves shorter than 4 points are copied unsmoothed. in and out may
// be the same array.
void Smooth5p(int n, const float* in, float* out, int passes);

}  // namespace scint
