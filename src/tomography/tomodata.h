#pragma once
// What every reconstruction method shares: the projections of an acquisition, its geometry,
// the settings of a run, the reconstructed slices, the checks made before a run, the angle
// tables, linear sampling of a row, the smoothing of a projection row across its neighbours
// and the store of a computed value into a 16-bit pixel. No widget and no file here, except
// the few readers of a projection dataset's header.
#include "display/imagemath.h"
#include "store/datasetfile.h"

#include <QString>
#include <atomic>
#include <cmath>
#include <functional>
#include <cstdint>
#include <vector>

namespace scint {

class IniFile;

constexpr int kMaxAngles = 512;     // the second header holds one detector distance per angle
constexpr int kMaxIntervals = 50;
constexpr double kDefaultDetectorDistance = 250.0;  // mm, when the dataset stores none

// The projections of a tomographic acquisition: frame k (0-based) = (interval - 1) x
// nbrAngles + angle (0-based), each height rows of width signed 16-bit pixels.
struct ProjectionSet {
    int width = 0;
    int height = 0;
    int frames = 0;  // frames held in pixels
    int nbrAngles = 0;
    int nbrIntervals = 1;
    std::vector<int16_t> pixels;

    size_t FrameSize() const { return static_cast<size_t>(width) * height; }
    // Frame of an angle (0-based) of an interval (1-based).
    const int16_t* Frame(int interval, int angle) const {
        return pixels.data() + (static_cast<size_t>(interval - 1) * nbrAngles + angle) * FrameSize();
    }
};

// Geometry of the acquisition.
struct Acquisition {
    double startAngle = 0;       // degrees
    double rotationExtent = 360; // degrees
    int rotationDirection = 0;   // 0 CW, 1 CCW
    double pixelSize = 0;        // mm
    std::vector<double> detectorDistance;  // mm per angle (missing entries: 250)

    double DetectorDistance(int angle) const {
        return angle >= 0 && angle < static_cast<int>(detectorDistance.size()) ? detectorDistance[angle]
                                                                                 : kDefaultDetectorDistance;
    }
};

// Reconstruction filters of filtered back-projection.
enum ReconFilterType : int { kRampSquare = 0, kRampButterworth = 1, kNoReconFilter = 2 };

// Everything a run takes from the dialog; defaults are the dialog's.
struct ReconSettings {
    int firstSlice = 0;  // projection rows (0-based) of the run, both included
    int lastSlice = 0;
    int boxX1 = 64;      // columns of the reconstruction box in panel pixels (0 .. 255):
    int boxX2 = 192;     // they set the radius of the reconstructed circle
    double zoom = 1.0;
    double scaleFactor = 1.0;
    // filtered back-projection
    int filterType = kRampSquare;
    float reconCutOff = 0.5f;  // fraction of the Nyquist frequency
    int reconFilterOrder = 6;
    bool offCenterZoom = false;
    int centreX = 63;  // reconstruction centre in projection pixels (off-centre zoom)
    int centreY = 63;
    // OSEM
    int iterations = 3;
    int subsets = 6;
    // post filter applied to every finished slice
    bool postFilter = false;
    FilterParams post;
};

// Reconstructed slices: slice s (0-based within the run) of interval i (1-based) at
// ((i - 1) x nbrSlices + s) x width x height.
struct SliceStack {
    int width = 0;
    int height = 0;
    int nbrSlices = 0;
    int nbrIntervals = 0;
    std::vector<int16_t> pixels;

    size_t FrameSize() const { return static_cast<size_t>(width) * height; }
    int16_t* Slice(int interval, int s) {
        return pixels.data() + (static_cast<size_t>(interval - 1) * nbrSlices + s) * FrameSize();
    }
    const int16_t* Slice(int interval, int s) const {
        return pixels.data() + (static_cast<size_t>(interval - 1) * nbrSlices + s) * FrameSize();
    }
};

// The values of a run before they become 16-bit pixels, laid out as SliceStack: slice s
// (0-based) of interval i (1-based) at ((i - 1) x nbrSlices + s) x width x height. A run keeps
// its whole result here so that a volume whose values do not fit 16 bits is scaled as a whole.
struct ReconVolume {
    int width = 0;
    int height = 0;
    int nbrSlices = 0;
    int nbrIntervals = 0;
    std::vector<double> values;

