// The study-interval list among 100 000 studies, through the real scint-server: the same
// catalogue as the embedded benchmark, served over loopback HTTP to a ServerBackend, and
// side by side the same list from the same file through the embedded back end. Study lists
// and new IDs also from 1 and 8 clients at once (items_per_second is the throughput of all).
// The server executable is the one of this build tree (SCINT_SERVER_PATH).
#include "benchutil.h"
#include "platform/messages.h"
#include "store/firebirddb.h"
#include "store/localbackend.h"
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
#include <QDir>
#include <QFile>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/mman.h>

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
    std::unique_ptr<LocalBackend> local;  // the same file, embedded
    int port = 0;
    bool ok = false;

    ~ServedCatalogue() {
        client.reset();
        local.reset();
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
        local = std::make_unique<LocalBackend>();
        FirebirdConnection conn;
        conn.database = db;
        if (!local->Open(conn, dir.filePath(QStringLiteral("bench.did")), false)) {
            std::fprintf(stderr, "embedded open failed: %s\n", qPrintable(local->LastError()));
            return false;
        }
        while (client->EchoString(QStringLiteral("Scint")) != QLatin1String("Scint")) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(50);
        }
        return true;
    }
};

// CPU time the server process has used so far, in milliseconds (all its threads). On a busy
// machine wall times mostly measure the wait for a processor; the CPU a list costs on both
// sides of the wire is the steadier comparison with the embedded list.
double ServerCpuMs(const QProcess& server) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(server.processId());
    double ns = 0;
    for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + u'/' + t + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly)) ns += f.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

// Made once, by whichever benchmark thread comes first.
ServedCatalogue& TheCatalogue() {
    static const std::unique_ptr<ServedCatalogue> c = [] {
        auto made = std::make_unique<ServedCatalogue>();
        made->ok = made->Start();
        return made;
    }();
    return *c;
}

QDate IntervalStart(int64_t days) { return days >= 1826 ? kFirstDay : QDate(2021, 6, 1); }

// range(0): days in the interval, starting mid-2021; 1826 days cover every study.
void StudyList(benchmark::State& state, Backend& backend) {
    Study s(backend);
    s.StartDate = IntervalStart(state.range(0));
    s.EndDate = s.StartDate.addDays(state.range(0) - 1);
    int n = 0;
    for (auto _ : state) {
        QStringList list, ids;
        benchmark::DoNotOptimize(n = s.GetStudyList(QString(), &list, &ids));
    }
    state.counters["studies"] = n;
}

void BM_ServerStudyListInterval(benchmark::State& state) {
    ServedCatalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no server");
    const double before = ServerCpuMs(cat.server);
    StudyList(state, *cat.client);
    state.counters["server_cpu_ms"] =
        benchmark::Counter((ServerCpuMs(cat.server) - before) / double(state.iterations()));
}
BENCHMARK(BM_ServerStudyListInterval)->Arg(1)->Arg(30)->Arg(365)->Arg(1826)->Unit(benchmark::kMillisecond);

void BM_EmbeddedStudyListInterval(benchmark::State& state) {
    ServedCatalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no server");
    StudyList(state, *cat.local);
}
BENCHMARK(BM_EmbeddedStudyListInterval)->Arg(1)->Arg(30)->Arg(365)->Arg(1826)->Unit(benchmark::kMillisecond);

// The query and its transfer alone, without making the list texts.
void BM_ServerStudyListIntervalQueryOnly(benchmark::State& state) {
    ServedCatalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no server");
    const QDate start = IntervalStart(state.range(0));
    const Statement st = MakeStatement(Sql::StudyListInterval, {start, start.addDays(state.range(0) - 1)});
    qsizetype n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = cat.client->QueryStudy(st).rows.size());
    state.counters["studies"] = static_cast<double>(n);
}
BENCHMARK(BM_ServerStudyListIntervalQueryOnly)->Arg(30)->Arg(365)->Arg(1826)->Unit(benchmark::kMillisecond);

