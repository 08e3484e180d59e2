#pragma once
// A TCP relay on the loopback between a workstation and its scint-server, as a proxy or a network
// that fails at the worst moment: it passes every exchange on, except that it lets the first
// request that stores dataset rows through to the server and then closes both sides instead of
// passing the server's answer back (or, losing the request, closes both sides before the server
// has all of it). Afterwards it passes everything again, or (answersAgain false) closes every
// connection as soon as a request comes.
#include <QByteArray>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace scint::test {

class AnswerRelay {
public:
    AnswerRelay(int serverPort, bool answersAgain, bool loseRequest = false)
        : serverPort_(serverPort), answersAgain_(answersAgain), loseRequest_(loseRequest) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~AnswerRelay() {
        stopping_ = true;
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        std::lock_guard lock(mutex_);
        for (std::thread& t : pumps_) t.join();
        if (listener_ >= 0) ::close(listener_);
    }
    AnswerRelay(const AnswerRelay&) = delete;
    AnswerRelay& operator=(const AnswerRelay&) = delete;

    int Port() const { return port_; }
    // An answer was lost.
    bool Lost() const { return lost_; }
    // From now on everything passes again (the catalogue answers again).
    void AnswerAgain() { answersAgain_ = true; }

private:
    void Accept() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_) return;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::lock_guard lock(mutex_);
            pumps_.emplace_back([this, client] { Pump(client); });
        }
    }

    int ConnectServer() const {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(serverPort_));
        if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        if (s >= 0) ::close(s);
        return -1;
    }

    static bool SendAll(int fd, const char* data, size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            data += w;
            n -= size_t(w);
        }
        return true;
    }

    void Pump(int client) {
        const int server = ConnectServer();
        QByteArray request;  // what the client sent since the server last answered
        bool dropAnswer = false;
        char buffer[1 << 16];
        while (server >= 0 && !stopping_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 200) < 0 && errno != EINTR) break;
            if (fds[0].revents) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                // After the lost answer, a catalogue that does not answer again.
                if (lost_ && !answersAgain_) break;
                request.append(buffer, n);
                // The first request that stores dataset rows: through to the server, its answer lost.
                if (!lost_ && request.contains("/CommitDataset") &&
                    (request.contains("\"do\":\"insert\"") || request.contains("\"do\":\"publish\""))) {
                    // Its end not passed on: the server never runs a request it has not had whole.
                    if (loseRequest_) {
                        if (n > 1) SendAll(server, buffer, size_t(n) - 1);
                        lost_ = true;
                        break;
                    }
                    dropAnswer = true;
                }
                if (!SendAll(server, buffer, size_t(n))) break;
            }
            if (fds[1].revents) {
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                if (dropAnswer) {
                    lost_ = true;
                    break;
                }
                request.clear();
                if (!SendAll(client, buffer, size_t(n))) break;
            }
        }
        if (server >= 0) ::close(server);
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }

    int serverPort_;
    std::atomic<bool> answersAgain_;
    bool loseRequest_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> pumps_;
};

}  // namespace scint::test
