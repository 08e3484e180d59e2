// The kidney circulation dialog: the t1 and t2 cursors dragged with the real mouse against their
// bounds (t1 before the window start, t2 more than 20 pixels after it) at two display sizes, the
// track bars' ranges and limits dialog, the first-processing steps and what closing stores, and
// "Review/reproces vascular function" through the Renography menu.
#include "renodlg_fixture.h"

#include "platform/floattrackbar.h"
#include "platform/numbers.h"
#include "platform/setextractionlimitsdlg.h"
#include "platform/trackbarpanel.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "renography/renocirculationdlg.h"
#include "display/reportpanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace scint::renotest {
namespace {

constexpr double kSpp = 60.0 / 479.0;

class CirculationDlgTest : public RenoDialogTest {
protected:
    // "Review/reproces vascular function" through the menu, left by Exit: the plasma flow's
    // label the dialog showed for the right kidney.
    QString ReviewedRpfText(TProcesWindow* w) {
        driver.selfrunning.removeAll("DTPAKidneyCirculationDlg");
        QString shown;
        driver.Next([&shown](QDialog* dd) {
            auto* dlg = dynamic_cast<TDTPAKidneyCirculationDlg*>(dd);
            ASSERT_TRUE(dlg);
            shown = dlg->DTPAKidneyCirculationRPFText->text();
            QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
        });
        Click(w, "RenographyEditCirculationFunctionMenu");
        return shown;
    }
};

TEST_F(CirculationDlgTest, CursorsKeepTheirBoundsAtEveryDisplaySize) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    d.circulation[0].fitStart = 12;
    d.circulation[0].fitEnd = 30;
    d.circulation[0].delay = 6.0f;
    for (const double scale : {1.0, 1.6}) {
        SCOPED_TRACE(scale);
        TDTPAKidneyCirculationDlg dlg(w, w->renodata, 0);
        Show(&dlg, scale);
        RenoCurvePlot* plot = dlg.Plot();
        const int marker = TDTPAKidneyCirculationDlg::SecondPixel(12);
        ASSERT_EQ(dlg.Marker(), marker);
        const CursorDrag cases[] = {
            {"t1 onto the window start", 0, marker, false},      {"t1 just before it", 0, marker - 1, true},
            {"t1 left of the axis", 0, 49, false},               {"t1 to the axis start", 0, 50, true},
            {"t1 into the rise", 0, 90, true},                   {"t2 20 pixels after the start", 1, marker + 20, false},
            {"t2 21 pixels after the start", 1, marker + 21, true}, {"t2 past the axis", 1, 530, false},
            {"t2 to the last axis pixel", 1, 529, true},         {"t2 back to 35 s", 1, 330, true},
        };
        for (const CursorDrag& c : cases) {
            SCOPED_TRACE(c.what);
            const renocircparam record = d.circulation[0];
            ASSERT_TRUE(ExpectDrag(plot, c));
            EXPECT_LT(plot->Cursors()[0], marker);
            EXPECT_GT(plot->Cursors()[1], marker + 20);
            if (!c.accepted) {
                EXPECT_EQ(d.circulation[0], record);
                continue;
            }
            // t1 is the model's delay in seconds, t2 the fit window's last whole second; the other
            // stays as it was.
            if (c.cursor == 0) {
                EXPECT_FLOAT_EQ(d.circulation[0].delay, float((c.target - 50) * kSpp));
                EXPECT_EQ(d.circulation[0].fitEnd, record.fitEnd);
            } else {
                EXPECT_EQ(d.circulation[0].fitEnd, int((c.target - 50) * kSpp));
                EXPECT_EQ(d.circulation[0].delay, record.delay);
            }
            EXPECT_EQ(dlg.DTPAKidneyCirculationCurPosText->text(),
                      CFormat("t1 = %.1f t2 = %.0f", double(d.circulation[0].delay), double(d.circulation[0].fitEnd)));
            // The plasma flow, or (a short window's fit describing no kidney) the reason there is
            // none, as the report gives it.
            EXPECT_EQ(dlg.DTPAKidneyCirculationRPFText->text(),
                      d.PlasmaFlowDetermined(0)
                          ? CFormat("RPF: %.0f ml/min ( SD: %.1f %% )", double(d.uptake[0].gfrByFraction),
                                    double(d.uptake[0].gfrByFractionError) * 100.0 / d.uptake[0].gfrByFraction)
                          : "RPF: not determined (" + d.CirculationNotDescribed(0) + ")");
        }
    }
}

