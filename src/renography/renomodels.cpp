// The per-kidney fits of the analysis: the first-pass circulation (CalKicir) and the transport
// through the kidney (CalKitr), both over the kidney model family and the downhill simplex, and
// the Levenberg-Marquardt fit of the transit times. The model sees the analysis only through the
// inputs mapped here from the current kidney's records and the work arrays.
#include "numerics/lmfit.h"
#include "numerics/simplex.h"
#include "renography/renodata.h"
#include "renography/renomodelinputs.h"

#include <algorithm>
#include <array>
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

// The standard error of the first-pass height when delay, plateau, tail time and height are
// fitted together, from the linearised covariance over the fit window and the residual variance.
// Over a short window the shape and the height trade against each other, which the height's own
// least-squares error (shape held fixed) does not see. Negative when the window has too few
// points or the four are not determined.
double FirstPassHeightError(const KidneyModelInputs& in, const float* p, double scale) {
    const int f = std::max(in.fitStart, 0), e = std::min(in.fitEnd, kFirstPassPoints - 1);
    const int N = e - f + 1;
    if (N <= 4 || !(scale > 0.0) || !in.measured) return -1.0;
    // The kidney curve at a given height (type 6), the tail level kept at the uptake's.
    const auto model = [&](const float* q, double height, float* out) {
        KidneyModelInputs m = in;
        m.impulse = nullptr;
        m.scale = float(height);
        m.extraction = in.uptakeConstant > 0.0f ? float(double(in.uptakeConstant) / (60.0 * height)) : 0.1f;
        DTPAModel2(m, 0, kFirstPassPoints - 1, out, 6, q);
    };
    std::array<float, kFirstPassPoints> base{}, plus{}, minus{};
    model(p, scale, base.data());
    double J[kFirstPassPoints][4] = {};
    const float deltas[3] = {0.1f, 0.1f, 0.1f};
    for (int k = 0; k < 4; ++k) {
        double h = 0.0;
        if (k < 3) {
            float qp[3] = {p[0], p[1], p[2]}, qm[3] = {p[0], p[1], p[2]};
            qp[k] += deltas[k];
            qm[k] -= deltas[k];
            model(qp, scale, plus.data());
            model(qm, scale, minus.data());
            h = 2.0 * deltas[k];
        } else {
            model(p, scale * 1.001, plus.data());
            model(p, scale * 0.999, minus.data());
            h = 0.002 * scale;
        }
        for (int i = f; i <= e; ++i) J[i][k] = (double(plus[size_t(i)]) - minus[size_t(i)]) / h;
    }
    double R = 0.0;
    double A[4][8] = {};
    for (int i = f; i <= e; ++i) {
        const double r = double(in.measured[i]) - base[size_t(i)];
        R += r * r;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) A[a][b] += J[i][a] * J[i][b];
    }
    // The inverse's last column by Gauss-Jordan elimination with partial pivoting.
    for (int a = 0; a < 4; ++a) A[a][4 + a] = 1.0;
    for (int col = 0; col < 4; ++col) {
        int piv = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::abs(A[r][col]) > std::abs(A[piv][col])) piv = r;
        if (!(std::abs(A[piv][col]) > 1e-300)) return -1.0;
        for (int c = 0; c < 8; ++c) std::swap(A[col][c], A[piv][c]);
        const double d = A[col][col];
        for (int c = 0; c < 8; ++c) A[col][c] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            const double m = A[r][col];
            for (int c = 0; c < 8; ++c) A[r][c] -= m * A[col][c];
        }
    }
    const double variance = R / double(N - 4) * A[3][7];
    if (!(variance >= 0.0) || !std::isfinite(variance)) return -1.0;
    // Where the shape and the height all but stand in for each other the linearised error runs
    // to thousands of per cent; the height is then not determined at all, which 100 % says.
    return std::min(std::sqrt(variance), scale);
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
    // Each evaluation's tail level from its own height, so that the objective depends on the
    // parameters alone (not on the height the previous evaluation left).
    in.tailFromUptake = true;
    if (mode == 0) {
        const float step[3] = {0.2f, 0.5f, 1.0f};
        const float tol[4] = {0.01f, 0.01f, 0.01f, 0.001f};
        SimplexToConvergence(0, kP1 - 1, work[kWorkMeasured].data(), out, w, KidneyModelObjective(in), 7, 3, p, step,
                             tol);
    }
    FirstPassFit fit;
    DTPAModel2(in, 0, kP1 - 1, out, 7, p, &fit);
    rec.delay = p[0];
    rec.plateau = p[1];
    rec.tailTime = p[2];
    if (mode <= 1) std::copy(p, p + 3, par);
    if (fit.evaluated) {
        // The height's error with the shape fitted too; the shape-fixed error where that is
        // not determined.
        const double heightError = FirstPassHeightError(in, p, fit.scale);
        if (heightError >= 0.0) {
            fit.scaleError = float(heightError);
            fit.gfrByFractionError =
                fit.scale != 0.0f ? float(heightError * fit.gfrByFraction / fit.scale) : 0.0f;
        }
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
        SimplexToConvergence(0, std::max(0, FitPoints() - 1), K, out, w, KidneyModelObjective(in), 2, 4, p, step, tol);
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
