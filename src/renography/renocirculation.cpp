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

namespace {

// The profile's walk out from the fit p of height `height` along each side, in growing steps of
// the logarithm of the height until the best objective at a height (bestAt, from the point found
// at the last height inside) passes `base` + threshold, then halving the last step. The range is
// at most a factor of 5 either way and the lowest height at least `lowest` (0: none).
template <class BestAt>
HeightRange WalkProfile(double height, double lowest, double base, double threshold, const float* p, const BestAt& bestAt) {
    HeightRange range{height, height};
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

}  // namespace

HeightRange HeightProfile(const KidneyModelInputs& in, const float* y, const float* w, const CirculationBox& box,
                          const float* p, double height, double threshold) {
    if (!(height > 0.0) || !(threshold > 0.0)) return {height, height};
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
    return WalkProfile(height, lowest, base, threshold, p, bestAt);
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

namespace {

// A first pass with a share of the blood curve beside it, as the counts weigh it: over the points
// first..last, the model's vascular part of some height, its rise at the tail level (the uptake
// per second, fixed) and beta times the blood, each point weighted by its Poisson variance.
class BloodBeside {
public:
    BloodBeside(const KidneyModelInputs& in, const float* y, const float* blood, const FirstPassCurve& variance, int first,
                int last)
        : in_(in), y_(y), blood_(blood), variance_(variance), first_(std::clamp(first, 0, kP1 - 1)),
          last_(std::clamp(last, first_, kP1 - 1)),
          level_(in.uptakeConstant > 0.0f ? double(in.uptakeConstant) / 60.0 : 0.0) {}

    // The lowest height the model has: what passes the vessels is not less than what they keep.
    double Level() const { return level_; }

    // The weighted squares of the parameters q with the height `fixed` (or, at 0, the best one,
    // at least the tail level) and the best share of blood (at least 0; none without withBlood);
    // the height and share found into *height and *share.
    double ChiSquare(const float* q, bool withBlood, double fixed, double* height, double* share) const {
        FirstPassCurve vascular{}, rise{};
        if (!FirstPassParts(in_.blood, q, vascular.data(), rise.data())) return std::numeric_limits<double>::max();
        double vv = 0.0, vb = 0.0, bb = 0.0, vz = 0.0, bz = 0.0;
        for (int i = first_; i <= last_; ++i) {
            const double w = 1.0 / variance_[size_t(i)], v = vascular[size_t(i)], b = blood_[i];
            const double z = double(y_[i]) - level_ * rise[size_t(i)];
            vv += w * v * v;
            vb += w * v * b;
            bb += w * b * b;
            vz += w * v * z;
            bz += w * b * z;
        }
        double h = fixed, beta = 0.0;
        if (fixed > 0.0) {
            beta = withBlood && bb > 0.0 ? std::max(0.0, (bz - h * vb) / bb) : 0.0;
        } else {
            h = vv > 0.0 ? vz / vv : 0.0;
            const double det = vv * bb - vb * vb;
            if (withBlood && det > 0.0) {
                h = (vz * bb - bz * vb) / det;
                beta = (vv * bz - vb * vz) / det;
                if (beta < 0.0) {
                    beta = 0.0;
                    h = vz / vv;
                }
            }
            if (h < level_) {
                h = level_;
                beta = withBlood && bb > 0.0 ? std::max(0.0, (bz - h * vb) / bb) : 0.0;
            }
        }
        double sum = 0.0;
        for (int i = first_; i <= last_; ++i) {
            const double d = double(y_[i]) - level_ * rise[size_t(i)] - h * vascular[size_t(i)] - beta * blood_[i];
            sum += d * d / variance_[size_t(i)];
        }
        if (height) *height = h;
        if (share) *share = beta;
        return sum;
    }

    // The lowest weighted squares over delay, plateau and tail time inside the box, from each
    // start; the parameters, height and share of the lowest into q, *height and *share.
    template <size_t N>
    double Best(const CirculationBox& box, const float (&starts)[N][3], bool withBlood, double fixed, float* q,
                double* height, double* share) const {
        const SimplexObjective objective = [&](int, int, const float*, float*, const float*, int, int n, float* a) {
            float r[4] = {};
            IntoBox(box, a, r);
            double outside = 0.0;
            for (int j = 0; j < 3; ++j) outside += std::abs(double(a[j]) - r[j]) / kSteps[j];
            const double value = ChiSquare(r, withBlood, fixed, nullptr, nullptr);
            a[n] = float(value * (1.0 + outside) + outside);
        };
        double lowest = std::numeric_limits<double>::max();
        std::array<float, kP1> unused{};
        for (const auto& start : starts) {
            float a[4] = {start[0], start[1], start[2], 0.0f};
            IntoBox(box, a, a);
            SimplexToConvergence(first_, last_, y_, unused.data(), y_, objective, 7, 3, a, kSteps, kTolerances);
            IntoBox(box, a, a);
            double h = 0.0, beta = 0.0;
            const double value = ChiSquare(a, withBlood, fixed, &h, &beta);
            if (value < lowest) {
                lowest = value;
                std::copy(a, a + 3, q);
                if (height) *height = h;
                if (share) *share = beta;
            }
        }
        return lowest;
    }

private:
    const KidneyModelInputs& in_;
    const float* y_;
    const float* blood_;
    const FirstPassCurve& variance_;
    int first_, last_;
    double level_;
};

// From the fit and from its delay a second either way; and, where blood the fit took for the
// kidney's vessels drew their onset early, from later onsets with the plateau ending where the
// fit's does (the model with a share otherwise stays in the fit's own valley).
void BloodStarts(const float* p, float (&starts)[5][3]) {
    const float s[5][3] = {{p[0], p[1], p[2]},
                           {p[0] + 1.0f, p[1], p[2]},
                           {p[0] - 1.0f, p[1] + 1.0f, p[2]},
                           {p[0] + 1.0f, p[1] - 1.0f, p[2]},
                           {p[0] + 2.0f, p[1] - 2.0f, p[2]}};
    std::copy(&s[0][0], &s[0][0] + 15, &starts[0][0]);
}

}  // namespace

void WashOutNear(KidneyModelInputs& in, const float* y, float* out, const float* w, const CirculationBox& wash,
                 const float* q, float* p) {
    const float starts[2][3] = {{q[0], q[1] - kShortestWashOut, kShortestWashOut}, {q[0], 0.5f * q[1], 0.5f * q[1] + 1.0f}};
    for (const auto& start : starts) {
        float r[4] = {start[0], start[1], start[2], 0.0f};
        FitCirculation(in, y, out, w, wash, r);
        if (r[3] < p[3]) std::copy(r, r + 4, p);
    }
}

double BloodInRoi(const KidneyModelInputs& in, const float* y, const float* blood, const FirstPassCurve& variance,
                  int first, int last, const CirculationBox& box, const float* p, double threshold) {
    const BloodBeside fit(in, y, blood, variance, first, last);
    float starts[5][3];
    BloodStarts(p, starts);
    float q[3];
    double share = 0.0;
    const double without = fit.Best(box, starts, false, 0.0, q, nullptr, nullptr);
    const double with = fit.Best(box, starts, true, 0.0, q, nullptr, &share);
    if (!(share > 0.0) || !(without > with)) return 0.0;
    return without - with > threshold ? share : -share;
}

BloodHeightRange BloodHeightProfile(const KidneyModelInputs& in, const float* y, const float* blood,
                                    const FirstPassCurve& variance, int first, int last, const CirculationBox& box,
                                    const float* p, double threshold) {
    const BloodBeside fit(in, y, blood, variance, first, last);
    float starts[5][3];
    BloodStarts(p, starts);
    float best[3];
    double height = 0.0;
    const double base = fit.Best(box, starts, true, 0.0, best, &height, nullptr);
    BloodHeightRange range{height, height, height};
    if (!(height > 0.0) || !(threshold > 0.0) || base == std::numeric_limits<double>::max()) return range;
    // The best at height H from the parameters of the last height inside and from that point
    // moved along the valley (the vascular transit shortened as the height grows).
    const auto bestAt = [&](double H, const float* from, double fromHeight, float* q) {
        const double ratio = fromHeight / H, transit = (double(from[1]) + from[2]) * ratio;
        const float around[3][3] = {{from[0], from[1], from[2]},
                                    {from[0], float(from[1] * ratio), float(from[2] * ratio)},
                                    {from[0], float(0.5 * transit), float(0.5 * transit)}};
        const double value = fit.Best(box, around, true, H, q, nullptr, nullptr);
        q[3] = float(value);
        return value;
    };
    const HeightRange walked = WalkProfile(height, fit.Level() * (1.0 + 1e-3), base, threshold, best, bestAt);
    range.low = walked.low;
    range.high = walked.high;
    return range;
}

}  // namespace scint
