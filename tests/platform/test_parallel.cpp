// Parallel loops: every index done once whatever the thread count and size, short work and a
// single thread on the caller alone, loops inside loops, loops started from several threads
// at once.
#include "platform/parallel.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace scint {
namespace {

TEST(ParallelFor, EveryIndexOnceForAnyThreadCountAndSize) {
    struct Case {
        int64_t count;
        int64_t nanoseconds;
        int threads;
    };
    const Case cases[] = {
        {1, kParallelMinNanoseconds * 10, 8},  {2, kParallelMinNanoseconds * 10, 8},   {7, kParallelMinNanoseconds * 10, 8},
        {63, kParallelMinNanoseconds * 10, 8}, {64, kParallelMinNanoseconds * 10, 8},  {1000, kParallelMinNanoseconds * 10, 3},
        {1000, kParallelMinNanoseconds * 10, 1}, {100003, kParallelMinNanoseconds * 10, 8}, {1000, 0, 8},
    };
    for (const Case& c : cases) {
        test::ThreadCount threads(c.threads);
        std::vector<std::atomic<int>> hits(static_cast<size_t>(c.count));
        std::atomic<int> badranges{0};
        ParallelFor(c.count, c.nanoseconds, [&](int64_t first, int64_t last) {
            if (first < 0 || last > c.count || first >= last) ++badranges;
            for (int64_t i = first; i < last; ++i) ++hits[static_cast<size_t>(i)];
        });
        EXPECT_EQ(badranges.load(), 0) << c.count << " on " << c.threads;
        int wrong = 0;
        for (const auto& h : hits) wrong += h.load() != 1;
        EXPECT_EQ(wrong, 0) << c.count << " on " << c.threads;
    }
}

TEST(ParallelFor, ShortWorkAndOneThreadStayOnTheCaller) {
    struct Case {
        int64_t nanoseconds;
        int threads;
        bool shared;
    };
    const Case cases[] = {
        {kParallelMinNanoseconds - 1, 8, false},
        {kParallelMinNanoseconds * 100, 1, false},
        {kParallelMinNanoseconds * 100, 8, true},
    };
    for (const Case& c : cases) {
        test::ThreadCount threads(c.threads);
        std::mutex m;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::set<std::thread::id> ids;
        ParallelFor(4000, c.nanoseconds, [&](int64_t first, int64_t last) {
            std::lock_guard<std::mutex> lock(m);
            ranges.emplace_back(first, last);
            ids.insert(std::this_thread::get_id());
        });
        if (c.shared) {
            EXPECT_GT(ranges.size(), 1u) << c.nanoseconds << " on " << c.threads;
        } else {
            EXPECT_EQ(ranges, (std::vector<std::pair<int64_t, int64_t>>{{0, 4000}})) << c.nanoseconds << " on " << c.threads;
            EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
}

TEST(ParallelFor, LoopsInsideLoopsFinish) {
    test::ThreadCount threads(8);
    std::atomic<int64_t> sum{0};
    // More outer ranges than helpers: inner loops find every helper busy and run on their
    // own callers.
    ParallelFor(64, kParallelMinNanoseconds * 10, [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i)
            ParallelFor(100, kParallelMinNanoseconds * 10, [&](int64_t a, int64_t b) { sum += b - a; });
    });
    EXPECT_EQ(sum.load(), 6400);
}

TEST(ParallelFor, LoopsFromSeveralThreadsAtOnceEachFinishWhole) {
    // Offers from several callers queue up for the same helpers; each caller also works on its
    // own loop, so none waits for a helper that another loop holds.
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&wrong, t] {
            test::ThreadCount threads(8);
            for (int round = 0; round < 50; ++round) {
                std::vector<std::atomic<int>> hits(static_cast<size_t>(97 + t));
                ParallelFor(static_cast<int>(hits.size()), [&](int i) {
                    ++hits[static_cast<size_t>(i)];
                    if (i % 16 == 0) ParallelFor(5, [](int) {});
                });
                for (const auto& h : hits) wrong += h.load() != 1;
            }
        });
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace scint
