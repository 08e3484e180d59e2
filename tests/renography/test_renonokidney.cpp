// GFRs, plasma flows and filtration fractions that no kidney has, from curves that are no kidney's
// as the analysis sees them: kidney curves scaled against an unchanged heart curve (a heart ROI
// drawn beside the heart), spiked first passes, and the blood's counts in the kidney's ROI. What
// the report prints lies within what a kidney can have (a GFR of at most 200 ml/min, both kidneys'
// together at most 300, a plasma flow of at most 1000 ml/min, a filtration fraction of at least
// 5 %); what it leaves blank its note names with the value and the bound, the uptake and
// circulation dialogs say the same in place of the number, and the registers carry none of it.
// Model-shaped kidneys without blood meet none of these bounds.
#include "renoflow_fixture.h"

#include "platform/numbers.h"
#include "processing/processwindow.h"
#include "protocol/scratchpad.h"
#include "renography/renocirculationdlg.h"
#include "renography/renouptakedlg.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

namespace scint::renotest {
namespace {

using Column = RenoReportCell::Column;

// What a kidney can have (published renal physiology, docs/renography.md: two kidneys filter about
// 120 ml/min, one left alone about 70 % of that; both kidneys' plasma flow is 600 to 720 ml/min; the
// filtration fraction 17 to 20 %).
constexpr double kMostKidneyGfr = 200.0;
constexpr double kMostPairGfr = 300.0;
constexpr double kMostKidneyFlow = 1000.0;
constexpr double kLeastFraction = 5.0;  // per cent
// The uptake (per second, of the blood's integral) whose MAG3 phantom, noise-free, has an uptake
// clearance of 150 ml/min.
constexpr double kMag3Uptake150 = 0.0227;
// A plasma flow above kMostKidneyFlow with a filtration fraction below this is at least 1.67 times
// the flow of a kidney, which filters 10 % and more.
constexpr double kLeastFractionAboveBound = 6.0;  // per cent

// The large results table of a study: each kidney's GFR, plasma flow and filtration fraction as
// printed ("" blank), and the note below it.
struct Table {
    QString gfr[2], flow[2], ff[2];
    QString note;
};
Table TableOf(const DTPARenographyData& d) {
    const auto cells = d.ReportCells(1);
    Table t;
    for (int k = 0; k < 2; ++k) {
        t.gfr[k] = CellText(cells, 2, Column::Right + k);
        t.flow[k] = CellText(cells, 4, Column::Right + k);
        t.ff[k] = CellText(cells, 5, Column::Right + k);
    }
    t.note = CellText(cells, kRenoReportNoteRow, Column::Caption);
    return t;
}

// Nothing printed that no kidney has: a plasma flow above what one kidney has is printed only
// marked, with the bound named, and not beside a filtration fraction below 6 % (at least 1.67 times a
// kidney's flow).
void ExpectAKidneysValues(const Table& t) {
    double pair = 0.0;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "right" : "left");
        if (!t.gfr[k].isEmpty()) {
            EXPECT_LE(CellNumber(t.gfr[k]), kMostKidneyGfr);
            pair += CellNumber(t.gfr[k]);
        }
        if (!t.flow[k].isEmpty() && CellNumber(t.flow[k]) > kMostKidneyFlow) {
            EXPECT_TRUE(t.flow[k].endsWith('*')) << qPrintable(t.flow[k]);
            EXPECT_TRUE(t.note.section(QStringLiteral("* plasma flow uncertain ("), 1)
                            .contains(QStringLiteral("above the 1000 ml/min of one kidney")))
                << qPrintable(t.note);
            EXPECT_GE(CellNumber(t.ff[k]), kLeastFractionAboveBound) << qPrintable(t.note);
        }
        if (!t.ff[k].isEmpty()) {
            EXPECT_GE(CellNumber(t.ff[k]), kLeastFraction) << qPrintable(t.note);
        }
        // A blank flow leaves its fraction blank, and the other way round.
        EXPECT_EQ(t.flow[k].isEmpty(), t.ff[k].isEmpty());
    }
    EXPECT_LE(pair, kMostPairGfr);
}

// A first pass that is no kidney's: each kidney curve's first-pass frames from `from` to `to`
// `times` their counts (a spike), before the noise.
struct Spike {
    int from = 0, to = -1;
    double times = 1.0;
};

