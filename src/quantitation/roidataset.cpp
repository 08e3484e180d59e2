/*
 * Loads ROI outlines for editing and stores finished ones in a dataset file that already has its
 * header blocks. Storing runs in a fixed order: the point count is checked, circles and ellipses
 * are chained, the existing header is read and updated, and then header and points are written at
 * their own offsets.
 */
#include "quantitation/roidataset.h"

#include "display/roifile.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "store/datasetfile.h"

#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace scint {

namespace {
// Diagonal steps count as neighbours, and so does an identical point.
bool Neighbours(const QPoint& a, const QPoint& b) {
    return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1;
}
}  // namespace

void ChainContour(std::vector<QPoint>* points) {
    std::vector<QPoint>& p = *points;
    const std::size_t n = p.size();
    if (n <= 2)
        return;
    // For (0,0), (5,5), (1,0), (6,5) the first pass finds (1,0) at j = 2 and swaps it with (5,5),
    // giving (0,0), (1,0), (5,5), (6,5). The next pass finds no neighbour of (1,0) and changes
    // nothing.
    for (std::size_t k = 0; k + 2 < n; ++k) {
        std::size_t j = k + 1;
        while (j < n && !Neighbours(p[k], p[j]))
            ++j;
        // No later neighbour: the search ends at the last point and this point keeps its
        // successor; the points after it are still chained.
        if (j != n && j != k + 1)
            std::swap(p[j], p[k + 1]);
    }
}

std::vector<QPoint> ReadRoiToMove(const QString& path, NMdataset_entry* header) {
    std::vector<QPoint> points;
    QString error;
    if (!ReadRoiDataset(path, header, &points, &error)) {
        ShowMessage(error);
        return {};
    }
    if (points.empty()) ShowMessage(QStringLiteral("The ROI %1 holds no points").arg(header->name));
    return points;
}

bool StoreROI(int fd, const QString& name, int matrixWidth, int matrixHeight, int kind,
              std::vector<QPoint> points, QString* error) {
    // Tested before the count is narrowed to 16 bits, where 65536 points would be stored as 0.
    if (points.size() > std::size_t(kMaxRoiPoints)) {
        *error = QStringLiteral("The ROI outline has too many points (%1) to be stored").arg(points.size());
        return false;
    }
    if (kind == kRoiKindCircle || kind == kRoiKindEllipse)
        ChainContour(&points);
    // The present header is read first so that fields not set below, and the file version that
    // WriteHeader needs, are carried over.
    DatasetBlocks b;
    if (!ReadBlocks(fd, &b)) {
        *error = QStringLiteral("The new ROI dataset has no complete header");
        return false;
    }
    NMdataset_entry& h = b.header;
    h.name = name.left(16);
    h.type = DatasetTypeCode::ROI;
    h.imagewidth = int16_t(matrixWidth);
    h.imageheight = int16_t(matrixHeight);
    h.ncontourpoints = uint16_t(points.size());
    h.profiledir = 0;
    ByteWriter w;
    for (const QPoint& q : points) {
        w.i16(int16_t(q.x()));
        w.i16(int16_t(q.y()));
    }
    // Both positions are set explicitly, so neither write depends on where the previous access
    // left fd. The test stops at the first failure: no points are written after a failed header.
    if (::lseek(fd, HDROFFSET, SEEK_SET) != HDROFFSET || !WriteHeader(fd, &h, b.fileVer) ||
        ::lseek(fd, DATAOFFSET, SEEK_SET) != DATAOFFSET || !WriteBytes(fd, w.data())) {
        *error = QStringLiteral("The ROI could not be written");
        return false;
    }
    return true;
}

}  // namespace scint
