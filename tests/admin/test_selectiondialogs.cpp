// The four selection dialogs on a real catalogue: choices recorded as protocol lines and
// replayed without showing the dialog, missing names on replay, Cancel while recording, the
// study-dataset picker across studies and the study browser's modes and filters.
#include "admin_fixture.h"

#include "admin/adminlists.h"
#include "admin/selectiondialogs.h"
#include "platform/ini.h"
#include "protocol/datafilelist.h"
#include "store/protocol.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

using namespace scint;
using namespace scint::admintest;

namespace {

// Puts study S1 in the catalogue with datasets of types 1, 0 and 10, next to the study header that
// NewStudy writes, and makes it the current study. The tests then drive a dialog through its
// methods and widgets and compare the output variable given to the constructor, the lines in the
// shared protocol state and the messages shown.
class Selection : public AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 3, 1), QStringLiteral("P1"));
        dyn = NewDataset(QStringLiteral("S1"), QStringLiteral("Dyn 1"), 1);
        sta = NewDataset(QStringLiteral("S1"), QStringLiteral("Lung perf ant"), 0);
        roi = NewDataset(QStringLiteral("S1"), QStringLiteral("Kidney L"), 10);
        current().CurStudyID = QStringLiteral("S1");
        current().StudyInfo = QStringLiteral("Renography Doe^Jane");
    }
    QString dyn, sta, roi;
};

// Finds a row by the name in its first column. The first match wins, so two datasets of the same
// name can't be told apart, and a name that is not listed gives -1.
int RowOf(QTableWidget* grid, const QString& name) {
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0)->text() == name) return r;
    return -1;
}

}  // namespace

TEST(AdminLists, RowsSplitIntoColumns) {
    // Tabs separate the columns, and of the second one just the first word is kept: "Study header"
    // gives "Study".
    const NameAndWord d = SplitNameAndWord(QStringLiteral("Lung perf ant\tStudy header\t2024-03-01 10:00:00"));
    EXPECT_EQ(d.name, QStringLiteral("Lung perf ant"));
    EXPECT_EQ(d.word, QStringLiteral("Study"));
    // An empty time or patient name keeps the other columns in place.
    const StudyRowFields s = SplitStudyRow(QStringLiteral("Bone scan\t2024-01-02\t     \t\tP 7"));
    EXPECT_EQ(s.studyName, QStringLiteral("Bone scan"));
    EXPECT_EQ(s.date, QStringLiteral("2024-01-02"));
    // Five spaces in the time column and nothing at all in the patient name column both come out
    // as an empty string.
    EXPECT_EQ(s.time, QString());
    EXPECT_EQ(s.patientName, QString());
    EXPECT_EQ(s.patientId, QStringLiteral("P"));
    EXPECT_EQ(StudyRowText(QStringLiteral("a\tb\tc")), QStringLiteral("a b c"));
}

