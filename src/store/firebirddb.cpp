#include "store/firebirddb.h"

#include "platform/ini.h"
#include "platform/paths.h"
#include "store/standardcolormaps.h"
#include "store/statements.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <ibase.h>
#include <mutex>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace scint {

// ---------------------------------------------------------------------------------------
// The embedded engine's root folder.
//
// Firebird 3's embedded engine runs in "Super" server mode by default: the first process to
// open a database file holds it exclusively, and any other process (a second workstation
// window, scint-server, a maintenance tool, a test) fails with "Database already opened with
// engine instance". In SuperClassic mode the engines of several processes share the file
// through Firebird's lock manager. The mode is read from firebird.conf in the engine's root
// folder, which the FIREBIRD environment variable names; the root must also lead the engine
// to its plugins (the engine itself is a plugin), its message file and the international
// character sets. So, unless the administrator has set FIREBIRD, we lay out a root folder of
// our own in the user's cache directory: a firebird.conf that selects SuperClassic and the
// embedded provider only, and links to the installed plugins, intl folder and messages.
// The lock files stay where every Firebird process looks for them (/tmp/firebird), so all
// processes that open a file agree on one lock manager.
// ---------------------------------------------------------------------------------------

namespace {

const char* const kFirebirdConf =
    "# Written by Scint. The embedded engine runs in SuperClassic mode so that several\n"
    "# processes (workstation, scint-server, tools) can open one database file together.\n"
    "# A \"host/port:path\" database goes to a Firebird server, any other path to the engine.\n"
    "ServerMode = SuperClassic\n"
    "Providers = Remote,Engine12\n";

// The installed engine's folder: next to the client library that is loaded, else the
// Debian multiarch location.
QString InstalledFirebirdDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&isc_attach_database), &info) && info.dli_fname) {
        const QString libDir = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
        const QString dir = libDir + QStringLiteral("/firebird/3.0");
        if (QFileInfo::exists(dir + QStringLiteral("/plugins"))) return dir;
    }
    return QStringLiteral("/usr/lib/x86_64-linux-gnu/firebird/3.0");
}

// A directory we own and nobody else may write to; created when missing.
bool OwnPrivateDir(const QString& dir, QString* error) {
    const QByteArray path = QFile::encodeName(dir);
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    struct stat st {};
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        *error = QStringLiteral("%1 is not a directory of this user").arg(dir);
        return false;
    }
    if ((st.st_mode & 022) != 0 && chmod(path.constData(), 0700) != 0) {
        *error = QStringLiteral("cannot protect %1").arg(dir);
        return false;
    }
    return true;
}

// Points link at target, replacing a link that points elsewhere (atomically, so another
// process laying out the same folder never sees it missing).
bool EnsureLink(const QString& link, const QString& target) {
    const QFileInfo fi(link);
    if (fi.isSymLink() && fi.symLinkTarget() == target) return true;
    const QString tmp = link + QStringLiteral(".tmp%1").arg(getpid());
    QFile::remove(tmp);
    if (symlink(QFile::encodeName(target).constData(), QFile::encodeName(tmp).constData()) != 0)
        return false;
    if (rename(QFile::encodeName(tmp).constData(), QFile::encodeName(link).constData()) != 0) {
        QFile::remove(tmp);
        return false;
    }
    return true;
}

bool LayOutRoot(const QString& root, QString* error) {
    if (!OwnPrivateDir(root, error)) return false;
    const QString conf = root + QStringLiteral("/firebird.conf");
    QFile existing(conf);
    if (!existing.open(QIODevice::ReadOnly) || existing.readAll() != QByteArray(kFirebirdConf)) {
        existing.close();
        QSaveFile f(conf);
        if (!f.open(QIODevice::WriteOnly) || f.write(kFirebirdConf) < 0 || !f.commit()) {
            *error = QStringLiteral("cannot write %1").arg(conf);
            return false;
        }
    }
    const QString installed = InstalledFirebirdDir();
    for (const char* name : {"plugins", "intl", "firebird.msg"}) {
        const QString target = installed + u'/' + QLatin1String(name);
        if (!QFileInfo::exists(target)) continue;
        if (!EnsureLink(root + u'/' + QLatin1String(name), target)) {
            *error = QStringLiteral("cannot link %1 into %2").arg(target, root);
            return false;
        }
    }
    return true;
}

// The folder's name carries a digest of the configuration: builds that write different
// configurations (an older one, a newer one) each keep their own folder instead of
// rewriting one file under each other.
QString ConfigurationTag() {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(kFirebirdConf), QCryptographicHash::Sha256).toHex().left(8));
}

QString EngineRootCandidate() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/scint/firebird-3.0-") + ConfigurationTag();
}

std::once_flag g_engineOnce;
bool g_engineOk = true;
QString g_engineError;

}  // namespace

bool PrepareEmbeddedEngine(QString* error) {
    std::call_once(g_engineOnce, [] {
        if (!qEnvironmentVariableIsEmpty("FIREBIRD")) return;  // the administrator's choice
        QString err;
        QString root = EngineRootCandidate();
        if (!LayOutRoot(root, &err)) {
            // No usable home (a service account): a private folder of this user in /tmp.
            root = QDir::tempPath() + QStringLiteral("/scint-firebird-%1-%2").arg(geteuid()).arg(ConfigurationTag());
            QString err2;
            if (!LayOutRoot(root, &err2)) {
                g_engineOk = false;
                g_engineError = err + QStringLiteral("; ") + err2;
                return;
            }
        }
        qputenv("FIREBIRD", QFile::encodeName(root));
    });
    if (!g_engineOk && error) *error = g_engineError;
    return g_engineOk;
}

// ---------------------------------------------------------------------------------------

QString LocalConnectionFilePath() {
    return ScintHome() + QStringLiteral("/SCINTconnection.ini");
}

FirebirdConnection ReadLocalConnection(const QString& connectionFile, const QString& connectionName,
                                       QString* error) {
    FirebirdConnection c;
    const QString defaultDb = ScintHome() + QStringLiteral("/scint.fdb");
    const IniFile ini(connectionFile);
    const QString db = ini.ReadString(connectionName, QStringLiteral("Database"), QString());
    c.database = defaultDb;
    if (!db.trimmed().isEmpty()) {
        QString err;
        if (auto mapped = MapPath(db.trimmed(), &err)) {
            c.database = *mapped;
        } else if (error) {
            *error = err;
        }
    }
    c.user = ini.ReadString(connectionName, QStringLiteral("User_Name"), c.user);
    c.password = ini.ReadString(connectionName, QStringLiteral("Password"), c.password);
    return c;
}

// ---------------------------------------------------------------------------------------

