#!/usr/bin/python3
"""Reference numbers for the numerical library, from numpy and scipy.

Prints, for each case, its inputs and the references as "key: values" lines after a
"case NAME" line. The tests of tests/numerics run this script and read both from its output,
so the data live in one place (here). Fixed seeds: the output never changes between runs.

    /usr/bin/python3 tests/numerics/data/numerics_oracle.py
"""
import sys
import numpy as np
from scipy.integrate import quad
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


# ---- kidney model family ------------------------------------------------------------------
# Kidney curves (types 1, 2, 12): out(t) = U(t) - (1 - f0) Z(t) with
#   U(t) = K (C1 + integral of P over 0..t),  P(s) = C2 exp(-l1 s) + C3 exp(-l2 s),
#   Z(t) = integral of G(t - s) dU(s) = K C1 G(t) + K integral over 0..t of G(t - s) P(s) ds,
# both integrals by scipy quad; G of the transit uniform over t1..t2 followed by a pelvis of
# rate k, itself checked against a quadrature of its definition.
f32 = lambda v: float(np.float32(v))
x_axis = np.zeros(120, np.float32)
x_axis[0] = np.float32((60.0 - 18.0) / 60.0)
for i in range(1, 120):
    x_axis[i] = x_axis[i - 1] + np.float32(1.0 / 6.0)
plasma = dict(C1=f32(40.0), C2=f32(250.0), C3=f32(90.0), l1=f32(0.5), l2=f32(0.02))
samples = list(range(0, 120, 5)) + [119]


def g_closed(k, t1, t2, u):
    if u <= t1:
        return 0.0
    if u <= t2:
        return ((u - t1) - (1.0 - np.exp(-k * (u - t1))) / k) / (t2 - t1)
    return ((t2 - t1) + (np.exp(-k * (u - t1)) - np.exp(-k * (u - t2))) / k) / (t2 - t1)


def g_quad(k, t1, t2, u):
    # A parenchymal transit time tau uniform over t1..t2, then exponential pelvic transit.
    if u <= t1:
        return 0.0
    hi = min(u, t2)
    v, _ = quad(lambda tau: 1.0 - np.exp(-k * (u - tau)), t1, hi, epsabs=1e-13, epsrel=1e-12)
    return v / (t2 - t1)


def kidney_curve(K, f0, t1, t2, comps):
    """comps: list of (share, k)."""
    C1, C2, C3, l1, l2 = (plasma[k] for k in ("C1", "C2", "C3", "l1", "l2"))
    P = lambda s: C2 * np.exp(-l1 * s) + C3 * np.exp(-l2 * s)
    G = lambda u: sum(sh * g_closed(k, t1, t2, u) for sh, k in comps)
    vals = []
    for i in samples:
        t = float(x_axis[i])
        U = K * (C1 + quad(P, 0.0, t, epsabs=1e-12, epsrel=1e-12)[0])
        if t <= t1:
            vals.append(U)
            continue
        pts = [p for p in (t - t2, t - t1) if 0.0 < p < t]
        conv = quad(lambda s: G(t - s) * P(s), 0.0, t, points=pts or None, epsabs=1e-12, epsrel=1e-12,
                    limit=200)[0]
        Z = K * C1 * G(t) + K * conv
        vals.append(U - (1.0 - f0) * Z)
    return vals


# The closed form of G used above agrees with the quadrature of its definition.
for k, t1, t2 in ((1.0 / 1.5, 2.0, 3.0), (0.25, 1.5, 4.0)):
    for u in np.linspace(0.0, 20.0, 41):
        assert abs(g_closed(k, t1, t2, u) - g_quad(k, t1, t2, u)) < 1e-10, (k, t1, t2, u)


def model_case(name, kind, p, want, **extra):
    case(name)
    put("type", kind)
    put("p", p)
    put("x", x_axis)
    put("samples", samples)
    for key, v in plasma.items():
        put(key, v)
    for key, v in extra.items():
        put(key, v)
    put("want", want)