TEST_F(Selection, SingleDatasetIsRecordedAndCancelIsIgnoredWhileRecording) {
    Record();
    QString path = QStringLiteral("stale");
    {
        // The list names the dataset types on offer. With {0, 1} the four datasets of S1 shrink to
        // two, Dyn 1 of type 1 and Lung perf ant of type 0. The inner block destroys the dialog
        // before the path is checked.
        TSelectDatasetDlg dlg(nullptr, {0, 1}, &path);
        EXPECT_TRUE(path.isEmpty());
        EXPECT_TRUE(dlg.NeedsShow());
        dlg.show();
        // The type filter: the ROI is not offered.
        ASSERT_EQ(dlg.SelectDatasetList->rowCount(), 2);
        EXPECT_EQ(RowOf(dlg.SelectDatasetList, QStringLiteral("Kidney L")), -1);
        EXPECT_EQ(dlg.SelectDatasetList->horizontalHeaderItem(1)->text(), QStringLiteral("Dataset type"));

        // Leaving without a choice would put a gap in the recording, so neither Cancel nor Escape
        // closes a dialog that has rows to choose from.
        dlg.Cancel();
        QTest::keyClick(&dlg, Qt::Key_Escape);
        EXPECT_TRUE(dlg.isVisible());

        dlg.SelectDatasetList->selectRow(RowOf(dlg.SelectDatasetList, QStringLiteral("Lung perf ant")));
        dlg.Ok();
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_EQ(path, PathOf(sta));
    EXPECT_TRUE(QFile::exists(path));
    // The recording holds the dataset's name and not its path, so a replay has to look the name up
    // again.
    EXPECT_EQ(Recorded(), QStringList{QStringLiteral("Lung perf ant")});
}

TEST_F(Selection, SingleDatasetOutsideARecording) {
    QString path;
    TSelectDatasetDlg dlg(nullptr, {}, &path);
    dlg.show();
    EXPECT_EQ(dlg.SelectDatasetList->rowCount(), 4);  // every type, the study header too
    dlg.Cancel();
    // With no recording under way the same Cancel does close the dialog. The protocol text is
    // checked as well, since a choice outside a recording must leave no line in it.
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(path.isEmpty());
    EXPECT_TRUE(protocolstate().newprotocoltext.isEmpty());
}

TEST_F(Selection, SingleDatasetWithNothingToChooseCanBeLeftWhileRecording) {
    Record();
    QString path;
    // No dataset of the fixture has type 12, so the list is empty. Ok has nothing to return, and
    // Cancel, otherwise refused during a recording, is let through so that the user is not stuck.
    // No line is recorded.
    TSelectDatasetDlg dlg(nullptr, {12}, &path);
    dlg.show();
    EXPECT_EQ(dlg.SelectDatasetList->rowCount(), 0);
    dlg.Ok();  // nothing selected: nothing happens
    EXPECT_TRUE(dlg.isVisible());
    dlg.Cancel();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(path.isEmpty());
    EXPECT_TRUE(Recorded().isEmpty());
}

TEST_F(Selection, SingleDatasetReplayedWithoutTheDialog) {
    // The second line belongs to the next step. The dialog may take just the name: the line index
    // moves from 0 to 1 and stops at "1200", with the replay still running.
    Replay({QStringLiteral("Lung perf ant"), QStringLiteral("1200")});
    QString path;
    // The constructor does the replay: it reads the line, finds the dataset and fills the path.
    // NeedsShow() then tells whether the user still has to choose.
    TSelectDatasetDlg dlg(nullptr, {0}, &path);
    EXPECT_FALSE(dlg.NeedsShow());
    EXPECT_EQ(path, PathOf(sta));
    EXPECT_EQ(dlg.DatasetName(), QStringLiteral("Lung perf ant"));
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);  // returns at once
    EXPECT_EQ(protocolstate().curprotocolline, 1);
    EXPECT_EQ(protocolstate().protocol, 1);
    EXPECT_TRUE(messages.Messages().isEmpty());
}

TEST_F(Selection, SingleDatasetMissingOnReplayStopsTheProtocol) {
    // No dataset has this name. The path stays empty, one message names the dataset, and the
    // protocol flag drops to 0, which ends the replay before "1200" is reached.
    Replay({QStringLiteral("Lung perf post"), QStringLiteral("1200")});
    QString path;
    TSelectDatasetDlg dlg(nullptr, {0}, &path);
    EXPECT_FALSE(dlg.NeedsShow());
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Dataset Lung perf post does not exist!")});
    EXPECT_EQ(protocolstate().protocol, 0);
    EXPECT_EQ(host.caption, host.studytext);  // stopped through the window
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);  // never shown
}