namespace {

QString StatusText(const ISC_STATUS* status) {
    QString out;
    char buf[512];
    const ISC_STATUS* p = status;
    while (fb_interpret(buf, sizeof buf, &p)) {
        if (!out.isEmpty()) out += QStringLiteral("; ");
        out += QString::fromLocal8Bit(buf);
    }
    return out;
}

void AddDpbText(QByteArray* dpb, char tag, const QByteArray& value) {
    dpb->append(tag);
    dpb->append(static_cast<char>(qMin<qsizetype>(value.size(), 255)));
    dpb->append(value.left(255));
}

void AddDpbInt(QByteArray* dpb, char tag, int value) {
    dpb->append(tag);
    dpb->append(char(4));
    for (int i = 0; i < 4; ++i) dpb->append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

QAtomicInteger<int> g_connectionCounter{0};

struct SchemaObject {
    const char* kind;  // "table", "index", "generator", "trigger"
    const char* name;
    const char* ddl;
};

// The catalogue's tables. Text columns are VARCHAR (no blank padding); names with blanks are
// the column names the catalogue has always had.
const SchemaObject kSchema[] = {
    {"table", "study",
     "CREATE TABLE \"study\" ("
     "\"Study ID\" VARCHAR(32) NOT NULL PRIMARY KEY,"
     "\"Study name\" VARCHAR(100),"
     "\"Date\" DATE,"
     "\"Time\" VARCHAR(5),"
     "\"Patient ID\" VARCHAR(64),"
     "\"Patient name\" VARCHAR(255),"
     "\"Birthday\" DATE,"
     "\"Sex\" VARCHAR(1))"},
    {"index", "study_date", "CREATE INDEX \"study_date\" ON \"study\" (\"Date\")"},
    {"table", "dataset",
     "CREATE TABLE \"dataset\" ("
     "\"Dataset ID\" VARCHAR(16) NOT NULL PRIMARY KEY,"
     "\"Dataset name\" VARCHAR(255),"
     "\"Dataset type\" SMALLINT,"
     "\"File name\" VARCHAR(255),"
     "\"Study ID\" VARCHAR(32),"
     "\"Dataset time\" TIMESTAMP)"},
    {"index", "dataset_study", "CREATE INDEX \"dataset_study\" ON \"dataset\" (\"Study ID\")"},
    {"generator", "DatasetIDGenerator", "CREATE SEQUENCE \"DatasetIDGenerator\""},
    // Which commit wrote a dataset's row (its mark: an id no other commit writes), and a short
    // lease that orders the placing of that commit's file before any later commit of the dataset.
    // A table of its own: programs that write "dataset" insert its columns by position.
    {"table", "datasetmark",
     "CREATE TABLE \"datasetmark\" ("
     "\"Dataset ID\" VARCHAR(16) NOT NULL PRIMARY KEY,"
     "\"Mark\" VARCHAR(40) NOT NULL,"
     "\"Lease\" VARCHAR(40),"
     "\"Lease until\" TIMESTAMP)"},
    // The ids of the commits that were stored, and of those called off before they could be
    // ("Void" 1): of a commit whose answer was lost, exactly one of the two is ever stored.
    {"table", "datasetcommit",
     "CREATE TABLE \"datasetcommit\" ("
     "\"Commit\" VARCHAR(40) NOT NULL PRIMARY KEY,"
     "\"Void\" SMALLINT NOT NULL,"
     "\"Stored\" TIMESTAMP NOT NULL)"},
    {"index", "datasetcommit_stored", "CREATE INDEX \"datasetcommit_stored\" ON \"datasetcommit\" (\"Stored\")"},
    // A dataset row written by anything but a marked commit (an earlier version, another program,
    // free SQL) is no commit's any more: its mark goes.
    {"trigger", "dataset_unmark",
     "CREATE TRIGGER \"dataset_unmark\" FOR \"dataset\" ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0 AS "
     "BEGIN "
     "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'SCINT_MARKED') IS NULL) THEN "
     "BEGIN "
     "IF (NOT INSERTING) THEN DELETE FROM \"datasetmark\" WHERE \"Dataset ID\"=OLD.\"Dataset ID\"; "
     "IF (NOT DELETING) THEN DELETE FROM \"datasetmark\" WHERE \"Dataset ID\"=NEW.\"Dataset ID\"; "
     "END "
     "END"},
    {"table", "studyprotocols",
     "CREATE TABLE \"studyprotocols\" ("
     "\"Studyname\" VARCHAR(100) NOT NULL PRIMARY KEY,"
     "\"Protocol1\" VARCHAR(255),\"Protocol2\" VARCHAR(255),\"Protocol3\" VARCHAR(255),"
     "\"Protocol4\" VARCHAR(255),\"Protocol5\" VARCHAR(255),\"Protocol6\" VARCHAR(255),"
     "\"Protocol7\" VARCHAR(255),\"Protocol8\" VARCHAR(255),\"Protocol9\" VARCHAR(255),"
     "\"Protocol10\" VARCHAR(255))"},
    {"table", "palette",
     "CREATE TABLE \"palette\" ("
     "\"Colormap name\" VARCHAR(255) NOT NULL PRIMARY KEY,"
     "\"Date\" TIMESTAMP,"
     "\"File name\" VARCHAR(255),"
     "\"Colormap\" BLOB SUB_TYPE 0)"},
    {"table", "protocol",
     "CREATE TABLE \"protocol\" ("
     "\"Protocol name\" VARCHAR(255) NOT NULL PRIMARY KEY,"
     "\"Date\" TIMESTAMP,"
     "\"File name\" VARCHAR(255),"
     "\"Protocol text\" BLOB SUB_TYPE 0)"},
    {"table", "predefROI",
     "CREATE TABLE \"predefROI\" ("
     "\"ROI name\" VARCHAR(255),"
     "\"Date\" TIMESTAMP,"
     "\"Text\" VARCHAR(255),"
     "\"ROI file\" BLOB SUB_TYPE 0,"
     "\"ROI ID\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL PRIMARY KEY)"},
    // Who the catalogue is, whatever host, address or proxy reaches it: a random text made with it
    // (or by the first open of this version), which a save's set file names.
    {"table", "catalogue",
     "CREATE TABLE \"catalogue\" ("
     "\"Row\" SMALLINT NOT NULL PRIMARY KEY CHECK (\"Row\" = 1),"
     "\"Catalogue ID\" VARCHAR(64) NOT NULL)"},
    {"table", "users",
     "CREATE TABLE \"users\" ("
     "\"User name\" VARCHAR(64) NOT NULL PRIMARY KEY,"
     "\"Password\" VARCHAR(255),"
     "\"User type\" INTEGER,"
     "\"Full name\" VARCHAR(255),"
     "\"Comment\" VARCHAR(255),"
     "\"Date\" TIMESTAMP)"},
};

const char* const kListTables =
    "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0";
const char* const kListIndices = "SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES";
const char* const kListGenerators =
    "SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0";
const char* const kListTriggers =
    "SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0";
const char* const kReserveDatasetIds = "SELECT GEN_ID(\"DatasetIDGenerator\", %1) FROM RDB$DATABASE";

void Bind(QSqlQuery& q, const QVariantList& params) {
    for (const QVariant& v : params) q.addBindValue(v);
}

// QIBASE gives SMALLINT and INTEGER as int, BIGINT as qlonglong, blobs as QByteArray.
QVariant Normalize(const QVariant& v) {
    if (v.isNull()) return QVariant();
    return v;
}

}  // namespace

FirebirdDb::FirebirdDb()
    : connectionName_(QStringLiteral("scint-firebird-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1) + 1)) {}

FirebirdDb::~FirebirdDb() {
    Close();
}

bool FirebirdDb::CreateDatabase(const FirebirdConnection& conn, QString* error) {
    PrepareEmbeddedEngine();
    if (QFileInfo::exists(conn.database)) {
        if (error) *error = QStringLiteral("Database file %1 exists already").arg(conn.database);
        return false;
    }
    QDir().mkpath(QFileInfo(conn.database).absolutePath());
    QByteArray dpb;
    dpb.append(char(isc_dpb_version1));
    AddDpbText(&dpb, isc_dpb_user_name, conn.user.toUtf8());
    AddDpbText(&dpb, isc_dpb_password, conn.password.toUtf8());
    AddDpbText(&dpb, isc_dpb_set_db_charset, "UTF8");
    AddDpbText(&dpb, isc_dpb_lc_ctype, "UTF8");
    AddDpbInt(&dpb, isc_dpb_page_size, 8192);
    AddDpbInt(&dpb, isc_dpb_sql_dialect, 3);

    const QByteArray path = QFile::encodeName(conn.database);
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    if (isc_create_database(status, static_cast<short>(path.size()), path.constData(), &db,
                            static_cast<short>(dpb.size()), dpb.constData(), 0)) {
        if (error) *error = QStringLiteral("Cannot create database %1: %2").arg(conn.database, StatusText(status));
        return false;
    }
    isc_detach_database(status, &db);
    return true;
}

bool FirebirdDb::Fail(const QString& what, const QString& detail) {
    lastError_ = detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
    return false;
}

bool FirebirdDb::Open(const FirebirdConnection& conn, bool create) {
    Close();
    QString err;
    PrepareEmbeddedEngine(&err);
    if (create && !QFileInfo::exists(conn.database) && !CreateDatabase(conn, &err)) {
        // Another process may have created it in the meantime.
        if (!QFileInfo::exists(conn.database)) return Fail(err, QString());
    }
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), connectionName_);
    if (!db_.isValid()) {
        Close();
        return Fail(QStringLiteral("The Firebird driver (QIBASE) is not available"), QString());
    }
    db_.setDatabaseName(conn.database);
    db_.setUserName(conn.user);
    db_.setPassword(conn.password);
    db_.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
    if (!db_.open()) {
        const QString detail = db_.lastError().text();
        Close();
        return Fail(QStringLiteral("Cannot open database %1").arg(conn.database), detail);
    }
    path_ = conn.database;
    if (!EnsureSchema()) {
        const QString e = lastError_;
        Close();
        lastError_ = e;
        return false;
    }
    lastError_.clear();
    return true;
}

void FirebirdDb::Close() {
    // An attachment with an open transaction cannot be detached.
    EndReadTransaction();
    RollbackWrite();
    RollbackTransaction();
    if (db_.isValid() && db_.isOpen()) db_.close();
    db_ = QSqlDatabase();
    if (QSqlDatabase::contains(connectionName_)) QSqlDatabase::removeDatabase(connectionName_);
    path_.clear();
}

bool FirebirdDb::IsOpen() const {
    return db_.isValid() && db_.isOpen();
}

QSqlDatabase FirebirdDb::Connection() const {
    return db_;
}

static_assert(sizeof(isc_db_handle) == sizeof(unsigned), "FirebirdDb hands out an attachment handle as unsigned");

unsigned FirebirdDb::AttachmentHandle() const {
    if (!IsOpen()) return 0;
    const QVariant handle = db_.driver()->handle();
    // The driver hands out its attachment handle (an unsigned int, registered by that name
    // or as "isc_db_handle" depending on the Qt build).
    if (!handle.isValid() || handle.metaType().sizeOf() != int(sizeof(isc_db_handle)) ||
        (qstrcmp(handle.typeName(), "isc_db_handle") != 0 && handle.typeId() != QMetaType::UInt))
        return 0;
    return *static_cast<const isc_db_handle*>(handle.constData());
}

bool FirebirdDb::CancelOperation(unsigned attachment) {
    if (!attachment) return false;
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = attachment;
    return fb_cancel_operation(status, &db, fb_cancel_raise) == 0;
}

void FirebirdDb::ClearCancel(unsigned attachment) {
    if (!attachment) return;
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = attachment;
    // Disabling cancels drops one that is pending; enabling them again keeps it dropped.
    fb_cancel_operation(status, &db, fb_cancel_disable);
    fb_cancel_operation(status, &db, fb_cancel_enable);
}

bool FirebirdDb::RunDdl(const QString& sql) {
    QSqlQuery q(Connection());
    if (!q.exec(sql)) return Fail(QStringLiteral("Cannot extend the catalogue schema"), q.lastError().text());
    return true;
}

bool FirebirdDb::EnsureSchema() {
    if (!IsOpen()) return Fail(QStringLiteral("Database not open"), QString());
    auto names = [this](const char* sql, QSet<QString>* out) {
        QSqlQuery q(Connection());
        q.setForwardOnly(true);
        if (!q.exec(QString::fromLatin1(sql))) return Fail(QStringLiteral("Cannot read the schema"), q.lastError().text());
        while (q.next()) out->insert(q.value(0).toString());
        return true;
    };
    bool newPalette = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSet<QString> tables, indices, generators, triggers;
        if (!names(kListTables, &tables) || !names(kListIndices, &indices) ||
            !names(kListGenerators, &generators) || !names(kListTriggers, &triggers))
            return false;
        bool ok = true;
        for (const SchemaObject& o : kSchema) {
            const QString kind = QString::fromLatin1(o.kind);
            const QString name = QString::fromLatin1(o.name);
            const QSet<QString>& have = kind == u"table"   ? tables
                                        : kind == u"index" ? indices
                                        : kind == u"trigger" ? triggers
                                                             : generators;
            if (have.contains(name)) continue;
            if (!RunDdl(QString::fromLatin1(o.ddl))) {
                ok = false;  // another process may be adding it right now: look again
                break;
            }
            if (name == u"palette") newPalette = true;
        }
        if (ok) {
            // Only the process that made the table fills it: maps a user deleted later stay deleted.
            if (newPalette) SeedColorMaps();
            MakeIdentity();
            return true;
        }
    }
    return false;
}

