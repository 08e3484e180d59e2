#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_metafile: small enhanced and Windows metafiles laid out from
the documented record layouts, each drawing a filled rectangle, an ellipse, a polygon and a
line of text.

Usage: make_metafile_seeds.py  (writes fuzz_metafile/ next to this script)

Besides the shapes: a Windows metafile of bitmaps (a stretched one and a pattern brush) as
records the target frames, and an enhanced metafile of text in symbol fonts and of U+E000.

A seed is the target's selector byte and then either the file (bit 1 clear) or the list of
records the target frames into a file itself (bit 1 set: EMF records as type - 1, length,
parameters; WMF records as function (16 bits), length, parameters). Bit 0 chooses EMF.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_metafile")


def emf_records():
    """(type, parameter bytes) of the drawing, without header and end record."""
    red = 0x0000FF
    pts = [(20, 20), (60, 10), (80, 50), (30, 70)]
    text = "Scint".encode("utf-16-le")
    # EMR_EXTTEXTOUTW: bounds, graphics mode, scales, then the EMR_TEXT object: reference
    # point, character count, offset of the string from the record's start, options,
    # rectangle, offset of the spacing array (none).
    emrtext = struct.pack("<iiIIIiiiiI", 10, 80, len(text) // 2, 76, 0, 0, 0, 0, 0, 0)
    exttext = struct.pack("<iiiiIff", 0, 0, 0, 0, 1, 1.0, 1.0) + emrtext + text
    return [
        (39, struct.pack("<IIII", 1, 0, red, 0)),          # EMR_CREATEBRUSHINDIRECT
        (37, struct.pack("<I", 1)),                        # EMR_SELECTOBJECT
        (37, struct.pack("<I", 0x80000008)),               # NULL_PEN
        (43, struct.pack("<iiii", 10, 10, 50, 40)),        # EMR_RECTANGLE
        (42, struct.pack("<iiii", 60, 10, 120, 60)),       # EMR_ELLIPSE
        (86, struct.pack("<iiiiI", 20, 10, 80, 70, len(pts)) + b"".join(struct.pack("<hh", *p) for p in pts)),  # EMR_POLYGON16
        (84, exttext),                                     # EMR_EXTTEXTOUTW
    ]


def emf_file(records):
    body = b"".join(struct.pack("<II", t, 8 + len(p)) + p for t, p in records)
    body += struct.pack("<IIIII", 14, 20, 0, 16, 20)
    header = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, 0, 0, 199, 99, 0, 0, 5000, 2500, 0x464D4520, 0x10000,
                         88 + len(body), len(records) + 2, 2, 0, 0, 0, 0, 1000, 1000, 250, 250)
    return header + body


def wmf_records():
    pts = [(20, 20), (60, 10), (80, 50), (30, 70)]
    text = b"Scint\x00"  # padded to whole words
    return [
        (0x020B, struct.pack("<hh", 0, 0)),                # META_SETWINDOWORG
        (0x020C, struct.pack("<hh", 100, 200)),            # META_SETWINDOWEXT
        (0x02FC, struct.pack("<HIH", 0, 0x0000FF, 0)),     # META_CREATEBRUSHINDIRECT
        (0x012D, struct.pack("<H", 0)),                    # META_SELECTOBJECT
        (0x02FA, struct.pack("<HhhI", 5, 0, 0, 0)),        # META_CREATEPENINDIRECT (null)
        (0x012D, struct.pack("<H", 1)),
        (0x041B, struct.pack("<hhhh", 40, 50, 10, 10)),    # META_RECTANGLE: b, r, t, l
        (0x0418, struct.pack("<hhhh", 60, 120, 10, 60)),   # META_ELLIPSE
        (0x0324, struct.pack("<h", len(pts)) + b"".join(struct.pack("<hh", *p) for p in pts)),  # META_POLYGON
        (0x0521, struct.pack("<h", 5) + text + struct.pack("<hh", 80, 10)),  # META_TEXTOUT
    ]


