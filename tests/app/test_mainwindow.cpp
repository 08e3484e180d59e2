// The main window on a local catalogue: start-up, the study lists and searches, the dataset
// list, the current study, the protocol combo, processing windows, keys, dates and closing.
#include "admin/messagedlg.h"
#include "app/mainwindow.h"
#include "app/studywindow.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dates.h"
#include "store/study.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace scint {
namespace {

using shelltest::StudySpec;
using shelltest::Workstation;

QStringList Column(QTableWidget* grid, int column) {
    QStringList cells;
    for (int r = 0; r < grid->rowCount(); ++r) cells << (grid->item(r, column) ? grid->item(r, column)->text() : "<null>");
    return cells;
}

// A workstation with a few studies and an open main window on it.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        IniFile(ws.IniPath()).WriteString("study", "startdate", "2020/01/01");
        idA = ws.AddStudy({"Renogram", QDate(2024, 3, 1), "09:15", "O'Brien, Ann", "19450101-1234", true, ""});
        idB = ws.AddStudy({"Bone scan", QDate(2023, 6, 2), "14:00", "Smith \"Bob\"", "19600202-2222", true, ""});
        idC = ws.AddStudy({"Old renogram", QDate(2010, 5, 5), "08:00", "O'Brien, Ann", "19450101-1234", true, ""});
        idD = ws.AddStudy({"Thyroid", QDate(2024, 4, 4), "     ", "", "NONAME", true, ""});
        idE = ws.AddStudy({"No header", QDate(2024, 5, 5), "11:11", "Header Less", "1111", false, ""});
        ws.AddDataset(idA, "Renogram dyn", 1);
        ws.AddDataset(idA, "Left kidney", 10);
        ws.RelateProtocols("Renogram", {"MAG3 standard", "MAG3 child"});
        window = std::make_unique<TScintMainForm>();
        ASSERT_TRUE(window->FormCreate(ws.NewBackend()));
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override { window.reset(); }

    int RowOf(const QString& studyId) const { return int(window->StudyIds().indexOf(studyId)); }
    // A click on a study row, with the one-shot timer run out.
    void ClickStudy(const QString& studyId) {
        const int row = RowOf(studyId);
        ASSERT_GE(row, 0);
        QTableWidget* g = window->SelectPatientStudyStudyStringGrid;
        g->selectRow(row);
        window->ResetDatasetList();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->SelectNewStudyTimer->isActive(); }));
    }

    Workstation ws;
    QString idA, idB, idC, idD, idE;
    std::unique_ptr<TScintMainForm> window;
};

TEST_F(MainWindowTest, StartsLocalWithoutLoginAndListsTheInterval) {
    EXPECT_EQ(current().usepassword, 0);
    EXPECT_EQ(current().loginname, OsUserName().toLower());
    EXPECT_EQ(IniFile(ws.IniPath()).ReadString("scint", "loginname", "?"), OsUserName().toLower());
    EXPECT_FALSE(window->UserAdninistrationMenu->menuAction()->isVisible());
    EXPECT_FALSE(window->KeepAliveTimer->isActive());
    EXPECT_EQ(settings().StartDate, QDate(2020, 1, 1));
    EXPECT_EQ(window->SelectPatientStudyStartDayCalendarEdit->date(), QDate(2020, 1, 1));
    EXPECT_EQ(window->SelectPatientStudyEndDayCalendarEdit->date(), QDate::currentDate());
    // Sorted by study name; the 2010 study is outside the interval.
    EXPECT_EQ(Column(window->SelectPatientStudyStudyStringGrid, 0),
              (QStringList{"Bone scan", "No header", "Renogram", "Thyroid"}));
    EXPECT_EQ(window->SelectDatasetList->rowCount(), 0);
    EXPECT_EQ(window->windowTitle(), "Scint");
}

TEST_F(MainWindowTest, RowsKeepTheirColumnsWithEmptyFields) {
    QTableWidget* g = window->SelectPatientStudyStudyStringGrid;
    const int thyroid = RowOf(idD);
    ASSERT_GE(thyroid, 0);
    EXPECT_EQ(g->item(thyroid, 3)->text(), "");
    EXPECT_EQ(g->item(thyroid, 4)->text(), "NONAME");
    const int renogram = RowOf(idA);
    EXPECT_EQ(g->item(renogram, 1)->text(), "2024/03/01");
    EXPECT_EQ(g->item(renogram, 2)->text(), "09:15");
    EXPECT_EQ(g->item(renogram, 3)->text(), "O'Brien, Ann");
    EXPECT_EQ(g->item(renogram, 4)->text(), "19450101-1234");
    EXPECT_EQ(SplitRow("a\t\t\tb", 5), (QStringList{"a", "", "", "b", ""}));
    EXPECT_EQ(SplitRow("a\tb\tc\td", 3), (QStringList{"a", "b", "c\td"}));
}

