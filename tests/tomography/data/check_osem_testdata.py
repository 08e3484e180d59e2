#!/usr/bin/env python3
"""Checks a 3D OSEM test dataset file against its documented layout and content.

Usage: check_osem_testdata.py FILE NAME MATRIX IMAGES FWHM0 FWHM10 X,Y,Z X,Y,Z X,Y,Z

The file is read byte by byte at the documented offsets (patient block at 0, study block at
64, dataset header at 256, images at 512, then the 1024-byte detector-distance table at
hdr2offset). The images are computed again with numpy from the documented model: image i
at phi = 2 pi i / IMAGES, pixel size p = 40 / MATRIX cm, centre c = MATRIX / 2 - 0.5,
s = sqrt(8 ln 2), k = (FWHM10 - FWHM0) / (10 s), sigma0 = FWHM10 / s - 10 k; per source
dx = c - x, dy = c - y (the lateral axis runs the way the reconstruction shows the images, so
that a source typed at column x is reconstructed at column x), t = dx cos phi + dy sin phi,
D = 40 + (dy cos phi - dx sin phi) p,
sigma = k D + sigma0, and pixel (row j, column l) gets trunc(100 exp(-r^2 / 2 sigma^2)) with
r^2 = ((l - c - t) p)^2 + ((z - j) p)^2 where r^2 / 2 sigma^2 < 600.

Prints one line per difference (a value may differ by 1 where exp rounds across an integer)
and "OK" when there is none.
"""
import struct
import sys

import numpy as np


def main():
    path, name = sys.argv[1], sys.argv[2].encode("cp1252")
    n, m = int(sys.argv[3]), int(sys.argv[4])
    fwhm0, fwhm10 = float(sys.argv[5]), float(sys.argv[6])
    points = [tuple(int(v) for v in a.split(",")) for a in sys.argv[7:10]]
    data = open(path, "rb").read()
    errors = []

    def expect(what, got, want):
        if got != want:
            errors.append("%s: %r, expected %r" % (what, got, want))

    hdr = data[256:512]
    expect("name", hdr[0:16].split(b"\0")[0], name)
    expect("type", hdr[16], 4)
    expect("imagewidth, imageheight, imagedepth", struct.unpack_from("<hhh", hdr, 17), (n, n, 2))
    expect("nframes", struct.unpack_from("<h", hdr, 42)[0], m)
    expect("extofrot, startangle", struct.unpack_from("<hh", hdr, 124), (360, 0))
    expect("dirofrot", hdr[128], 0)
    expect("gate intervals, angles per interval", struct.unpack_from("<hh", hdr, 166), (0, 0))
    pw, ph = struct.unpack_from("<ff", hdr, 195)
    expect("pixelwidth, pixelheight", (round(pw, 4), round(ph, 4)),
           (round(400.0 / n, 4), round(400.0 / n, 4)))
    hdr2 = struct.unpack_from("<i", hdr, 219)[0]
    expect("hdr2offset", hdr2, 512 + 2 * n * n * m)
    expect("file size", len(data), 512 + 2 * n * n * m + 1024)
    expect("patient block version", data[48:56], b"SCINT403")
    distances = struct.unpack_from("<512h", data, hdr2) if len(data) >= hdr2 + 1024 else ()
    expect("distances of the images", distances[:m], (400,) * m)
    expect("distances beyond the images", distances[m:], (0,) * (512 - m))

    images = np.frombuffer(data, dtype="<i2", count=n * n * m, offset=512).reshape(m, n, n)
    s = np.sqrt(8 * np.log(2))
    k = (fwhm10 - fwhm0) / (10 * s)
    sigma0 = fwhm10 / s - 10 * k
    p = 40.0 / n
    c = n * 0.5 - 0.5
    jj, ll = np.mgrid[0:n, 0:n]
    want = np.zeros((m, n, n), dtype=np.int64)
    for i in range(m):
        phi = 2 * np.pi * i / m
        for x, y, z in points:
            dx, dy = c - x, c - y
            t = dx * np.cos(phi) + dy * np.sin(phi)
            d = 40 + (dy * np.cos(phi) - dx * np.sin(phi)) * p
            sigma = k * d + sigma0
            q = (((ll - c - t) * p) ** 2 + ((z - jj) * p) ** 2) / (2 * sigma ** 2)
            want[i] += np.where(q < 600, np.trunc(100 * np.exp(-np.minimum(q, 600))), 0).astype(np.int64)
    diff = np.abs(images.astype(np.int64) - want)
    if diff.max() > 1:
        i, j, l = np.unravel_index(np.argmax(diff), diff.shape)
        errors.append("image %d row %d column %d: %d, expected %d" % (i, j, l, images[i, j, l], want[i, j, l]))
    if want.max() < 50:
        errors.append("the expected images are empty")
    print("\n".join(errors) if errors else "OK")


if __name__ == "__main__":
    main()
