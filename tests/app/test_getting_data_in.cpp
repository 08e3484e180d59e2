// How studies reach a new workstation: the shipped ini's mailbox exists after the first start,
// Maintenance > Import > Dataset lists and imports it through the real menu item (and says so
// when no mailbox is configured), and after the auto-import took files in the study list and
// the current study's dataset list show them with the selection kept.
#include "app/importdialogs.h"
#include "app/mailbox.h"
#include "app/mainwindow.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/current.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include "testutil.h"

namespace scint {
namespace {

using shelltest::DatasetFileBytes;
using shelltest::Workstation;
using shelltest::WriteAll;

class GettingDataInTest : public ::testing::Test {
protected:
    void Open() {
        LoadSettings(ws.IniPath());
        window = std::make_unique<TScintMainForm>();
        ASSERT_TRUE(window->FormCreate(ws.NewBackend()));
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override { window.reset(); }
    QString Mailbox() const { return QDir(ws.Home()).filePath(QStringLiteral("mailbox")); }
    int RowOf(const QString& studyId) const { return int(window->StudyIds().indexOf(studyId)); }
    int SelectedRow(QTableWidget* grid) const {
        const QModelIndexList rows = grid->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // Runs the menu item; action gets the import dialog while it is open.
    void ImportThroughTheMenu(const std::function<void(TImportDatasetDlg*)>& action) {
        bool opened = false;
        auto watch = shelltest::WhenModal<TImportDatasetDlg>([&](TImportDatasetDlg* dlg) {
            opened = true;
            action(dlg);
            dlg->reject();
        });
        QAction* item = window->MenuAction(QStringLiteral("ImportDatasetMenu"));
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->isEnabled());
        item->trigger();
        EXPECT_TRUE(opened);
    }

    Workstation ws;
    std::unique_ptr<TScintMainForm> window;
    MessageCapture messages;
};

TEST_F(GettingDataInTest, ShippedMailboxExistsAndTheImportMenuListsAndImportsIt) {
    ASSERT_FALSE(QFileInfo::exists(Mailbox()));
    Open();
    ASSERT_TRUE(QFileInfo(Mailbox()).isDir()) << "made at the first start";
    ASSERT_TRUE(WriteAll(Mailbox() + "/from-camera.dat", DatasetFileBytes("P5", "ACC5", "Whole body")));
    EXPECT_EQ(RowOf("ACC5"), -1);

    ImportThroughTheMenu([&](TImportDatasetDlg* dlg) {
        ASSERT_EQ(dlg->ImportDatasetMailboxNameCombo->currentText(), QStringLiteral("local"));
        dlg->GetDatasetList();
        ASSERT_EQ(dlg->ImportDatasetList->rowCount(), 1);
        EXPECT_EQ(dlg->ImportDatasetList->item(0, 4)->text(), QStringLiteral("Whole body"));
        dlg->ImportDatasetList->item(0, 0)->setCheckState(Qt::Checked);
        dlg->ImportDatasetDeleteCheck->setChecked(true);
        EXPECT_EQ(dlg->Ok(), 1);
        EXPECT_EQ(dlg->ImportDatasetStatus->text(), QStringLiteral("1 of 1 datasets imported"));
    });
    EXPECT_FALSE(QFileInfo::exists(Mailbox() + "/from-camera.dat"));
    // The study list shows the new study at once.
    EXPECT_GE(RowOf("ACC5"), 0);
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(u'\n').toStdString();
}

TEST_F(GettingDataInTest, ImportSaysSoWhenNoMailboxIsConfigured) {
    IniFile ini(ws.IniPath());
    ini.DeleteKey(QStringLiteral("mailbox"), QStringLiteral("local"));
    Open();
    ImportThroughTheMenu([&](TImportDatasetDlg* dlg) {
        EXPECT_EQ(dlg->ImportDatasetMailboxNameCombo->count(), 0);
        EXPECT_TRUE(dlg->ImportDatasetStatus->text().startsWith(QStringLiteral("No mailbox is configured")))
            << dlg->ImportDatasetStatus->text().toStdString();
        dlg->ImportDatasetStatus->clear();
        dlg->GetDatasetList();
        EXPECT_TRUE(dlg->ImportDatasetStatus->text().startsWith(QStringLiteral("No mailbox is configured")));
        EXPECT_EQ(dlg->Ok(), 0);
    });
}

// An unattended scan that refuses files and takes later ones in: the status bar still says
// why the refused ones stay, the import log has every file once, and Maintenance > Import >
// "Import log" shows it.
TEST_F(GettingDataInTest, RefusedFilesStayTold) {
    Open();
    ASSERT_TRUE(WriteAll(Mailbox() + "/1-good.dat", DatasetFileBytes("P1", "ACC1", "Whole body")));
    ASSERT_TRUE(WriteAll(Mailbox() + "/2-other-patient.dat", DatasetFileBytes("P2", "ACC1", "Spot")));
    ASSERT_TRUE(WriteAll(Mailbox() + "/3-corrupt.dat", QByteArray(2048, '\x7F')));
    ASSERT_TRUE(WriteAll(Mailbox() + "/4-late.dat", DatasetFileBytes("P1", "ACC1", "Late image")));
    AutoImport* scan = window->AutoImporter();
    ASSERT_TRUE(scan);
    // The first scan sees the files, the next one finds them unchanged and takes them.
    scan->CheckImport();
    scan->CheckImport();
    EXPECT_FALSE(QFileInfo::exists(Mailbox() + "/1-good.dat"));
    EXPECT_FALSE(QFileInfo::exists(Mailbox() + "/4-late.dat"));
    EXPECT_TRUE(QFileInfo::exists(Mailbox() + "/2-other-patient.dat"));
    EXPECT_TRUE(QFileInfo::exists(Mailbox() + "/3-corrupt.dat"));

    const QString status = window->StatusBarText->text();
    for (const char* part : {"Mailbox scan, 2 problems: ", "2-other-patient.dat refused: accession number ACC1 belongs to patient P1",
                             "3-corrupt.dat: Error loading file: 3-corrupt.dat is not a dataset file"})
        EXPECT_TRUE(status.contains(QLatin1String(part))) << status.toStdString() << "\nlacks " << part;

    const QString logFile = QDir(ws.Home()).filePath(QStringLiteral("import.log"));
    const QString log = ImportLog(logFile).Text();
    for (const char* part : {"1-good.dat: imported", "2-other-patient.dat refused", "3-corrupt.dat: Error loading file",
                             "4-late.dat: imported"})
        EXPECT_EQ(log.count(QLatin1String(part)), 1) << log.toStdString() << "\nlacks " << part;
    EXPECT_EQ(QFile(logFile).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // The next scan tries them again and says so again, without a second line in the log.
    scan->CheckImport();
    EXPECT_TRUE(window->StatusBarText->text().contains(QLatin1String("3-corrupt.dat")));
    EXPECT_EQ(ImportLog(logFile).Text().count(QLatin1String("3-corrupt.dat: Error loading file")), 1);

    QString shown;
    auto watch = shelltest::WhenModal<TImportLogDlg>([&](TImportLogDlg* dlg) {
        shown = dlg->ImportLogText->toPlainText();
        dlg->ImportLogCloseButton->click();
    });
    QAction* item = window->MenuAction(QStringLiteral("ImportLogMenu"));
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    EXPECT_EQ(shown, ImportLog(logFile).Text());
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(u'\n').toStdString();
}

TEST_F(GettingDataInTest, AutoImportRefreshesBothListsKeepingTheSelection) {
    IniFile(ws.IniPath()).WriteString("study", "startdate", "2020/01/01");
    // Its Study ID is what the camera sends as the accession number.
    const QString renogram =
        ws.AddStudy({"Renogram", QDate(2024, 3, 1), "09:15", "O'Brien, Ann", "19450101-1234", true, "REN1"});
    ws.AddStudy({"Bone scan", QDate(2023, 6, 2), "14:00", "Smith, Bob", "19600202-2222", true, ""});
    const QString dynId = ws.AddDataset(renogram, "Renogram dyn", 1);
    Open();

    // The user's selection: the renogram study and its dynamic dataset.
    QTableWidget* studies = window->SelectPatientStudyStudyStringGrid;
    studies->selectRow(RowOf(renogram));
    window->ResetDatasetList();
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !window->SelectNewStudyTimer->isActive(); }));
    ASSERT_EQ(current().CurStudyID, renogram);
    const int dynRow = int(window->DatasetIds().indexOf(dynId));
    ASSERT_GE(dynRow, 0);
    window->SelectDatasetList->selectRow(dynRow);