TEST_F(Selection, OrderedDatasetsKeepOrderAndDuplicatesAndReplayThroughTheListReader) {
    Record();
    QStringList paths;
    {
        TSelectOrderedDatasetsDlg dlg(nullptr, {}, &paths, 0);
        dlg.show();
        QTableWidget* grid = dlg.SelectOrderedDatasetsStringGrid;
        // Kidney L goes first though it was created last, and Dyn 1 is taken twice without
        // selecting its row anew, as Select() leaves the grid selection alone. Order and repeats
        // must both reach the result.
        grid->selectRow(RowOf(grid, QStringLiteral("Kidney L")));
        dlg.Select();
        grid->selectRow(RowOf(grid, QStringLiteral("Dyn 1")));
        dlg.Select();
        dlg.Select();
        EXPECT_TRUE(dlg.SelectOrderedDatasetsSelectedText->text().isEmpty());  // "-->" leaves the count
        dlg.Cancel();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.SelectedNames(),
                  (QStringList{QStringLiteral("Kidney L"), QStringLiteral("Dyn 1"), QStringLiteral("Dyn 1")}));
        dlg.Ok();
        EXPECT_FALSE(dlg.isVisible());
    }
    const QStringList expected = {PathOf(roi), PathOf(dyn), PathOf(dyn)};
    EXPECT_EQ(paths, expected);
    // The required count of 0 leaves the number of names open, so "-" marks their end; without it
    // a reader would take the next step's line for a fourth name.
    EXPECT_EQ(Recorded(), (QStringList{QStringLiteral("Kidney L"), QStringLiteral("Dyn 1"), QStringLiteral("Dyn 1"),
                                       QStringLiteral("-")}));

    // What a processing function reads back while the recording is replayed.
    const QStringList lines = Recorded();
    ResetProtocolState();
    Replay(lines);
    Dataset catalogue(backend);
    QStringList replayed;
    // The list reader needs no dialog: it turns the names up to the "-" back into paths of S1.
    // Equal lists mean that the dialog and the reader agree on the format.
    ASSERT_TRUE(GetDataFileNameList2(catalogue, QStringLiteral("S1"), &replayed));
    EXPECT_EQ(replayed, expected);
}

TEST_F(Selection, OrderedDatasetsSelectAllAndTheRequiredCount) {
    QStringList paths;
    TSelectOrderedDatasetsDlg dlg(nullptr, {0, 1, 10}, &paths, 4);
    dlg.show();
    QTableWidget* grid = dlg.SelectOrderedDatasetsStringGrid;
    ASSERT_EQ(grid->rowCount(), 3);
    grid->selectRow(0);
    dlg.Select();
    // "s" in the grid selects all (the grid does not take it for a search).
    QTest::keyClick(grid, Qt::Key_S);
    // One entry from Select() plus three from the key makes 4. Unlike a single Select(), selecting
    // all also updates the count text.
    EXPECT_EQ(dlg.SelectOrderedDatasetsList->count(), 4);
    EXPECT_EQ(dlg.SelectOrderedDatasetsSelectedText->text(), QStringLiteral("4"));
    EXPECT_EQ(dlg.SelectedNames().mid(1), (QStringList{grid->item(0, 0)->text(), grid->item(1, 0)->text(),
                                                       grid->item(2, 0)->text()}));
    dlg.ClearAllSelected();
    EXPECT_EQ(dlg.SelectOrderedDatasetsList->count(), 0);
    EXPECT_TRUE(dlg.SelectOrderedDatasetsSelectedText->text().isEmpty());
    dlg.SelectAll();
    dlg.Ok();  // three, four required: ignored
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(paths.isEmpty());
    dlg.Select();
    dlg.Ok();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(paths.size(), 4);
    EXPECT_TRUE(protocolstate().newprotocoltext.isEmpty());  // not recording
}

TEST_F(Selection, StudyDatasetsReplayedWhenEveryNameIsFound) {
    // Two names, the end mark and the next step's line. With two datasets required and both found,
    // the choice by hand is skipped.
    Replay({QStringLiteral("Kidney L"), QStringLiteral("Dyn 1"), QStringLiteral("-"), QStringLiteral("1300")});
    QStringList paths;
    {
        TSelectStudyDatasetDlg dlg(nullptr, 2, {}, &paths);
        EXPECT_TRUE(dlg.complete);
        EXPECT_EQ(paths, (QStringList{PathOf(roi), PathOf(dyn)}));
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    }
    EXPECT_EQ(paths, (QStringList{PathOf(roi), PathOf(dyn)}));
    // The "-" is taken too.
    EXPECT_EQ(protocolstate().curprotocolline, 3);
    EXPECT_TRUE(messages.Messages().isEmpty());
}

