#pragma once
// A dataset file against its own header: the frames its file holds behind its blocks, and the
// pixel sizes a result may carry on. Every function that opens a dataset as its source checks
// it here, so none can read missing frames as zeros or compute with a damaged pixel size.
#include "store/datasetfile.h"

#include <QString>
#include <cstdint>

namespace scint {

// The whole frames of `framebytes` bytes a dataset file of `filesize` bytes holds behind its
// blocks (0 when it ends within them or the frame size is not above 0).
int64_t FramesInFile(int64_t filesize, int64_t framebytes);
// True when the file holds every frame its header names and the header names at least one.
// A damaged header can name 0, a negative count or far more frames than were written, and a
// file cut short holds fewer: reading such a dataset as a source would take the missing frames
// as zeros.
bool FileHoldsNamedFrames(int64_t filesize, int namedframes, int64_t framebytes);

// The refusal of a source whose file does not hold what its header names: "Dataset <name>
// does not hold its slices" for a slice stack (tomographic or gated tomographic), "... its
// frames" for any other type.
QString MissingFramesMessage(const QString& name, int type);

// The bytes of the second header (the radial positions, one per projection) that a dataset
// of frames may carry behind them at hdr2offset.
constexpr int kSecondHeaderBytes = 1024;
// True when a header's layout puts one frame slot more before its second header than it
// counts: a camera's CT or PET series keeps the table of its slice positions in the first
// slot, and a converted series keeps that slot behind its slices.
bool KeepsSliceTableSlot(const NMdataset_entry& h);
// Why an image dataset's file (of `filesize` bytes) is not what its header says, named
// `name` in the message; empty when it is. Checked, in this order: bytes per pixel is what an
// image holds (1 or 2); the header names at least one frame and the file holds every one; the
// phase table agrees with the frame count and the type (a gated tomographic dataset's
// intervals x slices are its frames, and so are those of a tomographic dataset whose table
// names intervals, which reconstruction and fusion read as gated); and the file ends where
// the layout does: behind the frames, or behind the second header that hdr2offset puts
// there, no more and no less.
QString DatasetLayoutFault(const QString& name, const NMdataset_entry& h, int64_t filesize);

// The smallest and the largest pixel size (mm) a header can mean; values beyond are damage
// (a width of 1e-40 mm would scale a resampled stack to thousands of empty slices).
constexpr float kMinPixelSize = 0.01f;
constexpr float kMaxPixelSize = 1000.0f;
// True for a pixel size (or the magnitude of a slice spacing) that is a number from
// kMinPixelSize to kMaxPixelSize.
bool UsablePixelSize(float size);
// Sets to 0 (the size of a dataset whose pixel size is not known) every pixel width, height
// and slice spacing of the header that is not usable, so that no result carries it on.
void ClearUnusablePixelSizes(NMdataset_entry* h);

}  // namespace scint
