// Volumes: the 40 rotating projections of a 128^3 and a 256^3 volume (background thread,
// parallel over directions), one projection on demand, and trilinear resampling of a
// 512 x 512 x 300 CT into a 128^3 SPECT grid (parallel over slices).
// Run with OMP_NUM_THREADS=1 for the single-core figures.
#include "display/projections.h"
#include "display/volumemath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace scint;

namespace {

std::vector<int16_t> Phantom(int W, int n) {
    std::vector<int16_t> v(static_cast<size_t>(W) * W * n);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < W; ++y)
            for (int x = 0; x < W; ++x) {
                const double dx = x - W / 2.0, dy = y - W / 2.3, dz = z - n / 2.0;
                const double r2 = dx * dx + dy * dy + dz * dz;
                v[(static_cast<size_t>(z) * W + y) * W + x] =
                    static_cast<int16_t>(r2 < W * W / 9.0 ? 500 + (x * 7 + y * 3 + z) % 200 : (x + y + z) % 20);
            }
    return v;
}

void BM_Projections40(benchmark::State& state) {
    const int W = static_cast<int>(state.range(0));
    const auto vol = Phantom(W, W);
    std::vector<int16_t> buffer(static_cast<size_t>(kProjectionCount) * W * W);
    for (auto _ : state) {
        SingleMIPThread thread;
        thread.SetData(vol.data(), buffer.data(), W, W, static_cast<int64_t>(W) * W, W, W, 0, 1.0f, kMaxProjections);
        thread.Start();
        thread.Wait();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kProjectionCount);
}
BENCHMARK(BM_Projections40)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProjectionOnDemand(benchmark::State& state) {
    const int W = static_cast<int>(state.range(0));
    const auto vol = Phantom(W, W);
    ProjectionGeometry g;
    g.volume = vol.data();
    g.W = g.H = W;
    g.T = static_cast<int64_t>(W) * W;
    g.slices = g.centring = W;
    std::vector<float> work(static_cast<size_t>(W + 1) * W);
    std::vector<int16_t> plane(static_cast<size_t>(W) * W);
    int p = 1;
    for (auto _ : state) {
        ComputeProjection(g, ProjectionAngle(p), kMaxProjections, work.data(), plane.data());
        p = p % kProjectionCount + 1;
        benchmark::DoNotOptimize(plane.data());
    }
}
BENCHMARK(BM_ProjectionOnDemand)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResampleCtIntoSpect(benchmark::State& state) {
    const int cols = 512, n2 = 300;
    std::vector<int16_t> ct(static_cast<size_t>(cols) * cols * n2);
    for (size_t i = 0; i < ct.size(); ++i) ct[i] = static_cast<int16_t>(900 + (i * 2654435761u >> 20) % 400);
    ResampleParams p;
    p.W = p.H = 128;
    p.cols2 = p.rows2 = cols;
    p.n2 = n2;
    p.k = 3.9 / 0.98;
    p.r = 2.3;  // CT slices 1.7 mm apart under 3.9 mm SPECT slices: 129 output slices, 128 kept
    const int m = std::min(ResampledSliceCount(p), 128);
    std::vector<int16_t> out(static_cast<size_t>(m) * 128 * 128);
    for (auto _ : state) {
        ResampleVolume(ct.data(), p, 0, m, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["slices"] = m;
}
BENCHMARK(BM_ResampleCtIntoSpect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
