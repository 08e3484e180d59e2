#!/usr/bin/env python3
"""The exhaustive motion search of motion correction, vectorised in numpy: the reference that
the motion benchmark times beside our search and that the tests compare shifts with.

    motion_search.py FRAMES W H COUNT X0 Y0 X1 Y1 REF FIRST LAST [fft]

FRAMES is a file of COUNT frames of W x H little-endian int16 pixels. For every frame FIRST ..
LAST but REF: of the shifts dx, dy from -30 to 29 (dy outer, dx inner) the first with the
largest Pearson correlation above 0 between frame REF and the frame moved by (dx, dy) (pixel
(x, y) moved to (x + dx, y + dy), zeros where nothing lands), over the box X0..X1 x Y0..Y1; a
frame without one takes the shift of the frame searched before it ((0, 0) for the first).

The products with the reference are summed window by window (np.tensordot, the tests' oracle),
or with "fft" as a numpy user would write it: one FFT cross-correlation of each frame with the
reference (the benchmark's reference), at the padded frame's size rounded up to one the FFT is
fast at; both give the same shifts.

Prints the seconds the search took, then one line per frame: "frame found dx dy correlation".
"""
import sys
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

S = 30  # shifts -30 .. 29


def search(stack, ref, box, first, last, fft=False):
    count, h, w = stack.shape
    x0, y0, x1, y1 = box
    bw, bh = x1 - x0 + 1, y1 - y0 + 1
    n = bw * bh
    R = stack[ref - 1, y0:y1 + 1, x0:x1 + 1].astype(np.float64)
    sr, srr = R.sum(), (R * R).sum()
    nvr = n * srr - sr * sr
    shifts = np.arange(-S, S)
    # The window of shift (dx, dy) starts at (y0 - dy, x0 - dx) of the frame padded by S.
    rows = y0 + S - shifts[:, None]
    cols = x0 + S - shifts[None, :]
    hp, wp = h + 2 * S, w + 2 * S
    if fft:
        # The padded frame's own size (188 for 128 pixels) has a prime factor of 47, which
        # slows every transform down against the next 5-smooth size (192); the extra
        # zeros change no product, as no window reaches past the padded frame.
        from scipy.fft import next_fast_len
        size = (next_fast_len(hp, real=True), next_fast_len(wp, real=True))
        # The reference's spectrum once: C[u, v] = sum R[y, x] P[y + u, x + v] for every window
        # start (u, v) of the padded frame; the windows of the shifts never wrap around.
        RF = np.conj(np.fft.rfft2(R, s=size))
    results = []
    previous = (0, 0)
    for i in range(first, last + 1):
        if i == ref:
            continue
        P = np.zeros((h + 2 * S, w + 2 * S))
        P[S:S + h, S:S + w] = stack[i - 1]
        # Sums of every window from integral images of the frame and of its squares.
        I1 = np.zeros((h + 2 * S + 1, w + 2 * S + 1))
        I2 = np.zeros_like(I1)
        I1[1:, 1:] = P.cumsum(0).cumsum(1)
        I2[1:, 1:] = (P * P).cumsum(0).cumsum(1)

        def window_sums(I):
            return I[rows + bh, cols + bw] - I[rows, cols + bw] - I[rows + bh, cols] + I[rows, cols]

        sm, smm = window_sums(I1), window_sums(I2)
        # Products with the reference, one shift in y at a time: windows [a, b] are the shifts
        # dy = -30 + a, dx = -30 + b.
        if fft:
            C = np.fft.irfft2(np.fft.rfft2(P, s=size) * RF, s=size)
            srm = C[rows, cols]
        else:
            region = P[y0 + 1:y0 + 2 * S + bh, x0 + 1:x0 + 2 * S + bw]
            win = sliding_window_view(region, (bh, bw))[::-1, ::-1]
            srm = np.empty((2 * S, 2 * S))
            for a in range(2 * S):
                srm[a] = np.tensordot(win[a], R, axes=([1, 2], [0, 1]))
        nc = n * srm - sr * sm
        nvm = n * smm - sm * sm
        ok = (nvm > 0) & (nvr > 0)
        corr = np.zeros_like(nc)
        corr[ok] = nc[ok] / np.sqrt(nvm[ok] * nvr)
        k = int(np.argmax(corr))
        if corr.flat[k] > 0:
            shift, found = (int(shifts[k % (2 * S)]), int(shifts[k // (2 * S)])), 1
        else:
            shift, found = previous, 0
        previous = shift
        results.append((i, found, shift[0], shift[1], float(corr.flat[k]) if found else 0.0))
    return results


def main():
    path = sys.argv[1]
    w, h, count, x0, y0, x1, y1, ref, first, last = map(int, sys.argv[2:12])
    stack = np.fromfile(path, dtype='<i2', count=w * h * count).reshape(count, h, w)
    start = time.perf_counter()
    fft = len(sys.argv) > 12 and sys.argv[12] == 'fft'
    results = search(stack, ref, (x0, y0, x1, y1), first, last, fft)
    seconds = time.perf_counter() - start
    print('%.6f' % seconds)
    for r in results:
        print('%d %d %d %d %.17g' % r)


if __name__ == '__main__':
    main()
