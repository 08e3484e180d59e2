// The deletion dialogs: the study cascade (datasets, rows and files, then the study), studies
// open in a processing window, the study header of the dataset dialog, the date interval,
// and the colour-map, protocol and predefined-ROI lists.
#include "admin_fixture.h"
#include "../store/forwarding_backend.h"

#include "admin/deletiondialogs.h"
#include "platform/ini.h"
#include "store/palette.h"
#include "store/predefroi.h"
#include "store/protocol.h"

#include <QDateEdit>
#include <QPushButton>
#include <QTableWidget>

using namespace scint;
using namespace scint::admintest;

namespace {

// Each helper builds a new Dataset or Study over backend, so the checks read what is stored and
// not what a dialog still shows in its list.
class Deletion : public AdminTest {
protected:
    // The count takes in the header dataset that comes with NewStudy: a study with nothing added
    // counts 1, and a study with one added dataset counts 2.
    int DatasetRows(const QString& study) { return Dataset(backend).GetNbrDataset(study); }
    // GetStudy answers 1 for a study it found; another result is read here as absent.
    bool StudyExists(const QString& id) { return Study(backend).GetStudy(id) == 1; }
    // indexOf gives -1 for a key that is not listed and the first row when a key occurs twice, so
    // a test must name a listed key and can't reach a second row of the same key this way.
    int RowOf(TDeleteListDlg& dlg, const QString& key) { return int(dlg.Keys().indexOf(key)); }
};

}  // namespace

// Deletes one of two studies straight through DeleteStudies, without a dialog, and compares rows,
// files and the current study before and after.
TEST_F(Deletion, StudyCascadeRemovesDatasetsRowsAndFilesThenTheStudy) {
    NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 1, 1), QStringLiteral("P1"));
    NewStudy(QStringLiteral("S2"), QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("P2"));
    const QStringList s1 = {NewDataset(QStringLiteral("S1"), QStringLiteral("Dyn"), 1),
                            NewDataset(QStringLiteral("S1"), QStringLiteral("Kidney L"), 10)};
    const QString s2 = NewDataset(QStringLiteral("S2"), QStringLiteral("Whole body"), 0);
    QStringList files;
    // The paths are collected before the deletion because PathOf needs the dataset's row and gives
    // an empty string once that row is gone.
    for (const QString& id : s1) files.append(PathOf(id));
    // The header dataset has a file of its own, which has to go with the study as well.
    files.append(Dataset(backend).GetFilename(QStringLiteral("S1"), kStudyHeaderName, 0));
    // Without this check the later test for absence would also pass for files that were never
    // written.
    for (const QString& f : files) ASSERT_TRUE(QFile::exists(f)) << f.toStdString();
    const QString keep = PathOf(s2);
    current().CurStudyID = QStringLiteral("S1");
    current().CurStudyName = QStringLiteral("Renography");

    // With an empty third argument no study counts as open in a window, so nothing holds S1 back.
    const StudyDeletion r = DeleteStudies(backend, {QStringLiteral("S1")}, {});
    EXPECT_EQ(r.deleted, QStringList{QStringLiteral("S1")});
    EXPECT_FALSE(StudyExists(QStringLiteral("S1")));
    EXPECT_EQ(DatasetRows(QStringLiteral("S1")), 0);
    for (const QString& f : files) EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
    // The current study is gone: there is none now.
    EXPECT_TRUE(current().CurStudyID.isEmpty());
    EXPECT_TRUE(current().CurStudyName.isEmpty());
    // Nothing of the other study is touched.
    EXPECT_TRUE(StudyExists(QStringLiteral("S2")));
    // Two rows are the study header and "Whole body".
    EXPECT_EQ(DatasetRows(QStringLiteral("S2")), 2);
    EXPECT_TRUE(QFile::exists(keep));
}

TEST_F(Deletion, StudyOpenInAProcessingWindowIsKept) {
    NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 1, 1), QStringLiteral("P1"));
    NewStudy(QStringLiteral("S2"), QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("P2"));
    current().OpenStudyIDs = {QStringLiteral("S1")};
    // StudyOpenInWindow is the check that holds back S1. The refused study lands in open and not
    // in failed, and it doesn't stop the batch: S2, later in the same call, is still deleted.
    const StudyDeletion r = DeleteStudies(backend, {QStringLiteral("S1"), QStringLiteral("S2")}, StudyOpenInWindow);
    EXPECT_EQ(r.open, QStringList{QStringLiteral("S1")});
    EXPECT_EQ(r.deleted, QStringList{QStringLiteral("S2")});
    EXPECT_TRUE(StudyExists(QStringLiteral("S1")));
    // The remaining row is the study header, so a study that is open loses none of its datasets
    // either.
    EXPECT_EQ(DatasetRows(QStringLiteral("S1")), 1);
}