void FirebirdDb::MakeIdentity() {
    // The table holds one row (its key is always 1): of two processes that make it at once, one
    // inserts and the other's insert fails. Left without one when it cannot be made now (a user
    // without the right to write it): a set file then names no catalogue, as an earlier version's.
    const ResultSet rs = Query(MakeStatement(Sql::CatalogueIdentity));
    if (!rs.ok || !rs.rows.isEmpty()) return;
    Execute(Statement{QStringLiteral("INSERT INTO \"catalogue\" (\"Row\",\"Catalogue ID\") VALUES (1,?)"),
                      {QUuid::createUuid().toString(QUuid::WithoutBraces)}});
}

void FirebirdDb::SeedColorMaps() {
    QSqlQuery q(Connection());
    if (!q.prepare(QStringLiteral("INSERT INTO \"palette\" (\"Colormap name\",\"Date\",\"File name\",\"Colormap\") "
                                  "VALUES (?,?,?,?)")))
        return;
    const QDateTime today(QDate::currentDate(), QTime(0, 0));
    for (const StandardColorMap& m : StandardColorMaps()) {
        q.addBindValue(m.name);
        q.addBindValue(today);
        q.addBindValue(QString());
        q.addBindValue(m.table);
        // A map that cannot be stored leaves the catalogue usable; the window falls back to grey.
        if (!q.exec()) lastError_ = q.lastError().text();
    }
}