TEST_F(Selection, StudyDatasetsWithAMissingNameAreChosenByHand) {
    Replay({QStringLiteral("Kidney R"), QStringLiteral("Dyn 1"), QStringLiteral("-"), QStringLiteral("1300")});
    QStringList paths;
    // Kidney R is not in the study. Dyn 1 is, but a partial match does not count: complete stays
    // false and no path is handed out.
    TSelectStudyDatasetDlg dlg(nullptr, 1, {}, &paths);
    EXPECT_FALSE(dlg.complete);
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_TRUE(messages.Messages().isEmpty());
    EXPECT_EQ(protocolstate().protocol, 1);  // the replay goes on with a choice by hand
    // The lines up to and including "-" are used up although the choice failed. Otherwise the next
    // step would read "Dyn 1" where it expects "1300".
    EXPECT_EQ(protocolstate().curprotocolline, 3);
    dlg.show();
    EXPECT_FALSE(dlg.CancelButton->isEnabled());
    dlg.Cancel();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    dlg.SelectStudyDatasetList->selectRow(RowOf(dlg.SelectStudyDatasetList, QStringLiteral("Dyn 1")));
    dlg.SelectDataset();
    dlg.Ok();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(paths, QStringList{PathOf(dyn)});
}

TEST_F(Selection, StudyDatasetsWithoutNamesBeforeTheDash) {
    Replay({QStringLiteral("-"), QStringLiteral("1300")});
    QStringList paths;
    // An end mark with no names before it is not a finished choice, even with 0 as the required
    // number, and the mark itself is still used up.
    TSelectStudyDatasetDlg dlg(nullptr, 0, {}, &paths);
    EXPECT_FALSE(dlg.complete);
    EXPECT_EQ(protocolstate().curprotocolline, 1);
}

TEST_F(Selection, StudyDatasetsFromTwoStudiesAndTheCurrentStudyPutBack) {
    NewStudy(QStringLiteral("S2"), QStringLiteral("Renography"), QDate(2023, 5, 1), QStringLiteral("P1"));
    // Has the same name as the dataset in S1, so a mix-up of the studies shows in the IDs and
    // paths but not in the recorded names.
    const QString old = NewDataset(QStringLiteral("S2"), QStringLiteral("Dyn 1"), 1);
    Record();
    QStringList paths;
    {
        TSelectStudyDatasetDlg dlg(nullptr, 0, {1}, &paths);
        dlg.show();
        EXPECT_EQ(dlg.SelectStudyDatasetCurStudyText->text(), QStringLiteral("Renography Doe^Jane"));
        EXPECT_FALSE(dlg.CancelButton->isEnabled());
        dlg.SelectStudyDatasetList->selectRow(0);
        dlg.SelectDataset();
        // Takes effect at once: the shared current study, the window caption and the list all move
        // to S2, while the entry already chosen from S1 stays.
        dlg.ChangeStudyTo(QStringLiteral("S2"), QStringLiteral("Renography 2023-05-01"));
        EXPECT_EQ(current().CurStudyID, QStringLiteral("S2"));
        EXPECT_EQ(host.caption, QStringLiteral("Renography 2023-05-01 (!Study changed)"));
        EXPECT_EQ(dlg.SelectStudyDatasetCurStudyText->text(), QStringLiteral("Renography 2023-05-01"));
        ASSERT_EQ(dlg.SelectStudyDatasetList->rowCount(), 1);
        dlg.SelectStudyDatasetList->selectRow(0);
        dlg.SelectDataset();
        // Adds the S2 dataset a second time, giving dyn, old, old. Deleting index 2 must leave
        // dyn, old, so names and IDs have to be removed at the same position.
        dlg.SelectDataset();
        // Delete removes the selected entry of the list and its ID.
        dlg.SelectStudyDatasetSelectedList->setCurrentRow(2);
        QTest::keyClick(dlg.SelectStudyDatasetSelectedList, Qt::Key_Delete);
        EXPECT_EQ(dlg.SelectedIDs(), (QStringList{dyn, old}));
        dlg.Ok();
        EXPECT_FALSE(dlg.isVisible());
    }
    EXPECT_EQ(paths, (QStringList{PathOf(dyn), PathOf(old)}));
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_EQ(Recorded(), (QStringList{QStringLiteral("Dyn 1"), QStringLiteral("Dyn 1"), QStringLiteral("-")}));
    // The change of study was for the choice alone: once the dialog is gone, the study ID and text
    // are those from before it.
    EXPECT_EQ(current().CurStudyID, QStringLiteral("S1"));
    EXPECT_EQ(current().StudyInfo, QStringLiteral("Renography Doe^Jane"));
}

