// The lung-correction dialog: the shift cursor dragged with the real mouse within 0.99 s of the
// lung peak at two display sizes, the correction against the documented first-order shift, the
// scale track bar quiet until the curves are up, what every closing stores (slots 95, 91, 99 and
// the bolus), and "Review/reproces all" through the Renography menu.
#include "renodlg_fixture.h"

#include "platform/floattrackbar.h"
#include "platform/numbers.h"
#include "platform/trackbarpanel.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "renography/renolungdlg.h"

#include <QLabel>
#include <QTimer>
#include <cmath>
#include "testutil.h"

namespace scint::renotest {
namespace {

constexpr double kSpp = 0.12526096;

// The documented correction: F (L[i] + s (L[i+1] - L[i])) for a shift of 0 or more, the last point
// repeating the one before; F (L[i] + s (L[i] - L[i-1])) below 0, the first point F L[0].
std::array<double, 60> ReferenceCorrection(const RenoCurve& L, double F, double s) {
    std::array<double, 60> c{};
    if (s >= 0) {
        for (int i = 0; i <= 58; ++i) c[size_t(i)] = F * (L[size_t(i)] + s * (L[size_t(i + 1)] - L[size_t(i)]));
        c[59] = c[58];
    } else {
        for (int i = 1; i <= 59; ++i) c[size_t(i)] = F * (L[size_t(i)] + s * (L[size_t(i)] - L[size_t(i - 1)]));
        c[0] = F * L[0];
    }
    return c;
}

class LungDlgTest : public RenoDialogTest {
protected:
    // An 8-ROI study whose lung leads the heart's blood by 3 s, processed.
    TProcesWindow* LungStudy() {
        RenoPhantom p;
        p.rois = 8;
        p.lungShift = -3.0;
        return Processed(p);
    }
    // What a closing stores for factor F and shift s: the correction (95), the heart curve less it
    // (91), the running area of the heart spline less it (99), and the bolus from that area.
    static void ExpectStored(const DTPARenographyData& d, double F, double s) {
        const RenoCurve L = Slot(d, 87), H = Slot(d, 67), S = Slot(d, 83);
        const auto C = ReferenceCorrection(L, F, s);
        const RenoCurve c95 = Slot(d, 95), c91 = Slot(d, 91), c99 = Slot(d, 99);
        double area = 0;
        for (int i = 0; i < 60; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(c95[size_t(i)], C[size_t(i)], 1e-3 + 1e-5 * std::fabs(C[size_t(i)]));
            EXPECT_NEAR(c91[size_t(i)], std::max(0.0, H[size_t(i)] - C[size_t(i)]), 1e-2);
            if (i > 0) area += std::max(0.0, S[size_t(i)] - C[size_t(i)]) / 60.0;
            EXPECT_NEAR(c99[size_t(i)], area, 1e-3 * std::max(1.0, area));
        }
        EXPECT_FLOAT_EQ(d.corrFactors.lungScale, float(F));
        EXPECT_FLOAT_EQ(d.corrFactors.lungShift, float(s));
        // The bolus: the first-pass area up to the kidneys' appearance and the plasma curve's
        // area after the kidney peak.
        const renoplasmaparam& p = d.plasma;
        const int delay = std::max(0, (d.windows.firstPass[0].appearance + d.windows.firstPass[1].appearance) / 2 -
                                          d.windows.firstPass[2].appearance);
        double bolus = 10.0 * c99[size_t(59 - delay)] + (p.a1 - p.peakPart1) / p.l1;
        if (p.l2 != 0.0f) bolus += (p.a2 - p.peakPart2) / p.l2;
        EXPECT_NEAR(p.bolus, bolus, 1e-4 * std::fabs(bolus));
    }
};

TEST_F(LungDlgTest, ShiftCursorStaysWithinASecondOfTheLungPeak) {
    TProcesWindow* w = LungStudy();
    DTPARenographyData& d = *w->renodata;
    for (const double scale : {1.0, 1.6}) {
        SCOPED_TRACE(scale);
        TDTPALungCorrDlg dlg(w, w->renodata, 1);
        Show(&dlg, scale);
        ASSERT_TRUE(SCINT_WAIT_FOR([&] { return dlg.Plot()->CursorsVisible(); }));
        const int p = dlg.LungPeak();
        ASSERT_GT(p, 2);
        const RenoCurve L = Slot(d, 87);
        const float F = dlg.Factor();
        // Pixels around the peak: a shift within 0.99 s either way is taken.
        for (const int target : {TDTPALungCorrDlg::TimePixel(p) + 8, TDTPALungCorrDlg::TimePixel(p) + 7,
                                 TDTPALungCorrDlg::TimePixel(p) - 7, TDTPALungCorrDlg::TimePixel(p) - 8,
                                 TDTPALungCorrDlg::TimePixel(p) + 3, TDTPALungCorrDlg::TimePixel(p - 2),
                                 // the times p - 0.99 and p + 0.99 cut to whole pixels
                                 TDTPALungCorrDlg::TimePixel(p - 0.99), TDTPALungCorrDlg::TimePixel(p + 0.99)}) {
            SCOPED_TRACE(target);
            const float before = dlg.Shift();
            Drag(dlg.Plot(), dlg.Plot()->Cursors()[0], target);
            const double shift = p - (target - 50) * kSpp;
            const bool accepted = std::fabs(shift) <= 0.99;
            EXPECT_EQ(dlg.Plot()->Cursors()[0] == target, accepted);
            EXPECT_LE(std::fabs(dlg.Shift()), 0.99f);
            EXPECT_FLOAT_EQ(dlg.Shift(), accepted ? float(shift) : before);
            const auto C = ReferenceCorrection(L, F, dlg.Shift());
            for (int i = 0; i < 60; ++i)
                EXPECT_NEAR(dlg.Correction()[size_t(i)], C[size_t(i)], 1e-3 + 1e-5 * C[size_t(i)]) << i;
            EXPECT_EQ(dlg.DTPALungCorrAppTimeText->text(), CFormat("t1 = %.1f", p - double(dlg.Shift())));
        }
    }
}

// The scale: a track bar from 0 to twice the stored factor, quiet until the curves are drawn;
// then each move corrects again. Closing stores what was set.
TEST_F(LungDlgTest, ScaleTrackBarActsOnceTheCurvesAreUp) {
    TProcesWindow* w = LungStudy();
    DTPARenographyData& d = *w->renodata;
    const float F = d.corrFactors.lungScale, s = d.corrFactors.lungShift;
    ASSERT_GT(F, 0.0f);
    {
        TDTPALungCorrDlg dlg(w, w->renodata, 100000);
        Show(&dlg);
        FloatTrackBar* bar = dlg.FactorPanel->TrackBar();
        EXPECT_EQ(bar->Min(), 0.0f);
        EXPECT_EQ(bar->Max(), 2.0f * F);
        EXPECT_EQ(bar->Value(), F);
        EXPECT_EQ(dlg.FactorPanel->MaxLabel()->text(), FormatFloatPicture("#0.0", 2.0 * F));
        EXPECT_TRUE(dlg.Plot()->Curves().empty());
        bar->SetValue(0.5f * F);
        EXPECT_EQ(dlg.Factor(), F);
        dlg.DTPALungCorrTimer->stop();
        dlg.UpdateCurves();
        EXPECT_EQ(dlg.Plot()->Curves().size(), 3u);
        bar->SetValue(0.75f * F);
        EXPECT_EQ(dlg.Factor(), 0.75f * F);
        EXPECT_EQ(dlg.FactorPanel->ValueLabel()->text(), FormatFloatPicture("#0.0", 0.75 * F));
    }
    ExpectStored(d, 0.75 * F, s);
}

// Every closing stores the correction, also without a change; a stored shift beyond 0.99 s stays
// as it is until the cursor moves; a stored factor of 0 gives a range of 0 to 0.
TEST_F(LungDlgTest, EveryClosingStoresTheCorrectionAsItStands) {
    TProcesWindow* w = LungStudy();
    DTPARenographyData& d = *w->renodata;
    struct Case {
        float factor, shift;
    };
    for (const Case& c : {Case{d.corrFactors.lungScale, d.corrFactors.lungShift}, Case{0.6f, 1.5f}, Case{0.0f, -0.5f}}) {
        SCOPED_TRACE(c.shift);
        d.corrFactors.lungScale = c.factor;
        d.corrFactors.lungShift = c.shift;
        for (int slot : {91, 95, 99}) d.WriteCurve(slot, RenoCurve{}.data());
        {
            TDTPALungCorrDlg dlg(w, w->renodata, 1);
            Show(&dlg);
            EXPECT_EQ(dlg.FactorPanel->TrackBar()->Max(), 2.0f * c.factor);
            ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !dlg.Plot()->Curves().empty(); }));
            dlg.repaint();
            QTest::mouseClick(dlg.ExitButton, Qt::LeftButton);
        }
        ExpectStored(d, c.factor, c.shift);
    }
}

