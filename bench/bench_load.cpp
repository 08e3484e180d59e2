// A department's day, compressed: 50 workstations on keep-alive connections to one real
// scint-server (logins on) do a mix of what workstations do (log in, list studies, create a
// study with its datasets, take new dataset IDs, update rows) for 60 s. Prints requests per
// second and the 50th and 99th percentile latency of each kind, then checks that no dataset ID
// was issued twice and no write was lost. Not a Google Benchmark: one long run.
//
//   bench_load [--clients N] [--seconds S] [--server PATH]
#include "store/firebirddb.h"
#include "store/serverbackend.h"
#include "store/statements.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace scint;

namespace {

const char* const kKinds[] = {"login", "study list", "new study + 3 datasets", "new dataset ID", "row update"};
constexpr int kKindCount = 5;

struct ClientResult {
    std::vector<double> latency[kKindCount];  // milliseconds
    QStringList ids;
    QStringList studies;                      // created, each with 3 datasets
    std::map<QString, QString> lastName;      // study -> the name last written
    int errors = 0;
    QString firstError;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

int StartServer(QProcess& server, const QString& exe, const QString& db) {
    QProcess add;
    add.start(exe, {QStringLiteral("adduser"), QStringLiteral("loaduser"), QStringLiteral("--type"), QStringLiteral("1"),
                    QStringLiteral("--db"), db});
    add.write("load user pw 1\n");
    add.closeWriteChannel();
    if (!add.waitForFinished(60000) || add.exitCode() != 0) return 0;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(exe, {QStringLiteral("--db"), db, QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--use-password")});
    if (!server.waitForStarted(10000)) return 0;
    static const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:([0-9]+)"));
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(200);
        out += server.readAll();
        const auto m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch()) return m.captured(1).toInt();
    }
    std::fprintf(stderr, "scint-server did not start: %s\n", out.constData());
    return 0;
}

void Workstation(int index, int port, QDeadlineTimer end, ClientResult* r) {
    ServerBackend client(QStringLiteral("127.0.0.1"), port);
    std::mt19937 random(unsigned(index) * 7919u + 1u);
    QElapsedTimer clock;
    const auto fail = [&](const QString& what) {
        ++r->errors;
        if (r->firstError.isEmpty()) r->firstError = what + QStringLiteral(": ") + client.LastError();
    };
    const auto timed = [&](int kind, const auto& call) {
        clock.start();
        const bool ok = call();
        r->latency[kind].push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!ok) fail(QLatin1String(kKinds[kind]));
    };
    const auto login = [&] {
        timed(0, [&] { return client.Login(QStringLiteral("loaduser"), QStringLiteral("load user pw 1")); });
    };
    login();
    int made = 0, ops = 0;
    while (!end.hasExpired()) {
        if (++ops % 500 == 0) login();  // a shift change now and then
        const int pick = int(random() % 100);
        if (pick < 45) {
            const QDate start = QDate(2024, 1, 1).addDays(int(random() % 300));
            timed(1, [&] {
                return client.QueryStudy(MakeStatement(Sql::StudyListInterval, {start, start.addDays(29)})).ok;
            });
        } else if (pick < 55) {
            const QString study = QStringLiteral("LOAD-%1-%2").arg(index).arg(++made);
            timed(2, [&] {
                if (!client.ExecStudy(MakeStatement(Sql::StudyInsert,
                                                    {study, QStringLiteral("Renogram"), QDate(2024, 1, 1).addDays(made % 300),
                                                     QStringLiteral("08:15"), QStringLiteral("PID%1").arg(index),
                                                     QStringLiteral("Load^Test"), QDate(1960, 5, 5), QStringLiteral("M")})))
                    return false;
                for (int d = 0; d < 3; ++d) {
                    const QString id = client.GetNewDatasetFilename();
                    if (id.isEmpty()) return false;
                    r->ids << id;
                    if (!client.ExecDataset(MakeStatement(Sql::DatasetInsert,
                                                          {id, QStringLiteral("Frame %1").arg(d), 1, id + QStringLiteral(".sta"),
                                                           study, QDateTime::currentDateTime()})))
                        return false;
                }
                return true;
            });
            r->studies << study;
            r->lastName[study] = QStringLiteral("Renogram");
        } else if (pick < 80) {
            timed(3, [&] {
                const QString id = client.GetNewDatasetFilename();
                if (!id.isEmpty()) r->ids << id;
                return !id.isEmpty();
            });
        } else if (!r->studies.isEmpty()) {
            const QString study = r->studies[int(random() % unsigned(r->studies.size()))];
            const QString name = QStringLiteral("Renogram %1").arg(ops);
            timed(4, [&] {
                return client.ExecStudy(MakeStatement(Sql::StudyUpdate,
                                                      {name, QDate(2024, 1, 1), QStringLiteral("08:15"),
                                                       QStringLiteral("PID%1").arg(index), QStringLiteral("Load^Test"),
                                                       QDate(1960, 5, 5), QStringLiteral("M"), study}));
            });
            r->lastName[study] = name;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int clients = 50, seconds = 60;
    QString exe = QStringLiteral(SCINT_SERVER_PATH);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--clients")) clients = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--seconds")) seconds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--server")) exe = args[i + 1];
    }
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("load.fdb"));
    QProcess server;
    const int port = StartServer(server, exe, db);
    if (port == 0) return 1;

    std::vector<ClientResult> results(size_t(clients), ClientResult{});
    std::vector<std::thread> threads;
    QElapsedTimer wall;
    wall.start();
    const QDeadlineTimer end(qint64(seconds) * 1000);
    for (int i = 0; i < clients; ++i) threads.emplace_back(Workstation, i, port, end, &results[size_t(i)]);
    for (auto& t : threads) t.join();
    const double elapsed = double(wall.elapsed()) / 1000.0;

    std::vector<double> all, kinds[kKindCount];
    int errors = 0;
    QSet<QString> ids;
    int idCount = 0;
    QString firstError;
    for (const ClientResult& r : results) {
        for (int k = 0; k < kKindCount; ++k) {
            kinds[k].insert(kinds[k].end(), r.latency[k].begin(), r.latency[k].end());
            all.insert(all.end(), r.latency[k].begin(), r.latency[k].end());
        }
        errors += r.errors;
        if (firstError.isEmpty()) firstError = r.firstError;
        for (const QString& id : r.ids) ids.insert(id);
        idCount += int(r.ids.size());
    }
    std::printf("%d clients, %.1f s: %zu operations, %.0f operations/s, p50 %.2f ms, p99 %.2f ms, %d errors\n",
                clients, elapsed, all.size(), double(all.size()) / elapsed, Percentile(all, 0.5),
                Percentile(all, 0.99), errors);
    for (int k = 0; k < kKindCount; ++k)
        std::printf("  %-24s %8zu  p50 %8.2f ms  p99 %8.2f ms\n", kKinds[k], kinds[k].size(), Percentile(kinds[k], 0.5),
                    Percentile(kinds[k], 0.99));
    if (!firstError.isEmpty()) std::printf("  first error: %s\n", qPrintable(firstError));

    // Afterwards, straight from the database: every write is there, no ID twice.
    server.terminate();
    server.waitForFinished(30000);
    FirebirdDb check;
    FirebirdConnection conn;
    conn.database = db;
    if (!check.Open(conn, false)) {
        std::printf("cannot open the database to check it: %s\n", qPrintable(check.LastError()));
        return 1;
    }
    bool ok = ids.size() == idCount;
    std::printf("dataset IDs: %d issued, %lld distinct\n", idCount, qlonglong(ids.size()));
    int studies = 0, lost = 0;
    for (const ClientResult& r : results) {
        for (const auto& [study, name] : r.lastName) {
            ++studies;
            const ResultSet row = check.Query(MakeStatement(Sql::StudyById, {study}));
            const ResultSet sets = check.Query(MakeStatement(Sql::DatasetCountStudy, {study}));
            const int nameColumn = row.columnIndex(QStringLiteral("Study name"));
            if (!row.ok || row.rows.size() != 1 || row.rows[0].value(nameColumn).toString() != name || !sets.ok ||
                sets.rows.value(0).value(0).toInt() != 3)
                ++lost;
        }
    }
    std::printf("studies: %d written, %d lost or wrong\n", studies, lost);
    ok = ok && lost == 0;
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
