#include "loginlanes.h"

#include "store/serverbackend.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace scint::server {

namespace {

const std::string kLoginTarget = std::string(wire::kMethodPath) + "Login";

}  // namespace

LoginLanes::LoginLanes(size_t maxNames) : maxNames_(maxNames) {}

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

void LoginLanes::SetNames(const QStringList& names) {
    QSet<QString> held;
    for (const QString& name : names) {
        if (size_t(held.size()) >= maxNames_) break;
        held.insert(name);
    }
    std::lock_guard lock(mutex_);
    names_.swap(held);
}

void LoginLanes::Found(const QString& name, bool held) {
    std::lock_guard lock(mutex_);
    if (!held) names_.remove(name);
    else if (size_t(names_.size()) < maxNames_) names_.insert(name);
}

front::WorkQueue::Lane LoginLanes::LaneOf(const std::string& body) {
    using Lane = front::WorkQueue::Lane;
    QString name, password;
    // A body that is no login is refused before any check: it costs no more than any request.
    if (body.size() > kMaxBody || !Read(QByteArray::fromStdString(body), false, &name, &password)) return Lane::Open;
    std::lock_guard lock(mutex_);
    return names_.contains(name) ? Lane::Open : Lane::UnknownName;
}

}  // namespace scint::server
