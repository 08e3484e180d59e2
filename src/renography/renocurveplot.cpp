/*
 * Draws axes, curves and dashed cursors, and turns left-button drags into cursor moves. The
 * setters store what they are given and schedule a repaint; paintEvent then draws it all in
 * designed pixels under one scale. Mouse positions go the other way through DesignPoint to
 * TryMove, which asks the owner's bound before it stores a position and emits cursorMoved.
 */
#include "renography/renocurveplot.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace scint {

void DrawBevelFrame(QPainter& p, int w, int h) {
    p.fillRect(0, 0, w, h, Qt::black);
    p.setPen(QColor::fromRgba(renocolour::kWhite));
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.drawLine(0, h - 1, w - 1, h - 1);
    // Grey comes last, so the top right and bottom left corners, shared with the white edges, end
    // up grey.
    p.setPen(QColor::fromRgba(renocolour::kGrey));
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, 0, 0, h - 1);
}

RenoCurvePlot::RenoCurvePlot(QSize design, QWidget* parent) : QWidget(parent), design_(design) {
    // Qt no longer clears the background, so paintEvent must cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setMinimumSize(design_ / 3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void RenoCurvePlot::SetAxes(const CartesianAxisType& x, const CartesianAxisType& y) {
    xaxis_ = x;
    yaxis_ = y;
    update();
}

void RenoCurvePlot::SetCurves(std::vector<PlotCurve> curves) {
    curves_ = std::move(curves);
    update();
}

void RenoCurvePlot::SetCursors(std::vector<int> positions) {
    cursors_ = std::move(positions);
    update();
}

void RenoCurvePlot::SetCursorsVisible(bool visible) {
    cursorsVisible_ = visible;
    update();
}

void RenoCurvePlot::SetCursorLine(int base, int length) {
    cursorBase_ = base;
    cursorLength_ = length;
    update();
}

double RenoCurvePlot::Scale() const {
    // The smaller ratio keeps the whole design visible: 577 x 441 shown at 1154 x 441 gives 1, not
    // 2. A widget without area gets 1, as DesignPoint divides by the result.
    const double s = std::min(double(width()) / design_.width(), double(height()) / design_.height());
    return s > 0.0 ? s : 1.0;
}

QPoint RenoCurvePlot::WidgetPoint(QPoint design) const {
    // The middle of the designed pixel, so that DesignPoint gives it back.
    const double s = Scale();
    // At scale 1.5, designed pixel 10 gives 15.75, so 15; back, 15.5 / 1.5 = 10.33 gives 10.
    return QPoint(int(std::floor((design.x() + 0.5) * s)), int(std::floor((design.y() + 0.5) * s)));
}

QPoint RenoCurvePlot::DesignPoint(QPoint widget) const {
    const double s = Scale();
    return QPoint(int(std::floor((widget.x() + 0.5) / s)), int(std::floor((widget.y() + 0.5) / s)));
}

void RenoCurvePlot::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    // One scale both ways, from the top left corner: the picture keeps its proportions, and
    // what the widget has beyond it is the dialog's background.
    p.fillRect(rect(), palette().window());
    // Set after the fill, which needs widget pixels.
    p.scale(Scale(), Scale());
    DrawBevelFrame(p, design_.width(), design_.height());

    cartesian_.Axis(&p, &p, &xaxis_, &yaxis_);
    int slot = 0;
    for (const PlotCurve& c : curves_) {
        const int n = int(std::min(c.x.size(), c.y.size()));
        cartesian_.Curve(&p, slot++, c.colour, c.x.data(), c.y.data(), n);
    }
    if (cursorsVisible_) {
        QPen pen(QColor::fromRgba(kCursorColour));
        pen.setStyle(Qt::DashLine);
        // Keeps the line width independent of the scale.
        pen.setCosmetic(true);
        p.setPen(pen);
        for (int c : cursors_) p.drawLine(c, cursorBase_, c, cursorBase_ - cursorLength_);
    }
}

// The bound is asked while the old position still stands, and the new one is stored before the
// signal, so a listener reads it from Cursors().
bool RenoCurvePlot::TryMove(int cursor, int position) {
    if (cursor < 0 || cursor >= int(cursors_.size()) || !bound_ || !bound_(cursor, position)) return false;
    cursors_[size_t(cursor)] = position;
    update();
    emit cursorMoved(cursor);
    return true;
}

void RenoCurvePlot::Release() {
    drag_ = 0;
    unsetCursor();
}

void RenoCurvePlot::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !bound_ || !cursorsVisible_) return;
    const int x = DesignPoint(event->position().toPoint()).x();
    for (int i = 0; i < int(cursors_.size()); ++i) {
        // The first match wins: with cursors at 100 and 103, a press at 102 takes the one at 100.
        if (std::abs(x - cursors_[size_t(i)]) <= kGrabDistance) {
            // The cursor is held even if the bound refuses this first move, so dragging on can
            // still succeed.
            drag_ = i + 1;
            setCursor(Qt::SplitHCursor);
            if (x != cursors_[size_t(i)]) TryMove(i, x);
            return;
        }
    }
    // A press away from every cursor grabs none, and a drag that follows moves none.
    Release();
}

void RenoCurvePlot::mouseMoveEvent(QMouseEvent* event) {
    // Ends a drag whose release never arrived here; mouse tracking delivers such buttonless moves.
    if (!(event->buttons() & Qt::LeftButton)) {
        if (drag_) Release();
        return;
    }
    if (!drag_) return;
    const int i = drag_ - 1;
    const int x = DesignPoint(event->position().toPoint()).x();
    // A refused position leaves the cursor at its last accepted one, still held.
    if (x != cursors_[size_t(i)]) TryMove(i, x);
}

void RenoCurvePlot::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Release();
}

}  // namespace scint
