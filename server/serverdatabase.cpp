#include "serverdatabase.h"

#include "sessions.h"
#include "store/statements.h"
#include "workqueue.h"

#include <QRegularExpression>
#include <chrono>
#include <future>
#include <optional>
#include <pthread.h>
#include <unordered_map>

namespace scint::server {

namespace {

const QString kFindUser = QStringLiteral(
    "SELECT \"User name\",\"Password\",\"User type\",\"Full name\",\"Comment\",\"Date\" "
    "FROM \"users\" WHERE \"User name\"=?");
const QString kListUsers = QStringLiteral(
    "SELECT \"User name\",\"Password\",\"User type\",\"Full name\",\"Comment\",\"Date\" "
    "FROM \"users\" ORDER BY \"User name\"");
// Every table of the catalogue but the users: what free SQL may touch.
const QString kFreeSqlTables = QStringLiteral(
    "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0 "
    "AND RDB$VIEW_BLR IS NULL AND TRIM(RDB$RELATION_NAME)<>'users'");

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

// The engine prepares a statement by recursion on the thread that asks for it. The
// attachments' threads get a stack of a known size instead of whatever the environment
// hands out (glibc gives a thread the `ulimit -s` size, and only 2 MB when that is
// unlimited); the bounds on free SQL keep its deepest admitted statement to a small part.
constexpr size_t kDatabaseThreadStack = size_t(16) << 20;

bool StartThread(std::function<void()> run, pthread_t* thread) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    auto body = std::make_unique<std::function<void()>>(std::move(run));
    const int rc = pthread_attr_setstacksize(&attr, kDatabaseThreadStack) != 0
                       ? -1
                       : pthread_create(thread, &attr,
                                        [](void* p) -> void* {
                                            const std::unique_ptr<std::function<void()>> f(
                                                static_cast<std::function<void()>*>(p));
                                            (*f)();
                                            return nullptr;
                                        },
                                        body.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    body.release();  // the thread owns it now
    return true;
}

}  // namespace

// A fixed set of threads, each with its own attachment, taking work from one queue.
class ServerDatabase::Pool {
public:
    using Work = std::function<void(FirebirdDb*, const QString&)>;

    Pool(FirebirdConnection conn, bool create) : conn_(std::move(conn)), create_(create) {}
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (pthread_t t : threads_) pthread_join(t, nullptr);
    }

    // Starts the threads; the first opens (and creates) the database before the others start.
    bool Start(int count, QString* error) {
        std::vector<std::future<QString>> opened;
        for (int i = 0; i < count; ++i) {
            auto p = std::make_shared<std::promise<QString>>();
            opened.push_back(p->get_future());
            pthread_t thread;
            if (!StartThread([this, p] { Serve(std::move(*p)); }, &thread)) {
                *error = QStringLiteral("No database thread could be started");
                return false;
            }
            threads_.push_back(thread);
            if (i == 0) {
                *error = opened[0].get();
                if (!error->isEmpty()) return false;
            }
        }
        for (size_t i = 1; i < opened.size(); ++i) {
            const QString e = opened[i].get();
            if (!e.isEmpty()) {
                *error = e;
                return false;
            }
        }
        return true;
    }

    // The work takes its turn as its caller's: the sender of the request the calling thread
    // runs, or the server's own.
    void Post(Work work) {
        static const front::Turn::Sender kServer = front::Turn::OfSession("server", std::string(1, '\x04'));
        const front::Turn::Sender* from = front::Turn::Serving();
        {
            std::lock_guard lock(mutex_);
            const uint64_t ticket = ++tickets_;
            waiting_.emplace(ticket, Waiting{std::move(work), from ? *from : kServer});
            turns_.Push(ticket, waiting_.at(ticket).from);
        }
        wake_.notify_one();
    }

private:
    void Serve(std::promise<QString> opened) {
        FirebirdDb db;
        QString openError;
        if (!db.Open(conn_, create_)) openError = db.LastError().isEmpty() ? QStringLiteral("Database not open") : db.LastError();
        opened.set_value(openError);
        for (;;) {
            uint64_t ticket = 0;
            Waiting next;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || turns_.Ready(); });
                if (!turns_.Ready()) return;
                ticket = turns_.Pop();
                const auto it = waiting_.find(ticket);
                next = std::move(it->second);
                waiting_.erase(it);
            }
            const auto started = std::chrono::steady_clock::now();
            // A lost attachment (the database server restarted) is opened again.
            if (!db.IsOpen() && db.Open(conn_, create_)) openError.clear();
            if (!db.IsOpen() && openError.isEmpty()) openError = db.LastError();
            next.work(db.IsOpen() ? &db : nullptr, openError);
            const auto held = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
            std::lock_guard lock(mutex_);
            turns_.Done(ticket, next.from, uint64_t(held.count()));
        }
    }

    FirebirdConnection conn_;
    bool create_;
    struct Waiting {
        Work work;
        front::Turn::Sender from;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    // Work waiting for an attachment, taken in turn by its callers' users and what their work
    // held the attachments for, as the front's workers are (workqueue.h): one user's many
    // queries cannot keep another's few waiting behind all of them.
    front::Turns<uint64_t> turns_;
    std::unordered_map<uint64_t, Waiting> waiting_;
    uint64_t tickets_ = 0;
    bool stopping_ = false;
    std::vector<pthread_t> threads_;
};

