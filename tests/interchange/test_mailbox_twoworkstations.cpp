// Two workstations whose mailboxes bring series of one new study at the same moment, each a
// process of its own (scint-test-mailbox) on one catalogue and one data folder: both find the
// study missing, and the second's INSERT of it is refused because the first stored it meanwhile.
// The second then joins the study the first made: one study holds both series, both mailboxes
// are empty, the second's import log says what became of its files, and neither workstation asks
// anything of a user who is not there (a message box, a question or any modal dialog fails the
// test). Native dataset files (SCINT mailboxes) and DICOM files (DICOMFILE mailboxes), on a local
// catalogue and through scint-server.
#include "dicom_testutil.h"
#include "platform/ini.h"
#include "server_fixture.h"
#include "store/catalogue_fixture.h"
#include "store/dataset.h"
#include "store/localbackend.h"
#include "store/study.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include "testutil.h"

namespace scint {
namespace {

#ifdef SCINT_MAILBOX_SCAN

constexpr const char* kStudy = "ACC2WS";

// One catalogue both workstations use, and the way the test programs reach it.
struct SharedCatalogue {
    QTemporaryDir dir;
    std::unique_ptr<LocalBackend> local;
    std::unique_ptr<test::ScintServerProcess> server;
    QStringList args;
    Backend* backend = nullptr;
    QString DataDir() const { return dir.filePath(QStringLiteral("data")); }
};

std::unique_ptr<SharedCatalogue> MakeCatalogue(bool throughServer, QString* error) {
    auto c = std::make_unique<SharedCatalogue>();
    QDir().mkpath(c->DataDir());
    if (throughServer) {
        c->server = std::make_unique<test::ScintServerProcess>();
        if (!c->server->Start({}, error)) return nullptr;
        c->backend = &c->server->Client();
        c->args = {QStringLiteral("server"), QString::number(c->server->Port())};
        return c;
    }
    const QString counter = c->dir.filePath(QStringLiteral("scint.did"));
    test::WriteFileBytes(counter, "200001010000");
    FirebirdConnection conn = cattest::FreshConnection(c->dir);
    c->local = std::make_unique<LocalBackend>();
    if (!c->local->Open(conn, counter, false)) {
        *error = c->local->LastError();
        return nullptr;
    }
    c->backend = c->local.get();
    c->args = {QStringLiteral("local"), conn.database, counter};
    return c;
}

// A workstation's home: the shipped settings with the shared data folder, and a mailbox.
struct Home {
    explicit Home(const QString& dataDir) {
        QFile::copy(QStringLiteral(SCINT_SOURCE_DIR "/data/scint.ini"), Ini());
        QFile::copy(QStringLiteral(SCINT_SOURCE_DIR "/data/scint.dk"), dir.filePath(QStringLiteral("scint.dk")));
        QFile::setPermissions(Ini(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        IniFile(Ini()).WriteString(QStringLiteral("dataset"), QStringLiteral("datadir"), dataDir);
        QDir().mkpath(Box());
    }
    QString Ini() const { return dir.filePath(QStringLiteral("scint.ini")); }
    QString Box() const { return dir.filePath(QStringLiteral("box")); }
    QString Log() const { return QString::fromUtf8(test::ReadFileBytes(dir.filePath(QStringLiteral("import.log")), "")); }
    QTemporaryDir dir;
};

// One scan of a workstation's mailbox, by the test program.
class Scan {
public:
    Scan(const Home& home, int kind, const QStringList& catalogue, const QString& hold) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p_.setProcessEnvironment(env);
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args = {home.dir.path(), QString::number(kind), home.Box()};
        args += catalogue;
        if (!hold.isEmpty()) args << hold;
        p_.start(QStringLiteral(SCINT_MAILBOX_SCAN), args);
    }
    ~Scan() {
        p_.closeWriteChannel();
        p_.waitForFinished(-1);
    }
    // Reads its output up to a line that is `word`; false when it ended first.
    bool Reached(const QString& word) {
        for (;;) {
            while (!p_.canReadLine())
                if (!p_.waitForReadyRead(-1)) return false;
            const QString line = QString::fromLocal8Bit(p_.readLine()).trimmed();
            out_ << line;
            if (line == word) return true;
        }
    }
    void Go() {
        p_.write("go\n");
        p_.waitForBytesWritten(-1);
    }
    // Its exit code once it has ended; its whole output in Output().
    int Finish() {
        p_.waitForFinished(-1);
        out_ += QString::fromLocal8Bit(p_.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
    }
    const QStringList& Output() const { return out_; }

private:
    QProcess p_;
    QStringList out_;
};

// A one-frame NM image of the study, its series named by its description.
QByteArray NmFile(const QByteArray& series) {
    const dicomtest::NmNames names{"Doe^Jane", "PID2WS", kStudy, series};
    return dicomtest::DicomBytes::Part10(dicomtest::MinimalNm(true, names).Bytes(), "1.2.840.10008.1.2.1");
}

// The names of the study's datasets, each whose file is in the data folder.
QStringList DatasetNames(Backend& backend, const QString& studyId, const QString& dataDir) {
    Dataset ds(backend);
    QStringList rows, ids, names;
    ds.GetDatasetList(studyId, &rows, &ids);
    for (qsizetype i = 0; i < rows.size() && i < ids.size(); ++i) {
        const bool filed = QDir(dataDir).entryList({ids[i] + QStringLiteral(".*")}, QDir::Files).size() == 1;
        names << rows[i].section(u'\t', 0, 0) + (filed ? QString() : QStringLiteral(" (no file)"));
    }
    names.sort();
    return names;
}

QString Modal(const QStringList& output) { return output.filter(QStringLiteral("modal: ")).join(QStringLiteral("; ")); }

TEST(TwoWorkstations, SeriesOfOneNewStudyImportedAtOnceEndInOneStudyWithoutAQuestion) {
    struct Case {
        const char* what;
        bool server;
        int kind;  // 0 SCINT, 9 DICOMFILE
        // The first's transaction is still open (before its rows' commit) when the second's
        // INSERT comes; otherwise the first has finished before it.
        bool firstOpen;
    };
    const Case cases[] = {
        {"SCINT, local", false, 0, false},
        {"DICOMFILE, local", false, 9, false},
        {"DICOMFILE, local, the first's transaction open", false, 9, true},
        {"SCINT, server", true, 0, false},
        {"DICOMFILE, server", true, 9, false},
        {"DICOMFILE, server, the first's rows not committed yet", true, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const auto catalogue = MakeCatalogue(c.server, &error);
        ASSERT_TRUE(catalogue) << error.toStdString();
        Home first(catalogue->DataDir()), second(catalogue->DataDir());
        const QString ext = c.kind == 0 ? QStringLiteral(".dat") : QStringLiteral(".dcm");
        const QString firstFile = first.Box() + "/series-a" + ext, secondFile = second.Box() + "/series-b" + ext;
        ASSERT_TRUE(shelltest::WriteAll(firstFile, c.kind == 0 ? shelltest::DatasetFileBytes("PID2WS", kStudy, "Series A")
                                                               : NmFile("Series A")));
        ASSERT_TRUE(shelltest::WriteAll(secondFile, c.kind == 0 ? shelltest::DatasetFileBytes("PID2WS", kStudy, "Series B")
                                                                : NmFile("Series B")));

        // The second has looked the study up, found it missing, and is about to insert it.
        Scan b(second, c.kind, catalogue->args, QStringLiteral("hold-insert"));
        ASSERT_TRUE(b.Reached(QStringLiteral("insert"))) << b.Output().join('\n').toStdString();
        Scan a(first, c.kind, catalogue->args, c.firstOpen ? QStringLiteral("hold-commit") : QString());
        if (c.firstOpen) {
            ASSERT_TRUE(a.Reached(QStringLiteral("commit"))) << a.Output().join('\n').toStdString();
            b.Go();
            // The second's INSERT meets the row the first holds (on a local catalogue it waits for
            // that transaction), then the first commits.
            QThread::msleep(300);
            a.Go();
        }
        EXPECT_EQ(a.Finish(), 0) << Modal(a.Output()).toStdString();
        if (!c.firstOpen) b.Go();
        EXPECT_EQ(b.Finish(), 0) << Modal(b.Output()).toStdString();

        EXPECT_EQ(QDir(first.Box()).entryList(QDir::Files).join(' ').toStdString(), "") << a.Output().join('\n').toStdString();
        EXPECT_EQ(QDir(second.Box()).entryList(QDir::Files).join(' ').toStdString(), "") << b.Output().join('\n').toStdString();
        Study study(*catalogue->backend);
        EXPECT_EQ(study.GetNbrStudies4(QStringLiteral("PID2WS")), 1);
        EXPECT_EQ(DatasetNames(*catalogue->backend, kStudy, catalogue->DataDir()).join(", ").toStdString(),
                  "Series A, Series B, Study header");
        // Each workstation's log says its file was taken in; the second's, for DICOM, what became
        // of the study it meant to make.
        EXPECT_TRUE(first.Log().contains(firstFile + ": imported")) << first.Log().toStdString();
        EXPECT_TRUE(second.Log().contains(secondFile + ": imported")) << second.Log().toStdString();
        if (c.kind != 0) {
            EXPECT_TRUE(second.Log().contains(QStringLiteral("study %1 was made meanwhile by another workstation").arg(kStudy)))
                << second.Log().toStdString();
        }
    }
}

#endif

}  // namespace
}  // namespace scint
