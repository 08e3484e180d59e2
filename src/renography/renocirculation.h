#pragma once
// The circulation fit of one kidney's first pass, on the model's inputs and plain arrays: the box
// of delay, plateau and tail time where the model means something, the fit inside it, whether the
// first pass shows a wash-out at all, and how far its height (the plasma flow) can move along the
// objective's valley. The arrays are the 60 seconds of the first phase; the weights w select the
// fit window (1 inside, 0 outside).
#include "numerics/kidneymodel.h"

#include <array>

namespace scint {

using FirstPassCurve = std::array<double, kFirstPassPoints>;

// Where the circulation model means something: a delay (counted from the blood's appearance)
// inside the fit window, a plateau and a tail time of at least their lowest values, and a
// vascular transit (plateau + tail time) no longer than the window: the transit the report
// prints is then that of the fit that gave the plasma flow. Outside, the simplex runs off to
// delays and transits of days that fit a first pass unlike the model's shape no worse.
struct CirculationBox {
    float lo[3];
    float hi[3];
    float transit;  // plateau + tail time at most
};

// The model's box within the fit window: plateau and tail time from the model's 0.2 s floor
// (below it the model is no curve).
CirculationBox CirculationBounds(int fitStart, int fitEnd);
// The same box for a response with a wash-out: its tail time at least `shortest` s (at most
// what the window leaves).
CirculationBox WashOutBox(const CirculationBox& box, float shortest);
// The same box for a response without a wash-out: its tail time held at the floor, so that the
// kidney curve is the blood's moving sum over the plateau, and its delay from `earliest` on (such
// a sum of the blood ahead of the heart's is no curve of counts in the kidney's ROI).
CirculationBox NoWashOutBox(const CirculationBox& box, float earliest);
// The point of the box nearest p (delay, plateau, tail time) into q (which may be p).
void IntoBox(const CirculationBox& box, const float* p, float* q);
// The bounds of the box that p rests on (kCirculation... of renodata.h).
unsigned BoundsHeld(const CirculationBox& box, const float* p);

// The fit of delay, plateau and tail time (type 7, its height by least squares) inside the box
// from the start p; p receives the fit and its objective in p[3].
void FitCirculation(KidneyModelInputs& in, const float* y, float* out, const float* w, const CirculationBox& box,
                    float* p);

// The objective (the squared residuals over the window) of the curve of height `height` and
// parameters p, its tail level from the uptake as type 7 has it (a height fixed, not fitted).
double FixedHeightObjective(const KidneyModelInputs& in, const float* y, const float* w, const float* p,
                            double height);

// What the noise of the counts is worth in the objective for a change of the height: the Poisson
// variance of each point of the window, weighted by the square of the height's part of that
// point (the blood through the impulse response of p). 0 without a curve.
double HeightNoise(const KidneyModelInputs& in, const float* w, const float* p, const FirstPassCurve& variance);

// The heights whose best curve (delay, plateau and tail time free inside the box) is worse than
// the fit's objective by at most `threshold`: the profile of the objective along the height, from
// the fit p of height `height` out to either side. A long flat valley of the objective (the
// height traded against the vascular transit) gives a wide range however the resamples fall.
// The lowest height is at least the model's (the tail level: an extraction of 1), the range at
// most a factor of 5 either way.
struct HeightRange {
    double low = 0.0;
    double high = 0.0;
};
HeightRange HeightProfile(const KidneyModelInputs& in, const float* y, const float* w, const CirculationBox& box,
                          const float* p, double height, double threshold);

// The first pass shows no wash-out: the best response without one (the fit inside the box with
// the tail time held at the floor and the delay from `earliest` on, from p and from p with its
// tail added to the plateau) has an objective lower than `objective`, that of the best response
// with a wash-out p, by more than `threshold`. q receives that best response without a wash-out
// and its objective in q[3].
bool NoWashOutFitsBetter(KidneyModelInputs& in, const float* y, float* out, const float* w, const CirculationBox& box,
                         float earliest, const float* p, double objective, double threshold, float* q);

// The best response with a wash-out near a response without one q (its plateau shared with a
// tail of the shortest wash-out kShortestWashOut, or evenly): fitted inside the box `wash` from there, each into p
// (with its objective in p[3]) where it fits better than p does.
void WashOutNear(KidneyModelInputs& in, const float* y, float* out, const float* w, const CirculationBox& wash,
                 const float* q, float* p);

// The share of the blood curve that the kidney's ROI holds beside the model's first pass, where
// the counts show it: over the points first..last (from before the blood's appearance, the rise
// included, where blood in the ROI shows at once and the kidney's vessels only after their
// delay), the model with that share of `blood` (the heart curve at the kidney's own times) added
// fits the counts, weighted by their Poisson variance, better than the model alone by more than
// `threshold` (both fitted from p inside the box, the height and the share by weighted least
// squares). Where a share improves the fit by no more than that, its negative: blood the counts
// cannot tell from none; 0 where no share improves the fit at all.
double BloodInRoi(const KidneyModelInputs& in, const float* y, const float* blood, const FirstPassCurve& variance,
                  int first, int last, const CirculationBox& box, const float* p, double threshold);

// The heights a first pass allows where a share of the blood curve may lie beside it, as
// BloodInRoi weighs it (the share free, at least 0): the best fit with blood (its height `best`),
// and the profile of its weighted squares along the height, the parameters and the share free
// inside the box, out to `threshold` above the best on either side. Blood and the kidney's own
// vessels fill at nearly the same time, so the counts trade one for the other: the range is the
// height's uncertainty with the share's in it.
struct BloodHeightRange {
    double low = 0.0;
    double high = 0.0;
    double best = 0.0;
};
BloodHeightRange BloodHeightProfile(const KidneyModelInputs& in, const float* y, const float* blood,
                                    const FirstPassCurve& variance, int first, int last, const CirculationBox& box,
                                    const float* p, double threshold);

}  // namespace scint