TEST_F(Selection, StudyDatasetsCancelOutsideARecordingGivesNoResult) {
    QStringList paths = {QStringLiteral("stale")};
    {
        TSelectStudyDatasetDlg dlg(nullptr, 0, {}, &paths);
        dlg.show();
        EXPECT_TRUE(dlg.CancelButton->isEnabled());
        dlg.SelectStudyDatasetList->selectRow(0);
        dlg.SelectDataset();
        dlg.Ok();  // required 0: one entry is enough
        EXPECT_FALSE(dlg.isVisible());
    }
    EXPECT_EQ(paths.size(), 1);
    {
        TSelectStudyDatasetDlg dlg(nullptr, 0, {}, &paths);
        dlg.show();
        dlg.SelectStudyDatasetList->selectRow(0);
        dlg.SelectDataset();
        dlg.DeleteAllSelected();
        dlg.Ok();  // nothing chosen: ignored
        EXPECT_TRUE(dlg.isVisible());
        dlg.Cancel();
        EXPECT_FALSE(dlg.isVisible());
    }
    // The path from the first dialog must not survive the cancelled second one, or a caller would
    // take it for a new choice.
    EXPECT_TRUE(paths.isEmpty());
}

// ---------------------------------------------------------------- study browser

class Browser : public AdminTest {
protected:
    // Five studies of three patients: P100 has B1, B3 and OLD, P200 has B2 and P300 has B4. The
    // last argument leaves B4 without a study header, and OLD lies before the default start date.
    // Of the three protocols two are tied to the study name Renography, so the full and the
    // related protocol lists differ.
    void SetUp() override {
        AdminTest::SetUp();
        NewStudy(QStringLiteral("B1"), QStringLiteral("Bone scan"), QDate(2024, 2, 1), QStringLiteral("P100"));
        NewStudy(QStringLiteral("B2"), QStringLiteral("Renography"), QDate(2024, 2, 2), QStringLiteral("P200"));
        NewStudy(QStringLiteral("B3"), QStringLiteral("Renography"), QDate(2024, 2, 3), QStringLiteral("P100"));
        NewStudy(QStringLiteral("B4"), QStringLiteral("Thyroid"), QDate(2024, 2, 4), QStringLiteral("P300"), false);
        NewStudy(QStringLiteral("OLD"), QStringLiteral("Bone scan"), QDate(1985, 1, 1), QStringLiteral("P100"));
        Protocol protocols(backend);
        for (const char* n : {"Reno MAG3", "Bone whole body", "Thyroid uptake"})
            ASSERT_EQ(protocols.CreateProtocol2(QString::fromLatin1(n), 0), 1);
        StudyProtocols rel(backend);
        rel.Protocol[0] = QStringLiteral("Reno MAG3");
        rel.Protocol[1] = QStringLiteral("Thyroid uptake");
        ASSERT_TRUE(rel.CreateStudyProtocols(QStringLiteral("Renography")));
    }
    // StudyIDs() runs parallel to the grid, so the index of an ID is also its row; an ID that is
    // filtered out gives -1.
    int RowOfStudy(TSelectPatientStudyDlg& dlg, const QString& id) { return int(dlg.StudyIDs().indexOf(id)); }
    QString ini() const { return settings().PrivateIniFilename; }
};

