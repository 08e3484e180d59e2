#pragma once
// 3D OSEM with depth-dependent collimator blur. The projector rotates the current estimate
// to each projection angle, then walks the rotated volume from the far side towards the
// detector: each depth row is blurred with a five-point stencil in the plane of columns and
// slices, whose centre weight depends on the distance from the collimator, and added to the
// next nearer row. The row nearest the detector ends up as the forward projection.
#include "tomography/tomodata.h"

#include <QString>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace scint {

// The least-squares centre weight A of the stencil A g + (1 - A) n (g the Gaussian of the
// collimator at distance u cm, n the mean of its four neighbours) that approaches the
// Gaussian one pixel farther, scaled by the ratio of the widths; p is the pixel size in cm,
// the fit runs over a width x width plane. At or behind the collimator face (u <= 0), and
// where the model gives no positive width, the weight is 1 (no blur).
double BlurWeight(double u, const CollimatorModel& m, double p, int width);

// Blur tables (one weight per angle and depth row, depth row 0 nearest the detector), built
// in parallel over depth rows and kept per detector distance, collimator, width and pixel
// size: angles at the same distance and later runs share the rows.
class BlurTableCache {
public:
    // nbrAngles x width weights, entry [angle x width + d] for depth row d.
    std::vector<double> Table(const Acquisition& a, const Collimator& c, int width, int nbrAngles);
    // Rows computed so far (one per distinct distance and model).
    size_t Size() const;
    void Clear();

private:
    using Key = std::tuple<double, double, double, double, int>;  // distance, fwhm0, fwhm10, pixel, width
    mutable std::mutex mutex_;
    std::map<Key, std::vector<double>> rows_;
};

// The forward projection of the estimate at one angle, given by the cosine and sine of its
// angle table entry. The estimate holds nbrSlices values per pixel of a width x width slice,
// [row][column][slice]. Every slice is rotated (bilinear; samples that fall outside are 0),
// then the depth rows are walked with the weights of that angle (width values). fwd
// receives width x nbrSlices values, [column][slice]: the blurred and accumulated nearest
// row of each slice. The first and the last slice use themselves for their missing
// neighbour. scratch holds 2 x nbrSlices x width doubles.
void ForwardProject3D(const double* estimate, int nbrSlices, int width, double cosAngle, double sinAngle,
                      const double* weights, double* fwd, double* scratch);

// Reconstructs the run's slices of every interval into *out. Inside an interval the angles of
// a subset are projected in parallel and the back-projection runs in parallel over slices;
// the result does not depend on the number of threads. The control counts subsets. False
// with a message when the run is refused: no collimator chosen (or one not in the settings),
// a subset count outside 1 .. nbrAngles, an unknown pixel size, or bad projections or slices;
// or when it was cancelled. `cache` may be null.
bool ComputeOSEM3D(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, const Collimator& c,
                   BlurTableCache* cache, ReconVolume* out, QString* message, RunControl* control = nullptr);
// ComputeOSEM3D stored into 16-bit slices (StoreVolume; *factor receives its factor).
bool ReconstructOSEM3D(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, const Collimator& c,
                       BlurTableCache* cache, SliceStack* out, QString* message, double* factor = nullptr);

}  // namespace scint
