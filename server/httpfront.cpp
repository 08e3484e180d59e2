#include "httpfront.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <set>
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
// Reads of one connection, and new connections taken, per turn of the loop: a client sending
// at full speed, or a flood of new connections, must not keep the others waiting.
constexpr int kReadsPerTurn = 16;
constexpr int kAcceptsPerTurn = 64;
constexpr size_t kReadChunk = 64 * 1024;
// A connection's buffers beyond this are given back once they are empty.
constexpr size_t kKeptBuffer = 16 * 1024;
constexpr const char* kBodiesBusy = "The server is reading too many large requests; try again shortly";
// How long a stopping server still writes out the replies it has formed.
constexpr std::chrono::seconds kStopFlush{2};

struct Address;

struct Connection {
    int fd = -1;
    std::string address;
    int port = 0;
    std::string localAddress;
    int localPort = 0;
    Address* home = nullptr;
    enum class State {
        Fresh,    // nothing received yet
        Idle,     // answered, waiting for the next request
        Head,     // a request's head under way
        Body,     // its body under way
        Busy,     // with a worker: the front leaves it alone
        Writing,  // its reply not all taken by the client yet; the next request waits
    } state = State::Fresh;
    // Fresh, Idle: waiting since; Head, Body: the request's first byte; Writing: the reply's
    // last progress.
    Clock::time_point since;
    Clock::time_point deadline;  // Head, Body: the request must be whole by then
    std::string buffer;          // received and not yet part of a request
    size_t scanned = 0;          // of the buffer, searched for the head's end
    std::string head;            // the request under way: its head,
    std::string body;            // its body,
    std::optional<ChunkedBody> chunked;  // and how it is framed
    uint64_t bodyLength = 0;
    uint64_t charged = 0;  // of the front's budget for large bodies
    std::string out;  // reply bytes the socket has not taken yet (from outSent on)
    size_t outSent = 0;
    size_t requests = 0;
    bool session = false;  // it has served a session
    bool ended = false;    // the client has sent all it will send
    bool close = false;    // close once the reply is out
    uint32_t events = 0;   // what epoll watches on it; 0: not in the set
    // Its place in its address's list of connections that may make room.
    bool listed = false, listedSpare = false;
    std::list<Connection*>::iterator place;
    uint64_t turn = 0;  // when it was listed, in the order of events
};

struct Address {
    size_t count = 0;
    std::list<Connection*> spare;  // without a session, no worker: the longest waiting first
    std::list<Connection*> kept;   // served a session, idle: the longest idle first
    bool ranked = false;           // in Impl::ranked, under rankedAs
    size_t rankedAs = 0;
};

bool Reading(const Connection& c) {
    return c.state == Connection::State::Fresh || c.state == Connection::State::Idle ||
           c.state == Connection::State::Head || c.state == Connection::State::Body;
}

