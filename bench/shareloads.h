#pragma once
// Loads of bench_held that share out what one client, one account or one address may hold
// beside the workstations: a script's two threads sharing one session over new connections,
// an insider logging in from many addresses, an account's slow large bodies, and many
// sessions of one account asking a large list. Each is a thread (or a few) that runs while the
// workstations do, and says what it met.
#include "raw_connection.h"

#include <QProcess>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scint::share {

using namespace std::chrono;

// The server the loads run against (bench_held's --server).
inline QString& ServerExe() {
    static QString exe;
    return exe;
}

// Adds the other account the loads use ("other", password "other user pw 1") to a new database.
inline bool AddOtherUser(const QString& db) {
    QProcess add;
    add.start(ServerExe(), {QStringLiteral("adduser"), QStringLiteral("other"), QStringLiteral("--type"),
                            QStringLiteral("1"), QStringLiteral("--db"), db});
    add.write("other user pw 1\n");
    add.closeWriteChannel();
    return add.waitForFinished(60000) && add.exitCode() == 0;
}

// One exchange on a new connection from the address, read until the server closes it.
struct Answer {
    int status = 0;
    std::string text;
    int RetryAfter() const {
        const size_t at = text.find("Retry-After: ");
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 13);
    }
    std::string Field(const std::string& name) const {
        const size_t at = text.find(name + ": ");
        if (at == std::string::npos) return {};
        const size_t from = at + name.size() + 2;
        return text.substr(from, text.find("\r\n", from) - from);
    }
};

inline Answer Exchange(int port, const std::string& from, const std::string& request) {
    Answer a;
    const int fd = test::Connect(port, from);
    if (fd < 0) return a;
    if (test::SendAll(fd, request)) a.text = test::ReadToEnd(fd);
    ::close(fd);
    const std::vector<int> statuses = test::Statuses(a.text);
    if (!statuses.empty()) a.status = statuses.back();
    return a;
}

inline std::string Post(const std::string& path, const std::string& body, const std::string& fields = {}) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

inline std::string LoginRequest(const std::string& name, const std::string& password, const std::string& slot) {
    return Post("/datasnap/rest/TServerMethods1/Login", "{\"name\":\"" + name + "\",\"password\":\"" + password + "\"}",
                slot.empty() ? std::string() : "Login-Slot: " + slot + "\r\n");
}

// Sleeps up to `seconds`, in steps, until told to stop.
inline void Pause(const std::atomic<bool>& stop, double seconds) {
    const auto until = steady_clock::now() + duration<double>(seconds);
    while (!stop && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(50));
}

