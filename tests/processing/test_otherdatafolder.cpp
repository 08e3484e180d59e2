// A workstation set up on a department's catalogue with a data folder of its own lists the
// datasets another workstation stored, whose files it cannot reach. Opening one from the main
// window names the file it looked for and the setting that names the folder.
#include "mainwindow_fixture.h"
#include "platform/messages.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QDir>
#include <QFileInfo>
#include <QTableWidget>
#include <QTest>

namespace scint {
namespace {

using OtherDataFolderTest = pwtest::MainWindowStudies;

TEST_F(OtherDataFolderTest, AReportWhoseFileIsNotInThisWorkstationsDataFolderIsToldWithItsPathAndTheSetting) {
    const QString report = ws.AddRaw(studyA, "Report", DatasetTypeCode::Report, 0, 0, 0, 1, QByteArray(64, '\0'));
    const QString stored = Dataset(ws.Backend()).GetFilename(report);
    ASSERT_TRUE(QFileInfo::exists(stored));
    // This workstation's own folder, not the one the other workstation saved into.
    const QString own = QDir(ws.Home()).filePath("owndata");
    ASSERT_TRUE(QDir().mkpath(own));
    ws.SetIni("dataset", "datadir", own);
    const QString sought = QDir(own).filePath(QFileInfo(stored).fileName());

    ClickStudy(studyA);
    MessageCapture messages;
    DoubleClickDataset("Report");
    ASSERT_TRUE(LastWindow());
    EXPECT_EQ(messages.Messages().join(" | ").toStdString(),
              QStringLiteral("Unable to open file %1\nDataset files are read from the folder that [dataset] datadir of "
                             "%2 names; every workstation on one catalogue must use the same one.")
                  .arg(sought, ws.IniPath())
                  .toStdString());
}

// An image (and a photograph) whose file lies in the other workstation's folder is told as the
// report is: the file looked for and the setting that names the folder.
TEST_F(OtherDataFolderTest, AnImageWhoseFileIsNotInThisWorkstationsDataFolderIsToldWithItsPathAndTheSetting) {
    const QString image =
        ws.AddImage(studyA, "Static", DatasetTypeCode::Static, 16, 16, 1, [](int, int x, int y) { return int16_t(x + y); });
    const QString photo = ws.AddRGB(studyA, "Photo", 8, 8, [](int x, int y) { return uint32_t(x * y); });
    const QStringList stored = {Dataset(ws.Backend()).GetFilename(image), Dataset(ws.Backend()).GetFilename(photo)};
    for (const QString& file : stored) ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    // This workstation's own folder, not the one the other workstation saved into.
    const QString own = QDir(ws.Home()).filePath("owndata");
    ASSERT_TRUE(QDir().mkpath(own));
    ws.SetIni("dataset", "datadir", own);
    for (int i = 0; i < 2; ++i) {
        const QString name = i == 0 ? QStringLiteral("Static") : QStringLiteral("Photo");
        SCOPED_TRACE(name.toStdString());
        const QString sought = QDir(own).filePath(QFileInfo(stored[i]).fileName());
        ClickStudy(studyA);
        MessageCapture messages;
        DoubleClickDataset(name);
        EXPECT_EQ(messages.Messages().join(" | ").toStdString(),
                  QStringLiteral("The file of dataset %1 cannot be opened: there is no file %2\nDataset files are read "
                                 "from the folder that [dataset] datadir of %3 names; every workstation on one catalogue "
                                 "must use the same one.")
                      .arg(name, sought, ws.IniPath())
                      .toStdString());
    }
}

}  // namespace
}  // namespace scint
