// The verdicts on a kidney's plasma flow, judged on plants and Poisson seeds the rules were not
// tuned on: a first pass in the model's own shape keeps its number (blank at most once in 90
// kidneys), and a value printed without a mark keeps the promise of its SD; with blood in the
// kidney's ROI no value far off is printed unmarked, at any count level, and no filtration
// fraction outside 10 to 60 % beyond its band. Each study runs through the first processing's own
// code (stages, uptake and circulation fits) without its windows and is read from the large
// results table; the tables the tests print are the planted values against the found.
#include "renoflow_fixture.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace scint::renotest {
namespace {

using Column = RenoReportCell::Column;

// One kidney of one study as the large results table shows it.
struct Verdict {
    int kidney = 0;
    unsigned seed = 0;
    bool shown = false, marked = false;
    double planted = 0.0;            // the filtration fraction planted
    double error = 0.0, sd = 0.0;    // found against planted and the SD stated, in parts
    double ff = 0.0;                 // the filtration fraction printed (0 when blank)
    RenoFiltrationBand band;         // the band of its SD
    QString why;                     // the reason for a blank
    double blood = 0.0;              // the blood share found in the kidney's ROI
    unsigned bounds = 0;             // the model's bounds the fit rests on
    // |found - planted| within n stated SDs.
    bool Within(double n) const { return std::abs(error) <= n * sd * (1.0 + error); }
};

// The blanks among verdicts, and how the values printed without a mark keep their SD's promise.
struct Tally {
    int kidneys = 0, blank = 0, unmarked = 0, within = 0, beyond3 = 0, farWithSmallSd = 0;
    void Add(const std::vector<Verdict>& verdicts) {
        for (const Verdict& v : verdicts) {
            ++kidneys;
            blank += !v.shown;
            if (!v.shown || v.marked) continue;
            ++unmarked;
            within += v.Within(2.5);
            beyond3 += !v.Within(3.0);
            farWithSmallSd += std::abs(v.error) > 0.25 && v.sd < 0.10;
        }
    }
    void Print(const char* what) const {
        std::printf("  %s: %d of %d flows blank; %d unmarked: %d within 2.5 SD, %d beyond 3 SD, %d more than 25 %% off "
                    "with an SD below 10 %%\n",
                    what, blank, kidneys, unmarked, within, beyond3, farWithSmallSd);
    }
    // At least 95 % of the unmarked values within 2.5 SD, none beyond 3 SD, none more than 25 %
    // off with an SD below 10 %.
    void ExpectPromiseKept() const {
        EXPECT_GE(within, 0.95 * unmarked);
        EXPECT_EQ(beyond3, 0);
        EXPECT_EQ(farWithSmallSd, 0);
    }
};

class RenoFlowVerdictTest : public RenoFlowTest {
protected:
    void SetUp() override {
        RenoFlowTest::SetUp();
        transport = false;
    }
    // The verdicts on the plant's kidneys over the seeds (0: noise-free); the records and the
    // table agree on each.
    std::vector<Verdict> Verdicts(const RenoPhantom& p, const std::vector<unsigned>& seeds) {
        std::vector<Verdict> out;
        for (const unsigned seed : seeds) {
            auto d = Processed(p, seed);
            const auto cells = d->ReportCells(1);
            const QString note = CellText(cells, kRenoReportNoteRow, Column::Caption);
            for (int k = 0; k < 2; ++k) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " kidney " << k);
                const RenoPhantom::Circulation& c = p.circulation[size_t(k)];
                Verdict v;
                v.kidney = k;
                v.seed = seed;
                v.planted = 1.1 * c.uptake / c.height;
                v.shown = d->PlasmaFlowDetermined(k);
                const QString flow = CellText(cells, 4, Column::Right + k);
                EXPECT_EQ(flow.isEmpty(), !v.shown);
                v.marked = flow.endsWith('*');
                v.sd = d->PlasmaFlowRelativeSd(k);
                v.band = d->FiltrationFractionBand(k);
                v.blood = d->circulation[size_t(k)].bloodShare;
                v.bounds = d->CirculationBoundsHeld(k);
                if (v.shown) {
                    const renouptakeparam& u = d->uptake[size_t(k)];
                    v.error = d->circulation[size_t(k)].scale / c.height - 1.0;
                    v.ff = CellNumber(CellText(cells, 5, Column::Right + k));
                    EXPECT_NEAR(CellNumber(flow), u.gfrByFraction, 0.05 + 1e-3 * u.gfrByFraction);
                    // No filtration fraction outside 10 to 60 % beyond its band is printed, and
                    // one whose band crosses a limit is marked.
                    EXPECT_GE(v.band.high, kLowestFiltrationFraction);
                    EXPECT_LE(v.band.low, kHighestFiltrationFraction);
                    if (v.band.low < kLowestFiltrationFraction || v.band.high > kHighestFiltrationFraction) {
                        EXPECT_TRUE(v.marked);
                    }
                } else {
                    // A blank names why.
                    v.why = d->CirculationNotDescribed(k);
                    EXPECT_FALSE(v.why.isEmpty());
                    EXPECT_TRUE(note.contains(QStringLiteral("kidney not determined (") + v.why + QLatin1Char(')')))
                        << qPrintable(note);
                }
                out.push_back(v);
            }
        }
        return out;
    }
    static void Print(const char* name, const std::vector<Verdict>& verdicts) {
        for (const Verdict& v : verdicts)
            std::printf("  %-28s %s seed %5u FF planted %4.1f %%: %s%s error %+6.1f %% SD %5.1f %% FF %5.1f %% band "
                        "%5.1f..%s %%%s%s\n",
                        name, v.kidney ? "left " : "right", v.seed, 100.0 * v.planted,
                        v.shown ? (v.marked ? "shown, marked  " : "shown, unmarked") : "blank          ",
                        v.shown && !v.marked && !v.Within(2.5) ? " (beyond 2.5 SD)" : "", 100.0 * v.error,
                        100.0 * v.sd, v.ff, 100.0 * v.band.low,
                        v.band.high > 10.0 ? "inf" : qPrintable(QString::number(100.0 * v.band.high, 'f', 1)),
                        v.why.isEmpty() ? "" : " | ", qPrintable(v.why));
    }
};