class Side {
public:
    virtual ~Side() { Stop(); }
    void Stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    // Prints what it met; false when a probe of the workstations' own failed.
    virtual bool Report() = 0;

protected:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Two threads sharing one session of the workstations' user, each sending its requests one
// at a time, each on a new connection that it asks to close (a script's HTTP client in a
// loop), `each` requests each.
class TwoThreadsOneSession : public Side {
public:
    TwoThreadsOneSession(int port, const std::string& token, int each) {
        for (int t = 0; t < 2; ++t) {
            threads_.emplace_back([this, port, token, each, t] {
                const std::string text = "\"thread " + std::to_string(t) + "\"";
                for (int i = 0; i < each && !stop_; ++i) {
                    const Answer a = Exchange(port, {}, Post("/datasnap/rest/TServerMethods1/EchoString", text,
                                                             "Authorization: Bearer " + token + "\r\n"));
                    std::lock_guard lock(mutex_);
                    ++asked_;
                    if (a.status != 200) {
                        ++failed_;
                        if (a.text.find("too many requests under way") != std::string::npos) ++tooMany_;
                        if (first_.empty()) first_ = a.text.substr(0, 200);
                    }
                }
            });
        }
    }
    bool Report() override {
        Stop();
        std::printf("    two threads of one session over new connections: %d requests, %d failed, %d of them told "
                    "\"too many requests under way\"%s%s\n",
                    asked_, failed_, tooMany_, first_.empty() ? "" : "; first: ", first_.c_str());
        return failed_ == 0;
    }

private:
    std::mutex mutex_;
    int asked_ = 0, failed_ = 0, tooMany_ = 0;
    std::string first_;
};

// Another account logging in with its password as fast as the server lets it, from
// `addresses` loopback addresses of its own (127.0.2.x), each waiting as told and coming back
// with its slot.
class InsiderLogins : public Side {
public:
    InsiderLogins(int port, int addresses) {
        for (int a = 0; a < addresses; ++a) {
            threads_.emplace_back([this, port, a] {
                const std::string from = "127.0.2." + std::to_string(a + 1);
                std::string slot;
                while (!stop_) {
                    const Answer r = Exchange(port, from, LoginRequest("other", "other user pw 1", slot));
                    slot = r.Field("Login-Slot");
                    {
                        std::lock_guard lock(mutex_);
                        ++answers_[r.status];
                        if (r.status == 503 && r.text.find("of this user") != std::string::npos) ++ofUser_;
                    }
                    if (r.status == 200) continue;
                    Pause(stop_, r.RetryAfter() > 0 ? r.RetryAfter() : 1);
                }
            });
        }
    }
    bool Report() override {
        Stop();
        std::printf("    insider's logins:");
        for (const auto& [status, n] : answers_) std::printf(" %d x %d", n, status);
        std::printf(" (%d refused for the user's own bound)\n", ofUser_);
        return true;
    }

private:
    std::mutex mutex_;
    std::map<int, int> answers_;
    int ofUser_ = 0;
};

// Sessions of another account each sending bodies of `size` just above the least pace
// (1.05 MB/s), one after another; a body refused for want of room is sent again after the
// wait it was told.
class SlowLargeBodies : public Side {
public:
    SlowLargeBodies(int port, const std::vector<std::string>& tokens, int perSession, size_t size) {
        static const std::string chunk(105 * 1024, 'x');  // every 100 ms
        for (const std::string& token : tokens) {
            for (int b = 0; b < perSession; ++b) {
                threads_.emplace_back([this, port, token, size] {
                    const std::string head = "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: "
                                             "127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
                                             token + "\r\nExpect: 100-continue\r\nContent-Length: " +
                                             std::to_string(size) + "\r\n\r\n";
                    while (!stop_) {
                        const int fd = test::Connect(port);
                        if (fd < 0 || !test::SendAll(fd, head)) {
                            if (fd >= 0) ::close(fd);
                            Pause(stop_, 1);
                            continue;
                        }
                        const std::string first = test::ReadUntil(fd, "\r\n\r\n");
                        const bool taken = first.find(" 100 ") != std::string::npos;
                        Count(taken ? 100 : test::Statuses(first).empty() ? 0 : test::Statuses(first).back());
                        size_t sent = 0;
                        auto next = steady_clock::now();
                        while (taken && sent < size && !stop_) {
                            const size_t n = std::min(chunk.size(), size - sent);
                            if (!test::SendAll(fd, chunk.substr(0, n))) break;
                            sent += n;
                            next += milliseconds(100);
                            std::this_thread::sleep_until(next);
                        }
                        if (taken && sent == size) Count(test::Statuses(test::ReadToEnd(fd)).empty() ? 0 : 1);
                        ::close(fd);
                        if (!taken) Pause(stop_, 2);
                    }
                });
            }
        }
    }
    bool Report() override {
        Stop();
        std::printf("    slow large bodies: %d taken, %d refused for room, %d read whole and answered\n", counts_[100],
                    counts_[503], counts_[1]);
        return true;
    }

private:
    void Count(int what) {
        std::lock_guard lock(mutex_);
        ++counts_[what];
    }
    std::mutex mutex_;
    std::map<int, int> counts_;
};

}  // namespace scint::share
