/*
 * Draws an image's frame into a new bitmap, shows a bitmap 1:1 in a panel, and turns drags on a
 * colour bar into window levels. The two widgets don't interpret a press or move; they pass it to
 * a callback if one is set. ColorBarDrag keeps the percentages such drags change, and its Levels
 * turns them into the upper and lower level that RenderFrame takes.
 */
#include "quantitation/roiview.h"

#include "display/image.h"
#include "display/imagemath.h"
#include "display/shape.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>
#include <vector>

namespace scint {

QImage RenderFrame(Image* image, int upper, int lower) {
    const int w = image->imwidth, h = image->imheight;
    QImage bitmap(w, h, QImage::Format_ARGB32);
    // Returns before the size is used for the buffer: a negative side cast to size_t would ask for
    // a huge vector.
    if (w <= 0 || h <= 0) return bitmap;
    std::vector<uint8_t> indices(static_cast<size_t>(w) * h);
    ScaleFrame(image->FrameBuffer(), image->bytesperpixel, w, h, upper, lower, image->framemin >= 0,
               image->colormap.data(), indices.data(), &bitmap);
    return bitmap;
}

RoiImagePanel::RoiImagePanel(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RoiImagePanel::SetBitmap(const QImage* bitmap) {
    // Only the pointer is kept, so the bitmap must outlive its use here, and a bitmap that changes
    // size must be set again.
    bitmap_ = bitmap;
    if (bitmap_) setFixedSize(bitmap_->size());
    update();
}

void RoiImagePanel::paintEvent(QPaintEvent*) {
    if (onPaint) onPaint();
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (bitmap_) p.drawImage(0, 0, *bitmap_);
}

void RoiImagePanel::mousePressEvent(QMouseEvent* e) {
    if (onPress) onPress(e->button(), e->buttons(), e->position().toPoint());
}

void RoiImagePanel::mouseMoveEvent(QMouseEvent* e) {
    if (onMove) onMove(e->buttons(), e->position().toPoint());
}

void RoiImagePanel::mouseReleaseEvent(QMouseEvent* e) {
    if (onRelease) onRelease(e->position().toPoint());
}

RoiColorBar::RoiColorBar(QWidget* parent) : QWidget(parent) { setFixedWidth(16); }

void RoiColorBar::SetColorMap(const ColorMapData& map) {
    map_ = map;
    update();
}

void RoiColorBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int h = std::max(height(), 1);
    for (int i = 0; i < h; ++i) {
        // The top row shows entry 255 and lower rows smaller ones; with 100 rows, row 99 gives 255
        // - 253 = 2.
        const int e = 255 - (i * 256 / h);
        p.setPen(QColor(map_[3 * e], map_[3 * e + 1], map_[3 * e + 2]));
        p.drawLine(0, i, width() - 1, i);
    }
}

void RoiColorBar::mousePressEvent(QMouseEvent* e) {
    if (onPress) onPress(e->button(), static_cast<int>(e->position().y()));
}

void RoiColorBar::mouseMoveEvent(QMouseEvent* e) {
    if (onMove) onMove(e->buttons(), static_cast<int>(e->position().y()));
}

void RoiColorBar::mouseDoubleClickEvent(QMouseEvent* e) {
    // Without a handler QWidget's default treats the second click as a press, so it still reaches
    // onPress.
    if (onDoubleClick) onDoubleClick();
    else QWidget::mouseDoubleClickEvent(e);
}

void ColorBarDrag::Levels(int maximum, int kind, int imageupper, int* upperlevel, int* lowerlevel) {
    const int64_t m = std::max(maximum, 1);
    int lower = static_cast<int>(lowerpercent * m / 100);
    int upper = imageupper;
    switch (kind) {
    case kKindStatic:
    case kKindSubWindow: {
        // For a maximum of 200 and 50 percent the upper level is 100. From 3200100 on, the
        // quotient would pass 32000 and is capped there.
        const int64_t u = m * upperpercent;
        upper = static_cast<int>(u / 100);
        if (upper <= lower) upper = lower + 1;
        else if (u >= 3200100) upper = 32000;
        break;
    }
    case kKindPhased:
        if (upperpercent <= 0) upperpercent = 1;
        upper = static_cast<int>(upperpercent * m / 100);
        // The raised level is written back as a percentage, so the next drag goes on from what is
        // shown: maximum 200 with 60 lower and 40 upper gives levels 120 and 121, and upperpercent
        // becomes 60.
        if (upper <= lower) {
            upper = lower > 31999 ? 32000 : lower + 1;
            upperpercent = static_cast<int>(static_cast<int64_t>(upper) * 100 / m);
        }
        break;
    case kKindCT: {
        // Here the percentages set centre and width, and the maximum plays no part: 50 and 75 give
        // centre 1000 and width 1000, so levels 1500 and 500.
        const int centre = upperpercent * 20;
        const int width = (100 - lowerpercent) * 40;
        upper = centre + width / 2;
        lower = centre - width / 2;
        break;
    }
    default:
        break;
    }
    *upperlevel = upper;
    *lowerlevel = lower;
}

}  // namespace scint
