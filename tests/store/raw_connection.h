#pragma once
// Plain TCP connections to a server on 127.0.0.1, for requests no HTTP library would send:
// split, pipelined, ambiguous, or from another loopback address.
#include "../waitbound.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace scint::test {

// A connection from the given loopback address (empty: 127.0.0.1); -1 when it cannot be made.
inline int Connect(int port, const std::string& from = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!from.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return fd;
    ::close(fd);
    return -1;
}

inline bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t r = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (r <= 0) return false;
        sent += size_t(r);
    }
    return true;
}

// Everything the server sends until it closes the connection; "<open>" when it has not
// closed it within the tests' bound.
inline std::string ReadToEnd(int fd) {
    std::string got;
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char chunk[4096];
        const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r <= 0) return got;
        got.append(chunk, size_t(r));
    }
    return "<open>";
}

// What the server sends until `text` is among it (or it closes the connection, or the tests'
// bound passes).
inline std::string ReadUntil(int fd, const std::string& text) {
    std::string got;
    QDeadlineTimer deadline(kWaitMs);
    while (got.find(text) == std::string::npos && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char chunk[4096];
        const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r <= 0) break;
        got.append(chunk, size_t(r));
    }
    return got;
}

// True when the server has closed the connection (nothing to read but its end).
inline bool ClosedNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// The statuses of the answers in what a server sent, interim ones ("100") too, in order.
inline std::vector<int> Statuses(const std::string& answers) {
    std::vector<int> statuses;
    for (size_t at = answers.find("HTTP/1.1 "); at != std::string::npos; at = answers.find("HTTP/1.1 ", at + 1))
        statuses.push_back(std::atoi(answers.substr(at + 9, 3).c_str()));
    return statuses;
}

// An EchoString call as a workstation sends it.
inline std::string EchoRequest(const std::string& text, const std::string& token = {}) {
    return "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/json\r\n" +
           (token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n") +
           "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

}  // namespace scint::test
