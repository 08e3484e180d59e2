// The per-kidney fits of the analysis: the first-pass circulation (CalKicir) and the transport
// through the kidney (CalKitr), both over the kidney model family and the downhill simplex, and
// the Levenberg-Marquardt fit of the transit times. The model sees the analysis only through the
// inputs mapped here from the current kidney's records and the work arrays.
#include "numerics/lmfit.h"
#include "numerics/simplex.h"
#include "platform/numbers.h"
#include "renography/renocirculation.h"
#include "renography/renodata.h"
#include "renography/renomodelinputs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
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

// The band of filtration fractions that the plasma flow's own uncertainty allows: the flow
// kFlowBandSds SDs either way (the fraction is the uptake over the flow, so the band is not
// symmetric; without an upper end when the flow's band reaches 0).
struct FractionBand {
    double low = 0.0;
    double high = 0.0;
};
FractionBand FiltrationBand(double ff, double relativeSd) {
    const double spread = kFlowBandSds * std::max(0.0, relativeSd);
    return {ff / (1.0 + spread), spread < 1.0 ? ff / (1.0 - spread) : std::numeric_limits<double>::infinity()};
}

// A circulation fit (or a set of parameters) as its verdict sees it.
struct CirculationJudged {
    bool window = true;         // its fit window holds a point
    bool height = true;         // the model found a height of the first pass in it
    bool heightAtBound = false;  // the height held at the tail level: an extraction of 1
    double ff = 0.0;            // filtration fraction (0 when not known)
    double relativeSd = 0.0;    // the plasma flow's SD in parts of it (0 when not known)
    float tailTime = 0.0f;
    // A response without a wash-out that fits the first pass no better than one with a wash-out:
    // its tail time is a bound the fit rests on, not a verdict.
    bool washOutFitsAsWell = false;
    unsigned held = 0;          // the bounds of the model it rests on
};

// Why a circulation fit describes no kidney; empty when it describes one. A fit held at a bound
// of the model is still the best fit the model allows: its SD says how sure it is, and the
// report marks it. What describes no kidney gives no flow:
// - a fit window without a point, or without the first pass in it (no height): nothing was
//   fitted;
// - a height held at the tail level (an extraction of 1, a filtration fraction of 110 %): the
//   curve asks for more extraction than there is;
// - a filtration fraction outside what a kidney can have (10 to 60 %) also at the far end of the
//   flow's own band: a fraction far below the floor is a flow many times the kidney's, as blood
//   in the kidney's ROI makes; one whose band reaches inside is shown, marked;
// - a filtration fraction below 10 % whose band has no upper end (an SD of 1 / kFlowBandSds or
//   more, where the flow's band reaches 0): such a band reaches every fraction, so it cannot show
//   that the printed one is a kidney's. A fraction above 60 % has a band whose lower end is
//   always finite, and keeps the rule above;
// - an impulse response without a wash-out (a tail time below kShortestWashOut): every vascular
//   bed disperses what passes it, and a response that holds the blood for its plateau and lets
//   it go at once is a moving sum of the blood curve, which is what blood in the kidney's ROI
//   makes. The automatic fit keeps such a response only where it fits the first pass better,
//   beyond the noise, than every response with a wash-out (NoWashOutFitsBetter); a model-shaped
//   kidney is then almost never taken for one;
// - an impulse response that starts at the window's end: its height rests on the window's last
//   point or two.
QStringList NotDescribed(const CirculationJudged& j, int fitStart, int fitEnd) {
    QStringList why;
    if (!j.window || !j.height) {
        why.append(CFormat(j.window ? "no first pass in its fit window (%d to %d s)" : "no point in its fit window (%d to %d s)",
                           fitStart, fitEnd));
        return why;
    }
    const FractionBand band = FiltrationBand(j.ff, j.relativeSd);
    const bool sd = j.relativeSd > 0.0;
    if (j.heightAtBound)
        why.append(CFormat("filtration fraction %.1f %% above %.0f %%", 100.0 * j.ff, 100.0 * kHighestFiltrationFraction));
    else if (band.low > kHighestFiltrationFraction)
        why.append(sd ? CFormat("filtration fraction %.1f %% above %.0f %% (at least %.1f %% within %.1f SD)", 100.0 * j.ff,
                                100.0 * kHighestFiltrationFraction, 100.0 * band.low, kFlowBandSds)
                      : CFormat("filtration fraction %.1f %% above %.0f %%", 100.0 * j.ff, 100.0 * kHighestFiltrationFraction));
    else if (j.ff > 0.0 && band.high < kLowestFiltrationFraction)
        why.append(sd ? CFormat("filtration fraction %.1f %% below %.0f %% (at most %.1f %% within %.1f SD)", 100.0 * j.ff,
                                100.0 * kLowestFiltrationFraction, 100.0 * band.high, kFlowBandSds)
                      : CFormat("filtration fraction %.1f %% below %.0f %%", 100.0 * j.ff, 100.0 * kLowestFiltrationFraction));
    else if (j.ff > 0.0 && j.ff < kLowestFiltrationFraction && std::isfinite(j.relativeSd) && std::isinf(band.high))
        why.append(CFormat("filtration fraction %.1f %% below %.0f %% with an SD of %.0f %% (no upper end within %.1f SD)",
                           100.0 * j.ff, 100.0 * kLowestFiltrationFraction, 100.0 * j.relativeSd, kFlowBandSds));
    if (j.tailTime < kShortestWashOut - kWashOutMargin && !j.washOutFitsAsWell)
        why.append(CFormat("no wash-out (capillary MTT %.1f s, below %.1f s)", double(j.tailTime), double(kShortestWashOut)));
    if (j.held & kCirculationDelayAtWindowEnd) why.append(QStringLiteral("delay at the window's end"));
    return why;
}

