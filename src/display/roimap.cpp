/*
 * Marks each matrix pixel with the regions it belongs to, then sums a frame's pixels for all
 * regions in one pass. Adding a contour rescales it, finds its inside by filling the outside, and
 * sets one bit in `labels`. A count call adds up the labelled pixels, stores the sums in `curves`
 * at `frameindex` and steps that index on. Regions therefore have to be added before the first
 * frame is counted, and frames must be counted in time order.
 */
#include "display/roimap.h"

#include "display/image.h"
#include "display/imagemath.h"
#include "display/roifile.h"

#include <QPainter>

namespace scint {

ROIMap::ROIMap(std::unique_ptr<Image> image, int comb) : image_(std::move(image)) {
    Geometry g;
    if (image_) {
        g.width = image_->imwidth;
        g.height = image_->imheight;
        g.bytesperpixel = image_->bytesperpixel;
        g.nframes = image_->nframes;
        g.nphases = image_->nphases;
        g.phaseframes = image_->phaseframes;
        g.phasedur = image_->phasedur;
    }
    Init(g, comb);
}

ROIMap::ROIMap(const Geometry& g, int comb) { Init(g, comb); }

ROIMap::~ROIMap() = default;

void ROIMap::Init(const Geometry& g, int comb) {
    width = std::max(g.width, 0);
    height = std::max(g.height, 0);
    bytesperpixel = g.bytesperpixel;
    nframes = std::max(g.nframes, 1);
    nphases = std::clamp(g.nphases, 1, 3);
    for (int p = 0; p < nphases; ++p) {
        phaseframes[p] = g.phaseframes[p];
        phasedur[p] = g.phasedur[p];
    }
    displayzoom = (width <= 128 && height <= 128) ? 2 : 1;
    npixels = width * height;
    labels.assign(static_cast<size_t>(npixels), 0);
    frametimes.assign(static_cast<size_t>(nframes), 0.0f);
    // time[i] is the start of frame i: the sum of the durations of the frames before it.
    int i = 1;
    // Phases of 2 frames lasting 10 and 3 frames lasting 30 give 0, 10, 20, 50, 80.
    for (int p = 0; p < nphases; ++p) {
        for (int f = 0; f < phaseframes[p] && i < nframes; ++f, ++i) frametimes[i] = frametimes[i - 1] + phasedur[p];
    }
    combined = comb == 1 ? 1 : 0;
    if (combined) {
        names[0] = QStringLiteral("MultiROI1");
        curves[0].assign(static_cast<size_t>(nframes), 0.0f);
        roicount = 1;
    }
}

int ROIMap::CreateBitmap(const QString& file, int dx, int dy) {
    std::vector<QPoint> pts;
    NMdataset_entry h;
    if (!ReadRoiDataset(file, &h, &pts, nullptr)) return -1;
    header = h;
    return AddROI(pts, h.imagewidth, h.name, dx, dy, h.imageheight);
}

int ROIMap::AddROI(const std::vector<QPoint>& points, int roiwidth, const QString& roiname, int dx, int dy,
                   int roiheight) {
    if (points.empty() || npixels == 0) return -1;
    // In combined mode currentroi stays 0: every contour sets bit 0, so their number is not
    // limited and a pixel in two of them is still counted once.
    if (!combined && currentroi >= kMaxROIs) return -1;
    const std::vector<QPoint> pts = RescaleClosedContour(points, roiwidth, width, roiheight, height);
    const int n = static_cast<int>(pts.size());
    auto shape = std::make_unique<Shape>(n);
    shape->Color(0xFFFFFFFF);
    for (const QPoint& p : pts) shape->PointFill(p.x(), p.y());
    // The fill runs on the matrix framed by one pixel on every side. A contour point beyond
    // the frame is drawn onto it (which keeps the contour closed), so a ROI reaching past the
    // matrix labels the part of the matrix it encloses.
    const int ew = width + 2, eh = height + 2;
    int xmin = ew, ymin = eh, xmax = -1, ymax = -1;
    std::vector<QPoint> framed;
    framed.reserve(pts.size());
    for (const QPoint& p : pts) {
        // The +1 makes room for the frame: on a matrix 128 wide, x = 127 becomes 128, while x =
        // 140 is held at 129 and x = -5 at 0.
        const QPoint q(std::clamp(p.x() + 1, 0, ew - 1), std::clamp(p.y() + 1, 0, eh - 1));
        framed.push_back(q);
        xmin = std::min(xmin, q.x());
        xmax = std::max(xmax, q.x());
        ymin = std::min(ymin, q.y());
        ymax = std::max(ymax, q.y());
    }
    // The offset moves only the contour that is shown; `framed` was built before it, so the labels
    // stay at the unshifted position.
    shape->Move(nullptr, dx, dy);
    if (combined) {
        contours[0] = std::move(shape);
    } else {
        names[currentroi] = roiname.left(16);
        curves[currentroi].assign(static_cast<size_t>(nframes), 0.0f);
        contours[currentroi] = std::move(shape);
    }
    work_.assign(static_cast<size_t>(ew) * eh, 0);
    for (const QPoint& q : framed) work_[static_cast<size_t>(q.y()) * ew + q.x()] = 1;
    std::vector<int> stack;
    // Cells hold 0 for untouched, 1 for contour and 2 for outside. A cell is marked as it is
    // pushed, so it enters the stack at most once, and contour cells stop the spread.
    auto seed = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * ew + x;
        if (work_[i] == 0) {
            work_[i] = 2;
            stack.push_back(static_cast<int>(i));
        }
    };
    for (int x = xmin; x <= xmax; ++x) {
        seed(x, ymin);
        seed(x, ymax);
    }
    for (int y = ymin; y <= ymax; ++y) {
        seed(xmin, y);
        seed(xmax, y);
    }
    // Up, down, left, right, as long as the neighbour lies in the contour's box.
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int row = p / ew, col = p % ew;
        // Without diagonal steps the spread cannot slip between two contour pixels that touch only
        // at a corner.
        if (row > ymin) seed(col, row - 1);
        if (row < ymax) seed(col, row + 1);
        if (col > xmin) seed(col - 1, row);
        if (col < xmax) seed(col + 1, row);
    }
    const uint16_t bit = static_cast<uint16_t>(1u << currentroi);
    int count = 0;
    for (int y = std::max(ymin, 1); y <= std::min(ymax, height); ++y) {
        for (int x = std::max(xmin, 1); x <= std::min(xmax, width); ++x) {
            // A cell still 0 was not reached from outside and so is enclosed; it counts along with
            // the contour's own 1. The loop bounds leave out the frame, which has no pixels in the
            // matrix.
            if (work_[static_cast<size_t>(y) * ew + x] <= 1) {
                labels[static_cast<size_t>(y - 1) * width + (x - 1)] |= bit;
                ++count;
            }
        }
    }
    if (!combined) {
        ++currentroi;
        roicount = currentroi;
    }
    return count;
}

