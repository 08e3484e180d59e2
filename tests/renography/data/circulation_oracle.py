#!/usr/bin/env python3
"""Reference for the renography circulation fit, written from the model's description alone.

Reads a JSON list of cases from standard input; each case holds the blood curve from its
appearance on ("blood", 60 values), the kidney's first-pass curve ("measured", 60 values), the
counts of the kidney's ROI before the background correction ("raw", 60 values), the fit window
("fitStart", "fitEnd", whole seconds), the kidney's uptake constant ("uptake", per minute) and GFR
("gfr", ml/min), the parameters the workstation found ("found": delay, plateau, tail time,
seconds), and whether the height's profile is wanted ("profile").

The model: an impulse response of height D that ramps up over the second before the delay c,
holds for the plateau m and falls with the tail time tau, while the uptake (uptake / 60 per
second of blood) enters as the vessels empty; the kidney curve is the blood through it, sampled
every second. D is the least-squares height over every second point of the window, raised to
the uptake's share when it falls below it. The objective is the sum of the squared residuals over
the window, with 0 <= c <= fitEnd, 0.2 <= m, m + tau <= the window's length, and a wash-out: tau
at least 2 s. A response without a wash-out (tau held at 0.2 s, the blood's moving sum over the
plateau) is taken instead only where its objective lies below the best with a wash-out by more
than 9 noise units; a noise unit is the Poisson variance of the window's points (the model plus
what the background correction took off the counts, at least 1) weighted by the square of the
blood through the height-1 response.

Writes one JSON object per case: the objective at the parameters found, the lowest objective with
a wash-out and its parameters from many starts (bounded quasi-Newton with the sum constraint, and
a differential evolution of fixed seed), the lowest without one, whether the first pass shows no
wash-out, and the height at the parameters found and at the best. From the best fit, the numbers
a report gives: the filtration fraction (1.1 x the uptake over the renal plasma flow, 60 x the
height), the plasma flow (the GFR over the filtration fraction), the vascular transit (plateau +
tail time), and whether its shape describes a kidney (a wash-out, the delay off the window's end,
the height not raised to the uptake's share); the filtration fraction's range is judged by the
test with the workstation's SD. With "profile": the heights whose best objective (delay, plateau
and tail time free, a wash-out) lies within 3 noise units squared (9) of the objective at the
parameters found, from their height out, and the SD that range gives (the root mean square of its
two sides over 3).
"""
import json
import sys

import numpy as np
from scipy.optimize import differential_evolution, minimize

FLOOR = 0.2
WASH_OUT = 2.0
NO_WASH_OUT_LEVEL = 9.0
PROFILE_SDS = 3.0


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


def parts(case, p):
    """The blood through the height-1 response and the uptake's tail, over the 60 seconds."""
    blood = np.asarray(case["blood"], dtype=float)
    n = len(blood)
    c, m, tau = p
    if m < FLOOR or tau < FLOOR:
        return np.zeros(n), np.zeros(n)
    h, rise = impulse(c, m, tau, np.arange(n, dtype=float))
    level = case["uptake"] / 60.0 if case["uptake"] > 0 else 0.0
    return np.convolve(blood, h)[:n], level * np.convolve(blood, rise)[:n]


def model(case, p, raised=None):
    y = np.asarray(case["measured"], dtype=float)
    conv, tail = parts(case, p)
    level = case["uptake"] / 60.0 if case["uptake"] > 0 else 0.0
    f, e = case["fitStart"], case["fitEnd"]
    idx = np.arange(f, e + 1, 2)
    T = np.dot(conv[idx], conv[idx])
    height = np.dot(conv[idx], y[idx] - tail[idx]) / T if T > 0 else 0.0
    if T > 0 and height < level:
        height = level
        if raised is not None:
            raised.append(True)
    return conv * height + tail, height


def window(case):
    f, e = case["fitStart"], case["fitEnd"]
    return f, e, slice(f, e + 1), e - f + 1.0


def objective(case, p):
    y = np.asarray(case["measured"], dtype=float)
    out, _ = model(case, p)
    _, _, w, _ = window(case)
    return float(np.sum((y[w] - out[w]) ** 2))


def held_objective(case, p, height):
    """The objective of the curve of a height held (not fitted)."""
    y = np.asarray(case["measured"], dtype=float)
    conv, tail = parts(case, p)
    _, _, w, _ = window(case)
    return float(np.sum((y[w] - height * conv[w] - tail[w]) ** 2))


def penalised(fn, case, shortest):
    """fn inside the box; a point outside it is moved in and made the worse the farther out."""
    _, e, _, length = window(case)

    def inside(p):
        c = min(max(p[0], 0.0), float(e))
        m = max(p[1], FLOOR)
        tau = max(p[2], shortest)
        over = max(0.0, m + tau - length)
        m, tau = m - over / 2, tau - over / 2
        if m < FLOOR:
            tau -= FLOOR - m
            m = FLOOR
        if tau < shortest:
            m -= shortest - tau
            tau = shortest
        return (c, m, tau)

    def value(p):
        q = inside(p)
        outside = sum(abs(a - b) for a, b in zip(p, q))
        return fn(q) * (1.0 + 10.0 * outside)

    return value, inside