namespace {
FirebirdDb::WriteStatementObserver g_writeObserver;
}  // namespace

void FirebirdDb::SetWriteStatementObserverForTest(WriteStatementObserver observer) { g_writeObserver = std::move(observer); }

ResultSet FirebirdDb::Query(const Statement& st) {
    if (!IsOpen()) return ResultSet::Failed(lastError_ = QStringLiteral("Database not open"));
    if (writeTransaction_) {
        if (g_writeObserver) g_writeObserver(st.sql);
        ResultSet rs;
        bool slow = false;
        if (RunNative(writeTransaction_, st, &rs, nullptr, &slow)) return rs;
        if (slow) lastError_ = QStringLiteral("A value of this statement cannot be sent in a transaction");
        return ResultSet::Failed(lastError_);
    }
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    if (!q.prepare(st.sql)) return ResultSet::Failed(lastError_ = q.lastError().text());
    return RunPrepared(q, st);
}

ResultSet FirebirdDb::RunPrepared(QSqlQuery& q, const Statement& st, const RowCheck& check) {
    ResultSet rs;
    Bind(q, st.params);
    if (!q.exec()) return ResultSet::Failed(lastError_ = q.lastError().text());
    if (q.isSelect()) {
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i) rs.columns << rec.fieldName(i);
        while (q.next()) {
            QVariantList row;
            row.reserve(rec.count());
            for (int i = 0; i < rec.count(); ++i) row << Normalize(q.value(i));
            if (check) {
                const QString stop = check(row);
                if (!stop.isEmpty()) {
                    q.finish();
                    return ResultSet::Failed(lastError_ = stop);
                }
            }
            rs.rows << row;
        }
        if (q.lastError().isValid()) {
            rs.ok = false;
            rs.error = lastError_ = q.lastError().text();
        }
    }
    return rs;
}

// ---------------------------------------------------------------------------------------
// Free SQL: the type Firebird gives the prepared statement decides whether it runs.
// ---------------------------------------------------------------------------------------

namespace {

// The first word of a statement behind blanks and comments, as Firebird's parser reads them:
// blanks are space, tab, CR and LF; "--" runs to the next CR or LF, "/*" to the next "*/".
// Empty when the text has no word there.
QString LeadingKeyword(const QString& sql) {
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    for (;;) {
        while (i < n && blank(sql[i])) ++i;
        if (i + 1 < n && sql[i] == u'-' && sql[i + 1] == u'-') {
            qsizetype end = i + 2;
            while (end < n && sql[end] != u'\r' && sql[end] != u'\n') ++end;
            if (end >= n) return {};
            i = end;
        } else if (i + 1 < n && sql[i] == u'/' && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0) return {};
            i = end + 2;
        } else {
            break;
        }
    }
    qsizetype j = i;
    while (j < n && sql[j].unicode() < 128 && (sql[j].isLetter() || sql[j] == u'_')) ++j;
    return sql.mid(i, j - i).toUpper();
}

// Firebird's type of a statement prepared by Qt's driver (isc_info_sql_stmt_*); 0 when it
// cannot be learnt.
int PreparedStatementType(const QSqlQuery& q) {
    const QSqlResult* result = q.result();
    if (!result) return 0;
    const QVariant handle = result->handle();
    if (!handle.isValid() || handle.metaType().sizeOf() != int(sizeof(isc_stmt_handle))) return 0;
    isc_stmt_handle stmt = *static_cast<const isc_stmt_handle*>(handle.constData());
    if (!stmt) return 0;
    ISC_STATUS_ARRAY status{};
    const char items[] = {isc_info_sql_stmt_type};
    char buffer[16] = {};
    if (isc_dsql_sql_info(status, &stmt, short(sizeof items), items, short(sizeof buffer), buffer)) return 0;
    if (buffer[0] != isc_info_sql_stmt_type) return 0;
    const short length = short(isc_vax_integer(buffer + 1, 2));
    if (length <= 0 || length > 4) return 0;
    return int(isc_vax_integer(buffer + 3, length));
}

}  // namespace

bool FirebirdDb::PrepareFree(QSqlQuery& q, const Statement& st, FreeSqlPath path, bool* refused) {
    if (refused) *refused = false;
    if (!IsOpen()) return Fail(QStringLiteral("Database not open"), QString());
    if (!q.prepare(st.sql)) return Fail(QStringLiteral("SQL error"), q.lastError().text());
    const int type = PreparedStatementType(q);
    bool allowed = false;
    if (path == FreeSqlPath::Query) {
        // A selectable EXECUTE BLOCK is reported as a SELECT too: its first word tells it
        // apart, and the type makes sure the rest of the text is a query.
        const QString word = LeadingKeyword(st.sql);
        allowed = type == isc_info_sql_stmt_select && (word == u"SELECT" || word == u"WITH");
    } else {
        allowed = type == isc_info_sql_stmt_insert || type == isc_info_sql_stmt_update ||
                  type == isc_info_sql_stmt_delete;
    }
    if (allowed) return true;
    // The prepared statement goes unrun; its transaction ends with the query.
    q.finish();
    if (refused) *refused = true;
    lastError_ = path == FreeSqlPath::Query
                     ? QStringLiteral("Only a query (SELECT) can be run here")
                     : QStringLiteral("Only INSERT, UPDATE and DELETE statements can be run here");
    return false;
}

