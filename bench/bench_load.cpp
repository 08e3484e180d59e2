// A department's day, compressed: 50 workstations on keep-alive connections to one real
// scint-server (logins on) do a mix of what workstations do (log in, list studies, create a
// study with its datasets, take new dataset IDs, update rows) for 60 s. Prints requests per
// second and the 50th and 99th percentile latency of each kind, every failed request apart
// (how many of each kind, the first messages), then checks straight from the database that no
// dataset ID was issued twice and that every write the server acknowledged is there. Not a
// Google Benchmark: one long run. Exits non-zero when a request failed or an acknowledged
// write is missing. All workstations come from one address, as from behind a department's
// proxy.
//
//   bench_load [--clients N] [--seconds S] [--server PATH]
#include "loadclients.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace scint;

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
    const int port = load::StartServer(server, exe, db);
    if (port == 0) return 1;
    const load::RunFigures f = load::RunWorkstations(server, db, port, clients, seconds, true);
    std::printf("%s\n", f.ok ? "OK" : "FAILED");
    return f.ok ? 0 : 1;
}
