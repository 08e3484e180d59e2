/*
 * Measures each kidney's uptake as the slope of a line through its Patlak points, and stores the
 * curves that the circulation and transport models give. PatlakDataOf builds the points both
 * kidneys share, UptakeKidneyOf adds one kidney's curve and ordinates, and CalUIFit turns a window
 * of them into a regression and a corrected curve. The uptake path weighs the two kidneys against
 * each other before storing, while the transport path stores its fit directly and passes the
 * corrected curve on to the kidney model. Results go into the analysis object, and the storing
 * functions also change its current kidney.
 */
#include "renography/renofirstfits.h"

#include "platform/numbers.h"
#include "protocol/scratchpad.h"

#include <algorithm>
#include <cmath>

namespace scint {

namespace {

constexpr int kLastWindowIndex = 59;

// A weighted regression over first..last that says whether it means anything: at least three
// weighted points and finite figures.
bool Regression(int first, int last, const float* x, const float* y, const float* w, linregpa* r) {
    *r = {};
    // Points of weight 0 are not counted, so a long window can still fail; *r then stays zeroed.
    int points = 0;
    for (int i = first; i <= last; ++i)
        if (w[i] > 0.0f) ++points;
    if (points < 3) return false;
    linregpa fit{};
    LinearRegression(first, last, x, y, w, &fit);
    if (!std::isfinite(fit.slope) || !std::isfinite(fit.xm) || !std::isfinite(fit.ym) || !std::isfinite(fit.sb)) return false;
    *r = fit;
    return true;
}

}  // namespace

PatlakData PatlakDataOf(const DTPARenographyData& data) {
    PatlakData pd;
    pd.n = data.Phase2Points();
    float I[kRenoCurvePoints];
    data.GetPlasmacurveIntegral(I);
    const float I0 = data.GetPlasmacurveIntegral();
    data.ReadCurve(35, pd.P.data());
    data.ReadCurve(36, pd.Q.data());
    for (int i = 0; i < pd.n; ++i) {
        // The same I0 is added at each point: with I0 = 50, I[i] = 30 and P = 8, X is 80 and the
        // abscissa 10.
        pd.X[size_t(i)] = I[i] + I0;
        const float p = pd.P[size_t(i)];
        // Where there is no plasma there is no Patlak point.
        const float x = p > 0.0f ? pd.X[size_t(i)] / p : 0.0f;
        // A quotient that is not finite becomes 0 with weight 0, so it cannot spoil the regression
        // sums.
        pd.x[size_t(i)] = std::isfinite(x) ? x : 0.0f;
        pd.w[size_t(i)] = (p > 0.0f && std::isfinite(x)) ? 1.0f : 0.0f;
    }
    return pd;
}

void PatlakOrdinates(const PatlakData& pd, const float* kidney, float f, float* y) {
    std::fill(y, y + kRenoCurvePoints, 0.0f);
    for (int i = 0; i < pd.n; ++i) {
        // A positive weight implies P > 0, so this test also guards the division below. Skipped
        // points keep the 0 filled in above.
        if (pd.w[size_t(i)] <= 0.0f) continue;
        const float v = (kidney[i] - f * pd.Q[size_t(i)]) / pd.P[size_t(i)];
        y[i] = std::isfinite(v) ? v : 0.0f;
    }
}

renouptakewindow AutoPatlakWindow(const PatlakData& pd, const float* y, float bloodPeakTime, int lastIndex) {
    renouptakewindow win;
    // The division is cut to a whole index: a peak time of 47 gives start 4 and a first window of
    // 4 to 9.
    win.start = std::max(0, int(bloodPeakTime / 10.0f));
    win.end = win.start + 5;
    const int lastEnd = std::min({kLastWindowIndex, lastIndex, pd.n - 1});
    // 54 is the last start whose shortest window, start + 5, still ends at index 59.
    if (win.start <= 54) {
        float bestInverse = 0.0f, bestSlope = 0.0f;
        int fallback = win.start + 5;
        for (int e = win.start + 5; e <= lastEnd; ++e) {
            linregpa r{};
            if (!Regression(win.start, e, pd.x.data(), y, pd.w.data(), &r)) continue;
            const float relative = r.slope == 0.0f ? 100000.0f : r.sb / r.slope;
            // Negative slopes give a negative inverse and never become the fallback. An exact line
            // has sb 0, and the test for 0 keeps it from dividing by zero; it can still win below.
            if (relative != 0.0f && 1.0f / relative > bestInverse) {
                bestInverse = 1.0f / relative;
                fallback = e;
            }
            // With >= the longer window wins among equal slopes. A slope of 0.010 with sb 0.0005
            // (5 %) qualifies, while 0.012 with sb 0.0012 (10 %) does not, although it is steeper.
            if (r.slope >= bestSlope && relative <= 0.08f) {
                win.end = e;
                bestSlope = r.slope;
            }
        }
        // bestSlope is still 0 only if no window passed the 8 % test, since a zero slope counts as
        // a relative SD of 100000.
        if (bestSlope <= 0.0f) win.end = fallback;
    }
    // A study with few phase-2 points keeps its window inside them.
    win.end = std::clamp(win.end, 0, std::max(0, pd.n - 1));
    win.start = std::clamp(win.start, 0, std::max(0, win.end - 1));
    return win;
}

namespace {

// max(0, kidney - a P - f Q) over the phase-2 points.
void CorrectKidney(const PatlakData& pd, const float* kidney, float f, PatlakFit& fit) {
    // Uses fit.intercept, so that must be set first. Entries from pd.n on are not written and keep
    // their value.
    for (int i = 0; i < pd.n; ++i) {
        const float v = kidney[i] - fit.intercept * pd.P[size_t(i)] - f * pd.Q[size_t(i)];
        fit.corrected[size_t(i)] = std::isfinite(v) ? std::max(0.0f, v) : 0.0f;
    }
}

}  // namespace

PatlakFit CalUIFit(const PatlakData& pd, const float* kidney, const float* y, float f, int start, int end,
                   float gfrFactor) {
    PatlakFit fit;
    // Any window is forced into the phase-2 points with start <= end. Without points both become
    // 0, where the weight is 0, and the regression fails.
    start = std::clamp(start, 0, std::max(0, pd.n - 1));
    end = std::clamp(end, start, std::max(start, pd.n - 1));
    fit.ok = Regression(start, end, pd.x.data(), y, pd.w.data(), &fit.line);
    const linregpa& r = fit.line;
    fit.slope = r.slope;
    if (fit.ok && r.slope > 0.0f) {
        fit.uptakeConstant = r.slope;
        // The line passes through the weighted means: slope 0.02, xm 10 and ym 0.5 give an
        // intercept of 0.3. An sb of 0.001 is then an SD of 5 %.
        fit.intercept = r.ym - r.slope * r.xm;
        fit.gfr = r.slope * gfrFactor;
        fit.sdPercent = r.sb / r.slope * 100.0f;
    } else {
        // Covers a flat or falling line, and a failed regression too, whose ym is 0, so that only
        // the f Q part is subtracted.
        fit.intercept = r.ym;
    }
    CorrectKidney(pd, kidney, f, fit);
    return fit;
}

bool UptakeMeasurable(const PatlakFit& fit, std::optional<float> otherUptake) {
    if (!(fit.uptakeConstant > 0.0f)) return false;
    if (fit.uptakeConstant < 2.0f * fit.line.sb) return false;
    if (!otherUptake) return true;
    // A negative uptake of the other kidney counts as 0. Beside 0.06, an uptake of 0.001 falls
    // short of 2 % of 0.061, which is 0.00122.
    const double total = double(fit.uptakeConstant) + std::max(0.0f, *otherUptake);
    return double(fit.uptakeConstant) >= kMeasurableUptakeShare * total;
}

PatlakFit WithoutUptake(const PatlakData& pd, const float* kidney, float f, PatlakFit fit) {
    // fit is the function's own copy, so the caller's regression stays as it came out; slope and
    // line are kept in the result.
    fit.uptakeConstant = fit.gfr = fit.sdPercent = 0.0f;
    fit.intercept = fit.line.ym;
    CorrectKidney(pd, kidney, f, fit);
    return fit;
}

QString RemovedShareText(const DTPARenographyData& data, const PatlakData& pd, const PatlakFit& fit) {
    if (pd.n == 0) return QString();
    // Both branches meet at 180 frames (180 - 61 = 119). The clamp below catches studies of fewer
    // than 61 frames, where the index would be negative.
    int j = data.roiData.nbrFrames <= 179 ? data.roiData.nbrFrames - 61 : 119;
    j = std::clamp(j, 0, pd.n - 1);
    const double u = double(pd.X[size_t(j)]) * fit.uptakeConstant;
    if (u == 0.0 || !std::isfinite(u)) return QString();
    // With 200 taken up and 150 left in the corrected curve the text is "25"; it turns negative
    // when the curve lies above the uptake.
    const double share = (u - fit.corrected[size_t(j)]) * 100.0 / u;
    return std::isfinite(share) ? CFormat("%.0f", share) : QString();
}

UptakeKidney UptakeKidneyOf(const DTPARenographyData& data, const PatlakData& pd, int k) {
    UptakeKidney u;
    data.ReadCurve(k + 1, u.kidney.data());
    data.ReadCurve(k + 5, u.background.data());
    u.f = data.corrFactors.extravascular[size_t(k)];
    PatlakOrdinates(pd, u.kidney.data(), u.f, u.y.data());
    return u;
}

renouptakewindow UptakeWindow(const DTPARenographyData& data, const PatlakData& pd, const UptakeKidney& u,
                              renouptakewindow stored) {
    if (stored.end != 0) return stored;
    return AutoPatlakWindow(pd, u.y.data(), data.plasma.bloodPeakTime, data.FitPoints() - 1);
}

void StoreUptake(DTPARenographyData& data, ScratchpadRegisters& registers, const PatlakData& pd, int k,
                 renouptakewindow window, const PatlakFit& fit) {
    // Must precede the writes through curUptake, which carry no kidney index of their own.
    data.SetCurrentKidney(k);
    data.windows.uptakeWindow[size_t(k)] = window;
    data.corrFactors.patlakIntercept[size_t(k)] = fit.intercept;
    data.curUptake->uptakeConstant = fit.uptakeConstant;
    data.curUptake->gfr = fit.gfr;
    // In the other transport modes TransportPatlak writes this register.
    if (data.Options().kidneytransportcalmode == 0) registers.PutSPRegister(78 + k, RemovedShareText(data, pd, fit));
}

void FitUptakeWindow(DTPARenographyData& data, ScratchpadRegisters& registers, const PatlakData& pd,
                     UptakeKidneys& kidneys, int k, float gfrFactor) {
    UptakeKidneyFit& kd = kidneys[size_t(k)];
    kd.window.end = std::clamp(kd.window.end, 0, std::max(0, pd.n - 1));
    kd.window.start = std::clamp(kd.window.start, 0, kd.window.end);
    kd.regression = CalUIFit(pd, kd.points.kidney.data(), kd.points.y.data(), kd.points.f, kd.window.start,
                             kd.window.end, gfrFactor);
    kd.computed = true;
    // The other kidney is judged again because this regression may have changed its share. Taking
    // k last leaves k the current kidney.
    for (const int j : {1 - k, k}) {
        UptakeKidneyFit& kj = kidneys[size_t(j)];
        if (!kj.computed || !data.KidneyPresent(j)) continue;
        const int o = 1 - j;
        std::optional<float> other;
        // The other's raw regression is used, not its judged fit, so the verdicts do not depend on
        // the loop order and a kidney set to 0 earlier can regain its uptake. Before the other is
        // computed, its stored uptake stands in.
        if (data.KidneyPresent(o))
            other = kidneys[size_t(o)].computed ? kidneys[size_t(o)].regression.uptakeConstant
                                                : data.uptake[size_t(o)].uptakeConstant;
        kj.fit = UptakeMeasurable(kj.regression, other)
                     ? kj.regression
                     : WithoutUptake(pd, kj.points.kidney.data(), kj.points.f, kj.regression);
        StoreUptake(data, registers, pd, j, kj.window, kj.fit);
    }
}

void FitUptakeKidney(DTPARenographyData& data, ScratchpadRegisters& registers, const PatlakData& pd,
                     UptakeKidneys& kidneys, int k, float gfrFactor) {
    UptakeKidneyFit& kd = kidneys[size_t(k)];
    kd.points = UptakeKidneyOf(data, pd, k);
    kd.window = UptakeWindow(data, pd, kd.points, kd.window);
    FitUptakeWindow(data, registers, pd, kidneys, k, gfrFactor);
}

PatlakFit TransportPatlak(DTPARenographyData& data, ScratchpadRegisters& registers, const PatlakData& pd, int k,
                          renouptakewindow window, float gfrFactor) {
    const UptakeKidney u = UptakeKidneyOf(data, pd, k);
    const PatlakFit fit = CalUIFit(pd, u.kidney.data(), u.y.data(), u.f, window.start, window.end, gfrFactor);
    data.SetCurrentKidney(k);
    // UptakeMeasurable is not asked here: a positive slope counts, however small.
    data.curTransport->transportUptake = fit.uptakeConstant;
    data.WriteCurve(17 + k, fit.corrected.data());
    registers.PutSPRegister(78 + k, RemovedShareText(data, pd, fit));
    return fit;
}

void StoreCirculationCurves(DTPARenographyData& data, int k, const float* model) {
    data.WriteCurve(97 + k, model);
    // The impulse response of the fitted kidney: what of a unit input is still there.
    data.SetCurrentKidney(k);
    const renocircparam& c = data.circulation[size_t(k)];
    const float p[3] = {c.delay, c.plateau, c.tailTime};
    // Zeroed because the model is asked for the phase-1 frames only.
    RenoCurve retention{};
    DTPAModel2(data.ModelInputs(), 0, kRenoPhase1Frames - 1, retention.data(), 8, p);
    data.WriteCurve(105 + k, retention.data());
}

void StoreTransportCurves(DTPARenographyData& data, int k, const float* model) {
    RenoCurve retention{};
    if (data.HasTransportUptake(k)) {
        data.WriteCurve(25 + k, model);
        data.RetentionCurve(k, retention.data());
    } else {
        // retention is still all zeros and serves as the blank model curve, replacing what an
        // earlier fit left in the slots.
        data.WriteCurve(25 + k, retention.data());
    }
    data.WriteCurve(33 + k, retention.data());
}

void FitTransportKidney(DTPARenographyData& data, ScratchpadRegisters& registers, const PatlakData& pd, int k,
                        float* model) {
    // Done before the early returns, so the caller gets a flat zero curve when nothing is fitted.
    std::fill(model, model + kRenoCurvePoints, 0.0f);
    if (!data.KidneyPresent(k) || pd.n == 0) return;
    if (data.Options().kidneytransportcalmode != 0) {
        // The transport mode measures the uptake that drives the kidney model itself.
        const renouptakewindow window =
            UptakeWindow(data, pd, UptakeKidneyOf(data, pd, k), data.windows.uptakeWindow[size_t(k)]);
        TransportPatlak(data, registers, pd, k, window, data.GetUItoGFRfactor(registers));
    }
    // Without uptake the kidney model is no curve at all: nothing to fit.
    if (!data.HasTransportUptake(k)) return;
    RenoCurve kidney{};
    // With the transport mode set, TransportPatlak has just written this slot, so the read must
    // stay after it.
    data.ReadCurve(17 + k, kidney.data());
    float par[7] = {};
    data.CalKitr(0, k, kidney.data(), model, par);
}

}  // namespace scint
