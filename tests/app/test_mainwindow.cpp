// The main window on a local catalogue: start-up, the study lists and searches, the dataset
// list, the current study, the protocol combo, processing windows, keys, dates and closing.
#include "admin/databasequerydlg.h"
#include "admin/datasetinfodlg.h"
#include "admin/deletiondialogs.h"
#include "admin/messagedlg.h"
#include "admin/pickers.h"
#include "interchange/exportdialogs.h"
#include "admin/predefroiadmin.h"
#include "admin/protocoladmin.h"
#include "admin/selectiondialogs.h"
#include "admin/studyeditdlg.h"
#include "admin/useradmindlg.h"
#include "app/aboutdlg.h"
#include "app/colormapeditor.h"
#include "app/importdialogs.h"
#include "app/mainwindow.h"
#include "app/studywindow.h"
#include "app/mailbox.h"
#include "platform/fileowner.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "protocol/functiontable.h"
#include "protocol/protocoldialogs.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/dates.h"
#include "store/localbackend.h"
#include "store/study.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>
#include "testutil.h"

namespace scint {
namespace {

using shelltest::StudySpec;
using shelltest::Workstation;

// Reads one grid column from top to bottom, so a test can compare a whole list at once. A cell
// without an item gives "<null>", which keeps it apart from an item whose text is empty.
QStringList Column(QTableWidget* grid, int column) {
    QStringList cells;
    for (int r = 0; r < grid->rowCount(); ++r) cells << (grid->item(r, column) ? grid->item(r, column)->text() : "<null>");
    return cells;
}

// Uses dynamic_cast and not qobject_cast, so it also works for dialog classes without a
// meta-object. Each instantiation is a plain function, and so fits ModalRejecter::Match. A
// subclass of T matches too.
template <class T>
bool Is(QWidget* w) {
    return dynamic_cast<T*>(w) != nullptr;
}

// Rejects every modal dialog as soon as it is the active modal window, and tells which ones
// came, for as long as it lives.
class ModalRejecter {
public:
    using Match = bool (*)(QWidget*);
    // The kinds are tried in order and the first match names the dialog in seen; a dialog that
    // matches none is listed under its class name. Construct it before the call that opens the
    // dialog, because that call blocks until the dialog closes.
    explicit ModalRejecter(std::vector<std::pair<Match, QString>> kinds) : kinds_(std::move(kinds)) { Arm(); }
    // The pending single shot is not cancelled. It holds its own copy of the shared flag, finds it
    // false when it fires and returns without touching the destroyed object.
    ~ModalRejecter() { *alive_ = false; }
    QStringList seen;

private:
    // Looks for a modal dialog once, 5 ms from now, and then arms itself again. The shot also
    // fires inside the event loop that a modal dialog runs, which is how a dialog is reached while
    // the code that opened it is still blocked.
    void Arm() {
        QTimer::singleShot(5, [this, alive = alive_] {
            // Has to come first: once the flag is false, this points to a destroyed object and no
            // member may be read.
            if (!*alive) return;
            // With no modal widget open, or one that is not a QDialog, the cast gives null and
            // this round only arms the next one.
            if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                QString name = QString::fromLatin1(dlg->metaObject()->className());
                for (const auto& [match, kind] : kinds_)
                    if (match(dlg)) {
                        name = kind;
                        break;
                    }
                seen << name;
                // Ends the dialog's own event loop, so the call that opened it returns to the test
                // with a rejected result.
                dlg->reject();
            }
            // Arming again lets a second dialog that follows the first be caught as well; seen
            // then holds two entries, and a comparison with a single name fails.
            Arm();
        });
    }
    std::vector<std::pair<Match, QString>> kinds_;
    // Shared with the pending timer shot, so the flag can still be read after the rejecter itself
    // is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A workstation with a few studies and an open main window on it.
class MainWindowTest : public ::testing::Test {
protected:
    // Fills the catalogue before the window is created, so the first listing already holds these
    // studies. Tests rely on this exact set: five studies, four of them within the interval, and
    // datasets of their own for idA alone.
    void SetUp() override {
        // Written before FormCreate, which takes the start of the listed interval from the ini
        // file. It keeps the 2010 study idC out of the list, while the other four are in.
        IniFile(ws.IniPath()).WriteString("study", "startdate", "2020/01/01");
        idA = ws.AddStudy({"Renogram", QDate(2024, 3, 1), "09:15", "O'Brien, Ann", "19450101-1234", true, ""});
        idB = ws.AddStudy({"Bone scan", QDate(2023, 6, 2), "14:00", "Smith \"Bob\"", "19600202-2222", true, ""});
        idC = ws.AddStudy({"Old renogram", QDate(2010, 5, 5), "08:00", "O'Brien, Ann", "19450101-1234", true, ""});
        // A blank time and an empty patient name, for checking that empty fields do not shift the
        // columns after them.
        idD = ws.AddStudy({"Thyroid", QDate(2024, 4, 4), "     ", "", "NONAME", true, ""});
        // The false makes this the one study without a study header; it is listed, but it cannot
        // become the current study.
        idE = ws.AddStudy({"No header", QDate(2024, 5, 5), "11:11", "Header Less", "1111", false, ""});
        // The last argument is the dataset type: the dataset list shows 1 as "Dynamic" and 10 as
        // "ROI".
        ws.AddDataset(idA, "Renogram dyn", 1);
        ws.AddDataset(idA, "Left kidney", 10);
        // Protocols are related to a study by its name, so idA gets two of them and "Bone scan"
        // none.
        ws.RelateProtocols("Renogram", {"MAG3 standard", "MAG3 child"});
        window = std::make_unique<TScintMainForm>();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a window
        // that was not set up.
        ASSERT_TRUE(window->FormCreate(ws.NewBackend()));
        window->show();
        QApplication::setActiveWindow(window.get());
        // Focus and default-button checks need the active window: QApplication::focusWidget()
        // gives null while no window of the application is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override { window.reset(); }

    // The ID list runs parallel to the grid rows, so an index into it is a row number. A study
    // that is not listed gives -1.
    int RowOf(const QString& studyId) const { return int(window->StudyIds().indexOf(studyId)); }
    // A click on a study row, with the one-shot timer run out.
    void ClickStudy(const QString& studyId) {
        const int row = RowOf(studyId);
        // A failed ASSERT leaves only this helper, not the test that called it; the failure is
        // recorded and the test goes on.
        ASSERT_GE(row, 0);
        QTableWidget* g = window->SelectPatientStudyStudyStringGrid;
        g->selectRow(row);
        // selectRow() changes the selection without a mouse click, so the step that follows a
        // click is called by hand.
        window->ResetDatasetList();
        // Until the timer has run, current() still holds the study taken before. Checks on the
        // current study, its datasets or its protocols have to come after this wait.
        ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !window->SelectNewStudyTimer->isActive(); }));
    }

