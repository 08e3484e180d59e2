#include "httpfront.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace scint::server {

namespace {

using Clock = std::chrono::steady_clock;

// How often the deadlines are looked at: a deadline is met to within this.
constexpr std::chrono::milliseconds kSweep{50};
// Descriptors kept for everything but connections (the database, the free-SQL worker, logs).
constexpr size_t kOtherDescriptors = 256;

struct Connection {
    int fd = -1;
    std::string address;
    int port = 0;
    std::string localAddress;
    int localPort = 0;
    // Received and not yet consumed; a request starts at its front.
    std::string buffer;
    enum class State {
        Fresh,  // nothing received yet
        Idle,   // answered, waiting for the next request
        Head,   // a request under way: its head (and small body) not yet whole
        Busy,   // with a worker
    } state = State::Fresh;
    Clock::time_point since;  // Fresh, Idle: waiting since; Head: the request's first byte
    uint64_t turn = 0;        // when it began to wait, in the order of events
    bool watched = false;     // in the epoll set
    // Of the request with a worker: head and body, when its length is known.
    std::optional<size_t> requestLength;
    size_t requests = 0;
    bool ended = false;  // the client has sent all it will send
    bool close = false;  // the worker's verdict: close when back
};

std::string Lower(std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

void NameOf(const sockaddr_storage& a, socklen_t len, std::string* host, int* port) {
    char text[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), len, text, sizeof text, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        *host = text;
        *port = std::atoi(service);
    }
}

bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, int(std::min<std::chrono::milliseconds::rep>(timeout.count(), 1 << 30)));
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
    }
}

// A request as the library reads it, from what the front has read already and then from the
// socket. Counts what the library consumed, so that the rest (the next request, sent before
// this one's answer) stays with the connection.
class FrontStream final : public httplib::Stream {
public:
    FrontStream(Connection& c, const FrontLimits& limits) : c_(c), limits_(limits) {}

    bool is_readable() const override {
        return pos_ < c_.buffer.size() || WaitFor(c_.fd, POLLIN, limits_.readTimeout);
    }
    bool is_writable() const override { return WaitFor(c_.fd, POLLOUT, limits_.writeTimeout); }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ >= c_.buffer.size() && !Fill()) return failed_ ? -1 : 0;
        const size_t n = std::min(size, c_.buffer.size() - pos_);
        std::memcpy(ptr, c_.buffer.data() + pos_, n);
        pos_ += n;
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t r = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (r > 0) {
                done += size_t(r);
            } else if (r < 0 && errno == EINTR) {
                continue;
            } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitFor(c_.fd, POLLOUT, limits_.writeTimeout)) return Fail();
            } else {
                return Fail();
            }
        }
        return ssize_t(done);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.address;
        port = c_.port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.localAddress;
        port = c_.localPort;
    }
    socket_t socket() const override { return c_.fd; }

    size_t Consumed() const { return pos_; }
    bool Failed() const { return failed_; }

private:
    ssize_t Fail() {
        failed_ = true;
        return -1;
    }
    // More bytes from the socket; false at its end or on a failure (failed_ set).
    bool Fill() {
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t r = ::recv(c_.fd, chunk, sizeof chunk, 0);
            if (r > 0) {
                c_.buffer.append(chunk, size_t(r));
                return true;
            }
            if (r == 0) return false;
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(c_.fd, POLLIN, limits_.readTimeout)) continue;
            failed_ = true;
            return false;
        }
    }

    Connection& c_;
    const FrontLimits& limits_;
    size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace

struct HttpFront::Impl {
    Impl(FrontLimits l, Runner r) : limits(l), runner(std::move(r)) {
        limits.workers = std::max(1, limits.workers);
        limits.connectionsPerAddress = std::max<size_t>(1, limits.connectionsPerAddress);
        limits.maxConnections = std::max<size_t>(1, limits.maxConnections);
        limits.requestsPerConnection = std::max<size_t>(1, limits.requestsPerConnection);
        wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~Impl() {
        if (wake >= 0) ::close(wake);
    }

    FrontLimits limits;
    Runner runner;
    std::atomic<bool> stopping{false};
    int wake = -1;

    // Between the front and the workers.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Connection*> queue;
    std::vector<Connection*> returned;
    bool workersEnd = false;
    std::vector<std::thread> workers;
    std::atomic<size_t> openCount{0}, waitingCount{0};

    // The front thread's own.
    int epoll = -1;
    int listenSocket = -1;
    bool listening = false;
    Clock::time_point acceptAgain{};  // accepting paused (no descriptor left) until then
    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    std::unordered_map<std::string, size_t> perAddress;
    size_t busy = 0;
    uint64_t turns = 0;

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = ::write(wake, &one, sizeof one);
    }

    void Watch(Connection& c) {
        if (c.watched) return;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = c.fd;
        c.watched = epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &e) == 0;
    }
    void Unwatch(Connection& c) {
        if (!c.watched) return;
        epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        c.watched = false;
    }
    void Listen(bool on) {
        if (on == listening || listenSocket < 0) return;
        if (on) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = listenSocket;
            listening = epoll_ctl(epoll, EPOLL_CTL_ADD, listenSocket, &e) == 0;
        } else {
            epoll_ctl(epoll, EPOLL_CTL_DEL, listenSocket, nullptr);
            listening = false;
        }
    }

    void Close(Connection& c) {
        const int fd = c.fd;
        Unwatch(c);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        auto it = perAddress.find(c.address);
        if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
        connections.erase(fd);  // c is gone
        Count();
    }

    void Count() {
        openCount = connections.size();
        waitingCount = connections.size() - busy;
    }

    // Answers a request the front refuses, as the library would, and closes its connection.
    void Refuse(Connection& c, const char* status, const char* message) {
        const std::string body = std::string("{\"error\":\"") + message + "\"}";
        const std::string reply = std::string("HTTP/1.1 ") + status +
                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        [[maybe_unused]] const ssize_t r = ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        Close(c);
    }

    // Makes room for a connection: closes the one waiting longest for its next request, of
    // the address (or of any), first among those that never sent one. False when every
    // connection is busy or amid a request.
    bool CloseIdlest(const std::string* address) {
        Connection* pick = nullptr;
        for (const auto& [fd, c] : connections) {
            if (c->state != Connection::State::Fresh && c->state != Connection::State::Idle) continue;
            if (address && c->address != *address) continue;
            if (!pick) {
                pick = c.get();
                continue;
            }
            const bool fresh = c->state == Connection::State::Fresh, pickFresh = pick->state == Connection::State::Fresh;
            if (fresh != pickFresh ? fresh : c->turn < pick->turn) pick = c.get();
        }
        if (!pick) return false;
        Close(*pick);
        return true;
    }

    void Accept(Clock::time_point now) {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE) {
                    // No descriptor left: make room, or stop taking connections for a moment
                    // (they wait in the kernel's queue).
                    if (CloseIdlest(nullptr)) continue;
                    Listen(false);
                    acceptAgain = now + kSweep;
                }
                return;
            }
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            NameOf(peer, len, &c->address, &c->port);
            sockaddr_storage local{};
            socklen_t localLen = sizeof local;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0)
                NameOf(local, localLen, &c->localAddress, &c->localPort);
            // Small request/reply pairs: without this, Nagle's algorithm and delayed ACKs add
            // tens of milliseconds to every call.
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if ((perAddress[c->address] >= limits.connectionsPerAddress && !CloseIdlest(&c->address)) ||
                (connections.size() >= limits.maxConnections && !CloseIdlest(nullptr))) {
                if (perAddress[c->address] == 0) perAddress.erase(c->address);
                ::close(fd);
                continue;
            }
            c->since = now;
            c->turn = ++turns;
            ++perAddress[c->address];
            Connection& ref = *c;
            connections.emplace(fd, std::move(c));
            Watch(ref);
            Count();
        }
    }

    void Receive(Connection& c, Clock::time_point now) {
        if (c.state == Connection::State::Busy) return;
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t r = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (r > 0) {
                if (c.state == Connection::State::Fresh || c.state == Connection::State::Idle) {
                    c.state = Connection::State::Head;
                    c.since = now;
                }
                c.buffer.append(chunk, size_t(r));
                if (size_t(r) < sizeof chunk || c.buffer.size() > limits.maxHead + limits.smallBody) break;
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (r < 0) {
                Close(c);  // the connection failed
                return;
            }
            // The client has sent all it will: a whole request is still answered.
            c.ended = true;
            break;
        }
        if (Advance(c) && c.ended && c.state != Connection::State::Busy) Close(c);
    }

    // Hands the request to a worker once its head, and a small body, are whole. False when
    // the connection was closed (its head too large).
    bool Advance(Connection& c) {
        if (c.state != Connection::State::Head) return true;
        const size_t end = c.buffer.find("\r\n\r\n");
        if (end == std::string::npos || end + 4 > limits.maxHead) {
            if (c.buffer.size() <= limits.maxHead) return true;
            Refuse(c, "431 Request Header Fields Too Large", "Request head too large");
            return false;
        }
        const size_t headLength = end + 4;
        std::optional<size_t> bodyLength;
        bool chunked = false, expect = false;
        for (size_t line = c.buffer.find("\r\n") + 2; line < end;) {
            const size_t next = c.buffer.find("\r\n", line);
            const std::string text = c.buffer.substr(line, next - line);
            line = next + 2;
            const size_t colon = text.find(':');
            if (colon == std::string::npos) continue;
            const std::string name = Lower(text.substr(0, colon));
            std::string value = text.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            if (name == "transfer-encoding") chunked = true;
            else if (name == "expect") expect = true;
            else if (name == "content-length" && !value.empty() && value.size() <= 18 &&
                     value.find_first_not_of("0123456789") == std::string::npos)
                bodyLength = size_t(std::stoull(value));
        }
        c.requestLength.reset();
        if (bodyLength && !chunked) c.requestLength = headLength + *bodyLength;
        // A small body comes with the head; one announced with "Expect" comes only when the
        // server asks for it, which the library does.
        if (c.requestLength && !expect && *bodyLength <= limits.smallBody && c.buffer.size() < *c.requestLength)
            return true;
        Unwatch(c);
        c.state = Connection::State::Busy;
        ++busy;
        Count();
        {
            std::lock_guard lock(mutex);
            queue.push_back(&c);
        }
        ready.notify_one();
        return true;
    }

    void TakeReturned(Clock::time_point now) {
        uint64_t n = 0;
        while (::read(wake, &n, sizeof n) > 0) {
        }
        std::vector<Connection*> back;
        {
            std::lock_guard lock(mutex);
            back.swap(returned);
        }
        for (Connection* c : back) {
            --busy;
            ++c->requests;
            if (c->close || stopping) {
                Close(*c);
                continue;
            }
            // What the client sent before this answer is the start of its next request.
            c->state = c->buffer.empty() ? Connection::State::Idle : Connection::State::Head;
            c->since = now;
            c->turn = ++turns;
            if (Advance(*c) && c->state != Connection::State::Busy) Watch(*c);
        }
        Count();
    }

    void Sweep(Clock::time_point now) {
        std::vector<Connection*> idle, late;
        for (const auto& [fd, c] : connections) {
            switch (c->state) {
            case Connection::State::Fresh:
            case Connection::State::Idle:
                if (now - c->since >= limits.keepAlive) idle.push_back(c.get());
                break;
            case Connection::State::Head:
                if (now - c->since >= limits.headDeadline) late.push_back(c.get());
                break;
            case Connection::State::Busy: break;
            }
        }
        for (Connection* c : idle) Close(*c);
        for (Connection* c : late) Refuse(*c, "408 Request Timeout", "Request not received in time");
        if (!listening && !stopping && now >= acceptAgain) Listen(true);
    }

    void Serve(Connection& c) {
        FrontStream stream(c, limits);
        const bool last = stopping || c.requests + 1 >= limits.requestsPerConnection;
        bool closed = false, ok = false;
        try {
            ok = runner(stream, last, &closed);
        } catch (...) {
            ok = false;
        }
        // A body the request was answered without (a refusal before it was read) must not be
        // taken for the next request.
        const bool bodyLeft = c.requestLength && stream.Consumed() < *c.requestLength;
        c.buffer.erase(0, std::min(stream.Consumed(), c.buffer.size()));
        c.close = !ok || closed || last || stream.Failed() || bodyLeft || c.ended;
    }

    void Work() {
        for (;;) {
            Connection* c = nullptr;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return workersEnd || !queue.empty(); });
                if (queue.empty()) return;
                c = queue.front();
                queue.pop_front();
            }
            Serve(*c);
            {
                std::lock_guard lock(mutex);
                returned.push_back(c);
            }
            Wake();
        }
    }
};

