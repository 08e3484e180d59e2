#pragma once
// Requests whole and waiting for a worker (httpfront.h), taken in turn by who sent them: the
// users (and the callers without a session, together as one) in turn, within a user its
// sessions (each address's callers without a session as one) in turn, within a session in the
// order they came. So a user with
// hundreds of requests queued, from one session or many, delays another workstation's request
// by one of theirs, not by all of them; and a session's requests are never reordered.
#include <cstddef>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>

namespace scint::server::front {

struct Connection;

class WorkQueue {
public:
    // Who sent a request: its user (or address) and its session, as keys that no other user's
    // or session's can equal.
    struct Sender {
        std::string user, session;
    };
    static Sender OfSession(const std::string& sessionKey, const std::string& user);
    static Sender OfAddress(const std::string& address);

    void Push(Connection* c, const Sender& from);
    // The next request by turn; null when none waits.
    Connection* Pop();
    bool Empty() const { return size_ == 0; }
    size_t Size() const { return size_; }

private:
    struct Session {
        std::deque<Connection*> requests;
        bool queued = false;
    };
    struct User {
        std::unordered_map<std::string, Session> sessions;
        std::list<std::string> turn;  // sessions with requests, the next first
        bool queued = false;
    };
    std::unordered_map<std::string, User> users_;
    std::list<std::string> turn_;  // users with requests, the next first
    size_t size_ = 0;
};

}  // namespace scint::server::front
