#pragma once
// Which lane of the workers' queue (workqueue.h) a login with a password takes, decided on the
// front's thread once its body is whole: a name the catalogue holds goes as any request, one
// it does not hold in the lane of unknown names. Whether the catalogue holds a name is a hint
// kept here, filled from the users table at the
// start and after its changes, and by each login's own lookup: a name added by another program
// takes the lane of unknown names until its first login looks it up. It never decides a
// login's answer: every login is looked up and checked as before, and an unknown name is
// answered as a wrong password is.
#include "workqueue.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>
#include <string_view>

namespace scint::server {

class LoginLanes {
public:
    // maxNames: names held at most (a users table larger than that: the rest take the lane of
    // unknown names until they log in).
    explicit LoginLanes(size_t maxNames = 100000);

    // A password login is taken only at this target, as workstations send it: a login sent to
    // any other spelling of it (escaped, with a query) would pass by its lane.
    static bool IsLoginTarget(std::string_view target);
    // A login's body holds no more: a name and a password of a few characters each.
    static constexpr size_t kMaxBody = 4 * 1024;
    // The name and password of a login's body (a JSON object); false when it holds none
    // (automatic: a name alone).
    static bool Read(const QByteArray& body, bool automatic, QString* name, QString* password);

    // The catalogue's names, all of them (after a change of the users table).
    void SetNames(const QStringList& names);
    // What a login's lookup found of its name.
    void Found(const QString& name, bool held);
    // The lane of a login's body.
    front::WorkQueue::Lane LaneOf(const std::string& body);

private:
    size_t maxNames_;
    std::mutex mutex_;
    QSet<QString> names_;
};

}  // namespace scint::server
