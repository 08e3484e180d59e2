// The kidney fits of the first processing on planted studies with Poisson noise on every frame:
// the circulation fit stays where its model means something and leaves no plasma flow where the
// model cannot describe the curve, the plasma flow's SD holds for the fit it belongs to (also at
// a bound, where it is marked), the transport fit
// finds the planted transit times, and a kidney without uptake is told as such. Each study runs
// through the first processing's own code (stages, uptake, circulation and transport fits)
// without its windows; the tables the tests print are the planted values against the found.
#include "renoflow_fixture.h"

#include "platform/numbers.h"
#include "processing/processwindow.h"
#include "protocol/scratchpad.h"
#include "renography/renofirstfits.h"
#include "testutil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace scint::renotest {
namespace {

using Column = RenoReportCell::Column;

class RenoFitNoiseTest : public RenoFlowTest {
protected:
    // A study of the phantom whose kidney k has a second phase of the analysis's own making: the
    // kidney model of uptake K with the planted transit, on the plasma curve P the analysis finds
    // in the phantom, plus alpha P and the extravascular part f Q that the Patlak correction takes
    // off. Noise-free the uptake, the intercept and the transit come back as planted; noise (from
    // a seed above 0) is Poisson on every frame's counts, as the phantom's.
    struct PlantedKidney {
        int kidney = 1;
        double K = 0.0;  // per minute, the Patlak slope
        double alpha = 0.1;
        RenoPhantom::Transit transit;
    };
    std::unique_ptr<DTPARenographyData> ProcessedPlant(const RenoPhantom& p, const PlantedKidney& plant,
                                                        unsigned seed) {
        auto d = Analysis(PlantedStudy(p, plant, seed), p.studyType);
        EXPECT_TRUE(d->initialised);
        FirstProcessingFits(*d, registers);
        return d;
    }
    // The study of such a plant, not yet processed.
    QString PlantedStudy(const RenoPhantom& p, const PlantedKidney& plant, unsigned seed) {
        // The phantom's own processing gives the plasma curve; once per phantom.
        if (!base_ || baseStudy_ != p) {
            base_ = Processed(p, 0);
            baseStudy_ = p;
        }
        const DTPARenographyData* base = base_.get();
        const int k = plant.kidney;
        RenoCurve P{}, Q{}, model{}, x{};
        base->ReadCurve(35, P.data());
        base->ReadCurve(36, Q.data());
        const float f = base->corrFactors.extravascular[size_t(k)];
        // The kidney model on the transport's time axis: minutes after the kidney's peak.
        x[0] = (60.0f - base->uptake[size_t(k)].kidneyPeakTime) / 60.0f;
        for (int i = 1; i < kRenoCurvePoints; ++i) x[size_t(i)] = x[size_t(i - 1)] + 1.0f / 6.0f;
        KidneyModelInputs in;
        in.x = x.data();
        in.bolus = base->plasma.bolus;
        in.peakPart1 = base->plasma.peakPart1;
        in.peakPart2 = base->plasma.peakPart2;
        in.l1 = base->plasma.l1;
        in.l2 = base->plasma.l2;
        in.uptakeConstant = float(plant.K);
        in.kidneyCurveUptake = KidneyCurveUptake::UptakeConstant;
        const int n = base->Phase2Points();
        const float par[4] = {float(plant.transit.f0), float(plant.transit.t1), float(plant.transit.t2),
                              float(plant.transit.pelvis)};
        EXPECT_TRUE(DTPAModel2(in, 0, n - 1, model.data(), 2, par));
        auto curves = PhantomCurves(p);
        const double lambda = RenoDecayConstant(p.studyType);
        for (int i = 0; i < n; ++i) {
            // The second-phase slots hold counts per 10-second frame, decay-corrected.
            const double slot = model[size_t(i)] + plant.alpha * P[size_t(i)] + f * Q[size_t(i)];
            curves[size_t(k)][size_t(60 + i)] = float(slot / 10.0 * std::exp(-lambda * (1.0 + 10.0 * i / 60.0)));
        }
        if (seed > 0) AddPoissonNoise(curves, seed);
        const QString study = AddRenoStudy(KindOf(p));
        for (int r = 1; r <= p.rois; ++r) AddRoiCurve(study, r, curves[size_t(r - 1)], p.pixels[size_t(r - 1)]);
        return study;
    }
private:
    std::unique_ptr<DTPARenographyData> base_;
    RenoPhantom baseStudy_;
};

// ---------------------------------------------------------------- the circulation's bounds

// An 8-ROI study whose first pass is physiological (the blood's 8 % in the kidney at once, not
// the model's shape), with a lung curve shaped like the blood (its correction not applied) or a
// lung bolus: the fit stays inside the model's bounds (its vascular transit, plateau + tail
// time, within the fit window), and the report prints no filtration fraction that no kidney has
// within the band of its SD and no vascular transit longer than the window. What describes no
// kidney has its plasma flow values blank and named: a filtration fraction outside 10 to 60 % over
// the whole band of the flow's SD (a fit that holds the extraction at 1 has 110 %), or below 10 %
// with a band without an upper end (an SD of 40 % or more), an impulse response without a wash-out (a tail time below 2 s), a delay at the window's end. A value shown
// from a fit at a bound, with a filtration fraction above 40 % or with a band that crosses 10 or
// 60 %, is marked.
TEST_F(RenoFitNoiseTest, CirculationFitStaysInsideTheModel) {
    struct Case {
        const char* lung;
        double shift;
        bool bolus;
        double vessels = 0.08;  // share of the blood in the kidney's vessels
    };
    const Case cases[] = {{"blood-shaped lung", -1.0, false},
                          {"lung bolus", -3.0, true},
                          {"lung bolus, 1 % blood in the kidney", -3.0, true, 0.01}};
    constexpr unsigned kSeeds = 10;
    std::printf("circulation bounds, physiological first pass, 8 ROIs (seed 0 noise-free):\n");
    int filtrationOutside = 0, noWashOut = 0, lateDelay = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lung);
        RenoPhantom p;
        p.rois = 8;
        p.lungShift = c.shift;
        p.lungBolus = c.bolus;
        p.vessels = c.vessels;
        for (auto& k : p.circulation) k.height = 0.0;
        int blanked = 0, kidneys = 0;
        for (unsigned seed = 0; seed <= kSeeds; ++seed) {
            SCOPED_TRACE(seed);
            auto d = Processed(p, seed);
            const auto cells = d->ReportCells(1);
            for (int k = 0; k < 2; ++k) {
                const renocircparam& r = d->circulation[size_t(k)];
                const double window = r.fitEnd - r.fitStart + 1;
                const HeldBounds held = HeldBoundsOf(r);
                std::printf("  %s seed %2u %s: window %2d..%2d delay %6.2f plateau %6.2f tail %6.2f extraction %.3f "
                            "| RPF %6s FF %6s vascular %6s\n",
                            c.lung, seed, k == 0 ? "right" : "left ", r.fitStart, r.fitEnd, r.delay, r.plateau,
                            r.tailTime, r.extraction, qPrintable(CellText(cells, 4, Column::Right + k)),
                            qPrintable(CellText(cells, 5, Column::Right + k)),
                            qPrintable(CellText(cells, 6, Column::Right + k)));
                EXPECT_GE(r.delay, 0.0f);
                EXPECT_LE(r.delay, float(r.fitEnd));
                for (const float t : {r.plateau, r.tailTime}) {
                    EXPECT_GE(t, 0.2f);
                    EXPECT_LE(t, window);
                }
                EXPECT_LE(double(r.plateau) + r.tailTime, window + 1e-4);
                const QString flow = CellText(cells, 4, Column::Right + k);
                const QString ff = CellText(cells, 5, Column::Right + k);
                const QString vascular = CellText(cells, 6, Column::Right + k);
                if (!ff.isEmpty()) {
                    EXPECT_LE(ff.chopped(ff.endsWith('*') ? 1 : 0).toDouble(), 100.0);
                }
                if (!vascular.isEmpty()) {
                    EXPECT_LE(vascular.chopped(vascular.endsWith('*') ? 1 : 0).toDouble(), window);
                }
                ++kidneys;
                // What describes no kidney: a filtration fraction (1.1 x extraction; 110 % when
                // the height is held at the tail level) that no kidney has within its band, no
                // wash-out, or the delay at the window's end.
                const double sd = d->PlasmaFlowRelativeSd(k);
                const bool outside = r.extraction >= 0.999f || NoKidneysFraction(1.1 * r.extraction, sd);
                filtrationOutside += outside;
                noWashOut += held.noWashOut && !outside;
                lateDelay += held.delayAtEnd && !outside && !held.noWashOut;
                const bool describes = !outside && !held.noWashOut && !held.delayAtEnd;
                EXPECT_EQ(d->PlasmaFlowDetermined(k), describes);
                if (!d->PlasmaFlowDetermined(k)) {
                    ++blanked;
                    EXPECT_TRUE(ff.isEmpty());
                    EXPECT_TRUE(vascular.isEmpty());
                    EXPECT_TRUE(flow.isEmpty());
                    EXPECT_TRUE(CellText(cells, 3, Column::Right).isEmpty());
                    EXPECT_TRUE(CellText(cells, 3, Column::Left).isEmpty());
                    const QString side = k == 0 ? "right" : "left";
                    EXPECT_TRUE(CellText(cells, kRenoReportNoteRow, Column::Caption)
                                    .contains("Circulation fit of the " + side + " kidney not determined ("));
                } else {
                    // Shown: a filtration fraction a kidney may have within its band; at a bound,
                    // with a filtration fraction above 40 % or a band that crosses a limit, it is
                    // marked.
                    EXPECT_FALSE(flow.isEmpty());
                    const double ffShown = d->uptake[size_t(k)].filtrationFraction;
                    EXPECT_FALSE(NoKidneysFraction(ffShown, sd));
                    EXPECT_GT(r.tailTime, 1.95f);
                    const RenoFiltrationBand band = d->FiltrationFractionBand(k);
                    if (held.Any() || ffShown > 0.4 || band.low < 0.1 || band.high > 0.6) {
                        EXPECT_TRUE(flow.endsWith('*') && ff.endsWith('*') && vascular.endsWith('*'))
                            << qPrintable(flow) << " " << qPrintable(ff) << " " << qPrintable(vascular);
                    }
                }
            }
        }
        std::printf("  %s: %d of %d kidneys without a determined plasma flow\n", c.lung, blanked, kidneys);
    }
    std::printf("  filtration fraction outside 10 to 60 %%: %d; no wash-out: %d; delay at the window's end: %d\n",
                filtrationOutside, noWashOut, lateDelay);
}

