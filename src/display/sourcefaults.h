#pragma once
// Why an opened dataset cannot be the source of a function. A page shows such a dataset all the
// same (a gated DICOM series that lost its last instances is shorter than its header); a
// function that reads it as a source refuses it with the message.
#include "store/datafilecheck.h"

#include <QString>
#include <cstdint>

namespace scint {

class Image;

// The whole frames the image's file holds behind its blocks.
int64_t FramesPresent(const Image& image);
// The frame count the header names: its own, 0 or below when damaged (the image raises it to 1).
int FramesNamed(const Image& image);
// True when the file holds every frame its header names and the header names at least one.
bool HoldsNamedFrames(const Image& image);

// Why an opened dataset cannot be the source of a function; empty when it can.
// SourceFramesFault: its file does not hold the frames its header names, or the header names
// none ("Dataset <name> does not hold its slices", or its frames).
// SourceMatrixFault: a function that computes across rows and columns needs at least 2 x 2
// pixels.
// SourcePixelSizeFault: a function that computes with the pixel width (and, with `spacing`,
// the slice spacing) needs it known: a number above 0 of at most kMaxPixelSize mm.
QString SourceFramesFault(const Image& image);
QString SourceMatrixFault(const Image& image);
QString SourcePixelSizeFault(const Image& image, bool spacing);

}  // namespace scint
