// The catalogue behaviour suite against scint-server: every case of test_catalogue.cpp, the
// catalogue reached over HTTP, the dataset files still written by the client.
#include "catalogue_suite.h"
#include "server_fixture.h"

namespace {

using namespace scint::cattest;

class ServerEnv : public CatalogueEnv {
public:
    ServerEnv() { QDir().mkpath(dataDir()); }
    scint::Backend& backend() override { return server.Client(); }
    scint::test::ScintServerProcess server;
};

std::unique_ptr<CatalogueEnv> MakeServer(QString* error) {
    auto e = std::make_unique<ServerEnv>();
    // The server opens a ready catalogue instead of creating one: much faster.
    CopyTemplateDatabase(e->server.DatabasePath());
    if (!e->server.Start({}, error)) return nullptr;
    return e;
}

INSTANTIATE_TEST_SUITE_P(Server, CatalogueTest, ::testing::Values(BackendKind{"server", MakeServer}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
