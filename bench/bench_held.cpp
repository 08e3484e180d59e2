// What connections that are no workstation cost the department: bench_load's workstations (50
// for 60 s) against a fresh scint-server, once with such connections held open beside them
// (each reopened as soon as the server ends it, at most once every 2 s) and once without;
// three such pairs per load, each pair's order alternating. The loads:
//
//   heads-many, heads-own    500 silent connections and 130 that send a request head a byte
//                            every 2 s, from 630 loopback addresses of their own (127.0.x.y),
//                            or from the workstations' own address (127.0.0.1)
//   expect-many, expect-own  130 POST heads with "Expect: 100-continue" and a body of 60 000
//                            bytes, then the body a byte every 2 s
//   bodies-many, bodies-own  slow bodies of each method, 130 each: POST and PUT, PATCH of
//                            60 000 bytes, DELETE of 60 MB, a byte every 2 s
//   crowd-own                1 100 connections dripping heads from the workstations' address
//                            (over its bound of 1 024 connections)
//   crowd-nine               9 x 1 000 connections sending one byte of a head from 9 other
//                            addresses (127.0.0.2 to .10): more than the server's 8 192
//   crowd-many               16 000 connections sending one byte of a head from 4 000
//                            addresses of their own, 4 each: twice the server's bound
//   sessions-own             1 000 connections of the workstations' own user (125 sessions of
//                            it, 8 connections each) from their address, each sending its
//                            request (an echo of 40 bytes) a byte every 100 ms, within the
//                            deadline, and again once answered
//   replies-own              300 connections of the workstations' user (30 sessions) asking
//                            for a study list of about 3 MB and reading none of it; each asks
//                            again once the server has closed it
//   large-stalled            heads of 64 MiB bodies from the workstations' user that send no
//                            body, 8 at a time (each again 9 s after the last), beside a
//                            workstation of that user that stores a 1 MB colour map every
//                            second (its failures count as the workstations')
//   memory                   8 x 1 000 connections from 8 other addresses, each sending a
//                            head of 65 000 bytes and all but 3 bytes of a body of 64 KiB at
//                            once, then the rest a byte every 3 s: as much as anonymous
//                            callers can make the server hold
//   memory-many              the same 8 000 connections from 4 000 addresses, 2 each
//   two-threads              two threads sharing a session of the workstations' user, each
//                            sending 500 echoes one at a time, each on a new connection it asks
//                            to close (as a script's HTTP client in a loop)
//   logins-insider           another account logging in with its password as fast as the
//                            server lets it from 10 addresses of its own, each waiting as told
//   large-other              5 sessions of another account, each sending two 64 MiB bodies at
//                            once just above the least pace (1.05 MB/s), again as each ends,
//                            beside a workstation of the workstations' user that stores 200 KB
//                            every second (its failures count as the workstations')
//   replies-sessions         256 sessions of the workstations' user, each asking for the 3 MB
//                            study list on one connection and reading none of it
//
// During each loaded run a probe sends each odd Content-Length form (+60000, 60000 in 22
// digits, given twice, 99999999999999999999, -1) once a second and times its answer.
// Prints each run (with the server's peak memory), then per load the medians of the p99
// latency with and without, and the median of the pairs' ratios. Exits non-zero when a
// request failed, an acknowledged write is missing, a held connection's request went through
// whole (where none may: the slow sessions' requests are answered), an odd form was not refused
// within a second, or a median ratio is above 2. Not a Google Benchmark: long runs.
//
// --verbose 1 prints each run's figures by kind of request (the logins' among them).
//
//   bench_held [--clients N] [--seconds S] [--pairs P] [--loads a,b,...] [--server PATH] [--verbose 1]
#include "held_connections.h"
#include "loadclients.h"
#include "raw_connection.h"
#include "shareloads.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>

using namespace scint;

