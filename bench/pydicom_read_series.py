#!/usr/bin/env python3
"""pydicom's side of the DICOM series benchmark: reads every file named on the command line
and every pixel of it (pixel_array and its largest value), and prints the seconds this took,
without the start of the interpreter. bench_dicom runs it on the same files it imports."""
import sys
import time

import pydicom

start = time.perf_counter()
largest = 0
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path)
    largest = max(largest, int(ds.pixel_array.max()))
elapsed = time.perf_counter() - start
print("%.6f %d %d" % (elapsed, len(sys.argv) - 1, largest))