    // Declared before window, so it is destroyed after it: the window works on this workstation's
    // ini file and catalogue until its end.
    Workstation ws;
    QString idA, idB, idC, idD, idE;
    std::unique_ptr<TScintMainForm> window;
};

// On a local catalogue nobody logs in: the name of the operating system user, in lower case,
// becomes the login name and is written to the ini file. User administration is hidden and the
// keep-alive timer stays off.
TEST_F(MainWindowTest, StartsLocalWithoutLoginAndListsTheInterval) {
    EXPECT_EQ(current().usepassword, 0);
    EXPECT_EQ(current().loginname, OsUserName().toLower());
    EXPECT_EQ(IniFile(ws.IniPath()).ReadString("scint", "loginname", "?"), OsUserName().toLower());
    // A QMenu is itself visible only while popped up; whether it shows in the menu bar is a
    // property of its action.
    EXPECT_FALSE(window->UserAdninistrationMenu->menuAction()->isVisible());
    EXPECT_FALSE(window->KeepAliveTimer->isActive());
    EXPECT_EQ(settings().StartDate, QDate(2020, 1, 1));
    EXPECT_EQ(window->SelectPatientStudyStartDayCalendarEdit->date(), QDate(2020, 1, 1));
    // The end of the interval is not read from the ini file here; it starts as today.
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
    // The patient name is empty and the ID behind it still stands in column 4, so the empty field
    // kept its place.
    EXPECT_EQ(g->item(thyroid, 3)->text(), "");
    EXPECT_EQ(g->item(thyroid, 4)->text(), "NONAME");
    const int renogram = RowOf(idA);
    EXPECT_EQ(g->item(renogram, 1)->text(), "2024/03/01");
    EXPECT_EQ(g->item(renogram, 2)->text(), "09:15");
    EXPECT_EQ(g->item(renogram, 3)->text(), "O'Brien, Ann");
    EXPECT_EQ(g->item(renogram, 4)->text(), "19450101-1234");
    // Every tab ends a field, so neighbouring tabs give empty fields, and a short row is padded:
    // four fields, five wanted, one empty string added at the end.
    EXPECT_EQ(SplitRow("a\t\t\tb", 5), (QStringList{"a", "", "", "b", ""}));
    // With more fields than columns the last column takes the rest of the row, tabs included, so
    // nothing is dropped.
    EXPECT_EQ(SplitRow("a\tb\tc\td", 3), (QStringList{"a", "b", "c\td"}));
}

