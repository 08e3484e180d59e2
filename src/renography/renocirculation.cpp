#include "renography/renocirculation.h"

#include "renography/renodata.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scint {

namespace {

constexpr int kP1 = kFirstPassPoints;

// The simplex's start steps and tolerances for delay, plateau and tail time (and the objective).
constexpr float kSteps[3] = {0.2f, 0.5f, 1.0f};
constexpr float kTolerances[4] = {0.01f, 0.01f, 0.01f, 0.001f};

// A fit that ends this close to a bound (s) rests on it.
constexpr float kAtBound = 0.05f;

// The circulation objective inside the box: a vertex outside is evaluated at the box's nearest
// point and made the worse the farther out it lies, so the simplex comes back in.
SimplexObjective BoundedObjective(KidneyModelInputs& in, const CirculationBox& box, double floor) {
    return [&in, box, floor](int first, int last, const float* y, float* out, const float* w, int type, int n,
                             float* p) {
        float q[4] = {};
        IntoBox(box, p, q);
        double outside = 0.0;
        for (int j = 0; j < 3; ++j) outside += std::abs(double(p[j]) - q[j]) / kSteps[j];
        DTPAModelSOR2(in, first, last, y, out, w, type, n, q);
        p[n] = float(double(q[n]) + (double(q[n]) + floor) * outside);
    };
}

// A small positive objective that the penalty of a vertex outside the box stays above: a
// millionth of the curve's squares over the window.
double PenaltyFloor(const float* y, const float* w) {
    double yy = 0.0;
    for (int i = 0; i < kP1; ++i) yy += double(w[i]) * double(y[i]) * y[i];
    return 1e-6 * yy + 1e-12;
}

// The simplex inside the box from p (type 6 for a height held, 7 for one fitted); p receives the
// point inside the box and its objective.
void Minimise(KidneyModelInputs& in, int type, const float* y, float* out, const float* w, const CirculationBox& box,
              float* p) {
    IntoBox(box, p, p);
    SimplexToConvergence(0, kP1 - 1, y, out, w, BoundedObjective(in, box, PenaltyFloor(y, w)), type, 3, p, kSteps,
                         kTolerances);
    IntoBox(box, p, p);
    DTPAModelSOR2(in, 0, kP1 - 1, y, out, w, type, 3, p);
}

// The inputs of type 6 that give type 7's curve of height `height`: the tail level (the uptake
// per second) as the stored height times the stored extraction.
KidneyModelInputs HeldHeight(const KidneyModelInputs& in, double height) {
    KidneyModelInputs held = in;
    held.tailFromUptake = false;
    held.scale = float(height);
    held.extraction = height > 0.0 ? float(double(in.uptakeConstant) / 60.0 / height) : 0.0f;
    return held;
}

}  // namespace

CirculationBox CirculationBounds(int fitStart, int fitEnd) {
    const int f = std::clamp(fitStart, 0, kP1 - 1);
    const int e = std::clamp(fitEnd, f, kP1 - 1);
    const float length = float(e - f + 1);
    return {{0.0f, kFirstPassFloor, kFirstPassFloor}, {float(e), length - kFirstPassFloor, length - kFirstPassFloor},
            length};
}

CirculationBox WashOutBox(const CirculationBox& box, float shortest) {
    CirculationBox b = box;
    b.lo[2] = std::min(std::max(shortest, box.lo[2]), box.hi[2]);
    return b;
}

CirculationBox NoWashOutBox(const CirculationBox& box, float earliest) {
    CirculationBox b = box;
    b.hi[2] = b.lo[2];
    b.lo[0] = std::clamp(earliest, box.lo[0], box.hi[0]);
    return b;
}

void IntoBox(const CirculationBox& box, const float* p, float* q) {
    for (int j = 0; j < 3; ++j) q[j] = std::clamp(p[j], box.lo[j], box.hi[j]);
    const float over = q[1] + q[2] - box.transit;
    if (over <= 0.0f) return;
    q[1] -= 0.5f * over;
    q[2] -= 0.5f * over;
    if (q[1] < box.lo[1]) {
        q[2] -= box.lo[1] - q[1];
        q[1] = box.lo[1];
    }
    if (q[2] < box.lo[2]) {
        q[1] -= box.lo[2] - q[2];
        q[2] = box.lo[2];
    }
}

unsigned BoundsHeld(const CirculationBox& box, const float* p) {
    unsigned held = 0;
    if (p[0] <= box.lo[0] + kAtBound) held |= kCirculationDelayAtStart;
    if (p[0] >= box.hi[0] - kAtBound) held |= kCirculationDelayAtWindowEnd;
    if (p[1] <= box.lo[1] + kAtBound) held |= kCirculationPlateauAtFloor;
    if (p[2] <= box.lo[2] + kAtBound) held |= kCirculationTailAtFloor;
    if (p[1] + p[2] >= box.transit - kAtBound) held |= kCirculationTransitAtWindow;
    return held;
}

