#pragma once
// Filtered back-projection: each projection row (the profile) is smoothed across its
// neighbouring rows, ramp-filtered in the frequency domain, shifted for an off-centre zoom,
// and smeared back across a circular field of view.
#include "tomography/tomodata.h"

#include <QString>
#include <vector>

namespace scint {

// The reconstruction filter at frequency f, in frequency bins of a profile n wide (f from 0
// to n / 2, fc = (n / 2) x cut-off): "Ramp + square" f up to fc and 0 beyond, "Ramp +
// Butterworth" f / ((f / fc)^(2 order) + 1), "No filter" 0.
double ReconstructionFilterValue(double f, int filterType, float fc, int order);

// The ramp filter of a width n (n + 1 entries, entry k equal to entry n - k, entries 0 and n
// 0): the filter at the integer bins. "No filter" gives zeros (profiles are then not
// filtered). The cut-off bin fc = (n / 2) x cutOff goes to *cutOffBin when given.
std::vector<double> CreateReconstructionFilter(int n, int filterType, float cutOff, int order,
                                               float* cutOffBin = nullptr);

// The same filter for a profile padded with zeros to 2n points: 2n entries, entry k (and
// 2n - k) the filter at frequency k / 2, so that the even entries are those of
// CreateReconstructionFilter and the cut-off and the gain stay what they were. A ramp applied
// to the unpadded profile as one period of a circular signal loses its mean and leaves the
// inside of an object low with a negative halo around it; the padding keeps the neighbouring
// periods apart.
std::vector<double> PaddedReconstructionFilter(int n, int filterType, float cutOff, int order);

// Filters profile[0 .. n-1] in place with a filter of `length` entries (a power of two, at
// least n): the profile is padded with zeros to `length` points, transformed, multiplied bin
// by bin, transformed again, and the first n values are kept with the index reversal and the
// factor `length` undone. fftBuffer holds 2 x length doubles.
void FilterProfile(double* profile, int n, const double* filter, int length, double* fftBuffer);

// What every slice of a run shares.
struct FbpPlan {
    int width = 0;
    int height = 0;
    int filterType = kRampSquare;
    std::vector<double> rampFilter;  // the filter at the integer bins, as listed to the user
    std::vector<double> filter;      // what the profiles are filtered with: the padded filter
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
// rows, filtered when a ramp filter is chosen, shifted when the plan has shifts. profile holds
// 2 x width doubles, scratch 2 x the filter's length (4 x width with the padded filter).
void GetFilteredProfile(const FbpPlan& plan, const int16_t* frame, int row, int angle, double* profile,
                        double* scratch);

// Adds the back-projection of row `row` of every angle of an interval (1-based) to
// workImage (width x width doubles); pixels outside the circle are left alone.
void FbpSlice(const FbpPlan& plan, const ProjectionSet& p, int interval, int row, double* workImage);

// Reconstructs the run's slices of every interval into *out, in parallel over slices, in the
// order of the slices; each slice reported to the control as it is done. False with a message
// when the run is refused or cancelled.
bool ComputeFBP(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, ReconVolume* out,
                QString* message, RunControl* control = nullptr);
// ComputeFBP stored into 16-bit slices (StoreVolume; *factor receives its factor).
bool ReconstructFBP(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, SliceStack* out,
                    QString* message, double* factor = nullptr);

}  // namespace scint
