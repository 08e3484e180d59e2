#!/usr/bin/env python3
"""Projections of a SPECT phantom: a cylinder holding a hot sphere and a cold defect.

Usage: make_hot_sphere_projections.py OUT [WIDTH ANGLES PEAK]

Geometry (the workstation's): projection a of ANGLES is taken at theta = 360 a / ANGLES
degrees, turning counter-clockwise from 0 (a dataset header's start angle 180, direction 1);
the slice centre is c = WIDTH/2 - 0.5 and a point at column x, row y of slice z lands on bin
c + (x - c) cos(theta) - (y - c) sin(theta) of projection row z. Every bin takes the chord
lengths through the objects at its centre: the cylinder (radius 0.3 WIDTH, rows 0.15 .. 0.85
WIDTH, activity 1), a sphere of radius 0.08 WIDTH at (0.66 WIDTH, 0.5 WIDTH, 0.5 WIDTH) holding 6
more, and one of the same size at (0.34 WIDTH, 0.52 WIDTH, 0.5 WIDTH) holding nothing. The set is
scaled so that its largest bin is PEAK and rounded. Writes ANGLES x WIDTH x WIDTH int16
(little-endian, frame after frame, rows of WIDTH) to OUT.
"""
import sys

import numpy as np


def main():
    out = sys.argv[1]
    w = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 120
    peak = float(sys.argv[4]) if len(sys.argv) > 4 else 300.0
    c = w / 2 - 0.5
    k = np.arange(w, dtype=np.float64)
    z = np.arange(w, dtype=np.float64)[:, None]
    radius, z0, z1 = 0.3 * w, 0.15 * w, 0.85 * w
    balls = [(0.66 * w, 0.5 * w, 0.5 * w, 0.08 * w, 6.0), (0.34 * w, 0.52 * w, 0.5 * w, 0.08 * w, -1.0)]

    def chord(r2, d):
        return 2 * np.sqrt(np.clip(r2 - d * d, 0, None))

    proj = np.zeros((n, w, w))
    for a in range(n):
        t = 2 * np.pi * a / n
        d = k - c
        rows = ((z >= z0) & (z <= z1)).astype(np.float64)
        proj[a] = rows * chord(radius * radius, d)[None, :]
        for bx, by, bz, br, value in balls:
            tb = (bx - c) * np.cos(t) - (by - c) * np.sin(t)
            rho2 = br * br - (z - bz) ** 2
            proj[a] += value * chord(rho2, d[None, :] - tb)
    proj *= peak / proj.max()
    np.rint(proj).astype("<i2").tofile(out)


if __name__ == "__main__":
    main()