void FitCirculation(KidneyModelInputs& in, const float* y, float* out, const float* w, const CirculationBox& box,
                    float* p) {
    Minimise(in, 7, y, out, w, box, p);
}

double FixedHeightObjective(const KidneyModelInputs& in, const float* y, const float* w, const float* p,
                            double height) {
    KidneyModelInputs held = HeldHeight(in, height);
    std::array<float, kP1> out{};
    float q[4] = {p[0], p[1], p[2], 0.0f};
    return DTPAModelSOR2(held, 0, kP1 - 1, y, out.data(), w, 6, 3, q);
}

double HeightNoise(const KidneyModelInputs& in, const float* w, const float* p, const FirstPassCurve& variance) {
    FirstPassCurve vascular{}, rise{};
    if (!FirstPassParts(in.blood, p, vascular.data(), rise.data())) return 0.0;
    double weighted = 0.0, squares = 0.0;
    for (int i = 0; i < kP1; ++i) {
        const double g2 = double(w[i]) * vascular[size_t(i)] * vascular[size_t(i)];
        weighted += g2 * variance[size_t(i)];
        squares += g2;
    }
    return squares > 0.0 ? weighted / squares : 0.0;
}

HeightRange HeightProfile(const KidneyModelInputs& in, const float* y, const float* w, const CirculationBox& box,
                          const float* p, double height, double threshold) {
    HeightRange range{height, height};
    if (!(height > 0.0) || !(threshold > 0.0)) return range;
    const double base = FixedHeightObjective(in, y, w, p, height);
    // The lowest height the model has: what passes the vessels is not less than what they keep.
    const double lowest = in.uptakeConstant > 0.0f ? double(in.uptakeConstant) / 60.0 * (1.0 + 1e-3) : 0.0;
    std::array<float, kP1> curve{};
    // The best objective at height H, from the parameters `from` of the height `fromHeight` and
    // from points moved along the valley: the vascular transit (plateau + tail time) shortened as
    // the height grows, their product kept, shared as in `from`, evenly, or mostly to the tail
    // (a long plateau traded for a wash-out); q receives the best point.
    const auto bestAt = [&](double H, const float* from, double fromHeight, float* q) {
        KidneyModelInputs held = HeldHeight(in, H);
        const double ratio = fromHeight / H, transit = (double(from[1]) + from[2]) * ratio;
        const float starts[4][3] = {{from[0], from[1], from[2]},
                                    {from[0], float(from[1] * ratio), float(from[2] * ratio)},
                                    {from[0], float(0.5 * transit), float(0.5 * transit)},
                                    {from[0], float(0.25 * transit), float(0.75 * transit)}};
        q[3] = std::numeric_limits<float>::max();
        for (const auto& start : starts) {
            float a[4] = {start[0], start[1], start[2], 0.0f};
            IntoBox(box, a, a);
            DTPAModelSOR2(held, 0, kP1 - 1, y, curve.data(), w, 6, 3, a);
            if (a[3] < q[3]) std::copy(a, a + 4, q);
        }
        Minimise(held, 6, y, curve.data(), w, box, q);
        return double(q[3]);
    };
    // Out along each side in growing steps of the logarithm of the height until the objective
    // passes the threshold, then halving the last step.
    constexpr double kLogSteps[] = {0.03, 0.06, 0.12, 0.25, 0.5, 1.0, 1.6};
    constexpr int kHalvings = 4;
    for (const int side : {1, -1}) {
        const double farthest = side < 0 && lowest > 0.0 ? std::min(1.6, std::log(height / lowest)) : 1.6;
        float inside[4] = {p[0], p[1], p[2], 0.0f};
        double reached = 0.0, insideHeight = height, passed = -1.0;
        for (const double step : kLogSteps) {
            const double u = std::min(step, farthest);
            if (!(u > reached)) break;
            const double H = height * std::exp(side * u);
            float q[4];
            if (bestAt(H, inside, insideHeight, q) - base > threshold) {
                passed = u;
                break;
            }
            std::copy(q, q + 4, inside);
            reached = u;
            insideHeight = H;
        }
        for (int k = 0; k < kHalvings && passed > reached; ++k) {
            const double u = 0.5 * (reached + passed);
            const double H = height * std::exp(side * u);
            float q[4];
            if (bestAt(H, inside, insideHeight, q) - base > threshold) {
                passed = u;
            } else {
                std::copy(q, q + 4, inside);
                reached = u;
                insideHeight = H;
            }
        }
        const double edge = passed > reached ? 0.5 * (reached + passed) : reached;
        (side > 0 ? range.high : range.low) = height * std::exp(side * edge);
    }
    return range;
}