ResultSet FirebirdDb::QueryFree(const Statement& st, bool* refused, bool readOnly, const RowCheck& check) {
    Q_ASSERT(!readOnly || !check);
    QSqlQuery q(Connection());
    q.setForwardOnly(true);
    if (!PrepareFree(q, st, FreeSqlPath::Query, refused)) return ResultSet::Failed(lastError_);
    // Checked: inside a write transaction of this attachment's own it runs there, seeing its changes.
    if (!readOnly && writeTransaction_) {
        q.finish();
        ResultSet rs = Query(st);
        if (check)
            for (const QVariantList& row : rs.rows) {
                const QString stop = check(row);
                if (!stop.isEmpty()) return ResultSet::Failed(lastError_ = stop);
            }
        return rs;
    }
    if (!readOnly) return RunPrepared(q, st, check);
    // Checked as a query: it runs where the caller's other reads run.
    q.finish();
    return QueryReadOnly(st);
}

bool FirebirdDb::ExecuteFree(const Statement& st, bool* refused) {
    QSqlQuery q(Connection());
    if (!PrepareFree(q, st, FreeSqlPath::Change, refused)) return false;
    if (writeTransaction_) {
        q.finish();
        return Execute(st);
    }
    Bind(q, st.params);
    if (!q.exec()) return Fail(QStringLiteral("SQL error"), q.lastError().text());
    return true;
}

// ---------------------------------------------------------------------------------------
// Read-only queries through the Firebird client API on Qt's own attachment: Qt SQL has no
// way to ask for a read-only transaction, and every read through it commits a write
// transaction.
// ---------------------------------------------------------------------------------------

namespace {

constexpr short kUtf8CharsetId = 4;
constexpr short kOctetsCharsetId = 1;

struct Sqlda {
    explicit Sqlda(int n) : bytes(XSQLDA_LENGTH(std::max(1, n)), 0) {
        get()->version = SQLDA_VERSION1;
        get()->sqln = static_cast<short>(std::max(1, n));
    }
    XSQLDA* get() { return reinterpret_cast<XSQLDA*>(bytes.data()); }
    std::vector<char> bytes;
};

static_assert(sizeof(isc_tr_handle) == sizeof(unsigned), "FirebirdDb keeps a transaction handle as unsigned");

// Owns the statement (the transaction is the attachment's read transaction).
struct NativeQuery {
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;
    ISC_STATUS_ARRAY status{};
    ~NativeQuery() {
        ISC_STATUS_ARRAY s{};
        if (stmt) isc_dsql_free_statement(s, &stmt, DSQL_drop);
    }
};

struct ParamBuffer {
    QByteArray bytes;
    short null = 0;
};

// Fills one input variable from a value; false for a value of a kind that needs the slow path.
bool BindNative(XSQLVAR& var, const QVariant& v, ParamBuffer& buf) {
    const short described = var.sqltype & ~1;
    var.sqlind = &buf.null;
    var.sqltype = static_cast<short>(described | 1);
    if (!v.isValid() || v.isNull()) {
        buf.null = -1;
        buf.bytes = QByteArray(8, '\0');
        var.sqldata = buf.bytes.data();
        return true;
    }
    auto setRaw = [&](short type, const void* data, int size) {
        var.sqltype = static_cast<short>(type | 1);
        var.sqlscale = 0;
        var.sqllen = static_cast<short>(size);
        buf.bytes = QByteArray(static_cast<const char*>(data), size);
        var.sqldata = buf.bytes.data();
    };
    switch (v.typeId()) {
    case QMetaType::QString: {
        const QByteArray utf8 = v.toString().toUtf8();
        if (utf8.size() > 32000) return false;
        const bool text = described == SQL_TEXT || described == SQL_VARYING;
        setRaw(SQL_TEXT, utf8.constData(), int(utf8.size()));
        var.sqlsubtype = text ? var.sqlsubtype : kUtf8CharsetId;
        return true;
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: {
        const ISC_LONG n = v.toInt();
        setRaw(SQL_LONG, &n, sizeof n);
        return true;
    }
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const ISC_INT64 n = v.toLongLong();
        setRaw(SQL_INT64, &n, sizeof n);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        setRaw(SQL_DOUBLE, &d, sizeof d);
        return true;
    }
    case QMetaType::QDate: {
        const QDate d = v.toDate();
        if (!d.isValid()) {
            buf.null = -1;
            buf.bytes = QByteArray(8, '\0');
            var.sqldata = buf.bytes.data();
            return true;
        }
        tm t{};
        t.tm_year = d.year() - 1900;
        t.tm_mon = d.month() - 1;
        t.tm_mday = d.day();
        ISC_DATE out;
        isc_encode_sql_date(&t, &out);
        setRaw(SQL_TYPE_DATE, &out, sizeof out);
        return true;
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid()) {
            buf.null = -1;
            buf.bytes = QByteArray(8, '\0');
            var.sqldata = buf.bytes.data();
            return true;
        }
        tm t{};
        t.tm_year = dt.date().year() - 1900;
        t.tm_mon = dt.date().month() - 1;
        t.tm_mday = dt.date().day();
        t.tm_hour = dt.time().hour();
        t.tm_min = dt.time().minute();
        t.tm_sec = dt.time().second();
        ISC_TIMESTAMP out;
        isc_encode_timestamp(&t, &out);
        out.timestamp_time += static_cast<ISC_TIME>(dt.time().msec() * 10);
        setRaw(SQL_TIMESTAMP, &out, sizeof out);
        return true;
    }
    default:
        return false;  // times, blobs: rare in reads, left to Qt
    }
}

QVariant ReadBlob(NativeQuery& q, ISC_QUAD id, bool text, bool* ok) {
    isc_blob_handle blob = 0;
    if (isc_open_blob2(q.status, &q.db, &q.tr, &blob, &id, 0, nullptr)) {
        *ok = false;
        return {};
    }
    QByteArray data;
    char chunk[16384];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS r = isc_get_segment(q.status, &blob, &got, sizeof chunk, chunk);
        if (r != 0 && q.status[1] != isc_segment) break;
        data.append(chunk, got);
    }
    const bool failed = q.status[1] != 0 && q.status[1] != isc_segstr_eof && q.status[1] != isc_segment;
    ISC_STATUS_ARRAY s{};
    isc_close_blob(s, &blob);
    if (failed) {
        *ok = false;
        return {};
    }
    if (text) return QString::fromUtf8(data);
    return data;
}