TEST_F(Deletion, StudyWithADatasetThatCannotBeListedKeepsItsRow) {
    NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 1, 1), QStringLiteral("P1"));
    const QString odd = NewDataset(QStringLiteral("S1"), QStringLiteral("Odd"), 1);
    // A row of no valid type is not in the study's list, so it is not deleted with it.
    ASSERT_TRUE(backend.ExecDataset(Statement{
        QStringLiteral("UPDATE \"dataset\" SET \"Dataset type\" = -1 WHERE \"Dataset ID\" = ?"), {odd}}));
    const StudyDeletion r = DeleteStudies(backend, {QStringLiteral("S1")}, {});
    // A study whose datasets can't all be removed is reported as failed and its row stays;
    // otherwise the remaining dataset row would name a study that no longer exists.
    EXPECT_EQ(r.failed, QStringList{QStringLiteral("S1")});
    EXPECT_TRUE(StudyExists(QStringLiteral("S1")));
    EXPECT_EQ(DatasetRows(QStringLiteral("S1")), 1);
}

// Another workstation saves into the study after the dialog removed the study's datasets and
// before it removes the study's row: the study stays with that dataset, and the dialog says so.
TEST_F(Deletion, StudyThatGetsADatasetWhileItIsDeletedIsKeptAndSaysSo) {
    NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 1, 1), QStringLiteral("P1"));
    NewDataset(QStringLiteral("S1"), QStringLiteral("Dyn"), 1);
    // Passes statements on to the real backend but can run a callback just before a study row is
    // deleted, which puts a save by someone else at exactly that moment without threads.
    struct SavedBeforeRemoval : cattest::ForwardingBackend {
        using ForwardingBackend::ForwardingBackend;
        bool ExecStudy(const Statement& st) override {
            // std::exchange empties the callback before it is called, so it runs once; a second
            // DELETE on the study table would go straight through.
            if (st.sql.startsWith(QStringLiteral("DELETE FROM \"study\"")) && before) std::exchange(before, {})();
            return inner_.ExecStudy(st);
        }
        std::function<void()> before;
    } other(backend);
    other.before = [&] { EXPECT_FALSE(NewDataset(QStringLiteral("S1"), QStringLiteral("Late"), 0).isEmpty()); };
    // The dialog is given no backend, so the wrapper has to be the current one before the dialog
    // is built. The inner block ends the dialog while the wrapper is still in place.
    current().backend = &other;
    {
        TDeleteStudyDlg dlg(nullptr);
        dlg.show();
        dlg.CheckRow(RowOf(dlg, QStringLiteral("S1")));
        dlg.DeleteStudy();
        // The study is still listed after the attempt, in step with the row that stays in the
        // store.
        EXPECT_EQ(dlg.Keys(), QStringList{QStringLiteral("S1")});
    }
    // The wrapper is a local of this test, so the shared pointer is set back before the wrapper
    // goes out of scope.
    current().backend = &backend;
    EXPECT_TRUE(StudyExists(QStringLiteral("S1"))) << "the study of a dataset was deleted";
    QStringList rows, ids;
    Dataset(backend).GetDatasetList(QStringLiteral("S1"), &rows, &ids);
    // The one row left is the late dataset: the header and "Dyn" had already been removed when it
    // arrived, and they are not brought back.
    ASSERT_EQ(rows.size(), 1);
    // A list row holds tab-separated columns with the dataset name first, so the tab in the prefix
    // makes the whole name match.
    EXPECT_TRUE(rows.first().startsWith(QStringLiteral("Late\t"))) << rows.first().toStdString();
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Study S1 got a dataset meanwhile and was not deleted")});
}

