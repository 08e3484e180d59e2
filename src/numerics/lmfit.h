#pragma once
// Levenberg-Marquardt fits on ALGLIB's minlm optimiser (numerical derivatives): its self-test
// and the fit of the kidney curve's transit times.
#include "numerics/kidneymodel.h"

#include <QString>

namespace scint {

// The optimiser's self-test: from x = (0, 0) the residuals 10 (x0 + 3)^2 and (x1 - 3)^2; the
// solution with two decimals and a line break, "[-3.00,3.00]\n".
QString lmoptimizsation();

constexpr int kRenoLMResiduals = 60;

// Fits t1, t2 and the pelvic MTT of the kidney curve of type 2 (f0 fixed at 0.01, driven by the
// uptake constant that in.kidneyCurveUptake names) to kidney[0..59] on the time axis in.x, with
// the residuals (kidney[i] - model[i]) w[i], i = 0..59. Reads the start values from p[1], p[2],
// p[3] and returns the solution there, and in *text (when given) as "[t1,t2,mtt]\n" with two
// decimals. Returns false, p unchanged and *text empty, when the optimiser fails or an input
// is missing.
bool renolmoptimizsation(const KidneyModelInputs& in, const float* kidney, const float* w, float* p,
                         QString* text = nullptr);

}  // namespace scint
