// The curve and profile viewers: the frame a cursor reads in each phase, the range edits, the
// phase button, the cursor gestures with the mouse and the keys, the register layouts of the
// protocol sub-codes, and the View curves / View profiles items recorded in one study and
// replayed on another.
#include "curves_fixture.h"
#include "admin/selectiondialogs.h"
#include "platform/messages.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "quantitation/paintbox.h"
#include "quantitation/viewcurvesdlg.h"
#include "quantitation/viewprofilesdlg.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include "testutil.h"

namespace scint::pwtest {
namespace {

// The plot's geometry in the form: x axis from pixel 60, 401 pixels long; its middle is 260.
constexpr int kXOffset = 60;
constexpr int kXEnd = 60 + 401;  // first pixel past the axis
constexpr int kMiddle = 260;

std::vector<float> Ramp(int n, float a, float b) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) v[std::size_t(k)] = a * float(k) + b;
    return v;
}

class ViewersTest : public CurvesTest {
protected:
    // 60 frames of 1 s, then 20 of 10 s; frame k holds k + 0.5.
    QString AddTwoPhaseCurve(const QString& studyId, const QString& name) {
        const QString id = AddCurve(studyId, name, Ramp(80, 1.0f, 0.5f));
        SetPhases(id, {60, 20}, {1.0f, 10.0f});
        return id;
    }
    // A gated curve: counts per frame, no total time, so the axis is the frame number.
    QString AddGatedCurve(const QString& studyId, const QString& name, int frames) {
        const QString id = AddCurve(studyId, name, Ramp(frames, 1.0f, 0.5f), 0.05f);
        PatchHeader(id, [](NMdataset_entry& h) { h.rangeend = 0.0f; });
        return id;
    }
    std::unique_ptr<TViewCurvesDlg> Curves(TProcesWindow* w, const QStringList& names) {
        QStringList paths;
        for (const QString& n : names) paths << PathOf(study, n);
        auto d = std::make_unique<TViewCurvesDlg>(w, paths);
        EXPECT_TRUE(d->ErrorText().isEmpty()) << d->ErrorText().toStdString();
        d->show();
        return d;
    }
    static void Press(PaintBox* p, int x) { QTest::mousePress(p, Qt::LeftButton, {}, QPoint(x, 150)); }
    static void Move(PaintBox* p, int x) { QTest::mouseMove(p, QPoint(x, 150)); }
    // A move with no button held (QTest would move the system cursor instead).
    static void Hover(PaintBox* p, int x) {
        QMouseEvent e(QEvent::MouseMove, QPointF(x, 150), p->mapToGlobal(QPointF(x, 150)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(p, &e);
    }
    static void Release(PaintBox* p, int x) { QTest::mouseRelease(p, Qt::LeftButton, {}, QPoint(x, 150)); }
    static void Drag(PaintBox* p, int from, int to) {
        Press(p, from);
        Move(p, to);
        Release(p, to);
    }
    static bool WaitReplayEnd() {
        return SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; });
    }
    void Replay(TProcesWindow* w, const QStringList& lines) {
        ProtocolState& s = protocolstate();
        s.protocoltext[0] = lines + QStringList{QStringLiteral("0;End")};
        s.curprotocolline = 0;
        s.protocol = 1;
        s.runner = w;
        w->SetProtocolTimer(true);
        ASSERT_TRUE(WaitReplayEnd());
    }
    // Answers the dialog that a call inside a driver action opens: the driver does not look
    // for dialogs again until its action has returned.
    static void AnswerNested(QDialog* outer, std::function<void(QDialog*)> answer, int tries = 500) {
        QTimer::singleShot(10, [outer, answer, tries] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (d && d != outer) return answer(d);
            if (tries > 0) AnswerNested(outer, answer, tries - 1);
        });
    }
    static QStringList Registers(TProcesWindow* w, int from, int to) {
        QStringList r;
        for (int n = from; n <= to; ++n) r << w->registers->Register(n);
        return r;
    }
};

