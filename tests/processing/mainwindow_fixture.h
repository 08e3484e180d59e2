#pragma once
// The main window on a workstation of two studies of one kind ("Bone scan", two patients),
// opening real processing windows, as the user drives it.
#include "app/mainwindow.h"
#include "app/processingwindowfactory.h"
#include "processing/processwindow.h"
#include "pw_fixture.h"

#include <QCoreApplication>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint::pwtest {

class MainWindowStudies : public ::testing::Test {
protected:
    void SetUp() override {
        studyA = ws.AddStudy("Bone scan", "First^Patient", "19450101-1234");
        studyB = ws.AddStudy("Bone scan", "Second^Patient", "19600202-2222");
        ws.SetIni("study", "startdate", "2020/01/01");
        ASSERT_TRUE(main.FormCreate(ws.NewBackend()));
        main.SetStudyWindowFactory(ProcessingStudyWindowFactory());
        main.show();
    }
    void TearDown() override {
        for (StudyWindow* w : main.OpenStudyWindows()) w->Widget()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The study's row selected, and taken once the main window's timer has run.
    void ClickStudy(const QString& id) {
        const int row = int(main.StudyIds().indexOf(id));
        ASSERT_GE(row, 0);
        main.SelectPatientStudyStudyStringGrid->selectRow(row);
        main.ResetDatasetList();
        ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !main.SelectNewStudyTimer->isActive(); }));
    }
    // Opens the dataset of the selected study's list as the user does: a double click on its row.
    void DoubleClickDataset(const QString& name) {
        QTableWidget* list = main.SelectDatasetList;
        int row = -1;
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->item(r, 0) && list->item(r, 0)->text().trimmed() == name) row = r;
        ASSERT_GE(row, 0) << name.toStdString();
        list->selectRow(row);
        const QRect cell = list->visualItemRect(list->item(row, 0));
        // The view takes a double click only on the row its first click pressed.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    }
    TProcesWindow* LastWindow() {
        const QList<StudyWindow*> open = main.OpenStudyWindows();
        return open.isEmpty() ? nullptr : dynamic_cast<TProcesWindow*>(open.last()->Widget());
    }

    Workstation ws;
    QString studyA, studyB;
    TScintMainForm main;
};

}  // namespace scint::pwtest
