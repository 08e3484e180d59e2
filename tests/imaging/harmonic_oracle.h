#pragma once
// numpy's first harmonic of N planes of 64 x 64 pixels: F1 = fft(c)[1] = X - iY per pixel, the
// amplitude trunc(|F1| / N), the phase (atan2(-Im F1, Re F1) in single precision + pi) in
// degrees, single precision, truncated; 0 as the angle where X or Y is 0; phase 0 below a tenth
// of the largest amplitude (at least 1).
#include "display/displaytestutil.h"

#include <cstdint>
#include <QtEndian>
#include <vector>

namespace scint::test {

struct HarmonicOracleResult {
    std::vector<int16_t> amplitude, phase;
};

inline HarmonicOracleResult NumpyHarmonic(const std::vector<std::vector<int16_t>>& planes, QString* error) {
    QByteArray input = QByteArray::number(int(planes.size())) + "\n";
    for (const auto& p : planes) input.append(reinterpret_cast<const char*>(p.data()), qsizetype(p.size() * 2));
    const QByteArray out = RunPython(QStringLiteral(R"PY(
import sys, numpy as np
n = int(sys.stdin.buffer.readline())
c = np.frombuffer(sys.stdin.buffer.read(), '<i2').reshape(n, 4096).astype(np.float64)
F = np.fft.fft(c, axis=0)[1]
X, Y = F.real, -F.imag
amp = np.clip(np.trunc(np.abs(F) / n), -32768, 32767)
ang = np.where((X == 0) | (Y == 0), 0.0, np.arctan2(Y, X)).astype(np.float32)
ph = np.trunc(((ang.astype(np.float64) + np.pi) * 180 / np.pi).astype(np.float32))
t = max(int(amp.max() / 10), 1)
ph[amp < t] = 0
sys.stdout.buffer.write(amp.astype('<i2').tobytes() + ph.astype('<i2').tobytes())
)PY"), input, error);
    HarmonicOracleResult r;
    if (out.size() != 2 * 4096 * 2) return r;
    for (int i = 0; i < 4096; ++i) {
        r.amplitude.push_back(qFromLittleEndian<int16_t>(out.constData() + 2 * i));
        r.phase.push_back(qFromLittleEndian<int16_t>(out.constData() + 8192 + 2 * i));
    }
    return r;
}

}  // namespace scint::test
