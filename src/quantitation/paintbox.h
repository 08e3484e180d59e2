#pragma once
// The paint box of the curve, profile, reconstruction and fusion dialogs: a plain widget whose
// painting, mouse and wheel events are the dialog's own handlers, so a dialog draws in one
// routine and reads its mouse in panel pixels.
#include <QWidget>
#include <functional>

class QMouseEvent;
class QWheelEvent;
class QPainter;

namespace scint {

class PaintBox : public QWidget {
public:
    using PaintHandler = std::function<void(QPainter&)>;
    // button, buttons held, x, y in panel pixels
    using MouseHandler = std::function<void(Qt::MouseButton, Qt::MouseButtons, double, double)>;

    explicit PaintBox(QWidget* parent, const QString& name = QString());

    // A box drawn at another size than the one its owner draws for: painting and mouse
    // positions are scaled between the two (a form that scales its controls to its size).
    void SetLogicalSize(QSize size) { logical_ = size; }
    // The rectangle the owner draws in: the logical size when one is set.
    QRect LogicalRect() const { return logical_.isEmpty() ? rect() : QRect(QPoint(), logical_); }

    PaintHandler onPaint;
    MouseHandler onMouseDown;
    MouseHandler onMouseMove;
    MouseHandler onMouseUp;
    std::function<void()> onDoubleClick;
    // The wheel's vertical turn in eighths of a degree; without a handler the wheel goes on to
    // the parent.
    std::function<void(int delta)> onWheel;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    QPointF Logical(QPointF p) const;
    QSize logical_;
};

}  // namespace scint