TEST_F(MainWindowTest, StudySearches) {
    struct Case {
        const char* what;
        QString patientId, studyName, accession;
        QStringList names;
    };
    const QList<Case> cases = {
        {"patient ID within the interval", "19450101", "", "", {"Renogram"}},
        {"patient ID wins over the study name", "19600202", "Renogram", "", {"Bone scan"}},
        {"study name anywhere, any case", "", "RENO", "", {"Renogram"}},
        {"accession number is the Study ID", "", "", idB.mid(4, 10), {"Bone scan"}},
        {"a quote in a pattern is only a quote", "", "O'", "", {}},
        {"wildcards are plain", "", "%", "", {}},
    };
    for (const Case& c : cases) {
        window->SelectPatientStudyPatientIDEdit->setText(c.patientId);
        window->SelectPatientStudyStudyNameEdit->setText(c.studyName);
        window->SelectPatientStudyAccessionNbrEdit->setText(c.accession);
        // A search that finds nothing leaves the grid empty.
        window->UpdateStudyList();
        EXPECT_EQ(Column(window->SelectPatientStudyStudyStringGrid, 0), c.names) << c.what;
    }
}

TEST_F(MainWindowTest, SearchButtonsIgnoreTheIntervalAndEmptyFields) {
    // Empty patient ID: nothing changes.
    const QStringList before = Column(window->SelectPatientStudyStudyStringGrid, 0);
    window->SelectPatientStudyPatientIDEdit->clear();
    QTest::mouseClick(window->PatientSearchButton, Qt::LeftButton);
    EXPECT_EQ(Column(window->SelectPatientStudyStudyStringGrid, 0), before);

    window->SelectPatientStudyPatientIDEdit->setText("19450101-1234");
    QTest::mouseClick(window->PatientSearchButton, Qt::LeftButton);
    QStringList found = Column(window->SelectPatientStudyStudyStringGrid, 0);
    found.sort();
    EXPECT_EQ(found, (QStringList{"Old renogram", "Renogram"}));
    EXPECT_EQ(window->SelectPatientStudyStartDayCalendarEdit->date(), QDate(2020, 1, 1));

    // Enter in the accession edit searches by Study ID, whatever the date.
    window->SelectPatientStudyAccessionNbrEdit->setText(idC);
    window->SelectPatientStudyAccessionNbrEdit->setFocus();
    QTest::keyClick(window->SelectPatientStudyAccessionNbrEdit, Qt::Key_Return);
    EXPECT_EQ(Column(window->SelectPatientStudyStudyStringGrid, 0), (QStringList{"Old renogram"}));
}

TEST_F(MainWindowTest, NamesWithQuotesAreFoundByPatientName) {
    // Names holding quotes travel as values: the list shows them as stored.
    window->SelectPatientStudyPatientIDEdit->setText("19600202");
    window->UpdateStudyList();
    ASSERT_EQ(window->SelectPatientStudyStudyStringGrid->rowCount(), 1);
    EXPECT_EQ(window->SelectPatientStudyStudyStringGrid->item(0, 3)->text(), "Smith \"Bob\"");
    window->SelectPatientStudyPatientIDEdit->clear();
    window->SelectPatientStudyStudyNameEdit->setText("'; DROP TABLE \"study\"; --");
    window->UpdateStudyList();
    EXPECT_EQ(window->SelectPatientStudyStudyStringGrid->rowCount(), 0);
    window->SelectPatientStudyStudyNameEdit->clear();
    window->UpdateStudyList();
    EXPECT_EQ(window->SelectPatientStudyStudyStringGrid->rowCount(), 4);
}

TEST_F(MainWindowTest, SelectingAStudyListsItsDatasetsAndMakesItCurrent) {
    ClickStudy(idA);
    EXPECT_EQ(Column(window->SelectDatasetList, 0), (QStringList{"Study header", "Renogram dyn", "Left kidney"}));
    EXPECT_EQ(Column(window->SelectDatasetList, 1), (QStringList{"Study header", "Dynamic", "ROI"}));
    EXPECT_EQ(window->DatasetIds().size(), 3);
    EXPECT_EQ(current().CurStudyID, idA);
    EXPECT_EQ(current().CurStudyName, "Renogram");
    EXPECT_EQ(current().CurPatientID, "19450101-1234");
    EXPECT_EQ(current().StudyInfo, "Renogram 2024/03/01 09:15 O'Brien, Ann 19450101-1234");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), idA);

    // A study without a study header cannot become current.
    ClickStudy(idE);
    EXPECT_EQ(window->SelectDatasetList->rowCount(), 0);
    EXPECT_EQ(current().CurStudyID, idA);

    // A study with nothing but its header.
    ClickStudy(idB);
    EXPECT_EQ(Column(window->SelectDatasetList, 0), (QStringList{"Study header"}));
    EXPECT_EQ(current().CurStudyName, "Bone scan");
}

