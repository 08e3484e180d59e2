// The protocol store end to end: a recording saved through the engine, listed, replayed,
// exported, imported, related to a study kind and deleted, on a real catalogue database.
#include "catalogue_fixture.h"
#ifdef SCINT_PROTOCOL_SERVER_TESTS
#include "server_fixture.h"
#endif
#include "fakehost.h"

#include "platform/messages.h"
#include "protocol/protocolstore.h"
#include "protocol/protocoltext.h"
#include "store/localbackend.h"
#include "store/protocol.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace scint;
using namespace scint::test;

namespace {

// A back end with its own folder.
class StoreEnv {
public:
    // Environments are owned and deleted through a pointer to this base, which needs the virtual
    // destructor.
    virtual ~StoreEnv() = default;
    virtual Backend& backend() = 0;
    // As a base member the folder is built before the back end of a derived class and removed
    // after it, so the database files in it outlive their connection.
    QTemporaryDir dir;
};

class LocalStoreEnv : public StoreEnv {
public:
    // The counter file is written and closed before Open gets its path, so its contents are on
    // disk by then. The result goes to ok, because a constructor has no return value to report it
    // with.
    LocalStoreEnv() {
        const QString counter = dir.filePath(QStringLiteral("scint.did"));
        QFile f(counter);
        if (f.open(QIODevice::WriteOnly)) f.write("200001010000");
        f.close();
        ok = local.Open(cattest::FreshConnection(dir), counter, false);
    }
    Backend& backend() override { return local; }
    LocalBackend local;
    bool ok = false;
};

struct StoreKind {
    const char* name;
    // A null result means the back end cannot run here. The reason then goes to error and the test
    // is skipped, not failed.
    std::function<std::unique_ptr<StoreEnv>(QString* error)> make;
};
// Lets the test framework print the parameter by name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const StoreKind& k) { return os << k.name; }

// The window's create-protocol dialog, answered with a name: the row is created and the
// recording begins with its name line.
class StoreHost : public FakeHost {
public:
    StoreHost(ProtocolLibrary& library, Backend& backend) : FakeHost(library), backend_(backend) {}
    // The first call refuses to overwrite and gives 0 when the name is taken; the second one
    // overwrites. Any final result but 1 is a failure, and then no recording text is begun, so a
    // recording starts only once its row exists.
    CreateOutcome CreateProtocolDialog(QString* name) override {
        *name = createName;
        Protocol table(backend_);
        int r = table.CreateProtocol2(createName, 0);
        if (r == 0) r = table.CreateProtocol2(createName, 1);  // the user agreed to overwrite
        if (r != 1) return CreateOutcome::Failed;
        BeginRecordingText(createName);
        return CreateOutcome::Created;
    }

private:
    Backend& backend_;
};

class ProtocolStore : public ::testing::TestWithParam<StoreKind> {
protected:
    // The library and the host keep references to the back end, so the environment comes first. A
    // skip returns from here with both still null, which is harmless because the framework then
    // leaves out the test body.
    void SetUp() override {
        ResetProtocolState();
        QString error;
        env = GetParam().make(&error);
        if (!env) GTEST_SKIP() << error.toStdString();
        library = std::make_unique<StoreProtocolLibrary>(env->backend());
        host = std::make_unique<StoreHost>(*library, env->backend());
    }
    void TearDown() override { ResetProtocolState(); }

    // Members are destroyed in reverse order, so the host goes before the library and both go
    // before the back end they use. Keep this order.
    std::unique_ptr<StoreEnv> env;
    std::unique_ptr<StoreProtocolLibrary> library;
    std::unique_ptr<StoreHost> host;
    MessageCapture messages{true};
};

// Quotes, a semicolon and a double dash all mean something in SQL, so these names come through
// intact only if the store binds or escapes them.
const QString kName = QStringLiteral("Kidney \"left\" O'Brien");
const QString kCopy = QStringLiteral("Copy 'b'; --");

}  // namespace

