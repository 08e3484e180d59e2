/*
 * Turns two points picked on a panel into a distance in centimetres and its caption. Pixel sizes
 * are integers in hundredths of a millimetre.
 */
#include "imaging/distance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace scint {

int PresetPixelSize(int imagewidth) {
    if (imagewidth == 512) return 80;
    if (imagewidth == 256) return 160;
    return 320;
}

int PixelSizeOf(float millimetres) {
    // Written as a negation so that NaN also gives 0.
    if (!(millimetres > 0.0f)) return 0;
    const double h = std::trunc(double(millimetres) * 100.0);
    // The limit is tested on the double, before a huge value could overflow int.
    return h > kMaxPixelSize ? kMaxPixelSize : int(h);
}

QSize DistancePanelSize(QSize image) {
    if (image.height() < 512) return {512, 512};
    return image;
}

QPoint PanelToImage(QPointF panel, QSize panelsize, QSize image) {
    const float sx = float(image.width()) / float(std::max(panelsize.width(), 1));
    const float sy = float(image.height()) / float(std::max(panelsize.height(), 1));
    const int x = int(std::trunc(float(panel.x()) * sx));
    const int y = int(std::trunc(float(panel.y()) * sy));
    // A panel point on or past the edge, such as 512 of 512 for a 128 pixel image, gives 128 and
    // is held at 127.
    return {std::clamp(x, 0, std::max(image.width() - 1, 0)), std::clamp(y, 0, std::max(image.height() - 1, 0))};
}

double DistanceCm(QPoint a, QPoint b, int pixelwidth, int pixelheight) {
    const float dx = float(std::abs(a.x() - b.x())) * float(pixelwidth);
    const float dy = float(std::abs(a.y() - b.y())) * float(pixelheight);
    // 30 by 40 pixels of size 320 give 9600 and 12800, so 16000 / 1000 = 16 cm.
    return std::sqrt(double(dx) * double(dx) + double(dy) * double(dy)) / 1000.0;
}

QString DistanceCaption(double cm) { return QString::asprintf("%5.1f cm", cm); }

}  // namespace scint