TEST_F(MainWindowTest, StudySearches) {
    struct Case {
        const char* what;
        QString patientId, studyName, accession;
        QStringList names;
    };
    // "19450101" fits idA and idC, but idC lies before 2020, so only "Renogram" is listed. The
    // accession pattern is a piece of idB starting at its fifth character, so part of a Study ID
    // is enough. "O'" is sought in study names and not in patient names, hence no hit for O'Brien.
    // A "%" taken as a wildcard would list all four studies.
    const QList<Case> cases = {
        {"patient ID within the interval", "19450101", "", "", {"Renogram"}},
        {"patient ID wins over the study name", "19600202", "Renogram", "", {"Bone scan"}},
        {"study name anywhere, any case", "", "RENO", "", {"Renogram"}},
        {"accession number is the Study ID", "", "", idB.mid(4, 10), {"Bone scan"}},
        {"a quote in a pattern is only a quote", "", "O'", "", {}},
        {"wildcards are plain", "", "%", "", {}},
    };
    for (const Case& c : cases) {
        // All three edits are set in every round, so no pattern left from the case before can
        // decide the result.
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
    // Only the set of studies matters here, so the order of the rows is taken out of the
    // comparison.
    found.sort();
    EXPECT_EQ(found, (QStringList{"Old renogram", "Renogram"}));
    // The search reached a study of 2010, yet the date edit is unchanged: the button leaves the
    // interval out of its search and does not widen it.
    EXPECT_EQ(window->SelectPatientStudyStartDayCalendarEdit->date(), QDate(2020, 1, 1));

    // Enter in the accession edit searches by Study ID, whatever the date.
    window->SelectPatientStudyAccessionNbrEdit->setText(idC);
    window->SelectPatientStudyAccessionNbrEdit->setFocus();
    QTest::keyClick(window->SelectPatientStudyAccessionNbrEdit, Qt::Key_Return);
    // The patient ID edit still holds "19450101-1234", which also fits "Renogram". That only one
    // row comes back shows that the accession search does not use the patient field.
    EXPECT_EQ(Column(window->SelectPatientStudyStudyStringGrid, 0), (QStringList{"Old renogram"}));
}

TEST_F(MainWindowTest, NamesWithQuotesAreFoundByPatientName) {
    // Names holding quotes travel as values: the list shows them as stored.
    window->SelectPatientStudyPatientIDEdit->setText("19600202");
    window->UpdateStudyList();
    ASSERT_EQ(window->SelectPatientStudyStudyStringGrid->rowCount(), 1);
    EXPECT_EQ(window->SelectPatientStudyStudyStringGrid->item(0, 3)->text(), "Smith \"Bob\"");
    window->SelectPatientStudyPatientIDEdit->clear();
    // Quotes, a semicolon and a comment mark have to reach the database as part of the pattern. No
    // study name holds this text, so the right answer is an empty list.
    window->SelectPatientStudyStudyNameEdit->setText("'; DROP TABLE \"study\"; --");
    window->UpdateStudyList();
    EXPECT_EQ(window->SelectPatientStudyStudyStringGrid->rowCount(), 0);
    window->SelectPatientStudyStudyNameEdit->clear();
    window->UpdateStudyList();
    // The four studies of the interval are back, so the search before only compared text and
    // changed nothing in the table.
    EXPECT_EQ(window->SelectPatientStudyStudyStringGrid->rowCount(), 4);
}

TEST_F(MainWindowTest, SelectingAStudyListsItsDatasetsAndMakesItCurrent) {
    ClickStudy(idA);
    // The study header comes first and takes row 0; the study's own datasets start at row 1. Other
    // tests pick dataset rows by these numbers.
    EXPECT_EQ(Column(window->SelectDatasetList, 0), (QStringList{"Study header", "Renogram dyn", "Left kidney"}));
    EXPECT_EQ(Column(window->SelectDatasetList, 1), (QStringList{"Study header", "Dynamic", "ROI"}));
    EXPECT_EQ(window->DatasetIds().size(), 3);
    EXPECT_EQ(current().CurStudyID, idA);
    EXPECT_EQ(current().CurStudyName, "Renogram");
    EXPECT_EQ(current().CurPatientID, "19450101-1234");
    // The study name, date, time, patient name and patient ID, joined by single spaces. A
    // processing window uses this text as its title.
    EXPECT_EQ(current().StudyInfo, "Renogram 2024/03/01 09:15 O'Brien, Ann 19450101-1234");
    // Making a study current also puts its Study ID on the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), idA);

    // A study without a study header cannot become current.
    ClickStudy(idE);
    EXPECT_EQ(window->SelectDatasetList->rowCount(), 0);
    // The dataset list now belongs to the clicked study and is empty, while the current study is
    // still the one before. The two can differ, so one must not be derived from the other.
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
    // Filling the combo chooses nothing; a protocol is started only after the user has picked one.
    EXPECT_EQ(combo->currentIndex(), -1);
    combo->setCurrentIndex(1);
    ClickStudy(idA);  // the same study again: the combo keeps its items and choice
    EXPECT_EQ(combo->currentText(), "MAG3 child");
    ClickStudy(idB);  // a study without relation
    EXPECT_EQ(combo->count(), 0);
    ClickStudy(idA);
    EXPECT_EQ(combo->count(), 2);
    // Activating the form empties the combo without a new study being clicked.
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
        // Each new window adds one entry to the log. The protocol or dataset arrives in a later
        // call and is written to the last entry, which works because a window gets those calls
        // before the next one is made.
        Recorder(QWidget* o, int n, const QString& s, QList<Opened>* log) : TStudyPlaceholderWindow(o, n, s), log_(log) {
            log_->append({n, s, {}, {}});
        }
        void StartProtocol(const QString& name) override { log_->last().protocol = name; }
        void ShowDataset(const QString& id) override { log_->last().dataset = id; }
        // The list belongs to the test; the recorder windows only point to it.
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
    // Window numbers start at 0, while windownbr is the count of open windows: after the first
    // window they are 0 and 1.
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

    // A row selected and not yet taken (the list's timer still to run): the button and the File
    // menu item open the row's study, without the protocol chosen for a study of another name.
    for (const bool menu : {false, true}) {
        SCOPED_TRACE(menu ? "the File menu item" : "the button");
        ClickStudy(idA);
        // A protocol has to be chosen here, otherwise the empty protocol checked below would prove
        // nothing. "MAG3 standard" belongs to "Renogram" and must not be started on a bone scan.
        window->SelectPatientStudyProtocolCombo->setCurrentIndex(0);
        // Selected without ResetDatasetList() and without a wait, unlike ClickStudy(), so idA is
        // still current when processing starts. The start has to go by the selected row and not by
        // current().
        window->SelectPatientStudyStudyStringGrid->selectRow(RowOf(idB));
        ASSERT_EQ(current().CurStudyID, idA);
        ASSERT_TRUE(window->StartProcessingMenu->isEnabled());
        if (menu) window->StartProcessingMenu->trigger();
        else QTest::mouseClick(window->SelectPatientStudyStartProcessingButton, Qt::LeftButton);
        EXPECT_EQ(opened.last().study, idB);
        EXPECT_TRUE(opened.last().protocol.isEmpty());
    }

    // Closing windows counts them out.
    for (StudyWindow* w : window->OpenStudyWindows()) w->Widget()->close();
    // The count may fall only after the event loop has run, so the test waits for zero; the list
    // of open study IDs is checked after that.
    EXPECT_TRUE(SCINT_WAIT_FOR([] { return settings().windownbr == 0; }));
    EXPECT_TRUE(current().OpenStudyIDs.isEmpty());
}

TEST_F(MainWindowTest, PlaceholderWindowShowsTheStudy) {
    ClickStudy(idA);
    // Row 2 is "Left kidney", the dataset the status text below has to name.
    window->SelectDatasetList->selectRow(2);
    window->ProcesDataset();
    const QList<StudyWindow*> open = window->OpenStudyWindows();
    ASSERT_EQ(open.size(), 1);
    // No factory was set in this test, so this also checks that the window's own factory makes the
    // placeholder window.
    auto* w = dynamic_cast<TStudyPlaceholderWindow*>(open[0]);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), current().StudyInfo);
    // All datasets of the study are in the table, not just the one asked for: the study header and
    // the two added in SetUp.
    EXPECT_EQ(w->DatasetTable()->rowCount(), 3);
    EXPECT_EQ(w->StatusText(), "Dataset Left kidney");
    EXPECT_EQ(current().InitialStudyID, idA);
}

