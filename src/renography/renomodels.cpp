// The per-kidney fits of the analysis: the first-pass circulation (CalKicir) and the transport
// through the kidney (CalKitr), both over the kidney model family and the downhill simplex, and
// the Levenberg-Marquardt fit of the transit times. The model sees the analysis only through the
// inputs mapped here from the current kidney's records and the work arrays.
#include "numerics/lmfit.h"
#include "numerics/simplex.h"
#include "platform/numbers.h"
#include "renography/renodata.h"
#include "renography/renomodelinputs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace scint {

namespace {

// Work arrays of the fits: time axis, blood curve, impulse response, measured curve, weights.
constexpr int kWorkX = 0;
constexpr int kWorkBlood = 1;
constexpr int kWorkImpulse = 2;
constexpr int kWorkMeasured = 3;
constexpr int kWorkWeights = 5;

constexpr int kP1 = kRenoPhase1Frames;

// Transit records (t1, t2, pelvic transit in minutes) the transport fit also starts from.
constexpr float kTransportStarts[][3] = {{1.5f, 2.5f, 1.0f}, {2.5f, 4.5f, 2.0f}, {3.5f, 4.5f, 1.0f},
                                         {2.0f, 5.0f, 3.0f}};

// Weighted sum of squared differences over first..last.
double Objective(int first, int last, const float* c, const float* out, const float* w) {
    double sum = 0.0;
    for (int i = first; i <= last; ++i) {
        const double d = double(c[i]) - double(out[i]);
        sum += double(w[i]) * d * d;
    }
    return sum;
}

// The simplex from p, restarted from its result while that still lowers the objective: one run
// stops where its vertices have shrunk to the tolerances or at its iteration limit, which in a
// long shallow valley is short of the minimum. The objective is evaluated at each run's result
// (the simplex returns its vertices' mean, not a point it evaluated); p receives the best point
// and its objective in p[n].
void SimplexToConvergence(int first, int last, const float* y, float* out, const float* w,
                          const SimplexObjective& objective, int type, int n, float* p, const float* step,
                          const float* tol) {
    constexpr int kRunIterations = 500;
    constexpr int kMaxRuns = 30;
    constexpr float kImprovement = 1e-4f;
    std::array<float, kSimplexMaxParameters + 1> best{};
    std::copy(p, p + n, best.begin());
    objective(first, last, y, out, w, type, n, best.data());
    for (int run = 0; run < kMaxRuns; ++run) {
        std::array<float, kSimplexMaxParameters + 1> q = best;
        if (simplex(first, last, y, out, w, objective, type, n, kRunIterations, q.data(), step, tol) < 0) break;
        objective(first, last, y, out, w, type, n, q.data());
        if (!std::isfinite(q[size_t(n)]) || !(q[size_t(n)] < best[size_t(n)])) break;
        const bool improving = q[size_t(n)] < best[size_t(n)] * (1.0f - kImprovement);
        best = q;
        if (!improving) break;
    }
    std::copy(best.begin(), best.begin() + n + 1, p);
}

// Where the circulation model means something: a delay (counted from the blood's appearance)
// inside the fit window, a plateau and a tail time of at least the model's 0.2 s floor (below it
// the model is no curve), and a vascular transit (plateau + tail time) no longer than the window:
// the transit the report prints is then that of the fit that gave the plasma flow. Outside, the
// simplex runs off to delays and transits of days that fit a first pass unlike the model's shape
// no worse.
struct CirculationBox {
    float lo[3];
    float hi[3];
    float transit;  // plateau + tail time at most
};

CirculationBox CirculationBounds(int fitStart, int fitEnd) {
    const int f = std::clamp(fitStart, 0, kP1 - 1);
    const int e = std::clamp(fitEnd, f, kP1 - 1);
    const float length = float(e - f + 1);
    return {{0.0f, kFirstPassFloor, kFirstPassFloor}, {float(e), length - kFirstPassFloor, length - kFirstPassFloor},
            length};
}

// The point of the box nearest p (delay, plateau, tail time) into q.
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

// A fit that ends this close to a bound (s) rests on it.
constexpr float kAtBound = 0.05f;

// The bounds of the box that the parameters p rest on.
unsigned BoundsHeld(const CirculationBox& box, const float* p) {
    unsigned held = 0;
    if (p[0] <= box.lo[0] + kAtBound) held |= kCirculationDelayAtStart;
    if (p[0] >= box.hi[0] - kAtBound) held |= kCirculationDelayAtWindowEnd;
    if (p[1] <= box.lo[1] + kAtBound) held |= kCirculationPlateauAtFloor;
    if (p[2] <= box.lo[2] + kAtBound) held |= kCirculationTailAtFloor;
    if (p[1] + p[2] >= box.transit - kAtBound) held |= kCirculationTransitAtWindow;
    return held;
}

// The circulation objective inside the box: a vertex outside is evaluated at the box's nearest
// point and made the worse the farther out it lies, so the simplex comes back in.
SimplexObjective BoundedObjective(KidneyModelInputs& in, const CirculationBox& box, const float* step,
                                  double floor) {
    const std::array<float, 3> steps{step[0], step[1], step[2]};
    return [&in, box, steps, floor](int first, int last, const float* y, float* out, const float* w, int type, int n,
                                    float* p) {
        float q[4] = {};
        IntoBox(box, p, q);
        double outside = 0.0;
        for (int j = 0; j < 3; ++j) outside += std::abs(double(p[j]) - q[j]) / steps[size_t(j)];
        DTPAModelSOR2(in, first, last, y, out, w, type, n, q);
        p[n] = float(double(q[n]) + (double(q[n]) + floor) * outside);
    };
}

// The fit of delay, plateau and tail time inside the box from the start p; p receives the fit.
void FitCirculation(KidneyModelInputs& in, const float* y, float* out, const float* w, const CirculationBox& box,
                    float* p) {
    const float step[3] = {0.2f, 0.5f, 1.0f};
    const float tol[4] = {0.01f, 0.01f, 0.01f, 0.001f};
    double yy = 0.0;
    for (int i = 0; i < kP1; ++i) yy += double(w[i]) * double(y[i]) * y[i];
    IntoBox(box, p, p);
    SimplexToConvergence(0, kP1 - 1, y, out, w, BoundedObjective(in, box, step, 1e-6 * yy + 1e-12), 7, 3, p, step,
                         tol);
    IntoBox(box, p, p);
}

// Why a circulation fit of filtration fraction ff (0 when it is not known) resting on the
// bounds `held` describes no kidney; empty when it describes one. A fit held at a bound is still
// the best fit the model allows: its SD says how sure it is, and the report marks it. On
// model-shaped curves with Poisson noise the flows of fits at the delay's 0, at the plateau's
// floor or at the window's length lay within 2.5 SD of the truth as often as the others (those
// at the plateau's floor further off, and higher, than their SD alone says, hence the mark
// rather than a blank, which would leave one kidney in six or seven without a flow). What
// describes no kidney gives no flow:
// - a filtration fraction outside what a kidney can have: above the ceiling (and so a height
//   held at the tail level, whose extraction of 1 is a filtration fraction of 110 %), the curve
//   asking for more extraction than there is; below the floor, a flow many times the kidney's;
// - an impulse response without a wash-out: a tail time at its floor, a fifth of a frame. Every
//   vascular bed disperses what passes it; a response that holds the blood for its plateau and
//   lets it go at once is a moving sum of the blood curve, which is what the fit makes of blood
//   in the kidney's ROI beside the uptake (nearly every such first pass rests there, plateau
//   short or long), and which model-shaped curves with Poisson noise reach about once in a
//   hundred fits;
// - an impulse response that starts at the window's end: its height rests on the window's last
//   point or two.
QStringList NotDescribed(float ff, unsigned held) {
    QStringList why;
    if (ff > kHighestFiltrationFraction)
        why.append(CFormat("filtration fraction %.1f %% above %.0f %%", 100.0 * ff, 100.0 * kHighestFiltrationFraction));
    else if (ff > 0.0f && ff < kLowestFiltrationFraction)
        why.append(CFormat("filtration fraction %.1f %% below %.0f %%", 100.0 * ff, 100.0 * kLowestFiltrationFraction));
    if (held & kCirculationTailAtFloor)
        why.append(CFormat("capillary MTT at its %.1f s floor", double(kFirstPassFloor)));
    if (held & kCirculationDelayAtWindowEnd) why.append(QStringLiteral("delay at the window's end"));
    return why;
}

// Poisson deviates from a generator whose sequence the C++ standard fixes, drawn by our own rule
// (inversion for small means, the normal approximation for large ones), so that one study
// draws the same resamples on any standard library.
class PoissonDraw {
public:
    explicit PoissonDraw(uint32_t seed) : rng_(seed) {}
    double operator()(double mean) {
        if (!(mean > 0.0)) return 0.0;
        if (mean < 30.0) {
            double term = std::exp(-mean), sum = term;
            const double u = Uniform();
            int k = 0;
            while (u > sum && k < 200) {
                ++k;
                term *= mean / k;
                sum += term;
            }
            return k;
        }
        const double z = std::sqrt(-2.0 * std::log(Uniform())) * std::cos(2.0 * M_PI * Uniform());
        return std::max(0.0, std::floor(mean + std::sqrt(mean) * z + 0.5));
    }

private:
    double Uniform() { return (double(rng_()) + 0.5) / 4294967296.0; }
    std::mt19937 rng_;
};

// FNV-1a over bytes: the resamples' seed from the study's own curves.
uint32_t Fnv1a(uint32_t h, const void* data, size_t n) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
    return h;
}

}  // namespace