// Model-shaped kidneys at the counts of the project's phantom with filtration fractions of 12,
// 20, 30 and 45 % (two kidneys each, shapes drawn once at random and never tuned on), over Poisson
// seeds that no rule was tuned on: noise-free each comes back exactly, shown; over 12 seeds of
// each plant at most 1 of the 96 flows is blank; of the values printed without a mark at least
// 95 % lie within 2.5 stated SD of the planted flow, none beyond 3 SD, and none more than 25 %
// off with an SD below 10 %.
TEST_F(RenoFlowVerdictTest, ModelShapedKidneysKeepTheirNumberAndUnmarkedValuesTheirPromise) {
    const VerdictPlant plants[] = {
        {"12 and 30 %", {0.0111, 0.0127}, {0.12, 0.30}, {{1.0, 1.3, 5.2}, {2.5, 1.9, 3.7}}, 7.7},
        {"20 and 45 %", {0.014, 0.0062}, {0.20, 0.45}, {{0.5, 1.9, 3.9}, {1.8, 1.4, 3.1}}, 5.3},
        {"45 and 12 %", {0.0073, 0.008}, {0.45, 0.12}, {{1.4, 1.5, 5.9}, {1.9, 3.1, 4.1}}, 9.5},
        {"30 and 20 %", {0.0134, 0.0075}, {0.30, 0.20}, {{2.1, 3.8, 4.7}, {1.3, 2.0, 5.5}}, 6.7},
    };
    std::vector<unsigned> seeds;
    for (unsigned s = 31001; s <= 31012; ++s) seeds.push_back(s);
    std::printf("plasma flow of model-shaped kidneys, planted against found (SD as stated, in parts of the found "
                "value):\n");
    Tally tally;
    for (const VerdictPlant& plant : plants) {
        SCOPED_TRACE(plant.name);
        const RenoPhantom p = Phantom(plant);
        for (const Verdict& v : Verdicts(p, {0})) {
            EXPECT_TRUE(v.shown) << v.kidney;
            EXPECT_NEAR(v.error, 0.0, 1e-4) << v.kidney;
        }
        const std::vector<Verdict> verdicts = Verdicts(p, seeds);
        Print(plant.name, verdicts);
        tally.Add(verdicts);
    }
    tally.Print("all");
    EXPECT_EQ(tally.kidneys, 96);
    EXPECT_LE(tally.blank, 1);
    tally.ExpectPromiseKept();
}

