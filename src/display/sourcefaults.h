#pragma once
// Why an opened dataset cannot be the source of a function. A page shows such a dataset all the
// same (a gated DICOM series that lost its last instances is shorter than its header); a
// function that reads it as a source refuses it with the message. Every message names the
// dataset as the catalogue lists it: a damaged header's own name may be empty or random bytes.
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

// The name the catalogue lists for the dataset file at `path` (a dataset's file is named by its
// Dataset ID); the file's own name when no dataset of the catalogue has that file.
QString ListedDatasetName(const QString& path);
// The listed name of the image's dataset (its header's name for an image from a report).
QString ListedDatasetName(const Image& image);

// Why the dataset file at `path` could not be opened, given the error of OpenRegularFile: it is
// no regular file, or it cannot be opened (missing, not readable).
QString DatasetOpenFault(const QString& path, int failure);
// Opens a dataset file for reading into *fd and reads its three blocks, without waiting on a
// pipe or a device put in its place. False with the refusal in *error (when given), naming the
// dataset as the catalogue lists it: its file cannot be opened or is not a regular file (*fd is
// -1), or it holds no complete header (*fd stays open, for its owner to close). FileVer is
// not changed.
bool OpenListedDataset(const QString& path, int* fd, DatasetBlocks* b, QString* error);

// Why an opened dataset cannot be the source of a function; empty when it can.
// SourceFileFault: its file does not hold the frames its header names, or the header names
// none ("Dataset <name> does not hold its slices", or its frames); or the file is not laid out
// as its header says (see DatasetLayoutFault).
// SourceMatrixFault: a function that computes across rows and columns needs at least 2 x 2
// pixels.
// SourcePixelSizeFault: a function that computes with the pixel width (and, with `spacing`,
// the slice spacing) needs it known: a number from kMinPixelSize to kMaxPixelSize mm.
QString SourceFileFault(const Image& image);
QString SourceMatrixFault(const Image& image);
QString SourcePixelSizeFault(const Image& image, bool spacing);

}  // namespace scint
