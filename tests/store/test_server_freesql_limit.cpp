// Free SQL under its time limit: a cancelled statement ends cleanly whatever it was doing,
// with nothing of it kept and the server serving on; a cancel that comes as a statement
// finishes leaves that statement's result and the attachment's next call alone; and a query
// the server refuses to keep does not leave an older one behind.
#include "freesqlworker.h"
#include "server_fixture.h"

#include "store/firebirddb.h"
#include "store/statements.h"

#include <QDate>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include "testutil.h"

namespace scint::test {
namespace {

using server::FreeSqlAnswer;
using server::FreeSqlKind;
using server::FreeSqlRunner;
using server::FreeSqlWatch;

// Four system tables joined with each other: more rows than any machine counts in an hour.
const char* const kSlowCount = "(SELECT COUNT(*) FROM RDB$FIELDS a, RDB$FIELDS b, RDB$FIELDS c, RDB$FIELDS d)";

QString Slow(const char* before, const char* after = "") {
    return QString::fromLatin1(before) + QString::fromLatin1(kSlowCount) + QString::fromLatin1(after);
}

Statement Free(const QString& sql) { return Statement{sql, {}}; }

// A new embedded catalogue holding one study (S1, named N), for a runner's statements.
void OpenWithOneStudy(const FirebirdConnection& conn, FirebirdDb* db) {
    ASSERT_TRUE(db->Open(conn)) << db->LastError().toStdString();
    ASSERT_TRUE(db->Execute(Free(QStringLiteral("INSERT INTO \"study\" (\"Study ID\", \"Study name\") VALUES ('S1', 'N')"))))
        << db->LastError().toStdString();
}

void AddStudy(ServerBackend& client, const QString& id) {
    ASSERT_TRUE(client.ExecStudy(MakeStatement(Sql::StudyInsert, {id, QStringLiteral("N"), QDate(2024, 3, 5), QStringLiteral("09:30"),
                                                                  QStringLiteral("P1"), QStringLiteral("Doe^J"), QDate(1950, 1, 2),
                                                                  QStringLiteral("F")})))
        << client.LastError().toStdString();
}

// "Study ID" -> "Study name" of every study, read through a fixed statement (the ordinary
// attachments, not the free SQL process).
std::map<QString, QString> Studies(ServerBackend& client) {
    const ResultSet rs = client.QueryStudy(MakeStatement(Sql::StudyListStudyId, {ContainsPattern(QStringLiteral("R5"))}));
    EXPECT_TRUE(rs.ok) << rs.error.toStdString();
    std::map<QString, QString> out;
    const int id = rs.columnIndex(QStringLiteral("Study ID"));
    const int name = rs.columnIndex(QStringLiteral("Study name"));
    for (const QVariantList& row : rs.rows) out[row.value(id).toString()] = row.value(name).toString();
    return out;
}

// Each slow statement is stopped by the limit, nothing of it kept, and the server answers the
// next request; the same text without its slow part then runs and its change stays. The
// UPDATE and DELETE whose index condition is joined by OR to the slow count took the server
// down with SIGSEGV in the database engine as the limit cancelled them, and so did the query
// of that form.
TEST(ScintServerFreeSqlLimit, CancelledStatementsKeepNothingAndTheServerGoesOn) {
    ScintServerProcess server;
    ServerStartOptions options;
    options.allowFreeSql = true;
    options.freeSqlSeconds = 2;
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    ServerBackend& client = server.Client();
    for (const char* id : {"R5A", "R5B", "R5C"}) ASSERT_NO_FATAL_FAILURE(AddStudy(client, QLatin1String(id)));
    const std::string stopped = "The SQL command ran longer than 2 seconds and was stopped";

    struct Case {
        const char* what;
        QString slow;
        QString fast;  // the same without the slow part
        std::map<QString, QString> afterFast;
    };
    const Case cases[] = {
        {"UPDATE, index condition OR slow count",
         Slow("UPDATE \"study\" SET \"Study name\" = 'X' WHERE \"Study ID\" = 'R5A' OR ", " < 0"),
         QStringLiteral("UPDATE \"study\" SET \"Study name\" = 'X' WHERE \"Study ID\" = 'R5A'"),
         {{QStringLiteral("R5A"), QStringLiteral("X")}, {QStringLiteral("R5B"), QStringLiteral("N")}, {QStringLiteral("R5C"), QStringLiteral("N")}}},
        {"DELETE, index condition OR slow count",
         Slow("DELETE FROM \"study\" WHERE \"Study ID\" = 'R5B' OR ", " < 0"),
         QStringLiteral("DELETE FROM \"study\" WHERE \"Study ID\" = 'R5B'"),
         {{QStringLiteral("R5A"), QStringLiteral("X")}, {QStringLiteral("R5C"), QStringLiteral("N")}}},
        // No index: the rows are read in the order they were stored, R5A first, which is
        // changed before R5C's turn comes to the slow count.
        {"UPDATE that changed a row before the slow count",
         Slow("UPDATE \"study\" SET \"Study name\" = 'Y' WHERE \"Study ID\" || '' = 'R5A' OR ", " < 0"),
         QStringLiteral("UPDATE \"study\" SET \"Study name\" = 'Y' WHERE \"Study ID\" || '' = 'R5A'"),
         {{QStringLiteral("R5A"), QStringLiteral("Y")}, {QStringLiteral("R5C"), QStringLiteral("N")}}},
        {"slow INSERT ... SELECT",
         Slow("INSERT INTO \"study\" (\"Study ID\", \"Study name\") SELECT 'R5D', 'D' FROM RDB$DATABASE WHERE ", " >= 0"),
         QStringLiteral("INSERT INTO \"study\" (\"Study ID\", \"Study name\") SELECT 'R5D', 'D' FROM RDB$DATABASE"),
         {{QStringLiteral("R5A"), QStringLiteral("Y")}, {QStringLiteral("R5C"), QStringLiteral("N")}, {QStringLiteral("R5D"), QStringLiteral("D")}}},
        {"INSERT ... UNION ALL, its first row in before the slow count",
         Slow("INSERT INTO \"study\" (\"Study ID\", \"Study name\") SELECT 'R5E', 'E' FROM RDB$DATABASE UNION ALL "
              "SELECT 'R5F', 'F' FROM RDB$DATABASE WHERE ",
              " >= 0"),
         QStringLiteral("INSERT INTO \"study\" (\"Study ID\", \"Study name\") SELECT 'R5E', 'E' FROM RDB$DATABASE UNION ALL "
                        "SELECT 'R5F', 'F' FROM RDB$DATABASE"),
         {{QStringLiteral("R5A"), QStringLiteral("Y")}, {QStringLiteral("R5C"), QStringLiteral("N")}, {QStringLiteral("R5D"), QStringLiteral("D")},
          {QStringLiteral("R5E"), QStringLiteral("E")}, {QStringLiteral("R5F"), QStringLiteral("F")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<QString, QString> before = Studies(client);
        EXPECT_FALSE(client.ExecStudy(Free(c.slow)));
        EXPECT_EQ(client.LastError().toStdString(), stopped);
        ASSERT_TRUE(server.IsRunning()) << server.Output().toStdString();
        EXPECT_EQ(Studies(client), before) << "the stopped statement kept a change";
        ASSERT_TRUE(client.ExecStudy(Free(c.fast))) << client.LastError().toStdString();
        EXPECT_EQ(Studies(client), c.afterFast);
    }

    // The query of the same form, and its control.
    const ResultSet rs = client.QueryStudy(Free(Slow("SELECT \"Study ID\" FROM \"study\" WHERE \"Study ID\" = 'R5A' OR ", " < 0")));
    EXPECT_FALSE(rs.ok);
    EXPECT_EQ(client.LastError().toStdString(), stopped);
    const ResultSet fast = client.QueryStudy(Free(QStringLiteral("SELECT \"Study ID\" FROM \"study\" WHERE \"Study ID\" = 'R5A'")));
    ASSERT_TRUE(fast.ok) << fast.error.toStdString();
    ASSERT_EQ(fast.rows.size(), 1);
    EXPECT_EQ(fast.rows[0].value(0).toString().toStdString(), "R5A");
    EXPECT_TRUE(server.IsRunning()) << server.Output().toStdString();
}

// ---- a cancel that comes as the statement finishes ----

// Holds the watch's disarm until its cancel has gone out: the statement has returned, the
// watch still has it, and the cancel comes.
struct CancelRace {
    std::mutex mutex;
    std::condition_variable changed;
    int cancels = 0;
    bool waited = false;

    FreeSqlWatch::Seams Seams() {
        FreeSqlWatch::Seams s;
        s.cancelled = [this] {
            std::lock_guard lock(mutex);
            ++cancels;
            changed.notify_all();
        };
        s.beforeDisarm = [this] {
            std::unique_lock lock(mutex);
            if (waited) return;  // only the first statement races
            waited = true;
            changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return cancels > 0; });
        };
        return s;
    }
};

// The engine keeps a cancel that reaches it after the statement's last check and ends the
// attachment's next call with it. The stand-in engine here keeps every cancel that way: the
// watch must take it back before the next call.
TEST(FreeSqlWatch, ACancelAfterTheStatementsEndDoesNotEndTheNextCall) {
    std::mutex mutex;
    std::condition_variable ended;
    bool firstEnded = false;
    std::map<unsigned, bool> pending;
    FreeSqlWatch::Control control;
    // With a limit of 0 the watch may send its cancel before the first statement has even
    // begun; this engine takes the cancel in only once that statement has ended, so the order
    // under test (statement ends, then the cancel comes) is the one that happens.
    control.cancel = [&](unsigned a) {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return firstEnded; });
        pending[a] = true;
    };
    control.clear = [&](unsigned a) {
        std::lock_guard lock(mutex);
        pending[a] = false;
    };
    CancelRace race;
    FreeSqlWatch watch(control, race.Seams());
    // A statement of the stand-in engine fails when a cancel is pending, and consumes it.
    const auto statement = [&](unsigned a) {
        return [&, a] {
            std::lock_guard lock(mutex);
            const bool cancelled = pending[a];
            pending[a] = false;
            firstEnded = true;
            ended.notify_all();
            return !cancelled;
        };
    };

