// The Renography menu of a processing window, through its real items: the first processing on
// phantom studies of 3 and 8 ROIs with planted uptakes, its result dataset, curve datasets and
// registers, its replay on a second study, the curve update, the report switches of step 5030,
// the refusals, and two renography windows side by side.
#include "reno_fixture.h"

#include "display/displaymanager.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "renography/renowindow.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <cmath>
#include "testutil.h"

namespace scint::renotest {
namespace {

class RenoMenuTest : public RenoTest {
protected:
    static bool WaitReplayEnd() {
        return SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; });
    }
    bool Enabled(TProcesWindow* w, const char* item) { return w->MenuItem(QLatin1String(item))->isEnabled(); }
    bool ReportEnabled(TProcesWindow* w) {
        return w->Submenu(QStringLiteral("RenographyReportMenu"))->menuAction()->isEnabled();
    }
    // The menu's enabling as opening it does.
    void OpenMenu(TProcesWindow* w) { QMetaObject::invokeMethod(w->RenographyMenu, "aboutToShow"); }
};

// A renogram of 60 1-second and 120 10-second frames: the first processing writes the result
// dataset, the kidney curves and every register of the analysis, and finds the planted split.
TEST_F(RenoMenuTest, FirstProcessingOfARenogramWritesResultsCurvesAndRegisters) {
    for (const int rois : {3, 8}) {
        SCOPED_TRACE(rois);
        const QString study = AddRenoStudy();
        RenoPhantom p;
        p.rois = rois;
        p.lungShift = -3.0;
        AddPhantom(study, p);
        TProcesWindow* w = OpenReno(study);
        ASSERT_TRUE(w->renographystudy);
        EXPECT_TRUE(w->RenographyMenu->menuAction()->isVisible());
        OpenMenu(w);
        EXPECT_TRUE(Enabled(w, "RenographyFirstProcessingMenu"));
        EXPECT_TRUE(Enabled(w, "RenographyUpdateCurvesMenu"));
        EXPECT_FALSE(ReportEnabled(w));
        EXPECT_EQ(w->MenuItem("RenographyFirstProcessingMenu")->text(), "First processing..");

        FirstProcessing(w);
        EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
        const DTPARenographyData& d = *w->renodata;
        EXPECT_EQ(d.studyData.processed, 1);
        EXPECT_TRUE(ReportEnabled(w));
        for (const char* name : {"DTPA reno/data", "RKCurve", "LKCurve", "RKRetCurve", "LKRetCurve"})
            EXPECT_FALSE(DatasetPath(study, name).isEmpty()) << name;

        // The split function: the kidneys' share of the uptake as planted (0.012 against 0.008).
        const double right = d.uptake[0].uptakeConstant, left = d.uptake[1].uptakeConstant;
        ASSERT_GT(right, 0.0);
        ASSERT_GT(left, 0.0);
        EXPECT_NEAR(right / (right + left), 0.6, 0.012);
        EXPECT_NEAR(w->registers->Register(44).toDouble(), 60.0, 1.2);
        EXPECT_NEAR(w->registers->Register(45).toDouble(), 40.0, 1.2);

        const QStringList regs = Registers(w, 40, 46) + Registers(w, 50, 76);
        for (int i = 0; i < regs.size(); ++i) {
            const int n = i < 7 ? 40 + i : 43 + i;
            EXPECT_FALSE(regs[i].trimmed().isEmpty()) << "register " << n;
            EXPECT_FALSE(regs[i].contains("nan", Qt::CaseInsensitive) || regs[i].contains("inf", Qt::CaseInsensitive)) << n;
        }
        EXPECT_FALSE(w->registers->Register(78).isEmpty());
        // The stored kidney curve: the corrected first pass, then the corrected phase 2 per second.
        const QByteArray rk = DatasetBytes(study, "RKCurve");
        EXPECT_EQ(rk.size(), DATAOFFSET + 180 * 4);
        Close(w);
    }
}

