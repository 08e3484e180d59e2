#pragma once
// Metafile pictures (.emf, .wmf) of graphic images: the size their headers give and their
// drawing rendered into a picture, like the other picture kinds. The header and the framing
// of every record are checked here; the drawing is converted to SVG by the helper process
// scint-metafile (the converting libraries parse outside files in C, and whatever they do
// on a damaged file stays in that process) and drawn by Qt's SVG renderer.
#include "display/metafile/metafileconvert.h"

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

// A picture size brought within maxpixels pixels and 32767 on either side, keeping its
// aspect; a size within both stands.
QSize LimitedPictureSize(QSize size, int64_t maxpixels);

// How the converter maps a Windows metafile's frame onto the rendered size.
metafile::WmfFrame WmfFrameOf(const MetafileHeader& header, QSize rendered);

// The drawing converted to SVG by the helper process. rendered: the size the picture is
// rendered at (empty when the header gives none).
bool ConvertMetafile(const QByteArray& bytes, const MetafileHeader& header, QSize rendered, QByteArray* svg,
                     QString* why);

// The converted drawing rendered on white at the header's size brought within maxpixels.
// *picturesize: the picture's own size, for the aspect rule.
QImage RenderMetafile(const QByteArray& svg, const MetafileHeader& header, int64_t maxpixels, QSize* picturesize,
                      QString* why);

// All of it for one file. A null picture with the reason when it cannot be shown.
QImage LoadMetafile(const QString& path, int kind, int64_t maxpixels, QSize* picturesize, QString* why);

// The helper: beside the workstation's executable, else the one this build made.
QString MetafileHelperPath();

}  // namespace scint
