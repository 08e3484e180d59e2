// A double click in the main window's dataset list on a dataset the page does not show by itself
// (gated, ROI, curve, profile, study header, renography result): the processing window opens with
// an empty page and says in its status bar what the dataset is and which menu shows it; the menu
// it names shows it.
#include "admin/selectiondialogs.h"
#include "display/displaymanager.h"
#include "mainwindow_fixture.h"
#include "platform/messages.h"
#include "reports_fixture.h"
#include "store/datasetfile.h"

#include <QAction>
#include <QLabel>
#include <QTest>

namespace scint {
namespace {

using DoubleClickKinds = pwtest::MainWindowStudies;

TEST_F(DoubleClickKinds, TheStatusBarSaysWhatTheDatasetIsAndWhichMenuShowsIt) {
    const struct {
        const char* name;
        int type;
        const char* says;
    } cases[] = {
        {"Gated", DatasetTypeCode::Gated, "Dataset Gated is a Gated dataset, which a double click does not show: "
                                          "Images \u203a Dynamic \u203a \"Cine\" shows it."},
        {"roi1", DatasetTypeCode::ROI, "Dataset roi1 is a ROI dataset, which a double click does not show: an image's "
                                       "own menu (a right click on the image) \u203a \"Add ROI\" draws it on that image."},
        {"roi1.c", DatasetTypeCode::Curve, "Dataset roi1.c is a Curve dataset, which a double click does not show: "
                                           "Curves \u203a \"View curves\" or \"Insert curve panel\" shows it."},
        {"Profile", DatasetTypeCode::Profile, "Dataset Profile is a Profile dataset, which a double click does not "
                                              "show: Profiles \u203a \"View profiles\" or \"Insert profile panel\" "
                                              "shows it."},
        {"Study header", DatasetTypeCode::StudyHeader, "Dataset Study header is a Study header dataset, which a double "
                                                       "click does not show: Text \u203a \"Insert study header\" shows it."},
        {"DTPA reno/data", DatasetTypeCode::Renography(0),
         "Dataset DTPA reno/data is a Renography DTPA dataset, which a double click does not show: the Renography menu "
         "of a renography study's window shows it (\"Review/reproces all\", Report \u203a \"Total report\")."},
    };
    for (const auto& c : cases) {
        if (c.type == DatasetTypeCode::Gated)
            ws.AddImage(studyA, c.name, c.type, 16, 16, 8, [](int f, int x, int y) { return int16_t(f * 10 + x + y); });
        else if (c.type != DatasetTypeCode::StudyHeader)
            ws.AddRaw(studyA, c.name, c.type, 0, 0, 0, 1, QByteArray(64, '\0'));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClickStudy(studyA);
        MessageCapture messages;
        const int before = int(main.OpenStudyWindows().size());
        DoubleClickDataset(QLatin1String(c.name));
        ASSERT_EQ(int(main.OpenStudyWindows().size()), before + 1);
        TProcesWindow* w = LastWindow();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
        EXPECT_EQ(w->StatusBarText->text().toStdString(), std::string(c.says));
        EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join('\n').toStdString();
    }

    // The menu the gated dataset's window names plays it.
    TProcesWindow* gated = nullptr;
    for (StudyWindow* s : main.OpenStudyWindows())
        if (auto* w = dynamic_cast<TProcesWindow*>(s->Widget());
            w && w->StatusBarText->text().startsWith(QLatin1String("Dataset Gated ")))
            gated = w;
    ASSERT_TRUE(gated);
    pwtest::DialogDriver driver;
    driver.Next([](QDialog* d) {
        auto* pick = dynamic_cast<TSelectOrderedDatasetsDlg*>(d);
        ASSERT_TRUE(pick);
        ASSERT_EQ(pick->SelectOrderedDatasetsStringGrid->rowCount(), 1);
        pick->SelectAll();
        pick->Ok();
    });
    QAction* cine = gated->MenuItem(QStringLiteral("CineImageMenu"));
    ASSERT_TRUE(cine && cine->isEnabled());
    cine->trigger();
    EXPECT_EQ(gated->displaymanager->ObjectCount(), 1);
}

}  // namespace
}  // namespace scint
