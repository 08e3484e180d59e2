// The colour-map, protocol and predefined-ROI pickers, and the predefined-ROI creation
// dialog: lists, recording, replay and its missing names, and the ROI files they write.
#include "admin_fixture.h"

#include "admin/adminlists.h"
#include "admin/pickers.h"
#include "admin/predefroiadmin.h"
#include "admin/selectiondialogs.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "store/palette.h"
#include "store/predefroi.h"
#include "store/protocol.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <memory>

using namespace scint;
using namespace scint::admintest;

namespace {

// Every test here starts with the study S1 stored and current, since pickers such as the ROI
// creation dialog work on the current study and are not told which one to use.
class Pickers : public AdminTest {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the one of the base class, so it is called by hand, and first,
        // before NewStudy uses the fixture.
        AdminTest::SetUp();
        NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 3, 1), QStringLiteral("P1"));
        current().CurStudyID = QStringLiteral("S1");
    }
    // A stored predefined ROI made from a ROI dataset of the study whose file holds bytes.
    void StoreROI(const QString& name, const QByteArray& bytes) {
        // One source file serves every call and is overwritten by the next, so a stored ROI must
        // have its own copy of the bytes. Tests that store two ROIs rely on that.
        const QString file = dir.filePath(QStringLiteral("roi.src"));
        QFile f(file);
        // A failed ASSERT leaves just this helper and not the test that called it; the test runs
        // on with the failure recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        PredefROI rois(backend);
        ASSERT_EQ(rois.CreatePredefROI(name, file, 1), 0);
    }
    static QByteArray ReadAll(const QString& path) {
        QFile f(path);
        // A file that can't be opened reads as empty, so a comparison with real bytes fails
        // without stopping the test. A missing file and an empty one look the same here.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Compares the text of the first column and gives the first match, or -1 when the name is not in
// the grid. Each row needs an item in that column, since its text is read unchecked.
int RowOf(QTableWidget* grid, const QString& name) {
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0)->text() == name) return r;
    return -1;
}

}  // namespace

TEST_F(Pickers, ColormapsAppliedOneToFourAndRecordedAtOnce) {
    Palette palettes(backend);
    for (const char* n : {"Grayscale", "Hot iron", "Rainbow"}) ASSERT_EQ(palettes.CreatePalette(QString::fromLatin1(n), 0), 0);

    struct Case {
        int picks;  // "Rainbow", "Grayscale", "Hot iron", "Rainbow", "Grayscale" ... the first n
        bool applied;
    };
    const QStringList order = {QStringLiteral("Rainbow"), QStringLiteral("Grayscale"), QStringLiteral("Hot iron"),
                               QStringLiteral("Rainbow"), QStringLiteral("Grayscale")};
    // One, three and four picks are applied; five is the first number too many. The order list
    // holds five names, so picks must not go above 5.
    for (const Case c : {Case{1, true}, Case{3, true}, Case{4, true}, Case{5, false}}) {
        // Each case starts from a cleared protocol state; otherwise the lines recorded by the case
        // before would be counted again.
        ResetProtocolState();
        Record();
        QList<QStringList> calls;
        // The callback collects its calls, so the check below also notices a second call and not
        // just a wrong list.
        TSelectColormapDlg dlg(nullptr, [&](const QStringList& names) { calls.append(names); });
        dlg.show();
        ASSERT_EQ(dlg.SelectColormapStringGrid->rowCount(), 3);
        for (int i = 0; i < c.picks; ++i) {
            dlg.SelectColormapStringGrid->selectRow(RowOf(dlg.SelectColormapStringGrid, order[i]));
            // A name may be picked again: the fourth pick is "Rainbow", the same as the first, and
            // it takes a place of its own.
            dlg.Select();
        }
        // Checked before Ok, because each pick is recorded when it is made. With five picks all
        // five lines are recorded, although Ok then closes the dialog without applying them.
        EXPECT_EQ(Recorded(), order.mid(0, c.picks));
        dlg.Ok();
        EXPECT_FALSE(dlg.isVisible());
        if (c.applied)
            EXPECT_EQ(calls, QList<QStringList>{order.mid(0, c.picks)});
        else
            EXPECT_TRUE(calls.isEmpty());
    }
}

