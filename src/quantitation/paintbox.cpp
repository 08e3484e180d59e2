/*
 * Forwards a widget's paint, mouse and wheel events to handlers that may be unset. When a logical
 * size is set, paintEvent scales the painter up to the widget and Logical maps mouse positions
 * back by the inverse factor, so the handlers work in logical coordinates both ways.
 */
#include "quantitation/paintbox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace scint {

PaintBox::PaintBox(QWidget* parent, const QString& name) : QWidget(parent) {
    setObjectName(name);
    setMouseTracking(true);
    // Qt no longer clears the background with this attribute, so paintEvent must fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PaintBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!logical_.isEmpty() && size() != logical_)
        p.scale(double(width()) / logical_.width(), double(height()) / logical_.height());
    if (onPaint)
        onPaint(p);
}

QPointF PaintBox::Logical(QPointF p) const {
    if (logical_.isEmpty() || size() == logical_ || width() <= 0 || height() <= 0)
        return p;
    // A widget 800 wide with a logical width of 400 paints at scale 2, and a click at x 600
    // arrives as 300.
    return {p.x() * logical_.width() / width(), p.y() * logical_.height() / height()};
}

void PaintBox::mousePressEvent(QMouseEvent* e) {
    if (onMouseDown) {
        const QPointF at = Logical(e->position());
        onMouseDown(e->button(), e->buttons(), at.x(), at.y());
    }
}

void PaintBox::mouseMoveEvent(QMouseEvent* e) {
    if (onMouseMove) {
        const QPointF at = Logical(e->position());
        onMouseMove(e->button(), e->buttons(), at.x(), at.y());
    }
}

void PaintBox::mouseReleaseEvent(QMouseEvent* e) {
    if (onMouseUp) {
        const QPointF at = Logical(e->position());
        onMouseUp(e->button(), e->buttons(), at.x(), at.y());
    }
}

void PaintBox::mouseDoubleClickEvent(QMouseEvent* e) {
    if (onDoubleClick)
        onDoubleClick();
    else
        QWidget::mouseDoubleClickEvent(e);
}

void PaintBox::wheelEvent(QWheelEvent* e) {
    if (!onWheel) {
        QWidget::wheelEvent(e);
        return;
    }
    onWheel(e->angleDelta().y());
    e->accept();
}

}  // namespace scint