QVariant ReadNative(NativeQuery& q, const XSQLVAR& var, bool* ok) {
    if ((var.sqltype & 1) && *var.sqlind < 0) return QVariant();
    const char* data = var.sqldata;
    const auto scaled = [&](qint64 n) -> QVariant {
        if (var.sqlscale == 0) return QVariant(n);
        double d = double(n);
        for (int i = 0; i < -var.sqlscale; ++i) d /= 10.0;
        return d;
    };
    switch (var.sqltype & ~1) {
    case SQL_TEXT:
        if (var.sqlsubtype == kOctetsCharsetId) return QByteArray(data, var.sqllen);
        return QString::fromUtf8(data, var.sqllen);
    case SQL_VARYING: {
        short len = 0;
        std::memcpy(&len, data, sizeof len);
        if (var.sqlsubtype == kOctetsCharsetId) return QByteArray(data + 2, len);
        return QString::fromUtf8(data + 2, len);
    }
    case SQL_SHORT: {
        short n;
        std::memcpy(&n, data, sizeof n);
        return var.sqlscale ? scaled(n) : QVariant(int(n));
    }
    case SQL_LONG: {
        ISC_LONG n;
        std::memcpy(&n, data, sizeof n);
        return var.sqlscale ? scaled(n) : QVariant(int(n));
    }
    case SQL_INT64: {
        ISC_INT64 n;
        std::memcpy(&n, data, sizeof n);
        return var.sqlscale ? scaled(n) : QVariant(qlonglong(n));
    }
    case SQL_FLOAT: {
        float f;
        std::memcpy(&f, data, sizeof f);
        return double(f);
    }
    case SQL_DOUBLE: {
        double d;
        std::memcpy(&d, data, sizeof d);
        return d;
    }
    case SQL_BOOLEAN: return *reinterpret_cast<const unsigned char*>(data) != 0;
    case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, data, sizeof d);
        tm t{};
        isc_decode_sql_date(&d, &t);
        return QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME tt;
        std::memcpy(&tt, data, sizeof tt);
        tm t{};
        isc_decode_sql_time(&tt, &t);
        return QTime(t.tm_hour, t.tm_min, t.tm_sec, int((tt % 10000) / 10));
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, data, sizeof ts);
        tm t{};
        isc_decode_timestamp(&ts, &t);
        return QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
                         QTime(t.tm_hour, t.tm_min, t.tm_sec, int((ts.timestamp_time % 10000) / 10)));
    }
    case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, data, sizeof id);
        return ReadBlob(q, id, var.sqlsubtype == 1, ok);
    }
    default:
        *ok = false;
        return {};
    }
}

// Room for a value of the described type.
int NativeSize(const XSQLVAR& var) {
    switch (var.sqltype & ~1) {
    case SQL_VARYING: return var.sqllen + 2;
    case SQL_TEXT: return var.sqllen;
    default: return std::max<int>(var.sqllen, 8);
    }
}

// The rows a change touched, as the engine counts them; -1 when it cannot tell.
int RecordsAffected(NativeQuery& q) {
    const char items[] = {isc_info_sql_records};
    char buffer[64] = {};
    if (isc_dsql_sql_info(q.status, &q.stmt, short(sizeof items), items, short(sizeof buffer), buffer)) return -1;
    if (buffer[0] != isc_info_sql_records) return -1;
    int count = 0;
    for (const char* p = buffer + 3; p < buffer + sizeof buffer && *p != isc_info_end;) {
        const char item = *p++;
        const short length = short(isc_vax_integer(p, 2));
        p += 2;
        if (length < 0 || p + length > buffer + sizeof buffer) return -1;
        if (item == isc_info_req_insert_count || item == isc_info_req_update_count || item == isc_info_req_delete_count)
            count += int(isc_vax_integer(p, length));
        p += length;
    }
    return count;
}

// Another transaction's change stood in the way: it held the row past the wait, or it changed
// the row after this transaction's snapshot began.
FirebirdDb::Failure FailureOf(const ISC_STATUS* status) {
    bool conflict = false;
    for (const ISC_STATUS* p = status; *p != isc_arg_end; p += 2) {
        if (p[0] == isc_arg_gds && p[1] == isc_lock_timeout) return FirebirdDb::Failure::LockTimeout;
        if (p[0] == isc_arg_gds && (p[1] == isc_update_conflict || p[1] == isc_deadlock)) conflict = true;
        if (p[0] == isc_arg_gds && (p[1] == isc_unique_key_violation || p[1] == isc_no_dup)) return FirebirdDb::Failure::Duplicate;
        if (p[0] == isc_arg_cstring) ++p;  // a length, then the text
    }
    return conflict ? FirebirdDb::Failure::Conflict : FirebirdDb::Failure::Other;
}

}  // namespace

bool FirebirdDb::RunNative(unsigned tr, const Statement& st, ResultSet* rs, int* affected, bool* slow,
                           bool selectOnly) {
    *slow = false;
    NativeQuery q;
    q.db = AttachmentHandle();
    q.tr = tr;
    const auto failed = [&]() {
        lastError_ = StatusText(q.status);
        lastFailure_ = FailureOf(q.status);
        return false;
    };
    if (!q.db) {
        lastError_ = QStringLiteral("Database not open");
        lastFailure_ = Failure::Other;
        return false;
    }
    if (isc_dsql_allocate_statement(q.status, &q.db, &q.stmt)) return failed();
    Sqlda out(16);
    const QByteArray sql = st.sql.toUtf8();
    if (isc_dsql_prepare(q.status, &q.tr, &q.stmt, 0, sql.constData(), 3, out.get())) return failed();
    if (selectOnly && out.get()->sqld == 0) {
        *slow = true;
        return false;
    }
    if (out.get()->sqld > out.get()->sqln) {
        out = Sqlda(out.get()->sqld);
        if (isc_dsql_describe(q.status, &q.stmt, 3, out.get())) return failed();
    }
    Sqlda in(std::max<int>(1, int(st.params.size())));
    if (isc_dsql_describe_bind(q.status, &q.stmt, 3, in.get())) return failed();
    if (in.get()->sqld != st.params.size()) {
        lastError_ = QStringLiteral("The statement needs %1 values, %2 given").arg(in.get()->sqld).arg(st.params.size());
        lastFailure_ = Failure::Other;
        return false;
    }
    std::vector<ParamBuffer> params(st.params.size());
    for (int i = 0; i < st.params.size(); ++i)
        if (!BindNative(in.get()->sqlvar[i], st.params[i], params[i])) {
            *slow = true;
            return false;
        }
    XSQLDA* o = out.get();
    std::vector<QByteArray> buffers(o->sqld);
    std::vector<short> nulls(o->sqld, 0);
    for (int i = 0; i < o->sqld; ++i) {
        XSQLVAR& var = o->sqlvar[i];
        buffers[i] = QByteArray(NativeSize(var), '\0');
        var.sqldata = buffers[i].data();
        var.sqlind = &nulls[i];
        rs->columns << QString::fromUtf8(var.aliasname, var.aliasname_length);
    }
    QElapsedTimer waited;
    waited.start();
    if (isc_dsql_execute(q.status, &q.tr, &q.stmt, 3, st.params.isEmpty() ? nullptr : in.get())) {
        failed();
        // The engine reports a wait that ran out as the conflict it would have become: a
        // statement that failed so only after the wait met a row held all that time. The engine
        // ends a wait of N seconds in its last second (2.2 s of 3 have been seen).
        const int wait = tr == writeTransaction_ ? writeLockWait_ : 0;
        if (lastFailure_ == Failure::Conflict && wait > 0 && waited.elapsed() >= (wait - 1) * 1000LL)
            lastFailure_ = Failure::LockTimeout;
        return false;
    }
    if (o->sqld == 0) {
        if (affected) *affected = RecordsAffected(q);
        return true;
    }
    for (;;) {
        const ISC_STATUS r = isc_dsql_fetch(q.status, &q.stmt, 3, o);
        if (r == 100) break;
        if (r != 0) return failed();
        QVariantList row;
        row.reserve(o->sqld);
        for (int i = 0; i < o->sqld; ++i) {
            bool ok = true;
            row << ReadNative(q, o->sqlvar[i], &ok);
            if (!ok) {
                if (q.status[1] != 0) return failed();
                lastError_ = QStringLiteral("Column %1 has a type that cannot be read").arg(rs->columns[i]);
                lastFailure_ = Failure::Other;
                return false;
            }
        }
        rs->rows << row;
    }
    return true;
}

