#include "loginthrottle.h"

#include <algorithm>

namespace scint::server {

namespace {
// User names compare case-sensitively on login, but a guesser must not dodge the wait by
// changing case.
std::string NameKey(const QString& name) { return name.toLower().toStdString(); }
}  // namespace

LoginThrottle::LoginThrottle(ThrottleLimits limits) : limits_(limits) {
    limits_.loginBurst = std::max(1.0, limits_.loginBurst);
    limits_.loginsPerSecond = std::max(1e-6, limits_.loginsPerSecond);
}

std::chrono::milliseconds LoginThrottle::WaitOf(const Record& r, Clock::time_point now) const {
    if (r.until <= now) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(r.until - now);
}

std::chrono::milliseconds LoginThrottle::WaitBefore(const QString& name, const std::string& address,
                                                    Clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::chrono::milliseconds wait(0);
    if (auto it = names_.find(NameKey(name)); it != names_.end()) wait = std::max(wait, WaitOf(it->second, now));
    if (auto it = addresses_.find(address); it != addresses_.end())
        wait = std::max(wait, WaitOf(it->second, now));
    return wait;
}

void LoginThrottle::Note(std::unordered_map<std::string, Record>& map, const std::string& key, int free,
                         Clock::time_point now) {
    Record& r = map[key];
    if (r.failures > 0 && now - r.last > limits_.memory) r = Record{};
    ++r.failures;
    r.last = now;
    const int over = r.failures - free;
    if (over <= 0) return;
    auto wait = limits_.firstWait;
    for (int i = 1; i < over && wait < limits_.maxWait; ++i) wait *= 2;
    r.until = now + std::min(wait, limits_.maxWait);
}

void LoginThrottle::Failed(const QString& name, const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (names_.size() + addresses_.size() >= limits_.maxEntries) PruneLocked(now);
    Note(names_, NameKey(name), limits_.freePerName, now);
    Note(addresses_, address, limits_.freePerAddress, now);
}

void LoginThrottle::Succeeded(const QString& name) {
    std::lock_guard lock(mutex_);
    names_.erase(NameKey(name));
}

void LoginThrottle::Refill(Allowance& a, Clock::time_point now) const {
    if (now <= a.at) return;
    const double seconds = std::chrono::duration<double>(now - a.at).count();
    a.logins = std::min(limits_.loginBurst, a.logins + seconds * limits_.loginsPerSecond);
    a.at = now;
}

LoginThrottle::Allowance& LoginThrottle::AllowanceLocked(const std::string& address, Clock::time_point now) {
    const auto [it, fresh] = allowances_.try_emplace(address);
    Allowance& a = it->second;
    if (fresh) {
        a.logins = limits_.loginBurst;
        a.at = now;
    }
    Refill(a, now);
    return a;
}

std::chrono::milliseconds LoginThrottle::LoginWait(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!allowances_.count(address)) return std::chrono::milliseconds(0);
    Allowance& a = AllowanceLocked(address, now);
    if (now < a.until) {
        // Asked again before its time: a caller that does not wait is kept out longer.
        a.wait = std::min(limits_.maxWait, std::max(std::chrono::milliseconds(1), a.wait * 2));
        a.until = now + a.wait;
        return a.wait;
    }
    if (a.logins >= 1) return std::chrono::milliseconds(0);
    // Until the next login is free.
    a.wait = std::max(std::chrono::milliseconds(1),
                      std::chrono::ceil<std::chrono::milliseconds>(
                          std::chrono::duration<double>((1 - a.logins) / limits_.loginsPerSecond)));
    a.until = now + a.wait;
    return a.wait;
}

void LoginThrottle::LoggedIn(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (allowances_.size() >= limits_.maxEntries) {
        // An address whose allowance is whole again is remembered no longer.
        for (auto it = allowances_.begin(); it != allowances_.end();) {
            Allowance& a = it->second;
            Refill(a, now);
            if (a.logins >= limits_.loginBurst && a.until <= now) it = allowances_.erase(it);
            else ++it;
        }
    }
    Allowance& a = AllowanceLocked(address, now);
    a.logins -= 1;
    a.wait = std::chrono::milliseconds(0);
}

void LoginThrottle::PruneLocked(Clock::time_point now) {
    for (auto* map : {&names_, &addresses_}) {
        for (auto it = map->begin(); it != map->end();) {
            if (now - it->second.last > limits_.memory && it->second.until <= now) it = map->erase(it);
            else ++it;
        }
    }
    // Still full (a flood of fresh names): forget the names that are not waiting; the
    // address records keep slowing the flood.
    if (names_.size() + addresses_.size() >= limits_.maxEntries) {
        for (auto it = names_.begin(); it != names_.end();) {
            if (it->second.until <= now) it = names_.erase(it);
            else ++it;
        }
    }
}

}  // namespace scint::server
