#!/usr/bin/python3
"""Reference fits of the ejection-fraction curve, written to efcurve_references.txt.

The curve in percent of ED is fitted by a weighted least-squares cubic spline with interior
knots every 4 frames and the last boundary at frame n - 1 (abscissa = frame - 1); the ED and
ES points weigh 25, the others 1. scipy weighs residuals by w (squared), so it is given
sqrt(weight). Fitted values below 0 become 0.
"""
import numpy as np
from scipy.interpolate import LSQUnivariateSpline


def case(out, name, y, ed, es):
    n = len(y)
    k = n // 4
    bounds = [min(4 * j, n - 1) for j in range(k + 1)]
    x = np.arange(n, dtype=float)
    w = np.ones(n)
    w[ed - 1] = 25.0
    w[es - 1] = 25.0
    s = LSQUnivariateSpline(x, np.asarray(y, dtype=float), bounds[1:-1], w=np.sqrt(w),
                            bbox=[bounds[0], bounds[-1]], k=3)
    fit = np.maximum(s(x), 0.0)
    out.write(f"case {name}\n")
    out.write("curve: " + " ".join(repr(float(v)) for v in y) + "\n")
    out.write(f"edes: {ed} {es}\n")
    out.write("knots: " + " ".join(str(b) for b in bounds) + "\n")
    out.write("fit: " + " ".join(repr(float(v)) for v in fit) + "\n")


def main():
    rng = np.random.default_rng(7)
    with open(__file__.replace("make_efcurve_references.py", "efcurve_references.txt"), "w") as out:
        out.write("# made by make_efcurve_references.py with scipy; do not edit\n")
        f = np.arange(16)
        c16 = 100 - 45 * (1 - np.cos(2 * np.pi * f / 16)) / 2 + rng.normal(0, 2.0, 16)
        c16 = np.round(c16 * 100 / c16.max(), 4)
        case(out, "sixteen", list(c16), int(np.argmax(c16)) + 1, int(np.argmin(c16)) + 1)
        # A curve that dips below 0 between frames: the fit is cut at 0.
        c9 = [100.0, 60.0, 5.0, 0.5, 0.0, 0.2, 8.0, 70.0, 99.0]
        case(out, "nine_dip", c9, 1, 5)


if __name__ == "__main__":
    main()
