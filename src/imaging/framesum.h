#pragma once
// Frame summation: consecutive frames of a dynamic, gated or tomographic dataset added into
// one derived image (type 2, one frame) of the current study.
//
// The source is read in read mode 2 (imagingtoolkit.h): a 64 x 64 study is summed, and
// stored, as 128 x 128 with half its pixel size. The sum is the image's add mode: every frame
// read is added into the image's 16-bit frame, which saturates at 32767 instead of wrapping
// (a hot spot summed past 32767 stays the hottest pixel).
#include "imaging/imagingtoolkit.h"

#include <QList>
#include <QString>

class QWidget;

namespace scint {

class Image;

// The dataset types frames are summed from: dynamic, gated and tomographic.
const QList<int>& FrameSumTypes();

// First and last frame (1-based, inclusive) of a sum.
struct FrameRange {
    int first = 1;
    int last = 1;
    // Within 1 .. frames, the last not before the first.
    bool ValidFor(int frames) const { return first >= 1 && last >= first && last <= frames; }
    // Why the range cannot be summed from a dataset of `frames` frames.
    QString Problem(int frames) const;
};

// Leaves frames first .. last of the image summed in its frame buffer (the image reads frame
// `first` and adds the others in add mode, which it leaves again). The range must be valid.
void SumFrameRange(Image& image, const FrameRange& range);

// Writes the image's current frame buffer (a sum or one frame) as a derived image of one
// frame: the source's header with the presented matrix and pixel size and the frame's own
// extremes. False when it could not be written (the writer has said why).
bool WriteShownFrame(ResultWriter& writer, Image& image);

// The automatic function on the dataset at `path` (named `source` in the study): the range
// from the frame dialog (or the two replayed lines), the name from the naming dialog (or the
// replayed name line), then the sum. A range outside the dataset's frames creates nothing and
// says why; a replay still takes the step's name line, so the steps after it stay in step.
// True when the sum was written.
bool AddFramesAutomatic(QWidget* owner, const QString& path, const QString& source);

}  // namespace scint
