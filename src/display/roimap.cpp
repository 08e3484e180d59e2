#include "display/roimap.h"

#include "display/image.h"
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
    work_.assign(static_cast<size_t>(npixels), 0);
    frametimes.assign(static_cast<size_t>(nframes), 0.0f);
    // time[i] is the start of frame i: the sum of the durations of the frames before it.
    int i = 1;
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
    return AddROI(pts, h.imagewidth, h.name, dx, dy);
}

int ROIMap::AddROI(const std::vector<QPoint>& points, int roiwidth, const QString& roiname, int dx, int dy) {
    if (points.empty() || npixels == 0) return -1;
    if (!combined && currentroi >= kMaxROIs) return -1;
    const std::vector<QPoint> pts = RescaleContour(points, roiwidth, width);
    const int n = static_cast<int>(pts.size());
    auto shape = std::make_unique<Shape>(n);
    shape->Color(0xFFFFFFFF);
    for (const QPoint& p : pts) shape->PointFill(p.x(), p.y());
    int xmin, ymin, xmax, ymax;
    shape->GetLimits(xmin, ymin, xmax, ymax);
    shape->Move(nullptr, dx, dy);
    // Points outside the matrix are not part of it; the box is kept inside.
    xmin = std::clamp(xmin, 0, width - 1);
    xmax = std::clamp(xmax, 0, width - 1);
    ymin = std::clamp(ymin, 0, height - 1);
    ymax = std::clamp(ymax, 0, height - 1);
    if (combined) {
        contours[0] = std::move(shape);
    } else {
        names[currentroi] = roiname.left(16);
        curves[currentroi].assign(static_cast<size_t>(nframes), 0.0f);
        contours[currentroi] = std::move(shape);
    }
    for (int y = ymin; y <= ymax; ++y)
        for (int x = xmin; x <= xmax; ++x) work_[static_cast<size_t>(y) * width + x] = 0;
    for (const QPoint& p : pts) {
        if (p.x() >= 0 && p.y() >= 0 && p.x() < width && p.y() < height) work_[static_cast<size_t>(p.y()) * width + p.x()] = 1;
    }
    std::vector<int> stack;
    auto seed = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * width + x;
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
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int row = p / width, col = p % width;
        const int nb[4][2] = {{col, row - 1}, {col, row + 1}, {col - 1, row}, {col + 1, row}};
        for (const auto& q : nb) {
            if (q[0] < xmin || q[0] > xmax || q[1] < ymin || q[1] > ymax) continue;
            seed(q[0], q[1]);
        }
    }
    const uint16_t bit = static_cast<uint16_t>(1u << currentroi);
    int count = 0;
    for (int y = ymin; y <= ymax; ++y) {
        for (int x = xmin; x <= xmax; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if (work_[i] <= 1) {
                labels[i] |= bit;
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
    sums.fill(0);
    if (data && (bytesperpixel == 1 || bytesperpixel == 2)) {
        for (int i = 0; i < npixels; ++i) {
            uint16_t l = labels[i];
            if (!l) continue;
            const int v = bytesperpixel == 2 ? static_cast<const int16_t*>(data)[i] : static_cast<const uint8_t*>(data)[i];
            for (int k = 0; l; ++k, l >>= 1) {
                if (l & 1) sums[k] += v;
            }
        }
    }
    for (int k = 0; k < roicount; ++k) {
        if (static_cast<int>(curves[k].size()) > frameindex) curves[k][frameindex] = static_cast<float>(sums[k]);
    }
    frameindex = frameindex + 1 >= nframes ? 0 : frameindex + 1;
}

void ROIMap::ShowROIs(QPainter& c) const {
    for (int k = 0; k < kMaxROIs; ++k) {
        if (contours[k]) contours[k]->Paint(c);
    }
}

}  // namespace scint