// Model-shaped kidneys at 3, 10 and 30 times the phantom's counts (filtration fractions of 18 to
// 30 %, where fewer values carry a mark; shapes and seeds never tuned on; at 30 times a kidney of
// short delay whose fits at high counts trade plateau for height, so that the height's profile is
// lopsided): of the values printed without a mark at least 95 % lie within 2.5 stated SD of the
// planted flow, none beyond 3 SD, none more than 25 % off with an SD below 10 %; and there are
// such values to judge (the marks do not take every number).
TEST_F(RenoFlowVerdictTest, UnmarkedValuesKeepTheirPromiseAtHigherCounts) {
    const VerdictPlant plants[] = {
        {"22 and 28 %", {0.0064, 0.0115}, {0.22, 0.28}, {{2.4, 2.0, 3.2}, {1.7, 3.0, 5.6}}, 5.0},
        {"30 and 18 %", {0.0094, 0.0101}, {0.30, 0.18}, {{0.8, 3.2, 3.8}, {1.7, 1.3, 4.7}}, 6.7},
        {"24 and 20 %", {0.0105, 0.0090}, {0.24, 0.20}, {{1.0, 2.8, 4.2}, {1.9, 2.2, 5.2}}, 7.0},
    };
    const struct {
        int plant;
        double counts;
        unsigned firstSeed;  // of ten
    } cases[] = {{0, 3.0, 43001}, {1, 3.0, 43001}, {0, 10.0, 43001}, {1, 10.0, 43001}, {2, 30.0, 90021}};
    std::printf("plasma flow of model-shaped kidneys at higher counts, planted against found:\n");
    Tally tally;
    for (const auto& c : cases) {
        std::vector<unsigned> seeds;
        for (unsigned s = c.firstSeed; s < c.firstSeed + 10; ++s) seeds.push_back(s);
        VerdictPlant plant = plants[c.plant];
        plant.counts = c.counts;
        SCOPED_TRACE(testing::Message() << plant.name << " x" << c.counts);
        const std::vector<Verdict> verdicts = Verdicts(Phantom(plant), seeds);
        Print(qPrintable(QStringLiteral("%1, counts x%2").arg(QLatin1String(plant.name)).arg(c.counts)), verdicts);
        tally.Add(verdicts);
    }
    tally.Print("all");
    EXPECT_LE(tally.blank, 1);
    EXPECT_GE(tally.unmarked, 8);
    tally.ExpectPromiseKept();
}

