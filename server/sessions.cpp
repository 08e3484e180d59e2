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
    limits_.anonymousPerAddress = std::max<size_t>(1, limits_.anonymousPerAddress);
    limits_.perUser = std::max<size_t>(1, limits_.perUser);
}

SessionStore::Created SessionStore::Create(const QString& user, int usertype, const QString& fullname,
                                           bool loggedIn, const std::string& address, Clock::time_point now) {
    Created created;
    const QString token = NewToken();
    if (token.isEmpty()) return created;
    auto s = std::make_shared<Session>();
    s->user = user;
    s->usertype = usertype;
    s->fullname = fullname;
    s->loggedIn = loggedIn;
    s->address = address;
    s->lastUse = now;
    std::lock_guard lock(mutex_);
    PruneLocked(now);
    size_t ofKind = 0, ofAddress = 0, ofUser = 0;
    for (const auto& [t, other] : sessions_) {
        if (other->loggedIn != loggedIn) continue;
        ++ofKind;
        if (other->address == address) ++ofAddress;
        if (loggedIn && other->user == user) ++ofUser;
    }
    if (!loggedIn) {
        if (ofAddress >= limits_.anonymousPerAddress) EraseLocked(OldestLocked(false, &address));
        else if (ofKind >= limits_.maxAnonymous) EraseLocked(OldestLocked(false, nullptr));
    } else if (ofUser >= limits_.perUser) {
        // Only the user's own: another user's live session never ends for it.
        if (!MakeRoomLocked(OldestLocked(true, nullptr, &user), now, &created)) {
            created.ofUser = true;
            return created;
        }
    } else if (ofKind >= limits_.maxLoggedIn) {
        if (!MakeRoomLocked(OldestLocked(true, nullptr), now, &created)) return created;
    }
    sessions_.emplace(token.toStdString(), std::move(s));
    ++ofAddress_[address];
    created.token = token;
    return created;
}

bool SessionStore::MakeRoomLocked(Map::iterator oldest, Clock::time_point now, Created* created) {
    const auto unused = now - oldest->second->lastUse;
    if (unused < limits_.evictAfter) {
        created->full = true;
        created->retryAfter =
            std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(limits_.evictAfter - unused));
        return false;
    }
    EraseLocked(oldest);
    return true;
}

SessionStore::Map::iterator SessionStore::EraseLocked(Map::iterator it) {
    const auto a = ofAddress_.find(it->second->address);
    if (a != ofAddress_.end() && --a->second == 0) ofAddress_.erase(a);
    return sessions_.erase(it);
}

bool SessionStore::HoldsSessions(const std::string& address) const {
    std::lock_guard lock(mutex_);
    return ofAddress_.count(address) != 0;
}

SessionStore::Map::iterator SessionStore::OldestLocked(bool loggedIn, const std::string* address,
                                                       const QString* user) {
    Map::iterator oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        const Session& s = *it->second;
        if (s.loggedIn != loggedIn || (address && s.address != *address) || (user && s.user != *user)) continue;
        if (oldest == sessions_.end() || s.lastUse < oldest->second->lastUse) oldest = it;
    }
    return oldest;
}

std::shared_ptr<Session> SessionStore::Find(const QString& token, Clock::time_point now) {
    if (token.isEmpty()) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token.toStdString());
    if (it == sessions_.end()) return nullptr;
    if (now - it->second->lastUse > limits_.idleLimit) {
        EraseLocked(it);
        return nullptr;
    }
    it->second->lastUse = std::max(it->second->lastUse, now);
    return it->second;
}

void SessionStore::Remove(const QString& token) {
    std::lock_guard lock(mutex_);
    if (const auto it = sessions_.find(token.toStdString()); it != sessions_.end()) EraseLocked(it);
}

void SessionStore::RemoveUser(const QString& user) {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second->loggedIn && it->second->user == user) it = EraseLocked(it);
        else ++it;
    }
}

size_t SessionStore::Size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

void SessionStore::PruneLocked(Clock::time_point now) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second->lastUse > limits_.idleLimit) it = EraseLocked(it);
        else ++it;
    }
}

}  // namespace scint::server