// With the transport mode set, the transport fit measures the uptake that drives its kidney
// model itself, and it (not the uptake function) fills registers 78 and 79.
TEST_F(RenoMenuTest, TransportModeMeasuresItsOwnUptake) {
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ws.SetIni("Renography", "kidneytransportcalmode", QString::number(mode));
        const QString study = AddRenoStudy();
        AddPhantom(study, RenoPhantom{});
        TProcesWindow* w = OpenReno(study);
        FirstProcessing(w);
        const DTPARenographyData& d = *w->renodata;
        for (int k = 0; k < 2; ++k) {
            // The same regression over the same window as the uptake function's, or none.
            if (mode)
                EXPECT_FLOAT_EQ(d.transport[size_t(k)].transportUptake, d.uptake[size_t(k)].uptakeConstant) << k;
            else
                EXPECT_EQ(d.transport[size_t(k)].transportUptake, 0.0f) << k;
            EXPECT_GT(d.transport[size_t(k)].t1, 0.0f);
            EXPECT_FALSE(w->registers->Register(78 + k).isEmpty()) << k;
        }
        // The retention curves of both modes start at the whole uptake.
        std::array<float, kRenoCurvePoints> retention{};
        d.ReadCurve(33, retention.data());
        EXPECT_FLOAT_EQ(retention[0], 1.0f);
        Close(w);
    }
}

// The study kind of an unknown type opens as DTPA.
TEST_F(RenoMenuTest, RenographyKindOfUnknownTypeOpensAsDtpa) {
    const QString study = AddRenoStudy("Renography odd");
    AddPhantom(study, RenoPhantom{});
    TProcesWindow* w = OpenReno(study);
    ASSERT_TRUE(w->renodata);
    EXPECT_EQ(w->renodata->studyType, 0);
    // A new result is listed from its first write: here the window's closing.
    Close(w);
    EXPECT_FALSE(DatasetPath(study, "DTPA reno/data").isEmpty());
}

TEST_F(RenoMenuTest, RecordedFirstProcessingReplaysOnAnotherStudyToTheSameRegisters) {
    const RenoPhantom p;
    const QString a = AddRenoStudy();
    AddPhantom(a, p);
    TProcesWindow* wa = OpenReno(a);
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {QStringLiteral(";Reno")};
    FirstProcessing(wa);
    const QStringList recorded = s.newprotocoltext.mid(1);
    EXPECT_EQ(recorded, QStringList{"5000;First processing.."});
    s.protcreat = 0;
    const QStringList registersA = Registers(wa, 40, 79);
    Close(wa);

    const QString b = AddRenoStudy("Renography DTPA", "Other^Patient");
    AddPhantom(b, p);
    TProcesWindow* wb = OpenReno(b);
    Replay(wb, recorded);
    EXPECT_EQ(wb->StatusBarText->text(), "End");
    EXPECT_EQ(Registers(wb, 40, 79), registersA);
    EXPECT_EQ(wb->renodata->studyData.processed, 1);
}

// Two renography windows: each fits its own study, whichever window was made last.
TEST_F(RenoMenuTest, EachWindowFitsItsOwnStudy) {
    RenoPhantom pa, pb;
    pb.uptakeRight = 0.006;
    pb.uptakeLeft = 0.014;
    const QString a = AddRenoStudy();
    AddPhantom(a, pa);
    const QString b = AddRenoStudy("Renography DTPA", "Second^Study");
    AddPhantom(b, pb);
    TProcesWindow* wa = OpenReno(a);
    TProcesWindow* wb = OpenReno(b);
    wa->FormActivate();
    FirstProcessing(wa);
    EXPECT_NEAR(wa->registers->Register(44).toDouble(), 60.0, 1.2);
    EXPECT_EQ(wb->renodata->studyData.processed, 0);

    // The window made last goes; the first one goes on working.
    Close(wb);
    Click(wa, "RenographyUpdateCurvesMenu");  // no question asked by the capture: No
    MessageCapture yes(true);
    Click(wa, "RenographyUpdateCurvesMenu");
    EXPECT_EQ(wa->renodata->studyData.processed, 0);
    FirstProcessing(wa);
    EXPECT_NEAR(wa->registers->Register(44).toDouble(), 60.0, 1.2);

    TProcesWindow* wb2 = OpenReno(b);
    wb2->FormActivate();
    FirstProcessing(wb2);
    EXPECT_NEAR(wb2->registers->Register(44).toDouble(), 30.0, 1.2);
}

// The message names the curves the first processing needs, what the study lacks and where the
// curves are made.
QString CurvesNotCreated(const char* lacking) {
    return QStringLiteral("Renography curves not created! The first processing needs the ROI curves roi1.c (right "
                          "kidney), roi2.c (left kidney) and roi3.c (heart); %1. Make them with Curves \u203a Create "
                          "curves \u203a \"Create curves from ROI's\".")
        .arg(QLatin1String(lacking));
}