TEST_F(Pickers, ColormapClearAllKeepsRecordedLinesAndOkWithoutPicksStaysOpen) {
    Palette palettes(backend);
    ASSERT_EQ(palettes.CreatePalette(QStringLiteral("Grayscale"), 0), 0);
    Record();
    int applied = 0;
    TSelectColormapDlg dlg(nullptr, [&](const QStringList&) { ++applied; });
    dlg.show();
    dlg.SelectColormapStringGrid->selectRow(0);
    dlg.Select();
    dlg.ClearAllSelected();
    EXPECT_EQ(dlg.SelectColormapListBox->count(), 0);
    // Clearing empties the list box but takes nothing back from the recording, so the recording
    // can hold more names than are finally applied.
    EXPECT_EQ(Recorded(), QStringList{QStringLiteral("Grayscale")});
    dlg.Ok();
    EXPECT_TRUE(dlg.isVisible());
    // Ok with an empty list neither closes the dialog nor calls the callback with an empty list.
    EXPECT_EQ(applied, 0);
    dlg.Cancel();
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(Pickers, ProtocolPickerReturnsTheNameOrNothing) {
    {
        QString name = QStringLiteral("stale");
        TSelectProtocolDlg dlg(nullptr, &name);
        // The constructor empties the caller's string, so an old value can't be taken for a choice
        // when the dialog is cancelled.
        EXPECT_TRUE(name.isEmpty());
        dlg.show();
        EXPECT_EQ(dlg.SelectProtocolList->rowCount(), 0);
        // Without protocols there is no row to take, so Ok leaves the dialog open and Cancel is
        // the way out.
        dlg.Ok();
        EXPECT_TRUE(dlg.isVisible());
        dlg.Cancel();
        EXPECT_TRUE(name.isEmpty());
    }
    Protocol protocols(backend);
    ASSERT_EQ(protocols.CreateProtocol2(QStringLiteral("Reno MAG3"), 0), 1);
    ASSERT_EQ(protocols.CreateProtocol2(QStringLiteral("Bone"), 0), 1);
    // Recording is switched on so that the empty result at the end says something about this
    // picker.
    Record();
    QString name;
    TSelectProtocolDlg dlg(nullptr, &name);
    dlg.show();
    ASSERT_EQ(dlg.SelectProtocolList->rowCount(), 2);
    EXPECT_EQ(dlg.SelectProtocolList->horizontalHeaderItem(0)->text(), QStringLiteral("Protocolname"));
    EXPECT_FALSE(dlg.SelectProtocolList->item(0, 1)->text().isEmpty());  // the date
    dlg.SelectProtocolList->selectRow(RowOf(dlg.SelectProtocolList, QStringLiteral("Reno MAG3")));
    dlg.Ok();
    EXPECT_EQ(name, QStringLiteral("Reno MAG3"));
    EXPECT_TRUE(Recorded().isEmpty());  // it records nothing
}

TEST_F(Pickers, PredefinedROIIsWrittenAsASafeFileAndRecorded) {
    // A name with path parts shows that the name of a ROI can't choose the directory its file is
    // written to.
    StoreROI(QStringLiteral("../Left kidney"), QByteArray("ROI-A"));
    StoreROI(QStringLiteral("Heart"), QByteArray("ROI-H"));
    Record();
    QString path;
    {
        TSelectPredefROIDlg dlg(nullptr, &path);
        // While recording, the user has to choose, so the dialog asks to be shown; in the replay
        // test below the answer is false.
        EXPECT_TRUE(dlg.NeedsShow());
        dlg.show();
        ASSERT_EQ(dlg.SelectPredefROIList->rowCount(), 2);
        // The first row is selected from the start, so Ok has a row to take even before a click.
        EXPECT_EQ(SelectedGridRow(dlg.SelectPredefROIList), 0);
        dlg.Cancel();
        // Cancel doesn't close this picker here, unlike the colour-map and protocol pickers.
        EXPECT_TRUE(dlg.isVisible());
        dlg.SelectPredefROIList->selectRow(RowOf(dlg.SelectPredefROIList, QStringLiteral("../Left kidney")));
        dlg.Ok();
        EXPECT_FALSE(dlg.isVisible());
    }
    // The name is data: the file stays inside the predefined-ROI directory.
    EXPECT_EQ(path, JoinSafe(settings().PredefROIDir, QStringLiteral("../Left kidney")));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(settings().PredefROIDir).absolutePath());
    // "Heart" has since overwritten the shared source file, so these bytes come from the stored
    // copy.
    EXPECT_EQ(ReadAll(path), QByteArray("ROI-A"));
    // The recording holds the name as stored, "../Left kidney", and not the file name made from
    // it, because a replay looks the ROI up by name.
    EXPECT_EQ(Recorded(), QStringList{QStringLiteral("../Left kidney")});
}

TEST_F(Pickers, PredefinedROIReplayedOrStopped) {
    StoreROI(QStringLiteral("Heart"), QByteArray("ROI-H"));
    {
        Replay({QStringLiteral("Heart"), QStringLiteral("700")});
        QString path;
        TSelectPredefROIDlg dlg(nullptr, &path);
        // The constructor has already taken "Heart" from the replayed lines and written the file,
        // so path is filled before exec and there is nothing to show.
        EXPECT_FALSE(dlg.NeedsShow());
        EXPECT_EQ(ReadAll(path), QByteArray("ROI-H"));
        EXPECT_EQ(host.status, path);
        // exec returns at once with the result of the replay; if it waited for a user the test
        // would hang here.
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
        EXPECT_EQ(protocolstate().protocol, 1);
        EXPECT_TRUE(messages.Messages().isEmpty());
    }
    ResetProtocolState();
    Replay({QStringLiteral("Liver"), QStringLiteral("700")});
    QString path;
    TSelectPredefROIDlg dlg(nullptr, &path);
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("ROI Liver does not exist!")});
    // A missing name ends the whole replay: protocol drops to 0, where the successful replay above
    // left it at 1.
    EXPECT_EQ(protocolstate().protocol, 0);
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
}

