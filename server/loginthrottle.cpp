#include "loginthrottle.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace scint::server {

namespace {

using std::chrono::milliseconds;

// User names compare case-sensitively on login, but a guesser must not dodge the wait by
// changing case; nor by trailing blanks, which the catalogue's lookup ignores (a name with
// them finds the same user).
std::string NameKey(const QString& name) {
    qsizetype end = name.size();
    while (end > 0 && name[end - 1] == QLatin1Char(' ')) --end;
    return name.left(end).toLower().toStdString();
}

milliseconds Until(LoginThrottle::Clock::time_point until, LoginThrottle::Clock::time_point now) {
    if (until <= now) return milliseconds(0);
    return std::chrono::ceil<milliseconds>(until - now);
}

milliseconds Seconds(double s) {
    return std::max(milliseconds(1), std::chrono::ceil<milliseconds>(std::chrono::duration<double>(s)));
}

// "<number>.<16 hex digits>"; false for anything else.
bool ParseSlot(const std::string& text, uint64_t* seq, uint64_t* nonce) {
    const size_t dot = text.find('.');
    if (text.size() > 40 || dot == std::string::npos || dot == 0 || text.size() - dot - 1 != 16) return false;
    const char* end = text.data() + text.size();
    const auto a = std::from_chars(text.data(), text.data() + dot, *seq);
    if (a.ec != std::errc() || a.ptr != text.data() + dot) return false;
    for (const char c : text.substr(dot + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    const auto b = std::from_chars(text.data() + dot + 1, end, *nonce, 16);
    return b.ec == std::errc() && b.ptr == end;
}

}  // namespace

LoginThrottle::LoginThrottle(ThrottleLimits limits)
    : limits_(limits), names_(limits_, limits.freePerName), addresses_(limits_, limits.freePerAddress),
      trusted_(limits_) {
    limits_.loginBurst = std::max(1.0, limits_.loginBurst);
    limits_.loginsPerSecond = std::max(1e-6, limits_.loginsPerSecond);
    limits_.maxEntries = std::max<size_t>(1, limits_.maxEntries);
    limits_.maxPaced = std::max<size_t>(1, limits_.maxPaced);
    // By then every turn it was promised has lapsed and its allowance has come back whole
    // (at most a day: absurd limits must not overflow the clock).
    const double seconds = double(limits_.turnsAhead.count() + limits_.slotGrace.count()) +
                           (limits_.loginBurst + 1) / limits_.loginsPerSecond;
    pacedFor_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(seconds, 86400.0)));
}

// ---- failed passwords ----

void LoginThrottle::FailureBook::Note(Record& r, Clock::time_point now) const {
    if (r.failures > 0 && now - r.last > limits_.memory) r = Record{};
    ++r.failures;
    r.last = now;
    const int over = r.failures - free_;
    if (over <= 0) return;
    auto wait = limits_.firstWait;
    for (int i = 1; i < over && wait < limits_.maxWait; ++i) wait *= 2;
    r.until = now + std::min(wait, limits_.maxWait);
}

void LoginThrottle::FailureBook::Forget(Clock::time_point now, uint64_t* visited) {
    // Each list is in the order of the last failure: what is old enough to forget is in front.
    // A record being slowed waits at most maxWait, far less than the memory.
    for (int list : {kUnslowed, kSlowed}) {
        TouchOrder<Record, 2>::Handle h;
        while (records_.Oldest(list, &h) && now - h->record.last > limits_.memory) {
            ++*visited;
            records_.Erase(h);
        }
    }
}

std::chrono::milliseconds LoginThrottle::FailureBook::WaitOf(const std::string& key, Clock::time_point now,
                                                             uint64_t* visited) {
    Forget(now, visited);
    TouchOrder<Record, 2>::Handle h;
    if (records_.Find(key, &h)) return Until(h->record.until, now);
    return Until(shared_.until, now);
}

void LoginThrottle::FailureBook::Fail(const std::string& key, Clock::time_point now, uint64_t* visited) {
    Forget(now, visited);
    TouchOrder<Record, 2>::Handle h;
    if (!records_.Find(key, &h)) {
        if (records_.Size() >= limits_.maxEntries) {
            TouchOrder<Record, 2>::Handle oldest;
            if (!records_.Oldest(kUnslowed, &oldest)) {
                // Every record is being slowed: none is forgotten to make room.
                Note(shared_, now);
                return;
            }
            ++*visited;
            records_.Erase(oldest);
        }
        h = records_.Add(key, Record{}, kUnslowed);
    }
    Note(h->record, now);
    records_.Touch(h, h->record.failures > free_ ? kSlowed : kUnslowed);
}

