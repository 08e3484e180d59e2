/*
 * Turns a ROI outline into a list of matrix indices, sums a frame over that list, and can replace
 * an outline by the traced border of the bright pixels within it. FindRoiRegion comes first and
 * SumRoiPixels uses its status and indices, so both must be given the same matrix width. Level
 * tracing is a separate path: TraceLevelRegion marks candidate pixels in a map, and
 * TraceCandidateRegion thins that map in place and walks around it.
 */
#include "quantitation/roiregion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scint {

// The fill marks what is outside and the rest of the box is the region. For the outline (1,0),
// (0,1), (2,1), (1,2) the four corners are reached but the centre is not, which gives 5 pixels. A
// gap in the outline lets the fill in, and the pixels it reaches are lost from the region.
RoiRegion FindRoiRegion(const std::vector<QPoint>& outline, int width, int height) {
    RoiRegion r;
    if (outline.empty()) return r;
    r.xmin = r.xmax = outline.front().x();
    r.ymin = r.ymax = outline.front().y();
    for (const QPoint& p : outline) {
        r.xmin = std::min(r.xmin, p.x());
        r.xmax = std::max(r.xmax, p.x());
        r.ymin = std::min(r.ymin, p.y());
        r.ymax = std::max(r.ymax, p.y());
    }
    // This test must precede the map, since every index stored later is valid only for a box that
    // lies wholly inside the matrix.
    if (r.xmin < 0 || r.ymin < 0 || r.xmax >= width || r.ymax >= height) {
        r.status = -1;
        return r;
    }
    const int bw = r.xmax - r.xmin + 1;
    const int bh = r.ymax - r.ymin + 1;
    // 0 not reached yet, 1 outline, 2 outside (reached from the box's border).
    std::vector<uint8_t> map(static_cast<size_t>(bw) * bh, 0);
    for (const QPoint& p : outline) map[static_cast<size_t>(p.y() - r.ymin) * bw + (p.x() - r.xmin)] = 1;
    std::vector<int> stack;
    // A cell is marked when it is pushed, not when it is popped, so it enters the stack at most
    // once and the fill ends. The lambda does no bounds check; callers pass only cells inside the
    // box.
    auto reach = [&](int bx, int by) {
        const int i = by * bw + bx;
        if (map[i] != 0) return;
        map[i] = 2;
        stack.push_back(i);
    };
    for (int bx = 0; bx < bw; ++bx) {
        reach(bx, 0);
        reach(bx, bh - 1);
    }
    for (int by = 0; by < bh; ++by) {
        reach(0, by);
        reach(bw - 1, by);
    }
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int bx = i % bw, by = i / bw;
        if (by > 0) reach(bx, by - 1);
        if (by < bh - 1) reach(bx, by + 1);
        if (bx > 0) reach(bx - 1, by);
        if (bx < bw - 1) reach(bx + 1, by);
    }
    // Box cells are turned back into matrix indices: with xmin 10, ymin 5 and width 64, cell (2,1)
    // becomes (1 + 5) * 64 + 2 + 10 = 396.
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            if (map[static_cast<size_t>(by) * bw + bx] != 2) r.pixels.push_back((by + r.ymin) * width + bx + r.xmin);
    r.status = static_cast<int>(r.pixels.size());
    return r;
}

RoiSums SumRoiPixels(const RoiRegion& region, const FrameView& frame) {
    RoiSums s;
    if (region.status <= 0 || !frame.data) return s;
    for (int i : region.pixels) {
        const int32_t v = frame.Count(i);
        s.counts += v;
        s.maximum = std::max(s.maximum, v);
    }
    s.pixels = static_cast<int64_t>(region.pixels.size());
    // The deviation needs the finished mean, hence a second pass. Values 2, 4, 6 have mean 4 and
    // squares summing to 8; divided by 3 - 1 that is 4, so sd is 2.
    if (s.pixels >= 2 && s.counts >= 1) {
        const double mean = static_cast<double>(s.counts) / static_cast<double>(s.pixels);
        double sq = 0;
        for (int i : region.pixels) {
            const double d = frame.Count(i) - mean;
            sq += d * d;
        }
        s.sd = std::sqrt(sq / static_cast<double>(s.pixels - 1));
    }
    return s;
}

