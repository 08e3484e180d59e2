#include "quantitation/cartesian.h"

#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/numbers.h"
#include "store/config.h"

#include <QFontMetricsF>
#include <QLine>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <algorithm>
#include <climits>
#include <cmath>

namespace scint {

namespace {

// Names of [colors] are cut to what the settings dialogs always showed.
constexpr int kMaxColorNameLength = 49;
// Offsets beyond this are far off any page; they are treated as not placeable instead of
// being converted to int (which would overflow).
constexpr double kMaxPixelOffset = 1.0e8;

// Lines and texts are drawn fully opaque whatever opacity the caller left on the painter.
class OpaqueScope {
public:
    explicit OpaqueScope(QPainter* p) : p_(p), old_(p->opacity()) { p_->setOpacity(1.0); }
    ~OpaqueScope() { p_->setOpacity(old_); }
    OpaqueScope(const OpaqueScope&) = delete;
    OpaqueScope& operator=(const OpaqueScope&) = delete;

private:
    QPainter* p_;
    qreal old_;
};

void SetSolidStroke(QPainter* p, uint32_t colour) {
    QPen pen = p->pen();
    pen.setStyle(Qt::SolidLine);
    pen.setColor(QColor::fromRgba(colour));
    p->setPen(pen);
}

void SetSolidFill(QPainter* p, uint32_t colour) { p->setBrush(QBrush(QColor::fromRgba(colour))); }

// Text whose rectangle's top-left corner is the text's, on one line, not clipped.
void FillText(QPainter* p, int left, int top, int width, int height, const QString& text) {
    p->drawText(QRectF(left, top, width, height),
                Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
}

int TruncToInt(qreal v) {
    if (!std::isfinite(v)) return 0;
    if (v > 1.0e6) return 1000000;
    if (v < -1.0e6) return -1000000;
    return static_cast<int>(v);
}

}  // namespace

Cartesian::Cartesian(int x, int y)
    : originx_(x), originy_(y), left_(x), top_(y), right_(x), bottom_(y) {}

void Cartesian::Axis(QPainter* canvas, QPainter* canvas2, const CartesianAxisType* xAxis,
                     const CartesianAxisType* yAxis) {
    xaxis_ = xAxis;
    yaxis_ = yAxis;
    if (xAxis) {
        left_ = originx_ + xAxis->xoffset;
        right_ = left_ + xAxis->length;
    }
    if (yAxis) {
        bottom_ = originy_ + yAxis->yoffset;
        top_ = bottom_ - yAxis->length;
    }
    DrawAxis(canvas, canvas2, xAxis);
    DrawAxis(canvas, canvas2, yAxis);
}

int Cartesian::TickPosition(int i, int n, int len) {
    if (n <= 0) return 0;
    // 64-bit: i x (len - 1) overflows int for long axes with many divisions.
    const long long pos = (static_cast<long long>(n / 2) + static_cast<long long>(i) * (len - 1LL)) / n;
    return static_cast<int>(pos);
}

float Cartesian::TickValue(const CartesianAxisType& axis, int i) {
    if (axis.divisions <= 0) return axis.minimum;
    const int n = std::min(axis.divisions, kMaxDivisions);
    const float value =
        static_cast<float>(i) * (axis.maximum - axis.minimum) / static_cast<float>(n) + axis.minimum;
    if (std::isfinite(value) || !std::isfinite(axis.minimum) || !std::isfinite(axis.maximum))
        return value;
    // A range wider than single precision holds (-3e38 .. 3e38) still has finite ticks.
    return static_cast<float>(static_cast<double>(i) *
                                  (static_cast<double>(axis.maximum) - axis.minimum) / n +
                              axis.minimum);
}

QString Cartesian::TickLabel(const CartesianAxisType& axis, int i) {
    // The format may come from the ini or a report file: only a single floating conversion
    // is ever handed to the formatter.
    return FormatNumber(axis.format, static_cast<double>(TickValue(axis, i)), kDefaultFormat);
}

void Cartesian::DrawAxis(QPainter* canvas, QPainter* /*canvas2*/, const CartesianAxisType* axis) {
    if (!canvas || !axis) return;
    OpaqueScope opaque(canvas);
    SetSolidFill(canvas, axis->color);
    SetSolidStroke(canvas, axis->color);
    if (font_) canvas->setFont(*font_);
    const QFontMetricsF fm(canvas->font(), canvas->device());

    const int sx = originx_ + axis->xoffset;
    const int sy = originy_ + axis->yoffset;
    const int len = axis->length;

    if (axis->divisions >= 0) {
        const int n = std::min(axis->divisions, kMaxDivisions);
        for (int i = 0; i <= n; ++i) {
            const QString label = TickLabel(*axis, i);
            const int lw = TruncToInt(fm.horizontalAdvance(label) + 2);
            const int lh = TruncToInt(fm.height());
            const int pos = TickPosition(i, n, len);
            if (axis->kind == 0) {
                canvas->drawLine(QLine(sx + pos, sy, sx + pos, sy + 4));
                FillText(canvas, sx + pos - lw / 2, sy + 6, lw, lh, label);
            } else {
                canvas->drawLine(QLine(sx - 3, sy - pos, sx, sy - pos));
                FillText(canvas, sx - 6 - lw, sy - pos - 8, lw, lh, label);
            }
        }
    }

    const int tw = TruncToInt(fm.horizontalAdvance(axis->title) + 2);
    const int th = TruncToInt(fm.height());
    switch (axis->kind) {
    case 0:
        canvas->drawLine(QLine(sx, sy, sx + len, sy));
        FillText(canvas, sx + len / 2 - tw / 2, sy + 22, tw, th, axis->title);
        break;
    case 1:
        canvas->drawLine(QLine(sx, sy, sx, sy - len));
        FillText(canvas, sx + 5, sy - len - 16, tw, th, axis->title);
        break;
    case 2:
        canvas->drawLine(QLine(sx, sy, sx, sy - len - 1));
        break;
    default:
        break;
    }
}

float Cartesian::Scale(const CartesianAxisType& axis) {
    const float range = axis.maximum - axis.minimum;
    if (range == 0.0f) return 0.0f;
    const float scale = static_cast<float>(axis.length - 1) / range;
    // A range too small (or too large) for single precision puts everything at the start, as
    // a degenerate axis does, rather than producing infinite or NaN pixels.
    return std::isfinite(scale) ? scale : 0.0f;
}

bool Cartesian::Offset(float value, const CartesianAxisType& axis, float scale, long long* out) {
    const float product = (value - axis.minimum) * scale;
    const double d = static_cast<double>(product) + 0.5;
    if (!std::isfinite(d) || std::fabs(d) > kMaxPixelOffset) return false;
    *out = static_cast<long long>(std::trunc(d));
    return true;
}

bool Cartesian::MapPoint(float x, float y, QPoint* p) const {
    if (!xaxis_ || !yaxis_) return false;
    long long ix = 0;
    long long iy = 0;
    if (!Offset(x, *xaxis_, Scale(*xaxis_), &ix) || !Offset(y, *yaxis_, Scale(*yaxis_), &iy))
        return false;
    const long long px = left_ + ix;
    const long long py = bottom_ - iy;
    if (px < INT_MIN || px > INT_MAX || py < INT_MIN || py > INT_MAX) return false;
    if (p) *p = QPoint(static_cast<int>(px), static_cast<int>(py));
    return true;
}

bool Cartesian::Inside(QPoint p) const {
    return p.x() >= left_ && p.x() <= right_ && p.y() >= top_ && p.y() <= bottom_;
}

void Cartesian::Curve(QPainter* canvas, int slot, uint32_t colour, const float* x, const float* y,
                      int n) {
    if (canvas) SetSolidStroke(canvas, colour);
    Slot& s = slots_[ClampSlot(slot)];
    if (!x || !y) {
        s.show = false;
        return;
    }
    s.n = n;
    s.x = x;
    s.y = y;
    s.color = colour;
    s.show = true;
    DrawCurve(canvas, ClampSlot(slot));
}

void Cartesian::DrawCurve(QPainter* canvas, int slot) {
    const Slot& s = slots_[ClampSlot(slot)];
    if (!canvas || !s.x || !s.y || s.n < 2) return;
    // Reached on its own (a redraw) the slot keeps its own colour.
    SetSolidStroke(canvas, s.color);
    OpaqueScope opaque(canvas);
    QPoint prev;
    bool prevIn = MapPoint(s.x[0], s.y[0], &prev) && Inside(prev);
    for (int k = 1; k < s.n; ++k) {
        QPoint cur;
        const bool curIn = MapPoint(s.x[k], s.y[k], &cur) && Inside(cur);
        // A segment that leaves the plot is dropped whole, not clipped.
        if (prevIn && curIn) canvas->drawLine(QLine(prev, cur));
        prev = cur;
        prevIn = curIn;
    }
}

void Cartesian::DrawPoints(QPainter* canvas, uint32_t stroke, uint32_t fill, const float* x,
                           const float* y, int n, int radius, int type) {
    if (!canvas) return;
    SetSolidStroke(canvas, stroke);
    SetSolidFill(canvas, fill);
    if (type != 0 || !x || !y || !xaxis_ || !yaxis_) return;
    OpaqueScope opaque(canvas);
    const QBrush keep = canvas->brush();
    canvas->setBrush(Qt::NoBrush);  // outlines only
    for (int k = 0; k < n; ++k) {
        QPoint p;
        if (!MapPoint(x[k], y[k], &p)) continue;
        const int ix = p.x() - left_;
        const int iy = bottom_ - p.y();
        if (ix >= 0 && p.x() <= right_ && iy >= 0 && p.y() >= top_)
            canvas->drawEllipse(QRectF(p.x() - radius, p.y() - radius, 2.0 * radius, 2.0 * radius));
    }
    canvas->setBrush(keep);
}

void Cartesian::SetFont(const QFont* font) {
    if (font)
        font_ = *font;
    else
        font_.reset();
}

int GetColorIndex(uint32_t colour) {
    for (int i = 0; i < 16; ++i)
        if (EGAColors[i] == colour) return i;
    return 0;
}

QString GetColorName(uint32_t colour, const QString& iniPath) {
    int index = -1;
    for (int i = 0; i < 16; ++i)
        if (EGAColors[i] == colour) {
            index = i;
            break;
        }
    if (index < 0) return QString();
    const IniFile ini(iniPath);
    const QString section = QStringLiteral("colors");
    QString name;
    // Every key naming the index counts; the last one in the file wins.
    for (const QString& key : ini.ReadSection(section)) {
        if (ini.ReadInteger(section, key, 0) == index) name = key.left(kMaxColorNameLength);
    }
    return name;
}

QString GetColorName(uint32_t colour) { return GetColorName(colour, settings().PrivateIniFilename); }

}  // namespace scint
