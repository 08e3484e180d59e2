#!/usr/bin/python3
"""Curve datasets (type 12) and a profile dataset (type 11) laid out byte by byte from the
documented file layouts, for the reader and writer tests. Writes next to this script:

  dynamic.cur  80 values: 60 frames of 1 s then 20 frames of 10 s; value k = 1000 - 7.5 k
  gated.cur    16 values of a gated curve (totaltime 0, counts per frame); value k = 200 + k
  vertical.pro a vertical profile of a 64 x 128 matrix: 128 values, value i = 2.5 i - 40
  circle.roi   a ROI of a 128 x 64 matrix: the 8 neighbours of (10, 20) as a closed chain

    /usr/bin/python3 tests/quantitation/data/make_curve_datasets.py
"""
import os
import struct


def text(s, n):
    b = s.encode("cp1252")[:n]
    return b + b"\0" * (n - len(b))


def patient_block():
    b = text("Hansen^Jens", 27) + text("010150-1234", 15)
    b += struct.pack("<hhh", 1950, 1, 1)
    b += text("SCINT403", 12) + b"M" + b"\0" * 3
    assert len(b) == 64
    return b


def study_block():
    b = text("Renography", 27) + struct.pack("<6h", 2026, 12, 14, 9, 30, 0)
    b += text("Tc-99m", 20) + text("100 MBq", 10) + text("", 70) + text("A123", 17) + b"\0" * 36
    assert len(b) == 192
    return b


def header(name, nframes, phases, totaltime, maxvalue, npixelsroi):
    h = bytearray(256)
    h[0:16] = text(name, 16)
    h[16] = 12                                        # dataset type: curve
    struct.pack_into("<hh", h, 17, 64, 64)            # matrix of the source image, kept as is
    struct.pack_into("<h", h, 42, nframes)
    durs = [d for d, _ in phases] + [0.0] * (3 - len(phases))
    counts = [n for _, n in phases] + [0] * (3 - len(phases))
    struct.pack_into("<3f", h, 144, *durs)
    struct.pack_into("<3h", h, 164, *counts)
    struct.pack_into("<h", h, 170, len(phases))
    struct.pack_into("<i", h, 172, 0)
    struct.pack_into("<f", h, 176, totaltime)
    struct.pack_into("<i", h, 180, 0)
    struct.pack_into("<f", h, 184, maxvalue)
    struct.pack_into("<i", h, 188, npixelsroi)
    return bytes(h)


def write(name, hdr, values):
    data = patient_block() + study_block() + hdr + struct.pack("<%df" % len(values), *values)
    assert len(data) == 512 + 4 * len(values)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), "wb") as f:
        f.write(data)


dyn = [1000.0 - 7.5 * k for k in range(80)]
write("dynamic.cur", header("Left kidney", 80, [(1.0, 60), (10.0, 20)], 260.0, max(dyn), 1234), dyn)
gated = [200.0 + k for k in range(16)]
write("gated.cur", header("LV", 16, [(0.05, 16)], 0.0, max(gated), 0), gated)


# Profile: name, type 11, matrix size, the third unnamed word 0, maximum, direction byte.
h = bytearray(256)
h[0:16] = text("Spine profile", 16)
h[16] = 11
struct.pack_into("<hh", h, 17, 64, 128)
struct.pack_into("<i", h, 180, 0)
prof = [2.5 * i - 40.0 for i in range(128)]
struct.pack_into("<f", h, 184, max(prof))
h[194] = 1
write("vertical.pro", bytes(h), prof)


# ROI: name, type 10, matrix size, point count at 192, 0 at 194, then int16 x, y pairs.
h = bytearray(256)
h[0:16] = text("Left ventricle", 16)
h[16] = 10
struct.pack_into("<hh", h, 17, 128, 64)
ring = [(11, 20), (11, 21), (10, 21), (9, 21), (9, 20), (9, 19), (10, 19), (11, 19)]
struct.pack_into("<H", h, 192, len(ring))
h[194] = 0
data = patient_block() + study_block() + bytes(h) + b"".join(struct.pack("<hh", x, y) for x, y in ring)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "circle.roi"), "wb") as f:
    f.write(data)
