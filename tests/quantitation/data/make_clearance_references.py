#!/usr/bin/python3
"""Plasma-clearance reference cases computed in double precision straight from the published
formulas (DuBois body surface area, the one-sample method with the ECV and g(t) corrections,
the slope-intercept method with the Brochner-Mortensen correction, the bi-exponential area,
the MDRD and Schwartz creatinine estimates, the age- and sex-matched normal GFR).

Writes clearance_references.txt next to this script in the "case NAME" / "key: values"
form that tests/refcases.h reads.

    /usr/bin/python3 tests/quantitation/data/make_clearance_references.py
"""
import math
import os

import numpy as np

out = []


def put(key, *values):
    out.append(key + ": " + " ".join(repr(float(v)) for v in values))


def bsa(h, w):
    return 0.007184 * h ** 0.725 * w ** 0.425


def normal_gfr(age, female):
    sf = 0.929 if female else 1.0
    if 0 < age < 2:
        return 10 ** (0.209 * math.log10(365 * age) + 1.44)
    if 2 <= age < 15:
        return 109.0
    if 15 <= age < 20:
        return 109 + 2 * (age - 15) / 5
    if 20 <= age < 40:
        return 111 * sf
    return (157.8 - 1.16 * age) * sf


def category(g, n):
    for f, text in ((0.76, "normal"), (0.52, "moderat nedsat"), (0.28, "middelsvært nedsat")):
        if g >= f * n:
            return text
    return "svært nedsat"


CATEGORIES = ["normal", "moderat nedsat", "middelsvært nedsat", "svært nedsat"]


def mdrd(cr, age, female, height):
    if cr <= 0.001:
        return 0.0
    if age >= 18:
        return 175 * (cr / 88.4) ** -1.154 * age ** -0.203 * (0.742 if female else 1.0)
    return height * 36.5 / cr


# ---- one-sample: 180 cm, 75 kg, 40-year-old man, 3 h sample --------------------------------
for name, age, h, w in (("onesample_adult", 40, 180.0, 75.0), ("onesample_child", 12, 150.0, 40.0)):
    out.append("case " + name)
    std, bkg, blank, sample, V, DF, dw, t = 100000.0, 100.0, 50.0, 2000.0, 1.0, 977.0, 1.0, 180.0
    dose = (std - bkg) / V * DF * dw
    conc = (sample - blank) / V
    b = bsa(h, w)
    ecv = 11476 * b - 7320.9
    g = 1.27 * math.exp(-0.000645 * t) - 0.0966 * math.exp(-0.162 * t)
    cl = -ecv * math.log(conc * ecv / dose) / (t * g)
    if age > 15:
        corrected = (cl - 3.7) * 1.1
        gfr = 1.73 / b * corrected
    else:
        corrected = 0.0
        gfr = (1.73 / b * cl - 3.5) * 1.1
    n = normal_gfr(age, False)
    put("patient", h, w, age, 1)
    put("counts", bkg, std, blank, sample)
    put("input", V, DF, dw, t)
    put("result", dose, b, ecv, g, cl, corrected, gfr, n, CATEGORIES.index(category(gfr, n)))

# ---- multi-sample, single exponential: samples on a mono-exponential -----------------------
# "multisingle": a raw clearance of about 100 ml/min; "multisingle_high": 450 ml/min, above the
# 406.7 ml/min where the Brochner-Mortensen correction turns down.
V, DF, dw = 1.0, 977.0, 1.0
std, bkg = 100000.0, 100.0
dose = (std - bkg) / V * DF * dw
for name, c0, k in (("multisingle", 8300.0, -0.0085), ("multisingle_high", dose / 450.0 * 0.0085, -0.0085)):
    out.append("case " + name)
    times = [120.0, 180.0, 240.0, 300.0]
    blank = 40.0
    ys = [c0 * math.exp(k * t) for t in times]
    counts = [blank + y * V for y in ys]
    auc = c0 / -k
    raw = dose / auc
    cl = (-0.001218 * raw + 0.990778) * raw
    corrected = (cl - 3.7) * 1.1
    b = bsa(172.0, 68.0)
    gfr = 1.73 / b * corrected
    n = normal_gfr(55, True)
    put("patient", 172.0, 68.0, 55, 0)
    put("standard", bkg, std)
    put("blank", blank)
    put("times", *times)
    put("counts", *counts)
    put("result", dose, b, c0, k, auc, raw, cl, corrected, gfr, n, CATEGORIES.index(category(gfr, n)))

# ---- multi-sample, bi-exponential: a known area under the curve ---------------------------
out.append("case multibi")
p = (18000.0, -0.06, 9000.0, -0.007)
times = [10.0, 20.0, 30.0, 60.0, 120.0, 180.0]
blank = 25.0
ys = [p[0] * math.exp(p[1] * t) + p[2] * math.exp(p[3] * t) for t in times]
counts = [blank + y * V for y in ys]
auc = -(p[0] / p[1] + p[2] / p[3])
cl = dose / auc
b = bsa(120.0, 25.0)
x = cl * 1.73 / b
gfr = ((0.92 * x + 1.1) - 3.6) * 1.1
corrected = b * gfr / 1.73
n = normal_gfr(8, False)
put("patient", 120.0, 25.0, 8, 1)
put("standard", bkg, std)
put("blank", blank)
put("times", *times)
put("counts", *counts)
put("result", dose, b, auc, cl, corrected, gfr, n, CATEGORIES.index(category(gfr, n)))

# ---- single formulas --------------------------------------------------------------------
out.append("case formulas")
put("bsa_180_75", bsa(180, 75))
put("ecv_173", 11476 * 1.73 - 7320.9)
put("g", 1.27 - 0.0966, 1.27 * math.exp(-0.000645 * 180) - 0.0966 * math.exp(-0.162 * 180))
put("creatinine", mdrd(88.4, 50, False, 175), mdrd(88.4, 50, True, 175), mdrd(50, 10, False, 120),
    mdrd(0, 50, False, 175), mdrd(120, 18, False, 160), mdrd(120, 17, True, 160))
put("brochner_mortensen_100", (-0.001218 * 100 + 0.990778) * 100)
ages = [1, 1.5, 2, 14, 15, 17, 20, 30, 39, 40, 60, 95, 0]
put("ages", *ages)
put("normal_male", *[normal_gfr(a, False) for a in ages])
put("normal_female", *[normal_gfr(a, True) for a in ages])

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "clearance_references.txt"), "w") as f:
    f.write("# made by make_clearance_references.py; do not edit\n")
    f.write("\n".join(out) + "\n")
