#include "display/metafile/metafilerender.h"

#include "display/metafile/recordwalk.h"
#include "display/metafile/svgbatches.h"

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace scint::metafile {

namespace {

QImage Fail(RenderFault* fault, RenderFault f) {
    if (fault) *fault = f;
    return {};
}

QImage Render(std::string svg, const Drawing& drawing, QSize* picturesize, RenderFault* fault) {
    SvgBatches batches(svg, kBatchElements);
    std::string batch;
    QImage picture;
    QSize size, rendered;
    bool first = true;
    while (batches.Next(&batch)) {
        QSvgRenderer renderer;
        const bool loaded = renderer.load(QByteArray::fromRawData(batch.data(), qsizetype(batch.size())));
        if (!loaded || !renderer.isValid()) return Fail(fault, RenderFault::Unreadable);
        if (first) {
            // Every batch has the document's own root: its size is the drawing's.
            first = false;
            size = drawing.size.isEmpty() ? renderer.defaultSize() : drawing.size;
            rendered = RenderedPictureSize(size, drawing.box, drawing.maxpixels);
            if (rendered.isEmpty()) return Fail(fault, RenderFault::NoSize);
            picture = QImage(rendered, QImage::Format_ARGB32);
            if (picture.isNull()) return Fail(fault, RenderFault::NoMemory);
            // Drawn as on paper: what the drawing leaves is white.
            picture.fill(Qt::white);
        }
        // The converter drew a Windows metafile's frame onto the rendered size; an enhanced
        // metafile's frame is picked out of the converter's drawing here.
        if (drawing.emf)
            renderer.setViewBox(drawing.frame);
        else if (!drawing.size.isEmpty())
            renderer.setViewBox(QRectF(QPointF(0, 0), QSizeF(rendered)));
        QPainter p(&picture);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(rendered)));
    }
    if (first) return Fail(fault, RenderFault::Unreadable);
    if (picturesize) *picturesize = size;
    if (fault) *fault = RenderFault::None;
    return picture;
}

}  // namespace

QSize LimitedPictureSize(QSize size, int64_t maxpixels) {
    if (size.isEmpty() || maxpixels < 1) return {};
    const double w = size.width(), h = size.height();
    double s = 1;
    if (w * h > double(maxpixels)) s = std::sqrt(double(maxpixels) / (w * h));
    s = std::min({s, kMaxPictureSide / w, kMaxPictureSide / h});
    if (s >= 1) return size;
    // A side brought to the limit is the limit, whatever the rounding of w * s.
    int sw = std::clamp(static_cast<int>(std::floor(w * s + 1e-9 * w)), 1, kMaxPictureSide);
    int sh = std::clamp(static_cast<int>(std::floor(h * s + 1e-9 * h)), 1, kMaxPictureSide);
    // A side held at one pixel can leave the other over the count.
    if (int64_t{sw} * sh > maxpixels) {
        if (sw >= sh)
            sw = static_cast<int>(std::max<int64_t>(1, maxpixels / sh));
        else
            sh = static_cast<int>(std::max<int64_t>(1, maxpixels / sw));
    }
    return {sw, sh};
}

QSize RenderedPictureSize(QSize size, QSize box, int64_t maxpixels) {
    if (size.isEmpty()) return {};
    if (!box.isEmpty() && (size.width() > box.width() || size.height() > box.height())) {
        const double w = size.width(), h = size.height();
        const double s = std::min(box.width() / w, box.height() / h);
        // A side brought to the box is the box, whatever the rounding of w * s.
        size = QSize(std::clamp(static_cast<int>(std::floor(w * s + 1e-9 * w)), 1, box.width()),
                     std::clamp(static_cast<int>(std::floor(h * s + 1e-9 * h)), 1, box.height()));
    }
    return LimitedPictureSize(size, maxpixels);
}

WmfFrame WmfFrameFor(const QRectF& frame, QSize rendered) {
    WmfFrame f;
    if (frame.isEmpty() || rendered.isEmpty()) return f;
    f.known = true;
    f.left = frame.left();
    f.top = frame.top();
    f.right = frame.right();
    f.bottom = frame.bottom();
    f.width = static_cast<unsigned>(rendered.width());
    f.height = static_cast<unsigned>(rendered.height());
    return f;
}

size_t CountRecords(const unsigned char* data, size_t size, bool emf, size_t limit) {
    size_t n = 0;
    auto count = [&](const unsigned char*, uint32_t, uint32_t) { return ++n <= limit; };
    if (emf)
        ForEachEmfRecord(data, size, count);
    else
        ForEachWmfRecord(data, size, count);
    return n;
}

QImage RenderDrawing(const unsigned char* data, size_t size, const Drawing& drawing, QSize* picturesize,
                     RenderFault* fault) {
    // Counted before any work: a drawing too large to show is refused at once.
    if (CountRecords(data, size, drawing.emf, kMaxRecords) > kMaxRecords)
        return Fail(fault, RenderFault::TooManyRecords);
    try {
        std::string svg;
        bool converted;
        if (drawing.emf) {
            converted = EmfToSvg(data, size, &svg);
        } else {
            const QSize rendered = RenderedPictureSize(drawing.size, drawing.box, drawing.maxpixels);
            converted = WmfToSvg(data, size, WmfFrameFor(drawing.frame, rendered), &svg);
        }
        if (!converted) return Fail(fault, RenderFault::Unreadable);
        if (CountSvgShapes(svg, kMaxShapes) > kMaxShapes) return Fail(fault, RenderFault::TooManyShapes);
        return Render(std::move(svg), drawing, picturesize, fault);
    } catch (const std::bad_alloc&) {
        // Qt's containers throw when the helper's address space is used up.
        return Fail(fault, RenderFault::NoMemory);
    }
}

}  // namespace scint::metafile
