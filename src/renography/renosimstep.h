#pragma once
// The simulation step of the renography simulator: from each kidney's RPF, extraction, urine
// flow and pelvic volumes to the plasma curve, the retention curves and the renograms of both
// kidneys over 20 minutes in 10-second points. The window runs it on every change of a control
// and draws what it leaves in RenosimCurves.
#include "renography/renosimmodel.h"

#include <array>

namespace scint {

// The inputs of one kidney as the window's controls give them.
struct KidneyControls {
    float rpf = 300.0f;          // renal plasma flow, ml/min
    float extraction = 0.18f;    // fraction of the plasma flow extracted
    float urineFlow = 2.0f;      // ml/min
    float pelvisVolume = 3.0f;   // ml
    float pelvisVolume2 = 0.0f;  // ml; 0: one pelvic compartment
};

// Parenchymal transit t1 = t1Coefficient / UF + t1Offset, t2 = t2Coefficient / UF + 1.51.
struct TransitConstants {
    float t1Offset = 1.5f;
    float t1Coefficient = 2.0f;
    float t2Coefficient = 3.0f;
};

// A kidney's transport: fraction f0, transit t1 to t2, pelvic MTT 1 and 2 (minutes), share.
struct TransportRecord {
    float f0 = 0.0f, t1 = 0.0f, t2 = 0.0f, mtt1 = 0.0f, mtt2 = 0.0f, share = 0.0f;
};

// The lowest urine flow the step computes with, ml/min (any lower flow retains everything for
// the 20 minutes just as this one does).
inline constexpr float kMinUrineFlow = 0.01f;
// The largest value of any input the step computes with; a range typed beyond it stays usable.
inline constexpr float kMaxControlValue = 1.0e6f;
// Pelvic transit times beyond this (minutes) are all "nothing leaves within 20 minutes".
inline constexpr float kMaxPelvicMTT = 1.0e7f;

// The transport for a urine flow and pelvic volumes: with a second volume both compartments
// take half the flow (MTT = 2 V / UF), else MTT 1 = V / UF and MTT 2 = 0.
TransportRecord TransportFromFlow(float urineFlow, float pelvisVolume, float pelvisVolume2,
                                  const TransitConstants& c);

struct RenosimInputs {
    KidneyControls kidney[2];  // 0 right, 1 left
    int selected = 0;
    TransitConstants transit;
    PlasmaConstants plasma;
};

struct RenosimCurves {
    static constexpr int kPoints = 120;  // 20 minutes, one point per 10 seconds
    std::array<float, kPoints> t{};      // minutes
    std::array<float, kPoints + 1> model[2]{};  // type-2 kidney curves, % of H
    std::array<float, kPoints> retention[2]{};  // %
    std::array<float, kPoints> renogram[2]{};   // % of the larger renogram's maximum
    std::array<float, kPoints> plasma{};        // % of H
    float H = 0.0f;  // the common maximum of the kidney curves and the plasma, at least 10
    PlasmaKinetics kinetics;
    TransportRecord transport[2];
    KidneyControls used[2];  // the inputs as computed with (negatives as 0, limits applied)
};

// One step: plasma kinetics, transport, the kidney curves, retention curves and renograms.
// Sets the model state's uptake records, kinetics and current kidney (the selected one).
void SimulateRenograms(const RenosimInputs& in, RenographyData& d, RenosimCurves& out);

}  // namespace scint