bool LoginThrottle::FailureBook::BeginCheck(const std::string& key, bool* checking) {
    *checking = false;
    TouchOrder<Record, 2>::Handle h;
    if (!records_.Find(key, &h) || h->record.failures < free_) return true;
    if (h->record.checking) return false;
    h->record.checking = true;
    *checking = true;
    return true;
}

void LoginThrottle::FailureBook::CheckEnded(const std::string& key) {
    TouchOrder<Record, 2>::Handle h;
    if (records_.Find(key, &h)) h->record.checking = false;
}

void LoginThrottle::FailureBook::Clear(const std::string& key) {
    TouchOrder<Record, 2>::Handle h;
    if (records_.Find(key, &h)) records_.Erase(h);
}

// ---- names known at an address ----

void LoginThrottle::TrustBook::Forget(Clock::time_point now, uint64_t* visited) {
    // Names are in the order of their last login, and each name's addresses too: a name whose
    // newest address has lapsed is in front.
    TouchOrder<Addresses, 1>::Handle h;
    while (names_.Oldest(0, &h) && now - h->record.known.back().last > limits_.trustedFor) {
        ++*visited;
        pairs_ -= h->record.known.size();
        names_.Erase(h);
    }
}

bool LoginThrottle::TrustBook::FindName(const std::string& name, Clock::time_point now, uint64_t* visited,
                                        TouchOrder<Addresses, 1>::Handle* found) {
    Forget(now, visited);
    if (!names_.Find(name, found)) return false;
    std::vector<Known>& known = (*found)->record.known;
    size_t lapsed = 0;
    while (lapsed < known.size() && now - known[lapsed].last > limits_.trustedFor) ++lapsed;
    *visited += lapsed;
    known.erase(known.begin(), known.begin() + std::ptrdiff_t(lapsed));
    pairs_ -= lapsed;
    if (!known.empty()) return true;
    names_.Erase(*found);
    return false;
}

void LoginThrottle::TrustBook::DropOldest(TouchOrder<Addresses, 1>::Handle h, uint64_t* visited) {
    ++*visited;
    std::vector<Known>& known = h->record.known;
    known.erase(known.begin());
    --pairs_;
    if (known.empty()) names_.Erase(h);
}

bool LoginThrottle::TrustBook::Holds(const std::string& name, const std::string& address, Clock::time_point now,
                                     uint64_t* visited) {
    TouchOrder<Addresses, 1>::Handle h;
    if (!FindName(name, now, visited, &h)) return false;
    const std::vector<Known>& known = h->record.known;
    return std::any_of(known.begin(), known.end(), [&](const Known& k) { return k.address == address; });
}

void LoginThrottle::TrustBook::Grant(const std::string& name, const std::string& address, Clock::time_point now,
                                     uint64_t* visited) {
    if (limits_.trustedPerName == 0) return;
    TouchOrder<Addresses, 1>::Handle h;
    if (FindName(name, now, visited, &h)) {
        std::vector<Known>& known = h->record.known;
        const auto it = std::find_if(known.begin(), known.end(), [&](const Known& k) { return k.address == address; });
        if (it != known.end()) {
            known.erase(it);
            --pairs_;
        } else if (known.size() >= limits_.trustedPerName) {
            // The name's own oldest address makes room, never another name's.
            known.erase(known.begin());
            --pairs_;
            ++*visited;
        }
        known.push_back(Known{address, now});
        names_.Touch(h, 0);
    } else {
        h = names_.Add(name, Addresses{{Known{address, now}}}, 0);
    }
    ++pairs_;
    // At the bound, the name that logged in least lately gives up its oldest address.
    TouchOrder<Addresses, 1>::Handle oldest;
    while (pairs_ > limits_.maxEntries && names_.Oldest(0, &oldest)) DropOldest(oldest, visited);
}

