/*
 * Turns picture files, ready pictures and pixel records into objects made of an ARGB32 picture and
 * a rectangle on the page. Files and ready pictures end in Make, which refuses what is empty or
 * beyond the picture limit and derives one side from the aspect; a pixel record is checked and
 * filled on its own and keeps its size. Resizing changes the rectangle alone, so the stored
 * picture keeps its detail: it is stretched at every draw, and scaled to pixels of the object's
 * size when the record is saved. Window drawing subtracts the page's scroll position, printing
 * does not.
 */
#include "display/graphicimage.h"

#include "display/displaymanager.h"
#include "display/metafilepicture.h"
#include "display/rgbimage.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "store/datasetfile.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <algorithm>

namespace scint {

namespace {
// The picture limit of the whole pipeline: 8192 pixels on either side (metafile/metafilerender.h).
constexpr int64_t kMaxPicturePixels = int64_t{metafile::kMaxPictureSide} * metafile::kMaxPictureSide;
// A size is within the limit when limiting it changes nothing. An empty size fails, and Make and
// FromPixels rely on that to refuse pictures without pixels.
bool WithinLimit(QSize size) { return !size.isEmpty() && LimitedPictureSize(size, kMaxPicturePixels) == size; }
// A picture beyond the limit brought within it.
QImage Limited(const QImage& picture) {
    // A null picture passes through unchanged; Make then refuses it because its size is empty.
    if (picture.isNull() || WithinLimit(picture.size())) return picture;
    return picture.scaled(LimitedPictureSize(picture.size(), kMaxPicturePixels), Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation);
}
// Record fields are 16 bits wide: 40000 is written as 32767 instead of wrapping to a negative
// number.
int16_t Sat16(long long v) { return static_cast<int16_t>(std::clamp<long long>(v, -32768, 32767)); }
}  // namespace

// Only the text after the last dot counts, so "a.b.PNG" is a PNG, while "scan.jpeg" gives -1.
int PictureKindOfFile(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("jpg")) return kPictureJPEG;
    if (ext == QLatin1String("bmp")) return kPictureBitmap;
    if (ext == QLatin1String("emf")) return kPictureEMF;
    if (ext == QLatin1String("wmf")) return kPictureWMF;
    if (ext == QLatin1String("png")) return kPicturePNG;
    return -1;
}

// The longer side of the picture keeps its requested length. A 200 x 300 picture asked for at 100
// x 100 gets w = 100 * 200 / 300 = 66, rounded to 68, and h stays 100. A derived value below 2
// rounds to 0. The products are 64-bit so that large sides cannot overflow.
void PictureAspectSize(int pw, int ph, int& w, int& h) {
    if (pw <= 0 || ph <= 0) return;
    if (pw < ph) {
        const int v = static_cast<int>(static_cast<int64_t>(h) * pw / ph);
        w = (v + 2) / 4 * 4;
    } else {
        const int v = static_cast<int>(static_cast<int64_t>(w) * ph / pw);
        h = (v + 2) / 4 * 4;
    }
}

GraphicImage::GraphicImage(DisplayManager* page) { SetManager(page); }

