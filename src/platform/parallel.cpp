#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <omp.h>
#include <thread>

namespace scint {

namespace {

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

// Helper threads that wait on one condition while idle and stay for the next loop. A loop is
// offered to as many helpers as it wants with a single wake-up, so they all set off at once
// rather than one after another (waking a sleeping core costs tens of microseconds, much
// more on a virtual machine). Loops started from several threads at once queue up; every
// caller works on its own loop as well, so each finishes even when no helper comes. The pool
// is never destroyed: at exit its idle threads simply end with the process, whatever static
// destructors have already run.
class Pool {
public:
    void Offer(const std::shared_ptr<Loop>& loop, int helpers) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (threads_ < helpers) {
                std::thread([this] { Serve(); }).detach();
                ++threads_;
            }
            offers_.push_back(Offer_{loop, helpers});
        }
        if (helpers == 1)
            wake_.notify_one();
        else
            wake_.notify_all();
    }

private:
    struct Offer_ {
        std::shared_ptr<Loop> loop;
        int helpers;
    };

    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !offers_.empty(); });
            std::shared_ptr<Loop> loop = offers_.front().loop;
            if (--offers_.front().helpers == 0) offers_.pop_front();
            lock.unlock();
            loop->Work();
            loop.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Offer_> offers_;
    int threads_ = 0;
};

Pool& Helpers() {
    static Pool* pool = new Pool;
    return *pool;
}

}  // namespace

int ParallelThreads() { return std::max(omp_get_max_threads(), 1); }

namespace {

// The loop over [0, count) in `ranges` ranges (at most count), shared with helpers.
void Share(int64_t count, int64_t ranges, const std::function<void(int64_t first, int64_t last)>& body) {
    auto loop = std::make_shared<Loop>();
    loop->body = &body;
    loop->count = count;
    loop->ranges = std::min(count, ranges);
    const int64_t helpers = std::min<int64_t>(ParallelThreads() - 1, loop->ranges - 1);
    if (helpers > 0) Helpers().Offer(loop, int(helpers));
    loop->Work();
    std::unique_lock<std::mutex> lock(loop->mutex);
    loop->alldone.wait(lock, [&] { return loop->finished.load(std::memory_order_acquire) == loop->ranges; });
}

}  // namespace

void ParallelFor(int64_t count, int64_t nanoseconds, const std::function<void(int64_t first, int64_t last)>& body) {
    if (count <= 0) return;
    const int threads = ParallelThreads();
    if (threads <= 1 || count == 1 || nanoseconds < kParallelMinNanoseconds) {
        body(0, count);
        return;
    }
    // Several ranges per thread, so that whoever is on a core takes over the share of a
    // thread that is not.
    Share(count, int64_t(threads) * 8, body);
}

void ParallelFor(int count, const std::function<void(int index)>& body) {
    if (count <= 0) return;
    const std::function<void(int64_t, int64_t)> pieces = [&body](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) body(int(i));
    };
    if (ParallelThreads() <= 1 || count == 1) {
        pieces(0, count);
        return;
    }
    // One piece per range: the last pieces go to whichever threads are free, so the loop does
    // not wait at its end for a slow thread that took two.
    Share(count, count, pieces);
}

void SetParallelThreads(int threads) { omp_set_num_threads(threads > 0 ? threads : omp_get_num_procs()); }

}  // namespace scint
