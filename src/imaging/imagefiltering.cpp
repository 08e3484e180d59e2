/*
 * Filters an image frame by frame into a new dataset, and holds the response curve, the parameter
 * check and the protocol codec that go with it. FilterImage refuses unsuitable parameters and
 * matrices before it creates the result, then reads, filters and writes the frames in rounds.
 * FilterParameterError is the one statement of the permitted range, used by the replay and by
 * FilterImage alike.
 */
#include "imaging/imagefiltering.h"

#include "display/image.h"
#include "display/imagemath.h"
#include "imaging/imagingtoolkit.h"
#include "platform/numbers.h"
#include "platform/system.h"
#include "protocol/protocolstate.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace scint {

namespace {

// Frames read, filtered together and written per round: enough to keep every core busy,
// few enough to hold even 512 x 512 frames without strain.
constexpr int kFramesPerRound = 32;

bool FilterMatrix(int n) { return n == 64 || n == 128 || n == 256 || n == 512; }

}  // namespace

// For cut-off 0.25 and order 6, entry 25 has f / cutoff = 1 and gives 0.5 (0.125 for edge
// enhancement); entry 50 gives 1 / (2^12 + 1), about 0.0002. Entry 0 is 1 for Butterworth and 0
// for edge enhancement. The cut-off must not be 0, as it divides.
std::array<float, 100> FilterResponse(int type, float cutoff, int order) {
    std::array<float, 100> r{};
    for (int i = 0; i < 100; ++i) {
        const double f = i / 100.0;
        const double shape = 1.0 / (std::pow(f / double(cutoff), 2.0 * order) + 1.0);
        r[size_t(i)] = float(type == kEdgeEnhancementFilter ? f * shape : shape);
    }
    return r;
}

QString FilterParameterError(float cutoff, int order) {
    // Written as a negated range so that a NaN, which fails every comparison, is refused as well.
    if (!(cutoff > 0.0f && cutoff <= 1.0f))
        return QStringLiteral("The cut-off must lie above 0 and at most at 1 (the Nyquist frequency)");
    if (order < 1 || order > 20) return QStringLiteral("The order must lie from 1 to 20");
    return {};
}

// ======================================================================== codec

QStringList FilterArgs::Lines() const {
    // Replay reads these in the same order, so the two must change together. The defaults give "1"
    // and "0.250 6" after the names.
    return {source, newname, CFormat("%d", type), ExactFloatText(cutoff, "%.3f") + CFormat(" %d", order)};
}

bool FilterArgs::Replay(int subcode) {
    ReplayedLines in;
    in.SkipEmptyLine();
    if (!in.Text(&source) || !in.Text(&newname)) return false;
    if (subcode <= 0) {
        type = kButterworthFilter;
        cutoff = 0.25f;
        order = 6;
        return true;
    }
    if (!in.Int(&type, kButterworthFilter, kEdgeEnhancementFilter, QStringLiteral("filter type"))) return false;
    QString line;
    if (!in.Line(&line)) return false;
    // Scanned into copies, so the fields change only once the values have passed the check. One
    // number is enough: "0.300" alone sets the cut-off and keeps the order as it was.
    float c = cutoff;
    int o = order;
    if (ScanText(line, "%f %d", &c, &o) < 1 || !FilterParameterError(c, o).isEmpty())
        return in.Refuse(QStringLiteral("cut-off and order"), line);
    cutoff = c;
    order = o;
    return true;
}

// ======================================================================== engine

int FilterImage(QWidget* owner, const FilterArgs& args) {
    if (args.source.isEmpty() || args.newname.isEmpty()) return -1;
    const QString wrong = FilterParameterError(args.cutoff, args.order);
    if (!wrong.isEmpty()) {
        RefuseWithMessage(wrong);
        return -1;
    }
    const QString path = SourcePath(args.source);
    if (path.isEmpty()) return -1;
    std::unique_ptr<Image> image = OpenSourceImage(path, 2);
    if (!image) return -1;
    // The filter works on the matrix of the file (a 64 x 64 frame is enlarged after it).
    const int n = image->header.imagewidth;
    // Tested before the shape, so a 1024 x 1024 image is called too large instead of getting the
    // longer message about permitted sizes.
    if (n > 512 || image->header.imageheight > 512) {
        RefuseWithMessage(QStringLiteral("Image too large"));
        return -1;
    }
    if (image->header.imageheight != n || !FilterMatrix(n)) {
        RefuseWithMessage(QStringLiteral("The frequency filter takes square images of 64, 128, 256 or 512 pixels a side; "
                                         "dataset %1 is %2 x %3")
                              .arg(args.source)
                              .arg(n)
                              .arg(image->header.imageheight));
        return -1;
    }
    WaitCursor wait;
    // The size of the frames as written, while n is the size in the file: 128 against 64 for a
    // small matrix.
    const int w = image->imwidth, h = image->imheight;
    const FramewiseResult result = CreateFramewiseResult(owner, *image, path, args.newname, args.source);
    if (!result.writer) return -1;
    ResultWriter& writer = *result.writer;
    FilterParams filter;
    filter.type = args.type;
    filter.cutoff = args.cutoff;
    filter.order = args.order;
    const int frames = result.frames;
    const size_t own = size_t(n) * size_t(n);
    const bool enlarge = w != n;  // 64 x 64 shown as 128 x 128
    // At most 32 stored frames, which is 16 MB for 512 x 512; a shorter source takes only what it
    // needs.
    std::vector<int16_t> round(size_t(std::min(frames, kFramesPerRound)) * own);
    std::vector<int16_t> shown(size_t(w) * size_t(h));
    // Frames count from 1. With 70 frames the rounds start at 1, 33 and 65 and hold 32, 32 and 6
    // frames.
    for (int first = 1; first <= frames; first += kFramesPerRound) {
        const int count = std::min(kFramesPerRound, frames - first + 1);
        for (int i = 0; i < count; ++i) {
            image->Read(first + i);
            const FrameView f = image->OwnFrame();
            int16_t* dst = round.data() + size_t(i) * own;
            // A frame of another size or pixel depth is replaced by zeros, so the copy never runs
            // past its slot and the result keeps its frame count.
            if (f.width == n && f.height == n && f.bytesperpixel == 2) std::memcpy(dst, f.data, own * 2);
            else std::fill(dst, dst + own, int16_t(0));
        }
        Filter2Frames(round.data(), count, n, n, filter);
        for (int i = 0; i < count; ++i) {
            const int16_t* filtered = round.data() + size_t(i) * own;
            std::copy(filtered, filtered + own, shown.begin());
            // Enlarges in place: the 64 x 64 pixels at the start of the buffer grow to fill its
            // 128 x 128, which is why shown is sized by w and h and not by n.
            if (enlarge) Interpolate2x(shown.data(), n);
            if (!writer.WriteFrame(shown.data())) return -1;
        }
    }
    // Success is reported only if Finish succeeds too, not merely after the last frame.
    return writer.Finish(ResultWriter::Extremes::AllFrames) ? 0 : -1;
}

}  // namespace scint
