#pragma once
// Sessions of scint-server: a random 128-bit token per login, kept in memory only, with the
// user it belongs to and that user's type, and the two statement providers of that client
// (the study and the dataset query), so clients never see each other's query results.
//
// Anonymous sessions (logins off) and logged-in sessions are kept apart: making anonymous
// sessions, however many, never pushes out a logged-in one.
//
// A login never ends another user's live session: many workstations may share one address
// (a TLS proxy, NAT, a terminal server), so the address says nothing about whose session is
// whose. The store holds a bounded number of logged-in sessions; when it is full, a login
// ends only a session nobody has used for a stated time, and is refused while there is none
// (what one address can log in per second is bounded by the login throttle). One user's
// sessions are bounded too, far above one account used at every workstation of a department:
// at that bound the user's own session unused longest ends if it has not been used for that
// time, else the user's login is refused; so one account cannot fill the store and keep
// everyone else out, and other users' logins are never refused for it. Anonymous
// sessions are no user's: an address that holds its share of them loses its own oldest, so
// one address cannot push out everybody else's.
#include "store/backend.h"

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace scint::server {

struct Session {
    QString user;           // empty for an anonymous session (logins off)
    int usertype = 1;
    QString fullname;
    bool loggedIn = false;  // true when made by Login or AutoLogin
    std::string address;    // the client's address when the session was made

    std::mutex mutex;       // guards the two providers below
    std::optional<Statement> studyQuery;
    std::optional<Statement> datasetQuery;

    std::chrono::steady_clock::time_point lastUse;
};

struct SessionLimits {
    // A session unused this long has ended: its token is refused.
    std::chrono::seconds idleLimit = std::chrono::hours(12);
    // Logged-in sessions held at most. A login into a full store ends the session unused the
    // longest, but only one unused for evictAfter at least: a workstation's keep-alive calls
    // every minute, so no live workstation's session is that old.
    size_t maxLoggedIn = 20000;
    std::chrono::seconds evictAfter = std::chrono::minutes(5);
    // Logged-in sessions of one user at most (a department's every workstation under one
    // account, behind one proxy, as its connections allow).
    size_t perUser = 1024;
    // Anonymous sessions held at most, and per client address.
    size_t maxAnonymous = 2000;
    size_t anonymousPerAddress = 64;
};

class SessionStore {
public:
    using Clock = std::chrono::steady_clock;
    explicit SessionStore(SessionLimits limits = {});

    struct Created {
        QString token;  // empty: no session made
        // The store is full of sessions in use: none made, and one may come free after this.
        bool full = false;
        bool ofUser = false;  // full: the user's own sessions are at their bound
        std::chrono::seconds retryAfter{0};
    };
    // A new session. No token and not full: the random source failed.
    Created Create(const QString& user, int usertype, const QString& fullname, bool loggedIn,
                   const std::string& address = {}, Clock::time_point now = Clock::now());
    // The live session of a token (its idle clock restarted), or null.
    std::shared_ptr<Session> Find(const QString& token, Clock::time_point now = Clock::now());
    void Remove(const QString& token);
    // Ends every session of a user (the user was deleted or changed type).
    void RemoveUser(const QString& user);
    size_t Size() const;
    // Whether live sessions were made from the address (as it was given to Create).
    bool HoldsSessions(const std::string& address) const;

private:
    using Map = std::unordered_map<std::string, std::shared_ptr<Session>>;
    void PruneLocked(Clock::time_point now);
    // The least recently used session of the kind, of one address and of one user (or of all
    // when null); end() when there is none.
    Map::iterator OldestLocked(bool loggedIn, const std::string* address, const QString* user = nullptr);
    // A login into a store at a bound: ends the oldest of `oldest` if unused long enough; else
    // fills in the refusal and returns false.
    bool MakeRoomLocked(Map::iterator oldest, Clock::time_point now, Created* created);
    Map::iterator EraseLocked(Map::iterator it);

    SessionLimits limits_;
    mutable std::mutex mutex_;
    Map sessions_;
    std::unordered_map<std::string, size_t> ofAddress_;  // sessions by the address they were made from
};

// 32 hexadecimal digits from OpenSSL's RAND_bytes; empty on failure.
QString NewToken();

}  // namespace scint::server
