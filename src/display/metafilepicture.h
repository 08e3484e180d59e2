#pragma once
// Metafile pictures (.emf, .wmf) of graphic images: the size their headers give and their
// drawing rendered into a picture, like the other picture kinds. The header and the framing
// of every record are checked here; the drawing is converted and rendered by the helper
// process scint-metafile (the converting libraries parse outside files in C, and the SVG of a
// large drawing costs far more memory than its file: all of that stays in the helper), which
// hands back the pixels of a picture within the picture limit. The workstation waits for it
// no longer than a deadline, then stops it.
#include "display/metafile/metafilerender.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace scint {

// What a metafile's header says about its picture.
struct MetafileHeader {
    int kind = 0;  // kPictureEMF or kPictureWMF
    // The picture's size in pixels at 96 per inch: an enhanced metafile's frame, a Windows
    // metafile's placeable bounding box, or without one its window extent taken one unit to a
    // pixel. Empty when a Windows metafile has neither: the drawing's own bounds then count.
    QSize size;
    // The picture's frame in the converter's units: for an enhanced metafile the SVG's own
    // user units, for a Windows metafile libwmf's device units. Null when size is empty.
    QRectF frame;
};

// Reads and checks the header and the framing of every record (each record inside the file
// and the last one the end-of-file record). False with the reason for the user when the file
// is not a metafile of its kind or is damaged.
bool ReadMetafileHeader(const QByteArray& bytes, int kind, MetafileHeader* header, QString* why);

// A picture size brought within maxpixels pixels and 8192 on either side (the picture limit),
// keeping its aspect; a size within both stands.
inline QSize LimitedPictureSize(QSize size, int64_t maxpixels) { return metafile::LimitedPictureSize(size, maxpixels); }

// Where a drawing is to be rendered: within maxpixels pixels (and the side limit) and within
// box, the largest size the page can show it at (empty: no bound but the limit).
struct MetafileTarget {
    int64_t maxpixels = int64_t{metafile::kMaxPictureSide} * metafile::kMaxPictureSide;
    QSize box;
};

// How a conversion without a picture ended, or what a picture was drawn without.
struct MetafileFailure {
    QString why;             // the reason for the user
    bool cancelled = false;  // the user cancelled it: nothing to tell
    QString note;            // with a picture: what it lacks, for the user ("1 of its bitmaps ...")
};

// How the converter maps a Windows metafile's frame onto the rendered size.
metafile::WmfFrame WmfFrameOf(const MetafileHeader& header, QSize rendered);

// What the helper is told of a drawing whose header was read.
metafile::Drawing MetafileDrawing(const MetafileHeader& header, int64_t maxpixels, QSize box = QSize());

// The drawing rendered on white by the helper at the header's size brought within the target
// (for a Windows metafile without a size of its own, its drawing's bounds). *picturesize: the
// picture's own size, for the aspect rule. A null picture with the reason for the user when
// the helper cannot render it, or does not finish within the deadline (it is stopped).
//
// The wait never freezes the window: on the GUI thread the event loop runs meanwhile (user
// input held back), and a conversion that takes longer than a moment shows an
// application-modal progress dialog whose Cancel button stops the helper; a cancelled
// conversion gives a null picture with failure->cancelled set. Elsewhere the thread waits.
QImage RenderMetafileInHelper(const QByteArray& bytes, const MetafileHeader& header, const MetafileTarget& target,
                              QSize* picturesize, MetafileFailure* failure, const QString& name = QString());

// All of it for one file. A null picture with the reason (or the cancel) when it cannot be shown.
QImage LoadMetafile(const QString& path, int kind, const MetafileTarget& target, QSize* picturesize,
                    MetafileFailure* failure);

// The helper: the one set by SetMetafileHelper, else beside the workstation's executable,
// else the one this build made.
QString MetafileHelperPath();

// The processor time the helper may take on one picture: whatever the helper's limits admit
// takes at most half of it (bench_metafile), and what they refuse is refused before that work,
// as too complex to draw within it; past it the helper ends itself. The workstation waits
// kMetafileWallClockFactor times as long on the wall clock, whatever the helper does: a busy
// computer gives the helper its time slowly (a drawing of 8 s of processor time took 26 s at a
// load of 33 on eight cores), and a look-up on a hung mount uses none, so that only the clock
// ends it, telling the user that the computer was too busy. The window goes on meanwhile and
// the user can cancel.
constexpr int kMetafileDeadlineMs = 30000;
constexpr int kMetafileWallClockFactor = 6;
// How long a conversion runs before its progress dialog comes up.
constexpr int kMetafileProgressAfterMs = 400;
// For tests: a stand-in helper (empty: the usual one), another processor time (0: the usual)
// and another wall clock (0: kMetafileWallClockFactor times the processor time).
void SetMetafileHelper(const QString& program);
void SetMetafileDeadline(int ms, int wallms = 0);
int MetafileDeadline();
int MetafileWallClock();

}  // namespace scint