bool LoginThrottle::TrustBook::Revoke(const std::string& name, const std::string& address, Clock::time_point now,
                                      uint64_t* visited) {
    TouchOrder<Addresses, 1>::Handle h;
    if (!FindName(name, now, visited, &h)) return false;
    std::vector<Known>& known = h->record.known;
    const auto it = std::find_if(known.begin(), known.end(), [&](const Known& k) { return k.address == address; });
    if (it == known.end()) return false;
    known.erase(it);
    --pairs_;
    if (known.empty()) names_.Erase(h);
    return true;
}

void LoginThrottle::TrustBook::Export(Clock::time_point now, uint64_t* visited, std::vector<KnownPair>* out) {
    Forget(now, visited);
    // Names in the order of their last login, each name's addresses too: merged by time, the
    // pairs come least recent first.
    TouchOrder<Addresses, 1>::Handle h;
    if (!names_.Oldest(0, &h)) return;
    out->reserve(pairs_);
    for (size_t n = names_.Size(); n > 0; --n, ++h) {
        for (const Known& k : h->record.known)
            if (now - k.last <= limits_.trustedFor) out->push_back(KnownPair{h->key, k.address, k.last});
    }
    std::stable_sort(out->begin(), out->end(), [](const KnownPair& a, const KnownPair& b) { return a.last < b.last; });
}

// ---- the login's brakes ----

std::chrono::milliseconds LoginThrottle::WaitBefore(const QString& name, const std::string& address,
                                                    Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const std::string key = NameKey(name);
    if (trusted_.Holds(key, address, now, &visited_)) return milliseconds(0);
    return std::max(names_.WaitOf(key, now, &visited_), addresses_.WaitOf(address, now, &visited_));
}

std::chrono::milliseconds LoginThrottle::BeginCheck(const QString& name, const std::string& address, bool* checking,
                                                    Clock::time_point now) {
    *checking = false;
    std::lock_guard lock(mutex_);
    const std::string key = NameKey(name);
    if (trusted_.Holds(key, address, now, &visited_)) return milliseconds(0);
    const milliseconds wait = std::max(names_.WaitOf(key, now, &visited_), addresses_.WaitOf(address, now, &visited_));
    if (wait.count() > 0) return wait;
    // Checked meanwhile, the name's next failure will slow it: this attempt waits for that.
    return names_.BeginCheck(key, checking) ? milliseconds(0) : milliseconds(1000);
}

void LoginThrottle::CheckEnded(const QString& name) {
    std::lock_guard lock(mutex_);
    names_.CheckEnded(NameKey(name));
}

void LoginThrottle::Failed(const QString& name, const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const std::string key = NameKey(name);
    const bool known = trusted_.Revoke(key, address, now, &visited_);
    knownChanges_ += known;
    names_.Fail(key, now, &visited_);
    if (!known) addresses_.Fail(address, now, &visited_);
}

void LoginThrottle::Succeeded(const QString& name, const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const std::string key = NameKey(name);
    if (!trusted_.Holds(key, address, now, &visited_)) names_.Clear(key);
    trusted_.Grant(key, address, now, &visited_);
    ++knownChanges_;
}

bool LoginThrottle::Trusted(const QString& name, const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return trusted_.Holds(NameKey(name), address, now, &visited_);
}

std::vector<LoginThrottle::KnownPair> LoginThrottle::KnownPairs(Clock::time_point now) {
    std::vector<KnownPair> pairs;
    std::lock_guard lock(mutex_);
    trusted_.Export(now, &visited_, &pairs);
    return pairs;
}

void LoginThrottle::Restore(std::vector<KnownPair> pairs, Clock::time_point now) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const KnownPair& a, const KnownPair& b) { return a.last < b.last; });
    std::lock_guard lock(mutex_);
    for (const KnownPair& p : pairs) {
        // A time ahead of now (a clock set back meanwhile) counts as now.
        const Clock::time_point last = std::min(p.last, now);
        if (p.name.empty() || p.address.empty() || now - last > limits_.trustedFor) continue;
        trusted_.Grant(p.name, p.address, last, &visited_);
    }
    ++knownChanges_;
}

uint64_t LoginThrottle::KnownChanges() {
    std::lock_guard lock(mutex_);
    return knownChanges_;
}

// ---- the pace of an address's logins ----

void LoginThrottle::Refill(Pace& p, Clock::time_point now) const {
    if (now <= p.at) return;
    const double seconds = std::chrono::duration<double>(now - p.at).count();
    p.logins = std::min(limits_.loginBurst, p.logins + seconds * limits_.loginsPerSecond);
    p.at = now;
}