// Why a fit's plasma flow (ml/min) or plasma-flow constant cannot be stored: beyond what a result
// dataset holds (RenoImpossibleValue's ceilings, which its reader keeps too), in the note's words;
// empty when both can. Only a fit that takes a spike for the kidney's first pass comes near them:
// its flow is stored as none, so that the rest of the result is written.
QString BeyondStorage(double rpf, double flow) {
    if (flow > kRenoMaxFlow)
        return QStringLiteral("plasma flow %1 ml/min, above the %2 ml/min a result dataset holds: not stored")
            .arg(RenoBeyondText(flow, kRenoMaxFlow))
            .arg(double(kRenoMaxFlow), 0, 'f', 0);
    if (rpf > kRenoMaxUptakeConstant)
        return QStringLiteral("plasma flow constant %1, above the %2 a result dataset holds: not stored")
            .arg(RenoBeyondText(rpf, kRenoMaxUptakeConstant))
            .arg(double(kRenoMaxUptakeConstant), 0, 'f', 0);
    return {};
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
    const double relative = PlasmaFlowRelativeSd(kidney);
    if (mode == 0) FitWithWashOut(kidney, in, out, p);
    FirstPassFit fit;
    DTPAModel2(in, 0, kP1 - 1, out, 7, p, &fit);
    rec.delay = p[0];
    rec.plateau = p[1];
    rec.tailTime = p[2];
    std::copy(p, p + 3, par);
    // Viewing a stored fit keeps what it stored: its verdict is the display's
    // (CirculationNotDescribed), which blanks a flow no kidney has without erasing the value the
    // version that fitted it computed, and says why a flow stored blank is blank. A flow is stored
    // only where the user changes the fit.
    if (!fit.evaluated || mode == 1) return;
    // The uncertainty is the fit's: the first processing computes it, and an evaluation of the
    // user's parameters keeps the relative SD the fit left (the circulation dialog computes it
    // afresh on closing).
    JudgeCirculation(kidney, fit, mode == 0 ? -1.0 : relative, out);
}

