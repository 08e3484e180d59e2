// The renography result as a kill or a damaged file leaves it: the first processing killed at
// random moments (over an earlier result and under a new name) leaves the earlier result or the
// new one whole, with curve datasets to match; a result cut short or holding what is no number
// (laid out by make_reno_result.py from the documented layout) is said so on opening, reports
// no number, and is built again only when the user asks.
#include "reno_fixture.h"

#include "platform/files.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "store/dataset.h"
#include "store/localbackend.h"
#include "testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <csignal>
#include <optional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace scint::renotest {
namespace {

const QString kResult = QStringLiteral("DTPA reno/data");
const char* const kCurves[] = {"RKCurve", "LKCurve", "RKRetCurve", "LKRetCurve"};

QString DamageText(const QString& what) {
    return QStringLiteral("The renography result DTPA reno/data is damaged: %1. Choose \"Update curves\" and then "
                          "\"First processing..\" to build it again.")
        .arg(what);
}

// ---------------------------------------------------------------- damaged results

struct DamageCase {
    const char* file;  // in damaged/ of make_reno_result.py
    const char* what;  // what the opening says is wrong; "" for anything
};

const DamageCase kDamaged[] = {
    {"cut512", "its file holds 512 bytes, shorter than the result layout (1318 bytes)"},
    {"cut600", "its file holds 600 bytes, shorter than the result layout (1318 bytes)"},
    {"cut1000", "its file holds 1000 bytes, shorter than the result layout (1318 bytes)"},
    {"cut_end100", "its file holds 110492 bytes, shorter than the result layout (110592 bytes)"},
    // 92 of the records' fields are floats.
    {"records_ff", "92 of its parameters are not numbers"},
    {"records_nan", "92 of its parameters are not numbers"},
    {"records_7fffffff", "92 of its parameters are not numbers"},
    {"records_neginf", "92 of its parameters are not numbers"},
    {"frames32767", "its number of frames (32767) lies outside 60 to 512"},
    {"frames0", "its number of frames (0) lies outside 60 to 512"},
    {"frames1", "its number of frames (1) lies outside 60 to 512"},
    {"kidneys_ffffffff", "its kidney word of the right kidney (0xffffffff) holds bits the analysis never sets"},
    {"rois0", "its number of ROI curves (0) lies outside 3 to 8"},
    {"rois9", "its number of ROI curves (9) lies outside 3 to 8"},
    {"pixels_negative", "its ROI pixel count (-5) lies outside 0 to 16777216"},
    {"diuresis_nan", "its diuresis is not a number"},
    {"slot65_nan", "curve slot 65 holds a value that is not a number"},
    {"slot106_neginf", "curve slot 106 holds a value that is not a number"},
    {"slot1_ff", "curve slot 1 holds a value that is not a number"},
    {"processed_short", "its file holds 75776 bytes, shorter than the result layout (103424 bytes)"},
    {"unprocessed_short", "its file holds 73728 bytes, shorter than the result layout (75776 bytes)"},
    // Finite, but what no kidney has: the report would print them as they stand.
    {"gfr_minus50", "its GFR of the right kidney (-50 ml/min) lies outside 0 to 100000 ml/min"},
    {"gfr_1e30", "its GFR of the left kidney (1e+30 ml/min) lies outside 0 to 100000 ml/min"},
    {"plasmaflow_1e30", "its renal plasma flow of the right kidney (1e+30 ml/min) lies outside -100000 to 100000 ml/min"},
    {"uptake_3e38", "its uptake constant of the right kidney (3e+38) lies outside 0 to 100000"},
    {"transit_minus1e9", "its first parenchymal transit time of the left kidney (-1e+09 min) lies outside 0 to 100000 min"},
    {"vascular_minus1e9", "its vascular plateau time of the right kidney (-1e+09 s) lies outside -6000000 to 6000000 s"},
    {"random", ""},
    {"doubled", "its file holds 221184 bytes, longer than the result layout (at most 133120 bytes)"},
};

class RenoDamageTest : public RenoTest {
protected:
    // A study with its ROI curves and the damaged result of that name.
    QString StudyWith(const QByteArray& result) {
        const QString s = AddRenoStudy();
        AddPhantom(s, RenoPhantom{});
        AddRawDataset(s, kResult, 16, result);
        return s;
    }
    static QByteArray Damaged(const char* name) { return RenoScriptFiles().Bytes(QStringLiteral("damaged/") + name); }
};

// No kidney value, no normal value, no curve: only the captions of the report are drawn.
void ExpectNoNumber(const DTPARenographyData& d) {
    for (int kind : {0, 1, 5, 6}) {
        for (const RenoReportCell& c : d.ReportCells(kind)) {
            EXPECT_NE(c.column, RenoReportCell::Right) << kind << " " << c.text.toStdString();
            EXPECT_NE(c.column, RenoReportCell::Left) << kind << " " << c.text.toStdString();
            EXPECT_FALSE(c.text.contains(QLatin1String(" > "))) << kind << " " << c.text.toStdString();
        }
    }
}

TEST_F(RenoDamageTest, ADamagedResultIsToldReportsNothingAndIsBuiltAgainOnlyByUpdateCurves) {
    ASSERT_EQ(std::size(kDamaged), 29u);
    for (const DamageCase& c : kDamaged) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = Damaged(c.file);
        ASSERT_FALSE(bytes.isEmpty());
        const QString study = StudyWith(bytes);
        // The check on the bytes alone.
        const QString what = RenoResultDamage(bytes);
        if (*c.what) {
            EXPECT_EQ(what.toStdString(), c.what);
        } else {
            EXPECT_FALSE(what.isEmpty());
        }
        {
            auto d = Analysis(study);
            EXPECT_FALSE(d->initialised);
            EXPECT_TRUE(d->Damaged());
            EXPECT_EQ(d->ErrorText(), DamageText(what));
            ExpectNoNumber(*d);
            // Opened again (as the first processing does before it starts): still refused.
            EXPECT_FALSE(d->InitData(0));
            EXPECT_EQ(d->ErrorText(), DamageText(what));
        }
        // Nothing ran by itself: the file is as it was, also after the analysis went away.
        EXPECT_EQ(DatasetBytes(study, kResult), bytes);

        // "Update curves" builds it again, whole.
        auto d = Analysis(study);
        ASSERT_TRUE(d->Damaged());
        ASSERT_TRUE(d->InitData(1)) << d->ErrorText().toStdString();
        EXPECT_TRUE(d->initialised);
        EXPECT_FALSE(d->Damaged());
        EXPECT_EQ(d->studyData.processed, 0);
        EXPECT_EQ(d->roiData.nbrROIs, 3);
        EXPECT_EQ(d->studyData.patientName, "Kidney^Anna");
        const QByteArray rebuilt = DatasetBytes(study, kResult);
        EXPECT_EQ(rebuilt.size(), RenoSlotOffset(68));
        EXPECT_EQ(RenoResultDamage(rebuilt), QString());
    }
}

