#include "renography/renosimstep.h"

#include <algorithm>
#include <cmath>

namespace scint {

namespace {

// Uptake per minute per unit of plasma concentration: RPF x E / 106.
constexpr double kUptakeDivisor = 106.0;

// A control's value as the step computes with it: a number within [low, kMaxControlValue]
// (a flow, fraction or volume below 0 is no quantity; NaN counts as the low end).
float Bounded(float v, float low) {
    return std::isnan(v) ? low : std::clamp(v, low, kMaxControlValue);
}

KidneyControls Usable(const KidneyControls& k) {
    KidneyControls u;
    u.rpf = Bounded(k.rpf, 0.0f);
    u.extraction = Bounded(k.extraction, 0.0f);
    u.urineFlow = Bounded(k.urineFlow, kMinUrineFlow);
    u.pelvisVolume = Bounded(k.pelvisVolume, 0.0f);
    u.pelvisVolume2 = Bounded(k.pelvisVolume2, 0.0f);
    return u;
}

float MaxOf(const float* v, int n) {
    return *std::max_element(v, v + n);
}

}  // namespace

TransportRecord TransportFromFlow(float urineFlow, float pelvisVolume, float pelvisVolume2,
                                  const TransitConstants& c) {
    const double uf = urineFlow;
    TransportRecord r;
    r.t1 = float(c.t1Coefficient / uf + c.t1Offset);
    r.t2 = float(c.t2Coefficient / uf + 1.51);
    const auto mtt = [uf](double v) { return float(std::min(v / uf, double(kMaxPelvicMTT))); };
    if (pelvisVolume2 != 0.0f) {
        r.mtt1 = mtt(2.0 * pelvisVolume);
        r.mtt2 = mtt(2.0 * pelvisVolume2);
    } else {
        r.mtt1 = mtt(pelvisVolume);
        r.mtt2 = 0.0f;
    }
    return r;
}

void SimulateRenograms(const RenosimInputs& in, RenographyData& d, RenosimCurves& out) {
    constexpr int n = RenosimCurves::kPoints;
    const KidneyControls k[2] = {Usable(in.kidney[0]), Usable(in.kidney[1])};
    out.used[0] = k[0];
    out.used[1] = k[1];
    double uptake[2];
    for (int i = 0; i < 2; ++i)
        uptake[i] = double(k[i].rpf) * k[i].extraction / kUptakeDivisor;

    // 1. Plasma kinetics.
    out.kinetics = ComputePlasmaKinetics(in.plasma, double(k[0].rpf) * k[0].extraction +
                                                        double(k[1].rpf) * k[1].extraction);
    d.kinetics = out.kinetics;
    double plasma[n];
    for (int i = 0; i < n; ++i) {
        out.t[i] = float(i) / 6.0f;
        plasma[i] = PlasmaConcentration(out.kinetics, out.t[i]);
    }

    // 2-4. Transport and uptake of both kidneys (each from its own controls).
    for (int i = 0; i < 2; ++i) {
        out.transport[i] = TransportFromFlow(k[i].urineFlow, k[i].pelvisVolume, k[i].pelvisVolume2, in.transit);
        d.uptake[i].uptakeConstant = float(uptake[i]);
        d.uptake[i].gfr = float(uptake[i] * d.corrFactors.bloodCalibration * kUptakeDivisor);
    }

    // 5. The one-compartment kidney curves and their common maximum with the plasma. Both
    // kidneys count whichever curves are shown: the maximum scales the plasma's bolus share of
    // the renograms, so hiding one curve must not reshape another.
    for (int i = 0; i < 2; ++i) {
        const TransportRecord& tr = out.transport[i];
        float par[5] = {tr.f0, tr.t1, tr.t2, tr.mtt1, 0.0f};
        d.CalKitr(2, i, nullptr, out.model[i].data(), par);
    }
    double H = 10.0;
    H = std::max(H, double(MaxOf(out.model[0].data(), n)));
    H = std::max(H, double(MaxOf(out.model[1].data(), n)));
    for (int i = 0; i < n; ++i)
        H = std::max(H, plasma[i]);
    out.H = float(H);

    // 6. Per cent of the common maximum.
    const double toPercent = 100.0 / H;
    for (auto& curve : out.model)
        for (float& v : curve)
            v = float(v * toPercent);
    for (int i = 0; i < n; ++i)
        out.plasma[i] = float(plasma[i] * toPercent);

    // 7. Retention: two equal pelvic compartments with a second volume, else one.
    for (int i = 0; i < 2; ++i) {
        const TransportRecord& tr = out.transport[i];
        const float p[5] = {tr.f0, tr.t1, tr.t2, tr.mtt1, tr.mtt2};
        DTPAModel(d, 0, n - 1, out.retention[i].data(), k[i].pelvisVolume2 != 0.0f ? 4 : 3, p);
        for (float& v : out.retention[i])
            v *= 100.0f;
    }

    // 8. Renograms: the retention convolved with the plasma input, whose first point carries
    // the bolus.
    double input[n];
    for (int m = 0; m < n; ++m)
        input[m] = out.plasma[m];
    input[0] = double(out.kinetics.a00) + out.plasma[0] - (double(out.kinetics.a11) + out.kinetics.a22);
    double renogram[2][n];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int m = 0; m <= j; ++m)
                s += uptake[i] * out.retention[i][j - m] * input[m] / 6.0;
            renogram[i][j] = s;
        }

    // 9. The larger renogram peaks at 100; without uptake in either kidney both stay 0.
    const double peak = std::max(*std::max_element(renogram[0], renogram[0] + n),
                                 *std::max_element(renogram[1], renogram[1] + n));
    const double scale = peak > 0.0 ? 100.0 / peak : 1.0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < n; ++j)
            out.renogram[i][j] = float(renogram[i][j] * scale);

    d.SelectKidney(in.selected);
}

}  // namespace scint