TEST_F(ViewersTest, ACursorReadsTheFrameWhoseStartIsNearestInItsPhase) {
    AddTwoPhaseCurve(study, "Renogram");
    AddGatedCurve(study, "Gated", 16);
    TProcesWindow* w = Open(study);
    struct Case {
        const char* curve;
        int phaseClicks;
        float t;
        int frame;
        float xmin, xmax;
        const char* format;
    };
    const Case cases[] = {
        {"Renogram", 0, 30.0f, 30, 0, 60, "%.1f"},  // r = 260 s / 60 frames
        {"Renogram", 0, 30.4f, 30, 0, 60, "%.1f"},
        {"Renogram", 0, 30.6f, 31, 0, 60, "%.1f"},
        {"Renogram", 1, 75.0f, 62, 60, 260, "%.1f"},  // 60 + trunc(1.5 + 0.5)
        {"Renogram", 1, 64.0f, 60, 60, 260, "%.1f"},
        {"Renogram", 2, 30.0f, 30, 0, 60, "%.1f"},  // back to the first phase
        {"Gated", 0, 5.4f, 4, 1, 16, "%.1f"},       // trunc(4.4 + 0.5), the frame at x = 5
        {"Gated", 0, 5.6f, 5, 1, 16, "%.1f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.curve << " phase clicks " << c.phaseClicks << " t " << c.t);
        auto d = Curves(w, {c.curve});
        for (int i = 0; i < c.phaseClicks; ++i) d->ViewCurvesPhaseButton->click();
        EXPECT_EQ(d->FrameIndex(0, c.t), c.frame);
        EXPECT_FLOAT_EQ(d->xaxis().minimum, c.xmin);
        EXPECT_FLOAT_EQ(d->xaxis().maximum, c.xmax);
        EXPECT_EQ(d->xaxis().format, c.format);
        // The counts mode shows that frame's truncated value: frame k holds k + 0.5.
        d->CountsRadio->click();
        const int pixel = kXOffset + int(std::lround((c.t - c.xmin) / ((c.xmax - c.xmin) / 400.0f)));
        Drag(d->PlotPanel, kMiddle, kMiddle + 1);  // grab
        for (int x = kMiddle + 1; x != pixel; x += pixel > x ? 1 : -1) QTest::keyClick(d.get(), pixel > x ? Qt::Key_Right : Qt::Key_Left);
        EXPECT_EQ(d->cursor1(), pixel);
        const int frame = d->FrameIndex(0, d->t1());
        EXPECT_EQ(d->count(0), frame) << "t1 " << d->t1();
    }
}

TEST_F(ViewersTest, EditsTakeThePrintedLimitsAndRefuseCrossedOnes) {
    AddCurve(study, "Short", Ramp(6, 10.0f, 1.0f), 19.99f);
    AddTwoPhaseCurve(study, "Renogram");
    TProcesWindow* w = Open(study);
    {
        auto d = Curves(w, {"Short"});
        EXPECT_EQ(d->xaxis().format, "%.0f");
        EXPECT_EQ(d->XmaxEdit->text(), "120");  // 119.94 as printed
        EXPECT_FLOAT_EQ(d->xaxis().maximum, 120.0f);
        EXPECT_EQ(d->YmaxEdit->text(), "    51");
        EXPECT_EQ(d->yaxis().title, "cps");
        EXPECT_EQ(d->xaxis().title, "Time in sec");
        EXPECT_FALSE(d->ViewCurvesPhaseButton->isEnabled());
    }
    auto d = Curves(w, {"Renogram"});
    struct Case {
        QLineEdit* edit;
        const char* text;
        float xmin, xmax, ymin, ymax;
    };
    const float ymax = 79.5f;
    const Case cases[] = {
        {d->XminEdit, "80", 0, 60, 0, ymax},      // not below the maximum
        {d->XmaxEdit, "abc", 0, 60, 0, ymax},     // reads as 0, not above the minimum
        {d->XmaxEdit, "50", 0, 50, 0, ymax},
        {d->XminEdit, "10", 10, 50, 0, ymax},
        {d->YminEdit, "200", 10, 50, 0, ymax},
        {d->YmaxEdit, "40", 10, 50, 0, 40},
        {d->YminEdit, "5", 10, 50, 5, 40},
    };
    EXPECT_EQ(d->YmaxEdit->text(), "    80");  // printed "%6.0f"; the rule took 80
    d->YmaxEdit->setText(QString::number(ymax));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.edit->setText(c.text);
        EXPECT_FLOAT_EQ(d->xaxis().minimum, c.xmin);
        EXPECT_FLOAT_EQ(d->xaxis().maximum, c.xmax);
        EXPECT_FLOAT_EQ(d->yaxis().minimum, c.ymin);
        EXPECT_FLOAT_EQ(d->yaxis().maximum, c.ymax);
    }
}

