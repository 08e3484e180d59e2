// A data folder that is missing, no folder or not writable is named at start, in the one message
// that tells what is wrong with the settings, and is not made.
#include "app/setup.h"
#include "filerights.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "store/catalogue_fixture.h"
#include "store/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include "testutil.h"
#include "workstation_process.h"

namespace scint {
namespace {

// A home with the shipped settings whose data folder is `datadir` (an ini path) and whose colour
// count is out of its range, so that the start has two things to say.
QString HomeIni(const test::TempScintHome& home, const QString& datadir) {
    const QString ini = home.filePath("scint.ini");
    EXPECT_TRUE(QFile::copy(SCINT_SOURCE_DIR "/data/scint.ini", ini));
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(QFile::copy(SCINT_SOURCE_DIR "/data/scint.dk", home.filePath("scint.dk")));
    IniFile(ini).WriteString("dataset", "datadir", datadir);
    IniFile(ini).WriteString("palette", "ncolors", "1");
    return ini;
}

TEST(DataFolderAtStart, IsNamedInTheOneStartMessageAndNotMade) {
    struct Case {
        const char* what;
        std::function<bool(const QString& dir)> make;  // false: the case cannot be made here
        QString says;
    };
    std::optional<test::UnwritableFolder> locked;
    const Case cases[] = {
        {"missing", [](const QString&) { return true; },
         QStringLiteral("does not exist: no dataset can be opened or saved until it is there (a share that is not "
                        "mounted, a mistyped path?). It is not made.")},
        {"a file", [](const QString& dir) { return test::WriteFileBytes(dir, "not a folder"), true; },
         QStringLiteral("is no folder: no dataset can be opened or saved.")},
        {"not writable",
         [&](const QString& dir) {
             QDir().mkpath(dir);
             return locked.emplace(dir).Bites();
         },
         QStringLiteral("cannot be written (Permission denied): no dataset can be saved.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempScintHome home;
        const QString dir = home.filePath("nuclear");
        const QString ini = HomeIni(home, "c:\\scint\\nuclear");
        if (!c.make(dir)) {
            locked.reset();
            std::cerr << "[  SKIPPED ] " << c.what << ": root's rights cannot be taken from this thread\n";
            continue;
        }
        MessageCapture messages;
        ReadStartupSettings({"/i:" + ini});
        ShowSettingsWarnings();
        locked.reset();
        ASSERT_EQ(messages.Messages().size(), 1) << messages.Messages().join('\n').toStdString();
        const QString message = messages.Messages().first();
        EXPECT_TRUE(message.contains("\"ncolors\" of section [palette]")) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("The data folder %1 (datadir of section [dataset] in %2) %3")
                                         .arg(dir, ini, c.says)))
            << message.toStdString();
        if (QString(c.what) == "missing") { EXPECT_FALSE(QFileInfo::exists(dir)); }
        ResetSettings();
    }
}

TEST(DataFolderAtStart, AFolderThatServesIsNotMentioned) {
    test::TempScintHome home;
    const QString ini = HomeIni(home, "c:\\scint\\data");
    ASSERT_TRUE(QDir(home.path()).mkpath("data"));
    MessageCapture messages;
    ReadStartupSettings({"/i:" + ini});
    ShowSettingsWarnings();
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_FALSE(messages.Messages().first().contains("data folder")) << messages.Messages().first().toStdString();
    ResetSettings();
}

#ifdef SCINT_APP_PATH
// The workstation itself, started on a home whose data folder is not there: the first thing it
// says names the folder and the setting, before the catalogue opens; the folder is not made.
TEST(DataFolderAtStart, TheWorkstationSaysSoBeforeItOpensTheCatalogue) {
    test::TempScintHome home;
    const QString ini = HomeIni(home, "c:\\scint\\unmounted");
    cattest::CopyTemplateDatabase(home.filePath("scint.fdb"));
    const QString dir = home.filePath("unmounted");
    const QString told = QStringLiteral("The data folder %1 (datadir of section [dataset] in %2) does not exist").arg(dir, ini);
    QString err;
    const bool seen = test::WorkstationTells({"/i:" + ini}, told, &err);
    ASSERT_TRUE(seen) << err.toStdString();
    const QString before = err.left(err.indexOf(told));
    EXPECT_TRUE(before.contains("\"ncolors\" of section [palette]")) << before.toStdString();
    EXPECT_FALSE(before.contains(QStringLiteral("database"), Qt::CaseInsensitive)) << before.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir));
}
#endif

}  // namespace
}  // namespace scint
