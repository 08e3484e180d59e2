// A few slow or idle connections must not stop the catalogue: a connection holds a worker of
// the server only while its request runs, a request head has a deadline of its own, and the
// connections of one address are bounded far above a department's proxy, the idlest closed
// first.
#include "held_connections.h"
#include "inprocess_server.h"
#include "raw_connection.h"
#include "server_fixture.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "testutil.h"

namespace scint::test {
namespace {

using namespace std::chrono;

// The pool of eight workers, and twice as many connections of each kind that are no real
// request: dripping heads, silent connections, and keep-alive clients that wait between their
// pings. When a connection held a worker while it waited for (the rest of) a request, the
// dripping ones alone held them all, for ever: a real client got no answer at all.
TEST(ScintServerFront, HeldConnectionsLeaveTheWorkersToRealRequests) {
    ScintServerProcess server;
    ServerStartOptions options;
    options.httpThreads = 8;
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    HeldConnections holders(server.Port(), {SilentConnections(16), DrippingHeads(16, milliseconds(300))});
    QDeadlineTimer deadline(kWaitMs);
    while (!holders.AllStarted() && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_TRUE(holders.AllStarted());

    std::atomic<bool> stop{false};
    std::atomic<int> pings{0}, lost{0};
    std::vector<std::thread> pingers;
    for (int i = 0; i < 16; ++i) {
        pingers.emplace_back([&] {
            auto client = server.NewClient();
            while (!stop) {
                if (client->EchoString(QStringLiteral("ping")) == QLatin1String("ping")) ++pings;
                else ++lost;
                std::this_thread::sleep_for(milliseconds(500));
            }
        });
    }
    auto real = server.NewClient();
    EXPECT_EQ(real->EchoString(QStringLiteral("real")), QStringLiteral("real")) << real->LastError().toStdString();
    EXPECT_FALSE(real->GetNewDatasetFilename().isEmpty()) << real->LastError().toStdString();
    stop = true;
    for (auto& t : pingers) t.join();
    EXPECT_GT(pings.load(), 0);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(holders.Total().whole, 0);
}

// A head is cut off when it has not come whole within its deadline, however steadily its bytes
// come (each read waited 30 s before: a byte every 100 ms held its worker for ever); the
// refusal says why. A connection that sends nothing is closed after the keep-alive time.
TEST(ScintServerFront, AHeadSentAByteAtATimeIsCutOff) {
    MemoryStore store;
    server::ServerOptions options;
    options.headSeconds = 1;
    options.keepAliveSeconds = 1;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const int dripping = Connect(server.Port());
    const int silent = Connect(server.Port());
    ASSERT_GE(dripping, 0);
    ASSERT_GE(silent, 0);
    const std::string head = "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "X-Padding: " + std::string(2000, 'x') + "\r\n\r\n";
    std::string answer;
    size_t sent = 0;
    while (sent < head.size()) {
        if (::send(dripping, head.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
        ++sent;
        pollfd p{dripping, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            answer = ReadToEnd(dripping);
            break;
        }
    }
    EXPECT_LT(sent, head.size()) << "the whole head went through a byte at a time";
    EXPECT_NE(answer.find("HTTP/1.1 408"), std::string::npos) << answer;
    EXPECT_NE(answer.find("{\"error\":\"Request not received in time\"}"), std::string::npos) << answer;
    EXPECT_EQ(ReadToEnd(silent), "");
    ::close(dripping);
    ::close(silent);
    // A request sent whole is answered as always.
    EXPECT_EQ(RawPost(server.Port(), Method("EchoString"), "still here").body, QByteArray(R"({"result":["still here"]})"));
}

// A connection from the address that has sent its request and waits for the next.
int Answered(int port, const std::string& request, const std::string& from = {}) {
    const int fd = Connect(port, from);
    if (fd >= 0 && (!SendAll(fd, request) || ReadUntil(fd, "\"]}").find("\"]}") == std::string::npos)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection from the address amid a request head.
int Dripping(int port, const std::string& from = {}) {
    const int fd = Connect(port, from);
    if (fd >= 0 && !SendAll(fd, "POST /data")) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Until the server holds n connections, none with a worker (the ones answered are back with
// the front, waiting from now on).
void WaitForOpen(InProcessServer& server, size_t n) {
    QDeadlineTimer deadline(kWaitMs);
    const auto held = [&] {
        const auto counts = server.Server().Connections();
        return counts.open == n && counts.waiting == n;
    };
    while (!held() && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(held()) << server.Server().Connections().open << " open";
}

// Of the connections, the index of the first the server has closed, waiting for one; -1 when
// none closed within the tests' bound.
int FirstClosed(const std::vector<int>& fds) {
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        for (size_t i = 0; i < fds.size(); ++i)
            if (ClosedNow(fds[i])) return int(i);
        std::this_thread::sleep_for(milliseconds(10));
    }
    return -1;
}

// The token of an anonymous session opened from the address (logins off).
std::string OpenSessionFrom(int port, const std::string& from) {
    const int fd = Connect(port, from);
    const std::string answer = fd >= 0 && SendAll(fd, "POST /datasnap/rest/TServerMethods1/OpenSession HTTP/1.1\r\n"
                                                      "Host: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                                      "Content-Length: 0\r\n\r\n")
                                   ? ReadUntil(fd, "\"]}")
                                   : std::string();
    if (fd >= 0) ::close(fd);
    const size_t at = answer.find("[\"");
    EXPECT_NE(at, std::string::npos) << answer;
    return at == std::string::npos ? std::string() : answer.substr(at + 2, 32);
}

// A server whose deadlines pass after the test, with the bounds a test sets, and a session's
// token on it.
struct PatientServer {
    explicit PatientServer(server::ServerOptions options) : server(store, Patient(options)), port(server.Port()) {
        auto client = server.NewClient();
        EXPECT_TRUE(client->OpenSession()) << client->LastError().toStdString();
        token = client->Token().toStdString();
        client.reset();
        WaitForOpen(server, 0);
    }
    static server::ServerOptions Patient(server::ServerOptions options) {
        options.keepAliveSeconds = 600;
        options.headSeconds = 600;
        return options;
    }
    MemoryStore store;
    InProcessServer server;
    int port;
    std::string token;
};

// The connections of one address are bounded. At the bound, those without a session make
// room, the one waiting longest first, whether it waits idle, silent or amid a head, so
// connections dripping their heads never push out a workstation's connection (before, only
// idle ones were closed, first those that never sent a request: the workstation's went while
// the dripping ones stayed). A connection that served a session, or opened one, goes only
// when none without is left, the one idle longest first.
TEST(ScintServerFront, AtItsBoundAnAddressLosesAConnectionWithoutASessionFirst) {
    server::ServerOptions options;
    options.connectionsPerAddress = 6;
    PatientServer patient(options);
    InProcessServer& server = patient.server;
    const int port = patient.port;
    const std::string& token = patient.token;
    ASSERT_FALSE(token.empty());
    const std::string opening = "POST /datasnap/rest/TServerMethods1/OpenSession HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n";
    const int sessions[2] = {Answered(port, EchoRequest("s", token)), Answered(port, opening)};
    const int used = Answered(port, EchoRequest("hi"));
    WaitForOpen(server, 3);
    const int dripping[2] = {Dripping(port), Dripping(port)};
    const int silent = Connect(port);
    for (int fd : {sessions[0], sessions[1], used, dripping[0], dripping[1], silent}) ASSERT_GE(fd, 0);
    WaitForOpen(server, 6);
    // A connection the front has not yet had its turns to read from is never closed (it may be
    // a workstation's next request), and the newcomers below may all come within one turn. A
    // request answered takes the front through those turns: from then on the silent one waits
    // like the others.
    ASSERT_TRUE(SendAll(sessions[0], EchoRequest("turns", token)));
    ASSERT_NE(ReadUntil(sessions[0], "\"]}").find("{\"result\":[\"turns\"]}"), std::string::npos);
    WaitForOpen(server, 6);

    // New connections dripping their heads: the four without a session go, the one idle
    // longest first, then the new ones themselves.
    std::vector<int> more;
    more.push_back(Dripping(port));
    EXPECT_EQ(ReadToEnd(used), "");
    for (int i = 0; i < 9; ++i) more.push_back(Dripping(port));
    for (int fd : {dripping[0], dripping[1], silent}) EXPECT_EQ(ReadToEnd(fd), "");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadToEnd(more[size_t(i)]), "");
    for (int fd : sessions) {
        EXPECT_FALSE(ClosedNow(fd)) << "a session's connection went while others were left";
        ASSERT_TRUE(SendAll(fd, EchoRequest("again", token)));
        EXPECT_NE(ReadUntil(fd, "again").find("{\"result\":[\"again\"]}"), std::string::npos);
        WaitForOpen(server, 6);  // idle from now on
    }

    // Only sessions' connections left: the one idle longest goes.
    for (int fd : more) ::close(fd);
    WaitForOpen(server, 2);
    std::vector<int> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(Answered(port, EchoRequest("other", token)));
        WaitForOpen(server, size_t(3 + i));
    }
    const int last = Dripping(port);
    EXPECT_EQ(ReadToEnd(sessions[0]), "");
    EXPECT_FALSE(ClosedNow(sessions[1]));
    for (int fd : others) EXPECT_FALSE(ClosedNow(fd));
    for (int fd : {sessions[0], sessions[1], used, dripping[0], dripping[1], silent, last}) ::close(fd);
    for (int fd : others) ::close(fd);
}

// At the server's bound the address that holds the most gives way, its connection waiting
// longest (before, the idle connection waiting longest went, whoever held it: a workstation's,
// while the dripping heads of others stayed). And one address never holds all of the server's
// room: it keeps below the server's bound however high its own bound is set.
TEST(ScintServerFront, AtTheServersBoundTheAddressHoldingTheMostGivesWay) {
    server::ServerOptions options;
    options.maxConnections = 16;
    PatientServer patient(options);
    InProcessServer& server = patient.server;
    const int port = patient.port;
    const std::string& token = patient.token;
    ASSERT_FALSE(token.empty());
    const int session = Answered(port, EchoRequest("s", token));
    const int anonymous = Answered(port, EchoRequest("a"));
    WaitForOpen(server, 2);
    std::vector<int> few, many;
    for (int i = 0; i < 4; ++i) few.push_back(Dripping(port, "127.0.0.3"));
    WaitForOpen(server, 6);
    for (int i = 0; i < 10; ++i) many.push_back(Dripping(port, "127.0.0.2"));
    WaitForOpen(server, 16);
    for (int fd : few) ASSERT_GE(fd, 0);
    for (int fd : many) ASSERT_GE(fd, 0);

    const int newcomer = Dripping(port, "127.0.0.4");
    EXPECT_EQ(ReadToEnd(many[0]), "");
    for (int fd : few) EXPECT_FALSE(ClosedNow(fd));
    EXPECT_FALSE(ClosedNow(session));
    EXPECT_FALSE(ClosedNow(anonymous));
    ASSERT_TRUE(SendAll(session, EchoRequest("still", token)));
    EXPECT_NE(ReadUntil(session, "still").find("{\"result\":[\"still\"]}"), std::string::npos);
    for (int fd : few) ::close(fd);
    for (int fd : many) ::close(fd);
    for (int fd : {session, anonymous, newcomer}) ::close(fd);
    WaitForOpen(server, 0);

    // One address alone: of 16 places it holds 14. The department's (it holds sessions) has
    // its oldest make room for its newest; another has its newcomer refused, keeping its own.
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(address);
        const bool department = address == std::string("127.0.0.1");
        std::vector<int> one;
        for (int i = 0; i < 14; ++i) one.push_back(Dripping(port, address));
        WaitForOpen(server, 14);
        one.push_back(Dripping(port, address));
        if (department) {
            EXPECT_EQ(ReadToEnd(one[0]), "");
            EXPECT_FALSE(ClosedNow(one.back()));
        } else {
            EXPECT_EQ(ReadToEnd(one.back()), "");
            EXPECT_FALSE(ClosedNow(one[0]));
        }
        EXPECT_EQ(RawPost(port, Method("EchoString"), "room").body, QByteArray(R"({"result":["room"]})"));
        for (int fd : one) ::close(fd);
        WaitForOpen(server, 0);
    }
}

// The department's address holds a few sessions' connections, five other addresses two
// connections each, all at the server's bound. A workstation's new connection, not yet
// used, is not the one that goes when another address's connection comes: before, the address
// with most connections (sessions counted) gave way, and that was the department's, whose only
// connection that could go was the workstation's newest (most of a department's requests
// failed beside a crowd of others).
TEST(ScintServerFront, AtTheServersBoundTheDepartmentsNewConnectionStays) {
    server::ServerOptions options;
    options.maxConnections = 16;
    PatientServer patient(options);
    InProcessServer& server = patient.server;
    const int port = patient.port;
    const std::string& token = patient.token;
    ASSERT_FALSE(token.empty());
    std::vector<int> sessions, crowd;
    for (int i = 0; i < 6; ++i) sessions.push_back(Answered(port, EchoRequest("ws", token)));
    WaitForOpen(server, 6);
    for (int a = 2; a <= 6; ++a)
        for (int i = 0; i < 2; ++i) crowd.push_back(Dripping(port, "127.0.0." + std::to_string(a)));
    WaitForOpen(server, 16);
    for (int fd : sessions) ASSERT_GE(fd, 0);
    for (int fd : crowd) ASSERT_GE(fd, 0);

    // Room is made for the workstation's new connection: one of the crowd goes.
    const int workstation = Connect(port);
    ASSERT_GE(workstation, 0);
    const int first = FirstClosed(crowd);
    ASSERT_GE(first, 0);
    std::vector<int> left = {workstation};
    for (size_t i = 0; i < crowd.size(); ++i)
        if (int(i) != first) left.push_back(crowd[i]);
    // It waits, as a connection the workstation has just opened for its next call does, when
    // another address's connection comes: one of the crowd goes again.
    const int newcomer = Dripping(port, "127.0.0.7");
    ASSERT_GE(newcomer, 0);
    EXPECT_GT(FirstClosed(left), 0) << "the department's new connection made room for another address";
    ASSERT_TRUE(SendAll(workstation, EchoRequest("mine", token)));
    EXPECT_NE(ReadUntil(workstation, "mine").find("{\"result\":[\"mine\"]}"), std::string::npos);
    for (int fd : left) ::close(fd);
    for (int fd : sessions) ::close(fd);
    ::close(crowd[size_t(first)]);
    ::close(newcomer);
}

// At the server's bound an address without sessions (a department before its first login)
// that holds as many connections as any other is refused a connection that sends nothing, but
// given room for one whose request comes whole with it: a workstation's login gets in beside a
// crowd.
TEST(ScintServerFront, AtTheServersBoundARequestSentWholeGetsRoom) {
    server::ServerOptions options;
    options.maxConnections = 16;
    PatientServer patient(options);
    const int port = patient.port;
    std::vector<int> crowd;
    for (int a = 2; a <= 9; ++a)
        for (int i = 0; i < 2; ++i) crowd.push_back(Dripping(port, "127.0.0." + std::to_string(a)));
    WaitForOpen(patient.server, 16);
    const int silent = Dripping(port, "127.0.0.9");
    std::vector<int> watched = {silent};
    watched.insert(watched.end(), crowd.begin(), crowd.end());
    EXPECT_EQ(FirstClosed(watched), 0) << "a newcomer sending nothing whole took another's place";
    const int whole = Connect(port, "127.0.0.9");
    ASSERT_TRUE(SendAll(whole, EchoRequest("login")));
    EXPECT_NE(ReadUntil(whole, "login").find("{\"result\":[\"login\"]}"), std::string::npos);
    for (int fd : watched) ::close(fd);
    ::close(whole);
}

// A connection of the session amid its request (its body not yet all sent).
int Amid(int port, const std::string& token) {
    const int fd = Connect(port);
    EXPECT_TRUE(SendAll(fd, "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nAuthorization: Bearer " +
                                token + "\r\nContent-Length: 10\r\n\r\nab"));
    return fd;
}

// The front has read what every connection sent before now: a request of another address, sent
// after it, is read after it (the front takes what has come in the order it came) and answered.
void ReadSoFar(int port) {
    const int other = Answered(port, EchoRequest("turn"), "127.0.0.5");
    EXPECT_GE(other, 0);
    ::close(other);
}

// A connection of the session amid its request, once the front has read its head: it is slow
// from then on, after those made before it.
int Slow(InProcessServer& server, int port, const std::string& token, size_t open) {
    const int fd = Amid(port, token);
    ReadSoFar(port);
    WaitForOpen(server, open);
    return fd;
}

// At the address's bound of four, three slow connections of the session and `newcomer`, while
// the front takes turns for others: a next connection of the session is answered, and the
// index among the newcomer and the slow ones of the first the server closed for it is returned.
int ClosedForTheSessionsNext(PatientServer& patient, const std::vector<int>& slow, int newcomer) {
    for (int i = 0; i < 3; ++i) ReadSoFar(patient.port);
    WaitForOpen(patient.server, 4);
    const int next = Connect(patient.port);
    EXPECT_TRUE(SendAll(next, EchoRequest("next", patient.token)));
    EXPECT_NE(ReadUntil(next, "next").find("{\"result\":[\"next\"]}"), std::string::npos);
    std::vector<int> all = {newcomer};
    all.insert(all.end(), slow.begin(), slow.end());
    const int first = FirstClosed(all);
    ::close(next);
    return first;
}

// A session's connections are bounded (a workstation needs one or two): at the bound its own
// connection waiting longest goes. Its slow connections (amid a request) make room at its
// address's bound as connections without a session do, the user holding most of them first:
// before, they were in no list that could make room, and a workstation's idle connection went.
TEST(ScintServerFront, ASessionsConnectionsAreBoundedAndItsSlowOnesMakeRoom) {
    server::ServerOptions options;
    options.connectionsPerSession = 3;
    options.connectionsPerAddress = 7;
    PatientServer patient(options);
    InProcessServer& server = patient.server;
    const int port = patient.port;
    // Each opened from an address of its own (the sessions of one address are one user); their
    // requests come from the workstation's.
    const std::string workstation = patient.token, other = OpenSessionFrom(port, "127.0.0.2"),
                      slow = OpenSessionFrom(port, "127.0.0.3"), more = OpenSessionFrom(port, "127.0.0.4");
    WaitForOpen(server, 0);

    // Its fourth connection: its first goes, before the fourth is answered. (A worker sends its
    // reply before it hands the connection back: each is waited for, so that the first is the
    // one idle longest.)
    std::vector<int> own;
    for (int i = 0; i < 4; ++i) {
        own.push_back(Answered(port, EchoRequest("own", workstation)));
        ASSERT_GE(own.back(), 0);
        if (i < 3) WaitForOpen(server, size_t(i + 1));
    }
    EXPECT_EQ(server.Server().Connections().open, 3u);
    EXPECT_EQ(ReadToEnd(own[0]), "");
    for (size_t i = 1; i < own.size(); ++i) EXPECT_FALSE(ClosedNow(own[i]));
    for (int fd : own) ::close(fd);
    WaitForOpen(server, 0);

    // At the address's bound: the workstation's idle connection; the oldest slow connection,
    // of a session holding one; five slow ones, three of one session and two of another.
    const int idle = Answered(port, EchoRequest("idle", workstation));
    const int lone = Slow(server, port, other, 2);
    std::vector<int> crowd;
    for (int i = 0; i < 5; ++i) crowd.push_back(Slow(server, port, i < 3 ? slow : more, size_t(3 + i)));
    const int next = Connect(port);
    ASSERT_GE(next, 0);
    std::vector<int> all = crowd;
    all.push_back(idle);
    all.push_back(lone);
    EXPECT_EQ(FirstClosed(all), 0) << "not the oldest slow connection of the session holding most";
    for (size_t i = 1; i < all.size(); ++i) EXPECT_FALSE(ClosedNow(all[i]));
    ASSERT_TRUE(SendAll(idle, EchoRequest("again", workstation)));
    EXPECT_NE(ReadUntil(idle, "again").find("{\"result\":[\"again\"]}"), std::string::npos);
    for (int fd : all) ::close(fd);
    ::close(next);
}

// At its address's bound, a connection that has sent nothing yet (a workstation that has
// connected for its next call and not yet written it, while the front takes turn after turn)
// stays while a session's slow connections are left: the slowest of those goes. Before, it went
// first once the front had taken two turns: beside one user's thousand slow connections, the
// workstations' logins failed unsent or unanswered.
TEST(ScintServerFront, AtItsBoundAConnectionNotYetWrittenStaysWhileSlowOnesAreLeft) {
    server::ServerOptions options;
    options.connectionsPerAddress = 4;
    PatientServer patient(options);
    InProcessServer& server = patient.server;
    const int port = patient.port;
    const std::string& token = patient.token;
    ASSERT_FALSE(token.empty());
    std::vector<int> slow;
    for (int i = 0; i < 3; ++i) slow.push_back(Slow(server, port, token, size_t(1 + i)));
    const int silent = Connect(port);
    ASSERT_GE(silent, 0);
    WaitForOpen(server, 4);
    EXPECT_EQ(ClosedForTheSessionsNext(patient, slow, silent), 1) << "not the oldest slow connection";
    EXPECT_FALSE(ClosedNow(silent));
    for (int fd : slow) ::close(fd);
    ::close(silent);
}

// At its address's bound, a request without a session whose head has come and whose body is a
// moment behind (a workstation's login: the client writes the two apart) stays while a
// session's slow connections are left, as one that has sent nothing does. Before, it went first:
// beside one user's thousand slow connections, whose reconnects each made room, a workstation's
// login now and then failed unanswered, and every later request of that workstation with it.
TEST(ScintServerFront, AtItsBoundALoginWhoseBodyIsOnItsWayStaysWhileSlowOnesAreLeft) {
    server::ServerOptions options;
    options.connectionsPerAddress = 4;
    PatientServer patient(options);
    InProcessServer& server = patient.server;
    const int port = patient.port;
    const std::string& token = patient.token;
    ASSERT_FALSE(token.empty());
    std::vector<int> slow;
    for (int i = 0; i < 3; ++i) slow.push_back(Slow(server, port, token, size_t(1 + i)));
    const std::string login = EchoRequest("login");
    const size_t headEnd = login.find("\r\n\r\n") + 4;
    const int coming = Connect(port);
    ASSERT_GE(coming, 0);
    ASSERT_TRUE(SendAll(coming, login.substr(0, headEnd)));
    WaitForOpen(server, 4);
    // (The front has read the head by the time it has answered others after it.)
    EXPECT_EQ(ClosedForTheSessionsNext(patient, slow, coming), 1) << "not the oldest slow connection";
    ASSERT_FALSE(ClosedNow(coming)) << "the login went while slow connections were left";
    ASSERT_TRUE(SendAll(coming, login.substr(headEnd)));
    EXPECT_NE(ReadUntil(coming, "login").find("{\"result\":[\"login\"]}"), std::string::npos);
    for (int fd : slow) ::close(fd);
    ::close(coming);
}

// At its address's bound, connections that have sent nothing, or a head whose body never
// comes, are no workstations' calls on their way when they outnumber the slow ones: a crowd of
// them (a script at the department's address, each reopened as soon as it is closed, so none is
// ever old) makes room itself, and a session's request under way, such as a large save on a
// slow link, stays. Before, the session's request went for each newcomer of the crowd: beside
// 1 100 such connections, not one of a workstation's uploads of 1 MB at 2 MB/s was answered.
TEST(ScintServerFront, AtItsBoundACrowdThatHasSentNothingMakesRoomBeforeASessionsRequest) {
    const std::string login = EchoRequest("login");
    const std::string head = login.substr(0, login.find("\r\n\r\n") + 4);
    struct Case {
        const char* crowd;
        std::string sends;
    };
    for (const Case& k : {Case{"silent", ""}, Case{"heads without their bodies", head}}) {
        SCOPED_TRACE(k.crowd);
        server::ServerOptions options;
        options.connectionsPerAddress = 5;
        PatientServer patient(options);
        InProcessServer& server = patient.server;
        const int port = patient.port;
        ASSERT_FALSE(patient.token.empty());
        const int slow = Amid(port, patient.token);
        WaitForOpen(server, 1);
        std::vector<int> crowd;
        for (int i = 0; i < 4; ++i) {
            crowd.push_back(Connect(port));
            ASSERT_GE(crowd.back(), 0);
            if (!k.sends.empty()) {
                ASSERT_TRUE(SendAll(crowd.back(), k.sends));
            }
        }
        WaitForOpen(server, 5);
        // The front takes its turns for others meanwhile.
        for (int i = 0; i < 3; ++i) {
            const int other = Answered(port, EchoRequest("turn"), "127.0.0.5");
            EXPECT_GE(other, 0);
            ::close(other);
        }
        WaitForOpen(server, 5);
        const int next = Connect(port);
        ASSERT_TRUE(SendAll(next, EchoRequest("next", patient.token)));
        EXPECT_NE(ReadUntil(next, "next").find("{\"result\":[\"next\"]}"), std::string::npos);
        std::vector<int> all = {slow};
        all.insert(all.end(), crowd.begin(), crowd.end());
        EXPECT_EQ(FirstClosed(all), 1) << "not the crowd's connection waiting longest";
        ASSERT_FALSE(ClosedNow(slow)) << "the session's request went while the crowd stayed";
        ASSERT_TRUE(SendAll(slow, "cdefghij"));
        EXPECT_NE(ReadUntil(slow, "\"]}").find("{\"result\":[\"abcdefghij\"]}"), std::string::npos);
        for (int fd : all) ::close(fd);
        ::close(next);
    }
}

// An address that holds no session and meets its bound has its new connections refused, not
// its own oldest closed for each (a crowd of one address opened and closed a hundred thousand
// connections in half a minute, each pushing out its own last).
TEST(ScintServerFront, AnAddressWithoutSessionsAtItsBoundIsRefusedNewConnections) {
    server::ServerOptions options;
    options.connectionsPerAddress = 4;
    PatientServer patient(options);
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) held.push_back(Dripping(patient.port, "127.0.0.9"));
    WaitForOpen(patient.server, 4);
    const int refused = Dripping(patient.port, "127.0.0.9");
    ASSERT_GE(refused, 0);
    std::vector<int> all = {refused};
    all.insert(all.end(), held.begin(), held.end());
    EXPECT_EQ(FirstClosed(all), 0) << "its own oldest went";
    for (int fd : held) EXPECT_FALSE(ClosedNow(fd));
    for (int fd : all) ::close(fd);
}

// A catalogue that records the statements it runs in the order the workers take them. Calls
// tagged "hold" keep their worker until the end; the others wait until the test lets them go,
// so that with all workers but one held, the one left takes the queue one request after
// another.
class Turns : public MemoryStore {
public:
    bool Exec(const Statement& st, QString*) override {
        std::unique_lock lock(mutex);
        const bool hold = st.sql == QLatin1String("hold");
        ++calls;
        if (!hold) order.push_back(st.sql.toStdString());
        changed.notify_all();
        changed.wait(lock, [&] { return hold ? ended : released; });
        return true;
    }
    void WaitForCalls(int n) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, milliseconds(kWaitMs), [&] { return calls >= n; }));
    }
    void Release(bool end) {
        std::lock_guard lock(mutex);
        released = true;
        ended = end;
        changed.notify_all();
    }
    std::vector<std::string> Order() {
        std::lock_guard lock(mutex);
        return order;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;
    int calls = 0;
    bool released = false, ended = false;
};

// A catalogue write tagged with its sender's name, sent and left to wait for its answer.
int Queue(int port, const std::string& tag, const std::string& token, const std::string& from = {}) {
    const QByteArray body = StatementBody(Statement{QString::fromStdString(tag), {}});
    const int fd = Connect(port, from);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SendAll(fd, "POST " + Method("ExecStudySQL") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\n" +
                                (token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n") +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.toStdString()));
    return fd;
}

// Requests whole and waiting for a worker are taken in turn by user, then session (callers
// without a session together, by address), and in order within a session: a workstation's one
// request goes second however many one user, its sessions, one address or many addresses
// without a session have queued before it (or first, where those have held the workers longer
// before).
// Before, the queue was first come, first served: 300 queued study lists of one user held
// every other workstation's requests for over a minute.
TEST(ScintServerFront, QueuedRequestsTakeTurnsByUserAndSession) {
    struct Case {
        const char* name;
        bool logins;
        int heavySessions;  // 0: callers without a session, from `addresses` addresses
        int addresses;
        int each;  // requests queued by each session or address
        bool lightSession;
    };
    const Case cases[] = {
        {"one session", false, 1, 0, 8, true},
        {"one user's sessions", true, 4, 0, 8, true},
        {"one address without a session", false, 0, 1, 20, false},
        {"callers without a session from many addresses", false, 0, 20, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Turns store;
        store.AddUser(QStringLiteral("heavy"), QStringLiteral("heavy pw"));
        store.AddUser(QStringLiteral("light"), QStringLiteral("light pw"));
        store.AddUser(QStringLiteral("blocker"), QStringLiteral("blocker pw"));
        server::ServerOptions options;
        options.httpThreads = 8;
        options.usePassword = k.logins;
        options.isFixedStatement = [](const QString&) { return true; };
        InProcessServer server(store, PatientServer::Patient(options));
        const int port = server.Port();
        ASSERT_GT(port, 0);
        const auto token = [&](const char* user) {
            auto client = server.NewClient();
            const bool in = k.logins ? client->Login(QString::fromLatin1(user), QString::fromLatin1(user) + " pw")
                                     : client->OpenSession();
            EXPECT_TRUE(in) << client->LastError().toStdString();
            return client->Token().toStdString();
        };
        std::vector<std::string> heavy;
        for (int i = 0; i < k.heavySessions; ++i) heavy.push_back(token("heavy"));
        // The workers are held by a user of its own: its time at them is no one else's.
        const std::string light = token("light"),
                          blocker = k.logins ? token("blocker") : OpenSessionFrom(port, "127.0.0.9");
        WaitForOpen(server, 0);

        // The server's eight workers: seven held, one at the gate.
        std::vector<int> fds;
        for (int i = 0; i < 7; ++i) fds.push_back(Queue(port, "hold", blocker));
        fds.push_back(Queue(port, "gate", blocker));
        store.WaitForCalls(8);
        std::vector<std::string> queued;
        const auto queue = [&](const std::string& tag, const std::string& token, const std::string& from) {
            fds.push_back(Queue(port, tag, token, from));
            queued.push_back(tag);
            QDeadlineTimer deadline(kWaitMs);
            const auto waiting = [&] {
                const auto counts = server.Server().Connections();
                return counts.open == fds.size() && counts.waiting == 0;
            };
            while (!waiting() && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(5));
            ASSERT_TRUE(waiting()) << tag;
        };
        for (int i = 0; i < k.each; ++i) {
            for (int a = 0; a < k.addresses; ++a)
                queue("crowd " + std::to_string(a) + " " + std::to_string(i), {}, "127.0.1." + std::to_string(a + 1));
            for (int s = 0; s < k.heavySessions; ++s)
                queue("heavy " + std::to_string(s) + " " + std::to_string(i), heavy[size_t(s)], {});
        }
        queue("light", k.lightSession ? light : std::string(), "127.0.0.3");
        store.Release(false);
        store.WaitForCalls(int(8 + queued.size()));
        const std::vector<std::string> order = store.Order();
        store.Release(true);
        ASSERT_EQ(order.size(), 1 + queued.size());
        const auto taken = std::find(order.begin(), order.end(), "light") - order.begin();
        EXPECT_TRUE(taken == 1 || taken == 2) << "taken as number " << taken;
        // Each sender's own requests in the order they came.
        for (size_t i = 1; i < order.size(); ++i) {
            const std::string sender = order[i].substr(0, order[i].rfind(' '));
            for (size_t j = i + 1; j < order.size(); ++j) {
                if (order[j].substr(0, order[j].rfind(' ')) != sender) continue;
                EXPECT_LT(std::find(queued.begin(), queued.end(), order[i]), std::find(queued.begin(), queued.end(), order[j]))
                    << order[i] << " after " << order[j];
            }
        }
        for (int fd : fds) {
            EXPECT_EQ(Statuses(ReadUntil(fd, "]}")), std::vector<int>{200});
            ::close(fd);
        }
    }
}

// A server stopped while requests wait for its workers answers those no worker has taken
// within moments that they were not run (503, with when to come back) and runs none of them.
// Before, it went on handing them to its workers until the process ended a few seconds after
// the stop, and the rest were cut off unanswered: of 4 000 queued logins, 2 184 got no answer
// though none of them had run.
TEST(ScintServerFront, AStoppedServerAnswersItsQueuedRequestsThatTheyWereNotRun) {
    Turns store;
    server::ServerOptions options;
    options.httpThreads = 8;
    options.isFixedStatement = [](const QString&) { return true; };
    InProcessServer server(store, PatientServer::Patient(options));
    const int port = server.Port();
    ASSERT_GT(port, 0);
    // The held workers go on once the test ends, however it ends.
    struct Ending {
        Turns& store;
        ~Ending() { store.Release(true); }
    } ending{store};
    const auto token = [&] {
        auto client = server.NewClient();
        EXPECT_TRUE(client->OpenSession()) << client->LastError().toStdString();
        return client->Token().toStdString();
    };
    const std::string holder = token(), other = token();
    WaitForOpen(server, 0);
    // The eight workers held, three requests queued behind them.
    std::vector<int> held, queued;
    for (int i = 0; i < 8; ++i) held.push_back(Queue(port, "hold", holder));
    store.WaitForCalls(8);
    for (int i = 0; i < 3; ++i) queued.push_back(Queue(port, "queued " + std::to_string(i), other));
    QDeadlineTimer deadline(kWaitMs);
    const auto waiting = [&] {
        const auto counts = server.Server().Connections();
        return counts.open == 11 && counts.waiting == 0;
    };
    while (!waiting() && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(waiting());

    server.Server().Stop();
    for (int fd : queued) {
        const std::string answer = ReadToEnd(fd);
        EXPECT_EQ(Statuses(answer), std::vector<int>{503}) << answer;
        EXPECT_NE(answer.find("Retry-After: 2\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("The server is stopping; try again shortly"), std::string::npos) << answer;
    }
    // The requests under way are still answered.
    store.Release(true);
    for (int fd : held) EXPECT_EQ(Statuses(ReadUntil(fd, "]}")), std::vector<int>{200});
    EXPECT_EQ(store.Order(), std::vector<std::string>{}) << "a queued request ran after the stop";
    for (int fd : held) ::close(fd);
    for (int fd : queued) ::close(fd);
}

// Requests sent one after another without waiting for the answers (pipelined) are answered in
// order on their connection, also when one's head and the next's share a packet; a small body
// that trickles in after its head is waited for.
TEST(ScintServerFront, RequestsSentTogetherAreAnsweredInOrder) {
    MemoryStore store;
    InProcessServer server(store, server::ServerOptions{});
    ASSERT_GT(server.Port(), 0);
    const int fd = Connect(server.Port());
    ASSERT_GE(fd, 0);
    const std::string two = EchoRequest("first") + EchoRequest("second");
    ASSERT_EQ(::send(fd, two.data(), two.size(), MSG_NOSIGNAL), ssize_t(two.size()));
    const std::string third = EchoRequest("third") + "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\n"
                                              "Host: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                              "Content-Length: 4\r\nConnection: close\r\n\r\nla";
    ASSERT_EQ(::send(fd, third.data(), third.size(), MSG_NOSIGNAL), ssize_t(third.size()));
    std::this_thread::sleep_for(milliseconds(200));
    ASSERT_EQ(::send(fd, "st", 2, MSG_NOSIGNAL), 2);
    const std::string answers = ReadToEnd(fd);
    ::close(fd);
    size_t at = 0;
    for (const char* text : {"first", "second", "third", "last"}) {
        const size_t found = answers.find(std::string("{\"result\":[\"") + text + "\"]}", at);
        ASSERT_NE(found, std::string::npos) << text << " in " << answers;
        at = found;
    }
}

}  // namespace
}  // namespace scint::test