TEST_F(ViewersTest, PhaseButtonRunsThroughThePhasesWithEachPhasesMaximum) {
    // Three phases of 10 frames; the second curve is higher in phase 2 only, phase 3 is below 1.
    std::vector<float> a(30), b(30);
    for (int k = 0; k < 30; ++k) {
        a[std::size_t(k)] = k < 10 ? 50.0f + float(k) : k < 20 ? 20.0f : 0.25f;
        b[std::size_t(k)] = k < 10 ? 1.0f : k < 20 ? 300.0f - float(k) : 0.5f;
    }
    SetPhases(AddCurve(study, "A", a), {10, 10, 10}, {1.0f, 2.0f, 5.0f});
    SetPhases(AddCurve(study, "B", b), {10, 10, 10}, {1.0f, 2.0f, 5.0f});
    TProcesWindow* w = Open(study);
    auto d = Curves(w, {"A", "B"});
    struct Step {
        const char* label;
        float xmin, xmax, ymax;
    };
    const Step steps[] = {{"2", 10, 30, 290}, {"3", 30, 80, 1}, {"1", 0, 10, 59}};
    EXPECT_EQ(d->ViewCurvesPhaseText->text(), "1");
    EXPECT_TRUE(d->ViewCurvesPhaseButton->isEnabled());
    d->YminEdit->setText("100");  // above the last phase's maximum: that phase starts from 0
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        d->ViewCurvesPhaseButton->click();
        EXPECT_EQ(d->ViewCurvesPhaseText->text(), s.label);
        EXPECT_FLOAT_EQ(d->xaxis().minimum, s.xmin);
        EXPECT_FLOAT_EQ(d->xaxis().maximum, s.xmax);
        EXPECT_FLOAT_EQ(d->yaxis().maximum, s.ymax);
        EXPECT_LT(d->yaxis().minimum, d->yaxis().maximum);
        EXPECT_EQ(d->mode(), TPlotViewerDlg::View);
        EXPECT_TRUE(d->UpdateRadio->isChecked());
    }
}