def fit(case):
    """The lowest objective with a wash-out, from many starts and a differential evolution."""
    _, e, _, length = window(case)
    shortest = min(WASH_OUT, length - FLOOR)
    value, inside = penalised(lambda q: objective(case, q), case, shortest)
    bounds = [(0.0, float(e)), (FLOOR, max(FLOOR, length - shortest)), (shortest, length - FLOOR)]
    best = None
    for c0 in np.linspace(0.0, float(e), 5):
        for m0 in (0.3, 3.0):
            for t0 in (shortest, 4.0):
                if m0 + t0 > length:
                    continue
                r = minimize(value, (c0, m0, t0), method="L-BFGS-B", bounds=bounds)
                if best is None or r.fun < best[0]:
                    best = (float(r.fun), [float(v) for v in inside(r.x)])
    r = differential_evolution(value, bounds, seed=7, tol=1e-10, maxiter=150, polish=True)
    if r.fun < best[0]:
        best = (float(r.fun), [float(v) for v in inside(r.x)])
    return best


def fit_without_wash_out(case):
    """The lowest objective with the tail held at the floor (delay and plateau free)."""
    _, e, _, length = window(case)

    def value(p):
        c = min(max(p[0], 0.0), float(e))
        m = min(max(p[1], FLOOR), length - FLOOR)
        return objective(case, (c, m, FLOOR)) * (1.0 + 10.0 * (abs(c - p[0]) + abs(m - p[1])))

    best = None
    for c0 in np.linspace(0.0, float(e), 7):
        for m0 in (0.5, 3.0, 8.0):
            r = minimize(value, (c0, m0), method="Nelder-Mead", options={"xatol": 1e-4, "fatol": 1e-6})
            if best is None or r.fun < best:
                best = float(r.fun)
    return best


def noise(case, p):
    """The Poisson variance of the window's points, weighted by the height's part of each."""
    out, _ = model(case, p)
    conv, _ = parts(case, p)
    y = np.asarray(case["measured"], dtype=float)
    raw = np.asarray(case["raw"], dtype=float)
    variance = np.maximum(1.0, out + np.maximum(0.0, raw - y))
    _, _, w, _ = window(case)
    g2 = conv[w] ** 2
    return float(np.dot(g2, variance[w]) / np.sum(g2)) if np.sum(g2) > 0 else 0.0


def profile(case, p):
    """The range of heights within the profile's threshold, from the height at p out."""
    _, height = model(case, p)
    base = objective(case, p)
    threshold = PROFILE_SDS**2 * noise(case, p)
    _, _, _, length = window(case)
    shortest = min(WASH_OUT, length - FLOOR)
    level = case["uptake"] / 60.0 if case["uptake"] > 0 else 0.0

    def best_at(H, starts):
        """The lowest objective at height H, minimised from the two lowest of the starts."""
        value, inside = penalised(lambda q: held_objective(case, q, H), case, shortest)
        best = None
        for s in sorted(starts, key=value)[:2]:
            r = minimize(value, s, method="Nelder-Mead", options={"xatol": 1e-4, "fatol": 1e-6, "maxiter": 4000})
            if best is None or r.fun < best[0]:
                best = (r.fun, list(inside(r.x)))
        return best

    def starts_from(q, q_height, H):
        ratio = q_height / H
        transit = (q[1] + q[2]) * ratio
        return [q, [q[0], q[1] * ratio, q[2] * ratio], [q[0], transit / 2, transit / 2],
                [q[0], transit / 4, 3 * transit / 4]]

    edges = []
    for side in (1, -1):
        # Out in steps of 0.04 of the height's logarithm, then the crossing halved six times.
        last = [float(v) for v in p]
        last_h, reached, passed = height, 0.0, None
        while reached < 1.6 and passed is None:
            u = min(1.6, reached + 0.04)
            H = height * np.exp(side * u)
            if side < 0 and H <= level * 1.001:
                break
            value, q = best_at(H, starts_from(last, last_h, H))
            if value - base > threshold:
                passed = u
            else:
                reached, last, last_h = u, q, H
        for _ in range(6 if passed is not None else 0):
            u = 0.5 * (reached + passed)
            H = height * np.exp(side * u)
            value, q = best_at(H, starts_from(last, last_h, H))
            if value - base > threshold:
                passed = u
            else:
                reached, last, last_h = u, q, H
        edges.append(reached if passed is None else 0.5 * (reached + passed))
    high = float(np.exp(edges[0]) - 1.0)
    low = float(1.0 - np.exp(-edges[1]))
    return {"low": 1.0 - low, "high": 1.0 + high, "sd": float(max(low, high) / PROFILE_SDS)}


def reported(case, p, no_wash_out):
    """The report's numbers of the fit p, and whether its shape describes a kidney."""
    raised = []
    _, height = model(case, p, raised)
    rpf = 60.0 * height
    ff = 1.1 * case["uptake"] / rpf if rpf > 0 else 0.0
    flow = case.get("gfr", 0.0) / ff if ff > 0 else 0.0
    at = 0.05
    describes = not raised and not no_wash_out and height > 0 and p[0] < case["fitEnd"] - at
    return {"ff": ff, "flow": flow, "vascular": float(p[1] + p[2]), "describes": bool(describes)}


def main():
    cases = json.load(sys.stdin)
    results = []
    for case in cases:
        found = case["found"]
        best, params = fit(case)
        without = fit_without_wash_out(case)
        no_wash_out = best - without > NO_WASH_OUT_LEVEL * noise(case, params)
        _, h_found = model(case, found)
        _, h_best = model(case, params)
        result = {
            "foundObjective": objective(case, found),
            "bestObjective": best,
            "best": params,
            "withoutWashOutObjective": without,
            "noWashOut": bool(no_wash_out),
            "foundHeight": h_found,
            "bestHeight": h_best,
            "bestReported": reported(case, params, no_wash_out),
        }
        if case.get("profile"):
            result["profile"] = profile(case, found)
        results.append(result)
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
