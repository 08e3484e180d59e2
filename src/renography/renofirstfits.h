#pragma once
// What the kidney uptake, circulation and transport dialogs compute by themselves during the
// first processing, as plain functions over the analysis: the Rutland-Patlak uptake of each
// kidney with its automatic window, the automatic circulation fit and the automatic transport
// fit, with the curves each dialog stores when it closes. The dialogs draw around these.
#include "numerics/linefit.h"
#include "renography/renodata.h"

#include <array>

namespace scint {

class ScratchpadRegisters;

// The Patlak plot's inputs over the phase-2 points: X[i] the plasma integral up to point i
// (first pass included), P the plasma curve, Q the extravascular reference curve, x = X / P the
// Patlak abscissa and w its weight (0 where the plasma curve gives no abscissa).
struct PatlakData {
    int n = 0;
    std::array<float, kRenoCurvePoints> X{}, P{}, Q{}, x{}, w{};
};
PatlakData PatlakDataOf(const DTPARenographyData& data);

// The Patlak ordinates (kidney - f Q) / P of a kidney curve with extravascular factor f.
void PatlakOrdinates(const PatlakData& pd, const float* kidney, float f, float* y);

// The automatic window of a kidney whose window end is 0: from the blood peak time on, the end
// with the steepest slope among windows whose slope has a relative SD of at most 8 %, else the
// end of the smallest relative SD.
renouptakewindow AutoPatlakWindow(const PatlakData& pd, const float* y, float bloodPeakTime);

struct PatlakFit {
    bool ok = false;       // the regression had enough points
    linregpa line{};       // the regression (fields 0 when not ok)
    float slope = 0.0f;    // the uptake constant
    float intercept = 0.0f;
    float gfr = 0.0f;      // 0 unless the slope is positive
    float sdPercent = 0.0f;
    std::array<float, kRenoCurvePoints> corrected{};  // max(0, kidney - a P - f Q)
};
// The regression over start..end and the corrected kidney curve.
PatlakFit CalUIFit(const PatlakData& pd, const float* kidney, const float* y, float f, int start, int end,
                   float gfrFactor);

// The text of register 78 (right) or 79 (left): the share of the uptake that has left the
// kidney by 20 minutes (at the last point of a shorter study); empty when there is no uptake.
QString RemovedShareText(const DTPARenographyData& data, const PatlakData& pd, const PatlakFit& fit);

// The uptake dialog in first processing: both present kidneys, windows chosen automatically
// where none is stored; writes the windows, intercepts, uptake constants and GFRs, the corrected
// kidney curves (slots 17, 18) and, in the default transport mode, registers 78 and 79.
void RunUptakeFits(DTPARenographyData& data, ScratchpadRegisters& registers);
// The circulation dialog in first processing: the automatic fit of both present kidneys, their
// model curves (slots 97, 98) and first-pass retention curves (slots 105, 106).
void RunCirculationFits(DTPARenographyData& data);
// The transport dialog in first processing: the automatic fit of both present kidneys, their
// model curves (slots 25, 26) and retention curves (slots 33, 34). With the transport mode set
// it redoes the Patlak correction of each kidney first (transport uptake, slots 17/18,
// registers 78/79).
void RunTransportFits(DTPARenographyData& data, ScratchpadRegisters& registers);

}  // namespace scint
