// The catalogue behaviour suite against scint-server: every case of test_catalogue.cpp, the
// catalogue reached over HTTP, the dataset files still written by the client. Once with the
// server on an embedded database file, once with it on a Firebird server process, as a
// department with many workstations runs it.
#include "catalogue_suite.h"
#include "server_fixture.h"

namespace {

using namespace scint::cattest;
using scint::test::FirebirdServerProcess;

class ServerEnv : public CatalogueEnv {
public:
    ServerEnv() { QDir().mkpath(dataDir()); }
    scint::Backend& backend() override { return server.Client(); }
    QStringList SweeperArguments() const override {
        return {QStringLiteral("server"), QString::number(server.Port())};
    }
    scint::FirebirdConnection DatabaseConnection() const override {
        scint::FirebirdConnection c;
        c.database = server.DatabasePath();
        for (const QString& pair : account) {
            if (pair.startsWith(QLatin1String("ISC_USER="))) c.user = pair.section(u'=', 1);
            if (pair.startsWith(QLatin1String("ISC_PASSWORD="))) c.password = pair.section(u'=', 1);
        }
        return c;
    }
    scint::test::ScintServerProcess server;
    QStringList account;  // of a Firebird server: ISC_USER and ISC_PASSWORD
};

std::unique_ptr<CatalogueEnv> MakeServer(QString* error) {
    auto e = std::make_unique<ServerEnv>();
    // The server opens a ready catalogue instead of creating one: much faster.
    CopyTemplateDatabase(e->server.DatabasePath());
    if (!e->server.Start({}, error)) return nullptr;
    return e;
}

// One Firebird server for the whole suite; each case gets its own database on it.
FirebirdServerProcess* SharedFirebird(QString* error) {
    static std::unique_ptr<FirebirdServerProcess> server;
    static QString startError;
    if (!server && startError.isEmpty()) {
        server = std::make_unique<FirebirdServerProcess>();
        if (!server->Start(&startError)) server.reset();
    }
    if (!server) *error = startError;
    return server.get();
}

std::unique_ptr<CatalogueEnv> MakeFirebirdServer(QString* error) {
    FirebirdServerProcess* firebird = SharedFirebird(error);
    if (!firebird) return nullptr;
    auto e = std::make_unique<ServerEnv>();
    static int counter = 0;
    const QString file = QStringLiteral("catalogue%1.fdb").arg(++counter);
    CopyTemplateDatabase(QDir(firebird->Folder()).filePath(file));
    scint::test::ServerStartOptions options;
    options.database = firebird->DatabaseName(file);
    options.environment = firebird->ClientEnvironment();
    e->account = options.environment;
    if (!e->server.Start(options, error)) return nullptr;
    return e;
}

INSTANTIATE_TEST_SUITE_P(Server, CatalogueTest,
                         ::testing::Values(BackendKind{"server", MakeServer},
                                           BackendKind{"firebirdserver", MakeFirebirdServer}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
