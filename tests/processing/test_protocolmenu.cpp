// The Protocol menu of the processing window, driven through its real items and dialogs: a
// protocol recorded in one window is stored in the catalogue and replayed on another study
// from the main window, then run again through "Select" and "Test(singlestep)".
#include "admin/pickers.h"
#include "admin/protocoladmin.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "protocol/scratchpaddialogs.h"
#include "mainwindow_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/protocol.h"
#include "store/statements.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

// Runs `act` on the modal dialog of type T once it is up.
template <typename T>
void WhenModal(std::function<void(T*)> act) {
    QTimer::singleShot(0, [act] {
        T* dlg = dynamic_cast<T*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr) << "the expected dialog is not up";
        act(dlg);
    });
}

// Picks the protocol of that name in the protocol picker and presses OK.
void PickProtocol(const QString& name) {
    WhenModal<TSelectProtocolDlg>([name](TSelectProtocolDlg* dlg) {
        QTableWidget* grid = dlg->SelectProtocolList;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0) && grid->item(r, 0)->text() == name) grid->selectRow(r);
        QTest::mouseClick(dlg->OkButton, Qt::LeftButton);
    });
}

class ProtocolMenuTest : public pwtest::MainWindowStudies {
protected:
    static bool WaitReplayEnd() {
        return SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; });
    }
};

const QStringList kRecorded = {";Bone routine",
                               "1604 4;1024 x 1280",
                               "1024 1280",
                               "1121 1;Insert data in register from protocol",
                               "30",
                               "Routine done",
                               "0;End"};