std::unique_ptr<GraphicImage> GraphicImage::FromFile(DisplayManager* page, const QString& file, int w, int h, int k,
                                                     QString* error, bool* cancelled) {
    // `show` is false for a wrong extension and for a conversion the user cancelled: those give
    // null without a message.
    auto fail = [&](const QString& why, bool show) {
        // A caller that asks why tells the user itself: once.
        if (error)
            *error = why;
        else if (show)
            ShowMessage(why);
        return nullptr;
    };
    const int byext = PictureKindOfFile(file);
    if (byext < 0) return fail(QStringLiteral("%1 is no picture file").arg(file), false);
    if (byext == kPictureEMF || byext == kPictureWMF) {
        // Receives the size of the metafile's frame. The aspect is taken from it, since the
        // rendered pixels may have been limited to the page.
        QSize bounds;
        MetafileFailure failure;
        // Rendered no larger than the page can show it.
        MetafileTarget target;
        target.maxpixels = kMaxPicturePixels;
        if (page) target.box = QSize(page->pagewidth, page->pageheight);
        const QImage drawing = LoadMetafile(file, byext, target, &bounds, &failure);
        if (cancelled) *cancelled = failure.cancelled;
        if (drawing.isNull())
            return fail(QStringLiteral("Unable to read picture %1: %2").arg(file, failure.why), !failure.cancelled);
        std::unique_ptr<GraphicImage> g = Make(page, drawing, bounds, w, h, k);
        if (!g) return fail(QStringLiteral("Unable to read picture %1").arg(file), true);
        // Make stored the caller's `k`; the kind the extension names replaces it.
        g->kind = byext;
        g->path = file;
        // Drawn without a part it cannot show: the user is told what is missing.
        if (!failure.note.isEmpty()) ShowMessage(QStringLiteral("Picture %1: %2; the rest is drawn").arg(file, failure.note));
        return g;
    }
    // A FIFO or a device named .png would block the open (or the read) for good.
    QFile device;
    int failure = 0;
    if (!OpenRegularFile(&device, file, &failure))
        return fail(QStringLiteral("Unable to read picture %1: %2")
                        .arg(file, failure == kNotRegularFile ? QStringLiteral("it is not a regular file")
                                                              : QStringLiteral("it cannot be opened")),
                    true);
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    // A picture beyond the limit is read at a size within it, keeping its aspect.
    const QSize stored = reader.size();
    // Scaling during the decode avoids holding the full-size picture. A format that does not tell
    // its size beforehand skips this and is limited in FromPicture after the read.
    if (stored.isValid() && !stored.isEmpty() && !WithinLimit(stored))
        reader.setScaledSize(LimitedPictureSize(stored, kMaxPicturePixels));
    QImage picture = reader.read();
    if (picture.isNull())
        return fail(QStringLiteral("Unable to read picture %1: %2").arg(file, reader.errorString()), true);
    std::unique_ptr<GraphicImage> g = FromPicture(page, picture, w, h, k);
    if (!g) return fail(QStringLiteral("Unable to read picture %1").arg(file), true);
    g->kind = byext;
    g->path = file;
    return g;
}

std::unique_ptr<GraphicImage> GraphicImage::FromPicture(DisplayManager* page, const QImage& picture, int w, int h,
                                                        int k) {
    // The aspect comes from the picture before limiting, so rounding in the reduced size does not
    // shift the ratio.
    return Make(page, Limited(picture), picture.size(), w, h, k);
}

std::unique_ptr<GraphicImage> GraphicImage::Make(DisplayManager* page, const QImage& picture, QSize aspect, int w,
                                                 int h, int k) {
    if (!WithinLimit(picture.size())) return nullptr;
    std::unique_ptr<GraphicImage> g(new GraphicImage(page));
    g->kind = k;
    g->width = w;
    g->height = h;
    g->keepaspect = true;
    g->picture_ = picture.convertToFormat(QImage::Format_ARGB32);
    g->aspect_ = aspect.isEmpty() ? picture.size() : aspect;
    // Works on the stored aspect size, and changes just one of the two requested sides.
    PictureAspectSize(g->aspect_.width(), g->aspect_.height(), g->width, g->height);
    return g;
}

std::unique_ptr<GraphicImage> GraphicImage::FromPixels(DisplayManager* page, ByteReader& r, int w, int h,
                                                       QString* error) {
    auto fail = [&](const QString& why) {
        // The page loader tells the user once; alone, the reader does.
        if (error)
            *error = why;
        else
            ShowMessage(why);
        return nullptr;
    };
    // Checked before the image is allocated, because both numbers come from the record; zero and
    // negative sides fail here too.
    if (!WithinLimit(QSize(w, h)))
        return fail(QStringLiteral("The picture record has an impossible size %1 x %2").arg(w).arg(h));
    // Four bytes a pixel: 640 x 480 needs 1,228,800 bytes to be left in the reader.
    const int64_t bytes = static_cast<int64_t>(w) * h * 4;
    if (bytes > r.remaining()) return fail(QStringLiteral("The picture record holds fewer pixels than its size"));
    std::unique_ptr<GraphicImage> g(new GraphicImage(page));
    g->width = w;
    g->height = h;
    g->kind = kPictureBitmap;
    g->keepaspect = true;
    g->fromreport = 1;
    g->picture_ = QImage(w, h, QImage::Format_ARGB32);
    for (int i = 0; i < h; ++i) {
        auto* line = reinterpret_cast<QRgb*>(g->picture_.scanLine(i));
        // The record's top byte is overridden, making every pixel opaque whatever it held.
        for (int j = 0; j < w; ++j) line[j] = r.u32() | 0xFF000000u;
    }
    g->aspect_ = g->picture_.size();
    return g;
}

int GraphicImage::GetDisplayPosition(std::unique_ptr<GraphicImage>& self) {
    if (!self || !self->Manager()) return -1;
    return self->Manager()->PlaceObject(self);
}