    // A late image of that study and a new study arrive in the mailbox.
    ASSERT_TRUE(WriteAll(Mailbox() + "/late.dat", DatasetFileBytes("19450101-1234", renogram, "Late image")));
    ASSERT_TRUE(WriteAll(Mailbox() + "/new.dat", DatasetFileBytes("P9", "ACC9", "Thyroid")));
    // The first scan sees the files, the next one finds them unchanged and takes them.
    AutoImport* auto_ = window->AutoImporter();
    ASSERT_TRUE(auto_);
    auto_->CheckImport();
    auto_->CheckImport();
    ASSERT_FALSE(QFileInfo::exists(Mailbox() + "/late.dat"));
    ASSERT_FALSE(QFileInfo::exists(Mailbox() + "/new.dat"));

    EXPECT_GE(RowOf("ACC9"), 0);
    EXPECT_EQ(SelectedRow(studies), RowOf(renogram));
    EXPECT_EQ(current().CurStudyID, renogram);
    QStringList names;
    for (int r = 0; r < window->SelectDatasetList->rowCount(); ++r) names << window->SelectDatasetList->item(r, 0)->text();
    EXPECT_TRUE(names.contains(QStringLiteral("Late image"))) << names.join(u',').toStdString();
    const int selected = SelectedRow(window->SelectDatasetList);
    ASSERT_GE(selected, 0);
    EXPECT_EQ(window->DatasetIds().value(selected), dynId);
}

}  // namespace
}  // namespace scint