TEST_F(Browser, OkTakesAStudyWithItsHeaderAndTheChosenProtocol) {
    QString studyName, protocolName = QStringLiteral("stale");
    // The mode is read and written through one pointer. It goes in as the way the browser works
    // and comes back as 0 after Ok, as 1 after a processing start, or unchanged after Cancel.
    int mode = 1;
    TSelectPatientStudyDlg dlg(nullptr, &studyName, &protocolName, &mode);
    EXPECT_TRUE(protocolName.isEmpty());
    // The default start date 1990-01-01 leaves out the 1985 study; rows sorted by name, date.
    EXPECT_EQ(dlg.StudyIDs(), (QStringList{QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3"),
                                           QStringLiteral("B4")}));
    dlg.show();
    QTableWidget* grid = dlg.SelectPatientStudyStudyStringGrid;
    EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral("Renography"));
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("2024-02-02"));
    EXPECT_EQ(grid->item(1, 2)->text(), QStringLiteral("10:00"));
    EXPECT_EQ(grid->item(1, 3)->text(), QStringLiteral("Doe^Jane"));
    EXPECT_EQ(grid->item(1, 4)->text(), QStringLiteral("P200"));
    QComboBox* combo = dlg.SelectPatientStudyProtocolCombo;
    EXPECT_TRUE(combo->isEnabled());
    ASSERT_EQ(combo->count(), 4);
    EXPECT_TRUE(combo->itemText(0).isEmpty());
    EXPECT_FALSE(dlg.EditButton->isVisible());

    // A study without a study header cannot be taken.
    grid->selectRow(RowOfStudy(dlg, QStringLiteral("B4")));
    dlg.Ok();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.SelectedStudyID.isEmpty());

    grid->selectRow(RowOfStudy(dlg, QStringLiteral("B2")));
    // Opening the combo offers the protocols related to the row's study name.
    dlg.SelectPatientStudyProtocolComboMouseDown();
    // Two protocols are tied to Renography and the empty row is gone, so index 1 is the second of
    // them, Thyroid uptake.
    ASSERT_EQ(combo->count(), 2);
    combo->setCurrentIndex(1);
    dlg.Ok();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(dlg.SelectedStudyID, QStringLiteral("B2"));
    EXPECT_EQ(dlg.SelectedStudyText, QStringLiteral("Renography 2024-02-02 10:00 Doe^Jane P200"));
    EXPECT_EQ(studyName, QStringLiteral("Renography"));
    EXPECT_EQ(protocolName, QStringLiteral("Thyroid uptake"));
    EXPECT_EQ(current().CurStudyName, QStringLiteral("Renography"));
    EXPECT_EQ(current().CurPatientID, QStringLiteral("P200"));
    EXPECT_TRUE(current().CurStudyID.isEmpty());  // the caller copies the Study ID
    EXPECT_EQ(IniFile(ini()).ReadString(QStringLiteral("study"), QStringLiteral("startdate"), QString()),
              QStringLiteral("1990-01-01"));
}

TEST_F(Browser, StartProcessingSetsModeOneExceptDuringAReplay) {
    current().CurPatientID = QStringLiteral("P1");
    // The order matters: Replay() sets shared state that stays on, so the plain run has to come
    // first.
    for (const bool replaying : {false, true}) {
        if (replaying) Replay({QStringLiteral("x")});
        QString studyName, protocolName;
        int mode = 3;
        TSelectPatientStudyDlg dlg(nullptr, &studyName, &protocolName, &mode);
        dlg.show();
        EXPECT_EQ(dlg.CancelButton->isEnabled(), !replaying);
        dlg.SelectPatientStudyStudyStringGrid->selectRow(RowOfStudy(dlg, QStringLiteral("B1")));
        dlg.SelectStudy();
        EXPECT_FALSE(dlg.isVisible());
        // Outside a replay the 3 becomes 1 to ask for processing. During a replay a protocol is
        // already running, so the mode must stay 3.
        EXPECT_EQ(mode, replaying ? 3 : 1);
        EXPECT_EQ(dlg.SelectedStudyID, QStringLiteral("B1"));
        EXPECT_TRUE(protocolName.isEmpty());
    }
}

