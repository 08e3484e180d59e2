#pragma once
// First-harmonic images of a gated study: the amplitude and the phase of the first Fourier
// harmonic of every pixel's count curve over the N gate intervals, as two derived images of
// 64 x 64 pixels.
//
// The source is read in read mode 2, which presents both the 64 x 64 and the 128 x 128 matrix
// as 128 x 128 frames; each frame is reduced to 64 x 64 by summing 2 x 2 pixels. With c_j the
// pixel's value in gate j (from 0), X = sum c_j cos(2 pi j / N) and Y = sum c_j sin(2 pi j / N)
// (numpy's first FFT coefficient is X - iY): the amplitude is sqrt(X^2 + Y^2) / N, the phase
// atan2(Y, X) + pi in degrees (0 .. 360, truncated), 180 where X or Y is exactly 0. Pixels whose
// amplitude is below a tenth of the largest (at least 1) get phase 0.
#include "imaging/imagingtoolkit.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class QWidget;

namespace scint {

inline constexpr int kHarmonicSize = 64;
inline constexpr int kHarmonicPixels = kHarmonicSize * kHarmonicSize;

// A 128 x 128 frame reduced to 64 x 64: each pixel the sum of its 2 x 2 block, saturated.
void ReduceTo64(const int16_t* frame128, int16_t* out64);

struct HarmonicImages {
    std::vector<int16_t> amplitude;  // 64 x 64
    std::vector<int16_t> phase;      // 64 x 64
};
// The amplitude and phase planes of N planes of 64 x 64 pixels, plane j holding gate j + 1.
HarmonicImages FirstHarmonic(const std::vector<std::vector<int16_t>>& planes);

// The argument record of a step: the two result names.
struct FirstHarmonicArgs {
    QString amplitude = QStringLiteral("Amplitude");
    QString phase = QStringLiteral("Phase");
    QStringList Lines() const { return {amplitude, phase}; }
    bool Replay();
};

// Reads every gate of the source image (read mode 2, dataset `source`) and writes both
// results. A source not presented 128 pixels wide (a matrix other than 64 or 128) and two
// results of one name are refused with a message, as is a name that is the source's or the
// study header's (either name: both are checked before anything is made); nothing is written
// then. True when both were written.
bool CreateFirstHarmonicImages(QWidget* owner, Image& image, const QString& source, const FirstHarmonicArgs& args);

}  // namespace scint
