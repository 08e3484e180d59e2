// The kidney transport dialog: t1 and t2 dragged with the real mouse against their bounds (more
// than 2 pixels apart, on the time axis) at two display sizes; both transport modes (the dialog
// that writes slots 17/18 and registers 78/79, the Patlak window reset on the first paint and
// moved with cursor 1); each kidney with its own second pelvic compartment; no model for a kidney
// without uptake; the retention curves stored on closing against the documented formula; the
// hidden Levenberg-Marquardt button; and the reviews of the Renography menu around it.
#include "renodlg_fixture.h"

#include "platform/floattrackbar.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/trackbarpanel.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "renography/renotransportdlg.h"
#include "renography/renouptakedlg.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include "testutil.h"

namespace scint::renotest {
namespace {

// 180 frames: the time axis runs from 1 to 21 minutes over 480 pixels.
constexpr double kMpp = 20.0 / 479.0;

// The documented retention function: 1 - (1 - f0) G(t), G the share that has left after a transit
// uniform between t1 and t2 and pelvic compartments of the given MTTs and share (double precision).
double Retention(double t, double f0, double t1, double t2, double mtt1, double mtt2, double share) {
    if (t2 - t1 < 0.1) t2 = t1 + 0.2;
    if (t <= t1) return 1.0;
    const auto G = [&](double mtt) {
        const double k = 1.0 / std::max(mtt, 0.1);
        if (t <= t2) return ((t - t1) - (1.0 - std::exp(-k * (t - t1))) / k) / (t2 - t1);
        return ((t2 - t1) + (std::exp(-k * (t - t1)) - std::exp(-k * (t - t2))) / k) / (t2 - t1);
    };
    return 1.0 - (1.0 - f0) * ((1.0 - share) * G(mtt1) + share * G(mtt2));
}

class TransportDlgTest : public RenoDialogTest {};

TEST_F(TransportDlgTest, CursorsKeepTheirBoundsAtEveryDisplaySize) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    const double offset = d.uptake[0].kidneyPeakTime / 60.0;
    for (const double scale : {1.0, 1.6}) {
        SCOPED_TRACE(scale);
        TDTPAKidneyTransportDlg dlg(w, w->renodata, 0, *w->registers);
        Show(&dlg, scale);
        RenoCurvePlot* plot = dlg.Plot();
        EXPECT_EQ(plot->Cursors(),
                  (std::vector<int>{dlg.TimePixel(0, d.transport[0].t1), dlg.TimePixel(0, d.transport[0].t2)}));
        Drag(plot, plot->Cursors()[0], 100);
        Drag(plot, plot->Cursors()[1], 200);
        const CursorDrag cases[] = {
            {"t1 to 2 pixels before t2", 0, 198, false}, {"t1 to 3 pixels before t2", 0, 197, true},
            {"t2 to 2 pixels after t1", 1, 199, false},  {"t1 back", 0, 120, true},
            {"t2 to 3 pixels after t1", 1, 123, true},   {"t2 past the axis", 1, 530, false},
            {"t2 to the last axis pixel", 1, 529, true}, {"t1 left of the axis", 0, 49, false},
            {"t1 to the axis start", 0, 50, true},       {"t1 into the transit", 0, 140, true},
        };
        for (const CursorDrag& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(ExpectDrag(plot, c));
            EXPECT_GT(plot->Cursors()[1] - plot->Cursors()[0], 2);
            // A cursor at axis minute T is the transit time T less the kidney's first-pass peak.
            const auto time = [&](int pixel) { return (pixel - 50) * kMpp + 1.0 - offset; };
            EXPECT_NEAR(dlg.Params(0).t1, time(plot->Cursors()[0]), 1e-5);
            EXPECT_NEAR(dlg.Params(0).t2, time(plot->Cursors()[1]), 1e-5);
            EXPECT_EQ(d.transport[0].t1, dlg.Params(0).t1);
            EXPECT_EQ(dlg.DTPAKidneyTransportCursorPosText->text(),
                      CFormat("t1 = %.1f t2 = %.1f", double(dlg.Params(0).t1), double(dlg.Params(0).t2)));
            EXPECT_EQ(dlg.DTPAKidneyTransportSDFitText->text(), CFormat("SD.fit: %.0f", double(dlg.Params(0).sd)));
        }
    }
}

// The two transport modes: which dialog measures the uptake that drives the model, writes the
// corrected kidney curves and registers 78/79.
TEST_F(TransportDlgTest, BothTransportModes) {
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ws.SetIni("Renography", "kidneytransportcalmode", QString::number(mode));
        TProcesWindow* w = Processed();
        DTPARenographyData& d = *w->renodata;
        // The uptake dialog writes slots 17/18 and, in mode 0 only, registers 78/79.
        for (int k = 0; k < 2; ++k) w->registers->PutSPRegister(78 + k, QStringLiteral("before"));
        const RenoCurve marker = [] {
            RenoCurve c{};
            c.fill(3.0f);
            return c;
        }();
        d.WriteCurve(17, marker.data());
        {
            TDTPAKidneyUptakeDlg uptake(w, w->renodata, 0, *w->registers);
            Show(&uptake);
        }
        EXPECT_NE(Slot(d, 17), marker);
        EXPECT_EQ(w->registers->Register(78) == "before", mode != 0);

        // The transport dialog: in mode 0 it reads slot 17 and writes no register; with the mode
        // set it fits the Patlak line itself over (0, t1) on its first paint, writes slot 17, the
        // transport uptake and register 78, and moves the window's end with cursor 1.
        for (int k = 0; k < 2; ++k) w->registers->PutSPRegister(78 + k, QStringLiteral("before"));
        d.WriteCurve(17, marker.data());
        d.transport[0].transportUptake = 0.0f;
        {
            TDTPAKidneyTransportDlg dlg(w, w->renodata, 0, *w->registers);
            Show(&dlg);
            const double offset = d.uptake[0].kidneyPeakTime / 60.0;
            if (mode == 0) {
                EXPECT_EQ(Slot(d, 17), marker);
                EXPECT_EQ(w->registers->Register(78), "before");
                EXPECT_EQ(d.transport[0].transportUptake, 0.0f);
            } else {
                const int end = std::max(2, int((offset + dlg.Params(0).t1 - 1.0) * 6.0));
                EXPECT_EQ(dlg.PatlakWindow(0).start, 0);
                EXPECT_EQ(dlg.PatlakWindow(0).end, end);
                EXPECT_NE(Slot(d, 17), marker);
                EXPECT_GT(d.transport[0].transportUptake, 0.0f);
                EXPECT_NE(w->registers->Register(78), "before");
                const float uptake = d.transport[0].transportUptake;
                Drag(dlg.Plot(), dlg.Plot()->Cursors()[1], 520);
                const int c1 = dlg.Plot()->Cursors()[0];
                Drag(dlg.Plot(), c1, c1 + 40);
                ASSERT_EQ(dlg.Plot()->Cursors()[0], c1 + 40);
                EXPECT_EQ(dlg.PatlakWindow(0).end, std::max(2, int((dlg.Plot()->Cursors()[0] - 50) * kMpp * 6.0)));
                EXPECT_NE(d.transport[0].transportUptake, uptake);
            }
        }
        Close(w);
    }
    ws.SetIni("Renography", "kidneytransportcalmode", "0");
}