ServerDatabase::ServerDatabase(FirebirdConnection conn, int attachments)
    : conn_(std::move(conn)), attachments_(std::max(1, attachments)) {}

ServerDatabase::~ServerDatabase() {
    // The pools wait for their work; a free statement must not keep them.
    if (freeSql_) freeSql_->Stop();
    freeSql_.reset();
    pool_.reset();
}

void ServerDatabase::StopFreeSql() {
    if (freeSql_) freeSql_->Stop();
}

bool ServerDatabase::IsRemote(const QString& database) {
    static const QRegularExpression re(QStringLiteral("^[^/\\\\:]+(/[0-9]+)?:"));
    return re.match(database).hasMatch();
}

void ServerDatabase::Run(Pool* pool, const std::function<void(FirebirdDb*, const QString&)>& work) {
    if (!pool) {
        work(nullptr, QStringLiteral("Database not open"));
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    pool->Post([&](FirebirdDb* db, const QString& error) {
        work(db, error);
        done.set_value();
    });
    finished.get();
}

bool ServerDatabase::Open(QString* error, bool freeSql) {
    freeSql_.reset();
    pool_ = std::make_unique<Pool>(conn_, !IsRemote(conn_.database));
    if (!pool_->Start(attachments_, error)) {
        pool_.reset();
        return false;
    }
    if (!freeSql) return true;
    FirebirdConnection restricted = conn_;
    QString why;
    if (PrepareFreeSqlUser(&restricted, &why)) {
        auto worker = std::make_unique<FreeSqlWorker>(freeSqlProgram_, restricted, freeSqlTimeLimit_);
        if (worker->Start(&why)) freeSql_ = std::move(worker);
    }
    if (!freeSql_) freeSqlProblem_ = QStringLiteral("free SQL is not available: %1").arg(why);
    return true;
}

bool ServerDatabase::PrepareFreeSqlUser(FirebirdConnection* restricted, QString* error) {
    restricted->user = QLatin1String(kFreeSqlUser);
    bool ok = false;
    Run(pool_.get(), [&](FirebirdDb* db, const QString& openError) {
        if (!db) {
            *error = openError;
            return;
        }
        QList<Statement> grants;
        if (IsRemote(conn_.database)) {
            // A Firebird server checks passwords: the account gets a fresh random one at each
            // start, known only to this process. (An embedded file trusts the name.)
            const QString password = NewToken().left(20);
            if (password.isEmpty()) {
                *error = QStringLiteral("no random password");
                return;
            }
            if (!db->Execute(Statement{QStringLiteral("CREATE OR ALTER USER %1 PASSWORD '%2' USING PLUGIN Srp")
                                           .arg(QLatin1String(kFreeSqlUser), password),
                                       {}})) {
                *error = db->LastError();
                return;
            }
            restricted->password = password;
        } else {
            restricted->password.clear();
        }
        const ResultSet tables = db->Query(Statement{kFreeSqlTables, {}});
        if (!tables.ok) {
            *error = tables.error;
            return;
        }
        for (const QVariantList& row : tables.rows) {
            QString name = row.value(0).toString();
            name.replace(u'"', QStringLiteral("\"\""));
            grants << Statement{QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON \"%1\" TO USER %2")
                                    .arg(name, QLatin1String(kFreeSqlUser)),
                                {}};
        }
        // Whatever an older version may have granted on the users table goes.
        grants << Statement{QStringLiteral("REVOKE ALL ON \"users\" FROM USER %1").arg(QLatin1String(kFreeSqlUser)), {}};
        for (const Statement& g : grants) {
            if (!db->Execute(g) && !g.sql.startsWith(QLatin1String("REVOKE"))) {
                *error = db->LastError();
                return;
            }
        }
        ok = true;
    });
    return ok;
}