TEST_F(Deletion, StudyDialogListsTheIntervalAndDeletesCheckedRows) {
    NewStudy(QStringLiteral("OLD"), QStringLiteral("Bone"), QDate(1999, 6, 1), QStringLiteral("P0"));
    NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 1, 1), QStringLiteral("P1"));
    NewStudy(QStringLiteral("S2"), QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("P2"));
    NewStudy(QStringLiteral("S3"), QStringLiteral("Thyroid"), QDate(2024, 1, 3), QStringLiteral("P3"));
    NewDataset(QStringLiteral("S2"), QStringLiteral("Whole body"), 0);
    current().OpenStudyIDs = {QStringLiteral("S3")};

    // Without a start date in the ini the list starts at 2000-01-01 and ends today.
    TDeleteStudyDlg dlg(nullptr);
    dlg.show();
    EXPECT_EQ(settings().StartDate, QDate(2000, 1, 1));
    EXPECT_EQ(settings().EndDate, QDate::currentDate());
    // The order follows the study names Bone, Renography, Thyroid and not the ids or dates. OLD is
    // from 1999 and falls before the start date.
    EXPECT_EQ(dlg.Keys(), (QStringList{QStringLiteral("S2"), QStringLiteral("S1"), QStringLiteral("S3")}));
    EXPECT_EQ(dlg.List->item(0, 1)->text(), QStringLiteral("2024-01-02"));
    EXPECT_EQ(dlg.List->item(0, 4)->text(), QStringLiteral("P2"));

    dlg.CheckRow(RowOf(dlg, QStringLiteral("S2")));
    dlg.CheckRow(RowOf(dlg, QStringLiteral("S3")));
    // S2 is deleted and S3 is refused because it is open; the single message has to name S3.
    dlg.DeleteStudy();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(StudyExists(QStringLiteral("S2")));
    EXPECT_EQ(DatasetRows(QStringLiteral("S2")), 0);
    EXPECT_TRUE(StudyExists(QStringLiteral("S3")));
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(messages.Messages()[0].contains(QStringLiteral("S3")));
    // The list is read again.
    EXPECT_EQ(dlg.Keys(), (QStringList{QStringLiteral("S1"), QStringLiteral("S3")}));
    // Reading the list again drops the check marks, also that of S3, so a second press of the
    // button doesn't try the refused study again.
    EXPECT_TRUE(dlg.CheckedKeys().isEmpty());

    // Another interval: Update re-reads and leaves it in the shared interval.
    dlg.DeleteStudyStartDayCalendarEdit->setDate(QDate(1990, 1, 1));
    // The end day belongs to the interval: S1, dated 2024-01-01, stays listed, while S3 of
    // 2024-01-03 drops out.
    dlg.DeleteStudyEndDayCalendarEdit->setDate(QDate(2024, 1, 1));
    dlg.Update();
    EXPECT_EQ(settings().StartDate, QDate(1990, 1, 1));
    EXPECT_EQ(settings().EndDate, QDate(2024, 1, 1));
    EXPECT_EQ(dlg.Keys(), (QStringList{QStringLiteral("OLD"), QStringLiteral("S1")}));
    dlg.SelectAll();
    EXPECT_EQ(dlg.CheckedKeys().size(), 2);
    dlg.Exit();
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(Deletion, StudyDialogTakesTheStartDateOfTheIni) {
    IniFile(settings().PrivateIniFilename).WriteString(QStringLiteral("study"), QStringLiteral("startdate"),
                                                        QStringLiteral("2024-01-02"));
    // Building the dialog is enough to set the shared interval; it is not shown here.
    TDeleteStudyDlg dlg(nullptr);
    EXPECT_EQ(settings().StartDate, QDate(2024, 1, 2));
    IniFile(settings().PrivateIniFilename).WriteString(QStringLiteral("study"), QStringLiteral("startdate"),
                                                        QStringLiteral("no date"));
    TDeleteStudyDlg again(nullptr);
    // Text that is no date gives the default start, and not the 2024-01-02 which the first dialog
    // left in the shared settings.
    EXPECT_EQ(settings().StartDate, QDate(2000, 1, 1));
}