class RenoNoKidneyTest : public RenoFlowTest {
protected:
    void SetUp() override {
        RenoFlowTest::SetUp();
        transport = false;
    }
    // A study of the phantom's curves over a seed, its kidney curves scaled and spiked.
    QString Study(const RenoPhantom& p, unsigned seed, double times, const Spike& spike = {}) {
        auto curves = PhantomCurves(p);
        for (int k = 0; k < 2; ++k)
            for (int f = spike.from; f <= spike.to && f < int(curves[size_t(k)].size()); ++f)
                curves[size_t(k)][size_t(f)] = float(curves[size_t(k)][size_t(f)] * spike.times);
        if (seed > 0) AddPoissonNoise(curves, seed);
        for (int k = 0; k < 2; ++k)
            for (float& v : curves[size_t(k)]) v = float(v * times);
        const QString study = AddRenoStudy(KindOf(p));
        for (int r = 1; r <= p.rois; ++r) AddRoiCurve(study, r, curves[size_t(r - 1)], p.pixels[size_t(r - 1)]);
        return study;
    }
    // The first processing's fits of a study, without its windows.
    std::unique_ptr<DTPARenographyData> Fitted(const QString& study, int type = 0) {
        auto d = Analysis(study, type);
        EXPECT_TRUE(d->initialised) << d->ErrorText().toStdString();
        FirstProcessingFits(*d, registers, transport);
        return d;
    }
    // "Review/reproces uptake function" through the menu, each dialog left by Exit as it came: what
    // the uptake dialog showed of each kidney's GFR and the circulation dialog of its plasma flow.
    struct Dialogs {
        QString gfr[2], flow[2];
    };
    Dialogs Reviewed(TProcesWindow* w) {
        Dialogs shown;
        for (const char* name : {"DTPAKidneyUptakeDlg", "DTPAKidneyTransportDlg", "DTPAKidneyCirculationDlg"})
            driver.selfrunning.removeAll(QLatin1String(name));
        driver.ClearSeen();
        driver.Next([&shown](QDialog* dd) {
            auto* dlg = dynamic_cast<TDTPAKidneyUptakeDlg*>(dd);
            ASSERT_TRUE(dlg);
            ASSERT_TRUE(SCINT_WAIT_FOR([dlg] { return dlg->Started(); }));
            shown.gfr[0] = dlg->DTPAKidneyUptakeResultsText->text();
            QTest::mouseClick(dlg->LeftKidneyRadio, Qt::LeftButton, {}, QPoint(8, dlg->LeftKidneyRadio->height() / 2));
            shown.gfr[1] = dlg->DTPAKidneyUptakeResultsText->text();
            QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
        });
        driver.Next([](QDialog* dd) { QTest::mouseClick(static_cast<RenoKidneyDialog*>(dd)->ExitButton, Qt::LeftButton); });
        driver.Next([&shown](QDialog* dd) {
            auto* dlg = dynamic_cast<TDTPAKidneyCirculationDlg*>(dd);
            ASSERT_TRUE(dlg);
            shown.flow[0] = dlg->DTPAKidneyCirculationRPFText->text();
            QTest::mouseClick(dlg->LeftKidneyRadio, Qt::LeftButton, {}, QPoint(8, dlg->LeftKidneyRadio->height() / 2));
            shown.flow[1] = dlg->DTPAKidneyCirculationRPFText->text();
            QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
        });
        Click(w, "RenographyEditUptakeFunctionMenu");
        EXPECT_EQ(driver.Seen().size(), 3) << driver.Seen().join(", ").toStdString();
        driver.selfrunning.append(kFirstProcessingDialogs);
        return shown;
    }
    // What the uptake and circulation dialogs, opened for review on the analysis, show of each
    // kidney, left by Exit.
    Dialogs DialogsOf(std::shared_ptr<DTPARenographyData> d) {
        Dialogs shown;
        ScratchpadRegisters regs;
        {
            TDTPAKidneyUptakeDlg dlg(nullptr, d, 0, regs);
            dlg.show();
            EXPECT_TRUE(SCINT_WAIT_FOR([&dlg] { return dlg.Started(); }));
            shown.gfr[0] = dlg.DTPAKidneyUptakeResultsText->text();
            QTest::mouseClick(dlg.LeftKidneyRadio, Qt::LeftButton, {}, QPoint(8, dlg.LeftKidneyRadio->height() / 2));
            shown.gfr[1] = dlg.DTPAKidneyUptakeResultsText->text();
            dlg.Exit();
        }
        {
            TDTPAKidneyCirculationDlg dlg(nullptr, d, 0);
            dlg.show();
            EXPECT_TRUE(SCINT_WAIT_FOR([&dlg] { return dlg.Started(); }));
            shown.flow[0] = dlg.DTPAKidneyCirculationRPFText->text();
            QTest::mouseClick(dlg.LeftKidneyRadio, Qt::LeftButton, {}, QPoint(8, dlg.LeftKidneyRadio->height() / 2));
            shown.flow[1] = dlg.DTPAKidneyCirculationRPFText->text();
            dlg.Exit();
        }
        return shown;
    }
};

// Whether the note names the value a blank plasma flow had (its flow in ml/min or its filtration
// fraction in per cent), with the kidney.
bool NoteNamesFlow(const QString& note, int k, const renouptakeparam& u) {
    const QString side = k == 0 ? QStringLiteral("right") : QStringLiteral("left");
    return note.contains("Circulation fit of the " + side + " kidney not determined (") &&
           (note.contains(CFormat("%.0f ml/min", double(u.gfrByFraction))) ||
            note.contains(CFormat("%.1f %%", 100.0 * u.filtrationFraction)));
}

// The phantom's kidney curves 1, 2, 5, 20 and 200 times their counts beside its unchanged heart
// curve (a heart ROI beside the heart gives such kidneys), noise-free, through "First
// processing.." and "Total report": the GFRs printed are the scale times those of the phantom
// itself, while a pair of kidneys can have them (at 2 times, 169 and 112 ml/min); at 5 times (424
// and 282 ml/min, printed before without a word) and beyond, both GFRs are blank with the plasma
// flows and filtration fractions that follow from them, the note naming the value and its bound.
// "Review/reproces uptake function" shows that reason in place of each GFR in the uptake dialog
// and of each plasma flow in the circulation dialog (before, the numbers), and registers 50 to 53
// hold nothing.
TEST_F(RenoNoKidneyTest, KidneysScaledAgainstTheHeartPrintNoGfrNoKidneyHas) {
    double once[2] = {};
    for (const double times : {1.0, 2.0, 5.0, 20.0, 200.0}) {
        SCOPED_TRACE(times);
        TProcesWindow* w = OpenReno(Study(RenoPhantom{}, 0, times));
        FirstProcessing(w);
        ASSERT_EQ(w->renodata->studyData.processed, 1);
        Click(w, "RenographyTotalReportMenu");
        const DTPARenographyData& d = *w->renodata;
        const Table t = TableOf(d);
        std::printf("kidneys x%g: GFR %s / %s, plasma flow %s / %s, FF %s / %s | %s\n", times, qPrintable(t.gfr[0]),
                    qPrintable(t.gfr[1]), qPrintable(t.flow[0]), qPrintable(t.flow[1]), qPrintable(t.ff[0]),
                    qPrintable(t.ff[1]), qPrintable(t.note));
        ExpectAKidneysValues(t);
        if (times == 1.0) {
            for (int k = 0; k < 2; ++k) {
                ASSERT_FALSE(t.gfr[k].isEmpty());
                once[k] = CellNumber(t.gfr[k]);
            }
        }
        // The GFR the scaled curves give (within 3 %: the extravascular part the Patlak points take
        // off the kidney curves is not scaled); at 2 times a pair of kidneys can have it.
        const double scaled[2] = {times * once[0], times * once[1]};
        const bool kidneys = times <= 2.0;
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            if (kidneys) {
                EXPECT_NEAR(CellNumber(t.gfr[k]), scaled[k], 0.03 * scaled[k]);
                EXPECT_FALSE(t.flow[k].isEmpty());
            } else {
                EXPECT_TRUE(t.gfr[k].isEmpty() && t.flow[k].isEmpty() && t.ff[k].isEmpty());
            }
        }
        if (kidneys) {
            Close(w);
            continue;
        }
        // The note names the GFR found and the bound it lies beyond.
        EXPECT_TRUE(t.note.contains(CFormat("%.0f ml/min", double(d.uptake[0].gfr)))) << qPrintable(t.note);
        EXPECT_TRUE(t.note.contains(QStringLiteral("above the"))) << qPrintable(t.note);
        for (int n = 50; n <= 53; ++n) EXPECT_TRUE(w->registers->Register(n).isEmpty()) << n;
        // The dialogs give the report's reason in place of each number.
        const QString why = t.note.section(QStringLiteral(": no GFR"), 0, 0);
        const Dialogs shown = Reviewed(w);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(shown.gfr[k], "GFR: not determined (" + why + ")") << k;
            EXPECT_EQ(shown.flow[k], "RPF: not determined (" + why + ")") << k;
        }
        // The review left the verdict as it was, and no number in the registers.
        EXPECT_EQ(TableOf(d).note, t.note);
        for (int n = 50; n <= 53; ++n) EXPECT_TRUE(w->registers->Register(n).isEmpty()) << n;
        Close(w);
    }
}