ResultSet ServerDatabase::Query(const Statement& st) {
    ResultSet rs;
    Run(pool_.get(), [&](FirebirdDb* db, const QString& error) {
        rs = db ? db->QueryReadOnly(st) : ResultSet::Failed(error);
    });
    return rs;
}

bool ServerDatabase::Exec(const Statement& st, QString* error) {
    bool ok = false;
    Run(pool_.get(), [&](FirebirdDb* db, const QString& openError) {
        if (!db) *error = openError;
        else if (!(ok = db->Execute(st))) *error = db->LastError();
    });
    return ok;
}

ResultSet ServerDatabase::QueryFree(const Statement& st, bool* refused) {
    *refused = false;
    if (!freeSql_) return ResultSet::Failed(freeSqlProblem_);
    FreeSqlAnswer a = freeSql_->Run(FreeSqlKind::Query, st);
    *refused = a.refused;
    if (!a.ok) return ResultSet::Failed(a.error);
    return std::move(a.rows);
}

bool ServerDatabase::ExecFree(const Statement& st, QString* error, bool* refused) {
    *refused = false;
    if (!freeSql_) {
        *error = freeSqlProblem_;
        return false;
    }
    const FreeSqlAnswer a = freeSql_->Run(FreeSqlKind::Change, st);
    *refused = a.refused;
    if (!a.ok) *error = a.error;
    return a.ok;
}

bool ServerDatabase::HasProvider(const QString& provider) const {
    return provider != kUsersProvider && FindProvider(provider) != nullptr;
}

ResultSet ServerDatabase::GetProvider(const QString& provider) {
    ResultSet rs;
    Run(pool_.get(), [&](FirebirdDb* db, const QString& error) {
        rs = db ? db->ReadProvider(provider) : ResultSet::Failed(error);
    });
    return rs;
}

int ServerDatabase::ApplyUpdates(const QString& provider, const QList<RowChange>& changes,
                                 QString* error) {
    int errors = std::max<int>(1, int(changes.size()));
    Run(pool_.get(), [&](FirebirdDb* db, const QString& openError) {
        if (!db) {
            *error = openError;
            return;
        }
        errors = db->ApplyProviderChanges(provider, changes);
        if (errors > 0) *error = db->LastError();
    });
    return errors;
}

RowCommitAnswer ServerDatabase::CommitRows(const RowCommit& commit) {
    RowCommitAnswer a;
    Run(pool_.get(), [&](FirebirdDb* db, const QString& error) {
        a = db ? CommitRowsOn(*db, commit, false) : RowCommitAnswer::Fail(error);
    });
    return a;
}

qint64 ServerDatabase::NextDatasetNumber(QString* error) {
    std::lock_guard lock(idMutex_);
    if (nextId_ >= idEnd_) {
        // Each value of the generator costs a committed write transaction, and the generator
        // page then travels between attachments through the disk: take a block of values at
        // once and hand them out from memory. Other processes on the file get their own
        // blocks; values of a block left unused when the server stops are skipped, never
        // issued twice.
        qint64 last = -1;
        Run(pool_.get(), [&](FirebirdDb* db, const QString& openError) {
            if (!db) {
                *error = openError;
                return;
            }
            last = db->ReserveDatasetIdValues(kDatasetIdBlock);
            if (last < 0) *error = db->LastError();
        });
        if (last < 0) return -1;
        nextId_ = last - kDatasetIdBlock + 1;
        idEnd_ = last + 1;
    }
    return nextId_++;
}

std::optional<UserRecord> ServerDatabase::FindUser(const QString& name, QString* error) {
    const ResultSet rs = Query(Statement{kFindUser, {name}});
    if (!rs.ok) {
        *error = rs.error;
        return std::nullopt;
    }
    if (rs.rows.isEmpty()) return std::nullopt;
    return FromRow(rs.rows.first());
}

std::optional<QList<UserRecord>> ServerDatabase::ListUsers(QString* error) {
    const ResultSet rs = Query(Statement{kListUsers, {}});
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
    bool ok = false;
    Run(pool_.get(), [&](FirebirdDb* db, const QString& openError) {
        if (!db) {
            *error = openError;
            return;
        }
        // The database's text may quote the statement's values: keep hashes out of it.
        ok = db->ApplyProviderChanges(kUsersProvider, changes) == 0;
        if (!ok) *error = QStringLiteral("Users table not written");
    });
    return ok;
}

}  // namespace scint::server
