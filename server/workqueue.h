#pragma once
// Requests whole and waiting for a worker (httpfront.h), taken in turn by who sent them, by
// what each has cost: the user (the callers without a session together as one) who has held
// the workers for the least time goes next, so a user whose requests are few and short (a
// department's workstations) is never kept behind users whose requests are many or long,
// however many such users there are, while two users of the same kind take turns; within a
// user its sessions (each address's callers without a session as one) in turn, and within a
// session its requests in the order they came. A request is charged what its user's requests
// cost of late when a worker takes it, and what it cost once it is done. A user's time counts
// from when it has requests waiting or at work: it starts where the others stand, and gains
// nothing by having waited; a user whose requests come one after another keeps its time
// between them, for as long as it is ahead of the others.
// So one user's hundreds of queued study lists, from one session or many, or a crowd of
// addresses each asking them, delay a workstation's request by a list at most.
//
// A login whose password a worker will check costs a core for a while, and anyone can send
// one. Those of names the catalogue does not hold (none of which can succeed, and which no
// brake of a name slows) take their turns apart, in a lane that is one user, each address in
// turn within it, with only so many of them at the workers at once. So a crowd of failed
// logins of made-up names, from however many addresses, holds a few cores and none of the
// department's logins. Logins of names it holds go as any request: each name is slowed by its
// own brake after a few failures, so guessing real names costs a few checks per name.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

namespace scint::server::front {

struct Connection;

// The user an anonymous session (opened with logins off) counts as wherever users take turns
// or share a budget: the address that opened it, so that the sessions of one address are one
// user, as the callers of an address without a session are. No user name starts with its
// first byte.
std::string AnonymousUser(const std::string& address);

class WorkQueue {
public:
    enum class Lane {
        Open,         // every request but the logins below
        UnknownName,  // a password login of a name the catalogue does not hold (or of none)
    };
    // The lane of a request whose turn depends on its body (a login: the name it gives), asked
    // once the body is whole; the address is the caller's.
    using Sorter = std::function<Lane(const std::string& address, const std::string& body)>;

    // Who sent a request: its user (or address) and its session, as keys that no other user's
    // or session's can equal; and its lane.
    struct Sender {
        std::string user, session;
        Lane lane = Lane::Open;
        Sorter sort;  // set: Sort asks it for the lane
    };
    static Sender OfSession(const std::string& sessionKey, const std::string& user);
    static Sender OfAddress(const std::string& address);
    // Puts a request whose body is whole in its lane, when its sender asks for one.
    static void Sort(Sender* from, const std::string& address, const std::string& body);

    // unknownAtOnce: the requests of the lane of unknown names at the workers at once, at most.
    explicit WorkQueue(size_t unknownAtOnce = 1);

    void Push(Connection* c, const Sender& from);
    // The next request by turn that may go to a worker now; null when none may.
    Connection* Pop();
    // The next request whatever the bound of the login lanes (a stopping server answers them
    // all); null when none waits.
    Connection* PopAny();
    // A worker is done with a request Pop gave it, of this sender, after holding the worker for
    // `cost` (nanoseconds). True when that made room for a request waiting in the lane of
    // unknown names.
    bool Done(Connection* c, const Sender& from, uint64_t cost);
    // Whether Pop would give a request.
    bool Ready() const { return !ready_.empty(); }
    bool Empty() const { return size_ == 0; }
    size_t Size() const { return size_; }
    // Requests of the lane of unknown names at the workers.
    size_t Checking() const { return unknown_.running; }

private:
    struct Session {
        std::deque<Connection*> requests;
        bool queued = false;
    };
    struct User;
    // A user's place among those with requests that may go: the least time first, then the
    // longest waiting.
    using Rank = std::tuple<uint64_t, uint64_t, User*>;
    struct User {
        std::string key;
        std::unordered_map<std::string, Session> sessions;
        std::list<std::string> turn;  // sessions with requests, the next first
        uint64_t used = 0;            // the workers' time it has held, on the queue's clock
        uint64_t usual = 0;           // what its requests cost of late
        size_t running = 0;           // its requests at the workers
        size_t bound = SIZE_MAX;      // of them at most
        bool placed = false;
        std::set<Rank>::iterator place;
        bool idle = false;  // in idle_
        std::multimap<uint64_t, User*>::iterator inIdle;
    };
    static void Add(User& u, const std::string& session, Connection* c);
    // The user's next request by its sessions' turn.
    static Connection* Take(User& u);
    // Takes the user out of the order and puts it back where it now stands, if it may go.
    void Place(User& u);
    User* Of(const Sender& from);
    Connection* PopFrom(User& u, bool counted);

    // Forgets the idle users the clock has passed: they would start where the others stand.
    void Forget();

    // With requests waiting or at work, or idle with more time than the clock shows.
    std::unordered_map<std::string, User> users_;
    std::multimap<uint64_t, User*> idle_;  // the idle ones, by their time
    User unknown_;               // the lane of unknown names, its sessions by address
    std::set<Rank> ready_;       // users with requests that may go now
    std::unordered_map<const Connection*, uint64_t> charged_;  // at the workers: what each was charged
    uint64_t clock_ = 0;         // the time of the user taken last: where a newcomer starts
    uint64_t serial_ = 0;
    size_t size_ = 0;
};

}  // namespace scint::server::front