// The phantom as a MAG3 study (the tracer's decay and extravascular share, a first pass whose
// extraction is twice a GFR tracer's) with uptake clearances of 150 + 150 and 200 + 180 ml/min, a
// healthy adult's, through "First processing.." and "Total report": both clearances are printed
// (before, the GFR's bounds of 200 and 300 ml/min left 200 + 180 blank), and "Review/reproces
// uptake function" shows each as "cl: ..."; registers 50 and 51 hold the uptake constants. The same
// kidney curves 5 times their counts beside the heart curve (a heart ROI beside the heart) give
// clearances beyond what one kidney clears: both blank, the note and both dialogs naming the
// uptake clearance and its bound, registers 50 to 53 empty.
TEST_F(RenoNoKidneyTest, Mag3StudiesJudgeTheirUptakeClearanceByItsOwnBounds) {
    const struct {
        const char* name;
        double clearance[2];
        double uptake[2];  // per second, of the blood's integral
    } plants[] = {{"150 and 150 ml/min", {150.0, 150.0}, {kMag3Uptake150, kMag3Uptake150}},
                  {"200 and 180 ml/min", {200.0, 180.0}, {kMag3Uptake150 * 200.0 / 150.0, kMag3Uptake150 * 180.0 / 150.0}}};
    for (const auto& plant : plants) {
        VerdictPlant v{plant.name, {plant.uptake[0], plant.uptake[1]}, {0.40, 0.40}, {{1.4, 2.6, 4.4}, {1.9, 2.2, 5.0}}, 7.0};
        v.studyType = kRenoMAG3;
        const RenoPhantom p = Phantom(v);
        for (const double times : {1.0, 5.0}) {
            SCOPED_TRACE(testing::Message() << plant.name << " x" << times);
            TProcesWindow* w = OpenReno(Study(p, 89001, times));
            ASSERT_EQ(w->renographytype, kRenoMAG3);
            FirstProcessing(w);
            ASSERT_EQ(w->renodata->studyData.processed, 1);
            Click(w, "RenographyTotalReportMenu");
            const DTPARenographyData& d = *w->renodata;
            const Table t = TableOf(d);
            std::printf("MAG3 %s x%g: clearance %s / %s, plasma flow %s / %s, extraction %s / %s | %s\n", plant.name,
                        times, qPrintable(t.gfr[0]), qPrintable(t.gfr[1]), qPrintable(t.flow[0]), qPrintable(t.flow[1]),
                        qPrintable(t.ff[0]), qPrintable(t.ff[1]), qPrintable(t.note));
            const Dialogs shown = Reviewed(w);
            if (times == 1.0) {
                for (int k = 0; k < 2; ++k) {
                    SCOPED_TRACE(k);
                    ASSERT_FALSE(t.gfr[k].isEmpty()) << qPrintable(t.note);
                    EXPECT_NEAR(CellNumber(t.gfr[k]), plant.clearance[k], 0.1 * plant.clearance[k]);
                    EXPECT_TRUE(shown.gfr[k].startsWith(QStringLiteral("cl: "))) << qPrintable(shown.gfr[k]);
                    EXPECT_FALSE(shown.gfr[k].contains(QStringLiteral("not determined"))) << qPrintable(shown.gfr[k]);
                    EXPECT_FALSE(w->registers->Register(50 + k).isEmpty());
                    EXPECT_EQ(shown.flow[k].contains(QStringLiteral("not determined")), t.flow[k].isEmpty())
                        << qPrintable(shown.flow[k]);
                }
                EXPECT_FALSE(t.note.contains(QStringLiteral("no uptake clearance"))) << qPrintable(t.note);
            } else {
                const QString why = t.note.section(QStringLiteral(": no uptake clearance"), 0, 0);
                EXPECT_TRUE(why.startsWith(QStringLiteral("Uptake clearance of the right kidney "))) << qPrintable(t.note);
                EXPECT_TRUE(why.endsWith(QStringLiteral("above the 600 ml/min one kidney clears at most"))) << qPrintable(why);
                for (int k = 0; k < 2; ++k) {
                    EXPECT_TRUE(t.gfr[k].isEmpty() && t.flow[k].isEmpty() && t.ff[k].isEmpty()) << k;
                    EXPECT_EQ(shown.gfr[k], "cl: not determined (" + why + ")") << k;
                    EXPECT_EQ(shown.flow[k], "RPF: not determined (" + why + ")") << k;
                }
                for (int n = 50; n <= 53; ++n) EXPECT_TRUE(w->registers->Register(n).isEmpty()) << n;
            }
            Close(w);
        }
    }
}

// First passes that are no kidney's, over Poisson seeds no rule was set on: a spike in both
// kidney curves at their first-pass peak (10 and 30 times that frame's counts), the blood's counts
// in the kidney's ROI beside a real kidney's uptake (40 %) and beside a model-shaped first pass
// (70 %). No plasma flow above 1000 ml/min or filtration fraction below 5 % is printed (before:
// plasma flows up to 17 300 ml/min, filtration fractions down to 0.5 %); each flow left blank is
// named in the note with its kidney, and where the fit gave one, with its value; the circulation
// dialog gives the same reason in place of the number, and registers 52 and 53 hold no flow the
// report leaves blank.
TEST_F(RenoNoKidneyTest, SpikedCurvesAndBloodInTheRoiPrintNoFlowNoKidneyHas) {
    RenoPhantom blood;
    blood.vessels = 0.4;
    for (auto& k : blood.circulation) k.height = 0.0;
    VerdictPlant plant{"17 and 33 %", {0.0102, 0.0093}, {0.17, 0.33}, {{1.6, 2.9, 4.1}, {0.9, 2.2, 5.3}}, 6.4};
    plant.blood[0] = plant.blood[1] = 0.7;
    const struct {
        const char* name;
        RenoPhantom p;
        Spike spike;
    } cases[] = {{"spike x10", RenoPhantom{}, {16, 16, 10.0}},
                 {"spike x30", RenoPhantom{}, {16, 16, 30.0}},
                 {"blood 40 %, real uptake", blood, {}},
                 {"model-shaped, blood 70 %", Phantom(plant), {}}};
    int kidneys = 0, blank = 0;
    for (const auto& c : cases) {
        for (const unsigned seed : {78001u, 78002u}) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            std::shared_ptr<DTPARenographyData> d = Fitted(Study(c.p, seed, 1.0, c.spike));
            const Table t = TableOf(*d);
            ExpectAKidneysValues(t);
            ScratchpadRegisters regs;
            d->CopyToScratchpad(regs);
            const Dialogs shown = DialogsOf(d);
            for (int k = 0; k < 2; ++k) {
                ++kidneys;
                const renouptakeparam& u = d->uptake[size_t(k)];
                std::printf("  %s seed %u %s: GFR %s, plasma flow %s (fitted %.1f), FF %s (fitted %.1f %%) | %s\n", c.name,
                            seed, k ? "left" : "right", qPrintable(t.gfr[k]), qPrintable(t.flow[k]),
                            double(u.gfrByFraction), qPrintable(t.ff[k]), 100.0 * u.filtrationFraction,
                            qPrintable(shown.flow[k]));
                EXPECT_EQ(regs.Register(52 + k).isEmpty(), t.flow[k].isEmpty()) << k;
                if (!t.flow[k].isEmpty()) continue;
                ++blank;
                const QString side = k == 0 ? QStringLiteral("right") : QStringLiteral("left");
                EXPECT_TRUE(t.note.contains("Circulation fit of the " + side + " kidney not determined ("))
                    << qPrintable(t.note);
                if (u.rpf > 0.0f) {
                    EXPECT_TRUE(NoteNamesFlow(t.note, k, u)) << qPrintable(t.note);
                }
                // The dialog's reason is the note's.
                EXPECT_TRUE(shown.flow[k].startsWith(QStringLiteral("RPF: not determined (")));
                EXPECT_TRUE(t.note.contains(shown.flow[k].mid(21).chopped(1))) << qPrintable(shown.flow[k]);
            }
        }
    }
    std::printf("  %d of %d plasma flows blank\n", blank, kidneys);
}

