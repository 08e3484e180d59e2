#!/usr/bin/env python3
"""Writes the seed dataset files of fuzz_mailbox and fuzz_datasetpixels.

Usage: make_dataset_seeds.py  (writes next to this script)

The blocks come from tests/store/make_golden_headers.py (laid out from the documented
offsets), with small matrices so that a seed is a few hundred bytes of pixels: a static
16-bit image of a version-403 file, a dynamic study of three 8-bit frames of a version-300
file (OEM texts, no second header), and a gated one. fuzz_datasetpixels reads one byte
choosing how the image is opened before the file.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "store"))
import make_golden_headers as golden  # noqa: E402

SEEDS = [
    # name, version, type, width, height, bytes per pixel, frames
    ("static403", 403, 0, 8, 8, 2, 1),
    ("dynamic300", 300, 1, 4, 4, 1, 3),
    ("gated403", 403, 3, 4, 2, 2, 8),
]


def dataset(version, kind, w, h, depth, frames):
    golden.HEADER.update(type=kind, imagewidth=w, imageheight=h, imagedepth=depth,
                         nframes=frames, hdr2offset=0, minpixelcount=0, maxpixelcount=200,
                         nframephase=[frames, 0, 0], nphase=1)
    version_text = b"SCINT%03d" % version
    blocks = golden.patient_block(version_text) + golden.study_block() + golden.header_block(version)
    assert len(blocks) == 512
    fmt = "<H" if depth == 2 else "<B"
    pixels = b"".join(struct.pack(fmt, (f * 37 + i * 5) % 201) for f in range(frames) for i in range(w * h))
    return bytes(blocks) + pixels


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    for name, version, kind, w, h, depth, frames in SEEDS:
        data = dataset(version, kind, w, h, depth, frames)
        write(os.path.join(HERE, "fuzz_mailbox", name), data)
        for mode in (0, 1):
            write(os.path.join(HERE, "fuzz_datasetpixels", "%s_mode%d" % (name, mode)), bytes([mode]) + data)


if __name__ == "__main__":
    main()
