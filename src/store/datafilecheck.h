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

// The largest pixel size (mm) a header can mean; larger stored values are damage.
constexpr float kMaxPixelSize = 1000.0f;
// True for a pixel size (or the magnitude of a slice spacing) that is a number above 0 and
// at most kMaxPixelSize.
bool UsablePixelSize(float size);
// Sets to 0 (the size of a dataset whose pixel size is not known) every pixel width, height
// and slice spacing of the header that is not usable, so that no result carries it on.
void ClearUnusablePixelSizes(NMdataset_entry* h);

}  // namespace scint
