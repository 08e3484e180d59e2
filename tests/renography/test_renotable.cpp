// The renography report's results table where it leaves a value blank or marks it: a GFR, uptake
// clearance, plasma flow or filtration fraction that cannot be computed or that no kidney has, a
// circulation fit at a bound of the model or near what one kidney has, transit values the study
// cannot measure; each with the note below the table and the registers that carry no value the
// report leaves blank.
#include "renoreport_fixture.h"

#include "platform/numbers.h"
#include "processing/processwindow.h"
#include "protocol/scratchpad.h"

#include <array>
#include <cstdio>

namespace scint::renotest {
namespace {

using Column = RenoReportCell::Column;

// One case of the results table: what is set on the fixture's analysis, the cells of rows 2 to 6
// (right and left, "" blank), the line below the table ("" none) and which of registers 50 to 53
// are blank.
struct TableCase {
    const char* name;
    std::function<void(DTPARenographyData&)> set;
    std::array<std::array<const char*, 2>, 5> values;
    const char* note;
    std::array<bool, 4> blankRegisters;
};

// A kidney whose circulation fit determined no plasma flow.
void NoFlow(DTPARenographyData& d, int k) {
    d.circulation[size_t(k)].scale = d.circulation[size_t(k)].scaleError = 0.0f;
    d.uptake[size_t(k)].rpf = d.uptake[size_t(k)].gfrByFraction = 0.0f;
    d.uptake[size_t(k)].filtrationFraction = d.uptake[size_t(k)].gfrByFractionError = 0.0f;
}

class RenoReportTableTest : public RenoReportTest {
protected:
    void ExpectTable(const TableCase& c) {
        SCOPED_TRACE(c.name);
        auto d = Fixture();
        c.set(*d);
        const auto cells = d->ReportCells(1);
        for (int row = 2; row <= 6; ++row)
            for (int k = 0; k < 2; ++k) {
                const char* expected = c.values[size_t(row - 2)][size_t(k)];
                EXPECT_EQ(CellText(cells, row, Column::Right + k).toStdString(), *expected ? expected : "<none>")
                    << row << " " << k;
            }
        EXPECT_EQ(CellText(cells, 2, Column::Caption), "Absolute function (GFR)");
        const RenoReportCell* note = FindCell(cells, kRenoReportNoteRow, Column::Caption);
        if (*c.note) {
            ASSERT_TRUE(note);
            EXPECT_EQ(note->text.toStdString(), c.note);
            EXPECT_EQ(note->y, 272 + 20 * 11);  // below the large table's last row
        } else {
            EXPECT_FALSE(note);
        }
        ScratchpadRegisters registers;
        d->CopyToScratchpad(registers);
        for (int n = 50; n <= 53; ++n) EXPECT_EQ(registers.Register(n).isEmpty(), c.blankRegisters[size_t(n - 50)]) << n;
    }
};

// GFR that cannot be computed (no plasma curve, no second phase) or that no kidney has (above 200
// ml/min, or both above 300) leaves its cells and those that follow from it blank, with one line
// saying why; so does a plasma flow or filtration fraction no kidney has for that kidney's
// flow, whatever its SD, and the registers carry none of what is left blank. A kidney without measurable uptake is a
// finding: its GFR shows its 0, and it has no plasma flow (nor filtration fraction or vascular
// transit) to report; nor has a kidney whose circulation fit determined none. Either leaves the
// relative plasma flow of both blank, as its two values are each other's complement. A plasma
// flow known to worse than 20 % marks its own values and the relative plasma flow of both.
TEST_F(RenoReportTableTest, NotComputableIsBlankNoUptakeIsZeroUncertainFlowIsMarked) {
    const TableCase cases[] = {
        {"fit worked", [](DTPARenographyData&) {},
         {{{"60.0", "40.0"}, {"60", "40"}, {"55.0", "36.0"}, {"25.0", "12.5"}, {"10.0", "8.0"}}}, "",
         {false, false, false, false}},
        {"plasma fit failed", [](DTPARenographyData& d) { d.plasma = {14.0f, 0, 0, 0, 0, 0, 0, 0}; },
         {{{"", ""}, {"60", "40"}, {"", ""}, {"", ""}, {"10.0", "8.0"}}}, "Bi-exponential fit of heart curve failed: no GFR",
         {true, true, true, true}},
        // A GFR above the whole cardiac output was computed from a heart curve that is not the
        // blood's: no GFR, as without a plasma curve.
        {"right GFR above the cardiac output", [](DTPARenographyData& d) { d.uptake[0].gfr = 17053.0f; },
         {{{"", ""}, {"60", "40"}, {"", ""}, {"", ""}, {"10.0", "8.0"}}},
         "Heart curve does not follow the blood (GFR of the right kidney 17053 ml/min, above the whole cardiac output of "
         "5000 ml/min): no GFR",
         {true, true, true, true}},
        // A GFR that no kidney, or no pair of kidneys, has: both GFRs blank, and the plasma flows
        // and filtration fractions that follow from them, the note naming the value and the bound.
        {"left GFR of 200 ml/min", [](DTPARenographyData& d) { d.uptake[1].gfr = 200.0f; },
         {{{"60.0", "200.0"}, {"60", "40"}, {"55.0", "36.0"}, {"25.0", "12.5"}, {"10.0", "8.0"}}}, "",
         {false, false, false, false}},
        {"left GFR of 201 ml/min", [](DTPARenographyData& d) { d.uptake[1].gfr = 200.6f; },
         {{{"", ""}, {"60", "40"}, {"", ""}, {"", ""}, {"10.0", "8.0"}}},
         "GFR of the left kidney 201 ml/min, above the 200 ml/min one kidney filters at most: no GFR",
         {true, true, true, true}},
        {"GFRs of 160 and 141 ml/min",
         [](DTPARenographyData& d) {
             d.uptake[0].gfr = 160.0f;
             d.uptake[1].gfr = 141.0f;
         },
         {{{"", ""}, {"60", "40"}, {"", ""}, {"", ""}, {"10.0", "8.0"}}},
         "GFR of both kidneys 301 ml/min (160 and 141), above the 300 ml/min two kidneys filter at most: no GFR",
         {true, true, true, true}},
        // A plasma flow above what one kidney has whose band reaches inside it is printed, marked,
        // the bound named (before, blank whatever its SD); a filtration fraction that no kidney has,
        // whatever its SD, is blank with its vascular transit and the relative plasma flow of both.
        {"right plasma flow of 1001 ml/min within its band", [](DTPARenographyData& d) { d.uptake[0].gfrByFraction = 1000.6f; },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"1000.6*", "36.0"}, {"25.0*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (above the 1000 ml/min of one kidney)", {false, false, false, false}},
        {"left filtration fraction of 4.9 % within its band",
         [](DTPARenographyData& d) {
             d.uptake[1].filtrationFraction = 0.049f;
             d.uptake[1].gfrByFractionError = 0.35f * 36.0f;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"55.0", ""}, {"25.0", ""}, {"10.0", ""}}},
         "Circulation fit of the left kidney not determined (filtration fraction 4.9 %, below 5 %)",
         {false, false, false, true}},
        // A value blanked beyond a bound never reads as equal to it.
        {"left filtration fraction of 4.96 % within its band",
         [](DTPARenographyData& d) {
             d.uptake[1].filtrationFraction = 0.0496f;
             d.uptake[1].gfrByFractionError = 0.35f * 36.0f;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"55.0", ""}, {"25.0", ""}, {"10.0", ""}}},
         "Circulation fit of the left kidney not determined (filtration fraction 4.96 %, below 5 %)",
         {false, false, false, true}},
        {"left GFR of 200.4 ml/min", [](DTPARenographyData& d) { d.uptake[1].gfr = 200.4f; },
         {{{"", ""}, {"60", "40"}, {"", ""}, {"", ""}, {"10.0", "8.0"}}},
         "GFR of the left kidney 200.4 ml/min, above the 200 ml/min one kidney filters at most: no GFR",
         {true, true, true, true}},
        {"GFRs of 160.2 and 140.2 ml/min",
         [](DTPARenographyData& d) {
             d.uptake[0].gfr = 160.2f;
             d.uptake[1].gfr = 140.2f;
         },
         {{{"", ""}, {"60", "40"}, {"", ""}, {"", ""}, {"10.0", "8.0"}}},
         "GFR of both kidneys 300.4 ml/min (160.2 and 140.2), above the 300 ml/min two kidneys filter at most: no GFR",
         {true, true, true, true}},
        {"right kidney without uptake",
         [](DTPARenographyData& d) {
             d.uptake[0].uptakeConstant = 0.0f;
             d.uptake[0].gfr = 0.0f;
         },
         {{{"0.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}}, "Right: no measurable uptake",
         {false, false, true, false}},
        {"left circulation not determined", [&](DTPARenographyData& d) { NoFlow(d, 1); },
         {{{"60.0", "40.0"}, {"", ""}, {"55.0", ""}, {"25.0", ""}, {"10.0", ""}}},
         "Circulation fit of the left kidney not determined (stored without a plasma flow)", {false, false, false, true}},
        {"uncertain right plasma flow", [](DTPARenographyData& d) { d.uptake[0].gfrByFractionError = 0.25f * 55.0f; },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0*", "36.0"}, {"25.0*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (SD above 20 %, filtration fraction within 2.5 SD of 10 or 60 %)",
         {false, false, false, false}},
        {"plasma flow within 20 %", [](DTPARenographyData& d) { d.uptake[0].gfrByFractionError = 0.19f * 55.0f; },
         {{{"60.0", "40.0"}, {"60", "40"}, {"55.0", "36.0"}, {"25.0", "12.5"}, {"10.0", "8.0"}}}, "",
         {false, false, false, false}},
        // Blood found in the kidney's ROI beside its first pass marks the plasma flow.
        {"blood in the right kidney's ROI", [](DTPARenographyData& d) { d.circulation[0].bloodShare = 0.2f; },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0*", "36.0"}, {"25.0*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (blood in the kidney's ROI)", {false, false, false, false}},
        // A fit window without a point (the first pass's window failed) names that.
        {"right fit window without a point",
         [&](DTPARenographyData& d) {
             NoFlow(d, 0);
             d.circulation[0].fitStart = 30;
             d.circulation[0].fitEnd = 25;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (no point in its fit window (30 to 25 s))",
         {false, false, true, false}},
        // A blank plasma flow names the filtration fraction of the extraction its fit kept.
        {"left flow blank for its filtration fraction",
         [&](DTPARenographyData& d) {
             NoFlow(d, 1);
             d.circulation[1].extraction = 0.7f;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"55.0", ""}, {"25.0", ""}, {"10.0", ""}}},
         "Circulation fit of the left kidney not determined (filtration fraction 77.0 % above 60 %)",
         {false, false, false, true}},
        // A plasma flow without an SD (stored so by an earlier version) is of unknown uncertainty.
        {"right plasma flow without an SD", [](DTPARenographyData& d) { d.uptake[0].gfrByFractionError = 0.0f; },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0*", "36.0"}, {"25.0*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (SD not known)", {false, false, false, false}},
        // A plasma flow beyond what a result dataset holds (148 251 ml/min beside an SD that lets
        // its filtration fraction of 0.03 % reach 10 %) is stored as none, its extraction and SD
        // kept; the note names it (before, the whole result was not written).
        {"left plasma flow beyond what a result dataset holds",
         [&](DTPARenographyData& d) {
             NoFlow(d, 1);
             d.circulation[1].extraction = float(40.0 / (1.1 * 148251.0));
             d.circulation[1].scaleError = 0.3995f * (0.02f / 60.0f / d.circulation[1].extraction);
         },
         {{{"60.0", "40.0"}, {"", ""}, {"55.0", ""}, {"25.0", ""}, {"10.0", ""}}},
         "Circulation fit of the left kidney not determined (plasma flow 148251 ml/min, above the 100000 ml/min a result "
         "dataset holds: not stored)",
         {false, false, false, true}},
        {"uncertain plasma flow of a kidney without one",
         [&](DTPARenographyData& d) {
             NoFlow(d, 1);
             d.uptake[1].gfrByFractionError = 20.0f;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"55.0", ""}, {"25.0", ""}, {"10.0", ""}}},
         "Circulation fit of the left kidney not determined (stored without a plasma flow)", {false, false, false, true}},
        // Last: the analysis keeps its frame count in the study's result dataset.
        {"no second phase", [](DTPARenographyData& d) { d.roiData.nbrFrames = 60; },
         {{{"", ""}, {"60", "40"}, {"", ""}, {"", ""}, {"10.0", "8.0"}}}, "No second phase: no GFR",
         {true, true, true, true}},
    };
    for (const TableCase& c : cases) ExpectTable(c);
}

// A plasma flow above the 1000 ml/min of one kidney is blank where no kidney can have it: its whole
// band of 2.5 SD lies above the bound, its fit shows blood in the kidney's ROI (a share of the heart
// curve found), or its filtration fraction lies below 6 %, and the note names the value, the bound
// and why, blood only where the fit found it (before, a fraction below 6 % was said to be blood's,
// also in kidneys planted without blood); one whose band reaches inside the bound is printed,
// marked, and the note names the
// bound (before, every flow above it was blank, whatever its SD). A fit at the plateau's floor
// keeps its own mark beside it. A flow without an SD is judged on its value.
TEST_F(RenoReportTableTest, APlasmaFlowAboveTheBoundIsBlankOnlyWhereNoKidneyCanHaveIt) {
    const auto flow = [](float value, float sd) {
        return [value, sd](DTPARenographyData& d) {
            d.uptake[0].gfrByFraction = value;
            d.uptake[0].gfrByFractionError = sd * value;
        };
    };
    const TableCase cases[] = {
        {"right 1450 ml/min, its band above the bound", flow(1450.0f, 0.05f),
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (plasma flow 1450 ml/min, above the 1000 ml/min of one "
         "kidney (at least 1269 ml/min within 2.5 SD))",
         {false, false, true, false}},
        {"right 1450 ml/min, its band reaching 1000 ml/min", flow(1450.0f, 0.125f),
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"1450.0*", "36.0"}, {"25.0*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (above the 1000 ml/min of one kidney)", {false, false, false, false}},
        {"right 1100 ml/min beside blood found",
         [&](DTPARenographyData& d) {
             flow(1100.0f, 0.3f)(d);
             d.circulation[0].bloodShare = 0.2f;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (plasma flow 1100 ml/min, above the 1000 ml/min of one "
         "kidney, with blood in the kidney's ROI)",
         {false, false, true, false}},
        {"right 1100 ml/min with a filtration fraction of 5.5 %",
         [&](DTPARenographyData& d) {
             flow(1100.0f, 0.2f)(d);
             d.uptake[0].filtrationFraction = 0.055f;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (plasma flow 1100 ml/min, above the 1000 ml/min of one "
         "kidney, filtration fraction 5.5 %, below 6 % (at least 1.8 times the flow of a kidney that filters 10 %))",
         {false, false, true, false}},
        // Blood that the counts cannot tell from none is not named as found (a kidney filtering 9 to 12 %
        // beside 20 % of the blood's counts, whose fit found no share of it, gave 5.9 %).
        {"right 1546 ml/min with a filtration fraction of 5.94 % beside blood not ruled out",
         [&](DTPARenographyData& d) {
             flow(1546.0f, 0.208f)(d);
             d.uptake[0].filtrationFraction = 0.0594f;
             d.circulation[0].bloodShare = -0.217f;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (plasma flow 1546 ml/min, above the 1000 ml/min of one "
         "kidney, filtration fraction 5.9 %, below 6 % (at least 1.6 times the flow of a kidney that filters 10 %))",
         {false, false, true, false}},
        {"right 1100 ml/min with a filtration fraction of 5.5 % beside blood found",
         [&](DTPARenographyData& d) {
             flow(1100.0f, 0.2f)(d);
             d.uptake[0].filtrationFraction = 0.055f;
             d.circulation[0].bloodShare = 0.4f;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (plasma flow 1100 ml/min, above the 1000 ml/min of one "
         "kidney, with blood in the kidney's ROI)",
         {false, false, true, false}},
        {"right 1100 ml/min with a filtration fraction of 6.5 %",
         [&](DTPARenographyData& d) {
             flow(1100.0f, 0.18f)(d);
             d.uptake[0].filtrationFraction = 0.065f;
         },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"1100.0*", "36.0"}, {"6.5*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (filtration fraction within 2.5 SD of 10 or 60 %, above the 1000 ml/min of one "
         "kidney)",
         {false, false, false, false}},
        // Beside blood the counts cannot rule out (a negative share), nothing was found.
        {"right 1100 ml/min beside blood not ruled out",
         [&](DTPARenographyData& d) {
             flow(1100.0f, 0.15f)(d);
             d.circulation[0].bloodShare = -0.1f;
         },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"1100.0*", "36.0"}, {"25.0*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (SD above 9.2 % with blood possible in the kidney's ROI, above the 1000 ml/min of one "
         "kidney)",
         {false, false, false, false}},
        {"right 1100 ml/min at the plateau's floor",
         [&](DTPARenographyData& d) {
             flow(1100.0f, 0.15f)(d);
             d.circulation[0].plateau = 0.2f;
         },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"1100.0*", "36.0"}, {"25.0*", "12.5"}, {"6.2*", "8.0"}}},
         "* plasma flow uncertain (fit at a bound of the model, above the 1000 ml/min of one kidney)",
         {false, false, false, false}},
        {"right 1000.4 ml/min without an SD", flow(1000.4f, 0.0f),
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (plasma flow 1000.4 ml/min, above the 1000 ml/min of one "
         "kidney)",
         {false, false, true, false}},
        {"left 999.6 ml/min", [](DTPARenographyData& d) { d.uptake[1].gfrByFraction = 999.6f; },
         {{{"60.0", "40.0"}, {"60", "40"}, {"55.0", "999.6"}, {"25.0", "12.5"}, {"10.0", "8.0"}}}, "",
         {false, false, false, false}},
    };
    for (const TableCase& c : cases) ExpectTable(c);
}

// A fit held at a bound of the model is shown with its mark, whatever its SD; a response
// without a wash-out describes no kidney and is blank, with the reason.
TEST_F(RenoReportTableTest, AFitAtABoundOfTheModelIsMarkedAndOneWithoutAWashOutIsBlank) {
    const TableCase cases[] = {
        // A fit held at a bound of the model is shown with its mark, whatever its SD: the delay
        // at 0, the plateau or tail time at the 0.2 s floor, the vascular transit at the
        // window's length; a filtration fraction above 40 % is marked too.
        {"right delay at 0", [](DTPARenographyData& d) { d.circulation[0].delay = 0.02f; },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0*", "36.0"}, {"25.0*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (fit at a bound of the model)", {false, false, false, false}},
        {"left plateau at its floor",
         [](DTPARenographyData& d) {
             d.circulation[1].plateau = 0.2f;
             d.uptake[1].gfrByFractionError = 0.3f * 36.0f;
         },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0", "36.0*"}, {"25.0", "12.5*"}, {"10.0", "5.2*"}}},
         "* plasma flow uncertain (SD above 20 %, fit at a bound of the model, filtration fraction within 2.5 SD of 10 "
         "or 60 %)",
         {false, false, false, false}},
        // An impulse response without a wash-out (a tail time below 2 s, which the fit keeps only
        // where the counts refute every wash-out) describes no kidney: blank, with the reason.
        {"right tail time at its floor", [](DTPARenographyData& d) { d.circulation[0].tailTime = 0.22f; },
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (no wash-out (capillary MTT 0.2 s, below 2.0 s))",
         {false, false, true, false}},
        {"right tail time of 1.9 s", [](DTPARenographyData& d) { d.circulation[0].tailTime = 1.9f; },
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (no wash-out (capillary MTT 1.9 s, below 2.0 s))",
         {false, false, true, false}},
        // The fit's own bound: a tail time at the shortest wash-out of 2 s.
        {"right tail time at 2 s", [](DTPARenographyData& d) { d.circulation[0].tailTime = 2.0f; },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0*", "36.0"}, {"25.0*", "12.5"}, {"6.0*", "8.0"}}},
         "* plasma flow uncertain (fit at a bound of the model)", {false, false, false, false}},
        {"left vascular transit at the window's length",
         [](DTPARenographyData& d) {
             d.circulation[1].plateau = 9.0f;
             d.circulation[1].tailTime = 4.98f;
         },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0", "36.0*"}, {"25.0", "12.5*"}, {"10.0", "14.0*"}}},
         "* plasma flow uncertain (fit at a bound of the model)", {false, false, false, false}},
        {"vascular transit just inside the window",
         [](DTPARenographyData& d) {
             d.circulation[1].plateau = 9.0f;
             d.circulation[1].tailTime = 4.9f;
             d.circulation[0].delay = 0.06f;
         },
         {{{"60.0", "40.0"}, {"60", "40"}, {"55.0", "36.0"}, {"25.0", "12.5"}, {"10.0", "13.9"}}}, "",
         {false, false, false, false}},
    };
    for (const TableCase& c : cases) ExpectTable(c);
}

// No kidney filters less than a tenth or more than 60 % of its plasma: a filtration fraction
// outside over the whole band of its plasma flow's SD, or below 10 % with a band without an upper
// end, blanks the flow with its reason; one whose band reaches inside is shown, marked.
TEST_F(RenoReportTableTest, AFiltrationFractionNoKidneyHasIsBlankAndOneWithinItsBandIsMarked) {
    const TableCase cases[] = {
        {"left filtration fraction above 40 %", [](DTPARenographyData& d) { d.uptake[1].filtrationFraction = 0.41f; },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0", "36.0*"}, {"25.0", "41.0*"}, {"10.0", "8.0*"}}},
         "* plasma flow uncertain (filtration fraction above 40 %)", {false, false, false, false}},
        {"filtration fraction of 40 %", [](DTPARenographyData& d) { d.uptake[1].filtrationFraction = 0.40f; },
         {{{"60.0", "40.0"}, {"60", "40"}, {"55.0", "36.0"}, {"25.0", "40.0"}, {"10.0", "8.0"}}}, "",
         {false, false, false, false}},
        // No kidney filters less than a tenth or more than 60 % of its plasma: a plasma flow whose
        // filtration fraction lies outside over the whole band of its SD (2.5 SD of the flow) is
        // blank, with its reason, as is the relative plasma flow of both; one whose band reaches
        // inside is shown, marked by that alone, whatever its SD.
        {"right filtration fraction below 10 %", [](DTPARenographyData& d) { d.uptake[0].filtrationFraction = 0.08f; },
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (filtration fraction 8.0 % below 10 % (at most 9.1 % within "
         "2.5 SD))",
         {false, false, true, false}},
        {"right filtration fraction below 10 % within its band",
         [](DTPARenographyData& d) {
             d.uptake[0].filtrationFraction = 0.08f;
             d.uptake[0].gfrByFractionError = 0.15f * 55.0f;
         },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0*", "36.0"}, {"8.0*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (filtration fraction within 2.5 SD of 10 or 60 %)", {false, false, false, false}},
        {"filtration fraction of 10 %", [](DTPARenographyData& d) { d.uptake[0].filtrationFraction = 0.10f; },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0*", "36.0"}, {"10.0*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (filtration fraction within 2.5 SD of 10 or 60 %)", {false, false, false, false}},
        {"filtration fraction of 11.5 %", [](DTPARenographyData& d) { d.uptake[0].filtrationFraction = 0.115f; },
         {{{"60.0", "40.0"}, {"60", "40"}, {"55.0", "36.0"}, {"11.5", "12.5"}, {"10.0", "8.0"}}}, "",
         {false, false, false, false}},
        {"left filtration fraction above 60 %", [](DTPARenographyData& d) { d.uptake[1].filtrationFraction = 0.61f; },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0", "36.0*"}, {"25.0", "61.0*"}, {"10.0", "8.0*"}}},
         "* plasma flow uncertain (filtration fraction above 40 %, filtration fraction within 2.5 SD of 10 or 60 %)",
         {false, false, false, false}},
        {"left filtration fraction above 60 % beyond its band",
         [](DTPARenographyData& d) {
             d.uptake[1].filtrationFraction = 0.70f;
             d.uptake[1].gfrByFractionError = 0.02f * 36.0f;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"55.0", ""}, {"25.0", ""}, {"10.0", ""}}},
         "Circulation fit of the left kidney not determined (filtration fraction 70.0 % above 60 % (at least 66.7 % "
         "within 2.5 SD))",
         {false, false, false, true}},
        {"left filtration fraction of 60 %", [](DTPARenographyData& d) { d.uptake[1].filtrationFraction = 0.60f; },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0", "36.0*"}, {"25.0", "60.0*"}, {"10.0", "8.0*"}}},
         "* plasma flow uncertain (filtration fraction above 40 %, filtration fraction within 2.5 SD of 10 or 60 %)",
         {false, false, false, false}},
        // A filtration fraction below 10 % whose band has no upper end (an SD of 40 % or more)
        // allows any fraction, so nothing shows it possible: blank, with that reason. With an SD
        // below 40 % its band ends, and reaching 10 % it is shown, marked; above 60 % the band's
        // lower end is always finite, and reaching 60 % the value is shown, marked.
        {"right filtration fraction below 10 % with an SD of 45 %",
         [](DTPARenographyData& d) {
             d.uptake[0].filtrationFraction = 0.05f;
             d.uptake[0].gfrByFractionError = 0.45f * 55.0f;
         },
         {{{"60.0", "40.0"}, {"", ""}, {"", "36.0"}, {"", "12.5"}, {"", "8.0"}}},
         "Circulation fit of the right kidney not determined (filtration fraction 5.0 % below 10 % with an SD of 45 % "
         "(no upper end within 2.5 SD))",
         {false, false, true, false}},
        {"right filtration fraction below 10 % with an SD of 39 %",
         [](DTPARenographyData& d) {
             d.uptake[0].filtrationFraction = 0.05f;
             d.uptake[0].gfrByFractionError = 0.39f * 55.0f;
         },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0*", "36.0"}, {"5.0*", "12.5"}, {"10.0*", "8.0"}}},
         "* plasma flow uncertain (SD above 20 %, filtration fraction within 2.5 SD of 10 or 60 %)",
         {false, false, false, false}},
        {"left filtration fraction above 60 % with an SD of 45 %",
         [](DTPARenographyData& d) {
             d.uptake[1].filtrationFraction = 0.65f;
             d.uptake[1].gfrByFractionError = 0.45f * 36.0f;
         },
         {{{"60.0", "40.0"}, {"60*", "40*"}, {"55.0", "36.0*"}, {"25.0", "65.0*"}, {"10.0", "8.0*"}}},
         "* plasma flow uncertain (SD above 20 %, filtration fraction above 40 %, filtration fraction within 2.5 SD of "
         "10 or 60 %)",
         {false, false, false, false}},
    };
    for (const TableCase& c : cases) ExpectTable(c);
}

// A parenchymal transit spread (t2 - t1) below 0.3 min is no measurement: its cell stays blank
// and the note below the table says so; the kidney's other transit values stay, as does a
// spread from 0.3 min on.
TEST_F(RenoReportTest, TransitSpreadBelowItsFloorIsBlank) {
    struct Case {
        const char* name;
        float t2[2];  // t1 is 2.0 (right) and 3.0 (left)
        bool shown[2];
        const char* note;
    };
    const Case cases[] = {
        {"both measured", {4.0f, 5.0f}, {true, true}, ""},
        {"right 0.25 min", {2.25f, 5.0f}, {false, true}, "Transit spread of the right kidney below 0.3 min: not a measurement"},
        {"left 0", {4.0f, 3.0f}, {true, false}, "Transit spread of the left kidney below 0.3 min: not a measurement"},
        {"right 0.35 min", {2.35f, 5.0f}, {true, true}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Fixture();
        for (int k = 0; k < 2; ++k) d->transport[size_t(k)].t2 = c.t2[k];
        for (const int kind : {1, 6}) {
            const auto cells = d->ReportCells(kind);
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(FindCell(cells, 8, Column::Right + k) != nullptr, c.shown[k]) << kind << " " << k;
                EXPECT_TRUE(FindCell(cells, 7, Column::Right + k)) << kind << " " << k;
                EXPECT_TRUE(FindCell(cells, 9, Column::Right + k)) << kind << " " << k;
            }
            EXPECT_EQ(CellText(cells, kRenoReportNoteRow, Column::Caption).toStdString(), *c.note ? c.note : "<none>")
                << kind;
        }
        // The small table has no spread row, and no note for it.
        EXPECT_EQ(CellText(d->ReportCells(5), kRenoReportNoteRow, Column::Caption), "<none>");
    }
}


// The bounds of the absolute function follow what each study type measures: a GFR (DTPA, MR
// Gd-DTPA) at most 200 ml/min for a kidney and 300 for both, a MAG3 study's uptake clearance (a
// tubular clearance, about twice a GFR) at most 600 and 900 ml/min (before, the GFR's bounds left a
// healthy patient's MAG3 clearance blank), an MIBG uptake at most the plasma flow of one kidney
// (1000 ml/min) and of two (before, none but the cardiac output's: 2069.4 + 2067.2 ml/min were
// printed bare). The row's caption,
// the note and its reason name the value as the study measures it; a value blanked is named with
// the decimals it takes to read above its bound. The registers carry no value the report leaves
// blank.
TEST_F(RenoReportTest, EachStudyTypeIsJudgedByTheBoundsOfWhatItMeasures) {
    struct Case {
        const char* name;
        int type;
        float gfr[2];
        const char* note;  // "" none: both values printed
    };
    const Case cases[] = {
        {"MAG3, 150 and 150 ml/min", kRenoMAG3, {150.0f, 150.0f}, ""},
        {"MAG3, 580 and 310 ml/min", kRenoMAG3, {580.0f, 310.0f}, ""},
        {"MAG3, right 600.4 ml/min", kRenoMAG3, {600.4f, 100.0f},
         "Uptake clearance of the right kidney 600.4 ml/min, above the 600 ml/min one kidney clears at most: no uptake "
         "clearance"},
        {"MAG3, 500 and 400.5 ml/min", kRenoMAG3, {500.0f, 400.5f},
         "Uptake clearance of both kidneys 900.5 ml/min (500.0 and 400.5), above the 900 ml/min two kidneys clear at "
         "most: no uptake clearance"},
        {"MAG3, right above the cardiac output", kRenoMAG3, {5200.0f, 100.0f},
         "Heart curve does not follow the blood (uptake clearance of the right kidney 5200 ml/min, above the whole "
         "cardiac output of 5000 ml/min): no uptake clearance"},
        {"DTPA, 150 and 150 ml/min", kRenoDTPA, {150.0f, 150.0f}, ""},
        {"DTPA, 160 and 141 ml/min", kRenoDTPA, {160.0f, 141.0f},
         "GFR of both kidneys 301 ml/min (160 and 141), above the 300 ml/min two kidneys filter at most: no GFR"},
        {"MR, right 201 ml/min", kRenoMRGdDTPA, {200.6f, 40.0f},
         "GFR of the right kidney 201 ml/min, above the 200 ml/min one kidney filters at most: no GFR"},
        {"MR, 160 and 141 ml/min", kRenoMRGdDTPA, {160.0f, 141.0f},
         "GFR of both kidneys 301 ml/min (160 and 141), above the 300 ml/min two kidneys filter at most: no GFR"},
        {"MIBG, 450 and 450 ml/min", kRenoMIBG, {450.0f, 450.0f}, ""},
        {"MIBG, 602.3 and 601.4 ml/min", kRenoMIBG, {602.3f, 601.4f}, ""},
        {"MIBG, 1000 and 1000 ml/min", kRenoMIBG, {1000.0f, 1000.0f}, ""},
        {"MIBG, 2069.4 and 2067.2 ml/min", kRenoMIBG, {2069.4f, 2067.2f},
         "GFR of the right kidney 2069 ml/min and of the left kidney 2067 ml/min, above the 1000 ml/min of plasma that "
         "flows through one kidney at most: no GFR"},
        {"MIBG, left 1000.4 ml/min", kRenoMIBG, {300.0f, 1000.4f},
         "GFR of the left kidney 1000.4 ml/min, above the 1000 ml/min of plasma that flows through one kidney at most: no "
         "GFR"},
        {"MIBG, right above the cardiac output", kRenoMIBG, {5200.0f, 100.0f},
         "Heart curve does not follow the blood (GFR of the right kidney 5200 ml/min, above the whole cardiac output "
         "of 5000 ml/min): no GFR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Fixture(1, 1, 0, c.type);
        for (int k = 0; k < 2; ++k) d->uptake[size_t(k)].gfr = c.gfr[k];
        const auto cells = d->ReportCells(1);
        EXPECT_EQ(CellText(cells, 2, Column::Caption), c.type == kRenoMAG3 ? "Uptake clearance" : "Absolute function (GFR)");
        const bool printed = !*c.note;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(CellText(cells, 2, Column::Right + k), printed ? CFormat("%.1f", double(c.gfr[k])) : "<none>") << k;
            EXPECT_EQ(CellText(cells, 4, Column::Right + k) != "<none>", printed) << k;
        }
        EXPECT_EQ(CellText(cells, kRenoReportNoteRow, Column::Caption).toStdString(), printed ? "<none>" : c.note);
        // The reason the uptake dialog shows is the note's, without its ending.
        EXPECT_EQ(d->KidneyVerdict(0).noGfr.isEmpty(), printed);
        if (!printed) {
            EXPECT_EQ(d->GfrNotComputableReason().toStdString(), c.note);
        }
        ScratchpadRegisters registers;
        d->CopyToScratchpad(registers);
        for (int n = 50; n <= 53; ++n) EXPECT_EQ(registers.Register(n).isEmpty(), !printed) << n;
    }
    // Without a second phase a MAG3 study has no uptake clearance, and says so in its words.
    auto mag3 = Fixture(1, 1, 0, kRenoMAG3);
    mag3->roiData.nbrFrames = 60;
    EXPECT_EQ(CellText(mag3->ReportCells(1), kRenoReportNoteRow, Column::Caption), "No second phase: no uptake clearance");
}

// A mean pelvic transit longer than the frames analysed is more than their curves can measure:
// printed with its mark in every table that shows it, and the note says why, naming the kidney, the
// value (with the decimals it takes to read above their length) and the length of the frames the
// analysis uses, as theirs: a study of 30 minutes analysed to its 180th frame was said to last 21
// minutes. One no longer than them, and one the report switch hides, have neither.
TEST_F(RenoReportTest, APelvicTransitLongerThanTheStudyIsMarked) {
    struct Case {
        const char* name;
        std::function<void(DTPARenographyData&)> set;
        const char* cells[2];  // the right and left kidney's mean pelvic transit
        const char* note;
    };
    const auto pelvis = [](int k, float first, float second = 0.0f, float share = 0.0f) {
        return [=](DTPARenographyData& d) {
            d.transport[size_t(k)].pelvisMTT = first;
            d.transport[size_t(k)].pelvis2MTT = second;
            d.transport[size_t(k)].pelvis2Share = share;
        };
    };
    const Case cases[] = {
        {"both within the study", [](DTPARenographyData&) {}, {"1.9", "2.0"}, ""},
        {"right 87.2 min", pelvis(0, 87.2f), {"87.2*", "2.0"},
         "* Mean pelvic transit of the right kidney 87.2 min, longer than the 21 min of the frames analysed: beyond what they "
         "can measure"},
        {"right's second compartment of 90 min", pelvis(0, 1.5f, 90.0f, 0.25f), {"23.6*", "2.0"},
         "* Mean pelvic transit of the right kidney 23.6 min, longer than the 21 min of the frames analysed: beyond what they "
         "can measure"},
        {"left 21 min", pelvis(1, 21.0f), {"1.9", "21.0"}, ""},
        {"left 21.04 min", pelvis(1, 21.04f), {"1.9", "21.0*"},
         "* Mean pelvic transit of the left kidney 21.04 min, longer than the 21 min of the frames analysed: beyond what they "
         "can measure"},
        {"both",
         [&](DTPARenographyData& d) {
             pelvis(0, 87.2f)(d);
             pelvis(1, 30.0f)(d);
         },
         {"87.2*", "30.0*"},
         "* Mean pelvic transit of the right kidney 87.2 min and of the left kidney 30.0 min, longer than the 21 min of "
         "the frames analysed: beyond what they can measure"},
        {"right 87.2 min hidden by its switch",
         [&](DTPARenographyData& d) {
             pelvis(0, 87.2f)(d);
             d.studyData.kidneyWord[0] |= 0x80000;
         },
         {"<none>", "2.0"}, ""},
        {"left 12 min in a study analysed to 11 min",
         [&](DTPARenographyData& d) {
             pelvis(1, 12.0f)(d);
             d.studyData.lastFrame = 120;
         },
         {"1.9", "12.0*"},
         "* Mean pelvic transit of the left kidney 12.0 min, longer than the 11 min of the frames analysed: beyond what they "
         "can measure"},
        {"right 25 min in a study of 30 min analysed to 21 min",
         [&](DTPARenographyData& d) {
             pelvis(0, 25.0f)(d);
             d.roiData.nbrFrames = 234;
             d.studyData.lastFrame = 180;
         },
         {"25.0*", "2.0"},
         "* Mean pelvic transit of the right kidney 25.0 min, longer than the 21 min of the frames analysed: beyond what they "
         "can measure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Fixture();
        c.set(*d);
        for (const int kind : {0, 1, 5, 6}) {
            const auto cells = d->ReportCells(kind);
            for (int k = 0; k < 2; ++k) EXPECT_EQ(CellText(cells, 9, Column::Right + k), c.cells[k]) << kind << " " << k;
            EXPECT_EQ(CellText(cells, kRenoReportNoteRow, Column::Caption).toStdString(), *c.note ? c.note : "<none>")
                << kind;
        }
        // The transport registers keep the fit's values.
        ScratchpadRegisters registers;
        d->CopyToScratchpad(registers);
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(registers.Register(60 + k), CFormat("%.2f", double(d->transport[size_t(k)].pelvisMTT))) << k;
    }
}


// A kidney whose pelvis barely empties (the phantom's left pelvis with a mean transit of 1000 min,
// in a study of 21 min; on this seed the transport fit finds 41 min) through "First processing.."
// and "Total report": the large table prints its mean pelvic transit with the mark, and the note
// says that the study cannot measure it; the right kidney's (planted 1.5 min) is printed unmarked.
TEST_F(RenoReportTest, ASlowPelvisIsMarkedInTheReportOfTheFirstProcessing) {
    const QString study = AddRenoStudy();
    RenoPhantom p;
    p.transit[1].pelvis = 1000.0;
    AddPhantom(study, p, 89012);
    TProcesWindow* w = OpenReno(study);
    FirstProcessing(w);
    ASSERT_EQ(w->renodata->studyData.processed, 1);
    Click(w, "RenographyTotalReportMenu");
    const DTPARenographyData& d = *w->renodata;
    const auto cells = d.ReportCells(1);
    const QString right = CellText(cells, 9, Column::Right), left = CellText(cells, 9, Column::Left);
    const QString note = CellText(cells, kRenoReportNoteRow, Column::Caption);
    std::printf("mean pelvic transit %s / %s | %s\n", qPrintable(right), qPrintable(left), qPrintable(note));
    EXPECT_FALSE(right.endsWith('*')) << qPrintable(right);
    EXPECT_LT(right.toDouble(), 21.0);
    ASSERT_TRUE(left.endsWith('*')) << qPrintable(left);
    EXPECT_GT(left.chopped(1).toDouble(), 21.0);
    EXPECT_TRUE(note.contains(QStringLiteral("* Mean pelvic transit of the left kidney ") + left.chopped(1)))
        << qPrintable(note);
    EXPECT_TRUE(note.contains(QStringLiteral("min, longer than the 21 min of the frames analysed: beyond what they can measure")))
        << qPrintable(note);
    Close(w);
}

}  // namespace
}  // namespace scint::renotest
