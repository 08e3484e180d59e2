#!/usr/bin/env python3
"""Reference fit of a kidney's transport, written from the model's description alone.

The kidney takes up K times its input and keeps what it took up for a parenchymal transit
uniform between t1 and t2, then passes it through a pelvis emptying with mean transit `pelvis`
(minutes); a fraction f0 stays. What is left at a lag tau after a unit entered is the retention

    R(tau) = 1                        for tau <= t1
    R(tau) = 1 - (1 - f0) G(tau)      after, with
    G(tau) = [(tau - t1) - (1 - exp(-k (tau - t1))) / k] / (t2 - t1)             t1 < tau <= t2
    G(tau) = [(t2 - t1) + (exp(-k (tau - t1)) - exp(-k (tau - t2))) / k] / (t2 - t1)  tau > t2

with k = 1 / pelvis, and the kidney curve is  y(t) = v input(t) + K sum_j input(s_j) R(t - s_j) ds
(v 0 unless "vascular" is set: then the input itself, as blood in the kidney's vessels, is a
further free amplitude; with "vessels", the share of the input in the vessels at each grid lag,
the vascular part is v sum_j input(s_j) vessels(t - s_j) ds).

Reads a JSON list of cases from standard input, each with:
  "grid":    the input sampled at s_j = j * "step" minutes (a bolus is a single sample of
             area / step),
  "entered": optional, the share of the uptake that has entered at each grid lag (1 when absent),
  "t", "y":  the times (minutes) and values to fit,
  "vascular": whether v is fitted,
  "K":       optional, the uptake when it is given rather than fitted,
  "found":   optional, parameters found elsewhere (f0, t1, t2, pelvis; K given), whose residual
             is written too ("foundRms").
Fits t1, t2 and pelvis by least squares from several starts (t1 from 0.5, t2 > t1, pelvis from
0.1), K, f0 (and v), in which the curve is linear, by linear least squares at each step; writes
per case the best parameters, the spread t2 - t1 and the root-mean-square residual relative to
the curve's largest value.
"""
import json
import sys

import numpy as np
from scipy.optimize import least_squares


def transit(tau, t1, t2, pelvis):
    """G(tau): what has left of a unit that entered tau minutes ago."""
    k = 1.0 / pelvis
    g = np.zeros_like(tau)
    mid = (tau > t1) & (tau <= t2)
    g[mid] = ((tau[mid] - t1) - (1.0 - np.exp(-k * (tau[mid] - t1))) / k) / (t2 - t1)
    late = tau > t2
    g[late] = ((t2 - t1) + (np.exp(-k * (tau[late] - t1)) - np.exp(-k * (tau[late] - t2))) / k) / (t2 - t1)
    return g


class Case:
    """The fixed parts of a case: per time to fit, the input weighted by the share of the uptake
    entered at each lag, and the vascular column."""

    def __init__(self, case):
        grid = np.asarray(case["grid"], dtype=float)
        step = case["step"]
        t = np.asarray(case["t"], dtype=float)[:, None]
        n = len(grid)
        lags = t - np.arange(n)[None, :] * step
        index = np.floor(lags / step + 1e-9).astype(int)
        inside = index >= 0
        clipped = np.clip(index, 0, n - 1)
        entered = np.asarray(case["entered"], dtype=float) if "entered" in case else np.ones(n)
        self.weights = np.where(inside, grid[None, :] * entered[clipped], 0.0) * step
        self.lags = np.where(inside, lags, 0.0)
        self.uptake = self.weights.sum(axis=1)
        self.y = np.asarray(case["y"], dtype=float)
        self.K = case.get("K")
        self.vascular = None
        if case.get("vascular"):
            if "vessels" in case:
                vessels = np.asarray(case["vessels"], dtype=float)
                self.vascular = np.sum(np.where(inside, grid[None, :] * vessels[clipped], 0.0), axis=1) * step
            else:
                self.vascular = np.interp(case["t"], np.arange(n) * step, grid)

    def columns(self, t1, t2, pelvis):
        """The curve is K uptake - K (1 - f0) left + v vascular."""
        left = np.sum(self.weights * transit(self.lags, t1, t2, pelvis), axis=1)
        cols = [self.uptake, left] + ([self.vascular] if self.vascular is not None else [])
        return np.stack(cols, axis=1)

    def solve(self, t1, t2, pelvis):
        A = self.columns(t1, t2, pelvis)
        if self.K is None:
            c, *_ = np.linalg.lstsq(A, self.y, rcond=None)
            return c, A @ c - self.y
        # K given: what is left of it is the one unknown beside v.
        rest = self.y - self.K * A[:, 0]
        c, *_ = np.linalg.lstsq(A[:, 1:], rest, rcond=None)
        return np.concatenate(([self.K], c)), A[:, 1:] @ c - rest


def fit(case):
    c = Case(case)
    scale = max(np.max(np.abs(c.y)), 1e-12)

    def residuals(p):
        return c.solve(p[0], p[0] + p[1], p[2])[1] / scale

    best = None
    for p0 in ((1.5, 0.5, 0.7), (1.5, 2.0, 2.5), (3.0, 0.5, 2.5), (3.0, 2.0, 0.7)):
        r = least_squares(residuals, p0, bounds=([0.5, 0.01, 0.1], [15.0, 15.0, 20.0]), x_scale="jac", xtol=1e-12,
                          ftol=1e-12, gtol=1e-12)
        cost = float(np.sqrt(np.mean(r.fun ** 2)))
        if best is None or cost < best[0]:
            best = (cost, r.x)
    cost, p = best
    coef, _ = c.solve(p[0], p[0] + p[1], p[2])
    K = float(coef[0])
    found = {}
    if "found" in case:
        # The curve of parameters found elsewhere (f0, t1, t2, pelvis, with K given).
        f0, t1, t2, pelvis = case["found"]
        A = c.columns(t1, t2, pelvis)
        residual = c.K * A[:, 0] - c.K * (1.0 - f0) * A[:, 1] - c.y
        found = {"foundRms": float(np.sqrt(np.mean((residual / scale) ** 2)))}
    return {
        **found,
        "K": K,
        "f0": float(1.0 + coef[1] / K) if K != 0.0 else 0.0,
        "t1": float(p[0]),
        "t2": float(p[0] + p[1]),
        "spread": float(p[1]),
        "pelvis": float(p[2]),
        "v": float(coef[2]) if c.vascular is not None else 0.0,
        "rms": cost,
    }


def main():
    cases = json.load(sys.stdin)
    json.dump([fit(c) for c in cases], sys.stdout)


if __name__ == "__main__":
    main()
