#!/usr/bin/env python3
"""Reference regions of ROI outlines: the outline pixels plus every pixel that the background
cannot reach from the image border through 4-neighbours (scipy.ndimage.binary_fill_holes).
Outlines come from skimage.draw; an outline with a point outside the image is refused (-1).

Writes roiregion_cases.txt:
  case NAME WIDTH HEIGHT
  points x,y x,y ...          (the outline in drawing order)
  refused                      or: the HEIGHT rows of the mask as '0'/'1' text
"""
import os
import numpy as np
from scipy import ndimage
from skimage import draw


def polygon(xs, ys, shape):
    rr, cc = draw.polygon_perimeter(ys, xs, shape=None, clip=False)
    return list(zip(cc.tolist(), rr.tolist()))


def circle(cx, cy, r):
    rr, cc = draw.circle_perimeter(cy, cx, r)
    return list(zip(cc.tolist(), rr.tolist()))


def lines(pts):
    out = []
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        rr, cc = draw.line(y0, x0, y1, x1)
        out += list(zip(cc.tolist(), rr.tolist()))
    return out


CASES = [
    ("box", 16, 16, polygon([3, 12, 12, 3], [2, 2, 9, 9], None)),
    ("concave_u", 20, 16, polygon([2, 17, 17, 13, 13, 6, 6, 2], [2, 2, 13, 13, 6, 6, 13, 13], None)),
    ("touches_row0_col0", 12, 10, polygon([0, 7, 9, 0], [0, 0, 6, 8], None)),
    ("circle", 32, 32, circle(15, 16, 9)),
    ("ring_in_ring", 24, 24, circle(12, 12, 10) + circle(12, 12, 4)),
    ("open_outline", 16, 16, lines([(2, 2), (12, 2), (12, 12), (2, 12)])),
    ("diagonal_diamond", 20, 20, lines([(10, 1), (18, 9), (10, 17), (2, 9), (10, 1)])),
    ("single_point", 8, 8, [(0, 7)]),
    ("partly_outside", 16, 16, polygon([-2, 8, 8, -2], [3, 3, 10, 10], None)),
    ("below_bottom", 16, 16, polygon([3, 8, 8, 3], [10, 10, 16, 16], None)),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "roiregion_cases.txt"), "w") as f:
        for name, w, h, pts in CASES:
            f.write(f"case {name} {w} {h}\n")
            f.write("points " + " ".join(f"{x},{y}" for x, y in pts) + "\n")
            if any(x < 0 or y < 0 or x >= w or y >= h for x, y in pts):
                f.write("refused\n")
                continue
            m = np.zeros((h, w), dtype=bool)
            for x, y in pts:
                m[y, x] = True
            filled = ndimage.binary_fill_holes(m)
            for row in filled:
                f.write("".join("1" if v else "0" for v in row) + "\n")


if __name__ == "__main__":
    main()
