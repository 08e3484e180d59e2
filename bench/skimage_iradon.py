#!/usr/bin/env python3
"""The reference figure of the reconstruction benchmark: scikit-image's iradon over a stack.

Usage: skimage_iradon.py PROJECTIONS WIDTH ANGLES SLICES [OUT]

PROJECTIONS holds ANGLES frames of SLICES rows of WIDTH int16 values (the benchmark's
projections, frame after frame). Every row is reconstructed by iradon (ramp filter, linear
interpolation, angles 360 a / ANGLES) into a WIDTH x WIDTH slice, one after another, as the
workstation's filtered back-projection does. Prints the seconds taken by the iradon calls, and
writes the slices to OUT (float32, slice after slice, row after row) when given.
"""
import sys
import time

import numpy as np
from skimage.transform import iradon


def main():
    path = sys.argv[1]
    width, angles, slices = (int(v) for v in sys.argv[2:5])
    frames = np.fromfile(path, dtype="<i2").reshape(angles, slices, width).astype(np.float64)
    theta = np.arange(angles) * 360.0 / angles
    out = sys.argv[5] if len(sys.argv) > 5 else None
    volume = np.empty((slices, width, width), dtype=np.float32)
    start = time.perf_counter()
    total = 0.0
    for row in range(slices):
        volume[row] = image = iradon(frames[:, row, :].T, theta=theta, output_size=width, filter_name="ramp",
                       interpolation="linear", circle=True)
        total += float(image[width // 2, width // 2])
    seconds = time.perf_counter() - start
    if out:
        volume.tofile(out)
    print("%.6f %.3f" % (seconds, total))


if __name__ == "__main__":
    main()
