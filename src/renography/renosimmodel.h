#pragma once
// The renography simulator's model: renograms computed from physiological parameters instead of
// measured. A two-compartment plasma after a bolus, and per kidney its renal plasma flow,
// extraction, urine flow and one or two pelvic volumes, from which the transit times of the
// kidney model family follow. Plain C++: the simulator window only reads controls, runs the step
// and draws what it returns. Each window owns its model state; nothing here is global.
#include "numerics/kidneymodel.h"
#include "renography/renorecords.h"

#include <array>
#include <cstdint>

namespace scint {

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

    renowindowparam windows;
    renocorrparam corrFactors;
    renoplasmaparam plasma;
    renocircparam circulation[2];
    renocircparam* curCirculation = &circulation[0];
    renouptakeparam uptake[2];
    renouptakeparam* curUptake = &uptake[0];
    renotransportparam transport[2];
    renotransportparam* curTransport = &transport[0];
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
