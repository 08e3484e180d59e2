#include "loginthrottle.h"

#include <algorithm>

namespace scint::server {

namespace {
// User names compare case-sensitively on login, but a guesser must not dodge the wait by
// changing case.
std::string NameKey(const QString& name) { return name.toLower().toStdString(); }
}  // namespace

LoginThrottle::LoginThrottle(ThrottleLimits limits) : limits_(limits) {}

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
