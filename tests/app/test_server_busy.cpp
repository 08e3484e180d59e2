// A server without room for a request now answers 503 with when to come back. The workstation
// waits that out with its windows painting, in a window that counts down and offers Cancel; a
// Cancel fails the call, told as such; a call made by a timer meanwhile leaves the waiting call
// alone; and the background settling of saves never waits on the windows' thread.
#if __has_include("store/server_fixture.h")
#include "app/logindialogs.h"
#include "app/mainwindow.h"
#include "platform/messages.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/dates.h"
#include "store/rowcommit.h"
#include "store/server_fixture.h"
#include "store/serverbackend.h"
#include "store/study.h"
#include "store/unsettledsaves.h"
#include "testutil.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace scint {
namespace {

// A server on the loopback that refuses what it is told to refuse with 503 and Retry-After, as
// scint-server does while it has no room (its reason: "The server is stopping"). The rest it
// passes on to a real server, or, without one, answers itself: a provider's rows are one count
// of 2, GetNewDatasetFilename gives "ID1", any other method an empty text.
class StandInServer {
public:
    explicit StandInServer(int forwardPort = 0) : forwardPort_(forwardPort) {
        const auto handle = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
        http_.Post(".*", handle);
        http_.Get(".*", handle);
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        // A stop() before the loop runs would be lost, and the join would wait for ever.
        while (!http_.is_running()) std::this_thread::yield();
    }
    ~StandInServer() {
        http_.stop();
        thread_.join();
    }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    int Port() const { return port_; }
    // The next `times` requests whose path contains `path` (-1: every one) are refused.
    void Refuse(const std::string& path, int times, int retryAfterSeconds) {
        std::lock_guard lock(mutex_);
        refusePath_ = path;
        refuseLeft_ = times;
        retryAfter_ = retryAfterSeconds;
    }
    struct Seen {
        std::string path;
        std::string body;
        int settlingTries = 0;  // how many tries to settle saves had begun when it came
        bool refused = false;
    };
    std::vector<Seen> Log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    int Count(const std::string& path) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const Seen& s : log_) n += s.path.find(path) != std::string::npos;
        return n;
    }

private:
    void Handle(const httplib::Request& req, httplib::Response& res) {
        bool refuse = false;
        int retryAfter = 0;
        {
            std::lock_guard lock(mutex_);
            refuse = refuseLeft_ != 0 && req.path.find(refusePath_) != std::string::npos;
            if (refuse && refuseLeft_ > 0) --refuseLeft_;
            retryAfter = retryAfter_;
            log_.push_back({req.path, req.body, unsettled::Tries(), refuse});
        }
        if (refuse) {
            res.status = 503;
            res.set_header("Retry-After", std::to_string(retryAfter));
            res.set_content(R"({"error":"The server is stopping"})", "application/json");
            return;
        }
        if (forwardPort_) return Forward(req, res);
        if (req.path.find("/datasnap/provider/") == 0)
            res.set_content(R"({"columns":["n"],"rows":[[2]]})", "application/json");
        else if (req.path.find("GetNewDatasetFilename") != std::string::npos)
            res.set_content(R"({"result":["ID1"]})", "application/json");
        else
            res.set_content(R"({"result":[""]})", "application/json");
    }
    void Forward(const httplib::Request& req, httplib::Response& res) {
        httplib::Client to("127.0.0.1", forwardPort_);
        httplib::Headers headers;
        if (req.has_header("Authorization")) headers.emplace("Authorization", req.get_header_value("Authorization"));
        auto answer = req.method == "GET" ? to.Get(req.path, headers)
                                          : to.Post(req.path, headers, req.body, "application/json");
        if (!answer) {
            res.status = 502;
            return;
        }
        res.status = answer->status;
        res.set_content(answer->body, "application/json");
    }

    int forwardPort_ = 0;
    httplib::Server http_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string refusePath_;
    int refuseLeft_ = 0;
    int retryAfter_ = 0;
    std::vector<Seen> log_;
};

// The wait window of a call (not a login's) when it is the window the user faces now.
QProgressDialog* ServerWaitWindow() {
    auto* p = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    return p && p->objectName() == QLatin1String("ServerWaitDlg") ? p : nullptr;
}

// A timer of 100 ms on the windows' loop, as the program's own; `during` runs at each of its ticks
// that comes while a call's wait window is up.
class Ticker {
public:
    explicit Ticker(std::function<void(QProgressDialog*)> during = {}) : during_(std::move(during)) {
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            ++ticks;
            QProgressDialog* p = ServerWaitWindow();
            if (!p) return;
            if (++ticksDuringWait == 1) {
                shown = p->labelText();
                auto* cancel = p->findChild<QPushButton*>();
                cancelOffered = cancel && cancel->isVisible() && cancel->text() == QLatin1String("Cancel");
                parent = p->parentWidget();
            }
            if (during_) during_(p);
        });
        timer_.start();
    }
    int ticks = 0;
    int ticksDuringWait = 0;
    QString shown;
    bool cancelOffered = false;
    QWidget* parent = nullptr;

