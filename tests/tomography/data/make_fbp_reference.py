#!/usr/bin/env python3
"""Sinograms of two phantoms and scikit-image's filtered back-projection of the first.

Usage: make_fbp_reference.py OUTDIR [WIDTH ANGLES]

Geometry (the workstation's): a slice of WIDTH x WIDTH pixels whose centre lies at
c = WIDTH/2 - 0.5 in columns and rows; projection a (0-based) of ANGLES is taken at
theta = 360 a / ANGLES degrees, and a point at column x, row y lands on detector position
c + (x - c) cos(theta) - (y - c) sin(theta). Every sinogram value is sampled at the bin
centre and rounded to int16.

Writes into OUTDIR:
  disc.i16      ANGLES x WIDTH int16: a uniform disc of radius 20 pixels about the centre,
                value 10 per pixel (its chord length times 10)
  point.i16     ANGLES x WIDTH int16: the same disc plus a point at column 40, row 22
                (a Gaussian of 0.5 bins sigma, 400 high)
  iradon.f64    WIDTH x WIDTH float64: skimage.transform.iradon of disc.i16 (ramp filter,
                linear interpolation). iradon turns about bin WIDTH // 2 and puts its centre
                on pixel WIDTH // 2, half a pixel from ours on both counts: the sinogram is
                shifted by half a bin before it and the image by half a pixel back after it
                (linear interpolation both times), so the two images share one grid.
"""
import os
import sys

import numpy as np
from scipy import ndimage
from skimage.transform import iradon

DISC_RADIUS = 20.0
DISC_VALUE = 10.0
POINT = (40, 22)
POINT_SIGMA = 0.5
POINT_HEIGHT = 400.0


def sinograms(width, angles):
    c = width / 2 - 0.5
    theta = np.arange(angles) * 360.0 / angles
    u = np.arange(width, dtype=np.float64)
    disc = np.zeros((angles, width))
    point = np.zeros((angles, width))
    for a, t in enumerate(np.deg2rad(theta)):
        s = u - c  # the disc is centred, its projection does not move
        disc[a] = 2.0 * np.sqrt(np.clip(DISC_RADIUS ** 2 - s ** 2, 0, None)) * DISC_VALUE
        up = c + (POINT[0] - c) * np.cos(t) - (POINT[1] - c) * np.sin(t)
        point[a] = disc[a] + POINT_HEIGHT * np.exp(-((u - up) ** 2) / (2 * POINT_SIGMA ** 2))
    return theta, np.rint(disc).astype("<i2"), np.rint(point).astype("<i2")


def main():
    outdir = sys.argv[1]
    width = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    angles = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    theta, disc, point = sinograms(width, angles)
    disc.tofile(os.path.join(outdir, "disc.i16"))
    point.tofile(os.path.join(outdir, "point.i16"))
    # iradon wants detector bins in rows and angles in columns.
    shifted = ndimage.shift(disc.astype(np.float64), (0, 0.5), order=1, mode="constant")
    image = iradon(shifted.T, theta=theta, output_size=width, filter_name="ramp", interpolation="linear",
                   circle=True)
    image = ndimage.shift(image, (-0.5, -0.5), order=1, mode="nearest")
    image.astype("<f8").tofile(os.path.join(outdir, "iradon.f64"))


if __name__ == "__main__":
    main()
