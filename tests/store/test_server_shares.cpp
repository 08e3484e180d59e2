// What one client, one account or one address may hold of what every caller of the server
// shares: a session's connections count only the requests not yet answered, one user's share
// of the large bodies is bounded with room kept for the others, and a request cannot name two
// callers at once.
#include "httpfront.h"
#include "inprocess_server.h"
#include "raw_connection.h"
#include "server_fixture.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include "testutil.h"

namespace scint::test {
namespace {

using namespace std::chrono;

// ---- a session's requests under way ----

// Marks that the front and its workers reach, for a test to wait on.
class Marks {
public:
    void Set(const std::string& mark) {
        std::lock_guard lock(mutex_);
        marks_.insert(mark);
        changed_.notify_all();
    }
    bool WaitFor(const std::string& mark) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, milliseconds(kWaitMs), [&] { return marks_.count(mark) != 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> marks_;
};

// The front alone, on a loopback port, with one worker and a session bound of one connection.
// Its requests are GETs whose target names them; each is answered with its name. A session's
// key is its Authorization value.
class OneWorkerFront {
public:
    explicit OneWorkerFront(Marks& marks) : marks_(marks) {
        server::FrontLimits limits;
        limits.workers = 1;
        limits.connectionsPerSession = 1;
        limits.keepAlive = seconds(600);
        limits.headDeadline = seconds(600);
        front_ = std::make_unique<server::HttpFront>(
            limits, [this](server::FrontRequest& r) { return Run(r); },
            [this](const server::RequestHead& head) { return Admit(head); });
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 64) == 0 &&
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { front_->Run(listen_); });
    }
    ~OneWorkerFront() {
        marks_.Set("release");  // however the test ended
        front_->Stop();
        thread_.join();
    }
    int Port() const { return port_; }

    // What the worker does between writing a reply and handing the connection back, and what
    // the front does on reading a head, by the request's name.
    std::function<void(const std::string&)> afterReply = [](const std::string&) {};
    std::function<void(const std::string&)> onHead = [](const std::string&) {};

private:
    bool Run(server::FrontRequest& r) {
        std::string head;
        char chunk[4096];
        while (r.stream.is_readable()) {
            const ssize_t n = r.stream.read(chunk, sizeof chunk);
            if (n <= 0) break;
            head.append(chunk, size_t(n));
        }
        const size_t from = head.find(' ') + 1;
        const std::string name = head.substr(from, head.find(' ', from) - from);
        const bool close = head.find("Connection: close") != std::string::npos;
        marks_.Set("ran " + name);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(name.size()) + "\r\n" +
                                  (close ? "Connection: close\r\n" : "") + "\r\n" + name;
        r.stream.write(reply.data(), reply.size());
        afterReply(name);
        r.closed = close;
        return true;
    }
    server::Admission Admit(const server::RequestHead& head) {
        onHead(std::string(head.target));
        server::Admission a;
        a.session = true;
        a.sessionKey = std::string(head.authorization);
        return a;
    }

    Marks& marks_;
    std::unique_ptr<server::HttpFront> front_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

std::string Get(const std::string& name, const std::string& session, bool close) {
    return "GET " + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + session + "\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n";
}

// A client that sends its next request on a new connection as soon as it has read the reply
// to the one before: the front has not yet taken the answered connection back from its
// worker (here held there until the front reads the next head; on a loaded machine it is a
// matter of which thread runs first). The answered request is not under way: the new one is
// taken, and the old connection makes room once it is back, whether it asked to be closed or
// to be kept. Before, it counted against the session's bound until then, and a script's two
// threads sharing a session were told now and then that it had too many requests under way.
TEST(ScintServerShares, ARequestAnsweredIsNoLongerUnderWay) {
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "connection: close" : "kept alive");
        Marks marks;
        OneWorkerFront front(marks);
        ASSERT_GT(front.Port(), 0);
        // The first request's worker hands its connection back only once the second's head
        // has come; the front reads that head only once the worker has handed it back, and
        // taken another session's request queued meanwhile.
        front.afterReply = [&](const std::string& name) {
            if (name == "/first") marks.WaitFor("release");
        };
        front.onHead = [&](const std::string& name) {
            if (name == "/other") marks.Set("other queued");
            if (name != "/second") return;
            marks.Set("release");
            EXPECT_TRUE(marks.WaitFor("ran /other"));
        };
        const int first = Connect(front.Port());
        ASSERT_TRUE(SendAll(first, Get("/first", "one", close)));
        EXPECT_NE(ReadUntil(first, "/first").find("200 OK"), std::string::npos);
        const int other = Connect(front.Port());
        ASSERT_TRUE(SendAll(other, Get("/other", "two", true)));
        ASSERT_TRUE(marks.WaitFor("other queued"));
        const int second = Connect(front.Port());
        ASSERT_TRUE(SendAll(second, Get("/second", "one", true)));
        const std::string answer = ReadToEnd(second);
        EXPECT_EQ(Statuses(answer), std::vector<int>{200}) << answer;
        EXPECT_NE(answer.find("/second"), std::string::npos) << answer;
        // The first connection, answered, went for the second (within the session's bound).
        if (Statuses(answer) == std::vector<int>{200}) {
            EXPECT_EQ(ReadToEnd(first), "");
        }
        EXPECT_EQ(Statuses(ReadToEnd(other)), std::vector<int>{200});
        for (const int fd : {first, other, second}) ::close(fd);
    }
}

// ---- one head, one caller ----

