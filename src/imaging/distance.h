#pragma once
// Distance measurement on an image of the page: the numbers behind the distance dialog.
// Pixel sizes are whole hundredths of a millimetre; points are pixels of the image as it is
// presented (its shown matrix).
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>

namespace scint {

// The largest pixel size the pixel-size prompt and a replayed step take: 1 m.
inline constexpr int kMaxPixelSize = 100000;

// The pixel size proposed for an image that does not know its own: 80 for an image 512
// pixels wide, 160 for 256 wide, 320 for any other width.
int PresetPixelSize(int imagewidth);

// The pixel size of an image that knows it (mm): hundredths of a millimetre, truncated; 0
// when the size is not above 0 (or not a number).
int PixelSizeOf(float millimetres);

// The panel the image is measured on: 512 x 512 for an image less than 512 high, else the
// image's own size.
QSize DistancePanelSize(QSize image);

// The image pixel under a point of the panel. Each axis is scaled by itself (image size /
// panel size), so an image that is not square maps right on both; truncated, and kept inside
// the image.
QPoint PanelToImage(QPointF panel, QSize panelsize, QSize image);

// The distance in centimetres between two pixels: dx = |x0 - x1| x pixel width and
// dy = |y0 - y1| x pixel height, in single precision as the measurement always has been, and
// sqrt(dx^2 + dy^2) / 1000.
double DistanceCm(QPoint a, QPoint b, int pixelwidth, int pixelheight);

// The caption a measurement shows: "%5.1f cm" ("  3.2 cm").
QString DistanceCaption(double cm);

}  // namespace scint