// Model-shaped kidneys without blood in their ROI (four plants drawn at random, seeds no rule was
// set on) at 1 and 10 times the phantom's counts: none meets a bound of what a kidney can have, so
// that none is blank for one: their GFRs are printed, and a plasma flow left blank is so by the
// rules of the fit alone.
TEST_F(RenoNoKidneyTest, ModelShapedKidneysWithoutBloodMeetNoBound) {
    const VerdictPlant plants[] = {
        {"34 and 24 %", {0.0124, 0.0122}, {0.34, 0.24}, {{0.8, 3.5, 5.1}, {1.8, 1.7, 3.4}}, 6.3},
        {"22 and 15 %", {0.0078, 0.0121}, {0.22, 0.15}, {{1.3, 1.8, 5.5}, {2.4, 2.5, 4.8}}, 7.1},
        {"20 and 32 %", {0.0103, 0.0085}, {0.20, 0.32}, {{0.7, 2.9, 5.2}, {2.4, 2.0, 4.1}}, 6.4},
        {"21 and 30 %", {0.0095, 0.0126}, {0.21, 0.30}, {{1.4, 1.7, 5.7}, {0.8, 3.5, 4.1}}, 6.7},
    };
    int kidneys = 0, blank = 0;
    double highestFlow = 0.0, lowestFraction = 1.0, highestPair = 0.0;
    for (const VerdictPlant& v : plants) {
        for (const double counts : {1.0, 10.0}) {
            VerdictPlant plant = v;
            plant.counts = counts;
            const RenoPhantom p = Phantom(plant);
            for (unsigned seed = 79001; seed < (counts > 1.0 ? 79003u : 79005u); ++seed) {
                SCOPED_TRACE(testing::Message() << v.name << " x" << counts << " seed " << seed);
                auto d = Fitted(Study(p, seed, 1.0));
                const Table t = TableOf(*d);
                ExpectAKidneysValues(t);
                EXPECT_TRUE(d->GfrNotComputableReason().isEmpty()) << qPrintable(d->GfrNotComputableReason());
                highestPair = std::max(highestPair, double(d->uptake[0].gfr) + d->uptake[1].gfr);
                for (int k = 0; k < 2; ++k) {
                    ++kidneys;
                    const renouptakeparam& u = d->uptake[size_t(k)];
                    if (u.rpf > 0.0f) {
                        highestFlow = std::max(highestFlow, double(u.gfrByFraction));
                        lowestFraction = std::min(lowestFraction, double(u.filtrationFraction));
                    }
                    if (!t.flow[k].isEmpty()) continue;
                    ++blank;
                    EXPECT_FALSE(t.note.contains(QStringLiteral("ml/min, above the 1000"))) << qPrintable(t.note);
                    EXPECT_FALSE(t.note.contains(QStringLiteral(", below 5 %"))) << qPrintable(t.note);
                }
            }
        }
    }
    std::printf("model-shaped without blood: %d kidneys, %d plasma flows blank; highest pair of GFRs %.1f ml/min, "
                "highest plasma flow %.1f ml/min, lowest filtration fraction %.1f %%\n",
                kidneys, blank, highestPair, highestFlow, 100.0 * lowestFraction);
    EXPECT_LE(blank, 1);
}

// How the verdicts on a set of kidneys came out, for the tables the studies print.
struct Tally {
    int kidneys = 0, gfrBlank = 0, flowPrinted = 0, flowBlank = 0;
    int gfrBeyond = 0, pairBeyond = 0, flowBeyond = 0, flowBeyondBare = 0, fractionBelow5 = 0, fractionBelow10 = 0;
    int dialogs = 0, dialogDisagrees = 0;  // kidneys whose dialogs were read, and those where a
                                           // dialog showed a number the report left blank or the
                                           // other way round
    int registerDisagrees = 0;             // kidneys whose registers 50 to 53 hold a value the
                                           // report leaves blank, or none where it prints one
    double lowestFraction = 1e9, highestFlow = 0.0, highestGfr = 0.0;
    void Add(const Table& t) {
        double pair = 0.0;
        for (int k = 0; k < 2; ++k) {
            ++kidneys;
            if (t.gfr[k].isEmpty()) {
                ++gfrBlank;
            } else {
                const double g = CellNumber(t.gfr[k]);
                gfrBeyond += g > kMostKidneyGfr;
                highestGfr = std::max(highestGfr, g);
                pair += g;
            }
            if (t.flow[k].isEmpty()) {
                ++flowBlank;
                continue;
            }
            ++flowPrinted;
            const double flow = CellNumber(t.flow[k]), ff = CellNumber(t.ff[k]);
            flowBeyond += flow > kMostKidneyFlow;
            flowBeyondBare += flow > kMostKidneyFlow && !t.flow[k].endsWith('*');
            fractionBelow5 += ff < kLeastFraction;
            fractionBelow10 += ff < 10.0;
            lowestFraction = std::min(lowestFraction, ff);
            highestFlow = std::max(highestFlow, flow);
        }
        pairBeyond += pair > kMostPairGfr;
    }
    void Print(const char* what) const {
        std::printf("  %-34s %4d kidneys: GFR blank %3d, printed >200 %3d, pairs >300 %3d (highest %.1f); flow printed "
                    "%3d, blank %3d, printed >1000 ml/min %3d (bare %d, highest %.1f), FF <5 %% %3d, <10 %% %3d (lowest %.1f "
                    "%%); dialogs read %3d, disagreeing %3d; registers disagreeing %d\n",
                    what, kidneys, gfrBlank, gfrBeyond, pairBeyond, highestGfr, flowPrinted, flowBlank, flowBeyond,
                    flowBeyondBare, highestFlow, fractionBelow5, fractionBelow10, flowPrinted ? lowestFraction : 0.0, dialogs,
                    dialogDisagrees, registerDisagrees);
    }
};

