#pragma once
// The rotating projections of a whole turn computed on a background thread while the user
// works with the volume, in parallel over the 40 directions.
#include "display/volumemath.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace scint {

// The 40 projections of a volume computed on a background thread, in parallel over the
// directions. The owner keeps the volume and the projection buffer (40 planes of W x H) alive
// and unchanged until the thread has ended: Stop() (or the destructor) asks the computation to
// end and joins it. A plane may be read only once IsComplete says it is written.
class SingleMIPThread {
public:
    SingleMIPThread();
    ~SingleMIPThread();
    SingleMIPThread(const SingleMIPThread&) = delete;
    SingleMIPThread& operator=(const SingleMIPThread&) = delete;

    // Stores the computation; false when a thread is still running (nothing changed).
    bool SetData(const int16_t* volume, int16_t* projections, int width, int height, int64_t sliceSize,
                 int slicesToProject, int slicesForCentring, int offset, float s, int option);
    // Starts the computation; false when it cannot start (running already, no data, or no
    // memory for its work areas).
    bool Start();
    // Asks a running computation to end and waits for it. Planes already complete stay so.
    void Stop();
    // Waits for the computation to end without stopping it.
    void Wait();
    bool Running() const { return running_.load(std::memory_order_acquire); }
    bool IsComplete(int p) const;  // projection p (1-based) is written
    int CompletedCount() const;
    bool Finished() const { return CompletedCount() == kProjectionCount; }

    // For tests: called on the computing thread after each finished plane (p 1-based).
    void SetPlaneHook(std::function<void(int)> hook) { hook_ = std::move(hook); }

private:
    void Execute();
    void Join();

    ProjectionGeometry g_;
    int option_ = 0;
    int16_t* projections_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::array<std::atomic<uint8_t>, kProjectionCount> done_{};
    std::function<void(int)> hook_;
    std::thread thread_;
};

}  // namespace scint
