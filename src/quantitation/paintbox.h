#pragma once
// The paint box of the curve and profile dialogs: a plain widget whose painting and mouse
// events are the dialog's own handlers, so a dialog draws in one routine and reads its mouse
// in panel pixels.
#include <QWidget>
#include <functional>

class QMouseEvent;
class QPainter;

namespace scint {

class PaintBox : public QWidget {
public:
    using PaintHandler = std::function<void(QPainter&)>;
    // button, buttons held, x, y in panel pixels
    using MouseHandler = std::function<void(Qt::MouseButton, Qt::MouseButtons, double, double)>;

    explicit PaintBox(QWidget* parent, const QString& name = QString());

    PaintHandler onPaint;
    MouseHandler onMouseDown;
    MouseHandler onMouseMove;
    MouseHandler onMouseUp;
    std::function<void()> onDoubleClick;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

}  // namespace scint