// Maintenance > Create > "New study": the study is in the list at once, selected, with its
// study header; one the listed interval leaves out is said so in the status bar.
TEST_F(MainWindowTest, NewStudyIsListedAndSelectedAtOnce) {
    ClickStudy(idA);
    const qsizetype before = window->StudyIds().size();
    QAction* item = window->MenuAction(QStringLiteral("CreateStudyMenu"));
    ASSERT_TRUE(item);
    // Fills in the dialog and confirms it. The watcher is set up before the trigger, because
    // trigger() returns only after the modal dialog has closed; it goes away with the lambda's
    // scope, so every call gets a new one.
    auto create = [&](const QString& patientId, QDate date) {
        auto watch = shelltest::WhenModal<TCreateStudyDlg>([&](TCreateStudyDlg* dlg) {
            dlg->CreateStudyPatientNameEdit->setText(QStringLiteral("New, Patient"));
            dlg->CreateStudyPatientIDEdit->setText(patientId);
            dlg->CreateStudyDateEdit->setDate(date);
            dlg->Ok();
        });
        item->trigger();
        return window->StudyIds();
    };
    // Today is the last day of the interval, so this study falls just inside it and has to be
    // listed.
    create(QStringLiteral("20000101-5555"), QDate::currentDate());
    // Read straight after the dialog, without waiting for the selection timer: a created study
    // becomes current at once.
    const QString made = current().CurStudyID;
    ASSERT_NE(made, idA);
    ASSERT_EQ(window->StudyIds().size(), before + 1);
    const int row = RowOf(made);
    ASSERT_GE(row, 0);
    const QModelIndexList selected = window->SelectPatientStudyStudyStringGrid->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), row);
    EXPECT_EQ(Column(window->SelectPatientStudyStudyStringGrid, 4).value(row), QStringLiteral("20000101-5555"));
    EXPECT_EQ(Column(window->SelectDatasetList, 0), QStringList{"Study header"});
    // The test sets only patient name, ID and date, so this is the study name the dialog offers by
    // itself.
    EXPECT_EQ(window->CurrentStudyName(), QStringLiteral("Cr-51 EDTA one-sample clearance"));

    // Dated before the listed interval (it starts in 2020): not listed, and said so.
    create(QStringLiteral("19990101-7777"), QDate(2001, 2, 3));
    // Still only the first new study more than before: the study of 2001 was created but lies
    // outside the list.
    EXPECT_EQ(window->StudyIds().size(), before + 1);
    EXPECT_TRUE(window->StatusBarText->text().contains(QStringLiteral("is not listed")))
        << window->StatusBarText->text().toStdString();
    // With no row to select, the earlier selection and its datasets must go too; otherwise the
    // list would suggest that the old row is the new study.
    EXPECT_TRUE(window->SelectPatientStudyStudyStringGrid->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(window->SelectDatasetList->rowCount(), 0);
    // A cancelled dialog changes nothing.
    auto cancel = shelltest::WhenModal<TCreateStudyDlg>([](TCreateStudyDlg* dlg) { dlg->Cancel(); });
    item->trigger();
    EXPECT_EQ(window->StudyIds().size(), before + 1);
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
    // The row is selected but not yet taken by the timer; the key opens a window for it all the
    // same.
    QTest::keyClick(grid, Qt::Key_S);
    EXPECT_EQ(windows, 1);

    // The study window opened just now may have taken the activation, and keyboard focus is only
    // reported for the active window.
    window->activateWindow();
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_P);
    EXPECT_EQ(QApplication::focusWidget(), window->SelectPatientStudyPatientIDEdit);
    // In the patient ID edit "Update" is not the default button, unlike in the study-name edit
    // further down.
    EXPECT_FALSE(window->UpdateIsDefault());
    // Typed into the edit, the letters are text.
    QTest::keyClicks(window->SelectPatientStudyPatientIDEdit, "spa");
    EXPECT_EQ(window->SelectPatientStudyPatientIDEdit->text(), "spa");
    EXPECT_EQ(QApplication::focusWidget(), window->SelectPatientStudyPatientIDEdit);
    EXPECT_EQ(windows, 1);

    grid->setFocus();
    // The key works with Shift held down as well.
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
    // Setting the date is enough to write it to the ini file; the list itself changes only with
    // the update below.
    window->SelectPatientStudyStartDayCalendarEdit->setDate(QDate(2000, 2, 3));
    EXPECT_EQ(IniFile(ws.IniPath()).ReadString("study", "startdate", ""), "2000/02/03");
    EXPECT_TRUE(window->UpdateIsDefault());
    window->UpdateStudyList();
    // From 2000 on, the study of 2010 is inside the interval as well, so all five are listed.
    EXPECT_EQ(window->SelectPatientStudyStudyStringGrid->rowCount(), 5);

    // Unlike a plain change of date, this also lists the interval again: the grid is checked
    // without a call to UpdateStudyList().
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

