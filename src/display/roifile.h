#pragma once
// ROI datasets (type 10): the dataset header carries the ROI's name, the width of the matrix
// it was drawn on and the number of contour points; from DATAOFFSET stand the points as
// int16 x, int16 y pairs in contour order.
#include "store/datasetfile.h"

#include <QPoint>
#include <QString>
#include <vector>

namespace scint {

class Shape;

// Reads an ROI dataset file. False and *error when the file cannot be read or holds fewer
// points than its header announces.
bool ReadRoiDataset(const QString& path, NMdataset_entry* header, std::vector<QPoint>* points, QString* error);
// The same from the file's bytes.
bool ParseRoiDataset(const QByteArray& bytes, NMdataset_entry* header, std::vector<QPoint>* points, QString* error);

// Rescales contour points drawn on a matrix `fromwidth` wide to one `towidth` wide:
// trunc(v * towidth / fromwidth + 0.5); of consecutive points that become equal only the
// first stays. Points are returned unchanged when the widths agree or one is not positive.
// Made smaller, a point inside the matrix it was drawn on stays inside the new one (the
// rounding would put the last half pixel one column or row beyond it); rows are held so only
// when both heights are given.
std::vector<QPoint> RescaleContour(const std::vector<QPoint>& points, int fromwidth, int towidth, int fromheight = 0,
                                   int toheight = 0);

// The points of a contour in order.
std::vector<QPoint> ShapePoints(const Shape& s);
// Appends (without drawing) the closed outline through the vertices: a line from each to the
// next and from the last back to the first, each without its end point.
void AppendClosedOutline(Shape* s, const std::vector<QPoint>& vertices);
// The number of points that outline has.
int64_t ClosedOutlineLength(const std::vector<QPoint>& vertices);

// A stored contour on a matrix `towidth` wide, ready to be filled: the points as they are when
// the widths agree; otherwise rescaled and joined again into a closed outline, since points
// spread apart by an enlargement leave gaps the fill of the outside would run through.
std::vector<QPoint> RescaleClosedContour(const std::vector<QPoint>& points, int fromwidth, int towidth,
                                         int fromheight = 0, int toheight = 0);

}  // namespace scint