// First passes with blood in the kidney's ROI, as every real kidney ROI has: 20 to 35 % of the
// blood's counts at once beside a real kidney's uptake from the start (not the model's shape),
// without background ROIs (3 ROIs), with the first-phase background (4 ROIs) and with all eight
// (a lung shaped like the blood, or a lung bolus), noise-free and with Poisson noise. The fit
// makes a moving sum of the blood curve of it: an impulse response without a wash-out, or a
// filtration fraction of a few per cent and a flow many times the kidney's. Such a plasma flow is
// blank with its reason where the counts refute a wash-out or put the filtration fraction below
// 10 % over the whole band of its SD, or below 10 % with a band without an upper end; what stays
// shown has a wash-out and a band that reaches inside 10 to 60 %, and is marked (by its band, its SD, a bound or the blood found in the ROI):
// none of these flows is a kidney's.
TEST_F(RenoFitNoiseTest, BloodInTheKidneyRoiGivesNoPlasmaFlow) {
    struct Setup {
        const char* name;
        int rois;
        bool lungBolus;
    };
    const Setup setups[] = {{"no background ROI", 3, false},
                            {"first-phase background", 4, false},
                            {"8 ROIs, blood-shaped lung", 8, false},
                            {"8 ROIs, lung bolus", 8, true}};
    const double alphas[] = {0.2, 0.25, 0.3, 0.35};
    constexpr unsigned kSeeds = 3;
    int kidneys = 0;
    std::vector<QString> shown;
    std::printf("plasma flow, blood in the kidney's ROI (seed 0 noise-free):\n");
    for (const Setup& setup : setups) {
        for (const double alpha : alphas) {
            RenoPhantom p;
            p.rois = setup.rois;
            p.lungBolus = setup.lungBolus;
            p.lungShift = setup.lungBolus ? -3.0 : 0.0;
            p.vessels = alpha;
            for (auto& k : p.circulation) k.height = 0.0;
            for (unsigned seed = 0; seed <= kSeeds; ++seed) {
                SCOPED_TRACE(testing::Message() << setup.name << " alpha " << alpha << " seed " << seed);
                auto d = Processed(p, seed);
                const auto cells = d->ReportCells(1);
                const QString note = CellText(cells, kRenoReportNoteRow, Column::Caption);
                for (int k = 0; k < 2; ++k) {
                    ++kidneys;
                    const renocircparam& r = d->circulation[size_t(k)];
                    const QString flow = CellText(cells, 4, Column::Right + k);
                    const QString ff = CellText(cells, 5, Column::Right + k);
                    const QString vascular = CellText(cells, 6, Column::Right + k);
                    const QString side = k == 0 ? "right" : "left";
                    const QString line = QStringLiteral("  %1, alpha %2, seed %3, %4: delay %5 plateau %6 tail %7 | ")
                                             .arg(QLatin1String(setup.name))
                                             .arg(alpha, 0, 'f', 2)
                                             .arg(seed)
                                             .arg(side)
                                             .arg(r.delay, 0, 'f', 2)
                                             .arg(r.plateau, 0, 'f', 2)
                                             .arg(r.tailTime, 0, 'f', 2);
                    if (!d->PlasmaFlowDetermined(k)) {
                        EXPECT_TRUE(flow.isEmpty() && ff.isEmpty() && vascular.isEmpty());
                        EXPECT_TRUE(CellText(cells, 3, Column::Right + k).isEmpty());
                        const QString why = d->CirculationNotDescribed(k);
                        EXPECT_FALSE(why.isEmpty());
                        EXPECT_TRUE(note.contains("Circulation fit of the " + side + " kidney not determined (" + why + ")"))
                            << qPrintable(note);
                        std::printf("%sblank (%s)\n", qPrintable(line), qPrintable(why));
                        continue;
                    }
                    // Shown: a filtration fraction a kidney may have within its band, with a
                    // wash-out, and marked.
                    EXPECT_FALSE(NoKidneysFraction(d->uptake[size_t(k)].filtrationFraction, d->PlasmaFlowRelativeSd(k)));
                    EXPECT_GT(r.tailTime, kShortestWashOut - 0.05f);
                    EXPECT_TRUE(flow.endsWith('*') && ff.endsWith('*'));
                    shown.push_back(line + QStringLiteral("RPF %1 FF %2 % vascular transit %3 s").arg(flow, ff, vascular));
                    std::printf("%s\n", qPrintable(shown.back()));
                }
            }
        }
    }
    std::printf("  %zu of %d plasma flows shown, each marked:\n", shown.size(), kidneys);
    for (const QString& l : shown) std::printf("%s\n", qPrintable(l));
}