// Model-shaped kidneys with 5, 15 and 40 % of the blood's counts in their ROI beside the first
// pass (shapes never tuned on; 5 % is a share the counts often cannot tell from none), at the
// phantom's counts over Poisson seeds, noise-free, and at 10, 30 and 100 times the counts: no
// plasma flow more than 30 % off the planted one is printed without a mark, none whose filtration
// fraction lies outside 10 to 60 % beyond its band, and every blank names its reason.
TEST_F(RenoFlowVerdictTest, BloodInTheKidneyRoiLeavesNoValueFarOffUnmarked) {
    const VerdictPlant shapes[] = {
        {"15 % and 40 %", {0.0118, 0.0086}, {0.22, 0.18}, {{1.2, 2.4, 4.4}, {2.2, 1.6, 5.0}}, 6.2, {0.15, 0.40}},
        {"40 % and 15 %", {0.0093, 0.0132}, {0.30, 0.14}, {{0.8, 3.3, 3.6}, {1.6, 2.7, 4.6}}, 8.4, {0.40, 0.15}},
        {"5 % and 5 %", {0.0105, 0.0090}, {0.25, 0.16}, {{1.0, 2.8, 4.0}, {1.9, 2.2, 4.8}}, 7.0, {0.05, 0.05}},
    };
    const struct {
        double counts;
        std::vector<unsigned> seeds;
    } levels[] = {{1.0, {0, 32001, 32002, 32003}}, {10.0, {32051, 32052}}, {30.0, {32051}}, {100.0, {32021}}};
    std::printf("plasma flow with blood in the kidney's ROI, planted against found:\n");
    int kidneys = 0, farUnmarked = 0, shown = 0, marked = 0;
    const auto judge = [&](VerdictPlant plant, double counts, const std::vector<unsigned>& seeds) {
        plant.counts = counts;
        SCOPED_TRACE(testing::Message() << plant.name << " x" << counts);
        const std::vector<Verdict> verdicts = Verdicts(Phantom(plant), seeds);
        Print(qPrintable(QStringLiteral("%1, counts x%2").arg(QLatin1String(plant.name)).arg(counts)), verdicts);
        for (const Verdict& v : verdicts) {
            ++kidneys;
            shown += v.shown;
            marked += v.shown && v.marked;
            if (v.shown && !v.marked && std::abs(v.error) > 0.3) {
                ++farUnmarked;
                ADD_FAILURE() << "printed unmarked " << 100.0 * v.error << " % off, seed " << v.seed << " kidney "
                              << v.kidney;
            }
        }
    };
    for (const auto& level : levels)
        for (const VerdictPlant& plant : shapes) judge(plant, level.counts, level.seeds);
    // A flow 33 % above the planted one with an SD of 11.8 % beside blood the counts could not
    // rule out: its band of 2.5 SD reached down to the truth, which lies 25 % below it.
    judge({"5 % and 15 %", {0.0110, 0.0085}, {0.26, 0.19}, {{1.3, 2.6, 4.6}, {2.1, 1.9, 4.8}}, 6.5, {0.05, 0.15}}, 30.0,
          {96036});
    std::printf("  %d of %d flows shown, %d of them marked; %d unmarked more than 30 %% off\n", shown, kidneys, marked,
                farUnmarked);
}

// How the printed flows of plants with blood in the kidney's ROI lie against their planted
// truth: how many are printed and blank, how many of the printed lie within 2.5 of their stated
// SDs of the planted flow, the farthest in stated SDs, and how many print a filtration fraction
// below 10 %.
struct BloodTally {
    int kidneys = 0, printed = 0, within = 0, lowFraction = 0;
    double farthest = 0.0;  // |found - planted| in stated SDs
    void Add(const std::vector<Verdict>& verdicts) {
        for (const Verdict& v : verdicts) {
            ++kidneys;
            if (!v.shown) continue;
            ++printed;
            within += v.Within(2.5);
            lowFraction += v.ff < 100.0 * kLowestFiltrationFraction;
            farthest = std::max(farthest, std::abs(v.error) / (v.sd * (1.0 + v.error)));
        }
    }
    void Print(const char* what) const {
        std::printf("  %s: %d kidneys, %d printed, %d blank; %d of the printed within 2.5 SD of the planted flow, the "
                    "farthest %.2f SD off; %d print a filtration fraction below 10 %%\n",
                    what, kidneys, printed, kidneys - printed, within, farthest, lowFraction);
    }
};

// Plants with blood beside a model-shaped first pass.
class RenoBloodBesideTest : public RenoFlowVerdictTest {
protected:
    // The verdicts on a plant at 1 and 10 times the phantom's counts over the seeds given for each.
    std::vector<Verdict> BloodVerdicts(VerdictPlant plant, const std::vector<unsigned>& once,
                                       const std::vector<unsigned>& tenfold) {
        RenoPhantom p = Phantom(plant);
        std::vector<Verdict> verdicts = Verdicts(p, once);
        p.counts = 10.0;
        for (const Verdict& v : Verdicts(p, tenfold)) verdicts.push_back(v);
        Print(plant.name, verdicts);
        return verdicts;
    }
};

