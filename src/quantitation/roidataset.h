#pragma once
// Writing ROI datasets (type 10): the header with name, type, the matrix the ROI was drawn
// on and the point count, then the contour as int16 x, int16 y pairs. The reader and the
// rescaling onto another matrix are in display/roifile.h.
#include <QPoint>
#include <QString>
#include <vector>

namespace scint {

struct NMdataset_entry;

// The ROI kinds whose outlines are drawn point by point in symmetric quadrants and so need
// re-ordering into a chain before they are stored.
inline constexpr int kRoiKindCircle = 3;
inline constexpr int kRoiKindEllipse = 4;
// The point count field is 16 bits wide.
inline constexpr int kMaxRoiPoints = 65535;

// Re-orders an outline into a chain in which each point neighbours the next (x and y each
// differ by at most 1): for every point, the first later neighbour is swapped in after it.
// A point with no later neighbour keeps its successor; the chaining goes on after it.
void ChainContour(std::vector<QPoint>* points);

// The points of a stored ROI that a dialog is to move and reshape. A file that cannot be
// read, or that holds no points (it has no centre to turn about), is refused with a message
// naming it; the answer is then empty. *header takes the file's header when it was read.
std::vector<QPoint> ReadRoiToMove(const QString& path, NMdataset_entry* header);

// Writes the ROI into a freshly created dataset file (blocks written by the creation step):
// header fields at HDROFFSET, the points at DATAOFFSET; circles and ellipses are chained
// first. The caller closes fd. False and *error when the outline has more points than the
// format holds or the file cannot be written.
bool StoreROI(int fd, const QString& name, int matrixWidth, int matrixHeight, int kind,
              std::vector<QPoint> points, QString* error);

}  // namespace scint
