// The per-kidney fits of the analysis: the first-pass circulation (CalKicir) and the transport
// through the kidney (CalKitr), both over the kidney model family and the downhill simplex, and
// the Levenberg-Marquardt fit of the transit times. The model sees the analysis only through the
// inputs mapped here from the current kidney's records and the work arrays.
#include "numerics/lmfit.h"
#include "numerics/simplex.h"
#include "renography/renodata.h"
#include "renography/renomodelinputs.h"

#include <algorithm>
#include <cmath>

namespace scint {

namespace {

// Work arrays of the fits: time axis, blood curve, impulse response, measured curve, weights.
constexpr int kWorkX = 0;
constexpr int kWorkBlood = 1;
constexpr int kWorkImpulse = 2;
constexpr int kWorkMeasured = 3;
constexpr int kWorkWeights = 5;

constexpr int kP1 = kRenoPhase1Frames;

// Weighted sum of squared differences over first..last.
double Objective(int first, int last, const float* c, const float* out, const float* w) {
    double sum = 0.0;
    for (int i = first; i <= last; ++i) {
        const double d = double(c[i]) - double(out[i]);
        sum += double(w[i]) * d * d;
    }
    return sum;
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

void DTPARenographyData::CalKicir(int mode, int kidney, float* /*y*/, float* out, float* par) {
    if (!KidneyPresent(kidney)) return;
    SetCurrentKidney(kidney);
    renocircparam& rec = *curCirculation;
    float* x = work[kWorkX].data();
    float* w = work[kWorkWeights].data();
    if (mode == 0 || mode == 1) {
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
    float p[4] = {rec.delay, rec.plateau != 0.0f ? rec.plateau : 3.0f, rec.tailTime != 0.0f ? rec.tailTime : 5.0f, 0.0f};
    if (mode > 1) std::copy(par, par + 3, p);
    KidneyModelInputs in = ModelInputs();
    if (mode == 0) {
        const float step[3] = {0.2f, 0.5f, 1.0f};
        const float tol[4] = {0.01f, 0.01f, 0.01f, 0.001f};
        simplex(0, kP1 - 1, work[kWorkMeasured].data(), out, w, KidneyModelObjective(in), 7, 3, 100, p, step, tol);
    }
    FirstPassFit fit;
    DTPAModel2(in, 0, kP1 - 1, out, 7, p, &fit);
    rec.delay = p[0];
    rec.plateau = p[1];
    rec.tailTime = p[2];
    if (mode <= 1) std::copy(p, p + 3, par);
    if (fit.evaluated) {
        rec.scale = fit.scale;
        rec.extraction = fit.extraction;
        rec.scaleError = fit.scaleError;
        curUptake->rpf = fit.rpf;
        curUptake->filtrationFraction = fit.filtrationFraction;
        curUptake->gfrByFraction = fit.gfrByFraction;
        curUptake->gfrByFractionError = fit.gfrByFractionError;
    }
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
        float p[5] = {rec.fraction > 0.0f ? rec.fraction : 0.03f, rec.t1 > 0.0f ? rec.t1 : 2.0f,
                      rec.t2 > 0.0f ? rec.t2 : 3.0f, rec.pelvisMTT > 0.0f ? rec.pelvisMTT : 1.51f, 0.0f};
        const float step[4] = {0.01f, 0.1f, 0.1f, 0.25f};
        const float tol[5] = {0.01f, 0.01f, 0.01f, 0.01f, 0.001f};
        simplex(0, std::max(0, FitPoints() - 1), K, out, w, KidneyModelObjective(in), 2, 4, 100, p, step, tol);
        DTPAModel2(in, 0, last, out, 2, p);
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
        std::copy(p, p + 4, par);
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
