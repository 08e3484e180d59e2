#pragma once
// Connections to a server held open by something that is no workstation: silent ones never
// send a byte; dripping ones send a request head one byte at a time, a head far longer than
// anyone waits for. One the server closes is opened again at once, so the pressure stays for
// as long as the object lives. Each connection may come from its own loopback address
// (127.0.x.y), as from many machines. Used by the tests and the connection benchmark.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace scint::test {

struct HeldOptions {
    int silent = 0;
    int dripping = 0;
    std::chrono::milliseconds dripEvery{2000};
    // Each connection from an address of its own (127.0.1.1, 127.0.1.2, ...), else all from
    // 127.0.0.1.
    bool manyAddresses = false;
};

class HeldConnections {
public:
    HeldConnections(int port, HeldOptions options) : port_(port), options_(options) {
        // A head the server must cut off: a few kilobytes at one byte a step.
        head_ = "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/json\r\nX-Padding: " +
                std::string(4000, 'x') + "\r\nContent-Length: 4\r\n\r\nping";
        const int n = options_.silent + options_.dripping;
        for (int i = 0; i < n; ++i) {
            Held h;
            h.drip = i >= options_.silent;
            if (options_.manyAddresses) h.source = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
            held_.push_back(h);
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

    // Connections open now (connected, not closed by the server).
    int Open() const { return open_; }
    // Dripping connections the server closed before their head was whole.
    int Cut() const { return cut_; }
    // Dripping heads that went through whole: the server waited for them.
    int Whole() const { return whole_; }
    // Silent connections the server closed.
    int SilentClosed() const { return silentClosed_; }
    // Dripping connections that have sent at least two bytes (waiting for more).
    int Dripping() const { return dripping_; }

private:
    struct Held {
        bool drip = false;
        std::string source;
        int fd = -1;
        bool connected = false;
        size_t sent = 0;
        std::chrono::steady_clock::time_point next{};
    };

    void Connect(Held& h) {
        h.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        h.connected = false;
        h.sent = 0;
        h.next = std::chrono::steady_clock::now();
        if (h.fd < 0) return;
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

    // The server ended the connection (or answered on it: a refusal of the head).
    void Ended(Held& h) {
        if (h.drip) {
            if (h.sent < head_.size()) ++cut_;
        } else {
            ++silentClosed_;
        }
        Drop(h);
    }

    void Run() {
        std::vector<pollfd> fds;
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            int open = 0, dripping = 0;
            for (Held& h : held_) {
                if (h.fd < 0) Connect(h);
                if (h.fd < 0) continue;
                pollfd p{h.fd, short(POLLIN | (h.connected ? 0 : POLLOUT)), 0};
                ::poll(&p, 1, 0);
                if (!h.connected) {
                    if (!(p.revents & (POLLOUT | POLLERR | POLLHUP))) continue;
                    int error = 0;
                    socklen_t len = sizeof error;
                    getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                    if (error != 0) {
                        Drop(h);
                        continue;
                    }
                    h.connected = true;
                }
                if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
                    Ended(h);
                    continue;
                }
                ++open;
                if (!h.drip) continue;
                if (now >= h.next && h.sent < head_.size()) {
                    const ssize_t r = ::send(h.fd, head_.data() + h.sent, 1, MSG_NOSIGNAL);
                    if (r == 1) {
                        ++h.sent;
                        h.next = now + options_.dripEvery;
                    } else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                        Ended(h);
                        continue;
                    }
                    if (h.sent == head_.size()) {
                        ++whole_;
                        Drop(h);
                        continue;
                    }
                }
                if (h.sent >= 2) ++dripping;
            }
            open_ = open;
            dripping_ = dripping;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int port_;
    HeldOptions options_;
    std::string head_;
    std::vector<Held> held_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0}, cut_{0}, whole_{0}, silentClosed_{0}, dripping_{0};
    std::thread thread_;
};

}  // namespace scint::test