void ROIMap::GetROICount() {
    if (image_) GetROICount(image_->FrameBuffer());
}

void ROIMap::GetROICount(const void* data) {
    // Without data, or with another pixel size, the sums stay 0, yet the curve point is stored and
    // the index advances, which keeps later frames in their own places.
    sums.fill(0);
    if (data && (bytesperpixel == 1 || bytesperpixel == 2)) {
        // 16-bit pixels are detector counts: unsigned, as every other count sum reads them,
        // unless the dataset holds signed values.
        const FrameView frame{data, width, height, bytesperpixel, image_ && image_->header.minpixelcount < 0};
        for (int i = 0; i < npixels; ++i) {
            uint16_t l = labels[i];
            if (!l) continue;
            const int32_t v = frame.Count(i);
            // Label 5 (bits 0 and 2) adds the pixel to sums[0] and sums[2]; the loop ends when no
            // set bit is left.
            for (int k = 0; l; ++k, l >>= 1) {
                if (l & 1) sums[k] += v;
            }
        }
    }
    for (int k = 0; k < roicount; ++k) {
        if (static_cast<int>(curves[k].size()) > frameindex) curves[k][frameindex] = static_cast<float>(sums[k]);
    }
    // After the last frame the index returns to 0, so a further pass overwrites the curves from
    // the start.
    frameindex = frameindex + 1 >= nframes ? 0 : frameindex + 1;
}

void ROIMap::ShowROIs(QPainter& c) const {
    for (int k = 0; k < kMaxROIs; ++k) {
        if (contours[k]) contours[k]->Paint(c);
    }
}

}  // namespace scint
