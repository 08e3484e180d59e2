#pragma once
// Sessions of scint-server: a random 128-bit token per login, kept in memory only, with the
// user it belongs to and that user's type, and the two statement providers of that client
// (the study and the dataset query), so clients never see each other's query results.
//
// Anonymous sessions (logins off) and logged-in sessions are kept apart: making anonymous
// sessions, however many, never pushes out a logged-in one. Each client address holds at most
// a few sessions of each kind; a client that opens more loses its own oldest, nobody else's.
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
    std::chrono::seconds idleLimit = std::chrono::hours(12);
    size_t maxLoggedIn = 10000;
    size_t maxAnonymous = 2000;
    size_t perAddress = 64;  // of each kind
};

class SessionStore {
public:
    explicit SessionStore(SessionLimits limits = {});

    // A new session; empty token when the random source failed.
    QString Create(const QString& user, int usertype, const QString& fullname, bool loggedIn,
                   const std::string& address = {});
    // The live session of a token (its idle clock restarted), or null.
    std::shared_ptr<Session> Find(const QString& token);
    void Remove(const QString& token);
    // Ends every session of a user (the user was deleted or changed type).
    void RemoveUser(const QString& user);
    size_t Size() const;

private:
    using Map = std::unordered_map<std::string, std::shared_ptr<Session>>;
    void PruneLocked(std::chrono::steady_clock::time_point now);
    // Removes the least recently used session of the kind, of one address (or of all when
    // address is null).
    void EvictOldestLocked(bool loggedIn, const std::string* address);

    SessionLimits limits_;
    mutable std::mutex mutex_;
    Map sessions_;
};

// 32 hexadecimal digits from OpenSSL's RAND_bytes; empty on failure.
QString NewToken();

}  // namespace scint::server
