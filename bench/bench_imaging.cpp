// The frequency filter of the image-processing functions (Filter2) beside FFTW, in one run:
//   - one 512 x 512 frame on one thread, beside FFTW's double-precision real-to-complex 2-D
//     forward and inverse transform pair of the same frame (planned with FFTW_MEASURE, one
//     thread), and beside the filter as it was before it worked on the half spectrum;
//   - 100 frames of 128 x 128 (a dynamic study) on 1 and on 8 threads, and the previous filter
//     frame by frame on one thread.
// FFTW is the reference only: it is linked into this benchmark, never into the workstation.
// Run: build-rel/bench/bench_imaging --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
// (the aggregates include the fastest repetition, "min").
#include "display/imagemath.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace scint;

namespace {

// The fastest repetition as well: on a machine shared with other work it is the figure least
// disturbed by it.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::vector<int16_t> RandomFrames(int n, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 5000);
    std::vector<int16_t> f(size_t(n) * size_t(n) * size_t(count));
    for (auto& v : f) v = int16_t(d(rng));
    return f;
}

// The filter before this change: the full complex spectrum, row and column transforms of the
// radix-2 FFT2, the frame mirrored back after a second forward transform.
void PreviousFilter2(int16_t* frame, int n, const FilterParams& p) {
    const size_t pixels = size_t(n) * size_t(n);
    std::vector<double> H(size_t(n), 1.0);
    const double D = (n / 2) * double(p.cutoff);
    for (int i = 0; i < n; ++i) H[size_t(i)] = 1.0 / (std::pow(i / D, 2.0 * p.order) + 1.0);
    std::vector<double> c(2 * pixels);
    for (size_t i = 0; i < pixels; ++i) {
        c[2 * i] = frame[i] / (double(n) * n);
        c[2 * i + 1] = 0.0;
    }
    auto transform = [&] {
        for (int r = 0; r < n; ++r) FFT2(c.data() + size_t(2) * size_t(r) * size_t(n), (unsigned long)n);
        std::vector<double> col(size_t(2) * size_t(n));
        for (int x = 0; x < n; ++x) {
            for (int r = 0; r < n; ++r) {
                col[size_t(2 * r)] = c[2 * (size_t(r) * size_t(n) + size_t(x))];
                col[size_t(2 * r + 1)] = c[2 * (size_t(r) * size_t(n) + size_t(x)) + 1];
            }
            FFT2(col.data(), (unsigned long)n);
            for (int r = 0; r < n; ++r) {
                c[2 * (size_t(r) * size_t(n) + size_t(x))] = col[size_t(2 * r)];
                c[2 * (size_t(r) * size_t(n) + size_t(x)) + 1] = col[size_t(2 * r + 1)];
            }
        }
    };
    transform();
    for (int r = 0; r < n; ++r) {
        const int dy = r < n / 2 ? r : n - r;
        for (int x = 0; x < n; ++x) {
            const int dx = x < n / 2 ? x : n - x;
            const int idx = std::min(int(std::sqrt(double(dx * dx + dy * dy))), n - 1);
            c[2 * (size_t(r) * size_t(n) + size_t(x))] *= H[size_t(idx)];
            c[2 * (size_t(r) * size_t(n) + size_t(x)) + 1] *= H[size_t(idx)];
        }
    }
    transform();
    for (int r = 0; r < n; ++r)
        for (int x = 0; x < n; ++x) {
            const double v = std::trunc(c[2 * (size_t((n - r) % n) * size_t(n) + size_t((n - x) % n))]);
            frame[size_t(r) * size_t(n) + size_t(x)] = int16_t(v < 0 ? 0 : (v > 32767 ? 32767 : v));
        }
}

// Times `filter` on a fresh copy of `count` random frames of n x n per iteration.
template <typename Filter>
void TimeFrames(benchmark::State& state, int n, int count, Filter filter) {
    const std::vector<int16_t> frames = RandomFrames(n, count, 3);
    std::vector<int16_t> work(frames.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = frames;
        state.ResumeTiming();
        filter(work.data());
        benchmark::DoNotOptimize(work.data());
    }
}

void BM_Filter2_512(benchmark::State& state) {
    omp_set_num_threads(1);
    TimeFrames(state, 512, 1, [](int16_t* f) { Filter2(f, 512, 512, FilterParams{}); });
    omp_set_num_threads(omp_get_num_procs());
}
BENCHMARK(BM_Filter2_512)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

void BM_FFTW_R2C_C2R_512(benchmark::State& state) {
    const int n = 512;
    double* in = fftw_alloc_real(size_t(n) * n);
    fftw_complex* out = fftw_alloc_complex(size_t(n) * (n / 2 + 1));
    fftw_plan forward = fftw_plan_dft_r2c_2d(n, n, in, out, FFTW_MEASURE);
    fftw_plan inverse = fftw_plan_dft_c2r_2d(n, n, out, in, FFTW_MEASURE);
    const std::vector<int16_t> frame = RandomFrames(n, 1, 3);
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < frame.size(); ++i) in[i] = frame[i];
        state.ResumeTiming();
        fftw_execute(forward);
        fftw_execute(inverse);
        benchmark::DoNotOptimize(in);
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_FFTW_R2C_C2R_512)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

void BM_PreviousFilter2_512(benchmark::State& state) {
    TimeFrames(state, 512, 1, [](int16_t* f) { PreviousFilter2(f, 512, FilterParams{}); });
}
BENCHMARK(BM_PreviousFilter2_512)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

// 100 frames of 128 x 128 filtered together, on 1 and on 8 threads.
void BM_Filter2Frames_100x128(benchmark::State& state) {
    omp_set_num_threads(int(state.range(0)));
    TimeFrames(state, 128, 100, [](int16_t* f) { Filter2Frames(f, 100, 128, 128, FilterParams{}); });
    omp_set_num_threads(omp_get_num_procs());
}
BENCHMARK(BM_Filter2Frames_100x128)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

void BM_PreviousFilter2_100x128(benchmark::State& state) {
    TimeFrames(state, 128, 100, [](int16_t* f) {
        for (int i = 0; i < 100; ++i) PreviousFilter2(f + size_t(i) * 128 * 128, 128, FilterParams{});
    });
}
BENCHMARK(BM_PreviousFilter2_100x128)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