// Through the window: the opening says what is wrong; the first processing is refused with the
// same words and changes nothing; "Update curves" and then the first processing make a whole,
// reported result.
TEST_F(RenoDamageTest, TheWindowOffersUpdateCurvesAndThenTheFirstProcessing) {
    const QByteArray bytes = Damaged("cut_end100");
    const QString study = StudyWith(bytes);
    const QString what = DamageText(RenoResultDamage(bytes));
    MessageCapture messages(true);
    TProcesWindow* w = OpenReno(study);
    ASSERT_TRUE(w->renodata);
    EXPECT_EQ(messages.Messages(), QStringList{what});
    QMetaObject::invokeMethod(w->RenographyMenu, "aboutToShow");
    EXPECT_TRUE(w->MenuItem("RenographyUpdateCurvesMenu")->isEnabled());
    EXPECT_TRUE(w->MenuItem("RenographyFirstProcessingMenu")->isEnabled());
    EXPECT_FALSE(w->MenuItem("RenographyReviewAllMenu")->isEnabled());
    EXPECT_FALSE(w->Submenu(QStringLiteral("RenographyReportMenu"))->menuAction()->isEnabled());
    ExpectNoNumber(*w->renodata);

    messages.Clear();
    FirstProcessing(w);
    EXPECT_EQ(messages.Messages(), QStringList{what});
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
    EXPECT_EQ(DatasetBytes(study, kResult), bytes);

    messages.Clear();
    Click(w, "RenographyUpdateCurvesMenu");
    EXPECT_EQ(messages.Questions(), QStringList{"Update renography curves?"});
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    ASSERT_TRUE(w->renodata->initialised);
    FirstProcessing(w);
    EXPECT_EQ(w->renodata->studyData.processed, 1);
    const QByteArray result = DatasetBytes(study, kResult);
    EXPECT_EQ(RenoResultDamage(result), QString());
    EXPECT_EQ(result.at(596), 1);  // processed, stored with the records
    bool values = false;
    for (const RenoReportCell& c : w->renodata->ReportCells(1)) values |= c.column == RenoReportCell::Right;
    EXPECT_TRUE(values);
}

