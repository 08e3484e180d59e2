#!/usr/bin/env python3
"""The Shepp-Logan head phantom, its projections by scikit-image's radon, and its regions.

Usage: make_shepp_logan.py OUTDIR [WIDTH ANGLES]

The phantom is the modified Shepp-Logan head (Toft's contrasts: skull 1.0, brain 0.2, the
ventricles and small tumours 0.0 to 0.3), laid over a slice of WIDTH x WIDTH pixels so that
the unit square fills the slice (x to the right, y upwards), each pixel the mean of 8 x 8
samples, and scaled by 100.

Geometry (the workstation's): slice centre c = WIDTH/2 - 0.5; projection a of ANGLES is taken
at theta = 360 a / ANGLES degrees and a pixel at column x, row y lands on detector position
c + (x - c) cos(theta) - (y - c) sin(theta). skimage.transform.radon turns the same pixels
about WIDTH // 2 instead, which puts a pixel at the position above plus
0.5 - 0.5 cos(theta) + 0.5 sin(theta); each of its projections is therefore resampled at that
offset (cubic spline) before it is rounded to int16.

Writes into OUTDIR:
  sino.i16      ANGLES x WIDTH int16: the projections in the workstation's geometry
  phantom.f64   WIDTH x WIDTH float64: the phantom
  grey.u8       WIDTH x WIDTH uint8: 1 on brain pixels (0.2) at least 2 pixels from any edge
  skull.u8      1 on pixels wholly inside the skull (1.0) whose four neighbours are too: the
                skull's own value, clear of the partial volume at its edges
  outside.u8    1 on pixels at least 2 pixels outside the head and inside the circle of
                radius WIDTH/2 - 2 about the slice centre
Prints the Pearson correlation of skimage's own iradon (ramp filter, its own grid) with the
phantom inside the head, on one line.
"""
import os
import sys

import numpy as np
from scipy import ndimage
from skimage.transform import iradon, radon

# value, half axes a and b, centre x and y, angle (degrees)
ELLIPSES = [
    (1.0, 0.69, 0.92, 0.0, 0.0, 0),
    (-0.8, 0.6624, 0.8740, 0.0, -0.0184, 0),
    (-0.2, 0.1100, 0.3100, 0.22, 0.0, -18),
    (-0.2, 0.1600, 0.4100, -0.22, 0.0, 18),
    (0.1, 0.2100, 0.2500, 0.0, 0.35, 0),
    (0.1, 0.0460, 0.0460, 0.0, 0.1, 0),
    (0.1, 0.0460, 0.0460, 0.0, -0.1, 0),
    (0.1, 0.0460, 0.0230, -0.08, -0.605, 0),
    (0.1, 0.0230, 0.0230, 0.0, -0.606, 0),
    (0.1, 0.0230, 0.0460, 0.06, -0.605, 0),
]
SUB = 8
SCALE = 100.0


def inside(e, x, y):
    _, a, b, x0, y0, phi = e
    p = np.deg2rad(phi)
    u = (x - x0) * np.cos(p) + (y - y0) * np.sin(p)
    v = -(x - x0) * np.sin(p) + (y - y0) * np.cos(p)
    return (u / a) ** 2 + (v / b) ** 2 <= 1.0


def samples(width):
    """Sample coordinates of every pixel: arrays (width, width, SUB*SUB)."""
    c = width / 2 - 0.5
    off = (np.arange(SUB) + 0.5) / SUB - 0.5
    cols = np.arange(width)[None, :, None, None] + off[None, None, None, :]
    rows = np.arange(width)[:, None, None, None] + off[None, None, :, None]
    x = (cols - c) / (width / 2)
    y = -(rows - c) / (width / 2)
    x, y = np.broadcast_arrays(x, y)
    return x.reshape(width, width, -1), y.reshape(width, width, -1)


def main():
    outdir = sys.argv[1]
    width = int(sys.argv[2]) if len(sys.argv) > 2 else 128
    angles = int(sys.argv[3]) if len(sys.argv) > 3 else 128
    x, y = samples(width)
    value = np.zeros(x.shape)
    for e in ELLIPSES:
        value += e[0] * inside(e, x, y)
    phantom = value.mean(axis=2) * SCALE
    pure = lambda v: np.all(np.isclose(value, v), axis=2)
    structure = np.ones((5, 5), bool)  # 2 pixels every way
    grey = ndimage.binary_erosion(pure(0.2), structure)
    skull = ndimage.binary_erosion(pure(1.0), ndimage.generate_binary_structure(2, 1))
    head = np.any(inside(ELLIPSES[0], x, y), axis=2)
    c = width / 2 - 0.5
    r = np.hypot(np.arange(width)[None, :] - c, np.arange(width)[:, None] - c)
    outside = ~ndimage.binary_dilation(head, structure) & (r <= width / 2 - 2)

    theta = np.arange(angles) * 360.0 / angles
    sk = radon(phantom, theta=theta, circle=True)  # (width, angles)
    sino = np.zeros((angles, width))
    k = np.arange(width, dtype=np.float64)
    for a, t in enumerate(np.deg2rad(theta)):
        delta = 0.5 - 0.5 * np.cos(t) + 0.5 * np.sin(t)
        sino[a] = ndimage.map_coordinates(sk[:, a], [k + delta], order=3, mode="constant")
    np.rint(sino).astype("<i2").tofile(os.path.join(outdir, "sino.i16"))
    phantom.astype("<f8").tofile(os.path.join(outdir, "phantom.f64"))
    for name, mask in (("grey", grey), ("skull", skull), ("outside", outside)):
        mask.astype("u1").tofile(os.path.join(outdir, name + ".u8"))

    ref = iradon(sk, theta=theta, output_size=width, filter_name="ramp", circle=True)
    a, b = ref[head], phantom[head]
    print(np.corrcoef(a, b)[0, 1])


if __name__ == "__main__":
    main()