K_uc, K_tu = f32(0.05), f32(0.03)
p = [f32(0.05), f32(2.0), f32(3.0), f32(1.5)]
model_case("model2", 2, p, kidney_curve(K_uc, p[0], p[1], p[2], [(1.0, 1.0 / p[3])]),
           uptakeConstant=K_uc, transportUptake=K_tu)
# A pelvic MTT of 1/l1 meets the plasma rate: the rate moves up by 0.001.
p = [f32(0.1), f32(1.5), f32(2.5), f32(2.0)]
model_case("model2_shift", 2, p, kidney_curve(K_uc, p[0], p[1], p[2], [(1.0, f32(0.5 + 0.001))]),
           uptakeConstant=K_uc, transportUptake=K_tu)
p = [f32(0.08), f32(2.2), f32(3.4), f32(1.2), f32(4.0), f32(0.3)]
model_case("model12", 12, p,
           kidney_curve(K_uc, p[0], p[1], p[2], [(1.0 - p[5], f32(1.0 / p[3])), (p[5], 1.0 / p[4])]),
           uptakeConstant=K_uc, transportUptake=K_tu)
stored = dict(fraction=f32(0.07), t1=f32(1.8), t2=f32(2.9))
p = [f32(0.9)]
model_case("model1", 1, p, kidney_curve(K_uc, stored["fraction"], stored["t1"], stored["t2"], [(1.0, f32(1.0 / p[0]))]),
           uptakeConstant=K_uc, transportUptake=K_tu, **stored)


# Retention functions (types 3, 4, 13): 1 - (1 - f0) G(t), G by quadrature of its definition,
# with t2 = t1 + 0.2 when t2 - t1 < 0.1 and pelvic MTTs of at least 0.1.
def retention(p, comps):
    f0, t1, t2 = p[0], p[1], p[2]
    if t2 - t1 < 0.1:
        t2 = t1 + 0.2
    vals = []
    for i in samples:
        t = float(x_axis[i])
        g = sum(sh * g_quad(1.0 / max(mtt, 0.1), t1, t2, t) for sh, mtt in comps)
        vals.append(1.0 - (1.0 - f0) * g)
    return vals


p = [f32(0.05), f32(2.0), f32(3.0), f32(1.5)]
model_case("model3", 3, p, retention(p, [(1.0, p[3])]))
p = [f32(0.2), f32(2.0), f32(2.05), f32(1.0)]
model_case("model3_narrow", 3, p, retention(p, [(1.0, p[3])]))
p = [f32(0.05), f32(2.0), f32(3.0), f32(1.5), f32(3.0)]
model_case("model4", 4, p, retention(p, [(0.5, p[3]), (0.5, p[4])]))
p = [f32(0.1), f32(2.0), f32(3.5), f32(0.05), f32(2.5), f32(0.4)]
model_case("model13", 13, p, retention(p, [(1.0 - p[5], p[3]), (p[5], p[4])]))

# Direct formulas: type 0 (hyperbola), type 5 (gamma variate in peak form).
p = [f32(100.0), f32(3.0)]
model_case("model0", 0, p, [p[0] * float(x_axis[i]) / (float(x_axis[i]) + p[1]) for i in samples])
x_sec = np.arange(120, dtype=np.float32)
p = [f32(5.0), f32(8.0), f32(12.0), f32(250.0)]
beta = p[2] - p[1]
alpha = p[1] / beta
g5 = [p[3] * (x - p[0]) ** alpha * np.exp(-(x - p[0]) / beta) / (p[1] ** alpha * np.exp(-p[1] / beta))
      if x > p[0] else 0.0 for x in x_sec.astype(np.float64)]
case("model5")
put("type", 5)
put("p", p)
put("x", x_sec)
put("samples", list(range(120)))
put("want", g5)

