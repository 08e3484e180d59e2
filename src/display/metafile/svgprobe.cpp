#include "display/metafile/svgprobe.h"

#include <QPaintEngine>

namespace scint::metafile {

class SvgProbe::Engine : public QPaintEngine {
public:
    Engine() : QPaintEngine(AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }

    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags dirty = state.state();
        if (dirty & DirtyBrush) filled_ = state.brush().style() != Qt::NoBrush;
        if (dirty & DirtyTransform) transform_ = state.transform();
        if (dirty & DirtyOpacity) opacity_ = state.opacity();
    }

    void drawPath(const QPainterPath& path) override {
        if (filled_) Add(transform_.map(path));
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        if (!filled_ || count < 3 || mode == PolylineMode) return;
        QPainterPath path;
        path.setFillRule(mode == OddEvenMode ? Qt::OddEvenFill : Qt::WindingFill);
        path.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
        path.closeSubpath();
        Add(transform_.map(path));
    }
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override {
        QPolygonF polygon;
        for (int i = 0; i < count; ++i) polygon << QPointF(points[i]);
        drawPolygon(polygon.constData(), count, mode);
    }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { SetImage(r); }
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { SetImage(r); }

    QPainterPath area;
    bool image = false;
    QRectF imagerect;
    QTransform imagetransform;
    double imageopacity = 1;

private:
    // The shapes of a clip region together: their union (a single shape as it is).
    void Add(const QPainterPath& p) {
        if (shapes_++ == 0)
            area = p;
        else
            area = area.united(p);
    }
    void SetImage(const QRectF& r) {
        image = true;
        imagerect = r;
        imagetransform = transform_;
        imageopacity = opacity_;
    }

    bool filled_ = false;
    QTransform transform_;
    double opacity_ = 1;
    int shapes_ = 0;
};

SvgProbe::SvgProbe(QSize size, int dpix, int dpiy) : PictureDevice(size, dpix, dpiy), engine_(std::make_unique<Engine>()) {}

SvgProbe::~SvgProbe() = default;

QPaintEngine* SvgProbe::paintEngine() const { return engine_.get(); }

QPainterPath SvgProbe::Area() const { return engine_->area; }

bool SvgProbe::Image(QRectF* rect, QTransform* transform, double* opacity) const {
    if (!engine_->image) return false;
    *rect = engine_->imagerect;
    *transform = engine_->imagetransform;
    *opacity = engine_->imageopacity;
    return true;
}

}  // namespace scint::metafile
