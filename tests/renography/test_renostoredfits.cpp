// Results an earlier version stored, viewed in this one: the large results table of "Total report"
// and "Review/reproces vascular function" give one verdict on each plasma flow, from the SD they
// both show, and viewing (the dialog left by Exit, the window closed) never changes the flow, height
// or filtration fraction that version stored. What is shown is judged against the planted truth.
#include "renoflow_fixture.h"

#include "platform/numbers.h"
#include "processing/processwindow.h"
#include "renography/renocirculation.h"
#include "renography/renocirculationdlg.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cmath>
#include <cstdio>

namespace scint::renotest {
namespace {

using Column = RenoReportCell::Column;

// The work arrays of the circulation fit: the first-pass curve and the fit window's weights.
constexpr int kMeasuredArray = 3;
constexpr int kWeightsArray = 5;

class RenoStoredFitTest : public RenoFlowTest {
protected:
    // A study of the phantom through "First processing..", its window closed again.
    QString ProcessedStudy(const RenoPhantom& p) {
        const QString study = AddRenoStudy();
        AddPhantom(study, p);
        TProcesWindow* w = OpenReno(study);
        FirstProcessing(w);
        Close(w);
        return study;
    }

    // The right kidney's circulation as an earlier version fitted and stored it: the model's box
    // without the shortest wash-out (its tail time from `tailFloor` s), the values of that fit, and
    // a plasma flow SD of `sd` (0: stored without one).
    void StoreEarlierFit(const QString& study, float tailFloor, double sd) {
        auto d = Analysis(study);
        RenoCurve curve{}, out{};
        float par[3] = {};
        d->CalKicir(1, 0, curve.data(), out.data(), par);  // the right kidney's work arrays
        KidneyModelInputs in = d->ModelInputs();
        in.tailFromUptake = true;
        renocircparam& c = d->circulation[0];
        CirculationBox box = CirculationBounds(c.fitStart, c.fitEnd);
        box.lo[2] = tailFloor;
        float p[4] = {c.delay, c.plateau, tailFloor, 0.0f};
        FitCirculation(in, d->work[kMeasuredArray].data(), out.data(), d->work[kWeightsArray].data(), box, p);
        FirstPassFit fit;
        ASSERT_TRUE(DTPAModel2(in, 0, kRenoPhase1Frames - 1, out.data(), 7, p, &fit));
        ASSERT_GT(fit.scale, 0.0f);
        c.delay = p[0];
        c.plateau = p[1];
        c.tailTime = p[2];
        c.scale = fit.scale;
        c.extraction = fit.extraction;
        c.scaleError = float(sd * fit.scale);
        c.bloodShare = 0.0f;
        renouptakeparam& u = d->uptake[0];
        u.rpf = fit.rpf;
        u.filtrationFraction = fit.filtrationFraction;
        u.gfrByFraction = fit.gfrByFraction;
        u.gfrByFractionError = float(sd * fit.gfrByFraction);
        ASSERT_TRUE(d->WriteData());
    }

    // What the study opened in a window shows of its right kidney: the large table's plasma flow,
    // filtration fraction and note placed by "Total report", and the plasma flow's label of
    // "Review/reproces vascular function", left by Exit; the window is closed after.
    struct Shown {
        QString flow, ff, note, dialog;
    };
    Shown View(const QString& study) {
        TProcesWindow* w = OpenReno(study);
        Click(w, "RenographyTotalReportMenu");
        const auto cells = w->renodata->ReportCells(1);
        Shown s{CellText(cells, 4, Column::Right), CellText(cells, 5, Column::Right),
                CellText(cells, kRenoReportNoteRow, Column::Caption), {}};
        driver.selfrunning.removeAll("DTPAKidneyCirculationDlg");
        driver.ClearSeen();
        driver.Next([&s](QDialog* dd) {
            auto* dlg = dynamic_cast<TDTPAKidneyCirculationDlg*>(dd);
            ASSERT_TRUE(dlg);
            s.dialog = dlg->DTPAKidneyCirculationRPFText->text();
            QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
        });
        Click(w, "RenographyEditCirculationFunctionMenu");
        EXPECT_EQ(driver.Seen().size(), 1);
        Close(w);
        return s;
    }

