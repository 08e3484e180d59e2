// scint-server's connections under a department's load: workstations that connect at the
// same moment (a morning start, a shift change, connections renewed together) are all
// answered at their first try, and a workstation that was idle for a while does not send its
// next call on a connection the server is closing.
#include "inprocess_server.h"
#include "server_fixture.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "testutil.h"

namespace scint::test {
namespace {

// Many clients open their connection and send their first call at once, while the server is
// too busy to take new connections (held stopped here, as a loaded machine holds it for a
// moment). The kernel keeps the connections the server has not taken yet in a queue, which
// must hold them all: the library's queue of five dropped the rest, and their calls failed
// with no answer ("not reachable").
TEST(ScintServerConnections, ClientsConnectingAtOnceToABusyServerAreAllAnsweredAtTheFirstTry) {
    ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    constexpr int kClients = 100;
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
        EXPECT_EQ(::kill(pid_t(server.Pid()), SIGSTOP), 0);
    }
    go.notify_all();
    // The clients connect and send while the server cannot take them.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ::kill(pid_t(server.Pid()), SIGCONT);
    for (auto& t : threads) t.join();

    int failed = 0;
    QString first;
    for (const QString& f : failures) {
        if (f.isEmpty()) continue;
        if (++failed == 1) first = f;
    }
    EXPECT_EQ(failed, 0) << "first: " << first.toStdString();
}

// A second server started by mistake on the port of a running one cannot listen there: with
// the port shared, the kernel gave it part of the connections, and a workstation's session
// was unknown to it ("Session ended; log in again") on every other call. The first one's port
// is taken again at once once it has stopped.
TEST(ScintServerConnections, ASecondServerCannotTakeThePortOfARunningOne) {
    MemoryStore store;
    int port = 0;
    {
        InProcessServer first(store, {});
        ASSERT_GT(first.Port(), 0);
        port = first.Port();
        server::CatalogueServer second(store, {});
        EXPECT_LE(second.Bind("127.0.0.1", port), 0);
        // The first still answers.
        auto client = first.NewClient();
        EXPECT_TRUE(client->OpenSession()) << client->LastError().toStdString();
    }
    server::CatalogueServer again(store, {});
    EXPECT_EQ(again.Bind("127.0.0.1", port), port);
}

// The server closes a kept-alive connection once it has been idle for the timeout it
// announces ("Keep-Alive: timeout=N"), and a request sent on it as it does so is lost
// unanswered. The client gives up a connection a second before that and opens a new one;
// one in steady use it keeps.
TEST(ServerBackendConnections, AConnectionNearTheServersKeepAliveTimeoutIsNotUsedAgain) {
    httplib::Server http;
    http.set_keep_alive_timeout(2);
    std::mutex mutex;
    std::vector<int> ports;  // the client's side of the connection of each request
    http.Post(R"(/datasnap/rest/TServerMethods1/EchoString)", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            ports.push_back(req.remote_port);
        }
        res.set_content(wire::MethodReply(QString::fromStdString(req.body)).toStdString(), "application/json");
    });
    const int port = http.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serve([&] { http.listen_after_bind(); });

    ServerBackend client(QStringLiteral("127.0.0.1"), port);
    QElapsedTimer gap;
    EXPECT_EQ(client.EchoString(QStringLiteral("one")).toStdString(), "one") << client.LastError().toStdString();
    gap.start();
    EXPECT_EQ(client.EchoString(QStringLiteral("two")).toStdString(), "two") << client.LastError().toStdString();
    const bool quick = gap.elapsed() < 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(client.EchoString(QStringLiteral("three")).toStdString(), "three") << client.LastError().toStdString();
    http.stop();
    serve.join();

    std::lock_guard lock(mutex);
    ASSERT_EQ(ports.size(), 3u);
    if (quick) {
        EXPECT_EQ(ports[1], ports[0]) << "a connection in steady use was given up";
    }
    EXPECT_NE(ports[2], ports[1]) << "a connection idle for most of the server's keep-alive timeout was used again";
}

}  // namespace
}  // namespace scint::test