// The track bars' maxima: 8 and 16 s when nothing is stored, else twice the larger kidney's
// value; choosing a kidney makes them twice its own values, at least 8 s. (A kidney never fitted
// is shown, and kept, at the fit's start values: plateau 3 s, tail 5 s.)
TEST_F(CirculationDlgTest, TrackBarRangesFollowTheStoredParameters) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    struct Case {
        float plateau[2], tail[2];
        float delayMax, mttMax;        // when the dialog opens
        float delayLeft, mttLeft;      // after choosing the left kidney
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}, 8.0f, 16.0f, 8.0f, 10.0f},
        {{3, 5}, {6, 2}, 10.0f, 12.0f, 10.0f, 8.0f},
        {{1, 2}, {9, 7}, 4.0f, 18.0f, 8.0f, 14.0f},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 2; ++k) {
            d.circulation[size_t(k)].plateau = c.plateau[k];
            d.circulation[size_t(k)].tailTime = c.tail[k];
        }
        TDTPAKidneyCirculationDlg dlg(w, w->renodata, 0);
        EXPECT_EQ(dlg.DelayPanel->TrackBar()->Max(), c.delayMax);
        EXPECT_EQ(dlg.CapMTTPanel->TrackBar()->Max(), c.mttMax);
        EXPECT_EQ(dlg.DelayPanel->MaxLabel()->text(), FormatFloatPicture("#0.0", c.delayMax));
        Show(&dlg);
        Choose(dlg.LeftKidneyRadio);
        ASSERT_EQ(dlg.CurrentKidney(), 1);
        EXPECT_EQ(dlg.DelayPanel->TrackBar()->Max(), c.delayLeft);
        EXPECT_EQ(dlg.CapMTTPanel->TrackBar()->Max(), c.mttLeft);
        EXPECT_EQ(dlg.DelayPanel->TrackBar()->Value(), c.plateau[1] != 0 ? c.plateau[1] : 3.0f);
        EXPECT_EQ(dlg.CapMTTPanel->TrackBar()->Value(), c.tail[1] != 0 ? c.tail[1] : 5.0f);
        EXPECT_EQ(d.circulation[1].plateau, dlg.DelayPanel->TrackBar()->Value());
    }
}