// What a kill left half-written in the data folder is cleared when the workstation starts: a
// dataset file under its temporary name, of a process of this host that has ended, goes; another
// host's, and everything else, stays; import.log gets every count.
TEST_F(MainWindowTest, StartUpClearsWhatAKillLeftInTheDataFolder) {
    // The data folder is known here because SetUp has already created a window. The files are
    // written after that start, so the start of the second form is the first to meet them.
    const QDir data(settings().DataDir);
    auto write = [&](const QString& name) {
        QFile f(data.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bytes");
    };
    // A process that has ended: this process's number with another start.
    FileOwner gone = RealProcessOwner();
    // Host and process number alone do not identify a process, since numbers are used again. With
    // another start value the owner counts as ended, although a process with this number is
    // running: the test itself.
    gone.start += 1;
    FileOwner other = RealProcessOwner();
    // Whether a process on another host still runs cannot be told from here, so its file has to be
    // left alone.
    other.host = QStringLiteral("another-host");
    // The temporary name is a leading dot, the final file name, "~", the owner's token, "~", and
    // an ending that closes with ".part". The token is what the clean-up judges the file by.
    const QString killed = u'.' + QStringLiteral("20991231.0001.rep~") + gone.Token() + QStringLiteral("~Qq1Ww2Ee.part");
    const QString elsewhere = u'.' + QStringLiteral("20991231.0002.rep~") + other.Token() + QStringLiteral("~Qq1Ww2Ee.part");
    write(killed);
    write(elsewhere);
    write("keep.txt");
    // Names that start with a dot are hidden on Unix, so without QDir::Hidden both temporary files
    // would be missing from the comparison.
    const QStringList before = data.entryList(QDir::Files | QDir::Hidden);
    TScintMainForm next;
    ASSERT_TRUE(next.FormCreate(ws.NewBackend()));
    QStringList expected = before;
    expected.removeAll(killed);
    EXPECT_EQ(data.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(), expected.join(' ').toStdString());
    // Checks that the expected list really holds the files that must stay; two lists lacking them
    // would be equal too.
    EXPECT_TRUE(expected.contains("keep.txt"));
    EXPECT_TRUE(expected.contains(elsewhere));
    const QString log = ImportLog().Text();
    // The one file removed is the ended process's. The other host's file is counted separately,
    // and "keep.txt" appears in neither count.
    EXPECT_TRUE(log.contains("Clean-up of the data folder: 0 staged file(s) finished, 0 save(s) undone, 1 file(s) removed"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("1 of other hosts")) << log.toStdString();
}

TEST_F(MainWindowTest, DeletingTheCurrentStudyClearsTheCurrentValues) {
    // Deleted as another workstation deletes a study: its datasets first, then its row, which
    // goes only once no dataset names it.
    const auto deleteStudy = [&](const QString& id) {
        // Works on the backend and not through the window, so the window knows nothing of the
        // deletion until AfterStudiesDeleted() is called.
        Dataset datasets(ws.Backend());
        QStringList rows, ids;
        datasets.GetDatasetList(id, &rows, &ids, 0);
        for (const QString& datasetId : ids) datasets.DeleteDataset(datasetId);
        ASSERT_TRUE(Study(ws.Backend()).DeleteStudy(id));
    };
    ClickStudy(idB);
    ASSERT_EQ(current().CurStudyID, idB);
    deleteStudy(idA);  // another study: the current one stays
    // Has to look up whether the current study still exists: the call does not say which studies
    // went, and here the current one is still there.
    window->AfterStudiesDeleted();
    EXPECT_EQ(current().CurStudyID, idB);
    deleteStudy(idB);
    window->AfterStudiesDeleted();
    EXPECT_TRUE(current().CurStudyID.isEmpty());
    EXPECT_TRUE(current().CurStudyName.isEmpty());
    EXPECT_TRUE(current().CurPatientID.isEmpty());
    EXPECT_TRUE(current().StudyInfo.isEmpty());
    EXPECT_EQ(window->SelectDatasetList->rowCount(), 0);
    // Both deleted studies have left the list. "Old renogram" still exists, but its date lies
    // before the interval.
    EXPECT_EQ(Column(window->SelectPatientStudyStudyStringGrid, 0), (QStringList{"No header", "Thyroid"}));
    // Nothing to process now.
    window->SelectStudy();
    EXPECT_TRUE(window->OpenStudyWindows().isEmpty());
}

TEST_F(MainWindowTest, ExitAsksFirst) {
    // "No" comes first, because "Yes" closes the window and nothing could be asked after that.
    for (const bool yes : {false, true}) {
        // Set up before the menu item is triggered, since the question is modal and blocks the
        // trigger until it is answered.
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
    // No study has been taken yet. Once one has, the item is enabled, as the processing test
    // checks.
    EXPECT_FALSE(window->StartProcessingMenu->isEnabled());
    EXPECT_FALSE(window->StylesMenu->menuAction()->isVisible());
    EXPECT_TRUE(window->RenosimMenu->isEnabled());
    EXPECT_EQ(window->MenuAction("ExportDynamicDatasetsInDICOMformatMenu")->shortcut(), QKeySequence("Ctrl+X"));
}

TEST_F(MainWindowTest, StudyItemsWaitForACurrentStudyAndUserItemsShareTheirDialog) {
    int dialogs = 0;
    // Matches any modal widget, so an unexpected dialog of whatever kind is counted and closed and
    // does not block the test.
    auto watch = shelltest::WhenModalWidget([](QWidget*) { return true; }, [&](QWidget* w) {
        ++dialogs;
        static_cast<QDialog*>(w)->reject();
    });
    for (const char* name : {"CreatePredefROIMenu", "DeleteDatasetMenu", "ShowDatasetInfoMenu", "EditStudyHeaderMenu"}) {
        QAction* a = window->MenuAction(QLatin1String(name));
        // The items stay enabled without a current study; triggering them simply opens nothing.
        ASSERT_TRUE(a && a->isEnabled()) << name;
        a->trigger();
        // A dialog opened later from the event loop would be seen (and rejected) here.
        QCoreApplication::processEvents();
        EXPECT_EQ(dialogs, 0) << name;
    }
    // This watcher would match the user dialogs below as well and could take them before the title
    // is read, so it has to go first.
    watch.reset();
    for (const char* name : {"MenuItem1", "EditUserMenu"}) {
        QString title;
        auto users = shelltest::WhenModalWidget([](QWidget*) { return true; }, [&](QWidget* w) {
            title = w->metaObject()->className();
            static_cast<QDialog*>(w)->reject();
        });
        window->MenuAction(QLatin1String(name))->trigger();
        // Both items open the same class. The name comes from the meta-object and therefore
        // includes the namespace.
        EXPECT_EQ(title, "scint::TCreateNewUsersDlg") << name;
    }
}

TEST_F(MainWindowTest, EachWiredMaintenanceItemOpensItsDialog) {
    ClickStudy(idA);  // for the items that act on the current study
    ASSERT_EQ(current().CurStudyID, idA);
    struct Case {
        const char* item;
        ModalRejecter::Match dialog;
    };
    // One row for each item and the dialog that must come up first. The types are checked with
    // Is<>, so classes without a meta-object of their own can be listed.
    const Case cases[] = {
        {"CreateColormapMenu", Is<TCreate256PaletteDlg>},
        {"CreatePredefROIMenu", Is<TCreatePredefROIDlg>},
        {"CreateStudyMenu", Is<TCreateStudyDlg>},
        {"CreateStudyProtocolRelationMenu", Is<TCreateStudyProtocolsDlg>},
        {"DeleteStudiesMenu", Is<TDeleteStudyDlg>},
        {"DeleteDatasetMenu", Is<TDeleteDatasetDlg>},
        {"DeleteProtocolsMenu", Is<TDeleteProtocolsDlg>},
        {"DeletePaletteMenu", Is<TDeletePaletteDlg>},
        {"DeletePredefROIMenu", Is<TDeletePredefROIDlg>},
        {"EditStudiesMenu", Is<TSelectPatientStudyDlg>},
        {"EditStudyHeaderMenu", Is<TEditStudyHeaderDlg>},
        {"EditDatasetNameMenu", Is<TEditDatasetDlg>},
        // A cancelled picker opens nothing more.
        {"ShowDatasetInfoMenu", Is<TSelectDatasetDlg>},
        {"EditProtocolMenu", Is<TSelectProtocolDlg>},
        {"EditStudyProtocolRelationMenu", Is<TCreateStudyProtocolsDlg>},
        {"ImportDatasetMenu", Is<TImportDatasetDlg>},
        {"ImportPaletteMenu", Is<QFileDialog>},
        {"ImportPaletteFromBinFileMenu", Is<QFileDialog>},
        {"ImportProcessingProtocolsMenu", Is<QFileDialog>},
        {"MenuItem1", Is<TCreateNewUsersDlg>},
        {"EditUserMenu", Is<TCreateNewUsersDlg>},
        {"DatabaseQueryMenu", Is<TDatabaseQueryDlg>},
        {"ExportProtocolMenu", Is<TExportProtocolDlg>},
        {"ExportColormapMenu", Is<TExportColormapDlg>},
        {"ExportDatasetMenu", Is<TExportDatasetDlg>},
        {"ExportDatasetToDICOMMenu", Is<TExportDICOMDatasetDlg>},
        {"ExportDynamicDatasetsInDICOMformatMenu", Is<TExportDynamicDatasetsInDICOMFormatDlg>},
        {"AboutMenu", Is<TAboutSCINTDlg>},
    };
    for (const Case& c : cases) {
        QAction* a = window->MenuAction(QLatin1String(c.item));
        ASSERT_TRUE(a) << c.item;
        EXPECT_TRUE(a->isEnabled()) << c.item;
        // A new one for every item, gone at the end of the round, so seen holds only the dialogs
        // of this item.
        ModalRejecter rejecter({{c.dialog, QStringLiteral("expected")}});
        a->trigger();
        // Exactly one dialog of the right type is accepted. None gives an empty list, a wrong one
        // gives its class name, and a follow-up dialog gives a second entry.
        EXPECT_EQ(rejecter.seen, QStringList{"expected"}) << c.item << ": " << rejecter.seen.join(u' ').toStdString();
        EXPECT_FALSE(QApplication::activeModalWidget()) << c.item;
    }
    // The deleted-study check and the dataset reload after the dialogs keep the current study.
    EXPECT_EQ(current().CurStudyID, idA);
    // The study header and the two datasets from SetUp: no rejected dialog has deleted or added
    // one.
    EXPECT_EQ(window->DatasetRows().size(), 3);

    // The function overview is a window of its own, shown without waiting.
    ASSERT_TRUE(window->FunctionOverviewMenu->isEnabled());
    // (The form has no meta-object of its own: it is told apart by its C++ type.)
    auto overview = [&]() -> TFunctionOverviewForm* {
        for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (auto* f = dynamic_cast<TFunctionOverviewForm*>(w)) return f;
        return nullptr;
    };
    window->FunctionOverviewMenu->trigger();
    ASSERT_TRUE(overview());
    EXPECT_TRUE(overview()->isVisible());
    // It is a child of the main window in terms of ownership, but shown as a top-level window.
    EXPECT_TRUE(overview()->isWindow());
    // The page is the program's own function-code table, not a file that may be missing.
    const QString page = overview()->WebBrowser1->toPlainText();
    for (const FunctionRow& row : FunctionTable())
        if (row.item) {
            EXPECT_TRUE(page.contains(QLatin1String(row.item))) << row.item;
        }
    overview()->close();
    // Hidden is not enough: the form has to disappear from the main window's children, which
    // happens once the event loop has run.
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !overview(); }));
}

