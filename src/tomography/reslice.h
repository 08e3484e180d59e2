#pragma once
// Reslicing of reconstructed slices: the stack interpolated along the patient axis to square
// voxels, thick transversal, sagittal and coronal slices of it, and the stacks reoriented to
// the axes of the heart (horizontal long axis, vertical long axis, short axis) with the
// trilinear sampling they take. No widget here.
#include "tomography/tomodata.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace scint {

// The slices of a run interpolated along the axis, interval-major: slice i (0-based) of
// interval j (1-based) at frame (j - 1) x nbrSlices + i.
struct InterpolatedStack {
    int width = 0;
    int height = 0;
    int nbrSlices = 0;  // per interval
    int nbrIntervals = 0;
    std::vector<int16_t> pixels;

    size_t FrameSize() const { return static_cast<size_t>(width) * height; }
    const int16_t* Slice(int interval, int i) const {
        return pixels.data() + (static_cast<size_t>(interval - 1) * nbrSlices + i) * FrameSize();
    }
    // The stack is centred in a column of `height` planes: volume plane z holds slice z - G.
    int Offset() const { return (height - nbrSlices) / 2; }
};

// trunc(nbrSlices x zoom) slices per interval, slice i at position z = i / zoom between the
// reconstructed slices k = trunc(z) and k + 1 (the last slice standing in for one beyond it),
// each value trunc(S[k + 1] f + S[k] (1 - f)) with f = z - k. Sized from the slice count and
// the zoom: any zoom of 1 or more on any number of slices.
InterpolatedStack InterpolateSlices(const SliceStack& slices, double zoom);

// Applied to every finished frame of a written stack (the post filter); may be empty.
using FrameFilter = std::function<void(int16_t* frame)>;

// A written stack: frames per interval and the frames, interval-major.
struct ThickStack {
    int framesPerInterval = 0;
    int nbrIntervals = 0;
    std::vector<int16_t> frames;
};

// Thick transversal slices: n / T per interval, thick slice m the mean of interpolated slices
// m T .. m T + T - 1, truncated toward zero.
ThickStack ThickTransversal(const InterpolatedStack& s, int T);

// A box of the 256 x 256 panels; positions map to the matrix by width / 256.
struct PanelBox {
    int x1 = 0, y1 = 0, x2 = 255, y2 = 255;
};
// Thick sagittal slices through the columns of the box (T columns each): in a frame, row r shows
// volume plane r and column height - 1 - y shows stack row y, for the rows of the box.
ThickStack ThickSagittal(const InterpolatedStack& s, const PanelBox& box, int T);
// Thick coronal slices through the rows of the box (T rows each): in a frame, row r shows
// volume plane r and column x shows stack column x, for the columns of the box.
ThickStack ThickCoronal(const InterpolatedStack& s, const PanelBox& box, int T);

// ---- orientation

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator*(double k, Vec3 a) { return {k * a.x, k * a.y, k * a.z}; }

// The directions of the heart in volume coordinates (x column, y row, z plane) from the angles
// of the three axis lines: alpha = the transversal line's angle, beta = minus the sagittal
// line's, gamma = pi minus the coronal line's. A is the long axis, U and N span the short-axis
// plane, N = A x U.
struct Orientation {
    Vec3 A, U, N;
};
Orientation MakeOrientation(double alpha, double beta, double gamma);

// Trilinear sample of one interval (1-based) of the stack at volume coordinates: 0 unless
// the cell lies inside (0 <= floor x < width - 1, 0 <= floor y < height - 1, G <= floor z <
// G + nbrSlices - 1).
double SampleVolume(const InterpolatedStack& s, int interval, double x, double y, double z);

// The three reoriented stacks and what their rows, columns and depth run along.
enum class HeartStack { HorizontalLongAxis, VerticalLongAxis, ShortAxis };

// One plane of a reoriented stack at depth d from the pivot: frame row r and column c sample
// pivot + a A + u U + n N with (H2 = height / 2, W2 = width / 2):
//   horizontal long axis: a = H2 - r - 0.5, u = W2 - c - 0.5, n = d;
//   vertical long axis:   n = H2 - r - 0.5, a = c - W2 + 0.5, u = d;
//   short axis:           n = H2 - r - 0.5, u = W2 - c - 0.5, a = d.
// Each sample times `weight` is truncated toward zero and added to the frame's pixel.
void AddReorientedPlane(const InterpolatedStack& s, int interval, const Orientation& o, Vec3 pivot, HeartStack which,
                        double depth, double weight, int16_t* frame);

// Planes of a written reoriented stack, one pixel apart, centred on the pivot.
inline constexpr int kReorientedPlanes = 128;

// A written reoriented stack: 128 / T thick slices per interval, thick slice i the sum of the
// planes p = T i .. T i + T - 1 each taken with weight 1 / T, at depth 64 - p - 0.5 (short and
// vertical long axis) or p - 64 + 0.5 (horizontal long axis); with `reverse` the slices of each
// interval are stored last first. Every finished frame goes through `filter`.
ThickStack ReorientedStack(const InterpolatedStack& s, const Orientation& o, Vec3 pivot, HeartStack which, int T,
                           bool reverse, const FrameFilter& filter);

// The sagittal preview along the transversal line through (cx, cy) at angle `angle`: row r
// shows volume plane r, column c the slice there sampled bilinearly at (cx + t cos, cy - t sin),
// t = c - width / 2 + 0.5, truncated.
void SagittalPreview(const InterpolatedStack& s, int interval, double cx, double cy, double angle, int16_t* frame);
// The coronal preview across the long axis: row r and column c sample (h = H2 - r - 0.5,
// t = W2 - c - 0.5) the point (px - s1 t + c1 h s2, py - c1 t - s1 h s2, pz - h c2) with c1, s1 of
// alpha and c2, s2 of beta, truncated.
void CoronalPreview(const InterpolatedStack& s, int interval, Vec3 pivot, double alpha, double beta, int16_t* frame);

// The largest value of a frame, 1 when it is 0 or below.
int FrameMaximum(const int16_t* frame, size_t n);

}  // namespace scint