// A track bar move evaluates the model with it at once; the limits dialog of a double click sets
// the range on Ok and leaves it on Cancel.
TEST_F(CirculationDlgTest, TrackBarsAndTheirLimits) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    TDTPAKidneyCirculationDlg dlg(w, w->renodata, 0);
    Show(&dlg);
    const RenoCurve model = dlg.Model(0);
    FloatTrackBar* delay = dlg.DelayPanel->TrackBar();
    delay->Slider()->setValue(delay->Slider()->value() + 100);
    EXPECT_EQ(d.circulation[0].plateau, delay->Value());
    EXPECT_NE(dlg.Model(0), model);
    EXPECT_EQ(dlg.DelayPanel->ValueLabel()->text(), FormatFloatPicture("#0.0", delay->Value()));

    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        const float min = delay->Min(), max = delay->Max();
        QString caption;
        driver.Next([&](QDialog* dd) {
            auto* limits = dynamic_cast<TSetExtractionLimitsDlg*>(dd);
            ASSERT_TRUE(limits);
            caption = limits->windowTitle();
            limits->SetTxtractionLimitsMaxEdit->setText("12");
            limits->SetTxtractionLimitsMinEdit->setText("1");
            QTest::mouseClick(ok ? limits->OkButton : limits->CancelButton, Qt::LeftButton);
        });
        QTest::mouseDClick(dlg.DelayPanel->MaxLabel(), Qt::LeftButton);
        EXPECT_EQ(caption, "Set delay limits in sec");
        EXPECT_EQ(delay->Min(), ok ? 1.0f : min);
        EXPECT_EQ(delay->Max(), ok ? 12.0f : max);
        EXPECT_EQ(dlg.DelayPanel->MaxLabel()->text(), FormatFloatPicture("#0.0", delay->Max()));
        EXPECT_EQ(dlg.DelayPanel->MinLabel()->text(), FormatFloatPicture("#0.0", delay->Min()));
    }
    driver.Next([&](QDialog* dd) {
        EXPECT_EQ(dd->windowTitle(), "Set capillary MTT limits in sec");
        dd->reject();
    });
    QTest::mouseDClick(dlg.CapMTTPanel->MinLabel(), Qt::LeftButton);
}

// Opening a review and leaving it changes none of the parameters the user sets: delay, plateau,
// tail time and fit window. (The model's least-squares height is evaluated again.)
TEST_F(CirculationDlgTest, ReviewLeftAsItCameChangesNoParameter) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    const auto set = [](const renocircparam& c) { return std::tuple(c.fitStart, c.fitEnd, c.delay, c.plateau, c.tailTime); };
    const auto circulation = d.circulation;
    {
        TDTPAKidneyCirculationDlg dlg(w, w->renodata, 0);
        Show(&dlg);
        Choose(dlg.LeftKidneyRadio);
        Choose(dlg.RightKidneyRadio);
        dlg.repaint();
        QTest::mouseClick(dlg.ExitButton, Qt::LeftButton);
        EXPECT_FALSE(dlg.isVisible());
    }
    for (int k = 0; k < 2; ++k) EXPECT_EQ(set(d.circulation[size_t(k)]), set(circulation[size_t(k)])) << k;
}

// First processing: the right kidney's automatic fit, the left's, then the dialog closes; Exit
// closes it early too, and closing stores the curves of the kidneys fitted (slots 97/98 and
// 105/106) and of no other.
TEST_F(CirculationDlgTest, FirstProcessingFitsRightThenLeftAndStoresWhatItFitted) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    RenoCurve marker{};
    marker.fill(7.0f);
    for (const bool exitEarly : {false, true}) {
        SCOPED_TRACE(exitEarly);
        for (int slot : {97, 98, 105, 106}) d.WriteCurve(slot, marker.data());
        for (auto& c : d.circulation) c.plateau = c.tailTime = 0.0f;
        {
            TDTPAKidneyCirculationDlg dlg(w, w->renodata, 1, 100000, 100000);
            Show(&dlg);
            EXPECT_FALSE(dlg.Plot()->CursorsVisible());
            dlg.Timer->stop();
            dlg.StepTimer();
            EXPECT_GT(d.circulation[0].plateau, 0.0f);
            EXPECT_EQ(d.circulation[1].plateau, 0.0f);
            EXPECT_EQ(dlg.DTPAKidneyCirculationRPFText->text(),
                      CFormat("RPF: %.0f ml/min ( SD: %.1f %% )", double(d.uptake[0].gfrByFraction),
                              double(d.uptake[0].gfrByFractionError) * 100.0 / d.uptake[0].gfrByFraction));
            if (exitEarly) {
                QTest::mouseClick(dlg.ExitButton, Qt::LeftButton);
            } else {
                dlg.StepTimer();
                EXPECT_GT(d.circulation[1].plateau, 0.0f);
                dlg.StepTimer();
            }
            EXPECT_FALSE(dlg.isVisible());
        }
        EXPECT_NE(Slot(d, 97), marker);
        EXPECT_NE(Slot(d, 105), marker);
        EXPECT_EQ(Slot(d, 98) != marker, !exitEarly);
        EXPECT_EQ(Slot(d, 106) != marker, !exitEarly);
        // The first-pass retention is the impulse response: 1 on its plateau, below it after.
        const renocircparam& c = d.circulation[0];
        const RenoCurve retention = Slot(d, 105);
        for (int i = 0; i < kRenoPhase1Frames; ++i) {
            if (i > c.delay && i <= c.delay + c.plateau) {
                EXPECT_FLOAT_EQ(retention[size_t(i)], 1.0f) << i;
            }
            if (i > c.delay + c.plateau) {
                EXPECT_LT(retention[size_t(i)], 1.0f) << i;
            }
        }
        EXPECT_GT(retention[size_t(int(c.delay) + 1)], 0.0f);
    }
}

