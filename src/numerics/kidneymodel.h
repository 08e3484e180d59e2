#pragma once
// The kidney model family: closed-form renogram curves from physiological parameters, shared by
// the renography analysis and the renography simulator. Inputs are plain numbers (the caller
// maps its records onto them); the first-pass height fit of type 7 comes back in a struct.
//
// Types and their parameters p[] (times in the unit of the caller's x axis):
//   0  hyperbola                       amplitude, half-value x
//   1  kidney curve, stored transport  pelvic MTT (f0, t1, t2 from the inputs)
//   2  kidney curve, one pelvic compartment            f0, t1, t2, MTT
//   3  retention, one pelvic compartment               f0, t1, t2, MTT
//   4  retention, two equal pelvic compartments        f0, t1, t2, MTT 1, MTT 2
//   5  gamma variate in peak form      t0, time to peak after t0, time to peak + beta, height
//   6  first-pass kidney curve, stored height          delay, plateau, tail time
//   7  first-pass kidney curve, least-squares height   delay, plateau, tail time
//   8  first-pass impulse response (height 1)          delay, plateau, tail time
//   12 kidney curve, two pelvic compartments           f0, t1, t2, MTT 1, MTT 2, share of 2
//   13 retention, two pelvic compartments              f0, t1, t2, MTT 1, MTT 2, share of 2
// Types 6 to 8 work on the 1-second axis of the first pass, i = 0..59, whatever first/last say.
#include "numerics/simplex.h"

namespace scint {

constexpr int kFirstPassPoints = 60;
// Types 6 to 8 are no curve (all zero) with a plateau or tail time below this (s).
constexpr float kFirstPassFloor = 0.2f;

// Which uptake constant drives the kidney curves of types 2 and 12.
enum class KidneyCurveUptake {
    TransportUptake,  // the uptake measured by the transport fit
    UptakeConstant,   // the Patlak uptake constant
};

// The analysis has every type; the simulator's family lacks types 12 and 13 and always drives
// type 2 by the uptake constant.
enum class KidneyModelFamily { Analysis, Simulator };

struct KidneyModelInputs {
    const float* x = nullptr;  // time axis, read at first..last (types 0 to 5, 12, 13)
    // Plasma: a bolus step C1 at t = 0, then C2 exp(-l1 t) + C3 exp(-l2 t).
    float bolus = 0.0f, peakPart1 = 0.0f, peakPart2 = 0.0f, l1 = 0.0f, l2 = 0.0f;
    // The current kidney's uptake record.
    float uptakeConstant = 0.0f, gfr = 0.0f;
    // The current kidney's transport record (type 1 reads f0, t1, t2 from here).
    float transportUptake = 0.0f, fraction = 0.0f, t1 = 0.0f, t2 = 0.0f;
    // The current kidney's circulation record (types 6 to 8); fit window of type 7.
    int fitStart = 0, fitEnd = 0;
    float scale = 0.0f, extraction = 0.0f;
    const float* blood = nullptr;     // 60 values: blood curve (types 6, 7)
    const float* measured = nullptr;  // 60 values: measured first-pass curve (type 7)
    float* impulse = nullptr;         // optional 60 values: receives the impulse response (6 to 8)
    KidneyCurveUptake kidneyCurveUptake = KidneyCurveUptake::TransportUptake;
    KidneyModelFamily family = KidneyModelFamily::Analysis;
    // Type 7: the tail level follows from this evaluation's own height (extraction = uptake /
    // (60 x height), so the tail is uptakeConstant / 60 whatever the height) instead of the
    // stored `extraction`, which makes the evaluation a function of its parameters alone. A
    // kidney without uptake keeps the fallback level 0.1. The height is then kept where the
    // model means something: not below the tail level (an extraction of at most 1), nor below 0.
    bool tailFromUptake = false;
};

// The least-squares height of type 7 and what follows from it, for the current kidney's
// circulation and uptake records. A quotient whose divisor is 0 is given as 0.
struct FirstPassFit {
    bool evaluated = false;  // false when type 7 did not reach its height fit
    float scale = 0.0f;
    float rpf = 0.0f;                 // scale x 60
    float extraction = 0.0f;          // uptakeConstant / rpf
    float filtrationFraction = 0.0f;  // 1.1 x extraction
    float gfrByFraction = 0.0f;       // gfr / filtrationFraction
    float scaleError = 0.0f;
    float gfrByFractionError = 0.0f;
    // The least-squares height lay below the lowest height the model allows (tailFromUptake) and
    // was raised to it: the curve asks for more extraction than there is.
    bool heightAtBound = false;
};

// Evaluates model `type` with the parameters p into out[first..last] (types 6 to 8:
// out[0..59]). Invalid parameters give zeros over the range. Returns false, out untouched, for a
// type the family does not have, first < 0 or a missing input array; true otherwise. For type 7
// with `fit`, the height fit is returned there.
bool DTPAModel2(const KidneyModelInputs& in, int first, int last, float* out, int type, const float* p,
                FirstPassFit* fit = nullptr);

// The simulator's twin: the same family without types 12 and 13, type 2 driven by the uptake
// constant.
bool DTPAModel(const KidneyModelInputs& in, int first, int last, float* out, int type, const float* p);

// The two parts of the first-pass kidney curve of delay, plateau and tail time p[0..2] over the
// 60 seconds: the blood through the impulse response of height 1 without its tail level
// (vascular) and through the tail's rise (rise), so that types 6 and 7 of height D and tail level
// B per second are D vascular + B rise. False, both 0, for parameters that are no curve (a
// plateau or tail time below the floor) or without a blood curve.
bool FirstPassParts(const float* blood, const float* p, double* vascular, double* rise);

// The fits' objective: evaluates the model into out and stores in p[n], and returns, the sum over
// first..last of w[i] (y[i] - out[i])^2. A type-7 evaluation leaves its height fit in in.scale
// and in.extraction, as the circulation record takes it, so the next evaluation's tail level
// follows it.
float DTPAModelSOR2(KidneyModelInputs& in, int first, int last, const float* y, float* out, const float* w,
                    int type, int n, float* p);

// DTPAModelSOR2 on `in` as a simplex objective; `in` must outlive it.
SimplexObjective KidneyModelObjective(KidneyModelInputs& in);

}  // namespace scint
