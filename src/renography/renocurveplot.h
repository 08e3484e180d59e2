#pragma once
// The curve plot of the renography dialogs: axes, curves and vertical window cursors, laid out in
// the dialog's designed pixels and scaled to the size the plot is shown at (keeping its
// proportions), so that a cursor's position, and every number read from it, is the same whatever
// size the dialog has. The left button drags a cursor; the dialog that owns the plot says where
// each cursor may go. The plot only draws what its owner gave it: a repaint computes nothing.
#include "quantitation/cartesian.h"

#include <QSize>
#include <QWidget>

class QPainter;
#include <cstdint>
#include <functional>
#include <vector>

namespace scint {

// The colours of the renography plots.
namespace renocolour {
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kGrey = 0xFF808080;
constexpr uint32_t kGreen = 0xFF008000;  // right kidney
constexpr uint32_t kRed = 0xFFFF0000;    // left kidney
constexpr uint32_t kYellow = 0xFFFFFF00; // fitted and model curves
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kAqua = 0xFF00FFFF;
constexpr uint32_t KidneyColour(int kidney) { return kidney == 0 ? kGreen : kRed; }
}  // namespace renocolour

// A w x h picture black with a one-pixel bevel: right and bottom edges white, left and top grey.
void DrawBevelFrame(QPainter& painter, int w, int h);

// A curve of the plot, copied in: y against x over the shorter of the two.
struct PlotCurve {
    uint32_t colour = 0xFFFFFFFF;
    std::vector<float> x;
    std::vector<float> y;
};

class RenoCurvePlot : public QWidget {
    Q_OBJECT
public:
    // Whether cursor `cursor` may go to `position` (designed pixels), the others staying put.
    using CursorBound = std::function<bool(int cursor, int position)>;
    // A press this close to a cursor (designed pixels) grabs it.
    static constexpr int kGrabDistance = 2;
    static constexpr uint32_t kCursorColour = 0xFFC0C0C0;

    explicit RenoCurvePlot(QSize design, QWidget* parent = nullptr);

    QSize DesignSize() const { return design_; }
    void SetAxes(const CartesianAxisType& x, const CartesianAxisType& y);
    const CartesianAxisType& XAxis() const { return xaxis_; }
    const CartesianAxisType& YAxis() const { return yaxis_; }
    void SetCurves(std::vector<PlotCurve> curves);
    const std::vector<PlotCurve>& Curves() const { return curves_; }

    // Cursor positions in designed pixels, first cursor first; shown when visible.
    void SetCursors(std::vector<int> positions);
    const std::vector<int>& Cursors() const { return cursors_; }
    void SetCursorsVisible(bool visible);
    bool CursorsVisible() const { return cursorsVisible_; }
    // The cursor lines rise from y = base over length pixels.
    void SetCursorLine(int base, int length);
    // Without a bound the cursors cannot be dragged.
    void SetBound(CursorBound bound) { bound_ = std::move(bound); }
    // 0 when no cursor is held, else 1 + the held cursor.
    int DragState() const { return drag_; }

    // Widget pixels per designed pixel at the present size (the same both ways).
    double Scale() const;
    // The widget pixel that shows designed pixel p at the present size, and back.
    QPoint WidgetPoint(QPoint design) const;
    QPoint DesignPoint(QPoint widget) const;
    // Times the plot was painted (painting computes nothing; tests count it).
    int Paints() const { return paints_; }

signals:
    // The user moved cursor `cursor` to a position its bound accepted.
    void cursorMoved(int cursor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool TryMove(int cursor, int position);
    void Release();

    QSize design_;
    CartesianAxisType xaxis_;
    CartesianAxisType yaxis_;
    Cartesian cartesian_{0, 0};
    std::vector<PlotCurve> curves_;
    std::vector<int> cursors_;
    bool cursorsVisible_ = true;
    int cursorBase_ = 0;
    int cursorLength_ = 0;
    CursorBound bound_;
    int drag_ = 0;
    int paints_ = 0;
};

}  // namespace scint
