#pragma once
// Parallel loops that leave idle cores alone. The OpenMP runtime's thread team spins on its
// cores for a while after every region (libgomp reads its wait policy from the environment
// before main runs, so a program cannot make it wait passively), which on a busy machine takes
// the cores that other work needs, and waking a team costs more than short work gains. These
// loops keep short work on the calling thread and share longer work with pool threads that
// sleep while idle.
#include <cstdint>
#include <functional>

namespace scint {

// Threads a parallel loop may use, the caller included: OpenMP's setting for the calling
// thread (OMP_NUM_THREADS, omp_set_num_threads), so one knob governs every parallel loop.
int ParallelThreads();

// Work estimated below this stays on the calling thread: waking helpers costs tens of
// microseconds, and much more when they are not at once on a core.
inline constexpr int64_t kParallelMinNanoseconds = 1000000;

// Runs body(first, last) over consecutive ranges that cover [0, count) once each, and returns
// when all are done. `nanoseconds` estimates the whole loop on one core: below
// kParallelMinNanoseconds, or with one thread allowed, body(0, count) runs on the caller.
// Otherwise the caller and up to ParallelThreads() - 1 pool threads take ranges in turn until
// none is left; a helper that comes late finds nothing to do, so a loaded machine costs at
// most the range a descheduled helper holds. The ranges must not depend on each other.
void ParallelFor(int64_t count, int64_t nanoseconds, const std::function<void(int64_t first, int64_t last)>& body);

}  // namespace scint
