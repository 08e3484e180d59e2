#!/usr/bin/env python3
"""pydicom's side of the DICOM walk benchmark: reads a file and takes every element's value
(the element tree walked, sequences entered), as the import's walk visits every element and
takes the values it keeps. Repeats this COUNT times and prints the median seconds of one walk,
without the start of the interpreter, and the number of elements visited (the file meta
elements included).

Usage: pydicom_walk.py FILE COUNT
"""
import statistics
import sys
import time

import pydicom


def walk(ds):
    n = 0
    for elem in ds.file_meta:
        elem.value
        n += 1
    stack = [ds]
    while stack:
        for elem in stack.pop():
            value = elem.value
            n += 1
            if elem.VR == "SQ":
                stack.extend(value)
    return n


path, count = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(count):
    start = time.perf_counter()
    with open(path, "rb") as f:
        elements = walk(pydicom.dcmread(f))
    times.append(time.perf_counter() - start)
print("%.6f %d" % (statistics.median(times), elements))
