// A few slow or idle connections must not stop the catalogue: a connection holds a worker of
// the server only while its request runs, a request head has a deadline of its own, and the
// connections of one address are bounded far above a department's proxy, the idlest closed
// first.
#include "held_connections.h"
#include "inprocess_server.h"
#include "server_fixture.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>
#include "testutil.h"

namespace scint::test {
namespace {

using namespace std::chrono;

// A plain connection from 127.0.0.1; -1 when it cannot be made.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Everything the server sends until it closes the connection; "<open>" when it has not
// closed it within the tests' bound.
std::string ReadToEnd(int fd) {
    std::string got;
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char chunk[4096];
        const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r <= 0) return got;
        got.append(chunk, size_t(r));
    }
    return "<open>";
}

// True when the server has closed the connection (nothing to read but its end).
bool ClosedNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

std::string Echo(const std::string& text) {
    return "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
}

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
    HeldOptions held;
    held.silent = 16;
    held.dripping = 16;
    held.dripEvery = milliseconds(300);
    HeldConnections holders(server.Port(), held);
    QDeadlineTimer deadline(kWaitMs);
    while (holders.Dripping() < held.dripping && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(holders.Dripping(), held.dripping);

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
    EXPECT_EQ(holders.Whole(), 0);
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

// The connections of one address are bounded; at the bound the one waiting longest for a
// request makes room, and first one that never sent a request: a real client behind the same
// address is served.
TEST(ScintServerFront, AtItsBoundAnAddressLosesItsIdlestConnectionFirst) {
    MemoryStore store;
    server::ServerOptions options;
    options.connectionsPerAddress = 4;
    options.keepAliveSeconds = 600;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    // Two that sent a request and wait for the next, then two that never sent one.
    int used[2], silent[2];
    for (int& fd : used) {
        fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        const std::string request = Echo("hi");
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        std::string answer;
        char buf[1024];
        while (answer.find("{\"result\":[\"hi\"]}") == std::string::npos) {
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            ASSERT_GT(r, 0);
            answer.append(buf, size_t(r));
        }
    }
    for (int& fd : silent) ASSERT_GE(fd = Connect(server.Port()), 0);
    QDeadlineTimer deadline(kWaitMs);
    while (server.Server().Connections().open < 4 && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(10));

    // Workstations that keep their connections: the first two take the places of the silent
    // ones, the oldest first.
    std::vector<std::unique_ptr<ServerBackend>> real;
    const auto another = [&] {
        real.push_back(server.NewClient());
        EXPECT_EQ(real.back()->EchoString(QStringLiteral("real")), QStringLiteral("real"));
    };
    another();
    EXPECT_EQ(ReadToEnd(silent[0]), "");
    EXPECT_FALSE(ClosedNow(silent[1]));
    another();
    EXPECT_EQ(ReadToEnd(silent[1]), "");
    for (int fd : used) EXPECT_FALSE(ClosedNow(fd)) << "a connection in use went before one never used";
    // Then the one idle longest of those in use.
    another();
    EXPECT_EQ(ReadToEnd(used[0]), "");
    EXPECT_FALSE(ClosedNow(used[1]));
    for (auto& client : real) EXPECT_EQ(client->EchoString(QStringLiteral("again")), QStringLiteral("again"));
    for (int fd : used) ::close(fd);
    for (int fd : silent) ::close(fd);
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
    const std::string two = Echo("first") + Echo("second");
    ASSERT_EQ(::send(fd, two.data(), two.size(), MSG_NOSIGNAL), ssize_t(two.size()));
    const std::string third = Echo("third") + "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\n"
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