TEST_F(ProtocolMenuTest, RecordedInOneWindowReplaysOnAnotherStudyFromTheMainWindow) {
    // ---- record in a window on study A, opened from the main window
    ClickStudy(studyA);
    QTest::mouseClick(main.SelectPatientStudyStartProcessingButton, Qt::LeftButton);
    TProcesWindow* first = LastWindow();
    ASSERT_TRUE(first);
    for (const char* item : {"CreateProtocolMenu", "SelectProtocolMenu", "TestProtocolMenu", "EndProtocolMenu"})
        EXPECT_TRUE(first->MenuItem(item)->isEnabled()) << item;

    WhenModal<TCreateProtocolDlg>([](TCreateProtocolDlg* dlg) {
        QTest::keyClicks(dlg->CreateProtocolNameEdit, "Bone routine");
        QTest::mouseClick(dlg->CreateProtocolOkButton, Qt::LeftButton);
    });
    first->MenuItem("CreateProtocolMenu")->trigger();
    EXPECT_EQ(protocolstate().protcreat, 1);
    EXPECT_EQ(first->StatusBarText->text(), "Protocol-creation!");

    first->MenuItem("SetPageSize1024X1280Menu")->trigger();
    WhenModal<TInsertScratchpadDlg>([](TInsertScratchpadDlg* dlg) {
        dlg->InsertScratchpadRegUpDown->setValue(30);
        dlg->InsertScratchpadDataEdit->setText("Routine done");
        QTest::mouseClick(dlg->InsertScratchpadInsertButton, Qt::LeftButton);
    });
    first->MenuItem("InsertScratchpadDataFromProtocolMenu")->trigger();
    first->MenuItem("EndProtocolMenu")->trigger();
    EXPECT_EQ(protocolstate().protcreat, 0);
    EXPECT_EQ(first->StatusBarText->text(), "");

    {
        Protocol stored(ws.Backend());
        bool found = false;
        EXPECT_EQ(stored.GetProtocolText("Bone routine", &found), kRecorded);
        EXPECT_TRUE(found);
    }

    // ---- replay on study B: the study kind offers the protocol in the main window
    ASSERT_TRUE(ws.Backend().ExecStudy(
        MakeStatement(Sql::StudyProtocolsInsert, {"Bone scan", "Bone routine", "", "", "", "", "", "", "", "", ""})));
    ClickStudy(studyB);
    main.SelectPatientStudyProtocolCombo->setCurrentIndex(main.SelectPatientStudyProtocolCombo->findText("Bone routine"));
    ASSERT_EQ(main.SelectPatientStudyProtocolCombo->currentText(), "Bone routine");
    QTest::mouseClick(main.SelectPatientStudyStartProcessingButton, Qt::LeftButton);
    TProcesWindow* second = LastWindow();
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    EXPECT_EQ(second->studyid, studyB);
    ASSERT_TRUE(WaitReplayEnd());
    EXPECT_EQ(second->pagewidth, 1024);
    EXPECT_EQ(second->pageheight, 1280);
    EXPECT_EQ(second->registers->Register(30), "Routine done");
    EXPECT_EQ(second->StatusBarText->text(), "End");
    // The study's "Run" menu offers it as well.
    ASSERT_TRUE(second->MenuItem("ProtocolMenu1"));
    EXPECT_EQ(second->MenuItem("ProtocolMenu1")->text(), "Bone routine");

    // ---- "Select" on the second window runs it again from a fresh page
    second->registers->PutSPRegister(30, "");
    second->MenuItem("SetPageSize768X1024Menu")->trigger();
    ASSERT_EQ(second->pageheight, 1024);
    PickProtocol("Bone routine");
    second->MenuItem("SelectProtocolMenu")->trigger();
    ASSERT_TRUE(WaitReplayEnd());
    EXPECT_EQ(second->pageheight, 1280);
    EXPECT_EQ(second->registers->Register(30), "Routine done");

    // ---- "Test(singlestep)" asks before every step; No at the second step stops it there
    second->MenuItem("SetPageSize768X1024Menu")->trigger();
    second->registers->PutSPRegister(30, "");
    MessageCapture answers(true);
    int asked = 0;
    SetMessageHandler([&](const QString& text, MessageKind kind) {
        if (kind != MessageKind::Question) return true;
        ++asked;
        EXPECT_EQ(text, asked == 1 ? QString("1024 x 1280(1604,4)") : QString("Insert data in register from protocol(1121,1)"));
        return asked == 1;
    });
    PickProtocol("Bone routine");
    second->MenuItem("TestProtocolMenu")->trigger();
    ASSERT_TRUE(WaitReplayEnd());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(second->pageheight, 1280);
    EXPECT_EQ(second->registers->Register(30), "");
    EXPECT_EQ(second->StatusBarText->text(), "Protocol stopped");
}

TEST_F(ProtocolMenuTest, CancelledPickersStartNothing) {
    ClickStudy(studyA);
    QTest::mouseClick(main.SelectPatientStudyStartProcessingButton, Qt::LeftButton);
    TProcesWindow* w = LastWindow();
    ASSERT_TRUE(w);
    for (const char* item : {"SelectProtocolMenu", "TestProtocolMenu"}) {
        WhenModal<TSelectProtocolDlg>([](TSelectProtocolDlg* dlg) { QTest::mouseClick(dlg->CancelButton, Qt::LeftButton); });
        w->MenuItem(item)->trigger();
        EXPECT_EQ(protocolstate().protocol, 0) << item;
        EXPECT_FALSE(w->ProtocolTimer->isActive()) << item;
    }
    // A cancelled create dialog still records, under no name: "End" stores nothing.
    WhenModal<TCreateProtocolDlg>([](TCreateProtocolDlg* dlg) { QTest::mouseClick(dlg->CreateProtocolCancelButton, Qt::LeftButton); });
    w->MenuItem("CreateProtocolMenu")->trigger();
    EXPECT_EQ(protocolstate().protcreat, 1);
    w->MenuItem("EndProtocolMenu")->trigger();
    EXPECT_EQ(protocolstate().protcreat, 0);
    EXPECT_EQ(Protocol(ws.Backend()).GetNbrProtocols(), 0);
}

}  // namespace
}  // namespace scint
