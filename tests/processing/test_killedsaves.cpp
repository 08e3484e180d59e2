// Results saved by a process that is killed (SIGKILL) at a random moment: a reconstruction
// writing its three stacks in a replay, and a smoothing from the Images menu, each saved again
// and again over an earlier result of its name and under new names. Half the kills come at any
// moment of a few saves, half just after a file appears in the data folder, where the writing
// is. Whatever moment the kill comes, the study then lists only whole results (byte for byte a result that a save not cut
// short writes), an earlier result of a name is either still there whole or replaced whole,
// and once the start-up clean-up has run the data folder holds exactly the catalogued files.
#include "imaging/imagesmoothingdlg.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "reports_fixture.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/localbackend.h"
#include "tomography/tomotestutil.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include "testutil.h"

namespace scint {
namespace {

enum class SaveKind { Reconstruction, Smoothing };

// Saves a killed child runs at most: far more than the kill, which comes within a few of
// them, leaves time for.
constexpr int kMostSaves = 400;

void Note(const QString& path, const QByteArray& bytes) {
    // Written whole before the parent can see it.
    test::WriteFileBytes(path + ".new", bytes);
    QFile::rename(path + ".new", path);
}

// ---------------------------------------------------------------- in the child

// Tomographic projections of a cylinder with balls (128 x 128, 64 angles of a full turn); the
// two sources differ in their counts, so that their stacks tell them apart.
void AddProjections(pwtest::Workstation& ws, const QString& study, const QString& name, double peak) {
    constexpr int W = 128;
    using test::Ball;
    const ProjectionSet p =
        test::CylinderWithBalls(W, 64, 40, 1.0, 20, 108, {Ball{84, 63, 64, 8, 6.0}, Ball{44, 66, 64, 8, -1.0}}, peak);
    QByteArray data(qsizetype(p.pixels.size() * 2), '\0');
    for (size_t i = 0; i < p.pixels.size(); ++i) qToLittleEndian<int16_t>(p.pixels[i], data.data() + 2 * i);
    const QString id = ws.AddRaw(study, name, DatasetTypeCode::Tomographic, W, W, 64, 2, data);
    DatasetFile f = DatasetFile::Open(Dataset(ws.Backend()).GetFilename(id), DatasetFile::ReadWrite);
    DatasetBlocks b;
    if (!f.isOpen() || !ReadBlocks(f.fd(), &b)) ::_exit(5);
    b.header.extofrot = 360;
    b.header.startangle = 180;
    b.header.dirofrot = 1;
    if (!WriteBlocks(f.fd(), &b)) ::_exit(5);
}

// One reconstruction step replayed: FBP of `source`, its transversal, sagittal and coronal
// stacks written under the three names.
void Reconstruct(TProcesWindow* w, const QString& source, const QStringList& names) {
    ResetProtocolState();
    ProtocolState& st = protocolstate();
    st.protocoltext[0] = QStringList{"1213 6;Image reconstruction", source, "1.00 1.00 3", "2", "0",
                                     "0.000000 1 360.000000", "0", "64 64 192 192", "0 0 255 255"} +
                         names + QStringList{"0;End"};
    st.protocol = 1;
    st.runner = w;
    w->SetProtocolTimer(true);
    // The replay ends with its end line; a machine under load may take its time.
    if (!SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; })) ::_exit(6);
}

// One smoothing from the Images menu, answered as a user does.
void Smooth(TProcesWindow* w, pwtest::DialogDriver& driver, const QString& source, const QString& name) {
    driver.Next([source, name](QDialog* d) {
        auto* dlg = dynamic_cast<TImageSmoothingDlg*>(d);
        if (!dlg) ::_exit(4);
        dlg->ImageSmoothingDatasetCombo->setCurrentIndex(dlg->ImageSmoothingDatasetCombo->findText(source));
        dlg->ImageSmoothingNewDatasetEdit->setText(name);
        dlg->ImageSmoothingOkButton->click();
    });
    w->MenuItem(QStringLiteral("ImageSmoothingMenu"))->trigger();
}

int16_t Speckle(int f, int x, int y) { return int16_t(200 * f + (x * 37 + y * 101 + x * y) % 500); }

