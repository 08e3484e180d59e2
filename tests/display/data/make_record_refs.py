#!/usr/bin/env python3
"""Lays out report-file records of the image, dual-image and RGB image page objects byte by
byte from their documented layouts, as the reference for the readers and writers.

Usage: make_record_refs.py OUTDIR

Writes OUTDIR/image104.rec, OUTDIR/dual104.rec, OUTDIR/dual103.rec and OUTDIR/rgb.rec (each a
record as it follows its object head in a report file: little-endian int16/int32 values,
8-bit texts of fixed width, no length field) and OUTDIR/expected.json with the values laid
out, so the test checks what the reader makes of them without a second copy of the layout.
"""
import json
import os
import struct
import sys

TAG_ROI, TAG_MARKERS, TAG_TEXT, TAG_END = 0xFEBF, 0xFEBE, 0xFEBD, 0xFEB7


def i16(v):
    return struct.pack("<h", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def text(raw, width):
    """A fixed-width 8-bit text: the bytes, a NUL, zeros to the width."""
    assert len(raw) < width
    return raw + b"\0" * (width - len(raw))


# ---- the grey image (16 x 8, 2 bytes per pixel) -------------------------------------------

# The maximum and minimum are those of the pixels below, as a saved image's record holds them.
IMAGE = dict(width=16, height=8, bpp=2, subx=0, suby=0, upper=900, lower=10, max=884, min=-5,
             frame=1, opentype=0, name="Renal L", colormap=1, flags=1 | 4, zoom=150, panx=2,
             pany=3, kind=0,
             roi=dict(color=0xFFFF0000, points=[[1, 1], [6, 1], [6, 5], [1, 5]]),
             markers=[[3, 4, 2], [10, 2, 4]],
             text=dict(line=0, color=0xFFFFFF00, fontid=12, text="GFR 48"))


def image_pixels(w, h):
    return [(y * w + x) * 7 - 5 for y in range(h) for x in range(w)]


def image_record(d, docrev):
    b = bytearray()
    for k in ("width", "height", "bpp", "subx", "suby", "upper", "lower", "max", "min", "frame",
              "opentype"):
        b += i16(d[k])
    b += text(d["name"].encode("cp1252"), 17)
    b += i16(d["colormap"]) + i16(d["flags"])
    if docrev > 101:
        b += i16(d["zoom"]) + i16(d["panx"]) + i16(d["pany"])
    if docrev > 102:
        b += i16(d["kind"])
    for v in image_pixels(d["width"], d["height"]):
        b += i16(v)
    roi = d["roi"]
    b += u16(TAG_ROI) + u32(roi["color"]) + i16(len(roi["points"]))
    for x, y in roi["points"]:
        b += i16(x) + i16(y)
    b += u16(TAG_MARKERS) + i16(len(d["markers"]))
    for x, y, c in d["markers"]:
        b += i16(x) + i16(y) + i16(c)
    t = d["text"]
    raw = t["text"].encode("cp1252")
    # The line's top is its index times the line height: 0 for the first line.
    b += u16(TAG_TEXT) + i16(0) + i16(0) + u32(t["color"]) + i16(t["fontid"]) + i16(len(raw) + 1)
    b += raw + b"\0"
    b += u16(TAG_END)
    return bytes(b)


# ---- the dual image: the image record, then image 2 -----------------------------------------

DUAL2 = dict(cols=16, rows=8, bpp=2, upper=200, lower=0, max=216, min=0, frame=1,
             name="Perfusion 2", colormap=1, kind=1, weight=75)


def dual_pixels(w, h):
    return [(x * 13 + y * 3) % 500 for y in range(h) for x in range(w)]


def dual_record(docrev):
    # Image 1 without overlays: its record ends right after the end tag.
    d = dict(IMAGE)
    d.update(markers=[], name="Ventilation")
    b = bytearray()
    for k in ("width", "height", "bpp", "subx", "suby", "upper", "lower", "max", "min", "frame",
              "opentype"):
        b += i16(d[k])
    b += text(d["name"].encode("cp1252"), 17)
    b += i16(d["colormap"]) + i16(d["flags"])
    if docrev > 101:
        b += i16(d["zoom"]) + i16(d["panx"]) + i16(d["pany"])
    if docrev > 102:
        b += i16(d["kind"])
    for v in image_pixels(d["width"], d["height"]):
        b += i16(v)
    b += u16(TAG_END)
    s = DUAL2
    for v in (s["cols"], s["rows"], s["bpp"], d["subx"], d["suby"], s["upper"], s["lower"],
              s["max"], s["min"], s["frame"], d["opentype"]):
        b += i16(v)
    b += text(s["name"].encode("cp1252"), 17)
    b += i16(s["colormap"]) + i16(d["flags"])
    if docrev >= 104:
        b += i16(s["kind"]) + i16(s["weight"])
    for v in dual_pixels(s["cols"], s["rows"]):
        b += i16(v)
    return bytes(b)


# ---- the RGB image (24 x 8: one text line of 12 characters) ----------------------------------------------------------------

RGB = dict(width=24, height=8, contrast=100, brightness=0, frame=1, name="Page 1", flags=1,
           zoom=100, subx=0, suby=0,
           text=dict(line=0, color=0xFF00FF00, fontid=12, text="#012 done"))


def rgb_pixels(w, h):
    return [[x * 30 % 256, y * 60 % 256, (x + y) * 20 % 256] for y in range(h) for x in range(w)]


def rgb_record():
    d = RGB
    b = bytearray()
    for k in ("width", "height", "contrast", "brightness", "frame"):
        b += i16(d[k])
    b += text(d["name"].encode("cp1252"), 17)
    for k in ("flags", "zoom", "subx", "suby"):
        b += i16(d[k])
    for p in rgb_pixels(d["width"], d["height"]):
        b += bytes(p)
    t = d["text"]
    raw = t["text"].encode("cp1252")
    b += u16(TAG_TEXT) + i16(0) + i16(0) + u32(t["color"]) + i16(t["fontid"]) + i16(len(raw) + 1)
    b += raw + b"\0"
    b += u16(TAG_END)
    return bytes(b)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "image104.rec": image_record(IMAGE, 104),
        "dual104.rec": dual_record(104),
        "dual103.rec": dual_record(103),
        "rgb.rec": rgb_record(),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    expected = dict(
        image=dict(IMAGE, pixels=image_pixels(IMAGE["width"], IMAGE["height"])),
        dual=dict(DUAL2, pixels=dual_pixels(DUAL2["cols"], DUAL2["rows"]), name1="Ventilation"),
        rgb=dict(RGB, pixels=rgb_pixels(RGB["width"], RGB["height"])),
    )
    with open(os.path.join(out, "expected.json"), "w") as f:
        json.dump(expected, f, indent=1)


if __name__ == "__main__":
    main()
