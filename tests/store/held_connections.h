#pragma once
// Connections to a server held open by something that is no workstation, in groups: each
// connection of a group sends its `whole` text at once and then its `drip` text one byte at a
// time. Silent connections send nothing; dripping heads send a request head far longer than
// anyone waits for a byte at a time; a slow body follows a whole head. A "100 Continue" is
// read past; any other answer, or the server closing the connection, ends it, and it is opened
// again at once (but not sooner than dripEvery after it was last opened, so that refusals at
// once make no flood), so the pressure stays for as long as the object lives. A group's connections
// may each come from an address of their own (127.0.x.y), as from many machines (or a few from
// each), or all from one loopback address. A group that reads nothing never takes any of its
// answers: its connections end when the server closes them. Used by the tests and the
// connection benchmark.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scint::test {

struct HeldGroup {
    int count = 0;
    std::string whole;  // sent at once
    std::string drip;   // then a byte every dripEvery (the first one dripEvery after `whole`);
                        // both empty: a silent connection
    std::chrono::milliseconds dripEvery{2000};
    // Each connection from an address of its own (127.0.1.1, 127.0.1.2, ...), else all from
    // `source` (empty: 127.0.0.1).
    bool manyAddresses = false;
    int firstAddress = 0;  // of many: the first connection's is this many after 127.0.1.1
    int sharing = 1;       // of many: connections from each address
    std::string source;
    bool reads = true;     // false: the answers are never read
};

// A request head the server must cut off when it comes a byte at a time: a few kilobytes.
inline std::string LongHead() {
    return "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/json\r\nX-Padding: " +
           std::string(4000, 'x') + "\r\nContent-Length: 4\r\n\r\nping";
}

inline HeldGroup SilentConnections(int count) {
    HeldGroup g;
    g.count = count;
    return g;
}

inline HeldGroup DrippingHeads(int count, std::chrono::milliseconds every) {
    HeldGroup g;
    g.count = count;
    g.drip = LongHead();
    g.dripEvery = every;
    return g;
}

// What a group's connections met.
struct HeldFigures {
    int opened = 0;   // connections opened in all
    int open = 0;     // connected now
    int started = 0;  // of them, with `whole` sent and, when they drip, two bytes of `drip`
    int ended = 0;    // ended by the server: answered or closed before all was sent
    int whole = 0;    // answered after all was sent: the server waited for all of it
    int continues = 0;            // "100 Continue" answers
    std::map<int, int> answers;   // final statuses the server answered with (0: closed unanswered)
    double slowestAnswerMs = 0;   // from the last byte of `whole` to an answer or the close
};