TEST_F(ViewersTest, CursorsFollowTheMouseAndStayInTheirLimits) {
    AddCurve(study, "Long", Ramp(60, 1.0f, 0.5f));
    AddCurve(study, "Short", Ramp(40, 1.0f, 0.5f));
    TProcesWindow* w = Open(study);
    auto d = Curves(w, {"Long", "Short"});
    PaintBox* p = d->PlotPanel;
    EXPECT_EQ(d->mode(), TPlotViewerDlg::View);
    Drag(p, kMiddle, kMiddle + 30);  // no cursors in view mode
    EXPECT_EQ(d->cursor1(), 0);

    d->IntegralRadio->click();
    EXPECT_EQ(d->mode(), TPlotViewerDlg::Integral);
    EXPECT_EQ(d->cursor1(), kMiddle);
    EXPECT_EQ(d->cursor2(), kMiddle + 4);
    // Cursor 2 to the last pixel of the axis and not beyond.
    Press(p, kMiddle + 4);
    EXPECT_EQ(d->mode(), TPlotViewerDlg::Drag2);
    Move(p, kXEnd + 20);
    EXPECT_EQ(d->cursor2(), kMiddle + 4);
    Move(p, kXEnd - 1);
    Release(p, kXEnd - 1);
    EXPECT_EQ(d->mode(), TPlotViewerDlg::Integral);
    EXPECT_EQ(d->cursor2(), kXEnd - 1);
    // t1 = 30 s (frame 30), t2 = 60 s (frame 60, past both curves): each sums what it has.
    EXPECT_FLOAT_EQ(d->t1(), 30.0f);
    EXPECT_FLOAT_EQ(d->t2(), 60.0f);
    EXPECT_EQ(d->count(0), (30 + 59) * 30 / 2);  // frame k holds k + 0.5, truncated per step
    EXPECT_EQ(d->count(1), (30 + 39) * 10 / 2);
    EXPECT_EQ(d->CursorPosText->text(), "t1 = 30.00 t2 = 60.00");

    // Cursor 1 never passes cursor 2.
    Press(p, kMiddle - 1);  // trunc(260 - 259) = 1: grabbed, moved to 259
    EXPECT_EQ(d->mode(), TPlotViewerDlg::Drag1);
    EXPECT_EQ(d->cursor1(), kMiddle - 1);
    Move(p, kXEnd + 5);
    EXPECT_EQ(d->cursor1(), kMiddle - 1);
    Move(p, kXEnd - 1);
    EXPECT_EQ(d->cursor1(), kXEnd - 1);  // on cursor 2 is allowed
    Move(p, kXOffset - 10);
    EXPECT_EQ(d->cursor1(), kXEnd - 1);
    Move(p, kXOffset + 100);
    Release(p, kXOffset + 100);
    EXPECT_EQ(d->cursor1(), kXOffset + 100);

    // The window between them moves whole, as long as both stay on the axis.
    Press(p, 300);
    EXPECT_EQ(d->mode(), TPlotViewerDlg::DragBoth);
    Move(p, 250);
    EXPECT_EQ(d->cursor1(), kXOffset + 50);
    EXPECT_EQ(d->cursor2(), kXEnd - 51);
    Move(p, 180);  // cursor 1 would leave the axis
    EXPECT_EQ(d->cursor1(), kXOffset + 50);
    Release(p, 180);
    EXPECT_EQ(d->mode(), TPlotViewerDlg::Integral);

    // Keys move the grabbed cursor: hover over cursor 2, then Right stops at the axis end.
    Hover(p, d->cursor2());
    EXPECT_EQ(d->mode(), TPlotViewerDlg::Drag2);
    for (int i = 0; i < 60; ++i) QTest::keyClick(d.get(), Qt::Key_Right);
    EXPECT_EQ(d->cursor2(), kXEnd - 1);
    // Keys reach the viewer from its buttons too, not from its range edits.
    d->SaveButton->setFocus();
    QTest::keyClick(d->SaveButton, Qt::Key_Left);
    EXPECT_EQ(d->cursor2(), kXEnd - 2);
    QTest::keyClick(d->XminEdit, Qt::Key_Left);
    EXPECT_EQ(d->cursor2(), kXEnd - 2);

    // Counts mode: one cursor, both moved together, not before the axis.
    d->CountsRadio->click();
    EXPECT_EQ(d->cursor1(), kMiddle);
    EXPECT_EQ(d->cursor2(), kMiddle);
    Press(p, kMiddle + 2);
    EXPECT_EQ(d->mode(), TPlotViewerDlg::CountsDrag);
    Move(p, kXOffset);
    Release(p, kXOffset);
    EXPECT_EQ(d->cursor1(), kXOffset);
    EXPECT_EQ(d->cursor2(), kXOffset);
    QTest::keyClick(d.get(), Qt::Key_Left);
    EXPECT_EQ(d->cursor1(), kXOffset);
    EXPECT_EQ(d->count(0), 0);  // frame 0 holds 0.5
    Press(p, kXOffset + 3);      // too far from the cursor to grab it
    EXPECT_EQ(d->mode(), TPlotViewerDlg::Counts);
    Release(p, kXOffset + 3);
}