TEST_F(MainWindowTest, ProtocolComboFollowsTheStudyKind) {
    QComboBox* combo = window->SelectPatientStudyProtocolCombo;
    ClickStudy(idA);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "MAG3 standard");
    EXPECT_EQ(combo->itemText(1), "MAG3 child");
    EXPECT_EQ(combo->currentIndex(), -1);
    combo->setCurrentIndex(1);
    ClickStudy(idA);  // the same study again: the combo keeps its items and choice
    EXPECT_EQ(combo->currentText(), "MAG3 child");
    ClickStudy(idB);  // a study without relation
    EXPECT_EQ(combo->count(), 0);
    ClickStudy(idA);
    EXPECT_EQ(combo->count(), 2);
    window->FormActivate();
    EXPECT_EQ(combo->count(), 0);
}

TEST_F(MainWindowTest, StartProcessingOpensStudyWindows) {
    struct Opened {
        int number;
        QString study, protocol, dataset;
    };
    QList<Opened> opened;
    // A factory that records what it was asked for, around the minimal window.
    class Recorder : public TStudyPlaceholderWindow {
    public:
        Recorder(QWidget* o, int n, const QString& s, QList<Opened>* log) : TStudyPlaceholderWindow(o, n, s), log_(log) {
            log_->append({n, s, {}, {}});
        }
        void StartProtocol(const QString& name) override { log_->last().protocol = name; }
        void ShowDataset(const QString& id) override { log_->last().dataset = id; }
        QList<Opened>* log_;
    };
    window->SetStudyWindowFactory([&](QWidget* o, int n, const QString& s) -> StudyWindow* {
        return new Recorder(o, n, s, &opened);
    });

    // Nothing taken yet: nothing opens.
    window->SelectStudy();
    EXPECT_TRUE(opened.isEmpty());

    ClickStudy(idA);
    window->SelectPatientStudyProtocolCombo->setCurrentIndex(0);
    QTest::mouseClick(window->SelectPatientStudyStartProcessingButton, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].number, 0);
    EXPECT_EQ(opened[0].study, idA);
    EXPECT_EQ(opened[0].protocol, "MAG3 standard");
    EXPECT_EQ(settings().windownbr, 1);
    EXPECT_EQ(current().OpenStudyIDs, QStringList{idA});

    // A double-click on a dataset opens a window that shows it.
    window->SelectDatasetList->selectRow(1);
    window->ProcesDataset();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1].number, 1);
    EXPECT_EQ(opened[1].dataset, window->DatasetIds()[1]);

    // A study without protocol relation opens without protocol.
    ClickStudy(idB);
    window->ProcesStudy();
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[2].study, idB);
    EXPECT_TRUE(opened[2].protocol.isEmpty());

    // Closing windows counts them out.
    for (StudyWindow* w : window->OpenStudyWindows()) w->Widget()->close();
    QTest::qWait(20);
    EXPECT_EQ(settings().windownbr, 0);
    EXPECT_TRUE(current().OpenStudyIDs.isEmpty());
}

TEST_F(MainWindowTest, PlaceholderWindowShowsTheStudy) {
    ClickStudy(idA);
    window->SelectDatasetList->selectRow(2);
    window->ProcesDataset();
    const QList<StudyWindow*> open = window->OpenStudyWindows();
    ASSERT_EQ(open.size(), 1);
    auto* w = dynamic_cast<TStudyPlaceholderWindow*>(open[0]);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), current().StudyInfo);
    EXPECT_EQ(w->DatasetTable()->rowCount(), 3);
    EXPECT_EQ(w->StatusText(), "Dataset Left kidney");
    EXPECT_EQ(current().InitialStudyID, idA);
}