// A study without a second phase: with the transport mode set the dialog computes nothing and
// leaves registers 78 and 79 empty.
TEST_F(TransportDlgTest, StudyWithoutSecondPhaseComputesNothing) {
    ws.SetIni("Renography", "kidneytransportcalmode", "1");
    RenoPhantom p;
    p.frames = 60;
    TProcesWindow* w = Processed(p);
    DTPARenographyData& d = *w->renodata;
    for (int k = 0; k < 2; ++k) w->registers->PutSPRegister(78 + k, QStringLiteral("stale"));
    const auto transport = d.transport;
    {
        TDTPAKidneyTransportDlg dlg(w, w->renodata, 0, *w->registers);
        Show(&dlg);
        Drag(dlg.Plot(), dlg.Plot()->Cursors()[0], 60);
        EXPECT_EQ(dlg.DTPAKidneyTransportSDFitText->text(), "");
    }
    EXPECT_EQ(w->registers->Register(78), "");
    EXPECT_EQ(w->registers->Register(79), "");
    EXPECT_EQ(d.transport, transport);
    for (int slot : {25, 26, 33, 34}) EXPECT_EQ(Slot(d, slot), RenoCurve{}) << slot;
    ws.SetIni("Renography", "kidneytransportcalmode", "0");
}

// Each kidney is evaluated with its own second pelvic compartment, and closing stores each
// kidney's retention curve: one compartment (type 3) without a share of the second, two (type 13)
// with one.
TEST_F(TransportDlgTest, EachKidneyWithItsOwnSecondCompartment) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    d.transport[0].pelvis2Share = 0.0f;
    d.transport[0].pelvis2MTT = 0.05f;
    d.transport[1].pelvis2Share = 0.4f;
    d.transport[1].pelvis2MTT = 6.0f;
    {
        TDTPAKidneyTransportDlg dlg(w, w->renodata, 0, *w->registers);
        Show(&dlg);
        // The left kidney (painted first) did not lend its share to the right.
        EXPECT_EQ(d.transport[0].pelvis2Share, 0.0f);
        EXPECT_EQ(dlg.FractionPanel->TrackBar()->Value(), 0.0f);
        Choose(dlg.LeftKidneyRadio);
        EXPECT_FLOAT_EQ(dlg.FractionPanel->TrackBar()->Value(), 0.4f);
        Choose(dlg.RightKidneyRadio);
        // A share for the right kidney: its second MTT rises to 0.1 at once.
        dlg.FractionPanel->TrackBar()->SetValue(0.25f);
        EXPECT_FLOAT_EQ(d.transport[0].pelvis2Share, 0.25f);
        EXPECT_FLOAT_EQ(d.transport[0].pelvis2MTT, 0.1f);
        dlg.FractionPanel->TrackBar()->SetValue(0.0f);
        EXPECT_EQ(d.transport[0].pelvis2Share, 0.0f);
    }
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const renotransportparam& t = d.transport[size_t(k)];
        const RenoCurve retention = Slot(d, 33 + k);
        const double x0 = (60.0 - d.uptake[size_t(k)].kidneyPeakTime) / 60.0;
        for (int i : {0, 12, 30, 60, 119}) {
            const double expected = Retention(x0 + i / 6.0, t.fraction, t.t1, t.t2, t.pelvisMTT,
                                              k == 0 ? t.pelvisMTT : t.pelvis2MTT, k == 0 ? 0.0 : t.pelvis2Share);
            EXPECT_NEAR(retention[size_t(i)], expected, 1e-4) << i;
        }
        EXPECT_NE(Slot(d, 25 + k), RenoCurve{});
    }
}

