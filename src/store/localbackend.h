#pragma once
// The local back end: the catalogue in an embedded Firebird file on this workstation, used
// without a login. Dataset IDs come from the local counter file.
#include "store/backend.h"
#include "store/firebirddb.h"

#include <memory>

namespace scint {

class LocalBackend : public Backend {
public:
    LocalBackend() = default;

    // Opens (with create set: creates when missing) the database; datasetIdFile is the
    // counter file of the local Dataset IDs ([scint] datasetidfilename).
    bool Open(const FirebirdConnection& conn, const QString& datasetIdFile, bool create = true);
    // The database of the local connection file (section connectionName, [scint]
    // "localdatabase" of the ini) and the counter file of settings(). Null and *error when
    // it cannot be opened.
    static std::unique_ptr<LocalBackend> OpenFromSettings(const QString& connectionName, QString* error);

    void SetDatasetIDFilename(const QString& path) { datasetIdFile_ = path; }
    const QString& DatasetIDFilename() const { return datasetIdFile_; }
    FirebirdDb& Db() { return db_; }

    bool IsLocal() const override { return true; }
    // The catalogue's own statements run as they are. Any other SQL (the maintenance query
    // dialog) runs only as a query on the query path and as an INSERT, UPDATE or DELETE on
    // the change path, as on the server: a block's EXECUTE STATEMENT could otherwise act as
    // another database user, here or on another database it names.
    ResultSet QueryStudy(const Statement& st) override;
    ResultSet QueryDataset(const Statement& st) override;
    bool ExecStudy(const Statement& st) override;
    bool ExecDataset(const Statement& st) override;
    QString GetNewDatasetFilename() override;
    int UsePassword() override { return 0; }
    QString EchoString(const QString& text) override { return text; }
    ResultSet GetProvider(const QString& provider) override;
    int ApplyUpdates(const QString& provider, const QList<RowChange>& changes) override;
    QString LastError() const override { return lastError_; }
    RowCommitAnswer CommitRows(const RowCommit& commit) override;
    // A group reads in the database's read-only transaction, which costs no write, and
    // starts its write transaction with its first change (one that waits for another's row only
    // for a few seconds: FirebirdDb::BeginWrite).
    bool BeginTransaction() override;
    bool CommitTransaction() override;
    void RollbackTransaction() override;
    bool GroupOpen() const override { return grouped_; }

private:
    ResultSet Run(const Statement& st);
    bool Exec(const Statement& st);

    FirebirdDb db_;
    QString datasetIdFile_;
    QString lastError_;
    bool grouped_ = false;  // a group is open (its write transaction once it has changed something)
};

}  // namespace scint