// In the child process: a workstation (its home and study noted in `dir`), the reference
// results of both sources saved once, then saves back to back until the kill: every other one
// over the earlier result of its name (from the other source than last time), the others
// under new names. "ready" tells the parent the process and how long one save took.
[[noreturn]] void SaveUntilKilled(const QString& dir, SaveKind kind) {
    pwtest::Workstation ws;
    Note(dir + "/home", ws.Home().toLocal8Bit());
    const QString study = ws.AddStudy("SPECT", "Heart^Patient", "010150-1234");
    Note(dir + "/study", study.toLocal8Bit());
    pwtest::DialogDriver driver;
    // A replayed reconstruction runs and saves by itself once shown: the driver keeps off it.
    driver.selfrunning << QStringLiteral("ImageReconstructionDlg");
    QList<QPointer<TProcesWindow>> windows;
    const bool recon = kind == SaveKind::Reconstruction;
    if (recon) {
        AddProjections(ws, study, "SPECT A", 300);
        AddProjections(ws, study, "SPECT B", 200);
    } else {
        ws.AddImage(study, "Dyn A", DatasetTypeCode::Dynamic, 128, 128, 48, Speckle);
        ws.AddImage(study, "Dyn B", DatasetTypeCode::Dynamic, 128, 128, 48,
                    [](int f, int x, int y) { return int16_t(Speckle(f, x, y) / 2 + 7); });
    }
    TProcesWindow* w = pwtest::OpenProcesWindow(study, &windows);
    auto save = [&](const QString& source, const QString& name) {
        if (recon)
            Reconstruct(w, source, {"T " + name, "S " + name, "C " + name});
        else
            Smooth(w, driver, source, name);
    };
    QElapsedTimer clock;
    clock.start();
    save(recon ? "SPECT A" : "Dyn A", "Ref A");
    save(recon ? "SPECT B" : "Dyn B", "Ref B");
    const qint64 oneSave = clock.nsecsElapsed() / 2000;  // microseconds
    Note(dir + "/ready", QByteArray::number(::getpid()) + ' ' + QByteArray::number(oneSave));
    for (int i = 0; i < kMostSaves; ++i) {
        const bool again = i % 2 == 0;
        const QString source = QString(recon ? "SPECT " : "Dyn ") + ((i / 2) % 2 ? "B" : "A");
        save(source, again ? QStringLiteral("Again") : QStringLiteral("New %1").arg(i));
    }
    ::_exit(0);
}

// ---------------------------------------------------------------- in the test

// The bytes of a dataset file but for its name in the header.
QByteArray Unnamed(const QByteArray& file) { return file.left(HDROFFSET) + file.mid(HDROFFSET + 16); }