TEST_F(ViewersTest, TheFormScalesItsControlsAndThePlotKeepsItsPixels) {
    AddCurve(study, "Long", Ramp(60, 1.0f, 0.5f));
    TProcesWindow* w = Open(study);
    auto d = Curves(w, {"Long"});
    EXPECT_EQ(d->PlotPanel->geometry(), QRect(152, 16, 481, 385));
    d->resize(844 * 2, 524 * 2);
    EXPECT_EQ(d->PlotPanel->geometry(), QRect(304, 32, 962, 770));
    EXPECT_EQ(d->ViewCurvesPhaseButton->geometry().topLeft(), QPoint(20, 528));
    // The plot is drawn and read in its designed pixels: the mouse at twice the middle grabs
    // the cursor in the middle.
    d->CountsRadio->click();
    Press(d->PlotPanel, 2 * kMiddle + 3);
    EXPECT_EQ(d->mode(), TPlotViewerDlg::CountsDrag);
    Move(d->PlotPanel, 2 * (kMiddle + 20));
    Release(d->PlotPanel, 2 * (kMiddle + 20));
    EXPECT_EQ(d->cursor1(), kMiddle + 20);
    const QImage shot = d->PlotPanel->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(962, 770));
    // The cursor line, dashed silver, at twice its designed pixel.
    int silver = 0;
    for (int y = 0; y < shot.height(); ++y) silver += shot.pixel(2 * (kMiddle + 20), y) == 0xFFC0C0C0u;
    EXPECT_GT(silver, 100);
}

