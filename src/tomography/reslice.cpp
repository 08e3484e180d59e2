/*
 * Turns a stack of reconstructed slices into other cuts through the same volume. InterpolateSlices
 * runs first, and the cuts read the InterpolatedStack it returns, with intervals counted from 1
 * and slices from 0. The thick functions average whole slices, columns or rows, while
 * ReorientedStack takes the directions from MakeOrientation and builds its frames with
 * AddReorientedPlane, which samples the volume point by point. Offset() centres the stack in the
 * frame height, so positions beyond its slices give 0. Nothing is kept between calls.
 */
#include "tomography/reslice.h"

#include "platform/parallel.h"

#include <algorithm>
#include <cmath>

namespace scint {

namespace {

// Passes false for the flag that StoreSlice calls nonNegative, because slices and their
// interpolated values may be below zero.
int16_t Trunc16(double v) { return TruncateToPixel(v, false); }

// The matrix positions of a panel box, inside the matrix and in order.
void BoxToMatrix(const PanelBox& b, int width, int height, int* x1, int* y1, int* x2, int* y2) {
    // Integer scaling with a clamp for positions outside the panel: with n = 64, position 128 maps
    // to 32 and 255 to 63 (16320 / 256 = 63.75).
    auto map = [](int v, int n) { return std::clamp(v * n / 256, 0, n - 1); };
    *x1 = map(std::min(b.x1, b.x2), width);
    *x2 = map(std::max(b.x1, b.x2), width);
    *y1 = map(std::min(b.y1, b.y2), height);
    *y2 = map(std::max(b.y1, b.y2), height);
}

}  // namespace

InterpolatedStack InterpolateSlices(const SliceStack& slices, double zoom) {
    InterpolatedStack out;
    out.width = slices.width;
    out.height = slices.height;
    out.nbrIntervals = slices.nbrIntervals;
    const int n = slices.nbrSlices;
    // An empty stack or a zoom of 0 or less gives no slices, so the loop below never looks up
    // slice -1 or uses an infinite invZoom. 20 slices at zoom 1.5 give 30.
    out.nbrSlices = n > 0 && zoom > 0 ? static_cast<int>(static_cast<float>(n) * zoom) : 0;
    out.pixels.assign(static_cast<size_t>(out.nbrIntervals) * out.nbrSlices * out.FrameSize(), 0);
    const double invZoom = 1.0 / zoom;
    const size_t frame = out.FrameSize();
    for (int j = 1; j <= out.nbrIntervals; ++j)
        for (int i = 0; i < out.nbrSlices; ++i) {
            const double z = i * invZoom;
            // The limit holds k on a real slice even if rounding carries z up to n. For 20 slices
            // at zoom 1.5, i = 29 gives z = 19.33 and k = 19; both neighbours are then slice 19,
            // which is repeated unchanged.
            const int k = std::min(static_cast<int>(z), n - 1);
            const double f = z - k;
            const int16_t* a = slices.Slice(j, k);
            const int16_t* b = slices.Slice(j, std::min(k + 1, n - 1));
            int16_t* o = out.pixels.data() + (static_cast<size_t>(j - 1) * out.nbrSlices + i) * frame;
            for (size_t p = 0; p < frame; ++p) o[p] = Trunc16(b[p] * f + a[p] * (1.0 - f));
        }
    return out;
}

ThickStack ThickTransversal(const InterpolatedStack& s, int T) {
    ThickStack t;
    t.nbrIntervals = s.nbrIntervals;
    // Slices left over after the last full group are dropped: 30 slices with T = 4 give 7 frames,
    // and slices 28 and 29 go unused. T below 1 gives no frames, so the division by T is not
    // reached.
    t.framesPerInterval = T >= 1 ? s.nbrSlices / T : 0;
    const size_t frame = s.FrameSize();
    t.frames.assign(static_cast<size_t>(t.nbrIntervals) * t.framesPerInterval * frame, 0);
    for (int j = 1; j <= s.nbrIntervals; ++j)
        for (int m = 0; m < t.framesPerInterval; ++m) {
            int16_t* o = t.frames.data() + (static_cast<size_t>(j - 1) * t.framesPerInterval + m) * frame;
            for (size_t p = 0; p < frame; ++p) {
                // The sum stays in double and is truncated once, after the division, so the mean
                // loses less than one count.
                double sum = 0;
                for (int k = 0; k < T; ++k) sum += s.Slice(j, m * T + k)[p];
                o[p] = Trunc16(sum / T);
            }
        }
    return t;
}

ThickStack ThickSagittal(const InterpolatedStack& s, const PanelBox& box, int T) {
    const int W = s.width, H = s.height, G = s.Offset();
    int x1, y1, x2, y2;
    BoxToMatrix(box, W, H, &x1, &y1, &x2, &y2);
    ThickStack t;
    t.nbrIntervals = s.nbrIntervals;
    // Both ends of the box belong to it, hence the + 1. Columns 10 to 50 are 41, which with T = 4
    // make 10 frames and leave column 50 out.
    t.framesPerInterval = T >= 1 ? (x2 - x1 + 1) / T : 0;
    const size_t frame = s.FrameSize();
    t.frames.assign(static_cast<size_t>(t.nbrIntervals) * t.framesPerInterval * frame, 0);
    for (int j = 1; j <= s.nbrIntervals; ++j)
        for (int n = 0; n < t.framesPerInterval; ++n) {
            int16_t* o = t.frames.data() + (static_cast<size_t>(j - 1) * t.framesPerInterval + n) * frame;
            const int x0 = x1 + n * T;
            for (int r = 0; r < H; ++r) {
                // Frame row to slice: with H = 64 and 30 slices G is 17, so rows 17 to 46 are
                // filled and the others keep the 0 from assign. With more slices than rows G turns
                // negative and the outer slices are cut off.
                const int slice = r - G;
                if (slice < 0 || slice >= s.nbrSlices) continue;
                const int16_t* src = s.Slice(j, slice);
                for (int y = y1; y <= y2; ++y) {
                    double sum = 0;
                    for (int k = 0; k < T; ++k) sum += src[static_cast<size_t>(y) * W + x0 + k];
                    // Stack rows run mirrored along the frame's columns, y = 0 landing in column H
                    // - 1. A stack row becomes a column here, so the frame must be at least as
                    // wide as it is high; CheckProjections asks for square projections.
                    o[static_cast<size_t>(r) * W + (H - 1 - y)] = Trunc16(sum / T);
                }
            }
        }
    return t;
}

// Works like ThickSagittal with the roles of x and y exchanged: the mean runs over T neighbouring
// rows at a fixed column, and columns are not mirrored.
ThickStack ThickCoronal(const InterpolatedStack& s, const PanelBox& box, int T) {
    const int W = s.width, H = s.height, G = s.Offset();
    int x1, y1, x2, y2;
    BoxToMatrix(box, W, H, &x1, &y1, &x2, &y2);
    ThickStack t;
    t.nbrIntervals = s.nbrIntervals;
    t.framesPerInterval = T >= 1 ? (y2 - y1 + 1) / T : 0;
    const size_t frame = s.FrameSize();
    t.frames.assign(static_cast<size_t>(t.nbrIntervals) * t.framesPerInterval * frame, 0);
    for (int j = 1; j <= s.nbrIntervals; ++j)
        for (int n = 0; n < t.framesPerInterval; ++n) {
            int16_t* o = t.frames.data() + (static_cast<size_t>(j - 1) * t.framesPerInterval + n) * frame;
            const int y0 = y1 + n * T;
            for (int r = 0; r < H; ++r) {
                const int slice = r - G;
                if (slice < 0 || slice >= s.nbrSlices) continue;
                const int16_t* src = s.Slice(j, slice);
                for (int x = x1; x <= x2; ++x) {
                    double sum = 0;
                    for (int k = 0; k < T; ++k) sum += src[static_cast<size_t>(y0 + k) * W + x];
                    o[static_cast<size_t>(r) * W + x] = Trunc16(sum / T);
                }
            }
        }
    return t;
}

// The three vectors are of unit length and at right angles, so one step along any of them is one
// voxel. Gamma does not enter A; it only turns U and N about it. With all angles 0, A = (1, 0, 0),
// U = (0, -1, 0) and N = (0, 0, -1).
Orientation MakeOrientation(double alpha, double beta, double gamma) {
    const double c1 = std::cos(alpha), s1 = std::sin(alpha);
    const double c2 = std::cos(beta), s2 = std::sin(beta);
    const double c3 = std::cos(gamma), s3 = std::sin(gamma);
    Orientation o;
    o.A = {c1 * c2, -s1 * c2, s2};
    o.U = {c1 * s2 * s3 - s1 * c3, -(c1 * c3 + s1 * s2 * s3), -s3 * c2};
    o.N = {c1 * s2 * c3 + s1 * s3, -(s1 * s2 * c3 - c1 * s3), -c3 * c2};
    return o;
}

double SampleVolume(const InterpolatedStack& s, int interval, double x, double y, double z) {
    const int G = s.Offset();
    // Comparisons in floating point first: a coordinate far outside (or NaN) is refused before
    // it is converted; inside, the cell's corner is the truncation (the coordinates are not
    // negative), which costs far less than a call of floor.
    if (!(x >= 0 && x < s.width - 1 && y >= 0 && y < s.height - 1 && z >= G && z < G + s.nbrSlices - 1)) return 0.0;
    // The upper bounds above stop one short of the last column, row and slice because X + 1, Y + 1
    // and k + 1 are read too. A stack of a single slice therefore samples as 0 everywhere.
    const int X = static_cast<int>(x), Y = static_cast<int>(y), Z = static_cast<int>(z - G);
    const int k = Z;
    const double a = x - X, b = y - Y, c = (z - G) - Z;
    const size_t W = static_cast<size_t>(s.width);
    const int16_t* p0 = s.Slice(interval, k) + Y * W + X;
    const int16_t* p1 = s.Slice(interval, k + 1) + Y * W + X;
    // Weights come from the distance to the corner: x = 10.25 takes 0.75 of column 10 and 0.25 of
    // column 11. v0 and v1 do this in two neighbouring slices, and c blends them.
    const double v0 = (1 - b) * ((1 - a) * p0[0] + a * p0[1]) + b * ((1 - a) * p0[W] + a * p0[W + 1]);
    const double v1 = (1 - b) * ((1 - a) * p1[0] + a * p1[1]) + b * ((1 - a) * p1[W] + a * p1[W + 1]);
    return (1 - c) * v0 + c * v1;
}

// Adds to what the frame already holds, so the caller must clear it before the first plane of a
// thick slice.
void AddReorientedPlane(const InterpolatedStack& s, int interval, const Orientation& o, Vec3 pivot, HeartStack which,
                        double depth, double weight, int16_t* frame) {
    const int W = s.width, H = s.height;
    // For 64 rows h is 31.5, which puts the pivot between rows 31 and 32.
    const double h = H / 2 - 0.5, w = W / 2 - 0.5;  // the coordinates of row 0 and column 0
    // The sample of (r, c) is origin + r rowStep + c colStep.
    Vec3 origin, rowStep, colStep;
    switch (which) {
    case HeartStack::HorizontalLongAxis:  // a = h - r, u = w - c, n = d
        origin = pivot + h * o.A + w * o.U + depth * o.N, rowStep = -1.0 * o.A, colStep = -1.0 * o.U;
        break;
    case HeartStack::VerticalLongAxis:  // n = h - r, a = c - w, u = d
        origin = pivot + h * o.N + (-w) * o.A + depth * o.U, rowStep = -1.0 * o.N, colStep = o.A;
        break;
    case HeartStack::ShortAxis:  // n = h - r, u = w - c, a = d
        origin = pivot + h * o.N + w * o.U + depth * o.A, rowStep = -1.0 * o.N, colStep = -1.0 * o.U;
        break;
    }
    for (int r = 0; r < H; ++r) {
        // Positions are multiplied out from the origin rather than stepped up pixel by pixel, so
        // rounding errors do not pile up across the frame.
        const Vec3 start = origin + static_cast<double>(r) * rowStep;
        int16_t* out = frame + static_cast<size_t>(r) * W;
        for (int c = 0; c < W; ++c) {
            const Vec3 p = start + static_cast<double>(c) * colStep;
            // The weighted sample is truncated before it is added, so a thick slice can fall below
            // the true mean: four planes of value 10 at weight 0.25 add 2 each and give 8.
            out[c] = Trunc16(out[c] + static_cast<double>(Trunc16(SampleVolume(s, interval, p.x, p.y, p.z) * weight)));
        }
    }
}

ThickStack ReorientedStack(const InterpolatedStack& s, const Orientation& o, Vec3 pivot, HeartStack which, int T,
                           bool reverse, const FrameFilter& filter) {
    ThickStack t;
    t.nbrIntervals = s.nbrIntervals;
    // Planes beyond the last full group are not sampled: T = 3 gives 42 frames from 126 planes. T
    // above 128 gives none.
    t.framesPerInterval = T >= 1 ? kReorientedPlanes / T : 0;
    const size_t frame = s.FrameSize();
    t.frames.assign(static_cast<size_t>(t.nbrIntervals) * t.framesPerInterval * frame, 0);
    const int n = t.framesPerInterval;
    const int tasks = n * s.nbrIntervals;
    // One task is one output frame. Tasks share only read access to the stack and write to
    // separate frames, so they need no lock; the filter, however, may be called from several tasks
    // at once.
    ParallelFor(tasks, static_cast<int64_t>(tasks) * T * static_cast<int64_t>(frame) * 40, [&](int64_t a, int64_t b) {
        for (int64_t task = a; task < b; ++task) {
            // Tasks run through the slices of one interval before the next: with n = 4, task 7 is
            // interval 2, slice 3.
            const int j = static_cast<int>(task / n) + 1, i = static_cast<int>(task % n);
            // Reversal changes only where a frame is stored, not which planes it sums.
            const int slot = reverse ? n - 1 - i : i;
            int16_t* out = t.frames.data() + (static_cast<size_t>(j - 1) * n + slot) * frame;
            for (int k = 0; k < T; ++k) {
                const int p = T * i + k;
                // With T = 4, slice 0 covers depths -63.5 to -60.5 for the horizontal long axis
                // and 63.5 down to 60.5 for the other two.
                const double depth = which == HeartStack::HorizontalLongAxis ? p - 64 + 0.5 : 64 - p - 0.5;
                AddReorientedPlane(s, j, o, pivot, which, depth, 1.0 / T, out);
            }
            // Runs only after all T planes are in the frame. An empty std::function must not be
            // called, as that throws.
            if (filter) filter(out);
        }
    });
    return t;
}

void SagittalPreview(const InterpolatedStack& s, int interval, double cx, double cy, double angle, int16_t* frame) {
    const int W = s.width, H = s.height, G = s.Offset();
    // Needed because rows and columns outside the stack are skipped below and would otherwise keep
    // the buffer's old contents.
    std::fill(frame, frame + s.FrameSize(), int16_t(0));
    const double ca = std::cos(angle), sa = std::sin(angle);
    for (int r = 0; r < H; ++r) {
        const int slice = r - G;
        if (slice < 0 || slice >= s.nbrSlices) continue;
        const int16_t* src = s.Slice(interval, slice);
        for (int c = 0; c < W; ++c) {
            const double t = c - W / 2 + 0.5;
            const double x = cx + t * ca, y = cy - t * sa;
            // Floor, not a cast, since x and y can be negative here: -0.5 would truncate to 0 and
            // wrongly pass the test below.
            const double fx = std::floor(x), fy = std::floor(y);
            if (!(fx >= 0 && fx <= W - 2 && fy >= 0 && fy <= H - 2)) continue;
            const int X = static_cast<int>(fx), Y = static_cast<int>(fy);
            const double a = x - fx, b = y - fy;
            const int16_t* p = src + static_cast<size_t>(Y) * W + X;
            frame[static_cast<size_t>(r) * W + c] =
                Trunc16((1 - b) * ((1 - a) * p[0] + a * p[1]) + b * ((1 - a) * p[W] + a * p[W + 1]));
        }
    }
}

// The same plane as a short-axis one at depth 0 with gamma 0: the factors of t and h are then U
// and N of MakeOrientation. The frame need not be cleared first, as each pixel is written, with 0
// where the sample lies outside.
void CoronalPreview(const InterpolatedStack& s, int interval, Vec3 pivot, double alpha, double beta, int16_t* frame) {
    const int W = s.width, H = s.height;
    const double c1 = std::cos(alpha), s1 = std::sin(alpha), c2 = std::cos(beta), s2 = std::sin(beta);
    for (int r = 0; r < H; ++r) {
        const double h = H / 2 - r - 0.5;
        for (int c = 0; c < W; ++c) {
            const double t = W / 2 - c - 0.5;
            frame[static_cast<size_t>(r) * W + c] = Trunc16(SampleVolume(
                s, interval, pivot.x - s1 * t + c1 * h * s2, pivot.y - c1 * t - s1 * h * s2, pivot.z - h * c2));
        }
    }
}

// The result is at least 1, so it can serve as a divisor even for an empty or wholly negative
// frame.
int FrameMaximum(const int16_t* frame, size_t n) {
    int m = 0;
    for (size_t i = 0; i < n; ++i) m = std::max<int>(m, frame[i]);
    return m > 0 ? m : 1;
}

}  // namespace scint