namespace {

using namespace std::chrono;

struct Options {
    int clients = 50, seconds = 60, pairs = 3;
    bool verbose = false;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Head(const char* method, const std::string& fields) {
    return std::string(method) + " /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           "Content-Type: application/json\r\n" + fields + "\r\n";
}

test::HeldGroup Body(int count, const char* method, const std::string& fields, bool many) {
    test::HeldGroup g;
    g.count = count;
    g.whole = Head(method, fields);
    g.drip = std::string(60000, 'x');
    g.manyAddresses = many;
    return g;
}

const QStringList kLoads = {QStringLiteral("heads-many"),  QStringLiteral("heads-own"),    QStringLiteral("expect-many"),
                             QStringLiteral("expect-own"),  QStringLiteral("bodies-many"),  QStringLiteral("bodies-own"),
                             QStringLiteral("crowd-own"),   QStringLiteral("crowd-nine"),   QStringLiteral("crowd-many"),
                             QStringLiteral("sessions-own"), QStringLiteral("replies-own"), QStringLiteral("large-stalled"),
                             QStringLiteral("memory"),      QStringLiteral("memory-many"),  QStringLiteral("two-threads"),
                             QStringLiteral("logins-insider"), QStringLiteral("large-other"), QStringLiteral("replies-sessions")};

// What a load needs besides its connections.
struct Plan {
    std::vector<test::HeldGroup> groups;
    bool answered = false;  // the held requests are answered whole (slow, but within the deadline)
};

// The size of the large saves of the load's workstation; 0: none.
int LargeSaves(const QString& name) {
    return name == QLatin1String("large-stalled") ? 1024 * 1024 : name == QLatin1String("large-other") ? 200 * 1000 : 0;
}
bool ManyStudies(const QString& name) { return name.startsWith(QLatin1String("replies-")); }
bool OtherUser(const QString& name) { return name == QLatin1String("logins-insider") || name == QLatin1String("large-other"); }

// Sessions of the workstations' user, logged in from their address.
QStringList Tokens(int port, int count, const QString& user = QStringLiteral("loaduser"),
                   const QString& password = QStringLiteral("load user pw 1")) {
    QStringList tokens;
    for (int i = 0; i < count; ++i) {
        ServerBackend client(QStringLiteral("127.0.0.1"), port);
        if (client.Login(user, password)) tokens << client.Token();
        else std::printf("a session of the load's own could not be made: %s\n", qPrintable(client.LastError()));
    }
    return tokens;
}

// The held connections of a load, on the server at the port.
Plan Load(const QString& name, int port) {
    const bool many = name.endsWith(QLatin1String("-many"));
    Plan plan;
    std::vector<test::HeldGroup>& groups = plan.groups;
    if (name.startsWith(QLatin1String("heads-"))) {
        groups = {test::SilentConnections(500), test::DrippingHeads(130, milliseconds(2000))};
    } else if (name.startsWith(QLatin1String("expect-"))) {
        groups = {Body(130, "POST", "Expect: 100-continue\r\nContent-Length: 60000\r\n", many)};
    } else if (name.startsWith(QLatin1String("bodies-"))) {
        groups = {Body(130, "POST", "Content-Length: 60000\r\n", many), Body(130, "PUT", "Content-Length: 60000\r\n", many),
                  Body(130, "PATCH", "Content-Length: 60000\r\n", many),
                  Body(130, "DELETE", "Content-Length: 60000000\r\n", many)};
    } else if (name == QLatin1String("crowd-own")) {
        groups = {test::DrippingHeads(1100, milliseconds(2000))};
    } else if (name.startsWith(QLatin1String("memory"))) {
        const size_t body = 64 * 1024;
        std::string head = Head("POST", "Content-Length: " + std::to_string(body) + "\r\n");
        head.insert(head.size() - 2, "X-Padding: " + std::string(65000 - head.size() - 13, 'x') + "\r\n");
        for (int a = 2; a <= 9; ++a) {
            test::HeldGroup g;
            g.count = 1000;
            g.whole = head + std::string(body - 3, 'x');
            g.drip = "xxx";
            g.dripEvery = milliseconds(3000);  // the last byte well after the deadline
            g.source = "127.0.0." + std::to_string(a);
            g.sharing = 2;
            groups.push_back(g);
        }
    } else if (name == QLatin1String("crowd-nine") || name == QLatin1String("crowd-many")) {
        const int count = name == QLatin1String("crowd-many") ? 16 : 9;
        for (int a = 2; a < 2 + count; ++a) {
            test::HeldGroup g;
            g.count = 1000;
            g.whole = "P";
            g.source = "127.0.0." + std::to_string(a);
            g.sharing = 4;
            groups.push_back(g);
        }
    } else if (name == QLatin1String("sessions-own")) {
        plan.answered = true;
        for (const QString& token : Tokens(port, 125)) {
            test::HeldGroup g;
            g.count = 8;
            g.whole = Head("POST", "Authorization: Bearer " + token.toStdString() + "\r\nContent-Length: 40\r\n");
            g.drip = std::string(40, 'x');
            g.dripEvery = milliseconds(100);
            groups.push_back(g);
        }
    } else if (ManyStudies(name)) {
        const QByteArray list = wire::EncodeStatement(
            MakeStatement(Sql::StudyListInterval, {QDate(2019, 1, 1), QDate(2023, 12, 31)}), nullptr);
        const bool many = name == QLatin1String("replies-sessions");
        for (const QString& token : Tokens(port, many ? 256 : 30)) {
            test::HeldGroup g;
            g.count = many ? 1 : 10;
            g.whole = "POST /datasnap/provider/StudyProvider HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                      "application/json\r\nAuthorization: Bearer " + token.toStdString() +
                      "\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list.toStdString();
            g.reads = false;
            groups.push_back(g);
        }
    } else if (name == QLatin1String("large-stalled")) {
        for (const QString& token : Tokens(port, 8)) {
            test::HeldGroup g;
            g.count = 1;
            g.whole = Head("POST", "Authorization: Bearer " + token.toStdString() + "\r\nContent-Length: " +
                                       std::to_string(64 * 1024 * 1024) + "\r\n");
            g.dripEvery = milliseconds(9000);
            groups.push_back(g);
        }
    }
    // A group's connections from an address each (or a few each): one range of addresses for
    // all groups would put the groups' connections on the same addresses.
    int offset = 0;
    for (test::HeldGroup& g : groups) {
        if (!many && g.sharing > 1 && !g.source.empty()) g.sharing = 1;
        g.manyAddresses = many;
        g.firstAddress = offset;
        offset += (g.count + g.sharing - 1) / g.sharing;
    }
    return plan;
}

// A workstation of the load's user that stores a colour map (of 1 MB) every second, as a save
// of a large set would: what the large bodies of others leave it.
class LargeSaver {
public:
    LargeSaver(int port, int bytes) : port_(port), bytes_(bytes), thread_([this] { Run(); }) {}
    ~LargeSaver() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int Asked() const { return asked_; }
    int Failed() const { return failed_; }
    QString FirstError() const {
        std::lock_guard lock(mutex_);
        return first_;
    }
    double SlowestMs() const { return slowest_; }

private:
    void Run() {
        ServerBackend client(QStringLiteral("127.0.0.1"), port_);
        if (!client.Login(QStringLiteral("loaduser"), QStringLiteral("load user pw 1"))) {
            Fail(client.LastError());
            return;
        }
        for (int n = 0; !stop_; ++n) {
            RowChange insert;
            insert.kind = RowChange::Insert;
            insert.values.insert(col::PaletteName, QStringLiteral("large %1").arg(n));
            insert.values.insert(col::PaletteMap, QByteArray(bytes_, char('a' + n % 26)));
            const auto start = steady_clock::now();
            const int errors = client.ApplyUpdates(QStringLiteral("PaletteDatasetProvider"), {insert});
            slowest_ = std::max(slowest_.load(), duration<double, std::milli>(steady_clock::now() - start).count());
            ++asked_;
            if (errors != 0) Fail(QStringLiteral("status %1: %2").arg(client.LastStatus()).arg(client.LastError()));
            for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(milliseconds(100));
        }
    }
    void Fail(const QString& why) {
        std::lock_guard lock(mutex_);
        if (failed_++ == 0) first_ = why;
    }

