#include "numerics/kidneymodel.h"

#include <algorithm>
#include <cmath>

namespace scint {

namespace {

// exp(-a), taken as 0 from a = 20 on (the kidney curves' rule).
double Decay(double a) {
    return a >= 20.0 ? 0.0 : std::exp(-a);
}

// exp(-a) only inside -20 < a < 20, else 0 (the retention functions' rule).
double DecayWindow(double a) {
    return a > -20.0 && a < 20.0 ? std::exp(-a) : 0.0;
}

// The plasma input and the uptake constant of a kidney curve.
struct Plasma {
    double K, c1, c2, c3, l1, l2;
};

// (1 - exp(-l t)) / l, the area of exp(-l s) over 0..t (t when l = 0).
double ExpArea(double l, double t) {
    return l == 0.0 ? t : (1.0 - Decay(l * t)) / l;
}

// Cumulative uptake U(t) = K (C1 + C2 area(l1) + C3 area(l2)).
double Uptake(const Plasma& pl, double t) {
    return pl.K * (pl.c1 + pl.c2 * ExpArea(pl.l1, t) + pl.c3 * ExpArea(pl.l2, t));
}

// R(v): what has left a pelvis of rate k by time v after a unit impulse entered it, integrated
// over time: the integral over 0..v of 1 - exp(-k w).
double Ramp(double k, double v) {
    return v <= 0.0 ? 0.0 : v - (1.0 - Decay(k * v)) / k;
}

// The integral over 0..v of R(v - s) exp(-l s) ds, in closed form (with the limits l = 0 and
// l = k, which the rate shifts otherwise keep away).
double RampByExp(double k, double l, double v) {
    if (v <= 0.0)
        return 0.0;
    const double ek = Decay(k * v);
    if (l == 0.0)
        return v * v / 2.0 - v / k + (1.0 - ek) / (k * k);
    if (l == k)
        return v / k - 2.0 / (k * k) + 2.0 * ek / (k * k) + v * ek / k;
    const double el = Decay(l * v);
    return v / l - (k + l) / (k * l * l) + ek / (k * (l - k)) + k * el / (l * l * (k - l));
}

// The bolus step and the plasma curve through a pelvis of rate k, v after entering it:
// C1 R(v) + C2 (R * e^-l1)(v) + C3 (R * e^-l2)(v), without K.
double ThroughPelvis(const Plasma& pl, double k, double v) {
    return pl.c1 * Ramp(k, v) + pl.c2 * RampByExp(k, pl.l1, v) + pl.c3 * RampByExp(k, pl.l2, v);
}

// Z(t) of one pelvic compartment: the integral of G(t - s) dU(s), G being a parenchymal transit
// uniform over t1..t2 followed by the pelvis of rate k.
double Outflow(const Plasma& pl, double k, double t1, double t2, double t) {
    if (t <= t1)
        return 0.0;
    double z = ThroughPelvis(pl, k, t - t1);
    if (t > t2)
        z -= ThroughPelvis(pl, k, t - t2);
    return pl.K * z / (t2 - t1);
}

// A pelvic rate clear of the plasma rates, where the closed form would divide by zero.
float ShiftedRate(float k, float l1, float l2) {
    if (k == l1)
        k += 0.001f;
    if (k == l2)
        k += 0.001f;
    return k;
}

// Kidney curves (types 1, 2, 12): U(t) - (1 - f0) Z(t), Z shared between two compartments.
void KidneyCurve(const KidneyModelInputs& in, const Plasma& pl, int first, int last, float* out, double f0,
                 double t1, double t2, double k1, double k2, double share) {
    for (int i = first; i <= last; ++i) {
        const double t = in.x[i];
        double v = Uptake(pl, t);
        if (t > t1) {
            double z = Outflow(pl, k1, t1, t2, t);
            if (share != 0.0)
                z = (1.0 - share) * z + share * Outflow(pl, k2, t1, t2, t);
            v -= (1.0 - f0) * z;
        }
        out[i] = float(v);
    }
}

// G(t) of one compartment in the branch forms of the retention functions.
double Transit(double k, double t1, double t2, double t) {
    if (t <= t1)
        return 0.0;
    if (t <= t2)
        return ((t - t1) - (1.0 - DecayWindow(k * (t - t1))) / k) / (t2 - t1);
    return ((t2 - t1) + (DecayWindow(k * (t - t1)) - DecayWindow(k * (t - t2))) / k) / (t2 - t1);
}

// Retention functions (types 3, 4, 13): 1 - (1 - f0) G(t).
void Retention(const KidneyModelInputs& in, int first, int last, float* out, const float* p, float mtt2,
               float share) {
    const double f0 = p[0], t1 = p[1];
    double t2 = p[2];
    if (t2 - t1 < 0.1)
        t2 = t1 + 0.2;
    const double k1 = 1.0 / std::max(p[3], 0.1f);
    const double k2 = 1.0 / std::max(mtt2, 0.1f);
    for (int i = first; i <= last; ++i) {
        const double t = in.x[i];
        if (t <= t1) {
            out[i] = 1.0f;
            continue;
        }
        double g = Transit(k1, t1, t2, t);
        if (share != 0.0f)
            g = (1.0 - share) * g + share * Transit(k2, t1, t2, t);
        out[i] = float(1.0 - (1.0 - f0) * g);
    }
}

void Zeros(float* out, int first, int last) {
    for (int i = first; i <= last; ++i)
        out[i] = 0.0f;
}

// The impulse response of height 1 without its tail level (h) and the share of the tail level
// reached (rise) at each second, for delay, plateau and tail time p: 0 until a second before the
// delay, a ramp to 1 at the delay, 1 over the plateau, then the fall e^(-x / tau) with the rise
// 1 - e^(-x / tau) from the plateau's end.
void ImpulseShape(const float* p, double* h, double* rise) {
    const double c = p[0], m = p[1], tau = p[2];
    for (int i = 0; i < kFirstPassPoints; ++i) {
        const double x = i;
        rise[i] = 0.0;
        if (x < c - 1.0) {
            h[i] = 0.0;
        } else if (x <= c) {
            h[i] = 1.0 - (c - x);
        } else if (x <= c + m) {
            h[i] = 1.0;
        } else {
            const double e = std::exp(-(x - c - m) / tau);
            h[i] = e;
            rise[i] = 1.0 - e;
        }
    }
}

// The first-pass types 6 to 8 over i = 0..59.
bool FirstPass(const KidneyModelInputs& in, float* out, int type, const float* p, FirstPassFit* fit) {
    if ((type != 8 && !in.blood) || (type == 7 && !in.measured))
        return false;
    if (p[1] < kFirstPassFloor || p[2] < kFirstPassFloor) {
        Zeros(out, 0, kFirstPassPoints - 1);
        return true;
    }
    const double D = type == 6 ? in.scale : 1.0;
    // With the tail from the uptake, the curve is height x (impulse without tail) + the uptake
    // per second x (the tail's rise), linear in the height.
    const bool ownTail = type == 7 && in.tailFromUptake && in.uptakeConstant > 0.0f;
    const bool fallbackTail = type == 7 && in.tailFromUptake && !ownTail;
    const double B = ownTail        ? 0.0
                     : fallbackTail ? 0.1
                     : type == 8    ? in.extraction
                                    : (in.extraction > 0.0f ? in.extraction : 0.1);
    const double tailLevel = ownTail ? double(in.uptakeConstant) / 60.0 : 0.0;
    double h[kFirstPassPoints], rise[kFirstPassPoints];
    ImpulseShape(p, h, rise);
    for (int i = 0; i < kFirstPassPoints; ++i)
        h[i] = D * h[i] + D * B * rise[i];
    if (in.impulse)
        for (int i = 0; i < kFirstPassPoints; ++i)
            in.impulse[i] = float(h[i]);
    if (type == 8) {
        for (int i = 0; i < kFirstPassPoints; ++i)
            out[i] = float(h[i]);
        return true;
    }
    double conv[kFirstPassPoints], tail[kFirstPassPoints];
    for (int L = 0; L < kFirstPassPoints; ++L) {
        double s = 0.0, t = 0.0;
        for (int j = 0; j <= L; ++j) {
            s += double(in.blood[j]) * h[L - j];
            t += double(in.blood[j]) * rise[L - j];
        }
        conv[L] = s;
        tail[L] = tailLevel * t;
    }
    if (type == 6) {
        for (int i = 0; i < kFirstPassPoints; ++i)
            out[i] = float(conv[i]);
        return true;
    }

    // Type 7: the height that fits the measured curve best over every second point of the window.
    // Only the part of the window on the curve counts; none of it leaves the height undetermined.
    const int f = std::max(in.fitStart, 0);
    const int e = std::min(in.fitEnd, kFirstPassPoints - 1);
    double S = 0.0, T = 0.0;
    for (int j = f; j <= e; j += 2) {
        const double o = float(conv[j]);
        S += o * (in.measured[j] - tail[j]);
        T += o * o;
    }
    double scale = T > 0.0 ? S / T : 0.0;
    // What passes the kidney's vessels cannot be less than what it keeps of them.
    const double lowest = ownTail ? tailLevel : 0.0;
    const bool heightAtBound = in.tailFromUptake && T > 0.0 && scale < lowest;
    if (heightAtBound)
        scale = lowest;
    for (int i = 0; i < kFirstPassPoints; ++i)
        out[i] = float(float(conv[i]) * scale + tail[i]);
    if (ownTail && in.impulse && scale != 0.0)
        for (int i = 0; i < kFirstPassPoints; ++i)
            in.impulse[i] = float(h[i] + tailLevel / scale * rise[i]);
    double R = 0.0;
    for (int j = f; j <= e; ++j)
        R += (double(in.measured[j]) - out[j]) * (double(in.measured[j]) - out[j]);
    FirstPassFit r;
    r.evaluated = true;
    r.heightAtBound = heightAtBound;
    r.scale = float(scale);
    r.rpf = float(scale * 60.0);
    r.extraction = r.rpf != 0.0f ? float(double(in.uptakeConstant) / r.rpf) : 0.0f;
    r.filtrationFraction = float(1.1 * r.extraction);
    r.gfrByFraction = r.filtrationFraction != 0.0f ? float(double(in.gfr) / r.filtrationFraction) : 0.0f;
    // A window of one point leaves no freedom for an error estimate.
    r.scaleError = e > f && T > 0.0 ? float(std::sqrt(R / double(e - f) / T)) : 0.0f;
    r.gfrByFractionError = r.scale != 0.0f ? float(double(r.scaleError) * r.gfrByFraction / r.scale) : 0.0f;
    if (fit)
        *fit = r;
    return true;
}

}  // namespace

bool DTPAModel2(const KidneyModelInputs& in, int first, int last, float* out, int type, const float* p,
                FirstPassFit* fit) {
    if (fit)
        *fit = FirstPassFit{};
    const bool simulator = in.family == KidneyModelFamily::Simulator;
    const bool known = (type >= 0 && type <= 8) || (!simulator && (type == 12 || type == 13));
    if (!known || !out || !p)
        return false;
    if (type >= 6 && type <= 8)
        return FirstPass(in, out, type, p, fit);
    if (first < 0 || !in.x)
        return false;

    switch (type) {
    case 0:
        for (int i = first; i <= last; ++i) {
            const float d = in.x[i] + p[1];
            out[i] = d != 0.0f ? p[0] * in.x[i] / d : 0.0f;
        }
        return true;
    case 1: {
        const Plasma pl{in.uptakeConstant, in.bolus, in.peakPart1, in.peakPart2, in.l1, in.l2};
        // Stored parameters are taken as they are; only a form that divides by zero gives zeros.
        if (p[0] == 0.0f || in.t2 == in.t1) {
            Zeros(out, first, last);
            return true;
        }
        const float k = ShiftedRate(1.0f / p[0], in.l1, in.l2);
        KidneyCurve(in, pl, first, last, out, in.fraction, in.t1, in.t2, k, 0.0, 0.0);
        return true;
    }
    case 2:
    case 12: {
        const bool byUptakeConstant = simulator || in.kidneyCurveUptake == KidneyCurveUptake::UptakeConstant;
        const Plasma pl{byUptakeConstant ? in.uptakeConstant : in.transportUptake, in.bolus, in.peakPart1,
                        in.peakPart2, in.l1, in.l2};
        const float f0 = p[0], t1 = p[1], t2 = p[2];
        const float share = type == 12 ? p[5] : 0.0f;
        // A pelvic MTT of 0 or less is an infinite or negative rate.
        bool valid = f0 >= 0.0f && t1 >= 1.0f && t2 > t1 && p[3] > 0.0f && 1.0f / p[3] <= 40.0f;
        if (type == 12 && share != 0.0f)
            valid = valid && p[4] > 0.0f;
        if (!valid) {
            Zeros(out, first, last);
            return true;
        }
        const float k1 = ShiftedRate(1.0f / p[3], in.l1, in.l2);
        const double k2 = share != 0.0f ? 1.0 / double(p[4]) : 0.0;
        KidneyCurve(in, pl, first, last, out, f0, t1, t2, k1, k2, share);
        return true;
    }
    case 3:
        Retention(in, first, last, out, p, 0.1f, 0.0f);
        return true;
    case 4:
        Retention(in, first, last, out, p, p[4], 0.5f);
        return true;
    case 13:
        Retention(in, first, last, out, p, p[4], p[5]);
        return true;
    case 5: {
        // Peak form: beta = p2 - p1 > 0 and a positive time to peak, else no gamma variate.
        const double t0 = p[0], tp = p[1], beta = double(p[2]) - double(p[1]), height = p[3];
        if (!(tp > 0.0) || !(beta > 0.0)) {
            Zeros(out, first, last);
            return true;
        }
        const double alpha = tp / beta;
        for (int i = first; i <= last; ++i) {
            const double u = double(in.x[i]) - t0;
            // (u / tp)^alpha exp(-(u - tp) / beta): the peak form without overflowing powers.
            out[i] = u > 0.0 ? float(height * std::pow(u / tp, alpha) * std::exp(-(u - tp) / beta)) : 0.0f;
        }
        return true;
    }
    default:
        return false;
    }
}

bool DTPAModel(const KidneyModelInputs& in, int first, int last, float* out, int type, const float* p) {
    KidneyModelInputs sim = in;
    sim.family = KidneyModelFamily::Simulator;
    return DTPAModel2(sim, first, last, out, type, p);
}

bool FirstPassParts(const float* blood, const float* p, double* vascular, double* rise) {
    std::fill(vascular, vascular + kFirstPassPoints, 0.0);
    std::fill(rise, rise + kFirstPassPoints, 0.0);
    if (!blood || !p || p[1] < kFirstPassFloor || p[2] < kFirstPassFloor)
        return false;
    double h[kFirstPassPoints], r[kFirstPassPoints];
    ImpulseShape(p, h, r);
    for (int L = 0; L < kFirstPassPoints; ++L)
        for (int j = 0; j <= L; ++j) {
            vascular[L] += double(blood[j]) * h[L - j];
            rise[L] += double(blood[j]) * r[L - j];
        }
    return true;
}

float DTPAModelSOR2(KidneyModelInputs& in, int first, int last, const float* y, float* out, const float* w,
                    int type, int n, float* p) {
    FirstPassFit fit;
    DTPAModel2(in, first, last, out, type, p, &fit);
    if (fit.evaluated) {
        in.scale = fit.scale;
        in.extraction = fit.extraction;
    }
    double s = 0.0;
    for (int i = first; i <= last; ++i)
        s += double(w[i]) * (double(y[i]) - out[i]) * (double(y[i]) - out[i]);
    p[n] = float(s);
    return p[n];
}

SimplexObjective KidneyModelObjective(KidneyModelInputs& in) {
    return [&in](int first, int last, const float* y, float* out, const float* w, int type, int n, float* p) {
        DTPAModelSOR2(in, first, last, y, out, w, type, n, p);
    };
}

}  // namespace scint
