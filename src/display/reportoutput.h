#pragma once
// The report page leaving the window: rendered into a bitmap (the used area for JPEG,
// clipboard and PACS output, the whole page for the printer), written as a JPEG file, or
// printed at its own aspect. No widget here; the dialogs call these.
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

class QPrinter;

namespace scint {

class DisplayManager;

// The used area of the page (up to GetLowerRightCorner) on white, every object printed in
// mode 3. Never null: an empty page gives its top-left cell.
QImage RenderUsedArea(DisplayManager& page);
// The whole page on white, every object printed in mode 4.
QImage RenderWholePage(DisplayManager& page);

// Writes the used area as a JPEG file of quality 1..100 (the file appears whole or not at
// all). False and *error when it cannot be written.
bool SaveReportJPEG(DisplayManager& page, const QString& path, int quality, QString* error = nullptr);

// The RGB page data of a rendered page: per row from the top, per pixel from the left,
// red, green and blue; width x height x 3 bytes, no padding.
QByteArray RGBPageData(const QImage& page);

// Writes a file into a directory that another program polls (the PACS hand-off): `write`
// fills an open descriptor of a temporary file in `dir` whose name the poller ignores (a
// leading dot, ".part"), which is renamed to `name` once complete, so the poller never takes
// a half-written file. False and *error when the file cannot be created, written or
// renamed; nothing is left behind then. An existing file of that name is not replaced.
bool WriteHandOffFile(const QString& dir, const QString& name, const std::function<bool(int fd)>& write,
                      QString* error = nullptr);

// The default JPEG name of a report: the patient ID made a safe file name, with ".jpg", in
// the work directory.
QString DefaultJPEGFilename(const QString& workDir, const QString& patientId);

// The largest rectangle of the picture's aspect that fits the area, centred in it.
QRect FitKeepingAspect(const QSize& picture, const QRect& area);

// Renders the whole page and prints it as large as the printer's printable area allows at the
// page's own aspect, smooth scaling, its pixels kept losslessly in a PDF, as one print job
// titled "Scint". The printer is set up by the caller. False and *error when the job cannot
// begin.
bool PrintReportPage(DisplayManager& page, QPrinter& printer, QString* error = nullptr);

// The index of the printer called `name` in `printers`; the first printer when none is
// called so; -1 when there is no printer.
int ChoosePrinter(const QStringList& printers, const QString& name);

// A page-size entry rounded toward zero to a multiple of 8.
inline int RoundPageSize(int v) { return v / 8 * 8; }
// A value rounded up to a multiple of cell (C remainder, so negative values round toward 0).
inline int RoundUpToCell(int v, int cell) {
    if (cell <= 0) return v;
    const int s = v + cell - 1;
    return s - s % cell;
}

}  // namespace scint
