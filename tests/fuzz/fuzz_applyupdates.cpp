// libFuzzer entry for provider apply-updates as scint-server takes them from a client: the
// body is decoded into row changes and applied to each provider's table of an embedded
// catalogue (made once per run). Besides not crashing, a batch with a failed change must
// leave the table as it was.
#include "store/firebirddb.h"
#include "store/serverbackend.h"
#include "store/statements.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

using namespace scint;

namespace {

// Kept to the end of the process and never destroyed: Qt's registry of connections is gone
// by the time static objects would close this one.
FirebirdDb* Catalogue() {
    static QTemporaryDir* dir = new QTemporaryDir;
    static FirebirdDb* db = new FirebirdDb;
    static const bool opened = [] {
        FirebirdConnection c;
        c.database = dir->filePath(QStringLiteral("fuzz.fdb"));
        return db->Open(c, true);
    }();
    return opened ? db : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FirebirdDb* db = Catalogue();
    if (!db) __builtin_trap();
    static const QString providers[] = {kPaletteProvider, kProtocolProvider, kPredefROIProvider, kUsersProvider};
    const QString& provider = providers[data[0] % 4];
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QList<RowChange> changes;
    QString error;
    if (!wire::DecodeChanges(body, &changes, &error)) return 0;
    const ResultSet before = db->ReadProvider(provider);
    if (db->ApplyProviderChanges(provider, changes) > 0) {
        const ResultSet after = db->ReadProvider(provider);
        if (before.ok && after.ok && after.rows != before.rows) __builtin_trap();
    }
    return 0;
}
