#pragma once
// The parts the ROI dialogs share: the image panel that shows a frame 1:1 and hands its mouse
// to the dialog, the vertical colour bar whose drag sets the window levels, and the frame
// rendering they draw into (the dialog's own bitmap, so the page image is not touched).
#include "display/colormap.h"
#include "display/roifile.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>

namespace scint {

class Image;
class Shape;


// Renders the image's current frame with the given levels through its colour map.
QImage RenderFrame(Image* image, int upper, int lower);

class RoiImagePanel : public QWidget {
public:
    explicit RoiImagePanel(QWidget* parent);
    // Shown 1:1; the panel takes the bitmap's size.
    void SetBitmap(const QImage* bitmap);
    std::function<void(Qt::MouseButton, Qt::MouseButtons, QPoint)> onPress;
    std::function<void(Qt::MouseButtons, QPoint)> onMove;
    std::function<void(QPoint)> onRelease;
    std::function<void()> onPaint;  // before the bitmap is drawn

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    const QImage* bitmap_ = nullptr;
};

class RoiColorBar : public QWidget {
public:
    explicit RoiColorBar(QWidget* parent);
    void SetColorMap(const ColorMapData& map);
    std::function<void(Qt::MouseButton, int y)> onPress;
    std::function<void(Qt::MouseButtons, int y)> onMove;
    std::function<void()> onDoubleClick;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    ColorMapData map_{};
};

// The level drag of the colour bar: a press above half the bar's height takes the upper
// percentage, otherwise the lower; each move adds (previous y - y) to the dragged one.
struct ColorBarDrag {
    int upperpercent = 100;
    int lowerpercent = 0;
    bool upper = false;
    int lasty = 0;
    void Press(int y, int barheight) {
        upper = y < barheight / 2;
        lasty = y;
    }
    void Move(int y) {
        (upper ? upperpercent : lowerpercent) += lasty - y;
        lasty = y;
    }
    // The display levels the percentages give an image of that maximum (at least 1) and kind;
    // `imageupper` is the image's own upper level, which kinds without a rule keep. A phased
    // image's upper percentage follows when the upper level had to be raised.
    void Levels(int maximum, int kind, int imageupper, int* upperlevel, int* lowerlevel);
};

}  // namespace scint