ResultSet FirebirdDb::QueryReadOnly(const Statement& st) {
    if (writeTransaction_) return Query(st);
    const unsigned attachment = AttachmentHandle();
    if (!attachment) return Query(st);
    if (!readTransaction_) {
        static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                   isc_tpb_rec_version, isc_tpb_nowait};
        ISC_STATUS_ARRAY status{};
        isc_db_handle db = attachment;
        isc_tr_handle tr = 0;
        if (isc_start_transaction(status, &tr, 1, &db, short(sizeof tpb), tpb)) {
            lastError_ = StatusText(status);
            return ResultSet::Failed(lastError_);
        }
        readTransaction_ = tr;
    }
    ResultSet rs;
    bool slow = false;
    if (RunNative(readTransaction_, st, &rs, nullptr, &slow, true)) return rs;
    // Not a SELECT (an EXECUTE PROCEDURE, a change), or a value only Qt binds: Qt's path, in a
    // write transaction.
    if (slow) return Query(st);
    // The transaction may be what failed (a lost attachment): the next read starts anew.
    EndReadTransaction();
    return ResultSet::Failed(lastError_);
}

void FirebirdDb::EndReadTransaction() {
    if (!readTransaction_) return;
    isc_tr_handle tr = readTransaction_;
    readTransaction_ = 0;
    ISC_STATUS_ARRAY s{};
    if (isc_commit_transaction(s, &tr)) isc_rollback_transaction(s, &tr);
}

bool FirebirdDb::Execute(const Statement& st, int* rowsAffected) {
    if (!IsOpen()) return Fail(QStringLiteral("Database not open"), QString());
    if (writeTransaction_) {
        if (g_writeObserver) g_writeObserver(st.sql);
        ResultSet rs;
        bool slow = false;
        if (RunNative(writeTransaction_, st, &rs, rowsAffected, &slow)) return true;
        if (slow) lastError_ = QStringLiteral("A value of this statement cannot be sent in a transaction");
        return false;
    }
    QSqlQuery q(Connection());
    if (!q.prepare(st.sql)) return Fail(QStringLiteral("SQL error"), q.lastError().text());
    Bind(q, st.params);
    if (!q.exec()) return Fail(QStringLiteral("SQL error"), q.lastError().text());
    if (rowsAffected) *rowsAffected = q.numRowsAffected();
    return true;
}

bool FirebirdDb::BeginTransaction() {
    if (!IsOpen()) return Fail(QStringLiteral("Database not open"), QString());
    if (grouped_ || writeTransaction_) return Fail(QStringLiteral("A transaction is open already"), QString());
    // The statements of the group then run in the driver's transaction instead of each in one
    // of its own.
    if (!db_.transaction()) return Fail(QStringLiteral("Cannot start a transaction"), db_.lastError().text());
    grouped_ = true;
    return true;
}

bool FirebirdDb::CommitTransaction() {
    if (!grouped_) return Fail(QStringLiteral("No transaction is open"), QString());
    grouped_ = false;
    if (db_.commit()) return true;
    const QString detail = db_.lastError().text();
    db_.rollback();
    return Fail(QStringLiteral("Cannot commit"), detail);
}

void FirebirdDb::RollbackTransaction() {
    if (!grouped_) return;
    grouped_ = false;
    if (db_.isValid() && db_.isOpen()) db_.rollback();
}

bool FirebirdDb::BeginWrite(int lockWaitSeconds) {
    if (!IsOpen()) return Fail(QStringLiteral("Database not open"), QString());
    if (writeTransaction_ || grouped_) return Fail(QStringLiteral("A transaction is open already"), QString());
    // A snapshot that waits for a row another transaction holds, but not without a limit: the
    // user is told within seconds instead of the program hanging on another workstation's save.
    // Without a wait, a held row fails the statement at once (Failure::Held).
    const int wait = std::clamp(lockWaitSeconds, 0, 0x7FFF);
    const char waitTpb[] = {isc_tpb_version3, isc_tpb_write,        isc_tpb_concurrency,
                            isc_tpb_wait,     isc_tpb_lock_timeout, 4,
                            char(wait & 0xFF), char((wait >> 8) & 0xFF), 0, 0};
    static const char noWaitTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_nowait};
    const char* tpb = wait > 0 ? waitTpb : noWaitTpb;
    const short tpbLength = short(wait > 0 ? sizeof waitTpb : sizeof noWaitTpb);
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = AttachmentHandle();
    isc_tr_handle tr = 0;
    if (!db || isc_start_transaction(status, &tr, 1, &db, tpbLength, tpb)) {
        lastFailure_ = Failure::Other;
        return Fail(QStringLiteral("Cannot start a transaction"), db ? StatusText(status) : QString());
    }
    writeTransaction_ = tr;
    writeLockWait_ = wait;
    return true;
}

