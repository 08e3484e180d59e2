// A study whose heart ROI does not follow the blood (drawn beside the heart): its kidneys' GFR
// comes out above the whole cardiac output, which no kidney has.
#include "reno_fixture.h"

#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/scratchpad.h"

#include <gtest/gtest.h>
#include <functional>

namespace scint::renotest {
namespace {

using Column = RenoReportCell::Column;

class RenoHeartRoiTest : public RenoTest {
protected:
    // The phantom's study with its kidneys' curves `times` their counts beside its heart's.
    QString StudyWithKidneysTimes(float times) {
        RenoPhantom p;
        auto curves = PhantomCurves(p);
        for (int k = 0; k < 2; ++k)
            for (float& v : curves[size_t(k)]) v *= times;
        const QString study = AddRenoStudy();
        for (int r = 1; r <= p.rois; ++r) AddRoiCurve(study, r, curves[size_t(r - 1)], p.pixels[size_t(r - 1)]);
        return study;
    }

    // The study processed first through its menu, then opened again: each time without a word,
    // its result as `check` expects.
    void ProcessedAndOpenedAgain(const QString& study, const std::function<void(const DTPARenographyData&)>& check) {
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "processed" : "opened again");
            MessageCapture messages(true);
            TProcesWindow* w = OpenReno(study);
            ASSERT_TRUE(w->renodata);
            if (pass == 0) FirstProcessing(w);
            EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(" | ").toStdString();
            check(*w->renodata);
            Close(w);
        }
    }
};

// The phantom's kidneys with 200 times their counts beside its heart: the first processing,
// through its menu, prints no GFR (before: 17 053 and 11 368 ml/min, unmarked) nor a plasma
// flow from it, and says why; the result is stored and read back without a word.
TEST_F(RenoHeartRoiTest, AGfrAboveTheCardiacOutputIsNotPrinted) {
    ProcessedAndOpenedAgain(StudyWithKidneysTimes(200.0f), [](const DTPARenographyData& d) {
        EXPECT_EQ(d.studyData.processed, 1);
        EXPECT_GT(d.uptake[0].gfr, 5000.0f);
        const auto cells = d.ReportCells(1);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(CellText(cells, 2, Column::Right + k), QString()) << k;  // GFR
            EXPECT_EQ(CellText(cells, 4, Column::Right + k), QString()) << k;  // plasma flow
        }
        EXPECT_TRUE(CellText(cells, kRenoReportNoteRow, Column::Caption)
                        .startsWith(QStringLiteral("Heart curve does not follow the blood (GFR of the right kidney ")))
            << CellText(cells, kRenoReportNoteRow, Column::Caption).toStdString();
    });
}

// With 3 000 times their counts the GFR lies beyond what a result dataset holds: the result is not
// stored, and the message says why rather than blaming the disk.
TEST_F(RenoHeartRoiTest, AResultBeyondWhatTheDatasetHoldsIsToldWithItsReason) {
    const QString study = StudyWithKidneysTimes(3000.0f);
    MessageCapture messages(true);
    TProcesWindow* w = OpenReno(study);
    ASSERT_TRUE(w->renodata);
    FirstProcessing(w);
    ASSERT_EQ(messages.Messages().size(), 1) << messages.Messages().join(" | ").toStdString();
    const QString told = messages.Messages().first();
    EXPECT_TRUE(told.startsWith(QStringLiteral("The renography results could not be written into DTPA reno/data: its GFR "
                                               "of the right kidney (")))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral(" ml/min) lies outside 0 to 100000 ml/min"))) << told.toStdString();
    EXPECT_EQ(w->renodata->studyData.processed, 0);
    Close(w);
}

// With 900 times their counts the GFRs (77 000 and 51 000 ml/min) lie within what a result dataset
// holds but their plasma flows (289 000 and 193 000 ml/min) do not: before, nothing of the first processing was
// stored ("... its renal plasma flow of the right kidney (...) lies outside -100000 to 100000
// ml/min"). Now those flows are stored as none and the rest is written without a word: the study
// is processed, its GFRs kept, and opened again it reads as written; the report prints no GFR and
// says why, and each kidney's circulation verdict names the flow and what a result holds.
TEST_F(RenoHeartRoiTest, AFlowBeyondWhatTheDatasetHoldsIsStoredAsNoneAndTheRestWritten) {
    ProcessedAndOpenedAgain(StudyWithKidneysTimes(900.0f), [](const DTPARenographyData& d) {
        ASSERT_EQ(d.studyData.processed, 1);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_GT(d.uptake[size_t(k)].gfr, 5000.0f);
            EXPECT_LT(d.uptake[size_t(k)].gfr, 100000.0f);
            EXPECT_EQ(d.uptake[size_t(k)].rpf, 0.0f);
            EXPECT_EQ(d.uptake[size_t(k)].gfrByFraction, 0.0f);
            const QString why = d.CirculationNotDescribed(k);
            EXPECT_TRUE(why.startsWith(QStringLiteral("plasma flow ")) &&
                        why.endsWith(QStringLiteral(" ml/min, above the 100000 ml/min a result dataset holds: not stored")))
                << why.toStdString();
        }
        EXPECT_TRUE(CellText(d.ReportCells(1), kRenoReportNoteRow, Column::Caption)
                        .startsWith(QStringLiteral("Heart curve does not follow the blood (GFR of the right kidney ")));
    });
}

// A result not written (its GFR beyond what the result dataset holds) puts none of its values into
// the registers: the window's registers stay what they were (before, the first processing's
// values went into them although nothing of it was stored).
TEST_F(RenoHeartRoiTest, AResultNotWrittenLeavesTheRegistersAsTheyWere) {
    const QString study = StudyWithKidneysTimes(3000.0f);
    MessageCapture messages(true);
    TProcesWindow* w = OpenReno(study);
    ASSERT_TRUE(w->renodata);
    for (int n = 40; n <= 79; ++n) w->registers->PutSPRegister(n, QStringLiteral("earlier %1").arg(n));
    const QStringList before = Registers(w, 1, 200);
    FirstProcessing(w);
    ASSERT_EQ(messages.Messages().size(), 1) << messages.Messages().join(" | ").toStdString();
    EXPECT_EQ(w->renodata->studyData.processed, 0);
    EXPECT_EQ(Registers(w, 1, 200).join(QLatin1Char('|')).toStdString(), before.join(QLatin1Char('|')).toStdString());
    Close(w);
}

}  // namespace
}  // namespace scint::renotest
