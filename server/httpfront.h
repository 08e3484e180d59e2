#pragma once
// The front of scint-server's HTTP. One thread holds every open connection (epoll) and reads
// each request's head, and a small body, itself; a worker of the pool takes a request only
// once all of it is there, runs it through the HTTP library (which parses it, routes it and
// writes the reply as before) and gives the connection back. So a connection that waits for
// its next request, or sends its head a byte at a time, holds no worker: a few hundred of
// them cost the workstations a descriptor each and nothing else.
//
// A connection must send the first byte of its next request within the keep-alive time, and
// the whole head (with a small body) within a deadline of its own, counted from that byte,
// not per read. When the connections of one address, or of all, reach their bound, the one
// idle longest is closed to make room, first among those that never sent a request; a busy
// one never. The bound per address lies far above what a department's proxy needs, since
// every workstation of a site may come through one address.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace httplib {
class Stream;
}

namespace scint::server {

struct FrontLimits {
    int workers = 128;                              // requests run at once
    std::chrono::milliseconds keepAlive{5000};      // for the first byte of a request
    std::chrono::milliseconds headDeadline{5000};   // from that byte, for the whole head
    size_t maxHead = 64 * 1024;
    // A body up to this length is read with the head, within its deadline; a larger one is
    // read by the worker (only callers with a session may send one).
    size_t smallBody = 64 * 1024;
    size_t maxConnections = 8192;  // also kept below the descriptors the process may open
    size_t connectionsPerAddress = 1024;
    size_t requestsPerConnection = 1000;
    std::chrono::seconds readTimeout{30};    // a worker's wait for more of a large body
    std::chrono::seconds writeTimeout{120};  // a worker's wait to send more of a reply
};

class HttpFront {
public:
    // Runs one request read from the stream. closeConnection: the reply must say that it is
    // the connection's last. Sets *closed when the client asked to close. False when the
    // connection can serve no more.
    using Runner = std::function<bool(httplib::Stream& stream, bool closeConnection, bool* closed)>;

    HttpFront(FrontLimits limits, Runner runner);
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
        size_t waiting = 0;  // of them, waiting for (the rest of) a request: no worker
    };
    Counts Snapshot() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace scint::server