bool FirebirdDb::CommitWrite() {
    if (!writeTransaction_) return Fail(QStringLiteral("No transaction is open"), QString());
    isc_tr_handle tr = writeTransaction_;
    writeTransaction_ = 0;
    ISC_STATUS_ARRAY status{};
    if (!isc_commit_transaction(status, &tr)) return true;
    lastFailure_ = FailureOf(status);
    const QString detail = StatusText(status);
    ISC_STATUS_ARRAY s{};
    isc_rollback_transaction(s, &tr);
    return Fail(QStringLiteral("Cannot commit"), detail);
}

void FirebirdDb::RollbackWrite() {
    if (!writeTransaction_) return;
    isc_tr_handle tr = writeTransaction_;
    writeTransaction_ = 0;
    ISC_STATUS_ARRAY status{};
    isc_rollback_transaction(status, &tr);
}

bool FirebirdDb::ExecuteInTransaction(const QList<Statement>& statements, bool requireRows) {
    if (!IsOpen()) return Fail(QStringLiteral("Database not open"), QString());
    QSqlDatabase db = Connection();
    if (!db.transaction()) return Fail(QStringLiteral("Cannot start a transaction"), db.lastError().text());
    for (const Statement& st : statements) {
        QSqlQuery q(db);
        bool ok = q.prepare(st.sql);
        if (ok) {
            Bind(q, st.params);
            ok = q.exec();
        }
        if (!ok || (requireRows && q.numRowsAffected() <= 0)) {
            const QString detail = ok ? QStringLiteral("no row matched") : q.lastError().text();
            q.finish();
            db.rollback();
            return Fail(QStringLiteral("SQL error"), detail);
        }
    }
    if (!db.commit()) {
        const QString detail = db.lastError().text();
        db.rollback();
        return Fail(QStringLiteral("Cannot commit"), detail);
    }
    return true;
}

qint64 FirebirdDb::NextDatasetIdValue() { return ReserveDatasetIdValues(1); }

qint64 FirebirdDb::ReserveDatasetIdValues(int count) {
    if (count < 1) return -1;
    const ResultSet rs = Query(Statement{QString::fromLatin1(kReserveDatasetIds).arg(count), {}});
    if (!rs.ok || rs.rows.isEmpty() || rs.rows[0].isEmpty()) return -1;
    bool ok = false;
    const qint64 v = rs.rows[0][0].toLongLong(&ok);
    return ok ? v : -1;
}

QString FirebirdDb::NewDatasetId() {
    const qint64 v = NextDatasetIdValue();
    if (v < 0) return QString();
    const QString id = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                       QStringLiteral("%1").arg(v, 8, 10, QLatin1Char('0'));
    if (id.size() > 16) return Fail(QStringLiteral("The dataset ID generator is exhausted"), QString()), QString();
    return id;
}

ResultSet FirebirdDb::ReadProvider(const QString& provider) {
    const ProviderTable* t = FindProvider(provider);
    if (!t) {
        lastError_ = QStringLiteral("Unknown provider %1").arg(provider);
        return ResultSet::Failed(lastError_);
    }
    ResultSet rs = Query(Statement{t->selectSql, {}});
    if (rs.ok) rs.columns = t->columns;  // the provider's names, whatever case the driver reports
    return rs;
}

bool FirebirdDb::ApplyOne(const ProviderTable& t, const RowChange& c, Statement* st, QString* error) const {
    auto quoted = [](const QString& name) { return u'"' + name + u'"'; };
    QStringList where;
    QVariantList whereParams;
    if (c.kind != RowChange::Insert) {
        if (c.key.isEmpty()) {
            *error = QStringLiteral("A change without a key");
            return false;
        }
        for (auto it = c.key.cbegin(); it != c.key.cend(); ++it) {
            if (!t.keyColumns.contains(it.key()) && !t.writable.contains(it.key())) {
                *error = QStringLiteral("Unknown column %1").arg(it.key());
                return false;
            }
            where << quoted(it.key()) + QStringLiteral("=?");
            whereParams << it.value();
        }
    }
    QStringList cols;
    QVariantList values;
    if (c.kind != RowChange::Delete) {
        for (auto it = c.values.cbegin(); it != c.values.cend(); ++it) {
            if (!t.writable.contains(it.key())) {
                *error = QStringLiteral("Column %1 cannot be written").arg(it.key());
                return false;
            }
            cols << it.key();
            values << it.value();
        }
        if (cols.isEmpty()) {
            *error = QStringLiteral("A change without values");
            return false;
        }
    }
    // Column names come only from the provider's own list (checked above), never from data.
    const QString table = quoted(t.table);
    switch (c.kind) {
    case RowChange::Insert: {
        QStringList q, marks;
        for (const QString& col : cols) {
            q << quoted(col);
            marks << QStringLiteral("?");
        }
        st->sql = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + q.join(u',') +
                  QStringLiteral(") VALUES (") + marks.join(u',') + u')';
        st->params = values;
        break;
    }
    case RowChange::Update: {
        QStringList sets;
        for (const QString& col : cols) sets << quoted(col) + QStringLiteral("=?");
        st->sql = QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(u',') +
                  QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
        st->params = values + whereParams;
        break;
    }
    case RowChange::Delete:
        st->sql = QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ") +
                  where.join(QStringLiteral(" AND "));
        st->params = whereParams;
        break;
    }
    return true;
}

int FirebirdDb::ApplyProviderChanges(const QString& provider, const QList<RowChange>& changes) {
    const ProviderTable* t = FindProvider(provider);
    if (!t) {
        Fail(QStringLiteral("Unknown provider %1").arg(provider), QString());
        return qMax<qsizetype>(1, changes.size());
    }
    if (changes.isEmpty()) return 0;
    if (!IsOpen()) {
        Fail(QStringLiteral("Database not open"), QString());
        return changes.size();
    }
    QSqlDatabase db = Connection();
    if (!db.transaction()) {
        Fail(QStringLiteral("Cannot start a transaction"), db.lastError().text());
        return changes.size();
    }
    int errors = 0;
    QString firstError;
    for (const RowChange& c : changes) {
        Statement st;
        QString err;
        bool ok = ApplyOne(*t, c, &st, &err);
        if (ok) {
            QSqlQuery q(db);
            ok = q.prepare(st.sql);
            if (ok) {
                Bind(q, st.params);
                ok = q.exec();
            }
            if (!ok) {
                err = q.lastError().text();
            } else if (c.kind != RowChange::Insert && q.numRowsAffected() <= 0) {
                ok = false;
                err = QStringLiteral("Record not found or changed by another user");
            }
        }
        if (!ok) {
            ++errors;
            if (firstError.isEmpty()) firstError = err;
        }
    }
    if (errors > 0) {
        db.rollback();
        Fail(QStringLiteral("Update failed"), firstError);
        return errors;
    }
    if (!db.commit()) {
        Fail(QStringLiteral("Cannot commit"), db.lastError().text());
        db.rollback();
        return changes.size();
    }
    return 0;
}

}  // namespace scint
