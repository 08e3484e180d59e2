#include "platform/parallel.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <latch>

namespace scint {

namespace {

std::atomic<int> g_threads{0};
// Set on the pool's threads while they run a loop's work, and on a caller while it takes part.
thread_local bool t_inLoop = false;

QThreadPool& Pool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;  // kept to the end of the program, as its threads are
        p->setMaxThreadCount(std::max(QThread::idealThreadCount(), 1));
        return p;
    }();
    return *pool;
}

}  // namespace

int ParallelThreads() {
    const int n = g_threads.load();
    return n > 0 ? n : std::max(QThread::idealThreadCount(), 1);
}

void SetParallelThreads(int threads) { g_threads.store(std::max(threads, 0)); }

void ParallelFor(int count, const std::function<void(int)>& body) {
    if (count <= 0) return;
    const int threads = std::min(ParallelThreads(), count);
    if (threads <= 1 || t_inLoop) {
        for (int i = 0; i < count; ++i) body(i);
        return;
    }
    std::atomic<int> next{0};
    auto work = [&] {
        const bool outer = t_inLoop;
        t_inLoop = true;
        for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) body(i);
        t_inLoop = outer;
    };
    QThreadPool& pool = Pool();
    if (pool.maxThreadCount() < threads - 1) pool.setMaxThreadCount(threads - 1);
    std::latch helpers(threads - 1);
    for (int k = 0; k < threads - 1; ++k)
        pool.start([&] {
            work();
            helpers.count_down();
        });
    work();
    helpers.wait();
}

}  // namespace scint