TEST_F(RenoMenuTest, MissingKidneyCurvesAreRefused) {
    const QString study = AddRenoStudy();
    RenoPhantom p;
    const auto curves = PhantomCurves(p);
    AddRoiCurve(study, 1, curves[0], 400);
    AddRoiCurve(study, 3, curves[2], 900);
    TProcesWindow* w = OpenReno(study);
    ASSERT_TRUE(w->renodata);
    EXPECT_FALSE(w->renodata->initialised);
    {
        MessageCapture messages;
        ProtocolState& s = protocolstate();
        s.protcreat = 1;
        s.newprotocoltext = {QStringLiteral(";Reno")};
        FirstProcessing(w);
        EXPECT_EQ(messages.Messages(), QStringList{CurvesNotCreated("this study lacks roi2.c")});
        EXPECT_EQ(s.newprotocoltext, QStringList{";Reno"});  // nothing recorded
        s.protcreat = 0;
    }
    {
        MessageCapture messages;
        ProtocolState& s = protocolstate();
        s.protocoltext[0] = {"5000;First processing..", "2003;Next", "0;End"};
        s.curprotocolline = 0;
        s.protocol = 1;
        s.runner = w;
        w->SetProtocolTimer(true);
        ASSERT_TRUE(WaitReplayEnd());
        EXPECT_EQ(messages.Messages(), QStringList{CurvesNotCreated("this study lacks roi2.c")});
        EXPECT_EQ(w->StatusBarText->text(), "Protocol stopped");
        EXPECT_EQ(s.curprotocolline, 1);  // the next step did not run
    }
    EXPECT_TRUE(DatasetPath(study, "DTPA reno/data").isEmpty());
}

// Reviews and the results panel need a first processing; they stop a replay before it.
TEST_F(RenoMenuTest, ReviewStepsWithoutResultsStopTheReplay) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    TProcesWindow* w = OpenReno(study);
    for (const char* step : {"5001;Review/reproces all", "5004;Review/reproces vascular function", "5017;Large result panel"}) {
        MessageCapture messages;
        Replay(w, {QLatin1String(step)});
        EXPECT_EQ(w->StatusBarText->text(), "Protocol stopped") << step;
        ASSERT_EQ(messages.Messages().size(), 1) << step;
        EXPECT_TRUE(messages.Messages()[0].contains("needs a first processing")) << step;
    }
    // After the processing the results panel replays like any other step.
    FirstProcessing(w);
    MessageCapture messages;
    Replay(w, {QStringLiteral("5017;Large result panel")});
    EXPECT_TRUE(messages.Messages().isEmpty());
    EXPECT_EQ(w->StatusBarText->text(), "End");
    EXPECT_EQ(w->displaymanager->ObjectCount(), 1);
}

// Update curves asks first. While recording, No records nothing and rebuilds nothing; Yes
// records the step and rebuilds. A replay rebuilds without asking.
TEST_F(RenoMenuTest, UpdateCurvesAsksBeforeItRecordsOrRebuilds) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    TProcesWindow* w = OpenReno(study);
    FirstProcessing(w);
    DTPARenographyData& d = *w->renodata;
    std::array<float, kRenoCurvePoints> zero{}, y{};
    const auto tamper = [&] { d.WriteCurve(65, zero.data()); };
    const auto rebuilt = [&] {
        d.ReadCurve(65, y.data());
        return y[30] > 0.0f;
    };
    ProtocolState& s = protocolstate();
    struct Case {
        bool recording;
        bool answer;
        bool rebuilds;
        QStringList recorded;
    };
    const Case cases[] = {{true, false, false, {";P"}},
                          {true, true, true, {";P", "5007;Update curves"}},
                          {false, false, false, {}},
                          {false, true, true, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recording << c.answer);
        d.studyData.processed = 1;
        tamper();
        s.protcreat = c.recording ? 1 : 0;
        s.newprotocoltext = c.recording ? QStringList{";P"} : QStringList{};
        MessageCapture answer(c.answer);
        Click(w, "RenographyUpdateCurvesMenu");
        EXPECT_EQ(answer.Questions(), QStringList{"Update renography curves?"});
        EXPECT_EQ(rebuilt(), c.rebuilds);
        EXPECT_EQ(d.studyData.processed, c.rebuilds ? 0 : 1);
        EXPECT_EQ(s.newprotocoltext, c.recorded);
        EXPECT_EQ(ReportEnabled(w), !c.rebuilds);
        s.protcreat = 0;
    }
    tamper();
    MessageCapture none;
    Replay(w, {QStringLiteral("5007;Update curves")});
    EXPECT_TRUE(none.Questions().isEmpty());
    EXPECT_TRUE(rebuilt());
    EXPECT_EQ(w->StatusBarText->text(), "End");
}

