// Motion correction's automatic search over 100 frames of 128 x 128 (shifts -30 .. 29 in x and
// y, ROI boxes of 32 x 32 and 96 x 96), on 1 and 8 threads, beside the numpy search of the
// same frames (bench/motion_search.py with "fft": one FFT cross-correlation of each frame with
// the reference at a size the FFT is fast at, and window sums from integral images; timed
// inside python, single-threaded numpy), the three timed in turn in every repetition.
// Every frame is its structure displaced by a planted shift, with noise of its own, so that the
// best shift is unique; the benchmark fails unless both searches find the planted shift of
// every frame (counters ours_planted_shift and numpy_planted_shift, out of frames).
// Run: build-release/bench/bench_motion --benchmark_repetitions=5
#include "imaging/motioncorrection.h"

#include "reference.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace scint;

namespace {

constexpr int kN = 128;
constexpr int kFrames = 100;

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

// Our search on 1 and 8 threads and numpy's (single-threaded), in turn in every repetition;
// fails unless all three find the planted shift of every frame. Argument: box side.
void BM_MotionSearchBesideNumpy(benchmark::State& state) {
    const int side = int(state.range(0));
    const std::vector<int16_t>& px = Frames().pixels;
    const bench::TempFile frames(px.data(), px.size() * 2);
    const RoiBox b = Box(side);
    const std::vector<std::string> args{frames.path(), std::to_string(kN), std::to_string(kN), std::to_string(kFrames),
                                        std::to_string(b.x0), std::to_string(b.y0), std::to_string(b.x1),
                                        std::to_string(b.y1), "1", "1", std::to_string(kFrames), "fft"};
    const MotionSearch m = Search(side);
    // Frames whose shift is the planted one (the reference frame has none).
    auto planted = [](int frame, QPoint shift) {
        return frame >= 1 && frame <= kFrames && shift == -Frames().planted[size_t(frame - 1)];
    };
    for (auto _ : state) {
        double ours[2];
        int same[2] = {0, 0};
        for (int t = 0; t < 2; ++t) {
            omp_set_num_threads(t == 0 ? 1 : 8);
            std::vector<FrameShift> shifts;
            ours[t] = bench::WallSeconds([&] { shifts = SearchShifts(m); });
            for (const FrameShift& f : shifts) same[t] += f.found && planted(f.frame, f.shift);
        }
        omp_set_num_threads(omp_get_num_procs());
        const std::optional<std::string> said = frames.ok() ? bench::RunPython(SCINT_SOURCE_DIR "/bench/motion_search.py", args) : std::nullopt;
        if (!said) return state.SkipWithError("python3 with numpy did not run");
        std::istringstream lines(*said);
        double seconds = -1;
        lines >> seconds;
        int numpySame = 0;
        for (int frame, found, dx, dy; lines >> frame >> found >> dx >> dy;) {
            double correlation;
            lines >> correlation;
            numpySame += found && planted(frame, QPoint(dx, dy));
        }
        state.SetIterationTime(ours[0]);
        state.counters["ours_1thread_ms"] = ours[0] * 1e3;
        state.counters["ours_8threads_ms"] = ours[1] * 1e3;
        state.counters["numpy_ms"] = seconds * 1e3;
        state.counters["frames"] = kFrames - 1;
        state.counters["ours_planted_shift"] = same[0];
        state.counters["numpy_planted_shift"] = numpySame;
        if (same[0] != kFrames - 1 || same[1] != kFrames - 1) return state.SkipWithError("our search missed a planted shift");
        if (numpySame != kFrames - 1) return state.SkipWithError("numpy found other shifts");
    }
    state.SetItemsProcessed(state.iterations() * (kFrames - 1));
}
BENCHMARK(BM_MotionSearchBesideNumpy)->Arg(32)->Arg(96)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
