/*
 * Makes an amplitude and a phase image from a gated study. CreateFirstHarmonicImages checks the
 * source and both names, reads the gates into planes reduced by ReduceTo64, hands them to
 * FirstHarmonic and writes the two results one after the other. The checks come first so that a
 * refusal costs no reading and leaves no result.
 */
#include "imaging/firstharmonic.h"

#include "display/image.h"
#include "platform/system.h"
#include "store/datasetfile.h"

#include <algorithm>
#include <cmath>

namespace scint {

namespace {

// The constants of the rule, as the workstation has always taken them.
constexpr double kTwoPi = 6.2831853;
constexpr double kPi = 3.14159265;

}  // namespace

void ReduceTo64(const int16_t* in, int16_t* out) {
    for (int y = 0; y < kHarmonicSize; ++y)
        for (int x = 0; x < kHarmonicSize; ++x) {
            // The source row is 128 pixels long, so p[128] and p[129] lie directly below p[0] and
            // p[1]. Four pixels of 10000 add up to 40000 and are stored as 32767.
            const int16_t* p = in + size_t(2 * y) * 128 + size_t(2 * x);
            out[size_t(y) * kHarmonicSize + size_t(x)] = Saturate(double(p[0]) + p[1] + p[128] + p[129]);
        }
}

HarmonicImages FirstHarmonic(const std::vector<std::vector<int16_t>>& planes) {
    HarmonicImages r;
    r.amplitude.assign(kHarmonicPixels, 0);
    r.phase.assign(kHarmonicPixels, 0);
    const int N = int(planes.size());
    // Without planes both images stay zero, and the divisions by N below are not reached.
    if (N == 0) return r;
    std::vector<double> cosines(static_cast<size_t>(N)), sines(static_cast<size_t>(N));
    for (int j = 0; j < N; ++j) {
        cosines[size_t(j)] = std::cos(kTwoPi * j / N);
        sines[size_t(j)] = std::sin(kTwoPi * j / N);
    }
    int maxamplitude = 0;
    for (int i = 0; i < kHarmonicPixels; ++i) {
        double X = 0, Y = 0;
        for (int j = 0; j < N; ++j) {
            const double c = planes[size_t(j)][size_t(i)];
            X += c * cosines[size_t(j)];
            Y += c * sines[size_t(j)];
        }
        // For N = 4 and counts 10, 10, 0, 0, X and Y are both about 10: the amplitude is sqrt(200)
        // / 4, about 3.5, and the phase about 45 + 180 = 225 degrees.
        r.amplitude[size_t(i)] = Saturate(std::sqrt(X * X + Y * Y) / N);
        maxamplitude = std::max<int>(maxamplitude, r.amplitude[size_t(i)]);
        const float angle = (X == 0.0 || Y == 0.0) ? 0.0f : float(std::atan2(Y, X));
        r.phase[size_t(i)] = Saturate(float((double(angle) + kPi) * 180.0 / kPi));
    }
    // Needs the largest amplitude of the whole image, hence the second pass. A maximum of 57 gives
    // 5, so amplitude 5 keeps its phase and 4 loses it; the floor of 1 clears pixels of amplitude
    // 0 even in a faint image.
    const int threshold = std::max(int(std::trunc(maxamplitude / 10.0)), 1);
    for (int i = 0; i < kHarmonicPixels; ++i)
        if (r.amplitude[size_t(i)] < threshold) r.phase[size_t(i)] = 0;
    return r;
}

bool FirstHarmonicArgs::Replay() {
    ReplayedLines in;
    return in.Text(&amplitude) && in.Text(&phase);
}

bool CreateFirstHarmonicImages(QWidget* owner, Image& image, const QString& source, const FirstHarmonicArgs& args) {
    if (image.imwidth != 128 || image.imheight != 128) {
        RefuseWithMessage(QStringLiteral("Amplitude and phase images are made from gated studies of 64 x 64 or 128 x 128 "
                                         "pixels; %1 has %2 x %3")
                              .arg(source)
                              .arg(image.header.imagewidth)
                              .arg(image.header.imageheight));
        return false;
    }
    // Compares the first 16 characters without outer blanks, so two names that differ only further
    // on count as the same.
    if (args.amplitude.left(16).trimmed() == args.phase.left(16).trimmed()) {
        RefuseWithMessage(QStringLiteral("The amplitude and the phase image need two names"));
        return false;
    }
    // Both names are checked before either result is made: a refused phase name must not leave
    // the amplitude image behind.
    for (const QString& name : {args.amplitude, args.phase})
        if (!ResultNameAllowed(name, {source})) return false;
    if (!SourceHoldsFrames(image, image.nframes, source)) return false;
    WaitCursor wait;
    // A negative frame count is taken as 0, since it would turn into a huge size here.
    std::vector<std::vector<int16_t>> planes(size_t(std::max(image.nframes, 0)), std::vector<int16_t>(kHarmonicPixels));
    for (int j = 1; j <= image.nframes; ++j) {
        image.Read(j);
        ReduceTo64(SourceFrame(image), planes[size_t(j - 1)].data());
    }
    const HarmonicImages harmonic = FirstHarmonic(planes);

    NMdataset_entry header = SourceHeader(image);
    header.imagewidth = kHarmonicSize;
    header.imageheight = kHarmonicSize;
    header.nframes = 1;
    header.nphase = 1;
    // Each result pixel covers 2 x 2 pixels of the 128 x 128 presentation.
    header.pixelwidth = image.pixelwidth * 2;
    header.pixelheight = image.pixelheight * 2;
    // The amplitude is finished before the phase is begun, so a false from the second round leaves
    // the amplitude image written.
    for (const auto& [name, plane] : {std::pair{args.amplitude, &harmonic.amplitude}, std::pair{args.phase, &harmonic.phase}}) {
        ResultWriter writer(owner, name, DatasetTypeCode::Derived, {source});
        if (!writer.IsOpen()) return false;
        writer.SetHeader(header);
        if (!writer.WriteFrame(plane->data()) || !writer.Finish(ResultWriter::Extremes::LastFrame)) return false;
    }
    return true;
}

}  // namespace scint
