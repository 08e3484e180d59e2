// The workers' turns for what anyone can send. Logins whose password is checked and that are
// not of a name from where it logged in before hold only so many workers at once, the names the
// catalogue holds before the names it does not; anonymous sessions of one address take their
// turns as one user. Over the real queue, and through the server with a catalogue whose lookups
// and statements wait until the test lets them go.
#include "catalogue_fixture.h"
#include "frontroom.h"
#include "inprocess_server.h"
#include "loginlanes.h"
#include "serverdatabase.h"
#include "store/statements.h"
#include "raw_connection.h"
#include "server_fixture.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace scint::test {
namespace {

using namespace std::chrono;
using server::front::Connection;
using server::front::WorkQueue;
using Lane = WorkQueue::Lane;

WorkQueue::Sender Login(const std::string& address, Lane lane) {
    WorkQueue::Sender s = WorkQueue::OfAddress(address);
    s.sort = [lane](const std::string&, const std::string&) { return lane; };
    WorkQueue::Sort(&s, address, "{}");
    return s;
}

// Of the lane of unknown names at most its bound at the workers at once, each address in turn
// within it; requests of the open lane go meanwhile; a stopping server takes the rest whatever
// the bound.
TEST(WorkQueueLanes, TheLaneOfUnknownNamesHoldsOnlyItsBound) {
    WorkQueue q(2);
    std::vector<Connection> c(20);
    std::map<const Connection*, std::string> tag;
    std::map<const Connection*, WorkQueue::Sender> sender;
    size_t next = 0;
    const auto push = [&](const std::string& name, const WorkQueue::Sender& from) {
        Connection* x = &c[next++];
        tag[x] = name;
        sender[x] = from;
        q.Push(x, from);
    };
    for (int i = 0; i < 10; ++i) push("ghost" + std::to_string(i), Login("10.9.0." + std::to_string(i % 5), Lane::UnknownName));
    for (int i = 0; i < 3; ++i) push("user" + std::to_string(i), WorkQueue::OfSession("t" + std::to_string(i), "user"));

    std::vector<std::string> order;
    while (Connection* x = q.Pop()) order.push_back(tag[x]);
    EXPECT_EQ(order, (std::vector<std::string>{"ghost0", "user0", "ghost1", "user1", "user2"}));
    EXPECT_EQ(q.Checking(), 2u);
    EXPECT_FALSE(q.Ready());
    EXPECT_EQ(q.Size(), 8u);
    EXPECT_FALSE(q.Done(&c[10], sender[&c[10]], 1000)) << "an open request made room in the lane";

    // Each one done makes room for one more, each address in turn.
    for (const auto& [done, expected] : {std::pair{0, "ghost2"}, std::pair{1, "ghost3"}, std::pair{2, "ghost4"}}) {
        EXPECT_TRUE(q.Done(&c[size_t(done)], sender[&c[size_t(done)]], 1000)) << tag[&c[size_t(done)]];
        Connection* x = q.Pop();
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(tag[x], expected);
        EXPECT_EQ(q.Pop(), nullptr);
    }
    // An open request goes at once, whatever waits in the lane.
    push("user3", WorkQueue::OfSession("t3", "user"));
    ASSERT_TRUE(q.Ready());
    EXPECT_EQ(tag[q.Pop()], "user3");
    // Stopping: all the rest, the bound aside.
    std::vector<std::string> rest;
    while (Connection* x = q.PopAny()) rest.push_back(tag[x]);
    EXPECT_EQ(rest, (std::vector<std::string>{"ghost5", "ghost6", "ghost7", "ghost8", "ghost9"}));
    EXPECT_TRUE(q.Empty());
    EXPECT_FALSE(q.Ready());
}

// A name learned while its logins wait in the lane of unknown names (as the front sorts them
// again): they leave it for the open lane, each in its sender's turn there and in the order it
// came, without waiting for the lane's bound; the others keep their places, and the one at work
// still holds the bound until it is done.
TEST(WorkQueueLanes, LoginsOfANameLearnedLeaveTheLaneAtOnce) {
    WorkQueue q(1);
    std::vector<Connection> c(6);
    std::set<std::string> known;
    std::map<const Connection*, std::string> tag, address;
    std::map<const Connection*, WorkQueue::Sender> sender;
    const auto push = [&](Connection* x, const std::string& name, const std::string& from) {
        tag[x] = name;
        address[x] = from;
        WorkQueue::Sender& s = sender[x];
        s = WorkQueue::OfAddress(from);
        s.sort = [&known, name](const std::string&, const std::string&) {
            return known.count(name.substr(0, name.size() - 1)) ? Lane::Open : Lane::UnknownName;
        };
        WorkQueue::Sort(&s, from, "{}");
        q.Push(x, s);
    };
    push(&c[0], "ghost0", "10.9.0.1");
    push(&c[1], "nurse1", "10.9.0.9");
    push(&c[2], "ghost1", "10.9.0.2");
    push(&c[3], "nurse2", "10.9.0.9");
    push(&c[4], "ghost2", "10.9.0.1");
    push(&c[5], "nurse3", "10.9.0.8");
    ASSERT_EQ(q.Pop(), &c[0]);
    EXPECT_EQ(q.Pop(), nullptr) << "the lane holds its bound";

    known.insert("nurse");
    const size_t moved = q.Reopen([&](Connection* x) -> const WorkQueue::Sender* {
        WorkQueue::Sort(&sender[x], address[x], "{}");
        return sender[x].lane == Lane::Open ? &sender[x] : nullptr;
    });
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(q.Size(), 5u);
    std::vector<std::string> order;
    while (Connection* x = q.Pop()) order.push_back(tag[x]);
    EXPECT_EQ(order, (std::vector<std::string>{"nurse1", "nurse3", "nurse2"})) << "each address in turn, as any request";
    EXPECT_EQ(sender[&c[3]].session, WorkQueue::OfAddress("10.9.0.9").session);
    for (Connection* x : {&c[1], &c[3], &c[5]}) EXPECT_FALSE(q.Done(x, sender[x], 1000)) << tag[x];
    EXPECT_EQ(q.Checking(), 1u);
    EXPECT_EQ(q.Reopen([](Connection*) -> const WorkQueue::Sender* { return nullptr; }), 0u);

    // The lane's own, in their turns, once the one at work is done.
    EXPECT_TRUE(q.Done(&c[0], sender[&c[0]], 1000));
    EXPECT_EQ(tag[q.Pop()], "ghost1");
    EXPECT_TRUE(q.Done(&c[2], sender[&c[2]], 1000));
    EXPECT_EQ(tag[q.Pop()], "ghost2");
    EXPECT_TRUE(q.Empty());
}

// The turns by what each user's requests cost, simulated over the real queue with eight
// workers: sixteen users keep study lists of about 1 000 units queued (as a crowd of addresses
// with anonymous sessions does); once they hold every worker, a department's fifty workstations
// come, each asking something of 1 unit, the next once answered. A workstation waits for the
// next worker that comes free, never for the crowd's turns. Equal users share the workers
// evenly, and a user coming back after a pause gains nothing for it. Taken in turn by user
// alone, one turn in seventeen, a workstation waited for about a hundred lists.
TEST(WorkQueueLanes, AUserWhoseRequestsCostLittleGoesBeforeUsersWhoseRequestsCostMuch) {
    constexpr int kWorkers = 8, kHeavy = 16, kStations = 50;
    constexpr uint64_t kList = 1000, kAsk = 1;
    WorkQueue q;
    std::vector<Connection> c(kHeavy * 4 + kStations);
    struct Job {
        WorkQueue::Sender from;
        int owner = 0;  // 0..kHeavy-1: a heavy user; kHeavy + i: workstation i
        uint64_t since = 0, cost = 0;
    };
    std::map<Connection*, Job> jobs;
    std::mt19937 random(7);
    uint64_t now = 0, longest = 0, asked = 0, waited = 0;
    const auto push = [&](Connection* x, int owner) {
        Job& j = jobs[x];
        j.owner = owner;
        j.from = owner < kHeavy
                     ? WorkQueue::OfSession("h" + std::to_string(owner) + "." + std::to_string((x - c.data()) % 4),
                                            "heavy" + std::to_string(owner))
                     : WorkQueue::OfSession("w" + std::to_string(owner), "department");
        j.since = now;
        q.Push(x, j.from);
    };
    std::multimap<uint64_t, Connection*> atWork;  // by when each is done
    const auto fill = [&] {
        while (int(atWork.size()) < kWorkers && q.Ready()) {
            Connection* x = q.Pop();
            Job& j = jobs[x];
            if (j.owner >= kHeavy) {
                longest = std::max(longest, now - j.since);
                waited += now - j.since;
            }
            j.cost = j.owner < kHeavy ? kList - 50 + random() % 100 : kAsk;
            atWork.emplace(now + j.cost, x);
        }
    };
    std::vector<int> lists(kHeavy, 0);
    const auto run = [&](uint64_t until) {
        while (now < until) {
            const auto first = atWork.begin();
            now = first->first;
            Connection* x = first->second;
            atWork.erase(first);
            const Job j = jobs[x];
            q.Done(x, j.from, j.cost);
            if (j.owner < kHeavy) ++lists[size_t(j.owner)];
            else ++asked;
            push(x, j.owner);  // asks again at once
            fill();
        }
    };
    for (int h = 0; h < kHeavy; ++h)
        for (int k = 0; k < 4; ++k) push(&c[size_t(h * 4 + k)], h);
    fill();
    run(20 * kList);
    for (int i = 0; i < kStations; ++i) push(&c[size_t(kHeavy * 4 + i)], kHeavy + i);
    std::fill(lists.begin(), lists.end(), 0);
    run(200 * kList);
    std::printf("[ figures  ] 50 workstations beside 16 users' lists: %llu asks, the longest waited %.2f lists, "
                "%.3f lists on average\n",
                static_cast<unsigned long long>(asked), double(longest) / kList, double(waited) / double(asked) / kList);
    // A workstation waits for a worker to come free, about a list at most; never for the turns
    // of the crowd's hundreds of lists.
    EXPECT_LT(longest, 2 * kList) << "a workstation waited for the crowd's turns";
    EXPECT_LT(waited / asked, kList / 4);
    EXPECT_GT(asked, uint64_t(kStations) * 100);
    const auto [fewest, most] = std::minmax_element(lists.begin(), lists.end());
    EXPECT_LE(*most - *fewest, 2) << "equal users did not share evenly";

    // One user alone for a long while, then another: they take turns from then on.
    WorkQueue r;
    std::vector<Connection> d(3);
    const WorkQueue::Sender a = WorkQueue::OfSession("a", "alone"), b = WorkQueue::OfSession("b", "later");
    r.Push(&d[0], a);
    for (int i = 0; i < 1000; ++i) {
        Connection* x = r.Pop();
        r.Done(x, a, kList);
        r.Push(x, a);
    }
    r.Push(&d[1], b);
    r.Push(&d[2], b);
    int alone = 0;
    for (int i = 0; i < 4; ++i) {
        Connection* x = r.Pop();
        const WorkQueue::Sender& from = x == &d[0] ? a : b;
        alone += x == &d[0];
        r.Done(x, from, kList);
        r.Push(x, from);
    }
    EXPECT_EQ(alone, 2) << "the later user took the workers for the time it had not used";
}

// The database's attachments take their work in the same turns: one user's many queries (here
// twelve threads of one user, each asking again as soon as answered, on one attachment) keep
// another user's query waiting for the one at work, not for all of them. Before, the work was
// taken first come, first served: the eleven waiting went first. The count of the heavy user's
// queries answered meanwhile is read around the call, so a light thread the machine leaves
// waiting before or after it sees more of them; the least of several rounds is the one judged.
TEST(WorkQueueLanes, TheDatabaseTakesItsWorkInTheSameTurns) {
    QTemporaryDir dir;
    server::ServerDatabase database(cattest::FreshConnection(dir), 1);
    QString error;
    ASSERT_TRUE(database.Open(&error)) << error.toStdString();
    const Statement count = MakeStatement(Sql::StudyCountInterval, {QDate(2024, 1, 1), QDate(2024, 12, 31)});
    std::atomic<bool> stop{false};
    std::atomic<int> heavy{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
        threads.emplace_back([&, i] {
            const WorkQueue::Sender from = WorkQueue::OfSession("heavy" + std::to_string(i), "heavy");
            const WorkQueue::Serve serving(from);
            while (!stop) {
                EXPECT_TRUE(database.Query(count).ok);
                ++heavy;
            }
        });
    }
    QDeadlineTimer deadline(kWaitMs);
    while (heavy < 200 && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_GE(heavy.load(), 200);
    int least = INT_MAX;
    for (int round = 0; round < 10; ++round) {
        const WorkQueue::Sender light = WorkQueue::OfSession("light" + std::to_string(round), "light");
        const WorkQueue::Serve serving(light);
        const int before = heavy;
        EXPECT_TRUE(database.Query(count).ok);
        least = std::min(least, heavy - before);
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_LE(least, 3) << "the other user's query waited for that many of the heavy user's";
}

// ---- through the server ----

// A catalogue whose lookups of names starting with "ghost" wait until the test lets them go,
// one at a time; statements tagged "hold" keep their worker until the end, the others wait until
// the test lets them all go. Records the order of statements. Names compare as the catalogue's
// users table compares them (ServerLoginTurns.ANameSentWithTrailingSpaces...): trailing spaces
// ignored.
class Gates : public MemoryStore {
public:
    std::optional<server::UserRecord> FindUser(const QString& name, QString* error) override {
        if (name.startsWith(QLatin1String("ghost"))) {
            std::unique_lock lock(mutex_);
            ++ghosts_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return ended_ || letGo_ > 0; });
            if (!ended_) --letGo_;
        }
        QString compared = name;
        while (compared.endsWith(QLatin1Char(' '))) compared.chop(1);
        return MemoryStore::FindUser(compared, error);
    }
    // A users table that cannot be listed: names are learned from lookups alone.
    std::atomic<bool> listable{true};
    std::optional<QList<server::UserRecord>> ListUsers(QString* error) override {
        if (listable) return MemoryStore::ListUsers(error);
        *error = QStringLiteral("The users table cannot be listed now");
        return std::nullopt;
    }
    bool Exec(const Statement& st, QString*) override {
        std::unique_lock lock(mutex_);
        const bool hold = st.sql == QLatin1String("hold");
        ++statements_;
        if (!hold) order_.push_back(st.sql.toStdString());
        changed_.notify_all();
        changed_.wait(lock, [&] { return ended_ || (!hold && released_); });
        return true;
    }
    // Until n ghost lookups have started, or n statements.
    bool WaitForGhosts(int n) { return WaitFor([&] { return ghosts_ >= n; }); }
    bool WaitForStatements(int n) { return WaitFor([&] { return statements_ >= n; }); }
    int Ghosts() {
        std::lock_guard lock(mutex_);
        return ghosts_;
    }
    void LetGhostGo() {
        std::lock_guard lock(mutex_);
        ++letGo_;
        changed_.notify_all();
    }
    void ReleaseStatements() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    void End() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> Order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    template <class Pred>
    bool WaitFor(Pred done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, milliseconds(kWaitMs), done);
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int ghosts_ = 0, letGo_ = 0, statements_ = 0;
    bool released_ = false, ended_ = false;
    std::vector<std::string> order_;
};

// Lets every held worker go however the test ends, before the server stops.
struct Ending {
    Gates& store;
    ~Ending() { store.End(); }
};

std::string Post(const std::string& method, const std::string& body, const std::string& token = {}) {
    return "POST " + Method(method.c_str()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           (token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A request sent from the address and left to wait for its answer.
int Send(int port, const std::string& request, const std::string& from) {
    const int fd = Connect(port, from);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SendAll(fd, request));
    return fd;
}

std::string LoginBody(const std::string& name, const std::string& password) {
    return R"({"name":")" + name + R"(","password":")" + password + R"("})";
}

// The status and body of the one answer on the connection, once it has come.
std::pair<int, std::string> Answer(int fd) {
    const std::string got = ReadUntil(fd, "}");
    const std::vector<int> statuses = Statuses(got);
    const size_t body = got.find("\r\n\r\n");
    return {statuses.empty() ? 0 : statuses.front(), body == std::string::npos ? got : got.substr(body + 4)};
}

// Eight workers, two of them for checks of made-up names, and connections kept far longer than
// any test waits: a crowd's logins stay queued until the test lets them go.
server::ServerOptions CrowdedServer() {
    server::ServerOptions options;
    options.httpThreads = 8;
    options.usePassword = true;
    options.loginChecksAtOnce = 2;
    options.keepAliveSeconds = 600;
    options.headSeconds = 600;
    return options;
}

// Until the front holds n connections, the requests of all but `idle` of them whole and with
// the workers or queued for them.
void WaitQueued(InProcessServer& server, size_t n, size_t idle = 0) {
    QDeadlineTimer deadline(kWaitMs);
    const auto queued = [&] {
        const auto counts = server.Server().Connections();
        return counts.open == n && counts.waiting == idle;
    };
    while (!queued() && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(queued());
}

// Twenty logins of made-up names from twenty addresses: two of them held in their lookups, the
// rest queued behind them, so that the lane of names the server does not hold is full.
void SendCrowd(int port, Gates& store, InProcessServer& server, std::vector<int>* crowd) {
    for (int i = 0; i < 20; ++i)
        crowd->push_back(Send(port, Post("Login", LoginBody("ghost" + std::to_string(i), "guess")), "127.0.1." + std::to_string(i + 1)));
    ASSERT_TRUE(store.WaitForGhosts(2));
    WaitQueued(server, crowd->size());
}

// Twenty failed logins of made-up names from twenty addresses, their lookups held, beside the
// department behind one address: two of them hold workers, the rest wait; the department's
// calls go on, its first logins of three names and a name that logged in there before go at
// once. The crowd's refusals read as a known name's wrong password. Before, the crowd held all
// eight workers: nothing else was answered until its lookups ended.
TEST(ServerLoginTurns, ACrowdOfUnknownNamesHoldsTwoWorkersAndKeepsNoKnownNameOut) {
    Gates store;
    for (const char* name : {"nurse", "admin", "tech"}) store.AddUser(QString::fromLatin1(name), QStringLiteral("right pw"));
    InProcessServer server(store, CrowdedServer());
    const int port = server.Port();
    ASSERT_GT(port, 0);
    Ending ending{store};
    const std::string proxy = "127.0.0.1";

    std::vector<int> crowd;
    ASSERT_NO_FATAL_FAILURE(SendCrowd(port, store, server, &crowd));
    EXPECT_EQ(store.Ghosts(), 2) << "the crowd's logins held more workers than their bound";

    // The department's calls go on beside it.
    const int echo = Send(port, EchoRequest("still here"), proxy);
    EXPECT_EQ(Answer(echo), (std::pair<int, std::string>{200, R"({"result":["still here"]})"}));
    ::close(echo);

    // Three first logins through the proxy, and a name known there, go at once.
    std::vector<int> first;
    for (const char* name : {"nurse", "admin", "tech"}) first.push_back(Send(port, Post("Login", LoginBody(name, "right pw")), proxy));
    for (int fd : first) {
        EXPECT_EQ(Answer(fd).first, 200);
        ::close(fd);
    }
    const int again = Send(port, Post("Login", LoginBody("nurse", "right pw")), proxy);
    EXPECT_EQ(Answer(again).first, 200);
    ::close(again);
    EXPECT_EQ(store.Ghosts(), 2);

    // One of the crowd's done, the next of it takes its place; no more.
    store.LetGhostGo();
    ASSERT_TRUE(store.WaitForGhosts(3));
    WaitQueued(server, crowd.size(), 1);
    EXPECT_EQ(store.Ghosts(), 3);

    // Known or not, a wrong login reads the same.
    const auto refused = Answer(Send(port, Post("Login", LoginBody("admin", "guess")), "127.0.2.1"));
    for (int i = 0; i < 20; ++i) store.LetGhostGo();
    EXPECT_EQ(refused.first, 401);
    for (int fd : crowd) {
        EXPECT_EQ(Answer(fd), refused);
        ::close(fd);
    }
}

// The crowd above, and a name added to the catalogue while the server runs, by another program
// (scint-server adduser writes the users table beside the server): its first logins go in beside
// the crowd as those of a name known at the start do. Before, they took the lane of made-up
// names until one of them had been checked, each waiting there for its turn among the crowd's.
TEST(ServerLoginTurns, ANameAddedWhileTheServerRunsIsNotKeptBehindACrowd) {
    Gates store;
    store.AddUser(QStringLiteral("nurse"), QStringLiteral("right pw"));
    InProcessServer server(store, CrowdedServer());
    const int port = server.Port();
    ASSERT_GT(port, 0);
    Ending ending{store};

    std::vector<int> crowd;
    ASSERT_NO_FATAL_FAILURE(SendCrowd(port, store, server, &crowd));

    store.AddUser(QStringLiteral("newcomer"), QStringLiteral("new pw"));
    std::vector<int> first;
    for (int i = 0; i < 5; ++i) first.push_back(Send(port, Post("Login", LoginBody("newcomer", "new pw")), "127.0.0.1"));
    for (int fd : first) {
        EXPECT_EQ(Answer(fd).first, 200);
        ::close(fd);
    }
    EXPECT_EQ(store.Ghosts(), 2) << "the crowd's turns came first";
    for (int i = 0; i < 20; ++i) store.LetGhostGo();
    for (int fd : crowd) {
        EXPECT_EQ(Answer(fd).first, 401);
        ::close(fd);
    }
}

// A name sent with trailing spaces ("ws "), as a workstation keeps it once its user typed it so,
// is the name the catalogue logs in (its comparison ignores trailing spaces, and nothing else),
// and takes that name's lane: its first logins go in beside the crowd as those of the name sent
// as it stands do. A leading blank or a tab makes another name, of the lane of names not held.
// Before, the lane was chosen by the name as sent: each such login waited behind the crowd.
TEST(ServerLoginTurns, ANameSentWithTrailingSpacesTakesTheLaneOfTheNameItLogsIn) {
    // What the catalogue's users table takes for the name.
    QTemporaryDir dir;
    server::ServerDatabase database(cattest::FreshConnection(dir), 1);
    QString error;
    ASSERT_TRUE(database.Open(&error)) << error.toStdString();
    server::UserWrite add;
    add.row.name = QStringLiteral("ws");
    add.row.hash = QStringLiteral("x");
    ASSERT_TRUE(database.WriteUsers({add}, &error)) << error.toStdString();
    struct Case {
        QString sent;
        bool loggedIn;
    };
    const Case cases[] = {{"ws", true}, {"ws ", true}, {"ws   ", true}, {" ws", false}, {"ws\t", false}, {"ws \t", false}};
    server::LoginLanes lanes;
    lanes.SetNames({QStringLiteral("ws")});
    for (const Case& k : cases) {
        SCOPED_TRACE("\"" + k.sent.toStdString() + "\"");
        const auto user = database.FindUser(k.sent, &error);
        ASSERT_TRUE(user || error.isEmpty()) << error.toStdString();
        EXPECT_EQ(user.has_value(), k.loggedIn);
        const QByteArray body = QJsonDocument(QJsonObject{{"name", k.sent}, {"password", "pw"}}).toJson();
        EXPECT_EQ(lanes.LaneOf(body.toStdString()), k.loggedIn ? Lane::Open : Lane::UnknownName);
    }
    // A name learned from a lookup of it sent so.
    server::LoginLanes learned;
    EXPECT_TRUE(learned.Found(QStringLiteral("ws  "), true));
    EXPECT_EQ(learned.LaneOf(LoginBody("ws", "pw")), Lane::Open);

    // Through the server, beside a crowd that holds the lane.
    Gates store;
    store.AddUser(QStringLiteral("ws"), QStringLiteral("right pw"));
    InProcessServer server(store, CrowdedServer());
    const int port = server.Port();
    ASSERT_GT(port, 0);
    Ending ending{store};
    std::vector<int> crowd;
    ASSERT_NO_FATAL_FAILURE(SendCrowd(port, store, server, &crowd));
    std::vector<int> first;
    for (int i = 0; i < 3; ++i) first.push_back(Send(port, Post("Login", LoginBody("ws ", "right pw")), "127.0.0.1"));
    for (int fd : first) {
        EXPECT_EQ(Answer(fd).first, 200);
        ::close(fd);
    }
    EXPECT_EQ(store.Ghosts(), 2) << "the crowd's turns came first";
    for (int i = 0; i < 20; ++i) store.LetGhostGo();
    for (int fd : crowd) {
        EXPECT_EQ(Answer(fd).first, 401);
        ::close(fd);
    }
}

// A name the server learns of by a login's own lookup (here the users table cannot be listed,
// so no read of it tells): once that lookup finds it, the name's other logins waiting in the
// lane of made-up names leave it, and go in while the crowd's checks hold the lane. Before, each
// waited there for its own turn, behind every address of the crowd.
TEST(ServerLoginTurns, ALookupThatFindsANameTakesItsWaitingLoginsOutOfTheLane) {
    Gates store;
    store.listable = false;
    store.AddUser(QStringLiteral("nurse"), QStringLiteral("right pw"));
    InProcessServer server(store, CrowdedServer());
    const int port = server.Port();
    ASSERT_GT(port, 0);
    Ending ending{store};
    const auto ghost = [&](int i) {
        return Send(port, Post("Login", LoginBody("ghost" + std::to_string(i), "guess")), "127.0.1." + std::to_string(i + 1));
    };

    // Two of the crowd at the lane's two workers; the nurse's logins behind them, then two more
    // of the crowd.
    std::vector<int> crowd{ghost(0), ghost(1)};
    ASSERT_TRUE(store.WaitForGhosts(2));
    std::vector<int> nurse;
    for (int i = 0; i < 5; ++i) {
        nurse.push_back(Send(port, Post("Login", LoginBody("nurse", "right pw")), "127.0.0.1"));
        WaitQueued(server, crowd.size() + nurse.size());
    }
    for (int i = 2; i < 4; ++i) {
        crowd.push_back(ghost(i));
        WaitQueued(server, crowd.size() + nurse.size());
    }
    // One of the crowd done: the lane's next turn is the nurse's first login, whose lookup finds
    // the name.
    store.LetGhostGo();
    for (int fd : nurse) {
        EXPECT_EQ(Answer(fd).first, 200);
        ::close(fd);
    }
    EXPECT_LE(store.Ghosts(), 3) << "the crowd's turns came first";
    for (int i = 0; i < 4; ++i) store.LetGhostGo();
    for (int fd : crowd) {
        EXPECT_EQ(Answer(fd).first, 401);
        ::close(fd);
    }
}

// Logins of made-up names have the users table read again, but only so often, however many
// come: at most once per the server's interval, and never for more than a tenth of the time
// (here a table whose reading takes 100 ms is read at most once a second). 60 failed logins
// from 30 addresses sent together, then the reads are counted against the time they took.
TEST(ServerLoginTurns, MadeUpNamesHaveTheUsersTableReadOnlyNowAndThen) {
    class Counting : public MemoryStore {
    public:
        explicit Counting(milliseconds cost) : cost_(cost) {}
        std::optional<QList<server::UserRecord>> ListUsers(QString* error) override {
            ++reads;
            std::this_thread::sleep_for(cost_);
            return MemoryStore::ListUsers(error);
        }
        std::atomic<int> reads{0};

    private:
        milliseconds cost_;
    };
    struct Case {
        const char* name;
        milliseconds every, cost, spacing;
    };
    for (const Case& k : {Case{"a table read at once", milliseconds(1000), milliseconds(0), milliseconds(1000)},
                          Case{"a slow table", milliseconds(10), milliseconds(100), milliseconds(1000)}}) {
        SCOPED_TRACE(k.name);
        Counting store(k.cost);
        server::ServerOptions options;
        options.usePassword = true;
        options.loginChecksAtOnce = 2;
        options.namesReadEvery = k.every;
        QElapsedTimer clock;
        clock.start();
        InProcessServer server(store, options);
        const int port = server.Port();
        ASSERT_GT(port, 0);
        EXPECT_EQ(store.reads.load(), 1) << "the start reads it";
        std::vector<int> crowd;
        for (int i = 0; i < 60; ++i)
            crowd.push_back(Send(port, Post("Login", LoginBody("ghost" + std::to_string(i), "guess")),
                                 "127.0.1." + std::to_string(i % 30 + 1)));
        for (int fd : crowd) {
            EXPECT_EQ(Answer(fd).first, 401);
            ::close(fd);
        }
        QDeadlineTimer deadline(kWaitMs);
        while (store.reads < 2 && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(10));
        EXPECT_GE(store.reads.load(), 2) << "no made-up name had the table read again";
        const int reads = store.reads;
        const qint64 elapsed = clock.elapsed();
        std::printf("[ figures  ] %s: 60 made-up names in %lld ms, the users table read %d times\n", k.name,
                    static_cast<long long>(elapsed), reads);
        EXPECT_LE(reads, 2 + elapsed / k.spacing.count());
    }
}

// A login is taken only at the target workstations send it to: another spelling of it (which
// the router would take too) would pass by the lanes of logins.
TEST(ServerLoginTurns, ALoginIsTakenOnlyAtItsOwnTarget) {
    MemoryStore store;
    store.AddUser(QStringLiteral("nurse"), QStringLiteral("right pw"));
    server::ServerOptions options;
    options.usePassword = true;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const QByteArray body = QByteArray::fromStdString(LoginBody("nurse", "right pw"));
    EXPECT_EQ(RawPost(server.Port(), Method("Login"), body).status, 200);
    for (const std::string& target : {Method("Logi%6E"), Method("Login") + "?x=1", Method("%4Cogin")})
        EXPECT_EQ(RawPost(server.Port(), target, body).status, 404) << target;
    // No login needs more than a name and a password, with a session or without.
    auto client = server.NewClient();
    ASSERT_TRUE(client->Login(QStringLiteral("nurse"), QStringLiteral("right pw")));
    EXPECT_EQ(RawPost(server.Port(), Method("Login"), body + QByteArray(5000, ' '), client->Token()).status, 413);
    EXPECT_EQ(RawPost(server.Port(), Method("Login"), body + QByteArray(100, ' '), client->Token()).status, 200);
}

// With logins off, the sessions opened from one address take their turns as one user, each
// session in turn within it: a workstation's request behind four addresses' twenty sessions goes
// fifth. Before, each anonymous session was a user of its own: it went twenty-first.
TEST(ServerLoginTurns, AnonymousSessionsOfOneAddressTakeTheirTurnsAsOneUser) {
    Gates store;
    server::ServerOptions options;
    options.httpThreads = 8;
    options.keepAliveSeconds = 600;
    options.headSeconds = 600;
    options.isFixedStatement = [](const QString&) { return true; };
    InProcessServer server(store, options);
    const int port = server.Port();
    ASSERT_GT(port, 0);
    Ending ending{store};
    const auto open = [&](const std::string& from) {
        const int fd = Send(port, Post("OpenSession", ""), from);
        const auto [status, body] = Answer(fd);
        ::close(fd);
        EXPECT_EQ(status, 200) << body;
        return body.size() > 32 ? body.substr(body.find("[\"") + 2, 32) : std::string();
    };
    const std::string blocker = open("127.0.0.9"), light = open("127.0.0.3");
    std::vector<std::pair<std::string, std::string>> crowd;  // tag, token
    for (int a = 0; a < 4; ++a)
        for (int s = 0; s < 5; ++s) crowd.emplace_back("crowd " + std::to_string(a) + "." + std::to_string(s), open("127.0.1." + std::to_string(a + 1)));
    WaitQueued(server, 0);

    std::vector<int> fds;
    const auto exec = [&](const std::string& tag, const std::string& token) {
        fds.push_back(Send(port, Post("ExecStudySQL", StatementBody(Statement{QString::fromStdString(tag), {}}).toStdString(), token), {}));
    };
    for (int i = 0; i < 7; ++i) exec("hold", blocker);
    exec("gate", blocker);
    ASSERT_TRUE(store.WaitForStatements(8));
    for (int round = 0; round < 2; ++round)
        for (const auto& [tag, token] : crowd) {
            exec(tag + " " + std::to_string(round), token);
            WaitQueued(server, fds.size());
        }
    exec("light", light);
    WaitQueued(server, fds.size());
    store.ReleaseStatements();
    ASSERT_TRUE(store.WaitForStatements(int(fds.size())));
    const std::vector<std::string> order = store.Order();
    ASSERT_EQ(order.size(), 2 + 2 * crowd.size());
    const auto light_at = std::find(order.begin(), order.end(), "light") - order.begin();
    EXPECT_EQ(light_at, 5) << "behind the sessions of four addresses";
    // Within an address, each of its sessions in turn: its first five are of five sessions.
    for (int a = 0; a < 4; ++a) {
        const std::string address = "crowd " + std::to_string(a) + ".";
        std::set<std::string> sessions;
        int taken = 0;
        for (const std::string& tag : order)
            if (tag.rfind(address, 0) == 0 && ++taken <= 5) sessions.insert(tag.substr(0, address.size() + 1));
        EXPECT_EQ(sessions.size(), 5u) << address;
    }
    store.End();
    for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace scint::test