    size_t FrameSize() const { return static_cast<size_t>(width) * height; }
    double* Slice(int interval, int s) {
        return values.data() + (static_cast<size_t>(interval - 1) * nbrSlices + s) * FrameSize();
    }
    const double* Slice(int interval, int s) const {
        return values.data() + (static_cast<size_t>(interval - 1) * nbrSlices + s) * FrameSize();
    }
};

// What a run tells the one who started it while it goes, and how it is stopped. Shared
// between the thread that runs the reconstruction and the one that watches it.
class RunControl {
public:
    void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return cancel_.load(std::memory_order_relaxed); }
    // Work units of the run (slices, or subsets of a 3D run) in all and done so far.
    void SetTotal(int total) { total_.store(total, std::memory_order_relaxed); }
    int Total() const { return total_.load(std::memory_order_relaxed); }
    int Done() const { return done_.load(std::memory_order_acquire); }
    void Step(int units = 1) { done_.fetch_add(units, std::memory_order_acq_rel); }
    // Called on a worker thread once slice s (0-based) of interval i (1-based) holds its
    // final value in the run's volume; may be empty. It must not touch widgets.
    std::function<void(int interval, int slice)> sliceDone;

private:
    std::atomic<bool> cancel_{false};
    std::atomic<int> total_{0};
    std::atomic<int> done_{0};
};
inline bool RunCancelled(const RunControl* c) { return c && c->Cancelled(); }
// The message of a run that was cancelled.
QString CancelledMessage();

// ---- checks made before a run; false with a message for the user

// Angles 2 to 512, intervals 1 to 50, angles x intervals <= frames (and held in pixels),
// square projections 64, 128 or 256 pixels wide.
bool CheckProjections(const ProjectionSet& p, QString* message);
// The projections, then the slice range inside the projection rows and a zoom of 1 or more.
bool CheckRun(const ProjectionSet& p, const ReconSettings& s, QString* message);
// The subset count of OSEM lies in 1 .. nbrAngles.
bool CheckSubsets(int subsets, int nbrAngles, QString* message);

// Sizes the output for the run's slices of every interval (all 0).
void PrepareSlices(const ProjectionSet& p, const ReconSettings& s, SliceStack* out);
void PrepareVolume(const ProjectionSet& p, const ReconSettings& s, ReconVolume* out);

// ---- angles

// Projection angle i (0-based): startAngle + i x E / N degrees, E = +extent for CCW and
// -extent for CW, as cosine and sine. The detector position of a pixel at (dx, dy) from the
// centre of the slice (dx to the right, dy upwards) is centre + dx cos + dy sin.
struct AngleTable {
    std::vector<double> cos;
    std::vector<double> sin;
};
AngleTable MakeAngleTable(const Acquisition& a, int nbrAngles);

// The angles of OSEM subset s of S: a with a mod S = s, ascending. Every angle belongs to
// exactly one subset.
std::vector<int> SubsetAngles(int nbrAngles, int subsets, int s);

// ---- samples and pixels

// Linear interpolation of row[0 .. n-1] at position pos: idx = floor(pos), f = pos - idx,
// (1 - f) row[idx] + f row[idx + 1]; samples outside the row count as 0.
inline double SampleLinear(const double* row, int n, double pos) {
    const double fl = std::floor(pos);
    if (!(fl > -2.0 && fl < n)) return 0.0;  // also refuses NaN
    const int idx = static_cast<int>(fl);
    const double f = pos - fl;
    const double a = idx >= 0 ? row[idx] : 0.0;
    const double b = idx + 1 < n ? row[idx + 1] : 0.0;
    return (1.0 - f) * a + f * b;
}

