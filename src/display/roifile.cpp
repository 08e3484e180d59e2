/*
 * Reads stored region contours and fits them to a matrix of another width. A file's bytes pass
 * through ParseRoiDataset into a list of vertices; RescaleClosedContour scales these and has a
 * Shape draw lines between them, so the outline has no gaps. No state is kept between calls, and
 * the points stay in contour order.
 */
#include "display/roifile.h"

#include "display/shape.h"
#include "platform/binio.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace scint {

// The outputs are written only after the header and the point count have been checked, so a failed
// parse leaves them as they were. `header` and `error` may be null, `points` may not.
bool ParseRoiDataset(const QByteArray& bytes, NMdataset_entry* header, std::vector<QPoint>* points, QString* error) {
    ByteReader r(bytes);
    DatasetBlocks blocks;
    if (!ParseBlocks(r, &blocks)) {
        if (error) *error = QStringLiteral("ROI dataset has no complete header");
        return false;
    }
    const int n = blocks.header.ncontourpoints;
    if (!r.seek(DATAOFFSET) || !r.need(static_cast<qsizetype>(n) * 4)) {
        if (error) *error = QStringLiteral("ROI dataset holds fewer points than its header announces");
        return false;
    }
    points->clear();
    points->reserve(n);
    for (int i = 0; i < n; ++i) {
        const int x = r.i16();
        const int y = r.i16();
        points->emplace_back(x, y);
    }
    if (header) *header = blocks.header;
    return true;
}

bool ReadRoiDataset(const QString& path, NMdataset_entry* header, std::vector<QPoint>* points, QString* error) {
    QFile f;
    if (!OpenRegularFile(&f, path)) {
        if (error) *error = QStringLiteral("Unable to open file %1").arg(path);
        return false;
    }
    // Header plus at most 65535 points.
    const QByteArray bytes = f.read(DATAOFFSET + 65535 * 4);
    return ParseRoiDataset(bytes, header, points, error);
}

std::vector<QPoint> RescaleContour(const std::vector<QPoint>& points, int fromwidth, int towidth, int fromheight,
                                   int toheight) {
    if (fromwidth == towidth || fromwidth <= 0 || towidth <= 0) return points;
    // One factor, taken from the widths, scales rows as well as columns; the heights serve only to
    // limit the rows.
    const float s = static_cast<float>(towidth) / static_cast<float>(fromwidth);
    const bool holdrows = fromheight > 0 && toheight > 0 && toheight < fromheight;
    std::vector<QPoint> out;
    out.reserve(points.size());
    for (const QPoint& p : points) {
        int x = static_cast<int>(std::trunc(static_cast<double>(p.x() * s) + 0.5));
        int y = static_cast<int>(std::trunc(static_cast<double>(p.y() * s) + 0.5));
        // Column 127 of a 128-wide matrix scaled to 64 gives trunc(63.5 + 0.5) = 64, one past the
        // last column, so it is held at 63.
        if (towidth < fromwidth && p.x() >= 0 && p.x() < fromwidth) x = std::min(x, towidth - 1);
        if (holdrows && p.y() >= 0 && p.y() < fromheight) y = std::min(y, toheight - 1);
        if (!out.empty() && out.back() == QPoint(x, y)) continue;
        out.emplace_back(x, y);
    }
    return out;
}

std::vector<QPoint> ShapePoints(const Shape& s) {
    std::vector<QPoint> out;
    out.reserve(static_cast<size_t>(std::max(s.GetNbrElements(), 0)));
    for (int i = 0; i < s.GetNbrElements(); ++i) {
        int x = 0, y = 0;
        s.GetElement(i, x, y);
        out.emplace_back(x, y);
    }
    return out;
}

void AppendClosedOutline(Shape* s, const std::vector<QPoint>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        const QPoint& a = v[i];
        const QPoint& b = v[(i + 1) % v.size()];
        s->LineFill(a.x(), a.y(), b.x(), b.y());
    }
}

// LineFill steps once per pixel along the longer axis and leaves out the end, so a side adds
// max(|dx|, |dy|) points: the triangle (0,0), (4,0), (4,2) gives 4 + 2 + 4 = 10.
int64_t ClosedOutlineLength(const std::vector<QPoint>& v) {
    int64_t n = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const QPoint d = v[(i + 1) % v.size()] - v[i];
        n += std::max(std::abs(d.x()), std::abs(d.y()));
    }
    return n;
}

std::vector<QPoint> RescaleClosedContour(const std::vector<QPoint>& points, int fromwidth, int towidth, int fromheight,
                                         int toheight) {
    if (fromwidth == towidth || fromwidth <= 0 || towidth <= 0 || points.empty()) return points;
    // From 64 to 128 wide, the neighbours (10,10) and (11,10) move to (20,20) and (22,20); the
    // line between them puts (21,20) back. The outline's own length serves as the shape's
    // capacity, within 1 and 1 << 24.
    const std::vector<QPoint> kept = RescaleContour(points, fromwidth, towidth, fromheight, toheight);
    // A lone point is its own outline.
    Shape outline(static_cast<int>(std::clamp<int64_t>(ClosedOutlineLength(kept), 1, 1 << 24)));
    if (kept.size() == 1) outline.PointFill(kept[0].x(), kept[0].y());
    else AppendClosedOutline(&outline, kept);
    return ShapePoints(outline);
}

}  // namespace scint
