#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets that read report records, curve, profile and ROI
files, protocol texts, imported files and dataset blocks.

Usage: make_record_seeds.py  (writes next to this script)

Each seed is the target's selector or version bytes followed by a file or record laid out from
its documented layout by the reference scripts of the tests (tests/display/data,
tests/store) or taken from the hand-checked fixtures in tests/quantitation/data, so that the
fuzzer starts from inputs its readers accept and mutates from there.
"""
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(TESTS, "display", "data"))
sys.path.insert(0, os.path.join(TESTS, "store"))
import make_golden_headers as golden  # noqa: E402
import make_record_refs as records  # noqa: E402

QUANT = os.path.join(TESTS, "quantitation", "data")

# Report page tags and widths.
DOCUMENT_TAG, PAGE_TAG, COLORMAP_TAG, REGISTER_TAG = 0xFED4, 0xFED3, 0xFED2, 0xFED1
COLORMAP_NAME_WIDTH, REGISTER_WIDTH = 60, 40
CLASS_IMAGE, CLASS_RGB = -320, -317
DISPLAY_IMAGE, DISPLAY_RGB = 0, 11


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def fixture(name):
    with open(os.path.join(QUANT, name), "rb") as f:
        return f.read()


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def text(raw, width):
    return raw + b"\0" * (width - len(raw))


def object_head(cls, kind, x, y, w, h):
    return struct.pack("<hhhhhhh", cls, kind, x, y, w, h, cls)


def report_page(docrev, objects, registers):
    """The page part of a report (from DATAOFFSET): frame, colour maps, registers, objects."""
    b = bytearray()
    b += struct.pack("<Hh", DOCUMENT_TAG, docrev)
    b += struct.pack("<Hhhh", PAGE_TAG, 640, 480, len(objects))
    names = [b"Grey scale", b"Hot iron"]
    b += struct.pack("<Hh", COLORMAP_TAG, len(names))
    for n in names:
        b += text(n, COLORMAP_NAME_WIDTH)
    b += struct.pack("<H", REGISTER_TAG)
    count = 100 if docrev < 101 else 200
    regs = bytearray(count * REGISTER_WIDTH)
    for number, value in registers.items():
        regs[(number - 1) * REGISTER_WIDTH:(number - 1) * REGISTER_WIDTH + len(value)] = value
    b += regs
    for head, record in objects:
        b += head + record
    return bytes(b)


def main():
    image = records.image_record(records.IMAGE, 104)
    rgb = records.rgb_record()
    dual104 = records.dual_record(104)
    dual103 = records.dual_record(103)
    w, h = records.IMAGE["width"], records.IMAGE["height"]
    rw, rh = records.RGB["width"], records.RGB["height"]

    # The report reader: a page with a grey image and an RGB image, file version 403.
    page = report_page(104, [(object_head(CLASS_IMAGE, DISPLAY_IMAGE, 10, 10, w * 4, h * 4), image),
                             (object_head(CLASS_RGB, DISPLAY_RGB, 200, 10, rw * 4, rh * 4), rgb)],
                       {20: b"48.5", 21: b"#020 ml/min"})
    write("fuzz_report", "page104_ver403", le16(403) + page)
    write("fuzz_report", "page104_ver300", le16(300) + page[:12 + 4 + 2 * COLORMAP_NAME_WIDTH]
          + bytes(768) + page[12 + 4 + 2 * COLORMAP_NAME_WIDTH:])

    # The page-object records: selector, width and height of the object head, the record; a
    # selector of 6 or more reads a whole page.
    write("fuzz_pageobjects", "rgb", bytes([0]) + le16(rw) + le16(rh) + rgb)
    write("fuzz_pageobjects", "page", bytes([6]) + le16(640) + le16(480) + page)

    # The dual-image record: report revision 100 + byte.
    write("fuzz_dualimage", "dual104", bytes([4]) + dual104)
    write("fuzz_dualimage", "dual103", bytes([3]) + dual103)

    # Curve, curve-panel record and profile: one byte of curve count, then the file.
    write("fuzz_curves", "dynamic_cur", bytes([1]) + fixture("dynamic.cur"))
    write("fuzz_curves", "gated_cur", bytes([1]) + fixture("gated.cur"))
    write("fuzz_curves", "vertical_pro", bytes([1]) + fixture("vertical.pro"))
    write("fuzz_curves", "curvepanel_104", bytes([2]) + fixture("curvepanel_104.rec"))

    # A stored ROI file.
    write("fuzz_roifile", "circle", fixture("circle.roi"))

    # Protocol texts (selector 0), register equations (1), a report's register block (2).
    protocol = (b"Renogram\r\n1005;Cine\r\n1007 9;Snake\r\n1117 3;Text\r\n1200 1;Box ROI\r\n"
                b"1230 20;Statistics\r\n2000;End\r\n")
    write("fuzz_protocol", "steps", bytes([0]) + protocol)
    write("fuzz_protocol", "equation", bytes([1]) + b"R22=(R20+R21)*2.5/R23")
    regs = bytearray(100 * REGISTER_WIDTH)
    regs[0:4] = b"12.5"
    write("fuzz_protocol", "registers", bytes([2, 100]) + bytes(regs))

    # Imported files: a Scint colour map, a binary 768-byte map, a personal number.
    ramp = bytes(v for i in range(256) for v in (i, i, 255 - i))
    write("fuzz_imports", "binmap", bytes([1]) + ramp)
    write("fuzz_imports", "personalnumber", bytes([3]) + b"19500714-1234")

    # Dataset blocks: two bytes of file version, a date-format byte, then patient, study and
    # header blocks as the golden-header script lays them out.
    for version in (300, 403):
        blocks = golden.patient_block(b"SCINT%03d" % version) + golden.study_block() + golden.header_block(version)
        write("fuzz_datasetfile", "blocks%d" % version, le16(version) + bytes([0]) + bytes(blocks))


if __name__ == "__main__":
    main()
