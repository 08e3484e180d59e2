#pragma once
// What a small SVG document draws, taken down instead of painted: the area its fills cover on
// the picture, and where its last image lands. Qt's SVG renderer reads the geometry (paths,
// shapes, transforms, the view box) as it reads it for the picture; the renderer then draws
// what the reader would not draw as the document says (metafilerender.cpp): a clip region, the
// area of a pattern fill, a large image decoded on its own.
#include "display/metafile/inkcounter.h"

#include <QPainterPath>
#include <QRectF>
#include <QSize>
#include <QTransform>
#include <memory>

namespace scint::metafile {

class SvgProbe : public PictureDevice {
public:
    SvgProbe(QSize size, int dpix, int dpiy);
    ~SvgProbe() override;
    SvgProbe(const SvgProbe&) = delete;
    SvgProbe& operator=(const SvgProbe&) = delete;

    QPaintEngine* paintEngine() const override;

    // The area the filled shapes drawn onto it cover, in the picture's pixels.
    QPainterPath Area() const;
    // The last image drawn: its target rectangle, the transform it was drawn through, and the
    // opacity; false when none was drawn.
    bool Image(QRectF* rect, QTransform* transform, double* opacity) const;

private:
    class Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace scint::metafile