    const FreeSqlWatch::Run first = watch.Watch(7, std::chrono::milliseconds(0), statement(7));
    EXPECT_TRUE(first.started);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.end, FreeSqlWatch::End::TimedOut);
    EXPECT_EQ(race.cancels, 1);
    const FreeSqlWatch::Run next = watch.Watch(7, std::chrono::hours(1), statement(7));
    EXPECT_TRUE(next.ok) << "the late cancel ended the next call";
    EXPECT_EQ(next.end, FreeSqlWatch::End::Ran);
}

// The same race on the embedded engine: the change that finished as its cancel came is
// answered as done and kept, and the attachment's next calls run.
TEST(FreeSqlRunner, AChangeFinishingAsTheCancelComesIsKeptAndTheNextCallsRun) {
    QTemporaryDir dir;
    FirebirdConnection conn;
    conn.database = dir.filePath(QStringLiteral("race.fdb"));
    FirebirdDb db;
    ASSERT_NO_FATAL_FAILURE(OpenWithOneStudy(conn, &db));

    CancelRace race;
    FreeSqlRunner runner(db, std::chrono::seconds(1), race.Seams());
    const FreeSqlAnswer changed =
        runner.Run(FreeSqlKind::Change, Free(QStringLiteral("UPDATE \"study\" SET \"Study name\" = 'X' WHERE \"Study ID\" = 'S1'")));
    EXPECT_EQ(race.cancels, 1) << "the cancel never came";
    EXPECT_TRUE(changed.ok) << changed.error.toStdString();

    const FreeSqlAnswer read = runner.Run(FreeSqlKind::Query, Free(QStringLiteral("SELECT \"Study name\" FROM \"study\"")));
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    ASSERT_EQ(read.rows.rows.size(), 1);
    EXPECT_EQ(read.rows.rows[0].value(0).toString().toStdString(), "X");
    const FreeSqlAnswer again =
        runner.Run(FreeSqlKind::Change, Free(QStringLiteral("UPDATE \"study\" SET \"Study name\" = 'Z' WHERE \"Study ID\" = 'S1'")));
    EXPECT_TRUE(again.ok) << again.error.toStdString();

    // Committed: another attachment reads it.
    FirebirdDb other;
    ASSERT_TRUE(other.Open(conn, false)) << other.LastError().toStdString();
    const ResultSet rs = other.Query(Free(QStringLiteral("SELECT \"Study name\" FROM \"study\"")));
    ASSERT_TRUE(rs.ok) << rs.error.toStdString();
    EXPECT_EQ(rs.rows.value(0).value(0).toString().toStdString(), "Z");
}

