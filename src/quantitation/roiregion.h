#pragma once
// The region of a ROI outline and what is measured in it. One rule serves every dialog that
// counts inside a ROI (ROI drawing, ROI statistics, ejection fraction): the region is the
// outline plus every pixel of the outline's bounding box that cannot be reached from the
// box's border through 4-neighbours without crossing the outline. The outside is filled with
// a stack that grows, so no box is too large.
//
// Level tracing replaces a hand-drawn outline by the border of the pixels above a cut-off
// inside it, found by square tracing.
#include "display/imagemath.h"

#include <QPoint>
#include <cstdint>
#include <vector>

namespace scint {

// The pixels of a ROI on a matrix of width x height.
struct RoiRegion {
    // -1: a point of the outline lies outside the matrix (nothing is measured);
    //  0: the outline has no points; otherwise the number of pixels in `pixels`.
    int status = 0;
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;  // bounding box of the outline
    // Matrix indices (y * width + x) of the region, row by row, left to right.
    std::vector<int> pixels;
};

RoiRegion FindRoiRegion(const std::vector<QPoint>& outline, int width, int height);

struct RoiSums {
    int64_t pixels = 0;
    int64_t counts = 0;
    int32_t maximum = 0;
    // Sample standard deviation of the pixel values; 0 for fewer than 2 pixels or no counts.
    double sd = 0;
};

// Sums the frame over the region's pixels.
RoiSums SumRoiPixels(const RoiRegion& region, const FrameView& frame);

// Square tracing of the pixels above cutoffpercent % of roimaximum inside `outline` (see
// the level kind of the ROI dialog). Returns the traced points, or an empty list when there
// is no start pixel, the trace grows to `maxpoints` or runs out of steps; the caller then
// keeps the drawn outline.
std::vector<QPoint> TraceLevelRegion(const FrameView& frame, const std::vector<QPoint>& outline, int cutoffpercent,
                                     int roimaximum, int maxpoints);
// The square tracing itself, on a map of w x h candidate pixels (not 0: a candidate), which it
// thins first: a candidate whose left and right, or upper and lower, neighbours are both no
// candidates goes (row by row until the row is stable). The start is the first left edge of a
// candidate run found from `startrow` upward, rows scanned from column 1; the walk heads right,
// turns left on a candidate and right otherwise, and keeps each candidate it visits (those in
// the start's row or column only once one is kept) until it is back at the start, which ends
// the list. Empty when there is no start, the list would reach `maxpoints` or the walk runs out
// of steps.
std::vector<QPoint> TraceCandidateRegion(std::vector<uint8_t>* candidates, int w, int h, int startrow, int maxpoints);

}  // namespace scint
