#include "display/metafile/inkcounter.h"

#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace scint::metafile {

class InkCounter::Engine : public QPaintEngine {
public:
    explicit Engine(QSize size) : QPaintEngine(AllFeatures), picture_(0, 0, size.width(), size.height()) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }

    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags dirty = state.state();
        if (dirty & DirtyPen) pen_ = state.pen();
        if (dirty & DirtyBrush) filled_ = state.brush().style() != Qt::NoBrush;
        if (dirty & DirtyTransform) transform_ = state.transform();
    }

    // Text reaches the device as the outlines of its glyphs.
    void drawPath(const QPainterPath& path) override {
        const int n = path.elementCount();
        if (n == 0) return;
        reach_ = Reach(n > 2);
        // A curve's control points bound it: its control polygon is no shorter than it.
        Outline o(transform_.map(QPointF(path.elementAt(0))));
        for (int i = 1; i < n; ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            To(&o, transform_.map(QPointF(e)), !e.isMoveTo());
            if (e.isCurveTo()) ++o.curves;
        }
        Shape(o, true);
    }

    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        if (count <= 0) return;
        reach_ = Reach(count > 2 || mode != PolylineMode);
        Outline o(transform_.map(points[0]));
        for (int i = 1; i < count; ++i) To(&o, transform_.map(points[i]), true);
        const bool closed = mode != PolylineMode;
        if (closed) To(&o, transform_.map(points[0]), true);
        Shape(o, closed);
    }
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override {
        QPolygonF polygon;
        polygon.reserve(count);
        for (int i = 0; i < count; ++i) polygon << QPointF(points[i]);
        drawPolygon(polygon.constData(), count, mode);
    }

    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { Image(r); }
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { Image(r); }
    void drawTiledPixmap(const QRectF& r, const QPixmap&, const QPointF&) override { Image(r); }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const double area = Area(transform_.mapRect(
            QRectF(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent())));
        Add(&parts_.fills, kTextCost * area);
        ++parts_.fillcount;
        parts_.filled += area;
    }

    double Ink() const { return ink_; }
    const InkParts& Parts() const { return parts_; }

