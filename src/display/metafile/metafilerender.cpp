#include "display/metafile/metafilerender.h"

#include "display/metafile/dibs.h"
#include "display/metafile/emfregions.h"
#include "display/metafile/inkcounter.h"
#include "display/metafile/recordwalk.h"
#include "display/metafile/svgbatches.h"
#include "display/metafile/svgprobe.h"
#include "display/metafile/wmfbookkeeping.h"
#include "display/metafile/wmfobjects.h"

#include <QByteArray>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace scint::metafile {

namespace {

QImage Fail(RenderFault* fault, RenderFault f) {
    if (fault) *fault = f;
    return {};
}

// The drawing's own size and the size it is rendered at.
struct Sizes {
    QSize own, rendered;
};

// Each batch's document is placed as the drawing is: the converter drew a Windows metafile's
// frame onto the rendered size; an enhanced metafile's frame is picked out of the converter's
// drawing here.
void Place(QSvgRenderer* renderer, const Drawing& drawing, const Sizes& sizes) {
    if (drawing.emf)
        renderer->setViewBox(drawing.frame);
    else if (!drawing.size.isEmpty())
        renderer->setViewBox(QRectF(QPointF(0, 0), QSizeF(sizes.rendered)));
}

// What a probe document (svgprobe.h) draws on the picture.
bool Probed(const std::string& document, const Drawing& drawing, const Sizes& sizes, SvgProbe* probe) {
    QSvgRenderer renderer;
    if (!renderer.load(QByteArray::fromRawData(document.data(), qsizetype(document.size()))) || !renderer.isValid())
        return false;
    Place(&renderer, drawing, sizes);
    QPainter p(probe);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(sizes.rendered)));
    return true;
}

// The picture's pixels inside all of the clip regions given (svgbatches.h), each a document.
QPainterPath ClipArea(const std::vector<std::string>& clips, const Drawing& drawing, const Sizes& sizes, int dpi) {
    QPainterPath area;
    for (size_t i = 0; i < clips.size(); ++i) {
        SvgProbe probe(sizes.rendered, dpi, dpi);
        // A region that cannot be read clips nothing away.
        if (!Probed(clips[i], drawing, sizes, &probe)) continue;
        area = i == 0 ? probe.Area() : area.intersected(probe.Area());
    }
    return area;
}

// The squares of how many of the area's outlines cross each row of a picture `height` rows high
// (kClipRowCost), each outline counted over the rows of its bounds.
double RowCrossings(const QPainterPath& area, int height) {
    if (height <= 0) return 0;
    std::vector<double> change(size_t(height) + 1, 0.0);
    auto add = [&](double top, double bottom) {
        if (!(bottom >= 0 && top <= height)) return;
        const auto a = size_t(std::clamp(std::floor(top), 0.0, double(height)));
        const auto b = size_t(std::clamp(std::ceil(bottom), 0.0, double(height)));
        if (a >= b) return;
        change[a] += 1;
        change[b] -= 1;
    };
    double top = 0, bottom = 0;
    bool open = false;
    for (int i = 0; i < area.elementCount(); ++i) {
        const QPainterPath::Element e = area.elementAt(i);
        if (e.isMoveTo()) {
            if (open) add(top, bottom);
            top = bottom = e.y;
            open = true;
        } else {
            top = std::min(top, e.y);
            bottom = std::max(bottom, e.y);
        }
    }
    if (open) add(top, bottom);
    double sum = 0, crossing = 0;
    for (int y = 0; y < height; ++y) {
        crossing += change[size_t(y)];
        sum += crossing * crossing;
    }
    return sum;
}

// An image of a "data:" URI; null when it holds none that can be read.
QImage DataImage(std::string_view uri) {
    const size_t at = uri.find("base64,");
    if (at == std::string_view::npos) return {};
    const std::string_view data = uri.substr(at + 7);
    QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromRawData(data.data(), qsizetype(data.size()))));
    // As Qt's SVG renderer keeps the images it draws.
    if (image.format() == QImage::Format_ARGB32) image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

