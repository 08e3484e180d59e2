#!/usr/bin/env python3
"""Reference for the renography circulation fit, written from the model's description alone.

Reads a JSON list of cases from standard input; each case holds the blood curve from its
appearance on ("blood", 60 values), the kidney's first-pass curve ("measured", 60 values), the fit
window ("fitStart", "fitEnd", whole seconds), the kidney's uptake constant ("uptake", per minute)
and GFR ("gfr", ml/min), and the parameters the workstation found ("found": delay, plateau, tail
time, seconds).

The model: an impulse response of height D that ramps up over the second before the delay c,
holds for the plateau m and falls with the tail time tau, while the uptake (uptake / 60 per
second of blood) enters as the vessels empty; the kidney curve is the blood through it, sampled
every second. D is the least-squares height over every second point of the window, raised to
the uptake's share when it falls below it. The fit minimises the squared residuals over the
window with 0 <= c <= fitEnd, 0.2 <= m, tau and m + tau <= the window's length.

Writes one JSON object per case: the objective at the parameters found, the lowest objective
and its parameters from many starts (bounded quasi-Newton with the sum constraint, and a
differential evolution of fixed seed), and the height at both. From the best fit, the numbers a
report gives: the filtration fraction (1.1 x the uptake over the renal plasma flow, 60 x the
height), the plasma flow (the GFR over the filtration fraction), the vascular transit (plateau +
tail time), and whether such a fit describes a kidney (a filtration fraction of 10 to 60 %, a
wash-out: the tail time off its floor, the delay off the window's end, the height not raised to
the uptake's share).
"""
import json
import sys

import numpy as np
from scipy.optimize import differential_evolution, minimize

FLOOR = 0.2


def impulse(c, m, tau, lags):
    """Height-1 impulse response without its tail level, and the share of the uptake entered."""
    h = np.zeros_like(lags)
    rise = np.zeros_like(lags)
    ramp = (lags >= c - 1.0) & (lags <= c)
    h[ramp] = 1.0 - (c - lags[ramp])
    plateau = (lags > c) & (lags <= c + m)
    h[plateau] = 1.0
    after = lags > c + m
    e = np.exp(-(lags[after] - c - m) / tau)
    h[after] = e
    rise[after] = 1.0 - e
    return h, rise


def model(case, p, raised=None):
    blood = np.asarray(case["blood"], dtype=float)
    y = np.asarray(case["measured"], dtype=float)
    n = len(blood)
    c, m, tau = p
    if m < FLOOR or tau < FLOOR:
        return np.zeros(n), 0.0
    lags = np.arange(n, dtype=float)
    h, rise = impulse(c, m, tau, lags)
    conv = np.convolve(blood, h)[:n]
    level = case["uptake"] / 60.0 if case["uptake"] > 0 else 0.0
    tail = level * np.convolve(blood, rise)[:n]
    f, e = case["fitStart"], case["fitEnd"]
    idx = np.arange(f, e + 1, 2)
    T = np.dot(conv[idx], conv[idx])
    height = np.dot(conv[idx], y[idx] - tail[idx]) / T if T > 0 else 0.0
    if T > 0 and height < level:
        height = level
        if raised is not None:
            raised.append(True)
    return conv * height + tail, height


def objective(case, p):
    y = np.asarray(case["measured"], dtype=float)
    out, _ = model(case, p)
    f, e = case["fitStart"], case["fitEnd"]
    return float(np.sum((y[f : e + 1] - out[f : e + 1]) ** 2))


def fit(case):
    f, e = case["fitStart"], case["fitEnd"]
    length = e - f + 1.0
    bounds = [(0.0, float(e)), (FLOOR, length - FLOOR), (FLOOR, length - FLOOR)]

    def penalised(p):
        over = max(0.0, p[1] + p[2] - length)
        return objective(case, (p[0], p[1] - over / 2, p[2] - over / 2)) * (1.0 + 10.0 * over)

    best = None
    for c0 in np.linspace(0.0, float(e), 5):
        for m0 in (0.3, 3.0):
            for t0 in (0.3, 3.0):
                if m0 + t0 > length:
                    continue
                r = minimize(penalised, (c0, m0, t0), method="L-BFGS-B", bounds=bounds)
                if best is None or r.fun < best[0]:
                    best = (float(r.fun), [float(v) for v in r.x])
    r = differential_evolution(penalised, bounds, seed=7, tol=1e-10, maxiter=150, polish=True)
    if r.fun < best[0]:
        best = (float(r.fun), [float(v) for v in r.x])
    return best


def reported(case, p):
    """The report's numbers of the fit p, and whether it describes a kidney."""
    raised = []
    _, height = model(case, p, raised)
    rpf = 60.0 * height
    ff = 1.1 * case["uptake"] / rpf if rpf > 0 else 0.0
    flow = case.get("gfr", 0.0) / ff if ff > 0 else 0.0
    at = 0.05
    describes = (
        not raised
        and 0.10 <= ff <= 0.60
        and p[2] > FLOOR + at
        and p[0] < case["fitEnd"] - at
    )
    return {"ff": ff, "flow": flow, "vascular": float(p[1] + p[2]), "describes": bool(describes)}


def main():
    cases = json.load(sys.stdin)
    results = []
    for case in cases:
        found = case["found"]
        best, params = fit(case)
        _, h_found = model(case, found)
        _, h_best = model(case, params)
        results.append(
            {
                "foundObjective": objective(case, found),
                "bestObjective": best,
                "best": params,
                "foundHeight": h_found,
                "bestHeight": h_best,
                "bestReported": reported(case, params),
            }
        )
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