const char* StatusText(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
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

void Release(std::string& s) {
    if (s.empty() && s.capacity() > kKeptBuffer) std::string().swap(s);
}

// One request as the library reads it: the head the front read, then its end (the body is
// handed over apart). The reply goes into the socket as far as it takes it at once; the front
// writes the rest, so the worker never waits for the client.
class FrontStream final : public httplib::Stream {
public:
    explicit FrontStream(Connection& c) : c_(c) {}

    bool is_readable() const override { return pos_ < c_.head.size(); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, c_.head.size() - pos_);
        std::memcpy(ptr, c_.head.data() + pos_, n);
        pos_ += n;
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (failed_) return -1;
        size_t done = 0;
        if (c_.outSent == c_.out.size()) {
            c_.out.clear();
            c_.outSent = 0;
            while (done < size) {
                const ssize_t r = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (r > 0) {
                    done += size_t(r);
                } else if (r < 0 && errno == EINTR) {
                    continue;
                } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                } else {
                    failed_ = true;
                    return -1;
                }
            }
        }
        c_.out.append(ptr + done, size - done);
        return ssize_t(size);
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

    bool Failed() const { return failed_; }

private:
    Connection& c_;
    size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace

struct HttpFront::Impl {
    Impl(FrontLimits l, Runner r, Admitter a) : limits(l), runner(std::move(r)), admitter(std::move(a)) {
        limits.workers = std::max(1, limits.workers);
        limits.connectionsPerAddress = std::max<size_t>(1, limits.connectionsPerAddress);
        limits.maxConnections = std::max<size_t>(1, limits.maxConnections);
        limits.requestsPerConnection = std::max<size_t>(1, limits.requestsPerConnection);
        limits.bodyPace = std::max<size_t>(1, limits.bodyPace);
        wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~Impl() {
        if (wake >= 0) ::close(wake);
    }

    FrontLimits limits;
    Runner runner;
    Admitter admitter;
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
    std::unordered_map<std::string, Address> addresses;
    // Addresses with a spare connection, by how many connections they hold.
    std::set<std::pair<size_t, Address*>> ranked;
    size_t busy = 0;
    uint64_t largeBodies = 0;  // bytes of large bodies announced by the requests being read
    uint64_t turns = 0;
    std::vector<char> chunk = std::vector<char>(kReadChunk);

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = ::write(wake, &one, sizeof one);
    }

    // Watches the connection for what its state needs: more of a request, or room for the
    // rest of a reply. A connection with a worker is out of the set.
    void Interest(Connection& c) {
        uint32_t want = 0;
        if (c.state != Connection::State::Busy) {
            if (Reading(c)) want |= EPOLLIN;
            if (c.outSent < c.out.size()) want |= EPOLLOUT;
        }
        if (want == c.events) return;
        epoll_event e{};
        e.events = want;
        e.data.fd = c.fd;
        if (want == 0) epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        else if (epoll_ctl(epoll, c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &e) != 0) want = 0;
        c.events = want;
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

    // ---- which connection makes room ----

    void Unrank(Address& a) {
        if (!a.ranked) return;
        ranked.erase({a.rankedAs, &a});
        a.ranked = false;
    }
    void Rank(Address& a) {
        if (a.spare.empty()) return;
        a.rankedAs = a.count;
        ranked.insert({a.count, &a});
        a.ranked = true;
    }
    void Unlist(Connection& c) {
        if (!c.listed) return;
        Address& a = *c.home;
        Unrank(a);
        (c.listedSpare ? a.spare : a.kept).erase(c.place);
        c.listed = false;
        Rank(a);
    }
    // Puts the connection last in its address's list of those that may make room, as one
    // that waits from now on (connected, or answered), or takes it off when it may not.
    void List(Connection& c) {
        Unlist(c);
        Address& a = *c.home;
        std::list<Connection*>* to = nullptr;
        if (!c.session && c.state != Connection::State::Busy) to = &a.spare;
        else if (c.session && (c.state == Connection::State::Fresh || c.state == Connection::State::Idle)) to = &a.kept;
        if (!to) return;
        Unrank(a);
        c.place = to->insert(to->end(), &c);
        c.listed = true;
        c.listedSpare = to == &a.spare;
        c.turn = ++turns;
        Rank(a);
    }
    // Closes one connection to make room: of the address, or (null) of the address that
    // holds the most. First one without a session, then the one idle longest of those that
    // served one. False when there is none to close.
    bool MakeRoom(Address* a) {
        Connection* pick = nullptr;
        if (a) {
            pick = !a->spare.empty() ? a->spare.front() : !a->kept.empty() ? a->kept.front() : nullptr;
        } else if (!ranked.empty()) {
            pick = ranked.rbegin()->second->spare.front();
        } else {
            for (auto& [name, each] : addresses)
                if (!each.kept.empty() && (!pick || each.kept.front()->turn < pick->turn)) pick = each.kept.front();
        }
        if (!pick) return false;
        Close(*pick);
        return true;
    }

    // ---- connections ----

    // A large body's share of the budget, taken while it is read; false (nothing taken) when
    // the rest of the budget is smaller.
    bool Charge(Connection& c, uint64_t bodyBytes) {
        if (bodyBytes <= limits.maxHead || bodyBytes <= c.charged) return true;
        const uint64_t more = bodyBytes - c.charged;
        if (largeBodies + more > limits.largeBodies) return false;
        largeBodies += more;
        c.charged = bodyBytes;
        return true;
    }
    void Uncharge(Connection& c) {
        largeBodies -= c.charged;
        c.charged = 0;
    }

    void Close(Connection& c) {
        const int fd = c.fd;
        Uncharge(c);
        Unlist(c);
        if (c.events != 0) epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        Address& a = *c.home;
        Unrank(a);
        if (--a.count == 0) addresses.erase(c.address);
        else Rank(a);
        connections.erase(fd);  // c is gone
        Count();
    }

    void Count() {
        openCount = connections.size();
        waitingCount = connections.size() - busy;
    }

    // Answers a request the front refuses and closes its connection: what follows its head
    // cannot be told from a next request. Always false (the connection is gone).
    bool Refuse(Connection& c, int status, const char* message) {
        const std::string body = std::string("{\"error\":\"") + message + "\"}";
        const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        [[maybe_unused]] const ssize_t r = ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        Close(c);
        return false;
    }

    void Accept(Clock::time_point now) {
        const size_t perAddress = std::min(limits.connectionsPerAddress,
                                           std::max<size_t>(1, limits.maxConnections - limits.maxConnections / 8));
        for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE) {
                    // No descriptor left: make room, or stop taking connections for a moment
                    // (they wait in the kernel's queue).
                    if (MakeRoom(nullptr)) continue;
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
            bool room = true;
            if (auto it = addresses.find(c->address); it != addresses.end() && it->second.count >= perAddress)
                room = MakeRoom(&it->second);
            if (room && connections.size() >= limits.maxConnections) room = MakeRoom(nullptr);
            if (!room) {
                ::close(fd);
                continue;
            }
            Address& a = addresses[c->address];
            Unrank(a);
            ++a.count;
            Rank(a);
            c->home = &a;
            c->since = now;
            Connection& ref = *c;
            connections.emplace(fd, std::move(c));
            List(ref);
            Interest(ref);
            Count();
        }
    }

    // How much to read now: no more than the head may still hold, or the body still lacks,
    // so that a connection holds no more than its request.
    size_t Want(const Connection& c) const {
        if (c.state == Connection::State::Body)
            return c.chunked ? chunk.size()
                             : size_t(std::min<uint64_t>(chunk.size(), std::max<uint64_t>(1, c.bodyLength - c.body.size())));
        return std::min(chunk.size(), limits.maxHead + 1 - std::min(c.buffer.size(), limits.maxHead));
    }

    void Receive(Connection& c, Clock::time_point now) {
        for (int i = 0; i < kReadsPerTurn && Reading(c); ++i) {
            const size_t want = Want(c);
            const ssize_t r = ::recv(c.fd, chunk.data(), want, 0);
            if (r > 0) {
                // A body of known length goes straight to the request (Want stops at its end).
                const bool body = c.state == Connection::State::Body && !c.chunked && c.buffer.empty();
                (body ? c.body : c.buffer).append(chunk.data(), size_t(r));
                if (!Advance(c, now)) return;
                if (size_t(r) < want) break;
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (r < 0) {
                Close(c);  // the connection failed
                return;
            }
            c.ended = true;
            break;
        }
        // The client has sent all it will: a whole request is still answered, one under way
        // can never end.
        if (c.ended && Reading(c)) Close(c);
    }

    // The deadline of a request: the head's, and time for a large body at the least pace.
    Clock::time_point Deadline(const Connection& c, uint64_t bodyBytes) const {
        const auto extra = std::chrono::milliseconds(
            int64_t(std::min<uint64_t>(bodyBytes, uint64_t(1) << 40) * 1000 / limits.bodyPace));
        return c.since + limits.headDeadline + extra;
    }

    // Reads as much of the request as has come: its head, the server's word on its body, the
    // body; hands it to a worker once whole. False when the connection was closed.
    bool Advance(Connection& c, Clock::time_point now) {
        using State = Connection::State;
        if (c.state == State::Fresh || c.state == State::Idle) {
            if (c.buffer.empty()) {
                Interest(c);
                return true;
            }
            c.state = State::Head;
            c.since = now;
            c.deadline = Deadline(c, 0);
            c.scanned = 0;
            // Without a session it keeps its place: it has waited since it connected or was
            // answered, whether silent or sending slowly.
            if (c.session) Unlist(c);
        }
        if (c.state == State::Head) {
            const size_t end = c.buffer.find("\r\n\r\n", c.scanned);
            if (end == std::string::npos || end + 4 > limits.maxHead) {
                if (c.buffer.size() > limits.maxHead)
                    return Refuse(c, 431, "Request head too large");
                c.scanned = c.buffer.size() < 3 ? 0 : c.buffer.size() - 3;
                Interest(c);
                return true;
            }
            // The head keeps the buffer's bytes; what came after it starts the body.
            c.head.swap(c.buffer);
            c.buffer.assign(c.head, end + 4);
            c.head.resize(end + 4);
            // The buffer grew by doubling: a large head keeps no more than its own length.
            if (c.head.capacity() > kKeptBuffer && c.head.capacity() > 2 * c.head.size()) c.head.shrink_to_fit();
            const RequestHead head = ReadHead(c.head);
            if (head.refusal != 0) return Refuse(c, head.refusal, head.reason);
            Admission admitted;
            admitted.maxBody = limits.maxHead;
            if (admitter) admitted = admitter(head);
            if (admitted.session && !c.session) {
                c.session = true;
                List(c);
            }
            if (admitted.refusal != 0) return Refuse(c, admitted.refusal, admitted.reason);
            c.body.clear();
            c.chunked.reset();
            c.bodyLength = 0;
            if (head.HasBody()) {
                if (head.chunked) {
                    c.chunked.emplace(admitted.maxBody);
                } else {
                    if (*head.contentLength > admitted.maxBody) return Refuse(c, 413, "Request too large");
                    if (!Charge(c, *head.contentLength)) return Refuse(c, 503, kBodiesBusy);
                    c.bodyLength = *head.contentLength;
                    // Read straight into it, held once; the budget bounds what all of them take.
                    try {
                        c.body.reserve(size_t(c.bodyLength));
                    } catch (const std::bad_alloc&) {
                        return Refuse(c, 503, kBodiesBusy);
                    }
                    c.deadline = Deadline(c, c.bodyLength);
                }
                c.state = State::Body;
                // Asked for only now that the body will be taken, and only when none of it
                // has come yet.
                if (head.expectContinue && c.buffer.empty()) {
                    c.out.assign("HTTP/1.1 100 Continue\r\n\r\n");
                    c.outSent = 0;
                    if (!Flush(c, now)) return false;
                }
            }
        }
        if (c.state == State::Body) {
            if (c.chunked) {
                size_t used = 0;
                const ChunkedBody::Step step = c.chunked->Take(c.buffer, &c.body, &used);
                c.buffer.erase(0, used);
                Release(c.buffer);
                switch (step) {
                case ChunkedBody::Step::More:
                    if (!Charge(c, c.chunked->Announced(c.body))) return Refuse(c, 503, kBodiesBusy);
                    c.deadline = Deadline(c, c.chunked->Announced(c.body));
                    Interest(c);
                    return true;
                case ChunkedBody::Step::Malformed: return Refuse(c, 400, "Malformed chunked body");
                case ChunkedBody::Step::TooLarge: return Refuse(c, 413, "Request too large");
                case ChunkedBody::Step::Done: c.chunked.reset(); break;
                }
            } else {
                const size_t n = size_t(std::min<uint64_t>(c.bodyLength - c.body.size(), c.buffer.size()));
                c.body.append(c.buffer, 0, n);
                c.buffer.erase(0, n);
                Release(c.buffer);
                if (c.body.size() < c.bodyLength) {
                    Interest(c);
                    return true;
                }
            }
        }
        if (c.state != State::Head && c.state != State::Body) {
            Interest(c);
            return true;
        }
        // Whole: to a worker (whose number bounds the bodies they hold).
        Uncharge(c);
        Unlist(c);
        c.state = State::Busy;
        Interest(c);
        ++busy;
        Count();
        {
            std::lock_guard lock(mutex);
            queue.push_back(&c);
        }
        ready.notify_one();
        return true;
    }

    // Writes what the socket takes of the reply; once it is all out, goes on to the next
    // request. False when the connection was closed.
    bool Flush(Connection& c, Clock::time_point now) {
        while (c.outSent < c.out.size()) {
            const ssize_t r = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r > 0) {
                c.outSent += size_t(r);
                if (c.state == Connection::State::Writing) c.since = now;
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            Close(c);
            return false;
        }
        if (c.outSent == c.out.size()) {
            c.out.clear();
            c.outSent = 0;
            Release(c.out);
            if (c.state == Connection::State::Writing) return Next(c, now);
        }
        Interest(c);
        return true;
    }

    // The reply is out: the connection waits for its next request (or has sent its start).
    bool Next(Connection& c, Clock::time_point now) {
        if (c.close || stopping) {
            Close(c);
            return false;
        }
        c.state = Connection::State::Idle;
        c.since = now;
        Release(c.buffer);
        List(c);
        if (!Advance(c, now)) return false;
        if (c.ended && Reading(c)) {
            Close(c);
            return false;
        }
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
        bool waiting = false;
        for (Connection* c : back) {
            --busy;
            ++c->requests;
            c->head.clear();
            Release(c->head);
            c->state = Connection::State::Writing;
            c->since = now;
            if (stopping) c->close = true;
            List(*c);
            // (c is gone when Flush closed it.)
            if (Flush(*c, now) && c->state == Connection::State::Writing && !c->session) waiting = true;
        }
        if (waiting) GiveUpReplies();
        Count();
    }

    // Replies waiting for clients without a session beyond their bound: the connections
    // whose clients have taken nothing for longest are closed.
    void GiveUpReplies() {
        std::vector<Connection*> waiting;
        size_t pending = 0;
        for (const auto& [fd, c] : connections) {
            if (c->state != Connection::State::Writing || c->session) continue;
            waiting.push_back(c.get());
            pending += c->out.size() - c->outSent;
        }
        if (pending <= limits.anonymousReplies) return;
        std::sort(waiting.begin(), waiting.end(), [](const Connection* a, const Connection* b) { return a->since < b->since; });
        for (Connection* c : waiting) {
            if (pending <= limits.anonymousReplies) break;
            pending -= c->out.size() - c->outSent;
            Close(*c);
        }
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
            case Connection::State::Body:
                if (now >= c->deadline) late.push_back(c.get());
                break;
            case Connection::State::Writing:
                if (now - c->since >= limits.writeStall) idle.push_back(c.get());
                break;
            case Connection::State::Busy: break;
            }
        }
        for (Connection* c : idle) Close(*c);
        for (Connection* c : late) Refuse(*c, 408, "Request not received in time");
        if (!listening && !stopping && now >= acceptAgain) Listen(true);
    }

    void Serve(Connection& c) {
        FrontStream stream(c);
        FrontRequest request{stream, c.body};
        request.last = stopping || c.requests + 1 >= limits.requestsPerConnection;
        bool ok = false;
        try {
            ok = runner(request);
        } catch (...) {
            ok = false;
        }
        std::string().swap(c.body);  // whatever the request did not take
        c.session = c.session || request.session;
        c.close = !ok || request.closed || request.last || stream.Failed() || c.ended;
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

    void Dispatch(const epoll_event& e, Clock::time_point now) {
        const int fd = e.data.fd;
        if (fd == listenSocket) {
            Accept(now);
            return;
        }
        if (fd == wake) {
            TakeReturned(now);
            return;
        }
        auto it = connections.find(fd);
        if (it == connections.end()) return;
        Connection& c = *it->second;
        if ((e.events & EPOLLOUT) || (c.state == Connection::State::Writing && (e.events & (EPOLLERR | EPOLLHUP)))) {
            if (!Flush(c, now)) return;
        }
        if (Reading(c) && (e.events & (EPOLLIN | EPOLLERR | EPOLLHUP))) Receive(c, now);
    }

    // Stopping: the requests under way are answered and their replies written out, for a
    // short while; then every connection is closed.
    void Drain() {
        std::vector<Connection*> waiting;
        for (const auto& [fd, c] : connections)
            if (Reading(*c)) waiting.push_back(c.get());
        for (Connection* c : waiting) Close(*c);
        while (busy > 0) {
            WaitFor(wake, POLLIN, std::chrono::milliseconds(100));
            TakeReturned(Clock::now());
        }
        const auto until = Clock::now() + kStopFlush;
        std::vector<epoll_event> events(64);
        while (!connections.empty() && Clock::now() < until) {
            const int n = epoll_wait(epoll, events.data(), int(events.size()), 50);
            for (int i = 0; i < n; ++i) {
                auto it = connections.find(events[size_t(i)].data.fd);
                if (it != connections.end()) Flush(*it->second, Clock::now());
            }
        }
        while (!connections.empty()) Close(*connections.begin()->second);
    }
};

HttpFront::HttpFront(FrontLimits limits, Runner runner, Admitter admitter)
    : impl_(std::make_unique<Impl>(limits, std::move(runner), std::move(admitter))) {}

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
        for (int i = 0; i < n; ++i) m.Dispatch(events[size_t(i)], now);
        if (now - swept >= kSweep) {
            m.Sweep(now);
            swept = now;
        }
    }

    m.Listen(false);
    ::close(listenSocket);
    m.listenSocket = -1;
    m.Drain();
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
