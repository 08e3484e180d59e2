// The frequency filter of the image-processing functions (Filter2) beside FFTW, in one run:
//   - one 512 x 512 frame (the filter runs on the calling thread), beside the same filter on
//     FFTW's double-precision real-to-complex 2-D transform pair (planned with FFTW_MEASURE,
//     one thread: the 16-bit frame in, the weighting, the 16-bit frame out, all timed), and
//     beside the filter as it was before it worked on the half spectrum;
//   - 100 frames of 128 x 128 (a dynamic study) on 1 and on 8 threads, FFTW's filter and the
//     previous filter frame by frame on one thread.
// The FFTW benchmarks first filter the same frames both ways and fail unless every pixel is
// the same within 1 (counters max_diff and pixels_differing).
// FFTW is the reference only: it is linked into this benchmark, never into the workstation.
// Run: build-release/bench/bench_imaging --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// --benchmark_report_aggregates_only=true: the repetitions of ours and of FFTW's run in random
// turn, so that a change of load falls on both; the aggregates include the fastest repetition,
// "min".
#include "display/imagemath.h"
#include "platform/parallel.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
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
    TimeFrames(state, 512, 1, [](int16_t* f) { Filter2(f, 512, 512, FilterParams{}); });
}
BENCHMARK(BM_Filter2_512)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

// The same filter on FFTW's double-precision real-to-complex transform pair (planned with
// FFTW_MEASURE, one thread): the 16-bit frame in, forward, every frequency of the half spectrum
// weighted by H at the integer part of its distance from the zero frequency (with the 1 / n^2 of
// the pair folded in), back, and the results stored as Filter2 stores them. The weights are made
// once per filter, as Filter2 keeps them while the filter stays the same.
class FftwFilter {
public:
    FftwFilter(int n, const FilterParams& p) : n_(n), side_(n / 2 + 1) {
        in_ = fftw_alloc_real(size_t(n) * size_t(n));
        out_ = fftw_alloc_complex(size_t(n) * side_);
        forward_ = fftw_plan_dft_r2c_2d(n, n, in_, out_, FFTW_MEASURE);
        inverse_ = fftw_plan_dft_c2r_2d(n, n, out_, in_, FFTW_MEASURE);
        std::vector<double> H(size_t(n), 1.0);
        const double D = (n / 2) * double(p.cutoff);
        for (int i = 0; i < n; ++i) H[size_t(i)] = 1.0 / (std::pow(i / D, 2.0 * p.order) + 1.0);
        weights_.resize(size_t(n) * side_);
        for (int r = 0; r < n; ++r) {
            const int dy = r <= n / 2 ? r : n - r;
            for (int x = 0; x < side_; ++x) {
                const int idx = std::min(int(std::sqrt(double(x * x + dy * dy))), n - 1);
                weights_[size_t(r) * side_ + size_t(x)] = H[size_t(idx)] / (double(n) * n);
            }
        }
    }
    ~FftwFilter() {
        fftw_destroy_plan(forward_);
        fftw_destroy_plan(inverse_);
        fftw_free(in_);
        fftw_free(out_);
    }
    FftwFilter(const FftwFilter&) = delete;
    FftwFilter& operator=(const FftwFilter&) = delete;

    void operator()(int16_t* frame) {
        const size_t pixels = size_t(n_) * size_t(n_);
        for (size_t i = 0; i < pixels; ++i) in_[i] = frame[i];
        fftw_execute(forward_);
        for (size_t i = 0; i < weights_.size(); ++i) {
            out_[i][0] *= weights_[i];
            out_[i][1] *= weights_[i];
        }
        fftw_execute(inverse_);
        for (size_t i = 0; i < pixels; ++i) {
            // A result within rounding error of a whole number is that number; 0 .. 32767.
            const double v = std::clamp(in_[i] + 1e-6, 0.0, 32767.0);
            frame[i] = int16_t(int(v));
        }
    }

private:
    int n_, side_;
    double* in_;
    fftw_complex* out_;
    fftw_plan forward_, inverse_;
    std::vector<double> weights_;
};

// Both filters on the same frames: the largest difference of a pixel and how many differ.
template <typename Other>
void CompareWithFilter2(benchmark::State& state, int n, int count, Other other) {
    std::vector<int16_t> a = RandomFrames(n, count, 5), b = a;
    Filter2Frames(a.data(), count, n, n, FilterParams{});
    for (int i = 0; i < count; ++i) other(b.data() + size_t(i) * size_t(n) * size_t(n));
    int largest = 0, differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        largest = std::max(largest, d);
        differ += d != 0;
    }
    state.counters["max_diff"] = largest;
    state.counters["pixels_differing"] = differ;
    // Both compute the same sums in another order: at most a value that lies within rounding
    // error of a whole number may land on the other side of it.
    if (largest > 1) state.SkipWithError("FFTW's filter gave other pixels than Filter2");
}

void BM_FFTWFilter_512(benchmark::State& state) {
    FftwFilter fftw(512, FilterParams{});
    CompareWithFilter2(state, 512, 4, std::ref(fftw));
    TimeFrames(state, 512, 1, std::ref(fftw));
}
BENCHMARK(BM_FFTWFilter_512)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

// FFTW frame by frame on one thread, beside Filter2Frames on one thread.
void BM_FFTWFilter_100x128(benchmark::State& state) {
    FftwFilter fftw(128, FilterParams{});
    CompareWithFilter2(state, 128, 100, std::ref(fftw));
    TimeFrames(state, 128, 100, [&](int16_t* f) {
        for (int i = 0; i < 100; ++i) fftw(f + size_t(i) * 128 * 128);
    });
}
BENCHMARK(BM_FFTWFilter_100x128)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

void BM_PreviousFilter2_512(benchmark::State& state) {
    TimeFrames(state, 512, 1, [](int16_t* f) { PreviousFilter2(f, 512, FilterParams{}); });
}
BENCHMARK(BM_PreviousFilter2_512)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

// 100 frames of 128 x 128 filtered together, on 1 and on 8 threads.
void BM_Filter2Frames_100x128(benchmark::State& state) {
    SetParallelThreads(int(state.range(0)));
    TimeFrames(state, 128, 100, [](int16_t* f) { Filter2Frames(f, 100, 128, 128, FilterParams{}); });
    SetParallelThreads(0);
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
