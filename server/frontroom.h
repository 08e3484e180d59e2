#pragma once
// The front's book of who holds its connections, and which connection makes room when they
// reach a bound (httpfront.h says when). Kept apart from the reading and writing so that the
// choice can be tried alone.
//
// A connection is one of three kinds for the bounds:
// - spare: it has served no session, and no worker runs its request. These give way first, the
//   one waiting longest first; at the server's bound, of the address holding most of them, and
//   first of an address that holds no session. A connection the front has not yet had a turn to
//   read from is never closed: it may be a workstation's next request. At an address's bound,
//   one that has sent nothing yet, or whose head has come and whose body is still on its way,
//   goes only after the slow ones, as long as such connections are fewer than those.
// - slow: it serves a session and is amid a request or a reply it does not read. These give way
//   as spare ones do once no spare one is left: of the user holding most of them, the one
//   waiting longest, so one account's slow connections cannot hold a bound.
// - kept: it serves a session and waits for its next request. Closed only when nothing else is
//   left, the one idle longest.
// A connection whose request a worker runs is in none of them.
#include "requestframing.h"
#include "workqueue.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

namespace scint::server::front {

using Clock = std::chrono::steady_clock;

struct Address;
struct Owner;
struct User;

struct Connection {
    int fd = -1;
    std::string address;
    int port = 0;
    std::string localAddress;
    int localPort = 0;
    Address* home = nullptr;
    Owner* owner = nullptr;  // the session its requests were last served under; null: none yet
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
    uint64_t acceptedTurn = 0;   // the front's turn it came in
    bool heard = false;          // the front has read from it
    bool standing = false;       // beyond the bound, waiting for its first bytes; not in the book
    bool lingering = false;      // refused, its input dropped until it closes; not in the book
    std::string buffer;          // received and not yet part of a request
    size_t scanned = 0;          // of the buffer, searched for the head's end
    std::string head;            // the request under way: its head,
    std::string body;            // its body,
    std::optional<ChunkedBody> chunked;  // and how it is framed
    uint64_t bodyLength = 0;
    bool sessionBody = false;  // the body is a session's (charged to the bodies of sessions)
    WorkQueue::Sender sender;  // who sent the request under way: its turn for a worker
    // What the request under way holds of the front's budgets; given back when a worker takes
    // the request (by the worker) or when the connection closes.
    uint64_t bodyCharge = 0;     // of the bodies of sessions (and of its session's share)
    uint64_t requestCharge = 0;  // of the heads and the bodies of callers without a session
    std::string out;  // reply bytes the socket has not taken yet (from outSent on)
    size_t outSent = 0;
    size_t outCounted = 0;  // of out, counted in the front's total of waiting replies
    size_t requests = 0;
    bool session = false;  // it has served a session
    bool openedSession = false;  // set by the worker: its request opened a session
    // Set by the worker once the reply is formed, before it hands the connection back: the
    // request is no longer under way, though the connection is not yet the front's again.
    std::atomic<bool> answered{false};
    bool ended = false;    // the client has sent all it will send
    bool close = false;    // close once the reply is out
    uint32_t events = 0;   // what epoll watches on it; 0: not in the set
    // Its place in the book.
    enum class Kind { None, Spare, Slow, Kept } kind = Kind::None;
    std::list<Connection*>::iterator inAddress;  // in its address's list of its kind
    std::list<Connection*>::iterator inShared;   // slow: in its user's list; kept: in the server's
    std::list<Connection*>::iterator inOwner;    // in its session's connections
};

struct Address {
    std::string name;
    size_t count = 0;
    // It holds sessions: live ones were made from it when it came, or one of its connections
    // has served one since.
    bool holdsSessions = false;
    Clock::time_point refuseUntil{};  // new connections refused until then (none: in the past)
    std::list<Connection*> spare, slow, kept;  // the longest waiting first
    // Its place among the addresses with spare connections.
    bool ranked = false;
    std::tuple<int, size_t> rankedAs;
};

struct User {
    std::string name;
    size_t owners = 0;           // sessions of the book naming it
    std::atomic<uint64_t> bodies{0};  // its sessions' share of the bodies of sessions being read
    std::list<Connection*> slow;  // the longest waiting first
    bool ranked = false;
    size_t rankedAs = 0;
};

// A session as the front knows it: the connections serving it, and its share of the bodies
// of sessions being read.
struct Owner {
    std::string key;
    User* user = nullptr;
    std::list<Connection*> connections;
    std::atomic<uint64_t> bodies{0};
};

class RoomBook {
public:
    // Asked for an address the book does not know yet: whether it holds live sessions.
    using SessionCheck = std::function<bool(const std::string& address)>;
    explicit RoomBook(SessionCheck holdsSessions = {});
    ~RoomBook();
    RoomBook(const RoomBook&) = delete;
    RoomBook& operator=(const RoomBook&) = delete;

    Address* Find(const std::string& address);
    // Whether connections from the address hold sessions (asked when it is unknown).
    bool HoldsSessions(const std::string& address);
    // A new connection of its address, waiting from its turn on; listed as spare.
    void Join(Connection& c);
    // A closed connection leaves the book.
    void Leave(Connection& c);
    // Lists the connection by its state: last of its kind (as one that waits from now on).
    void List(Connection& c);
    // Takes it off its list (it may not make room now).
    void Unlist(Connection& c);
    // The connection serves a session from now on (owner: the session, when known).
    void Serve(Connection& c, Owner* owner);
    // The front's record of a session (made when new); user empty: the session is its own user.
    Owner& OwnerOf(const std::string& key, const std::string& user);

    // The connection to close for a newcomer of the address at its bound (which holds sessions);
    // null when none may go.
    Connection* InAddress(Address& a, uint64_t turn);
    // The connection to close for a newcomer at the server's bound. `newcomer`: the rank the
    // newcomer's address would have with it, when that address holds no session and its
    // request has not come whole with it (it then takes no room from an address holding as few
    // spare connections, nor from a session). Null when none may go.
    using Rank = std::tuple<int, size_t>;
    Connection* InServer(uint64_t turn, std::optional<Rank> newcomer);
    // The rank of an address that holds no session with one spare connection more.
    static Rank NewcomerRank(const Address* a);
    // The connection of the session to close for a newcomer at the session's bound (never
    // `except`, nor one a worker runs); null when none may go.
    static Connection* InOwner(Owner& o, const Connection& except);

    size_t Addresses() const { return addresses_.size(); }

private:
    // The front has read from it, or has had a turn to since it came.
    static bool Heard(const Connection& c, uint64_t turn) { return c.heard || c.acceptedTurn + 2 <= turn; }
    static Connection* OldestHeard(std::list<Connection*>& list, uint64_t turn);
    void UnrankAddress(Address& a);
    void RankAddress(Address& a);
    void UnrankUser(User& u);
    void RankUser(User& u);
    User& UserOf(const std::string& name);
    // The user a slow connection counts for.
    User& SlowUser(const Connection& c);
    void Release(Owner* o);
    Connection* SlowInAddress(Address& a);

    SessionCheck holdsSessions_;
    std::unordered_map<std::string, Address> addresses_;
    std::unordered_map<std::string, std::unique_ptr<Owner>> owners_;
    std::unordered_map<std::string, std::unique_ptr<User>> users_;
    // Addresses with spare connections: those without sessions above those with, then by how
    // many spare connections they hold.
    std::set<std::tuple<int, size_t, Address*>> ranked_;
    // Users with slow connections, by how many.
    std::set<std::pair<size_t, User*>> slowUsers_;
    std::list<Connection*> kept_;  // of every address, the idle longest first
};

}  // namespace scint::server::front
