// What the server's front holds for its callers is bounded for sessions as for callers without
// one: the replies waiting for their clients, the bodies waiting for a worker, a session's
// share of the large bodies (each ended as soon as it falls behind the least pace), the heads
// and bodies of callers without a session; and with logins off a session is paced per address
// as a login is.
#include "inprocess_server.h"
#include "raw_connection.h"
#include "server_fixture.h"
#include "store/statements.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "testutil.h"

namespace scint::test {
namespace {

using namespace std::chrono;

const std::string kEchoHead = "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/json\r\n";

std::string OpenSession(InProcessServer& server) {
    auto client = server.NewClient();
    EXPECT_TRUE(client->OpenSession()) << client->LastError().toStdString();
    return client->Token().toStdString();
}

// A head announcing a body of `size` for the session, asking to be told it may send it.
std::string BodyHead(const std::string& token, size_t size) {
    return kEchoHead + "Authorization: Bearer " + token + "\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(size) + "\r\n\r\n";
}

// The statuses the server answers the head with (a 100 Continue, or its refusal), and the
// refusal's text.
std::string Asked(int fd, const std::string& head) {
    EXPECT_TRUE(SendAll(fd, head));
    return ReadUntil(fd, "\r\n\r\n");
}

// A store whose queries answer 12 MB each, and count their calls.
class LargeAnswers : public MemoryStore {
public:
    ResultSet Query(const Statement&) override {
        ResultSet rs;
        rs.columns = {QStringLiteral("text")};
        const QString row(1000, QLatin1Char('r'));
        for (int i = 0; i < 12000; ++i) rs.rows.append(QVariantList{row});
        ++calls;
        return rs;
    }
    std::atomic<int> calls{0};
};

// A connection that asks for the rows and then reads nothing (its socket takes a few kB).
int AskAndReadNothing(int port, const std::string& token) {
    const QByteArray query = StatementBody(Statement{QStringLiteral("select text from anything"), {}});
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    EXPECT_TRUE(SendAll(fd, "POST /datasnap/provider/StudyProvider HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nAuthorization: Bearer " +
                                token + "\r\nContent-Length: " + std::to_string(query.size()) + "\r\n\r\n" +
                                query.toStdString()));
    return fd;
}

// Whether the whole reply comes when the client reads at last (a reply given up ends early).
bool WholeReply(int fd) { return ReadUntil(fd, "]]}").find("]]}") != std::string::npos; }

// Replies of 12 MB to sessions whose clients read none of them (the system's socket buffers
// take a few MB of each), beyond a bound of 30 MB for all: given up, those of the session
// holding most first, its oldest first; the other session's, though older, is kept. Before,
// only the replies of callers without a session were bounded: one account's connections that
// read nothing took the server past a gigabyte, for two minutes.
TEST(ScintServerBudgets, RepliesWaitingForSessionsAreBoundedTheSessionHoldingMostFirst) {
    LargeAnswers store;
    server::ServerOptions options;
    options.replyBytes = 30 * 1024 * 1024;
    options.isFixedStatement = [](const QString&) { return true; };
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const std::string many = OpenSession(server), few = OpenSession(server);
    // One after another: each reply formed and back with the front before the next is asked.
    std::vector<int> fds;
    const auto ask = [&](const std::string& token) {
        fds.push_back(AskAndReadNothing(server.Port(), token));
        QDeadlineTimer deadline(kWaitMs);
        const auto back = [&] {
            const auto counts = server.Server().Connections();
            return store.calls == int(fds.size()) && counts.waiting == counts.open;
        };
        while (!back() && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(5));
        EXPECT_TRUE(back());
    };
    ask(few);
    for (int i = 0; i < 4; ++i) ask(many);
    EXPECT_LE(server.Server().Connections().replies, size_t(30) * 1024 * 1024);
    std::vector<bool> whole;
    for (int fd : fds) {
        whole.push_back(WholeReply(fd));
        ::close(fd);
    }
    EXPECT_TRUE(whole[0]) << "the other session's reply was given up";
    EXPECT_FALSE(whole[1]) << "the oldest reply of the session holding most was kept";
    EXPECT_TRUE(whole[4]) << "the newest reply was given up";
    for (size_t i = 2; i < 4; ++i) EXPECT_TRUE(!whole[i] || whole[i + 1]) << "a newer reply went before an older one";
}

// While the workers are busy, requests wait whole for one, and their bodies with them: a body
// counts against the bodies of sessions until a worker takes it (here three of 4 MB against a
// bound of 12 MB), so a fourth is refused before any of it is read, and told when to come back.
// Before, the front gave a body's share back when it queued the request: while the workers
// were busy, a session's bodies were held without bound.
TEST(ScintServerBudgets, ABodyCountsUntilAWorkerTakesIt) {
    class Stalled : public MemoryStore {
    public:
        bool Exec(const Statement&, QString*) override {
            std::unique_lock lock(mutex);
            ++held;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            return true;
        }
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    } store;
    server::ServerOptions options;
    options.httpThreads = 8;
    const size_t size = 4 * 1024 * 1024;
    options.largeBodyBytes = 3 * size;
    options.isFixedStatement = [](const QString&) { return true; };
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const std::string token = OpenSession(server);
    // Every worker waits in the catalogue.
    std::vector<std::thread> busy;
    for (int i = 0; i < 8; ++i)
        busy.emplace_back([&] { RawPost(server.Port(), Method("ExecStudySQL"), StatementBody(Statement{QStringLiteral("x"), {}})); });
    {
        std::unique_lock lock(store.mutex);
        ASSERT_TRUE(store.changed.wait_for(lock, milliseconds(kWaitMs), [&] { return store.held == 8; }));
    }
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(Connect(server.Port()));
        EXPECT_EQ(Statuses(Asked(queued.back(), BodyHead(token, size))), std::vector<int>{100});
        ASSERT_TRUE(SendAll(queued.back(), std::string(size, 'x')));
    }
    // All three whole and waiting for a worker, beside the eight the workers run.
    const auto queuedWhole = [&] {
        const auto counts = server.Server().Connections();
        return counts.open == 11 && counts.waiting == 0;
    };
    QDeadlineTimer deadline(kWaitMs);
    while (!queuedWhole() && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(queuedWhole());
    const int fourth = Connect(server.Port());
    std::string answer = Asked(fourth, BodyHead(token, size));
    answer += ReadToEnd(fourth);
    EXPECT_EQ(Statuses(answer), std::vector<int>{503}) << answer;
    EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
    ::close(fourth);
    {
        std::lock_guard lock(store.mutex);
        store.released = true;
    }
    store.changed.notify_all();
    for (auto& t : busy) t.join();
    for (int fd : queued) {
        EXPECT_EQ(Statuses(ReadUntil(fd, "\"}")), std::vector<int>{413});  // the echo's text is too long
        ::close(fd);
    }
}

// One session's share of the bodies of sessions is capped: its third body of 4 MB is refused
// (with when to come back) while another session's is taken. Before, one session could take
// the whole budget and refuse every other workstation's saves.
TEST(ScintServerBudgets, OneSessionsShareOfLargeBodiesIsCapped) {
    MemoryStore store;
    server::ServerOptions options;
    const size_t size = 4 * 1024 * 1024;
    options.largeBodyBytes = 3 * size;
    options.largeBodyBytesPerSession = 2 * size;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const std::string one = OpenSession(server), other = OpenSession(server);
    std::vector<int> fds;
    struct Case {
        const std::string* token;
        int status;
    };
    for (const Case& c : {Case{&one, 100}, Case{&one, 100}, Case{&one, 503}, Case{&other, 100}}) {
        fds.push_back(Connect(server.Port()));
        const std::string answer = Asked(fds.back(), BodyHead(*c.token, size));
        EXPECT_EQ(Statuses(answer), std::vector<int>{c.status}) << fds.size() << ": " << answer;
        if (c.status == 503) {
            EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
        }
    }
    for (int fd : fds) ::close(fd);
}

// A workstation whose save comes while the bodies of sessions are all taken is refused before
// any of its body is read, told when to come back, waits that long and sends it again: the
// save is stored once room comes back. The refusal must reach it although it may be sending its
// body still: closed at once, the connection was reset under it on a loaded machine, and the
// save failed without ever reading when to come back.
TEST(ScintServerBudgets, ASaveRefusedForWantOfRoomIsStoredAfterTheWait) {
    class Providers : public MemoryStore {
    public:
        bool HasProvider(const QString&) const override { return true; }
        int ApplyUpdates(const QString&, const QList<RowChange>& changes, QString*) override {
            applied += int(changes.size());
            return 0;
        }
        std::atomic<int> applied{0};
    } store;
    server::ServerOptions options;
    const size_t size = 4 * 1024 * 1024;
    options.largeBodyBytes = size;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const int holder = Connect(server.Port());
    EXPECT_EQ(Statuses(Asked(holder, BodyHead(OpenSession(server), size))), std::vector<int>{100});

    auto workstation = server.NewClient();
    ASSERT_TRUE(workstation->OpenSession());
    std::mutex mutex;
    std::condition_variable refused;
    bool told = false;
    workstation->SetReplyObserver([&](int status, const QByteArray&) {
        if (status != 503) return;
        std::lock_guard lock(mutex);
        told = true;
        refused.notify_all();
    });
    RowChange insert;
    insert.values.insert(col::PaletteName, QStringLiteral("large"));
    insert.values.insert(col::PaletteMap, QByteArray(1024 * 1024, 'm'));
    int errors = -1;
    std::thread save([&] { errors = workstation->ApplyUpdates(kPaletteProvider, {insert}); });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(refused.wait_for(lock, milliseconds(kWaitMs), [&] { return told; }));
    }
    ::close(holder);  // its share comes back
    save.join();
    EXPECT_EQ(errors, 0) << workstation->LastError().toStdString();
    EXPECT_EQ(store.applied.load(), 1);
}

// A large body is ended as soon as it falls behind the least pace after the head's time, so an
// announced body that never comes holds its share for moments. Before, it was judged only at
// its final deadline (the head's time and its length at that pace: here, 60 MB at 64 kB/s,
// a quarter of an hour), and a few such heads refused every other save meanwhile. A body that
// keeps the pace is read whole.
TEST(ScintServerBudgets, ALargeBodyBehindTheLeastPaceIsEndedAtOnce) {
    MemoryStore store;
    server::ServerOptions options;
    options.headSeconds = 1;
    options.bodyPace = 64 * 1024;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const std::string token = OpenSession(server);
    const int stalled = Connect(server.Port());
    EXPECT_EQ(Statuses(Asked(stalled, BodyHead(token, 60 * 1024 * 1024))), std::vector<int>{100});
    const std::string ended = ReadToEnd(stalled);
    ::close(stalled);
    EXPECT_EQ(Statuses(ended), std::vector<int>{408}) << ended;

    const int steady = Connect(server.Port());
    EXPECT_EQ(Statuses(Asked(steady, BodyHead(token, 100 * 1024))), std::vector<int>{100});
    ASSERT_TRUE(SendAll(steady, std::string(100 * 1024, 'x')));
    EXPECT_EQ(Statuses(ReadUntil(steady, "\"}")), std::vector<int>{413});  // read whole: the echo's text is too long
    ::close(steady);
}

// Callers without a session hold at most a few kilobytes of a request each for free; beyond,
// their heads and bodies share one bound in all (here 256 kB), so a crowd sending the largest
// heads is refused (with when to come back) once the bound is met, while small requests, and
// those of sessions, are answered. Before, 8 000 such callers made the server hold over a
// gigabyte.
TEST(ScintServerBudgets, HeadsAndBodiesWithoutASessionAreBoundedInAll) {
    MemoryStore store;
    server::ServerOptions options;
    options.requestBytes = 256 * 1024;
    options.keepAliveSeconds = 600;
    options.headSeconds = 600;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const std::string token = OpenSession(server);
    const std::string padded = kEchoHead + "X-Padding: " + std::string(40 * 1024, 'x');
    std::vector<int> crowd;
    for (int i = 0; i < 16; ++i) {
        crowd.push_back(Connect(server.Port()));
        ASSERT_TRUE(SendAll(crowd.back(), padded));
    }
    // Those refused have an answer to read; the others' heads are still under way.
    const auto answered = [&] {
        int n = 0;
        for (int fd : crowd) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) ++n;
        }
        return n;
    };
    QDeadlineTimer deadline(kWaitMs);
    while (answered() < 8 && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(10));
    int refused = 0;
    for (int fd : crowd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) continue;
        const std::string answer = ReadToEnd(fd);
        EXPECT_EQ(Statuses(answer), std::vector<int>{503}) << answer;
        EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
        ++refused;
    }
    EXPECT_GE(refused, 8);
    EXPECT_LE(server.Server().Connections().requests, size_t(256) * 1024);
    EXPECT_EQ(RawPost(server.Port(), Method("EchoString"), "small").body, QByteArray(R"({"result":["small"]})"));
    EXPECT_EQ(RawPost(server.Port(), Method("EchoString"), "mine", QString::fromStdString(token)).body,
              QByteArray(R"({"result":["mine"]})"));
    for (int fd : crowd) ::close(fd);
}