TEST_F(MainWindowTest, KeysActOnlyOutsideTextEdits) {
    int windows = 0;
    window->SetStudyWindowFactory([&](QWidget* o, int n, const QString& s) -> StudyWindow* {
        ++windows;
        return new TStudyPlaceholderWindow(o, n, s);
    });
    QTableWidget* grid = window->SelectPatientStudyStudyStringGrid;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_S);  // no row selected: nothing
    EXPECT_EQ(windows, 0);
    grid->selectRow(RowOf(idA));
    QTest::keyClick(grid, Qt::Key_S);
    EXPECT_EQ(windows, 1);

    window->activateWindow();
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_P);
    EXPECT_EQ(QApplication::focusWidget(), window->SelectPatientStudyPatientIDEdit);
    EXPECT_FALSE(window->UpdateIsDefault());
    // Typed into the edit, the letters are text.
    QTest::keyClicks(window->SelectPatientStudyPatientIDEdit, "spa");
    EXPECT_EQ(window->SelectPatientStudyPatientIDEdit->text(), "spa");
    EXPECT_EQ(QApplication::focusWidget(), window->SelectPatientStudyPatientIDEdit);
    EXPECT_EQ(windows, 1);

    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), window->SelectPatientStudyAccessionNbrEdit);

    // Focus in the study-name edit makes "Update" the default: Enter lists the interval.
    window->SelectPatientStudyPatientIDEdit->clear();
    window->SelectPatientStudyStudyNameEdit->setFocus();
    EXPECT_TRUE(window->UpdateIsDefault());
    window->SelectPatientStudyStudyNameEdit->setText("bone");
    QTest::keyClick(window->SelectPatientStudyStudyNameEdit, Qt::Key_Return);
    EXPECT_EQ(Column(grid, 0), QStringList{"Bone scan"});
}

TEST_F(MainWindowTest, StartDateIsRememberedAndTodayOnDoubleClick) {
    window->SelectPatientStudyStartDayCalendarEdit->setDate(QDate(2000, 2, 3));
    EXPECT_EQ(IniFile(ws.IniPath()).ReadString("study", "startdate", ""), "2000/02/03");
    EXPECT_TRUE(window->UpdateIsDefault());
    window->UpdateStudyList();
    EXPECT_EQ(window->SelectPatientStudyStudyStringGrid->rowCount(), 5);

    window->SetCurrentDate(window->SelectPatientStudyStartDayCalendarEdit);
    EXPECT_EQ(window->SelectPatientStudyStartDayCalendarEdit->date(), QDate::currentDate());
    EXPECT_EQ(window->SelectPatientStudyStudyStringGrid->rowCount(), 0);  // nothing today
    const QDate today = QDate::currentDate();
    EXPECT_EQ(IniFile(ws.IniPath()).ReadString("study", "startdate", ""),
              WriteDate(1, ushort(today.year()), ushort(today.month()), ushort(today.day())));

    // The next start begins with the remembered date.
    TScintMainForm next;
    ASSERT_TRUE(next.FormCreate(ws.NewBackend()));
    EXPECT_EQ(settings().StartDate, today);
}

TEST_F(MainWindowTest, DeletingTheCurrentStudyClearsTheCurrentValues) {
    ClickStudy(idB);
    ASSERT_EQ(current().CurStudyID, idB);
    Study(ws.Backend()).DeleteStudy(idA);  // another study: the current one stays
    window->AfterStudiesDeleted();
    EXPECT_EQ(current().CurStudyID, idB);
    Study(ws.Backend()).DeleteStudy(idB);
    window->AfterStudiesDeleted();
    EXPECT_TRUE(current().CurStudyID.isEmpty());
    EXPECT_TRUE(current().CurStudyName.isEmpty());
    EXPECT_TRUE(current().CurPatientID.isEmpty());
    EXPECT_TRUE(current().StudyInfo.isEmpty());
    EXPECT_EQ(window->SelectDatasetList->rowCount(), 0);
    EXPECT_EQ(Column(window->SelectPatientStudyStudyStringGrid, 0), (QStringList{"No header", "Thyroid"}));
    // Nothing to process now.
    window->SelectStudy();
    EXPECT_TRUE(window->OpenStudyWindows().isEmpty());
}

TEST_F(MainWindowTest, ExitAsksFirst) {
    for (const bool yes : {false, true}) {
        auto watch1 = shelltest::WhenModal<TMessageDlg>([yes](TMessageDlg* dlg) {
            EXPECT_EQ(dlg->MessageText2->text(), "Ok to exit application?");
            EXPECT_EQ(dlg->windowTitle(), "Application termination");
            EXPECT_EQ(dlg->OkButton->text(), "Yes");
            QTest::mouseClick(yes ? dlg->OkButton : dlg->CancelButton, Qt::LeftButton);
        });
        window->ExitMenu->trigger();
        EXPECT_EQ(window->isVisible(), !yes);
    }
}

