#include "sessions.h"

#include <openssl/rand.h>

#include <algorithm>

namespace scint::server {

QString NewToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

SessionStore::SessionStore(std::chrono::seconds idleLimit, size_t maxSessions)
    : idleLimit_(idleLimit), maxSessions_(std::max<size_t>(1, maxSessions)) {}

QString SessionStore::Create(const QString& user, int usertype, const QString& fullname,
                             bool loggedIn) {
    const QString token = NewToken();
    if (token.isEmpty()) return {};
    auto s = std::make_shared<Session>();
    s->user = user;
    s->usertype = usertype;
    s->fullname = fullname;
    s->loggedIn = loggedIn;
    s->lastUse = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    PruneLocked(s->lastUse);
    if (sessions_.size() >= maxSessions_) {
        // Full: the session idle longest makes room.
        auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](auto& a, auto& b) {
            return a.second->lastUse < b.second->lastUse;
        });
        if (oldest != sessions_.end()) sessions_.erase(oldest);
    }
    sessions_.emplace(token.toStdString(), std::move(s));
    return token;
}

std::shared_ptr<Session> SessionStore::Find(const QString& token) {
    if (token.isEmpty()) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token.toStdString());
    if (it == sessions_.end()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (now - it->second->lastUse > idleLimit_) {
        sessions_.erase(it);
        return nullptr;
    }
    it->second->lastUse = now;
    return it->second;
}

void SessionStore::Remove(const QString& token) {
    std::lock_guard lock(mutex_);
    sessions_.erase(token.toStdString());
}

void SessionStore::RemoveUser(const QString& user) {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second->loggedIn && it->second->user == user) it = sessions_.erase(it);
        else ++it;
    }
}

size_t SessionStore::Size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

void SessionStore::PruneLocked(std::chrono::steady_clock::time_point now) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second->lastUse > idleLimit_) it = sessions_.erase(it);
        else ++it;
    }
}

}  // namespace scint::server
