/*
 * Smooths a dataset frame by frame with a kernel normalised by its own weights, or turns a static
 * image into a map of maxima and lines. SmoothImage opens the source, creates the result and
 * passes every frame to ApplyKernel or MaximaAndLines, which overwrite it in place. SmoothingArgs
 * carries the choices, and its Lines and Replay must agree on the order of the recorded lines and
 * on which flags have a weights line.
 */
#include "imaging/imagesmoothing.h"

#include "display/image.h"
#include "display/shape.h"
#include "imaging/imagingtoolkit.h"
#include "platform/numbers.h"
#include "platform/system.h"
#include "protocol/protocolstate.h"

#include <cmath>
#include <memory>
#include <vector>

namespace scint {

namespace {

// Weights in row order. They need not add up to 1, because ApplyKernel divides by the weights it
// used (these add up to 16, the 5 x 5 ones to 41).
const float k3x3[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
const float k5x5[25] = {1, 1, 1, 1, 1, 1, 2, 3, 2, 1, 1, 3, 5, 3, 1, 1, 2, 3, 2, 1, 1, 1, 1, 1, 1};

// The first index of the largest count among index-2 .. index+2 (those that exist) is the
// index itself, and that count is above 0.
bool IsPeak(const std::vector<int>& counts, int index) {
    const int n = int(counts.size());
    int best = std::max(index - 2, 0);
    // The strict comparison keeps the earliest of equal counts: with 0, 3, 3, 1 index 1 is a peak
    // and index 2 is not, so two equal neighbours do not both get a line.
    for (int i = best + 1; i <= std::min(index + 2, n - 1); ++i)
        if (counts[size_t(i)] > counts[size_t(best)]) best = i;
    return best == index && counts[size_t(index)] > 0;
}

}  // namespace

KernelWeights DefaultKernel(int flag) {
    // The array has room for 25 weights; a 3 x 3 kernel fills the first 9 and the rest stay 0.
    KernelWeights w{};
    if (flag == kKernel3x3) std::copy(std::begin(k3x3), std::end(k3x3), w.begin());
    if (flag == kKernel5x5) std::copy(std::begin(k5x5), std::end(k5x5), w.begin());
    return w;
}

QString KernelText(int flag, const KernelWeights& weights) {
    QStringList parts;
    const int n = KernelSize(flag) * KernelSize(flag);
    // Whole numbers are enough for the default weights. This text would lose the fraction of a
    // typed weight, so Lines() formats its weights in another way.
    for (int i = 0; i < n; ++i) parts << CFormat("%.0f", double(weights[size_t(i)]));
    return parts.join(QLatin1Char(','));
}

int ParseKernel(const QString& text, int flag, KernelWeights* weights) {
    float* w = weights->data();
    // A negative scan result counts as nothing read. Numbers go straight into the caller's array,
    // so a short text leaves it partly overwritten; a caller that may refuse the text should pass
    // a copy.
    if (flag == kKernel3x3)
        return std::max(0, ScanText(text, "%f,%f,%f,%f,%f,%f,%f,%f,%f", &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6],
                                    &w[7], &w[8]));
    if (flag == kKernel5x5)
        return std::max(0, ScanText(text, "%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f",
                                    &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7], &w[8], &w[9], &w[10],
                                    &w[11], &w[12], &w[13], &w[14], &w[15], &w[16], &w[17], &w[18], &w[19], &w[20],
                                    &w[21], &w[22], &w[23], &w[24]));
    return 0;
}

void ApplyKernel(int16_t* frame, int w, int h, const float* weights, int K) {
    // Offset of the kernel's first row and column from the pixel: -1 for K = 3, -2 for K = 5.
    const int a = -(K / 2);
    // The result is collected apart from the frame, since later pixels still need the unsmoothed
    // values of their neighbours.
    std::vector<int16_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double S = 0, N = 0;
            for (int r = 0; r < K; ++r) {
                const int yy = y + a + r;
                if (yy < 0 || yy >= h) continue;
                for (int c = 0; c < K; ++c) {
                    const int xx = x + a + c;
                    if (xx < 0 || xx >= w) continue;
                    // The weights are packed with K to a row, so the row stride is 3 for a 3 x 3
                    // kernel although the array could hold 25.
                    const double wt = weights[r * K + c];
                    S += frame[size_t(yy) * size_t(w) + size_t(xx)] * wt;
                    N += wt;
                }
            }
            const size_t o = size_t(y) * size_t(w) + size_t(x);
            // Dividing by the weights actually used keeps borders from darkening. With the default
            // 3 x 3 kernel a corner uses 4 + 2 + 2 + 1 = 9, so a flat frame of 10 gives 90 / 9 =
            // 10 there.
            out[o] = N != 0 ? Saturate(S / N) : frame[o];
        }
    std::copy(out.begin(), out.end(), frame);
}

void MarkMaxima(int16_t* frame, int w, int h) {
    std::vector<int16_t> map(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int bx = -1, by = -1, best = 0;
            for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy)
                for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx) {
                    const int v = frame[size_t(yy) * size_t(w) + size_t(xx)];
                    // The first pixel visited is taken whatever its value, so a neighbourhood of
                    // negative counts is still compared correctly; after that only a larger value
                    // replaces it.
                    if (bx < 0 || v > best) {
                        best = v;
                        bx = xx;
                        by = yy;
                    }
                }
            // Of touching equal pixels the first in row order wins: a single row 0 7 7 0 marks
            // only the first 7. Requiring a value above 0 keeps empty background unmarked.
            if (bx == x && by == y && best > 0) map[size_t(y) * size_t(w) + size_t(x)] = 100;
        }
    std::copy(map.begin(), map.end(), frame);
}

