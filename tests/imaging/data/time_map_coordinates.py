#!/usr/bin/env python3
"""The reference figure of the resampling benchmark: scipy's map_coordinates(order=1) on the grid
the workstation's resampler samples.

Usage: time_map_coordinates.py STACK W H S N PLANE R T [OUT]

STACK holds S slices of H rows of W int16 values. PLANE 0 is transversal (floor((S - 1) / T) + 1
output slices), 1 sagittal and 2 coronal (N slices), top down; R is the in-plane ratio new / old
pixel width and T the slice step in source slices. The grid is the one of src/imaging/resample.h.
Prints the seconds taken by the map_coordinates calls (coordinates are built outside the timing,
one output slice at a time, as the resampler works). With OUT, writes the truncated values there
as int16 for comparison.
"""
import math
import sys
import time

import numpy as np
from scipy.ndimage import map_coordinates


def main():
    path = sys.argv[1]
    W, H, S, N, plane = (int(v) for v in sys.argv[2:7])
    r, t = float(sys.argv[7]), float(sys.argv[8])
    out = sys.argv[9] if len(sys.argv) > 9 else None
    vol = np.fromfile(path, dtype="<i2").reshape(S, H, W).astype(np.float64)
    cen = lambda n: n * 0.5 - 0.5
    k = np.arange(N, dtype=np.float64)
    count = math.floor((S - 1) / t) + 1 if plane == 0 else N
    total = 0.0
    results = []
    for m in range(count):
        if plane == 0:
            Y, X = np.meshgrid(cen(H) + (k - cen(N)) * r, cen(W) + (k - cen(N)) * r, indexing="ij")
            Z = np.full_like(X, m * t)
        elif plane == 1:
            Z, Y = np.meshgrid(cen(S) + (k - cen(N)) * t, cen(H) - (k - cen(N)) * r, indexing="ij")
            X = np.full_like(Z, cen(W) + (m - cen(N)) * r)
        else:
            Z, X = np.meshgrid(cen(S) + (k - cen(N)) * t, cen(W) + (k - cen(N)) * r, indexing="ij")
            Y = np.full_like(Z, cen(H) + (m - cen(N)) * r)
        coords = np.array([Z.ravel(), Y.ravel(), X.ravel()])
        start = time.perf_counter()
        v = map_coordinates(vol, coords, order=1, mode="constant", cval=0.0)
        total += time.perf_counter() - start
        if out:
            results.append(np.clip(np.trunc(v), -32768, 32767).astype("<i2"))
    if out:
        np.concatenate(results).tofile(out)
    print("%.6f" % total)


if __name__ == "__main__":
    main()