class HeldConnections {
public:
    HeldConnections(int port, std::vector<HeldGroup> groups) : port_(port), groups_(std::move(groups)) {
        figures_.resize(groups_.size());
        for (size_t g = 0; g < groups_.size(); ++g) {
            for (int i = 0; i < groups_[g].count; ++i) {
                Held h;
                h.group = g;
                if (groups_[g].manyAddresses) {
                    const int k = groups_[g].firstAddress + i / std::max(1, groups_[g].sharing);
                    h.source = "127.0." + std::to_string(1 + k / 250) + "." + std::to_string(1 + k % 250);
                } else {
                    h.source = groups_[g].source;
                }
                held_.push_back(h);
            }
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~HeldConnections() {
        stop_ = true;
        thread_.join();
        for (Held& h : held_)
            if (h.fd >= 0) ::close(h.fd);
    }
    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;

    HeldFigures Figures(size_t group) const {
        std::lock_guard lock(mutex_);
        return figures_[group];
    }
    // Summed over the groups.
    HeldFigures Total() const {
        std::lock_guard lock(mutex_);
        HeldFigures t;
        for (const HeldFigures& f : figures_) {
            t.opened += f.opened;
            t.open += f.open;
            t.started += f.started;
            t.ended += f.ended;
            t.whole += f.whole;
            t.continues += f.continues;
            for (const auto& [status, n] : f.answers) t.answers[status] += n;
            t.slowestAnswerMs = std::max(t.slowestAnswerMs, f.slowestAnswerMs);
        }
        return t;
    }
    // Every connection open and started.
    bool AllStarted() const {
        const HeldFigures t = Total();
        return t.started == int(held_.size());
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        size_t group = 0;
        std::string source;
        int fd = -1;
        bool connected = false;
        size_t sent = 0;  // of whole and drip
        Clock::time_point next{}, wholeAt{}, opened{};
        std::string got;
    };

    void Connect(Held& h) {
        h.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        h.connected = false;
        h.sent = 0;
        h.got.clear();
        if (h.fd < 0) return;
        {
            std::lock_guard lock(mutex_);
            ++figures_[h.group].opened;
        }
        if (!h.source.empty()) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, h.source.c_str(), &from.sin_addr);
            ::bind(h.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(h.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) h.connected = true;
        else if (errno != EINPROGRESS) Drop(h);
    }

    void Drop(Held& h) {
        if (h.fd >= 0) ::close(h.fd);
        h.fd = -1;
        h.connected = false;
    }

    // The server answered or closed: counted, and the connection is opened again. A request
    // dripped to its end and then answered other than "too late" was waited for whole.
    void Ended(Held& h, int status, Clock::time_point now) {
        const HeldGroup& g = groups_[h.group];
        {
            std::lock_guard lock(mutex_);
            HeldFigures& f = figures_[h.group];
            ++f.ended;
            ++f.answers[status];
            if (!g.drip.empty() && h.sent == g.whole.size() + g.drip.size() && status != 0 && status != 408) ++f.whole;
            if (h.sent >= g.whole.size() && !g.whole.empty())
                f.slowestAnswerMs = std::max(
                    f.slowestAnswerMs, std::chrono::duration<double, std::milli>(now - h.wholeAt).count());
        }
        Drop(h);
    }

    // Reads what came; false when the connection ended (*status: the answer, 0 for none).
    bool Read(Held& h, int* status) {
        char buf[4096];
        bool closed = false;
        for (;;) {
            const ssize_t r = ::recv(h.fd, buf, sizeof buf, 0);
            if (r > 0) {
                h.got.append(buf, size_t(r));
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            closed = !(r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
        for (;;) {
            static const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
            if (h.got.compare(0, interim.size(), interim) == 0) {
                h.got.erase(0, interim.size());
                std::lock_guard lock(mutex_);
                ++figures_[h.group].continues;
                continue;
            }
            break;
        }
        *status = 0;
        if (h.got.size() >= 12 && h.got.compare(0, 9, "HTTP/1.1 ") == 0) {
            *status = std::atoi(h.got.substr(9, 3).c_str());
            return false;
        }
        return !closed;
    }

    void Send(Held& h, Clock::time_point now) {
        const HeldGroup& g = groups_[h.group];
        while (h.sent < g.whole.size()) {
            const ssize_t r = ::send(h.fd, g.whole.data() + h.sent, g.whole.size() - h.sent, MSG_NOSIGNAL);
            if (r <= 0) return;
            h.sent += size_t(r);
            if (h.sent == g.whole.size()) {
                h.wholeAt = now;
                h.next = now + g.dripEvery;
            }
        }
        const size_t total = g.whole.size() + g.drip.size();
        if (h.sent < total && now >= h.next) {
            if (::send(h.fd, g.drip.data() + (h.sent - g.whole.size()), 1, MSG_NOSIGNAL) == 1) {
                ++h.sent;
                h.next = now + g.dripEvery;
            }
        }
    }

    void Run() {
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        while (!stop_) {
            fds.clear();
            which.clear();
            const auto start = Clock::now();
            for (size_t i = 0; i < held_.size(); ++i) {
                Held& h = held_[i];
                if (h.fd < 0 && start - h.opened >= groups_[h.group].dripEvery) {
                    Connect(h);
                    h.next = {};
                    h.opened = start;
                }
                if (h.fd < 0) continue;
                const short in = groups_[h.group].reads ? POLLIN : POLLRDHUP;
                fds.push_back(pollfd{h.fd, short(in | (h.connected ? 0 : POLLOUT)), 0});
                which.push_back(i);
            }
            ::poll(fds.data(), nfds_t(fds.size()), 20);
            const auto now = Clock::now();
            std::vector<HeldFigures> counts(groups_.size());
            for (size_t k = 0; k < fds.size(); ++k) {
                Held& h = held_[which[k]];
                const HeldGroup& g = groups_[h.group];
                const short ev = fds[k].revents;
                if (!h.connected) {
                    if (!(ev & (POLLOUT | POLLERR | POLLHUP))) continue;
                    int error = 0;
                    socklen_t len = sizeof error;
                    getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                    if (error != 0) {
                        Drop(h);
                        continue;
                    }
                    h.connected = true;
                }
                if (!g.reads && (ev & (POLLRDHUP | POLLERR | POLLHUP))) {
                    Ended(h, 0, now);
                    continue;
                }
                if (g.reads && (ev & (POLLIN | POLLERR | POLLHUP))) {
                    int status = 0;
                    if (!Read(h, &status)) {
                        Ended(h, status, now);
                        continue;
                    }
                }
                Send(h, now);
                HeldFigures& c = counts[h.group];
                ++c.open;
                if (h.sent >= g.whole.size() + std::min<size_t>(2, g.drip.size())) ++c.started;
            }
            std::lock_guard lock(mutex_);
            for (size_t g = 0; g < groups_.size(); ++g) {
                figures_[g].open = counts[g].open;
                figures_[g].started = counts[g].started;
            }
        }
    }

    int port_;
    std::vector<HeldGroup> groups_;
    std::vector<Held> held_;
    mutable std::mutex mutex_;
    std::vector<HeldFigures> figures_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace scint::test