// A kidney without uptake has no transport: no model is drawn or stored, no SD, no transit in
// the registers after "Review/reproces removal function".
TEST_F(TransportDlgTest, KidneyWithoutUptakeHasNoTransport) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    d.uptake[1].uptakeConstant = 0.0f;
    driver.selfrunning.removeAll("DTPAKidneyTransportDlg");
    driver.Next([](QDialog* dd) {
        auto* dlg = dynamic_cast<TDTPAKidneyTransportDlg*>(dd);
        ASSERT_TRUE(dlg);
        Choose(dlg->LeftKidneyRadio);
        EXPECT_EQ(dlg->CurrentKidney(), 1);
        EXPECT_EQ(dlg->Plot()->Curves().size(), 2u);  // the kidney and its background, no model
        EXPECT_EQ(dlg->DTPAKidneyTransportSDFitText->text(), "");
        QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
    });
    Click(w, "RenographyEditTransportFunctionMenu");
    EXPECT_EQ(driver.Seen().size(), 1);
    EXPECT_EQ(Slot(d, 26), RenoCurve{});
    EXPECT_EQ(Slot(d, 34), RenoCurve{});
    for (int n : {55, 57, 59, 61}) EXPECT_EQ(w->registers->Register(n), "") << n;
    for (int n : {54, 56, 58, 60}) EXPECT_FALSE(w->registers->Register(n).isEmpty()) << n;
}

// First processing, one timer step at a time: the right kidney's automatic fit, the left's,
// then the dialog closes (Exit does nothing meanwhile); closing stores what was fitted.
TEST_F(TransportDlgTest, FirstProcessingFitsRightThenLeftThenCloses) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    const RenoCurve zeros{};
    for (int slot : {25, 26, 33, 34}) d.WriteCurve(slot, zeros.data());
    for (auto& t : d.transport) t.t1 = t.t2 = t.fraction = 0.0f;
    {
        TDTPAKidneyTransportDlg dlg(w, w->renodata, 1, *w->registers, 100000, 100000);
        Show(&dlg);
        dlg.Timer->stop();
        dlg.StepTimer();
        EXPECT_GT(d.transport[0].t2, d.transport[0].t1);
        EXPECT_EQ(d.transport[1].t2, 0.0f);
        QTest::mouseClick(dlg.ExitButton, Qt::LeftButton);
        EXPECT_TRUE(dlg.isVisible());
        dlg.StepTimer();
        EXPECT_GT(d.transport[1].t2, d.transport[1].t1);
        dlg.StepTimer();
        EXPECT_FALSE(dlg.isVisible());
    }
    for (int slot : {25, 26, 33, 34}) EXPECT_NE(Slot(d, slot), zeros) << slot;
}