// The tiles of the patterns a drawing fills with, each decoded once, by where the document holds
// its "data:" URI, which every fill with the pattern shares (a 256 x 256 tile decoded again for
// each of 1 000 small rectangles was most of the 10 s they took). A pattern brush's bitmap is
// priced with the drawing's bitmaps (kMaxBitmapPixels), once.
class DecodedTiles {
public:
    const QImage& Of(std::string_view uri) {
        auto [at, added] = tiles_.try_emplace(uri.data());
        if (added) at->second = DataImage(uri);
        return at->second;
    }

private:
    std::unordered_map<const char*, QImage> tiles_;
};

// Draws the drawing's SVG a batch at a time onto the device `target` makes once the first
// batch's root gives the drawing's size. Every batch has the document's own root: its size is
// the drawing's. What Qt's SVG renderer would not draw as the document says is drawn here
// (svgbatches.h): a batch is drawn within its clip regions, a pattern fill is filled with its
// tile in the picture's pixels, as GDI fills with a pattern brush in the device's, and a large
// image is decoded on its own. Without `images`, each image is drawn as a placeholder over
// its box. *segments: what the batches drawn through a clip region or with a pattern cost
// (kClipBatchCost, kProbeByteCost), and how many they are. Once they cost more than `limit`,
// nothing more is drawn: the rest are only counted, and the drawing is TooMuchInk (its probes
// are the work the price stands for; 250 000 shapes of a hatched brush ran the helper out of
// its processor time before the price was looked at).
struct Segments {
    size_t count = 0;
    double cost = 0;
};
RenderFault DrawBatches(const std::string& svg, const Drawing& drawing, Sizes* sizes,
                        const std::function<QPaintDevice*(const Sizes&)>& target, bool images = true,
                        Segments* segments = nullptr, double limit = HUGE_VAL) {
    SvgBatches batches(svg, kBatchElements, true);
    SvgBatch batch;
    QPaintDevice* device = nullptr;
    std::vector<std::string> clips;
    QPainterPath cliparea;
    double cliprows = 0;  // what clipping a batch to it costs (kClipRowCost)
    const int dpi = QImage(1, 1, QImage::Format_RGB32).logicalDpiX();
    Segments special;
    DecodedTiles tiles;
    auto probed = [&](const std::string& document) { special.cost += kProbeByteCost * double(document.size()); };
    while (batches.Next(&batch)) {
        if (!images) WithPlaceholderImages(&batch.text);
        QSvgRenderer renderer;
        const bool loaded = renderer.load(QByteArray::fromRawData(batch.text.data(), qsizetype(batch.text.size())));
        if (!loaded || !renderer.isValid()) return RenderFault::Unreadable;
        if (!device) {
            sizes->own = drawing.size.isEmpty() ? renderer.defaultSize() : drawing.size;
            sizes->rendered = RenderedPictureSize(sizes->own, drawing.box, drawing.maxpixels);
            if (sizes->rendered.isEmpty()) return RenderFault::NoSize;
            device = target(*sizes);
            if (!device) return RenderFault::NoMemory;
        }
        // Priced before it is spent.
        const bool newclips = !batch.clips.empty() && batch.clips != clips;
        if (!batch.clips.empty()) {
            ++special.count;
            special.cost += kClipBatchCost;
            if (newclips)
                for (const std::string& c : batch.clips) probed(c);
        }
        if (!batch.fill.empty()) {
            ++special.count;
            special.cost += kClipBatchCost;
            probed(batch.fill);
        }
        auto over = [&] {
            if (!(special.cost > limit)) return false;
            while (batches.Next(&batch)) special.count += size_t(!batch.clips.empty()) + size_t(!batch.fill.empty());
            if (segments) *segments = special;
            return true;
        };
        if (over()) return RenderFault::TooMuchInk;
        if (newclips) {
            cliparea = ClipArea(batch.clips, drawing, *sizes, dpi);
            clips = batch.clips;
            cliprows = kClipRowCost * RowCrossings(cliparea, sizes->rendered.height());
        }
        // The painter clips each batch afresh.
        if (!batch.clips.empty()) special.cost += cliprows;
        if (over()) return RenderFault::TooMuchInk;
        Place(&renderer, drawing, *sizes);
        QPainter p(device);
        if (!batch.clips.empty()) p.setClipPath(cliparea);
        if (!batch.fill.empty()) {
            SvgProbe probe(sizes->rendered, dpi, dpi);
            if (Probed(batch.fill, drawing, *sizes, &probe)) {
                p.setRenderHint(QPainter::Antialiasing);
                if (!images) {
                    // Counted, a fill costs its pixels whatever its brush, and its tile is not
                    // decoded; a pattern's pixels cost more to paint than a solid colour's.
                    p.fillPath(probe.Area(), Qt::black);
                    const QRectF painted = probe.Area().boundingRect() & QRectF(QPointF(0, 0), QSizeF(sizes->rendered));
                    special.cost += kPatternPixelCost * std::max(0.0, painted.width() * painted.height());
                } else if (const QImage& tile = tiles.Of(batch.tile); !tile.isNull()) {
                    p.fillPath(probe.Area(), QBrush(tile));
                }
            }
        }
        QRectF place;
        QTransform transform;
        double opacity = 1;
        SvgProbe probe(sizes->rendered, dpi, dpi);
        if (images && !batch.image.empty() && Probed(batch.text, drawing, *sizes, &probe) &&
            probe.Image(&place, &transform, &opacity)) {
            const QImage image = DataImage(batch.image);
            p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            p.setTransform(transform);
            p.setOpacity(opacity);
            if (!image.isNull()) p.drawImage(place, image);
        } else {
            renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(sizes->rendered)));
        }
        p.end();
    }
    if (segments) *segments = special;
    return device ? RenderFault::None : RenderFault::Unreadable;
}

