// Motion correction's automatic search over 100 frames of 128 x 128 (shifts -30 .. 29 in x and
// y, ROI boxes of 32 x 32 and 96 x 96), on 1 and 8 threads, beside the numpy search of the
// same frames (bench/motion_search.py with "fft": one FFT cross-correlation of each frame with
// the reference and window sums from integral images; timed inside python, single-threaded
// numpy).
// Every frame is its structure displaced by a planted shift, with noise of its own, so that the
// best shift is unique; the numpy benchmark fails unless both searches find the same shifts.
// Run: build-rel/bench/bench_motion --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "imaging/motioncorrection.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace scint;

namespace {

constexpr int kN = 128;
constexpr int kFrames = 100;

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

struct Fixture {
    std::vector<int16_t> pixels;
    std::vector<QPoint> planted;  // displacement of frame i + 1 (frame 1: none)
};

// Three hot spots over a smooth background, displaced by whole pixels (zeros moved in), with
// Poisson-like noise of their own in every frame.
const Fixture& Frames() {
    static const Fixture f = [] {
        Fixture x;
        std::mt19937 rng(2024);
        std::uniform_int_distribution<int> shift(-20, 20);
        std::vector<double> base(size_t(kN) * kN);
        for (int y = 0; y < kN; ++y)
            for (int xx = 0; xx < kN; ++xx) {
                double v = 40 + 30 * std::sin(xx * 0.11) * std::cos(y * 0.07);
                const double spots[3][3] = {{58, 64, 900}, {77, 51, 600}, {64, 80, 400}};
                for (const auto& s : spots) v += s[2] * std::exp(-((xx - s[0]) * (xx - s[0]) + (y - s[1]) * (y - s[1])) / 50.0);
                base[size_t(y) * kN + size_t(xx)] = v;
            }
        for (int i = 0; i < kFrames; ++i) {
            const QPoint d = i == 0 ? QPoint(0, 0) : QPoint(shift(rng), shift(rng));
            x.planted.push_back(d);
            for (int y = 0; y < kN; ++y)
                for (int xx = 0; xx < kN; ++xx) {
                    const int sx = xx - d.x(), sy = y - d.y();
                    const double v = (sx >= 0 && sy >= 0 && sx < kN && sy < kN) ? base[size_t(sy) * kN + size_t(sx)] : 0.0;
                    std::poisson_distribution<int> noise(std::max(v, 1e-3));
                    x.pixels.push_back(int16_t(std::min(noise(rng), 32767)));
                }
        }
        return x;
    }();
    return f;
}

RoiBox Box(int side) {
    const int x0 = 64 - side / 2;
    return {x0, x0, x0 + side - 1, x0 + side - 1};
}

MotionSearch Search(int side) {
    MotionSearch m;
    m.frames = Frames().pixels.data();
    m.w = m.h = kN;
    m.count = kFrames;
    m.box = Box(side);
    m.reference = 1;
    m.first = 1;
    m.last = kFrames;
    return m;
}

// Arguments: box side, threads.
void BM_MotionSearch(benchmark::State& state) {
    omp_set_num_threads(int(state.range(1)));
    const MotionSearch m = Search(int(state.range(0)));
    for (auto _ : state) {
        std::vector<FrameShift> shifts = SearchShifts(m);
        benchmark::DoNotOptimize(shifts.data());
    }
    omp_set_num_threads(omp_get_num_procs());
    state.SetItemsProcessed(state.iterations() * (kFrames - 1));
}
BENCHMARK(BM_MotionSearch)
    ->Args({32, 1})
    ->Args({32, 8})
    ->Args({96, 1})
    ->Args({96, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Fastest);

// Argument: box side.
void BM_MotionSearchNumpy(benchmark::State& state) {
    const int side = int(state.range(0));
    char path[] = "/tmp/scint-bench-motionXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return state.SkipWithError("no temporary file");
    const std::vector<int16_t>& px = Frames().pixels;
    const bool written = write(fd, px.data(), px.size() * 2) == ssize_t(px.size() * 2);
    close(fd);
    const RoiBox b = Box(side);
    const std::string cmd = std::string("/usr/bin/python3 " SCINT_SOURCE_DIR "/bench/motion_search.py ") + path + " " +
                            std::to_string(kN) + " " + std::to_string(kN) + " " + std::to_string(kFrames) + " " +
                            std::to_string(b.x0) + " " + std::to_string(b.y0) + " " + std::to_string(b.x1) + " " +
                            std::to_string(b.y1) + " 1 1 " + std::to_string(kFrames) + " fft";
    omp_set_num_threads(8);
    const std::vector<FrameShift> ours = SearchShifts(Search(side));
    omp_set_num_threads(omp_get_num_procs());
    for (auto _ : state) {
        double seconds = -1;
        bool same = true;
        if (FILE* f = written ? popen(cmd.c_str(), "r") : nullptr) {
            if (std::fscanf(f, "%lf", &seconds) != 1) seconds = -1;
            for (const FrameShift& s : ours) {
                int frame = 0, found = 0, dx = 0, dy = 0;
                double c = 0;
                if (std::fscanf(f, "%d %d %d %d %lf", &frame, &found, &dx, &dy, &c) != 5 || frame != s.frame ||
                    QPoint(dx, dy) != s.shift || s.shift != -Frames().planted[size_t(frame - 1)])
                    same = false;
            }
            pclose(f);
        }
        if (seconds < 0) {
            state.SkipWithError("python3 with numpy did not run");
            break;
        }
        if (!same) {
            state.SkipWithError("numpy found other shifts");
            break;
        }
        state.SetIterationTime(seconds);
    }
    unlink(path);
    state.SetItemsProcessed(state.iterations() * (kFrames - 1));
}
BENCHMARK(BM_MotionSearchNumpy)->Arg(32)->Arg(96)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
