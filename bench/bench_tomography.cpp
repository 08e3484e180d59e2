// Reconstruction: filtered back-projection of 128 projections of 128 x 128 into 128 slices,
// beside scikit-image's iradon on the same projections (timed inside python, reported as
// the manual time of BM_IradonReference); 2D OSEM of the same set (3 iterations, 6 subsets);
// 3D OSEM of a 128^3 volume from 128 angles (3 iterations, 6 subsets); the blur table of 128
// distinct detector distances. The argument is the number of OpenMP threads.
#include "tomography/fbp.h"
#include "tomography/osem2d.h"
#include "tomography/osem3d.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace scint;

namespace {

constexpr int W = 128;
constexpr int N = 128;

// Projections of a phantom of three cylinders with different heights and counts, sampled
// analytically: frame a, row z, bin k is the chord length through the cylinders crossing
// that row, times their value.
const ProjectionSet& Phantom() {
    static const ProjectionSet p = [] {
        struct Cyl {
            double x, y, r, value;
            int z0, z1;
        } cyl[] = {{0, 0, 45, 20, 8, 120}, {18, -10, 10, 60, 30, 100}, {-22, 15, 6, 120, 50, 80}};
        ProjectionSet s;
        s.width = s.height = W;
        s.nbrAngles = s.frames = N;
        s.pixels.resize(static_cast<size_t>(N) * W * W);
        const double pi = 4 * std::atan(1.0), c = W / 2 - 0.5;
        for (int a = 0; a < N; ++a) {
            const double t = 2 * pi * a / N;
            for (int z = 0; z < W; ++z)
                for (int k = 0; k < W; ++k) {
                    double v = 0;
                    for (const Cyl& q : cyl) {
                        if (z < q.z0 || z > q.z1) continue;
                        const double d = k - c - (q.x * std::cos(t) + q.y * std::sin(t));
                        if (std::fabs(d) < q.r) v += 2 * std::sqrt(q.r * q.r - d * d) * q.value / 10;
                    }
                    s.pixels[(static_cast<size_t>(a) * W + z) * W + k] = TruncateToPixel(v, true);
                }
        }
        return s;
    }();
    return p;
}

Acquisition Turn() {
    Acquisition a;
    a.rotationDirection = 1;
    a.pixelSize = 3.2;
    return a;
}

ReconSettings AllSlices() {
    ReconSettings s;
    s.firstSlice = 0;
    s.lastSlice = W - 1;
    s.boxX1 = 0;
    s.boxX2 = 255;
    s.scaleFactor = 1.0 / N;
    s.iterations = 3;
    s.subsets = 6;
    return s;
}

void BM_FBP(benchmark::State& state) {
    Phantom();  // made outside the timing
    omp_set_num_threads(static_cast<int>(state.range(0)));
    SliceStack out;
    QString msg;
    for (auto _ : state) {
        ReconstructFBP(Phantom(), Turn(), AllSlices(), &out, &msg);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * W);
}
BENCHMARK(BM_FBP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 128 slices through scikit-image's iradon (single-threaded numpy).
void BM_IradonReference(benchmark::State& state) {
    char path[] = "/tmp/scint-bench-projectionsXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    const ProjectionSet& p = Phantom();
    const bool written = write(fd, p.pixels.data(), p.pixels.size() * 2) == static_cast<ssize_t>(p.pixels.size() * 2);
    close(fd);
    const std::string cmd = std::string("/usr/bin/python3 " SCINT_SOURCE_DIR "/tests/tomography/data/time_iradon.py ") +
                            path + " 128 128 128";
    for (auto _ : state) {
        double seconds = -1;
        if (FILE* f = written ? popen(cmd.c_str(), "r") : nullptr) {
            if (std::fscanf(f, "%lf", &seconds) != 1) seconds = -1;
            pclose(f);
        }
        if (seconds < 0) {
            state.SkipWithError("python3 with scikit-image did not run");
            break;
        }
        state.SetIterationTime(seconds);
    }
    unlink(path);
    state.SetItemsProcessed(state.iterations() * W);
}
BENCHMARK(BM_IradonReference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_OSEM2D(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    SliceStack out;
    QString msg;
    for (auto _ : state) {
        ReconstructOSEM2D(Phantom(), Turn(), AllSlices(), &out, &msg);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * W);
}
BENCHMARK(BM_OSEM2D)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OSEM3D(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    Collimator c;
    c.name = "LEHR";
    c.fwhmAt0 = 0.3;
    c.fwhmAt10 = 0.74;
    c.valid = true;
    BlurTableCache cache;  // built once, as the dialog keeps it across runs
    SliceStack out;
    QString msg;
    for (auto _ : state) {
        ReconstructOSEM3D(Phantom(), Turn(), AllSlices(), c, &cache, &out, &msg);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * W);
}
BENCHMARK(BM_OSEM3D)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A blur table whose every angle has its own detector distance (a body-contour orbit).
void BM_BlurTable(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    Acquisition a = Turn();
    for (int i = 0; i < N; ++i) a.detectorDistance.push_back(200 + i);
    Collimator c;
    c.fwhmAt0 = 0.3;
    c.fwhmAt10 = 0.74;
    c.valid = true;
    for (auto _ : state) {
        BlurTableCache cache;
        benchmark::DoNotOptimize(cache.Table(a, c, W, N).data());
    }
}
BENCHMARK(BM_BlurTable)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
