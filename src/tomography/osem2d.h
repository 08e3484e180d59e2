#pragma once
// 2D OSEM: each transversal slice by itself, with an ordered-subsets expectation-maximisation
// iteration. A rotating-ray forward projection of the current estimate is compared with the
// measured sinogram row of the slice, and the estimate is multiplied by the back-projected
// ratios, subset by subset. No attenuation and no collimator response are modelled.
#include "tomography/tomodata.h"

#include <QString>

namespace scint {

// Every estimate pixel starts at this value.
constexpr double kOsemStartValue = 100.0;

// The measured sinogram of projection row `row` of an interval (1-based): nbrAngles rows of
// width values, each the row smoothed across its neighbours (2/3 and 1/3 at the first and
// last row) times the scale factor; with a zoom other than 1 the bins are resampled about
// the centre, bin k taking position c + (k - c) / zoom.
void OsemSinogram(const ProjectionSet& p, const ReconSettings& s, int interval, int row, double* sino);

// Runs `iterations` OSEM iterations with `subsets` interleaved subsets on the estimates of
// nbrSlices slices at once, each from its own sinogram (sino: nbrSlices sinograms one after
// another; estimates: width x width pixels, row-major, the slices of a pixel side by side, in
// and out). Each slice comes out as it would alone.
void Osem2DIterateSlices(const double* sino, int nbrSlices, int width, int nbrAngles, const AngleTable& angles,
                         int iterations, int subsets, double* estimates);
// Runs `iterations` OSEM iterations with `subsets` interleaved subsets on one slice's
// estimate (width x width, row-major, in and out) from its sinogram.
void Osem2DIterate(const double* sino, int width, int nbrAngles, const AngleTable& angles, int iterations,
                   int subsets, double* estimate);

// Reconstructs the run's slices of every interval into *out, in parallel over slices, each
// from an estimate of 100 everywhere; each slice reported to the control as it is done.
// False with a message when the run is refused (among others a subset count outside
// 1 .. nbrAngles) or cancelled.
bool ComputeOSEM2D(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, ReconVolume* out,
                   QString* message, RunControl* control = nullptr);
// ComputeOSEM2D stored into 16-bit slices (StoreVolume; *factor receives its factor).
bool ReconstructOSEM2D(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, SliceStack* out,
                       QString* message, double* factor = nullptr);

}  // namespace scint