bool NoWashOutFitsBetter(KidneyModelInputs& in, const float* y, float* out, const float* w, const CirculationBox& box,
                         float earliest, const float* p, double objective, double threshold, float* q) {
    const CirculationBox none = NoWashOutBox(box, earliest);
    // From the response itself, and from one that holds the blood as long as it and its tail.
    float a[4] = {p[0], p[1], p[2], 0.0f};
    float b[4] = {p[0], p[1] + p[2], p[2], 0.0f};
    FitCirculation(in, y, out, w, none, a);
    FitCirculation(in, y, out, w, none, b);
    std::copy(a[3] <= b[3] ? a : b, (a[3] <= b[3] ? a : b) + 4, q);
    return objective - double(q[3]) > threshold;
}

double BloodInRoi(const KidneyModelInputs& in, const float* y, const float* blood, const FirstPassCurve& variance,
                  int first, int last, const CirculationBox& box, const float* p, double threshold) {
    first = std::clamp(first, 0, kP1 - 1);
    last = std::clamp(last, first, kP1 - 1);
    const double level = in.uptakeConstant > 0.0f ? double(in.uptakeConstant) / 60.0 : 0.0;
    // The weighted squares of the best height (at least the tail level) and blood share (at
    // least 0, or none) for the parameters q; the share found into *share.
    const auto chiSquare = [&](const float* q, bool withBlood, double* share) {
        FirstPassCurve vascular{}, rise{};
        if (!FirstPassParts(in.blood, q, vascular.data(), rise.data())) return std::numeric_limits<double>::max();
        double vv = 0.0, vb = 0.0, bb = 0.0, vz = 0.0, bz = 0.0;
        for (int i = first; i <= last; ++i) {
            const double w = 1.0 / variance[size_t(i)], v = vascular[size_t(i)], b = blood[i];
            const double z = double(y[i]) - level * rise[size_t(i)];
            vv += w * v * v;
            vb += w * v * b;
            bb += w * b * b;
            vz += w * v * z;
            bz += w * b * z;
        }
        double height = vv > 0.0 ? vz / vv : 0.0, beta = 0.0;
        const double det = vv * bb - vb * vb;
        if (withBlood && det > 0.0) {
            height = (vz * bb - bz * vb) / det;
            beta = (vv * bz - vb * vz) / det;
            if (beta < 0.0) {
                beta = 0.0;
                height = vz / vv;
            }
        }
        if (height < level) {
            height = level;
            beta = withBlood && bb > 0.0 ? std::max(0.0, (bz - height * vb) / bb) : 0.0;
        }
        double sum = 0.0;
        for (int i = first; i <= last; ++i) {
            const double d = double(y[i]) - level * rise[size_t(i)] - height * vascular[size_t(i)] - beta * blood[i];
            sum += d * d / variance[size_t(i)];
        }
        if (share) *share = beta;
        return sum;
    };
    const auto best = [&](bool withBlood, double* share) {
        const SimplexObjective objective = [&](int, int, const float*, float*, const float*, int, int n, float* q) {
            float r[4] = {};
            IntoBox(box, q, r);
            double outside = 0.0;
            for (int j = 0; j < 3; ++j) outside += std::abs(double(q[j]) - r[j]) / kSteps[j];
            const double value = chiSquare(r, withBlood, nullptr);
            q[n] = float(value * (1.0 + outside) + outside);
        };
        // From the fit and from its delay a second either way; and, where blood the fit took for
        // the kidney's vessels drew their onset early, from later onsets with the plateau ending
        // where the fit's does (the model with a share otherwise stays in the fit's own valley).
        const float starts[][3] = {{p[0], p[1], p[2]},
                                   {p[0] + 1.0f, p[1], p[2]},
                                   {p[0] - 1.0f, p[1] + 1.0f, p[2]},
                                   {p[0] + 1.0f, p[1] - 1.0f, p[2]},
                                   {p[0] + 2.0f, p[1] - 2.0f, p[2]}};
        double lowest = std::numeric_limits<double>::max();
        std::array<float, kP1> unused{};
        for (const auto& start : starts) {
            float q[4] = {start[0], start[1], start[2], 0.0f};
            IntoBox(box, q, q);
            SimplexToConvergence(first, last, y, unused.data(), y, objective, 7, 3, q, kSteps, kTolerances);
            IntoBox(box, q, q);
            double found = 0.0;
            const double value = chiSquare(q, withBlood, &found);
            if (value < lowest) {
                lowest = value;
                if (share) *share = found;
            }
        }
        return lowest;
    };
    double share = 0.0;
    const double without = best(false, nullptr);
    const double with = best(true, &share);
    if (!(share > 0.0) || !(without > with)) return 0.0;
    return without - with > threshold ? share : -share;
}

}  // namespace scint
