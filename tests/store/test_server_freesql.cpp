// Free SQL on the real scint-server: a statement the engine cannot compile safely is refused
// before it gets there, one that runs too long is cancelled, and a stop ends the process
// even while the engine works or waits.
#include "server_fixture.h"

#include "store/firebirddb.h"
#include "store/statements.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>
#include "testutil.h"

namespace scint::test {
namespace {

const ServerUser kAdmin{QStringLiteral("chief"), QStringLiteral("Chief pass 1"), 0, QStringLiteral("Dr. Chief")};

QString Joined(const char* piece, const char* separator, int times) {
    QStringList parts;
    parts.reserve(times);
    for (int i = 0; i < times; ++i) parts << QString::fromLatin1(piece);
    return parts.join(QLatin1String(separator));
}

QString Repeat(const char* piece, int times) { return QString::fromLatin1(piece).repeated(times); }

// Seven parenthesised levels of 511 unary minus signs (3 577 in all, so the value is -1):
// within every bound, and the text that costs the engine the most stack per character.
QString DeepestAdmitted() {
    QString body = QStringLiteral("1");
    for (int level = 0; level < 7; ++level) body = Repeat("- ", 511) + QLatin1Char('(') + body + QLatin1Char(')');
    return QStringLiteral("SELECT ") + body;
}

// A lists call of the workstation, answered by the fixed statements and a provider.
void ExpectListsAnswered(ServerBackend& client) {
    const ResultSet studies = client.QueryStudy(MakeStatement(Sql::StudyCountInterval, {QDate(2000, 1, 1), QDate(2100, 1, 1)}));
    EXPECT_TRUE(studies.ok) << studies.error.toStdString();
    const ResultSet palettes = client.GetProvider(QStringLiteral("PaletteDatasetProvider"));
    EXPECT_TRUE(palettes.ok) << palettes.error.toStdString();
    EXPECT_FALSE(palettes.rows.isEmpty());
}

// Statements that ask the engine for more than it can do: each is answered with its refusal,
// and the server goes on. Those within the bounds still run, the engine giving their value.
// Logins on (an administrator) and logins off with free SQL allowed (a client with a
// session, which may send large bodies) take the same way.
class ScintServerFreeSqlBounds : public ::testing::TestWithParam<bool> {};

TEST_P(ScintServerFreeSqlBounds, DeepOrLongStatementsAreRefusedAndTheServerStaysUp) {
    const QString from = QStringLiteral(" FROM RDB$DATABASE");
    const char* const tooLong = "The SQL command is longer than 8191 characters";
    const char* const tooDeep = "The SQL command nests parentheses or CASE deeper than 64 levels";
    const char* const tooMany = "The SQL command has more than 512 operators in a row";
    struct Case {
        const char* what;
        QString sql;
        bool change;          // sent as a change (ExecStudySQL) instead of a query
        const char* refusal;  // empty: runs, its one row holding `value`
        int value;
    };
    const Case cases[] = {
        // The statements that took the server down.
        {"40 000 OR terms", QStringLiteral("SELECT 1") + from + QStringLiteral(" WHERE ") + Joined("1=1", " OR ", 40000), false, tooLong, 0},
        {"120 000 AND terms", QStringLiteral("SELECT 1") + from + QStringLiteral(" WHERE ") + Joined("1=1", " AND ", 120000), false, tooLong, 0},
        {"SELECT 1 + 1 + ... of 120 000 terms", QStringLiteral("SELECT ") + Joined("1", " + ", 120000) + from, false, tooLong, 0},
        {"20 000 nested parentheses", QStringLiteral("SELECT ") + Repeat("(", 20000) + QStringLiteral("1") + Repeat(")", 20000), false, tooLong, 0},
        // Within the length: deep, or long rows of operators.
        {"3 000 nested parentheses", QStringLiteral("SELECT ") + Repeat("(", 3000) + QStringLiteral("1") + Repeat(")", 3000) + from, false, tooDeep, 0},
        {"65 nested parentheses", QStringLiteral("SELECT ") + Repeat("(", 65) + QStringLiteral("1") + Repeat(")", 65) + from, false, tooDeep, 0},
        {"65 nested CASE", QStringLiteral("SELECT ") + Repeat("CASE WHEN 1=1 THEN ", 65) + QStringLiteral("1") + Repeat(" END", 65) + from, false, tooDeep, 0},
        {"65 nested subqueries", QStringLiteral("SELECT ") + Repeat("(SELECT ", 65) + QStringLiteral("1") + Repeat(" FROM RDB$DATABASE)", 65) + from, false, tooDeep, 0},
        {"40 nested subqueries, each in two parentheses", QStringLiteral("SELECT ") + Repeat("(SELECT ((", 40) + QStringLiteral("1") + Repeat(")) FROM RDB$DATABASE)", 40) + from, false, tooDeep, 0},
        {"parentheses behind a string of closers", QStringLiteral("SELECT q'[") + Repeat(")", 200) + QStringLiteral("]', ") + Repeat("(", 100) + QStringLiteral("1") + Repeat(")", 100) + from, false, tooDeep, 0},
        {"SELECT 1+1+... of 2 000 terms", QStringLiteral("SELECT ") + Joined("1", "+", 2000) + from, false, tooMany, 0},
        {"2 500 unary minus", QStringLiteral("SELECT ") + Repeat("- ", 2500) + QStringLiteral("1") + from, false, tooMany, 0},
        {"1 500 NOT", QStringLiteral("SELECT 1") + from + QStringLiteral(" WHERE ") + Repeat("NOT ", 1500) + QStringLiteral("1=1"), false, tooMany, 0},
        {"1 000 OR terms in an UPDATE", QStringLiteral("UPDATE \"study\" SET \"Study name\"='x' WHERE ") + Joined("1=0", " OR ", 1000), true, tooMany, 0},
        {"an UPDATE of 9 000 characters", QStringLiteral("UPDATE \"study\" SET \"Study name\"='x' WHERE 1=0") + QString(9000, u' '), true, tooLong, 0},
        // Within every bound: the engine answers.
        {"64 nested parentheses", QStringLiteral("SELECT ") + Repeat("(", 64) + QStringLiteral("2") + Repeat(")", 64) + from, false, "", 2},
        {"SELECT 1+1+... of 513 terms", QStringLiteral("SELECT ") + Joined("1", "+", 513) + from, false, "", 513},
        {"parentheses and operators in strings and comments",
         QStringLiteral("SELECT CHAR_LENGTH('") + Repeat("((+", 1000) + QStringLiteral("')") +
             QStringLiteral(" /* ") + Repeat("(+", 1000) + QStringLiteral(" */ -- ") + Repeat("(+", 500) + QStringLiteral("\n") + from,
         false, "", 3000},
        {"7 levels of 511 unary minus, the deepest the bounds let through", DeepestAdmitted() + from, false, "", -1},
        {"rows of 400 operators between commas",
         QStringLiteral("SELECT ") + Joined("1", "+", 401) + QStringLiteral(", ") + Joined("1", "+", 401) + from, false, "", 401},
    };

    const bool logins = GetParam();
    ScintServerProcess server;
    ServerStartOptions options;
    options.usePassword = logins;
    options.allowFreeSql = !logins;
    if (logins) options.users = {kAdmin};
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    ServerBackend& client = server.Client();
    if (!logins) {
        ASSERT_TRUE(client.OpenSession()) << client.LastError().toStdString();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Statement st{c.sql, {}};
        ResultSet rs;
        if (c.change) rs.ok = client.ExecStudy(st);
        else rs = client.QueryStudy(st);
        const std::string answer = rs.ok ? std::string() : client.LastError().toStdString();
        if (*c.refusal) {
            EXPECT_FALSE(rs.ok);
            EXPECT_EQ(client.LastStatus(), 400);
            EXPECT_EQ(answer, c.refusal);
        } else {
            EXPECT_TRUE(rs.ok) << answer;
            EXPECT_EQ(rs.rows.size(), 1);
            EXPECT_EQ(rs.rows.value(0).value(0).toInt(), c.value);
        }
        // Still up: it answers the workstation's lists.
        ExpectListsAnswered(client);
    }
}

INSTANTIATE_TEST_SUITE_P(Callers, ScintServerFreeSqlBounds, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AdministratorWithLoginsOn" : "AnyoneWithLoginsOffAndFreeSqlAllowed";
                         });

// Study "S1", named "Renogram".
void AddStudy(ServerBackend& client) {
    ASSERT_TRUE(client.ExecStudy(MakeStatement(
        Sql::StudyInsert, {QStringLiteral("S1"), QStringLiteral("Renogram"), QDate(2024, 3, 5), QStringLiteral("09:30"),
                           QStringLiteral("P1"), QStringLiteral("Doe^J"), QDate(1950, 1, 2), QStringLiteral("F")})))
        << client.LastError().toStdString();
}

// Five system tables joined with each other: more rows than any machine counts in an hour.
const char* const kEndlessCount =
    "SELECT COUNT(*) FROM RDB$TYPES a, RDB$TYPES b, RDB$TYPES c, RDB$TYPES d, RDB$TYPES e";

TEST(ScintServerFreeSql, StatementsPastTheTimeLimitAreCancelledAndTheirChangesNotKept) {
    ScintServerProcess server;
    ServerStartOptions options;
    options.allowFreeSql = true;
    options.freeSqlSeconds = 2;
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    ServerBackend& client = server.Client();
    ASSERT_NO_FATAL_FAILURE(AddStudy(client));
    const std::string stopped = "The SQL command ran longer than 2 seconds and was stopped";

    const ResultSet rs = client.QueryStudy(Statement{QString::fromLatin1(kEndlessCount), {}});
    EXPECT_FALSE(rs.ok);
    EXPECT_EQ(client.LastError().toStdString(), stopped);
    // A change that runs as long: stopped, and nothing of it kept.
    EXPECT_FALSE(client.ExecStudy(Statement{QStringLiteral("UPDATE \"study\" SET \"Study name\"='changed' WHERE (") +
                                                QString::fromLatin1(kEndlessCount) + QStringLiteral(") > 0"),
                                            {}}));
    EXPECT_EQ(client.LastError().toStdString(), stopped);

    // The free attachment goes on serving, and so does everything else.
    const ResultSet after = client.QueryStudy(Statement{QStringLiteral("SELECT \"Study name\" FROM \"study\""), {}});
    ASSERT_TRUE(after.ok) << after.error.toStdString();
    ASSERT_EQ(after.rows.size(), 1);
    EXPECT_EQ(after.rows[0].value(0).toString().toStdString(), "Renogram");
    ExpectListsAnswered(client);
}

// The database as Firebird's monitoring tables show it from another process: the statements
// of other attachments that run now and whose text holds `marker`.
int RunningStatements(FirebirdDb& monitor, const QString& marker) {
    const ResultSet rs = monitor.Query(Statement{
        QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                       "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING ?"),
        {marker}});
    return rs.ok ? rs.rows.value(0).value(0).toInt() : -1;
}