void LoginThrottle::DropTurns(Pace& p, Clock::time_point now) {
    while (p.head < p.turns.size()) {
        const Slot& s = p.turns[p.head];
        if (!s.claimed) {
            if (now - s.at <= limits_.slotGrace) break;
            p.logins = std::min(limits_.loginBurst, p.logins + 1);  // nobody came for it
        }
        ++p.head;
        ++p.firstSeq;
        --promised_;
        ++visited_;
    }
    if (p.head == p.turns.size()) {
        p.turns.clear();
        p.head = 0;
    } else if (p.head > 32 && 2 * p.head > p.turns.size()) {
        p.turns.erase(p.turns.begin(), p.turns.begin() + std::ptrdiff_t(p.head));
        p.head = 0;
    }
}

void LoginThrottle::ForgetPaced(Clock::time_point now) {
    TouchOrder<Pace, 1>::Handle h;
    while (paced_.Oldest(0, &h) && now - h->record.at > pacedFor_) {
        ++visited_;
        promised_ -= h->record.turns.size() - h->record.head;
        paced_.Erase(h);
    }
}

std::string LoginThrottle::NewSlot(Pace& p, Clock::time_point at) {
    const uint64_t nonce = (uint64_t(random_()) << 32) ^ uint64_t(random_());
    p.turns.push_back(Slot{nonce, at, false});
    ++promised_;
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%016llx", static_cast<unsigned long long>(p.firstSeq + p.turns.size() - 1 - p.head),
                  static_cast<unsigned long long>(nonce));
    return text;
}

LoginThrottle::Turn LoginThrottle::Admit(const std::string& address, const std::string& slot, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    ForgetPaced(now);
    TouchOrder<Pace, 1>::Handle h;
    const bool known = paced_.Find(address, &h);
    if (known) {
        Refill(h->record, now);
        DropTurns(h->record, now);
        paced_.Touch(h, 0);
        uint64_t seq = 0, nonce = 0;
        Pace& p = h->record;
        if (!slot.empty() && ParseSlot(slot, &seq, &nonce) && seq >= p.firstSeq &&
            seq - p.firstSeq < p.turns.size() - p.head) {
            Slot& s = p.turns[p.head + size_t(seq - p.firstSeq)];
            if (s.nonce == nonce && !s.claimed) {
                // Its turn was paid for when it was promised.
                if (s.at <= now) {
                    s.claimed = true;
                    return Turn{true, milliseconds(0), {}};
                }
                return Turn{false, Until(s.at, now), slot};
            }
        }
        // No slot, or one that is spent, lapsed or not this address's: a newcomer.
    } else {
        TouchOrder<Pace, 1>::Handle oldest;
        if (paced_.Size() >= limits_.maxPaced && paced_.Oldest(0, &oldest))
            return Turn{false, std::max(milliseconds(1), Until(oldest->record.at + pacedFor_, now)), {}};
        h = paced_.Add(address, Pace{limits_.loginBurst, now, 0, {}, 0}, 0);
    }
    Pace& p = h->record;
    if (p.logins >= 1) {
        p.logins -= 1;
        return Turn{true, milliseconds(0), {}};
    }
    // Every turn promised before is paid for out of what comes back first; this one is next.
    const double after = (1 - p.logins) / limits_.loginsPerSecond;
    const double ahead = double(limits_.turnsAhead.count());
    if (after > ahead) return Turn{false, Seconds(after - ahead), {}};
    if (promised_ >= limits_.maxTurns) return Turn{false, Seconds(after), {}};
    p.logins -= 1;
    const auto at = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after));
    const std::string text = NewSlot(p, at);
    return Turn{false, Until(at, now), text};
}

void LoginThrottle::Refund(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    TouchOrder<Pace, 1>::Handle h;
    if (!paced_.Find(address, &h)) return;
    Refill(h->record, now);
    paced_.Touch(h, 0);
    h->record.logins = std::min(limits_.loginBurst, h->record.logins + 1);
}

LoginThrottle::Counts LoginThrottle::Snapshot() {
    std::lock_guard lock(mutex_);
    return Counts{names_.Size(), addresses_.Size(), trusted_.Size(), paced_.Size(), promised_, visited_};
}

}  // namespace scint::server
