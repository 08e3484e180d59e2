#pragma once
// What scint-server needs of its database. The real one is Firebird (ServerDatabase); the
// HTTP layer sees only this, so its rules (sessions, rights, hashing) are one piece of code.
#include "store/backend.h"
#include "store/rowcommit.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace scint::server {

// Column names of the users table, in the order the client reads them. The password column
// exists only in the database: it holds the hash and never leaves the server.
inline constexpr const char* kUserNameColumn = "User name";
inline constexpr const char* kPasswordColumn = "Password";
inline constexpr const char* kUserTypeColumn = "User type";
inline constexpr const char* kFullNameColumn = "Full name";
inline constexpr const char* kCommentColumn = "Comment";
inline constexpr const char* kDateColumn = "Date";

inline constexpr int kMaxUserName = 19;

struct UserRecord {
    QString name;
    QString hash;  // PBKDF2 text, see store/passwords.h
    int type = 1;
    QString fullname;
    QString comment;
    QDateTime date;
};

// One write to the users table; Update and Delete find the row by `key` (the user name).
struct UserWrite {
    RowChange::Kind kind = RowChange::Insert;
    QString key;
    UserRecord row;  // the whole new row for Insert and Update (the hash already made)
};

class ServerStore {
public:
    virtual ~ServerStore() = default;

    // The client's catalogue statements (study and dataset paths share the database).
    virtual ResultSet Query(const Statement& st) = 0;
    virtual bool Exec(const Statement& st, QString* error) = 0;
    // Any other SQL (an administrator's maintenance query): run where the users table, and so
    // the stored password hashes, cannot be read, and only as a query (QueryFree) or a row
    // change (ExecFree). A statement of any other type does not run and sets *refused.
    virtual ResultSet QueryFree(const Statement& st, bool* refused) = 0;
    virtual bool ExecFree(const Statement& st, QString* error, bool* refused) = 0;

    // Whole-table providers other than the users ("PaletteDatasetProvider", ...).
    virtual bool HasProvider(const QString& provider) const = 0;
    virtual ResultSet GetProvider(const QString& provider) = 0;
    virtual int ApplyUpdates(const QString& provider, const QList<RowChange>& changes,
                             QString* error) = 0;

    // The dataset rows of a set of datasets in one transaction (rowcommit.h).
    virtual RowCommitAnswer CommitRows(const RowCommit& commit) = 0;

    // Next value of the dataset-ID generator; -1 and *error on failure.
    virtual qint64 NextDatasetNumber(QString* error) = 0;

    // Users. FindUser: nullopt when there is no such user (or on error, with *error set).
    virtual std::optional<UserRecord> FindUser(const QString& name, QString* error) = 0;
    virtual std::optional<QList<UserRecord>> ListUsers(QString* error) = 0;
    // All writes in one transaction: all applied, or none.
    virtual bool WriteUsers(const QList<UserWrite>& writes, QString* error) = 0;
};

}  // namespace scint::server
