#pragma once
// Image extraction: a rectangular box cut out of every frame of a dataset and stored as a new
// dataset of the current study, from count images (read mode 8: 64 x 64 and 128 x 128 matrices
// presented as 256 x 256) or from RGB datasets. The box has one of eight fixed formats or is
// drawn by hand on a preview shown at 1/s of the image (s = 1, 2 or 4 by the image's size).
//
// Geometry is kept in display pixels, as the user moves the box; the stored box is s times
// that, its width and height rounded down to a multiple of 4. Boxes from the mouse or from a
// replayed line are clamped to the image, so that only image pixels are ever read.
#include "imaging/imagingtoolkit.h"

#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace scint {

class Image;
class RGBImage;

// One format of the box: its number in a count-image step and in an RGB step, its size in
// image pixels (0 x 0 for the manual box), its menu items and its radio button.
struct ExtractFormat {
    int image;
    int rgb;
    int width, height;
    const char* item;
    const char* rgbitem;
    const char* caption;
};
inline constexpr int kExtractFormats = 9;
const ExtractFormat& ExtractFormatAt(int index);
// The format index of a step's sub-code, counted as count-image (rgb false) or RGB numbers;
// -1 when it names none.
int ExtractFormatIndex(int subcode, bool rgb);
// The format index of a menu item of either submenu; -1 for another item.
int ExtractFormatOfItem(const QString& item, bool* rgb);
// Index of the manual box.
inline constexpr int kManualExtractFormat = 8;

// s: 4 when the image is wider or higher than 1025 pixels, 2 when than 512, else 1.
int ExtractDisplayScale(int W, int H);
// The format an image of W x H takes for the one asked: 512 x 768 on an image narrower than
// 512 becomes 256 x 768; on one lower than 768 the 768 formats become 256 x 512, and on one
// lower than 512 256 x 512 becomes 256 x 256.
int FittedExtractFormat(int index, int W, int H);
// Whether the user may choose the format on an image of W x H (the manual box always).
bool ExtractFormatFits(int index, int W, int H);
// The format's box in display pixels: its size / s; the manual box W / (2s) x H / (2s).
QSize ExtractBoxSize(int index, int W, int H, int s);
// The box moved and cut so that it lies in a display of dw x dh, at least 1 x 1.
QRect ClampExtractBox(const QRect& box, int dw, int dh);
// What is stored of a display box: s times it, width and height rounded down to multiples of 4.
QRect StoredExtractBox(const QRect& box, int s);

// Writes every frame's box of a count image (opened in read mode 8 from the dataset `source`
// at `path`) as a dataset of the source's type, named through the naming step. `stored` is
// in image pixels and lies in the image. False when nothing was written (a cancelled naming
// says nothing; any other reason has been shown).
bool ExtractImageBox(QWidget* owner, Image& image, const QString& path, const QString& source, const QRect& stored);
// The same for an RGB dataset: an RGB result (type 9) whose header holds only the name, the
// type, the box's size and the frame count.
bool ExtractRGBImageBox(QWidget* owner, RGBImage& image, const QString& source, const QRect& stored);

}  // namespace scint