// "Review/reproces all": the lung correction first when it is on and the study has a lung curve,
// then the uptake, transport and circulation dialogs; the registers, curve datasets and result
// dataset follow, and the step is recorded.
TEST_F(LungDlgTest, ReviewAllFromTheMenu) {
    struct Case {
        const char* what;
        int rois;
        bool lungOff;
        QStringList dialogs;
    };
    const Case cases[] = {
        {"8 ROIs", 8, false, {"LungCorr", "Uptake", "Transport", "Circulation"}},
        {"8 ROIs, lung correction off", 8, true, {"Uptake", "Transport", "Circulation"}},
        {"3 ROIs: no lung curve", 3, false, {"Uptake", "Transport", "Circulation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenoPhantom p;
        p.rois = c.rois;
        p.lungShift = -3.0;
        TProcesWindow* w = Processed(p);
        DTPARenographyData& d = *w->renodata;
        if (c.lungOff) d.studyData.corrFlags |= 4;
        driver.selfrunning = QStringList{"RenoWindow"};
        driver.ClearSeen();
        ProtocolState& s = protocolstate();
        s.protcreat = 1;
        s.newprotocoltext = {QStringLiteral(";Reno")};
        float shift = d.corrFactors.lungShift;
        if (!c.lungOff && c.rois == 8)
            driver.Next([&](QDialog* dd) {
                auto* dlg = dynamic_cast<TDTPALungCorrDlg*>(dd);
                ASSERT_TRUE(dlg);
                ASSERT_TRUE(SCINT_WAIT_FOR([&] { return dlg->Plot()->CursorsVisible(); }));
                const int target = TDTPALungCorrDlg::TimePixel(dlg->LungPeak()) + 4;
                Drag(dlg->Plot(), dlg->Plot()->Cursors()[0], target);
                shift = dlg->Shift();
                QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
            });
        const RenoCurve blood = Slot(d, 91);
        Click(w, "RenographyReviewAllMenu");
        s.protcreat = 0;
        ASSERT_EQ(driver.Seen().size(), c.dialogs.size());
        for (int i = 0; i < c.dialogs.size(); ++i) EXPECT_TRUE(driver.Seen()[i].contains(c.dialogs[i])) << i;
        EXPECT_EQ(s.newprotocoltext, (QStringList{";Reno", "5001;Review/reproces all"}));
        if (c.dialogs.front() == "LungCorr") {
            ExpectStored(d, d.corrFactors.lungScale, shift);
            EXPECT_EQ(w->registers->Register(75), CFormat("%.2f", double(shift)));
            auto again = Analysis(d.studyID);
            EXPECT_EQ(again->corrFactors, d.corrFactors) << again->ErrorText().toStdString();
            EXPECT_EQ(again->plasma, d.plasma);
        } else {
            // Without the lung step the blood curve stays as the first processing left it.
            EXPECT_EQ(Slot(d, 91), blood);
        }
        Close(w);
    }
}

}  // namespace
}  // namespace scint::renotest