// A result the catalogue lists whose file is no file (a folder, a link to /dev/zero) or is gone:
// opening the study says so as every dataset reader says it, reports no number and offers
// "Update curves", which builds it again wherever a file can take its name. A study never
// processed opens without a word.
TEST_F(RenoDamageTest, AResultWhoseFileIsNoFileIsToldOnOpening) {
    {
        const QString study = AddRenoStudy();
        AddPhantom(study, RenoPhantom{});
        MessageCapture messages;
        TProcesWindow* w = OpenReno(study);
        EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
        EXPECT_TRUE(w->renodata->initialised);
        Close(w);
    }
    const struct {
        const char* what;
        std::function<bool(const QString&)> put;  // what takes the file's place
        const char* told;
        bool rebuilt;  // "Update curves" can put a file there
    } cases[] = {
        {"a folder", [](const QString& p) { return QFile::remove(p) && QDir().mkdir(p); }, "is not a regular file", false},
        {"a link to /dev/zero", [](const QString& p) { return QFile::remove(p) && QFile::link("/dev/zero", p); },
         "is not a regular file", true},
        {"missing", [](const QString& p) { return QFile::remove(p); }, "cannot be opened", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString study = StudyWith(RenoScriptFiles().Bytes(QStringLiteral("current.dat")));
        const QString path = DatasetPath(study, kResult);
        ASSERT_TRUE(c.put(path));
        MessageCapture messages(true);
        TProcesWindow* w = OpenReno(study);
        ASSERT_TRUE(w->renodata);
        // A missing file is told with its path and the setting that names the data folder.
        const QString what = QLatin1String(c.told) == QLatin1String("cannot be opened")
                                 ? QStringLiteral("cannot be opened: there is no file %1\nDataset files are read from the "
                                                  "folder that [dataset] datadir of %2 names; every workstation on one "
                                                  "catalogue must use the same one")
                                       .arg(path, ws.IniPath())
                                 : QLatin1String(c.told);
        const QString told = QStringLiteral("The file of dataset DTPA reno/data %1. Choose \"Update curves\" and then \"First "
                                            "processing..\" to build it again.")
                                 .arg(what);
        EXPECT_EQ(messages.Messages(), QStringList{told});
        EXPECT_TRUE(w->renodata->Damaged());
        EXPECT_FALSE(w->renodata->initialised);
        ExpectNoNumber(*w->renodata);
        QMetaObject::invokeMethod(w->RenographyMenu, "aboutToShow");
        EXPECT_FALSE(w->Submenu(QStringLiteral("RenographyReportMenu"))->menuAction()->isEnabled());
        EXPECT_FALSE(w->MenuItem("RenographyReviewAllMenu")->isEnabled());

        // The first processing says the same and stores nothing.
        messages.Clear();
        FirstProcessing(w);
        EXPECT_EQ(messages.Messages(), QStringList{told});
        EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();

        messages.Clear();
        Click(w, "RenographyUpdateCurvesMenu");
        EXPECT_EQ(w->renodata->initialised, c.rebuilt);
        EXPECT_EQ(w->renodata->Damaged(), !c.rebuilt);
        if (c.rebuilt) {
            EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
            // Read only once it is a file of its own (a link to /dev/zero never ends).
            ASSERT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
            EXPECT_EQ(RenoResultDamage(DatasetBytes(study, kResult)), QString());
        } else {
            EXPECT_FALSE(messages.Messages().isEmpty());
            EXPECT_TRUE(QFileInfo(path).isDir());
        }
        Close(w);
        QDir().rmdir(path);
    }
}

// ---------------------------------------------------------------- killed at random moments

struct KillCase {
    bool earlier;  // a result of that name is there already, from a first processing before
    double at;     // the kill, as a fraction of the reference run's first processing; < 0: none
};

void Note(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class RenoKillTest : public RenoTest {
protected:
    // In the child process: the study (noted in dir), the earlier result when asked, then a first
    // processing of other settings, killed `at` of the way through (the reference run, at < 0,
    // notes how long it took and what it wrote).
    [[noreturn]] void ProcessKilled(const QString& dir, const QString& referenceDir, const KillCase& c) {
        Note(dir + "/home", ws.Home().toLocal8Bit());
        const QString s = AddRenoStudy();
        Note(dir + "/study", s.toLocal8Bit());
        AddPhantom(s, RenoPhantom{.rois = 8});
        TProcesWindow* w = OpenReno(s);
        if (!w->renodata || !w->renodata->initialised) ::_exit(4);
        if (c.earlier) {
            FirstProcessing(w);
            if (w->renodata->studyData.processed != 1) ::_exit(5);
            if (c.at < 0) {
                Note(dir + "/earlier-" + kResult.section('/', 0, 0), DatasetBytes(s, kResult));
                for (const char* n : kCurves) Note(dir + "/earlier-" + n, DatasetBytes(s, QLatin1String(n)));
            }
            // Settings that change the records and the curves of the next processing.
            w->renodata->studyData.diuresis = 3.5f;
            w->renodata->studyData.corrFlags |= 1;
        }
        if (c.at >= 0) {
            const qint64 took = ReadAll(referenceDir + "/took").toLongLong();
            if (took <= 0) ::_exit(6);
            const auto delay = std::chrono::microseconds(qint64(c.at * double(took)));
            ::signal(SIGKILL, SIG_DFL);
            std::thread([delay] {
                std::this_thread::sleep_for(delay);
                ::kill(::getpid(), SIGKILL);
            }).detach();
        }
        QElapsedTimer timer;
        timer.start();
        FirstProcessing(w);
        if (c.at < 0) Note(dir + "/took", QByteArray::number(std::max<qint64>(1, timer.nsecsElapsed() / 1000)));
        ::_exit(w->renodata->studyData.processed == 1 ? 0 : 7);
    }
};

// The dataset of that name as the next start finds it: empty when it is not listed.
struct Found {
    bool listed = false;
    QByteArray bytes;
};

TEST_F(RenoKillTest, AKilledFirstProcessingLeavesTheEarlierResultOrTheNewOneWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child processes find the folder through the environment they inherit.
    const QByteArray given = qgetenv("SCINT_RENO_KILL_DIR");
    std::optional<QTemporaryDir> made;
    if (given.isEmpty()) made.emplace();
    const QString dir = given.isEmpty() ? made->path() : QString::fromLocal8Bit(given);
    test::EnvGuard env("SCINT_RENO_KILL_DIR", dir.toLocal8Bit());

    // Two reference runs (their results whole, their first processing timed), then kills at
    // moments drawn at random over the reference run's time (a little beyond, so some finish).
    std::vector<KillCase> cases = {{true, -1.0}, {false, -1.0}};
    std::mt19937 random(4401);
    std::uniform_real_distribution<double> moment(0.0, 1.1);
    for (int i = 0; i < 6; ++i) cases.push_back({true, moment(random)});
    for (int i = 0; i < 6; ++i) cases.push_back({false, moment(random)});
    std::vector<int> status(cases.size(), -1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString caseDir = dir + "/" + QString::number(i);
        const QString referenceDir = dir + "/" + QString::number(cases[i].earlier ? 0 : 1);
        QDir().mkpath(caseDir);
        EXPECT_EXIT(ProcessKilled(caseDir, referenceDir, cases[i]), ([&status, i](int s) {
                        status[i] = s;
                        return true;
                    }),
                    "");
    }

    // What each run left, as the next start finds it (after its clean-up of unfinished files).
    std::vector<std::map<QString, Found>> left(cases.size());
    std::vector<QString> homes(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const KillCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << i << (c.earlier ? " over an earlier result" : " under a new name")
                                        << ", killed at " << c.at);
        const QString caseDir = dir + "/" + QString::number(i);
        homes[i] = QString::fromLocal8Bit(ReadAll(caseDir + "/home"));
        const QString study = QString::fromLocal8Bit(ReadAll(caseDir + "/study"));
        ASSERT_FALSE(homes[i].isEmpty());
        if (c.at < 0) {
            ASSERT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0) << status[i];
        } else {
            EXPECT_TRUE((WIFSIGNALED(status[i]) && WTERMSIG(status[i]) == SIGKILL) ||
                        (WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0))
                << status[i];
        }
        FirebirdConnection connection;
        connection.database = homes[i] + "/scint.fdb";
        LocalBackend backend;
        ASSERT_TRUE(backend.Open(connection, homes[i] + "/scint.did", false));
        Dataset catalogue(backend);
        catalogue.SetDataDir(homes[i] + "/data");
        catalogue.SweepUnfinishedFiles();
        QStringList names = {kResult};
        for (const char* n : kCurves) names << QLatin1String(n);
        for (const QString& name : names) {
            const QString path = catalogue.GetFilename(study, name, 0);
            Found f;
            f.listed = !path.isEmpty();
            if (f.listed) f.bytes = ReadAll(path);
            left[i][name] = f;
        }
        // The catalogue and the data folder agree: every listed dataset has its file, every file
        // is a listed dataset.
        QStringList catalogued, ids;
        catalogue.GetDatasetList(QString(), nullptr, &ids);
        for (const QString& id : std::as_const(ids)) catalogued << QFileInfo(catalogue.GetFilename(id)).fileName();
        catalogued.sort();
        const QStringList files = QDir(homes[i] + "/data").entryList(QDir::Files | QDir::Hidden, QDir::Name);
        EXPECT_EQ(files.join(' ').toStdString(), catalogued.join(' ').toStdString());
    }

    // The reference runs left whole results; the second processing over an earlier result made
    // another one than the first.
    const auto& over = left[0];
    const auto& fresh = left[1];
    // A dataset from its study data or its values on: the blocks before them carry the study
    // header's own times.
    const auto content = [](const QByteArray& b) { return b.mid(512); };
    QMap<QString, QByteArray> earlier;
    for (const auto& [name, found] : over) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(found.listed);
        ASSERT_TRUE(fresh.at(name).listed);
        earlier[name] = content(ReadAll(dir + "/0/earlier-" + name.section('/', 0, 0)));
        ASSERT_FALSE(earlier[name].isEmpty());
        EXPECT_NE(content(found.bytes), earlier[name]);
    }
    for (const auto* reference : {&over, &fresh}) {
        EXPECT_EQ(RenoResultDamage(reference->at(kResult).bytes), QString());
        EXPECT_EQ(reference->at(kResult).bytes.at(596), 1);  // processed, stored with the records
    }
    int earlierLeft = 0, newLeft = 0, noneLeft = 0;
    for (size_t i = 2; i < cases.size(); ++i) {
        const KillCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << i << (c.earlier ? " over an earlier result" : " under a new name")
                                        << ", killed at " << c.at);
        const auto& reference = c.earlier ? over : fresh;
        for (const auto& [name, found] : left[i]) {
            SCOPED_TRACE(name.toStdString());
            if (!found.listed) {
                // Absent only where no earlier result of that name was there.
                EXPECT_FALSE(c.earlier);
                ++noneLeft;
                continue;
            }
            if (name == kResult) {
                EXPECT_EQ(RenoResultDamage(found.bytes), QString());
            }
            const QByteArray got = content(found.bytes);
            if (got == content(reference.at(name).bytes)) {
                ++newLeft;
            } else if (c.earlier && got == earlier[name]) {
                ++earlierLeft;
            } else {
                ADD_FAILURE() << "a listed " << found.bytes.size() << "-byte dataset that is neither the earlier nor the new one";
            }
        }
    }
    std::cout << "[          ] datasets left whole: " << earlierLeft << " earlier, " << newLeft << " new, " << noneLeft
              << " none\n";
    for (const QString& home : homes)
        if (!home.isEmpty()) QDir(home).removeRecursively();
}