class RenoNoKidneyStudyTest : public RenoNoKidneyTest {
protected:
    // One study's verdicts into the tally, with its dialogs where asked; one line per kidney.
    void Judge(const char* what, const QString& study, unsigned seed, bool dialogs, Tally& tally) {
        std::shared_ptr<DTPARenographyData> d = Fitted(study);
        Table t = TableOf(*d);
        tally.Add(t);
        ScratchpadRegisters regs;
        d->CopyToScratchpad(regs);
        for (int k = 0; k < 2; ++k)
            tally.registerDisagrees +=
                regs.Register(50 + k).isEmpty() != t.gfr[k].isEmpty() || regs.Register(52 + k).isEmpty() != t.flow[k].isEmpty();
        for (int k = 0; k < 2; ++k)
            std::printf("KIDNEY|%s|%u|%d|%s|%s|%s|%.2f|%.1f|%.4f|SD %.3f|blood %.3f\n", what, seed, k, qPrintable(t.gfr[k]),
                        qPrintable(t.flow[k]), qPrintable(t.ff[k]), d->uptake[size_t(k)].gfr,
                        d->uptake[size_t(k)].gfrByFraction, d->uptake[size_t(k)].filtrationFraction,
                        d->PlasmaFlowRelativeSd(k), double(d->circulation[size_t(k)].bloodShare));
        if (!t.note.isEmpty()) std::printf("NOTE|%s|%u|%s\n", what, seed, qPrintable(t.note));
        if (!dialogs) return;
        const Dialogs shown = DialogsOf(d);
        // The report as it stands after the dialogs (the uptake dialog fits its window again).
        t = TableOf(*d);
        for (int k = 0; k < 2; ++k) {
            ++tally.dialogs;
            const bool gfrNumber = !shown.gfr[k].contains(QLatin1String("not determined"));
            const bool flowNumber = !shown.flow[k].contains(QLatin1String("not determined"));
            const bool disagrees = gfrNumber == t.gfr[k].isEmpty() || flowNumber == t.flow[k].isEmpty();
            tally.dialogDisagrees += disagrees;
            std::printf("DIALOG|%s|%u|%d|%s|%s%s\n", what, seed, k, qPrintable(shown.gfr[k]), qPrintable(shown.flow[k]),
                        disagrees ? "|DISAGREES" : "");
        }
    }
};

// The figures behind the bounds (run by hand: --gtest_also_run_disabled_tests, RENO_SEEDS=n (10),
// RENO_FIRST_SEED=n (77001), RENO_DIALOG_SEEDS=n (3): the seeds whose dialogs are read too): kidney
// curves 2 to 200 times their counts against the heart curve, spiked and rising curves, the blood's
// counts in the kidney's ROI beside a real kidney's uptake and beside a model-shaped first pass,
// and model-shaped kidneys without blood at 1 and 10 times the counts; one line per kidney and a
// tally per case.
TEST_F(RenoNoKidneyStudyTest, DISABLED_NoKidneyValuesStudy) {
    const unsigned seeds = qEnvironmentVariableIsSet("RENO_SEEDS") ? unsigned(qEnvironmentVariableIntValue("RENO_SEEDS")) : 10u;
    const unsigned first =
        qEnvironmentVariableIsSet("RENO_FIRST_SEED") ? unsigned(qEnvironmentVariableIntValue("RENO_FIRST_SEED")) : 77001u;
    const unsigned dialogSeeds = qEnvironmentVariableIsSet("RENO_DIALOG_SEEDS")
                                     ? unsigned(qEnvironmentVariableIntValue("RENO_DIALOG_SEEDS"))
                                     : 3u;
    const QString only = qEnvironmentVariable("RENO_ONLY");
    struct Case {
        QString name;
        RenoPhantom p;
        double times = 1.0;
        Spike spike;
    };
    std::vector<Case> cases;
    for (const double times : {2.0, 3.0, 5.0, 10.0, 20.0, 60.0, 200.0})
        cases.push_back({QStringLiteral("kidneys x%1").arg(times), RenoPhantom{}, times, {}});
    // The phantom's first pass peaks about 16 s after the start.
    for (const double spike : {3.0, 10.0, 30.0}) {
        cases.push_back({QStringLiteral("spike x%1 at 16 s").arg(spike), RenoPhantom{}, 1.0, {16, 16, spike}});
        cases.push_back({QStringLiteral("spike x%1 at 12-13 s").arg(spike), RenoPhantom{}, 1.0, {12, 13, spike}});
    }
    {
        RenoPhantom rising;
        for (auto& t : rising.transit) t = {0.05, 8.0, 30.0, 60.0};
        cases.push_back({QStringLiteral("rising curves"), rising, 1.0, {}});
    }
    for (const double vessels : {0.4, 0.7}) {
        RenoPhantom p;
        p.vessels = vessels;
        for (auto& k : p.circulation) k.height = 0.0;
        cases.push_back({QStringLiteral("blood %1 %, real uptake").arg(100.0 * vessels), p, 1.0, {}});
    }
    const VerdictPlant plants[] = {
        {"17 and 33 %", {0.0102, 0.0093}, {0.17, 0.33}, {{1.6, 2.9, 4.1}, {0.9, 2.2, 5.3}}, 6.4},
        {"26 and 14 %", {0.0131, 0.0068}, {0.26, 0.14}, {{2.3, 1.7, 3.4}, {1.2, 3.5, 4.9}}, 8.1},
    };
    for (const VerdictPlant& v : plants) {
        for (const double blood : {0.4, 0.7}) {
            VerdictPlant plant = v;
            plant.blood[0] = plant.blood[1] = blood;
            cases.push_back({QStringLiteral("model %1, blood %2 %").arg(QLatin1String(v.name)).arg(100.0 * blood),
                             Phantom(plant), 1.0, {}});
        }
        for (const double counts : {1.0, 10.0}) {
            VerdictPlant plant = v;
            plant.counts = counts;
            cases.push_back({QStringLiteral("model %1, no blood, counts x%2").arg(QLatin1String(v.name)).arg(counts),
                             Phantom(plant), 1.0, {}});
        }
    }
    std::vector<std::pair<QString, Tally>> tallies;
    for (const Case& c : cases) {
        if (!only.isEmpty() && !c.name.contains(only)) continue;
        Tally tally;
        for (unsigned s = first; s < first + seeds; ++s)
            Judge(qPrintable(c.name), Study(c.p, s, c.times, c.spike), s, s < first + dialogSeeds, tally);
        tally.Print(qPrintable(c.name));
        tallies.emplace_back(c.name, tally);
    }
    std::printf("seeds %u..%u, dialogs on the first %u:\n", first, first + seeds - 1, dialogSeeds);
    for (const auto& [name, tally] : tallies) tally.Print(qPrintable(name));
}