void MaximaAndLines(int16_t* frame, int w, int h) {
    // From here on the frame holds only 0 and 100, which is what marked() tests for.
    MarkMaxima(frame, w, h);
    auto marked = [&](int x, int y) { return frame[size_t(y) * size_t(w) + size_t(x)] == 100; };
    std::vector<int> columns(size_t(w), 0), rows(size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (marked(x, y)) {
                ++columns[size_t(x)];
                ++rows[size_t(y)];
            }
    // A traced line steps one column (or row) at a time and moves at most 4 pixels across,
    // so it never holds more than 5 points per step.
    std::vector<std::unique_ptr<Shape>> lines;
    // Walks the whole length of a row or column and joins the maxima found within two pixels of
    // the peak. With alongRows the step t is x and the peak is a y; otherwise the two are
    // exchanged.
    auto trace = [&](int peak, int length, int across, bool alongRows) {
        auto line = std::make_unique<Shape>(5 * length + 1);
        int px = 0, py = 0;
        for (int t = 0; t < length; ++t)
            for (int d = -2; d <= 2; ++d) {
                const int c = peak + d;
                if (c < 0 || c >= across) continue;
                const int x = alongRows ? t : c, y = alongRows ? c : t;
                if (!marked(x, y)) continue;
                // The first maximum starts the line as a single point; each later one is joined to
                // the one before it, so steps without a maximum are bridged by a straight segment.
                if (line->GetNbrElements() == 0) line->PointFill(x, y);
                else line->LineFill(px, py, x, y);
                px = x;
                py = y;
                // One maximum per step is enough: the one with the lowest index in the band is
                // taken, not the one nearest the peak.
                break;
            }
        lines.push_back(std::move(line));
    };
    // The first two rows and the last get no line of their own, but their maxima are counted and a
    // line beside them may pass through them. The columns below are treated alike.
    for (int y = 2; y <= h - 2; ++y)
        if (IsPeak(rows, y)) trace(y, w, h, true);
    for (int x = 2; x <= w - 2; ++x)
        if (IsPeak(columns, x)) trace(x, h, w, false);
    // Lines are drawn only after all of them are traced. Drawn earlier, their pixels would be 100
    // too and later traces would take them for maxima.
    for (const auto& line : lines)
        for (int i = 0; i < line->GetNbrElements(); ++i) {
            int x = 0, y = 0;
            line->GetElement(i, x, y);
            if (x >= 0 && x < w && y >= 0 && y < h) frame[size_t(y) * size_t(w) + size_t(x)] = 100;
        }
}

// ======================================================================== codec

QStringList SmoothingArgs::Lines() const {
    QStringList lines{source, newname, CFormat("%d", flag)};
    // Flags of 2 and above have no weights line; Replay makes the same distinction, or it would
    // read a line that belongs to the next step.
    if (flag == kKernel3x3 || flag == kKernel5x5) {
        QStringList parts;
        const int n = KernelSize(flag) * KernelSize(flag);
        for (int i = 0; i < n; ++i) parts << ExactFloatText(weights[size_t(i)], "%.1f");
        lines << parts.join(QLatin1Char(','));
    }
    return lines;
}

bool SmoothingArgs::Replay() {
    ReplayedLines in;
    if (!in.Text(&source) || !in.Text(&newname) || !in.Int(&flag, 0, 32767, QStringLiteral("kernel flag"))) return false;
    // Cleared first, so that weights missing from a short line count as 0 instead of keeping
    // earlier values.
    weights = {};
    if (flag != kKernel3x3 && flag != kKernel5x5) return true;
    QString line;
    if (!in.Line(&line)) return false;
    if (ParseKernel(line, flag, &weights) < 1) return in.Refuse(QStringLiteral("filter coefficients"), line);
    // The loop may cover all 25 entries, as those not read are 0 and pass.
    for (float w : weights)
        if (!std::isfinite(w)) return in.Refuse(QStringLiteral("filter coefficients"), line);
    return true;
}

// ======================================================================== engine

int SmoothImage(QWidget* owner, const SmoothingArgs& args) {
    if (args.source.isEmpty() || args.newname.isEmpty()) return -1;
    const QString path = SourcePath(args.source);
    if (path.isEmpty()) return -1;
    std::unique_ptr<Image> image = OpenSourceImage(path, 2);
    if (!image) return -1;
    if (image->kind == kKindCT) {
        RefuseWithMessage(QStringLiteral("Dataset %1 is a CT image: CT images are not smoothed").arg(args.source));
        return -1;
    }
    WaitCursor wait;
    const int w = image->imwidth, h = image->imheight;
    const FramewiseResult result = CreateFramewiseResult(owner, *image, path, args.newname, args.source);
    if (!result.writer) return -1;
    ResultWriter& writer = *result.writer;
    const int K = KernelSize(args.flag);
    // Both conditions matter: a maxima flag on a dataset that is not a single image falls through
    // to ApplyKernel with zero weights and copies the frames unchanged.
    const bool maxima = result.single && args.flag >= kMaximaAndLines;
    // The maxima mode is for static images; elsewhere its flag brings no weights, and a kernel
    // of weights adding up to 0 leaves every pixel as it is.
    const KernelWeights weights = args.flag >= kMaximaAndLines ? KernelWeights{} : args.weights;
    const bool written = WriteTransformedFrames(*image, result.frames, writer, [&](int16_t* frame) {
        if (maxima) MaximaAndLines(frame, w, h);
        else ApplyKernel(frame, w, h, weights.data(), K);
    });
    if (!written) return -1;
    // Reached only when all frames were written.
    return writer.Finish(ResultWriter::Extremes::AllFrames) ? 0 : -1;
}

}  // namespace scint