def dib():
    """A 4 x 4 bitmap of 24 bits a pixel: BITMAPINFOHEADER, then the rows bottom-up."""
    header = struct.pack("<IiiHHIIiiII", 40, 4, 4, 1, 24, 0, 48, 0, 0, 0, 0)
    return header + bytes([0x20, 0x40, 0xC0] * 16)


def wmf_bitmap_records():
    """The drawing's window, brush and pen, then a bitmap stretched onto a box (META_STRETCHDIB)
    and a pattern brush of it (META_DIBCREATEPATTERNBRUSH) filling a rectangle."""
    stretch = struct.pack("<IHhhhhhhhh", 0x00CC0020, 0, 4, 4, 0, 0, 40, 40, 20, 20) + dib()
    return wmf_records()[:6] + [
        (0x0F43, stretch),                                 # META_STRETCHDIB
        (0x0142, struct.pack("<HH", 5, 0) + dib()),        # META_DIBCREATEPATTERNBRUSH
        (0x041B, struct.pack("<hhhh", 90, 190, 60, 120)),  # META_RECTANGLE in it
    ]


def emf_font(handle, charset, face):
    """EMR_EXTCREATEFONTINDIRECTW of a LOGFONTW 40 units high."""
    name = face.encode("utf-16-le").ljust(64, b"\0")
    return (82, struct.pack("<Iiiiii8B", handle, -40, 0, 0, 0, 400, 0, 0, 0, charset, 0, 0, 0, 0) + name)


def emf_text(x, y, text):
    """EMR_EXTTEXTOUTW of `text` at (x, y), without distances."""
    units = text.encode("utf-16-le")
    units += b"\0" * (-len(units) % 4)
    emrtext = struct.pack("<iiIIIiiiiI", x, y, len(text), 76, 0, 0, 0, 0, 0, 0)
    return (84, struct.pack("<iiiiIff", 0, 0, 0, 0, 1, 1.0, 1.0) + emrtext + units)


def emf_symbol_records():
    """Text in "Symbol", in "starbats" (LibreOffice's bullet, U+F095) and a Japanese name with
    U+E000, the first character of the private use area."""
    return [
        emf_font(1, 2, "Symbol"), (37, struct.pack("<I", 1)), emf_text(10, 20, "a\uf0b3b"),
        emf_font(2, 2, "starbats"), (37, struct.pack("<I", 2)), emf_text(10, 50, "\uf095T"),
        emf_font(3, 128, "MS Gothic"), (37, struct.pack("<I", 3)), emf_text(10, 80, "\u5c71\u7530\ue000region-0"),
    ]


def wmf_file(records, placeable):
    body = b"".join(struct.pack("<IH", 3 + len(p) // 2, f) + p for f, p in records)
    body += struct.pack("<IH", 3, 0)
    longest = max(3 + len(p) // 2 for _, p in records)
    meta = struct.pack("<HHHIHIH", 1, 9, 0x0300, 9 + len(body) // 2, 2, longest, 0) + body
    if not placeable:
        return meta
    head = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, 200, 100, 96, 0)
    checksum = 0
    for (word,) in struct.iter_unpack("<H", head):
        checksum ^= word
    return head + struct.pack("<H", checksum) + meta


def framed_emf(records):
    return b"".join(bytes([t - 1, len(p)]) + p for t, p in records if len(p) < 256)


def framed_wmf(records):
    return b"".join(struct.pack("<HB", f, len(p)) + p for f, p in records)


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "emf": b"\x01" + emf_file(emf_records()),
        "wmf": b"\x00" + wmf_file(wmf_records(), True),
        "wmf_plain": b"\x00" + wmf_file(wmf_records(), False),
        "framed_emf": b"\x03" + framed_emf(emf_records()),
        "framed_wmf": b"\x02" + framed_wmf(wmf_records()),
        "framed_wmf_bitmaps": b"\x02" + framed_wmf(wmf_bitmap_records()),
        "emf_symbol_text": b"\x01" + emf_file(emf_symbol_records()),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
