#include "quantitation/paintbox.h"

#include <QMouseEvent>
#include <QPainter>

namespace scint {

PaintBox::PaintBox(QWidget* parent, const QString& name) : QWidget(parent) {
    setObjectName(name);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PaintBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (onPaint)
        onPaint(p);
}

void PaintBox::mousePressEvent(QMouseEvent* e) {
    if (onMouseDown)
        onMouseDown(e->button(), e->buttons(), e->position().x(), e->position().y());
}

void PaintBox::mouseMoveEvent(QMouseEvent* e) {
    if (onMouseMove)
        onMouseMove(e->button(), e->buttons(), e->position().x(), e->position().y());
}

void PaintBox::mouseReleaseEvent(QMouseEvent* e) {
    if (onMouseUp)
        onMouseUp(e->button(), e->buttons(), e->position().x(), e->position().y());
}

void PaintBox::mouseDoubleClickEvent(QMouseEvent* e) {
    if (onDoubleClick)
        onDoubleClick();
    else
        QWidget::mouseDoubleClickEvent(e);
}

}  // namespace scint
