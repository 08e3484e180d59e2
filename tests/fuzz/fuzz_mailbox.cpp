// libFuzzer entry for the mailbox import of a dataset file: the bytes become a file in the
// inbox that GetSCINTDataset takes into an embedded catalogue (made once per run), as the
// main window's auto-import does with whatever lands in the mailbox. Besides not crashing, a
// file taken in must be catalogued with a data file inside the data directory.
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/datasetimport.h"
#include "store/localbackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

using namespace scint;

namespace {

struct Site {
    QTemporaryDir dir;
    LocalBackend backend;
    DatasetImportContext ctx;
    bool ok = false;
    Site() {
        const QString data = dir.filePath(QStringLiteral("data"));
        QDir().mkpath(data);
        QFile counter(dir.filePath(QStringLiteral("scint.did")));
        if (!counter.open(QIODevice::WriteOnly) || counter.write("200001010000") < 0) return;
        counter.close();
        FirebirdConnection c;
        c.database = dir.filePath(QStringLiteral("fuzz.fdb"));
        if (!backend.Open(c, counter.fileName(), true)) return;
        ctx.backend = &backend;
        ctx.dataDir = data;
        ctx.datasetTypes = {QStringLiteral("Static"), QStringLiteral("Dynamic"), QStringLiteral("Derived"),
                            QStringLiteral("Gated"), QStringLiteral("Tomo")};
        ctx.datasetExt = {QStringLiteral("sta"), QStringLiteral("dyn"), QStringLiteral("der"), QStringLiteral("gat"),
                          QStringLiteral("tom")};
        ctx.status = [](const QString&) {};
        ctx.report = [](const QString&) {};
        ok = true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Never destroyed, for the reason fuzz_applyupdates gives.
    static Site& site = *new Site;
    if (!site.ok) __builtin_trap();
    const QString path = site.dir.filePath(QStringLiteral("inbox.dat"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    SetFiletypeInfo(QStringLiteral("SCINT403"));
    if (GetSCINTDataset(site.ctx, path) == kImportTaken) {
        // Whatever the file's blocks say, its copy lies in the data directory.
        const QStringList files = QDir(site.ctx.dataDir).entryList(QDir::Files);
        if (files.isEmpty()) __builtin_trap();
    }
    return 0;
}