private:
    std::function<void(QProgressDialog*)> during_;
    QTimer timer_;
};

void ClickCancel(QProgressDialog* p) {
    auto* cancel = p->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
}

const QRegularExpression kBusyText(QStringLiteral("^The server is busy; trying again in [0-9]+ s$"));
constexpr const char* kDatasets = "/datasnap/provider/DatasetProvider";

class ServerBusyTest : public ::testing::Test {
protected:
    shelltest::Workstation ws;  // the settings a catalogue call reads
    MessageCapture messages;
};

// The dataset list of a study asked while the server has no room: the windows' loop goes on (the
// timer fires meanwhile), the wait shows with Cancel, and the list comes once the server answers
// again. Or the user gives up: the list fails, told as such. Before, the
// calling thread slept through the wait, the window frozen for up to a minute.
TEST_F(ServerBusyTest, ADatasetListWaitsForABusyServerWithTheWindowPaintingAndCancelAtHand) {
    for (const bool givesUp : {false, true}) {
        SCOPED_TRACE(givesUp ? "gives up" : "waits");
        messages.Clear();
        StandInServer server;
        // Twice, a second each; or (the user gives up) for longer than the wait's patience.
        server.Refuse(kDatasets, givesUp ? -1 : 2, givesUp ? 2 : 1);
        ServerBackend backend(QStringLiteral("127.0.0.1"), server.Port());
        backend.SetWaitHandler(ServerWaitHandler(nullptr));
        Ticker ticker([&](QProgressDialog* p) {
            if (givesUp && ticker.ticksDuringWait == 2) ClickCancel(p);
        });
        const int n = Dataset(backend).GetNbrDataset(QStringLiteral("S1"));
        EXPECT_GE(ticker.ticksDuringWait, givesUp ? 2 : 1) << "the window's loop stood still during the wait";
        EXPECT_TRUE(kBusyText.match(ticker.shown).hasMatch()) << ticker.shown.toStdString();
        EXPECT_TRUE(ticker.cancelOffered);
        EXPECT_FALSE(backend.Waiting());
        if (!givesUp) {
            EXPECT_EQ(n, 2);
            EXPECT_EQ(server.Count(kDatasets), 3);
            EXPECT_EQ(backend.LastStatus(), 200);
            EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(" | ").toStdString();
            continue;
        }
        EXPECT_EQ(n, 0);
        EXPECT_EQ(backend.LastStatus(), 503);
        EXPECT_EQ(messages.Messages(), QStringList{"Cancelled while waiting for the server: The server is stopping"});
    }
}

// During a wait a timer of the program calls the same client (the windows' thread may enter its
// lock again). That call is not sent: it fails at once as busy, and the waiting call keeps its own
// answer: it goes through when the server answers again, or, cancelled, it is a save the server
// refused (503) and not one that may have happened.
TEST_F(ServerBusyTest, ACallMadeByATimerDuringTheWaitLeavesTheWaitingCallAlone) {
    for (const bool givesUp : {false, true}) {
        SCOPED_TRACE(givesUp ? "gives up" : "waits");
        StandInServer server;
        ServerBackend backend(QStringLiteral("127.0.0.1"), server.Port());
        backend.SetWaitHandler(ServerWaitHandler(nullptr));
        QString nested = QStringLiteral("<not called>");
        QString nestedError;
        bool waitingSeen = false;
        Ticker ticker([&](QProgressDialog* p) {
            if (ticker.ticksDuringWait != 1) return;
            waitingSeen = backend.Waiting();
            nested = backend.GetNewDatasetFilename();
            nestedError = backend.LastError();
            if (givesUp) ClickCancel(p);
        });
        if (!givesUp) {
            server.Refuse(kDatasets, 1, 1);
            const ResultSet rs = backend.QueryDataset(MakeStatement(Sql::DatasetCountAll));
            EXPECT_TRUE(rs.ok) << backend.LastError().toStdString();
            EXPECT_EQ(rs.rows, QList<QVariantList>{{2}});
            EXPECT_EQ(backend.LastStatus(), 200);
            EXPECT_EQ(backend.LastError(), QString());
        } else {
            server.Refuse("CommitDatasetSet", -1, 2);
            RowCommit commit;
            commit.commit = NewCommitId();
            commit.steps.append(RowStep{});
            commit.steps[0].id = QStringLiteral("202401010000002");
            commit.steps[0].studyId = QStringLiteral("S1");
            const RowCommitAnswer answer = backend.CommitRows(commit);
            EXPECT_EQ(answer.result, RowCommitAnswer::Failed);
            EXPECT_FALSE(answer.unknown) << "a save the server refused before running it is not left in doubt";
            EXPECT_EQ(backend.LastStatus(), 503);
            EXPECT_EQ(backend.LastDelivery(), ServerBackend::Delivery::Answered);
            EXPECT_EQ(backend.LastError(), "Cancelled while waiting for the server: The server is stopping");
        }
        EXPECT_TRUE(waitingSeen);
        EXPECT_EQ(nested, QString()) << "the timer's call was made during the wait: " << nested.toStdString();
        EXPECT_EQ(nestedError, "The server is busy; another request of this workstation waits for it");
        EXPECT_EQ(server.Count("GetNewDatasetFilename"), 0) << "the timer's call went out during the wait";
        // Afterwards the client calls as ever.
        EXPECT_FALSE(backend.Waiting());
        EXPECT_EQ(backend.GetNewDatasetFilename(), QStringLiteral("ID1")) << backend.LastError().toStdString();
    }
}

