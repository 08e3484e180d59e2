#include "serverdatabase.h"

#include "store/statements.h"

#include <QRegularExpression>

namespace scint::server {

namespace {

const QString kFindUser = QStringLiteral(
    "SELECT \"User name\",\"Password\",\"User type\",\"Full name\",\"Comment\",\"Date\" "
    "FROM \"users\" WHERE \"User name\"=?");
const QString kListUsers = QStringLiteral(
    "SELECT \"User name\",\"Password\",\"User type\",\"Full name\",\"Comment\",\"Date\" "
    "FROM \"users\" ORDER BY \"User name\"");

UserRecord FromRow(const QVariantList& row) {
    UserRecord u;
    u.name = row.value(0).toString();
    u.hash = row.value(1).toString();
    u.type = row.value(2).isNull() ? 1 : row.value(2).toInt();
    u.fullname = row.value(3).toString();
    u.comment = row.value(4).toString();
    u.date = row.value(5).toDateTime();
    return u;
}

QVariant Text(const QString& s) { return s; }

}  // namespace

ServerDatabase::ServerDatabase(FirebirdConnection conn) : conn_(std::move(conn)) {}

ServerDatabase::~ServerDatabase() = default;

bool ServerDatabase::IsRemote(const QString& database) {
    static const QRegularExpression re(QStringLiteral("^[^/\\\\:]+(/[0-9]+)?:"));
    return re.match(database).hasMatch();
}

bool ServerDatabase::Open(QString* error) {
    std::lock_guard lock(mutex_);
    return ThreadDb(error) != nullptr;
}

FirebirdDb* ServerDatabase::ThreadDb(QString* error) {
    auto& slot = dbs_[std::this_thread::get_id()];
    if (slot && slot->IsOpen()) return slot.get();
    slot = std::make_unique<FirebirdDb>();
    if (!slot->Open(conn_, !IsRemote(conn_.database))) {
        if (error) *error = slot->LastError();
        slot.reset();
        return nullptr;
    }
    return slot.get();
}

ResultSet ServerDatabase::Query(const Statement& st) {
    std::lock_guard lock(mutex_);
    QString error;
    FirebirdDb* db = ThreadDb(&error);
    if (!db) return ResultSet::Failed(error);
    return db->Query(st);
}

bool ServerDatabase::Exec(const Statement& st, QString* error) {
    std::lock_guard lock(mutex_);
    FirebirdDb* db = ThreadDb(error);
    if (!db) return false;
    if (!db->Execute(st)) {
        *error = db->LastError();
        return false;
    }
    return true;
}

bool ServerDatabase::HasProvider(const QString& provider) const {
    return provider != kUsersProvider && FindProvider(provider) != nullptr;
}

ResultSet ServerDatabase::GetProvider(const QString& provider) {
    std::lock_guard lock(mutex_);
    QString error;
    FirebirdDb* db = ThreadDb(&error);
    if (!db) return ResultSet::Failed(error);
    return db->ReadProvider(provider);
}

int ServerDatabase::ApplyUpdates(const QString& provider, const QList<RowChange>& changes,
                                 QString* error) {
    std::lock_guard lock(mutex_);
    FirebirdDb* db = ThreadDb(error);
    if (!db) return std::max<int>(1, int(changes.size()));
    const int errors = db->ApplyProviderChanges(provider, changes);
    if (errors > 0) *error = db->LastError();
    return errors;
}

qint64 ServerDatabase::NextDatasetNumber(QString* error) {
    std::lock_guard lock(mutex_);
    FirebirdDb* db = ThreadDb(error);
    if (!db) return -1;
    const qint64 n = db->NextDatasetIdValue();
    if (n < 0) *error = db->LastError();
    return n;
}

std::optional<UserRecord> ServerDatabase::FindUser(const QString& name, QString* error) {
    std::lock_guard lock(mutex_);
    FirebirdDb* db = ThreadDb(error);
    if (!db) return std::nullopt;
    const ResultSet rs = db->Query(Statement{kFindUser, {name}});
    if (!rs.ok) {
        *error = rs.error;
        return std::nullopt;
    }
    if (rs.rows.isEmpty()) return std::nullopt;
    return FromRow(rs.rows.first());
}

std::optional<QList<UserRecord>> ServerDatabase::ListUsers(QString* error) {
    std::lock_guard lock(mutex_);
    FirebirdDb* db = ThreadDb(error);
    if (!db) return std::nullopt;
    const ResultSet rs = db->Query(Statement{kListUsers, {}});
    if (!rs.ok) {
        *error = rs.error;
        return std::nullopt;
    }
    QList<UserRecord> users;
    for (const QVariantList& row : rs.rows) users.append(FromRow(row));
    return users;
}

bool ServerDatabase::WriteUsers(const QList<UserWrite>& writes, QString* error) {
    QList<RowChange> changes;
    for (const UserWrite& w : writes) {
        RowChange c;
        c.kind = w.kind;
        if (w.kind != RowChange::Insert) c.key.insert(col::UserName, w.key);
        if (w.kind != RowChange::Delete) {
            c.values.insert(col::UserName, Text(w.row.name));
            c.values.insert(col::UserPassword, Text(w.row.hash));
            c.values.insert(col::UserType, w.row.type);
            c.values.insert(col::UserFullName, Text(w.row.fullname));
            c.values.insert(col::UserComment, Text(w.row.comment));
            c.values.insert(col::UserDate, w.row.date);
        }
        changes.append(c);
    }
    std::lock_guard lock(mutex_);
    FirebirdDb* db = ThreadDb(error);
    if (!db) return false;
    if (db->ApplyProviderChanges(kUsersProvider, changes) > 0) {
        // The database's text may quote the statement's values: keep hashes out of it.
        *error = QStringLiteral("Users table not written");
        return false;
    }
    return true;
}

}  // namespace scint::server
