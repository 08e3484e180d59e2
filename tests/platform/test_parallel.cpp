// The parallel loop: every piece runs exactly once, on as many threads as asked, a loop
// inside a loop runs on its caller's thread, and nothing is left running when it returns.
#include "platform/parallel.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace scint;

TEST(ParallelFor, EveryPieceRunsOnceOnUpToTheThreadsAsked) {
    struct Case {
        int threads;
        int count;
    };
    for (const Case c : {Case{1, 50}, Case{4, 1}, Case{4, 3}, Case{4, 200}, Case{8, 1000}}) {
        SCOPED_TRACE(c.threads);
        SetParallelThreads(c.threads);
        std::vector<std::atomic<int>> runs(size_t(c.count));
        std::mutex m;
        std::set<std::thread::id> ids;
        ParallelFor(c.count, [&](int i) {
            runs[size_t(i)].fetch_add(1);
            // Long enough that the helpers get pieces too.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard<std::mutex> lock(m);
            ids.insert(std::this_thread::get_id());
        });
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
        EXPECT_LE(int(ids.size()), std::min(c.threads, c.count));
        if (c.threads == 1) {
            EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
        }
        if (c.count >= 200) {
            EXPECT_GT(ids.size(), 1u);
        }
    }
    SetParallelThreads(0);
    EXPECT_EQ(ParallelThreads(), std::max(QThread::idealThreadCount(), 1));
    ParallelFor(0, [](int) { ADD_FAILURE() << "no pieces, no calls"; });
}

TEST(ParallelFor, ALoopInsideALoopRunsOnItsCallersThread) {
    SetParallelThreads(4);
    std::atomic<int> inner{0}, wrong{0};
    ParallelFor(8, [&](int) {
        const auto outer = std::this_thread::get_id();
        ParallelFor(10, [&](int) {
            inner.fetch_add(1);
            if (std::this_thread::get_id() != outer) wrong.fetch_add(1);
        });
    });
    EXPECT_EQ(inner.load(), 80);
    EXPECT_EQ(wrong.load(), 0);
    SetParallelThreads(0);
}
