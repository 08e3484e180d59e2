#include "display/metafilepicture.h"

#include "display/graphicimage.h"
#include "platform/binio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace scint {

namespace {

// A report keeps sizes in 16 bits: a longer side is of no use on a page.
constexpr int kMaxSide = 32767;
// Far more SVG than any drawing of a file the converter accepts gives.
constexpr qsizetype kMaxSvgBytes = qsizetype{256} << 20;

constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kEmrHeader = 1, kEmrEof = 14, kEmrLast = 122;
constexpr uint32_t kEmfHeaderBytes = 88;
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr qsizetype kPlaceableBytes = 22;
constexpr uint16_t kMetaEof = 0x0000, kMetaSetWindowOrg = 0x020B, kMetaSetWindowExt = 0x020C;

QString Damaged(const QString& what) { return QStringLiteral("the metafile is damaged (%1)").arg(what); }

// Pixels at 96 per inch, at least one, at most what an int holds.
int Pixels(double v) {
    if (!(v >= 1)) return 1;
    return static_cast<int>(std::min(std::round(v), double{std::numeric_limits<int>::max() / 4}));
}

bool ReadEmfHeader(const QByteArray& bytes, MetafileHeader* out, QString* why) {
    if (bytes.size() < kEmfHeaderBytes) {
        *why = QStringLiteral("it is no enhanced metafile");
        return false;
    }
    ByteReader r(bytes);
    const uint32_t type = r.u32();
    const uint32_t headersize = r.u32();
    int32_t bounds[4], frame[4];
    for (int32_t& v : bounds) v = r.i32();
    for (int32_t& v : frame) v = r.i32();
    const uint32_t signature = r.u32();
    r.u32();  // version
    const uint32_t total = r.u32();
    r.u32();  // records
    r.u16();  // handles
    r.u16();
    const uint32_t ndescription = r.u32();
    const uint32_t offdescription = r.u32();
    r.u32();  // palette entries
    const int32_t devicex = r.i32(), devicey = r.i32();
    const int32_t mmx = r.i32(), mmy = r.i32();
    if (type != kEmrHeader || signature != kEmfSignature) {
        *why = QStringLiteral("it is no enhanced metafile");
        return false;
    }
    const auto size = static_cast<uint64_t>(bytes.size());
    if (headersize < kEmfHeaderBytes || headersize % 4 != 0 || headersize > size) {
        *why = Damaged(QStringLiteral("its header"));
        return false;
    }
    if (total < headersize || total > size) {
        *why = Damaged(QStringLiteral("it is shorter than its header says"));
        return false;
    }
    // The description (UTF-16) and the pixel format lie inside the header record.
    auto inside = [&](uint64_t offset, uint64_t length) {
        return length == 0 || (offset >= kEmfHeaderBytes && offset <= headersize && length <= headersize - offset);
    };
    bool fieldsinside = inside(offdescription, uint64_t{ndescription} * 2);
    // The optional pixel-format fields follow the fixed part where the record has room for them
    // before its description: fig2dev writes the description right at 88.
    uint64_t fixedpart = headersize;
    if (ndescription > 0 && fieldsinside) fixedpart = std::min<uint64_t>(fixedpart, offdescription);
    if (fixedpart >= 100) {
        r.seek(88);
        const uint32_t cbpixelformat = r.u32(), offpixelformat = r.u32();
        fieldsinside = fieldsinside && inside(offpixelformat, cbpixelformat);
    }
    if (!fieldsinside) {
        *why = Damaged(QStringLiteral("its header"));
        return false;
    }
    // Every record inside the file, the first the header and one the end-of-file record.
    uint64_t pos = 0;
    int number = 0;
    bool eof = false;
    while (pos + 8 <= total) {
        ++number;
        r.seek(static_cast<qsizetype>(pos));
        const uint32_t rtype = r.u32(), rsize = r.u32();
        if (rsize < 8 || rsize % 4 != 0 || rsize > total - pos) {
            *why = Damaged(QStringLiteral("record %1 does not fit in the file").arg(number));
            return false;
        }
        if (rtype < 1 || rtype > kEmrLast || (pos == 0) != (rtype == kEmrHeader)) {
            *why = Damaged(QStringLiteral("record %1 is of no known kind").arg(number));
            return false;
        }
        pos += rsize;
        if (rtype == kEmrEof) {
            eof = true;
            break;
        }
    }
    if (!eof) {
        *why = Damaged(QStringLiteral("it ends before its end record"));
        return false;
    }

    // The frame is in 0.01 mm; the converter draws in the reference device's pixels, whose
    // size in millimetres the header gives, shifted by the corner of the bounds.
    const double pxpermmx = devicex > 0 && mmx > 0 ? double(devicex) / mmx : 96 / 25.4;
    const double pxpermmy = devicey > 0 && mmy > 0 ? double(devicey) / mmy : 96 / 25.4;
    const int64_t fw = int64_t{frame[2]} - frame[0], fh = int64_t{frame[3]} - frame[1];
    const int64_t bw = int64_t{bounds[2]} - bounds[0], bh = int64_t{bounds[3]} - bounds[1];
    out->kind = kPictureEMF;
    if (fw > 0 && fh > 0) {
        out->size = QSize(Pixels(fw * 96 / 2540.0), Pixels(fh * 96 / 2540.0));
        out->frame = QRectF(frame[0] / 100.0 * pxpermmx - bounds[0], frame[1] / 100.0 * pxpermmy - bounds[1],
                            fw / 100.0 * pxpermmx, fh / 100.0 * pxpermmy);
    } else if (bw > 0 && bh > 0) {
        // No frame: the bounds of the drawing, in the reference device's pixels.
        out->size = QSize(Pixels(bw / pxpermmx * 96 / 25.4), Pixels(bh / pxpermmy * 96 / 25.4));
        out->frame = QRectF(0, 0, double(bw), double(bh));
    } else {
        *why = QStringLiteral("the metafile gives its picture no size");
        return false;
    }
    return true;
}

bool ReadWmfHeader(const QByteArray& bytes, MetafileHeader* out, QString* why) {
    ByteReader r(bytes);
    const bool placeable = bytes.size() >= kPlaceableBytes && r.u32() == kPlaceableKey;
    int16_t box[4] = {0, 0, 0, 0};
    uint16_t inch = 0;
    qsizetype start = 0;
    if (placeable) {
        r.u16();  // handle
        for (int16_t& v : box) v = r.i16();
        inch = r.u16();
        start = kPlaceableBytes;  // the reserved word and the checksum, which no reader checks
    }
    r.seek(start);
    const uint16_t type = r.u16(), headerwords = r.u16();
    r.u16();  // version
    uint64_t words = r.u32();
    r.u16();  // objects
    const uint32_t maxrecord = r.u32();
    r.u16();
    if (r.failed() || (type != 1 && type != 2) || headerwords != 9) {
        *why = QStringLiteral("it is no Windows metafile");
        return false;
    }
    const uint64_t available = static_cast<uint64_t>(bytes.size() - start) / 2;
    // The count is of the words after the placeable header (as LibreOffice writes it); Inkscape
    // counts the placeable header too. That count is taken where the records end with the
    // end-of-file record exactly at the file's end.
    const bool countsplaceable = placeable && words > available && words * 2 == static_cast<uint64_t>(bytes.size());
    if (countsplaceable) words = available;
    if (words > available) {
        *why = Damaged(QStringLiteral("it is shorter than its header says"));
        return false;
    }
    if (words < 9 + 3 || maxrecord < 3 || maxrecord > words) {
        *why = Damaged(QStringLiteral("its header"));
        return false;
    }
    if (placeable && inch == 0) {
        *why = Damaged(QStringLiteral("its placeable header gives no units per inch"));
        return false;
    }
    // Every record inside the file and no longer than the header's longest (the reader's
    // buffer is made that long), up to the end-of-file record.
    uint64_t pos = 9;
    int number = 0;
    bool eof = false, hasorg = false, hasext = false;
    int16_t org[2] = {0, 0}, ext[2] = {0, 0};
    while (pos + 3 <= words) {
        ++number;
        r.seek(static_cast<qsizetype>(start + pos * 2));
        const uint32_t rwords = r.u32();
        const uint16_t function = r.u16();
        if (rwords < 3 || rwords > words - pos || rwords > maxrecord) {
            *why = Damaged(QStringLiteral("record %1 does not fit in the file").arg(number));
            return false;
        }
        // The window's origin and extent as the drawing starts (y first, then x).
        if (function == kMetaSetWindowOrg && rwords >= 5 && !hasorg) {
            org[1] = r.i16();
            org[0] = r.i16();
            hasorg = true;
        } else if (function == kMetaSetWindowExt && rwords >= 5 && !hasext) {
            ext[1] = r.i16();
            ext[0] = r.i16();
            hasext = true;
        }
        pos += rwords;
        if (function == kMetaEof) {
            eof = true;
            break;
        }
    }
    if (!eof || (countsplaceable && pos != words)) {
        *why = Damaged(countsplaceable ? QStringLiteral("it is shorter than its header says")
                                       : QStringLiteral("it ends before its end record"));
        return false;
    }

    out->kind = kPictureWMF;
    if (placeable) {
        // libwmf draws a placeable file in points from the window's origin.
        const double w = std::abs(box[2] - box[0]), h = std::abs(box[3] - box[1]);
        if (w == 0 || h == 0) {
            *why = QStringLiteral("the metafile gives its picture no size");
            return false;
        }
        const double scale = 72.0 / inch;
        out->size = QSize(Pixels(w * 96 / inch), Pixels(h * 96 / inch));
        out->frame = QRectF((std::min(box[0], box[2]) - org[0]) * scale, (std::min(box[1], box[3]) - org[1]) * scale,
                            w * scale, h * scale);
    } else if (ext[0] != 0 && ext[1] != 0) {
        // Without a placeable header a metafile has no physical size: its window, one unit to
        // a pixel as on a screen, is the picture. libwmf draws such a file in its own units
        // from the window's origin.
        const double w = std::abs(ext[0]), h = std::abs(ext[1]);
        out->size = QSize(Pixels(w), Pixels(h));
        out->frame = QRectF(std::min(0, int{ext[0]}), std::min(0, int{ext[1]}), w, h);
    } else {
        out->size = QSize();
        out->frame = QRectF();
    }
    return true;
}

}  // namespace