void DTPARenographyData::FitWithWashOut(int kidney, KidneyModelInputs& in, float* out, float* p) {
    const float* y = work[kWorkMeasured].data();
    const float* w = work[kWorkWeights].data();
    const renocircparam& rec = *curCirculation;
    const CirculationBox box = CirculationBounds(rec.fitStart, rec.fitEnd);
    const CirculationBox wash = WashOutBox(box, kShortestWashOut);
    // The delay the first processing found counts from the blood's appearance, where the model's
    // counts from the start of the blood curve it shifts to that appearance: from the first
    // alone the simplex has the blood's whole appearance time to travel, and in a long valley it
    // may stop on the way. It also starts from the delay as the model counts it, and keeps the
    // better fit.
    const int appearance = std::clamp(windows.firstPass[2].appearance, 0, kP1 - 1);
    float other[4] = {p[0] + float(appearance), p[1], p[2], 0.0f};
    FitCirculation(in, y, out, w, wash, p);
    if (appearance > 0) {
        FitCirculation(in, y, out, w, wash, other);
        if (other[3] < p[3]) std::copy(other, other + 4, p);
    }
    // A response without a wash-out is kept only where it fits better than the noise explains.
    FirstPassFit fit;
    DTPAModel2(in, 0, kP1 - 1, out, 7, p, &fit);
    if (!(fit.scale > 0.0f)) return;
    const FirstPassCurve variance = FirstPassVariance(kidney, out);
    const double threshold = kNoWashOutLevel * HeightNoise(in, w, p, variance);
    // The blood's moving sum starts at the earliest a second before the blood appears (in the
    // blood curve shifted to its appearance, the ramp starts a second before the delay).
    float q[4];
    if (!NoWashOutFitsBetter(in, y, out, w, box, float(appearance), p, p[3], threshold, q)) return;
    // The fit may have stopped in a valley far from the first pass's own: before a kidney is
    // taken for none, a response with a wash-out is sought where the one without settled.
    WashOutNear(in, y, out, w, wash, q, p);
    if (double(p[3]) - q[3] > threshold) std::copy(q, q + 4, p);
    DTPAModel2(in, 0, kP1 - 1, out, 7, p, &fit);
}

void DTPARenographyData::JudgeCirculation(int kidney, const FirstPassFit& fit, double relativeSd, const float* model) {
    renocircparam& rec = *curCirculation;
    const float p[3] = {rec.delay, rec.plateau, rec.tailTime};
    CirculationJudged judged;
    judged.window = rec.fitStart <= rec.fitEnd;
    judged.height = fit.scale > 0.0f;
    judged.heightAtBound = fit.heightAtBound;
    judged.ff = fit.filtrationFraction;
    judged.tailTime = rec.tailTime;
    judged.held = BoundsHeld(CirculationBounds(rec.fitStart, rec.fitEnd), p);
    // What no SD can bring inside a kidney's range needs none; otherwise the SD, where it is to
    // be computed, comes first: the filtration fraction is judged within it.
    const bool height = fit.scale > 0.0f && curUptake->uptakeConstant > 0.0f;
    if (relativeSd < 0.0) {
        relativeSd = 0.0;
        CirculationJudged widest = judged;
        widest.relativeSd = std::numeric_limits<double>::infinity();
        rec.bloodShare = 0.0f;
        if (height && NotDescribed(widest, rec.fitStart, rec.fitEnd).isEmpty()) {
            rec.scale = fit.scale;
            // The SD covers a share of blood beside the first pass where there may be one.
            rec.bloodShare = float(BloodShare(kidney, p));
            relativeSd = CirculationSd(kidney, p, model);
        }
    }
    judged.relativeSd = relativeSd;
    const bool determined = height && NotDescribed(judged, rec.fitStart, rec.fitEnd).isEmpty() &&
                            BeyondStorage(fit.rpf, fit.gfrByFraction).isEmpty();
    // The shape stays (its curves are drawn); a fit the model cannot describe has no plasma flow,
    // but keeps its extraction and its height's SD, which say why.
    rec.extraction = fit.extraction;
    rec.scale = determined ? fit.scale : 0.0f;
    rec.scaleError = float(relativeSd * double(fit.scale));
    curUptake->rpf = determined ? fit.rpf : 0.0f;
    curUptake->filtrationFraction = determined ? fit.filtrationFraction : 0.0f;
    curUptake->gfrByFraction = determined ? fit.gfrByFraction : 0.0f;
    curUptake->gfrByFractionError = determined ? float(relativeSd * std::abs(double(fit.gfrByFraction))) : 0.0f;
}