# First-pass types 6 to 8 on the 1-second axis: the impulse response h (a one-second ramp at the
# delay, a plateau, a tail decaying to the level B), convolved with the blood curve; type 7 scales
# it to the measured curve by least squares over every second point of the fit window.
blood = np.zeros(60)
tb = np.arange(60.0)
blood[3:] = 900.0 * ((tb[3:] - 3.0) / 7.0) ** 2.0 * np.exp(-(tb[3:] - 3.0 - 7.0) / 3.5 * 1.0)
blood = blood / blood.max() * 1500.0 + 200.0 * (tb > 12)
blood = blood.astype(np.float32).astype(np.float64)


def impulse(c, m, tau, D, B):
    h = np.zeros(60)
    for i in range(60):
        x = float(i)
        if x < c - 1:
            h[i] = 0.0
        elif x <= c:
            h[i] = D * (1.0 - (c - x))
        elif x <= c + m:
            h[i] = D
        else:
            e = np.exp(-(x - c - m) / tau)
            h[i] = D * e + D * B * (1.0 - e)
    return h


def convolve(h):
    return np.array([np.sum(blood[:L + 1] * h[L::-1]) for L in range(60)])


def firstpass_case(name, kind, p, want, **extra):
    case(name)
    put("type", kind)
    put("p", p)
    put("blood", blood)
    for key, v in extra.items():
        put(key, v)
    put("want", want)


p = [f32(4.3), f32(3.0), f32(5.0)]
firstpass_case("model6", 6, p, convolve(impulse(p[0], p[1], p[2], f32(3.5), f32(0.2))),
               scale=f32(3.5), extraction=f32(0.2))
p = [f32(3.6), f32(2.5), f32(6.0)]
firstpass_case("model8", 8, p, impulse(p[0], p[1], p[2], 1.0, f32(-0.15)), extraction=f32(-0.15))

measured = (convolve(impulse(5.2, 2.8, 4.5, 0.004, 0.22)) * (1.0 + 0.03 * rng.standard_normal(60)))
measured = measured.astype(np.float32).astype(np.float64)
uptake, gfr = f32(0.05), f32(45.0)
f, e = 6, 41
p = [f32(5.0), f32(3.0), f32(5.0)]
B = 0.1                               # extraction 0 at the start: the tail level defaults to 0.1
chain = []
for step in range(2):
    conv = convolve(impulse(p[0], p[1], p[2], 1.0, B)).astype(np.float32).astype(np.float64)
    S = np.sum(conv[f:e + 1:2] * measured[f:e + 1:2])
    T = np.sum(conv[f:e + 1:2] ** 2)
    scale = S / T
    model = conv * scale
    R = np.sum((measured[f:e + 1] - model[f:e + 1]) ** 2)
    rpf = scale * 60.0
    extraction = uptake / rpf
    ff = 1.1 * extraction
    gbf = gfr / ff
    serr = np.sqrt(R / (e - f) / T)
    chain.append(dict(want=model, scale=scale, rpf=rpf, extraction=extraction, ff=ff, gbf=gbf, serr=serr,
                      gbferr=serr * gbf / scale))
    B = extraction if extraction > 0 else 0.1   # the next evaluation's tail level
case("model7")
put("p", p)
put("blood", blood)
put("measured", measured)
put("fitStart", f)
put("fitEnd", e)
put("uptakeConstant", uptake)
put("gfr", gfr)
for step, c in enumerate(chain):
    for key, v in c.items():
        put(key + str(step + 1), v)

# ---- a kidney curve for the Levenberg-Marquardt fit of t1, t2 and the pelvic MTT -------------
# Planted parameters (f0 fixed at 0.01) on the first 60 points of the transport axis, by the
# quadrature of the convolution above.
samples = list(range(60))
planted = [f32(0.01), f32(2.2), f32(3.6), f32(1.3)]
curve = kidney_curve(K_uc, planted[0], planted[1], planted[2], [(1.0, 1.0 / planted[3])])
model_case("lm_kidney", 2, planted, curve, uptakeConstant=K_uc, transportUptake=K_tu)

print("\n".join(out))
sys.stdout.flush()
