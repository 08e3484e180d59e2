#pragma once
// The renography simulator's model: renograms computed from physiological parameters instead of
// measured. A two-compartment plasma after a bolus, and per kidney its renal plasma flow,
// extraction, urine flow and one or two pelvic volumes, from which the transit times of the
// kidney model family follow. Plain C++: the simulator window only reads controls, runs the step
// and draws what it returns. Each window owns its model state; nothing here is global.
#include "numerics/kidneymodel.h"

#include <array>
#include <cstdint>

namespace scint {

namespace renosim {

// The parameter records of the renography analysis, field for field, so the model family reads
// the simulator's state as it reads an analysis.
struct renowindowparam {
    int32_t firstPass[8][3] = {};  // appearance, fitStart, fitEnd
    int32_t spare1[4] = {};
    int32_t uptakeWindow[2][2] = {};
    int32_t spare2[2] = {};
};

struct renocorrparam {
    float patlakIntercept[2] = {};
    float extravascular[2] = {};
    float lungScale = 0.0f, heartExtravascular = 0.0f, lungShift = 0.0f, bloodCalibration = 0.0f;
};

struct renoplasmaparam {
    float bloodPeakTime = 0.0f, bolus = 0.0f, peakPart1 = 0.0f, peakPart2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, l1 = 0.0f, l2 = 0.0f;
};

struct renocircparam {
    int32_t fitStart = 0, fitEnd = 0;
    float delay = 0.0f, spare1 = 0.0f, plateau = 0.0f, spare2 = 0.0f, tailTime = 0.0f, spare3 = 0.0f;
    float extraction = 0.0f, spare4 = 0.0f, scale = 0.0f, scaleError = 0.0f;
};

struct renouptakeparam {
    float kidneyPeakTime = 0.0f, uptakeConstant = 0.0f, spare1 = 0.0f, spare2 = 0.0f, spare3 = 0.0f;
    float gfr = 0.0f, spare4 = 0.0f, rpf = 0.0f, spare5 = 0.0f, spare6 = 0.0f, spare7 = 0.0f;
    float gfrByFraction = 0.0f, gfrByFractionError = 0.0f, filtrationFraction = 0.0f, spare8 = 0.0f;
};

struct renotransportparam {
    float fraction = 0.0f, spare1 = 0.0f, pelvis2MTT = 0.0f, pelvis2Share = 0.0f, transportUptake = 0.0f;
    float spare2 = 0.0f, t1 = 0.0f, spare3 = 0.0f, t2 = 0.0f, spare4 = 0.0f, pelvisMTT = 0.0f;
    float spare5 = 0.0f, spare6 = 0.0f;
};

}  // namespace renosim

// The plasma's fixed quantities.
struct PlasmaConstants {
    float Dosis = 1.0e6f;  // injected dose
    float Vpl = 3000.0f;   // plasma volume, ml
    float Vcpl = 1000.0f;  // initial distribution volume of the bolus, ml
    float Ve = 5000.0f;    // extravascular volume, ml
    float Fi = 1500.0f;    // exchange flow between plasma and extravascular space, ml/min
};

// The two-compartment plasma for a renal clearance: rates per minute, amplitudes per ml.
// P(t) = a11 exp(-b11 t) + a22 exp(-b22 t); a00 is the bolus in its first distribution volume.
struct PlasmaKinetics {
    float Lvk = 0.0f, Lve = 0.0f, Lev = 0.0f;
    float a00 = 0.0f, a11 = 0.0f, a22 = 0.0f;
    float b11 = 0.0f, b22 = 0.0f;
};

// clearance = the sum over both kidneys of RPF x extraction, ml/min. b11 and b22 are the
// negated eigenvalues of the rate matrix [[-(Lvk + Lve), Lev], [Lve, -Lev]]; the smaller is taken
// in the form that keeps its precision when Lvk is small (and is 0 when Lvk is 0).
PlasmaKinetics ComputePlasmaKinetics(const PlasmaConstants& c, double clearance);
double PlasmaConcentration(const PlasmaKinetics& k, double t);

// The simulator's model state: the analysis' parameter records without a study, and five work
// arrays (0 the time axis, 3 the reference curve, 4 the weights).
class RenographyData {
public:
    static constexpr int kWorkLength = 256;
    static constexpr int kWorkArrays = 5;

    RenographyData();
    RenographyData(const RenographyData&) = delete;
    RenographyData& operator=(const RenographyData&) = delete;

    // The starting values of every record and work array; always true.
    bool InitData();

    // Makes kidney (0 right, 1 left) the one the current records point at.
    void SelectKidney(int kidney);

    // The transport of one kidney on the simulator's plasma: evaluates the one-compartment kidney
    // curve (type 2) with par[0..3] = f0, t1, t2, pelvic MTT over points 0..120 into out (121
    // values), stores them in the kidney's transport record, and par[4] = the root of the
    // weighted squared distance to the reference curve, divided by 120. mode and y are not used.
    void CalKitr(int mode, int kidney, const float* y, float* out, float* par);

    // The model family's inputs (the simulator's family) from the current records, the plasma
    // record and the work arrays.
    KidneyModelInputs ModelInputs();

    renosim::renowindowparam windows;
    renosim::renocorrparam corrFactors;
    renosim::renoplasmaparam plasma;
    renosim::renocircparam circulation[2];
    renosim::renocircparam* curCirculation = &circulation[0];
    renosim::renouptakeparam uptake[2];
    renosim::renouptakeparam* curUptake = &uptake[0];
    renosim::renotransportparam transport[2];
    renosim::renotransportparam* curTransport = &transport[0];
    int curKidney = 0;
    std::array<std::array<float, kWorkLength>, kWorkArrays> work{};

    // The plasma of the last simulation step, which CalKitr hands the model.
    PlasmaKinetics kinetics;
};

// The simulator's model family on a model state: types 0 to 8 (others leave out untouched and
// give false); type 2 driven by the uptake constant of the current uptake record. Type 7's
// height fit goes into the current circulation and uptake records, as in the analysis.
bool DTPAModel(RenographyData& d, int first, int last, float* out, int type, const float* p);

}  // namespace scint
