// A server may close a kept-alive connection just as the workstation sends its next request
// on it (idle, or to make room for another), without reading it. A read is then asked once
// more on a new connection; a write never is, and the client says whether a failed request
// reached the server.
#include "store/serverbackend.h"
#include "store/statements.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scint::test {
namespace {

// On 127.0.0.1: each connection gets one request read and answered as a kept-alive one
// ("Keep-Alive: timeout=5"), and is then closed, unread, as soon as the next request arrives
// on it. What it read is kept, method, path and body.
class ClosingServer {
public:
    ClosingServer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        accepter_ = std::thread([this] { Accept(); });
    }
    ~ClosingServer() {
        stop_ = true;
        if (accepter_.joinable()) accepter_.join();
        for (auto& t : connections_) t.join();
        ::close(listen_);
    }
    int Port() const { return port_; }
    std::vector<std::string> Read() {
        std::lock_guard lock(mutex_);
        return read_;
    }

private:
    void Accept() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd >= 0) connections_.emplace_back([this, fd] { Serve(fd); });
        }
    }
    // Waits up to 10 s for the connection to become readable; false when stopping.
    bool Readable(int fd) {
        for (int waited = 0; waited < 10000 && !stop_; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }
    void Serve(int fd) {
        std::string in;
        size_t headEnd = std::string::npos;
        size_t length = 0;
        char buf[4096];
        while (!stop_ && (headEnd == std::string::npos || in.size() < headEnd + 4 + length)) {
            if (!Readable(fd)) break;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            in.append(buf, size_t(n));
            if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
                const size_t at = in.find("Content-Length: ");
                if (at != std::string::npos && at < headEnd) length = std::stoul(in.substr(at + 16));
            }
        }
        if (headEnd != std::string::npos && in.size() >= headEnd + 4 + length) {
            const std::string line = in.substr(0, in.find("\r\n"));
            {
                std::lock_guard lock(mutex_);
                read_.push_back(line.substr(0, line.rfind(' ')) + " " + in.substr(headEnd + 4, length));
            }
            const std::string body = line.rfind("GET ", 0) == 0 ? R"({"columns":["a"],"rows":[[1]]})" : R"({"result":[""]})";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: keep-alive\r\n"
                                      "Keep-Alive: timeout=5, max=100\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body;
            if (::write(fd, reply.data(), reply.size()) == ssize_t(reply.size())) Readable(fd);
        }
        ::close(fd);  // with the next request unread: the client sees the connection reset
    }

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accepter_;
    std::vector<std::thread> connections_;  // joined at the end; only the accepter adds
    std::mutex mutex_;
    std::vector<std::string> read_;
};

TEST(ServerBackendConnections, AReadCutOffByTheServersCloseIsAskedAgainAWriteNever) {
    ClosingServer server;
    ASSERT_GT(server.Port(), 0);
    ServerBackend client(QStringLiteral("127.0.0.1"), server.Port());

    // Every second request goes out on a connection the server closes under it.
    constexpr int kReads = 10;
    for (int i = 0; i < kReads; ++i) {
        const ResultSet rs = client.GetProvider(QStringLiteral("PaletteDatasetProvider"));
        EXPECT_TRUE(rs.ok) << i << ": " << rs.error.toStdString();
        EXPECT_EQ(client.LastDelivery(), ServerBackend::Delivery::Answered);
    }
    EXPECT_EQ(server.Read().size(), size_t(kReads)) << "each read was read by the server once";

    // Writes: one that went out on a closing connection fails, may have been done (the client
    // cannot tell), and is not sent again.
    int failed = 0;
    for (int i = 0; i < 6; ++i) {
        const bool done = client.ExecStudy(
            MakeStatement(Sql::StudyDelete, {QStringLiteral("S%1").arg(i)}));
        if (done) {
            EXPECT_EQ(client.LastDelivery(), ServerBackend::Delivery::Answered);
        } else {
            ++failed;
            EXPECT_EQ(client.LastDelivery(), ServerBackend::Delivery::Unknown) << client.LastError().toStdString();
        }
    }
    EXPECT_EQ(failed, 3) << "every second write went out on a connection the server closed";
    int writes = 0;
    std::vector<std::string> seen;
    for (const std::string& r : server.Read()) {
        if (r.rfind("POST ", 0) != 0) continue;
        ++writes;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), r), 0) << "a write was sent twice: " << r;
        seen.push_back(r);
    }
    EXPECT_EQ(writes, 3);
}

// Whether a failed request reached the server: never, when no connection could be made.
TEST(ServerBackendConnections, ARequestNoServerTookIsReportedAsNotSent) {
    int port = 0;
    {
        ClosingServer gone;  // a port nothing listens on any more
        port = gone.Port();
    }
    ASSERT_GT(port, 0);
    ServerBackend client(QStringLiteral("127.0.0.1"), port);
    EXPECT_FALSE(client.ExecStudy(MakeStatement(Sql::StudyDelete, {QStringLiteral("S1")})));
    EXPECT_EQ(client.LastStatus(), 0);
    EXPECT_EQ(client.LastDelivery(), ServerBackend::Delivery::NotSent);
    EXPECT_FALSE(client.GetProvider(QStringLiteral("PaletteDatasetProvider")).ok);
    EXPECT_EQ(client.LastDelivery(), ServerBackend::Delivery::NotSent);
    // A call refused before anything went out.
    EXPECT_FALSE(client.GetProvider(QStringLiteral("No such provider!")).ok);
    EXPECT_EQ(client.LastDelivery(), ServerBackend::Delivery::NotSent);
}

}  // namespace
}  // namespace scint::test
