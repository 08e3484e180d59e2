/*
 * Computes the projections of a volume on a background thread, which spreads the directions over
 * an OpenMP team. SetData stores the geometry and clears the completion flags, Start launches
 * Execute, and Stop or Wait joins it. Finished planes can be read from the caller's buffer while
 * others are still being computed.
 */
#include "display/projections.h"

#include <cstring>
#include <new>
#include <vector>

namespace scint {

// ---------------------------------------------------------------- background projections

SingleMIPThread::SingleMIPThread() {
    for (auto& d : done_) d.store(0, std::memory_order_relaxed);
}

SingleMIPThread::~SingleMIPThread() { Stop(); }

bool SingleMIPThread::SetData(const int16_t* volume, int16_t* projections, int width, int height,
                              int64_t sliceSize, int slicesToProject, int slicesForCentring, int offset, float s,
                              int option) {
    if (thread_.joinable()) {
        if (Running()) return false;
        Join();
    }
    g_.volume = volume;
    g_.W = width;
    g_.H = height;
    g_.T = sliceSize;
    g_.slices = slicesToProject;
    g_.centring = slicesForCentring;
    g_.offset = offset;
    g_.s = s;
    option_ = option;
    projections_ = projections;
    for (auto& d : done_) d.store(0, std::memory_order_relaxed);
    return true;
}

bool SingleMIPThread::Start() {
    // A thread that has finished its work stays joinable until joined, and assigning over a
    // joinable std::thread would end the program, so it is joined first.
    if (thread_.joinable()) {
        if (Running()) return false;
        Join();
    }
    if (!g_.volume || !projections_ || g_.W <= 0 || g_.H <= 0 || g_.slices <= 0) return false;
    stop_.store(false, std::memory_order_relaxed);
    // Set before the thread exists: set afterwards, it could overwrite the false that a quick
    // Execute stores at its end.
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this] { Execute(); });
    } catch (...) {
        running_.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void SingleMIPThread::Join() {
    if (thread_.joinable()) thread_.join();
}

void SingleMIPThread::Stop() {
    stop_.store(true, std::memory_order_relaxed);
    Join();
}

void SingleMIPThread::Wait() { Join(); }

bool SingleMIPThread::IsComplete(int p) const {
    if (p < 1 || p > kProjectionCount) return false;
    return done_[p - 1].load(std::memory_order_acquire) != 0;
}

int SingleMIPThread::CompletedCount() const {
    int n = 0;
    for (const auto& d : done_) n += d.load(std::memory_order_acquire) != 0;
    return n;
}

void SingleMIPThread::Execute() {
    const size_t plane = static_cast<size_t>(g_.W) * g_.H;
    const size_t worksize = static_cast<size_t>(g_.slices + 1) * g_.W;
    // Each direction is independent: the planes come out the same whatever the thread count.
#pragma omp parallel
    {
        std::vector<float> work;
        std::vector<int16_t> one;
        bool ok = true;
        try {
            work.resize(worksize);
            one.resize(plane);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
#pragma omp for schedule(dynamic, 1)
        for (int p = 1; p <= kProjectionCount; ++p) {
            // An OpenMP loop cannot be left with break, so after a stop the remaining directions
            // are passed over one by one.
            if (!ok || stop_.load(std::memory_order_relaxed)) continue;
            if (!ComputeProjection(g_, ProjectionAngle(p), option_, work.data(), one.data(), &stop_)) continue;
            // Only a whole plane reaches the shared buffer. With 128 by 128 planes, p = 3 starts
            // at element 2 * 16384 = 32768.
            std::memcpy(projections_ + (p - 1) * plane, one.data(), plane * sizeof(int16_t));
            // Release pairs with the acquire in IsComplete: a reader that sees 1 also sees the
            // pixels.
            done_[p - 1].store(1, std::memory_order_release);
            if (hook_) hook_(p);
        }
    }
    running_.store(false, std::memory_order_release);
}

}  // namespace scint
