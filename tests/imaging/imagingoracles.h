#pragma once
// Frames for the image-processing tests, and numpy and scipy transcriptions of the rules,
// shared by the engine tests and the processing-window tests.
#include "display/displaytestutil.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace scint::test {

// A w x h frame whose pixel (x, y) is f(x, y).
inline std::vector<int16_t> MakeFrame(int w, int h, const std::function<int(int, int)>& f) {
    std::vector<int16_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[size_t(y * w + x)] = int16_t(f(x, y));
    return out;
}

// scipy: the sum of weights times pixels over the part of the K x K kernel inside the frame,
// divided by the sum of those weights (weight r * K + c takes the pixel c - K/2 columns right
// and r - K/2 rows down); the pixel itself where they add up to 0; truncated, 16-bit.
inline std::vector<int16_t> ScipyNormalisedCorrelation(const std::vector<int16_t>& frame, int w, int h,
                                                       const std::vector<float>& weights, int K, QString* error) {
    QByteArray input = QStringLiteral("%1 %2 %3").arg(w).arg(h).arg(K).toLatin1();
    for (float v : weights) input += ' ' + QByteArray::number(double(v), 'g', 9);
    input += '\n';
    input.append(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size() * 2));
    const QByteArray out = RunPython(QStringLiteral(R"PY(
import sys, numpy as np
from scipy import ndimage
head = sys.stdin.buffer.readline().split()
w, h, K = int(head[0]), int(head[1]), int(head[2])
k = np.array([float(np.float32(float(v))) for v in head[3:3 + K * K]]).reshape(K, K)
f = np.frombuffer(sys.stdin.buffer.read(), '<i2').reshape(h, w).astype(np.float64)
S = ndimage.correlate(f, k, mode='constant', cval=0.0)
N = ndimage.correlate(np.ones_like(f), k, mode='constant', cval=0.0)
with np.errstate(all='ignore'):
    out = np.where(N != 0, np.trunc(S / np.where(N != 0, N, 1)), f)
sys.stdout.buffer.write(np.clip(out, -32768, 32767).astype('<i2').tobytes())
)PY"),
                                     input, error);
    std::vector<int16_t> r(size_t(out.size() / 2));
    std::memcpy(r.data(), out.constData(), size_t(out.size()));
    return r;
}

// numpy: the filtered frame of Filter2 (imagemath.h) for an n x n int16 frame: the filter's
// transfer function on the two-dimensional spectrum, the inverse transform, truncation and the
// range 0 .. 32767.
inline QString NumpyFilterScript(int n, int type, double cutoff, int order, double boost) {
    return QStringLiteral(R"PY(
import sys, numpy as np
n, typ, cutoff, order, boost = %1, %2, %3, %4, %5
a = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2').reshape(-1, n, n).astype(np.float64)
i = np.arange(n, dtype=np.float64)
D = (n // 2) * cutoff
den = (i / D) ** (2 * order) + 1.0
H = {1: 1.0 / den, 2: i / den, 3: (2.0 * boost * i / n + 1.0) / den}.get(typ, np.ones(n))
k = np.arange(n)
d1 = np.where(k < n // 2, k, n - k)
dist = np.floor(np.sqrt(d1[:, None] ** 2 + d1[None, :] ** 2)).astype(int)
dist = np.minimum(dist, n - 1)
for f in a:
    out = np.trunc(np.fft.ifft2(np.fft.fft2(f) * H[dist]).real)
    sys.stdout.buffer.write(np.clip(out, 0, 32767).astype('<i2').tobytes())
)PY")
        .arg(n)
        .arg(type)
        .arg(cutoff, 0, 'g', 9)
        .arg(order)
        .arg(boost, 0, 'g', 9);
}

// The frames (one after another) filtered by numpy.
inline std::vector<int16_t> NumpyFiltered(const std::vector<int16_t>& frames, int n, int type, double cutoff, int order,
                                          QString* error, double boost = 0) {
    const QByteArray input(reinterpret_cast<const char*>(frames.data()), qsizetype(frames.size() * 2));
    const QByteArray out = RunPython(NumpyFilterScript(n, type, cutoff, order, boost), input, error);
    std::vector<int16_t> r(size_t(out.size() / 2));
    std::memcpy(r.data(), out.constData(), size_t(out.size()));
    return r;
}

// numpy: float32(base) - float32(factor) * float32(sub), truncated toward zero, clipped to
// 16 bits (the interactive subtraction).
inline std::vector<int16_t> NumpySubtraction(const std::vector<int16_t>& base, const std::vector<int16_t>& sub,
                                             float factor, QString* error) {
    QByteArray input = QByteArray::number(double(factor), 'g', 9) + '\n';
    input.append(reinterpret_cast<const char*>(base.data()), qsizetype(base.size() * 2));
    input.append(reinterpret_cast<const char*>(sub.data()), qsizetype(sub.size() * 2));
    const QByteArray out = RunPython(QStringLiteral(R"PY(
import sys, numpy as np
f = np.float32(float(sys.stdin.buffer.readline()))
raw = np.frombuffer(sys.stdin.buffer.read(), '<i2')
n = raw.size // 2
b, s = raw[:n].astype(np.float32), raw[n:].astype(np.float32)
d = np.trunc(b - f * s).astype(np.float64)
sys.stdout.buffer.write(np.clip(d, -32768, 32767).astype('<i2').tobytes())
)PY"),
                                     input, error);
    std::vector<int16_t> r(size_t(out.size() / 2));
    std::memcpy(r.data(), out.constData(), size_t(out.size()));
    return r;
}

// n x n frames made by numpy and scipy: a smooth structure with hot spots (with Poisson noise
// of its own in every frame, the counts times `scale`, held below 32768), frame 1 as it is and
// frame k + 2 displaced by planted[k] with scipy.ndimage.shift (whole pixels, zeros moved in).
inline std::vector<int16_t> PlantedFrames(int n, const std::vector<QPoint>& planted, unsigned seed, QString* error,
                                          double scale = 1.0) {
    QByteArray input = QByteArray::number(n) + ' ' + QByteArray::number(seed) + ' ' + QByteArray::number(scale, 'g', 17);
    for (const QPoint& p : planted) input += ' ' + QByteArray::number(p.x()) + ' ' + QByteArray::number(p.y());
    const QByteArray out = RunPython(QStringLiteral(R"PY(
import sys, numpy as np
from scipy import ndimage
v = sys.stdin.read().split()
n, seed, scale = int(v[0]), int(v[1]), float(v[2])
planted = [(int(v[i]), int(v[i + 1])) for i in range(3, len(v), 2)]
rng = np.random.default_rng(seed)
base = ndimage.gaussian_filter(rng.random((n, n)), 4)
base = (base - base.min()) / (base.max() - base.min()) * 300
yy, xx = np.mgrid[0:n, 0:n]
for cx, cy, a in [(n * 0.45, n * 0.5, 900), (n * 0.6, n * 0.4, 600), (n * 0.5, n * 0.62, 400)]:
    base += a * np.exp(-((xx - cx) ** 2 + (yy - cy) ** 2) / (2 * (n * 0.04) ** 2))
frames = [base] + [ndimage.shift(base, (dy, dx), order=0, mode='constant', cval=0) for dx, dy in planted]
out = np.stack([np.minimum(rng.poisson(f * scale), 32767) for f in frames]).astype('<i2')
sys.stdout.buffer.write(out.tobytes())
)PY"),
                                     input, error);
    std::vector<int16_t> r(size_t(out.size() / 2));
    std::memcpy(r.data(), out.constData(), size_t(out.size()));
    return r;
}

}  // namespace scint::test
