// A result a processing window stores shows in the main window's dataset list of that study at
// once, without a click elsewhere, and the dataset the user selected there stays selected; a
// result of another study leaves the list as it is.
#include "app/mainwindow.h"
#include "app/processingwindowfactory.h"
#include "processing/processwindow.h"
#include "reports_fixture.h"
#include "store/current.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

QStringList Names(QTableWidget* grid) {
    QStringList names;
    for (int r = 0; r < grid->rowCount(); ++r) names << (grid->item(r, 0) ? grid->item(r, 0)->text() : QString());
    return names;
}

int SelectedRow(QTableWidget* grid) {
    const QModelIndexList rows = grid->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

uint32_t Grey(int x, int y) { return uint32_t((x + y) % 256) * 0x010101u; }

class ResultsListed : public pwtest::ReportsTest {
protected:
    void TearDown() override {
        mainWindow.reset();
        ReportsTest::TearDown();
    }
    std::unique_ptr<TScintMainForm> mainWindow;
};

TEST_F(ResultsListed, AStoredResultShowsInTheMainWindowsListOfItsStudy) {
    const QString picture = ws.AddRGB(study, "Picture", 64, 32, Grey);
    const QString other = ws.AddStudy("Thyroid", "Other^Patient", "19500101-2222");
    mainWindow = std::make_unique<TScintMainForm>();
    ASSERT_TRUE(mainWindow->FormCreate(ws.NewBackend()));
    mainWindow->SetStudyWindowFactory(ProcessingStudyWindowFactory());
    mainWindow->show();

    // The user looks at the study's datasets, "Picture" selected, and starts processing.
    const int row = int(mainWindow->StudyIds().indexOf(study));
    ASSERT_GE(row, 0);
    mainWindow->SelectPatientStudyStudyStringGrid->selectRow(row);
    mainWindow->ResetDatasetList();
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !mainWindow->SelectNewStudyTimer->isActive(); }));
    const int pictureRow = int(mainWindow->DatasetIds().indexOf(picture));
    ASSERT_GE(pictureRow, 0);
    mainWindow->SelectDatasetList->selectRow(pictureRow);
    const QStringList before = Names(mainWindow->SelectDatasetList);
    mainWindow->SelectPatientStudyStartProcessingButton->click();
    ASSERT_EQ(mainWindow->OpenStudyWindows().size(), 1);
    auto* w = dynamic_cast<TProcesWindow*>(mainWindow->OpenStudyWindows().first()->Widget());
    ASSERT_TRUE(w);
    w->ShowDataset(picture);

    // The page is saved as a report of the study: the main window lists it.
    driver.datasetname = QStringLiteral("Page 1");
    Click(w, "SaveReportMenu");
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return Names(mainWindow->SelectDatasetList).contains(QStringLiteral("Page 1")); }))
        << Names(mainWindow->SelectDatasetList).join(u',').toStdString();
    EXPECT_EQ(Names(mainWindow->SelectDatasetList).size(), before.size() + 1);
    const int selected = SelectedRow(mainWindow->SelectDatasetList);
    ASSERT_GE(selected, 0);
    EXPECT_EQ(mainWindow->DatasetIds().value(selected), picture);

    // A window of another study stores its own result: the list stays with this study.
    TProcesWindow* elsewhere = Open(other);
    driver.datasetname = QStringLiteral("Other page");
    Click(elsewhere, "SaveReportMenu");
    QTest::qWait(50);
    EXPECT_FALSE(Names(mainWindow->SelectDatasetList).contains(QStringLiteral("Other page")));
    EXPECT_EQ(Names(mainWindow->SelectDatasetList).size(), before.size() + 1);

    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace scint
