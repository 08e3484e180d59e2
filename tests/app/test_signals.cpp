// The workstation itself, started offscreen on a fresh home with a local catalogue: SIGTERM
// (logout, shutdown) and SIGINT (Ctrl+C) end it within seconds, with status 0 and without a
// question, and the catalogue opens cleanly afterwards. Started on a settings file that is not
// there, it says so before anything else.
#include "store/catalogue_fixture.h"
#include "store/localbackend.h"
#include "store/statements.h"
#include "testutil.h"
#include "workstation_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

namespace scint {
namespace {

#ifdef SCINT_APP_PATH

// True when the process has that file open.
bool HasOpen(qint64 pid, const QString& file) {
    const QString target = QFileInfo(file).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == target) return true;
    return false;
}

TEST(Workstation, TerminationSignalsEndItCleanly) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        test::TempScintHome home;
        const QString ini = home.filePath("scint.ini");
        ASSERT_TRUE(QFile::copy(SCINT_SOURCE_DIR "/data/scint.ini", ini));
        ASSERT_TRUE(QFile::copy(SCINT_SOURCE_DIR "/data/scint.dk", home.filePath("scint.dk")));
        QDir(home.path()).mkpath("data");
        const QString db = home.filePath("scint.fdb");
        cattest::CopyTemplateDatabase(db);

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.start(SCINT_APP_PATH, {"/i:" + ini});
        ASSERT_TRUE(app.waitForStarted(::scint::test::kWaitMs));
        // Up once its catalogue is open; a signal that comes earlier waits for the event loop.
        ASSERT_TRUE(SCINT_WAIT_FOR([&] { return HasOpen(app.processId(), db); })) << app.readAllStandardError().constData();

        ASSERT_EQ(::kill(pid_t(app.processId()), sig), 0);
        ASSERT_TRUE(app.waitForFinished(::scint::test::kWaitMs)) << "still running after the signal";
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().constData();

        FirebirdConnection c;
        c.database = db;
        LocalBackend catalogue;
        ASSERT_TRUE(catalogue.Open(c, home.filePath("scint.did"), false));
        EXPECT_TRUE(catalogue.QueryStudy(MakeStatement(Sql::StudyProtocolsByName, {"Bone scan"})).ok);
    }
}

// Started on a settings file that is not there, named with /i: or the default one, the
// workstation says so first, before it opens any catalogue or asks for a login.
TEST(Workstation, AMissingSettingsFileIsToldFirst) {
    test::TempScintHome home;
    const QString named = home.filePath("missing.ini");
    const struct {
        QStringList args;
        QString file;
    } cases[] = {{{"/i:" + named}, named}, {{}, home.filePath("scint.ini")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString told = QStringLiteral("The settings file %1 does not exist").arg(c.file);
        QString err;
        ASSERT_TRUE(test::WorkstationTells(c.args, told, &err)) << err.toStdString();
        // Nothing of the catalogue or the server before it.
        const QString before = err.left(err.indexOf(told));
        EXPECT_FALSE(before.contains(QStringLiteral("server"), Qt::CaseInsensitive)) << before.toStdString();
        EXPECT_FALSE(before.contains(QStringLiteral("database"), Qt::CaseInsensitive)) << before.toStdString();
    }
}

#endif

}  // namespace
}  // namespace scint