// What "Save" stores by the step's sub-code, through replays of hand-written steps.
TEST_F(ViewersTest, SubCodesChooseTheCursorsAndTheRegisterLayout) {
    AddCurve(study, "A", Ramp(60, 1.0f, 0.5f));
    AddCurve(study, "B", Ramp(60, 2.0f, 0.25f));
    AddCurve(study, "C", Ramp(60, -1.0f, 1000.0f));
    TProcesWindow* w = Open(study);
    struct Case {
        const char* step;
        QStringList args;
        int mode;
        int cursor1, cursor2;
        QStringList registers;  // from 20 on
    };
    // Counts: t = 30 s, frame 30. Integral: frames 30 and 31 (t2 = 30.6 s). Sub-code 12: the
    // cursors at the pixels of t = 10 and 20, which read t = 9.9 and 19.95: frames 10 to 20.
    const Case cases[] = {
        {"1210;View curves", {}, TPlotViewerDlg::Counts, kMiddle, kMiddle,
         {"A", "     30", "B", "     60", "C", "    970", ""}},
        {"1210 10;View curves", {}, TPlotViewerDlg::Counts, kMiddle, kMiddle,
         {"A", "     30", "30.00", "B", "     60", "30.00", "C", "    970", "30.00", ""}},
        {"1210 11;View curves", {}, TPlotViewerDlg::Integral, kMiddle, kMiddle + 4,
         {"A", "     61", "30.00", "30.60", "B", "    122", "30.00", "30.60", "C", "   1939", "30.00", "30.60", ""}},
        {"1210 12;View curves", {"10 20"}, TPlotViewerDlg::Integral, 126, 193,
         {"A", "    165", "9.90", "19.95", "B", "    330", "9.90", "19.95", "C", "  10835", "9.90", "19.95", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        for (int n = 1; n <= 40; ++n) w->registers->PutSPRegister(n, QString());
        bool shown = false;
        driver.Next([&](QDialog* dlg) {
            auto* v = dynamic_cast<TViewCurvesDlg*>(dlg);
            ASSERT_TRUE(v) << "the curve viewer was expected";
            shown = true;
            EXPECT_EQ(v->mode(), c.mode);
            EXPECT_EQ(v->cursor1(), c.cursor1);
            EXPECT_EQ(v->cursor2(), c.cursor2);
            EXPECT_FALSE(v->CountsRadio->isEnabled());
            v->SaveButton->click();  // the offset comes from the protocol; the viewer closes
        });
        Replay(w, QStringList{c.step, "A", "B", "C", "-", "Place the cursors"} + c.args + QStringList{"20"});
        EXPECT_TRUE(shown);
        EXPECT_EQ(Registers(w, 20, 20 + int(c.registers.size()) - 1), c.registers);
    }
}

TEST_F(ViewersTest, ViewCurvesRecordedInOneStudyGiveTheSameRegistersOnAnother) {
    auto addCurves = [this](const QString& s) {
        SetPhases(AddCurve(s, "Kidney", Ramp(80, 3.0f, 0.75f)), {60, 20}, {1.0f, 10.0f});
        SetPhases(AddCurve(s, "Backgr", Ramp(80, 0.5f, 2.0f)), {60, 20}, {1.0f, 10.0f});
    };
    addCurves(study);
    TProcesWindow* a = Open(study);
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {QStringLiteral(";Viewer")};
    // The same hand on both studies: counts cursor dragged 57 pixels to the right, then left
    // by three key presses, on the second phase.
    auto hand = [](TViewCurvesDlg* v) {
        v->ViewCurvesPhaseButton->click();
        if (!ProtocolReplaying()) v->CountsRadio->click();
        Drag(v->PlotPanel, kMiddle, kMiddle + 57);
        for (int i = 0; i < 3; ++i) QTest::keyClick(v, Qt::Key_Left);
    };
    PickOrdered({"Kidney", "Backgr"});
    driver.Next([](QDialog* d) {
        auto* m = dynamic_cast<TGetUserMessageDlg*>(d);
        ASSERT_TRUE(m);
        m->CreateUserMessageEdit->setText("Counts at 150 s");
        m->Ok();
    });
    driver.Next([&](QDialog* d) {
        auto* v = dynamic_cast<TViewCurvesDlg*>(d);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->mode(), TPlotViewerDlg::View);
        hand(v);
        EXPECT_EQ(v->cursor1(), kMiddle + 54);
        AnswerNested(v, [](QDialog* d) {
            auto* r = dynamic_cast<TGetScratchpadRegOffsetDlg*>(d);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->GetScratchpadRegOffsetEdit->text(), "20");
            r->GetScratchpadRegOffsetEdit->setText("31");
            r->Ok();
        });
        v->SaveButton->click();  // asks for the offset; recording: closes
        EXPECT_FALSE(v->isVisible());
    });
    Click(a, "ViewCurvesMenu");
    const QStringList recorded = s.newprotocoltext.mid(1);
    EXPECT_EQ(recorded, (QStringList{"1210;View curves", "Kidney", "Backgr", "-", "Counts at 150 s", "31"}));
    const QStringList there = Registers(a, 31, 35);
    // t = 60 + 254 * 0.5 = 187 s: frame 60 + trunc(12.7 + 0.5) = 73.
    EXPECT_EQ(there, (QStringList{"Kidney", "    219", "Backgr", "     38", ""}));
    s.protcreat = 0;

    const QString other = ws.AddStudy("Renography", "Other^Patient", "19600202-2222");
    addCurves(other);
    TProcesWindow* b = Open(other);
    driver.ClearSeen();
    driver.Next([&](QDialog* d) {
        auto* v = dynamic_cast<TViewCurvesDlg*>(d);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->mode(), TPlotViewerDlg::Counts);
        hand(v);
        v->SaveButton->click();
    });
    Replay(b, recorded);
    ASSERT_EQ(driver.Seen().size(), 1);
    EXPECT_TRUE(driver.Seen()[0].contains("TViewCurvesDlg")) << driver.Seen()[0].toStdString();
    EXPECT_EQ(Registers(b, 31, 35), there);
}

