#pragma once
// A metafile's drawing rendered into pixels: converted to SVG (metafileconvert.h) and drawn by
// Qt's SVG renderer on white. This runs in the helper process scint-metafile, never in the
// workstation: the SVG of a large drawing and the renderer's tree of it cost several KB per
// shape, which a drawing far within the file-size limit turns into gigabytes. The workstation
// gets the pixels, at most a picture of the picture limit.
#include "display/metafile/metafileconvert.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <cstddef>
#include <cstdint>

namespace scint::metafile {

// The picture limit: a picture is at most this many pixels on either side, 8192 x 8192 (the
// largest page). A larger picture is brought within it, keeping its aspect.
constexpr int kMaxPictureSide = 8192;

// The most records a metafile may hold to be converted, and the most shapes (SVG elements)
// its drawing may have to be rendered. The renderer keeps about 5 KB per shape: 300 000
// shapes are some 1.5 GB of the helper's 2 GiB and a few seconds' work; a drawing of 200 000
// lines is an ordinary large one. Records that draw nothing (pens, colours, selections) are
// most of an office program's file, hence the wider count of records.
constexpr size_t kMaxRecords = 1'200'000;
constexpr size_t kMaxShapes = 300'000;

// A picture size brought within maxpixels pixels and kMaxPictureSide on either side, keeping
// its aspect; a size within both stands. Empty for an empty size.
QSize LimitedPictureSize(QSize size, int64_t maxpixels);

// How the converter maps a Windows metafile's frame (libwmf's device units) onto the
// rendered size; not known when either is empty.
WmfFrame WmfFrameFor(const QRectF& frame, QSize rendered);

// What the caller knows of the drawing from the checked header.
struct Drawing {
    bool emf = true;
    // The picture's own size in pixels at 96 per inch; empty when a Windows metafile gives
    // none (its drawing's bounds then count).
    QSize size;
    // The picture's frame in the converter's units (see MetafileHeader).
    QRectF frame;
    // The rendered picture holds at most this many pixels (and the side limit).
    int64_t maxpixels = int64_t{kMaxPictureSide} * kMaxPictureSide;
};

// Why a drawing was not rendered; the helper's exit status tells it (kFaultStatus + the value).
enum class RenderFault {
    None = 0,
    Unreadable = 1,      // the converting library cannot read the file
    TooManyRecords = 2,  // more than kMaxRecords
    TooManyShapes = 3,   // more than kMaxShapes
    NoMemory = 4,        // the helper's memory did not suffice
    NoSize = 5,          // no picture size from the header or the drawing
};

// The helper's answer on its standard output: kPictureHeaderBytes bytes, the magic "SMFP"
// then four 32-bit little-endian words: the rendered width and height, the picture's own
// width and height; then the rendered picture's rows, each width 32-bit ARGB words in the
// host's byte order (the workstation runs the helper on its own host). Its exit status: 0
// with the picture, kWrongCall for a call it does not know, else kFaultStatus + the fault.
constexpr char kPictureMagic[4] = {'S', 'M', 'F', 'P'};
constexpr int kPictureHeaderBytes = 20;
constexpr int kWrongCall = 2;
constexpr int kFaultStatus = 10;

// The number of records of a metafile whose framing the caller checked, counted up to
// limit + 1 (a count past the limit stops there).
size_t CountRecords(const unsigned char* data, size_t size, bool emf, size_t limit);

// The number of elements an SVG holds (its start tags), counted up to limit + 1.
size_t CountSvgElements(const char* svg, size_t size, size_t limit);

// The drawing rendered on white at its size brought within the limit. *picturesize: the
// picture's own size, for the aspect rule. A null picture with the fault otherwise.
QImage RenderDrawing(const unsigned char* data, size_t size, const Drawing& drawing, QSize* picturesize,
                     RenderFault* fault);

}  // namespace scint::metafile
