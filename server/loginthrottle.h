#pragma once
// Two brakes on logins; before a login the server knows only the caller's address and the
// name it gives, so that is all either brake can go by.
//
// Failed passwords: every failed login of a user name, and every failed login from a client
// address, makes that name (or address) wait before its next attempt is even checked, the
// wait doubling with each further failure up to a ceiling. A successful login clears the
// name's record. Attempts made while waiting are refused without a password check and cost
// nothing more: only a checked, failed password makes a wait longer. The records are bounded
// and each failure costs the same small work however many there are: a record is forgotten
// a while after its last failure, and when the bound is reached a record that has never been
// slowed makes room. One that is being slowed is never forgotten early; while every record
// is one of those, names (or addresses) without a record of their own share one record, so a
// flood of fresh names or addresses is slowed as one.
//
// Neither wait may keep a user out for what others did: a name that logged in from an address
// before, and has not failed there since, is checked at once from there, whatever its
// failures elsewhere (a guesser who knows the name) and whatever other names failed there
// (colleagues behind the same proxy). Such a pair's own failure ends that and counts on the
// name as any failure does, but not on the address: the address has shown it is the name's,
// and its colleagues' first logins there are not slowed by a typing mistake. Since the
// pair's failures elsewhere were not its own, its success does not clear them. The pairs are
// bounded as the failures are, and one name keeps only so many addresses, so that one
// account logging in from everywhere cannot push the others' out.
//
// The pace of an address's logins, so that no address fills the session store by itself: a
// burst (a department behind one proxy starting together), then a steady rate. A login over
// it is told its own turn: when to come back (the next free one after every turn promised
// before it) and a slot that claims that turn. A caller that comes back early with its slot
// is told the rest of its wait and keeps its turn; one that comes back without a slot is a
// newcomer and gets the next free turn. Nothing a caller does moves another caller's turn,
// and nobody waits longer for having asked. A turn nobody claims goes back to the address a
// little after its time. Turns are promised a bounded time ahead; beyond it a caller is told
// when to ask for one.
#include <QString>

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scint::server {

struct ThrottleLimits {
    int freePerName = 3;      // failures of one name before it must wait
    int freePerAddress = 10;  // failures from one address (any names) before it must wait
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds maxWait{30000};
    // Failures are forgotten after this long without another.
    std::chrono::seconds memory{std::chrono::minutes(15)};
    // Names remembered for failures at most, and as many addresses.
    size_t maxEntries = 50000;
    // Names known at an address by a successful login: as many pairs as failure records, at
    // most this many addresses of one name, each kept this long after its last login (a user
    // back from a holiday is still known).
    size_t trustedPerName = 256;
    std::chrono::hours trustedFor{24 * 45};
    // Successful logins of one address: at once, and per second after that. With the session
    // store's defaults, one address can hold at most 256 + 32 x 300 = 9856 sessions that are
    // not yet free to end: half the store.
    double loginBurst = 256;
    double loginsPerSecond = 32;
    // Turns are promised at most this far ahead (4096 logins of one address at the defaults).
    std::chrono::seconds turnsAhead{120};
    // A turn not claimed this long after its time goes back to the address.
    std::chrono::seconds slotGrace{10};
    // Addresses paced at once (those that logged in lately), and turns promised at once over
    // all addresses.
    size_t maxPaced = 50000;
    size_t maxTurns = 100000;
};

// Records by key, each on one of a few lists in the order they were last touched: finding,
// adding, touching and dropping the oldest all take the same small work.
template <class Record, int Lists>
class TouchOrder {
public:
    struct Entry {
        std::string key;
        Record record;
        int list = 0;
    };
    using Handle = typename std::list<Entry>::iterator;

    bool Find(std::string_view key, Handle* found) {
        const auto it = index_.find(key);
        if (it == index_.end()) return false;
        *found = it->second;
        return true;
    }
    // A new record at the back of the list (the caller keeps the bound).
    Handle Add(const std::string& key, const Record& record, int list) {
        lists_[list].push_back(Entry{key, record, list});
        const Handle h = std::prev(lists_[list].end());
        index_.emplace(std::string_view(h->key), h);
        return h;
    }
    // To the back of the list: the most recently touched.
    void Touch(Handle h, int list) {
        lists_[list].splice(lists_[list].end(), lists_[h->list], h);
        h->list = list;
    }
    bool Oldest(int list, Handle* found) {
        if (lists_[list].empty()) return false;
        *found = lists_[list].begin();
        return true;
    }
    void Erase(Handle h) {
        index_.erase(std::string_view(h->key));
        lists_[h->list].erase(h);
    }
    size_t Size() const { return index_.size(); }
    size_t Size(int list) const { return lists_[list].size(); }

private:
    std::list<Entry> lists_[Lists];
    std::unordered_map<std::string_view, Handle> index_;
};

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit LoginThrottle(ThrottleLimits limits = {});

    // Zero when an attempt for the name from the address may be checked now, else how long
    // the caller must still wait.
    std::chrono::milliseconds WaitBefore(const QString& name, const std::string& address,
                                         Clock::time_point now = Clock::now());
    // As WaitBefore, for an attempt that will be checked when it may: a name that has used up
    // its free failures is checked one attempt at a time (a crowd's attempts sent together
    // would otherwise each be checked before the first failure slows the others); the others
    // are told to come back in a second. *checking: this attempt's check of such a name is
    // under way now, until CheckEnded, which every end of the attempt calls.
    std::chrono::milliseconds BeginCheck(const QString& name, const std::string& address, bool* checking,
                                         Clock::time_point now = Clock::now());
    void CheckEnded(const QString& name);
    void Failed(const QString& name, const std::string& address, Clock::time_point now = Clock::now());
    void Succeeded(const QString& name, const std::string& address, Clock::time_point now = Clock::now());
    // Whether the name logged in from the address before and has not failed there since: its
    // attempts from there are checked at once, whatever else waits.
    bool Trusted(const QString& name, const std::string& address, Clock::time_point now = Clock::now());

    // The names known at addresses, to keep across a restart of the server: each pair with its
    // last login there, the least recent first. A name is kept as the brakes compare it.
    struct KnownPair {
        std::string name, address;
        Clock::time_point last;
    };
    std::vector<KnownPair> KnownPairs(Clock::time_point now = Clock::now());
    // Takes such pairs back, before any login, as if each had logged in then (within the
    // bounds: the newest are kept); those lapsed by now are left out.
    void Restore(std::vector<KnownPair> pairs, Clock::time_point now = Clock::now());
    // Counts every change of the known pairs since the start.
    uint64_t KnownChanges();

    // A login of the address, with the slot the caller was given before (empty: none).
    struct Turn {
        // The login may go on now; it counts against the address (see Refund).
        bool admitted = false;
        // Otherwise: come back after this long, with `slot` (empty: none was promised; ask
        // anew then).
        std::chrono::milliseconds wait{0};
        std::string slot;
    };
    Turn Admit(const std::string& address, const std::string& slot, Clock::time_point now = Clock::now());
    // An admitted login made no session (a wrong password, a full store): it does not count.
    void Refund(const std::string& address, Clock::time_point now = Clock::now());

    struct Counts {
        size_t names = 0, addresses = 0;  // remembered for failures
        size_t trusted = 0;               // name-address pairs known by a successful login
        size_t paced = 0, turns = 0;      // addresses paced, turns promised
        // Records looked at to forget or make room, since the start: what the bounds cost.
        uint64_t visited = 0;
    };
    Counts Snapshot();

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point until;
        bool checking = false;  // an attempt's check is under way (BeginCheck)
    };
    // Failures of one kind of key (names, or addresses).
    class FailureBook {
    public:
        FailureBook(const ThrottleLimits& limits, int free) : limits_(limits), free_(free) {}
        std::chrono::milliseconds WaitOf(const std::string& key, Clock::time_point now, uint64_t* visited);
        // The key has used up its free failures and no check of it is under way: one is now
        // (true); false when one is, or when the key is not past its free failures (checked
        // as many at once as come).
        bool BeginCheck(const std::string& key, bool* checking);
        void CheckEnded(const std::string& key);
        void Fail(const std::string& key, Clock::time_point now, uint64_t* visited);
        void Clear(const std::string& key);
        size_t Size() const { return records_.Size(); }

    private:
        enum { kUnslowed, kSlowed };
        void Forget(Clock::time_point now, uint64_t* visited);
        void Note(Record& r, Clock::time_point now) const;
        const ThrottleLimits& limits_;
        int free_;
        TouchOrder<Record, 2> records_;
        Record shared_;  // of the keys without a record while every record is being slowed
    };

    // Addresses where each name logged in and has not failed since.
    class TrustBook {
    public:
        explicit TrustBook(const ThrottleLimits& limits) : limits_(limits) {}
        bool Holds(const std::string& name, const std::string& address, Clock::time_point now, uint64_t* visited);
        void Grant(const std::string& name, const std::string& address, Clock::time_point now, uint64_t* visited);
        // True when the pair was known.
        bool Revoke(const std::string& name, const std::string& address, Clock::time_point now, uint64_t* visited);
        size_t Size() const { return pairs_; }
        void Export(Clock::time_point now, uint64_t* visited, std::vector<KnownPair>* out);

    private:
        struct Known {
            std::string address;
            Clock::time_point last;
        };
        // A name's addresses, the least recently logged in from first.
        struct Addresses {
            std::vector<Known> known;
        };
        void Forget(Clock::time_point now, uint64_t* visited);
        // The name's record with its lapsed addresses dropped; false when it has none left.
        bool FindName(const std::string& name, Clock::time_point now, uint64_t* visited,
                      TouchOrder<Addresses, 1>::Handle* found);
        void DropOldest(TouchOrder<Addresses, 1>::Handle h, uint64_t* visited);
        const ThrottleLimits& limits_;
        TouchOrder<Addresses, 1> names_;
        size_t pairs_ = 0;
    };

    struct Slot {
        uint64_t nonce = 0;
        Clock::time_point at;
        bool claimed = false;
    };
    struct Pace {
        double logins = 0;        // may go negative by the turns promised
        Clock::time_point at;     // when `logins` was counted
        uint64_t firstSeq = 0;    // the number of turns[head]
        std::vector<Slot> turns;  // promised turns from `head` on, in order of time
        size_t head = 0;
    };
    void Refill(Pace& p, Clock::time_point now) const;
    // Drops the claimed and the lapsed turns at the front (a lapsed one goes back).
    void DropTurns(Pace& p, Clock::time_point now);
    void ForgetPaced(Clock::time_point now);
    std::string NewSlot(Pace& p, Clock::time_point at);

    ThrottleLimits limits_;
    std::chrono::nanoseconds pacedFor_;  // a paced address untouched this long is whole again
    std::mutex mutex_;
    uint64_t visited_ = 0;
    FailureBook names_;
    FailureBook addresses_;
    TrustBook trusted_;
    uint64_t knownChanges_ = 0;
    TouchOrder<Pace, 1> paced_;
    size_t promised_ = 0;
    std::random_device random_;
};

}  // namespace scint::server
