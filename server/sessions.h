#pragma once
// Sessions of scint-server: a random 128-bit token per login, kept in memory only, with the
// user it belongs to and that user's type, and the two statement providers of that client
// (the study and the dataset query), so clients never see each other's query results.
#include "store/backend.h"

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace scint::server {

struct Session {
    QString user;           // empty for an anonymous session (logins off)
    int usertype = 1;
    QString fullname;
    bool loggedIn = false;  // true when made by Login or AutoLogin

    std::mutex mutex;       // guards the two providers below
    std::optional<Statement> studyQuery;
    std::optional<Statement> datasetQuery;

    std::chrono::steady_clock::time_point lastUse;
};

class SessionStore {
public:
    explicit SessionStore(std::chrono::seconds idleLimit = std::chrono::hours(12),
                          size_t maxSessions = 10000);

    // A new session; empty token when the random source failed.
    QString Create(const QString& user, int usertype, const QString& fullname, bool loggedIn);
    // The live session of a token (its idle clock restarted), or null.
    std::shared_ptr<Session> Find(const QString& token);
    void Remove(const QString& token);
    // Ends every session of a user (the user was deleted or changed type).
    void RemoveUser(const QString& user);
    size_t Size() const;

private:
    void PruneLocked(std::chrono::steady_clock::time_point now);

    std::chrono::seconds idleLimit_;
    size_t maxSessions_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
};

// 32 hexadecimal digits from OpenSSL's RAND_bytes; empty on failure.
QString NewToken();

}  // namespace scint::server