// Each benchmark thread is one workstation with its own connection.
// range(0): days in the list's interval (a day's list is what a workstation asks for most).
void BM_ServerStudyListClients(benchmark::State& state) {
    ServedCatalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no server");
    ServerBackend client(QStringLiteral("127.0.0.1"), cat.port);
    const QDate start(2021, 6, 1);
    const Statement st = MakeStatement(Sql::StudyListInterval, {start, start.addDays(state.range(0) - 1)});
    const double before = ServerCpuMs(cat.server);
    for (auto _ : state) benchmark::DoNotOptimize(client.QueryStudy(st).rows.size());
    state.SetItemsProcessed(state.iterations());
    // The server's CPU per list (all clients' lists over all their time): what concurrency
    // adds to each list's own work.
    if (state.thread_index() == 0)
        state.counters["server_cpu_ms_per_list"] = benchmark::Counter(
            (ServerCpuMs(cat.server) - before) / double(state.iterations() * state.threads()));
}
BENCHMARK(BM_ServerStudyListClients)->Arg(1)->Arg(30)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ServerNewDatasetIdClients(benchmark::State& state) {
    ServedCatalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no server");
    ServerBackend client(QStringLiteral("127.0.0.1"), cat.port);
    for (auto _ : state) benchmark::DoNotOptimize(client.GetNewDatasetFilename());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerNewDatasetIdClients)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What this machine gives 8 threads against 1 for work like the database engine's sorts:
// 4 MB mapped fresh, written and unmapped, with nothing shared between the threads. The
// engine maps its sort space this way, so the study lists above cannot scale past this.
void BM_MachineFreshMemoryThreads(benchmark::State& state) {
    constexpr size_t kBytes = 4u << 20;
    int fill = 0;
    for (auto _ : state) {
        void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return state.SkipWithError("mmap failed");
        std::memset(p, ++fill, kBytes);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        munmap(p, kBytes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MachineFreshMemoryThreads)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reply codec alone on a year's study list (20 000 rows shaped as the catalogue's):
// the server's encoding and the client's decoding, per list.
ResultSet YearOfStudies() {
    ResultSet rs;
    rs.columns = QStringList{QStringLiteral("Study ID"), QStringLiteral("Study name"), QStringLiteral("Date"),
                             QStringLiteral("Time"), QStringLiteral("Patient ID"), QStringLiteral("Patient name"),
                             QStringLiteral("Birthday"), QStringLiteral("Sex")};
    for (int i = 0; i < 20000; ++i)
        rs.rows.append(QVariantList{QStringLiteral("ST%1").arg(i, 8, 10, QLatin1Char('0')), QStringLiteral("Renography"),
                                    QDate(2021, 6, 1).addDays(i % 365), QStringLiteral("08:15"),
                                    QStringLiteral("P%1").arg(i * 31, 7, 10, QLatin1Char('0')),
                                    QStringLiteral("Patient %1").arg(i), QDate(1930 + i % 80, 1 + i % 12, 1 + i % 28),
                                    i % 2 ? QStringLiteral("F") : QStringLiteral("M")});
    return rs;
}

void BM_WireEncodeStudyList(benchmark::State& state) {
    const ResultSet rs = YearOfStudies();
    for (auto _ : state) benchmark::DoNotOptimize(wire::EncodeResultSet(rs).size());
}
BENCHMARK(BM_WireEncodeStudyList)->Unit(benchmark::kMillisecond);

void BM_WireDecodeStudyList(benchmark::State& state) {
    const QByteArray body = wire::EncodeResultSet(YearOfStudies());
    QString error;
    for (auto _ : state) {
        ResultSet rs;
        benchmark::DoNotOptimize(wire::DecodeResultSet(body, &rs, &error));
    }
}
BENCHMARK(BM_WireDecodeStudyList)->Unit(benchmark::kMillisecond);

// One round trip that touches the database: a new Dataset ID.
void BM_ServerNewDatasetId(benchmark::State& state) {
    ServedCatalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no server");
    for (auto _ : state) benchmark::DoNotOptimize(cat.client->GetNewDatasetFilename());
}
BENCHMARK(BM_ServerNewDatasetId)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunCatalogueBenchmarks(argc, argv); }