KidneyModelInputs DTPARenographyData::ModelInputs() {
    KidneyModelInputs in;
    in.x = work[kWorkX].data();
    FillModelRecords(in, plasma, *curUptake, *curTransport, *curCirculation);
    in.blood = work[kWorkBlood].data();
    in.measured = work[kWorkMeasured].data();
    in.impulse = work[kWorkImpulse].data();
    // The transport uptake is measured only when the transport dialog redoes the Patlak
    // correction; otherwise the kidney curves take the Patlak uptake constant.
    in.kidneyCurveUptake = options_.kidneytransportcalmode ? KidneyCurveUptake::TransportUptake
                                                           : KidneyCurveUptake::UptakeConstant;
    return in;
}

void DTPARenographyData::PrepareCirculation(int kidney) {
    SetCurrentKidney(kidney);
    const renocircparam& rec = *curCirculation;
    float* x = work[kWorkX].data();
    float* w = work[kWorkWeights].data();
    std::fill(w, w + kRenoCurvePoints, 0.0f);
    for (int i = 0; i < kP1; ++i) w[i] = (i >= rec.fitStart && i <= rec.fitEnd) ? 1.0f : 0.0f;
    for (int i = 0; i <= kP1; ++i) x[i] = float(i);
    // The blood curve from the blood's appearance on.
    std::array<float, kRenoCurvePoints> blood{};
    ReadCurve(91, blood.data());
    const int a = std::clamp(windows.firstPass[2].appearance, 0, kP1 - 1);
    auto& shifted = work[kWorkBlood];
    shifted.fill(0.0f);
    for (int i = 0; i + a < kRenoCurvePoints; ++i) shifted[size_t(i)] = blood[size_t(i + a)];
    ReadCurve(89 + kidney, work[kWorkMeasured].data());
}

