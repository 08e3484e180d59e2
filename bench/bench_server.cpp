// The study-interval list among 100 000 studies, through the real scint-server: the same
// catalogue as the embedded benchmark, served over loopback HTTP to a ServerBackend.
// The server executable is the one of this build tree (SCINT_SERVER_PATH).
#include "benchutil.h"
#include "platform/messages.h"
#include "store/firebirddb.h"
#include "store/serverbackend.h"
#include "store/statements.h"
#include "store/study.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

using namespace scint;
using namespace scint::bench;

namespace {

bool Fill(FirebirdDb& db) {
    QSqlDatabase c = db.Connection();
    if (!c.transaction()) return false;
    if (!bench::InsertStudies(c)) return false;
    return c.commit();
}

struct ServedCatalogue {
    QTemporaryDir dir;
    QProcess server;
    std::unique_ptr<ServerBackend> client;
    bool ok = false;

    ~ServedCatalogue() {
        client.reset();
        server.terminate();
        if (!server.waitForFinished(15000)) server.kill();
        server.waitForFinished(5000);
    }

    bool Start() {
        const QString db = dir.filePath(QStringLiteral("bench.fdb"));
        {
            FirebirdDb fill;
            FirebirdConnection conn;
            conn.database = db;
            if (!fill.Open(conn, true) || !Fill(fill)) {
                std::fprintf(stderr, "setup failed: %s\n", qPrintable(fill.LastError()));
                return false;
            }
        }
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral(SCINT_SERVER_PATH),
                     {QStringLiteral("--db"), db, QStringLiteral("--port"), QStringLiteral("0")});
        if (!server.waitForStarted(10000)) return false;
        static const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:([0-9]+)"));
        QByteArray out;
        QDeadlineTimer deadline(60000);
        int port = 0;
        while (port == 0 && !deadline.hasExpired() && server.state() == QProcess::Running) {
            server.waitForReadyRead(200);
            out += server.readAll();
            const auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch()) port = m.captured(1).toInt();
        }
        if (port == 0) {
            std::fprintf(stderr, "scint-server did not start: %s\n", out.constData());
            return false;
        }
        client = std::make_unique<ServerBackend>(QStringLiteral("127.0.0.1"), port);
        while (client->EchoString(QStringLiteral("Scint")) != QLatin1String("Scint")) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(50);
        }
        return true;
    }
};

ServedCatalogue& TheCatalogue() {
    static std::unique_ptr<ServedCatalogue> c;
    if (!c) {
        c = std::make_unique<ServedCatalogue>();
        c->ok = c->Start();
    }
    return *c;
}

// range(0): days in the interval, starting mid-2021; 1826 days cover every study.
void BM_ServerStudyListInterval(benchmark::State& state) {
    ServedCatalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no server");
    Study s(*cat.client);
    s.StartDate = state.range(0) >= 1826 ? kFirstDay : QDate(2021, 6, 1);
    s.EndDate = s.StartDate.addDays(state.range(0) - 1);
    int n = 0;
    for (auto _ : state) {
        QStringList list, ids;
        benchmark::DoNotOptimize(n = s.GetStudyList(QString(), &list, &ids));
    }
    state.counters["studies"] = n;
}
BENCHMARK(BM_ServerStudyListInterval)->Arg(1)->Arg(30)->Arg(365)->Arg(1826)->Unit(benchmark::kMillisecond);

// The query and its transfer alone, without making the list texts.
void BM_ServerStudyListIntervalQueryOnly(benchmark::State& state) {
    ServedCatalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no server");
    const QDate start = state.range(0) >= 1826 ? kFirstDay : QDate(2021, 6, 1);
    const Statement st = MakeStatement(Sql::StudyListInterval, {start, start.addDays(state.range(0) - 1)});
    qsizetype n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = cat.client->QueryStudy(st).rows.size());
    state.counters["studies"] = static_cast<double>(n);
}
BENCHMARK(BM_ServerStudyListIntervalQueryOnly)->Arg(30)->Arg(365)->Arg(1826)->Unit(benchmark::kMillisecond);

// One round trip that touches the database: a new Dataset ID.
void BM_ServerNewDatasetId(benchmark::State& state) {
    ServedCatalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no server");
    for (auto _ : state) benchmark::DoNotOptimize(cat.client->GetNewDatasetFilename());
}
BENCHMARK(BM_ServerNewDatasetId)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunCatalogueBenchmarks(argc, argv); }
