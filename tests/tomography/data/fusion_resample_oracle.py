#!/usr/bin/env python3
"""Reference of the CT resampled into the SPECT grid of the fusion viewer, by scipy's
map_coordinates (order 1).

Usage: fusion_resample_oracle.py CT CTW CTH CTS W H S ZS OX OY REVERSED OUT

CT holds CTS frames of CTH rows of CTW little-endian int16 values. Resampled slice k
(k = 0 .. trunc(CTS / ZS - 1) - 1) lies at CT slice position z = k ZS, or (CTS - 1) - k ZS when
REVERSED is 1; SPECT pixel (c, r) of the W x H grid samples the CT at

    x = (c - (W / 2 - 0.5)) S + (CTW / 2 - 0.5 + OX),  y = (r - (H / 2 - 0.5)) S + (CTH / 2 - 0.5 + OY)

(OX and OY in CT pixels) by trilinear interpolation between the frames z and z + 1, a frame
past the last one being zeros. The value is truncated toward zero, and 0 unless 0 <= x,
0 <= y, trunc(x) <= CTW - 2 and trunc(y) <= CTH - 2. Writes the slices to OUT as int16.
"""
import sys

import numpy as np
from scipy.ndimage import map_coordinates


def main():
    path = sys.argv[1]
    ctw, cth, cts, w, h = (int(v) for v in sys.argv[2:7])
    s, zs, ox, oy = (float(v) for v in sys.argv[7:11])
    reverse = sys.argv[11] == "1"
    out = sys.argv[12]
    ct = np.fromfile(path, dtype="<i2").reshape(cts, cth, ctw).astype(np.float64)
    ct = np.concatenate([ct, np.zeros((1, cth, ctw))], axis=0)  # frames past the end are zeros
    m = int(np.trunc(cts / zs - 1))
    r, c = np.meshgrid(np.arange(h, dtype=np.float64), np.arange(w, dtype=np.float64), indexing="ij")
    x = (c - (w * 0.5 - 0.5)) * s + (ctw * 0.5 - 0.5 + ox)
    y = (r - (h * 0.5 - 0.5)) * s + (cth * 0.5 - 0.5 + oy)
    outside = (x < 0) | (y < 0) | (np.trunc(x) > ctw - 2) | (np.trunc(y) > cth - 2)
    slices = []
    for k in range(m):
        z = (cts - 1) - k * zs if reverse else k * zs
        v = map_coordinates(ct, [np.full_like(x, z), y, x], order=1, mode="nearest")
        v[outside] = 0
        slices.append(np.clip(np.trunc(v), -32768, 32767).astype("<i2"))
    np.array(slices).tofile(out)


if __name__ == "__main__":
    main()