KidneyModelInputs DTPARenographyData::CirculationInputs() {
    KidneyModelInputs in = ModelInputs();
    // Each evaluation's tail level from its own height, so that the objective depends on the
    // parameters alone (not on the height the previous evaluation left).
    in.tailFromUptake = true;
    return in;
}

void DTPARenographyData::CalKicir(int mode, int kidney, float* /*y*/, float* out, float* par) {
    if (!KidneyPresent(kidney)) return;
    SetCurrentKidney(kidney);
    renocircparam& rec = *curCirculation;
    if (mode == 0 || mode == 1) PrepareCirculation(kidney);
    const float* y = work[kWorkMeasured].data();
    const float* w = work[kWorkWeights].data();
    // The automatic fit starts from the first processing's delay and the model's usual plateau
    // and tail time, not from what an earlier fit left: a study processed twice gives the same.
    float p[4] = {rec.delay, rec.plateau != 0.0f && mode != 0 ? rec.plateau : 3.0f,
                  rec.tailTime != 0.0f && mode != 0 ? rec.tailTime : 5.0f, 0.0f};
    KidneyModelInputs in = CirculationInputs();
    const CirculationBox box = CirculationBounds(rec.fitStart, rec.fitEnd);
    // Parameters the user set are kept where the fit may go, so that what is shown is a curve of
    // the model within the window, as a fit's is.
    if (mode > 1) {
        std::copy(par, par + 3, p);
        IntoBox(box, p, p);
    }
    const float start[3] = {p[0], p[1], p[2]};
    if (mode == 0) FitCirculation(in, y, out, w, box, p);
    FirstPassFit fit;
    DTPAModel2(in, 0, kP1 - 1, out, 7, p, &fit);
    rec.delay = p[0];
    rec.plateau = p[1];
    rec.tailTime = p[2];
    std::copy(p, p + 3, par);
    if (!fit.evaluated) return;
    // The uncertainty is the fit's: a re-evaluation keeps the relative SD the fit left, which
    // the first processing and the circulation dialog's closing compute afresh.
    const float storedFlow = curUptake->gfrByFraction, storedScale = rec.scale;
    const double relative = storedFlow != 0.0f ? double(curUptake->gfrByFractionError) / storedFlow
                            : rec.scale != 0.0f ? double(rec.scaleError) / rec.scale
                                                : 0.0;
    const bool determined =
        fit.scale > 0.0f && !fit.heightAtBound && NotDescribed(fit.filtrationFraction, BoundsHeld(box, p)).isEmpty();
    // The shape stays (its curves are drawn); a fit the model cannot describe has no plasma flow.
    rec.extraction = fit.extraction;
    rec.scale = determined ? fit.scale : 0.0f;
    curUptake->rpf = determined ? fit.rpf : 0.0f;
    curUptake->filtrationFraction = determined ? fit.filtrationFraction : 0.0f;
    if (!determined) {
        curUptake->gfrByFraction = curUptake->gfrByFractionError = rec.scaleError = 0.0f;
    } else if (mode == 0) {
        curUptake->gfrByFraction = fit.gfrByFraction;
        CirculationUncertainty(kidney, start, out);
    } else if (mode == 1 && !(relative > 0.0)) {
        // Stored parameters whose plasma flow has no SD yet (an earlier version left it blank):
        // the resamples give it once, from these parameters.
        curUptake->gfrByFraction = fit.gfrByFraction;
        const float from[3] = {p[0], p[1], p[2]};
        CirculationUncertainty(kidney, from, out);
    } else {
        if (fit.gfrByFraction != storedFlow)
            curUptake->gfrByFractionError = float(relative * std::abs(double(fit.gfrByFraction)));
        curUptake->gfrByFraction = fit.gfrByFraction;
        if (fit.scale != storedScale) rec.scaleError = float(relative * double(fit.scale));
    }
}