TEST_F(Browser, CancelKeepsTheModeAndIsRefusedWhileRecording) {
    QString studyName, protocolName;
    int mode = 3;
    current().CurPatientID = QStringLiteral("P1");
    {
        TSelectPatientStudyDlg dlg(nullptr, &studyName, &protocolName, &mode);
        dlg.show();
        dlg.Cancel();
        EXPECT_FALSE(dlg.isVisible());
    }
    EXPECT_EQ(mode, 3);
    Record();
    TSelectPatientStudyDlg dlg(nullptr, &studyName, &protocolName, &mode);
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    // done() does not meet the refusal that Escape does, so the test can close the dialog while
    // the recording is still on.
    dlg.done(QDialog::Rejected);
}

TEST_F(Browser, ModeThreeListsThePatientsStudiesOnly) {
    // The beginning of an ID is enough: P10 finds B1 and B3 of P100. OLD belongs to P100 too but
    // falls before the start date.
    current().CurPatientID = QStringLiteral("P10");
    QString studyName, protocolName;
    int mode = 3;
    TSelectPatientStudyDlg dlg(nullptr, &studyName, &protocolName, &mode);
    EXPECT_EQ(dlg.StudyIDs(), (QStringList{QStringLiteral("B1"), QStringLiteral("B3")}));
    dlg.show();
    EXPECT_FALSE(dlg.SelectPatientStudyProtocolCombo->isEnabled());
    dlg.SelectPatientStudyStudyStringGrid->selectRow(1);
    dlg.Ok();
    EXPECT_EQ(dlg.SelectedStudyID, QStringLiteral("B3"));
    EXPECT_EQ(mode, 0);
}

TEST_F(Browser, ModeTwoEditsAndOkJustCloses) {
    int edited = 0;
    // One handler is shared by all browser dialogs. This one refers to a local counter, so it has
    // to be set back to nullptr before the test ends.
    TSelectPatientStudyDlg::EditStudyHandler() = [&](QWidget*, const QString& id) {
        ++edited;
        EXPECT_EQ(id, QStringLiteral("B2"));
        return 0;
    };
    QString studyName, protocolName;
    int mode = 2;
    TSelectPatientStudyDlg dlg(nullptr, &studyName, &protocolName, &mode);
    dlg.show();
    EXPECT_TRUE(dlg.EditButton->isVisible());
    EXPECT_FALSE(dlg.SelectPatientStudyProtocolCombo->isVisible());
    dlg.SelectPatientStudyStudyStringGrid->selectRow(RowOfStudy(dlg, QStringLiteral("B2")));
    dlg.EditStudy();
    EXPECT_EQ(edited, 1);
    dlg.SelectStudy();  // does nothing in mode 2
    EXPECT_TRUE(dlg.isVisible());
    dlg.Ok();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(dlg.SelectedStudyID.isEmpty());
    TSelectPatientStudyDlg::EditStudyHandler() = nullptr;
}