TEST_F(Deletion, DatasetDialogNeverDeletesTheStudyHeader) {
    NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 1, 1), QStringLiteral("P1"));
    const QString dyn = NewDataset(QStringLiteral("S1"), QStringLiteral("Dyn"), 1);
    const QString roi = NewDataset(QStringLiteral("S1"), QStringLiteral("Kidney L"), 10);
    const QString dynFile = PathOf(dyn);
    current().CurStudyID = QStringLiteral("S1");

    TDeleteDatasetDlg dlg(nullptr);
    dlg.show();
    // Three rows are the study header, "Dyn" and "Kidney L".
    ASSERT_EQ(dlg.RowCount(), 3);
    EXPECT_EQ(dlg.List->horizontalHeaderItem(0)->text(), QStringLiteral("Dataset name"));
    dlg.CheckAll();
    // Every row is checked first and the ROI then unchecked, so the header is among the checked
    // rows when Ok runs.
    dlg.CheckRow(RowOf(dlg, roi), false);
    dlg.Ok();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(QFile::exists(dynFile));
    EXPECT_TRUE(PathOf(dyn).isEmpty());
    // Left: the study header, even though it was checked, and the unchecked ROI.
    ASSERT_EQ(dlg.RowCount(), 2);
    QStringList names;
    for (int r = 0; r < dlg.RowCount(); ++r) names.append(dlg.List->item(r, 0)->text());
    // Sorting makes the comparison independent of the order in the list; the expected names are in
    // sorted order too.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Kidney L"), kStudyHeaderName}));
    EXPECT_TRUE(dlg.CheckedKeys().isEmpty());
}

TEST_F(Deletion, PaletteProtocolAndPredefinedROIDialogs) {
    Palette palettes(backend);
    // CreatePalette and CreatePredefROI answer 0 on success, while CreateProtocol2 answers 1, so
    // the expected values below differ on purpose.
    for (const char* n : {"Grayscale", "Hot iron"}) ASSERT_EQ(palettes.CreatePalette(QString::fromLatin1(n), 0), 0);
    {
        TDeletePaletteDlg dlg(nullptr);
        dlg.show();
        ASSERT_EQ(dlg.RowCount(), 2);
        EXPECT_FALSE(dlg.List->item(0, 1)->text().isEmpty());
        dlg.CheckRow(RowOf(dlg, QStringLiteral("Hot iron")));
        dlg.Ok();
        EXPECT_FALSE(dlg.isVisible());  // this one closes
    }
    // A new Palette reads the stored list, so the check doesn't depend on what the earlier object
    // may still hold.
    Palette afterPalettes(backend);
    QStringList items, names;
    afterPalettes.GetPaletteList(&items, &names);
    EXPECT_EQ(names, QStringList{QStringLiteral("Grayscale")});

    Protocol protocols(backend);
    for (const char* n : {"Bone", "Reno"}) ASSERT_EQ(protocols.CreateProtocol2(QString::fromLatin1(n), 0), 1);
    {
        StudyProtocols rel(backend);
        // The relation is stored under the study name and names its protocols by text in numbered
        // slots.
        rel.Protocol[0] = QStringLiteral("Reno");
        NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 1, 1), QStringLiteral("P1"));
        ASSERT_TRUE(rel.CreateStudyProtocols(QStringLiteral("Renography")));
    }
    {
        TDeleteProtocolsDlg dlg(nullptr);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Delete protosols"));
        dlg.CheckRow(RowOf(dlg, QStringLiteral("Reno")));
        dlg.Delete();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.Keys(), QStringList{QStringLiteral("Bone")});
    }
    // The relation naming it stays as it was.
    StudyProtocols rel(backend);
    ASSERT_EQ(rel.GetStudyProtocols(QStringLiteral("Renography")), 1);
    // Deleting a protocol doesn't reach into the relations, so a relation can name a protocol that
    // is no longer stored.
    EXPECT_EQ(rel.Protocol[0], QStringLiteral("Reno"));

    const QString file = dir.filePath(QStringLiteral("roi.bin"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ROI");
    // Closing flushes the bytes to disk before CreatePredefROI is given the path.
    f.close();
    PredefROI rois(backend);
    // Names need not be unique: the second "Heart" is accepted and becomes a row of its own.
    for (const char* n : {"Heart", "Heart", "Liver"}) ASSERT_EQ(rois.CreatePredefROI(QString::fromLatin1(n), file, 1), 0);
    const QString written = rois.GetPredefROIFilename(QStringLiteral("Heart"));
    ASSERT_FALSE(written.isEmpty());
    TDeletePredefROIDlg dlg(nullptr);
    dlg.show();
    ASSERT_EQ(dlg.RowCount(), 3);
    // The rows are checked by number because RowOf would find the first "Heart" both times.
    dlg.CheckRow(0);
    dlg.CheckRow(1);
    dlg.Delete();
    // Both rows of the same name go; the file written earlier stays.
    EXPECT_EQ(dlg.Keys(), QStringList{QStringLiteral("Liver")});
    EXPECT_EQ(PredefROI(backend).GetNbrPredefROIs(), 1);
    EXPECT_TRUE(QFile::exists(written));
}
