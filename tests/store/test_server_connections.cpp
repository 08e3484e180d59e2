// scint-server's connections under a department's load: workstations that connect at the
// same moment (a morning start, a shift change, connections renewed together) are all
// answered at their first try.
#include "server_fixture.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "testutil.h"

namespace scint::test {
namespace {

// Many clients open their connection and send their first call at once. The server's queue
// of connections not yet taken must hold them all: a short one drops some of the handshakes,
// and those calls fail with no answer ("not reachable").
TEST(ScintServerConnections, ClientsConnectingAtOnceAreAllAnsweredAtTheFirstTry) {
    ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    constexpr int kClients = 200;
    std::vector<std::unique_ptr<ServerBackend>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(server.NewClient());

    std::mutex mutex;
    std::condition_variable go;
    int ready = 0;
    bool started = false;
    std::vector<QString> failures(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock lock(mutex);
                ++ready;
                go.notify_all();
                go.wait(lock, [&] { return started; });
            }
            const QString text = QStringLiteral("ping %1").arg(i);
            if (clients[size_t(i)]->EchoString(text) != text)
                failures[size_t(i)] = clients[size_t(i)]->LastError();
        });
    }
    {
        std::unique_lock lock(mutex);
        go.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return ready == kClients; });
        started = true;
    }
    go.notify_all();
    for (auto& t : threads) t.join();

    int failed = 0;
    QString first;
    for (const QString& f : failures) {
        if (f.isEmpty()) continue;
        if (++failed == 1) first = f;
    }
    EXPECT_EQ(failed, 0) << "first: " << first.toStdString();
}

}  // namespace
}  // namespace scint::test