// ---------------------------------------------------------------- the bounds of each study type

// What the verdicts on a group of kidneys gave for the bounds: blanks (for a plasma flow above the
// bound, and for any reason), flows printed above it (and those printed bare), values printed
// beyond the bound of the absolute function, flows resting on the plateau's floor against their
// plant, filtration fractions beside flows above the bound, and where the dialogs or the registers
// told another verdict than the report.
struct BoundTally {
    int kidneys = 0, gfrBlank = 0, gfrBeyond = 0, flowBlank = 0, flowBlankByBound = 0, printedAbove = 0,
        printedAboveBare = 0;
    int floor = 0, dialogs = 0, dialogDisagrees = 0, registerDisagrees = 0;
    // Flows printed marked, fractions printed above 40 %, flows blank for a fraction above 60 %.
    int marked = 0, fractionAbove40 = 0, blankAbove60 = 0;
    double lowestPlantedBlank = 1e9, highestPlantedPrinted = 0.0;
    double floorRatio[2] = {1e9, 0.0}, aboveFraction[2] = {1e9, 0.0}, blankFraction[2] = {1e9, 0.0};
    static void Range(double (&r)[2], double v) {
        r[0] = std::min(r[0], v);
        r[1] = std::max(r[1], v);
    }
    void Print(const QString& what) const {
        const auto range = [](const double (&r)[2]) {
            return r[0] > r[1] ? QStringLiteral("-") : QStringLiteral("%1-%2").arg(r[0], 0, 'f', 2).arg(r[1], 0, 'f', 2);
        };
        std::printf("  %-40s %4d kidneys: GFR blank %3d, printed beyond its bound %d; flow blank %3d (for the 1000 ml/min "
                    "%3d, lowest planted %.0f), printed >1000 %3d (bare %d, FF %s %%); FF of those blank for the bound %s "
                    "%%; at the plateau's floor %3d (found/planted %s); dialogs read %3d, disagreeing %d; registers "
                    "disagreeing %d; flows marked %d, FF printed above 40 %% %d, blank for FF above 60 %% %d\n",
                    qPrintable(what), kidneys, gfrBlank, gfrBeyond, flowBlank, flowBlankByBound,
                    lowestPlantedBlank < 1e9 ? lowestPlantedBlank : 0.0, printedAbove, printedAboveBare,
                    qPrintable(range(aboveFraction)), qPrintable(range(blankFraction)), floor, qPrintable(range(floorRatio)),
                    dialogs, dialogDisagrees, registerDisagrees, marked, fractionAbove40, blankAbove60);
    }
};

unsigned EnvOr(const char* name, unsigned fallback) {
    return qEnvironmentVariableIsSet(name) ? unsigned(qEnvironmentVariableIntValue(name)) : fallback;
}

class RenoBoundsStudyTest : public RenoNoKidneyTest {
protected:
    // A study's verdicts into the tally, with its dialogs where asked, against the plasma flows
    // planted (0: none), analysed as a study of type `type` (below 0: the phantom's own); one line
    // per kidney.
    void Judge(const QString& what, const RenoPhantom& p, unsigned seed, double times, const Spike& spike,
               const double planted[2], bool dialogs, BoundTally& tally, int type = -1) {
        if (type < 0) type = p.studyType;
        std::shared_ptr<DTPARenographyData> d = Fitted(Study(p, seed, times, spike), type);
        Table t = TableOf(*d);
        const RenoFunctionBounds bounds = RenoFunctionBoundsOf(type);
        ScratchpadRegisters regs;
        d->CopyToScratchpad(regs);
        for (int k = 0; k < 2; ++k) {
            ++tally.kidneys;
            tally.gfrBlank += t.gfr[k].isEmpty();
            tally.gfrBeyond += !t.gfr[k].isEmpty() && CellNumber(t.gfr[k]) > bounds.kidney;
            tally.registerDisagrees +=
                regs.Register(52 + k).isEmpty() != t.flow[k].isEmpty() || regs.Register(50 + k).isEmpty() != t.gfr[k].isEmpty();
            const QString side = k == 0 ? QStringLiteral("right") : QStringLiteral("left");
            const bool byBound =
                t.note.contains("Circulation fit of the " + side + " kidney not determined (plasma flow ");
            const renouptakeparam& u = d->uptake[size_t(k)];
            const bool floor = HeldBoundsOf(d->circulation[size_t(k)]).plateauFloor;
            const QString blankWhy = t.note.section("Circulation fit of the " + side + " kidney not determined (", 1);
            tally.blankAbove60 += t.flow[k].isEmpty() && blankWhy.startsWith(QLatin1String("filtration fraction")) &&
                                  blankWhy.section(QLatin1Char(')'), 0, 0).contains(QLatin1String("above 60 %"));
            if (t.flow[k].isEmpty()) {
                ++tally.flowBlank;
                if (byBound) {
                    ++tally.flowBlankByBound;
                    BoundTally::Range(tally.blankFraction, 100.0 * u.filtrationFraction);
                    if (planted[k] > 0.0) tally.lowestPlantedBlank = std::min(tally.lowestPlantedBlank, planted[k]);
                }
            } else {
                tally.highestPlantedPrinted = std::max(tally.highestPlantedPrinted, planted[k]);
                tally.marked += t.flow[k].endsWith('*');
                tally.fractionAbove40 += CellNumber(t.ff[k]) > 40.0;
                if (CellNumber(t.flow[k]) > kMostKidneyFlow) {
                    ++tally.printedAbove;
                    tally.printedAboveBare += !t.flow[k].endsWith('*');
                    BoundTally::Range(tally.aboveFraction, CellNumber(t.ff[k]));
                }
                if (floor && planted[k] > 0.0) {
                    ++tally.floor;
                    BoundTally::Range(tally.floorRatio, CellNumber(t.flow[k]) / planted[k]);
                }
            }
            std::printf("BOUND|%s|%u|%d|planted %.1f|GFR %s|flow %s|FF %s|fitted %.1f, FF %.2f %%, SD %.1f %%, blood %.3f%s\n",
                        qPrintable(what), seed, k, planted[k], qPrintable(t.gfr[k]), qPrintable(t.flow[k]),
                        qPrintable(t.ff[k]), double(u.gfrByFraction), 100.0 * u.filtrationFraction,
                        100.0 * d->PlasmaFlowRelativeSd(k), double(d->circulation[size_t(k)].bloodShare),
                        floor ? ", plateau at its floor" : "");
        }
        if (!t.note.isEmpty()) std::printf("NOTE|%s|%u|%s\n", qPrintable(what), seed, qPrintable(t.note));
        if (!dialogs) return;
        const Dialogs shown = DialogsOf(d);
        t = TableOf(*d);
        for (int k = 0; k < 2; ++k) {
            ++tally.dialogs;
            const bool disagrees = shown.gfr[k].contains(QLatin1String("not determined")) != t.gfr[k].isEmpty() ||
                                   shown.flow[k].contains(QLatin1String("not determined")) != t.flow[k].isEmpty();
            tally.dialogDisagrees += disagrees;
            std::printf("DIALOG|%s|%u|%d|%s|%s%s\n", qPrintable(what), seed, k, qPrintable(shown.gfr[k]),
                        qPrintable(shown.flow[k]), disagrees ? "|DISAGREES" : "");
        }
    }
    // The plasma flows of a plant as its noise-free study gives them (the fit finds a model-shaped
    // plant exactly).
    void PlantedFlows(const RenoPhantom& p, double (&flows)[2]) {
        auto d = Fitted(Study(p, 0, 1.0), p.studyType);
        for (int k = 0; k < 2; ++k) flows[k] = d->uptake[size_t(k)].gfrByFraction;
    }

