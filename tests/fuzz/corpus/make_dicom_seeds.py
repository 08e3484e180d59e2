#!/usr/bin/env python3
"""Writes the seeds of fuzz_dicomimport (and the colour and counts seeds of fuzz_dicom).

Usage: make_dicom_seeds.py  (writes next to this script; needs pydicom and DCMTK)

A seed is one selector byte (0: a DICOMFILE mailbox; for fuzz_dicom, an even byte reads the
file from its meta group) followed by a DICOM file: fixtures of the import tests made by
tests/interchange/data/make_dicom_fixtures.py, pydicom's own CT_small.dcm (another maker's
private counts in group 0019), and an NM slice whose private counts place it.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import pydicom
from pydicom.data import get_testdata_file

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "interchange", "data", "make_dicom_fixtures.py")

IMPORT = ["nm_static2", "nm_dynamic_ew", "nm_tomo2det", "nm_gatedtomo2det", "ct_signed", "palette",
          "rgb_planar", "ybr422_2f", "ybrplanar", "nm_hot", "adac", "s2", "hsv"]
READER = ["ybr422", "nm_hot"]


def seed(folder, name, data):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(b"\0" + data)


def main():
    out = tempfile.mkdtemp()
    try:
        subprocess.run([sys.executable, FIXTURES, out], check=True)
        for name in IMPORT:
            with open(os.path.join(out, name + ".dcm"), "rb") as f:
                seed("fuzz_dicomimport", name, f.read())
        for name in READER:
            with open(os.path.join(out, name + ".dcm"), "rb") as f:
                seed("fuzz_dicom", name, f.read())
        with open(get_testdata_file("CT_small.dcm"), "rb") as f:
            seed("fuzz_dicomimport", "ct_small", f.read())
        # The second slice of the first of two intervals of three slices, by private counts.
        ds = pydicom.dcmread(os.path.join(out, "nm_hot.dcm"))
        ds.add_new(0x00190010, "LO", "SOME_MAKER")
        ds.add_new(0x0019100F, "DS", "3")
        ds.add_new(0x0019101B, "DS", "2")
        ds.add_new(0x00211020, "IS", "2")
        ds.add_new(0x00211040, "IS", "1")
        del ds.NumberOfFrames
        path = os.path.join(out, "private.dcm")
        ds.save_as(path, write_like_original=False)
        with open(path, "rb") as f:
            seed("fuzz_dicomimport", "nm_private_counts", f.read())
    finally:
        shutil.rmtree(out)


main()
