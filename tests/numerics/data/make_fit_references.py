#!/usr/bin/python3
"""Reference numbers for the fitting library, computed with scipy.

Writes fit_references.txt next to this script: for each case its inputs and scipy's
results, one "key: values" line each, cases separated by a "case NAME" line. The test reads
the inputs from the same file, so the data live in one place (here).

    /usr/bin/python3 tests/numerics/data/make_fit_references.py
"""
import os
import numpy as np
from scipy.interpolate import make_lsq_spline
from scipy.optimize import curve_fit
from scipy.stats import linregress

out = []


def put(key, values):
    values = np.atleast_1d(np.asarray(values, dtype=np.float64)).ravel()
    out.append(key + ": " + " ".join(repr(float(v)) for v in values))


# Fixed pseudo-noise so the file never changes between runs.
rng = np.random.default_rng(20261214)

# ---- bi-exponential plasma curve, weighted --------------------------------------------
out.append("case biexp")
t = np.array([5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 240, 300], dtype=float)
true = (3000.0, -0.08, 1500.0, -0.006)
y = true[0] * np.exp(true[1] * t) + true[2] * np.exp(true[3] * t)
sig = 0.02 * y + 5.0
y = y + sig * rng.standard_normal(t.size)
p0 = (3750.0, -0.1, 2000.0, -0.01)


def biexp(x, p1, p2, p3, p4):
    return p1 * np.exp(p2 * x) + p3 * np.exp(p4 * x)


p, cov = curve_fit(biexp, t, y, p0=p0, sigma=sig, absolute_sigma=True, maxfev=20000)
put("x", t)
put("y", y)
put("sig", sig)
put("p0", p0)
put("p", p)
put("cov", cov)
put("chisq", np.sum(((y - biexp(t, *p)) / sig) ** 2))

# ---- single exponential with its exponent held fixed ------------------------------------
out.append("case fixedexponent")
t = np.arange(1.0, 11.0)
y = 500.0 * np.exp(-0.05 * t) * (1.0 + 0.01 * rng.standard_normal(t.size))
sig = np.full(t.size, 4.0)
q = -0.05
p, cov = curve_fit(lambda x, a: a * np.exp(q * x), t, y, p0=(300.0,), sigma=sig, absolute_sigma=True)
put("x", t)
put("y", y)
put("sig", sig)
put("p0", (300.0, q))
put("p", (p[0], q))
put("cov", [[cov[0, 0], 0.0], [0.0, 0.0]])

# ---- straight lines -------------------------------------------------------------------
out.append("case weightedline")
x = np.array([0.0, 1.0, 2.5, 4.0, 5.5, 7.0, 9.0])
y = 1.5 + 0.75 * x + np.array([0.3, -0.2, 0.25, -0.4, 0.1, 0.35, -0.15])
sig = np.array([0.5, 0.2, 1.0, 0.4, 0.3, 2.0, 0.6])
b, a = np.polyfit(x, y, 1, w=1.0 / sig)  # polyfit weights multiply the residuals
put("x", x)
put("y", y)
put("sig", sig)
put("a", a)
put("b", b)
put("chisq", np.sum(((y - a - b * x) / sig) ** 2))

out.append("case unweightedline")
lr = linregress(x, y)
put("x", x)
put("y", y)
put("a", lr.intercept)
put("b", lr.slope)
put("chisq", np.sum((y - lr.intercept - lr.slope * x) ** 2))

# LinearRegression: a weighted line over float arrays with its error measures.
out.append("case linearregression")
w = np.array([1.0, 2.0, 0.5, 1.0, 3.0, 1.0, 0.25])
slope, _ = np.polyfit(x, y, 1, w=np.sqrt(w))
xm = np.average(x, weights=w)
ym = np.average(y, weights=w)
r = y - (ym + slope * (x - xm))
n = x.size
s = np.sqrt(np.sum(w * r * r) / (n - 2))
put("x", x)
put("y", y)
put("w", w)
put("result", (xm, ym, slope, s, s / np.sqrt(n), s / np.sqrt(np.sum(w * (x - xm) ** 2))))

# ---- weighted cubic B-splines ---------------------------------------------------------
# The fitted curve sampled at the integer abscissae; scipy's weights multiply the residuals,
# ours multiply their squares.
for name, boundaries in (("spline4", [0.0, 9.0, 20.0, 31.0, 39.0]),
                         ("spline20", list(np.linspace(0.0, 39.0, 21)))):
    out.append("case " + name)
    x = np.arange(40, dtype=float)
    y = 100.0 + 60.0 * np.sin(x / 6.0) + 8.0 * rng.standard_normal(x.size)
    w = np.ones(x.size)
    w[[7, 25]] = 25.0
    w[[3, 30]] = 0.0  # left out
    keep = w > 0
    tk = np.r_[[boundaries[0]] * 3, boundaries, [boundaries[-1]] * 3]
    spl = make_lsq_spline(x[keep], y[keep], tk, k=3, w=np.sqrt(w[keep]))
    put("x", x)
    put("y", y)
    put("w", w)
    put("boundaries", boundaries)
    put("yfit", spl(x))
    put("residual", np.sum(w[keep] * (y[keep] - spl(x[keep])) ** 2))
    put("coef", spl.c)

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fit_references.txt"), "w") as f:
    f.write("# made by make_fit_references.py with scipy; do not edit\n")
    f.write("\n".join(out) + "\n")
