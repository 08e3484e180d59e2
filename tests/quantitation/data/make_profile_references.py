#!/usr/bin/python3
"""A 64 x 128 (columns x rows) frame of signed 16-bit pixels and the count profiles of bands of
it, summed with numpy as the reference for the profile dialog. Writes next to this script:

  profile_fixture.raw       the frame, row after row, int16 little-endian (64 x 128 x 2 bytes)
  profile_references.txt    one line per band: "H first last v0 v1 ..." for the rows first..last
                            summed per column (64 values), "V first last v0 ..." for the
                            columns first..last summed per row (128 values); both ends included

    /usr/bin/python3 tests/quantitation/data/make_profile_references.py
"""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 64, 128

rng = np.random.default_rng(20261214)
frame = rng.integers(-300, 3000, size=(HEIGHT, WIDTH), dtype=np.int64)
frame[:, 20] = 32000          # a hot column: sums far beyond 16 bits
frame[70, :] = -32000         # a cold row: negative pixels lower the sums
frame = frame.astype("<i2")
frame.tofile(os.path.join(HERE, "profile_fixture.raw"))

# The bands the tests place: the initial five rows or columns around the middle, and the bands
# after the drags the tests make.
BANDS = [("H", 62, 66), ("H", 62, 69), ("H", 66, 72), ("V", 30, 34), ("V", 28, 32), ("V", 27, 34)]
with open(os.path.join(HERE, "profile_references.txt"), "w") as out:
    for kind, first, last in BANDS:
        data = frame.astype(np.int64)
        sums = data[first:last + 1, :].sum(axis=0) if kind == "H" else data[:, first:last + 1].sum(axis=1)
        out.write("%s %d %d %s\n" % (kind, first, last, " ".join(str(int(s)) for s in sums)))