// The circulation fit against an independent reference (data/circulation_oracle.py: the model
// and its rules written from their description in numpy, fitted by scipy from many starts and by
// a differential evolution, within the same bounds), over Poisson seeds: model-shaped first
// passes, and first passes not of the model's shape (blood in the kidney's ROI with and without
// background ROIs, a physiological first pass with a lung bolus). The workstation's model gives
// the objective the reference computes at the same parameters; noise-free and model-shaped both
// find the plant, with a wash-out. The report follows the reference: where the reference's best
// fit describes a kidney (with a wash-out the noise does not refute, the delay off the window's
// end, the height not held), on a model-shaped first pass or with a filtration fraction a kidney
// has (10 to 60 %), ours shows a flow; what ours shows from a fit as good as the
// reference's best (within 1 %) is that fit's plasma flow, filtration fraction and vascular
// transit, within the band of the SD stated where the valley of the objective is flat. On the
// model-shaped curves the stated SD is at least what the reference's profile of
// the objective along the height allows (its range at 3 noise units, over 3). The simplex runs
// from one start and stops now and then in a minimum the reference beats: such a value is marked
// and counted, at most one shown value in five; a value shown where the reference's as good fit
// is blank is marked, at most once in 20 fits.
TEST_F(RenoFitNoiseTest, CirculationFitAgreesWithTheReference) {
    struct Case {
        const char* name;
        RenoPhantom p;
        unsigned seed;
    };
    RenoPhantom model;
    model.bloodAppearance = 1.0;
    model.uptakeRight = 0.0126;
    model.uptakeLeft = 0.0084;
    model.circulation = {{{0.063, 0.5, 3.0, 5.0}, {0.042, 1.0, 2.5, 4.0}}};
    ModelUptake(model);
    const auto blood = [](int rois, double alpha, bool lungBolus = false) {
        RenoPhantom p;
        p.rois = rois;
        p.vessels = alpha;
        p.lungBolus = lungBolus;
        p.lungShift = lungBolus ? -3.0 : 0.0;
        for (auto& k : p.circulation) k.height = 0.0;
        return p;
    };
    std::vector<Case> cases;
    const struct {
        const char* name;
        RenoPhantom p;
        unsigned seeds[2];  // first, last
    } groups[] = {{"model-shaped", model, {0, 6}},
                  {"blood 30 %, 3 ROIs", blood(3, 0.3), {0, 3}},
                  {"blood 20 %, 4 ROIs", blood(4, 0.2), {1, 3}},
                  {"blood 25 %, 8 ROIs", blood(8, 0.25), {1, 3}},
                  {"blood 8 %, 8 ROIs, lung bolus", blood(8, 0.08, true), {1, 4}}};
    for (const auto& g : groups)
        for (unsigned seed = g.seeds[0]; seed <= g.seeds[1]; ++seed) cases.push_back({g.name, g.p, seed});
    QJsonArray input;
    std::vector<double> ours, squares;
    struct Shown {
        bool describes;
        QString flow, ff, vascular;
        double sd;  // the plasma flow's relative SD as stored (of the height kept where blank)
    };
    std::vector<Shown> shown;
    for (const Case& c : cases) {
        auto d = Processed(c.p, c.seed);
        const auto cells = d->ReportCells(1);
        for (int k = 0; k < 2; ++k) {
            QJsonObject one = OracleCase(*d, k);
            one["gfr"] = double(d->uptake[size_t(k)].gfr);
            one["profile"] = c.p.circulation[0].height > 0.0 && c.seed > 0;
            input.append(one);
            shown.push_back({d->PlasmaFlowDetermined(k), CellText(cells, 4, Column::Right + k),
                             CellText(cells, 5, Column::Right + k), CellText(cells, 6, Column::Right + k),
                             d->PlasmaFlowRelativeSd(k)});
            // The objective of the parameters found, from the workstation's own model curve.
            const renocircparam& r = d->circulation[size_t(k)];
            RenoCurve y{}, out{};
            d->ReadCurve(89 + k, y.data());
            float par[3] = {};
            d->CalKicir(1, k, nullptr, out.data(), par);
            double sum = 0.0, yy = 0.0;
            for (int i = r.fitStart; i <= r.fitEnd; ++i) {
                sum += std::pow(double(y[size_t(i)]) - out[size_t(i)], 2.0);
                yy += double(y[size_t(i)]) * y[size_t(i)];
            }
            ours.push_back(sum);
            squares.push_back(yy);
        }
    }
    const QJsonArray results = RunOracle(QStringLiteral("circulation_oracle.py"), input);
    ASSERT_EQ(results.size(), input.size());
    std::printf("circulation fit against the reference (objective: ours | reference at ours | reference's best with a "
                "wash-out | without; parameters delay, plateau, tail; report: ours | reference's best fit; SD: ours | "
                "the reference's profile):\n");
    int compared = 0, disagree = 0, shortShown = 0, localMinima = 0, profiles = 0;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const Case& c = cases[size_t(i / 2)];
        SCOPED_TRACE(testing::Message() << c.name << " seed " << c.seed << " kidney " << i % 2);
        const QJsonObject r = results[i].toObject();
        const QJsonObject ref = r["bestReported"].toObject();
        const QJsonArray found = input[i].toObject()["found"].toArray(), best = r["best"].toArray();
        const double atOurs = r["foundObjective"].toDouble(), bestObjective = r["bestObjective"].toDouble();
        const Shown& s = shown[size_t(i)];
        const QJsonObject profile = r["profile"].toObject();
        std::printf("  %-30s seed %u %s: %.6g | %.6g | %.6g | %.6g; ours %.2f %.2f %.2f, reference %.2f %.2f %.2f; "
                    "RPF %s FF %s vascular %s | %s RPF %.1f FF %.1f vascular %.1f; SD %.3f | %s\n",
                    c.name, c.seed, i % 2 ? "left " : "right", ours[size_t(i)], atOurs, bestObjective,
                    r["withoutWashOutObjective"].toDouble(), found[0].toDouble(), found[1].toDouble(),
                    found[2].toDouble(), best[0].toDouble(), best[1].toDouble(), best[2].toDouble(),
                    s.describes ? qPrintable(s.flow) : "blank", qPrintable(s.ff), qPrintable(s.vascular),
                    ref["describes"].toBool() ? "shown" : r["noWashOut"].toBool() ? "no wash-out" : "blank",
                    ref["flow"].toDouble(), 100.0 * ref["ff"].toDouble(), ref["vascular"].toDouble(), s.sd,
                    profile.isEmpty() ? "-" : qPrintable(QString::number(profile["sd"].toDouble(), 'f', 3)));
        // The same model: the objectives at the same parameters agree to float precision.
        EXPECT_NEAR(ours[size_t(i)], atOurs, 1e-3 * atOurs + 1e-7 * squares[size_t(i)]);
        const bool minimum = ours[size_t(i)] <= 1.01 * bestObjective + 1e-7 * squares[size_t(i)];
        if (c.seed == 0 && c.p.circulation[0].height > 0.0) {
            // Noise-free and model-shaped: both find the plant, a perfect fit with a wash-out.
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(best[j].toDouble(), found[j].toDouble(), 0.02 + 0.01 * found[j].toDouble()) << j;
            EXPECT_LE(bestObjective, 1e-8 * squares[size_t(i)]);
            EXPECT_TRUE(ref["describes"].toBool());
            EXPECT_TRUE(s.describes);
        }
        if (!profile.isEmpty() && s.describes) {
            // The SD sees at least what the valley of the objective allows.
            ++profiles;
            EXPECT_GE(s.sd, 0.9 * profile["sd"].toDouble() - 0.005)
                << "profile " << profile["low"].toDouble() << " .. " << profile["high"].toDouble();
        }
        // Where the reference's best fit, as good as ours, describes a kidney, ours shows a flow:
        // on a model-shaped first pass (a kidney planted) always, elsewhere where the reference's
        // filtration fraction is one a kidney has.
        const double ff = ref["ff"].toDouble();
        const bool planted = c.p.circulation[0].height > 0.0;
        if (ref["describes"].toBool() && minimum &&
            (planted || (ff >= kLowestFiltrationFraction && ff <= kHighestFiltrationFraction))) {
            EXPECT_TRUE(s.describes);
        }
        if (!s.describes) {
            // Blank, as the reference's best fit is, also where the simplex stopped short of it:
            // counted below.
            localMinima += !minimum;
            continue;
        }
        if (!minimum) {
            // Shown from a fit the reference beats by more than 1 %: a minimum of the simplex's
            // start, not the curve's. Such a value is marked, and counted below.
            ++shortShown;
            EXPECT_TRUE(s.flow.endsWith('*'));
            continue;
        }
        if (!ref["describes"].toBool()) {
            // Shown, where the reference's best fit, as good within 1 %, is blank: a curve that
            // cannot tell the two. Such a value is marked, and counted below.
            ++disagree;
            EXPECT_TRUE(s.flow.endsWith('*'));
            continue;
        }
        // What is shown: the reference's numbers, within 3 %, or where the objective's valley
        // lets two fits as good within 1 % lie farther apart, within the band of the SD stated.
        ++compared;
        const double tolerance = std::max(0.03, kFlowBandSds * s.sd);
        EXPECT_NEAR(CellNumber(s.flow), ref["flow"].toDouble(), tolerance * ref["flow"].toDouble() + 0.1);
        EXPECT_NEAR(CellNumber(s.ff), 100.0 * ff, tolerance * 100.0 * ff + 0.1);
        EXPECT_NEAR(CellNumber(s.vascular), ref["vascular"].toDouble(),
                    std::max(0.15, tolerance * ref["vascular"].toDouble()));
    }
    std::printf("  of %lld fits: %d shown as the reference's best fit; %d shown (marked) where the reference's as "
                "good fit is blank; %d shown (marked) from a fit the reference beats by more than 1 %%; %d blank "
                "fits short of the reference's; %d SDs against the reference's profile\n",
                static_cast<long long>(results.size()), compared, disagree, shortShown, localMinima, profiles);
    EXPECT_LE(20 * disagree, int(results.size()));
    EXPECT_LE(5 * shortShown, compared + disagree + shortShown);
    EXPECT_GE(profiles, 10);
}

// ---------------------------------------------------------------- the plasma flow's uncertainty

// Model-shaped studies of each kind (60/40 with a bolus that reaches the kidneys in the first
// seconds, equal kidneys, a poor kidney at 15 %), each kidney with its own impulse response:
// noise-free the plasma flow comes back and is determined. Over 30 Poisson seeds, of the 180
// plasma flows at most 2 are blank (the rules that blank what describes no kidney cost a sound
// kidney that little); the planted flow lies within 2.5 SD of the found one in at least 98 % of
// the fits shown; the median SD is the real error (root mean square against the plant) times
// 0.9 to 1.3 over all of them, and 0.7 to 1.75 for each plant and kidney (the SD takes the wider
// side of a lopsided profile, which a poor kidney's low counts widen most); at most 1 in 20
// unmarked values is off by more than 40 %; a filtration fraction outside 10 to 60 % is printed
// only marked and with the planted flow within 2.5 of its SDs, and no vascular transit longer
// than the fit window is printed; a value from a fit at a bound is marked. The test prints the lowest and highest filtration fraction it saw.
TEST_F(RenoFitNoiseTest, PlasmaFlowUncertaintyHoldsForEachFit) {
    transport = false;
    const FlowPlant plants[] = {
        {"60/40, early bolus", {0.0126, 0.0084}, {{0.063, 0.5, 3.0, 5.0}, {0.042, 1.0, 2.5, 4.0}}, 1.0},
        {"equal", {0.0085, 0.0085}, {{0.034, 2.5, 2.5, 7.0}, {0.034, 1.0, 4.0, 3.5}}},
        {"poor 15 %", {0.0119, 0.0021}, {{0.0661, 1.5, 3.0, 5.0}, {0.01167, 2.0, 2.0, 6.0}}},
    };
    constexpr int kPlants = int(std::size(plants));
    constexpr unsigned kSeeds = 30;
    const std::vector<FlowFit> fits = FlowFits(plants, kPlants, 1, kSeeds, true);
    std::printf("plasma flow, first pass in the model's shape, %u Poisson seeds per plant (found against planted; "
                "SD as reported, in parts of the found value):\n",
                kSeeds);
    PrintFlowTables(plants, kPlants, fits);
    int shown = 0, within = 0, unmarked = 0, unmarkedOver40 = 0, blank = 0;
    for (int pi = 0; pi < kPlants; ++pi) {
        SCOPED_TRACE(plants[pi].name);
        for (int k = 0; k < 2; ++k) {
            FlowGroup g;
            for (const FlowFit& f : fits)
                if (f.plant == pi && f.kidney == k) g.Add(f);
            blank += g.blank;
            const double ratio = g.MedianSd() / g.Rms();
            EXPECT_GE(ratio, 0.7) << k;
            EXPECT_LE(ratio, 1.75) << k;
        }
    }
    EXPECT_LE(blank, 2) << "kidneys without a plasma flow, of " << fits.size();
    FlowGroup all;
    double lowestFf = 100.0, highestFf = 0.0;
    for (const FlowFit& f : fits) {
        if (!f.shown) continue;
        all.Add(f);
        ++shown;
        within += f.Within(2.5);
        lowestFf = std::min(lowestFf, f.ff);
        highestFf = std::max(highestFf, f.ff);
        // A filtration fraction no kidney has (the plants' lie within 12 to 45 %) is printed only
        // marked, and with the planted flow within 2.5 of its stated SDs.
        if (f.ff < 10.0 || f.ff > 60.0) {
            EXPECT_TRUE(f.marked) << f.ff;
            EXPECT_TRUE(f.Within(2.5)) << f.ff << " " << f.error << " " << f.sd;
        }
        EXPECT_LE(f.vascular, f.window);
        if (f.held.Any()) {
            EXPECT_TRUE(f.marked);
        }
        if (!f.marked) {
            ++unmarked;
            unmarkedOver40 += std::abs(f.error) > 0.4;
        }
    }
    const double ratio = all.MedianSd() / all.Rms();
    std::printf("  %d of %zu fits shown; planted within 2.5 SD in %d (%.1f %%); median SD %.2f x the RMS error; %d "
                "unmarked, %d off by more than 40 %%; filtration fraction %.1f to %.1f %%\n",
                shown, fits.size(), within, 100.0 * within / std::max(1, shown), ratio, unmarked, unmarkedOver40,
                lowestFf, highestFf);
    EXPECT_GE(within, 0.98 * shown);
    EXPECT_GE(ratio, 0.9);
    EXPECT_LE(ratio, 1.3);
    EXPECT_LE(20 * unmarkedOver40, unmarked);
}

// The evidence behind which bounds keep their plasma flow, over more plants and seeds than the
// test above (run by hand: --gtest_also_run_disabled_tests, RENO_SEEDS=n, RENO_FIRST_SEED=n,
// RENO_PLANT=i for one plant): for the fits that rest on each bound, how far the found flow lies
// from the planted one in reported SDs, beside the fits that rest on none.
TEST_F(RenoFitNoiseTest, DISABLED_PlasmaFlowAtTheModelsBounds) {
    const FlowPlant plants[] = {
        {"60/40, early bolus", {0.0126, 0.0084}, {{0.063, 0.5, 3.0, 5.0}, {0.042, 1.0, 2.5, 4.0}}, 1.0},
        {"equal", {0.0085, 0.0085}, {{0.034, 2.5, 2.5, 7.0}, {0.034, 1.0, 4.0, 3.5}}},
        {"poor 15 %", {0.0119, 0.0021}, {{0.0661, 1.5, 3.0, 5.0}, {0.01167, 2.0, 2.0, 6.0}}},
        {"60/40, short plateau", {0.0135, 0.009}, {{0.0675, 1.0, 2.0, 4.0}, {0.045, 1.5, 3.5, 6.0}}},
        {"equal, early bolus", {0.0095, 0.0095}, {{0.0475, 0.3, 2.0, 6.0}, {0.0475, 0.8, 3.5, 5.0}}, 2.0},
        {"equal, same response", {0.010, 0.010}, {{0.05, 2.0, 3.0, 5.0}, {0.05, 2.0, 3.0, 5.0}}},
        {"60/40, same response", {0.012, 0.008}, {{0.06, 2.0, 3.0, 5.0}, {0.04, 2.0, 3.0, 5.0}}},
        {"poor 15 %, same response", {0.017, 0.003}, {{0.085, 2.0, 3.0, 5.0}, {0.015, 2.0, 3.0, 5.0}}},
    };
    constexpr int kPlants = int(std::size(plants));
    const unsigned seeds = unsigned(std::max(1, qEnvironmentVariableIntValue("RENO_SEEDS")));
    const unsigned first = unsigned(std::max(1, qEnvironmentVariableIntValue("RENO_FIRST_SEED")));
    const int only = qEnvironmentVariableIsSet("RENO_PLANT") ? qEnvironmentVariableIntValue("RENO_PLANT") : -1;
    for (int pi = 0; pi < kPlants; ++pi) {
        if (only >= 0 && pi != only) continue;
        const std::vector<FlowFit> fits = FlowFits(plants + pi, 1, first, seeds, false);
        // One line per fit, for a table over several runs.
        for (const FlowFit& f : fits)
            std::printf("FIT|%s|%d|%d|%d|%.5f|%.5f|%.2f|%.2f|%.0f|%d%d%d%d%d\n", plants[pi].name, f.kidney, f.shown,
                        f.marked, f.error, f.sd, f.ff, f.vascular, f.window, f.held.delayAtStart, f.held.delayAtEnd,
                        f.held.plateauFloor, f.held.tailShortest, f.held.transitAtWindow);
        PrintFlowTables(plants + pi, 1, fits);
    }
}

// ---------------------------------------------------------------- the transport's starts

// Noise-free renograms of DTPA, MAG3 and MR studies whose left kidney's transit is planted with
// t1 above 1.5 min: the first processing finds each within 2 %, and its spread t2 - t1 within
// 5 %. From the reset record alone the fit stopped at t1 close to t2 for some of them.
TEST_F(RenoFitNoiseTest, TransportFindsPlantedTransitsOfEachStudyType) {
    struct Study {
        const char* name;
        int type;
    };
    const Study studies[] = {{"DTPA", kRenoDTPA}, {"MAG3", kRenoMAG3}, {"MR", kRenoMRGdDTPA}};
    const RenoPhantom::Transit shapes[] = {
        {0.05, 3.0, 4.5, 1.2}, {0.02, 2.5, 4.0, 2.0}, {0.05, 2.5, 4.0, 1.5}, {0.03, 1.8, 4.5, 2.5}, {0.1, 3.0, 3.5, 1.0}};
    std::printf("transport, noise-free, left kidney (planted -> found t1, t2, pelvic transit; spread):\n");
    for (const Study& st : studies) {
        RenoPhantom p;
        p.studyType = st.type;
        for (const RenoPhantom::Transit& shape : shapes) {
            SCOPED_TRACE(testing::Message() << st.name << " " << shape.f0 << " " << shape.t1 << " " << shape.t2 << " "
                                            << shape.pelvis);
            PlantedKidney plant;
            plant.K = 0.5;
            plant.transit = shape;
            auto d = ProcessedPlant(p, plant, 0);
            const renotransportparam& t = d->transport[1];
            std::printf("  %-4s %.2f %.1f %.1f %.1f -> %.3f %.3f %.3f; spread %.2f -> %.3f\n", st.name, shape.f0,
                        shape.t1, shape.t2, shape.pelvis, t.t1, t.t2, t.pelvisMTT, shape.t2 - shape.t1, t.t2 - t.t1);
            EXPECT_NEAR(t.t1, shape.t1, 0.02 * shape.t1);
            EXPECT_NEAR(t.t2, shape.t2, 0.02 * shape.t2);
            EXPECT_NEAR(t.pelvisMTT, shape.pelvis, 0.02 * shape.pelvis);
            EXPECT_NEAR(t.t2 - t.t1, shape.t2 - shape.t1, 0.05 * (shape.t2 - shape.t1));
        }
    }
}

// A 3-ROI DTPA study whose left kidney passes its uptake on late and slowly (f0 0.02, t1 2.5,
// t2 4.0, pelvic transit 2.0 min), with Poisson noise: a single start from the reset record
// stopped at t1 close to t2 in half of the seeds; from several starts the parenchymal spread
// t2 - t1 comes out below 0.3 min in at most 2 of 20. Noise-free the planted transit comes back.
TEST_F(RenoFitNoiseTest, TransportSpreadSurvivesNoise) {
    const RenoPhantom p;
    PlantedKidney plant;
    plant.K = 0.5;
    plant.transit = {0.02, 2.5, 4.0, 2.0};
    constexpr unsigned kSeeds = 20;
    int collapsed = 0;
    double mean = 0.0;
    std::printf("transport, left kidney planted t1 2.5 t2 4.0 pelvic 2.0 (spread 1.5), Poisson (seed 0 noise-free):\n");
    for (unsigned seed = 0; seed <= kSeeds; ++seed) {
        auto d = ProcessedPlant(p, plant, seed);
        const renotransportparam& t = d->transport[1];
        ASSERT_GT(d->uptake[1].uptakeConstant, 0.0f) << seed;
        const double spread = double(t.t2) - t.t1;
        std::printf("  seed %2u: K %.4f t1 %.3f t2 %.3f pelvic %.3f spread %.3f%s\n", seed, d->uptake[1].uptakeConstant,
                    t.t1, t.t2, t.pelvisMTT, spread, spread < 0.3 ? "  below 0.3" : "");
        if (seed == 0) {
            EXPECT_NEAR(d->uptake[1].uptakeConstant, plant.K, 2e-5 * plant.K);
            EXPECT_NEAR(t.t1, 2.5, 0.02 * 2.5);
            EXPECT_NEAR(t.t2, 4.0, 0.02 * 4.0);
            EXPECT_NEAR(t.pelvisMTT, 2.0, 0.02 * 2.0);
            EXPECT_NEAR(spread, 1.5, 0.05 * 1.5);
            continue;
        }
        mean += spread / kSeeds;
        if (spread < 0.3) ++collapsed;
    }
    std::printf("  spread below 0.3 min in %d of %u seeds; mean spread %.2f (planted 1.5)\n", collapsed, kSeeds, mean);
    EXPECT_LE(collapsed, 2);
}

// The project's own phantom (planted t1 2.5, t2 4.0, pelvic transit 1.5 min: a spread of 1.5)
// read by the first processing, noise-free and over Poisson seeds, beside reference fits of the
// transit (data/transport_oracle.py: the retention written from its description, fitted by scipy
// from several starts):
// (a) the phantom's raw kidney curve of the second phase, with the phantom's own blood and
//     circulation as the input: a plant of the phantom's own shape;
// (b) the corrected kidney curve the transport fit sees, with the fit's own input (the plasma fit
//     of the heart curve from the kidney's peak on, its first pass a bolus at that time), the
//     uptake free, and with the fit's uptake (the Patlak constant) as the fit has it;
// (c) the same corrected curve with the phantom's blood as the input.
// (a) gives the planted transit back exactly: the phantom holds it and its curve determines it.
// With its own input and uptake (b) the reference ends where the transport fit does, with the
// spread traded against the pelvic transit and a residual no lower; with the phantom's blood (c)
// it finds the pelvic transit and a residual forty times lower. The phantom is sound; the
// estimator's input (its plasma curve, the first pass lumped at the kidney's peak) is what
// collapses the spread. A spread below 0.3 min is blank in the report, with its note.
TEST_F(RenoFitNoiseTest, TransportSpreadOfThePhantom) {
    const RenoPhantom p;
    auto d = Processed(p, 0);
    const auto curves = PhantomCurves(p);
    const double lambda = RenoDecayConstant(p.studyType);
    constexpr double kStep = 0.5;  // s, the phantom's own
    const double tEnd = 60.0 + 10.0 * (p.frames - 60);
    QJsonArray blood;
    for (double t = 0.0; t <= tEnd + kStep / 2; t += kStep) blood.append(PhantomBlood(p, t));
    QJsonArray input;
    for (int k = 0; k < 2; ++k) {
        const RenoPhantom::Circulation& c = p.circulation[size_t(k)];
        // (a) The phantom's kidney at each second-phase frame's start, its decay undone; the
        // shares of its vessels and of its uptake at each lag of the blood.
        QJsonArray vessels, entered, t, y;
        for (int m = 0; m * kStep <= tEnd + kStep / 2; ++m) {
            const double x = m * kStep;
            vessels.append(x < c.delay - 1.0     ? 0.0
                           : x <= c.delay        ? 1.0 - (c.delay - x)
                           : x <= c.delay + c.plateau ? 1.0
                                                      : std::exp(-(x - c.delay - c.plateau) / c.tail));
            entered.append(x <= c.delay + c.plateau ? 0.0 : 1.0 - std::exp(-(x - c.delay - c.plateau) / c.tail));
        }
        for (int f = 60; f < p.frames; ++f) {
            const double minutes = (60.0 + 10.0 * (f - 60)) / 60.0;
            t.append(minutes);
            y.append(double(curves[size_t(k)][size_t(f)]) * std::exp(lambda * minutes));
        }
        input.append(QJsonObject{{"grid", blood}, {"step", kStep / 60.0}, {"vessels", vessels}, {"entered", entered},
                                 {"vascular", true}, {"t", t}, {"y", y}});
        // (b) and (c): the corrected curve over the points the transport fit weighs.
        RenoCurve corrected{};
        d->ReadCurve(17 + k, corrected.data());
        const int c0 = std::min(d->windows.uptakeWindow[size_t(k)].end, 100);
        const double x0 = (60.0 - d->uptake[size_t(k)].kidneyPeakTime) / 60.0;
        QJsonArray tb, tc, yc;
        for (int i = c0 + 1; i <= d->FitPoints() - 1; ++i) {
            tb.append(x0 + i / 6.0);
            tc.append(1.0 + i / 6.0);
            yc.append(double(corrected[size_t(i)]));
        }
        const renoplasmaparam& pl = d->plasma;
        QJsonArray plasma;
        const double step = kStep / 60.0;
        for (int m = 0; m * step <= 25.0; ++m)
            plasma.append(pl.peakPart1 * std::exp(-pl.l1 * m * step) + pl.peakPart2 * std::exp(-pl.l2 * m * step) +
                          (m == 0 ? pl.bolus / step : 0.0));
        input.append(QJsonObject{{"grid", plasma}, {"step", step}, {"t", tb}, {"y", yc}});
        const renotransportparam& tr = d->transport[size_t(k)];
        input.append(QJsonObject{{"grid", plasma},
                                 {"step", step},
                                 {"t", tb},
                                 {"y", yc},
                                 {"K", double(d->uptake[size_t(k)].uptakeConstant)},
                                 {"found", QJsonArray{double(tr.fraction), double(tr.t1), double(tr.t2), double(tr.pelvisMTT)}}});
        input.append(QJsonObject{{"grid", blood}, {"step", step}, {"entered", entered}, {"t", tc}, {"y", yc}});
    }
    const QJsonArray reference = RunOracle(QStringLiteral("transport_oracle.py"), input);
    constexpr int kFits = 4;
    ASSERT_EQ(reference.size(), 2 * kFits);
    std::printf("transport of the phantom, planted t1 2.5 t2 4.0 pelvic 1.5 min (spread 1.5):\n");
    const char* what[kFits] = {"(a) phantom's curve, phantom's input", "(b) corrected curve, the fit's input",
                               "    the same with the fit's uptake", "(c) corrected curve, phantom's blood"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const renotransportparam& tr = d->transport[size_t(k)];
        const QJsonObject own = reference[kFits * k + 2].toObject();
        std::printf("  %s: first processing t1 %.3f t2 %.3f pelvic %.3f spread %.3f f0 %.3f (rms residual %.2g)\n",
                    k ? "left " : "right", tr.t1, tr.t2, tr.pelvisMTT, tr.t2 - tr.t1, tr.fraction,
                    own["foundRms"].toDouble());
        for (int j = 0; j < kFits; ++j) {
            const QJsonObject r = reference[kFits * k + j].toObject();
            std::printf("    %-38s t1 %.3f t2 %.3f pelvic %.3f spread %.3f f0 %.3f (rms residual %.2g)\n", what[j],
                        r["t1"].toDouble(), r["t2"].toDouble(), r["pelvis"].toDouble(), r["spread"].toDouble(),
                        r["f0"].toDouble(), r["rms"].toDouble());
        }
        const QJsonObject a = reference[kFits * k].toObject(), c = reference[kFits * k + 3].toObject();
        EXPECT_NEAR(a["t1"].toDouble(), 2.5, 0.02 * 2.5);
        EXPECT_NEAR(a["t2"].toDouble(), 4.0, 0.02 * 4.0);
        EXPECT_NEAR(a["pelvis"].toDouble(), 1.5, 0.02 * 1.5);
        // The transport fit is its model's least squares: the reference with the same input and
        // uptake does no better, and trades the spread as it does.
        EXPECT_LE(own["foundRms"].toDouble(), 1.05 * own["rms"].toDouble());
        EXPECT_NEAR(own["spread"].toDouble(), double(tr.t2) - tr.t1, 0.2);
        EXPECT_NEAR(own["pelvis"].toDouble(), tr.pelvisMTT, 0.1);
        // The phantom's blood describes the same corrected curve far better, its pelvic transit
        // the planted one.
        EXPECT_LT(10.0 * c["rms"].toDouble(), own["rms"].toDouble());
        EXPECT_NEAR(c["pelvis"].toDouble(), 1.5, 0.05);
    }

    // With Poisson noise: how often the spread falls below 0.3 min, each such one blank.
    constexpr unsigned kSeeds = 20;
    int below = 0;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        auto n = Processed(p, seed);
        const auto cells = n->ReportCells(1);
        for (int k = 0; k < 2; ++k) {
            const renotransportparam& tr = n->transport[size_t(k)];
            const double spread = double(tr.t2) - tr.t1;
            const bool shortSpread = spread < kShortestTransitSpread;
            below += shortSpread;
            EXPECT_EQ(CellText(cells, 8, Column::Right + k).isEmpty(), shortSpread) << seed << " " << k;
            EXPECT_EQ(CellText(cells, kRenoReportNoteRow, Column::Caption)
                          .contains(QStringLiteral("Transit spread of the %1 kidney below 0.3 min").arg(k ? "left" : "right")),
                      shortSpread);
        }
    }
    std::printf("  Poisson, %u seeds: spread below 0.3 min in %d of %u fits, each blank in the report\n", kSeeds, below,
                2 * kSeeds);
}

// ---------------------------------------------------------------- no measurable uptake

// A kidney planted without uptake is told as such, noise-free and with Poisson noise: it stores
// uptake and GFR 0 (its relative function 0, the other's 100), its transit, retention and
// plasma-flow values are blank, the relative plasma flow of both is blank and the note says
// "no measurable uptake". A poorly working kidney (15 % of the total) never is.
TEST_F(RenoFitNoiseTest, KidneyWithoutUptakeIsNotMeasurable) {
    struct Case {
        const char* name;
        double left;  // the left kidney's Patlak slope
        bool measurable;
    };
    // The right kidney's Patlak slope in the phantom is about 0.786 per minute.
    const Case cases[] = {{"no uptake", 0.0, false}, {"15 % of the total", 0.786 * 15.0 / 85.0, true}};
    constexpr unsigned kSeeds = 10;
    std::printf("uptake of the left kidney (share of the total GFR):\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenoPhantom p;
        PlantedKidney plant;
        plant.K = c.left;
        int told = 0;
        for (unsigned seed = 0; seed <= kSeeds; ++seed) {
            SCOPED_TRACE(seed);
            auto d = ProcessedPlant(p, plant, seed);
            // The slope as the regression found it, before the rule.
            const PatlakData pd = PatlakDataOf(*d);
            const UptakeKidney u = UptakeKidneyOf(*d, pd, 1);
            const renouptakewindow w = d->windows.uptakeWindow[1];
            const PatlakFit raw = CalUIFit(pd, u.kidney.data(), u.y.data(), u.f, w.start, w.end, 1.0f);
            const double share = raw.slope / (raw.slope + d->uptake[0].uptakeConstant);
            const auto cells = d->ReportCells(1);
            const bool note = CellText(cells, kRenoReportNoteRow, Column::Caption).contains("Left: no measurable uptake");
            std::printf("  %s seed %2u: slope %.3g (SE %.2g), share %.2f %%, stored %.4g%s\n", c.name, seed, raw.slope,
                        raw.line.sb, 100.0 * share, d->uptake[1].uptakeConstant, note ? "  no measurable uptake" : "");
            if (note) ++told;
            EXPECT_EQ(note, !c.measurable);
            EXPECT_EQ(d->uptake[1].uptakeConstant > 0.0f, c.measurable);
            if (c.measurable) continue;
            EXPECT_EQ(d->uptake[1].gfr, 0.0f);
            EXPECT_EQ(CellText(cells, 1, Column::Left), "0");
            EXPECT_EQ(CellText(cells, 1, Column::Right), "100");
            for (const int row : {3, 4, 5, 6, 7, 8, 9, 10}) EXPECT_TRUE(CellText(cells, row, Column::Left).isEmpty()) << row;
            EXPECT_TRUE(CellText(cells, 3, Column::Right).isEmpty());
            EXPECT_FALSE(CellText(cells, 4, Column::Right).isEmpty());
            // The registers agree: uptake 0, no transit, no plasma flow.
            ScratchpadRegisters regs;
            d->CopyToScratchpad(regs);
            EXPECT_EQ(regs.Register(51), "0.000");
            for (const int n : {53, 55, 57, 59, 61}) EXPECT_TRUE(regs.Register(n).isEmpty()) << n;
            // And a new analysis of the result reads the same.
            d->WriteData();
            auto again = Analysis(d->studyID);
            EXPECT_EQ(again->uptake, d->uptake);
            EXPECT_EQ(again->ReportCells(1).size(), cells.size());
        }
        std::printf("  %s: told in %d of %u\n", c.name, told, kSeeds + 1);
    }
}

// "First processing.." from the Renography menu of a study whose left kidney takes up nothing:
// the report, the registers and the result read again agree that its uptake is not measurable.
TEST_F(RenoFitNoiseTest, MenuFirstProcessingTellsAKidneyWithoutUptake) {
    PlantedKidney plant;
    plant.K = 0.0;
    const QString study = PlantedStudy(RenoPhantom{}, plant, 5);
    TProcesWindow* w = OpenReno(study);
    FirstProcessing(w);
    const DTPARenographyData& d = *w->renodata;
    ASSERT_EQ(d.studyData.processed, 1);
    EXPECT_EQ(d.uptake[1].uptakeConstant, 0.0f);
    EXPECT_GT(d.uptake[0].uptakeConstant, 0.0f);
    const auto cells = d.ReportCells(1);
    EXPECT_TRUE(CellText(cells, kRenoReportNoteRow, Column::Caption).contains("Left: no measurable uptake"));
    EXPECT_EQ(CellText(cells, 1, Column::Left), "0");
    EXPECT_EQ(CellText(cells, 1, Column::Right), "100");
    for (const int row : {3, 4, 5, 6, 7, 8, 9, 10}) EXPECT_TRUE(CellText(cells, row, Column::Left).isEmpty()) << row;
    EXPECT_TRUE(CellText(cells, 3, Column::Right).isEmpty());
    EXPECT_EQ(w->registers->Register(51), "0.000");
    EXPECT_EQ(w->registers->Register(45), "0");
    EXPECT_EQ(w->registers->Register(44), "100");
    for (const int n : {53, 55, 57, 59, 61}) EXPECT_TRUE(w->registers->Register(n).isEmpty()) << n;
    auto again = Analysis(study);
    EXPECT_EQ(again->uptake, d.uptake);
    EXPECT_EQ(again->transport, d.transport);
    Close(w);
}

// The same study processed twice gives the same numbers and marks: the resamples are drawn from
// the study's own curves, and no fit starts from what an earlier processing left.
TEST_F(RenoFitNoiseTest, StudyProcessedTwiceGivesTheSameNumbersAndMarks) {
    for (const unsigned seed : {3u, 4u}) {
        SCOPED_TRACE(seed);
        const QString study = AddRenoStudy();
        AddPhantom(study, RenoPhantom{}, seed);
        auto d = Analysis(study);
        FirstProcessingFits(*d, registers);
        const auto circulation = d->circulation;
        const auto uptake = d->uptake;
        const auto transport = d->transport;
        QStringList first;
        for (const RenoReportCell& c : d->ReportCells(1)) first.append(c.text);
        const QString firstText = first.join(QLatin1Char('|'));
        FirstProcessingFits(*d, registers);
        EXPECT_EQ(d->circulation, circulation);
        EXPECT_EQ(d->uptake, uptake);
        EXPECT_EQ(d->transport, transport);
        QStringList second;
        for (const RenoReportCell& c : d->ReportCells(1)) second.append(c.text);
        EXPECT_EQ(second.join(QLatin1Char('|')).toStdString(), firstText.toStdString());
        // A new analysis of the same study computes the same again.
        auto again = Analysis(study);
        FirstProcessingFits(*again, registers);
        EXPECT_EQ(again->circulation, circulation);
        EXPECT_EQ(again->uptake, uptake);
    }
}


}  // namespace
}  // namespace scint::renotest