bool DTPARenographyData::PlasmaFlowDetermined(int kidney) const {
    return kidney >= 0 && kidney <= 1 && uptake[size_t(kidney)].rpf > 0.0f && CirculationNotDescribed(kidney).isEmpty();
}

QString DTPARenographyData::CirculationNotDescribed(int kidney) const {
    if (kidney < 0 || kidney > 1) return {};
    const renouptakeparam& u = uptake[size_t(kidney)];
    const renocircparam& c = circulation[size_t(kidney)];
    // A blank plasma flow keeps its fit's extraction, whose filtration fraction says why.
    const float ff = u.rpf > 0.0f ? u.filtrationFraction : c.extraction > 0.0f ? float(1.1 * double(c.extraction)) : 0.0f;
    return NotDescribed(ff, CirculationBoundsHeld(kidney)).join(QStringLiteral(", "));
}

RenoCirculationLimits DTPARenographyData::CirculationLimits(int kidney) const {
    if (kidney < 0 || kidney > 1) return {};
    const renocircparam& c = circulation[size_t(kidney)];
    const CirculationBox box = CirculationBounds(c.fitStart, c.fitEnd);
    return {box.lo[1], box.hi[0], box.transit};
}

unsigned DTPARenographyData::CirculationBoundsHeld(int kidney) const {
    if (kidney < 0 || kidney > 1) return 0;
    const renocircparam& c = circulation[size_t(kidney)];
    const float p[3] = {c.delay, c.plateau, c.tailTime};
    return BoundsHeld(CirculationBounds(c.fitStart, c.fitEnd), p);
}

