// "Start processing this study" from the main window's File menu, as from the button of that
// name: there whenever a study is taken, and for the study of the selected row, also after a
// processing window (which makes its own study current whenever it is active) was closed.
#include "app/mainwindow.h"
#include "app/processingwindowfactory.h"
#include "processing/processwindow.h"
#include "pw_fixture.h"
#include "store/current.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

class StartProcessingTest : public ::testing::Test {
protected:
    void SetUp() override {
        studyA = ws.AddStudy("Bone scan", "First^Patient", "19450101-1234");
        studyB = ws.AddStudy("Thyroid", "Second^Patient", "19600202-2222");
        ws.SetIni("study", "startdate", "2020/01/01");
        ASSERT_TRUE(main.FormCreate(ws.NewBackend()));
        main.SetStudyWindowFactory(ProcessingStudyWindowFactory());
        main.show();
    }
    void TearDown() override {
        for (StudyWindow* w : main.OpenStudyWindows()) w->Widget()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void ClickStudy(const QString& id) {
        const int row = int(main.StudyIds().indexOf(id));
        ASSERT_GE(row, 0);
        main.SelectPatientStudyStudyStringGrid->selectRow(row);
        main.ResetDatasetList();
        ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !main.SelectNewStudyTimer->isActive(); }));
    }
    // The File menu's item, as the menu bar holds it.
    QAction* FileItem() {
        for (QMenu* menu : main.menuBar()->findChildren<QMenu*>())
            if (menu->objectName() == "FileMenu")
                for (QAction* a : menu->actions())
                    if (a->text() == "Start processing this study") return a;
        return nullptr;
    }
    TProcesWindow* OnlyWindow() {
        const QList<StudyWindow*> open = main.OpenStudyWindows();
        return open.size() == 1 ? dynamic_cast<TProcesWindow*>(open.first()->Widget()) : nullptr;
    }
    // Closed as the user closes it: its Close button.
    void CloseThroughItsButton(TProcesWindow* w) {
        QTest::mouseClick(w->SpeedButton1, Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(SCINT_WAIT_FOR([&] { return main.OpenStudyWindows().isEmpty(); }));
    }

    pwtest::Workstation ws;
    QString studyA, studyB;
    TScintMainForm main;
};

TEST_F(StartProcessingTest, TheFileMenuItemOpensTheSelectedStudyAsTheButtonDoes) {
    QAction* item = FileItem();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->isEnabled());  // no study taken: nothing to start

    ClickStudy(studyA);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    TProcesWindow* first = OnlyWindow();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->studyid, studyA);
    CloseThroughItsButton(first);

    // The row still selected after the window was closed: the item opens the window again.
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    TProcesWindow* again = OnlyWindow();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->studyid, studyA);
    EXPECT_EQ(again->patientid, "19450101-1234");

    // Another row taken, then the window of the first study active again (it makes its study
    // current) and closed: the item and the button open the selected row's study.
    ClickStudy(studyB);
    QApplication::setActiveWindow(again);
    again->FormActivate();
    ASSERT_EQ(current().CurStudyID, studyA);
    CloseThroughItsButton(again);
    for (const bool menu : {true, false}) {
        SCOPED_TRACE(menu ? "the File menu item" : "the button");
        ASSERT_TRUE(item->isEnabled());
        if (menu) item->trigger();
        else QTest::mouseClick(main.SelectPatientStudyStartProcessingButton, Qt::LeftButton);
        TProcesWindow* w = OnlyWindow();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->studyid, studyB);
        EXPECT_EQ(w->patientid, "19600202-2222");
        EXPECT_EQ(current().CurStudyID, studyB);
        QApplication::setActiveWindow(w);
        w->FormActivate();
        CloseThroughItsButton(w);
        // As a processing window of the other study would leave it.
        current().CurStudyID = studyA;
    }
}

}  // namespace
}  // namespace scint
