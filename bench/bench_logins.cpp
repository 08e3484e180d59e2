// Logins in bulk. Not a Google Benchmark: two runs, each printed with its figures.
//
// A department starting together: N workstations behind one address (all on 127.0.0.1)
// released within one second against a real scint-server, each logging in with its password
// as the workstation does (waiting as told, with the slot it was given). Prints when the last
// got in beside what the server's pace allows ((N - 256) / 32 s), the median and 99th
// percentile, how often one was refused, how many gave up, and the server's peak memory.
//
// A guesser with many addresses: the login throttle itself takes 10 000, 100 000 and
// 1 000 000 failed passwords, each from an address of its own and for a name of its own (both
// bounds reached), as fast as it can: the time of each run, per failure, and the memory the
// throttle holds afterwards.
//
//   bench_logins [--workstations N] [--server PATH]
#include "loadclients.h"
#include "loginthrottle.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <malloc.h>

using namespace scint;

namespace {

// "VmHWM" (peak) or "VmRSS" of a process, in MB; -1 when unreadable.
double ProcessMb(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

bool Wave(const QString& exe, int n) {
    QTemporaryDir dir;
    QProcess server;
    const int port = load::StartServer(server, exe, dir.filePath(QStringLiteral("logins.fdb")));
    if (port == 0) return false;
    std::vector<double> in(static_cast<size_t>(n), -1);
    std::vector<int> refused(static_cast<size_t>(n), 0);
    std::vector<QString> errors(static_cast<size_t>(n));
    std::vector<std::thread> threads;
    std::mt19937 random(42);
    std::uniform_int_distribution<int> within(0, 999);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < n; ++i) {
        const int startMs = within(random);
        threads.emplace_back([&, i, startMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(startMs));
            ServerBackend client(QStringLiteral("127.0.0.1"), port);
            client.SetReplyObserver([&, i](int status, const QByteArray&) { refused[size_t(i)] += status == 503; });
            if (client.Login(QStringLiteral("loaduser"), QStringLiteral("load user pw 1")))
                in[size_t(i)] = double(wall.elapsed()) / 1000;
            else
                errors[size_t(i)] = client.LastError();
        });
    }
    for (auto& t : threads) t.join();
    const double peak = ProcessMb(server.processId(), "VmHWM:");
    server.terminate();
    server.waitForFinished(30000);

    std::vector<double> times;
    for (double t : in)
        if (t >= 0) times.push_back(t);
    const int failed = n - int(times.size());
    const int mostRefused = *std::max_element(refused.begin(), refused.end());
    const int refusedTwice = int(std::count_if(refused.begin(), refused.end(), [](int r) { return r > 1; }));
    std::printf("%d workstations from one address released within 1 s: the last in after %.1f s (the pace allows "
                "%.1f s), median %.1f s, p99 %.1f s; %d failed; refused at most %d times each, %d refused twice or "
                "more; server peak memory %.0f MB\n",
                n, times.empty() ? 0 : *std::max_element(times.begin(), times.end()), std::max(0, n - 256) / 32.0,
                load::Percentile(times, 0.5), load::Percentile(times, 0.99), failed, mostRefused, refusedTwice, peak);
    for (int i = 0, shown = 0; i < n && shown < 5; ++i)
        if (!errors[size_t(i)].isEmpty() && ++shown) std::printf("  failed: %s\n", qPrintable(errors[size_t(i)]));
    return failed == 0;
}

void Failures() {
    for (int n : {10000, 100000, 1000000}) {
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        server::LoginThrottle throttle;
        char address[32];
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < n; ++i) {
            std::snprintf(address, sizeof address, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
            throttle.Failed(QStringLiteral("user%1").arg(i), address);
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const server::LoginThrottle::Counts c = throttle.Snapshot();
        const double mb = double(mallinfo2().uordblks - before) / (1024 * 1024);
        std::printf("%7d failed passwords from as many addresses and names: %.2f s, %.2f us each; %zu addresses and %zu names "
                    "remembered, %.1f MB held\n",
                    n, seconds, seconds * 1e6 / n, c.addresses, c.names, mb);
    }
}

// The pace at its bounds: as many addresses as it paces at once, each after a login, and as
// many turns promised as it holds.
void PaceAtItsBounds() {
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    const server::ThrottleLimits limits;
    server::LoginThrottle throttle(limits);
    char address[32];
    const auto now = server::LoginThrottle::Clock::now();
    for (size_t i = 0; i < limits.maxPaced; ++i) {
        std::snprintf(address, sizeof address, "10.%zu.%zu.%zu", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        throttle.Admit(address, {}, now);
    }
    for (size_t i = 0; throttle.Snapshot().turns < limits.maxTurns && i < limits.maxPaced; ++i) {
        std::snprintf(address, sizeof address, "10.%zu.%zu.%zu", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        for (int k = 0; k < 5000 && throttle.Snapshot().turns < limits.maxTurns; ++k) throttle.Admit(address, {}, now);
    }
    const server::LoginThrottle::Counts c = throttle.Snapshot();
    std::printf("the pace at its bounds: %zu addresses, %zu turns promised, %.1f MB held\n", c.paced, c.turns,
                double(mallinfo2().uordblks - before) / (1024 * 1024));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int workstations = 1000;
    QString exe = QStringLiteral(SCINT_SERVER_PATH);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--workstations")) workstations = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--server")) exe = args[i + 1];
    }
    Failures();
    PaceAtItsBounds();
    const bool ok = Wave(exe, workstations);
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
