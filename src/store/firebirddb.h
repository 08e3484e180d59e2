#pragma once
// The catalogue database: a Firebird 3 file run by the embedded engine in this process.
// Used by the local back end of the workstation and by scint-server.
//
// A new file is created through the Firebird client API (no SQL text carries its path) and
// then opened through Qt SQL's QIBASE driver; EnsureSchema() adds whatever table, index or
// generator of the catalogue is missing, so an older file gains new tables on open.
//
// One FirebirdDb is one attachment. Use it from one thread at a time (the thread that opened
// it); a process may open several on the same file (one per worker thread), and several
// processes may share a file (see PrepareEmbeddedEngine).
#include "store/backend.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>

class QSqlQuery;

namespace scint {

class IniFile;
struct ProviderTable;

// Makes sure the embedded engine finds a root folder that lets processes share a database
// file. Called by FirebirdDb before the first Firebird call; harmless to call again.
// False (and *error) when the folder could not be laid out; the engine then runs with the
// system's configuration.
bool PrepareEmbeddedEngine(QString* error = nullptr);

// Where and as whom the local database is opened. The password is a setting (default as
// the database was always installed with); it is never logged or shown.
struct FirebirdConnection {
    QString database;                       // path of the .fdb file
    QString user = QStringLiteral("SYSDBA");
    QString password = QStringLiteral("plumtrees");
};

// The local connection file, $SCINT_HOME/SCINTconnection.ini: section `connectionName`
// (default "SCINTCONNECTION"), keys "Database", "User_Name", "Password". A missing file or
// key gives the default ($SCINT_HOME/scint.fdb, SYSDBA, the default password). A database
// path on another drive is refused: *error is set and the default path is used.
QString LocalConnectionFilePath();
FirebirdConnection ReadLocalConnection(const QString& connectionFile = LocalConnectionFilePath(),
                                       const QString& connectionName = QStringLiteral("SCINTCONNECTION"),
                                       QString* error = nullptr);

class FirebirdDb {
public:
    FirebirdDb();
    ~FirebirdDb();
    FirebirdDb(const FirebirdDb&) = delete;
    FirebirdDb& operator=(const FirebirdDb&) = delete;

    // Creates a new, empty database file (UTF-8, dialect 3). Fails when the file exists.
    static bool CreateDatabase(const FirebirdConnection& conn, QString* error = nullptr);

    // Opens the database; with create set, a missing file is created first. The schema is
    // then made complete (EnsureSchema). False and LastError() on failure.
    bool Open(const FirebirdConnection& conn, bool create = true);
    void Close();
    bool IsOpen() const;
    const QString& DatabasePath() const { return path_; }

    // Adds every missing table, index and generator of the catalogue. A palette table made
    // here gets the standard colour maps (StandardColorMaps), and a catalogue without its
    // identity one (Sql::CatalogueIdentity).
    bool EnsureSchema();

    // Runs one statement (any kind) in its own transaction and returns its rows. Column names
    // are the database's; values are QString, int, qlonglong, double, QDate, QDateTime,
    // QByteArray (blobs) or a null QVariant.
    ResultSet Query(const Statement& st);
    // Runs one SELECT in a read-only, read-committed transaction (never waits on writers);
    // the values come as Query gives them. A statement that returns no rows, or that sends a
    // blob, runs through Query instead. The transaction stays open for the next read of this
    // attachment: starting one writes the database's header page, which attachments of
    // several threads or processes would otherwise pass between them through the disk on
    // every query. Read-committed, each statement still sees what is committed when it runs,
    // and a read-only one holds back no garbage collection.
    ResultSet QueryReadOnly(const Statement& st);
    // Runs one change in its own transaction. *rowsAffected gets the number of rows changed.
    bool Execute(const Statement& st, int* rowsAffected = nullptr);

