#include "frontroom.h"

#include <algorithm>

namespace scint::server::front {

namespace {

// A user name cannot start with a control character: these keys name no user.
const std::string kOwnUser = std::string(1, '\x01');    // + the token: a session without a user
const std::string kUnknownUser = std::string(1, '\x02');  // connections that opened a session

}  // namespace

RoomBook::RoomBook(SessionCheck holdsSessions) : holdsSessions_(std::move(holdsSessions)) {}

RoomBook::~RoomBook() = default;

Address* RoomBook::Find(const std::string& address) {
    const auto it = addresses_.find(address);
    return it == addresses_.end() ? nullptr : &it->second;
}

bool RoomBook::HoldsSessions(const std::string& address) {
    if (const Address* a = Find(address)) return a->holdsSessions;
    return holdsSessions_ && holdsSessions_(address);
}

RoomBook::Rank RoomBook::NewcomerRank(const Address* a) { return {1, (a ? a->spare.size() : 0) + 1}; }

// ---- the lists ----

void RoomBook::UnrankAddress(Address& a) {
    if (!a.ranked) return;
    ranked_.erase({std::get<0>(a.rankedAs), std::get<1>(a.rankedAs), &a});
    a.ranked = false;
}

void RoomBook::RankAddress(Address& a) {
    UnrankAddress(a);
    if (a.spare.empty()) return;
    a.rankedAs = {a.holdsSessions ? 0 : 1, a.spare.size()};
    ranked_.insert({std::get<0>(a.rankedAs), std::get<1>(a.rankedAs), &a});
    a.ranked = true;
}

void RoomBook::UnrankUser(User& u) {
    if (!u.ranked) return;
    slowUsers_.erase({u.rankedAs, &u});
    u.ranked = false;
}

void RoomBook::RankUser(User& u) {
    UnrankUser(u);
    if (!u.slow.empty()) {
        u.rankedAs = u.slow.size();
        slowUsers_.insert({u.rankedAs, &u});
        u.ranked = true;
    } else if (u.owners == 0) {
        users_.erase(u.name);  // u is gone
    }
}

User& RoomBook::UserOf(const std::string& name) {
    auto& u = users_[name];
    if (!u) {
        u = std::make_unique<User>();
        u->name = name;
    }
    return *u;
}

void RoomBook::Join(Connection& c) {
    auto [it, made] = addresses_.try_emplace(c.address);
    Address& a = it->second;
    if (made) {
        a.name = c.address;
        a.holdsSessions = holdsSessions_ && holdsSessions_(c.address);
    }
    ++a.count;
    c.home = &a;
    List(c);
}

User& RoomBook::SlowUser(const Connection& c) { return c.owner ? *c.owner->user : UserOf(kUnknownUser); }

void RoomBook::Unlist(Connection& c) {
    Address& a = *c.home;
    switch (c.kind) {
    case Connection::Kind::None: return;
    case Connection::Kind::Spare:
        a.spare.erase(c.inAddress);
        RankAddress(a);
        break;
    case Connection::Kind::Slow: {
        User& u = SlowUser(c);
        a.slow.erase(c.inAddress);
        u.slow.erase(c.inShared);
        RankUser(u);
        break;
    }
    case Connection::Kind::Kept:
        a.kept.erase(c.inAddress);
        kept_.erase(c.inShared);
        break;
    }
    c.kind = Connection::Kind::None;
}

void RoomBook::List(Connection& c) {
    using State = Connection::State;
    Unlist(c);
    if (c.state == State::Busy) return;
    Address& a = *c.home;
    if (!c.session) {
        c.inAddress = a.spare.insert(a.spare.end(), &c);
        c.kind = Connection::Kind::Spare;
        RankAddress(a);
    } else if (c.state == State::Fresh || c.state == State::Idle) {
        c.inAddress = a.kept.insert(a.kept.end(), &c);
        c.inShared = kept_.insert(kept_.end(), &c);
        c.kind = Connection::Kind::Kept;
    } else {
        User& u = SlowUser(c);
        c.inAddress = a.slow.insert(a.slow.end(), &c);
        c.inShared = u.slow.insert(u.slow.end(), &c);
        c.kind = Connection::Kind::Slow;
        RankUser(u);
    }
}

void RoomBook::Serve(Connection& c, Owner* owner) {
    const bool relist = c.kind != Connection::Kind::None;
    if (relist) Unlist(c);
    if (owner != c.owner) {
        if (c.owner) {
            c.owner->connections.erase(c.inOwner);
            Release(c.owner);
        }
        c.owner = owner;
        if (owner) c.inOwner = owner->connections.insert(owner->connections.end(), &c);
    }
    if (!c.session) {
        c.session = true;
        if (!c.home->holdsSessions) {
            c.home->holdsSessions = true;
            RankAddress(*c.home);
        }
    }
    if (relist) List(c);
}

void RoomBook::Leave(Connection& c) {
    Unlist(c);
    if (c.owner) {
        c.owner->connections.erase(c.inOwner);
        Release(c.owner);
        c.owner = nullptr;
    }
    Address& a = *c.home;
    if (--a.count == 0) {
        UnrankAddress(a);
        addresses_.erase(c.address);  // a is gone
    }
    c.home = nullptr;
}

Owner& RoomBook::OwnerOf(const std::string& key, const std::string& user) {
    auto& o = owners_[key];
    if (!o) {
        o = std::make_unique<Owner>();
        o->key = key;
        o->user = &UserOf(user.empty() ? kOwnUser + key : user);
        ++o->user->owners;
    }
    return *o;
}

// A session the book holds no connection of is forgotten (its share of bodies went with them).
void RoomBook::Release(Owner* o) {
    if (!o->connections.empty() || o->bodies.load() != 0) return;
    User* u = o->user;
    owners_.erase(o->key);  // o is gone
    --u->owners;
    RankUser(*u);
}

// ---- which one goes ----

Connection* RoomBook::OldestHeard(std::list<Connection*>& list, uint64_t turn) {
    for (Connection* c : list)
        if (Heard(*c, turn)) return c;
    return nullptr;
}

// Of the address's slow connections: of the user holding most of them (of all addresses), the
// one waiting longest.
Connection* RoomBook::SlowInAddress(Address& a) {
    Connection* pick = nullptr;
    size_t most = 0;
    for (Connection* c : a.slow) {
        const size_t n = SlowUser(*c).slow.size();
        if (!pick || n > most || (n == most && c->since < pick->since)) {
            pick = c;
            most = n;
        }
    }
    return pick;
}

Connection* RoomBook::InAddress(Address& a, uint64_t turn) {
    // A connection that has sent nothing yet, beside a crowd of slow ones, is most likely a
    // workstation's next call on its way (a client that has just connected may not have
    // written yet, however many turns the front takes meanwhile): the slow ones go first. So
    // does one whose head has come and whose body has not yet: a client writes the two apart
    // (a login), and a body without a session is small and bounded by the head's deadline, so
    // it holds its place no longer than a silent connection holds its own.
    // Without slow ones to go instead, the spare one waiting longest goes, as ever: a silent
    // connection is not kept for many turns while newer ones at work are closed for it.
    // Such connections outnumbering the slow ones are no workstations' calls on their way but a
    // crowd (heads held without their bodies, connections that never write, reopened as soon as
    // they are closed, so that none of them is ever old): the crowd makes room, not a session's
    // transfer under way.
    if (!a.slow.empty()) {
        size_t waiting = 0;
        for (Connection* c : a.spare) {
            if (c->heard && c->state != Connection::State::Body) return c;
            ++waiting;
        }
        Connection* c = waiting > a.slow.size() ? OldestHeard(a.spare, turn) : nullptr;
        if (c) return c;
    }
    if (Connection* c = SlowInAddress(a)) return c;
    if (Connection* c = OldestHeard(a.spare, turn)) return c;
    // A spare connection just come is no reason to close a session's idle one: the newcomer
    // waits instead.
    if (!a.spare.empty() || a.kept.empty()) return nullptr;
    return a.kept.front();
}

Connection* RoomBook::InServer(uint64_t turn, std::optional<Rank> newcomer) {
    bool young = false;
    for (auto it = ranked_.rbegin(); it != ranked_.rend(); ++it) {
        const auto& [sessionless, spare, a] = *it;
        if (newcomer && Rank{sessionless, spare} <= *newcomer) return nullptr;
        if (Connection* c = OldestHeard(a->spare, turn)) return c;
        young = true;
    }
    if (newcomer) return nullptr;
    if (!slowUsers_.empty()) {
        return slowUsers_.rbegin()->second->slow.front();
    }
    if (young || kept_.empty()) return nullptr;
    return kept_.front();
}

Connection* RoomBook::InOwner(Owner& o, const Connection& except) {
    Connection* pick = nullptr;
    for (Connection* c : o.connections) {
        if (c == &except || c->state == Connection::State::Busy) continue;
        if (!pick || c->since < pick->since) pick = c;
    }
    return pick;
}

}  // namespace scint::server::front
