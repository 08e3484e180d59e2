#!/usr/bin/env python3
"""The reference of the reconstruction benchmark: scikit-image's iradon over a stack, with the
workstation's filter and axial smoothing, so that both sides do the same reconstruction.

Usage: skimage_iradon.py PROJECTIONS WIDTH ANGLES SLICES [OUT]

PROJECTIONS holds ANGLES frames of SLICES rows of WIDTH int16 values (frame after frame), with
the axis of rotation on bin WIDTH / 2, where iradon puts it. Every row is smoothed with its
neighbouring rows of the same frame (1-2-1 over 4; 2-1 over 3 at the first and last row), then
reconstructed by iradon (linear interpolation, angles 360 a / ANGLES) into a WIDTH x WIDTH
slice, one slice after another, as the workstation's filtered back-projection does; pixels
farther than WIDTH / 2 from the centre are 0.

The filter is the workstation's default: the ramp up to half the Nyquist frequency and 0
beyond (0 at the zero frequency), on each profile padded with zeros to 2 WIDTH points. iradon
takes its filter by name only, so its filter function is replaced by one that returns this
filter: iradon then makes one transform pair per profile, as the workstation does.

Prints the seconds taken by the smoothing and the iradon calls, and writes the slices to OUT
(float32, slice after slice, row after row) when given.
"""
import sys
import time

import numpy as np
from skimage.transform import iradon
from skimage.transform import radon_transform


def workstation_filter(size, filter_name):
    # Frequency k / size cycles per bin at entry k and size - k; the cut at a quarter of a
    # cycle per bin is half the Nyquist frequency. The gain (k / 2) is the workstation's.
    k = np.minimum(np.arange(size), size - np.arange(size)).astype(np.float64)
    ramp = np.where(k <= size / 4, k / 2, 0.0)
    return ramp[:, np.newaxis]


def axial_smooth(frames):
    out = np.empty_like(frames)
    out[:, 1:-1] = (frames[:, :-2] + 2 * frames[:, 1:-1] + frames[:, 2:]) * 0.25
    out[:, 0] = (2 * frames[:, 0] + frames[:, 1]) / 3
    out[:, -1] = (2 * frames[:, -1] + frames[:, -2]) / 3
    return out


def main():
    path = sys.argv[1]
    width, angles, slices = (int(v) for v in sys.argv[2:5])
    frames = np.fromfile(path, dtype="<i2").reshape(angles, slices, width).astype(np.float64)
    theta = np.arange(angles) * 360.0 / angles
    out = sys.argv[5] if len(sys.argv) > 5 else None
    radon_transform._get_fourier_filter = workstation_filter
    volume = np.empty((slices, width, width), dtype=np.float32)
    radius = width // 2
    ys, xs = np.mgrid[:width, :width] - radius
    outside = xs * xs + ys * ys > radius * radius
    start = time.perf_counter()
    smoothed = axial_smooth(frames)
    for row in range(slices):
        # Without iradon's own circle, which would pad the profiles to the square's diagonal
        # and filter them on 4 WIDTH points.
        image = iradon(smoothed[:, row, :].T, theta=theta, output_size=width, filter_name="ramp",
                       interpolation="linear", circle=False)
        image[outside] = 0
        volume[row] = image
    seconds = time.perf_counter() - start
    if out:
        volume.tofile(out)
    print("%.6f" % seconds)


if __name__ == "__main__":
    main()