double DTPARenographyData::PlasmaFlowRelativeSd(int kidney) const {
    if (kidney < 0 || kidney > 1) return 0.0;
    const renouptakeparam& u = uptake[size_t(kidney)];
    const renocircparam& c = circulation[size_t(kidney)];
    if (u.gfrByFraction != 0.0f) return std::abs(double(u.gfrByFractionError) / u.gfrByFraction);
    if (c.scale != 0.0f) return std::abs(double(c.scaleError) / c.scale);
    // A blank flow keeps its fit's extraction, whose height is the uptake per second over it.
    const double height = c.extraction > 0.0f ? double(u.uptakeConstant) / 60.0 / c.extraction : 0.0;
    return height > 0.0 ? std::abs(double(c.scaleError) / height) : 0.0;
}

bool DTPARenographyData::PlasmaFlowDetermined(int kidney) const {
    return kidney >= 0 && kidney <= 1 && uptake[size_t(kidney)].rpf > 0.0f && CirculationNotDescribed(kidney).isEmpty();
}

QString DTPARenographyData::CirculationNotDescribed(int kidney) const {
    if (kidney < 0 || kidney > 1) return {};
    const renouptakeparam& u = uptake[size_t(kidney)];
    const renocircparam& c = circulation[size_t(kidney)];
    CirculationJudged judged;
    judged.window = c.fitStart <= c.fitEnd;
    judged.height = u.rpf > 0.0f || c.extraction > 0.0f;
    // A blank plasma flow keeps its fit's extraction, whose filtration fraction says why.
    judged.ff = u.rpf > 0.0f ? u.filtrationFraction : c.extraction > 0.0f ? 1.1 * double(c.extraction) : 0.0;
    judged.heightAtBound = c.extraction >= 0.999f;
    judged.relativeSd = PlasmaFlowRelativeSd(kidney);
    judged.tailTime = c.tailTime;
    judged.held = CirculationBoundsHeld(kidney);
    // A stored flow whose response has no wash-out (an earlier version fitted it) lacks one only
    // where it fits the first pass better than every response with a wash-out, as a fit now
    // keeps one (judged when the result was read).
    const StoredWashOut& seen = storedWashOut_[size_t(kidney)];
    judged.washOutFitsAsWell = u.rpf > 0.0f && seen.Judges(c) && !seen.lacksWashOut;
    QStringList why = NotDescribed(judged, c.fitStart, c.fitEnd);
    // A flow stored blank whose fit these rules would show: one beyond what a result dataset holds
    // (told by the extraction kept), or one an earlier version's rule left out; viewing does not
    // store one.
    if (why.isEmpty() && !(u.rpf > 0.0f)) {
        const QString beyond = c.extraction > 0.0f ? BeyondStorage(double(u.uptakeConstant) / c.extraction,
                                                                   double(u.gfr) / (1.1 * double(c.extraction)))
                                                   : QString();
        why.append(beyond.isEmpty() ? QStringLiteral("stored without a plasma flow") : beyond);
    }
    // A fit that describes a kidney may still give values no kidney has (from curves that are no
    // kidney's); judged where the GFR they follow from is printed.
    if (why.isEmpty() && NoGfrReason().isEmpty()) {
        const QString flow = FlowBeyondBound(kidney);
        if (!flow.isEmpty()) why.append(flow);
        if (u.filtrationFraction < kLeastFiltrationFraction)
            why.append(QStringLiteral("filtration fraction %1 %, below %2 %")
                           .arg(RenoBeyondText(100.0 * u.filtrationFraction, 100.0 * kLeastFiltrationFraction, 1))
                           .arg(100.0 * kLeastFiltrationFraction, 0, 'f', 0));
    }
    return why.join(QStringLiteral(", "));
}

