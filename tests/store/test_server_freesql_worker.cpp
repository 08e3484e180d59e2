// Free SQL runs in a process of its own that opens the server's database file with the
// embedded engine, as the server does: the two processes must share the file, each seeing
// what the other committed, neither blocking the other's work, and a worker that dies in the
// middle of a change must leave no lock or half change behind for the server.
#include "server_fixture.h"

#include "store/statements.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>
#include "testutil.h"

namespace scint::test {
namespace {

const char* const kSlowCount = "(SELECT COUNT(*) FROM RDB$FIELDS a, RDB$FIELDS b, RDB$FIELDS c, RDB$FIELDS d)";

Statement Free(const QString& sql) { return Statement{sql, {}}; }

Statement Insert(const QString& id, const QString& name) {
    return MakeStatement(Sql::StudyInsert, {id, name, QDate(2024, 3, 5), QStringLiteral("09:30"), QStringLiteral("P1"),
                                            QStringLiteral("Doe^J"), QDate(1950, 1, 2), QStringLiteral("F")});
}

Statement Update(const QString& id, const QString& name) {
    return MakeStatement(Sql::StudyUpdate, {name, QDate(2024, 3, 5), QStringLiteral("09:30"), QStringLiteral("P1"),
                                            QStringLiteral("Doe^J"), QDate(1950, 1, 2), QStringLiteral("F"), id});
}

// "Study ID" -> "Study name" of the studies whose ID contains pattern, read by the server's
// own attachments.
std::map<QString, QString> Studies(ServerBackend& client, const QString& pattern) {
    const ResultSet rs = client.QueryStudy(MakeStatement(Sql::StudyListStudyId, {ContainsPattern(pattern)}));
    EXPECT_TRUE(rs.ok) << rs.error.toStdString();
    std::map<QString, QString> out;
    const int id = rs.columnIndex(QStringLiteral("Study ID"));
    const int name = rs.columnIndex(QStringLiteral("Study name"));
    for (const QVariantList& row : rs.rows) out[row.value(id).toString()] = row.value(name).toString();
    return out;
}

// A workstation that adds studies W0, W1, ... until told to stop, and keeps what the server
// acknowledged.
struct Writer {
    std::unique_ptr<ServerBackend> client;
    std::atomic<bool> stop{false};
    std::atomic<int> acknowledged{0};
    std::atomic<int> failed{0};
    QStringList ids;
    QStringList failures;
    std::thread thread;