// The stages build on each other: the replay needs the saved recording, the import needs the
// exported file, and the relation and the deletion need both protocols.
TEST_P(ProtocolStore, RecordListReplayExportImportRelateDelete) {
    Backend& backend = env->backend();
    ProtocolState& s = protocolstate();

    // Record and save.
    host->createName = kName;
    host->engine.CreateProtocol();
    ASSERT_EQ(s.protcreat, 1);
    {
        RecordedStep step(QStringLiteral("1100;Clear"));
        step.Commit();
    }
    {
        RecordedStep step(QStringLiteral("1001;Normal size"));
        RecordProtocolLine(QStringLiteral("Dynamic 'a' \"b\" æøå"));
        step.Commit();
    }
    {
        // This step leaves its scope without Commit, so neither of its two lines may turn up in
        // the saved text.
        RecordedStep step(QStringLiteral("1009;Create ROI"));
        RecordProtocolLine(QStringLiteral("cancelled"));
    }
    host->engine.EndProtocol(QStringLiteral("End"));
    ASSERT_EQ(s.protcreat, 0);
    ASSERT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(QLatin1Char('\n')).toStdString();

    // The stored form is the name line, the committed steps and the end line built from "End",
    // each closed by CR LF. The three Danish letters take one byte each, as in Windows-1252, not
    // two as in UTF-8.
    const QByteArray expected(";Kidney \"left\" O'Brien\r\n1100;Clear\r\n1001;Normal size\r\n"
                              "Dynamic 'a' \"b\" \xE6\xF8\xE5\r\n0;End\r\n");
    {
        Protocol table(backend);
        EXPECT_EQ(table.GetProtocolBytes(kName), expected);
        QStringList items, names;
        ASSERT_EQ(table.GetProtocolList(&items, &names), 1);
        EXPECT_EQ(names, QStringList{kName});
        EXPECT_TRUE(items.value(0).startsWith(kName + QLatin1Char('\t')));
        // Creating it again with overwrite keeps the text.
        EXPECT_EQ(table.CreateProtocol2(kName, 0), 0);
        EXPECT_EQ(table.CreateProtocol2(kName, 1), 1);
    }
    // A fresh table object reads the row again, so the comparison is with what the database holds
    // after the overwrite.
    EXPECT_EQ(Protocol(backend).GetProtocolBytes(kName), expected);

    // Replay from the store.
    QString readName;
    // Step 1001 was recorded with one line of its own, which the handler has to read back; 1100
    // has none. EndFunction reports the step as finished before the handler returns, so Run can go
    // on to the next one.
    host->handler = [&](int code, int) {
        if (code == 1001) ReadProtocolText(&readName);
        host->EndFunction();
        return StepDispatch::Started;
    };
    host->engine.StartProtocol(kName);
    host->Run();
    // The end line with code 0 is not dispatched as a step. Its caption appears as the status text
    // instead.
    EXPECT_EQ(host->Codes(), (QList<int>{1100, 1001}));
    EXPECT_EQ(readName, QStringLiteral("Dynamic 'a' \"b\" æøå"));
    EXPECT_EQ(host->status, QStringLiteral("End"));

    // Export, then import the file under another name.
    const QString file = env->dir.filePath(QStringLiteral("export.txt"));
    ASSERT_TRUE(Protocol(backend).ExportProtocol(kName, file));
    EXPECT_EQ(ReadProtocolFile(file).value_or(QByteArray()), expected);
    ASSERT_TRUE(Protocol(backend).ImportProtocol(kCopy, file, 1));
    {
        Protocol table(backend);
        EXPECT_EQ(table.GetProtocolBytes(kCopy), expected);
        // Only the last part of the path is checked, which has to be eight digits, a dot and one
        // digit.
        const QString legacy = QFileInfo(table.GetProtocolFilename(kCopy, QStringLiteral("/srv/protocol"))).fileName();
        EXPECT_TRUE(IsLegacyProtocolFileName(legacy)) << legacy.toStdString();
        EXPECT_EQ(library->ProtocolNames().size(), 2);
    }

    // Relate both to a study kind, with a gap after the second.
    {
        StudyProtocols rel(backend);
        rel.Protocol[0] = kName;
        rel.Protocol[1] = kCopy;
        // Slot 2 stays empty. The offered list ends at the first empty slot, so this name is
        // stored but must not be offered.
        rel.Protocol[3] = QStringLiteral("after the gap");
        ASSERT_TRUE(rel.CreateStudyProtocols(QStringLiteral("Renography O'Neil")));
    }
    StudyProtocols rel(backend);
    ASSERT_EQ(rel.GetStudyProtocols(QStringLiteral("Renography O'Neil")), 1);
    EXPECT_EQ(rel.OfferedProtocols(), (QStringList{kName, kCopy}));

    // A "Run" item replays the related protocol.
    host->dispatched.clear();
    // Entry 1 is the imported copy. Its text is identical to the original, so the same two codes
    // are expected.
    host->engine.RunProtocol2(rel.OfferedProtocols().at(1));
    host->Run();
    EXPECT_EQ(host->Codes(), (QList<int>{1100, 1001}));

    // Delete.
    ASSERT_TRUE(Protocol(backend).DeleteProtocol(kName));
    EXPECT_EQ(library->ProtocolNames(), QStringList{kCopy});
    // Starting a deleted protocol must leave the replay off and name the missing protocol in a
    // message.
    host->engine.StartProtocol(kName);
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(messages.Messages().last(), QStringLiteral("Protocol %1 does not exist!").arg(kName));
}

// The row disappears between the start and the end of the recording, so the save has nothing to
// update. Recording mode must then stay on, because leaving it would cost the user the recorded
// steps.
TEST_P(ProtocolStore, SavingAProtocolThatWasDeletedMeanwhileKeepsTheRecording) {
    host->createName = QStringLiteral("Vanishing");
    host->engine.CreateProtocol();
    ASSERT_TRUE(Protocol(env->backend()).DeleteProtocol(QStringLiteral("Vanishing")));
    host->engine.EndProtocol(QStringLiteral("End"));
    EXPECT_EQ(protocolstate().protcreat, 1);
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Unable to save protocol Vanishing")});
}

namespace {
// On failure the error text is copied out before the environment, and the back end holding it, is
// destroyed on return.
std::unique_ptr<StoreEnv> MakeLocal(QString* error) {
    auto e = std::make_unique<LocalStoreEnv>();
    if (!e->ok) {
        *error = QStringLiteral("local catalogue not available: ") + e->local.LastError();
        return nullptr;
    }
    return e;
}
}  // namespace

// The generator makes the back end's name the suffix of each test name, so it may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Local, ProtocolStore, ::testing::Values(StoreKind{"local", MakeLocal}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef SCINT_PROTOCOL_SERVER_TESTS
namespace {
// Runs the same tests through a client of a separate server process. The server member is
// destroyed before the folder of the base class.
class ServerStoreEnv : public StoreEnv {
public:
    ScintServerProcess server;
    Backend& backend() override { return server.Client(); }
};
std::unique_ptr<StoreEnv> MakeServer(QString* error) {
    auto e = std::make_unique<ServerStoreEnv>();
    if (!e->server.Start({}, error)) return nullptr;
    return e;
}
}  // namespace

// The suite is the same as for the local back end, so both have to give identical results for
// every check above.
INSTANTIATE_TEST_SUITE_P(Server, ProtocolStore, ::testing::Values(StoreKind{"server", MakeServer}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif
