// The kidney fits of the first processing on planted studies with Poisson noise on every frame:
// the circulation fit stays where its model means something and leaves no plasma flow where it
// rests on a bound, the plasma flow's SD holds for the fit it belongs to, the transport fit
// finds the planted transit times, and a kidney without uptake is told as such. Each study runs
// through the first processing's own code (stages, uptake, circulation and transport fits)
// without its windows; the tables the tests print are the planted values against the found.
#include "reno_fixture.h"

#include "platform/numbers.h"
#include "processing/processwindow.h"
#include "protocol/scratchpad.h"
#include "renography/renofirstfits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace scint::renotest {
namespace {

using Column = RenoReportCell::Column;

QString CellText(const std::vector<RenoReportCell>& cells, int row, int column) {
    for (const RenoReportCell& c : cells)
        if (c.row == row && c.column == column) return c.text;
    return {};
}

// The first processing without its windows, in its order: the five stages, the uptake of the
// right then the left kidney (the corrected curves stored as the uptake dialog stores them on
// closing), the circulation fits, the transport fits.
void FirstProcessingFits(DTPARenographyData& d, ScratchpadRegisters& registers) {
    d.InitCurvegraph(nullptr);
    d.RenoSpline(nullptr);
    d.RenoBgcorr(nullptr);
    d.RenoGamvFit(nullptr);
    d.RenoExpFit(nullptr);
    d.CalESF(nullptr);
    const PatlakData pd = PatlakDataOf(d);
    const float factor = d.GetUItoGFRfactor(registers);
    UptakeKidneys kidneys;
    for (int k = 0; k < 2; ++k) kidneys[size_t(k)].window = d.windows.uptakeWindow[size_t(k)];
    for (int k = 0; k < 2; ++k)
        if (d.KidneyPresent(k) && pd.n > 0) FitUptakeKidney(d, registers, pd, kidneys, k, factor);
    for (int k = 0; k < 2; ++k)
        if (kidneys[size_t(k)].computed) d.WriteCurve(17 + k, kidneys[size_t(k)].fit.corrected.data());
    for (int k = 0; k < 2; ++k) {
        if (!d.KidneyPresent(k)) continue;
        RenoCurve curve{}, model{};
        float par[3] = {};
        d.CalKicir(0, k, curve.data(), model.data(), par);
    }
    for (int k = 0; k < 2; ++k) {
        RenoCurve model{};
        FitTransportKidney(d, registers, pd, k, model.data());
    }
}

class RenoFitNoiseTest : public RenoTest {
protected:
    static QString KindOf(const RenoPhantom& p) {
        const char* kinds[] = {"Renography DTPA", "Renography MAG3", "Renography MR", "Renography MIBG"};
        return QLatin1String(kinds[std::clamp(p.studyType, 0, 3)]);
    }
    // A study of the phantom (noise from a seed above 0) after the first processing's fits.
    // The study's kind follows the phantom's type (whose decay it has).
    std::unique_ptr<DTPARenographyData> Processed(const RenoPhantom& p, unsigned seed) {
        const QString study = AddRenoStudy(KindOf(p));
        AddPhantom(study, p, seed);
        auto d = Analysis(study, p.studyType);
        EXPECT_TRUE(d->initialised) << d->ErrorText().toStdString();
        FirstProcessingFits(*d, registers);
        return d;
    }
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
    // The first pass's uptake of a model-shaped phantom as the analysis finds it (noise-free), so
    // that the phantom's first pass is the model's own.
    void ModelUptake(RenoPhantom& p) {
        auto d = Processed(p, 0);
        for (int k = 0; k < 2; ++k) p.circulation[size_t(k)].uptake = d->uptake[size_t(k)].uptakeConstant / 60.0;
    }
    ScratchpadRegisters registers;

private:
    std::unique_ptr<DTPARenographyData> base_;
    RenoPhantom baseStudy_;
};

// ---------------------------------------------------------------- the circulation's bounds

// An 8-ROI study whose first pass is physiological (the blood's 8 % in the kidney at once, not
// the model's shape), with a lung curve shaped like the blood (its correction not applied) or a
// lung bolus: the fit stays inside the model's bounds, and the report prints no filtration
// fraction above 100 % and no vascular transit longer than the fit window; a kidney whose fit
// rests on a bound has its plasma flow values blank and named.
TEST_F(RenoFitNoiseTest, CirculationFitStaysInsideTheModel) {
    struct Case {
        const char* lung;
        double shift;
        bool bolus;
    };
    const Case cases[] = {{"blood-shaped lung", -1.0, false}, {"lung bolus", -3.0, true}};
    constexpr unsigned kSeeds = 10;
    std::printf("circulation bounds, physiological first pass, 8 ROIs (seed 0 noise-free):\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lung);
        RenoPhantom p;
        p.rois = 8;
        p.lungShift = c.shift;
        p.lungBolus = c.bolus;
        for (auto& k : p.circulation) k.height = 0.0;
        int blanked = 0, kidneys = 0;
        for (unsigned seed = 0; seed <= kSeeds; ++seed) {
            SCOPED_TRACE(seed);
            auto d = Processed(p, seed);
            const auto cells = d->ReportCells(1);
            for (int k = 0; k < 2; ++k) {
                const renocircparam& r = d->circulation[size_t(k)];
                const double window = r.fitEnd - r.fitStart + 1;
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
                const QString ff = CellText(cells, 5, Column::Right + k);
                const QString vascular = CellText(cells, 6, Column::Right + k);
                if (!ff.isEmpty()) {
                    EXPECT_LE(ff.chopped(ff.endsWith('*') ? 1 : 0).toDouble(), 100.0);
                }
                if (!vascular.isEmpty()) {
                    EXPECT_LE(vascular.chopped(vascular.endsWith('*') ? 1 : 0).toDouble(), window);
                }
                ++kidneys;
                if (!d->PlasmaFlowDetermined(k)) {
                    ++blanked;
                    EXPECT_TRUE(ff.isEmpty());
                    EXPECT_TRUE(vascular.isEmpty());
                    EXPECT_TRUE(CellText(cells, 4, Column::Right + k).isEmpty());
                    EXPECT_TRUE(CellText(cells, 3, Column::Right).isEmpty());
                    EXPECT_TRUE(CellText(cells, 3, Column::Left).isEmpty());
                    const QString side = k == 0 ? "right" : "left";
                    EXPECT_TRUE(CellText(cells, kRenoReportNoteRow, Column::Caption)
                                    .contains("Circulation fit of the " + side + " kidney not determined"));
                }
            }
        }
        std::printf("  %s: %d of %d kidneys without a determined plasma flow\n", c.lung, blanked, kidneys);
    }
}

// Studies whose kidneys' first pass has the circulation model's own shape, with plasma flows of
// equal kidneys, 60/40 and a poor kidney at 15 %: noise-free the plasma flow comes back and is
// determined; over 30 Poisson seeds each (180 fits) the planted flow lies within 2.5 SD of the
// found one in at least 90 % of the fits, the median SD is the real error (root mean square
// against the plant) within a factor 2, at most 1 in 20 unmarked values is off by more than 40 %
// and none by more than 60 %, and at most 1 kidney in 10 of the 60/40 study has no plasma flow.
TEST_F(RenoFitNoiseTest, PlasmaFlowUncertaintyHoldsForEachFit) {
    struct Plant {
        const char* name;
        double uptake[2];
        double height[2];  // the plasma flow is 60 x height
    };
    const Plant plants[] = {{"equal", {0.010, 0.010}, {0.05, 0.05}},
                            {"60/40", {0.012, 0.008}, {0.06, 0.04}},
                            {"poor 15 %", {0.017, 0.003}, {0.085, 0.015}}};
    constexpr unsigned kSeeds = 30;
    struct Fit {
        double error, sd;
    };
    std::vector<Fit> fits;
    std::printf("plasma flow, first pass in the model's shape, %u Poisson seeds per plant "
                "(found against planted, SD as reported):\n",
                kSeeds);
    std::printf("  %-10s %-5s %8s %10s %8s %8s %9s %8s\n", "plant", "side", "planted", "noise-free", "blank", "mean",
                "RMS error", "med. SD");
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        RenoPhantom p;
        p.uptakeRight = plant.uptake[0];
        p.uptakeLeft = plant.uptake[1];
        for (int k = 0; k < 2; ++k) p.circulation[size_t(k)].height = plant.height[k];
        ModelUptake(p);
        struct Side {
            double noiseFree = 0.0, sum = 0.0, squares = 0.0;
            int blank = 0, n = 0;
            std::vector<double> sds;
        } side[2];
        for (unsigned seed = 0; seed <= kSeeds; ++seed) {
            auto d = Processed(p, seed);
            for (int k = 0; k < 2; ++k) {
                const renocircparam& r = d->circulation[size_t(k)];
                const bool determined = d->PlasmaFlowDetermined(k);
                Side& s = side[k];
                if (seed == 0) {
                    // Noise-free: the plant, determined.
                    ASSERT_TRUE(determined) << k;
                    s.noiseFree = r.scale / plant.height[k] - 1.0;
                    EXPECT_NEAR(s.noiseFree, 0.0, 2e-5) << k;
                    continue;
                }
                if (!determined) {
                    ++s.blank;
                    continue;
                }
                const Fit f{r.scale / plant.height[k] - 1.0, r.scaleError / r.scale};
                EXPECT_NEAR(d->uptake[size_t(k)].gfrByFractionError / d->uptake[size_t(k)].gfrByFraction, f.sd, 1e-5);
                fits.push_back(f);
                ++s.n;
                s.sum += f.error;
                s.squares += f.error * f.error;
                s.sds.push_back(f.sd);
            }
        }
        for (int k = 0; k < 2; ++k) {
            Side& s = side[k];
            std::sort(s.sds.begin(), s.sds.end());
            std::printf("  %-10s %-5s %8.2f %+9.4f%% %4d/%-3u %+7.1f%% %8.1f%% %7.1f%%\n", plant.name,
                        k == 0 ? "right" : "left", 60.0 * plant.height[k], 100.0 * s.noiseFree, s.blank, kSeeds,
                        100.0 * s.sum / std::max(1, s.n), 100.0 * std::sqrt(s.squares / std::max(1, s.n)),
                        s.sds.empty() ? 0.0 : 100.0 * s.sds[s.sds.size() / 2]);
        }
        if (QLatin1String(plant.name) == QLatin1String("60/40")) {
            EXPECT_LE(side[0].blank + side[1].blank, int(2 * kSeeds / 10)) << "kidneys without a plasma flow";
        }
    }
    std::vector<double> sds, unmarkedErrors;
    int within = 0, unmarkedOver40 = 0;
    double squares = 0.0;
    for (const Fit& f : fits) {
        sds.push_back(f.sd);
        squares += f.error * f.error;
        // |found - planted| <= 2.5 SD, in parts of the plant.
        if (std::abs(f.error) <= 2.5 * f.sd * (1.0 + f.error)) ++within;
        if (f.sd <= 0.2) {
            unmarkedErrors.push_back(std::abs(f.error));
            if (std::abs(f.error) > 0.4) ++unmarkedOver40;
        }
    }
    ASSERT_FALSE(fits.empty());
    std::sort(sds.begin(), sds.end());
    std::sort(unmarkedErrors.rbegin(), unmarkedErrors.rend());
    const double median = sds[sds.size() / 2], rms = std::sqrt(squares / double(fits.size()));
    QStringList largest;
    for (size_t i = 0; i < std::min<size_t>(5, unmarkedErrors.size()); ++i)
        largest.append(CFormat("%.0f %%", 100.0 * unmarkedErrors[i]));
    std::printf("  all plants: %zu fits with a plasma flow of %u; planted within 2.5 SD in %d (%.1f %%); median SD "
                "%.1f %% against RMS error %.1f %%; %zu unmarked, %d off by more than 40 %%; largest unmarked errors %s\n",
                fits.size(), 6 * kSeeds, within, 100.0 * within / double(fits.size()), 100.0 * median, 100.0 * rms,
                unmarkedErrors.size(), unmarkedOver40, qPrintable(largest.join(QStringLiteral(", "))));
    EXPECT_GE(within, 0.9 * double(fits.size()));
    EXPECT_GT(median, rms / 2.0);
    EXPECT_LT(median, rms * 2.0);
    EXPECT_LE(20 * unmarkedOver40, int(unmarkedErrors.size()));
    if (!unmarkedErrors.empty()) {
        EXPECT_LE(unmarkedErrors.front(), 0.6);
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