// A head with two Authorization fields names two callers: the front would count the request
// against the first one's session while the library ran it as whichever it takes. It is
// refused, however the fields are spelt or ordered, and its connection closed.
TEST(ScintServerShares, ARequestWithTwoAuthorizationsIsRefused) {
    const std::string line = "GET /datasnap/provider/StudyProvider HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        const char* what;
        std::string fields;
        int refusal;
    };
    const Case cases[] = {
        {"one", "Authorization: Bearer a\r\n", 0},
        {"two", "Authorization: Bearer a\r\nAuthorization: Bearer b\r\n", 400},
        {"two spelt apart", "Authorization: Bearer a\r\nauthorization: Bearer b\r\n", 400},
        {"an empty one first", "Authorization:\r\nAuthorization: Bearer b\r\n", 400},
        {"two apart", "Authorization: Bearer a\r\nAccept: */*\r\nAuthorization: Bearer a\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const server::RequestHead head = server::ReadHead(line + c.fields + "\r\n");
        EXPECT_EQ(head.refusal, c.refusal);
    }

    MemoryStore store;
    InProcessServer server(store, server::ServerOptions{});
    ASSERT_GT(server.Port(), 0);
    auto client = server.NewClient();
    ASSERT_TRUE(client->OpenSession()) << client->LastError().toStdString();
    const std::string token = client->Token().toStdString();
    const int fd = Connect(server.Port());
    ASSERT_TRUE(SendAll(fd, line + "Authorization: Bearer " + token + "\r\nAuthorization: Bearer " +
                                std::string(32, '0') + "\r\n\r\n"));
    const std::string answer = ReadToEnd(fd);
    ::close(fd);
    EXPECT_EQ(Statuses(answer), std::vector<int>{400}) << answer;
    EXPECT_NE(answer.find("Authorization given twice"), std::string::npos) << answer;
}

// ---- one user's share of the large bodies ----

// Whether the server takes each head of a large body, in order, each on a connection of its
// own (its reservation held while the connection stays open).
struct Ask {
    const char* who;
    int status;  // 100: taken; 503: refused, with when to come back
};

std::string BodyHead(const std::string& token, size_t size) {
    return "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/json\r\nAuthorization: Bearer " + token +
           "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

// A session opened from the loopback address (logins off).
std::string OpenSessionFrom(int port, const std::string& from) {
    const int fd = Connect(port, from);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SendAll(fd, "POST " + Method("OpenSession") +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: 0\r\nConnection: close\r\n\r\n"));
    const std::string answer = ReadToEnd(fd);
    ::close(fd);
    static const QRegularExpression token(QStringLiteral("\\[\"([0-9a-f]{32})\"\\]"));
    return token.match(QString::fromStdString(answer)).captured(1).toStdString();
}

// Each user draws on the large bodies up to a share of its own (here 3 of 6 bodies; a session
// 2), and a user who holds some leaves room for users who hold none (here 2 bodies): one
// account, or with logins off one address, cannot refuse everyone else's saves. Before, only a
// session's share was bounded: an account's sessions together took the whole budget, and a
// workstation of another user had its saves refused for minutes.
TEST(ScintServerShares, OneUsersShareOfLargeBodiesIsBoundedAndRoomIsKeptForOthers) {
    const std::vector<Ask> asks = {
        {"heavy 1", 100}, {"heavy 1", 100}, {"heavy 2", 100},
        {"heavy 2", 503},  // the user's share is taken
        {"b", 100},        // b holds none: it may use what is kept
        {"b", 503},        // b holds some now: what is kept stays for others
        {"c", 100},
    };
    for (const bool logins : {true, false}) {
        SCOPED_TRACE(logins ? "logins on" : "logins off, users by address");
        MemoryStore store;
        for (const char* name : {"heavy", "b", "c"}) store.AddUser(QString::fromLatin1(name), QStringLiteral("pw of user"));
        server::ServerOptions options;
        options.usePassword = logins;
        const size_t size = 4 * 1024 * 1024;
        options.largeBodyBytes = 6 * size;
        options.largeBodyBytesPerSession = 2 * size;
        options.largeBodyBytesPerUser = 3 * size;
        options.largeBodyBytesKept = 2 * size;
        InProcessServer server(store, options);
        ASSERT_GT(server.Port(), 0);
        // Each "who": its token, and the address its connections come from.
        std::map<std::string, std::pair<std::string, std::string>> callers;
        const std::map<std::string, std::string> address = {
            {"heavy 1", "127.0.1.1"}, {"heavy 2", "127.0.1.1"}, {"b", "127.0.1.2"}, {"c", "127.0.1.3"}};
        for (const auto& [who, from] : address) {
            std::string token;
            if (logins) {
                auto client = server.NewClient();
                const QString user = QString::fromStdString(who.substr(0, who.find(' ')));
                EXPECT_TRUE(client->Login(user, QStringLiteral("pw of user"))) << client->LastError().toStdString();
                token = client->Token().toStdString();
            } else {
                token = OpenSessionFrom(server.Port(), from);
            }
            ASSERT_EQ(token.size(), 32u) << who;
            callers[who] = {token, logins ? std::string() : from};
        }
        std::vector<int> fds;
        for (const Ask& a : asks) {
            const auto& [token, from] = callers.at(a.who);
            fds.push_back(Connect(server.Port(), from));
            ASSERT_TRUE(SendAll(fds.back(), BodyHead(token, size)));
            const std::string answer = ReadUntil(fds.back(), "\r\n\r\n");
            EXPECT_EQ(Statuses(answer), std::vector<int>{a.status}) << "ask " << fds.size() << " of " << a.who << ": " << answer;
            if (a.status == 503) {
                EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
            }
        }
        for (int fd : fds) ::close(fd);
    }
}

}  // namespace
}  // namespace scint::test