TEST_F(Pickers, CreatePredefinedROIFromTheStudysROIDatasets) {
    const QString kidney = NewDataset(QStringLiteral("S1"), QStringLiteral("Kidney L"), 10);
    NewDataset(QStringLiteral("S1"), QStringLiteral("Dyn"), 1);
    TCreatePredefROIDlg dlg(nullptr);
    dlg.show();
    ASSERT_EQ(dlg.CreatePredefROICombo->count(), 1);  // only ROI datasets
    EXPECT_EQ(dlg.CreatePredefROICombo->currentText(), QStringLiteral("Kidney L"));
    dlg.Ok();  // no name: nothing
    EXPECT_EQ(PredefROI(backend).GetNbrPredefROIs(), 0);
    // The same name is entered twice. After each Ok the edit is empty and the dialog open for the
    // next ROI, so the name has to be typed again.
    for (int i = 0; i < 2; ++i) {
        dlg.CreatePredefROINameEdit->setText(QStringLiteral("Kidney"));
        dlg.Ok();
        EXPECT_TRUE(dlg.CreatePredefROINameEdit->text().isEmpty());
        EXPECT_TRUE(dlg.isVisible());
    }
    // Two rows of one name; taking it gives the dataset's file byte for byte.
    PredefROI rois(backend);
    EXPECT_EQ(rois.GetNbrPredefROIs(), 2);
    EXPECT_EQ(ReadAll(rois.GetPredefROIFilename(QStringLiteral("Kidney"))), ReadAll(PathOf(kidney)));
}

TEST_F(Pickers, DialogSizesAreRememberedUnderTheirKeys) {
    struct Case {
        const char* key;
        QSize designed;
        // Each call builds a new dialog, because a remembered size can be seen only in a newly
        // built one.
        std::function<std::unique_ptr<QDialog>()> make;
    };
    QString path, name;
    QStringList paths;
    int mode = 1;
    const Case cases[] = {
        {"SelectDataset", {376, 462}, [&] { return std::make_unique<TSelectDatasetDlg>(nullptr, QList<int>{}, &path); }},
        {"SelectOrderedDatasets", {841, 540},
         [&] { return std::make_unique<TSelectOrderedDatasetsDlg>(nullptr, QList<int>{}, &paths, 0); }},
        {"SelectStudyDataset", {660, 472},
         [&] { return std::make_unique<TSelectStudyDatasetDlg>(nullptr, 0, QList<int>{}, &paths); }},
        {"SelectPatientStudy", {1024, 632},
         [&] { return std::make_unique<TSelectPatientStudyDlg>(nullptr, &name, &path, &mode); }},
        {"SelectColormap", {793, 374}, [&] { return std::make_unique<TSelectColormapDlg>(nullptr, ColormapApply()); }},
        {"SelectProtocol", {582, 543}, [&] { return std::make_unique<TSelectProtocolDlg>(nullptr, &name); }},
        {"SelectPredefROI", {362, 455}, [&] { return std::make_unique<TSelectPredefROIDlg>(nullptr, &path); }},
    };
    const IniFile ini(settings().PrivateIniFilename);
    for (const Case& c : cases) {
        {
            auto dlg = c.make();
            // Nothing is stored under this key yet, so the dialog opens at its designed size.
            EXPECT_EQ(dlg->size(), c.designed) << c.key;
            dlg->resize(QSize(700, 500));
        }
        const QSize grown(700, 500);  // fits the offscreen screen, which is smaller than some designs
        // The inner block has destroyed the dialog by now. The size is stored as "width,height",
        // here "700,500", under the dialog's own key.
        EXPECT_EQ(ini.ReadString(QStringLiteral("dialogsize"), QString::fromLatin1(c.key), QString()),
                  QStringLiteral("%1,%2").arg(grown.width()).arg(grown.height()));
        EXPECT_EQ(c.make()->size(), grown) << c.key;
    }
}

TEST_F(Pickers, AFailedReplayKeepsTheRememberedSize) {
    const IniFile ini(settings().PrivateIniFilename);
    ASSERT_TRUE(IniFile(settings().PrivateIniFilename)
                    .WriteString(QStringLiteral("dialogsize"), QStringLiteral("SelectDataset"), QStringLiteral("500,600")));
    // No dataset is called "Nothing", so the replay fails while the dialog is being built and the
    // user never sees it.
    Replay({QStringLiteral("Nothing")});
    QString path;
    { TSelectDatasetDlg dlg(nullptr, {}, &path); }
    // A dialog that was never shown must not write its own size over the one the user left.
    EXPECT_EQ(ini.ReadString(QStringLiteral("dialogsize"), QStringLiteral("SelectDataset"), QString()),
              QStringLiteral("500,600"));
}
