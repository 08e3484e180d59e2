/*
 * Subtracts a scaled image from a base image in 16-bit counts and writes the result frame by
 * frame. SaveSubtractionResult opens a named result and WriteSubtraction fills it through
 * SubtractFrame. SubtractionMismatch has to come back empty beforehand, because the writing takes
 * its size and frame count from the base image and does not check the other one.
 */
#include "imaging/imagesubtraction.h"

#include "display/image.h"
#include "imaging/imagingtoolkit.h"
#include "store/datasetfile.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace scint {

int16_t SubtractedPixel(int16_t base, int16_t sub, float factor) {
    // For example 10 - 1.5 x 7 = -0.5 becomes 0, and -30000 - 1 x 10000 is held at -32768.
    const float d = float(base) - factor * float(sub);
    return Saturate(double(d));
}

int SubtractFrame(const int16_t* base, const int16_t* sub, size_t n, float factor, int16_t* out) {
    // Starting at 1 gives a usable maximum when no difference is positive: -5 and -2 return 1.
    int maximum = 1;
    for (size_t i = 0; i < n; ++i) {
        out[i] = SubtractedPixel(base[i], sub[i], factor);
        maximum = std::max<int>(maximum, out[i]);
    }
    return maximum;
}

QString SubtractionMismatch(const Image& base, const Image& sub) {
    const QString a = base.Header().name.trimmed(), b = sub.Header().name.trimmed();
    if (base.imwidth != sub.imwidth || base.imheight != sub.imheight)
        return QStringLiteral("%1 (%2 x %3) and %4 (%5 x %6) are not of the same size: they cannot be subtracted")
            .arg(a)
            .arg(base.imwidth)
            .arg(base.imheight)
            .arg(b)
            .arg(sub.imwidth)
            .arg(sub.imheight);
    // Surplus frames are accepted and ignored: with 10 base frames and 12 to subtract, the first
    // 10 are used.
    if (sub.nframes < base.nframes)
        return QStringLiteral("%1 has %2 frames, fewer than the %3 of %4: it cannot be subtracted from it")
            .arg(b)
            .arg(sub.nframes)
            .arg(base.nframes)
            .arg(a);
    return {};
}

int SubtractionResultType(Image& base) {
    return base.nframes <= 1 ? int(DatasetTypeCode::Derived) : int(SourceHeader(base).type);
}

bool WriteSubtraction(ResultWriter& writer, Image& base, Image& sub, float factor) {
    const int w = base.imwidth, h = base.imheight;
    // A frame count of 0 is handled as one frame, in line with SubtractionResultType.
    const int frames = std::max(base.nframes, 1);
    writer.SetHeader(ResultHeader(base, w, h));
    std::vector<int16_t> out(size_t(w) * size_t(h));
    for (int i = 1; i <= frames; ++i) {
        // Both images must stand at the same frame before their pixels are fetched; frames count
        // from 1.
        base.Read(i);
        sub.Read(i);
        SubtractFrame(SourceFrame(base), SourceFrame(sub), out.size(), factor, out.data());
        if (!writer.WriteFrame(out.data())) return false;
    }
    return writer.Finish(ResultWriter::Extremes::AllFrames);
}

bool SaveSubtractionResult(QWidget* owner, Image& base, Image& sub, float factor, const QStringList& inputs) {
    ResultWriter writer(owner, QString(), SubtractionResultType(base), inputs, ResultWriter::Naming::Asked);
    if (!writer.IsOpen()) return false;
    return WriteSubtraction(writer, base, sub, factor);
}

}  // namespace scint
