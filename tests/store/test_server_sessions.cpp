// Many workstations behind one address (a TLS proxy, NAT, a terminal server): a login never
// ends another workstation's live session. What one address can cost is bounded by its logins
// per second and by the store's size, which ends only sessions long unused; and a workstation
// whose session the server did end logs in again as at its start, or tells its user once.
#include "inprocess_server.h"
#include "server_fixture.h"

#include "store/statements.h"

#include <QDate>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "testutil.h"

namespace scint::test {
namespace {

using namespace std::chrono;
using server::SessionStore;

// ---- the store, on a clock of the test's own ----

TEST(SessionStore, AFullStoreEndsOnlyASessionUnusedForTheStatedTime) {
    server::SessionLimits limits;
    limits.maxLoggedIn = 3;
    limits.evictAfter = seconds(300);
    SessionStore store(limits);
    const auto t0 = SessionStore::Clock::time_point{} + hours(1);
    const auto login = [&](const char* user, SessionStore::Clock::time_point at) {
        return store.Create(QString::fromLatin1(user), 1, QString(), true, "10.0.0.1", at);
    };
    const QString a = login("a", t0).token, b = login("b", t0 + seconds(1)).token, c = login("c", t0 + seconds(2)).token;
    ASSERT_FALSE(a.isEmpty() || b.isEmpty() || c.isEmpty());

    // Full, and every session in use: the login is refused, nobody's session ends.
    const SessionStore::Created refused = login("d", t0 + seconds(10));
    EXPECT_TRUE(refused.full);
    EXPECT_TRUE(refused.token.isEmpty());
    EXPECT_EQ(refused.retryAfter, seconds(290)) << "until b may end";
    ASSERT_TRUE(store.Find(a, t0 + seconds(200)));
    EXPECT_EQ(store.Size(), 3u);

    // b has been unused for 300 s: it ends for the new login. c (299 s) and a (used) do not.
    const QString d = login("d", t0 + seconds(301)).token;
    EXPECT_FALSE(d.isEmpty());
    EXPECT_FALSE(store.Find(b, t0 + seconds(301)));
    const SessionStore::Created next = login("e", t0 + seconds(301));
    EXPECT_TRUE(next.full);
    EXPECT_EQ(next.retryAfter, seconds(1));
    for (const QString& live : {a, c, d}) EXPECT_TRUE(store.Find(live, t0 + seconds(302)));
    EXPECT_EQ(store.Size(), 3u);
}

TEST(SessionStore, AnAddressThatOpensManyAnonymousSessionsLosesOnlyItsOwn) {
    server::SessionLimits limits;
    limits.maxAnonymous = 4;
    limits.anonymousPerAddress = 2;
    limits.maxLoggedIn = 1;
    SessionStore store(limits);
    const auto t0 = SessionStore::Clock::time_point{} + hours(1);
    const QString login = store.Create(QStringLiteral("nurse"), 1, QString(), true, "10.0.0.9", t0).token;
    const QString y = store.Create({}, 1, {}, false, "10.0.0.2", t0).token;
    const QString z = store.Create({}, 1, {}, false, "10.0.0.3", t0 + seconds(1)).token;
    QStringList flood;
    for (int i = 0; i < 50; ++i) flood << store.Create({}, 1, {}, false, "10.0.0.1", t0 + seconds(2 + i)).token;
    const auto now = t0 + seconds(60);
    for (const QString& other : {login, y, z}) EXPECT_TRUE(store.Find(other, now));
    EXPECT_FALSE(store.Find(flood.first(), now));
    EXPECT_TRUE(store.Find(flood.last(), now));
    EXPECT_EQ(store.Size(), 5u);
}

// ---- the server ----

server::ServerOptions LoginsOn() {
    server::ServerOptions options;
    options.usePassword = true;
    options.allowAutologin = true;
    options.isFixedStatement = [](const QString&) { return true; };
    return options;
}

QByteArray NameBody(const QString& name) { return QStringLiteral("{\"name\":\"%1\"}").arg(name).toUtf8(); }

// Counts the replies a client got that said its session was gone.
struct Refusals {
    std::atomic<int> unauthorized{0};
    std::atomic<int> failed{0};
    void Watch(ServerBackend& client) {
        client.SetReplyObserver([this](int status, const QByteArray&) {
            if (status == 401) ++unauthorized;
        });
    }
};

// One address logs in again and again, more times than the store holds sessions, while 50
// workstations behind that very address work: each of them calls once the flood has made as
// many logins as the store holds since its last call. Ending the least recently used session
// for a login (of the address, or of all: raising the per-address number changes nothing)
// ends theirs; bounding the store by sessions unused for a while ends none.
TEST(ScintServerSessions, AFloodOfLoginsFromOneAddressEndsNoLiveSession) {
    MemoryStore store;
    store.AddUser(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"));
    server::ServerOptions options = LoginsOn();
    constexpr int kStore = 100;
    options.sessions.maxLoggedIn = kStore;
    options.sessions.evictAfter = hours(1);
    options.logins.loginBurst = 1e9;  // the store's bound is under test here, not the rate
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);

    constexpr int kClients = 50;
    Refusals seen;
    std::vector<std::unique_ptr<ServerBackend>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(server.NewClient());
        seen.Watch(*clients.back());
        ASSERT_TRUE(clients.back()->AutoLogin(QStringLiteral("nurse"))) << clients.back()->LastError().toStdString();
    }

