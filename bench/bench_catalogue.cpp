// The catalogue on the embedded database at a realistic size: by default 100 000 studies over
// five years (about 55 a day) and 50 000 datasets, one study holding 500 of them.
// Run: build-release/bench/bench_catalogue [--studies=N] [benchmark options]: N studies over the
// same five years (1000, 10000, 100000 as docs/benchmarks.md reports them); the datasets stay.
#include "benchutil.h"
#include "platform/messages.h"
#include "store/dataset.h"
#include "store/localbackend.h"
#include "store/statements.h"
#include "store/study.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>

using namespace scint;
using namespace scint::bench;

namespace {

// Times the interval, patient-pattern and per-study queries against one Firebird catalogue in a
// temporary directory. main first takes the study count out of the arguments, because the count
// must be final before the first benchmark asks for the catalogue and so builds it. The later
// benchmarks share that catalogue and only query it. Each one skips with an error when the setup
// failed, and reports its last result as a counter, so that a time can be read against the number
// of rows behind it.
int studies = kStudies;  // --studies=N
constexpr int kOtherDatasets = 49500;
constexpr int kStudyDatasets = 500;
const QString kBigStudy = QStringLiteral("BIGSTUDY");

// Members are destroyed in reverse order, so the backend goes before the directory that holds its
// database file.
struct Catalogue {
    QTemporaryDir dir;
    LocalBackend backend;
    bool ok = false;
};

// The dataset rows go in under one transaction and are committed at the end; any failure returns
// false before that commit.
bool Fill(FirebirdDb& db) {
    QSqlDatabase c = db.Connection();
    if (!c.transaction()) return false;
    if (!bench::InsertStudies(c, studies)) return false;
    QSqlQuery d(c);
    if (!d.prepare(StatementText(Sql::DatasetInsert))) return false;
    const QDateTime t(QDate(2024, 1, 1), QTime(12, 0));
    for (int i = 0; i < kOtherDatasets + kStudyDatasets; ++i) {
        const bool big = i < kStudyDatasets;
        // The date and the index padded to eight digits keep the ids unique and equally long:
        // index 7 gives 2024010100000007.
        const QString id = QStringLiteral("20240101%1").arg(i, 8, 10, QLatin1Char('0'));
        // Values bind by position, so these six calls must keep the order of the placeholders in
        // the statement.
        d.addBindValue(id);
        d.addBindValue(QStringLiteral("Dataset %1").arg(i));
        // Types cycle through 0 to 14, so the big study's 500 datasets hold 33 each of types 10
        // and 12.
        d.addBindValue(i % 15);
        d.addBindValue(id + QStringLiteral(".dat"));
        // The first 500 rows go to the big study and the rest wrap over the numbered ones: with
        // 1000 studies each gets 49 or 50, with 100 000 about half get none.
        d.addBindValue(big ? kBigStudy : QStringLiteral("ST%1").arg(i % studies, 8, 10, QLatin1Char('0')));
        d.addBindValue(t);
        if (!d.exec()) {
            std::fprintf(stderr, "%s\n", qPrintable(d.lastError().text()));
            return false;
        }
    }
    return c.commit();
}

// Held at namespace scope so that the callback in main can destroy it.
std::unique_ptr<Catalogue> theCatalogue;

Catalogue& TheCatalogue() {
    if (!theCatalogue) {
        theCatalogue = std::make_unique<Catalogue>();
        FirebirdConnection conn;
        conn.database = theCatalogue->dir.filePath(QStringLiteral("bench.fdb"));
        // Fill runs only if the open succeeded. The pointer is already set, so a failed setup is
        // remembered and not tried again by the next benchmark.
        theCatalogue->ok = theCatalogue->backend.Open(conn, QString(), true) && Fill(theCatalogue->backend.Db());
        if (!theCatalogue->ok) std::fprintf(stderr, "setup failed: %s\n", qPrintable(theCatalogue->backend.LastError()));
    }
    return *theCatalogue;
}

// range(0): days in the interval, starting mid-2021.
void BM_StudyCountInterval(benchmark::State& state) {
    // Fetched before the timed loop, so that building the database is not measured.
    Catalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no catalogue");
    Study s(cat.backend);
    s.StartDate = QDate(2021, 6, 1);
    // Minus one because the end date belongs to the interval: 30 days from 1 June end on 30 June,
    // and 1 day ends where it starts.
    s.EndDate = s.StartDate.addDays(state.range(0) - 1);
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = s.GetNbrStudies(QString()));
    state.counters["studies"] = n;
}
BENCHMARK(BM_StudyCountInterval)->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

