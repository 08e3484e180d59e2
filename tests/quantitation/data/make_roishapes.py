#!/usr/bin/env python3
"""Circle and ellipse ROIs laid out from the documented outline rule, independently of the C++.

For each case (centre cx, cy and semi-axes rx, ry on a W x H matrix):
  - the points of the integer midpoint ellipse in their 4-way symmetric order, computed in
    32-bit integer arithmetic exactly as documented (the first region also stops once it has
    passed the horizontal semi-axis, which only very flat ellipses reach: without that stop
    their first region overshoots far past rx or never ends);
  - the stored order: for k = 0 .. n-3 the first later point neighbouring point k (x and y
    each within 1) is swapped in after it; when none is left the order stays as it is there;
  - the ROI dataset's point bytes (int16 x, int16 y little-endian, from offset 512) as hex;
  - the region: the points plus every pixel the outside cannot reach through 4-neighbours
    (scipy.ndimage.binary_fill_holes), as rows of the outline's bounding box.

Writes roishapes_cases.txt:
  case NAME W H CX CY RX RY
  drawn x,y x,y ...
  stored x,y x,y ...
  bytes HEX
  box XMIN YMIN XMAX YMAX PIXELS
  then YMAX-YMIN+1 rows of '0'/'1'
"""
import os
import struct

import numpy as np
from scipy import ndimage


def i32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def u32(v):
    return v & 0xFFFFFFFF


def cmod(a, b):
    # C's %, truncating toward zero
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def ellipse(cx, cy, rx, ry):
    if rx <= 0 or ry <= 0:
        return []
    d = i32(256 * ry - cmod(256 * ry, rx))
    a2 = i32(rx * rx)
    t = u32((d >> 4) * (d >> 4))
    b2 = t >> 8
    b2x2 = t >> 7
    y = cy + ((d + 64) >> 8)
    h = i32(-a2 * ((d + 64) >> 7))
    e = i32((a2 >> 1) + 2 * (b2 - a2))
    g = b2
    x = xl = cx
    pts = []
    while g + h < 0 and x - cx <= rx:
        pts += [(x, y), (x, 2 * cy - y)]
        if xl != x:
            pts += [(xl, y), (xl, 2 * cy - y)]
        g = i32(g + b2x2)
        if e + g < 0:
            e = i32(e + g)
        else:
            h = i32(h + 2 * a2)
            e = i32(e + g + h)
            y -= 1
        x += 1
        xl -= 1
    if y >= cy:
        while True:
            pts += [(x, y), (2 * cx - x, y)]
            if y != cy:
                pts += [(x, 2 * cy - y), (2 * cx - x, 2 * cy - y)]
            if e <= 0:
                g = i32(g + b2x2)
                e = i32(e + g)
                x += 1
            h = i32(h + 2 * a2)
            e = i32(e + h)
            if y == cy:
                break
            y -= 1
    return pts


def chained(points):
    p = list(points)
    n = len(p)
    for k in range(0, n - 2):
        j = k + 1
        while j < n and not (abs(p[j][0] - p[k][0]) <= 1 and abs(p[j][1] - p[k][1]) <= 1):
            j += 1
        if j < n and j != k + 1:
            p[j], p[k + 1] = p[k + 1], p[j]
    return p


# name, matrix, centre, semi-axes. "dialog_*" are what the ROI dialog's tests draw.
CASES = [
    ("circle_r1", 16, 16, 8, 8, 1, 1),
    ("circle_r2", 16, 16, 8, 8, 2, 2),
    ("circle_r3", 16, 16, 8, 8, 3, 3),
    ("circle_r10", 32, 32, 15, 16, 10, 10),
    ("circle_r20", 64, 64, 30, 30, 20, 20),
    ("dialog_circle", 128, 128, 64, 64, 6, 6),
    ("dialog_ellipse", 128, 128, 40, 50, 8, 4),
    ("ellipse_13_7", 40, 32, 20, 15, 13, 7),
    ("ellipse_3_17", 24, 40, 10, 20, 3, 17),
    ("ellipse_1_5", 16, 16, 8, 8, 1, 5),
    ("ellipse_6_1", 24, 8, 10, 4, 6, 1),
    ("ellipse_40_2", 128, 16, 60, 8, 40, 2),
    ("circle_row0_col0", 16, 16, 4, 5, 5, 5),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "roishapes_cases.txt"), "w") as f:
        for name, w, h, cx, cy, rx, ry in CASES:
            drawn = ellipse(cx, cy, rx, ry)
            stored = chained(drawn)
            f.write(f"case {name} {w} {h} {cx} {cy} {rx} {ry}\n")
            f.write("drawn " + " ".join(f"{x},{y}" for x, y in drawn) + "\n")
            f.write("stored " + " ".join(f"{x},{y}" for x, y in stored) + "\n")
            f.write("bytes " + b"".join(struct.pack("<hh", x, y) for x, y in stored).hex() + "\n")
            xs = [x for x, _ in drawn]
            ys = [y for _, y in drawn]
            assert min(xs) >= 0 and min(ys) >= 0 and max(xs) < w and max(ys) < h, name
            m = np.zeros((h, w), dtype=bool)
            for x, y in drawn:
                m[y, x] = True
            filled = ndimage.binary_fill_holes(m)
            x0, y0, x1, y1 = min(xs), min(ys), max(xs), max(ys)
            f.write(f"box {x0} {y0} {x1} {y1} {int(filled.sum())}\n")
            for row in filled[y0:y1 + 1, x0:x1 + 1]:
                f.write("".join("1" if v else "0" for v in row) + "\n")


if __name__ == "__main__":
    main()
