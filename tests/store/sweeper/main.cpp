// Another workstation's start-up clean-up, as a process of its own: the tests of a data folder
// that several workstations share run it while a save of the test process is under way.
//
//   scint-test-sweeper DATADIR local DATABASE COUNTER [taken|refused|serve]
//   scint-test-sweeper DATADIR server PORT [taken|refused|serve]
//
// Prints the clean-up's counts on one line: finished undone removed restored leftRunning
// leftOthers leftNoOwner waiting skipped, then its notes, tab-separated. With "serve" it sweeps
// once for every line read from its input ("taken" or "refused": the lock it runs with) and
// answers each with that line, until its input ends: one process for many clean-ups, as one
// workstation starting again and again.
#include "platform/files.h"
#include "store/dataset.h"
#include "store/localbackend.h"
#include "store/serverbackend.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using namespace scint;
    const QStringList args = app.arguments();
    if (args.size() < 4) return 2;
    const QString dataDir = args[1];
    std::unique_ptr<Backend> backend;
    int next = 0;
    if (args[2] == QLatin1String("local") && args.size() >= 5) {
        auto local = std::make_unique<LocalBackend>();
        FirebirdConnection c;
        c.database = args[3];
        if (!local->Open(c, args[4], false)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(args[3]));
            return 3;
        }
        backend = std::move(local);
        next = 5;
    } else if (args[2] == QLatin1String("server")) {
        backend = std::make_unique<ServerBackend>(QStringLiteral("127.0.0.1"), args[3].toInt());
        next = 4;
    } else {
        return 2;
    }
    auto setLock = [](const QString& mode) {
        if (mode == QLatin1String("taken")) SetLockBehaviourForTest(LockBehaviour::AlwaysTaken);
        else if (mode == QLatin1String("refused")) SetLockBehaviourForTest(LockBehaviour::AlwaysRefused);
        else SetLockBehaviourForTest(LockBehaviour::Real);
    };
    const QString mode = args.size() > next ? args[next] : QString();
    Dataset catalogue(*backend);
    catalogue.SetDataDir(dataDir);
    catalogue.SetDatasetTypes(
        {QStringLiteral("Static"), QStringLiteral("Dynamic"), QStringLiteral("Derived"), QStringLiteral("Gated"),
         QStringLiteral("Tomo"), QString(), QString(), QString(), QStringLiteral("GatedTomo"), QStringLiteral("RGB"),
         QStringLiteral("ROI"), QStringLiteral("Profile"), QStringLiteral("Curve"), QStringLiteral("Report"),
         QStringLiteral("Study header")},
        {QStringLiteral("sta"), QStringLiteral("dyn"), QStringLiteral("der"), QStringLiteral("gat"), QStringLiteral("tom"),
         QStringLiteral("x5"), QStringLiteral("x6"), QStringLiteral("x7"), QStringLiteral("gto"), QStringLiteral("rgb"),
         QStringLiteral("roi"), QStringLiteral("pro"), QStringLiteral("cur"), QStringLiteral("rep"), QStringLiteral("hdr")});
    auto sweep = [&] {
        const SweepResult r = catalogue.SweepUnfinishedFiles();
        std::printf("%d %d %d %d %d %d %d %d %d", r.finished, r.undone, r.removed, r.restored, r.leftRunning,
                    r.leftOthers, r.leftNoOwner, r.waiting, r.skipped);
        for (const QString& note : r.notes) std::printf("\t%s", qPrintable(note));
        std::printf("\n");
        std::fflush(stdout);
    };
    if (mode != QLatin1String("serve")) {
        setLock(mode);
        sweep();
        return 0;
    }
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        setLock(QString::fromLatin1(line).trimmed());
        sweep();
    }
    return 0;
}