bool ReadMetafileHeader(const QByteArray& bytes, int kind, MetafileHeader* header, QString* why) {
    QString reason = QStringLiteral("it is no metafile");
    MetafileHeader h;
    bool ok = false;
    if (kind == kPictureEMF) ok = ReadEmfHeader(bytes, &h, &reason);
    if (kind == kPictureWMF) ok = ReadWmfHeader(bytes, &h, &reason);
    if (ok)
        *header = h;
    else if (why)
        *why = reason;
    return ok;
}

QSize LimitedPictureSize(QSize size, int64_t maxpixels) {
    if (size.isEmpty() || maxpixels < 1) return {};
    const double w = size.width(), h = size.height();
    double s = 1;
    if (w * h > double(maxpixels)) s = std::sqrt(double(maxpixels) / (w * h));
    s = std::min({s, kMaxSide / w, kMaxSide / h});
    if (s >= 1) return size;
    int sw = std::max(1, static_cast<int>(std::floor(w * s)));
    int sh = std::max(1, static_cast<int>(std::floor(h * s)));
    // A side held at one pixel can leave the other over the count.
    if (int64_t{sw} * sh > maxpixels) {
        if (sw >= sh)
            sw = static_cast<int>(std::max<int64_t>(1, maxpixels / sh));
        else
            sh = static_cast<int>(std::max<int64_t>(1, maxpixels / sw));
    }
    return {sw, sh};
}

