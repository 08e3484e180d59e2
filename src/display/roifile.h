#pragma once
// ROI datasets (type 10): the dataset header carries the ROI's name, the width of the matrix
// it was drawn on and the number of contour points; from DATAOFFSET stand the points as
// int16 x, int16 y pairs in contour order.
#include "store/datasetfile.h"

#include <QPoint>
#include <QString>
#include <vector>

namespace scint {

// Reads an ROI dataset file. False and *error when the file cannot be read or holds fewer
// points than its header announces.
bool ReadRoiDataset(const QString& path, NMdataset_entry* header, std::vector<QPoint>* points, QString* error);
// The same from the file's bytes.
bool ParseRoiDataset(const QByteArray& bytes, NMdataset_entry* header, std::vector<QPoint>* points, QString* error);

// Rescales contour points drawn on a matrix `fromwidth` wide to one `towidth` wide:
// trunc(v * towidth / fromwidth + 0.5); of consecutive points that become equal only the
// first stays. Points are returned unchanged when the widths agree or one is not positive.
std::vector<QPoint> RescaleContour(const std::vector<QPoint>& points, int fromwidth, int towidth);

}  // namespace scint