// Kills the child once it is ready. At a moment drawn from the next few saves; or, since a
// save is mostly computing and its files are written in a small part of it, at a moment drawn
// from the few milliseconds after a file is made or named in the data folder (the n-th such
// event, n drawn too). Runs on a thread of its own while the test waits for the child.
class Killer {
public:
    enum class Aim { AnyMoment, AfterFileEvent };
    Killer(const QString& dir, Aim aim, std::mt19937& random) : dir_(dir), aim_(aim), draw_(random()) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Killer() { Settle(); }
    // Once the child is gone: the killer stops waiting for it.
    void Settle() {
        over_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // When the kill came: microseconds after the child became ready or after the file event.
    QString Moment() const {
        if (moment_ < 0) return QStringLiteral("not killed");
        if (aim_ == Aim::AnyMoment) return QStringLiteral("killed %1 us after ready").arg(moment_);
        if (!eventSeen_) return QStringLiteral("killed once the child was ready: no file event came");
        return QStringLiteral("killed %1 us after file event %2").arg(moment_).arg(event_);
    }

private:
    // Waits for the n-th file made or renamed into the data folder. False when the child has
    // gone meanwhile.
    bool WaitForFileEvent(int inotify, int n) {
        alignas(inotify_event) char buffer[4096];
        int seen = 0;
        while (!over_) {
            pollfd p{inotify, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t got = ::read(inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (++seen == n) return true;
            }
        }
        return false;
    }

    void Run() {
        // The child gets ready after starting a workstation and saving twice: a loaded machine
        // may take long, so the wait ends with the child (or after half an hour).
        QByteArray ready;
        for (int i = 0; i < 30 * 60 * 500 && !over_; ++i) {
            ready = test::ReadFileBytes(dir_ + "/ready", {});
            if (!ready.isEmpty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const QList<QByteArray> parts = ready.split(' ');
        if (over_ || parts.size() != 2) return;
        const pid_t pid = pid_t(parts[0].toInt());
        // A process handle: a signal sent through it never reaches another process that took
        // over the number.
        const int handle = int(::syscall(SYS_pidfd_open, pid, 0));
        const qint64 oneSave = std::max<qint64>(parts[1].toLongLong(), 1000);
        if (aim_ == Aim::AnyMoment) {
            moment_ = std::uniform_int_distribution<qint64>(0, 3 * oneSave)(draw_);
        } else {
            const QString data = QString::fromLocal8Bit(test::ReadFileBytes(dir_ + "/home", {})) + "/data";
            const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            event_ = std::uniform_int_distribution<int>(1, 6)(draw_);
            moment_ = std::uniform_int_distribution<qint64>(0, 4000)(draw_);
            if (inotify >= 0 && ::inotify_add_watch(inotify, QFile::encodeName(data).constData(), IN_CREATE | IN_MOVED_TO) >= 0)
                eventSeen_ = WaitForFileEvent(inotify, event_);
            if (inotify >= 0) ::close(inotify);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment_));
        if (handle >= 0) {
            ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
            ::close(handle);
        } else if (!over_) {
            ::kill(pid, SIGKILL);
        }
    }

    QString dir_;
    Aim aim_;
    std::mt19937 draw_;
    std::atomic<bool> over_{false};
    std::atomic<qint64> moment_{-1};
    std::atomic<int> event_{0};
    std::atomic<bool> eventSeen_{false};
    std::thread thread_;
};

// One run per kind of save, so that each stays within a test's time on a loaded machine.
class KilledSaves : public ::testing::TestWithParam<SaveKind> {};

TEST_P(KilledSaves, LeaveOnlyWholeResultsListedAndNoStrayFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A child process runs this test again up to its own kill: it neither kills nor checks.
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const QByteArray given = qgetenv("SCINT_KILLED_SAVE_DIR");
    std::optional<QTemporaryDir> made;
    if (given.isEmpty()) made.emplace();
    const QString dir = given.isEmpty() ? made->path() : QString::fromLocal8Bit(given);
    test::EnvGuard env("SCINT_KILLED_SAVE_DIR", dir.toLocal8Bit());
    const unsigned seed = child ? 0 : std::random_device()();
    std::mt19937 random(seed);
    constexpr int kKills = 6;
    int n = 0;
    {
        const SaveKind kind = GetParam();
        for (int k = 0; k < kKills; ++k, ++n) {
            const QString caseDir = dir + "/" + QString::number(n);
            int status = -1;
            std::optional<Killer> killer;
            if (!child) {
                QDir(caseDir).removeRecursively();
                QDir().mkpath(caseDir);
                killer.emplace(caseDir, k % 2 ? Killer::Aim::AfterFileEvent : Killer::Aim::AnyMoment, random);
            }
            EXPECT_EXIT(SaveUntilKilled(caseDir, kind), ([&status](int s) { status = s; return true; }), "");
            if (child) continue;
            killer->Settle();
            SCOPED_TRACE(testing::Message() << (kind == SaveKind::Reconstruction ? "reconstruction" : "smoothing")
                                            << ", seed " << seed << ", " << killer->Moment().toStdString());
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

            const QString home = QString::fromLocal8Bit(test::ReadFileBytes(caseDir + "/home", {}));
            const QString study = QString::fromLocal8Bit(test::ReadFileBytes(caseDir + "/study", {}));
            ASSERT_FALSE(home.isEmpty());
            {
                // The workstation as the next start finds it.
                FirebirdConnection connection;
                connection.database = home + "/scint.fdb";
                LocalBackend backend;
                ASSERT_TRUE(backend.Open(connection, home + "/scint.did", false));
                Dataset catalogue(backend);
                catalogue.SetDataDir(home + "/data");
                catalogue.SweepUnfinishedFiles();
                QStringList names, ids;
                catalogue.GetDatasetList(study, &names, &ids);
                // What a save not cut short writes, from either source, per stack.
                QMap<QString, QList<QByteArray>> whole;
                const QStringList prefixes = kind == SaveKind::Reconstruction ? QStringList{"T ", "S ", "C "} : QStringList{""};
                for (const QString& prefix : prefixes)
                    for (const char* ref : {"Ref A", "Ref B"}) {
                        const QString path = catalogue.GetFilename(study, prefix + ref, 0);
                        ASSERT_FALSE(path.isEmpty()) << (prefix + ref).toStdString();
                        whole[prefix] << Unnamed(test::ReadFileBytes(path));
                    }
                for (qsizetype i = 0; i < ids.size(); ++i) {
                    const QString name = names[i].section(u'\t', 0, 0);
                    if (!name.contains("Again") && !name.contains("New ")) continue;
                    const QString prefix = kind == SaveKind::Reconstruction ? name.left(2) : QString();
                    const QByteArray file = test::ReadFileBytes(catalogue.GetFilename(ids[i]));
                    EXPECT_TRUE(whole.value(prefix).contains(Unnamed(file)))
                        << name.toStdString() << " is listed with " << file.size() << " bytes that no whole save writes";
                }
                // Once the first save of the name has finished (a save under a new name followed
                // it), every later kill leaves a whole result of the name listed.
                if (!names.filter("New ").isEmpty()) {
                    EXPECT_EQ(names.filter("Again").size(), prefixes.size()) << names.join(", ").toStdString();
                }

                QStringList catalogued, all;
                catalogue.GetDatasetList(QString(), nullptr, &all);
                for (const QString& id : std::as_const(all)) catalogued << QFileInfo(catalogue.GetFilename(id)).fileName();
                catalogued.sort();
                const QStringList files = QDir(home + "/data").entryList(QDir::Files | QDir::Hidden, QDir::Name);
                EXPECT_EQ(files.join(' ').toStdString(), catalogued.join(' ').toStdString());
            }
            QDir(home).removeRecursively();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, KilledSaves, ::testing::Values(SaveKind::Reconstruction, SaveKind::Smoothing),
                         [](const ::testing::TestParamInfo<SaveKind>& info) {
                             return info.param == SaveKind::Reconstruction ? "Reconstruction" : "Smoothing";
                         });

}  // namespace
}  // namespace scint