TEST_F(MainWindowTest, MenusOfMissingDialogsAreDisabled) {
    EXPECT_TRUE(window->SetupMenu->isEnabled());
    EXPECT_TRUE(window->AboutMenu->isEnabled());
    EXPECT_TRUE(window->DatabaseQueryMenu->isEnabled());
    EXPECT_TRUE(window->MenuAction("ImportPaletteMenu")->isEnabled());
    EXPECT_TRUE(window->AutoImportTimerOnOffMenu->isEnabled());
    EXPECT_FALSE(window->StartProcessingMenu->isEnabled());
    EXPECT_FALSE(window->StylesMenu->menuAction()->isVisible());
    for (const char* name : {"ExportProtocolMenu", "ExportColormapMenu", "ExportDatasetMenu", "ExportDatasetToDICOMMenu",
                             "RenosimMenu", "FunctionOverviewMenu"}) {
        QAction* a = window->MenuAction(QLatin1String(name));
        ASSERT_TRUE(a) << name;
        EXPECT_FALSE(a->isEnabled()) << name;
    }
    EXPECT_EQ(window->MenuAction("ExportDynamicDatasetsInDICOMformatMenu")->shortcut(), QKeySequence("Ctrl+X"));
}

TEST_F(MainWindowTest, StudyItemsWaitForACurrentStudyAndUserItemsShareTheirDialog) {
    int dialogs = 0;
    auto watch = shelltest::WhenModalWidget([](QWidget*) { return true; }, [&](QWidget* w) {
        ++dialogs;
        static_cast<QDialog*>(w)->reject();
    });
    for (const char* name : {"CreatePredefROIMenu", "DeleteDatasetMenu", "ShowDatasetInfoMenu", "EditStudyHeaderMenu"}) {
        QAction* a = window->MenuAction(QLatin1String(name));
        ASSERT_TRUE(a && a->isEnabled()) << name;
        a->trigger();
        QTest::qWait(30);
        EXPECT_EQ(dialogs, 0) << name;
    }
    watch.reset();
    for (const char* name : {"MenuItem1", "EditUserMenu"}) {
        QString title;
        auto users = shelltest::WhenModalWidget([](QWidget*) { return true; }, [&](QWidget* w) {
            title = w->metaObject()->className();
            static_cast<QDialog*>(w)->reject();
        });
        window->MenuAction(QLatin1String(name))->trigger();
        EXPECT_EQ(title, "scint::TCreateNewUsersDlg") << name;
    }
}

TEST_F(MainWindowTest, AutoImportTimerSwitches) {
    int scans = 0;
    window->SetMailboxScan([&] { ++scans; });
    EXPECT_TRUE(window->AutoImportTimerOnOffMenu->isEnabled());
    EXPECT_FALSE(window->ImportDatasetTimer->isActive());
    window->AutoImportTimerOnOffMenu->trigger();
    EXPECT_TRUE(window->ImportDatasetTimer->isActive());
    window->SetDefaultsMenuClick();
    EXPECT_TRUE(window->AutoImportTimerOnOffMenu->isChecked());
    window->ImportDatasetTimer->setInterval(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scans >= 2; }, 2000));
    window->AutoImportTimerOnOffMenu->trigger();
    EXPECT_FALSE(window->ImportDatasetTimer->isActive());
}

TEST(MessageDlg, ModesAndAnswers) {
    {
        TMessageDlg dlg(nullptr, "Saved", "Info", 0);
        dlg.show();
        EXPECT_FALSE(dlg.CancelButton->isVisible());
        EXPECT_EQ(dlg.OkButton->text(), "Ok");
        EXPECT_EQ(dlg.OkButton->x(), (dlg.width() - dlg.OkButton->width()) / 2);
        QTest::mouseClick(dlg.OkButton, Qt::LeftButton);
        EXPECT_EQ(dlg.Answer, 0);
        EXPECT_EQ(dlg.size(), QSize(432, 158));
    }
    struct Case {
        int mode;
        bool ok;
        int answer;
    };
    for (const Case c : {Case{1, true, 1}, Case{1, false, 0}, Case{2, true, 0}, Case{2, false, 0}}) {
        auto watch2 = shelltest::WhenModal<TMessageDlg>(
            [c](TMessageDlg* d) { QTest::mouseClick(c.ok ? d->OkButton : d->CancelButton, Qt::LeftButton); });
        EXPECT_EQ(MessageDlg(nullptr, "Question?", "Caption", c.mode), c.answer) << c.mode << c.ok;
    }
    // Esc answers No.
    auto watch3 = shelltest::WhenModal<TMessageDlg>([](TMessageDlg* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_EQ(MessageDlg(nullptr, "Question?", "Caption", 1), 0);
}

}  // namespace
}  // namespace scint