// With logins on, a caller without a session can ask for nothing that needs more than a few
// kilobytes (a login's name and password): a larger body is refused before it is read.
TEST(ScintServerBudgets, WithLoginsOnBodiesWithoutASessionAreSmall) {
    MemoryStore store;
    server::ServerOptions options;
    options.usePassword = true;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const Raw refused = RawPost(server.Port(), Method("EchoString"), QByteArray(5 * 1024, 'x'));
    EXPECT_TRUE(refused.status == 413 || refused.status == 0) << refused.status;
    if (refused.status == 413) {
        EXPECT_TRUE(refused.body.contains("Request too large")) << refused.body.toStdString();
    }
    EXPECT_EQ(RawPost(server.Port(), Method("EchoString"), "ping").status, 200);
}

// With logins off anyone may open a session, and the front keeps room and bodies for
// sessions: opening them is paced per address as logins are, a caller over the pace told when
// to come back; another address is not held up. Before, one address could open them as fast
// as it asked.
TEST(ScintServerBudgets, WithLoginsOffSessionsArePacedPerAddress) {
    MemoryStore store;
    server::ServerOptions options;
    options.logins.loginBurst = 2;
    options.logins.loginsPerSecond = 0.01;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const std::string open = "POST /datasnap/rest/TServerMethods1/OpenSession HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const auto ask = [&](const std::string& from) {
        const int fd = Connect(server.Port(), from);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(SendAll(fd, open));
        const std::string answer = ReadToEnd(fd);
        ::close(fd);
        return answer;
    };
    EXPECT_EQ(Statuses(ask("127.0.0.2")), std::vector<int>{200});
    EXPECT_EQ(Statuses(ask("127.0.0.2")), std::vector<int>{200});
    const std::string paced = ask("127.0.0.2");
    EXPECT_EQ(Statuses(paced), std::vector<int>{503}) << paced;
    EXPECT_NE(paced.find("Retry-After: "), std::string::npos) << paced;
    EXPECT_EQ(Statuses(ask("127.0.0.3")), std::vector<int>{200});
}

}  // namespace
}  // namespace scint::test
