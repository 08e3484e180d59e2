/*
 * Runs queries, changes, provider reads and row commits against one embedded Firebird database.
 * Study and dataset calls share two paths, Run for queries and Exec for changes, and both separate
 * the fixed statements from free SQL. BeginTransaction only sets a flag; the write transaction
 * starts with the group's first change, and CommitTransaction or RollbackTransaction ends both.
 * Failures leave their text in lastError_, which later successes do not clear, so it has meaning
 * only right after a failure.
 */
#include "store/localbackend.h"

#include "platform/ini.h"
#include "store/config.h"
#include "store/datasetid.h"
#include "store/rowcommit.h"
#include "store/statements.h"

namespace scint {

bool LocalBackend::Open(const FirebirdConnection& conn, const QString& datasetIdFile, bool create) {
    datasetIdFile_ = datasetIdFile;
    if (!db_.Open(conn, create)) {
        lastError_ = db_.LastError();
        return false;
    }
    lastError_.clear();
    return true;
}

std::unique_ptr<LocalBackend> LocalBackend::OpenFromSettings(const QString& connectionName, QString* error) {
    QString err;
    const FirebirdConnection conn = ReadLocalConnection(LocalConnectionFilePath(), connectionName, &err);
    auto backend = std::make_unique<LocalBackend>();
    if (!backend->Open(conn, settings().DatasetIDFilename)) {
        if (error) *error = backend->LastError();
        return nullptr;
    }
    if (error) *error = err;  // a refused path: opened on the default file, but say so
    return backend;
}

ResultSet LocalBackend::Run(const Statement& st) {
    // Free SQL (the maintenance query) runs only after its prepared type is checked; in a
    // group that has changed nothing yet, the read-only transaction serves.
    const bool readOnly = grouped_ && !db_.InWrite();
    // A separate read-only transaction would not see the group's own uncommitted changes, so it
    // serves only until the first of them.
    ResultSet rs = !IsFixedStatement(st.sql) ? db_.QueryFree(st, nullptr, readOnly)
                   : readOnly                ? db_.QueryReadOnly(st)
                                             : db_.Query(st);
    if (!rs.ok) lastError_ = rs.error;
    return rs;
}

bool LocalBackend::Exec(const Statement& st) {
    if (!IsFixedStatement(st.sql)) {
        if (db_.ExecuteFree(st)) return true;
        lastError_ = db_.LastError();
        return false;
    }
    // The first change of a group opens the write transaction; later ones find InWrite() true and
    // join it.
    if (grouped_ && !db_.InWrite() && !db_.BeginWrite()) {
        lastError_ = db_.LastError();
        return false;
    }
    if (db_.Execute(st)) return true;
    lastError_ = db_.LastError();
    return false;
}

ResultSet LocalBackend::QueryStudy(const Statement& st) { return Run(st); }
ResultSet LocalBackend::QueryDataset(const Statement& st) { return Run(st); }
bool LocalBackend::ExecStudy(const Statement& st) { return Exec(st); }
bool LocalBackend::ExecDataset(const Statement& st) { return Exec(st); }

QString LocalBackend::GetNewDatasetFilename() {
    QString err;
    // The qualifier selects the free function; without it the name would resolve to this member,
    // which takes no arguments.
    const QString id = scint::GetNewDatasetFilename(datasetIdFile_, &err);
    if (id.isEmpty()) lastError_ = err;
    return id;
}

ResultSet LocalBackend::GetProvider(const QString& provider) {
    ResultSet rs = db_.ReadProvider(provider);
    if (!rs.ok) lastError_ = rs.error;
    return rs;
}

int LocalBackend::ApplyUpdates(const QString& provider, const QList<RowChange>& changes) {
    const int errors = db_.ApplyProviderChanges(provider, changes);
    if (errors) lastError_ = db_.LastError();
    return errors;
}

RowCommitAnswer LocalBackend::CommitRows(const RowCommit& commit) {
    if (grouped_ && !db_.InWrite() && !db_.BeginWrite()) {
        lastError_ = db_.LastError();
        return RowCommitAnswer::Fail(lastError_);
    }
    const RowCommitAnswer a = CommitRowsOn(db_, commit, grouped_);
    if (a.result != RowCommitAnswer::Done) lastError_ = a.error;
    return a;
}

bool LocalBackend::BeginTransaction() {
    // Groups do not nest. The second test also refuses when a write transaction was started
    // directly on the database, outside any group.
    if (grouped_ || db_.InWrite()) {
        lastError_ = QStringLiteral("A transaction is open already");
        return false;
    }
    grouped_ = true;
    return true;
}

bool LocalBackend::CommitTransaction() {
    // Cleared before the commit is tried, so GroupOpen() is false even when the commit fails. A
    // group that only read has no write transaction and succeeds at once.
    grouped_ = false;
    if (!db_.InWrite() || db_.CommitWrite()) return true;
    lastError_ = db_.LastError();
    return false;
}

void LocalBackend::RollbackTransaction() {
    grouped_ = false;
    db_.RollbackWrite();
}

}  // namespace scint
