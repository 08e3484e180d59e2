#pragma once
// scint-server's Firebird catalogue. httplib serves each request on a pool thread and a Qt SQL
// connection belongs to the thread that opened it, so each pool thread gets its own attachment;
// one mutex then runs the database work of the whole server one request at a time, which keeps
// the transactions of concurrent clients from colliding inside this process.
#include "serverstore.h"
#include "store/firebirddb.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace scint::server {

class ServerDatabase : public ServerStore {
public:
    explicit ServerDatabase(FirebirdConnection conn);
    ~ServerDatabase() override;

    // Opens (and, for a local path, creates when missing) the database on the calling thread.
    bool Open(QString* error);
    // True for "host:path" or "host/port:path", which name a Firebird server.
    static bool IsRemote(const QString& database);

    ResultSet Query(const Statement& st) override;
    bool Exec(const Statement& st, QString* error) override;
    bool HasProvider(const QString& provider) const override;
    ResultSet GetProvider(const QString& provider) override;
    int ApplyUpdates(const QString& provider, const QList<RowChange>& changes, QString* error) override;
    qint64 NextDatasetNumber(QString* error) override;
    std::optional<UserRecord> FindUser(const QString& name, QString* error) override;
    std::optional<QList<UserRecord>> ListUsers(QString* error) override;
    bool WriteUsers(const QList<UserWrite>& writes, QString* error) override;

private:
    // The calling thread's attachment (opened on first use), or null with *error. Call with
    // mutex_ held.
    FirebirdDb* ThreadDb(QString* error);

    FirebirdConnection conn_;
    std::mutex mutex_;
    std::map<std::thread::id, std::unique_ptr<FirebirdDb>> dbs_;
};

}  // namespace scint::server