bool WaitUntilRunning(FirebirdDb& monitor, const QString& marker) {
    QDeadlineTimer deadline(kWaitMs);
    while (RunningStatements(monitor, marker) < 1) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
    return true;
}

// SIGTERM while a free statement runs (with no time limit near): the statement is cancelled
// and the server ends.
TEST(ScintServerStop, SigtermDuringALongStatementEndsTheServer) {
    ScintServerProcess server;
    ServerStartOptions options;
    options.allowFreeSql = true;
    options.freeSqlSeconds = 86400;
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    FirebirdDb monitor;
    FirebirdConnection conn;
    conn.database = server.DatabasePath();
    ASSERT_TRUE(monitor.Open(conn, false)) << monitor.LastError().toStdString();

    const QString marker = QStringLiteral("stop-while-counting");
    auto client = server.NewClient();
    ResultSet answer;
    std::thread query([&] {
        answer = client->QueryStudy(Statement{QStringLiteral("/* %1 */ ").arg(marker) + QString::fromLatin1(kEndlessCount), {}});
    });
    const bool running = WaitUntilRunning(monitor, marker);
    server.Terminate();
    const bool ended = server.WaitForExit();
    if (!ended) server.Stop();  // so that the client's wait ends
    query.join();
    ASSERT_TRUE(running) << "the statement never ran";
    EXPECT_TRUE(ended) << server.Output().toStdString();
    EXPECT_FALSE(answer.ok);
}

