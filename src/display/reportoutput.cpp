/*
 * Renders a report page into a white bitmap and passes that bitmap on as a JPEG file, raw RGB
 * bytes or a print job. Both renderers let the page paint itself and differ in the size and print
 * mode they ask for. The two file writers work under a temporary name and give the file its final
 * one only after the content is written. Failures come back as false with a text in `error`, for
 * the caller to show.
 */
#include "display/reportoutput.h"

#include "display/displaymanager.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPrinter>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace scint {

QImage RenderUsedArea(DisplayManager& page) {
    int w = 0, h = 0;
    page.GetLowerRightCorner(w, h);
    QImage out(w, h, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    page.Print(p, kPrintUsedArea);
    return out;
}

QImage RenderWholePage(DisplayManager& page) {
    QImage out(page.pagewidth, page.pageheight, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    page.Print(p, kPrintWholePage);
    return out;
}

bool SaveReportJPEG(DisplayManager& page, const QString& path, int quality, QString* error) {
    // Tested before anything is rendered or opened, so a bad quality leaves an existing file
    // alone.
    if (quality < 1 || quality > 100) {
        if (error) *error = QStringLiteral("JPEG quality must lie between 1 and 100");
        return false;
    }
    const QImage image = RenderUsedArea(page);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so every
    // early return below leaves an older file of that name intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = QStringLiteral("Unable to create file %1: %2").arg(path, file.errorString());
        return false;
    }
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image)) {
        file.cancelWriting();
        if (error) *error = QStringLiteral("Unable to write %1: %2").arg(path, writer.errorString());
        return false;
    }
    if (!file.commit()) {
        if (error) *error = QStringLiteral("Unable to write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QByteArray RGBPageData(const QImage& page) {
    // Fixes the pixel layout at 32 bits, which the QRgb cast of each scan line relies on.
    const QImage rgb = page.convertToFormat(QImage::Format_RGB32);
    QByteArray out;
    // The width is widened first so that the product is not computed in int; a page of 768 x 1024
    // gives 2,359,296 bytes.
    out.resize(qsizetype(rgb.width()) * rgb.height() * 3);
    char* d = out.data();
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            *d++ = char(qRed(line[x]));
            *d++ = char(qGreen(line[x]));
            *d++ = char(qBlue(line[x]));
        }
    }
    return out;
}

bool WriteHandOffFile(const QString& dir, const QString& name, const std::function<bool(int fd)>& write,
                      QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QDir target(dir);
    if (dir.isEmpty() || !target.exists()) return fail(QStringLiteral("Directory %1 does not exist!").arg(dir));
    const QString final = target.filePath(name);
    // Gives the user a precise reason early; the rename below still covers a file of that name
    // that appears in the meantime.
    if (QFileInfo::exists(final)) return fail(QStringLiteral("Unable to create file %1: it exists").arg(final));
    // The sender may run under another account: the file gets the permissions of any new file
    // of the user, not those of a private temporary file.
    QString tmp;
    const int fd = CreateUniqueFile(dir, QStringLiteral(".scint-"), QStringLiteral(".part"), &tmp);
    if (fd < 0) return fail(QStringLiteral("Unable to create file in %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno))));
    // The content is synced before the rename, so the final name is not given to data still
    // waiting to be written; a failed write skips the sync.
    const bool written = write(fd) && SyncFile(fd);
    // Closed whatever the write gave, so the descriptor does not leak, and a failing close counts
    // as a failed write.
    const bool closed = ::close(fd) == 0;
    // The poller sees the name only with the whole content.
    if (!written || !closed || !RenameNoReplace(tmp, final)) {
        QFile::remove(tmp);
        return fail(QStringLiteral("Unable to write file %1").arg(final));
    }
    return true;
}

QString DefaultJPEGFilename(const QString& workDir, const QString& patientId) {
    return JoinSafe(workDir, patientId + QStringLiteral(".jpg"));
}

QRect FitKeepingAspect(const QSize& picture, const QRect& area) {
    // An empty size has no aspect to keep, so the area comes back unchanged.
    if (picture.isEmpty() || area.isEmpty()) return area;
    // The whole picture at one scale for both axes, as large as the area allows, centred: a
    // stretched clinical image is a distorted one.
    const QSize fitted = picture.scaled(area.size(), Qt::KeepAspectRatio);
    // A picture of 768 x 1024 in an area of 4000 x 4000 becomes 3000 x 4000 and starts 500 from
    // the left edge.
    return QRect(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
                 fitted.width(), fitted.height());
}

bool PrintReportPage(DisplayManager& page, QPrinter& printer, QString* error) {
    const QImage bitmap = RenderWholePage(page);
    printer.setDocName(QStringLiteral("Scint"));
    QPainter p;
    if (!p.begin(&printer)) {
        if (error) *error = QStringLiteral("Unable to start the print job");
        return false;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // A PDF keeps the page's pixels as they are, not re-compressed as JPEG.
    p.setRenderHint(QPainter::LosslessImageRendering, true);
    // The target is in device pixels, so resolution, paper size and orientation must be set on the
    // printer before this function is called.
    const QRect target = FitKeepingAspect(bitmap.size(), QRect(0, 0, p.device()->width(), p.device()->height()));
    p.drawImage(target, bitmap, QRect(0, 0, bitmap.width(), bitmap.height()));
    // Errors that show up only while the job is being finished are caught here.
    if (!p.end()) {
        if (error) *error = QStringLiteral("The print job failed");
        return false;
    }
    return true;
}

int ChoosePrinter(const QStringList& printers, const QString& name) {
    if (printers.isEmpty()) return -1;
    const qsizetype i = printers.indexOf(name);
    // The match is exact and case-sensitive, and among equal names the first counts.
    return i >= 0 ? static_cast<int>(i) : 0;
}

}  // namespace scint
