#pragma once
// Writing ROI datasets (type 10): the header with name, type, the matrix the ROI was drawn
// on and the point count, then the contour as int16 x, int16 y pairs. The reader and the
// rescaling onto another matrix are in display/roifile.h.
#include <QPoint>
#include <QString>
#include <vector>

namespace scint {

// The ROI kinds whose outlines are drawn point by point in symmetric quadrants and so need
// re-ordering into a chain before they are stored.
inline constexpr int kRoiKindCircle = 3;
inline constexpr int kRoiKindEllipse = 4;
// The point count field is 16 bits wide.
inline constexpr int kMaxRoiPoints = 65535;

// Re-orders an outline into a chain in which each point neighbours the next (x and y each
// differ by at most 1): for every point, the first later neighbour is swapped in after it.
// Where no later neighbour exists the order is left as it is from there on.
void ChainContour(std::vector<QPoint>* points);

// Writes the ROI into a freshly created dataset file (blocks written by the creation step):
// header fields at HDROFFSET, the points at DATAOFFSET; circles and ellipses are chained
// first. The caller closes fd. False and *error when the outline has more points than the
// format holds or the file cannot be written.
bool StoreROI(int fd, const QString& name, int matrixWidth, int matrixHeight, int kind,
              std::vector<QPoint> points, QString* error);

}  // namespace scint
