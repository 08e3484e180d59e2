#include "renography/renosimmodel.h"
#include "renography/renomodelinputs.h"

#include <algorithm>
#include <cmath>

namespace scint {

PlasmaKinetics ComputePlasmaKinetics(const PlasmaConstants& c, double clearance) {
    const double Lvk = clearance / c.Vpl;
    const double Lev = double(c.Fi) / c.Ve;
    const double Lve = double(c.Fi) / c.Vpl;
    const double s = Lve + Lvk + Lev;
    // s^2 - 4 Lvk Lev = (Lvk - Lev)^2 + Lve^2 + 2 Lve (Lvk + Lev) is never negative; rounding
    // must not make it so. The small root as 2 Lvk Lev / (s + root) keeps its digits where
    // (s - root) / 2 would cancel, and b11 = s - b22 stays defined when Lvk is 0.
    const double root = std::sqrt(std::max(s * s - 4.0 * Lvk * Lev, 0.0));
    const double b22 = s + root > 0.0 ? 2.0 * Lvk * Lev / (s + root) : 0.0;
    const double b11 = s - b22;
    // b11 - b22 = root >= Lve > 0 for any positive exchange flow.
    const double a22 = root > 0.0 ? (Lev - b22) * c.Dosis / (root * c.Vpl) : 0.0;
    PlasmaKinetics k;
    k.Lvk = float(Lvk);
    k.Lev = float(Lev);
    k.Lve = float(Lve);
    k.b22 = float(b22);
    k.b11 = float(b11);
    k.a22 = float(a22);
    k.a11 = float(double(c.Dosis) / c.Vpl - a22);
    k.a00 = float(double(c.Dosis) / c.Vcpl);
    return k;
}

double PlasmaConcentration(const PlasmaKinetics& k, double t) {
    return double(k.a11) * std::exp(-double(k.b11) * t) + double(k.a22) * std::exp(-double(k.b22) * t);
}

RenographyData::RenographyData() {
    InitData();
}

bool RenographyData::InitData() {
    // The time axis in steps of 1/6 minute, summed as the analysis sums it.
    float t = 0.0f;
    for (int i = 0; i < kWorkLength; ++i) {
        work[0][i] = t;
        t += 1.0f / 6.0f;
    }
    work[3].fill(0.0f);
    work[4].fill(1.0f);
    work[4][0] = 0.0f;

    for (auto& u : uptake) {
        u = renouptakeparam{};
        u.uptakeConstant = 0.5f;
        u.gfr = 50.0f;
        u.filtrationFraction = 0.18f;
    }
    for (auto& tr : transport) {
        tr = renotransportparam{};
        tr.t1 = 2.0f;
        tr.t2 = 2.5f;
        tr.pelvisMTT = 1.5f;
    }
    for (auto& c : circulation)
        c = renocircparam{};
    windows = renowindowparam{};
    corrFactors = renocorrparam{};
    corrFactors.bloodCalibration = 1.0f;
    plasma.bolus = 1000.0f;
    plasma.peakPart1 = 500.0f;
    plasma.peakPart2 = 400.0f;
    plasma.l1 = 0.5f;
    plasma.l2 = 0.02f;
    return true;
}

void RenographyData::SelectKidney(int kidney) {
    curKidney = kidney == 1 ? 1 : 0;
    curCirculation = &circulation[curKidney];
    curUptake = &uptake[curKidney];
    curTransport = &transport[curKidney];
}

KidneyModelInputs RenographyData::ModelInputs() {
    KidneyModelInputs in;
    in.x = work[0].data();
    // The first-pass types read the blood curve and the measured curve, and leave their impulse
    // response, where the analysis keeps them.
    in.blood = work[1].data();
    in.measured = work[3].data();
    in.impulse = work[2].data();
    FillModelRecords(in, plasma, *curUptake, *curTransport, *curCirculation);
    in.kidneyCurveUptake = KidneyCurveUptake::UptakeConstant;
    in.family = KidneyModelFamily::Simulator;
    return in;
}

void RenographyData::CalKitr(int, int kidney, const float*, float* out, float* par) {
    constexpr int kLast = 120;
    SelectKidney(kidney);
    plasma.bolus = kinetics.a00;
    plasma.peakPart1 = kinetics.a11;
    plasma.peakPart2 = kinetics.a22;
    plasma.l1 = kinetics.b11;
    plasma.l2 = kinetics.b22;
    DTPAModel(*this, 0, kLast, out, 2, par);
    double objective = 0.0;
    for (int i = 0; i <= kLast; ++i) {
        const double d = double(work[3][i]) - out[i];
        objective += double(work[4][i]) * d * d;
    }
    curTransport->fraction = par[0];
    curTransport->t1 = par[1];
    curTransport->t2 = par[2];
    curTransport->pelvisMTT = par[3];
    par[4] = float(std::sqrt(objective) / kLast);
}

bool DTPAModel(RenographyData& d, int first, int last, float* out, int type, const float* p) {
    FirstPassFit fit;
    if (!DTPAModel2(d.ModelInputs(), first, last, out, type, p, &fit))
        return false;
    if (fit.evaluated) {
        d.curCirculation->scale = fit.scale;
        d.curCirculation->scaleError = fit.scaleError;
        d.curCirculation->extraction = fit.extraction;
        d.curUptake->rpf = fit.rpf;
        d.curUptake->filtrationFraction = fit.filtrationFraction;
        d.curUptake->gfrByFraction = fit.gfrByFraction;
        d.curUptake->gfrByFractionError = fit.gfrByFractionError;
    }
    return true;
}

}  // namespace scint
