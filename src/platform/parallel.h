#pragma once
// Parallel loops over independent pieces of work (frames, slices) on a pool of worker threads
// that sleep while there is nothing to do. Unlike an OpenMP team, whose waiting threads spin,
// the pool's threads give their cores up the moment they run out of work, so on a machine
// busy with other programs a loop run on many threads is not slower than one run on a single
// thread: the piece of a thread that the system put aside is finished while the others sleep.
#include <functional>

namespace scint {

// The threads a parallel loop uses (the calling thread among them): the machine's cores
// unless set otherwise (tests, benchmarks).
int ParallelThreads();
// 0 restores the machine's cores.
void SetParallelThreads(int threads);

// Runs body(0) .. body(count - 1), each exactly once, spread over up to ParallelThreads()
// threads (the calling thread is one of them); returns when all are done. The pieces are
// handed out one at a time, so the order they run in is not fixed: each must be independent
// of the others. A loop started from inside another one runs on the thread that starts it.
void ParallelFor(int count, const std::function<void(int index)>& body);

}  // namespace scint
