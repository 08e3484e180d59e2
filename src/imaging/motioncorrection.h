#pragma once
// Motion correction: whole-pixel translations that bring the frames of a multi-frame image
// back in register with a reference frame, so that a region stays in place from frame to
// frame. A frame is moved by hand, or the shift is searched: of every shift from -30 to 29
// pixels in x and in y, the one whose moved frame best correlates with the reference over the
// bounding box of the region of interest.
//
// The search computes each correlation from exact integer sums over the box (only the box is
// moved, never the whole frame) and runs the frames and shifts in parallel; the shifts it finds
// do not depend on the number of threads.
#include <QPoint>
#include <atomic>
#include <cstdint>
#include <vector>

namespace scint {

// The shifts searched, in each direction: -30 .. 29.
inline constexpr int kFirstShift = -30;
inline constexpr int kLastShift = 29;
inline constexpr int kShiftCount = kLastShift - kFirstShift + 1;

// The read mode the source is opened with (a 64 x 64 matrix presented as 128 x 128).
inline constexpr int kMotionReadMode = 2;
// The Butterworth prefilter of the search: cut-off 0.3 of the Nyquist frequency, order 5.
inline constexpr float kMotionFilterCutoff = 0.3f;
inline constexpr int kMotionFilterOrder = 5;

// A rectangle of pixels, corners included.
struct RoiBox {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool Empty() const { return x1 < x0 || y1 < y0; }
    int Width() const { return x1 - x0 + 1; }
    int Height() const { return y1 - y0 + 1; }
};

// The bounding box of contour points, kept inside a w x h frame; empty when no point lies in
// the frame's range.
RoiBox BoundingBox(const std::vector<QPoint>& points, int w, int h);

// dst(x + dx, y + dy) = src(x, y) wherever that lies inside the w x h frame; every other pixel
// of dst is 0.
void MoveFrame(const int16_t* src, int w, int h, int dx, int dy, int16_t* dst);

// Pearson's correlation coefficient between the reference and the frame moved by (dx, dy)
// (as MoveFrame moves it), over the box; 0 when either is flat over the box.
double ShiftCorrelation(const int16_t* reference, const int16_t* frame, int w, int h, const RoiBox& box, int dx,
                        int dy);

// One automatic correction over frames first .. last (from 1) of a stack of `count` frames of
// w x h in memory, against frame `reference`.
struct MotionSearch {
    const int16_t* frames = nullptr;  // frame i at frames + (i - 1) * w * h
    int w = 0, h = 0, count = 0;
    RoiBox box;
    int first = 1, last = 1, reference = 1;
};

struct FrameShift {
    int frame = 0;         // from 1
    bool found = false;    // a shift correlated above 0
    QPoint shift;          // the shift the frame takes
    double correlation = 0;
};

// The kernels that multiply the reference with the moved frames; every one gives the same
// exact sums. Best is the processor's best (AVX2 where it has it).
enum class MotionKernel { Best, Plain, Sse2, Avx2 };
// Chooses the kernel of the searches from now on (tests and benchmarks compare them). False,
// and nothing changed, when the processor lacks it.
bool UseMotionKernel(MotionKernel kernel);

// The shift of every frame first .. last but the reference: of the shifts (dy outer, dx
// inner, from -30 to 29) the first with the largest correlation above 0; a frame without one
// takes the shift of the frame searched before it (the first frame of a run (0, 0)). Frames in
// order. Empty when cancelled; `done` counts the frames searched so far.
std::vector<FrameShift> SearchShifts(const MotionSearch& search, const std::atomic<bool>* cancel = nullptr,
                                     std::atomic<int>* done = nullptr);

}  // namespace scint