TEST_F(TransportDlgTest, LevenbergMarquardtWeights) {
    const auto w = LMTransitWeights();
    const std::pair<int, double> expected[] = {{0, 1.0},  {29, 1.0},           {30, 1.0},           {39, 1.0},
                                               {40, std::exp(-1.0)}, {49, std::exp(-1.0)}, {50, std::exp(-2.0)},
                                               {255, std::exp(-22.0)}};
    for (const auto& [i, v] : expected) EXPECT_FLOAT_EQ(w[size_t(i)], float(v)) << i;
}

// The hidden button fits t1, t2 and the pelvic MTT of the kidney shown; the cursors and the
// pelvic MTT track bar follow, and the fit of the first 60 points is no worse than before.
TEST_F(TransportDlgTest, HiddenButtonFitsTheTransitTimes) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    TDTPAKidneyTransportDlg dlg(w, w->renodata, 0, *w->registers);
    Show(&dlg);
    EXPECT_FALSE(dlg.LMoptimizationButton->isVisible());
    const auto residual = [&] {
        const RenoCurve kidney = Slot(d, 17);
        const auto wts = LMTransitWeights();
        double s = 0;
        for (int i = 0; i < 60; ++i) {
            const double r = (kidney[size_t(i)] - dlg.Model(0)[size_t(i)]) * wts[size_t(i)];
            s += r * r;
        }
        return s;
    };
    // Away from the fit first.
    dlg.PelvisMTTPanel->TrackBar()->SetValue(dlg.PelvisMTTPanel->TrackBar()->Max());
    const TDTPAKidneyTransportDlg::Parameters before = dlg.Params(0);
    const double before2 = residual();
    dlg.LMoptimizationButton->click();
    const TDTPAKidneyTransportDlg::Parameters& after = dlg.Params(0);
    EXPECT_NE(after.pelvisMTT, before.pelvisMTT);
    EXPECT_EQ(after.fraction, before.fraction);
    EXPECT_LE(residual(), before2);
    EXPECT_EQ(dlg.Plot()->Cursors(), (std::vector<int>{dlg.TimePixel(0, after.t1), dlg.TimePixel(0, after.t2)}));
    EXPECT_EQ(dlg.PelvisMTTPanel->TrackBar()->Value(), std::clamp(after.pelvisMTT, dlg.PelvisMTTPanel->TrackBar()->Min(),
                                                                  dlg.PelvisMTTPanel->TrackBar()->Max()));
    EXPECT_EQ(d.transport[0].t1, after.t1);
}

// "Review/reproces uptake function": the uptake, transport and circulation dialogs in this
// order; then the registers, the curve datasets and the result dataset. "Review/reproces
// removal function": the transport dialog alone. Both are recorded.
TEST_F(TransportDlgTest, ReviewsFromTheMenu) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    for (const char* name : {"DTPAKidneyUptakeDlg", "DTPAKidneyTransportDlg", "DTPAKidneyCirculationDlg"})
        driver.selfrunning.removeAll(name);
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {QStringLiteral(";Reno")};
    driver.ClearSeen();
    driver.Next([](QDialog* dd) {
        auto* dlg = dynamic_cast<TDTPAKidneyUptakeDlg*>(dd);
        ASSERT_TRUE(dlg);
        Drag(dlg->Plot(), dlg->Plot()->Cursors()[1], dlg->Plot()->Cursors()[1] + 30);
        QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
    });
    Click(w, "RenographyEditUptakeFunctionMenu");
    ASSERT_EQ(driver.Seen().size(), 3);
    EXPECT_TRUE(driver.Seen()[0].contains("Uptake"));
    EXPECT_TRUE(driver.Seen()[1].contains("Transport"));
    EXPECT_TRUE(driver.Seen()[2].contains("Circulation"));
    EXPECT_EQ(w->registers->Register(50), CFormat("%.3f", double(d.uptake[0].uptakeConstant)));
    EXPECT_EQ(w->registers->Register(44).toDouble(),
              std::round(100.0 * d.uptake[0].uptakeConstant / (d.uptake[0].uptakeConstant + d.uptake[1].uptakeConstant)));
    auto again = Analysis(d.studyID);
    EXPECT_EQ(again->windows.uptakeWindow, d.windows.uptakeWindow);
    EXPECT_EQ(again->uptake, d.uptake);

    driver.ClearSeen();
    Click(w, "RenographyEditTransportFunctionMenu");
    ASSERT_EQ(driver.Seen().size(), 1);
    EXPECT_TRUE(driver.Seen()[0].contains("Transport"));
    s.protcreat = 0;
    EXPECT_EQ(s.newprotocoltext, (QStringList{";Reno", "5002;Review/reproces uptake function",
                                              "5003;Review/reproces removal function"}));
}