void DTPARenographyData::CirculationUncertainty(int kidney) {
    if (!KidneyPresent(kidney)) return;
    PrepareCirculation(kidney);
    const renocircparam& rec = *curCirculation;
    const float p[3] = {rec.delay, rec.plateau, rec.tailTime};
    std::array<float, kRenoCurvePoints> model{};
    FirstPassFit fit;
    DTPAModel2(CirculationInputs(), 0, kP1 - 1, model.data(), 7, p, &fit);
    if (!PlasmaFlowDetermined(kidney)) return;
    CirculationUncertainty(kidney, p, model.data());
}

void DTPARenographyData::CirculationUncertainty(int kidney, const float* start, const float* model) {
    renocircparam& rec = *curCirculation;
    const double scale = rec.scale;
    // Without uptake the plasma flow is not reported; nothing to say of its uncertainty.
    if (!(scale > 0.0) || !(curUptake->uptakeConstant > 0.0f)) {
        rec.scaleError = curUptake->gfrByFractionError = 0.0f;
        return;
    }
    const float* y = work[kWorkMeasured].data();
    const float* w = work[kWorkWeights].data();
    // The counts under the kidney curve: what the background correction took off them is
    // counted too (slot 65 + k is the kidney ROI's own curve).
    std::array<float, kRenoCurvePoints> raw{};
    ReadCurve(65 + kidney, raw.data());
    std::array<double, kP1> background{};
    for (int i = 0; i < kP1; ++i) background[size_t(i)] = std::max(0.0, double(raw[size_t(i)]) - y[i]);
    // Seeded from the study's own curves and window: the same study gives the same SD.
    uint32_t seed = Fnv1a(2166136261u, y, sizeof(float) * kP1);
    seed = Fnv1a(seed, raw.data(), sizeof(float) * kP1);
    const int32_t window[3] = {rec.fitStart, rec.fitEnd, kidney};
    seed = Fnv1a(seed, window, sizeof(window));
    PoissonDraw draw(seed);
    const CirculationBox box = CirculationBounds(rec.fitStart, rec.fitEnd);
    std::array<float, kRenoCurvePoints> resample{}, out{};
    KidneyModelInputs in = CirculationInputs();
    in.measured = resample.data();
    double sum = 0.0;
    for (int r = 0; r < kCirculationResamples; ++r) {
        for (int i = 0; i < kP1; ++i) {
            const double b = background[size_t(i)];
            resample[size_t(i)] = float(draw(std::max(0.0, double(model[i]) + b)) - b);
        }
        float q[4] = {start[0], start[1], start[2], 0.0f};
        FitCirculation(in, resample.data(), out.data(), w, box, q);
        FirstPassFit refit;
        DTPAModel2(in, 0, kP1 - 1, out.data(), 7, q, &refit);
        sum += std::pow(double(refit.scale) - scale, 2.0);
    }
    const double sd = std::sqrt(sum / kCirculationResamples);
    rec.scaleError = float(sd);
    curUptake->gfrByFractionError = float(sd / scale * std::abs(double(curUptake->gfrByFraction)));
}

void DTPARenographyData::PrepareTransport(int kidney) {
    SetCurrentKidney(kidney);
    float* x = work[kWorkX].data();
    float* w = work[kWorkWeights].data();
    // Minutes after the kidney's first-pass peak, one point per 10-second frame.
    x[0] = (60.0f - curUptake->kidneyPeakTime) / 60.0f;
    for (int i = 1; i < kRenoCurvePoints; ++i) x[i] = x[i - 1] + 1.0f / 6.0f;
    // Only the points after the uptake window count.
    const int c = std::min(windows.uptakeWindow[size_t(curKidney)].end, 100);
    w[0] = 0.0f;
    for (int i = 1; i < kRenoCurvePoints; ++i) w[i] = i > c ? 1.0f : 0.0f;
    ReadCurve(17 + curKidney, work[kWorkMeasured].data());
}

