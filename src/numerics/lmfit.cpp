/*
 * Runs nonlinear least-squares fits through ALGLIB's minlm. Both public functions fill a start
 * vector, hand Minimise a residual callback and get the solution back in the same vector, which
 * Line turns into text. The kidney-curve callback receives its data through the void pointer, so
 * the RenoFit behind it must live until Minimise returns.
 */
#include "numerics/lmfit.h"

#include <cmath>
#include <optimization.h>

namespace scint {

namespace {

constexpr double kDiffStep = 0.0001;
constexpr double kStepTolerance = 1e-10;

// The residuals are themselves squares, so their derivatives vanish at the solution (-3, 3); at
// the start (0, 0) they are 90 and 9.
void SelfTestResiduals(const alglib::real_1d_array& x, alglib::real_1d_array& fi, void*) {
    fi[0] = 10.0 * std::pow(x[0] + 3.0, 2);
    fi[1] = std::pow(x[1] - 3.0, 2);
}

// What the kidney-curve residuals need, passed through the optimiser's user pointer.
struct RenoFit {
    const KidneyModelInputs* in;
    const float* kidney;
    const float* w;
};

void RenoResiduals(const alglib::real_1d_array& x, alglib::real_1d_array& fi, void* ptr) {
    const RenoFit& fit = *static_cast<const RenoFit*>(ptr);
    const float p[4] = {0.01f, float(x[0]), float(x[1]), float(x[2])};
    // Zeroed first because DTPAModel2 leaves its output untouched when it returns false; the
    // residuals are then the weighted data alone.
    float model[kRenoLMResiduals] = {};
    DTPAModel2(*fit.in, 0, kRenoLMResiduals - 1, model, 2, p);
    // The weight is applied before the optimiser squares the residual, so a weight of 2 counts
    // fourfold in the sum.
    for (int i = 0; i < kRenoLMResiduals; ++i)
        fi[i] = (double(fit.kidney[i]) - model[i]) * double(fit.w[i]);
}

// Runs minlm from x0 with n parameters and m residuals; false when ALGLIB refuses or fails.
bool Minimise(alglib::real_1d_array& x, int m,
              void (*residuals)(const alglib::real_1d_array&, alglib::real_1d_array&, void*), void* ptr) {
    try {
        alglib::minlmstate state;
        alglib::minlmreport rep;
        alglib::minlmcreatev(x.length(), m, x, kDiffStep, state);
        // The 0 means no limit on the number of iterations.
        alglib::minlmsetcond(state, kStepTolerance, 0);
        alglib::minlmoptimize(state, residuals, nullptr, ptr);
        alglib::minlmresults(state, x, rep);
        if (rep.terminationtype <= 0)
            return false;
    } catch (const alglib::ap_error&) {
        return false;
    }
    for (int j = 0; j < x.length(); ++j)
        if (!std::isfinite(x[j]))
            return false;
    return true;
}

QString Line(const alglib::real_1d_array& x) {
    return QString::fromStdString(x.tostring(2)) + QLatin1Char('\n');
}

}  // namespace

QString lmoptimizsation() {
    alglib::real_1d_array x;
    x.setlength(2);
    x[0] = 0.0;
    x[1] = 0.0;
    if (!Minimise(x, 2, SelfTestResiduals, nullptr))
        return {};
    return Line(x);
}

bool renolmoptimizsation(const KidneyModelInputs& in, const float* kidney, const float* w, float* p, QString* text) {
    if (text)
        text->clear();
    if (!kidney || !w || !p || !in.x)
        return false;
    for (int i = 0; i < kRenoLMResiduals; ++i)
        if (!std::isfinite(kidney[i]) || !std::isfinite(w[i]))
            return false;
    // The optimiser works on this copy, which Minimise may already have overwritten when it
    // returns false; p is written after success alone.
    alglib::real_1d_array x;
    x.setlength(3);
    for (int j = 0; j < 3; ++j)
        x[j] = p[j + 1];
    RenoFit fit{&in, kidney, w};
    if (!Minimise(x, kRenoLMResiduals, RenoResiduals, &fit))
        return false;
    for (int j = 0; j < 3; ++j)
        p[j + 1] = float(x[j]);
    if (text)
        *text = Line(x);
    return true;
}

}  // namespace scint
