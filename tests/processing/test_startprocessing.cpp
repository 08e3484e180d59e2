// "Start processing this study" from the main window's File menu, as from the button of that
// name: there whenever a study is taken, and for the study of the selected row, also after a
// processing window (which makes its own study current whenever it is active) was closed.
#include "mainwindow_fixture.h"
#include "store/current.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace scint {
namespace {

class StartProcessingTest : public pwtest::MainWindowStudies {
protected:
    // The File menu's item, as the menu bar holds it.
    QAction* FileItem() {
        for (QMenu* menu : main.menuBar()->findChildren<QMenu*>())
            if (menu->objectName() == "FileMenu")
                for (QAction* a : menu->actions())
                    if (a->text() == "Start processing this study") return a;
        return nullptr;
    }
    // Starts processing through the File menu item (or the button), which must be there; the
    // window opened, when it is the only one.
    TProcesWindow* Start(bool menu = true) {
        QAction* item = FileItem();
        if (!item || !item->isEnabled()) return nullptr;
        if (menu) item->trigger();
        else QTest::mouseClick(main.SelectPatientStudyStartProcessingButton, Qt::LeftButton);
        return main.OpenStudyWindows().size() == 1 ? LastWindow() : nullptr;
    }
    // Active (it makes its study current), then closed as the user closes it: its Close button.
    void ActivateAndClose(TProcesWindow* w) {
        QApplication::setActiveWindow(w);
        w->FormActivate();
        ASSERT_EQ(current().CurStudyID, w->studyid);
        QTest::mouseClick(w->SpeedButton1, Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(SCINT_WAIT_FOR([&] { return main.OpenStudyWindows().isEmpty(); }));
    }
};

TEST_F(StartProcessingTest, TheFileMenuItemOpensTheSelectedStudyAsTheButtonDoes) {
    ASSERT_TRUE(FileItem());
    EXPECT_FALSE(FileItem()->isEnabled());  // no study taken: nothing to start

    ClickStudy(studyA);
    TProcesWindow* first = Start();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->studyid, studyA);
    ActivateAndClose(first);

    // The row still selected after its window was closed: the item opens the window again.
    TProcesWindow* again = Start();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->studyid, studyA);
    EXPECT_EQ(again->patientid, "19450101-1234");

    // Another row taken, then the window of the first study active again and closed: the item
    // and the button open the selected row's study.
    ClickStudy(studyB);
    ActivateAndClose(again);
    for (const bool menu : {true, false}) {
        SCOPED_TRACE(menu ? "the File menu item" : "the button");
        TProcesWindow* w = Start(menu);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->studyid, studyB);
        EXPECT_EQ(w->patientid, "19600202-2222");
        // Made current by a window of the first study, closed since.
        ActivateAndClose(w);
        current().CurStudyID = studyA;
    }
}

}  // namespace
}  // namespace scint