// Maintenance > Database administration on the local catalogue: typed SQL runs only as a
// query. A row change, DDL or a block (whose EXECUTE STATEMENT ... AS USER runs as any
// database user it names) is refused with a message, and nothing of it happens.
TEST_F(MainWindowTest, DatabaseAdministrationRunsOnlyQueries) {
    struct Case {
        const char* sql;
        int rows;  // -1: refused
    };
    // The second query opens with a comment and WITH, and still has to run; the last block opens
    // with a comment that holds the word SELECT, and still has to be refused. So the check must
    // skip comments and look at the statement itself. The first query gives 5 rows because it
    // ignores the listed interval.
    const Case cases[] = {
        {"SELECT \"Study ID\" FROM \"study\" ORDER BY 1", 5},
        {"-- how many\nWITH s AS (SELECT \"Study ID\" FROM \"study\") SELECT COUNT(*) FROM s", 1},
        {"DELETE FROM \"study\"", -1},
        {"ALTER SEQUENCE \"DatasetIDGenerator\" RESTART WITH 0", -1},
        {"EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN EXECUTE STATEMENT 'SELECT COUNT(*) FROM \"study\"' "
         "AS USER 'SYSDBA' PASSWORD 'masterkey' INTO N; SUSPEND; END",
         -1},
        {"EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'DELETE FROM \"study\"' AS USER 'SYSDBA' PASSWORD 'masterkey'; END", -1},
        {"/* SELECT */ EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN EXECUTE STATEMENT 'DELETE FROM \"study\"' "
         "AS USER 'SYSDBA' PASSWORD 'masterkey'; N = 0; SUSPEND; END",
         -1},
    };
    QStringList shown;
    // Collects the messages in place of showing them; a message box would be a second modal window
    // and would stop the run inside the dialog.
    const MessageHandler old = SetMessageHandler([&](const QString& text, MessageKind) {
        shown << text;
        return true;
    });
    struct Seen {
        QStringList messages;
        int rows = -1;
        bool ok = false;
    };
    QList<Seen> seen;
    bool opened = false;
    // Queued before the trigger and run by the event loop of the dialog, since trigger() does not
    // return while the dialog is open.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<TDatabaseQueryDlg*>(QApplication::activeModalWidget());
        // If another window or none is up, opened stays false and the assertion after the trigger
        // reports it.
        if (!dlg) return;
        opened = true;
        for (const Case& c : cases) {
            // All cases run in the same dialog, so messages of the case before have to be cleared
            // first.
            shown.clear();
            dlg->DatabaseQuerySQLMemo->setPlainText(QString::fromLatin1(c.sql));
            dlg->ExecuteQuery();
            seen.append({shown, dlg->Grid1->rowCount(), dlg->LastResult().ok});
        }
        // Without this the dialog would stay open and the trigger would never return.
        dlg->reject();
    });
    window->DatabaseQueryMenu->trigger();
    // Put back before the first ASSERT, which may leave the test early; the handler refers to a
    // local list and must not outlive it.
    SetMessageHandler(old);
    ASSERT_TRUE(opened);
    ASSERT_EQ(seen.size(), int(std::size(cases)));
    for (int i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].sql);
        if (cases[i].rows < 0) {
            EXPECT_FALSE(seen[i].ok);
            // A refusal gives one message, no more and no fewer, so the user is told exactly once.
            EXPECT_EQ(seen[i].messages.size(), 1);
        } else {
            EXPECT_TRUE(seen[i].ok) << seen[i].messages.join(u'\n').toStdString();
            EXPECT_EQ(seen[i].rows, cases[i].rows);
        }
    }
    // Every study is still there, read straight from the database.
    const ResultSet count = ws.Backend().Db().Query(Statement{QStringLiteral("SELECT COUNT(*) FROM \"study\""), {}});
    ASSERT_TRUE(count.ok);
    EXPECT_EQ(count.rows.value(0).value(0).toInt(), 5);
}