// The part of a drawing that costs most to paint, in the drawing's terms (see Costly): `parts`
// of the drawing without its text, `text` what its `runs` runs of text cost on top of them.
Costly CostliestPart(const InkParts& parts, const InkParts& text, size_t runs, QSize picture) {
    const double area = double(picture.width()) * picture.height(), width = picture.width();
    const double textcost = text.fills + text.lines + text.images;
    Costly c;
    if (runs > 0 && textcost >= parts.fills && textcost >= parts.lines && textcost >= parts.images) {
        c = {CostlyPart::Text, runs, text.filled / area};
    } else if (parts.fills >= parts.lines && parts.fills >= parts.images) {
        c = {CostlyPart::Fills, parts.fillcount, parts.filled / area};
    } else if (parts.lines >= parts.images) {
        c = parts.stroked / area > parts.length / width ? Costly{CostlyPart::WideLines, parts.linecount, parts.stroked / area}
                                                        : Costly{CostlyPart::Lines, parts.linecount, parts.length / width};
    } else {
        c = {CostlyPart::Images, parts.imagecount, parts.imaged / area};
    }
    return c;
}

// What painting the drawing costs, counted on a device that only counts (inkcounter.h).
RenderFault CountInk(const std::string& svg, const Drawing& drawing, Sizes* sizes, std::unique_ptr<InkCounter>* counter,
                     Segments* segments = nullptr, double limit = HUGE_VAL) {
    const QImage resolution(1, 1, QImage::Format_RGB32);
    return DrawBatches(
        svg, drawing, sizes,
        [&](const Sizes& s) {
            *counter = std::make_unique<InkCounter>(s.rendered, resolution.logicalDpiX(), resolution.logicalDpiY());
            return counter->get();
        },
        false, segments, limit);
}

// Text reaches the counter as the fills of its glyphs' outlines, like any filled shape: what
// the text costs is what the drawing costs beyond what it costs without its text.
Costly CostlyPartOf(const std::string& svg, const Drawing& drawing, const InkParts& whole, QSize picture) {
    size_t runs = 0;
    const std::string plain = WithoutText(svg, &runs);
    Sizes sizes;
    std::unique_ptr<InkCounter> counter;
    if (runs == 0 || CountInk(plain, drawing, &sizes, &counter) != RenderFault::None || !counter)
        return CostliestPart(whole, {}, 0, picture);
    const InkParts& p = counter->Parts();
    InkParts text;
    text.fills = whole.fills - p.fills;
    text.lines = whole.lines - p.lines;
    text.images = whole.images - p.images;
    text.filled = whole.filled - p.filled;
    return CostliestPart(p, text, runs, picture);
}

