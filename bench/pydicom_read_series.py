#!/usr/bin/env python3
"""pydicom's side of the DICOM series benchmark: reads every file named on the command line
and every pixel of it (pixel_array), and writes the pixels of all of them, file after file, to
one volume file, which it syncs to the disk once before closing it, as the import's publication
syncs the series it wrote once. Prints the seconds this took, without the start of the
interpreter, the number of files and the largest pixel value.

Usage: pydicom_read_series.py VOLUME FILE...
"""
import os
import sys
import time

import pydicom

volume, paths = sys.argv[1], sys.argv[2:]
start = time.perf_counter()
largest = 0
with open(volume, "wb") as out:
    for path in paths:
        pixels = pydicom.dcmread(path).pixel_array
        largest = max(largest, int(pixels.max()))
        out.write(pixels.astype("<i2").tobytes())
    out.flush()
    os.fsync(out.fileno())
elapsed = time.perf_counter() - start
print("%.6f %d %d" % (elapsed, len(paths), largest))