TEST_F(ViewersTest, NothingOpensOnAnEmptyOrTooLargeSelectionOrAMissingCurve) {
    QStringList all;
    for (int i = 0; i < 17; ++i) {
        all << QStringLiteral("C%1").arg(i);
        AddCurve(study, all.back(), Ramp(10, 1.0f, 0.0f));
    }
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    driver.Next([](QDialog* d) {
        auto* o = dynamic_cast<TSelectOrderedDatasetsDlg*>(d);
        ASSERT_TRUE(o);
        o->Cancel();
    });
    Click(w, "ViewCurvesMenu");
    PickOrdered(all);
    Click(w, "ViewCurvesMenu");
    EXPECT_EQ(messages.Messages(), QStringList{"At most 16 datasets can be viewed together"});
    EXPECT_FALSE(driver.Seen().join(",").contains("View")) << driver.Seen().join(",").toStdString();

    messages.Clear();
    driver.ClearSeen();
    Replay(w, {"1210;View curves", "C1", "Nope", "-", "Look", "20", "1400;pause"});
    EXPECT_EQ(messages.Messages(), QStringList{"Dataset Nope does not exist!"});
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(",").toStdString();
    EXPECT_LT(protocolstate().curprotocolline, 6) << "the replay went on";

    // An empty recorded list opens nothing and the next step starts on its own line.
    messages.Clear();
    w->registers->PutSPRegister(5, QString());
    Replay(w, {"1210 10;View curves", "-", "Look", "1210;View curves", "-", "Look again"});
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(",").toStdString();
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(",").toStdString();
}

TEST_F(ViewersTest, ProfilesAreSummedByTheirOwnXValues) {
    AddProfile(study, "Spine", Ramp(64, 1.0f, 100.25f));  // point j holds 100.25 + j
    AddProfile(study, "Short", Ramp(20, 2.0f, 0.5f));
    AddProfile(study, "Third", Ramp(64, 0.0f, 7.0f));
    AddProfile(study, "Fourth", Ramp(64, 0.0f, 1.0f));
    TProcesWindow* w = Open(study);
    PickOrdered({"Spine", "Short", "Third", "Fourth"});
    driver.Next([&](QDialog* d) {
        auto* v = dynamic_cast<TViewProfilesDlg*>(d);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->windowTitle(), "View profiles");
        EXPECT_EQ(v->xaxis().title, "pixel index");
        EXPECT_FLOAT_EQ(v->xaxis().maximum, 64.0f);
        EXPECT_EQ(v->XmaxEdit->text(), "64");
        EXPECT_EQ(v->YmaxEdit->text(), "   163");
        PaintBox* p = v->PlotPanel;
        v->CountsRadio->click();
        Drag(p, kMiddle, kXOffset);  // t = 1: point 0
        EXPECT_FLOAT_EQ(v->t1(), 1.0f);
        EXPECT_EQ(v->count(0), 100);
        // The x minimum raised from 1 to 11 (the edit acts when it is left): the cursor at the
        // axis start now stands at t = 11 and reads point 10, the point drawn there.
        v->XminEdit->setText("11");
        emit v->XminEdit->editingFinished();
        EXPECT_FLOAT_EQ(v->xaxis().minimum, 11.0f);
        EXPECT_FLOAT_EQ(v->t1(), 11.0f);
        EXPECT_EQ(v->count(0), 110);
        EXPECT_EQ(v->count(1), 20);
        // Integral from t = 11 to the axis end at t = 61: points 10 to 60, the short profile's
        // 10 to 19 only.
        v->XmaxEdit->setText("61");
        emit v->XmaxEdit->editingFinished();
        v->IntegralRadio->click();
        Drag(p, kMiddle + 4, kXEnd - 1);
        Drag(p, kMiddle, kXOffset);
        EXPECT_FLOAT_EQ(v->t1(), 11.0f);
        EXPECT_FLOAT_EQ(v->t2(), 61.0f);
        EXPECT_EQ(v->count(0), 51 * 100 + (10 + 60) * 51 / 2);
        EXPECT_EQ(v->count(1), 2 * (10 + 19) * 10 / 2);
        EXPECT_EQ(v->count(2), 7 * 51);
        AnswerNested(v, [](QDialog* d) {
            auto* r = dynamic_cast<TGetScratchpadRegOffsetDlg*>(d);
            ASSERT_TRUE(r);
            r->Ok();  // the proposed 20
        });
        v->SaveButton->click();
        EXPECT_TRUE(v->isVisible());  // interactive: the viewer stays
        v->ExitButton->click();
    });
    Click(w, "ViewProfilesMenu");
    EXPECT_EQ(Registers(w, 20, 28),
              (QStringList{"Spine", "   6885", "Short", "    290", "Third", "    357", "Fourth", "     51", ""}));
}

}  // namespace
}  // namespace scint::pwtest