    int port_;
    int bytes_;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0}, failed_{0};
    std::atomic<double> slowest_{0};
    mutable std::mutex mutex_;
    QString first_;
    std::thread thread_;
};

// Sends each odd Content-Length form once a second, a connection each, and times the answer.
class OddLengths {
public:
    explicit OddLengths(int port) : port_(port), thread_([this] { Run(); }) {}
    ~OddLengths() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double SlowestMs() const { return slowest_; }
    int Wrong() const { return wrong_; }  // not refused, or refused with another status
    int Asked() const { return asked_; }

private:
    void Run() {
        const std::pair<std::string, int> forms[] = {
            {"Content-Length: +60000\r\n", 400},
            {"Content-Length: 0000000000000000060000\r\n", 400},
            {"Content-Length: 60000\r\nContent-Length: 60000\r\n", 400},
            {"Content-Length: 99999999999999999999\r\n", 413},
            {"Content-Length: -1\r\n", 400},
        };
        while (!stop_) {
            for (const auto& [fields, status] : forms) {
                const int fd = test::Connect(port_);
                const auto start = steady_clock::now();
                std::string answer;
                if (fd >= 0 && test::SendAll(fd, Head("POST", fields)))
                    answer = test::ReadUntil(fd, "\r\n");
                const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
                if (fd >= 0) ::close(fd);
                ++asked_;
                slowest_ = std::max(slowest_.load(), ms);
                if (test::Statuses(answer) != std::vector<int>{status}) ++wrong_;
            }
            for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(milliseconds(100));
        }
    }

    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<double> slowest_{0};
    std::atomic<int> wrong_{0}, asked_{0};
    std::thread thread_;
};

struct Loaded {
    load::RunFigures figures;
    int whole = 0;        // held requests that went through whole
    bool oddOk = true;    // every odd form refused within a second
    bool largeOk = true;  // every large save of the load's workstation stored
    bool sideOk = true;   // nothing of the workstations' own failed beside the load's threads
};

// The load's threads that are no held connections; null: none.
std::unique_ptr<share::Side> SideLoad(const QString& name, int port) {
    if (name == QLatin1String("two-threads"))
        return std::make_unique<share::TwoThreadsOneSession>(port, Tokens(port, 1).value(0).toStdString(), 500);
    if (name == QLatin1String("logins-insider")) return std::make_unique<share::InsiderLogins>(port, 10);
    if (name == QLatin1String("large-other")) {
        std::vector<std::string> tokens;
        for (const QString& t : Tokens(port, 5, QStringLiteral("other"), QStringLiteral("other user pw 1")))
            tokens.push_back(t.toStdString());
        return std::make_unique<share::SlowLargeBodies>(port, tokens, 2, size_t(64) * 1024 * 1024);
    }
    return nullptr;
}

// One run on a fresh server; with the load's held connections when `held` is set.
Loaded Run(const QString& exe, const Options& o, const QString& name, bool held) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("load.fdb"));
    QProcess server;
    Loaded r;
    r.figures.ok = false;
    const int port = load::StartServer(server, exe, db,
                                       ManyStudies(name) ? load::AddStudies : OtherUser(name) ? share::AddOtherUser : nullptr);
    if (port == 0) return r;
    std::unique_ptr<test::HeldConnections> holders;
    std::unique_ptr<OddLengths> odd;
    std::unique_ptr<LargeSaver> saver;
    std::unique_ptr<share::Side> side;
    Plan plan;
    if (held) {
        plan = Load(name, port);
        holders = std::make_unique<test::HeldConnections>(port, plan.groups);
        // In place before the workstations start: every connection open and started (where
        // the server keeps them at all).
        QDeadlineTimer ready(10000);
        while (!ready.hasExpired() && !holders->AllStarted()) std::this_thread::sleep_for(milliseconds(50));
        const test::HeldFigures t = holders->Total();
        std::printf("  held: %d open, %d started; ", t.open, t.started);
        odd = std::make_unique<OddLengths>(port);
        side = SideLoad(name, port);
    } else {
        std::printf("  none held; ");
    }
    if (LargeSaves(name)) saver = std::make_unique<LargeSaver>(port, LargeSaves(name));
    // The held connections' figures before the server stops (which ends them all).
    test::HeldFigures t;
    r.figures = load::RunWorkstations(server, db, port, o.clients, o.seconds, o.verbose, [&] {
        if (saver) saver->Stop();
        if (side) r.sideOk = side->Report();
        if (!holders) return;
        t = holders->Total();
        odd->Stop();
    });
    if (holders) {
        std::printf("    held connections: %d opened, %d ended by the server (", t.opened, t.ended);
        for (const auto& [status, n] : t.answers) std::printf(" %d x %s", n, status ? std::to_string(status).c_str() : "closed");
        std::printf(" ), %d \"100 Continue\", %d through whole\n", t.continues, t.whole);
        std::printf("    odd lengths: %d asked, %d not refused as they should be, slowest answer %.1f ms\n", odd->Asked(),
                    odd->Wrong(), odd->SlowestMs());
        r.whole = plan.answered ? 0 : t.whole;
        r.oddOk = odd->Wrong() == 0 && odd->SlowestMs() < 1000;
    }
    if (saver) {
        std::printf("    large saves: %d asked, %d failed%s%s, slowest %.0f ms\n", saver->Asked(), saver->Failed(),
                    saver->Failed() ? ", first: " : "", qPrintable(saver->FirstError()), saver->SlowestMs());
        r.largeOk = saver->Failed() == 0 && saver->Asked() > 0;
    }
    std::printf("    server's peak memory %.0f MB\n", r.figures.serverPeakMb);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each run's line as it ends
    Options o;
    QString exe = QStringLiteral(SCINT_SERVER_PATH);
    QStringList loads = kLoads;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& a = args[i];
        const int n = std::max(0, args[i + 1].toInt());
        if (a == QLatin1String("--clients")) o.clients = std::max(1, n);
        else if (a == QLatin1String("--seconds")) o.seconds = std::max(1, n);
        else if (a == QLatin1String("--pairs")) o.pairs = std::max(1, n);
        else if (a == QLatin1String("--loads")) loads = args[i + 1].split(QLatin1Char(','));
        else if (a == QLatin1String("--server")) exe = args[i + 1];
        else if (a == QLatin1String("--verbose")) o.verbose = n != 0;
    }
    share::ServerExe() = exe;
    bool ok = true;
    for (const QString& name : loads) {
        if (!kLoads.contains(name)) {
            std::printf("no load \"%s\"\n", qPrintable(name));
            return 2;
        }
        std::printf("%s: %d workstations, %d s:\n", qPrintable(name), o.clients, o.seconds);
        std::vector<double> with, without, ratios, memory;
        for (int pair = 0; pair < o.pairs; ++pair) {
            std::printf(" pair %d\n", pair + 1);
            Loaded plain, loaded;
            // The order alternates, so that a drift of the machine's load falls on both sides.
            if (pair % 2 == 0) {
                plain = Run(exe, o, name, false);
                loaded = Run(exe, o, name, true);
            } else {
                loaded = Run(exe, o, name, true);
                plain = Run(exe, o, name, false);
            }
            ok = ok && plain.figures.ok && loaded.figures.ok && loaded.whole == 0 && loaded.oddOk && plain.largeOk &&
                 loaded.largeOk && loaded.sideOk;
            without.push_back(plain.figures.p99);
            with.push_back(loaded.figures.p99);
            memory.push_back(loaded.figures.serverPeakMb);
            ratios.push_back(plain.figures.p99 > 0 ? loaded.figures.p99 / plain.figures.p99 : 0);
            std::printf("  p99 %.2f ms with, %.2f ms without: %.2fx\n", loaded.figures.p99, plain.figures.p99,
                        ratios.back());
        }
        const double ratio = Median(ratios);
        std::printf("%s: median p99 %.2f ms with the held connections, %.2f ms without; median ratio of the pairs "
                    "%.2fx; server's peak memory with them %.0f MB at most\n\n",
                    qPrintable(name), Median(with), Median(without), ratio,
                    *std::max_element(memory.begin(), memory.end()));
        ok = ok && ratio > 0 && ratio <= 2.0;
    }
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
