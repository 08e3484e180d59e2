#include "display/roifile.h"

#include "platform/binio.h"

#include <QFile>
#include <cmath>

namespace scint {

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
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("Unable to open file %1").arg(path);
        return false;
    }
    // Header plus at most 65535 points.
    const QByteArray bytes = f.read(DATAOFFSET + 65535 * 4);
    return ParseRoiDataset(bytes, header, points, error);
}

std::vector<QPoint> RescaleContour(const std::vector<QPoint>& points, int fromwidth, int towidth) {
    if (fromwidth == towidth || fromwidth <= 0 || towidth <= 0) return points;
    const float s = static_cast<float>(towidth) / static_cast<float>(fromwidth);
    std::vector<QPoint> out;
    out.reserve(points.size());
    for (const QPoint& p : points) {
        const int x = static_cast<int>(std::trunc(static_cast<double>(p.x() * s) + 0.5));
        const int y = static_cast<int>(std::trunc(static_cast<double>(p.y() * s) + 0.5));
        if (!out.empty() && out.back() == QPoint(x, y)) continue;
        out.emplace_back(x, y);
    }
    return out;
}

}  // namespace scint