    void Start() {
        thread = std::thread([this] {
            for (int i = 0; !stop.load(); ++i) {
                const QString id = QStringLiteral("W%1").arg(i);
                if (client->ExecStudy(Insert(id, QStringLiteral("N")))) {
                    ids << id;
                    ++acknowledged;
                } else {
                    failures << id + QStringLiteral(": ") + client->LastError();
                    ++failed;
                }
            }
        });
    }
    void Finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    ~Writer() { Finish(); }
};

// The server writes while the worker runs a free query on the same file, and the worker's
// change while the server writes: no write fails or waits for the free statement, the
// worker reads every write the server acknowledged, and the server reads the worker's change.
TEST(ScintServerFreeSqlWorker, TheServerWritesWhileTheWorkerRunsAFreeStatementOnTheSameFile) {
    ScintServerProcess server;
    ServerStartOptions options;
    options.allowFreeSql = true;
    options.freeSqlSeconds = 2;
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    ASSERT_NE(FreeSqlWorkerPid(server.Pid()), 0) << "free SQL does not run in a process of its own";
    ServerBackend& admin = server.Client();

    Writer writer;
    writer.client = server.NewClient();
    writer.Start();
    ASSERT_TRUE(WaitFor([&] { return writer.acknowledged.load() > 0 || writer.failed.load() > 0; }, "a first write"));

    // A query the limit stops: the server's writes go on during it.
    const int before = writer.acknowledged.load();
    const ResultSet slow = admin.QueryStudy(
        Free(QStringLiteral("SELECT COUNT(*) FROM \"study\" WHERE ") + QLatin1String(kSlowCount) + QStringLiteral(" < 0")));
    EXPECT_FALSE(slow.ok);
    EXPECT_EQ(admin.LastError().toStdString(), "The SQL command ran longer than 2 seconds and was stopped");
    EXPECT_GT(writer.acknowledged.load(), before) << "the server's writes waited for the worker's query";

    // A change of the worker while the server goes on adding rows to the same table.
    EXPECT_TRUE(admin.ExecStudy(Free(QStringLiteral("UPDATE \"study\" SET \"Study name\" = 'F' WHERE \"Study ID\" STARTING WITH 'W'"))))
        << admin.LastError().toStdString();
    const int afterChange = writer.acknowledged.load();
    ASSERT_TRUE(WaitFor([&] { return writer.acknowledged.load() > afterChange + 2 || writer.failed.load() > 0; }, "more writes"));
    writer.Finish();
    EXPECT_TRUE(writer.failures.isEmpty()) << writer.failures.first().toStdString();

    // The worker reads all that the server acknowledged.
    const ResultSet count =
        admin.QueryStudy(Free(QStringLiteral("SELECT COUNT(*) FROM \"study\" WHERE \"Study ID\" STARTING WITH 'W'")));
    ASSERT_TRUE(count.ok) << count.error.toStdString();
    EXPECT_EQ(count.rows.value(0).value(0).toInt(), writer.ids.size());

    // The server reads the worker's change of every row.
    ASSERT_TRUE(admin.ExecStudy(Free(QStringLiteral("UPDATE \"study\" SET \"Study name\" = 'G' WHERE \"Study ID\" STARTING WITH 'W'"))))
        << admin.LastError().toStdString();
    const std::map<QString, QString> rows = Studies(admin, QStringLiteral("W"));
    EXPECT_EQ(int(rows.size()), writer.ids.size());
    std::set<QString> names;
    for (const auto& [id, name] : rows) names.insert(name);
    EXPECT_EQ(names, std::set<QString>{QStringLiteral("G")});
    EXPECT_TRUE(server.IsRunning()) << server.Output().toStdString();
}

// A worker that ends in the middle of a change (killed here; an engine fault ends it alike)
// holds the row it changed. The server's update of that row, waiting for it, goes through
// once the worker is gone, nothing of the worker's change is kept, and the next free
// statement runs in a new worker.
TEST(ScintServerFreeSqlWorker, AWorkerEndedInTheMiddleOfAChangeLeavesNothingBehind) {
    ScintServerProcess server;
    ServerStartOptions options;
    options.allowFreeSql = true;
    options.freeSqlSeconds = 3600;  // only the kill ends the statement
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    ServerBackend& admin = server.Client();
    for (const char* id : {"K1", "K2"}) ASSERT_TRUE(admin.ExecStudy(Insert(QLatin1String(id), QStringLiteral("N")))) << admin.LastError().toStdString();
    const qint64 worker = FreeSqlWorkerPid(server.Pid());
    ASSERT_NE(worker, 0);

    // No index: K1 (stored first) is changed at once, then the slow count keeps the statement
    // on K2.
    std::atomic<bool> freeDone{false};
    bool freeOk = true;
    QString freeError;
    auto freeClient = server.NewClient();
    std::thread freeThread([&] {
        freeOk = freeClient->ExecStudy(Free(QStringLiteral("UPDATE \"study\" SET \"Study name\" = 'K' WHERE \"Study ID\" || '' = 'K1' OR ") +
                                            QLatin1String(kSlowCount) + QStringLiteral(" < 0")));
        freeError = freeClient->LastError();
        freeDone = true;
    });
    // The statement has had time to change K1 (it does so at once); should it not have, the
    // server's update below simply goes first and the outcome checked is the same.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(freeDone.load()) << freeError.toStdString();

    std::atomic<bool> updateDone{false};
    bool updateOk = false;
    QString updateError;
    auto updater = server.NewClient();
    std::thread updateThread([&] {
        updateOk = updater->ExecStudy(Update(QStringLiteral("K1"), QStringLiteral("S")));
        updateError = updater->LastError();
        updateDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::kill(pid_t(worker), SIGKILL), 0);

    ASSERT_TRUE(WaitFor([&] { return freeDone.load() && updateDone.load(); }, "the free statement's answer and the server's update"));
    freeThread.join();
    updateThread.join();
    EXPECT_FALSE(freeOk);
    EXPECT_EQ(freeError.toStdString(), "The database engine failed while running the SQL command");
    EXPECT_TRUE(updateOk) << updateError.toStdString();
    EXPECT_TRUE(server.IsRunning()) << server.Output().toStdString();

    const std::map<QString, QString> expected{{QStringLiteral("K1"), QStringLiteral("S")}, {QStringLiteral("K2"), QStringLiteral("N")}};
    EXPECT_EQ(Studies(admin, QStringLiteral("K")), expected);
    // A new worker takes the next statement, on the rows the dead one had.
    ASSERT_TRUE(admin.ExecStudy(Free(QStringLiteral("UPDATE \"study\" SET \"Study name\" = 'T' WHERE \"Study ID\" = 'K1'"))))
        << admin.LastError().toStdString();
    EXPECT_EQ(Studies(admin, QStringLiteral("K")).at(QStringLiteral("K1")).toStdString(), "T");
    EXPECT_NE(FreeSqlWorkerPid(server.Pid()), worker);
}

}  // namespace
}  // namespace scint::test
