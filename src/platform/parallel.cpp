#include "platform/parallel.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <omp.h>

namespace scint {

namespace {

// The helpers wait on a condition while idle and stay for the next loop. The pool is never
// destroyed: at exit its idle threads simply end with the process, whatever static
// destructors have already run.
QThreadPool& Helpers() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setExpiryTimeout(-1);
        p->setMaxThreadCount(256);
        return p;
    }();
    return *pool;
}

// One loop shared by its caller and helpers: ranges are handed out by `next`; the caller
// waits until `finished` reaches the range count. Helpers keep it alive until they leave.
struct Loop {
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    int64_t count = 0;
    int64_t ranges = 0;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> finished{0};
    std::mutex mutex;
    std::condition_variable alldone;

    void Work() {
        for (;;) {
            const int64_t r = next.fetch_add(1, std::memory_order_relaxed);
            if (r >= ranges) return;
            (*body)(r * count / ranges, (r + 1) * count / ranges);
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == ranges) {
                std::lock_guard<std::mutex> lock(mutex);
                alldone.notify_all();
            }
        }
    }
};

}  // namespace

int ParallelThreads() { return std::max(omp_get_max_threads(), 1); }

void ParallelFor(int64_t count, int64_t nanoseconds, const std::function<void(int64_t first, int64_t last)>& body) {
    if (count <= 0) return;
    const int threads = ParallelThreads();
    if (threads <= 1 || count == 1 || nanoseconds < kParallelMinNanoseconds) {
        body(0, count);
        return;
    }
    // Several ranges per thread, so that whoever is on a core takes over the share of a
    // thread that is not.
    auto loop = std::make_shared<Loop>();
    loop->body = &body;
    loop->count = count;
    loop->ranges = std::min<int64_t>(count, int64_t(threads) * 8);
    const int64_t helpers = std::min<int64_t>(threads - 1, loop->ranges - 1);
    for (int64_t i = 0; i < helpers; ++i) Helpers().start([loop] { loop->Work(); });
    loop->Work();
    std::unique_lock<std::mutex> lock(loop->mutex);
    loop->alldone.wait(lock, [&] { return loop->finished.load(std::memory_order_acquire) == loop->ranges; });
}

}  // namespace scint
