#!/usr/bin/python3
"""Curve-panel and profile-panel records of a report page, laid out field by field from the
documented record layout (the part after the page's common head of seven int16). The curves
and the profile inside them are the datasets dynamic.cur and vertical.pro of this folder
(made by make_curve_datasets.py): a record holds each one's 256-byte header and its values,
exactly as the dataset file holds them from offset 256 on. Writes next to this script:

  curvepanel_104.rec   a curve panel in minutes, as report revision 104 stores it
  curvepanel_102.rec   the same panel as revisions 101 and 102 store it (one more int32
                       between the x-axis title and the y axis)
  profilepanel.rec     a profile panel in percent (the int32 between the axes always there)

    /usr/bin/python3 tests/quantitation/data/make_panel_records.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def utf16(s, units):
    b = s.encode("utf-16-le")
    assert len(b) < 2 * units  # room for the terminator
    return b + b"\0" * (2 * units - len(b))


def axis(minimum, maximum, divisions, colour, fmt, title):
    return (struct.pack("<ffhI", minimum, maximum, divisions, colour)
            + utf16(fmt, 16) + utf16(title, 256))


def record(background, fontid, axes, plotbg, grid, percent, unit, xaxis, yaxis, middle, lines):
    head = struct.pack("<IIhhIIhhh", background, 0xFF000000, fontid, 0, axes, plotbg, grid, percent, unit)
    rec = head + xaxis
    if middle:
        rec += struct.pack("<I", axes)
    rec += yaxis + struct.pack("<H", len(lines)) + b"".join(lines)
    return rec


def dataset_tail(name):
    with open(os.path.join(HERE, name), "rb") as f:
        return f.read()[256:]


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


BLUE, YELLOW, SILVER, BLACK, WHITE = 0xFF0000FF, 0xFFFFFF00, 0xFFC0C0C0, 0xFF000000, 0xFFFFFFFF

# The renogram curve shown in minutes: limits typed in minutes, times derived from the header.
curve = dataset_tail("dynamic.cur")
for rev, middle in (("104", False), ("102", True)):
    rec = record(SILVER, 12, BLUE, YELLOW, 1, 0, 1,
                 axis(0.0, 4.5, 4, BLUE, "%.1f", "Time in min"),
                 axis(0.0, 1000.0, 4, BLUE, "%6.0f", "cps"),
                 middle, [curve])
    assert len(rec) == (1148 if middle else 1144) + len(curve)
    write("curvepanel_%s.rec" % rev, rec)

profile = dataset_tail("vertical.pro")
rec = record(WHITE, 12, BLACK, WHITE, 0, 1, 0,
             axis(1.0, 128.0, 4, BLACK, "%.0f", "pixel number"),
             axis(0.0, 277.5, 4, BLACK, "%6.0f", "counts"),
             True, [profile])
assert len(rec) == 1148 + len(profile)
write("profilepanel.rec", rec)