std::vector<QPoint> TraceLevelRegion(const FrameView& frame, const std::vector<QPoint>& outline, int cutoffpercent,
                                     int roimaximum, int maxpoints) {
    const int w = frame.width, h = frame.height;
    if (outline.empty() || !frame.data || w <= 0 || h <= 0) return {};
    // The product is formed in 64 bits and the division truncates: 50 % of 25 gives 12, and a
    // pixel must exceed 12 to count.
    const int64_t threshold = static_cast<int64_t>(roimaximum) * cutoffpercent / 100;
    int xmin = outline.front().x(), xmax = xmin, ymin = outline.front().y(), ymax = ymin;
    int64_t sy = 0;
    for (const QPoint& p : outline) {
        xmin = std::min(xmin, p.x());
        xmax = std::max(xmax, p.x());
        ymin = std::min(ymin, p.y());
        ymax = std::max(ymax, p.y());
        sy += p.y();
    }
    // Candidates: inside the outline's box, between the row's outermost outline points, and
    // above the threshold (8-bit pixels against the threshold's low byte, 16-bit pixels as the
    // unsigned counts every sum reads them as).
    std::vector<uint8_t> cand(static_cast<size_t>(w) * h, 0);
    // The row range is cut to the frame, so an outline that reaches beyond it does not index
    // outside the map.
    for (int y = std::max(ymin, 0); y <= std::min(ymax, h - 1); ++y) {
        // A row without outline points keeps these start values, and the column loop below then
        // does not run.
        int rowmin = std::numeric_limits<int>::max(), rowmax = -1;
        for (const QPoint& p : outline) {
            if (p.y() != y) continue;
            rowmin = std::min(rowmin, p.x());
            rowmax = std::max(rowmax, p.x());
        }
        for (int x = std::max({xmin, rowmin, 0}); x <= std::min({xmax, rowmax, w - 1}); ++x) {
            const int i = y * w + x;
            const bool above = frame.bytesperpixel == 1
                                   ? static_cast<const uint8_t*>(frame.data)[i] > static_cast<uint8_t>(threshold)
                                   : frame.Count(i) > threshold;
            cand[i] = above ? 1 : 0;
        }
    }
    const int n = static_cast<int>(outline.size());
    // The search for a start begins at the mean row of the outline points.
    return TraceCandidateRegion(&cand, w, h, static_cast<int>(sy / n), maxpoints);
}

std::vector<QPoint> TraceCandidateRegion(std::vector<uint8_t>* candidates, int w, int h, int startrow, int maxpoints) {
    if (w <= 0 || h <= 0 || candidates->size() < static_cast<size_t>(w) * h) return {};
    std::vector<uint8_t>& cand = *candidates;
    // Cells outside the map read as no candidate, which lets the walk step over the edge and turn
    // back.
    auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && cand[static_cast<size_t>(y) * w + x]; };
    // Thinning: single-pixel spurs across a row or a column go, row by row until stable.
    for (int y = 1; y <= h - 2; ++y) {
        bool removed = true;
        // Clearing a pixel can leave the one to its left, already passed in this sweep, without a
        // side neighbour, so the row is swept again until nothing changes.
        while (removed) {
            removed = false;
            for (int x = 1; x <= w - 2; ++x) {
                uint8_t& c = cand[static_cast<size_t>(y) * w + x];
                if (c && !at(x - 1, y) && !at(x + 1, y)) {
                    c = 0;
                    removed = true;
                }
                if (c && !at(x, y - 1) && !at(x, y + 1)) {
                    c = 0;
                    removed = true;
                }
            }
        }
    }
    // Start: from the start row upward, the first left edge of a candidate run.
    const int cy = std::clamp(startrow, 0, h - 1);
    int startx = -1, starty = -1;
    for (int y = cy; y >= 0 && startx < 0; --y) {
        for (int x = 1; x < w; ++x) {
            if (at(x, y) && !at(x - 1, y)) {
                startx = x;
                starty = y;
                break;
            }
        }
    }
    if (startx < 0) return {};
    // Square tracing, heading right: left on a candidate, right otherwise. An isolated start
    // on the border never comes back with a point, so the walk is bounded.
    static constexpr int kDx[4] = {1, 0, -1, 0};
    // y grows downward, so the headings run right, up, left, down: adding 1 to d is a left turn
    // and adding 3 a right turn.
    static constexpr int kDy[4] = {0, -1, 0, 1};
    std::vector<QPoint> traced;
    int x = startx, y = starty, d = 0;
    // Allows four headings for each cell of the map with a one-cell margin, plus 16: for 64 x 64
    // that is 4 * 66 * 66 + 16 = 17440 steps.
    const int64_t maxsteps = 4 * (static_cast<int64_t>(w) + 2) * (h + 2) + 16;
    for (int64_t step = 0; step < maxsteps; ++step) {
        if (x == startx && y == starty && !traced.empty()) {
            traced.emplace_back(x, y);
            return traced;
        }
        if (at(x, y)) {
            // A 2 x 2 block at columns 4 to 5 and rows 4 to 5, started at (4,5), first skips (4,5)
            // and (4,4), then returns (5,4), (5,4), (5,5), (5,5), (4,5). Repeats are normal,
            // because the walk can enter a pixel from several sides.
            if (!(traced.empty() && (x == startx || y == starty))) {
                // The + 1 leaves room for the closing start point: with maxpoints 100, 99 kept
                // points and the closing one fit, and a hundredth kept point gives up.
                if (static_cast<int>(traced.size()) + 1 >= maxpoints) return {};
                traced.emplace_back(x, y);
            }
            d = (d + 1) % 4;
        } else {
            d = (d + 3) % 4;
        }
        x += kDx[d];
        y += kDy[d];
    }
    return {};
}

}  // namespace scint
