#!/usr/bin/python3
"""Reference numbers for the renography simulator, from numpy and scipy.

Reads a JSON list of cases on standard input, each with per-kidney lists (right, left) of
"rpf" (ml/min), "e" (extraction fraction), "uf" (urine flow, ml/min), "vp" and "vp2" (pelvic
volumes, ml), and writes a JSON list with, per case:

  lvk, b11, b22      the renal elimination rate and the negated eigenvalues of the plasma's
                     rate matrix [[-(Lvk + Lve), Lev], [Lve, -Lev]] (numpy.linalg.eigvals)
  t1, t2, mtt1, mtt2 per kidney: the transit times the urine flow and volumes give
  plasma             P(t) over 20 minutes in 10-second points, from the matrix exponential of
                     the rate matrix (scipy.linalg.expm), in per cent of H
  model              per kidney, the one-compartment kidney curve over 121 points (cumulative
                     uptake minus the outflow, by numerical integration), per cent of H
  H                  the common maximum of both kidney curves and the plasma, at least 10
  retention          per kidney, 100 x the fraction still in the kidney: one minus the
                     distribution function of a transit uniform over t1..t2 followed by one
                     pelvic compartment (or two of equal share), by numerical integration
  renogram           per kidney, the retention convolved with the plasma input whose first
                     point carries the bolus, the larger renogram peaking at 100 (numpy.convolve)

    echo '[{"rpf":[300,300],"e":[0.18,0.18],"uf":[2,2],"vp":[3,3],"vp2":[0,0]}]' | \
        /usr/bin/python3 tests/renography/data/renosim_oracle.py
"""
import json
import sys

import numpy as np
from scipy.integrate import quad
from scipy.linalg import expm

DOSIS, VPL, VCPL, VE, FI = 1.0e6, 3000.0, 1000.0, 5000.0, 1500.0
N = 120
T = np.arange(N + 1) / 6.0


def transit(uf, vp, vp2):
    t1 = 2.0 / uf + 1.5
    t2 = 3.0 / uf + 1.51
    if vp2 != 0:
        return t1, t2, 2 * vp / uf, 2 * vp2 / uf
    return t1, t2, vp / uf, 0.0


def cdf_one(t, t1, t2, mtt):
    """Fraction of a unit input that has left: transit uniform on t1..t2, then a pelvis of
    mean transit mtt (exponential)."""
    if t <= t1:
        return 0.0
    k = 1.0 / mtt
    val, _ = quad(lambda u: 1.0 - np.exp(-k * (t - u)), t1, min(t, t2), limit=200)
    return val / (t2 - t1)


def cdf_closed(v, t1, t2, k):
    """The same distribution function in closed form (vectorised), for the inner integrals."""
    v = np.asarray(v, dtype=float)
    g = np.zeros_like(v)
    mid = (v > t1) & (v <= t2)
    late = v > t2
    g[mid] = ((v[mid] - t1) - (1 - np.exp(-k * (v[mid] - t1))) / k) / (t2 - t1)
    g[late] = ((t2 - t1) + (np.exp(-k * (v[late] - t1)) - np.exp(-k * (v[late] - t2))) / k) / (t2 - t1)
    return g


def retention(t1, t2, mtt1, mtt2):
    # The model's limits: a transit span below 0.1 min is taken as 0.2, a pelvic MTT below 0.1 as 0.1.
    if t2 - t1 < 0.1:
        t2 = t1 + 0.2
    m1 = max(mtt1, 0.1)
    out = np.empty(N)
    for i in range(N):
        if mtt2 != 0:
            g = 0.5 * cdf_one(T[i], t1, t2, m1) + 0.5 * cdf_one(T[i], t1, t2, max(mtt2, 0.1))
        else:
            g = cdf_one(T[i], t1, t2, m1)
        out[i] = 100.0 * (1.0 - g)
    return out