// ---------------------------------------------------------------- killed between the datasets

// The kill: after the n-th file made or named in the data folder (the file layer tells it).
QString g_dataDir;
int g_killAt = 0;
int g_events = 0;
void KillAtEvent(const QString& path) {
    if (QFileInfo(path).absolutePath() != g_dataDir) return;
    if (++g_events == g_killAt) ::kill(::getpid(), SIGKILL);
}

class RenoSetKillTest : public RenoTest {
protected:
    // In the child: an earlier first processing, then one of other settings, killed just after
    // the n-th file event of its save (n 0: not killed; its datasets and events are noted).
    [[noreturn]] void ProcessAimed(const QString& dir, int killAt) {
        Note(dir + "/home", ws.Home().toLocal8Bit());
        const QString s = AddRenoStudy();
        Note(dir + "/study", s.toLocal8Bit());
        AddPhantom(s, RenoPhantom{.rois = 8});
        TProcesWindow* w = OpenReno(s);
        if (!w->renodata || !w->renodata->initialised) ::_exit(4);
        FirstProcessing(w);
        if (w->renodata->studyData.processed != 1) ::_exit(5);
        for (const QString& name : Names()) Note(dir + "/earlier-" + QString::number(Names().indexOf(name)), DatasetBytes(s, name));
        w->renodata->studyData.diuresis = 3.5f;
        w->renodata->studyData.corrFlags |= 1;
        g_dataDir = QFileInfo(ws.Home() + "/data").absoluteFilePath();
        g_killAt = killAt;
        g_events = 0;
        SetFileEventObserver(KillAtEvent);
        FirstProcessing(w);
        SetFileEventObserver(nullptr);
        for (const QString& name : Names()) Note(dir + "/new-" + QString::number(Names().indexOf(name)), DatasetBytes(s, name));
        Note(dir + "/events", QByteArray::number(g_events));
        ::_exit(w->renodata->studyData.processed == 1 ? 0 : 7);
    }
    static QStringList Names() {
        QStringList names = {kResult};
        for (const char* n : kCurves) names << QLatin1String(n);
        return names;
    }
};