// "Review/reproces vascular function": the dialog, then the registers and the result dataset
// (which a new analysis reads back); the step is recorded.
TEST_F(CirculationDlgTest, ReviewFromTheMenuStoresRegistersAndResults) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    driver.selfrunning.removeAll("DTPAKidneyCirculationDlg");
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {QStringLiteral(";Reno")};
    driver.Next([](QDialog* dd) {
        auto* dlg = dynamic_cast<TDTPAKidneyCirculationDlg*>(dd);
        ASSERT_TRUE(dlg);
        Drag(dlg->Plot(), dlg->Plot()->Cursors()[0], dlg->Plot()->Cursors()[0] - 8);
        QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
    });
    const renouptakeparam leftBefore = d.uptake[1];
    const float rightSdBefore = d.uptake[0].gfrByFractionError;
    Click(w, "RenographyEditCirculationFunctionMenu");
    s.protcreat = 0;
    EXPECT_EQ(driver.Seen().size(), 1);
    EXPECT_EQ(s.newprotocoltext, (QStringList{";Reno", "5004;Review/reproces vascular function"}));
    EXPECT_EQ(w->registers->Register(62), CFormat("%.2f", double(d.circulation[0].delay)));
    auto again = Analysis(d.studyID);
    EXPECT_EQ(again->circulation, d.circulation);
    EXPECT_EQ(again->uptake, d.uptake);
    // The moved kidney's plasma-flow SD was computed anew on leaving, from the parameters the user
    // set: computing it again from the stored result gives the same; the other kidney's stays.
    EXPECT_NE(d.uptake[0].gfrByFractionError, rightSdBefore);
    again->CirculationUncertainty(0);
    EXPECT_EQ(again->uptake[0].gfrByFractionError, d.uptake[0].gfrByFractionError);
    EXPECT_EQ(again->circulation[0].scaleError, d.circulation[0].scaleError);
    EXPECT_EQ(d.uptake[1], leftBefore);
    RenoCurve model{};
    again->ReadCurve(97, model.data());
    EXPECT_NE(model, RenoCurve{});
}