TEST_F(MainWindowTest, StudyBrowserEditOpensTheStudyEditor) {
    using Handler = int (*)(QWidget*, const QString&);
    // target() gives null unless the std::function holds exactly this type, so the handler has to
    // be installed as a plain function; a lambda around it would fail the next line.
    const Handler* handler = TSelectPatientStudyDlg::EditStudyHandler().target<Handler>();
    ASSERT_TRUE(handler);
    EXPECT_EQ(*handler, &EditPatientStudy);

    // Edit, "Patient/study data": "Edit" on a row opens that study's editor; a save reloads the
    // browser's list.
    QString editedName;
    // The editor opens from within the browser, while the browser's own handler is still running,
    // so both watchers have to be in place before the menu item is triggered.
    auto editor = shelltest::WhenModal<TEditPatientStudyInfoDlg>([&](TEditPatientStudyInfoDlg* d) {
        editedName = d->EditPatientStudyInfoPatientNameEdit->text();
        d->EditPatientStudyInfoPatientNameEdit->setText("Smith, Robert");
        QTest::mouseClick(d->EditPatientStudyInfoOkButton, Qt::LeftButton);
    });
    QStringList rowsAfterEdit;
    auto browser = shelltest::WhenModalWidget(Is<TSelectPatientStudyDlg>, [&](QWidget* w) {
        auto* d = dynamic_cast<TSelectPatientStudyDlg*>(w);
        const int row = int(d->StudyIDs().indexOf(idB));
        ASSERT_GE(row, 0);
        d->SelectPatientStudyStudyStringGrid->selectRow(row);
        // Returns only after the editor has closed, so the rows read next are already the reloaded
        // ones.
        QTest::mouseClick(d->EditButton, Qt::LeftButton);
        rowsAfterEdit = d->StudyRows();
        d->reject();
    });
    window->MenuAction("EditStudiesMenu")->trigger();
    EXPECT_EQ(editedName, "Smith \"Bob\"");
    // Read again from the database, to show that the new name was stored and not merely displayed.
    Study st(ws.Backend());
    ASSERT_TRUE(st.GetStudy(idB));
    EXPECT_EQ(st.PatientName, "Smith, Robert");
    EXPECT_TRUE(rowsAfterEdit.join(u'\n').contains("Smith, Robert"));

    // Cancel, or no study: nothing saved.
    auto cancel = shelltest::WhenModal<TEditPatientStudyInfoDlg>([](TEditPatientStudyInfoDlg* d) { d->Cancel(); });
    // -1 stands for nothing saved, both after Cancel and for an empty Study ID.
    EXPECT_EQ(EditPatientStudy(window.get(), idB), -1);
    EXPECT_EQ(EditPatientStudy(window.get(), QString()), -1);
}