TEST_F(RenoSetKillTest, AFirstProcessingKilledBetweenItsDatasetsLeavesAllOfThemEarlierOrAllNew) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const QByteArray given = qgetenv("SCINT_RENO_SET_KILL_DIR");
    std::optional<QTemporaryDir> made;
    if (given.isEmpty()) made.emplace();
    const QString dir = given.isEmpty() ? made->path() : QString::fromLocal8Bit(given);
    test::EnvGuard env("SCINT_RENO_SET_KILL_DIR", dir.toLocal8Bit());
    if (!child) QDir().mkpath(dir + "/whole");
    EXPECT_EXIT(ProcessAimed(dir + "/whole", 0), testing::ExitedWithCode(0), "");
    const int events = ReadAll(dir + "/whole/events").toInt();
    // The result and its four curves, each staged and named: at least one event apiece.
    if (!child) {
        EXPECT_GE(events, 10);
        QDir(QString::fromLocal8Bit(ReadAll(dir + "/whole/home"))).removeRecursively();
    }
    // A dataset from its study data or values on: the blocks before them carry each run's own times.
    const auto content = [](const QByteArray& b) { return b.mid(512); };
    int earlierLeft = 0, newLeft = 0;
    for (int n = 1; n <= events; ++n) {
        const QString caseDir = dir + "/" + QString::number(n);
        if (!child) QDir().mkpath(caseDir);
        int status = -1;
        EXPECT_EXIT(ProcessAimed(caseDir, n), ([&status](int st) { status = st; return true; }), "");
        if (child) continue;
        SCOPED_TRACE(testing::Message() << "killed after file event " << n << " of " << events);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const QString home = QString::fromLocal8Bit(ReadAll(caseDir + "/home"));
        const QString study = QString::fromLocal8Bit(ReadAll(caseDir + "/study"));
        ASSERT_FALSE(home.isEmpty());
        {
            FirebirdConnection connection;
            connection.database = home + "/scint.fdb";
            LocalBackend backend;
            ASSERT_TRUE(backend.Open(connection, home + "/scint.did", false));
            Dataset catalogue(backend);
            catalogue.SetDataDir(home + "/data");
            catalogue.SweepUnfinishedFiles();
            int asEarlier = 0, asNew = 0;
            for (int i = 0; i < Names().size(); ++i) {
                const QString path = catalogue.GetFilename(study, Names()[i], 0);
                ASSERT_FALSE(path.isEmpty()) << Names()[i].toStdString();
                const QByteArray got = content(ReadAll(path));
                if (got == content(ReadAll(dir + "/whole/new-" + QString::number(i)))) ++asNew;
                else if (got == content(ReadAll(caseDir + "/earlier-" + QString::number(i)))) ++asEarlier;
                else ADD_FAILURE() << Names()[i].toStdString() << " is neither the earlier dataset nor the new one";
            }
            EXPECT_TRUE(asEarlier == 0 || asNew == 0) << asNew << " datasets new beside " << asEarlier << " earlier";
            (asNew > 0 ? newLeft : earlierLeft) += 1;
            QStringList catalogued, ids;
            catalogue.GetDatasetList(QString(), nullptr, &ids);
            for (const QString& id : std::as_const(ids)) catalogued << QFileInfo(catalogue.GetFilename(id)).fileName();
            catalogued.sort();
            EXPECT_EQ(QDir(home + "/data").entryList(QDir::Files | QDir::Hidden, QDir::Name).join(' ').toStdString(),
                      catalogued.join(' ').toStdString());
        }
        QDir(home).removeRecursively();
    }
    if (!child)
        std::cout << "[          ] renography first processing over an earlier result, " << events
                  << " file events, killed after each: " << earlierLeft << " left the earlier set, " << newLeft
                  << " the new one\n";
}

}  // namespace
}  // namespace scint::renotest
