#pragma once
// The front of scint-server's HTTP. One thread holds every open connection (epoll), reads each
// request whole, head and body, of any method, and decides where it ends (requestframing.h);
// a worker of the pool takes a request only then, runs it through the HTTP library (which
// parses the head, routes it and forms the reply) and gives the connection back. The worker
// never waits for the client: the reply goes into the socket as far as it takes it at once,
// and the front writes the rest. So a connection that waits for its next request, sends its
// request slowly, or reads its reply slowly holds no worker.
//
// A connection must send the first byte of its next request within the keep-alive time, and
// the whole request within one deadline of its own, counted from that byte (longer for a large
// body of a caller with a session, at a pace no network of a department falls under). A body
// is read only once the server has said how much of it this caller may send ("Expect:
// 100-continue" is answered only then); a refused request's connection is closed.
//
// When the connections of one address, or of all, reach their bound, room is made where it
// costs the others least: a connection without a session that waits for, or is amid, a
// request (or a reply it does not read), the one waiting longest, of the address itself or,
// at the server's bound, of the address that holds the most. A connection that has served a
// session goes only when no such one is left, and one whose request a worker runs never.
#include "requestframing.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Stream;
}

namespace scint::server {

struct FrontLimits {
    int workers = 128;                              // requests run at once
    std::chrono::milliseconds keepAlive{5000};      // for the first byte of a request
    std::chrono::milliseconds headDeadline{5000};   // from that byte, for the whole request
    size_t maxHead = 64 * 1024;
    // A body beyond the admitted small size adds time at this pace (bytes per second) to the
    // request's deadline.
    size_t bodyPace = 1024 * 1024;
    size_t maxConnections = 8192;  // also kept below the descriptors the process may open
    // Kept below maxConnections, so that other addresses always find room.
    size_t connectionsPerAddress = 1024;
    size_t requestsPerConnection = 1000;
    std::chrono::seconds writeStall{120};  // a reply the client takes nothing of for this long
    // Replies waiting for clients without a session, in all: beyond it, the one whose client
    // has taken nothing for longest is given up, so that clients that do not read cannot make
    // the server hold replies without bound.
    size_t anonymousReplies = size_t(256) * 1024 * 1024;
    // Bodies beyond maxHead being read at once, in all (only callers with a session send them):
    // a head announcing more than is left is refused with 503 before any of its body, so that
    // the holders of sessions cannot make the server hold their bodies without bound.
    size_t largeBodies = size_t(512) * 1024 * 1024;
};

// How much of a request's body the server takes, asked of the server once the head is whole
// and before any of the body is read.
struct Admission {
    int refusal = 0;  // 0: taken; else the status of the refusal, and its reason
    const char* reason = nullptr;
    size_t maxBody = 0;
    bool session = false;  // the caller holds a session (its connection is kept at the bounds)
};

// One request, whole, with a worker.
struct FrontRequest {
    httplib::Stream& stream;  // the head, then its end; the reply is written to it
    std::string& body;        // the body the front read: to be moved into the request
    bool last = false;        // the reply must say that it is the connection's last
    bool closed = false;      // out: the client asked to close
    bool session = false;     // out: the request was served under a session, or opened one
};

class HttpFront {
public:
    // Runs one request. False when the connection can serve no more.
    using Runner = std::function<bool(FrontRequest& request)>;
    // Called on the front's thread: keep it short.
    using Admitter = std::function<Admission(const RequestHead& head)>;

    HttpFront(FrontLimits limits, Runner runner, Admitter admitter);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Serves the listening socket until Stop(), and closes it. False when it could not serve.
    bool Run(int listenSocket);
    // Any thread, also before Run: no new connection or request is taken; Run returns once
    // the requests under way are answered.
    void Stop();

    struct Counts {
        size_t open = 0;     // connections held
        size_t waiting = 0;  // of them, with no worker
    };
    Counts Snapshot() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace scint::server