// Step 5030 sets a report switch for each 0 and clears it for anything else, and goes on.
TEST_F(RenoMenuTest, ReportSwitchesFromTheProtocol) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    TProcesWindow* w = OpenReno(study);
    DTPARenographyData& d = *w->renodata;
    d.studyData.kidneyWord = {1 | 0x20000, 1 | 0xF0000};
    Replay(w, {QStringLiteral("5030;Options"), QStringLiteral("0 1 0 1 1 1 1 1")});
    EXPECT_EQ(d.studyData.kidneyWord[0], 1 | 0x10000 | 0x40000);
    EXPECT_EQ(d.studyData.kidneyWord[1], 1);
    EXPECT_EQ(w->StatusBarText->text(), "End");
    // Kept in the result dataset.
    w->renodata->WriteData();
    auto again = Analysis(study);
    EXPECT_EQ(again->studyData.kidneyWord[0], 1 | 0x10000 | 0x40000);

    // A line of fewer than eight numbers stops the replay and changes no switch.
    MessageCapture messages;
    Replay(w, {QStringLiteral("5030;Options"), QStringLiteral("1 1 1")});
    EXPECT_EQ(messages.Messages(), QStringList{"Protocol-error!! Illegal renography options: 3 of 8 numbers"});
    EXPECT_EQ(d.studyData.kidneyWord[0], 1 | 0x10000 | 0x40000);
    EXPECT_EQ(d.studyData.kidneyWord[1], 1);
}

TEST_F(RenoMenuTest, MenuIsDisabledWhileTheWindowIsBusy) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    TProcesWindow* w = OpenReno(study);
    FirstProcessing(w);
    w->textfieldediting = true;
    OpenMenu(w);
    for (const char* item : {"RenographyFirstProcessingMenu", "RenographyUpdateCurvesMenu", "RenographyReviewAllMenu",
                             "RenographyEditStudyDataMenu"})
        EXPECT_FALSE(Enabled(w, item)) << item;
    EXPECT_FALSE(ReportEnabled(w));
    w->textfieldediting = false;
    OpenMenu(w);
    EXPECT_TRUE(Enabled(w, "RenographyFirstProcessingMenu"));
    EXPECT_TRUE(ReportEnabled(w));
    // After a first processing every review is there.
    for (const char* item : {"RenographyReviewAllMenu", "RenographyEditUptakeFunctionMenu",
                             "RenographyEditTransportFunctionMenu", "RenographyEditCirculationFunctionMenu",
                             "RenographyEditStudyDataMenu"})
        EXPECT_TRUE(Enabled(w, item)) << item;
}

TEST_F(RenoMenuTest, HiddenOptimiserSelfTest) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    TProcesWindow* w = OpenReno(study);
    QAction* item = w->MenuItem("LMoptimizationMenu");
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->isVisible());
    MessageCapture messages;
    item->trigger();
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_EQ(messages.Messages()[0].trimmed(), "[-3.00,3.00]");
}

// A study of 60 frames has no second phase: the first processing does what the first pass
// allows and leaves the second phase's registers empty. Without an uptake its circulation fit
// gives no plasma flow, and the report no vascular transit: nor do the registers of its plateau
// and tail time; the delay stays.
TEST_F(RenoMenuTest, FirstPassOnlyStudyLeavesSecondPhaseRegistersEmpty) {
    const QString study = AddRenoStudy();
    RenoPhantom p;
    p.frames = 60;
    p.rois = 4;
    AddPhantom(study, p);
    TProcesWindow* w = OpenReno(study);
    FirstProcessing(w);
    for (int n : {40, 41, 42, 43, 44, 45, 50, 51, 54, 61, 68, 70, 73, 78, 79})
        EXPECT_TRUE(w->registers->Register(n).isEmpty()) << n << " " << w->registers->Register(n).toStdString();
    for (int n : {62, 63, 72, 74, 76}) EXPECT_FALSE(w->registers->Register(n).isEmpty()) << n;
    const auto cells = w->renodata->ReportCells(1);
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(CellText(cells, 6, RenoReportCell::Right + k).isEmpty()) << k;
        for (int n : {64, 66}) EXPECT_TRUE(w->registers->Register(n + k).isEmpty()) << n + k;
    }
    const QByteArray rk = DatasetBytes(study, "RKCurve");
    EXPECT_EQ(rk.size(), DATAOFFSET + 60 * 4);
}

