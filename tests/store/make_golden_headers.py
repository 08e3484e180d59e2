#!/usr/bin/env python3
"""Writes hand-laid dataset-file blocks, one file per version, as the oracle for the readers.

Usage: make_golden_headers.py OUTDIR VERSION...

Every block is packed byte by byte with struct from the documented offsets, independently of
the C++ writer. For each version V the file OUTDIR/vV.dat holds 512 bytes: patient block at 0,
study block at 64, dataset header at 256, in the layout of version V (no hdr2offset before
403: systemname follows time directly). OUTDIR/expected.json holds the values that were
written, texts decoded both as Windows-1252 and as code page 850, so the test can apply the
version rules to them.
"""
import json
import os
import struct
import sys


def text(raw, width, junk=b""):
    """A fixed-width text field: the bytes, a NUL, then junk that readers must ignore."""
    field = raw + b"\0" + junk
    assert len(field) <= width, (raw, width)
    return field + b"\0" * (width - len(field))


def put(buf, offset, data):
    assert offset + len(data) <= len(buf)
    buf[offset:offset + len(data)] = data


# Names hold bytes that mean different letters in code page 850 and Windows-1252:
# 0x94 is o-umlaut in 850 and a closing quote in 1252, 0x82 e-acute / low quote, 0xA5 N-tilde / yen.
PATIENTNAME = b"G\x94MEZ^\x82LO\xa5"
STUDYNAME = b"RENOGRAM \x82"
DATASETNAME = b"Dyn \x82\x94"
ISOTOPE = b"Tc-99m \x82"
COMMENT = b"Comment \x94 text"

HEADER = dict(
    type=1, imagewidth=128, imageheight=64, imagedepth=2, windowwidth=250.5,
    shorttext=b"short", minpixelcount=-3, maxpixelcount=1234, nframes=60, termtime=1800.0,
    termcode=7, termamountact=12.25, longtext=b"long text \x82", extofrot=360,
    startangle=-45, dirofrot=1, position=[1.5, -2.5, 3.25], heartaxes=1,
    imphasedur=[1.0, 10.0, 30.0], tableheight=123.5, auxvalue=0xA1B2C3D4,
    nframephase=[10, 20, 30], nphase=3, rangestart=0.5, rangeend=99.5, minvalue=-1.25,
    maxvalue=1000.75, npixelsroi=4567, ncontourpoints=321, profiledir=1, pixelwidth=4.5,
    pixelheight=4.75, pixeldepth=5.25, heartrate=72, modality=b"CT", time=[9, 31, 42],
    hdr2offset=8192, systemname=b"BRIGHTVIEW",
)


def patient_block(version_text):
    b = bytearray(64)
    put(b, 0, text(PATIENTNAME, 27, b"JUNK"))
    put(b, 27, text(b"PID-0042", 15))
    put(b, 42, struct.pack("<hhh", 1950, 7, 14))
    put(b, 48, text(version_text, 12, b"ZZ") if version_text else b"\0" * 12)
    put(b, 60, b"F")
    put(b, 61, b"\x01\x02\x03")
    return b


def study_block():
    b = bytearray(192)
    put(b, 0, text(STUDYNAME, 27))
    put(b, 27, struct.pack("<hhhhhh", 2024, 3, 5, 9, 30, 15))
    put(b, 39, text(ISOTOPE, 20))
    put(b, 59, text(b"185 MBq", 10))
    put(b, 69, text(COMMENT, 70))
    put(b, 139, b"AB12-34".ljust(17, b"\0"))
    put(b, 156, bytes((i * 7 + 1) & 0xFF for i in range(36)))
    return b


def header_block(version):
    h = HEADER
    b = bytearray(256)
    put(b, 0, text(DATASETNAME, 16, b"ZZZ"))
    put(b, 16, struct.pack("<B", h["type"]))
    put(b, 17, struct.pack("<hhh", h["imagewidth"], h["imageheight"], h["imagedepth"]))
    put(b, 23, struct.pack("<f", h["windowwidth"]))
    put(b, 27, text(h["shorttext"], 11))
    put(b, 38, struct.pack("<hhh", h["minpixelcount"], h["maxpixelcount"], h["nframes"]))
    put(b, 44, struct.pack("<f", h["termtime"]))
    put(b, 48, struct.pack("<h", h["termcode"]))
    put(b, 50, struct.pack("<f", h["termamountact"]))
    put(b, 54, text(h["longtext"], 70))
    put(b, 124, struct.pack("<hh", h["extofrot"], h["startangle"]))
    put(b, 128, struct.pack("<B", h["dirofrot"]))
    put(b, 129, struct.pack("<fff", *h["position"]))
    put(b, 141, struct.pack("<h", h["heartaxes"]))
    put(b, 143, b"S")  # the spare byte; readers take it as empty
    put(b, 144, struct.pack("<fff", *h["imphasedur"]))
    put(b, 156, struct.pack("<f", h["tableheight"]))
    put(b, 160, struct.pack("<I", h["auxvalue"]))
    put(b, 164, struct.pack("<hhh", *h["nframephase"]))
    put(b, 170, struct.pack("<h", h["nphase"]))
    put(b, 172, struct.pack("<ffff", h["rangestart"], h["rangeend"], h["minvalue"],
                            h["maxvalue"]))
    put(b, 188, struct.pack("<i", h["npixelsroi"]))
    put(b, 192, struct.pack("<H", h["ncontourpoints"]))
    put(b, 194, struct.pack("<B", h["profiledir"]))
    put(b, 195, struct.pack("<fff", h["pixelwidth"], h["pixelheight"], h["pixeldepth"]))
    put(b, 207, struct.pack("<h", h["heartrate"]))
    put(b, 209, text(h["modality"], 4))
    put(b, 213, struct.pack("<hhh", *h["time"]))
    if version >= 403:
        put(b, 219, struct.pack("<i", h["hdr2offset"]))
        put(b, 223, text(h["systemname"], 33))
    else:
        put(b, 219, text(h["systemname"], 33))
        put(b, 252, b"\xee" * 4)  # not part of the old layout; never read
    return b


def both(raw):
    return {"ansi": raw.decode("cp1252"), "oem": raw.decode("cp850")}


def main():
    outdir = sys.argv[1]
    versions = [int(v) for v in sys.argv[2:]]
    for v in versions:
        version_text = b"SCINT%03d" % v if v else b""
        block = patient_block(version_text) + study_block() + header_block(v)
        assert len(block) == 512
        with open(os.path.join(outdir, "v%d.dat" % v), "wb") as f:
            f.write(block)

    header = {k: (v.decode("cp1252") if isinstance(v, bytes) else v) for k, v in HEADER.items()}
    expected = {
        "patient": {"patientname": both(PATIENTNAME), "patientid": "PID-0042",
                    "birthyear": 1950, "birthmonth": 7, "birthday": 14, "sex": "F",
                    "patientreserved": [1, 2, 3]},
        "study": {"studyname": both(STUDYNAME), "studyyear": 2024, "studymonth": 3,
                  "studyday": 5, "studyhour": 9, "studyminute": 30, "studysecond": 15,
                  "isotope": ISOTOPE.decode("cp1252"), "dose": "185 MBq",
                  "comment": COMMENT.decode("cp1252"),
                  "studyreserved": [(i * 7 + 1) & 0xFF for i in range(36)]},
        "header": dict(header, name=both(DATASETNAME)),
    }
    with open(os.path.join(outdir, "expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main()
