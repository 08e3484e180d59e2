// What a few hundred slow or idle connections cost the department: bench_load's workstations
// (50 for 60 s) against a fresh scint-server, once with 500 silent connections and 130 that
// send a request head one byte every 2 s held open beside them (each reopened at once when the
// server closes it), and once without; three such pairs, each pair's order alternating. The
// held connections come from 630 loopback addresses of their own (127.0.x.y), and then, in a
// second set of pairs, from the workstations' own address (127.0.0.1): a bound of connections
// per address alone cannot pass both. Prints each run, then the medians of the p99 latency with
// and without, and the median of the pairs' ratios. Exits non-zero when a request failed, an
// acknowledged write is missing, a dripping head went through whole, or a median ratio is
// above 2. Not a Google Benchmark: long runs.
//
//   bench_held [--clients N] [--seconds S] [--pairs P] [--silent N] [--dripping N]
//              [--from many|own|both] [--server PATH]
#include "held_connections.h"
#include "loadclients.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>

using namespace scint;

namespace {

struct Options {
    int clients = 50, seconds = 60, pairs = 3;
    test::HeldOptions held;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One run on a fresh server; with held connections when `held` is given. *wholeHeads counts
// the dripping heads that went through whole.
load::RunFigures Run(const QString& exe, const Options& o, const test::HeldOptions* held, int* wholeHeads) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("load.fdb"));
    QProcess server;
    const int port = load::StartServer(server, exe, db);
    if (port == 0) return {};
    std::unique_ptr<test::HeldConnections> holders;
    if (held) {
        holders = std::make_unique<test::HeldConnections>(port, *held);
        // In place before the workstations start: every connection open, every dripping one
        // started on its head.
        QDeadlineTimer ready(60000);
        while (!ready.hasExpired() &&
               (holders->Open() < held->silent + held->dripping || holders->Dripping() < held->dripping))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::printf("  held: %d open, %d dripping; ", holders->Open(), holders->Dripping());
    } else {
        std::printf("  none held; ");
    }
    const load::RunFigures f = load::RunWorkstations(server, db, port, o.clients, o.seconds, false);
    if (holders) {
        std::printf("    held connections closed by the server meanwhile: %d silent, %d dripping cut off, %d heads "
                    "through whole\n",
                    holders->SilentClosed(), holders->Cut(), holders->Whole());
        *wholeHeads += holders->Whole();
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each run's line as it ends
    Options o;
    o.held.silent = 500;
    o.held.dripping = 130;
    o.held.dripEvery = std::chrono::milliseconds(2000);
    QString exe = QStringLiteral(SCINT_SERVER_PATH), from = QStringLiteral("both");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& a = args[i];
        const int n = std::max(0, args[i + 1].toInt());
        if (a == QLatin1String("--clients")) o.clients = std::max(1, n);
        else if (a == QLatin1String("--seconds")) o.seconds = std::max(1, n);
        else if (a == QLatin1String("--pairs")) o.pairs = std::max(1, n);
        else if (a == QLatin1String("--silent")) o.held.silent = n;
        else if (a == QLatin1String("--dripping")) o.held.dripping = n;
        else if (a == QLatin1String("--from")) from = args[i + 1];
        else if (a == QLatin1String("--server")) exe = args[i + 1];
    }
    bool ok = true;
    int wholeHeads = 0;
    for (const bool many : {true, false}) {
        if (from != QLatin1String("both") && (from == QLatin1String("many")) != many) continue;
        test::HeldOptions held = o.held;
        held.manyAddresses = many;
        std::printf("%d silent and %d dripping connections (a byte every %lld ms) from %s; %d workstations, %d s:\n",
                    held.silent, held.dripping, qlonglong(held.dripEvery.count()),
                    many ? "an address each (127.0.x.y)" : "the workstations' own address", o.clients, o.seconds);
        std::vector<double> with, without, ratios;
        for (int pair = 0; pair < o.pairs; ++pair) {
            std::printf(" pair %d\n", pair + 1);
            load::RunFigures plain, loaded;
            // The order alternates, so that a drift of the machine's load falls on both sides.
            if (pair % 2 == 0) {
                plain = Run(exe, o, nullptr, &wholeHeads);
                loaded = Run(exe, o, &held, &wholeHeads);
            } else {
                loaded = Run(exe, o, &held, &wholeHeads);
                plain = Run(exe, o, nullptr, &wholeHeads);
            }
            ok = ok && plain.ok && loaded.ok;
            without.push_back(plain.p99);
            with.push_back(loaded.p99);
            ratios.push_back(plain.p99 > 0 ? loaded.p99 / plain.p99 : 0);
            std::printf("  p99 %.2f ms with, %.2f ms without: %.2fx\n", loaded.p99, plain.p99, ratios.back());
        }
        const double ratio = Median(ratios);
        std::printf("median p99 %.2f ms with the held connections, %.2f ms without; median ratio of the pairs %.2fx\n\n",
                    Median(with), Median(without), ratio);
        ok = ok && ratio > 0 && ratio <= 2.0;
    }
    ok = ok && wholeHeads == 0;
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