    // What one run of the study is set to (from its environment) and what it has tallied so far.
    struct Run {
        unsigned seeds = EnvOr("RENO_SEEDS", 4), first = EnvOr("RENO_FIRST_SEED", 8910001);
        unsigned plants = EnvOr("RENO_PLANTS", 30), plantSeed = EnvOr("RENO_PLANT_SEED", 8920001);
        double lowestFlow = EnvOr("RENO_FLOW_LOW", 150);
        QString only = qEnvironmentVariable("RENO_ONLY");
        QRegularExpression onlyThese{only};
        std::vector<std::pair<QString, BoundTally>> tallies;
        bool Wanted(const QString& name) const { return only.isEmpty() || onlyThese.match(name).hasMatch(); }
        void Keep(const QString& name, const BoundTally& tally) {
            tally.Print(name);
            tallies.emplace_back(name, tally);
        }
    };
    static constexpr double kNone[2] = {0.0, 0.0};
    // `n` seeds of one study from the run's first.
    void Seeds(const Run& r, const QString& group, const RenoPhantom& p, const double planted[2], unsigned n,
               double times, BoundTally& tally, const Spike& spike = {}, int type = -1) {
        for (unsigned s = r.first; s < r.first + n; ++s) Judge(group, p, s, times, spike, planted, s == r.first, tally, type);
    }
    // The phantom of each type with its absolute function split 55/45 and 70/30 over a healthy range
    // and beyond: the uptakes scaled from what the noise-free phantom of that type gives.
    void PhantomOfEachType(Run& r) {
        const struct {
            const char* name;
            int type;
            double ff;                 // the first pass's extraction
            std::vector<double> pairs;  // ml/min for both kidneys
        } types[] = {{"DTPA", kRenoDTPA, 0.20, {60, 120, 180, 240, 280, 330, 420}},
                     {"MR", kRenoMRGdDTPA, 0.20, {60, 120, 180, 240, 280, 330, 420}},
                     {"MAG3", kRenoMAG3, 0.40, {200, 350, 500, 650, 790, 950, 1250}}};
        for (const auto& type : types) {
            const QString group = QStringLiteral("%1 phantom").arg(QLatin1String(type.name));
            if (!r.Wanted(group)) continue;
            VerdictPlant base{type.name, {0.012, 0.012}, {type.ff, type.ff}, {{2.0, 3.0, 5.0}, {2.0, 3.0, 5.0}}, 8.0};
            base.studyType = type.type;
            double once[2] = {};
            {
                auto d = Fitted(Study(Phantom(base), 0, 1.0), type.type);
                for (int k = 0; k < 2; ++k) once[k] = d->uptake[size_t(k)].gfr;
            }
            for (const double pair : type.pairs)
                for (const double right : {0.55, 0.70}) {
                    VerdictPlant v = base;
                    v.uptake[0] = 0.012 * pair * right / once[0];
                    v.uptake[1] = 0.012 * pair * (1.0 - right) / once[1];
                    BoundTally tally;
                    const QString name = QStringLiteral("%1 %2 ml/min (%3 %)").arg(group).arg(pair).arg(100.0 * right);
                    Seeds(r, name, Phantom(v), kNone, r.seeds, 1.0, tally);
                    r.Keep(name, tally);
                }
        }
    }
    // The project's phantom analysed as an MIBG study, both kidneys taking up alike, from about 600
    // to 2100 ml/min each, noise-free and over the seeds. Its curves keep technetium's decay: the
    // heart curve's fit of an MIBG analysis fails on the undecayed phantom's curves, noise-free too,
    // and on most seeds of these, which then print nothing.
    void MibgPhantom(Run& r) {
        for (const double uptake : {0.07, 0.11, 0.125, 0.24}) {
            const QString name = QStringLiteral("MIBG phantom, uptake %1 per second").arg(uptake);
            if (!r.Wanted(name)) continue;
            RenoPhantom p;
            p.uptakeRight = p.uptakeLeft = uptake;
            BoundTally tally;
            Judge(name, p, 0, 1.0, {}, kNone, true, tally, kRenoMIBG);
            Seeds(r, name, p, kNone, r.seeds, 1.0, tally, {}, kRenoMIBG);
            r.Keep(name, tally);
        }
    }
    // Model-shaped kidneys planted over the range of an adult's plasma flow: each kidney's flow
    // drawn from 150 (RENO_FLOW_LOW) to 950 ml/min, its filtration fraction from 10 % to 30 %
    // within a GFR of at most 110 ml/min (MAG3: an extraction of 30 to 55 % beside a clearance of at
    // most 330), its impulse response's delay, plateau and tail time and the blood's appearance at
    // random.
    void PlantedKidneys(Run& r) {
        std::mt19937 draw(r.plantSeed);
        const auto uniform = [&draw](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(draw); };
        const struct {
            const char* name;
            int type;
            double blood;
            std::vector<double> counts;
            // The filtration fractions and plasma flows drawn (0: a kidney's range, as above).
            double ff[2] = {0.0, 0.0};
            double flow[2] = {0.0, 0.0};
        } groups[] = {{"planted", kRenoDTPA, 0.0, {1.0, 10.0}},
                      {"planted, blood 20 %", kRenoDTPA, 0.2, {1.0}},
                      {"planted, blood 40 %", kRenoDTPA, 0.4, {1.0}},
                      {"planted, blood 70 %", kRenoDTPA, 0.7, {1.0}},
                      {"MAG3 planted", kRenoMAG3, 0.0, {1.0}},
                      {"planted FF 9-12 %", kRenoDTPA, 0.0, {1.0, 10.0}, {0.09, 0.12}, {550.0, 950.0}},
                      {"planted, blood 5 %", kRenoDTPA, 0.05, {1.0}},
                      {"planted, blood 10 %", kRenoDTPA, 0.1, {1.0}},
                      {"planted x10, blood 40 %", kRenoDTPA, 0.4, {10.0}},
                      {"MAG3 planted, blood 40 %", kRenoMAG3, 0.4, {1.0}},
                      {"planted FF 9-12 %, blood 10 %", kRenoDTPA, 0.1, {1.0}, {0.09, 0.12}, {550.0, 950.0}},
                      {"planted FF 9-12 %, blood 20 %", kRenoDTPA, 0.2, {1.0, 10.0}, {0.09, 0.12}, {550.0, 950.0}}};
        // GFR (ml/min) per uptake constant (per second) of the noise-free phantom of each type.
        double perUptake[4] = {};
        for (const auto& g : groups) {
            if (perUptake[g.type] > 0.0) continue;
            RenoPhantom p;
            p.studyType = g.type;
            auto d = Fitted(Study(p, 0, 1.0), g.type);
            perUptake[g.type] = d->uptake[0].gfr / p.uptakeRight;
        }
        for (const auto& g : groups) {
            std::map<double, BoundTally> byCounts;
            for (unsigned n = 0; n < r.plants; ++n) {
                VerdictPlant v{g.name, {}, {}, {}, uniform(6.0, 8.5)};
                v.studyType = g.type;
                for (int k = 0; k < 2; ++k) {
                    const double flow = g.flow[1] > 0.0 ? uniform(g.flow[0], g.flow[1]) : uniform(r.lowestFlow, 950.0);
                    const bool mag3 = g.type == kRenoMAG3;
                    const double ff = g.ff[1] > 0.0 ? uniform(g.ff[0], g.ff[1])
                                      : mag3        ? uniform(0.30, 0.55)
                                                    : uniform(0.10, std::max(0.10, std::min(0.30, 110.0 / flow)));
                    const double gfr = std::min(flow * ff, mag3 ? 330.0 : 110.0);
                    v.uptake[k] = gfr / perUptake[g.type];
                    v.ff[k] = gfr / flow;
                    v.shape[k][0] = uniform(0.5, 2.5);
                    v.shape[k][1] = uniform(1.5, 3.5);
                    v.shape[k][2] = uniform(3.3, 5.8);
                }
                if (!r.Wanted(QLatin1String(g.name))) continue;
                for (const double counts : g.counts) {
                    v.counts = counts;
                    // The plant without blood gives the planted flows; the blood is added beside it.
                    RenoPhantom p = Phantom(v);
                    double planted[2] = {};
                    for (int k = 0; k < 2; ++k) p.circulation[size_t(k)].blood = 0.0;
                    PlantedFlows(p, planted);
                    for (int k = 0; k < 2; ++k) p.circulation[size_t(k)].blood = g.blood;
                    const QString name = QStringLiteral("%1 x%2 #%3").arg(QLatin1String(g.name)).arg(counts).arg(n);
                    Seeds(r, name, p, planted, counts > 1.0 ? std::max(1u, r.seeds / 2) : r.seeds, 1.0, byCounts[counts]);
                }
            }
            for (const auto& [counts, tally] : byCounts) {
                const QString name = QStringLiteral("%1 x%2").arg(QLatin1String(g.name)).arg(counts);
                r.Keep(name, tally);
            }
        }
    }
    // Curves that are no kidney's: spikes at the first-pass peak, and the kidney curves scaled
    // against the heart curve, of the DTPA and of the MAG3 phantom.
    void CurvesOfNoKidney(Run& r) {
        for (const int type : {kRenoDTPA, kRenoMAG3}) {
            RenoPhantom p;
            p.studyType = type;
            const QString tracer = type == kRenoMAG3 ? QStringLiteral("MAG3") : QStringLiteral("DTPA");
            for (const Spike spike : {Spike{16, 16, 10.0}, Spike{16, 16, 30.0}, Spike{10, 14, 50.0}, Spike{11, 15, 50.0}}) {
                const QString name = QStringLiteral("%1 spike x%2 at %3-%4 s").arg(tracer).arg(spike.times).arg(spike.from).arg(spike.to);
                if (!r.Wanted(name)) continue;
                BoundTally tally;
                Seeds(r, name, p, kNone, r.seeds, 1.0, tally, spike);
                r.Keep(name, tally);
            }
            for (const double times : {3.0, 5.0, 10.0, 50.0}) {
                const QString name = QStringLiteral("%1 kidneys x%2").arg(tracer).arg(times);
                if (!r.Wanted(name)) continue;
                BoundTally tally;
                Seeds(r, name, p, kNone, r.seeds, times, tally);
                r.Keep(name, tally);
            }
        }
    }
};