// Row r of a width x height frame smoothed across its neighbours: (P[r-1] + 2 P[r] +
// P[r+1]) / 4, at the first and last row (2 P[r] + P[neighbour]) / 3. Writes width values.
void AxialSmoothRow(const int16_t* frame, int width, int height, int r, double* out);

// A computed value as a 16-bit pixel: truncated toward zero and saturated, to 0 .. 32767
// for counts that cannot be negative, to the int16 range otherwise. NaN gives 0.
inline int16_t TruncateToPixel(double v, bool nonNegative) {
    if (!(v == v)) return 0;
    const double lo = nonNegative ? 0.0 : -32768.0;
    if (v <= lo) return static_cast<int16_t>(lo);
    if (v >= 32767.0) return 32767;
    return static_cast<int16_t>(static_cast<int>(v));
}

// Stores a slice of computed values (width x height), each multiplied by factor, into its
// 16-bit slice through TruncateToPixel, then applies the run's post filter to it.
void StoreSlice(const double* values, int width, int height, bool nonNegative, const ReconSettings& s, int16_t* out,
                double factor = 1.0);

// The factor that brings a whole volume into 16 bits: 1 when every value, truncated toward
// zero, is a 16-bit pixel already (for counts that cannot be negative only the top counts);
// otherwise the largest factor below 1 that brings the greatest magnitude to 32767 (32768
// for a negative one). A volume with NaN or infinite values gives 1 (those store as 0 or
// saturate); an empty one 1.
double VolumeFitFactor(const std::vector<double>& values, bool nonNegative);
// Stores the whole volume into out (sized like it) scaled by VolumeFitFactor, post-filtering
// every slice when the run asks for it; returns the factor (1 when nothing was scaled).
double StoreVolume(const ReconVolume& v, bool nonNegative, const ReconSettings& s, SliceStack* out);

// Rows of a square slice inside a circle about its centre: for row y the columns
// first[y] .. last[y] (last < first when none) hold X^2 + Y^2 < radiusSquared, with X and Y
// the distances of the pixel centre from the centre of the slice (<= when inclusive).
struct CircleRows {
    std::vector<int> first;
    std::vector<int> last;
};
CircleRows MakeCircleRows(int width, double radiusSquared, bool inclusive = false);

// ---- the acquisition as the projection dataset describes it

// Start angle (the header's minus 180, 0 when that leaves -360 .. 360), extent (unsigned,
// at most 360) and direction (0 or 1, else 0) of a projection header; the pixel size is the
// header's pixel width times pixelScale (the factor of an enlarged matrix). Distances are
// left empty.
Acquisition AcquisitionFromHeader(const NMdataset_entry& h, double pixelScale = 1.0);
// Gate intervals and angles per interval of a projection header with `frames` frames:
// gated when the second per-phase count is at least 1.
void CountsFromHeader(const NMdataset_entry& h, int frames, int* nbrAngles, int* nbrIntervals);
// The detector distances of the second header (1024 bytes at hdr2offset, one signed 16-bit
// value per angle) when hdr2offset is above 0, else 250 for every angle. False with a
// message when the second header is cut short.
bool ReadDetectorDistances(int fd, const NMdataset_entry& h, int nbrAngles, std::vector<double>* out,
                           QString* message);

// ---- collimators: ini section "Collimators", one key per collimator, the value the full
// widths at half maximum at 0 and at 10 cm from the face in cm, separated by ","

struct Collimator {
    QString name;
    double fwhmAt0 = 0;
    double fwhmAt10 = 0;
    bool valid = false;  // read from the settings
};
QStringList CollimatorNames(const IniFile& ini);
// The collimator of that name; false with a message when none is chosen, when the settings
// have no such collimator, or when its value does not hold two numbers separated by ",".
bool ReadCollimator(const IniFile& ini, const QString& name, Collimator* c, QString* message);

// Collimator model: sigma (cm) at distance u (cm) is k u + sigma0.
struct CollimatorModel {
    double k = 0;
    double sigma0 = 0;
};
CollimatorModel MakeCollimatorModel(double fwhmAt0, double fwhmAt10);

}  // namespace scint
