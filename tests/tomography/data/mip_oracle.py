#!/usr/bin/env python3
"""Reference projections of the rotating MIP, sampled by scipy's map_coordinates.

Usage: mip_oracle.py STACK WIDTH HEIGHT SLICES ROWS INCREMENT OUT

STACK holds SLICES frames of HEIGHT rows of WIDTH little-endian int16 values. For every
angle t = 270, 270 + INCREMENT, ... below 630 degrees, ray j (0 .. WIDTH - 1) crosses each
slice at distance j - c from its centre, and its samples k = 0 .. trunc(WIDTH sqrt 2) - 1 lie
at g = WIDTH sqrt(2) / 2 - k along it:

    x = g cos(t) - (j - c) sin(t) + c,   y = g sin(t) + (j - c) cos(t) + c'

with c = WIDTH / 2 - 0.5 and c' = HEIGHT / 2 - 0.5 (positions in single precision, as the
workstation computes them). A sample is taken by linear interpolation (map_coordinates,
order 1) when 0 <= x, 0 <= y, trunc(x) < WIDTH - 1 and trunc(y) < HEIGHT - 1; a pixel is the
largest sample of its ray, at least 0, truncated. The slices fill ROWS rows centred (the first
ROWS slices when there are more). Writes the projections to OUT as int16, frame after frame.
"""
import sys

import numpy as np
from scipy.ndimage import map_coordinates


def main():
    path = sys.argv[1]
    width, height, slices, rows, inc = (int(v) for v in sys.argv[2:7])
    out = sys.argv[7]
    vol = np.fromfile(path, dtype="<i2").reshape(slices, height, width).astype(np.float64)
    f = np.float32
    pi = f(4) * np.arctan(f(1))
    c = f(width) * f(0.5) - f(0.5)
    cy = f(height) * f(0.5) - f(0.5)
    diagonal = f(width) * np.sqrt(f(2))
    n = int(diagonal)
    h = diagonal / f(2)
    u = np.arange(width, dtype=np.float32) - c
    g = h - np.arange(n, dtype=np.float32)
    m = max(0, int((rows - slices) / 2))
    frames = []
    for t in range(270, 630, inc):
        theta = f(t) * pi / f(180)
        sn, cs = np.sin(theta), np.cos(theta)
        x = g[None, :] * cs - u[:, None] * sn + c
        y = g[None, :] * sn + u[:, None] * cs + cy
        valid = (x >= 0) & (y >= 0) & (np.trunc(x) < width - 1) & (np.trunc(y) < height - 1)
        proj = np.zeros((rows, width))
        for z in range(slices):
            r = m + z
            if r >= rows:
                break
            v = map_coordinates(vol[z], [y.astype(np.float64), x.astype(np.float64)], order=1, mode="nearest")
            proj[r] = np.maximum(np.where(valid, v, 0).max(axis=1), 0)
        frames.append(np.trunc(proj).astype("<i2"))
    np.concatenate(frames).tofile(out)


if __name__ == "__main__":
    main()