// Smoothing is off, so enlarged pixels stay sharp blocks; save and restore leave the caller's
// painter as it was.
void GraphicImage::Draw(QPainter& p, int x0, int y0) const {
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRectF(x0, y0, width, height), picture_, QRectF(0, 0, picture_.width(), picture_.height()));
    p.restore();
}

void GraphicImage::Show() {
    if (xpos < 0 || ypos < 0 || picture_.isNull()) return;
    DisplayManager* m = Manager();
    if (!m || m->Canvas().isNull()) {
        ShowMessage(QStringLiteral("Canvas not accesible"));
        return;
    }
    QPainter p(&m->Canvas());
    p.setClipRect(QRect(0, 0, m->Canvas().width(), m->Canvas().height()));
    Draw(p, xpos - m->scrollx, ypos - m->scrolly);
}

void GraphicImage::Paint(QPainter& canvas) {
    if (xpos < 0 || ypos < 0 || picture_.isNull()) return;
    const DisplayManager* m = Manager();
    Draw(canvas, xpos - (m ? m->scrollx : 0), ypos - (m ? m->scrolly : 0));
}

void GraphicImage::Print(QPainter& canvas, int /*mode*/) {
    // Output is drawn at the page position: the window's scroll position must not move the
    // picture on paper or in the JPEG.
    if (xpos < 0 || ypos < 0 || picture_.isNull()) return;
    Draw(canvas, xpos, ypos);
}

// Fits the offered box to the object's present width and height, not to the picture's aspect. An
// object of 200 x 100 offered 100 x 100 gets h = 50, rounded to 52.
void GraphicImage::AcceptSize(int& w, int& h) {
    if (!keepaspect || width <= 0 || height <= 0) return;
    if (static_cast<int64_t>(w) * height < static_cast<int64_t>(h) * width) {
        const int v = static_cast<int>(static_cast<int64_t>(w) * height / width);
        h = (v + 2) / 4 * 4;
    } else {
        const int v = static_cast<int>(static_cast<int64_t>(h) * width / height);
        w = (v + 2) / 4 * 4;
    }
}

int GraphicImage::SetAspectRatio() {
    if (keepaspect) {
        keepaspect = false;
        return 0;
    }
    keepaspect = true;
    // Must precede the page resize below, which takes its rectangle from the new width and height.
    PictureAspectSize(aspect_.width(), aspect_.height(), width, height);
    DisplayManager* m = Manager();
    const bool replaying = m && m->Protocol() && m->Protocol()->Replaying();
    // The page resizes its selected object: make sure that is this picture.
    const int number = m ? m->ObjectNumber(this) : 0;
    if (number > 0 && !replaying) {
        m->selected = number;
        // Corners are inclusive, hence the - 1, and in window coordinates, hence the scroll
        // offsets.
        m->ResizeObject(QRectF(QPointF(xpos - m->scrollx, ypos - m->scrolly),
                               QPointF(xpos - m->scrollx + width - 1, ypos - m->scrolly + height - 1)));
    }
    return 1;
}

void GraphicImage::Save(ByteWriter& out, int /*docrev*/) {
    const int w = std::max(width, 0), h = std::max(height, 0);
    out.i16(Sat16(w));
    out.i16(Sat16(h));
    out.i16(100);
    out.i16(0);
    out.i16(1);
    out.rawText(QByteArray(15, ' '), 17);
    out.i16(0);
    out.i16(100);
    out.i16(0);
    out.i16(0);
    // The pixels are those of the picture as it is shown: scaled to the object's size.
    QImage shown;
    // Without a picture or an area the block below stays zero, which is black, but still has the
    // length the size calls for.
    if (!picture_.isNull() && w > 0 && h > 0)
        shown = (picture_.width() == w && picture_.height() == h)
                    ? picture_
                    : picture_.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QByteArray block(static_cast<qsizetype>(w) * h * 3, '\0');
    if (!shown.isNull()) {
        shown = shown.convertToFormat(QImage::Format_ARGB32);
        char* dst = block.data();
        for (int i = 0; i < h; ++i) {
            const auto* line = reinterpret_cast<const QRgb*>(shown.constScanLine(i));
            for (int j = 0; j < w; ++j) {
                *dst++ = static_cast<char>(qRed(line[j]));
                *dst++ = static_cast<char>(qGreen(line[j]));
                *dst++ = static_cast<char>(qBlue(line[j]));
            }
        }
    }
    out.bytes(block);
    out.u16(kTagRecordEnd);
}

}  // namespace scint
