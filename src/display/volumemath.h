#pragma once
// The numerics of tomographic volumes, free of any widget or file: the height of reformatted
// planes, sagittal, coronal and heart-axis planes rebuilt from a slice stack, rotating
// maximum and mean projections (on demand and on a background thread that can be stopped),
// trilinear resampling of a second volume into the grid of the first, the zoom of a plane,
// and the rotation/scale transform and colour blend of a fused pair of images. The background
// thread of the projections is in projections.h.
//
// A volume is a stack of int16 slices of W x Ht pixels, slice i at offset i * T (T >= W * Ht).
// A plane is W columns by H rows of int16, row after row.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace scint {

// Directions of a full turn of the rotating projections (9 degrees apart).
constexpr int kProjectionCount = 40;

// Projection options of a volume.
enum ProjectionOption : int { kNoProjections = 0, kMaxProjections = 1, kMeanProjections = 2 };

// ---- geometry

// Height of the sagittal, coronal and projection planes: the physical height of the stack in
// pixels, rounded up to a multiple of 8, but never below the slice height. Gated tomographic
// data and a pixel width of 0 keep the slice height.
int ReformatHeight(int sliceheight, int nslices, float pixelwidth, float spacing, bool gatedTomographic);

// Slice spacing in pixels: spacing / pixel width when both are non-zero, else 1.
float SpacingInPixels(float spacing, float pixelwidth);

// ---- stack to plane

// Places a work plane of slices (rows of W floats, one per slice, `rows` of them allocated)
// into an int16 plane of W x H, which is cleared first. Each slice occupies s output rows,
// interpolated linearly between consecutive slices. The stack is centred as `centring` slices
// would be, moved down by `offset` rows; output stops once the slice index reaches
// `limit` - 1. Values are truncated toward zero and saturated to int16.
void StackToPlane(const float* work, int rows, int W, int H, float s, int centring, int offset, int limit,
                  int16_t* plane);

// ---- planes of a slice stack (each fills a work plane of `nslices` rows of W floats)

struct StackView {
    const int16_t* volume = nullptr;  // first slice of the gate shown
    int W = 0;                        // slice width
    int Ht = 0;                       // slice height (rows)
    int64_t T = 0;                    // pixels from one slice to the next
    int nslices = 0;                  // slices of the stack
};

// Sagittal plane k (1-based): work row i, entry j = column W - k of row j of slice i; with
// slab > 1 the mean of min(slab, k) columns from W - k to the right.
void SagittalWork(const StackView& v, int k, int slab, float* work);
// Coronal plane k (1-based): work row i = row k - 1 of slice i; with slab > 1 the mean of
// min(slab, Ht - k + 1) rows from k - 1 down.
void CoronalWork(const StackView& v, int k, int slab, float* work);
// Heart-axis sagittal plane k (1-based): the horizontal axis runs through the slices, which
// stand reversed and centred in W columns; `s` slice spacing in pixels. Writes the W x H
// plane (cleared first).
void HeartAxisPlane(const StackView& v, int k, float s, int H, int16_t* plane);

// ---- rotating projections

struct ProjectionGeometry {
    const int16_t* volume = nullptr;  // slices of W x W pixels, T apart
    int W = 0;
    int H = 0;        // rows of the output plane
    int64_t T = 0;
    int slices = 0;   // slices to project
    int centring = 0; // slice count that places the stack vertically
    int offset = 0;   // rows added to the top position
    float s = 1.0f;   // slice spacing in pixels
};

// Angle in degrees of projection p (1-based).
inline float ProjectionAngle(int p) { return static_cast<float>((p - 1) * 360 / kProjectionCount); }

// The bilinear samples of the rays of one direction through a slice: the rays cross every
// slice of a stack alike, so their samples are laid out once per direction. Sample q of
// column j (first[j] <= q < first[j + 1]) reads the four pixels from `offset` on.
struct RaySample {
    int32_t offset;  // of its top-left pixel in the slice
    float w00, w01, w10, w11;
};
struct RayTable {
    int width = 0;  // slice width (pixels from one row to the next)
    std::vector<RaySample> samples;
    std::vector<int32_t> first;  // width + 1 entries
};
// Adds the sample at (x, y) of a width x height slice to the table unless it lies outside the
// last interpolation cell (a point a rounding step left of or above the slice is outside too:
// trunc would fold it onto the edge cell and extrapolate).
void AddRaySample(RayTable* t, float x, float y, int height);
// Per column: the largest sample of its ray through the slice, from 0 (negative values give
// 0), or the sum of its samples.
void RayMaxima(const RayTable& t, const int16_t* slice, bool sum, float* out);
// The same for `count` slices `stride` pixels apart, into `count` rows of width values: each
// sample's place and weights are read once for several slices, which is faster and gives the
// same values as slice by slice.
void RayMaximaStack(const RayTable& t, const int16_t* first, int64_t stride, int count, bool sum, float* out);

