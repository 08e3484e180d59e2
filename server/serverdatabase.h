#pragma once
// scint-server's Firebird catalogue. A Qt SQL connection belongs to the thread that opened it,
// so the database work runs on a few threads of our own, each with its own attachment: the
// HTTP threads (many, one per connected workstation) hand a request's work to whichever
// attachment is free and wait for it, the work of the users waiting taken in their turns
// (workqueue.h). Concurrent clients then run side by side in the database, which keeps their
// transactions apart.
//
// Free SQL (an administrator's maintenance query) runs on one more attachment, as a database
// user that has no right on the users table at all, and only as a query or a row change:
// a block could otherwise run its statements as another database user. That attachment lives
// in a process of its own (FreeSqlWorker), where the time limit ends a statement and an
// engine fault under the cancel ends that process only; a stopping server cancels it too
// (CatalogueServer bounds its text before it gets here).
#include "freesqlworker.h"
#include "serverstore.h"
#include "store/firebirddb.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace scint::server {

// The database user free SQL runs as (created on a Firebird server, trusted by name on an
// embedded file).
inline constexpr const char* kFreeSqlUser = "SCINT_QUERY";
// How long a free statement may run before it is cancelled, unless the server is told
// otherwise: the maintenance query on a large catalogue takes seconds, and the workstation
// waits two minutes for any answer.
inline constexpr std::chrono::seconds kDefaultFreeSqlTimeLimit{60};

class ServerDatabase : public ServerStore {
public:
    // attachments: how many requests run in the database at once.
    explicit ServerDatabase(FirebirdConnection conn, int attachments = 8);
    ~ServerDatabase() override;

    // Opens (and, for a local path, creates when missing) the database on every attachment.
    // With freeSql set, also the restricted attachment for free SQL.
    bool Open(QString* error, bool freeSql = false);
    // Why free SQL cannot run (empty when it can, or was not asked for).
    const QString& FreeSqlProblem() const { return freeSqlProblem_; }
    // True for "host:path" or "host/port:path", which name a Firebird server.
    static bool IsRemote(const QString& database);
    // Free SQL that runs longer is cancelled. Set before Open.
    void SetFreeSqlTimeLimit(std::chrono::seconds limit) { freeSqlTimeLimit_ = limit; }
    // The program that runs free SQL ("PROGRAM free-sql-worker": this server's own
    // executable). Set before Open; without one, free SQL is not available.
    void SetFreeSqlProgram(const QString& program) { freeSqlProgram_ = program; }
    // The server stops: the free statement that runs now is cancelled, and no other starts.
    // Any thread may call it.
    void StopFreeSql();

    ResultSet Query(const Statement& st) override;
    bool Exec(const Statement& st, QString* error) override;
    ResultSet QueryFree(const Statement& st, bool* refused) override;
    bool ExecFree(const Statement& st, QString* error, bool* refused) override;
    bool HasProvider(const QString& provider) const override;
    ResultSet GetProvider(const QString& provider) override;
    int ApplyUpdates(const QString& provider, const QList<RowChange>& changes, QString* error) override;
    RowCommitAnswer CommitRows(const RowCommit& commit) override;
    qint64 NextDatasetNumber(QString* error) override;
    std::optional<UserRecord> FindUser(const QString& name, QString* error) override;
    std::optional<QList<UserRecord>> ListUsers(QString* error) override;
    bool WriteUsers(const QList<UserWrite>& writes, QString* error) override;

private:
    class Pool;
    // Runs work on a free attachment of the pool and waits for it; the work gets null (and
    // *error is set) when the attachment could not be opened.
    void Run(Pool* pool, const std::function<void(FirebirdDb*, const QString& error)>& work);
    bool PrepareFreeSqlUser(FirebirdConnection* restricted, QString* error);

    // Dataset numbers taken from the generator and not yet issued: nextId_ .. idEnd_ - 1.
    // Every caller waits while a block is fetched (a committed write): blocks of 64 kept
    // eight busy workstations waiting a third of the time. The eight-digit numbers outlast
    // the 1023 values a stop can skip by far.
    static constexpr int kDatasetIdBlock = 1024;
    std::mutex idMutex_;
    qint64 nextId_ = 0;
    qint64 idEnd_ = 0;

    FirebirdConnection conn_;
    int attachments_;
    std::unique_ptr<Pool> pool_;
    std::unique_ptr<FreeSqlWorker> freeSql_;
    QString freeSqlProblem_;
    QString freeSqlProgram_;
    std::chrono::seconds freeSqlTimeLimit_ = kDefaultFreeSqlTimeLimit;
};

}  // namespace scint::server
