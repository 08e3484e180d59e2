/*
 * Sends the geometry as one text line and the slices as raw pixels to a Python script, and turns
 * the int16 bytes it writes back into a vector.
 */
#pragma once
// scipy's map_coordinates(order=1, mode='constant') on the output grid the slice-stack
// resampler documents (one gate), each value scaled by the count factor, truncated and held
// within 16 bits: the oracle of the resampler.
#include "display/displaytestutil.h"
#include "imaging/resample.h"

#include <QtEndian>
#include <cstdint>
#include <vector>

namespace scint::test {

// The stack must hold exactly W * H * S pixels, slice after slice and row by row, or the script's
// reshape raises.
inline std::vector<int16_t> MapCoordinatesResample(const std::vector<int16_t>& stack, const ResampleGeometry& g, QString* error) {
    // 17 significant digits carry a double through text unchanged, so the script computes with the
    // very ratio, step and factor of g.
    const QByteArray head = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                                .arg(g.W).arg(g.H).arg(g.S).arg(g.N).arg(g.plane).arg(g.bottomup ? 1 : 0)
                                .arg(g.Ratio(), 0, 'g', 17).arg(g.Step(), 0, 'g', 17).arg(g.CountFactor(), 0, 'g', 17)
                                .toLatin1();
    QByteArray input = head;
    input.append(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size() * 2));
    // Plane 0 yields floor((S - 1) / t) + 1 images: S = 5 and t = 1.5 give three, at z = 0, 1.5,
    // 3, or 4, 2.5, 1 when bottomup. The other planes yield N images, one per X or Y. A point
    // outside the volume reads 0.
    const QByteArray out = test::RunPython(QStringLiteral(R"PY(
import sys, math, numpy as np
from scipy.ndimage import map_coordinates
h = sys.stdin.buffer.readline().split()
W, H, S, N, plane, up = (int(v) for v in h[:6])
r, t, c = (float(v) for v in h[6:9])
vol = np.frombuffer(sys.stdin.buffer.read(), '<i2').reshape(S, H, W).astype(np.float64)
cen = lambda n: n * 0.5 - 0.5
k = np.arange(N, dtype=np.float64)
sig = -1.0 if up else 1.0
if plane == 0:
    count = math.floor((S - 1) / t) + 1
    zs = (S - 1) - np.arange(count) * t if up else np.arange(count) * t
    Z, Y, X = np.meshgrid(zs, cen(H) + (k - cen(N)) * r, cen(W) + (k - cen(N)) * r, indexing='ij')
elif plane == 1:
    Xs = cen(W) + (k - cen(N)) * r
    X, Z, Y = np.meshgrid(Xs, cen(S) + sig * (k - cen(N)) * t, cen(H) - (k - cen(N)) * r, indexing='ij')
else:
    Ys = cen(H) + (k - cen(N)) * r
    Y, Z, X = np.meshgrid(Ys, cen(S) + sig * (k - cen(N)) * t, cen(W) + (k - cen(N)) * r, indexing='ij')
v = map_coordinates(vol, [Z.ravel(), Y.ravel(), X.ravel()], order=1, mode='constant', cval=0.0)
v = np.clip(np.trunc(v * c), -32768, 32767)
sys.stdout.buffer.write(v.astype('<i2').tobytes())
)PY"), input, error);
    // The length follows the reply, so an empty reply gives an empty vector.
    std::vector<int16_t> r(size_t(out.size() / 2));
    for (size_t i = 0; i < r.size(); ++i) r[i] = qFromLittleEndian<int16_t>(out.constData() + 2 * i);
    return r;
}


}  // namespace scint::test