    // The flow and SD (in per cent) of a label "RPF: 609 ml/min ( SD: 25.9 % )"; false for one
    // without them.
    static bool DialogFlow(const QString& label, double* flow, double* sd) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^RPF: ([0-9.]+) ml/min \\( SD: ([0-9.]+) % \\)$")).match(label);
        if (!m.hasMatch()) return false;
        *flow = m.captured(1).toDouble();
        *sd = m.captured(2).toDouble();
        return true;
    }
};

// An earlier version fitted the right kidney without the shortest wash-out of 2 s and stored the
// plasma flow of that fit. Viewed now, the stored flow, height, plasma flow by the fraction and
// filtration fraction stay as they were stored, through the report, the dialog left by Exit and
// the window closed. The stored response without a wash-out is blank where it fits the first pass
// better than every response with one beyond the counts' noise, as a fit now keeps one, and shown
// (marked: its tail time rests on the bound) where one with a wash-out fits as well; the report and
// the dialog say the same. Against the planted truth: a kidney whose vascular bed lets the blood
// go within a second (capillary MTT 1 s) keeps the stored flow, which is the planted one; 30 % of
// the blood's counts in the ROI beside a real kidney's uptake (no first pass of the model's shape)
// shows none.
TEST_F(RenoStoredFitTest, ViewingAnEarlierResultKeepsWhatItStored) {
    RenoPhantom fast;
    fast.circulation = {{{0.06, 2.0, 3.0, 1.0}, {0.04, 2.0, 3.0, 5.0}}};
    ModelUptake(fast);
    RenoPhantom blood;
    blood.vessels = 0.3;
    for (auto& k : blood.circulation) k.height = 0.0;
    const struct {
        const char* name;
        RenoPhantom p;
        bool kidney;  // the plant has a first pass of the model's shape
    } cases[] = {{"capillary MTT 1 s", fast, true}, {"blood 30 % in the kidney's ROI", blood, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString study = ProcessedStudy(c.p);
        StoreEarlierFit(study, 0.5f, 0.2);
        const auto stored = Analysis(study);
        const renocircparam circulation = stored->circulation[0];
        const renouptakeparam uptake = stored->uptake[0];
        ASSERT_LT(circulation.tailTime, kShortestWashOut - kWashOutMargin);
        const Shown s = View(study);
        std::printf("  %s: stored delay %.2f plateau %.2f tail %.2f RPF %.1f FF %.1f %%; report %s / %s | %s; dialog %s\n",
                    c.name, circulation.delay, circulation.plateau, circulation.tailTime, uptake.gfrByFraction,
                    100.0 * uptake.filtrationFraction, qPrintable(s.flow), qPrintable(s.ff), qPrintable(s.note),
                    qPrintable(s.dialog));
        const auto after = Analysis(study);
        EXPECT_EQ(after->uptake[0].rpf, uptake.rpf);
        EXPECT_EQ(after->uptake[0].gfrByFraction, uptake.gfrByFraction);
        EXPECT_EQ(after->uptake[0].filtrationFraction, uptake.filtrationFraction);
        EXPECT_EQ(after->circulation[0].scale, circulation.scale);
        EXPECT_EQ(after->circulation[0].tailTime, circulation.tailTime);
        // One verdict.
        EXPECT_EQ(s.flow.isEmpty(), s.dialog.startsWith(QStringLiteral("RPF: not determined")))
            << qPrintable(s.flow) << " | " << qPrintable(s.dialog);
        if (c.kidney) {
            // The planted flow: the study's GFR over the planted filtration fraction.
            const RenoPhantom::Circulation& k = c.p.circulation[0];
            const double planted = double(uptake.gfr) / (1.1 * k.uptake / k.height);
            ASSERT_FALSE(s.flow.isEmpty()) << qPrintable(s.note);
            EXPECT_TRUE(s.flow.endsWith('*'));
            EXPECT_NEAR(CellNumber(s.flow), planted, 0.01 * planted);
            EXPECT_EQ(s.dialog, CFormat("RPF: %.0f ml/min ( SD: %.1f %% )", double(uptake.gfrByFraction), 20.0));
        } else {
            EXPECT_TRUE(s.flow.isEmpty()) << qPrintable(s.flow);
            EXPECT_TRUE(s.ff.isEmpty());
            const QString why = QStringLiteral("no wash-out (capillary MTT %1 s, below 2.0 s)")
                                    .arg(double(circulation.tailTime), 0, 'f', 1);
            EXPECT_TRUE(s.note.contains(QStringLiteral("Circulation fit of the right kidney not determined (")))
                << qPrintable(s.note);
            EXPECT_TRUE(s.note.contains(why)) << qPrintable(s.note);
            EXPECT_TRUE(s.dialog.contains(why)) << qPrintable(s.dialog);
        }
    }
}

// An earlier version stored the plasma flows without their SD. A kidney planted with a filtration
// fraction of 9.6 % (model-shaped, noise-free) was blank in the report ("filtration fraction
// 9.6 % below 10 %", judged without a band) while the dialog showed its flow with the SD it
// computed, and the report printed it after the dialog closed. Now both show the flow with the
// same SD, computed when the result is read, and judge it with that SD: the planted flow lies
// within 2.5 of the SDs shown.
TEST_F(RenoStoredFitTest, AnEarlierFlowWithoutAnSdGetsOneVerdictFromTheSdShown) {
    const VerdictPlant plant{"9.6 %", {0.012, 0.008}, {0.096, 0.25}, {{2.0, 3.0, 5.0}, {2.0, 3.0, 5.0}}, 8.0};
    const RenoPhantom p = Phantom(plant);
    const QString study = ProcessedStudy(p);
    {
        auto earlier = Analysis(study);
        for (int k = 0; k < 2; ++k) {
            earlier->uptake[size_t(k)].gfrByFractionError = 0.0f;
            earlier->circulation[size_t(k)].scaleError = 0.0f;
        }
        ASSERT_TRUE(earlier->WriteData());
    }
    const auto stored = Analysis(study);
    const renouptakeparam uptake = stored->uptake[0];
    // Noise-free the plant comes back.
    ASSERT_NEAR(uptake.filtrationFraction, 0.096, 1e-4);
    const Shown s = View(study);
    std::printf("  planted FF 9.6 %%, stored %.2f %% without an SD: report %s / %s | %s; dialog %s\n",
                100.0 * uptake.filtrationFraction, qPrintable(s.flow), qPrintable(s.ff), qPrintable(s.note),
                qPrintable(s.dialog));
    double flow = 0.0, sd = 0.0;
    ASSERT_TRUE(DialogFlow(s.dialog, &flow, &sd)) << qPrintable(s.dialog);
    ASSERT_FALSE(s.flow.isEmpty()) << qPrintable(s.note);
    EXPECT_NEAR(CellNumber(s.flow), flow, 0.5);
    // Marked as its SD and its band say, below 10 %.
    EXPECT_TRUE(s.flow.endsWith('*') && s.ff.endsWith('*'));
    const double planted = double(uptake.gfr) / plant.ff[0];
    EXPECT_LE(std::abs(CellNumber(s.flow) - planted), 2.5 * sd / 100.0 * CellNumber(s.flow))
        << "planted " << planted << ", SD " << sd << " %";
    // The stored flow itself is the one that version computed.
    const auto after = Analysis(study);
    EXPECT_EQ(after->uptake[0].gfrByFraction, uptake.gfrByFraction);
    EXPECT_EQ(after->uptake[0].filtrationFraction, uptake.filtrationFraction);
}

}  // namespace
}  // namespace scint::renotest
