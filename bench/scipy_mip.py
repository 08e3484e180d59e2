#!/usr/bin/env python3
"""The reference figure of the rotating-MIP benchmark: scipy's ndimage.rotate (order 1) and a
maximum along the rays, over the benchmark's stack.

Usage: scipy_mip.py STACK SIZE SLICES INCREMENT

STACK holds SLICES frames of SIZE x SIZE int16 values (the benchmark's volume). For every angle
0, INCREMENT, ... below 360 the volume is rotated about the slice axis in the plane of the
slices (linear interpolation, no reshaping) and the maximum taken along the rows: one
projection of SLICES x SIZE per angle, as the workstation's MIP makes them. Prints the seconds
taken by the rotations and maxima, and a checksum.
"""
import sys
import time

import numpy as np
from scipy import ndimage


def main():
    path = sys.argv[1]
    size, slices, inc = (int(v) for v in sys.argv[2:5])
    vol = np.fromfile(path, dtype="<i2").reshape(slices, size, size).astype(np.float32)
    start = time.perf_counter()
    total = 0.0
    for angle in range(0, 360, inc):
        rotated = ndimage.rotate(vol, angle, axes=(1, 2), reshape=False, order=1)
        projection = rotated.max(axis=1)
        total += float(projection[slices // 2, size // 2])
    print("%.6f %.3f" % (time.perf_counter() - start, total))


if __name__ == "__main__":
    main()
