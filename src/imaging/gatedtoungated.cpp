#include "imaging/gatedtoungated.h"

#include "display/image.h"
#include "display/imagemath.h"
#include "platform/system.h"
#include "protocol/protocolstate.h"
#include "store/datasetfile.h"

#include <QRegularExpression>

namespace scint {

namespace {

// A whole number of at least 1, digits only.
bool IntervalNumber(const QString& entry, int* value) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(entry).hasMatch()) return false;
    *value = entry.toInt();
    return *value >= 1;
}

// Adds the frames as the image presents them (a 64 x 64 frame enlarged to 128 x 128) into
// one 16-bit frame, saturating. The image's own add mode is not used: in read mode 3 a
// 128 x 128 source is read by a step whose add step is a plain read, which would keep only
// the last frame.
std::vector<int16_t> SumShownFrames(Image& image, const std::vector<int>& frames) {
    const size_t pixels = static_cast<size_t>(image.imwidth) * image.imheight;
    std::vector<long long> sum(pixels, 0);
    for (int f : frames) {
        image.Read(f);
        const char* fb = image.FrameBuffer();
        if (image.bytesperpixel == 1)
            for (size_t i = 0; i < pixels; ++i) sum[i] += static_cast<uint8_t>(fb[i]);
        else
            for (size_t i = 0; i < pixels; ++i) sum[i] += reinterpret_cast<const int16_t*>(fb)[i];
    }
    std::vector<int16_t> out(pixels);
    for (size_t i = 0; i < pixels; ++i) out[i] = SaturateInt16(sum[i]);
    return out;
}

}  // namespace

bool GateIntervals(const QString& text, int n, int G, std::vector<int>* intervals, QString* problem) {
    intervals->clear();
    if (n < 1 || n > G) {
        *problem = QStringLiteral("The number of intervals must be 1 to %1").arg(G);
        return false;
    }
    if (text.isEmpty()) {
        *problem = QStringLiteral("Give a start interval or a list of intervals");
        return false;
    }
    std::vector<int> listed;
    for (const QString& entry : text.split(QLatin1Char(','))) {
        int v = 0;
        if (!IntervalNumber(entry, &v)) {
            *problem = QStringLiteral("Interval \"%1\" is not a number of 1 or more").arg(entry);
            return false;
        }
        listed.push_back(v);
    }
    if (listed.size() == 1 && !text.contains(QLatin1Char(','))) {
        // A start interval: n intervals from it.
        for (int i = 1; i < n; ++i) listed.push_back(listed[0] + i);
    } else if (int(listed.size()) < n) {
        *problem = QStringLiteral("The list %1 holds fewer than %2 intervals").arg(text).arg(n);
        return false;
    }
    listed.resize(size_t(n));
    for (int g : listed) {
        if (g > G) {
            *problem = QStringLiteral("Interval %1 is beyond the %2 gate intervals of the dataset").arg(g).arg(G);
            return false;
        }
    }
    *intervals = std::move(listed);
    return true;
}

QStringList GatedToUngatedArgs::Lines() const { return {newname, QString::number(count), intervals}; }

bool GatedToUngatedArgs::Replay() {
    ReplayedLines in;
    // The count is judged against the dataset's intervals with the rest of the arguments.
    return in.Text(&newname) && in.Int(&count, -32768, 32767, QStringLiteral("number of intervals")) &&
           in.Line(&intervals);
}

bool ConvertGatedToUngated(QWidget* owner, Image& image, const QString& path, const QString& source,
                           const GatedToUngatedArgs& args) {
    const int G = image.nintervals, P = image.slicesperinterval;
    if (G < 1 || P < 1 || int64_t(G) * P > image.nframes) {
        RefuseWithMessage(QStringLiteral("Dataset %1 does not hold its gate intervals").arg(source));
        return false;
    }
    std::vector<int> intervals;
    QString problem;
    if (!GateIntervals(args.intervals, args.count, G, &intervals, &problem)) {
        RefuseWithMessage(problem);
        return false;
    }
    NMdataset_entry header = SourceHeader(image);
    header.imagewidth = int16_t(image.imwidth);
    header.imageheight = int16_t(image.imheight);
    header.pixelwidth = image.pixelwidth;
    header.pixelheight = image.pixelheight;
    header.nframes = int16_t(P);
    header.nframephase[1] = 0;
    header.nframephase[2] = 0;
    ResultWriter writer(owner, args.newname, DatasetTypeCode::Tomographic, {source});
    if (!writer.IsOpen()) return false;
    writer.SetHeader(header);
    // The projections keep their angles: the detector distances go with them.
    writer.SetSecondHeader(ReadSecondHeader(path, header));
    WaitCursor wait;
    std::vector<int> frames(intervals.size());
    for (int p = 1; p <= P; ++p) {
        for (size_t k = 0; k < intervals.size(); ++k) frames[k] = (intervals[k] - 1) * P + p;
        if (!writer.WriteFrame(SumShownFrames(image, frames).data())) return false;
    }
    // The sums, not the source's single gates, set the extremes.
    return writer.Finish(ResultWriter::Extremes::AllFrames);
}

}  // namespace scint