// Kidneys of the model's shape with 5, 15 and 40 % of the blood's counts in their ROI (shapes and
// seeds no rule was tuned on), at 1 and 10 times the phantom's counts: the plasma flow's SD covers
// the blood share's uncertainty as it covers the fit's, so that the planted flow lies within 2.5
// stated SDs of each printed one (before, blood at 10 times the counts took a third of them
// beyond, up to 5 SDs), none beyond 3; a filtration fraction below 10 %, which no kidney has, is
// printed only marked and with the planted flow within its SD.
TEST_F(RenoBloodBesideTest, BloodInTheKidneyRoiIsWithinThePlasmaFlowsSd) {
    const VerdictPlant plants[] = {
        {"5 % and 40 %", {0.0072, 0.0128}, {0.19, 0.28}, {{1.1, 3.3, 4.9}, {0.6, 3.7, 5.5}}, 6.8, {0.05, 0.40}},
        {"15 % and 5 %", {0.0103, 0.0118}, {0.29, 0.32}, {{2.4, 3.6, 3.7}, {0.5, 2.0, 3.6}}, 8.4, {0.15, 0.05}},
        {"40 % and 15 %", {0.0122, 0.0138}, {0.32, 0.30}, {{2.5, 3.2, 4.1}, {2.1, 3.4, 3.9}}, 6.1, {0.40, 0.15}},
    };
    std::printf("plasma flow with blood in the kidney's ROI at 1 and 10 times the counts, planted against found:\n");
    BloodTally tally;
    for (const VerdictPlant& plant : plants) {
        SCOPED_TRACE(plant.name);
        const std::vector<Verdict> verdicts = BloodVerdicts(plant, {9400001, 9400002}, {9400051});
        tally.Add(verdicts);
        for (const Verdict& v : verdicts) {
            if (!v.shown || v.ff >= 100.0 * kLowestFiltrationFraction) continue;
            EXPECT_TRUE(v.marked) << v.seed << " " << v.kidney;
            EXPECT_TRUE(v.Within(2.5)) << v.seed << " " << v.kidney;
        }
    }
    tally.Print("all");
    EXPECT_EQ(tally.kidneys, 18);
    EXPECT_GE(tally.within, 0.95 * tally.printed);
    EXPECT_LE(tally.farthest, 3.0);
    EXPECT_GE(tally.printed, 15);
}

// The evidence behind the plasma flow's SD beside blood (run by hand:
// --gtest_also_run_disabled_tests, RENO_SEEDS=n (30), RENO_FIRST_SEED=n (9300001)): six plants
// drawn at random, no rule tuned on them, each kidney with 5, 15 or 40 % of the blood's counts in
// its ROI, at 1 and 10 times the phantom's counts; one line per kidney, and the tally per blood
// share and count level.
TEST_F(RenoBloodBesideTest, DISABLED_BloodInTheKidneyRoiStudy) {
    const VerdictPlant plants[] = {
        {"5 % and 15 %", {0.0121, 0.0112}, {0.22, 0.17}, {{1.9, 3.7, 4.3}, {2.2, 1.4, 4.6}}, 5.9, {0.05, 0.15}},
        {"15 % and 40 %", {0.0100, 0.0109}, {0.32, 0.25}, {{2.2, 2.1, 3.4}, {1.4, 3.1, 5.1}}, 5.2, {0.15, 0.40}},
        {"40 % and 5 %", {0.0080, 0.0080}, {0.23, 0.32}, {{1.0, 1.4, 5.7}, {2.2, 3.2, 3.1}}, 6.2, {0.40, 0.05}},
        {"15 % and 5 %", {0.0074, 0.0133}, {0.16, 0.16}, {{0.9, 3.3, 3.6}, {2.5, 2.1, 5.0}}, 5.9, {0.15, 0.05}},
        {"40 % and 15 %", {0.0083, 0.0129}, {0.35, 0.18}, {{1.2, 1.4, 3.6}, {1.3, 2.6, 4.7}}, 6.6, {0.40, 0.15}},
        {"5 % and 40 %", {0.0073, 0.0104}, {0.21, 0.21}, {{2.4, 2.8, 3.0}, {2.4, 3.7, 4.2}}, 9.4, {0.05, 0.40}},
    };
    const unsigned seeds = unsigned(std::max(1, qEnvironmentVariableIntValue("RENO_SEEDS")));
    const unsigned first = qEnvironmentVariableIsSet("RENO_FIRST_SEED")
                               ? unsigned(std::max(1, qEnvironmentVariableIntValue("RENO_FIRST_SEED")))
                               : 9300001u;
    std::vector<unsigned> list;
    for (unsigned s = first; s < first + (qEnvironmentVariableIsSet("RENO_SEEDS") ? seeds : 30u); ++s) list.push_back(s);
    std::map<std::string, BloodTally> tallies;
    for (const VerdictPlant& plant : plants) {
        const std::vector<Verdict> verdicts = BloodVerdicts(plant, list, list);
        for (size_t i = 0; i < verdicts.size(); ++i) {
            const Verdict& v = verdicts[i];
            const double counts = i < 2 * list.size() ? 1.0 : 10.0;
            char key[64];
            std::snprintf(key, sizeof key, "blood %2.0f %%, counts x%g", 100.0 * plant.blood[v.kidney], counts);
            tallies[key].Add({v});
            tallies[counts > 1.0 ? "all, counts x10" : "all, counts x1"].Add({v});
        }
    }
    for (const auto& [what, tally] : tallies) tally.Print(what.c_str());
}