// A heart curve without blood: the fits that need it say so, and no register holds anything
// but a number or nothing.
TEST_F(RenoMenuTest, FailedFitsAreToldAndLeaveNoNonsense) {
    const QString study = AddRenoStudy();
    RenoPhantom p;
    auto curves = PhantomCurves(p);
    std::fill(curves[2].begin(), curves[2].end(), 0.0f);
    for (int k = 1; k <= 3; ++k) AddRoiCurve(study, k, curves[size_t(k - 1)], p.pixels[size_t(k - 1)]);
    TProcesWindow* w = OpenReno(study);
    FirstProcessing(w);
    EXPECT_TRUE(w->StatusBarText->text().contains("Bi-exponential fit of heart curve failed"))
        << w->StatusBarText->text().toStdString();
    for (int n = 40; n <= 79; ++n) {
        const QString r = w->registers->Register(n);
        EXPECT_FALSE(r.contains("nan", Qt::CaseInsensitive) || r.contains("inf", Qt::CaseInsensitive)) << n;
    }
    EXPECT_TRUE(w->registers->Register(44).isEmpty());  // no uptake in either kidney
    EXPECT_TRUE(w->registers->Register(45).isEmpty());
}

// The stage window as the user sees it: the first pass on the left plot, the plasma fit on the
// right one, each with its white axes and the stage's curves.
TEST_F(RenoMenuTest, StageWindowShowsBothPlots) {
    const QString study = AddRenoStudy();
    RenoPhantom p;
    p.rois = 8;
    p.lungShift = -3.0;
    AddPhantom(study, p);
    auto d = Analysis(study);
    TRenoWindow w(nullptr, d.get(), 1, 1);
    QImage gamma, plasma;
    QObject::connect(w.RenoWindowTimer, &QTimer::timeout, &w, [&] {
        // The stage that just ran is on the screen.
        if (w.Stage() == 4) gamma = w.grab().toImage();
        if (w.Stage() == 5) plasma = w.grab().toImage();
    });
    w.exec();
    ASSERT_TRUE(w.Completed());
    ASSERT_FALSE(gamma.isNull());
    ASSERT_FALSE(plasma.isNull());
    const QString shots = qEnvironmentVariable("SCINT_RENO_SCREENSHOT");
    if (!shots.isEmpty()) {
        gamma.save(shots + QStringLiteral("-gamma.png"));
        plasma.save(shots + QStringLiteral("-plasma.png"));
    }
    const auto count = [](const QImage& img, int x0, int x1, const QColor& c) {
        int n = 0;
        for (int y = 40; y < 450; ++y)
            for (int x = x0; x < x1; ++x)
                if (img.pixelColor(x, y) == c) ++n;
        return n;
    };
    EXPECT_EQ(gamma.pixelColor(40, 450), QColor(Qt::white));
    EXPECT_EQ(plasma.pixelColor(540, 450), QColor(Qt::white));
    // Kidneys in green and red, the blood in navy, the gamma-variate fits in yellow.
    EXPECT_GT(count(gamma, 41, 520, QColor(0, 128, 0)), 50);
    EXPECT_GT(count(gamma, 41, 520, QColor(255, 0, 0)), 50);
    EXPECT_GT(count(gamma, 41, 520, QColor(255, 255, 0)), 300);
    EXPECT_EQ(count(gamma, 541, 1020, QColor(255, 255, 0)), 0);
    // The heart curve and its fitted parts on the right.
    EXPECT_GT(count(plasma, 541, 1020, QColor(255, 255, 0)), 1000);
    EXPECT_EQ(count(plasma, 41, 520, QColor(255, 255, 0)), 0);
}

}  // namespace
}  // namespace scint::renotest