// A result whose circulation fit rests on delay 0 was stored by an earlier rule without a plasma
// flow (its height, flow and SD 0), which today's rules would show. Opened again, the report placed
// by "Total report" and "Review/reproces vascular function" both leave it blank and say why, and
// leaving the dialog by Exit stores nothing of a flow (before, the dialog showed the flow of that
// fit and stored it, and the report printed it after). Moving t1 is a change of the fit: its
// plasma flow and SD are stored then, and the report prints them.
TEST_F(CirculationDlgTest, AnEarlierResultWithoutAFlowKeepsItUntilTheFitIsChanged) {
    TProcesWindow* w = Processed();
    const QString study = w->renodata->studyID;
    Close(w);
    {
        auto earlier = Analysis(study);
        earlier->circulation[0].delay = 0.0f;
        earlier->circulation[0].scale = earlier->circulation[0].scaleError = 0.0f;
        renouptakeparam& u = earlier->uptake[0];
        u.rpf = u.gfrByFraction = u.gfrByFractionError = u.filtrationFraction = 0.0f;
        ASSERT_TRUE(earlier->WriteData());
    }
    const auto stored = Analysis(study);
    const QString why = QStringLiteral("stored without a plasma flow");
    TProcesWindow* again = OpenReno(study);
    DTPARenographyData& d = *again->renodata;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "opened" : "after the dialog left by Exit");
        Click(again, "RenographyTotalReportMenu");
        const auto cells = d.ReportCells(1);
        EXPECT_TRUE(CellText(cells, 4, RenoReportCell::Right).isEmpty());
        EXPECT_TRUE(CellText(cells, 5, RenoReportCell::Right).isEmpty());
        EXPECT_TRUE(CellText(cells, kRenoReportNoteRow, RenoReportCell::Caption)
                        .contains("Circulation fit of the right kidney not determined (" + why + ")"))
            << qPrintable(CellText(cells, kRenoReportNoteRow, RenoReportCell::Caption));
        EXPECT_EQ(ReviewedRpfText(again), "RPF: not determined (" + why + ")");
        EXPECT_EQ(driver.Seen().size(), 1);
        driver.ClearSeen();
        // What was stored stays: the flow, its height, the plasma flow and filtration fraction.
        const auto now = Analysis(study);
        EXPECT_EQ(now->uptake[0], stored->uptake[0]);
        EXPECT_EQ(now->circulation[0].scale, 0.0f);
        EXPECT_EQ(d.uptake[0], stored->uptake[0]);
    }
    // The user moves t1: the fit changed, and its flow is stored with its SD.
    driver.selfrunning.removeAll("DTPAKidneyCirculationDlg");
    driver.Next([](QDialog* dd) {
        auto* dlg = dynamic_cast<TDTPAKidneyCirculationDlg*>(dd);
        ASSERT_TRUE(dlg);
        Drag(dlg->Plot(), dlg->Plot()->Cursors()[0], dlg->Plot()->Cursors()[0] + 8);
        QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
    });
    Click(again, "RenographyEditCirculationFunctionMenu");
    ASSERT_TRUE(d.PlasmaFlowDetermined(0)) << qPrintable(d.CirculationNotDescribed(0));
    EXPECT_GT(d.circulation[0].delay, 0.0f);
    EXPECT_GT(d.uptake[0].gfrByFractionError, 0.0f);
    EXPECT_EQ(Analysis(study)->uptake[0], d.uptake[0]);
    Click(again, "RenographyTotalReportMenu");
    const QString flow = CellText(d.ReportCells(1), 4, RenoReportCell::Right);
    EXPECT_NEAR(flow.chopped(flow.endsWith('*') ? 1 : 0).toDouble(), d.uptake[0].gfrByFraction, 0.05 + 1e-3 * d.uptake[0].gfrByFraction);
    EXPECT_EQ(flow.endsWith('*'), d.PlasmaFlowUncertain(0));
}