    std::mutex mutex;
    std::condition_variable progress;
    int floodLogins = 0, floodRefused = 0;
    bool floodDone = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            ServerBackend& client = *clients[size_t(i)];
            for (;;) {
                int seenLogins = 0;
                bool last = false;
                {
                    std::lock_guard lock(mutex);
                    seenLogins = floodLogins;
                    last = floodDone;
                }
                if (client.GetNewDatasetFilename().isEmpty()) ++seen.failed;
                if (!client.QueryStudy(MakeStatement(Sql::StudyById, {QStringLiteral("S1")})).ok) ++seen.failed;
                if (last) return;
                std::unique_lock lock(mutex);
                progress.wait_for(lock, milliseconds(kWaitMs), [&] { return floodDone || floodLogins >= seenLogins + kStore; });
            }
        });
    }
    httplib::Client flood("127.0.0.1", server.Port());
    flood.set_keep_alive(true);
    for (int i = 0; i < 3 * kStore; ++i) {
        auto r = flood.Post(Method("AutoLogin"), NameBody(QStringLiteral("nurse")).toStdString(), "application/json");
        if (!r) {
            ADD_FAILURE() << "no answer to login " << i;
            break;
        }
        EXPECT_TRUE(r->status == 200 || r->status == 503) << r->status;
        std::lock_guard lock(mutex);
        ++floodLogins;
        if (r->status == 503) {
            ++floodRefused;
            EXPECT_FALSE(r->get_header_value("Retry-After").empty());
        }
        progress.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        floodDone = true;
    }
    progress.notify_all();
    for (auto& t : threads) t.join();

    EXPECT_EQ(seen.unauthorized.load(), 0) << "a workstation's session was ended for another login";
    EXPECT_EQ(seen.failed.load(), 0);
    EXPECT_LE(server.Server().Sessions().Size(), size_t(kStore));
    EXPECT_EQ(floodRefused, 3 * kStore - (kStore - kClients)) << "the flood got the rest of the store, no more";
}

