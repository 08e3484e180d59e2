#pragma once
// Slows password guessing: every failed login of a user name, and every failed login from a
// client address, makes that name (or address) wait before its next attempt is even checked,
// the wait doubling with each further failure up to a ceiling. A successful login clears the
// name's record. Callers that fail nothing never wait. Attempts made while waiting are refused
// without a password check, so a worker is never held asleep.
//
// Successful logins are bounded per client address too, so that no address can fill the
// session store by itself: a burst (a department behind one proxy starting together), then a
// steady rate. A login over it is refused with the time until the next one is free; asking
// again before that time doubles it (up to the ceiling), and a login that is let in again
// clears the doubling.
#include <QString>

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace scint::server {

struct ThrottleLimits {
    int freePerName = 3;      // failures of one name before it must wait
    int freePerAddress = 10;  // failures from one address (any names) before it must wait
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds maxWait{30000};
    // Failures are forgotten after this long without another.
    std::chrono::seconds memory{std::chrono::minutes(15)};
    size_t maxEntries = 20000;  // names and addresses remembered at most
    // Successful logins of one address: at once, and per second after that. With the session
    // store's defaults, one address can hold at most 256 + 32 x 300 = 9856 sessions that are
    // not yet free to end: half the store.
    double loginBurst = 256;
    double loginsPerSecond = 32;
};

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit LoginThrottle(ThrottleLimits limits = {});

    // Zero when an attempt for the name from the address may be checked now, else how long
    // the caller must still wait.
    std::chrono::milliseconds WaitBefore(const QString& name, const std::string& address,
                                         Clock::time_point now = Clock::now());
    void Failed(const QString& name, const std::string& address, Clock::time_point now = Clock::now());
    void Succeeded(const QString& name);

    // Zero when the address may log in once more now, else how long it must still wait
    // (asking while it must wait makes the wait longer).
    std::chrono::milliseconds LoginWait(const std::string& address, Clock::time_point now = Clock::now());
    // A login of the address was let in.
    void LoggedIn(const std::string& address, Clock::time_point now = Clock::now());

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point until;
    };
    std::chrono::milliseconds WaitOf(const Record& r, Clock::time_point now) const;
    void Note(std::unordered_map<std::string, Record>& map, const std::string& key, int free,
              Clock::time_point now);
    void PruneLocked(Clock::time_point now);
    // The logins an address may still make now.
    struct Allowance {
        double logins = 0;
        Clock::time_point at;     // when `logins` was counted
        Clock::time_point until;  // refused before this
        std::chrono::milliseconds wait{0};
    };
    // What has come back to the address's allowance since it was last counted.
    void Refill(Allowance& a, Clock::time_point now) const;
    Allowance& AllowanceLocked(const std::string& address, Clock::time_point now);

    ThrottleLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Record> names_;
    std::unordered_map<std::string, Record> addresses_;
    std::unordered_map<std::string, Allowance> allowances_;
};

}  // namespace scint::server