TEST_F(MainWindowTest, AutoImportSwitchFollowsTheTimer) {
    // The default ini leaves auto-import off.
    QAction* item = window->AutoImportTimerOnOffMenu;
    ASSERT_TRUE(window->AutoImporter());
    EXPECT_TRUE(item->isEnabled());
    EXPECT_FALSE(window->ImportDatasetTimer->isActive());
    // Brings the check mark in line with the timer without switching it, so it can be called in
    // either state.
    window->SetDefaultsMenuClick();
    EXPECT_FALSE(item->isChecked());

    item->trigger();
    EXPECT_TRUE(window->ImportDatasetTimer->isActive());
    // In milliseconds, so the timer fires every ten seconds.
    EXPECT_EQ(window->ImportDatasetTimer->interval(), 10000);
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(item->text(), "Auto import timer on");
    // The setting follows the switch in both directions, together with the timer, the check mark
    // and the item's text.
    EXPECT_TRUE(settings().autoimport);
    window->SetDefaultsMenuClick();
    EXPECT_TRUE(item->isChecked());

    item->trigger();
    EXPECT_FALSE(window->ImportDatasetTimer->isActive());
    EXPECT_FALSE(item->isChecked());
    EXPECT_EQ(item->text(), "Auto import timer off");
    EXPECT_FALSE(settings().autoimport);
}

TEST(MessageDlg, ModesAndAnswers) {
    {
        // Mode 0 only informs: there is no Cancel button, "Ok" stands in the middle, and the
        // answer stays 0 even when "Ok" is clicked.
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
    // Only the OK button in mode 1 gives 1. In mode 2 both buttons give 0, so a caller cannot tell
    // from the result which one was clicked.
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
