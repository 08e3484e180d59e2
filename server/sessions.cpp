#include "sessions.h"

#include <openssl/rand.h>

#include <algorithm>

namespace scint::server {

QString NewToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

SessionStore::SessionStore(SessionLimits limits) : limits_(limits) {
    limits_.maxLoggedIn = std::max<size_t>(1, limits_.maxLoggedIn);
    limits_.maxAnonymous = std::max<size_t>(1, limits_.maxAnonymous);
    limits_.perAddress = std::max<size_t>(1, limits_.perAddress);
}

QString SessionStore::Create(const QString& user, int usertype, const QString& fullname,
                             bool loggedIn, const std::string& address) {
    const QString token = NewToken();
    if (token.isEmpty()) return {};
    auto s = std::make_shared<Session>();
    s->user = user;
    s->usertype = usertype;
    s->fullname = fullname;
    s->loggedIn = loggedIn;
    s->address = address;
    s->lastUse = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    PruneLocked(s->lastUse);
    size_t ofKind = 0, ofAddress = 0;
    for (const auto& [t, other] : sessions_) {
        if (other->loggedIn != loggedIn) continue;
        ++ofKind;
        if (other->address == address) ++ofAddress;
    }
    if (ofAddress >= limits_.perAddress) EvictOldestLocked(loggedIn, &address);
    else if (ofKind >= (loggedIn ? limits_.maxLoggedIn : limits_.maxAnonymous))
        EvictOldestLocked(loggedIn, nullptr);
    sessions_.emplace(token.toStdString(), std::move(s));
    return token;
}

void SessionStore::EvictOldestLocked(bool loggedIn, const std::string* address) {
    Map::iterator oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        const Session& s = *it->second;
        if (s.loggedIn != loggedIn || (address && s.address != *address)) continue;
        if (oldest == sessions_.end() || s.lastUse < oldest->second->lastUse) oldest = it;
    }
    if (oldest != sessions_.end()) sessions_.erase(oldest);
}

std::shared_ptr<Session> SessionStore::Find(const QString& token) {
    if (token.isEmpty()) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token.toStdString());
    if (it == sessions_.end()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (now - it->second->lastUse > limits_.idleLimit) {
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
        if (now - it->second->lastUse > limits_.idleLimit) it = sessions_.erase(it);
        else ++it;
    }
}

}  // namespace scint::server