// Values set in the dialog stay where the fit may go: a "Delay:" (plateau) track bar whose
// limits the user widened to -5 .. 60 s, moved to its top, takes the fit window less the
// capillary MTT, and to its bottom the model's 0.2 s floor; the track bar shows what the model
// took and a line under the plot says why. A t2 cursor that shortens the window below plateau +
// tail time takes both down with it. A value inside the bounds is taken as set, without the line.
TEST_F(CirculationDlgTest, ValuesSetStayInsideTheModel) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    TDTPAKidneyCirculationDlg dlg(w, w->renodata, 0);
    Show(&dlg);
    ASSERT_EQ(dlg.CurrentKidney(), 0);
    renocircparam& c = d.circulation[0];
    FloatTrackBar* delay = dlg.DelayPanel->TrackBar();
    driver.Next([](QDialog* dd) {
        auto* limits = dynamic_cast<TSetExtractionLimitsDlg*>(dd);
        ASSERT_TRUE(limits);
        limits->SetTxtractionLimitsMaxEdit->setText("60");
        limits->SetTxtractionLimitsMinEdit->setText("-5");
        QTest::mouseClick(limits->OkButton, Qt::LeftButton);
    });
    QTest::mouseDClick(dlg.DelayPanel->MaxLabel(), Qt::LeftButton);
    ASSERT_EQ(delay->Max(), 60.0f);
    ASSERT_EQ(delay->Min(), -5.0f);
    const double window = c.fitEnd - c.fitStart + 1;
    const float tail = c.tailTime;
    ASSERT_LT(tail + 1.0, window);

    delay->Slider()->setValue(delay->Slider()->maximum());
    EXPECT_FLOAT_EQ(c.plateau, float(window) - tail);
    EXPECT_EQ(c.tailTime, tail);
    EXPECT_EQ(delay->Value(), c.plateau);
    EXPECT_EQ(dlg.DelayPanel->ValueLabel()->text(), FormatFloatPicture("#0.0", c.plateau));
    const QString kept = CFormat(
        "Kept within the model: delay and capillary MTT from 0.2 s, together at most the fit window (%.0f s)", window);
    EXPECT_EQ(dlg.DTPAKidneyCirculationBoundText->text(), kept);
    // The report prints the vascular transit of what the model took: the window's length.
    EXPECT_LE(double(c.plateau) + c.tailTime, window + 1e-4);

    delay->Slider()->setValue(delay->Slider()->minimum());
    EXPECT_FLOAT_EQ(c.plateau, 0.2f);
    EXPECT_EQ(delay->Value(), 0.2f);
    EXPECT_EQ(dlg.DTPAKidneyCirculationBoundText->text(), kept);

    delay->SetValue(3.0f);
    EXPECT_FLOAT_EQ(c.plateau, 3.0f);
    EXPECT_TRUE(dlg.DTPAKidneyCirculationBoundText->text().isEmpty());

    // The capillary MTT far beyond the window, then t2 pulled in: both shortened within it.
    FloatTrackBar* mtt = dlg.CapMTTPanel->TrackBar();
    mtt->SetRange(0.0f, 100.0f);
    mtt->SetValue(100.0f);
    EXPECT_FLOAT_EQ(c.tailTime, float(window) - 3.0f);
    EXPECT_EQ(mtt->Value(), c.tailTime);
    const int t2 = TDTPAKidneyCirculationDlg::SecondPixel(c.fitStart + 5.5);
    Drag(dlg.Plot(), dlg.Plot()->Cursors()[1], t2);
    ASSERT_EQ(c.fitEnd, c.fitStart + 5);
    EXPECT_LE(double(c.plateau) + c.tailTime, 6.0 + 1e-4);
    EXPECT_GE(c.plateau, 0.2f);
    EXPECT_GE(c.tailTime, 0.2f);
    EXPECT_EQ(delay->Value(), c.plateau);
    EXPECT_EQ(mtt->Value(), c.tailTime);
    EXPECT_EQ(dlg.DTPAKidneyCirculationBoundText->text(),
              "Kept within the model: delay and capillary MTT from 0.2 s, together at most the fit window (6 s)");
}

