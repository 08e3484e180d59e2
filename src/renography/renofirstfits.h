#pragma once
// The per-kidney computations of the kidney uptake, circulation and transport dialogs, as plain
// functions over the analysis: the Rutland-Patlak uptake with its automatic window, the
// circulation fit and the transport fit, with what each stores. The dialogs draw around them.
#include "numerics/linefit.h"
#include "renography/renodata.h"

#include <array>
#include <optional>

namespace scint {

class ScratchpadRegisters;

using RenoCurve = std::array<float, kRenoCurvePoints>;

// The Patlak plot's inputs over the phase-2 points: X[i] the plasma integral up to point i
// (first pass included), P the plasma curve, Q the extravascular reference curve, x = X / P the
// Patlak abscissa and w its weight (0 where the plasma curve gives no abscissa).
struct PatlakData {
    int n = 0;
    RenoCurve X{}, P{}, Q{}, x{}, w{};
};
PatlakData PatlakDataOf(const DTPARenographyData& data);

// The Patlak ordinates (kidney - f Q) / P of a kidney curve with extravascular factor f.
void PatlakOrdinates(const PatlakData& pd, const float* kidney, float f, float* y);

// The automatic window of a kidney whose window end is 0: from the blood peak time on, the end
// with the steepest slope among windows whose slope has a relative SD of at most 8 %, else the
// end of the smallest relative SD. A start of 55 or later gives (start, start + 5) without a
// search; candidate ends reach index 59 at most, and never past lastIndex (the last phase-2
// index the analysis uses, lastFrame - 61).
renouptakewindow AutoPatlakWindow(const PatlakData& pd, const float* y, float bloodPeakTime, int lastIndex);

struct PatlakFit {
    bool ok = false;       // the regression had enough points
    linregpa line{};       // the regression (fields 0 when not ok)
    float slope = 0.0f;    // the regression's slope
    // What is stored and shown: the slope as the uptake constant and its GFR, both 0 unless the
    // slope is positive.
    float uptakeConstant = 0.0f;
    float intercept = 0.0f;
    float gfr = 0.0f;
    float sdPercent = 0.0f;
    RenoCurve corrected{};  // max(0, kidney - a P - f Q)
};
// The regression over start..end and the corrected kidney curve.
PatlakFit CalUIFit(const PatlakData& pd, const float* kidney, const float* y, float f, int start, int end,
                   float gfrFactor);

// Below this share of both kidneys' uptake a kidney's uptake is not measurable: noise on the
// Patlak points of a kidney without function gives a small positive slope.
constexpr float kMeasurableUptakeShare = 0.02f;
// Whether a fit measures an uptake: a positive slope of at least twice its standard error
// and, beside another present kidney of uptake otherUptake (its slope), at least 2 % of both.
bool UptakeMeasurable(const PatlakFit& fit, std::optional<float> otherUptake);
// A fit that measures no uptake as the uptake function stores it, as it does a slope that is
// not positive: uptake constant, GFR and SD 0, the intercept the mean ordinate, and the kidney
// curve corrected by that.
PatlakFit WithoutUptake(const PatlakData& pd, const float* kidney, float f, PatlakFit fit);

// The text of register 78 (right) or 79 (left): the share of the uptake that has left the
// kidney by 20 minutes (at the last point of a shorter study); empty when there is no uptake.
QString RemovedShareText(const DTPARenographyData& data, const PatlakData& pd, const PatlakFit& fit);

// One kidney's Patlak points: its curve (slot k + 1), background (slot k + 5) and ordinates.
struct UptakeKidney {
    RenoCurve kidney{}, background{}, y{};
    float f = 0.0f;  // the kidney's extravascular factor
};
UptakeKidney UptakeKidneyOf(const DTPARenographyData& data, const PatlakData& pd, int k);
// The kidney's window: the stored one, or the automatic one when its end is 0.
renouptakewindow UptakeWindow(const DTPARenographyData& data, const PatlakData& pd, const UptakeKidney& u,
                              renouptakewindow stored);
// The uptake function's results of kidney k into the analysis: window, Patlak intercept, uptake
// constant and GFR; in the default transport mode also register 78 or 79.
void StoreUptake(DTPARenographyData& data, ScratchpadRegisters& registers, const PatlakData& pd, int k,
                 renouptakewindow window, const PatlakFit& fit);
// One kidney of the uptake function: its Patlak points, its window, the window's regression
// and what is stored of it.
struct UptakeKidneyFit {
    UptakeKidney points;
    renouptakewindow window;
    PatlakFit regression;  // as it came out
    PatlakFit fit;         // as stored and shown: without uptake when it measures none
    bool computed = false;
};
using UptakeKidneys = std::array<UptakeKidneyFit, 2>;
// Kidney k's regression over its window (kept inside the phase-2 points), then the uptake of
// each computed kidney stored (StoreUptake), kidney k last: whether a kidney measures an uptake
// depends on the other's.
void FitUptakeWindow(DTPARenographyData& data, ScratchpadRegisters& registers, const PatlakData& pd,
                     UptakeKidneys& kidneys, int k, float gfrFactor);
// Kidney k (present) from its curves: its Patlak points and its window (the one it holds, or the
// automatic one when that ends at 0), then FitUptakeWindow.
void FitUptakeKidney(DTPARenographyData& data, ScratchpadRegisters& registers, const PatlakData& pd,
                     UptakeKidneys& kidneys, int k, float gfrFactor);

// The transport dialog's own Patlak correction of kidney k over a window (transport mode set):
// the fit, and stored the transport uptake, the corrected curve (slot 17 or 18) and register 78
// or 79.
PatlakFit TransportPatlak(DTPARenographyData& data, ScratchpadRegisters& registers, const PatlakData& pd, int k,
                          renouptakewindow window, float gfrFactor);

// The circulation dialog's curves of kidney k on closing: the model curve into slot 97 or 98 and
// the first-pass retention (the impulse response of type 8) into slot 105 or 106.
void StoreCirculationCurves(DTPARenographyData& data, int k, const float* model);
// The transport dialog's curves of kidney k on closing: the model curve into slot 25 or 26 and
// the retention curve into slot 33 or 34; zeros for a kidney without uptake, whose transport is
// not fitted.
void StoreTransportCurves(DTPARenographyData& data, int k, const float* model);

// The transport dialog's first-processing step for kidney k: with the transport mode set the
// Patlak correction over the stored window first, then the automatic fit of the kidney curve
// (skipped for a kidney without uptake); the model curve into *model.
void FitTransportKidney(DTPARenographyData& data, ScratchpadRegisters& registers, const PatlakData& pd, int k,
                        float* model);

}  // namespace scint
