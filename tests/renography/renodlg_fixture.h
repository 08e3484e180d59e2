#pragma once
// The renography review dialogs under test: a study processed through the Renography menu, a
// dialog shown at a given display scale, and cursor drags with the real mouse on its plot.
#include "reno_fixture.h"

#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "renography/renocurveplot.h"
#include "renography/renofirstfits.h"

#include <QAbstractButton>
#include <QTest>
#include "testutil.h"

namespace scint::renotest {

class RenoDialogTest : public RenoTest {
protected:
    void SetUp() override {
        RenoTest::SetUp();
        // The dialogs a test shows itself are the test's to answer.
        driver.selfrunning.append(QStringLiteral("DTPALungCorrDlg"));
    }
    // A renography window whose study has had its first processing.
    TProcesWindow* Processed(const RenoPhantom& phantom = {}) {
        const QString study = AddRenoStudy();
        AddPhantom(study, phantom);
        TProcesWindow* w = OpenReno(study);
        FirstProcessing(w);
        EXPECT_EQ(w->renodata->studyData.processed, 1);
        return w;
    }
    // Replays the lines on the window as a protocol and waits until the replay ends.
    static bool Replay(TProcesWindow* w, const QStringList& lines) {
        ProtocolState& s = protocolstate();
        s.protocoltext[0] = lines + QStringList{QStringLiteral("0;End")};
        s.curprotocolline = 0;
        s.protindex = 0;
        s.protocol = 1;
        s.runner = w;
        w->SetProtocolTimer(true);
        return SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; });
    }
    // Curve slot k of the analysis's result dataset.
    static RenoCurve Slot(const DTPARenographyData& d, int k) {
        RenoCurve c{};
        d.ReadCurve(k, c.data());
        return c;
    }
    // Shows a (modal) dialog without a nested event loop, its client `scale` times the size
    // it has, and waits until it is on the screen.
    static void Show(QDialog* dlg, double scale = 1.0) {
        dlg->resize(int(dlg->width() * scale), int(dlg->height() * scale));
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    }
    // Clicks a radio button or check box on its indicator, as a user does.
    static void Choose(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2)); }
    // One row of a cursor's bound table: the cursor, the designed pixel it is dragged to, and
    // whether its bound takes it there.
    struct CursorDrag {
        const char* what;
        int cursor;
        int target;
        bool accepted;
    };
    // Drags the cursor to its target; it lands there exactly when the row says so, and the other
    // cursors stay where they were. False when it went elsewhere.
    static bool ExpectDrag(RenoCurvePlot* plot, const CursorDrag& c) {
        const std::vector<int> before = plot->Cursors();
        Drag(plot, before[size_t(c.cursor)], c.target);
        std::vector<int> expected = before;
        if (c.accepted) expected[size_t(c.cursor)] = c.target;
        EXPECT_EQ(plot->Cursors(), expected);
        return plot->Cursors() == expected;
    }
    // Drags with the left button from designed pixel `from` to `to` on the plot's time axis.
    static void Drag(RenoCurvePlot* plot, int from, int to, int y = 200) {
        QTest::mousePress(plot, Qt::LeftButton, {}, plot->WidgetPoint({from, y}));
        QTest::mouseMove(plot, plot->WidgetPoint({to, y}));
        QTest::mouseRelease(plot, Qt::LeftButton, {}, plot->WidgetPoint({to, y}));
    }
};

}  // namespace scint::renotest