// A study whose kidney ROIs hold 30 % of the blood's counts, without background ROIs, noise-free
// (not the model's first pass), processed through the menu: the report placed by "Total report"
// leaves both plasma flows, their filtration fractions and vascular transits and the relative
// plasma flow blank, its note giving each kidney's reason, and the registers hold no plasma flow;
// "Review/reproces vascular function" shows each kidney's reason, the same, instead of a number.
TEST_F(CirculationDlgTest, DialogAndReportGiveTheSameVerdict) {
    RenoPhantom p;
    p.vessels = 0.3;
    for (auto& k : p.circulation) k.height = 0.0;
    TProcesWindow* w = Processed(p);
    DTPARenographyData& d = *w->renodata;
    Click(w, "RenographyTotalReportMenu");
    ASSERT_TRUE(w->displaymanager->Entry(1));
    ASSERT_TRUE(dynamic_cast<DTPAReportPanel*>(w->displaymanager->Entry(1)->object.get()));
    const auto cells = d.ReportCells(1);
    QString why[2];
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(d.PlasmaFlowDetermined(k));
        why[k] = d.CirculationNotDescribed(k);
        EXPECT_FALSE(why[k].isEmpty());
        for (const int row : {3, 4, 5, 6}) EXPECT_TRUE(CellText(cells, row, RenoReportCell::Right + k).isEmpty()) << row;
        EXPECT_TRUE(CellText(cells, kRenoReportNoteRow, RenoReportCell::Caption)
                        .contains(QStringLiteral("Circulation fit of the %1 kidney not determined (%2)")
                                      .arg(k == 0 ? "right" : "left", why[k])));
        EXPECT_TRUE(w->registers->Register(52 + k).isEmpty());
    }
    std::printf("blood 30 %% in the kidney ROIs, noise-free: %s\n",
                qPrintable(CellText(cells, kRenoReportNoteRow, RenoReportCell::Caption)));
    driver.selfrunning.removeAll("DTPAKidneyCirculationDlg");
    QString shown[2];
    driver.Next([&shown](QDialog* dd) {
        auto* dlg = dynamic_cast<TDTPAKidneyCirculationDlg*>(dd);
        ASSERT_TRUE(dlg);
        shown[0] = dlg->DTPAKidneyCirculationRPFText->text();
        Choose(dlg->LeftKidneyRadio);
        shown[1] = dlg->DTPAKidneyCirculationRPFText->text();
        QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
    });
    Click(w, "RenographyEditCirculationFunctionMenu");
    ASSERT_EQ(driver.Seen().size(), 1);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(shown[k], "RPF: not determined (" + why[k] + ")") << k;
}

// A kidney whose stored fit describes none (a response without a wash-out, its tail time 0.2 s)
// shows the reason and no SD in "Review/reproces vascular function". A capillary MTT of 5 s set
// on its track bar gives a plasma flow whose SD is not known until the dialog closes: the label
// says so rather than an SD of 0. Closing computes it; the large results table placed by "Total
// report" prints that flow with the mark its SD and band give, and the dialog opened again shows
// the SD.
TEST_F(CirculationDlgTest, AValueSetAfterABlankShowsNoSdUntilItIsKnown) {
    TProcesWindow* w = Processed();
    DTPARenographyData& d = *w->renodata;
    renocircparam& c = d.circulation[0];
    renouptakeparam& u = d.uptake[0];
    c.tailTime = 0.2f;
    c.scale = c.scaleError = 0.0f;
    u.rpf = u.gfrByFraction = u.gfrByFractionError = u.filtrationFraction = 0.0f;
    ASSERT_FALSE(d.PlasmaFlowDetermined(0));
    ASSERT_EQ(d.CirculationNotDescribed(0), "no wash-out (capillary MTT 0.2 s, below 2.0 s)");
    driver.selfrunning.removeAll("DTPAKidneyCirculationDlg");
    QString blank, set;
    driver.Next([&](QDialog* dd) {
        auto* dlg = dynamic_cast<TDTPAKidneyCirculationDlg*>(dd);
        ASSERT_TRUE(dlg);
        blank = dlg->DTPAKidneyCirculationRPFText->text();
        dlg->CapMTTPanel->TrackBar()->SetValue(5.0f);
        set = dlg->DTPAKidneyCirculationRPFText->text();
        QTest::mouseClick(dlg->ExitButton, Qt::LeftButton);
    });
    Click(w, "RenographyEditCirculationFunctionMenu");
    ASSERT_EQ(driver.Seen().size(), 1);
    EXPECT_EQ(blank, "RPF: not determined (no wash-out (capillary MTT 0.2 s, below 2.0 s))");
    EXPECT_EQ(c.tailTime, 5.0f);
    ASSERT_TRUE(d.PlasmaFlowDetermined(0)) << qPrintable(d.CirculationNotDescribed(0));
    EXPECT_EQ(set, CFormat("RPF: %.0f ml/min ( SD not known )", double(u.gfrByFraction)));
    // Closing gave the flow its SD, which the report's mark follows.
    EXPECT_GT(u.gfrByFractionError, 0.0f);
    Click(w, "RenographyTotalReportMenu");
    const auto cells = d.ReportCells(1);
    const QString flow = CellText(cells, 4, RenoReportCell::Right);
    EXPECT_NEAR(flow.chopped(flow.endsWith('*') ? 1 : 0).toDouble(), u.gfrByFraction, 0.05 + 1e-3 * u.gfrByFraction);
    EXPECT_EQ(flow.endsWith('*'), d.PlasmaFlowUncertain(0));
    EXPECT_EQ(ReviewedRpfText(w), CFormat("RPF: %.0f ml/min ( SD: %.1f %% )", double(u.gfrByFraction),
                             double(u.gfrByFractionError) * 100.0 / u.gfrByFraction));
}