QString DTPARenographyData::FlowBeyondBound(int kidney) const {
    if (kidney < 0 || kidney > 1) return {};
    const renouptakeparam& u = uptake[size_t(kidney)];
    if (!(u.gfrByFraction > kMostKidneyPlasmaFlow)) return {};
    const QString beyond = QStringLiteral("plasma flow %1 ml/min, above the %2 ml/min of one kidney")
                               .arg(RenoBeyondText(u.gfrByFraction, kMostKidneyPlasmaFlow))
                               .arg(double(kMostKidneyPlasmaFlow), 0, 'f', 0);
    // Blood in the kidney's ROI makes the fit take the blood's first pass for the kidney's: named
    // where the fit found it. A filtration fraction below kLeastFractionAboveFlowBound says that
    // the flow is far above a kidney's, whether blood the fit did not find made it or the fit
    // overshot (one below kLeastFiltrationFraction is named by its own reason).
    const float blood = circulation[size_t(kidney)].bloodShare;
    if (blood > 0.0f && blood <= 1.0f) return beyond + QStringLiteral(", with blood in the kidney's ROI");
    if (u.filtrationFraction < kLeastFiltrationFraction) return beyond;
    if (u.filtrationFraction < kLeastFractionAboveFlowBound) {
        // How many times a kidney's flow this one is at least, cut (not rounded) to what it shows.
        const double times = std::floor(10.0 * kLowestFiltrationFraction / u.filtrationFraction) / 10.0;
        return beyond + QStringLiteral(", filtration fraction %1 %, below %2 % (at least %3 times the flow of a kidney "
                                       "that filters %4 %)")
                            .arg(RenoBeyondText(100.0 * u.filtrationFraction, 100.0 * kLeastFractionAboveFlowBound, 1))
                            .arg(100.0 * kLeastFractionAboveFlowBound, 0, 'f', 0)
                            .arg(times, 0, 'f', 1)
                            .arg(100.0 * kLowestFiltrationFraction, 0, 'f', 0);
    }
    // The flow's whole band (kFlowBandSds SDs either way) above the bound; without an SD, the
    // flow itself.
    const double sd = PlasmaFlowRelativeSd(kidney);
    if (!(sd > 0.0)) return beyond;
    const double low = u.gfrByFraction * (1.0 - kFlowBandSds * sd);
    if (low > kMostKidneyPlasmaFlow)
        return beyond + QStringLiteral(" (at least %1 ml/min within %2 SD)")
                            .arg(RenoBeyondText(low, kMostKidneyPlasmaFlow))
                            .arg(kFlowBandSds, 0, 'f', 1);
    return {};
}

bool DTPARenographyData::PlasmaFlowNearBound(int kidney) const {
    return kidney >= 0 && kidney <= 1 && uptake[size_t(kidney)].gfrByFraction > kMostKidneyPlasmaFlow &&
           FlowBeyondBound(kidney).isEmpty();
}

RenoFiltrationBand DTPARenographyData::FiltrationFractionBand(int kidney) const {
    if (kidney < 0 || kidney > 1) return {};
    const double ff = uptake[size_t(kidney)].filtrationFraction;
    const FractionBand band = FiltrationBand(ff, PlasmaFlowRelativeSd(kidney));
    return {band.low, band.high};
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
    // The fit's own box: a tail time at the shortest wash-out is a bound of it.
    return BoundsHeld(WashOutBox(CirculationBounds(c.fitStart, c.fitEnd), kShortestWashOut), p);
}

void DTPARenographyData::CirculationUncertainty(int kidney) {
    if (!KidneyPresent(kidney)) return;
    PrepareCirculation(kidney);
    const renocircparam& rec = *curCirculation;
    const float p[3] = {rec.delay, rec.plateau, rec.tailTime};
    std::array<float, kRenoCurvePoints> model{};
    FirstPassFit fit;
    DTPAModel2(CirculationInputs(), 0, kP1 - 1, model.data(), 7, p, &fit);
    if (!fit.evaluated) return;
    JudgeCirculation(kidney, fit, -1.0, model.data());
}

