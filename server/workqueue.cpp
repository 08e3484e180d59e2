#include "workqueue.h"

#include <algorithm>

namespace scint::server::front {

std::string AnonymousUser(const std::string& address) { return std::string(1, '\x03') + address; }

// The first byte tells the kinds apart: a user's name, a session without a user (its own),
// the callers without a session (together, one user; each address a session of its own: a
// crowd from many addresses takes no more turns than one user).
WorkQueue::Sender WorkQueue::OfSession(const std::string& sessionKey, const std::string& user) {
    Sender s;
    s.session = "s" + sessionKey;
    s.user = user.empty() ? s.session : "u" + user;
    return s;
}

WorkQueue::Sender WorkQueue::OfAddress(const std::string& address) {
    Sender s;
    s.user = "a";
    s.session = "a" + address;
    return s;
}

void WorkQueue::Sort(Sender* from, const std::string& address, const std::string& body) {
    if (!from->sort) return;
    from->lane = from->sort(address, body);
    if (from->lane != Lane::Open) from->session = address;
}

WorkQueue::WorkQueue(size_t unknownAtOnce) { unknown_.bound = std::max<size_t>(1, unknownAtOnce); }

void WorkQueue::Add(User& u, const std::string& session, Connection* c) {
    Session& s = u.sessions[session];
    s.requests.push_back(c);
    if (!s.queued) {
        u.turn.push_back(session);
        s.queued = true;
    }
}

void WorkQueue::Place(User& u) {
    if (u.placed) {
        ready_.erase(u.place);
        u.placed = false;
    }
    if (u.turn.empty() || u.running >= u.bound) return;
    // No user goes ahead for time it spent without requests, or unable to take a worker.
    u.used = std::max(u.used, clock_);
    u.place = ready_.emplace(u.used, ++serial_, &u).first;
    u.placed = true;
}

WorkQueue::User* WorkQueue::Of(const Sender& from) {
    if (from.lane != Lane::Open) return &unknown_;
    const auto it = users_.find(from.user);
    return it == users_.end() ? nullptr : &it->second;
}

void WorkQueue::Push(Connection* c, const Sender& from) {
    User* u = Of(from);
    if (!u) {
        u = &users_[from.user];
        u->key = from.user;
    }
    if (u->idle) {
        idle_.erase(u->inIdle);
        u->idle = false;
    }
    Add(*u, from.session, c);
    ++size_;
    if (!u->placed) Place(*u);
}

Connection* WorkQueue::Take(User& u) {
    const auto si = u.sessions.find(u.turn.front());
    u.turn.pop_front();
    Session& s = si->second;
    Connection* c = s.requests.front();
    s.requests.pop_front();
    // Each goes to the back of its turn, or leaves once it has nothing waiting.
    if (s.requests.empty()) u.sessions.erase(si);
    else u.turn.push_back(si->first);
    return c;
}

Connection* WorkQueue::Pop() {
    if (ready_.empty()) return nullptr;
    User& u = *std::get<2>(*ready_.begin());
    if (u.used > clock_) {
        clock_ = u.used;
        Forget();
    }
    return PopFrom(u, true);
}

Connection* WorkQueue::PopFrom(User& u, bool counted) {
    Connection* c = Take(u);
    --size_;
    if (counted) {
        ++u.running;
        u.used += u.usual;
        charged_[c] = u.usual;
    }
    Place(u);
    return c;
}

Connection* WorkQueue::PopAny() {
    if (Connection* c = Pop()) return c;
    return unknown_.turn.empty() ? nullptr : PopFrom(unknown_, false);
}

bool WorkQueue::Done(Connection* c, const Sender& from, uint64_t cost) {
    const auto charge = charged_.find(c);
    User* u = Of(from);
    if (charge == charged_.end() || !u || u->running == 0) return false;
    const bool full = u->running >= u->bound;
    --u->running;
    cost = std::max<uint64_t>(1, cost);
    // What it was charged beforehand becomes what it cost.
    u->used = u->used - std::min(u->used, charge->second) + cost;
    charged_.erase(charge);
    u->usual = u->usual == 0 ? cost : (3 * u->usual + cost) / 4;
    Place(*u);
    const bool room = full && u->placed;
    if (u != &unknown_ && u->running == 0 && u->turn.empty()) {
        u->inIdle = idle_.emplace(u->used, u);
        u->idle = true;
        Forget();
    }
    return room;
}

void WorkQueue::Forget() {
    while (!idle_.empty() && idle_.begin()->first <= clock_) {
        User* u = idle_.begin()->second;
        idle_.erase(idle_.begin());
        users_.erase(u->key);  // u is gone
    }
}

}  // namespace scint::server::front