// The projection work of one angle: (slices + 1) x W floats, row i the maximum (option 1) or
// the sum / 40 (option 2) of the bilinear samples along each ray through slice i.
// `stop`, when given, is polled once per slice; a stopped computation leaves the rest of the
// work untouched and returns false.
bool ProjectionWork(const ProjectionGeometry& g, float degrees, int option, float* work,
                    const std::atomic<bool>* stop = nullptr);
// One whole projection plane (W x H) at an angle; `work` must hold (slices + 1) x W floats.
bool ComputeProjection(const ProjectionGeometry& g, float degrees, int option, float* work, int16_t* plane,
                       const std::atomic<bool>* stop = nullptr);

// ---- trilinear resampling of a second volume into the grid of the first

struct ResampleParams {
    int W = 0, H = 0;           // transverse size of the first volume (output slices)
    int cols2 = 0, rows2 = 0;   // matrix of the second volume
    int n2 = 0;                 // slices of the second volume
    double k = 1.0;             // first pixel width / second pixel width
    double r = 1.0;             // first spacing / second spacing
    double dx = 0.0, dy = 0.0;  // offsets in second-volume pixels
    bool reverse = false;       // slices taken from the last backwards (NM, PT)
};
// Output slice count: trunc(n2 / r - 1), at least 0.
int ResampledSliceCount(const ResampleParams& p);
// Resamples `count` output slices starting at `first` into out (slice after slice of W x H,
// slice `first` at out). volume2 holds n2 slices of cols2 x rows2. Runs in parallel over
// slices; the result equals a serial run. Pixels whose source falls outside the second matrix
// are 0; values are truncated and saturated.
void ResampleVolume(const int16_t* volume2, const ResampleParams& p, int first, int count, int16_t* out);
// The pair of second-volume slices output slice i lies between: slice *iz (0-based) and the
// next, mixed with weight *fz on the next.
void ResampleSliceZ(const ResampleParams& p, int i, int* iz, double* fz);
// One output slice (W x H) from the two slices a and b (either may be null: empty).
void ResampleSlice(const int16_t* a, const int16_t* b, double fz, const ResampleParams& p, int16_t* out);

// ---- plane zoom

// Bilinear zoom of a w x h plane to (percent * w / 100) x (percent * h / 100): output (i, j)
// samples row (100 / percent) * i and column (100 / percent) * j in single precision; the last
// row and column stand in for missing neighbours. Nothing for percent < 1 (false).
bool ZoomPlane(const int16_t* src, int w, int h, int percent, std::vector<int16_t>* out, int* ow, int* oh);
// The same sampling with step `step` into an output of exactly ow x oh pixels (rows and
// columns past the source repeat its last row and column).
void ZoomPlaneTo(const int16_t* src, int w, int h, float step, int ow, int oh, int16_t* out);

// ---- fusion of two images

struct FusionTransform {
    float cx = 0, cy = 0;  // centre
    float scale = 1.0f;
    float rotation = 0;    // radians
    float tx = 0, ty = 0;  // translation
};
// Rotates, scales and moves a cols x rows frame (bpp 1 or 2) about the centre into out, with
// a mask of written pixels, and fills holes when the transform can leave any.
void TransformFrame(const char* src, int cols, int rows, int bpp, const FusionTransform& t, char* out,
                    std::vector<int>* mask);
// Colour index of pixel v through a window (the rule of the image classes).
int FusionIndex(int v, int upper, int lower, bool nonNegative);
// Mix of two colour-map entries: each channel trunc(c1 * weight + c2 * (1 - weight)).
uint32_t BlendColor(const uint8_t* map1, int index1, const uint8_t* map2, int index2, float weight);

// ---- CT windows (pixel values are Hounsfield units + 1000)

// Display levels of a CT window of level and width in Hounsfield units: upper = level +
// width / 2 + 1000, lower = level - width / 2 + 1000 (integer halves).
struct CTLevels {
    int upper = 1000, lower = 1000;
};
CTLevels CTWindowLevels(int level, int width);
// A CT window whose levels are 16-bit pixel values and whose width is not negative.
bool CTWindowInRange(int level, int width);

}  // namespace scint