def kidney_curve(K, c1, c2, c3, l1, l2, t1, t2, mtt):
    """U(t) - Z(t): U the cumulative uptake K (c1 + integral of the plasma), Z the uptake that
    has left (the distribution function convolved with dU). Zero where the model has no valid
    form (t1 < 1, no t2 > t1, a pelvic rate above 40 per minute)."""
    if mtt <= 0 or 1.0 / mtt > 40 or t1 < 1.0 or t2 <= t1:
        return np.zeros(N + 1)
    k = 1.0 / mtt

    def area(l, t):
        return t if l == 0 else (1 - np.exp(-l * t)) / l

    def plasma(s):
        return c2 * np.exp(-l1 * s) + c3 * np.exp(-l2 * s)

    out = np.empty(N + 1)
    for i, t in enumerate(T):
        u = K * (c1 + c2 * area(l1, t) + c3 * area(l2, t))
        z = 0.0
        if t > t1:
            z = K * c1 * cdf_closed([t], t1, t2, k)[0]
            pts = [p for p in (t - t2,) if 0 < p < t - t1]
            z += K * quad(lambda s: cdf_closed([t - s], t1, t2, k)[0] * plasma(s), 0, t - t1,
                          points=pts or None, limit=200)[0]
        out[i] = u - z
    return out


def run(case):
    rpf, e = np.array(case["rpf"], float), np.array(case["e"], float)
    lvk = float(np.sum(rpf * e) / VPL)
    lev, lve = FI / VE, FI / VPL
    A = np.array([[-(lvk + lve), lev], [lve, -lev]])
    b11, b22 = sorted((-np.linalg.eigvals(A)).real, reverse=True)
    p = np.array([(expm(A * t) @ np.array([DOSIS, 0.0]))[0] / VPL for t in T[:N]])
    # The plasma as amplitudes and rates for the kidney curves (C1 the bolus, C2/C3 the two
    # exponential parts): from the same eigen decomposition, checked against expm above.
    w, v = np.linalg.eig(A)
    coef = np.linalg.solve(v, np.array([DOSIS, 0.0]))
    parts = sorted(((-w[j].real, (v[0, j] * coef[j]).real / VPL) for j in range(2)), reverse=True)
    (l1, c2), (l2, c3) = parts
    assert np.allclose(c2 * np.exp(-l1 * T[:N]) + c3 * np.exp(-l2 * T[:N]), p, rtol=1e-9, atol=1e-9)
    c1 = DOSIS / VCPL

    res = {"lvk": lvk, "b11": float(b11), "b22": float(b22),
           "t1": [], "t2": [], "mtt1": [], "mtt2": [], "model": [], "retention": []}
    raw_models = []
    for k in range(2):
        t1, t2, m1, m2 = transit(case["uf"][k], case["vp"][k], case["vp2"][k])
        for key, val in (("t1", t1), ("t2", t2), ("mtt1", m1), ("mtt2", m2)):
            res[key].append(val)
        K = rpf[k] * e[k] / 106.0
        raw_models.append(kidney_curve(K, c1, c2, c3, l1, l2, t1, t2, m1))
        res["retention"].append(retention(t1, t2, m1, m2))
    H = max(10.0, raw_models[0][:N].max(), raw_models[1][:N].max(), p.max())
    res["H"] = H
    res["model"] = [list(m * 100.0 / H) for m in raw_models]
    scaled = p * 100.0 / H
    res["plasma"] = list(scaled)
    inp = scaled.copy()
    inp[0] = c1 + scaled[0] - DOSIS / VPL
    reno = [rpf[k] * e[k] / 106.0 * np.convolve(res["retention"][k], inp)[:N] / 6.0 for k in range(2)]
    peak = max(reno[0].max(), reno[1].max())
    if peak > 0:
        reno = [r * 100.0 / peak for r in reno]
    res["renogram"] = [list(r) for r in reno]
    res["retention"] = [list(r) for r in res["retention"]]
    return res


def main():
    cases = json.load(sys.stdin)
    json.dump([run(c) for c in cases], sys.stdout)


if __name__ == "__main__":
    main()
