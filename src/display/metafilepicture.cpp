#include "display/metafilepicture.h"

#include "display/graphicimage.h"
#include "display/metafile/dibs.h"
#include "platform/binio.h"
#include "store/datasetfile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace scint {

namespace {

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

// A Windows metafile's size and frame: its placeable header's box (none: not placeable) in units
// of which `inch` make an inch, else its window's extent; none without either. The window's
// origin and extent as the drawing starts.
bool WmfSizeAndFrame(const int16_t* box, uint16_t inch, const int16_t org[2], const int16_t ext[2], MetafileHeader* out,
                     QString* why) {
    if (box) {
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
        const auto* record = reinterpret_cast<const unsigned char*>(bytes.constData()) + start + pos * 2;
        if (metafile::CheckWmfDib(record, rwords, function) == metafile::WmfDib::Damaged) {
            *why = Damaged(QStringLiteral("the bitmap of record %1 runs past the record").arg(number));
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
    return WmfSizeAndFrame(placeable ? box : nullptr, inch, org, ext, out, why);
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

metafile::WmfFrame WmfFrameOf(const MetafileHeader& header, QSize rendered) {
    if (header.size.isEmpty()) return {};
    return metafile::WmfFrameFor(header.frame, rendered);
}

metafile::Drawing MetafileDrawing(const MetafileHeader& header, int64_t maxpixels, QSize box) {
    metafile::Drawing d;
    d.emf = header.kind == kPictureEMF;
    d.size = header.size.isEmpty() ? QSize() : header.size;
    d.frame = header.frame;
    d.maxpixels = maxpixels;
    d.box = box.isEmpty() ? QSize() : box;
    return d;
}

namespace {
QString g_helper;
int g_deadlinems = 0, g_wallms = 0;
}  // namespace

void SetMetafileHelper(const QString& program) { g_helper = program; }
void SetMetafileDeadline(int ms, int wallms) {
    g_deadlinems = std::max(ms, 0);
    g_wallms = std::max(wallms, 0);
}
int MetafileDeadline() { return g_deadlinems > 0 ? g_deadlinems : kMetafileDeadlineMs; }
int MetafileWallClock() {
    return g_wallms > 0 ? g_wallms : int(std::min<int64_t>(int64_t{MetafileDeadline()} * kMetafileWallClockFactor, INT_MAX));
}

QString MetafileHelperPath() {
    if (!g_helper.isEmpty()) return g_helper;
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("scint-metafile"));
    if (QFileInfo(beside).isExecutable()) return beside;
    return QStringLiteral(SCINT_METAFILE_HELPER);
}

namespace {

uint32_t Le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// What costs too much in a drawing the helper refused for its cost, in the drawing's terms; an
// empty text when the helper said nothing of it.
QString CostlyText(const metafile::Costly& c) {
    using metafile::CostlyPart;
    const QString times = QString::number(std::max<qint64>(1, qint64(std::llround(c.times))));
    // "its 3 bitmaps" or "its bitmap": what the drawing holds, named as it is.
    auto its = [&](const QString& one, const QString& many) {
        return c.count == 1 ? QStringLiteral("its ") + one : QStringLiteral("its %1 ").arg(c.count) + many;
    };
    switch (c.part) {
    case CostlyPart::Fills:
        return its(QStringLiteral("filled shape would"), QStringLiteral("filled shapes and texts would")) +
               QStringLiteral(" cover the picture %1 times over").arg(times);
    case CostlyPart::Lines:
        return its(QStringLiteral("line would"), QStringLiteral("lines would")) +
               QStringLiteral(" run across the picture %1 times over").arg(times);
    case CostlyPart::WideLines:
        return its(QStringLiteral("line would"), QStringLiteral("lines would")) +
               QStringLiteral(" cover the picture %1 times over").arg(times);
    case CostlyPart::Images:
        return its(QStringLiteral("bitmap would"), QStringLiteral("bitmaps would")) +
               QStringLiteral(" cover the picture %1 times over").arg(times);
    case CostlyPart::BitmapPixels:
        // The helper sends at most 2^32 - 1 thousand pixels: headers may claim any number.
        return its(QStringLiteral("bitmap holds"), QStringLiteral("bitmaps hold")) +
               QStringLiteral(" %1%2 million pixels, more than the %3 million that can be drawn in that time")
                   .arg(c.times >= double(UINT32_MAX) * 1000 ? QStringLiteral("more than ") : QString())
                   .arg(c.times / 1e6, 0, 'f', 1)
                   .arg(double(metafile::kMaxBitmapPixels) / 1e6, 0, 'f', 1);
    case CostlyPart::Text:
        return its(QStringLiteral("run of text would"), QStringLiteral("runs of text would")) +
               QStringLiteral(" cover the picture %1 times over").arg(times);
    case CostlyPart::Segments:
        return its(QStringLiteral("part drawn within a clip region or with a pattern would"),
                   QStringLiteral("parts drawn within clip regions or with patterns would")) +
               QStringLiteral(" take longer to draw than that");
    case CostlyPart::TextRuns:
        return its(QStringLiteral("run of text"), QStringLiteral("runs of text")) +
               QStringLiteral(" with %1 characters would take longer to draw than that").arg(qint64(c.times));
    case CostlyPart::None:
        break;
    }
    return {};
}

// What the helper said costs too much in a drawing it refused for its cost (metafilerender.h),
// from all it wrote.
metafile::Costly CostlyOf(const QByteArray& answer) {
    metafile::Costly costly;
    if (answer.size() != metafile::kCostlyBytes || !answer.startsWith(QByteArray(metafile::kCostlyMagic, 4)))
        return costly;
    const uint32_t part = Le32(answer.constData() + 4);
    if (part >= 1 && part <= 8) costly.part = static_cast<metafile::CostlyPart>(part);
    costly.count = Le32(answer.constData() + 8);
    costly.times = Le32(answer.constData() + 12);
    if (costly.part == metafile::CostlyPart::BitmapPixels) costly.times *= 1000;
    return costly;
}

// Why the helper refused a drawing; `costly`, what it said costs too much.
QString FaultText(metafile::RenderFault fault, const metafile::Costly& costly) {
    using metafile::RenderFault;
    // What the limits that bound the helper's time refuse, said as what it is.
    const QString complex = QStringLiteral("too complex to draw within %1 s: ").arg(kMetafileDeadlineMs / 1000);
    const QString what = CostlyText(costly);
    switch (fault) {
    case RenderFault::TooManyRecords:
        return QStringLiteral("it holds more than %1 records, too many to show").arg(metafile::kMaxRecords);
    case RenderFault::TooManyShapes:
        return QStringLiteral("its drawing has more than %1 shapes, too many to show").arg(metafile::kMaxShapes);
    case RenderFault::NoMemory:
        return QStringLiteral("its drawing needs more memory than the converter may use");
    case RenderFault::NoSize:
        return QStringLiteral("the metafile gives its picture no size");
    case RenderFault::TooMuchInk:
        return complex + (what.isEmpty() ? QStringLiteral("its shapes would take too long to paint") : what);
    case RenderFault::TooManyBitmapPixels:
        return complex + (what.isEmpty() ? QStringLiteral("its bitmaps hold too many pixels") : what);
    case RenderFault::TooSlow:
        return complex + QStringLiteral("the converter did not finish it in that much of the computer's time");
    case RenderFault::TooMuchText:
        return complex + (what.isEmpty() ? QStringLiteral("its text would take longer to draw than that") : what);
    case RenderFault::TooMuchBookkeeping:
        return complex +
               QStringLiteral("the converter cannot keep track of its saved states, fonts and regions in time");
    case RenderFault::None:
    case RenderFault::Unreadable:
        break;
    }
    return QStringLiteral("the converter cannot read it");
}

}  // namespace

namespace {

// Waits for the helper. On the GUI thread the event loop runs meanwhile, user input held back
// until the progress dialog is up; the dialog, application-modal, then takes the input and
// offers the Cancel button. Without a GUI (tests, a worker thread) the thread waits. Past
// `busyafter` ms, the processor time the helper is given, it can only be waiting for the
// computer's time (or a hung mount): the dialog says so, and Cancel stays at hand.
class HelperWait {
public:
    HelperWait(QProcess* helper, QString name, int busyafter)
        : helper_(helper), name_(std::move(name)), busyafter_(busyafter) {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        gui_ = app && QThread::currentThread() == app->thread();
        looped_ = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
        clock_.start();
    }
    ~HelperWait() {
        if (progress_) {
            progress_->close();
            QApplication::restoreOverrideCursor();
        }
    }
    HelperWait(const HelperWait&) = delete;
    HelperWait& operator=(const HelperWait&) = delete;

    // Until the helper has something to read or has ended (true), or ms have passed or the
    // user cancelled (false).
    bool ForOutput(int ms) {
        return Until([this] { return helper_->bytesAvailable() > 0 || helper_->state() == QProcess::NotRunning; },
                     ms, [this](int left) { return helper_->waitForReadyRead(left); });
    }
    // Until the helper has ended.
    bool ForEnd(int ms) {
        return Until([this] { return helper_->state() == QProcess::NotRunning; }, ms,
                     [this](int left) { return helper_->waitForFinished(left); });
    }
    bool Cancelled() const { return cancelled_; }

private:
    template <typename Ready, typename Block>
    bool Until(Ready ready, int ms, Block block) {
        if (ready()) return true;
        if (!looped_) return block(ms) || ready();
        QDeadlineTimer deadline(ms);
        while (!ready()) {
            if (cancelled_ || deadline.hasExpired()) return false;
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            QObject::connect(helper_, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
            QObject::connect(helper_, &QProcess::finished, &loop, &QEventLoop::quit);
            QObject::connect(helper_, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
            if (progress_) QObject::connect(progress_.get(), &QProgressDialog::canceled, &loop, &QEventLoop::quit);
            qint64 wait = deadline.remainingTime();
            if (gui_ && !progress_) wait = std::min<qint64>(wait, std::max<qint64>(0, kMetafileProgressAfterMs - clock_.elapsed()));
            if (progress_ && !busy_) wait = std::min<qint64>(wait, std::max<qint64>(0, busyafter_ - clock_.elapsed()));
            timer.start(int(std::clamp<qint64>(wait, 0, INT_MAX)));
            // A signal that came before the loop started is seen by ready() on the next turn.
            if (!ready()) loop.exec(progress_ ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
            if (progress_ && progress_->wasCanceled()) cancelled_ = true;
            if (gui_ && !progress_ && clock_.elapsed() >= kMetafileProgressAfterMs && !ready()) ShowProgress();
            if (progress_ && !busy_ && clock_.elapsed() >= busyafter_ && !ready()) {
                busy_ = true;
                progress_->setLabelText(QStringLiteral("Converting the metafile %1\nThe computer is busy with other work, so "
                                                       "this takes longer than usual. Cancel stops it.")
                                            .arg(name_));
            }
        }
        return true;
    }

    void ShowProgress() {
        progress_ = std::make_unique<QProgressDialog>(QStringLiteral("Converting the metafile %1").arg(name_),
                                                      QStringLiteral("Cancel"), 0, 0);
        progress_->setObjectName(QStringLiteral("MetafileProgress"));
        progress_->setWindowTitle(QStringLiteral("Insert graphic image"));
        progress_->setWindowModality(Qt::ApplicationModal);
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        progress_->setMinimumDuration(0);
        // Busy, but the Cancel button can be pressed.
        QApplication::setOverrideCursor(Qt::BusyCursor);
        progress_->show();
    }

    QProcess* helper_;
    QString name_;
    int busyafter_;
    bool gui_ = false, looped_ = false, cancelled_ = false, busy_ = false;
    QElapsedTimer clock_;
    std::unique_ptr<QProgressDialog> progress_;
};

}  // namespace

namespace {

// The helper's call for a drawing with `cpu` ms of processor time (helper.cpp).
QStringList HelperArguments(const metafile::Drawing& drawing, int cpu) {
    QStringList args{drawing.emf ? QStringLiteral("emf") : QStringLiteral("wmf"), QString::number(drawing.maxpixels),
                     QString::number(drawing.box.isEmpty() ? 0 : drawing.box.width()),
                     QString::number(drawing.box.isEmpty() ? 0 : drawing.box.height()),
                     QString::number(drawing.size.isEmpty() ? 0 : drawing.size.width()),
                     QString::number(drawing.size.isEmpty() ? 0 : drawing.size.height())};
    for (double v : {drawing.frame.left(), drawing.frame.top(), drawing.frame.width(), drawing.frame.height()})
        args << QString::number(v, 'g', 17);
    args << QString::number(std::clamp((cpu + 999) / 1000, 1, 600));
    return args;
}

// The renderer's tree is a great many small blocks: on huge pages the helper spends a fraction
// of the time it would spend faulting its memory in.
QProcessEnvironment HelperEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString tunables = env.value(QStringLiteral("GLIBC_TUNABLES"));
    env.insert(QStringLiteral("GLIBC_TUNABLES"),
               (tunables.isEmpty() ? QString() : tunables + QLatin1Char(':')) + QStringLiteral("glibc.malloc.hugetlb=1"));
    return env;
}

}  // namespace

namespace {

// The helper's answer as it arrives: its head, then the picture's rows straight into the picture.
struct HelperAnswer {
    QByteArray head;
    QImage picture;
    QSize own;
    uint32_t leftout = 0;
    qint64 got = 0, want = -1;
};

// How reading the answer ended: the picture is whole or the helper gave no more; its head is
// not a picture the call asked for; no memory for the picture; the wait ran out or was cancelled.
enum class AnswerEnd { Read, Refused, NoMemory, Late };

// Takes the answer's head once it is whole; only a picture within the limit and the page's box
// is taken, and, where the header gives a size, the one asked for.
AnswerEnd TakeHead(HelperAnswer* a, const metafile::Drawing& drawing, int64_t maxpixels) {
    const char* h = a->head.constData();
    const QSize rendered(int(std::min<uint32_t>(Le32(h + 4), INT_MAX)), int(std::min<uint32_t>(Le32(h + 8), INT_MAX)));
    a->own = QSize(int(std::min<uint32_t>(Le32(h + 12), INT_MAX)), int(std::min<uint32_t>(Le32(h + 16), INT_MAX)));
    a->leftout = Le32(h + 20);
    const QSize expected = metafile::RenderedPictureSize(drawing.size, drawing.box, maxpixels);
    const bool bad = !a->head.startsWith(QByteArray(metafile::kPictureMagic, 4)) || rendered.isEmpty() ||
                     a->own.isEmpty() || metafile::RenderedPictureSize(rendered, drawing.box, maxpixels) != rendered ||
                     (!expected.isEmpty() && rendered != expected);
    if (bad) return AnswerEnd::Refused;
    a->picture = QImage(rendered, QImage::Format_ARGB32);
    if (a->picture.isNull()) return AnswerEnd::NoMemory;
    a->want = qint64(rendered.width()) * rendered.height() * 4;
    return AnswerEnd::Read;
}

// Reads the helper's answer until the picture is whole or the helper gives no more. A read
// error with the helper still there stops it (`stop`): its status then tells.
AnswerEnd ReadAnswer(QProcess& helper, HelperWait& wait, const QDeadlineTimer& deadline, int allowed,
                     const metafile::Drawing& drawing, int64_t maxpixels, const std::function<void()>& stop,
                     HelperAnswer* a) {
    for (;;) {
        if (a->head.size() < metafile::kPictureHeaderBytes) {
            a->head += helper.read(metafile::kPictureHeaderBytes - a->head.size());
            if (a->head.size() == metafile::kPictureHeaderBytes)
                if (const AnswerEnd e = TakeHead(a, drawing, maxpixels); e != AnswerEnd::Read) return e;
        }
        if (a->want >= 0 && a->got < a->want) {
            const qint64 n = helper.read(reinterpret_cast<char*>(a->picture.bits()) + a->got, a->want - a->got);
            if (n > 0) a->got += n;
        }
        if (a->want >= 0 && a->got == a->want) return AnswerEnd::Read;
        if (helper.bytesAvailable() > 0) continue;
        if (helper.state() == QProcess::NotRunning) return AnswerEnd::Read;
        const int left = int(std::clamp<qint64>(deadline.remainingTime(), 0, allowed));
        if (!wait.ForOutput(left) && helper.state() != QProcess::NotRunning) {
            if (deadline.hasExpired() || wait.Cancelled()) return AnswerEnd::Late;
            stop();
            return AnswerEnd::Read;
        }
    }
}

}  // namespace

QImage RenderMetafileInHelper(const QByteArray& bytes, const MetafileHeader& header, const MetafileTarget& target,
                              QSize* picturesize, MetafileFailure* failure, const QString& name) {
    // One clock for the whole exchange: starting, handing over the file, the answer, the end.
    // The helper's own limit is its processor time; the clock waits as many times longer as a
    // busy computer may need to give it that time.
    const int cpu = MetafileDeadline();
    const int allowed = MetafileWallClock();
    QDeadlineTimer deadline(allowed);
    auto left = [&] { return int(std::clamp<qint64>(deadline.remainingTime(), 0, allowed)); };
    auto fail = [&](const QString& text) {
        failure->why = text;
        return QImage();
    };

    // The side limit holds the count within this as well.
    const int64_t maxpixels =
        std::clamp<int64_t>(target.maxpixels, 1, int64_t{metafile::kMaxPictureSide} * metafile::kMaxPictureSide);
    const metafile::Drawing drawing = MetafileDrawing(header, maxpixels, target.box);
    QProcess helper;
    helper.setProgram(MetafileHelperPath());
    helper.setArguments(HelperArguments(drawing, cpu));
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.setProcessEnvironment(HelperEnvironment());
    auto stop = [&] {
        helper.kill();
        helper.waitForFinished(5000);
    };
    HelperWait wait(&helper, name, cpu);
    auto late = [&] {
        stop();
        if (wait.Cancelled()) {
            failure->cancelled = true;
            return fail(QStringLiteral("the conversion was cancelled"));
        }
        // What the helper's processor time allows a busy computer did not give it in this time.
        return fail(QStringLiteral("the computer was too busy to convert it within %1 s; try again when it is less busy")
                        .arg(allowed / 1000.0, 0, 'g', 3));
    };
    helper.start();
    if (!helper.waitForStarted(left())) {
        if (helper.state() != QProcess::NotRunning) return late();
        return fail(QStringLiteral("the metafile converter %1 cannot be started").arg(helper.program()));
    }
    helper.write(bytes);
    helper.closeWriteChannel();

    HelperAnswer a;
    switch (ReadAnswer(helper, wait, deadline, allowed, drawing, maxpixels, stop, &a)) {
    case AnswerEnd::Read: break;
    case AnswerEnd::Refused: stop(); return fail(QStringLiteral("the converter cannot read it"));
    case AnswerEnd::NoMemory: stop(); return fail(QStringLiteral("Not enough memory"));
    case AnswerEnd::Late: return late();
    }
    if (helper.state() != QProcess::NotRunning && !wait.ForEnd(left())) return late();
    if (helper.exitStatus() != QProcess::NormalExit) return fail(Damaged(QStringLiteral("the converter stopped on it")));
    const int status = helper.exitCode();
    if (status >= metafile::kFaultStatus)
        return fail(FaultText(static_cast<metafile::RenderFault>(status - metafile::kFaultStatus),
                              CostlyOf(a.head + helper.read(metafile::kCostlyBytes))));
    if (status != 0 || a.want < 0 || a.got != a.want || helper.bytesAvailable() > 0)
        return fail(QStringLiteral("the converter cannot read it"));
    if (picturesize) *picturesize = a.own;
    if (a.leftout == 1) failure->note = QStringLiteral("1 of its bitmaps cannot be read and is left out");
    if (a.leftout > 1) failure->note = QStringLiteral("%1 of its bitmaps cannot be read and are left out").arg(a.leftout);
    return a.picture;
}

QImage LoadMetafile(const QString& path, int kind, const MetafileTarget& target, QSize* picturesize,
                    MetafileFailure* failure) {
    MetafileFailure local;
    MetafileFailure* f = failure ? failure : &local;
    auto fail = [&](const QString& text) {
        f->why = text;
        return QImage();
    };
    // A FIFO or a device named .emf would block the open (or the read) for good.
    QFile file;
    int failed = 0;
    if (!OpenRegularFile(&file, path, &failed))
        return fail(failed == kNotRegularFile ? QStringLiteral("it is not a regular file")
                                              : QStringLiteral("it cannot be opened"));
    const qint64 limit = static_cast<qint64>(metafile::kMaxMetafileBytes);
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit) return fail(QStringLiteral("it is larger than %1 MB").arg(limit >> 20));
    MetafileHeader header;
    QString reason;
    if (!ReadMetafileHeader(bytes, kind, &header, &reason)) return fail(reason);
    return RenderMetafileInHelper(bytes, header, target, picturesize, f, QFileInfo(path).fileName());
}

}  // namespace scint