void BM_StudyListInterval(benchmark::State& state) {
    Catalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no catalogue");
    Study s(cat.backend);
    s.StartDate = QDate(2021, 6, 1);
    s.EndDate = s.StartDate.addDays(state.range(0) - 1);
    int n = 0;
    for (auto _ : state) {
        // Fresh lists in every iteration, so that entries do not pile up across iterations.
        QStringList list, ids;
        benchmark::DoNotOptimize(n = s.GetStudyList(QString(), &list, &ids));
    }
    state.counters["studies"] = n;
}
BENCHMARK(BM_StudyListInterval)->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

// The query alone, without making the list texts.
void BM_StudyListIntervalQueryOnly(benchmark::State& state) {
    Catalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no catalogue");
    const QDate start(2021, 6, 1);
    // Built once outside the loop, which leaves only the query and its rows in the measured time.
    const Statement st = MakeStatement(Sql::StudyListInterval, {start, start.addDays(state.range(0) - 1)});
    qsizetype n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = cat.backend.QueryStudy(st).rows.size());
    state.counters["studies"] = static_cast<double>(n);
}
BENCHMARK(BM_StudyListIntervalQueryOnly)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

void BM_StudyListIntervalPatientPattern(benchmark::State& state) {
    Catalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no catalogue");
    Study s(cat.backend);
    s.StartDate = QDate(2021, 6, 1);
    s.EndDate = s.StartDate.addDays(state.range(0) - 1);
    int n = 0;
    for (auto _ : state) {
        QStringList list, ids;
        benchmark::DoNotOptimize(n = s.GetStudyList(QStringLiteral("p00"), &list, &ids));
    }
    state.counters["studies"] = n;
}
BENCHMARK(BM_StudyListIntervalPatientPattern)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

void BM_StudyCountAllYearsPatientPattern(benchmark::State& state) {
    Catalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no catalogue");
    Study s(cat.backend);
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = s.GetNbrStudies4(QStringLiteral("p00")));
    state.counters["studies"] = n;
}
BENCHMARK(BM_StudyCountAllYearsPatientPattern)->Unit(benchmark::kMillisecond);

void BM_DatasetCountOfStudy(benchmark::State& state) {
    Catalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no catalogue");
    // The argument is a switch, not a size: 0 passes an empty type list, 1 passes types 10 and 12.
    Dataset d(cat.backend, state.range(0) ? QList<int>{10, 12} : QList<int>{});
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = d.GetNbrDataset(kBigStudy));
    state.counters["datasets"] = n;
}
BENCHMARK(BM_DatasetCountOfStudy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DatasetListOfStudy(benchmark::State& state) {
    Catalogue& cat = TheCatalogue();
    if (!cat.ok) return state.SkipWithError("no catalogue");
    Dataset d(cat.backend);
    // Fill uses types 0 to 14, so 25 entries cover each type index.
    d.SetDatasetTypes(QStringList(25, QStringLiteral("Type")), QStringList(25, QStringLiteral("dat")));
    int n = 0;
    for (auto _ : state) {
        QStringList list, ids;
        benchmark::DoNotOptimize(n = d.GetDatasetList(kBigStudy, &list, &ids));
    }
    state.counters["datasets"] = n;
}
BENCHMARK(BM_DatasetListOfStudy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // --studies=N is ours; the rest go to the benchmark library.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (!a.startsWith("--studies=")) {
            // Compacts argv in place; kept never passes i, so no argument is overwritten before it
            // is read.
            argv[kept++] = argv[i];
            continue;
        }
        bool ok = false;
        studies = a.mid(10).toInt(&ok);
        // An empty, non-numeric or overflowing value clears ok. Zero must be refused too, since
        // Fill takes the index modulo this count.
        if (!ok || studies < 1) {
            std::fprintf(stderr, "--studies needs a positive number of studies\n");
            return 1;
        }
    }
    argc = kept;
    benchmark::AddCustomContext("studies", std::to_string(studies));
    return RunCatalogueBenchmarks(argc, argv, [] { theCatalogue.reset(); });
}