void DTPARenographyData::StoredFlowSd(int kidney) {
    if (!KidneyPresent(kidney)) return;
    PrepareCirculation(kidney);
    renocircparam& rec = *curCirculation;
    const float p[3] = {rec.delay, rec.plateau, rec.tailTime};
    std::array<float, kRenoCurvePoints> model{};
    FirstPassFit fit;
    DTPAModel2(CirculationInputs(), 0, kP1 - 1, model.data(), 7, p, &fit);
    if (!fit.evaluated || !(fit.scale > 0.0f)) return;
    // The resamples are of the curve these parameters draw, and their spread is of its height;
    // the stored values stay as they were computed.
    const float stored = rec.scale;
    rec.scale = fit.scale;
    rec.bloodShare = float(BloodShare(kidney, p));
    const double sd = CirculationSd(kidney, p, model.data());
    rec.scale = stored;
    rec.scaleError = float(sd * std::abs(double(stored > 0.0f ? stored : fit.scale)));
    curUptake->gfrByFractionError = float(sd * std::abs(double(curUptake->gfrByFraction)));
}

void DTPARenographyData::JudgeStoredWashOut(int kidney) {
    StoredWashOut& seen = storedWashOut_[size_t(kidney)];
    seen = StoredWashOut();
    if (!KidneyPresent(kidney)) return;
    PrepareCirculation(kidney);
    const renocircparam& rec = *curCirculation;
    KidneyModelInputs in = CirculationInputs();
    const float* y = work[kWorkMeasured].data();
    const float* w = work[kWorkWeights].data();
    std::array<float, kRenoCurvePoints> out{};
    float q[4] = {rec.delay, rec.plateau, rec.tailTime, 0.0f};
    DTPAModelSOR2(in, 0, kP1 - 1, y, out.data(), w, 7, 3, q);
    // The best response with a wash-out, from the model's usual start and from where the stored
    // response settled, and what the counts' noise is worth against it: the first processing's
    // own test.
    const CirculationBox wash = WashOutBox(CirculationBounds(rec.fitStart, rec.fitEnd), kShortestWashOut);
    float p[4] = {rec.delay, 3.0f, 5.0f, 0.0f};
    FitCirculation(in, y, out.data(), w, wash, p);
    WashOutNear(in, y, out.data(), w, wash, q, p);
    FirstPassFit fit;
    DTPAModel2(in, 0, kP1 - 1, out.data(), 7, p, &fit);
    const double threshold = kNoWashOutLevel * HeightNoise(in, w, p, FirstPassVariance(kidney, out.data()));
    seen.known = true;
    seen.delay = rec.delay;
    seen.plateau = rec.plateau;
    seen.tailTime = rec.tailTime;
    seen.fitStart = rec.fitStart;
    seen.fitEnd = rec.fitEnd;
    seen.lacksWashOut = double(p[3]) - q[3] > threshold;
}

FirstPassCurve DTPARenographyData::FirstPassVariance(int kidney, const float* model) const {
    const float* y = work[kWorkMeasured].data();
    // The counts under the kidney curve: what the background correction took off them is
    // counted too (slot 65 + k is the kidney ROI's own curve).
    std::array<float, kRenoCurvePoints> raw{};
    ReadCurve(65 + kidney, raw.data());
    FirstPassCurve variance{};
    for (int i = 0; i < kP1; ++i)
        variance[size_t(i)] = std::max(1.0, double(model[i]) + std::max(0.0, double(raw[size_t(i)]) - y[i]));
    return variance;
}

DTPARenographyData::BloodBesideInputs DTPARenographyData::BloodBesideOf(int kidney) const {
    const renocircparam& rec = *curCirculation;
    BloodBesideInputs b;
    std::array<float, kRenoCurvePoints> raw{};
    ReadCurve(65 + kidney, raw.data());
    ReadCurve(91, b.blood.data());
    // Each point's Poisson variance from its own counts: before the window the model's curve
    // need not follow them.
    for (int i = 0; i < kP1; ++i) b.variance[size_t(i)] = std::max(1.0, double(raw[size_t(i)]));
    b.first = std::min(std::clamp(windows.firstPass[2].appearance, 0, kP1 - 1) - 1, rec.fitStart);
    b.last = rec.fitEnd;
    b.box = WashOutBox(CirculationBounds(rec.fitStart, rec.fitEnd), kShortestWashOut);
    return b;
}