// SIGTERM while the engine waits for a lock that another process holds: nothing cancels that
// wait, and the server leaves without it.
TEST(ScintServerStop, SigtermEndsTheServerWhileTheEngineWaits) {
    ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    ServerBackend& client = server.Client();
    ASSERT_NO_FATAL_FAILURE(AddStudy(client));

    FirebirdConnection conn;
    conn.database = server.DatabasePath();
    FirebirdDb locker;
    FirebirdDb monitor;
    ASSERT_TRUE(locker.Open(conn, false)) << locker.LastError().toStdString();
    ASSERT_TRUE(monitor.Open(conn, false)) << monitor.LastError().toStdString();
    ASSERT_TRUE(locker.BeginTransaction());
    ASSERT_TRUE(locker.Execute(Statement{QStringLiteral("UPDATE \"study\" SET \"Study name\"='held' WHERE \"Study ID\"='S1'"), {}}))
        << locker.LastError().toStdString();

    auto waiting = server.NewClient();
    bool deleted = true;
    std::thread remove([&] { deleted = waiting->ExecStudy(MakeStatement(Sql::StudyDelete, {QStringLiteral("S1")})); });
    const bool running = WaitUntilRunning(monitor, QStringLiteral("DELETE FROM"));
    server.Terminate();
    const bool ended = server.WaitForExit();
    if (!ended) server.Stop();
    remove.join();
    locker.RollbackTransaction();
    ASSERT_TRUE(running) << "the delete never waited";
    EXPECT_TRUE(ended) << server.Output().toStdString();
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(server.Output().contains("leaving without it")) << server.Output().toStdString();
}

}  // namespace
}  // namespace scint::test