metafile::WmfFrame WmfFrameOf(const MetafileHeader& header, QSize rendered) {
    metafile::WmfFrame f;
    if (header.size.isEmpty() || header.frame.isEmpty() || rendered.isEmpty()) return f;
    f.known = true;
    f.left = header.frame.left();
    f.top = header.frame.top();
    f.right = header.frame.right();
    f.bottom = header.frame.bottom();
    f.width = static_cast<unsigned>(rendered.width());
    f.height = static_cast<unsigned>(rendered.height());
    return f;
}

QString MetafileHelperPath() {
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("scint-metafile"));
    if (QFileInfo(beside).isExecutable()) return beside;
    return QStringLiteral(SCINT_METAFILE_HELPER);
}

bool ConvertMetafile(const QByteArray& bytes, const MetafileHeader& header, QSize rendered, QByteArray* svg,
                     QString* why) {
    QStringList args;
    if (header.kind == kPictureEMF) {
        args << QStringLiteral("emf");
    } else {
        args << QStringLiteral("wmf");
        const metafile::WmfFrame f = WmfFrameOf(header, rendered);
        if (f.known)
            for (double v : {f.left, f.top, f.right, f.bottom, double(f.width), double(f.height)})
                args << QString::number(v, 'g', 17);
    }
    QProcess helper;
    helper.setProgram(MetafileHelperPath());
    helper.setArguments(args);
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.start();
    if (!helper.waitForStarted(-1)) {
        *why = QStringLiteral("the metafile converter %1 cannot be started").arg(helper.program());
        return false;
    }
    helper.write(bytes);
    helper.closeWriteChannel();
    // The helper limits its own processor time; waiting for it needs no clock.
    QByteArray out;
    while (helper.waitForReadyRead(-1)) {
        out += helper.readAllStandardOutput();
        if (out.size() > kMaxSvgBytes) {
            helper.kill();
            helper.waitForFinished(-1);
            *why = QStringLiteral("its drawing is too large");
            return false;
        }
    }
    if (helper.state() != QProcess::NotRunning) helper.waitForFinished(-1);
    out += helper.readAllStandardOutput();
    if (helper.exitStatus() != QProcess::NormalExit) {
        *why = Damaged(QStringLiteral("the converter stopped on it"));
        return false;
    }
    if (helper.exitCode() != 0 || out.isEmpty()) {
        *why = QStringLiteral("the converter cannot read it");
        return false;
    }
    *svg = std::move(out);
    return true;
}