HttpFront::HttpFront(FrontLimits limits, Runner runner)
    : impl_(std::make_unique<Impl>(limits, std::move(runner))) {}

HttpFront::~HttpFront() = default;

void HttpFront::Stop() {
    impl_->stopping = true;
    impl_->Wake();
}

HttpFront::Counts HttpFront::Snapshot() const { return Counts{impl_->openCount, impl_->waitingCount}; }

bool HttpFront::Run(int listenSocket) {
    Impl& m = *impl_;
    if (listenSocket < 0 || m.wake < 0) return false;
    // Every held connection is a descriptor: take what the system allows.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
        if (files.rlim_cur != RLIM_INFINITY)
            m.limits.maxConnections = std::min<size_t>(
                m.limits.maxConnections, size_t(files.rlim_cur) > 2 * kOtherDescriptors
                                             ? size_t(files.rlim_cur) - kOtherDescriptors
                                             : size_t(files.rlim_cur) / 2);
    }
    m.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m.epoll < 0) {
        std::fprintf(stderr, "scint-server: no epoll: %s\n", std::strerror(errno));
        return false;
    }
    m.listenSocket = listenSocket;
    fcntl(listenSocket, F_SETFL, fcntl(listenSocket, F_GETFL) | O_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = m.wake;
    epoll_ctl(m.epoll, EPOLL_CTL_ADD, m.wake, &e);
    m.Listen(true);
    for (int i = 0; i < m.limits.workers; ++i) m.workers.emplace_back([&m] { m.Work(); });

    bool ok = true;
    std::vector<epoll_event> events(512);
    Clock::time_point swept = Clock::now();
    while (!m.stopping) {
        const int n = epoll_wait(m.epoll, events.data(), int(events.size()), int(kSweep.count()));
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "scint-server: waiting for connections failed: %s\n", std::strerror(errno));
            ok = false;
            break;
        }
        const auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == m.listenSocket) {
                m.Accept(now);
            } else if (fd == m.wake) {
                m.TakeReturned(now);
            } else if (auto it = m.connections.find(fd); it != m.connections.end()) {
                m.Receive(*it->second, now);
            }
        }
        if (now - swept >= kSweep) {
            m.Sweep(now);
            swept = now;
        }
    }

    // Stopping: no new connection or request; the requests under way are answered.
    m.Listen(false);
    ::close(listenSocket);
    m.listenSocket = -1;
    std::vector<Connection*> waiting;
    for (const auto& [fd, c] : m.connections)
        if (c->state != Connection::State::Busy) waiting.push_back(c.get());
    for (Connection* c : waiting) m.Close(*c);
    while (m.busy > 0) {
        WaitFor(m.wake, POLLIN, std::chrono::milliseconds(100));
        m.TakeReturned(Clock::now());
    }
    {
        std::lock_guard lock(m.mutex);
        m.workersEnd = true;
    }
    m.ready.notify_all();
    for (auto& t : m.workers) t.join();
    m.workers.clear();
    ::close(m.epoll);
    m.epoll = -1;
    return ok;
}

}  // namespace scint::server