// Logins, not sessions, are what an address is bounded by: a burst, then a rate. A refused
// login is told when to come back, and a workstation does so by itself.
TEST(ScintServerSessions, LoginsOfOneAddressComeAtARateAndAWorkstationWaitsForItsTurn) {
    MemoryStore store;
    store.AddUser(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"));
    server::ServerOptions options = LoginsOn();
    options.logins.loginBurst = 5;
    options.logins.loginsPerSecond = 1e-4;  // nothing comes back within the test
    InProcessServer held(store, options);
    ASSERT_GT(held.Port(), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(RawPost(held.Port(), Method("AutoLogin"), NameBody(QStringLiteral("nurse"))).status, 200) << i;
    const Raw refused = RawPost(held.Port(), Method("AutoLogin"), NameBody(QStringLiteral("nurse")));
    EXPECT_EQ(refused.status, 503);
    EXPECT_FALSE(refused.retryAfter.empty());
    EXPECT_TRUE(refused.body.contains("Too many logins from this address")) << refused.body.toStdString();
    EXPECT_EQ(held.Server().Sessions().Size(), 5u);

    // One login every few seconds: the second workstation's login waits for its turn and gets
    // in. A loaded machine may spend the whole interval on the first login's password check, so
    // the second would find its turn free: the interval is then lengthened, never the check.
    for (int seconds = 3, attempt = 0;; seconds *= 2, ++attempt) {
        ASSERT_LT(attempt, 5) << "the second login never came within the first one's interval";
        SCOPED_TRACE(testing::Message() << "one login every " << seconds << " s");
        options.logins.loginBurst = 1;
        options.logins.loginsPerSecond = 1.0 / seconds;
        InProcessServer paced(store, options);
        ASSERT_GT(paced.Port(), 0);
        auto first = paced.NewClient();
        auto second = paced.NewClient();
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        ASSERT_TRUE(first->Login(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"))) << first->LastError().toStdString();
        QList<int> statuses;
        second->SetReplyObserver([&](int status, const QByteArray&) { statuses << status; });
        const bool inTime = sinceFirst.elapsed() < seconds * 1000 / 2;
        EXPECT_TRUE(second->Login(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"))) << second->LastError().toStdString();
        if (!inTime && statuses.value(0) != 503) continue;
        EXPECT_EQ(statuses.value(0), 503);
        EXPECT_EQ(statuses.last(), 200);
        EXPECT_FALSE(second->GetNewDatasetFilename().isEmpty()) << second->LastError().toStdString();
        break;
    }
}

// A session the server did end (here: logged out behind the workstation's back, as a full
// server ends one long unused) is opened again the way it was opened at the start: by name
// alone by the client itself, after a password by asking the user, once.
TEST(ServerBackendSessions, AnEndedSessionIsOpenedAgainAsAtTheStart) {
    MemoryStore store;
    store.AddUser(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"));
    InProcessServer server(store, LoginsOn());
    ASSERT_GT(server.Port(), 0);
    const int port = server.Port();
    const auto endSession = [port](ServerBackend& client) {
        ASSERT_EQ(RawPost(port, Method("Logout"), "", client.Token()).status, 200);
    };

    auto automatic = server.NewClient();
    ASSERT_TRUE(automatic->AutoLogin(QStringLiteral("nurse")));
    const QString before = automatic->Token();
    endSession(*automatic);
    EXPECT_FALSE(automatic->GetNewDatasetFilename().isEmpty()) << automatic->LastError().toStdString();
    EXPECT_NE(automatic->Token(), before);

    // The user does not log in again: the call fails, and the next call asks again (whether
    // to put the question to the user so soon is the handler's to decide); a call made from
    // within the handler is not asked about.
    auto declined = server.NewClient();
    ASSERT_TRUE(declined->Login(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22")));
    int asked = 0;
    int nestedFailed = 0;
    declined->SetSessionEndedHandler([&] {
        ++asked;
        nestedFailed += declined->GetNewDatasetFilename().isEmpty();
        return false;
    });
    endSession(*declined);
    EXPECT_TRUE(declined->GetNewDatasetFilename().isEmpty());
    EXPECT_EQ(declined->LastStatus(), 401);
    EXPECT_EQ(declined->LastError(), QStringLiteral("The server ended this session; log in again"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(nestedFailed, 1);
    EXPECT_FALSE(declined->QueryStudy(MakeStatement(Sql::StudyById, {QStringLiteral("S1")})).ok);
    EXPECT_EQ(asked, 2);

    // The user logs in again: the call goes on in the new session, and a later ending asks again.
    auto renewed = server.NewClient();
    ASSERT_TRUE(renewed->Login(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22")));
    asked = 0;
    renewed->SetSessionEndedHandler([&] {
        ++asked;
        return renewed->Login(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"));
    });
    for (int round = 1; round <= 2; ++round) {
        endSession(*renewed);
        EXPECT_FALSE(renewed->GetNewDatasetFilename().isEmpty()) << renewed->LastError().toStdString();
        EXPECT_EQ(asked, round);
    }
    // Logging out a session that has ended already asks nobody.
    endSession(*renewed);
    renewed->Logout();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(renewed->Token().isEmpty());
}

// 200 workstations behind one address, logged in at once, all keep working for a minute: the
// server ended the sessions of all but the last 64 of them within seconds. (They log in by
// name alone, which spares the test 200 password hashes; a password login makes the same
// session.)
TEST(ScintServerSessions, TwoHundredWorkstationsBehindOneAddressAllKeepTheirSessions) {
    const ServerUser nurse{QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"), 1, QStringLiteral("Nurse Nora")};
    ScintServerProcess server;
    ServerStartOptions options;
    options.usePassword = true;
    options.allowAutologin = true;
    options.users = {nurse};
    options.loginAs = nurse.name;
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();

    constexpr int kClients = 200;
    Refusals seen;
    std::mutex mutex;
    std::condition_variable allIn;
    int loggedIn = 0;
    std::vector<QString> failures(kClients);
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            auto client = server.NewClient();
            seen.Watch(*client);
            const bool in = client->AutoLogin(nurse.name);
            if (!in) failures[size_t(i)] = QStringLiteral("login: ") + client->LastError();
            {
                std::unique_lock lock(mutex);
                ++loggedIn;
                allIn.notify_all();
                allIn.wait_for(lock, milliseconds(kWaitMs), [&] { return loggedIn == kClients; });
            }
            if (!in) return;
            const auto end = steady_clock::now() + seconds(60);
            for (int round = 0; steady_clock::now() < end && failures[size_t(i)].isEmpty(); ++round) {
                const QString id = QStringLiteral("WS%1-%2").arg(i).arg(round);
                const bool ok =
                    !client->GetNewDatasetFilename().isEmpty() &&
                    client->ExecStudy(MakeStatement(Sql::StudyInsert, {id, QStringLiteral("Renogram"), QDate(2024, 3, 5),
                                                                        QStringLiteral("09:30"), QStringLiteral("P1"),
                                                                        QStringLiteral("Doe^J"), QDate(1950, 1, 2),
                                                                        QStringLiteral("F")})) &&
                    client->QueryStudy(MakeStatement(Sql::StudyById, {id})).rows.size() == 1;
                if (!ok) failures[size_t(i)] = client->LastError();
                else ++rounds;
                std::this_thread::sleep_for(milliseconds(200));  // a workstation's user between calls
            }
        });
    }
    for (auto& t : threads) t.join();
    int failed = 0;
    QString first;
    for (const QString& f : failures)
        if (!f.isEmpty() && ++failed == 1) first = f;
    EXPECT_EQ(failed, 0) << "first: " << first.toStdString();
    EXPECT_EQ(seen.unauthorized.load(), 0);
    EXPECT_GE(rounds.load(), kClients) << "every workstation worked";
    std::printf("200 workstations for 60 s: %d rounds of three requests\n", rounds.load());
}

}  // namespace
}  // namespace scint::test