// The evidence behind the verdicts over more plants and seeds than the tests above (run by hand:
// --gtest_also_run_disabled_tests, RENO_PLANT="uR,uL;ffR,ffL;dR,pR,tR;dL,pL,tL;appearance;
// bloodR,bloodL;counts" as many as wanted separated by '|', RENO_SEEDS=n, RENO_FIRST_SEED=n): one
// line per kidney (a FIT line for a table over several runs), and per plant the blanks, the
// unmarked values and how far they lie in stated SDs.
TEST_F(RenoFlowVerdictTest, DISABLED_PlasmaFlowVerdictStudy) {
    const unsigned seeds = unsigned(std::max(1, qEnvironmentVariableIntValue("RENO_SEEDS")));
    const unsigned first = unsigned(std::max(1, qEnvironmentVariableIntValue("RENO_FIRST_SEED")));
    for (const QString& text : qEnvironmentVariable("RENO_PLANT").split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const QStringList parts = text.split(QLatin1Char(';'));
        ASSERT_EQ(parts.size(), 7) << qPrintable(text);
        const auto numbers = [&](int i) {
            std::vector<double> v;
            for (const QString& s : parts[i].split(QLatin1Char(','))) v.push_back(s.toDouble());
            v.resize(3);
            return v;
        };
        const auto u = numbers(0), ff = numbers(1), right = numbers(2), left = numbers(3), blood = numbers(5);
        VerdictPlant plant{"study", {u[0], u[1]}, {ff[0], ff[1]}, {{right[0], right[1], right[2]}, {left[0], left[1], left[2]}},
                           parts[4].toDouble(), {blood[0], blood[1]}, parts[6].toDouble()};
        std::vector<unsigned> list;
        for (unsigned s = first; s < first + seeds; ++s) list.push_back(s);
        const std::vector<Verdict> verdicts = Verdicts(Phantom(plant), list);
        for (const Verdict& v : verdicts)
            std::printf("FIT|%s|%d|%u|%.4f|%d|%d|%.5f|%.5f|%.2f|%.4f|%u|%.4f|%.4f|%s\n", qPrintable(text), v.kidney,
                        v.seed, v.planted, v.shown, v.marked, v.error, v.sd, v.ff, v.blood, v.bounds, v.band.low,
                        std::min(v.band.high, 9.0), qPrintable(v.why));
        Tally tally;
        tally.Add(verdicts);
        tally.Print(qPrintable(text));
    }
}

}  // namespace
}  // namespace scint::renotest