void DTPARenographyData::CalKitr(int mode, int kidney, float* y, float* out, float* par) {
    if (!KidneyPresent(kidney)) return;
    SetCurrentKidney(kidney);
    const int n = Phase2Points();
    // A study without a second phase has no transport to fit.
    if (n == 0) return;
    const float* w = work[kWorkWeights].data();
    float* K = work[kWorkMeasured].data();
    if (mode == 0 || mode == 1) PrepareTransport(kidney);
    const int last = n - 1;
    renotransportparam& rec = *curTransport;
    KidneyModelInputs in = ModelInputs();
    double objective = 0.0;
    if (mode == 0) {
        // The simplex settles in the nearest valley, and for some shapes that is a false one with
        // t1 close to t2: it starts from the record a new analysis holds (pelvic transit 0.1
        // min), the default record and records spread over the transit times, and the lowest
        // objective wins. No start is what an earlier fit left: a study processed twice gives
        // the same.
        const float f0 = 0.03f;
        std::vector<std::array<float, 5>> starts = {{f0, 2.0f, 3.0f, 0.1f, 0.0f}, {f0, 2.0f, 3.0f, 1.51f, 0.0f}};
        for (const auto& t : kTransportStarts) starts.push_back({f0, t[0], t[1], t[2], 0.0f});
        const float step[4] = {0.01f, 0.1f, 0.1f, 0.25f};
        const float tol[5] = {0.01f, 0.01f, 0.01f, 0.01f, 0.001f};
        std::array<float, 5> p{};
        bool found = false;
        for (const auto& start : starts) {
            std::array<float, 5> q = start;
            SimplexToConvergence(0, std::max(0, FitPoints() - 1), K, out, w, KidneyModelObjective(in), 2, 4, q.data(),
                                 step, tol);
            if (std::isfinite(q[4]) && (!found || q[4] < p[4])) {
                p = q;
                found = true;
            }
        }
        if (!found) p = starts[0];
        DTPAModel2(in, 0, last, out, 2, p.data());
        objective = Objective(0, last, K, out, w);
        if (p[0] < 0.0f) p[0] = 0.001f;
        if (p[0] >= 1.0f) p[0] = 0.999f;
        if (p[1] < 0.2f) p[1] = 0.2f;
        if (p[2] <= p[1]) p[2] = p[1] + 0.2f;
        if (p[3] <= 0.0f) p[3] = 0.1f;
        rec.fraction = p[0];
        rec.t1 = p[1];
        rec.t2 = p[2];
        rec.pelvisMTT = p[3];
        std::copy(p.begin(), p.begin() + 4, par);
    } else if (mode == 1 || mode == 4) {
        DTPAModel2(in, 0, last, out, 12, par);
        objective = Objective(0, last, y ? y : K, out, w);
        rec.fraction = par[0];
        rec.t1 = par[1];
        rec.t2 = par[2];
        rec.pelvisMTT = par[3];
        rec.pelvis2MTT = par[4];
        rec.pelvis2Share = par[5];
    } else {
        DTPAModel2(in, 0, last, out, 2, par);
        objective = Objective(0, last, K, out, w);
        rec.fraction = par[0];
        rec.t1 = par[1];
        rec.t2 = par[2];
        rec.pelvisMTT = par[3];
    }
    const double sd = std::sqrt(std::max(0.0, objective)) / double(n);
    par[6] = std::isfinite(sd) ? float(sd) : 0.0f;
}

bool DTPARenographyData::HasTransportUptake(int kidney) const {
    if (!KidneyPresent(kidney) || Phase2Points() == 0) return false;
    const size_t k = size_t(kidney);
    return (options_.kidneytransportcalmode ? transport[k].transportUptake : uptake[k].uptakeConstant) > 0.0f;
}

void DTPARenographyData::RetentionCurve(int kidney, float* out) {
    std::fill(out, out + kRenoCurvePoints, 0.0f);
    if (!KidneyPresent(kidney) || Phase2Points() == 0) return;
    PrepareTransport(kidney);
    const renotransportparam& t = *curTransport;
    const float p[6] = {t.fraction, t.t1, t.t2, t.pelvisMTT, t.pelvis2MTT, t.pelvis2Share};
    DTPAModel2(ModelInputs(), 0, Phase2Points() - 1, out, t.pelvis2Share != 0.0f ? 13 : 3, p);
}

bool DTPARenographyData::LMFitTransitTimes(int kidney, const float* w, float* p, QString* text) {
    if (text) text->clear();
    if (!KidneyPresent(kidney) || Phase2Points() == 0) return false;
    PrepareTransport(kidney);
    return renolmoptimizsation(ModelInputs(), work[kWorkMeasured].data(), w, p, text);
}

}  // namespace scint
