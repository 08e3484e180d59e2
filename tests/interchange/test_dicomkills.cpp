// A mailbox scan of DICOM files killed (SIGKILL, in a process of its own) just after each file it
// makes or names in the data folder: after the start-up clean-up every study the scan writes into
// holds its series as before the scan or with all of the scan's slices, never some of them; the
// files of a study left as before are all still in the mailbox, and the next scan takes them in,
// which ends with the studies as an uninterrupted scan leaves them and the mailbox empty. The
// moments are exact: the kill comes from the file layer's own report of the event.
#include "app/mailbox.h"
#include "dicom_testutil.h"
#include "platform/files.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/localbackend.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include "testutil.h"

namespace scint {
namespace {

using dicomtest::DicomBytes;

// ---------------------------------------------------------------- in the child

QString g_dataDir;
int g_killAt = 0;
int g_events = 0;
QStringList g_eventNames;

void KillAtEvent(const QString& path) {
    if (QFileInfo(path).absolutePath() != g_dataDir) return;
    g_eventNames << QFileInfo(path).fileName();
    if (++g_events == g_killAt) ::kill(::getpid(), SIGKILL);
}

void Note(const QString& path, const QByteArray& bytes) {
    test::WriteFileBytes(path + ".new", bytes);
    QFile::rename(path + ".new", path);
}

QByteArray CtSlice(const QByteArray& series, int instance) {
    DicomBytes d(true);
    d.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2")
        .Text(0x0008, 0x0020, "DA", "20240305")
        .Text(0x0008, 0x0050, "SH", "ACCK1")
        .Text(0x0008, 0x0060, "CS", "CT")
        .Text(0x0008, 0x103E, "LO", series)
        .Text(0x0010, 0x0020, "LO", "PIDK1")
        .Text(0x0020, 0x0013, "IS", QByteArray::number(instance))
        .U16(0x0028, 0x0002, 1)
        .U16(0x0028, 0x0010, 16)
        .U16(0x0028, 0x0011, 16)
        .U16(0x0028, 0x0100, 16);
    ByteWriter px;
    for (int i = 0; i < 256; ++i) px.i16(int16_t(1000 * instance + i + (series == "Thorax" ? 0 : 500)));
    d.Add(0x7FE0, 0x0010, "OW", px.data());
    return DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1");
}

// Two static frames: two datasets of a study the scan makes.
QByteArray TwoFrameNm() {
    DicomBytes d(true);
    d.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\STATIC")
        .Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20")
        .Text(0x0008, 0x0020, "DA", "20240306")
        .Text(0x0008, 0x0050, "SH", "ACCK2")
        .Text(0x0008, 0x0060, "CS", "NM")
        .Text(0x0008, 0x103E, "LO", "Statics")
        .Text(0x0010, 0x0020, "LO", "PIDK2")
        .U16(0x0028, 0x0002, 1)
        .Text(0x0028, 0x0008, "IS", "2")
        .U16(0x0028, 0x0010, 4)
        .U16(0x0028, 0x0011, 4)
        .U16(0x0028, 0x0100, 16);
    ByteWriter px;
    for (int i = 0; i < 32; ++i) px.u16(uint16_t(7 * i + 1));
    d.Add(0x7FE0, 0x0010, "OW", px.data());
    return DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1");
}

const QStringList kStudies = {"ACCK1", "ACCK2"};

// name -> bytes of the datasets of the studies ("study/name").
QMap<QString, QByteArray> Datasets(Backend& backend, const QString& dataDir) {
    Dataset catalogue(backend);
    catalogue.SetDataDir(dataDir);
    QMap<QString, QByteArray> out;
    for (const QString& study : kStudies) {
        QStringList rows, ids;
        catalogue.GetDatasetList(study, &rows, &ids);
        for (qsizetype i = 0; i < ids.size(); ++i)
            out.insert(study + u'/' + rows[i].section(u'\t', 0, 0), test::ReadFileBytes(catalogue.GetFilename(ids[i])));
    }
    return out;
}

QByteArray Encode(const QMap<QString, QByteArray>& m) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << m;
    return out;
}
QMap<QString, QByteArray> Decode(const QByteArray& bytes) {
    QMap<QString, QByteArray> m;
    QDataStream s(bytes);
    s >> m;
    return m;
}

// One scan of the DICOM mailbox as the main window makes it.
int ScanOnce(Backend& backend, const QString& box) {
    LocalMailboxDirectory directory;
    StoreMailboxImporter importer(DefaultDatasetImportContext(backend), nullptr);
    MailboxScanner scanner(importer, directory);
    scanner.SetMailboxes({MailboxEntry{box, 9, 0}});
    scanner.SetSettleTime(0);
    return scanner.Scan();
}

// A workstation whose study ACCK1 holds slices 1 and 2 of the series Thorax, and a mailbox with
// slices 3 to 5 of it, slices 1 and 2 of a new series Abdomen, and a file of a new study ACCK2:
// its datasets before the scan into "before"; the scan, killed at file event killAt; a scan not
// killed notes its datasets into "after" and its file events.
[[noreturn]] void RunScan(const QString& dir, int killAt) {
    shelltest::Workstation ws;
    Note(dir + "/home", ws.Home().toLocal8Bit());
    const QString box = ws.Home() + "/box";
    QDir().mkpath(box);
    dicomtest::ImportBench bench(ws);
    for (int k : {1, 2}) {
        const QString earlier = ws.Home() + QStringLiteral("/earlier%1.dcm").arg(k);
        test::WriteFileBytes(earlier, CtSlice("Thorax", k));
        if (bench.Import(earlier) != 0) ::_exit(10);
    }
    test::WriteFileBytes(box + "/a-thorax3.dcm", CtSlice("Thorax", 3));
    test::WriteFileBytes(box + "/b-abdomen1.dcm", CtSlice("Abdomen", 1));
    test::WriteFileBytes(box + "/c-statics.dcm", TwoFrameNm());
    test::WriteFileBytes(box + "/d-thorax4.dcm", CtSlice("Thorax", 4));
    test::WriteFileBytes(box + "/e-abdomen2.dcm", CtSlice("Abdomen", 2));
    test::WriteFileBytes(box + "/f-thorax5.dcm", CtSlice("Thorax", 5));
    const QString data = ws.Home() + "/data";
    Note(dir + "/before", Encode(Datasets(ws.Backend(), data)));
    g_dataDir = QFileInfo(data).absoluteFilePath();
    g_killAt = killAt;
    g_events = 0;
    SetFileEventObserver(KillAtEvent);
    const int taken = ScanOnce(ws.Backend(), box);
    SetFileEventObserver(nullptr);
    if (taken != 6) ::_exit(11);
    Note(dir + "/after", Encode(Datasets(ws.Backend(), data)));
    Note(dir + "/events", QByteArray::number(g_events));
    Note(dir + "/eventnames", g_eventNames.join(u'\n').toLocal8Bit());
    ::_exit(0);
}

// ---------------------------------------------------------------- in the test

TEST(DicomScanKills, KilledAtEachFileEventEveryStudyIsAsBeforeOrWithAllTheScansSlicesAndTheNextScanEndsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const QByteArray given = qgetenv("SCINT_DICOM_KILLS_DIR");
    std::optional<QTemporaryDir> made;
    if (given.isEmpty()) made.emplace();
    const QString dir = given.isEmpty() ? made->path() : QString::fromLocal8Bit(given);
    test::EnvGuard env("SCINT_DICOM_KILLS_DIR", dir.toLocal8Bit());
    if (!child) QDir().mkpath(dir + "/whole");
    EXPECT_EXIT(RunScan(dir + "/whole", 0), testing::ExitedWithCode(0), "");
    const int events = test::ReadFileBytes(dir + "/whole/events", "0").toInt();
    const QMap<QString, QByteArray> before = Decode(test::ReadFileBytes(dir + "/whole/before", {}));
    const QMap<QString, QByteArray> after = Decode(test::ReadFileBytes(dir + "/whole/after", {}));
    const QStringList names = QString::fromLocal8Bit(test::ReadFileBytes(dir + "/whole/eventnames", {})).split(u'\n');
    if (!child) {
        QDir(QString::fromLocal8Bit(test::ReadFileBytes(dir + "/whole/home", {}))).removeRecursively();
        EXPECT_EQ(after.keys(), (QStringList{"ACCK1/Abdomen", "ACCK1/Study header", "ACCK1/Thorax", "ACCK2/Statics1",
                                             "ACCK2/Statics2", "ACCK2/Study header"}));
        EXPECT_EQ(before.keys(), (QStringList{"ACCK1/Study header", "ACCK1/Thorax"}));
        // Three staged series, two sets: a dozen moments, not one per slice.
        EXPECT_LE(events, 14) << names.join(' ').toStdString();
    }
    // Every moment but the staged files after the first: those are made alike, nothing published.
    QList<int> moments;
    bool staged = false;
    for (int n = 1; n <= events; ++n) {
        const bool part = n <= names.size() && names[n - 1].endsWith(QLatin1String(".part"));
        if (!part || !staged) moments << n;
        staged = staged || part;
    }
    int asBefore = 0, asAfter = 0, split = 0;
    for (const int n : std::as_const(moments)) {
        const QString caseDir = dir + "/" + QString::number(n);
        if (!child) QDir().mkpath(caseDir);
        int status = -1;
        EXPECT_EXIT(RunScan(caseDir, n), ([&status](int s) { status = s; return true; }), "");
        if (child) continue;
        SCOPED_TRACE(testing::Message() << "killed after file event " << n << " of " << events << ": "
                                        << names.value(n - 1).toStdString());
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const QString home = QString::fromLocal8Bit(test::ReadFileBytes(caseDir + "/home", {}));
        ASSERT_FALSE(home.isEmpty());
        {
            // The workstation as its next start finds it.
            test::EnvGuard scintHome("SCINT_HOME", home.toLocal8Bit());
            LoadSettings(home + "/scint.ini");
            FirebirdConnection connection;
            connection.database = home + "/scint.fdb";
            LocalBackend backend;
            ASSERT_TRUE(backend.Open(connection, home + "/scint.did", false));
            Dataset catalogue(backend);
            catalogue.SetDataDir(home + "/data");
            // The killed scan's files are all its own, of a process that is gone: none is left.
            const SweepResult swept = catalogue.SweepUnfinishedFiles();
            EXPECT_EQ(swept.leftRunning + swept.leftOthers + swept.leftNoOwner + swept.waiting + swept.skipped, 0)
                << swept.LogText().toStdString();
            const QMap<QString, QByteArray> left = Datasets(backend, home + "/data");
            const QStringList mailbox = QDir(home + "/box").entryList(QDir::Files);
            for (const QString& study : kStudies) {
                int old = 0, whole = 0;
                for (auto it = after.begin(); it != after.end(); ++it) {
                    if (!it.key().startsWith(study + u'/')) continue;
                    const QByteArray bytes = left.value(it.key(), "(none)");
                    if (bytes == it.value()) ++whole;
                    if (bytes == before.value(it.key(), "(none)")) ++old;
                    else if (bytes != it.value())
                        ADD_FAILURE() << it.key().toStdString() << " is listed with " << bytes.size()
                                      << " bytes of neither the study before the scan nor the whole scan";
                }
                const int count = int(std::count_if(after.keyBegin(), after.keyEnd(),
                                                     [&](const QString& k) { return k.startsWith(study + u'/'); }));
                // The study header of ACCK1 is the same before and after.
                const bool isBefore = old == count;
                const bool isAfter = whole == count;
                EXPECT_TRUE(isBefore || isAfter) << study.toStdString() << ": " << whole << " of " << count
                                                 << " datasets as the whole scan left them, " << old << " as before";
                if (isBefore && !isAfter) {
                    ++asBefore;
                    // Nothing of it is published: every one of its files is still in the mailbox.
                    const QStringList its = study == "ACCK1"
                                                ? QStringList{"a-thorax3.dcm", "b-abdomen1.dcm", "d-thorax4.dcm",
                                                              "e-abdomen2.dcm", "f-thorax5.dcm"}
                                                : QStringList{"c-statics.dcm"};
                    for (const QString& f : its) EXPECT_TRUE(mailbox.contains(f)) << f.toStdString();
                } else if (isAfter) {
                    ++asAfter;
                } else {
                    ++split;
                }
            }
            // The next scan takes in what is left.
            ScanOnce(backend, home + "/box");
            EXPECT_EQ(Datasets(backend, home + "/data"), after);
            EXPECT_EQ(QDir(home + "/box").entryList(QDir::Files), QStringList());
            QStringList catalogued, ids;
            catalogue.GetDatasetList(QString(), nullptr, &ids);
            for (const QString& id : std::as_const(ids)) catalogued << QFileInfo(catalogue.GetFilename(id)).fileName();
            catalogued.sort();
            EXPECT_EQ(QDir(home + "/data").entryList(QDir::Files | QDir::Hidden, QDir::Name).join(' ').toStdString(),
                      catalogued.join(' ').toStdString());
        }
        ResetSettings();
        QDir(home).removeRecursively();
    }
    if (!child)
        std::cout << QStringLiteral("Kills during a DICOM mailbox scan: %1 file events (%2), killed after %3 of them: "
                                    "studies as before %4 times, with all the scan's slices %5 times, torn %6 times")
                         .arg(events)
                         .arg(names.join(u' '))
                         .arg(moments.size())
                         .arg(asBefore)
                         .arg(asAfter)
                         .arg(split)
                         .toStdString()
                  << std::endl;
}

}  // namespace
}  // namespace scint