private:
    // A shape's points on the picture: their bounds, and upper bounds on the length of its
    // lines within the picture and on the rows of the picture they cross.
    struct Outline {
        explicit Outline(QPointF p) : last(p), left(p.x()), right(p.x()), top(p.y()), bottom(p.y()) {}
        QPointF last;
        double left, right, top, bottom;
        double length = 0, rows = 0;
        double near = 0;  // the length within the reach of the pen's ends and joins of the picture
        double segments = 0, curves = 0;  // the lines among them, and the curves begun
    };

    // The outline on to p, by a line or by a move.
    void To(Outline* o, QPointF p, bool line) const {
        o->left = std::min(o->left, p.x());
        o->right = std::max(o->right, p.x());
        o->top = std::min(o->top, p.y());
        o->bottom = std::max(o->bottom, p.y());
        if (line) {
            // The line's bounds within the picture bound its length there and the rows it crosses.
            const QPointF a = o->last;
            const double w = std::min(std::max(a.x(), p.x()), picture_.right()) -
                             std::max(std::min(a.x(), p.x()), picture_.left());
            const double h = std::min(std::max(a.y(), p.y()), picture_.bottom()) -
                             std::max(std::min(a.y(), p.y()), picture_.top());
            if (w >= 0 && h >= 0) {
                o->length += std::min(std::hypot(p.x() - a.x(), p.y() - a.y()), w + h);
                o->rows += h;
            }
            // A wide pen paints the picture from a line that runs beside it.
            const double nw = std::min(std::max(a.x(), p.x()), picture_.right() + reach_) -
                              std::max(std::min(a.x(), p.x()), picture_.left() - reach_);
            const double nh = std::min(std::max(a.y(), p.y()), picture_.bottom() + reach_) -
                              std::max(std::min(a.y(), p.y()), picture_.top() - reach_);
            if (nw >= 0 && nh >= 0) o->near += std::min(std::hypot(p.x() - a.x(), p.y() - a.y()), nw + nh);
            ++o->segments;
        }
        o->last = p;
    }

    // A fill costs the pixels of its bounds and, for each row an edge crosses, what the
    // antialiased edge costs there; a line what Qt's way of drawing it costs a pixel of its
    // length, and its area beyond a pixel of width; either, what its outline's segments and
    // curves cost to take apart.
    void Shape(const Outline& o, bool fillable) {
        const bool fill = fillable && filled_, line = pen_.style() != Qt::NoPen;
        const double parts = kSegmentCost * o.segments + kCurveCost * o.curves;
        if (fill) {
            const double area = Area(QRectF(QPointF(o.left, o.top), QPointF(o.right, o.bottom)));
            Add(&parts_.fills, area + kEdgeCost * o.rows + parts);
            ++parts_.fillcount;
            parts_.filled += area;
        }
        if (!line || !(o.near > 0)) return;
        double cost = fill ? 0 : parts;
        const double width = PenWidth();
        if (Thin()) {
            cost += o.length * kLineCost;
        } else {
            // One straight segment without round ends, solid, unsheared: filled as a band.
            const bool band = o.segments == 1 && o.curves == 0 && pen_.capStyle() != Qt::RoundCap &&
                              pen_.style() == Qt::SolidLine && transform_.m12() == 0 && transform_.m21() == 0;
            // The pixels it paints: along its length, or where its ends and joins reach beyond
            // it (a short line of a wide pen is a square or a disc, one beside the picture paints
            // into it), at most the picture within its bounds grown by that reach.
            const QRectF grown =
                QRectF(QPointF(o.left, o.top), QPointF(o.right, o.bottom)).adjusted(-reach_, -reach_, reach_, reach_);
            const double ends = std::min(Area(grown), o.near * width + (o.segments + 1) * width * width);
            const double area = std::max(o.length * std::max(0.0, width - 1), ends);
            cost += o.length * (band ? kLineCost : kStrokeCost) + area;
            parts_.stroked += area;
        }
        Add(&parts_.lines, cost);
        ++parts_.linecount;
        parts_.length += o.length;
    }

    void Image(const QRectF& r) {
        const double area = Area(transform_.mapRect(r));
        Add(&parts_.images, kImageCost * area);
        ++parts_.imagecount;
        parts_.imaged += area;
    }

    void Add(double* part, double cost) {
        *part += cost;
        ink_ += cost;
    }

    // Qt's one-pixel path takes a cosmetic pen of a pixel or less, and another whose width
    // through the transform is at most a pixel.
    bool Cosmetic() const { return pen_.isCosmetic() || pen_.widthF() == 0; }
    bool Thin() const { return Cosmetic() ? pen_.widthF() <= 1 : pen_.widthF() * LongestAxis() <= 1; }
    double PenWidth() const { return Cosmetic() ? std::max(1.0, pen_.widthF()) : pen_.widthF() * Scale(); }

    // How far beyond its line the current pen paints: half its width, a square end's corner
    // further, a mitred join (`joins`) as far as its limit lets it.
    double Reach(bool joins) const {
        if (pen_.style() == Qt::NoPen || Thin()) return 0;
        const double w = PenWidth();
        double reach = w / 2 * (pen_.capStyle() == Qt::SquareCap ? M_SQRT2 : 1.0);
        const Qt::PenJoinStyle join = pen_.joinStyle();
        if (joins && (join == Qt::MiterJoin || join == Qt::SvgMiterJoin)) reach = std::max(reach, w * pen_.miterLimit());
        return std::isfinite(reach) ? reach : 0;
    }

    // What the transform does to lengths: on the whole, and along its longest axis.
    double Scale() const { return std::sqrt(std::abs(transform_.determinant())); }
    double LongestAxis() const {
        return std::sqrt(std::max(transform_.m11() * transform_.m11() + transform_.m12() * transform_.m12(),
                                  transform_.m21() * transform_.m21() + transform_.m22() * transform_.m22()));
    }

    // The pixels of r within the picture; none for a rectangle that is not a number.
    double Area(const QRectF& r) const {
        const QRectF n = r.normalized();
        const double w = std::min(n.right(), picture_.right()) - std::max(n.left(), picture_.left());
        const double h = std::min(n.bottom(), picture_.bottom()) - std::max(n.top(), picture_.top());
        return w > 0 && h > 0 ? w * h : 0;
    }

    QRectF picture_;
    QPen pen_;
    bool filled_ = false;
    QTransform transform_;
    double reach_ = 0;  // of the shape being counted (Reach)
    double ink_ = 0;
    InkParts parts_;
};

InkCounter::InkCounter(QSize size, int dpix, int dpiy) : PictureDevice(size, dpix, dpiy), engine_(std::make_unique<Engine>(size)) {}

InkCounter::~InkCounter() = default;

QPaintEngine* InkCounter::paintEngine() const { return engine_.get(); }

double InkCounter::Ink() const { return engine_->Ink(); }

const InkParts& InkCounter::Parts() const { return engine_->Parts(); }

int PictureDevice::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth: return size_.width();
    case PdmHeight: return size_.height();
    case PdmWidthMM: return qRound(size_.width() * 25.4 / dpix_);
    case PdmHeightMM: return qRound(size_.height() * 25.4 / dpiy_);
    case PdmNumColors: return INT_MAX;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmPhysicalDpiX: return dpix_;
    case PdmDpiY:
    case PdmPhysicalDpiY: return dpiy_;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
    default: return QPaintDevice::metric(metric);
    }
}

}  // namespace scint::metafile