// A result stored by an earlier version has plasma flows without their SD. Opened in a window, it
// has them from the resamples of its stored fit (as a review would store them), and its file is
// not written for that; the report placed through the menu marks the flows as their SDs say.
TEST_F(CirculationDlgTest, AnEarlierResultGetsItsSdWhenRead) {
    TProcesWindow* w = Processed();
    const QString study = w->renodata->studyID;
    const QString name = w->renodata->DTPAdatasetname;
    Close(w);
    {
        // As the earlier version stored it.
        auto earlier = Analysis(study);
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(earlier->PlasmaFlowDetermined(k));
            earlier->uptake[size_t(k)].gfrByFractionError = 0.0f;
            earlier->circulation[size_t(k)].scaleError = 0.0f;
        }
        ASSERT_TRUE(earlier->WriteData());
    }
    const QByteArray stored = DatasetBytes(study, name);
    TProcesWindow* again = OpenReno(study);
    DTPARenographyData& d = *again->renodata;
    EXPECT_EQ(DatasetBytes(study, name), stored);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(d.uptake[size_t(k)].gfrByFractionError, 0.0f);
        EXPECT_GT(d.circulation[size_t(k)].scaleError, 0.0f);
        // What the stored fit's resamples give, as a review computes them.
        const renouptakeparam read = d.uptake[size_t(k)];
        d.uptake[size_t(k)].gfrByFractionError = 0.0f;
        d.CirculationUncertainty(k);
        EXPECT_EQ(d.uptake[size_t(k)], read);
    }
    Click(again, "RenographyTotalReportMenu");
    const auto cells = d.ReportCells(1);
    for (int k = 0; k < 2; ++k) {
        const QString flow = CellText(cells, 4, RenoReportCell::Right + k);
        EXPECT_FALSE(flow.isEmpty());
        EXPECT_EQ(flow.endsWith('*'), d.PlasmaFlowUncertain(k)) << qPrintable(flow);
        EXPECT_EQ(flow.endsWith('*'), d.uptake[size_t(k)].gfrByFractionError > 0.2f * d.uptake[size_t(k)].gfrByFraction ||
                                          d.CirculationBoundsHeld(k) != 0 ||
                                          d.uptake[size_t(k)].filtrationFraction > kPlausibleFiltrationFraction);
    }
    EXPECT_EQ(DatasetBytes(study, name), stored);
    Close(again);
}

}  // namespace
}  // namespace scint::renotest
