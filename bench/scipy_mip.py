#!/usr/bin/env python3
"""The reference figure of the rotating-MIP benchmark: scipy's ndimage.affine_transform
(order 1) turning the stack onto the rays of each angle, and a maximum along the rays.

Usage: scipy_mip.py STACK SIZE SLICES INCREMENT [OUT]

STACK holds SLICES frames of SIZE x SIZE int16 values (the benchmark's volume). For every angle
t = 270, 270 + INCREMENT, ... below 630 degrees (the workstation's first projection lies at
270), ray j (0 .. SIZE - 1) crosses each slice at distance j - c from its centre and its
samples k = 0 .. trunc(SIZE sqrt 2) - 1 lie at g = SIZE sqrt(2) / 2 - k along it:

    x = g cos(t) - (j - c) sin(t) + c,   y = g sin(t) + (j - c) cos(t) + c

with c = SIZE / 2 - 0.5: the samples the workstation's MIP takes. The stack is sampled there
by linear interpolation (zero outside), slice by slice into an array made once, and the
largest sample of each ray (at least 0, truncated) is the projection pixel: one projection of
SLICES x SIZE per angle. Prints the seconds taken by the sampling and the maxima, and writes
the projections to OUT (int16, frame after frame) when given.
"""
import sys
import time

import numpy as np
from scipy import ndimage


def main():
    path = sys.argv[1]
    size, slices, inc = (int(v) for v in sys.argv[2:5])
    out = sys.argv[5] if len(sys.argv) > 5 else None
    vol = np.fromfile(path, dtype="<i2").reshape(slices, size, size).astype(np.float32)
    f = np.float32
    pi = f(4) * np.arctan(f(1))
    c = f(size) * f(0.5) - f(0.5)
    diagonal = f(size) * np.sqrt(f(2))
    n = int(diagonal)
    h = float(diagonal / f(2))
    angles = range(270, 630, inc)
    rays = np.empty((size, n), dtype=np.float32)
    projections = np.empty((len(angles), slices, size), dtype=np.float32)
    start = time.perf_counter()
    for a, t in enumerate(angles):
        theta = f(t) * pi / f(180)
        sn, cs = float(np.sin(theta)), float(np.cos(theta))
        # Output (j, k) samples input (y, x) with y = (h - k) sn + (j - c) cs + c and
        # x = (h - k) cs - (j - c) sn + c; slice by slice (a 3-D call would interpolate
        # across slices too, twice the work).
        matrix = np.array([[cs, -sn], [-sn, -cs]])
        offset = np.array([h * sn - c * cs + c, h * cs + c * sn + c])
        for z in range(slices):
            ndimage.affine_transform(vol[z], matrix, offset, output=rays, order=1, mode="constant", cval=0.0)
            rays.max(axis=1, out=projections[a, z])
    seconds = time.perf_counter() - start
    if out:
        np.trunc(np.maximum(projections, 0)).astype("<i2").tofile(out)
    print("%.6f %d" % (seconds, len(angles)))


if __name__ == "__main__":
    main()