TEST_F(Browser, UpdateFiltersAndTheStartDateIsKept) {
    // Written before the dialog is built, because the constructor reads the start date into the
    // settings. From 1980 on the 1985 study is listed too, which makes five.
    IniFile(ini()).WriteString(QStringLiteral("study"), QStringLiteral("startdate"), QStringLiteral("1980-01-01"));
    QString studyName, protocolName;
    int mode = 1;
    TSelectPatientStudyDlg dlg(nullptr, &studyName, &protocolName, &mode);
    EXPECT_EQ(settings().StartDate, QDate(1980, 1, 1));
    EXPECT_EQ(dlg.StudyIDs().size(), 5);
    dlg.show();
    EXPECT_EQ(dlg.SelectPatientStudyStartDayCalendarEdit->date(), QDate(1980, 1, 1));

    struct Case {
        const char* patient;
        const char* name;
        QStringList ids;
    };
    // The filters ignore case and accept the beginning of a text, so "p10" finds P100. The third
    // case pairs P300 with "Bone", but that patient's one study is a Thyroid: getting B4 shows
    // that the name was not applied.
    const Case cases[] = {
        {"p10", "", {QStringLiteral("B1"), QStringLiteral("OLD"), QStringLiteral("B3")}},
        {"", "reno", {QStringLiteral("B2"), QStringLiteral("B3")}},
        // The patient ID wins over the study name.
        {"P300", "Bone", {QStringLiteral("B4")}},
        {"", "", {QStringLiteral("B1"), QStringLiteral("OLD"), QStringLiteral("B2"), QStringLiteral("B3"), QStringLiteral("B4")}},
    };
    for (const Case& c : cases) {
        dlg.SelectPatientStudyPatientIDEdit->setText(QString::fromLatin1(c.patient));
        dlg.SelectPatientStudyStudyNameEdit->setText(QString::fromLatin1(c.name));
        dlg.Update();
        QStringList ids = dlg.StudyIDs();
        QStringList want = c.ids;
        ids.sort();
        want.sort();
        EXPECT_EQ(ids, want) << c.patient << "/" << c.name;
        EXPECT_EQ(dlg.SelectPatientStudyStudyStringGrid->rowCount(), c.ids.size());
    }
    // A changed start date is written at once, and Update narrows the list to it.
    dlg.SelectPatientStudyStartDayCalendarEdit->setDate(QDate(2024, 2, 2));
    EXPECT_EQ(IniFile(ini()).ReadString(QStringLiteral("study"), QStringLiteral("startdate"), QString()),
              QStringLiteral("2024-02-02"));
    dlg.Update();
    EXPECT_EQ(settings().StartDate, QDate(2024, 2, 2));
    // B2 is dated exactly 2024-02-02 and still counts, so the start date is included: B2, B3 and
    // B4 remain.
    EXPECT_EQ(dlg.StudyIDs().size(), 3);
    dlg.done(QDialog::Rejected);
}

TEST_F(Browser, PatientsTabListsAPatientsStudies) {
    QString studyName, protocolName;
    int mode = 1;
    TSelectPatientStudyDlg dlg(nullptr, &studyName, &protocolName, &mode);
    dlg.show();
    QTableWidget* patients = dlg.SelectPatientStudyPatientStringGrid;
    ASSERT_EQ(patients->rowCount(), 3);  // P100, P200, P300 once each
    int row = -1;
    for (int r = 0; r < patients->rowCount(); ++r)
        if (patients->item(r, 0)->text() == QStringLiteral("P200")) row = r;
    ASSERT_GE(row, 0);
    dlg.SelectPatientStudyTabControl->setCurrentIndex(1);
    patients->selectRow(row);
    dlg.Ok();  // on the patients tab Ok lists that patient's studies
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.SelectPatientStudyTabControl->currentIndex(), 0);
    EXPECT_EQ(dlg.StudyIDs(), QStringList{QStringLiteral("B2")});
    dlg.done(QDialog::Rejected);
}

TEST_F(Browser, ChangeStudyInTheDatasetPickerRunsTheBrowser) {
    current().CurStudyID = QStringLiteral("B1");
    current().CurPatientID = QStringLiteral("P100");
    const QString dynB3 = NewDataset(QStringLiteral("B3"), QStringLiteral("Dyn"), 1);
    QStringList paths;
    TSelectStudyDatasetDlg dlg(nullptr, 0, {1}, &paths);
    dlg.show();
    EXPECT_EQ(dlg.SelectStudyDatasetList->rowCount(), 0);
    // Has to be set up before ChangeStudy(), which runs the browser modally and does not return
    // until it is closed. The function then picks B3, another study of the current patient P100.
    WhenModal<TSelectPatientStudyDlg>([](TSelectPatientStudyDlg* browser) {
        const int row = int(browser->StudyIDs().indexOf(QStringLiteral("B3")));
        browser->SelectPatientStudyStudyStringGrid->selectRow(row);
        browser->Ok();
    });
    dlg.ChangeStudy();
    // The browser leaves the study ID to its caller. Here that is the picker, which must have
    // copied the ID and loaded the new study's datasets.
    EXPECT_EQ(current().CurStudyID, QStringLiteral("B3"));
    ASSERT_EQ(dlg.SelectStudyDatasetList->rowCount(), 1);
    dlg.SelectStudyDatasetList->selectRow(0);
    dlg.SelectDataset();
    dlg.Ok();
    EXPECT_EQ(paths, QStringList{PathOf(dynB3)});
}