QImage Render(const std::string& svg, const Drawing& drawing, QSize* picturesize, RenderFault* fault,
              RenderNotes* notes) {
    // What painting it costs first, on a device that only counts: a drawing that would take
    // too long is refused before any of it is painted, saying what in it costs too much (all
    // of it counted, so that the figures are the drawing's).
    Sizes sizes;
    std::unique_ptr<InkCounter> counter;
    Segments segments;
    RenderFault f = CountInk(svg, drawing, &sizes, &counter, &segments, kMaxInk);
    if (f == RenderFault::TooMuchInk) {
        // Its parts within clip regions or with patterns alone cost more than painting may.
        if (notes) notes->costly = {CostlyPart::Segments, segments.count, 0};
        return Fail(fault, f);
    }
    if (f != RenderFault::None) return Fail(fault, f);
    if (counter->Ink() + segments.cost > kMaxInk) {
        if (notes) {
            const InkParts& p = counter->Parts();
            notes->costly = segments.cost >= std::max({p.fills, p.lines, p.images})
                                ? Costly{CostlyPart::Segments, segments.count, 0}
                                : CostlyPartOf(svg, drawing, p, sizes.rendered);
        }
        return Fail(fault, RenderFault::TooMuchInk);
    }
    // Painted on white as on paper, into an opaque picture: Qt blends onto opaque pixels
    // without the round trip through premultiplied colours that a picture with alpha costs.
    QImage picture;
    f = DrawBatches(
        svg, drawing, &sizes,
        [&](const Sizes& s) -> QPaintDevice* {
            picture = QImage(s.rendered, QImage::Format_RGB32);
            if (picture.isNull()) return nullptr;
            picture.fill(Qt::white);
            return &picture;
        });
    if (f != RenderFault::None) return Fail(fault, f);
    if (picturesize) *picturesize = sizes.own;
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

TextCount CountText(const unsigned char* data, size_t size, bool emf) {
    TextCount text;
    // A record's characters, no more than its own bytes could hold.
    auto add = [&](size_t runs, uint64_t characters, uint32_t bytes) {
        text.runs += runs;
        text.characters += size_t(std::min<uint64_t>(characters, bytes));
    };
    if (emf) {
        ForEachEmfRecord(data, size, [&](const unsigned char* r, uint32_t bytes, uint32_t type) {
            switch (type) {
            case 83:  // EMR_EXTTEXTOUTA
            case 84:  // EMR_EXTTEXTOUTW: its text's nChars after the bounds, mode and scales
                if (bytes >= 48) add(1, Le32(r + 44), bytes);
                break;
            case 96:  // EMR_POLYTEXTOUTA
            case 97:  // EMR_POLYTEXTOUTW: cStrings texts of 40 bytes each, from 40
                if (bytes >= 40) {
                    const uint64_t strings = std::min<uint64_t>(Le32(r + 36), (bytes - 40) / 40);
                    uint64_t characters = 0;
                    for (uint64_t i = 0; i < strings; ++i) characters += Le32(r + 40 + 40 * i + 8);
                    add(size_t(strings), characters, bytes);
                }
                break;
            case 108:  // EMR_SMALLTEXTOUT: cChars after the reference point
                if (bytes >= 20) add(1, Le32(r + 16), bytes);
                break;
            default:
                break;
            }
            return true;
        });
        return text;
    }
    ForEachWmfRecord(data, size, [&](const unsigned char* r, uint32_t words, uint16_t function) {
        const uint32_t params = words - 3;
        if (function == 0x0521 && params >= 1) {  // META_TEXTOUT: the length, then the string
            add(1, Le16(r + 6), words * 2);
        } else if (function == 0x0A32 && params >= 4) {
            // META_EXTTEXTOUT: y, x, the length, the options, a rectangle when there are any
            // options (as libwmf reads it), the string, then a distance for each character,
            // when the record holds them, at which libwmf draws each character on its own.
            const uint32_t length = Le16(r + 10);
            const uint32_t string = Le16(r + 12) != 0 ? 8 : 4;
            const bool spaced = params >= string + (length + 1) / 2 + length;
            add(spaced ? length : 1, length, words * 2);
        }
        return true;
    });
    return text;
}

QImage RenderDrawing(const unsigned char* data, size_t size, const Drawing& drawing, QSize* picturesize,
                     RenderFault* fault, RenderNotes* notes) {
    // Counted before any work: a drawing too large to show is refused at once, and so is one
    // whose text or, in a Windows metafile, whose bookkeeping in libwmf would take too long.
    if (CountRecords(data, size, drawing.emf, kMaxRecords) > kMaxRecords)
        return Fail(fault, RenderFault::TooManyRecords);
    const TextCount text = CountText(data, size, drawing.emf);
    if (text.characters > kMaxCharacters || text.runs > (kMaxTextCost - text.characters) / kRunCost) {
        if (notes) notes->costly = {CostlyPart::TextRuns, text.runs, double(text.characters)};
        return Fail(fault, RenderFault::TooMuchText);
    }
    const BitmapCount bitmaps = CountBitmaps(data, size, drawing.emf);
    if (bitmaps.pixels > kMaxBitmapPixels) {
        if (notes) notes->costly = {CostlyPart::BitmapPixels, bitmaps.bitmaps, double(bitmaps.pixels)};
        return Fail(fault, RenderFault::TooManyBitmapPixels);
    }
    try {
        const QSize rendered = RenderedPictureSize(drawing.size, drawing.box, drawing.maxpixels);
        WmfFrame frame = WmfFrameFor(drawing.frame, rendered);
        std::string svg;
        bool converted = false;
        if (drawing.emf) {
            EmfConversion how;
            // The frame (in the SVG's units) fills the rendered picture.
            if (!drawing.frame.isEmpty() && !rendered.isEmpty())
                how.pixels = std::sqrt(rendered.width() / drawing.frame.width() * (rendered.height() / drawing.frame.height()));
            converted = EmfToSvg(data, size, &svg, &how);
            if (notes) notes->bitmapsleftout = how.leftout;
            if (how.regionparts > kMostRegionParts) {
                // Clip regions of more parts than are drawn in time (emfregions.h): refused for
                // what they cost, before any of it is spent.
                if (notes) notes->costly = {CostlyPart::Segments, how.regionparts, 0};
                return Fail(fault, RenderFault::TooMuchInk);
            }
        } else {
            WmfObjectPlay play;
            if (!WmfForPlay(data, size, &play)) return Fail(fault, RenderFault::Unreadable);
            if (notes) notes->bitmapsleftout = play.leftout;
            if (WmfBookkeeping(play.file.data(), play.file.size(), !frame.known) > kMaxBookkeeping)
                return Fail(fault, RenderFault::TooMuchBookkeeping);
            // Without a frame the drawing's own bounds are its size, rendered within the limits.
            frame.scale = [&drawing](double w, double h) {
                const QSize own(static_cast<int>(w), static_cast<int>(h));
                const QSize shown = RenderedPictureSize(own, drawing.box, drawing.maxpixels);
                return own.isEmpty() || shown.isEmpty() ? 1.0 : double(shown.width()) / own.width();
            };
            converted = WmfToSvg(play, frame, &svg);
        }
        if (!converted) return Fail(fault, RenderFault::Unreadable);
        if (CountSvgShapes(svg, kMaxShapes) > kMaxShapes) return Fail(fault, RenderFault::TooManyShapes);
        return Render(svg, drawing, picturesize, fault, notes);
    } catch (const std::bad_alloc&) {
        // Qt's containers throw when the helper's address space is used up.
        return Fail(fault, RenderFault::NoMemory);
    }
}

}  // namespace scint::metafile
