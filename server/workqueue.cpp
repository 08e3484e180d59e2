#include "workqueue.h"

namespace scint::server::front {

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

void WorkQueue::Push(Connection* c, const Sender& from) {
    User& u = users_[from.user];
    Session& s = u.sessions[from.session];
    s.requests.push_back(c);
    if (!s.queued) {
        u.turn.push_back(from.session);
        s.queued = true;
    }
    if (!u.queued) {
        turn_.push_back(from.user);
        u.queued = true;
    }
    ++size_;
}

Connection* WorkQueue::Pop() {
    if (turn_.empty()) return nullptr;
    const auto ui = users_.find(turn_.front());
    turn_.pop_front();
    User& u = ui->second;
    const auto si = u.sessions.find(u.turn.front());
    u.turn.pop_front();
    Session& s = si->second;
    Connection* c = s.requests.front();
    s.requests.pop_front();
    --size_;
    // Each goes to the back of its turn, or leaves once it has nothing waiting.
    if (s.requests.empty()) u.sessions.erase(si);
    else u.turn.push_back(si->first);
    if (u.turn.empty()) users_.erase(ui);
    else turn_.push_back(ui->first);
    return c;
}

}  // namespace scint::server::front