    // Free SQL: a statement a user typed (the maintenance query). Firebird prepares it and
    // reports its type, and only what free SQL is for runs: a query (SELECT or WITH) through
    // QueryFree, an INSERT, UPDATE or DELETE through ExecuteFree. Anything else (DDL,
    // generators, procedures, EXECUTE BLOCK, whose EXECUTE STATEMENT ... AS USER would act
    // as another database user with all of that user's rights) fails before it runs, with
    // *refused set; a database error leaves *refused false.
    // With readOnly set, a statement that passes runs in the read-only transaction.
    // Without it, check (when given) sees each row as it is fetched, before the next is
    // asked for: a text it returns stops the fetch, and the query fails with that text.
    using RowCheck = std::function<QString(const QVariantList& row)>;
    ResultSet QueryFree(const Statement& st, bool* refused = nullptr, bool readOnly = false,
                        const RowCheck& check = {});
    bool ExecuteFree(const Statement& st, bool* refused = nullptr);
    // Groups the Query and Execute calls that follow into one transaction until Commit or
    // Rollback. False when one is open already or cannot be started. ExecuteInTransaction
    // and ApplyProviderChanges make transactions of their own and fail inside a group.
    bool BeginTransaction();
    // False (and LastError) when the commit fails; the group is then rolled back.
    bool CommitTransaction();
    void RollbackTransaction();
    bool InTransaction() const { return grouped_; }
    // A write transaction of this attachment's own (not Qt's): a snapshot that waits for a row
    // another transaction holds at most lockWaitSeconds; with 0 it does not wait, and a statement
    // that meets a held row fails at once as a Conflict. Query and Execute run in it until
    // CommitWrite or RollbackWrite. False when one is open already (or a group) or it cannot start.
    static constexpr int kLockWaitSeconds = 3;
    bool BeginWrite(int lockWaitSeconds = kLockWaitSeconds);
    // False (and LastError) when the commit fails; the transaction is then rolled back.
    bool CommitWrite();
    void RollbackWrite();
    bool InWrite() const { return writeTransaction_ != 0; }
    // Told the text of every statement about to run in such a transaction, on the thread that
    // runs it: the seam through which a test holds a commit between two of its statements. None
    // in the program.
    using WriteStatementObserver = std::function<void(const QString& sql)>;
    static void SetWriteStatementObserverForTest(WriteStatementObserver observer);
    // What stood in the way of the last statement run in such a transaction.
    enum class Failure {
        Other,
        Conflict,     // another transaction changed the row after this one began (or a deadlock)
        LockTimeout,  // another transaction held the row longer than the wait
        Duplicate,    // a key that another transaction stored (committed, or since it began)
    };
    Failure LastFailure() const { return lastFailure_; }

    // Runs the changes in one transaction: all or nothing. With requireRows set, a change
    // that touches no row counts as a failure too.
    bool ExecuteInTransaction(const QList<Statement>& statements, bool requireRows = false);

    // The next value of the catalogue's dataset-ID generator; -1 on failure.
    qint64 NextDatasetIdValue();
    // Takes `count` values of the generator at once; returns the last of them (the values
    // are result - count + 1 .. result), -1 on failure.
    qint64 ReserveDatasetIdValues(int count);
    // A new unique Dataset ID from the generator: today's date "yyyyMMdd" followed by the
    // generator value in at least 8 digits (16 characters until 10^8 IDs have been issued).
    // Empty on failure.
    QString NewDatasetId();

    // Whole-table providers (see statements.h). Unknown provider names fail.
    ResultSet ReadProvider(const QString& provider);
    // Applies the changes in one transaction; returns the number of changes that failed
    // (an unknown column, an SQL error, an update or delete that found no row). With any
    // failure nothing is kept. Values are written as given (callers hash passwords first).
    int ApplyProviderChanges(const QString& provider, const QList<RowChange>& changes);

    QString LastError() const { return lastError_; }
    // The underlying connection, for code that needs Qt SQL directly (same thread only).
    QSqlDatabase Connection() const;

    // The engine's handle of this attachment (0 when not open), for CancelOperation. Ask
    // on the thread that uses the attachment.
    unsigned AttachmentHandle() const;
    // Ends the statement that runs on the attachment now, from any thread: the engine stops
    // its work at its next check and the statement fails with "operation was cancelled"
    // (its transaction's changes are not kept). False when the engine refused.
    static bool CancelOperation(unsigned attachment);
    // Takes back a cancel that reached the engine after the statement it was meant for had
    // done its last check (it would end the attachment's next call). Call it on the thread
    // that uses the attachment, between two calls.
    static void ClearCancel(unsigned attachment);

private:
    enum class FreeSqlPath { Query, Change };
    // Prepares a free statement on q and refuses it unless it is of a type the path allows.
    bool PrepareFree(QSqlQuery& q, const Statement& st, FreeSqlPath path, bool* refused);
    // Binds, runs and reads a prepared query (each row through check, when given).
    ResultSet RunPrepared(QSqlQuery& q, const Statement& st, const RowCheck& check = {});
    bool Fail(const QString& what, const QString& detail);
    bool RunDdl(const QString& sql);
    void SeedColorMaps();
    void MakeIdentity();
    bool ApplyOne(const ProviderTable& t, const RowChange& c, Statement* st, QString* error) const;
    void EndReadTransaction();
    // One statement through the client API in transaction tr: the rows of a query into *rs, the
    // rows a change touched into *affected. False with LastError (and LastFailure) when it fails;
    // with *slow set, and nothing run, when a value needs Qt's binding (or, with selectOnly, the
    // statement is no query).
    bool RunNative(unsigned tr, const Statement& st, ResultSet* rs, int* affected, bool* slow, bool selectOnly = false);

    QString connectionName_;
    QSqlDatabase db_;  // used directly: looking it up by name is refused on other threads
    QString path_;
    QString lastError_;
    unsigned readTransaction_ = 0;  // isc_tr_handle of QueryReadOnly's open transaction
    unsigned writeTransaction_ = 0; // isc_tr_handle of BeginWrite's transaction
    int writeLockWait_ = 0;         // its lock wait, in seconds (0: none)
    Failure lastFailure_ = Failure::Other;
    bool grouped_ = false;          // a transaction of BeginTransaction is open
};

}  // namespace scint