// The figures behind the bounds of each study type (run by hand: --gtest_also_run_disabled_tests,
// RENO_SEEDS=n (4) seeds of each study at the phantom's counts, RENO_FIRST_SEED=n (8910001),
// RENO_PLANTS=n (30) plants drawn per group, RENO_PLANT_SEED=n (8920001) their draw, RENO_FLOW_LOW=n
// (150) the least plasma flow planted, RENO_ONLY=regular expression of the groups to run): the
// phantom as a DTPA, MAG3, MR and MIBG study across a healthy range and beyond its bounds;
// model-shaped kidneys planted at plasma flows of 150 to 950 ml/min without blood at 1 and 10 times
// the counts, and with 5, 10, 20, 40 and 70 % of the blood's counts in their ROI (40 % at 10 times
// too); kidneys filtering 9 to 12 % of plasma flows of 550 to 950 ml/min at 1 and 10 times, and
// beside 10 and 20 % of the blood's counts; MAG3 kidneys whose extraction is a tubular tracer's;
// spikes (one frame at the first pass's peak 10 and 30 times its counts, five frames of its rise 50
// times) and kidney curves scaled against the heart. The dialogs are read on the first seed of each
// study. Groups added later draw their plants after the earlier ones, whose draws stay as they were.
TEST_F(RenoBoundsStudyTest, DISABLED_BoundsOfEachStudyType) {
    Run r;
    PhantomOfEachType(r);
    MibgPhantom(r);
    PlantedKidneys(r);
    CurvesOfNoKidney(r);
    std::printf("seeds from %u, plants drawn from %u:\n", r.first, r.plantSeed);
    for (const auto& [name, tally] : r.tallies) tally.Print(name);
}

}  // namespace
}  // namespace scint::renotest
