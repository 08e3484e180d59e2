#!/usr/bin/python3
"""Reference numbers for the numerical library, from numpy and scipy.

Prints, for each case, its inputs and the references as "key: values" lines after a
"case NAME" line. The tests of tests/numerics run this script and read both from its output,
so the data live in one place (here). Fixed seeds: the output never changes between runs.

    /usr/bin/python3 tests/numerics/data/numerics_oracle.py
"""
import sys
import numpy as np
from scipy.optimize import curve_fit

out = []


def case(name):
    out.append("case " + name)


def put(key, values):
    values = np.atleast_1d(np.asarray(values, dtype=np.float64)).ravel()
    out.append(key + ": " + " ".join(repr(float(v)) for v in values))


rng = np.random.default_rng(20260321)

# ---- Cholesky inverse and solve ---------------------------------------------------------
for n in (1, 3, 5):
    m = rng.standard_normal((n, n))
    a = m @ m.T + n * np.eye(n)          # symmetric positive definite, well conditioned
    a = a.astype(np.float32).astype(np.float64)
    b = rng.standard_normal((n, 2)).astype(np.float32).astype(np.float64)
    case("chol%d" % n)
    put("n", n)
    put("a", a)
    put("inv", np.linalg.inv(a))
    put("b", b)
    put("x", np.linalg.solve(a, b))

# ---- sums of exponentials (expfit), curve_fit with sigma = 1/sqrt(w) ----------------------


def exps(nexp, const):
    def f(x, *p):
        y = np.zeros_like(x)
        for j in range(nexp):
            y = y + p[j] * np.exp(p[nexp + j] * x)
        if const:
            y = y + p[2 * nexp]
        return y
    return f


def expcase(name, x, y, w, nexp, const, start_rates, start_amps):
    # The inputs are float32 values (what the routine receives); the fit runs in float64.
    x, y, w = (np.asarray(v, np.float32).astype(np.float64) for v in (x, y, w))
    use = w > 0
    f = exps(nexp, const)
    p0 = list(start_amps) + list(start_rates) + ([0.0] if const else [])
    p, _ = curve_fit(f, x[use], y[use], p0=p0, sigma=1.0 / np.sqrt(w[use]), absolute_sigma=True,
                     maxfev=200000, xtol=1e-14, ftol=1e-14)
    case(name)
    put("x", x)
    put("y", y)
    put("w", w)
    put("nexp", nexp)
    put("nlin", nexp + (1 if const else 0))
    put("start", start_rates)
    put("amp", list(p[:nexp]) + ([p[2 * nexp]] if const else []))
    put("rate", p[nexp:2 * nexp])
    put("ssr", np.sum(w * (y - f(x, *p)) ** 2))


# A plasma-like curve over 20 minutes in 10-second steps, counts with Poisson-like noise,
# weights 1/y; the first and a middle stretch weighted 0.
x = np.arange(120) / 6.0
clean = 900.0 * np.exp(-0.45 * x) + 350.0 * np.exp(-0.03 * x)
y = np.round(clean + np.sqrt(clean) * rng.standard_normal(x.size), 1)
w = 1.0 / y
w[0] = 0.0
w[40:45] = 0.0
expcase("expfit_biexp", x.astype(np.float32), y.astype(np.float32), w.astype(np.float32), 2, False,
        [-0.3, -0.05], [500.0, 500.0])
# One exponential and a constant background, unit weights.
x = np.arange(40, dtype=np.float64)
y = 200.0 * np.exp(-0.12 * x) + 40.0 + 3.0 * rng.standard_normal(x.size)
expcase("expfit_const", x.astype(np.float32), y.astype(np.float32), np.ones(x.size, np.float32), 1, True,
        [-0.05], [100.0])

# ---- gamma variate: weighted linear least squares of ln y on (ln(t - t0), t - t0) -------------


def gamcase(name, t, y, t0, first, last):
    t, y = (np.asarray(v, np.float32).astype(np.float64) for v in (t, y))
    tt = t[first:last + 1].astype(np.float64)
    yy = y[first:last + 1].astype(np.float64)
    use = (yy > 0) & (tt > t0)
    tt, yy = tt[use], yy[use]
    u = tt - t0
    X = np.column_stack([np.ones(u.size), np.log(u), u])
    W = np.diag(yy)
    xtwx = X.T @ W @ X
    coef = np.linalg.solve(xtwx, X.T @ W @ np.log(yy))
    r = np.log(yy) - X @ coef
    s2 = np.sum(yy * r ** 2) / (np.sum(yy) * (yy.size - 3)) if yy.size > 3 else 0.0
    cov = np.linalg.inv(xtwx) * s2        # covariance of (ln K, alpha, c); 1/beta = -c
    case(name)
    put("t", t)
    put("y", y)
    put("t0", t0)
    put("first", first)
    put("last", last)
    put("K", np.exp(coef[0]))
    put("alpha", coef[1])
    put("rbeta", -coef[2])
    put("sd", np.sqrt(s2))
    put("salpha", np.sqrt(cov[1, 1]))
    put("srbeta", np.sqrt(cov[2, 2]))
    put("cov", -cov[1, 2])


t = np.arange(60, dtype=np.float64)
t0 = 6.5
u = np.clip(t - t0, 0, None)
clean = 40.0 * u ** 2.2 * np.exp(-u / 3.1)
noisy = np.maximum(clean * (1.0 + 0.05 * rng.standard_normal(t.size)), 0.0)
noisy[20] = -3.0                           # a negative point is left out
gamcase("gamv_noisy", t.astype(np.float32), noisy.astype(np.float32), t0, 4, 30)

print("\n".join(out))
sys.stdout.flush()
