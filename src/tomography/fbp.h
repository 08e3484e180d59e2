#pragma once
// Filtered back-projection: each projection row (the profile) is smoothed across its
// neighbouring rows, ramp-filtered in the frequency domain, shifted for an off-centre zoom,
// and smeared back across a circular field of view.
#include "tomography/tomodata.h"

#include <QString>
#include <vector>

namespace scint {

// The ramp filter of a width n (n + 1 entries, entry k equal to entry n - k, entries 0 and n
// 0): "Ramp + square" holds k up to the cut-off bin and 0 beyond it, "Ramp + Butterworth"
// k / ((k / fc)^(2 order) + 1); "No filter" gives zeros (profiles are then not filtered).
// The cut-off bin fc = (n / 2) x cutOff goes to *cutOffBin when given.
std::vector<double> CreateReconstructionFilter(int n, int filterType, float cutOff, int order,
                                               float* cutOffBin = nullptr);

// Ramp-filters profile[0 .. n-1] in place: transform, multiply every bin by rampFilter,
// transform again and undo the index reversal and the factor n. fftBuffer holds 2n doubles.
void FilterProfile(double* profile, const std::vector<double>& rampFilter, int n, double* fftBuffer);

// What every slice of a run shares.
struct FbpPlan {
    int width = 0;
    int height = 0;
    int filterType = kRampSquare;
    std::vector<double> rampFilter;
    float reconCutOffBin = 0;
    AngleTable angles;
    std::vector<double> shift;  // per angle, the off-centre shift in bins; empty without
    double radiusSquared = 0;
    CircleRows circle;
    double invZoom = 1.0;
    double scaleFactor = 1.0;
};
// Checks the run and builds its plan; false with a message.
bool MakeFbpPlan(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, FbpPlan* plan,
                 QString* message);

// The profile of projection row `row` of one frame at angle index `angle`: smoothed across
// rows, filtered when a ramp filter is chosen, shifted when the plan has shifts. profile and
// scratch hold 2 x width doubles each.
void GetFilteredProfile(const FbpPlan& plan, const int16_t* frame, int row, int angle, double* profile,
                        double* scratch);

// Adds the back-projection of row `row` of every angle of an interval (1-based) to
// workImage (width x width doubles); pixels outside the circle are left alone.
void FbpSlice(const FbpPlan& plan, const ProjectionSet& p, int interval, int row, double* workImage);

// Reconstructs the run's slices of every interval, in parallel over slices; values are
// stored truncated and saturated to int16, then post-filtered when the run asks for it.
// False with a message when the run is refused.
bool ReconstructFBP(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, SliceStack* out,
                    QString* message);

}  // namespace scint
