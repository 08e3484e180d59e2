// Report › Save into a data folder that is missing, not writable or full: the user is told the
// cause and the folder, the name dialog stays open where the dataset could not be made, the page
// stays in the window, and the same Ok (or the same Save) stores the report once the folder
// serves again. A replayed save receives the failure's code, told alike.
#include "admin/createdatasetdlg.h"
#include "display/displaymanager.h"
#include "filerights.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "reports_fixture.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "testutil.h"

namespace scint {
namespace {

class DataFolderSave : public pwtest::ReportsTest {
protected:
    // A window showing one picture, which the report page holds.
    TProcesWindow* PictureWindow() {
        if (rgb.isEmpty()) rgb = ws.AddRGB(study, "Photo", 64, 32, [](int x, int y) { return uint32_t(x * 4096 + y); });
        TProcesWindow* w = Open(study);
        w->ShowDataset(rgb);
        w->EndFunction();
        EXPECT_EQ(w->displaymanager->ObjectCount(), 1);
        return w;
    }
    QString ReportPath(const QString& name) { return Dataset(ws.Backend()).GetFilename(study, name, 0); }
    // Every file of the data folder is a catalogued dataset's: nothing half-written is left.
    void ExpectOnlyCataloguedFiles() {
        Dataset catalogue(ws.Backend());
        QStringList catalogued, ids;
        catalogue.GetDatasetList(QString(), nullptr, &ids);
        for (const QString& id : std::as_const(ids)) catalogued << QFileInfo(catalogue.GetFilename(id)).fileName();
        catalogued.sort();
        const QStringList files = QDir(settings().DataDir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        EXPECT_EQ(files.join(' ').toStdString(), catalogued.join(' ').toStdString());
    }
    QString rgb;
};

TEST_F(DataFolderSave, TheCauseAndTheFolderAreToldAndTheSaveWorksOnceTheFolderServes) {
    const QString data = settings().DataDir;
    std::optional<test::UnwritableFolder> locked;
    struct Case {
        const char* what;
        QString name;                // of the report
        std::function<bool()> fail;  // false: the case cannot be made here
        std::function<void()> mend;
        QStringList told;
        bool dialogStaysOpen;  // the dataset could not be made: the same Ok is pressed again
    };
    const QList<Case> cases = {
        // A share that is not mounted: its files are out of reach until it is mounted again.
        {"missing", "Missing",
         [&] { return QDir().rename(data, data + ".unmounted"); },
         [&] { QDir().rename(data + ".unmounted", data); },
         {QStringLiteral("Dataset Missing is not saved: the data folder %1 does not exist").arg(data)},
         true},
        {"not writable", "Locked",
         [&] { return locked.emplace(data).Bites(); }, [&] { locked.reset(); },
         {QStringLiteral("Dataset Locked is not saved: the data folder %1 cannot be written (Permission denied)").arg(data)},
         true},
        {"full", "Full",
         [&] {
             // A network folder tells a full disk when the file is written to it, at its sync.
             SetFileFaultInjector([&](FileStep step, const QString& path) {
                 return step == FileStep::SyncFile && path.startsWith(data) ? ENOSPC : 0;
             });
             return true;
         },
         [] { SetFileFaultInjector({}); },
         {QStringLiteral("Dataset Full could not be written: the data folder %1 is full (No space left on device)").arg(data),
          QStringLiteral("Unable to write report Full")},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TProcesWindow* w = PictureWindow();
        if (!c.fail()) {
            c.mend();
            std::cerr << "[  SKIPPED ] " << c.what << ": root's rights cannot be taken from this thread\n";
            Close(w);
            continue;
        }
        MessageCapture messages;
        bool stayedOpen = false;
        driver.Next([&](QDialog* d) {
            auto* create = dynamic_cast<TCreateDatasetDlg*>(d);
            ASSERT_TRUE(create);
            create->CreateDatasetNameEdit->setText(c.name);
            QTest::mouseClick(create->CreateDatasetOkButton, Qt::LeftButton);
            if (!c.dialogStaysOpen) return;
            stayedOpen = create->isVisible();
            EXPECT_EQ(messages.Messages(), c.told);
            // The folder mended, the same Ok stores the report.
            c.mend();
            QTest::mouseClick(create->CreateDatasetOkButton, Qt::LeftButton);
        });
        Click(w, "SaveReportMenu");
        if (c.dialogStaysOpen) {
            EXPECT_TRUE(stayedOpen);
        } else {
            EXPECT_EQ(messages.Messages(), c.told);
            EXPECT_TRUE(ReportPath(c.name).isEmpty());
            c.mend();
            // The page is still there: the same Save stores it.
            EXPECT_EQ(w->displaymanager->ObjectCount(), 1);
            driver.datasetname = c.name;
            Click(w, "SaveReportMenu");
        }
        EXPECT_EQ(messages.Messages().size(), c.told.size()) << messages.Messages().join('\n').toStdString();
        const QString saved = ReportPath(c.name);
        ASSERT_FALSE(saved.isEmpty());
        ExpectOnlyCataloguedFiles();
        // The report holds the page.
        Close(w);
        TProcesWindow* again = Open(study);
        EXPECT_TRUE(again->LoadReportFile(saved));
        EXPECT_EQ(again->displaymanager->ObjectCount(), 1);
        Close(again);
    }
}

// A replayed save takes its name from the protocol and shows no dialog: with the data folder out
// of reach its caller receives the failure's code, nothing is opened, and the cause is told.
TEST_F(DataFolderSave, AReplayedSaveReceivesTheCodeAndTheCauseIsTold) {
    TProcesWindow* w = PictureWindow();
    const QString data = settings().DataDir;
    ASSERT_TRUE(QDir().rename(data, data + ".unmounted"));
    ProtocolState& ps = protocolstate();
    ps.protocoltext[0] = QStringList{QStringLiteral("Replayed")};
    ps.curprotocolline = 0;
    ps.protindex = 0;
    ps.protocol = 1;
    MessageCapture messages;
    QString name = QStringLiteral("Proposal");
    StagedDataset file;
    {
        TCreateDatasetDlg dlg(w, &name, DatasetTypeCode::Report, 0, &file);
        EXPECT_FALSE(dlg.NeedsShow());
        EXPECT_EQ(dlg.Handle(), -2);
    }
    ResetProtocolState();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(messages.Messages(),
              QStringList{QStringLiteral("Dataset Replayed is not saved: the data folder %1 does not exist").arg(data)});
    ASSERT_TRUE(QDir().rename(data + ".unmounted", data));
    EXPECT_TRUE(ReportPath(name).isEmpty());
}

// The page refused part-way by the folder (a write past what it takes): the message names the
// report, the cause and the folder, and nothing is catalogued. Run in a process of its own, whose
// file size limit stands for the folder.
TEST_F(DataFolderSave, APageTheFolderRefusesIsToldWithTheCause) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child finds the folder for its notes through the environment it inherits.
    const QByteArray given = qgetenv("SCINT_REFUSED_SAVE_DIR");
    std::optional<QTemporaryDir> made;
    if (given.isEmpty()) made.emplace();
    const QString notes = given.isEmpty() ? made->path() : QString::fromLocal8Bit(given);
    test::EnvGuard env("SCINT_REFUSED_SAVE_DIR", notes.toLocal8Bit());
    TProcesWindow* w = PictureWindow();
    auto save = [&] {
        MessageCapture messages;
        driver.Next([](QDialog* d) {
            auto* create = dynamic_cast<TCreateDatasetDlg*>(d);
            if (!create) ::_exit(4);
            create->CreateDatasetNameEdit->setText("Refused");
            create->Ok();
            // From here on the folder takes nothing past the page's first bytes.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit cut{};
            ::getrlimit(RLIMIT_FSIZE, &cut);
            cut.rlim_cur = DATAOFFSET + 16;
            ::setrlimit(RLIMIT_FSIZE, &cut);
        });
        Click(w, "SaveReportMenu");
        test::WriteFileBytes(notes + "/messages", messages.Messages().join('\n').toUtf8());
        test::WriteFileBytes(notes + "/data", settings().DataDir.toUtf8());
        test::WriteFileBytes(notes + "/saved", ReportPath("Refused").toUtf8());
        ::_exit(0);
    };
    EXPECT_EXIT(save(), testing::ExitedWithCode(0), "");
    const QString data = QString::fromUtf8(test::ReadFileBytes(notes + "/data"));
    EXPECT_EQ(QString::fromUtf8(test::ReadFileBytes(notes + "/messages")),
              QStringLiteral("Unable to write report Refused: the file is larger than the data folder %1 takes (File too "
                             "large)")
                  .arg(data));
    EXPECT_EQ(test::ReadFileBytes(notes + "/saved"), QByteArray());
}

}  // namespace
}  // namespace scint