// ---- the limit covers the whole statement ----

// The statement came back in time, but its answer was ready (a query's rows encoded) or its
// change to be committed only after the limit, with the room for a statement that ended as
// its cancel came: the query's answer is not sent, the change not kept, and both are answered
// as stopped by the limit. The next calls run.
TEST(FreeSqlRunner, AnAnswerReadyPastTheLimitIsNotSentAndALateChangeNotKept) {
    QTemporaryDir dir;
    FirebirdConnection conn;
    conn.database = dir.filePath(QStringLiteral("late.fdb"));
    FirebirdDb db;
    ASSERT_NO_FATAL_FAILURE(OpenWithOneStudy(conn, &db));

    const std::chrono::seconds limit(1);
    enum Hold { None, Encoded, Returned };
    Hold holdAt = None;  // where the next statement is held past the limit
    const auto hold = [&](Hold here) {
        return [&, here] {
            if (holdAt != here) return;
            holdAt = None;
            std::this_thread::sleep_for(limit + server::kFreeSqlLateness + std::chrono::milliseconds(200));
        };
    };
    FreeSqlWatch::Seams seams;
    seams.encoded = hold(Encoded);
    seams.beforeDisarm = hold(Returned);
    FreeSqlRunner runner(db, limit, seams);
    const std::string stopped = "The SQL command ran longer than 1 seconds and was stopped";

    struct Case {
        const char* what;
        FreeSqlKind kind;
        const char* sql;
        Hold at;
    };
    const Case cases[] = {
        {"a query whose rows were encoded late", FreeSqlKind::Query, "SELECT \"Study name\" FROM \"study\"", Encoded},
        {"a query that came back late", FreeSqlKind::Query, "SELECT \"Study name\" FROM \"study\"", Returned},
        {"a change that came back late", FreeSqlKind::Change,
         "UPDATE \"study\" SET \"Study name\" = 'X' WHERE \"Study ID\" = 'S1'", Returned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        holdAt = c.at;
        const FreeSqlAnswer late = runner.Run(c.kind, Free(QLatin1String(c.sql)));
        EXPECT_FALSE(late.ok);
        EXPECT_EQ(late.error.toStdString(), stopped);
        EXPECT_TRUE(late.encoded.isEmpty());
        const FreeSqlAnswer read = runner.Run(FreeSqlKind::Query, Free(QStringLiteral("SELECT \"Study name\" FROM \"study\"")));
        ASSERT_TRUE(read.ok) << read.error.toStdString();
        EXPECT_EQ(read.rows.rows.value(0).value(0).toString().toStdString(), "N") << "the late change was kept";
        EXPECT_FALSE(read.encoded.isEmpty());
    }
}

// ---- a refused query does not leave the earlier one ----

// SetStudySQL and SetDatasetSQL keep a query for the next GET. One the server refuses (too
// long, too deep, or free SQL that this caller may not run) replaces the earlier one, and the
// GET answers as when no query was set, not with the rows of the earlier query.
TEST(ScintServerQueries, ARefusedSetLeavesNoEarlierQueryForTheNextGet) {
    struct Case {
        const char* what;
        QString sql;
        int status;
    };
    const Case cases[] = {
        {"too long", QStringLiteral("SELECT \"Study ID\" FROM \"study\"") + QString(9000, u' '), 400},
        {"too deep", QStringLiteral("SELECT ") + QString(65, u'(') + QStringLiteral("1") + QString(65, u')') +
                         QStringLiteral(" FROM RDB$DATABASE"), 400},
        {"not JSON", QString(), 400},
    };
    ScintServerProcess server;
    ServerStartOptions options;
    options.allowFreeSql = true;
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    ServerBackend& client = server.Client();
    ASSERT_NO_FATAL_FAILURE(AddStudy(client, QStringLiteral("S1")));
    ASSERT_TRUE(client.OpenSession()) << client.LastError().toStdString();
    const QString token = client.Token();

    for (const char* provider : {"StudyProvider", "DatasetProvider"}) {
        const bool study = QLatin1String(provider) == QLatin1String("StudyProvider");
        const std::string set = Method(study ? "SetStudySQL" : "SetDatasetSQL");
        const std::string get = std::string("/datasnap/provider/") + provider;
        const Statement earlier = study ? Free(QStringLiteral("SELECT \"Study ID\" FROM \"study\""))
                                        : Free(QStringLiteral("SELECT \"Dataset ID\" FROM \"dataset\""));
        const Raw none = RawGet(server.Port(), get, token);
        ASSERT_EQ(none.status, 400) << none.body.toStdString();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(provider) + ", " + c.what);
            ASSERT_EQ(RawPost(server.Port(), set, StatementBody(earlier), token).status, 200);
            ASSERT_EQ(RawGet(server.Port(), get, token).status, 200);
            const QByteArray body = c.sql.isEmpty() ? QByteArray("{\"sql\":") : StatementBody(Free(c.sql));
            EXPECT_EQ(RawPost(server.Port(), set, body, token).status, c.status);
            const Raw after = RawGet(server.Port(), get, token);
            EXPECT_EQ(after.status, none.status);
            EXPECT_EQ(after.body.toStdString(), none.body.toStdString());
        }
    }
}

// Free SQL the caller may not run (logins off, free SQL not allowed) is refused the same way.
TEST(ScintServerQueries, AForbiddenSetLeavesNoEarlierQueryForTheNextGet) {
    ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    ServerBackend& client = server.Client();
    ASSERT_TRUE(client.OpenSession()) << client.LastError().toStdString();
    const QString token = client.Token();
    const std::string set = Method("SetStudySQL");
    const std::string get = "/datasnap/provider/StudyProvider";
    const Raw none = RawGet(server.Port(), get, token);
    ASSERT_EQ(RawPost(server.Port(), set, StatementBody(MakeStatement(Sql::StudyListInterval, {QDate(2000, 1, 1), QDate(2100, 1, 1)})), token).status, 200);
    ASSERT_EQ(RawGet(server.Port(), get, token).status, 200);
    EXPECT_EQ(RawPost(server.Port(), set, StatementBody(Free(QStringLiteral("SELECT \"Study ID\" FROM \"study\""))), token).status, 403);
    const Raw after = RawGet(server.Port(), get, token);
    EXPECT_EQ(after.status, none.status);
    EXPECT_EQ(after.body.toStdString(), none.body.toStdString());
}

}  // namespace
}  // namespace scint::test