double DTPARenographyData::BloodShare(int kidney, const float* p) {
    const BloodBesideInputs b = BloodBesideOf(kidney);
    return BloodInRoi(CirculationInputs(), work[kWorkMeasured].data(), b.blood.data(), b.variance, b.first, b.last, b.box,
                      p, kBloodInRoiLevel);
}

double DTPARenographyData::BloodSd(int kidney, const float* p, double height) {
    if (!(height > 0.0)) return 0.0;
    const BloodBesideInputs b = BloodBesideOf(kidney);
    const BloodHeightRange r = BloodHeightProfile(CirculationInputs(), work[kWorkMeasured].data(), b.blood.data(),
                                                  b.variance, b.first, b.last, b.box, p, kProfileSds * kProfileSds);
    if (!(r.best > 0.0)) return 0.0;
    // The profile's range is kProfileSds noise units either side of the best fit with blood; the
    // flow printed (the fit without) may lie off it. The SD puts the band of kFlowBandSds SDs
    // around the printed flow over the range at kFlowBandSds units on both sides.
    const double scale = kFlowBandSds / kProfileSds;
    const double low = r.best - (r.best - r.low) * scale, high = r.best + (r.high - r.best) * scale;
    return std::max(height - low, high - height) / kFlowBandSds / height;
}

double DTPARenographyData::CirculationSd(int kidney, const float* p, const float* model) {
    renocircparam& rec = *curCirculation;
    const double scale = rec.scale;
    if (!(scale > 0.0) || !(curUptake->uptakeConstant > 0.0f)) return 0.0;
    const float* y = work[kWorkMeasured].data();
    const float* w = work[kWorkWeights].data();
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
    const CirculationBox box = WashOutBox(CirculationBounds(rec.fitStart, rec.fitEnd), kShortestWashOut);
    std::array<float, kRenoCurvePoints> resample{}, out{};
    KidneyModelInputs in = CirculationInputs();
    in.measured = resample.data();
    double sum = 0.0;
    for (int r = 0; r < kCirculationResamples; ++r) {
        for (int i = 0; i < kP1; ++i) {
            const double b = background[size_t(i)];
            resample[size_t(i)] = float(draw(std::max(0.0, double(model[i]) + b)) - b);
        }
        float q[4] = {p[0], p[1], p[2], 0.0f};
        FitCirculation(in, resample.data(), out.data(), w, box, q);
        FirstPassFit refit;
        DTPAModel2(in, 0, kP1 - 1, out.data(), 7, q, &refit);
        sum += std::pow(double(refit.scale) - scale, 2.0);
    }
    const double resampled = std::sqrt(sum / kCirculationResamples) / scale;
    // Where the objective has a long flat valley the resamples, each refitted from these
    // parameters, stay near them: the profile of the objective along the height says how far
    // the counts' noise lets it go.
    KidneyModelInputs own = CirculationInputs();
    const FirstPassCurve variance = FirstPassVariance(kidney, model);
    const double threshold = kProfileSds * kProfileSds * HeightNoise(own, w, p, variance);
    const HeightRange range = HeightProfile(own, y, w, box, p, scale, threshold);
    // One SD for a range that need not be symmetric: its wider side. At high counts the range
    // is lopsided (a fit that took part of the plateau for height has its truth far on one side
    // only), and a band from both sides' mean left such a truth beyond 3 SD.
    const double below = (scale - range.low) / scale, above = (range.high - scale) / scale;
    const double profiled = std::max(below, above) / kProfileSds;
    // Blood in the kidney's ROI, found or not ruled out by the counts, takes the height with it:
    // the SD covers what the share's own uncertainty lets the height be.
    const double blood = rec.bloodShare != 0.0f ? BloodSd(kidney, p, scale) : 0.0;
    return std::max({resampled, profiled, blood});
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
