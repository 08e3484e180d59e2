#include "loginlanes.h"

#include "store/serverbackend.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace scint::server {

namespace {

const std::string kLoginTarget = std::string(wire::kMethodPath) + "Login";

// A name as the catalogue compares it: the users table's comparison ignores trailing spaces (and
// nothing else, no leading blank, no tab), so "ws " logs in as "ws" and takes its lane.
QString Compared(QString name) {
    qsizetype end = name.size();
    while (end > 0 && name.at(end - 1) == QLatin1Char(' ')) --end;
    name.truncate(end);
    return name;
}

}  // namespace

LoginLanes::LoginLanes(size_t maxNames) : maxNames_(maxNames) {}

LoginLanes::~LoginLanes() { StopFollowing(); }

bool LoginLanes::IsLoginTarget(std::string_view target) { return target == kLoginTarget; }

bool LoginLanes::Read(const QByteArray& body, bool automatic, QString* name, QString* password) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject o = doc.object();
    const QJsonValue n = o.value(QStringLiteral("name")), p = o.value(QStringLiteral("password"));
    if (!n.isString() || (!automatic && !p.isString())) return false;
    *name = n.toString();
    *password = p.toString();
    return true;
}

bool LoginLanes::SetNames(const QStringList& names) {
    QSet<QString> held;
    for (const QString& name : names) {
        if (size_t(held.size()) >= maxNames_) break;
        held.insert(Compared(name));
    }
    std::lock_guard lock(mutex_);
    bool learned = false;
    for (auto it = held.cbegin(); it != held.cend() && !learned; ++it) learned = !names_.contains(*it);
    names_.swap(held);
    return learned;
}

bool LoginLanes::Found(const QString& sent, bool held) {
    const QString name = Compared(sent);
    std::lock_guard lock(mutex_);
    if (!held) {
        names_.remove(name);
        return false;
    }
    if (names_.contains(name) || size_t(names_.size()) >= maxNames_) return false;
    names_.insert(name);
    return true;
}

front::WorkQueue::Lane LoginLanes::LaneOf(const std::string& body) {
    using Lane = front::WorkQueue::Lane;
    QString name, password;
    // A body that is no login is refused before any check: it costs no more than any request.
    if (body.size() > kMaxBody || !Read(QByteArray::fromStdString(body), false, &name, &password)) return Lane::Open;
    {
        std::lock_guard lock(mutex_);
        if (names_.contains(Compared(name))) return Lane::Open;
    }
    Want();
    return Lane::UnknownName;
}

void LoginLanes::Follow(std::function<void()> read, std::chrono::milliseconds every) {
    std::lock_guard lock(readMutex_);
    if (reader_.joinable() || stopping_) return;
    read_ = std::move(read);
    every_ = every;
    reader_ = std::thread([this] { RunReads(); });
}

void LoginLanes::StopFollowing() {
    std::thread reader;
    {
        std::lock_guard lock(readMutex_);
        stopping_ = true;
        reader.swap(reader_);
    }
    wake_.notify_all();
    if (reader.joinable()) reader.join();
}

void LoginLanes::Want() {
    {
        std::lock_guard lock(readMutex_);
        if (wanted_ || !reader_.joinable()) return;
        wanted_ = true;
    }
    wake_.notify_all();
}

void LoginLanes::RunReads() {
    using Clock = std::chrono::steady_clock;
    // The start read the table just before.
    Clock::time_point next = Clock::now() + every_;
    std::unique_lock lock(readMutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || wanted_; });
        if (wake_.wait_until(lock, next, [&] { return stopping_; })) return;
        // What comes from now on is asked of the next read.
        wanted_ = false;
        lock.unlock();
        const Clock::time_point began = Clock::now();
        read_();
        next = began + std::max<Clock::duration>(every_, 10 * (Clock::now() - began));
        lock.lock();
    }
}

}  // namespace scint::server