QImage RenderMetafile(const QByteArray& svg, const MetafileHeader& header, int64_t maxpixels, QSize* picturesize,
                      QString* why) {
    QSvgRenderer renderer;
    if (!renderer.load(svg) || !renderer.isValid()) {
        *why = QStringLiteral("the converter cannot read it");
        return {};
    }
    QSize size = header.size;
    if (size.isEmpty()) size = renderer.defaultSize();
    const QSize rendered = LimitedPictureSize(size, maxpixels);
    if (rendered.isEmpty()) {
        *why = QStringLiteral("the metafile gives its picture no size");
        return {};
    }
    // The converter drew a Windows metafile's frame onto the rendered size; an enhanced
    // metafile's frame is picked out of the converter's drawing here.
    if (header.kind == kPictureEMF)
        renderer.setViewBox(header.frame);
    else if (!header.size.isEmpty())
        renderer.setViewBox(QRectF(QPointF(0, 0), QSizeF(rendered)));
    QImage picture(rendered, QImage::Format_ARGB32);
    if (picture.isNull()) {
        *why = QStringLiteral("Not enough memory");
        return {};
    }
    // Drawn as on paper: what the drawing leaves is white.
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(rendered)));
    }
    if (picturesize) *picturesize = size;
    return picture;
}

QImage LoadMetafile(const QString& path, int kind, int64_t maxpixels, QSize* picturesize, QString* why) {
    QString reason;
    auto fail = [&](const QString& text) {
        if (why) *why = text;
        return QImage();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("it cannot be opened"));
    const qint64 limit = static_cast<qint64>(metafile::kMaxMetafileBytes);
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit) return fail(QStringLiteral("it is larger than %1 MB").arg(limit >> 20));
    MetafileHeader header;
    if (!ReadMetafileHeader(bytes, kind, &header, &reason)) return fail(reason);
    const QSize rendered = LimitedPictureSize(header.size, maxpixels);
    QByteArray svg;
    if (!ConvertMetafile(bytes, header, rendered, &svg, &reason)) return fail(reason);
    QImage picture = RenderMetafile(svg, header, maxpixels, picturesize, &reason);
    if (picture.isNull()) return fail(reason);
    return picture;
}

}  // namespace scint