// The background settling of a save runs on the windows' thread with nobody at it. While the
// catalogue is busy each of its tries fails at once and returns to the loop, and no wait shows;
// it tries again later, and settles the save once the server answers again. Before, a try slept
// through a minute of refusals for each of its requests, the windows frozen meanwhile.
TEST_F(ServerBusyTest, TheBackgroundSettlingNeverWaitsOnTheWindowsThread) {
    test::ScintServerProcess catalogue;
    QString error;
    ASSERT_TRUE(catalogue.Start({}, &error)) << error.toStdString();
    StandInServer server(catalogue.Port());
    server.Refuse("/datasnap/", -1, 1);
    ServerBackend backend(QStringLiteral("127.0.0.1"), server.Port());
    backend.SetWaitHandler(ServerWaitHandler(nullptr));
    Ticker ticker;
    // A request sent twice in one try was waited out and sent again.
    const auto sentAgain = [&] {
        std::set<std::tuple<int, std::string, std::string>> seen;
        for (const StandInServer::Seen& s : server.Log())
            if (!seen.insert({s.settlingTries, s.path, s.body}).second) return true;
        return false;
    };
    const int before = unsettled::Count();
    const int tried = unsettled::Tries();
    unsettled::Add(backend, settings().DataDir, NewCommitId(), {QStringLiteral("N")}, false);
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return unsettled::Tries() >= tried + 2 || sentAgain(); }));
    EXPECT_FALSE(sentAgain()) << "a try of settling waited for the server and sent its request again";
    EXPECT_GT(server.Log().size(), 0u);
    EXPECT_EQ(ticker.ticksDuringWait, 0) << "a try of settling showed a wait";
    EXPECT_EQ(unsettled::Count(), before + 1);
    server.Refuse("", 0, 0);
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return unsettled::Count() == before; }));
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(" | ").toStdString();
}

// The workstation's own window: the study list asked by its Update button while the server has
// no room waits over the main window, which goes on (its timers fire; the keep-alive asks at its
// next tick instead of reporting a lost connection), and the list comes once the server answers.
TEST_F(ServerBusyTest, TheMainWindowWaitsOutABusyServerOverItsWindow) {
    test::ScintServerProcess catalogue;
    QString error;
    ASSERT_TRUE(catalogue.Start({}, &error)) << error.toStdString();
    settings().uselocaldatabase = 0;
    settings().enableautologin = 0;
    Study study(catalogue.Client());
    study.StudyName = QStringLiteral("Renogram");
    study.DateText = WriteDate(settings().dateformat, ushort(2024), ushort(3), ushort(1));
    study.TimeText = QStringLiteral("09:15");
    study.PatientName = QStringLiteral("Busy, Bea");
    study.PatientID = QStringLiteral("19450101-1234");
    ASSERT_FALSE(study.CreateStudy().isEmpty()) << catalogue.Client().LastError().toStdString();

    StandInServer server(catalogue.Port());
    TScintMainForm w;
    ASSERT_TRUE(w.FormCreate(std::make_unique<ServerBackend>(QStringLiteral("127.0.0.1"), server.Port())));
    w.show();
    ASSERT_EQ(w.SelectPatientStudyStudyStringGrid->rowCount(), 1);
    bool keptAlive = false;
    Ticker ticker([&](QProgressDialog*) {
        if (ticker.ticksDuringWait != 1) return;
        w.KeepAlive();
        keptAlive = w.KeepAliveTimer->isActive();
    });
    server.Refuse("/datasnap/provider/StudyProvider", 2, 1);
    QTest::mouseClick(w.SelectStudyUpdateButton, Qt::LeftButton);
    EXPECT_GE(ticker.ticksDuringWait, 1) << "the window's loop stood still during the wait";
    EXPECT_TRUE(kBusyText.match(ticker.shown).hasMatch()) << ticker.shown.toStdString();
    EXPECT_TRUE(ticker.cancelOffered);
    EXPECT_EQ(ticker.parent, &w);
    EXPECT_TRUE(keptAlive);
    EXPECT_EQ(server.Count("EchoString"), 0);
    EXPECT_EQ(w.SelectPatientStudyStudyStringGrid->rowCount(), 1);
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(" | ").toStdString();
}

}  // namespace
}  // namespace scint
#endif
