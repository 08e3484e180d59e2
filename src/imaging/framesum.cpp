/*
 * Adds a run of frames in the image's own frame buffer and writes that buffer as a one-frame
 * result. AddFramesAutomatic gets the range from the dialog or the replayed lines, opens the
 * result and then sums, so a cancelled name costs no reading. WriteShownFrame takes whatever the
 * buffer holds, which lets the interactive dialog save its own sum or a single frame through it.
 */
#include "imaging/framesum.h"

#include "display/image.h"
#include "imaging/framesumdlg.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "protocol/protocolstate.h"
#include "store/datasetfile.h"

namespace scint {

const QList<int>& FrameSumTypes() {
    static const QList<int> types = {DatasetTypeCode::Dynamic, DatasetTypeCode::Gated, DatasetTypeCode::Tomographic};
    return types;
}

QString FrameRange::Problem(int frames) const {
    return QStringLiteral("Frames %1 to %2 cannot be added: the dataset has frames 1 to %3").arg(first).arg(last).arg(frames);
}

// The first frame is read before add mode is set, so it replaces the old buffer and the rest add
// to it: for 3, 4, 5 the buffer holds 3, then 3 + 4, then 3 + 4 + 5. Add mode is cleared at the
// end, or the next Read would add to this sum.
void AddFrames(Image& image, const std::vector<int>& frames) {
    if (frames.empty()) return;
    image.Read(frames[0]);
    if (frames.size() == 1) return;
    image.SetAddmode();
    for (size_t k = 1; k < frames.size(); ++k) image.Read(frames[k]);
    image.addmode = 0;
}

void SumFrameRange(Image& image, const FrameRange& range) {
    std::vector<int> frames;
    for (int f = range.first; f <= range.last; ++f) frames.push_back(f);
    AddFrames(image, frames);
}

bool WriteShownFrame(ResultWriter& writer, Image& image) {
    if (!writer.IsOpen()) return false;
    NMdataset_entry h = SourceHeader(image);
    // The size has to describe the frame buffer handed to WriteFrame, which has the presented
    // matrix.
    h.imagewidth = int16_t(image.imwidth);
    h.imageheight = int16_t(image.imheight);
    h.pixelwidth = image.pixelwidth;
    h.pixelheight = image.pixelheight;
    h.nframes = 1;
    writer.SetHeader(h);
    return writer.WriteFrame(SourceFrame(image)) && writer.Finish(ResultWriter::Extremes::LastFrame);
}

namespace {

// The replayed range: two lines of "%d". A line without a number is a damaged step and stops
// the replay; numbers outside the dataset's frames are the caller's to judge.
bool ReplayRange(FrameRange* range) {
    ReplayedLines in;
    QString first, last;
    if (!in.Line(&first)) return false;
    // A damaged first line ends the step here, before the second line is taken.
    if (ScanText(first, "%d", &range->first) != 1) return in.Refuse(QStringLiteral("first frame"), first);
    if (!in.Line(&last)) return false;
    if (ScanText(last, "%d", &range->last) != 1) return in.Refuse(QStringLiteral("last frame"), last);
    return true;
}

}  // namespace

bool AddFramesAutomatic(QWidget* owner, const QString& path, const QString& source) {
    std::unique_ptr<Image> image = OpenSourceImage(path, 2);
    if (!image) return false;
    const int frames = image->nframes;
    FrameRange range;
    if (ProtocolReplaying()) {
        if (!ReplayRange(&range)) return false;
        if (!range.ValidFor(frames)) {
            ShowMessage(range.Problem(frames));
            QString name;
            ReplayedLines().Line(&name);  // the step's name line: the next step follows it
            return false;
        }
    } else {
        TAddImageDlg dlg(owner, &range.first, &range.last, frames);
        dlg.exec();
        // Cancel in the dialog sets both numbers to 0, which no valid range can hold because
        // frames count from 1.
        if (range.first == 0 && range.last == 0) {
            ShowMessage(QStringLiteral("No frames were added: the frame range was cancelled"));
            return false;
        }
        if (!range.ValidFor(frames)) {
            ShowMessage(range.Problem(frames));
            return false;
        }
    }
    ResultWriter writer(owner, QString(), DatasetTypeCode::Derived, {source}, ResultWriter::Naming::Asked);
    if (!writer.IsOpen()) return false;
    WaitCursor wait;
    SumFrameRange(*image, range);
    return WriteShownFrame(writer, *image);
}

}  // namespace scint