// The second phase's curves hold counts per 10-second frame; the uptake and transport dialogs
// draw them in counts per second, as the report numbers its renogram, so that one curve reads the
// same in all three. The stored curves keep their counts per frame.
TEST_F(TransportDlgTest, UptakeAndTransportDialogsPlotCountsPerSecond) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    const RenoCurve kidney = Slot(d, 17);
    const RenoCurve stored25 = Slot(d, 25);
    for (const char* name : {"DTPAKidneyUptakeDlg", "DTPAKidneyTransportDlg", "DTPAKidneyCirculationDlg"})
        driver.selfrunning.removeAll(name);
    const int top = d.FitPoints();
    float M = 0.0f;
    for (int i = 0; i < top; ++i) M = std::max(M, kidney[size_t(i)]);
    ASSERT_GT(M, 1000.0f);  // counts per frame in the thousands
    const auto check = [&](RenoPlotDialog* dlg, const char* which) {
        SCOPED_TRACE(which);
        ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !dlg->Plot()->Curves().empty(); })) << "the kidney curve drawn";
        const PlotCurve& c = dlg->Plot()->Curves().front();
        EXPECT_EQ(c.colour, 0xFF008000u);  // the right kidney
        for (const int i : {6, 30, 90})
            EXPECT_NEAR(c.y[size_t(i)], kidney[size_t(i)] / 10.0f, 1e-3f * kidney[size_t(i)]) << i;
        EXPECT_NEAR(dlg->Plot()->YAxis().maximum, M / 10.0f, 1e-3f * M);
        EXPECT_EQ(dlg->Plot()->YAxis().title, "cps phase 2");
        QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
    };
    driver.Next([&](QDialog* dd) { check(dynamic_cast<TDTPAKidneyUptakeDlg*>(dd), "uptake"); });
    driver.Next([&](QDialog* dd) { check(dynamic_cast<TDTPAKidneyTransportDlg*>(dd), "transport"); });
    driver.Next([](QDialog* dd) { QTest::mouseClick(dynamic_cast<RenoPlotDialog*>(dd)->ExitButton, Qt::LeftButton); });
    driver.ClearSeen();
    Click(w, "RenographyEditUptakeFunctionMenu");
    ASSERT_EQ(driver.Seen().size(), 3);
    // What the fits use and the result dataset holds stays in counts per frame.
    EXPECT_EQ(Slot(d, 17), kidney);
    for (int i = 0; i < 120; ++i) ASSERT_NEAR(Slot(d, 25)[size_t(i)], stored25[size_t(i)], 1e-3f * M) << i;
}

// A curve slot the review's dialog could not write is told, and the review is not recorded,
// whether or not the review stores the curve datasets after it.
TEST_F(TransportDlgTest, AReviewWhoseDialogCouldNotWriteItsCurvesIsToldAndNotRecorded) {
    const std::pair<const char*, const char*> reviews[] = {
        {"RenographyEditTransportFunctionMenu", "DTPAKidneyTransportDlg"},
        {"RenographyEditCirculationFunctionMenu", "DTPAKidneyCirculationDlg"}};
    TProcesWindow* w = Processed();
    for (const auto& [item, dialog] : reviews) {
        SCOPED_TRACE(item);
        // The result the analysis reads: each publication opens it anew.
        const int fd = w->renodata->fd();
        driver.selfrunning.removeAll(QLatin1String(dialog));
        // While the dialog is open its writes go to a descriptor that takes none; the file is
        // back once the dialog is gone.
        driver.Next([fd](QDialog* dd) {
            auto* dlg = dynamic_cast<RenoPlotDialog*>(dd);
            ASSERT_TRUE(dlg);
            const int kept = ::dup(fd);
            const int readOnly = ::open("/dev/null", O_RDONLY);
            ::dup2(readOnly, fd);
            ::close(readOnly);
            QObject::connect(dlg, &QObject::destroyed, [fd, kept] {
                ::dup2(kept, fd);
                ::close(kept);
            });
            QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
        });
        ProtocolState& s = protocolstate();
        s.protcreat = 1;
        s.newprotocoltext = {QStringLiteral(";Reno")};
        MessageCapture messages;
        Click(w, item);
        s.protcreat = 0;
        EXPECT_EQ(driver.Seen().size(), 1);
        driver.ClearSeen();
        EXPECT_EQ(messages.Messages(), QStringList{"The renography curves could not be written into DTPA reno/data"});
        EXPECT_EQ(s.newprotocoltext, QStringList{";Reno"});
        EXPECT_FALSE(w->renodata->TakeWriteError());
    }
}

}  // namespace
}  // namespace scint::renotest
