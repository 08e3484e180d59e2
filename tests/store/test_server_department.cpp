// scint-server as a department runs it: many workstations at once, callers that are not
// workstations (a web page in a user's browser, a script guessing passwords, a flood of
// anonymous requests), and the database reads it makes.
#include "catalogue_fixture.h"
#include "server_fixture.h"

#include "loginthrottle.h"
#include "store/firebirddb.h"
#include "store/statements.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QSet>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include "testutil.h"

namespace scint::test {
namespace {

const ServerUser kAdmin{QStringLiteral("chief"), QStringLiteral("Chief pass 1"), 0, QStringLiteral("Dr. Chief")};
const ServerUser kNurse{QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"), 1, QStringLiteral("Nurse Nora")};

Statement InsertStudy(const QString& id) {
    return MakeStatement(Sql::StudyInsert, {id, QStringLiteral("Renogram"), QDate(2024, 3, 5), QStringLiteral("09:30"),
                                            QStringLiteral("P1"), QStringLiteral("Doe^J"), QDate(1950, 1, 2),
                                            QStringLiteral("F")});
}

int StudyCount(ServerBackend& client) {
    const ResultSet rs = client.QueryStudy(MakeStatement(Sql::StudyCountInterval, {QDate(2000, 1, 1), QDate(2030, 1, 1)}));
    return rs.ok && !rs.rows.isEmpty() ? rs.rows[0][0].toInt() : -1;
}

// ---- many workstations ----

// Every client keeps its connection open between calls, as workstations do: once answered,
// it sends its keep-alive ping every second until all have had an answer. A server that lets
// connections waiting for their next call hold its workers never answers the late ones.
TEST(ScintServerLoad, FiftyKeepAliveClientsAreAllAnswered) {
    ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    constexpr int kClients = 50;
    std::atomic<int> answered{0};
    std::mutex mutex;
    std::condition_variable allAnswered;
    QStringList ids[kClients];
    std::vector<std::thread> threads;
    QDeadlineTimer deadline(::scint::test::kWaitMs);
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            auto client = server.NewClient();
            bool counted = false;
            while (answered.load() < kClients && !deadline.hasExpired()) {
                if (counted) {
                    std::unique_lock lock(mutex);
                    allAnswered.wait_for(lock, std::chrono::seconds(1), [&] { return answered.load() == kClients; });
                    if (answered.load() == kClients) break;
                }
                // An answer that comes only after the deadline (once others hung up) is late.
                if (client->EchoString(QStringLiteral("ping")) == QLatin1String("ping") && !counted &&
                    !deadline.hasExpired()) {
                    counted = true;
                    std::lock_guard lock(mutex);
                    if (++answered == kClients) allAnswered.notify_all();
                }
            }
            for (int k = 0; k < 3; ++k) ids[i] << client->GetNewDatasetFilename();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), kClients);
    QSet<QString> distinct;
    for (const QStringList& list : ids)
        for (const QString& id : list) {
            EXPECT_FALSE(id.isEmpty());
            distinct.insert(id);
        }
    EXPECT_EQ(distinct.size(), kClients * 3);
}

// ---- callers that are not workstations ----

TEST(ScintServerHostile, AnonymousBodiesAreSmallAndEchoIsShort) {
    ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    const int port = server.Port();
    // A refused large body: 413, or the connection closed while the client still sends.
    const auto refused = [](int status) { return status == 413 || status == 0; };
    const QByteArray big(2 * 1024 * 1024, 'x');
    EXPECT_PRED1(refused, RawPost(port, Method("EchoString"), big).status);
    EXPECT_EQ(RawPost(port, Method("EchoString"), QByteArray(300, 'x')).status, 413);
    const Raw shortEcho = RawPost(port, Method("EchoString"), QByteArray(200, 'x'));
    EXPECT_EQ(shortEcho.status, 200);
    EXPECT_TRUE(shortEcho.body.contains(QByteArray(200, 'x')));

    // A colour map of 2 MB: refused without a session (before it is even read), taken with one.
    RowChange insert;
    insert.values.insert(col::PaletteName, QStringLiteral("big map"));
    insert.values.insert(col::PaletteMap, QByteArray(2 * 1024 * 1024, '\x7f'));
    QString encodeError;
    const QByteArray changes = wire::EncodeChanges({insert}, &encodeError);
    const std::string apply = "/datasnap/provider/PaletteDatasetProvider/applyupdates";
    EXPECT_PRED1(refused, RawPost(port, apply, changes).status);
    EXPECT_PRED1(refused, RawPost(port, apply, changes, QStringLiteral("0123456789abcdef0123456789abcdef")).status);
    EXPECT_EQ(server.Client().EchoString(QStringLiteral("still here")), QStringLiteral("still here"));
    auto client = server.NewClient();
    ASSERT_TRUE(client->OpenSession());
    const Raw taken = RawPost(port, apply, changes, client->Token());
    EXPECT_EQ(taken.status, 200);
    EXPECT_EQ(taken.body, QByteArray(R"({"result":["0"]})"));
}

TEST(ScintServerHostile, OnlyJsonFromNoForeignPage) {
    ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    const int port = server.Port();
    ASSERT_TRUE(server.Client().ExecStudy(InsertStudy(QStringLiteral("KEEP-ME"))));
    const QByteArray drop = StatementBody(MakeStatement(Sql::StudyDelete, {QStringLiteral("KEEP-ME")}));

    struct Case {
        const char* what;
        std::string contentType;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    const std::string self = "http://127.0.0.1:" + std::to_string(port);
    const Case cases[] = {
        {"a form post", "application/x-www-form-urlencoded", {}, 415},
        {"plain text", "text/plain", {}, 415},
        {"no type", "", {}, 415},
        {"JSON from another site", "application/json", {{"Origin", "http://intranet.example"}}, 403},
        {"JSON from a look-alike", "application/json", {{"Origin", self + ".example"}}, 403},
        {"null origin", "application/json", {{"Origin", "null"}}, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawOptions options;
        options.contentType = c.contentType;
        options.headers = c.headers;
        EXPECT_EQ(RawPost(port, Method("ExecStudySQL"), drop, options).status, c.status);
    }
    EXPECT_EQ(StudyCount(server.Client()), 1) << "the study must still be there";
    httplib::Client web("127.0.0.1", port);
    auto read = web.Get("/datasnap/provider/PaletteDatasetProvider", {{"Origin", "http://intranet.example"}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 403);

    // The server's own origin, and JSON with a charset, are fine.
    RawOptions same;
    same.contentType = "application/json; charset=utf-8";
    same.headers = {{"Origin", self}};
    EXPECT_EQ(RawPost(port, Method("EchoString"), "hello", same).status, 200);
}

TEST(ScintServerSessions, AnonymousSessionsNeverPushOutALogin) {
    ScintServerProcess server;
    ServerStartOptions options;
    options.users = {kAdmin};
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    const int port = server.Port();
    auto admin = server.NewClient();
    ASSERT_TRUE(admin->Login(kAdmin.name, kAdmin.password));

    // More anonymous sessions than the server keeps at all, over one connection.
    httplib::Client flood("127.0.0.1", port);
    flood.set_keep_alive(true);
    QString first, last;
    for (int i = 0; i < 10001; ++i) {
        auto r = flood.Post(Method("OpenSession"), "", "application/json");
        ASSERT_TRUE(r && r->status == 200) << i;
        QString token;
        ASSERT_TRUE(wire::ParseMethodReply(QByteArray::fromStdString(r->body), &token));
        (i == 0 ? first : last) = token;
    }
    EXPECT_FALSE(admin->GetNewDatasetFilename().isEmpty()) << admin->LastError().toStdString();
    EXPECT_EQ(admin->LastStatus(), 200);
    // The flood lost its own oldest sessions; its newest works.
    const QByteArray st = StatementBody(MakeStatement(Sql::StudyById, {QStringLiteral("X")}));
    EXPECT_EQ(RawPost(port, Method("SetStudySQL"), st, first).status, 401);
    EXPECT_EQ(RawPost(port, Method("SetStudySQL"), st, last).status, 200);

    // A caller without a token prepares nothing: the prepared query would be everybody's.
    EXPECT_EQ(RawPost(port, Method("SetStudySQL"), st).status, 401);
    EXPECT_EQ(RawGet(port, "/datasnap/provider/StudyProvider").status, 401);
    // Its one-call query needs no session.
    EXPECT_EQ(RawPost(port, "/datasnap/provider/StudyProvider", st).status, 200);
}

TEST(ScintServerLogins, FailedLoginsAreSlowedForThatNameOnly) {
    ScintServerProcess server;
    ServerStartOptions options;
    options.usePassword = true;
    options.users = {kAdmin, kNurse};
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    const int port = server.Port();
    const QByteArray wrong = R"({"name":"nurse","password":"guess"})";
    const QByteArray right = R"({"name":"nurse","password":"nurse-pw-22"})";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(RawPost(port, Method("Login"), wrong).status, 401) << i;
    // Now the name waits: not even the right password is checked.
    const Raw held = RawPost(port, Method("Login"), right);
    EXPECT_EQ(held.status, 429);
    EXPECT_FALSE(held.retryAfter.empty());
    const Raw again = RawPost(port, Method("Login"), R"({"name":"NURSE","password":"guess"})");
    EXPECT_EQ(again.status, 429) << "the case of the name does not dodge the wait";

    // Everybody else logs in at once: their names are not held.
    auto admin = server.NewClient();
    EXPECT_TRUE(admin->Login(kAdmin.name, kAdmin.password)) << admin->LastError().toStdString();
}

// The rules of the wait, on a clock of the test's own.
TEST(LoginThrottle, WaitsGrowPerNameAndPerAddress) {
    using namespace std::chrono;
    server::ThrottleLimits limits;
    limits.freePerName = 2;
    limits.freePerAddress = 5;
    limits.firstWait = seconds(1);
    limits.maxWait = seconds(8);
    limits.memory = seconds(600);
    server::LoginThrottle t(limits);
    const auto t0 = server::LoginThrottle::Clock::time_point{} + hours(1);
    const QString nurse = QStringLiteral("nurse");

    EXPECT_EQ(t.WaitBefore(nurse, "10.0.0.1", t0).count(), 0);
    t.Failed(nurse, "10.0.0.1", t0);
    t.Failed(nurse, "10.0.0.1", t0);
    EXPECT_EQ(t.WaitBefore(nurse, "10.0.0.1", t0).count(), 0) << "two failures are free";
    // Third, fourth, ... failure: 1, 2, 4, 8, 8 s, from any address.
    const int expected[] = {1000, 2000, 4000, 8000, 8000};
    auto now = t0;
    for (int ms : expected) {
        t.Failed(nurse, "10.0.0.2", now);
        EXPECT_EQ(t.WaitBefore(nurse, "10.0.0.3", now).count(), ms);
        now += milliseconds(ms);
        EXPECT_EQ(t.WaitBefore(nurse, "10.0.0.3", now).count(), 0);
    }
    // A success clears the name.
    t.Failed(nurse, "10.0.0.2", now);
    t.Succeeded(nurse, "10.0.0.7", now);
    EXPECT_EQ(t.WaitBefore(nurse, "10.0.0.3", now).count(), 0);

    // One address trying many names waits after its free failures, for every name; another
    // address does not.
    for (int i = 0; i < 6; ++i) t.Failed(QStringLiteral("user%1").arg(i), "10.9.9.9", now);
    EXPECT_GT(t.WaitBefore(QStringLiteral("fresh"), "10.9.9.9", now).count(), 0);
    EXPECT_EQ(t.WaitBefore(QStringLiteral("fresh"), "10.0.0.4", now).count(), 0);

    // Failures long ago are forgotten: the count starts again.
    const auto later = now + seconds(700);
    t.Failed(QStringLiteral("user0"), "10.0.0.5", later);
    EXPECT_EQ(t.WaitBefore(QStringLiteral("user0"), "10.0.0.6", later).count(), 0);
}

// ---- database reads ----

// Reads run in read-only transactions, and give what Qt's path gives for every column kind.
TEST(FirebirdReadOnly, SameRowsAsQtInAReadOnlyTransaction) {
    QTemporaryDir dir;
    FirebirdDb db;
    ASSERT_TRUE(db.Open(cattest::FreshConnection(dir))) << db.LastError().toStdString();
    ASSERT_TRUE(db.Execute(InsertStudy(QStringLiteral("S1"))));
    ASSERT_TRUE(db.Execute(MakeStatement(Sql::StudyInsert, {QStringLiteral("S2 Ünïcödé"), QVariant(), QDate(2023, 12, 31),
                                                              QVariant(), QStringLiteral("P2"), QStringLiteral("Ñame^€"),
                                                              QVariant(), QVariant()})));
    ASSERT_TRUE(db.Execute(Statement{QStringLiteral("INSERT INTO \"dataset\" (\"Dataset ID\",\"Dataset name\",\"Dataset type\","
                                                    "\"Study ID\",\"Dataset time\") VALUES (?,?,?,?,?)"),
                                     {QStringLiteral("D1"), QStringLiteral("Kidneys"), 3, QStringLiteral("S1"),
                                      QDateTime(QDate(2024, 3, 5), QTime(9, 31, 12, 345))}}));
    ASSERT_TRUE(db.Execute(Statement{QStringLiteral("INSERT INTO \"palette\" (\"Colormap name\",\"Colormap\") VALUES (?,?)"),
                                     {QStringLiteral("map"), QByteArray("\x00\x01\xff", 3)}}));
    const Statement cases[] = {
        Statement{QStringLiteral("SELECT * FROM \"study\" ORDER BY \"Study ID\""), {}},
        Statement{QStringLiteral("SELECT * FROM \"study\" WHERE \"Date\" BETWEEN ? AND ? AND \"Patient ID\" LIKE ?"),
                  {QDate(2024, 1, 1), QDate(2024, 12, 31), QStringLiteral("P%")}},
        Statement{QStringLiteral("SELECT * FROM \"dataset\" WHERE \"Dataset time\" > ? AND \"Dataset type\" = ?"),
                  {QDateTime(QDate(2024, 3, 5), QTime(9, 0)), 3}},
        Statement{QStringLiteral("SELECT COUNT(*), CAST(2.5 AS NUMERIC(9,2)), CAST(1e300 AS DOUBLE PRECISION) FROM \"study\""), {}},
        Statement{QStringLiteral("SELECT \"Colormap\" FROM \"palette\""), {}},
        Statement{QStringLiteral("SELECT * FROM \"study\" WHERE \"Study ID\" = ?"), {QVariant()}},
        Statement{QStringLiteral("SELECT * FROM \"study\" WHERE \"Study ID\" = ?"), {QStringLiteral("S2 Ünïcödé")}},
    };
    for (const Statement& st : cases) {
        SCOPED_TRACE(st.sql.toStdString());
        const ResultSet qt = db.Query(st);
        const ResultSet native = db.QueryReadOnly(st);
        ASSERT_TRUE(qt.ok) << qt.error.toStdString();
        ASSERT_TRUE(native.ok) << native.error.toStdString();
        EXPECT_EQ(native.columns, qt.columns);
        ASSERT_EQ(native.rows.size(), qt.rows.size());
        for (int r = 0; r < qt.rows.size(); ++r)
            for (int c = 0; c < qt.columns.size(); ++c)
                EXPECT_EQ(native.rows[r][c], qt.rows[r][c]) << qt.columns[c].toStdString();
    }
    const Statement mode{QStringLiteral("SELECT MON$READ_ONLY FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION"), {}};
    const ResultSet readOnly = db.QueryReadOnly(mode);
    ASSERT_TRUE(readOnly.ok && readOnly.rows.size() == 1) << readOnly.error.toStdString();
    EXPECT_EQ(readOnly.rows[0][0].toInt(), 1);
    EXPECT_EQ(db.Query(mode).rows.value(0).value(0).toInt(), 0) << "Qt's path writes";
    // A malformed statement or a wrong count of values is an error, not a crash.
    EXPECT_FALSE(db.QueryReadOnly(Statement{QStringLiteral("SELECT FROM"), {}}).ok);
    EXPECT_FALSE(db.QueryReadOnly(Statement{QStringLiteral("SELECT * FROM \"study\" WHERE \"Study ID\"=?"), {}}).ok);
}

// The read transaction stays open from one read to the next: each read still sees what
// other attachments committed before it, and it keeps nobody from changing the schema (a
// newer program adding an index on open) or the rows.
TEST(FirebirdReadOnly, KeptTransactionSeesLaterCommitsAndBlocksNoChange) {
    QTemporaryDir dir;
    const FirebirdConnection conn = cattest::FreshConnection(dir);
    FirebirdDb reader, writer;
    ASSERT_TRUE(reader.Open(conn)) << reader.LastError().toStdString();
    ASSERT_TRUE(writer.Open(conn)) << writer.LastError().toStdString();
    const Statement count = MakeStatement(Sql::StudyCountInterval, {QDate(2000, 1, 1), QDate(2030, 1, 1)});
    const Statement name{QStringLiteral("SELECT \"Study name\" FROM \"study\" WHERE \"Study ID\"=?"), {QStringLiteral("S1")}};
    ASSERT_EQ(reader.QueryReadOnly(count).rows.value(0).value(0).toInt(), 0);
    ASSERT_TRUE(writer.Execute(InsertStudy(QStringLiteral("S1"))));
    EXPECT_EQ(reader.QueryReadOnly(count).rows.value(0).value(0).toInt(), 1);
    EXPECT_EQ(reader.QueryReadOnly(name).rows.value(0).value(0).toString(), QStringLiteral("Renogram"));
    ASSERT_TRUE(writer.Execute(Statement{QStringLiteral("UPDATE \"study\" SET \"Study name\"='Bone'"), {}}))
        << writer.LastError().toStdString();
    EXPECT_EQ(reader.QueryReadOnly(name).rows.value(0).value(0).toString(), QStringLiteral("Bone"));
    ASSERT_TRUE(writer.Execute(Statement{QStringLiteral("CREATE INDEX \"study_name_test\" ON \"study\" (\"Study name\")"), {}}))
        << writer.LastError().toStdString();
    EXPECT_TRUE(writer.Execute(Statement{QStringLiteral("DROP INDEX \"study_name_test\""), {}}))
        << writer.LastError().toStdString();
    ASSERT_TRUE(writer.Execute(Statement{QStringLiteral("DELETE FROM \"study\""), {}}));
    EXPECT_EQ(reader.QueryReadOnly(count).rows.value(0).value(0).toInt(), 0);
    // Closing ends the transaction, so the attachment goes: the file can be opened alone.
    reader.Close();
    writer.Close();
    ASSERT_TRUE(reader.Open(conn));
    const ResultSet attachments = reader.Query(
        Statement{QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0"), {}});
    ASSERT_TRUE(attachments.ok) << attachments.error.toStdString();
    EXPECT_EQ(attachments.rows.value(0).value(0).toInt(), 1);
}

// ---- a Firebird server ----

// The free-SQL account on a Firebird server is made by scint-server itself.
TEST(ScintServerOnFirebird, FreeSqlAccountCannotReadUsers) {
    FirebirdServerProcess firebird;
    QString error;
    ASSERT_TRUE(firebird.Start(&error)) << error.toStdString();
    cattest::CopyTemplateDatabase(firebird.Folder() + QStringLiteral("/scint.fdb"));
    ScintServerProcess server;
    ServerStartOptions options;
    options.usePassword = true;
    options.users = {kAdmin};
    options.database = firebird.DatabaseName(QStringLiteral("scint.fdb"));
    options.environment = firebird.ClientEnvironment();
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    ServerBackend& admin = server.Client();
    ASSERT_TRUE(admin.ExecStudy(InsertStudy(QStringLiteral("FB-1"))));
    const ResultSet count = admin.QueryStudy(Statement{QStringLiteral("SELECT COUNT(*) FROM \"study\""), {}});
    ASSERT_TRUE(count.ok) << count.error.toStdString();
    EXPECT_EQ(count.rows[0][0].toInt(), 1);
    EXPECT_FALSE(admin.QueryStudy(Statement{QStringLiteral("SELECT \"Password\" FROM \"users\""), {}}).ok);
    EXPECT_EQ(admin.GetProvider(kUsersProvider).rows.size(), 1);
}

}  // namespace
}  // namespace scint::test
