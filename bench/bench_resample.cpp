// Resampling of slice stacks: a 512 x 512 x 300 CT stack to 128^3, and a 128^3 SPECT stack to
// 512 sagittal slices of 512 x 512 (256 MiB; writing them is timed on its own), on 1 and 8
// threads, beside scipy's map_coordinates(order=1) on the same grids (timed inside python,
// single-threaded, one output slice at a time), the three in turn in every repetition; every
// repetition checks that the values agree within one count (it fails the benchmark otherwise).
#include "imaging/resample.h"

#include "reference.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace scint;

namespace {

struct Case {
    ResampleGeometry g;
    std::vector<int16_t> stack;
};

std::vector<int16_t> Phantom(int W, int H, int S) {
    std::vector<int16_t> v(size_t(W) * H * S);
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double dx = x - W / 2.0, dy = y - H / 2.2, dz = z - S / 2.0;
                const double r2 = dx * dx / (W * W) + dy * dy / (H * H) + dz * dz / (S * S);
                v[(size_t(z) * H + y) * W + x] = int16_t(r2 < 0.1 ? 1000 + (x * 7 + y * 3 + z) % 400 : (x + y + z) % 30);
            }
    return v;
}

// A CT of 512 x 512 x 300 (0.977 mm pixels, 1.5 mm slices) to 128 slices of 128 x 128.
const Case& CTCase() {
    static const Case c = [] {
        Case k;
        k.g.W = k.g.H = 512;
        k.g.S = 300;
        k.g.p = 0.977;
        k.g.s = 1.5;
        k.g.newp = 0.977 * 4;
        k.g.news = 1.5 * 2.34375;  // a step of 300 / 128 slices: 128 slices
        k.g.N = 128;
        k.stack = Phantom(512, 512, 300);
        return k;
    }();
    return c;
}

// A SPECT of 128^3 (4.4 mm) to 512 sagittal slices of 512 x 512 (1.1 mm).
const Case& SpectCase() {
    static const Case c = [] {
        Case k;
        k.g.W = k.g.H = k.g.S = 128;
        k.g.p = k.g.s = 4.4;
        k.g.newp = k.g.news = 1.1;
        k.g.N = 512;
        k.g.plane = kResampleSagittal;
        k.stack = Phantom(128, 128, 128);
        return k;
    }();
    return c;
}

std::string Exact(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

const Case& CaseOf(int which) { return which == 0 ? CTCase() : SpectCase(); }

// Ours on 1 and 8 threads and scipy's map_coordinates on the same grid (single-threaded), in
// turn in every repetition; fails unless the values agree within one count (a value outside
// the source is 0 in both). Argument: case (0 CT to 128^3, 1 SPECT to 512 sagittal slices).
void BM_ResampleBesideScipy(benchmark::State& state) {
    const Case& c = CaseOf(int(state.range(0)));
    const bench::TempFile stack(c.stack.data(), c.stack.size() * 2);
    const std::string values = stack.path() + ".scipy";
    const std::vector<std::string> args{stack.path(),        std::to_string(c.g.W),  std::to_string(c.g.H),
                                        std::to_string(c.g.S), std::to_string(c.g.N), std::to_string(c.g.plane),
                                        Exact(c.g.Ratio()),  Exact(c.g.Step()),     values};
    const int64_t slices = c.g.Slices();
    std::vector<int16_t> ours(size_t(slices) * c.g.N * c.g.N), theirs(ours.size());
    for (auto _ : state) {
        double seconds[2];
        for (int t = 0; t < 2; ++t) {
            omp_set_num_threads(t == 0 ? 1 : 8);
            seconds[t] = bench::WallSeconds([&] { ResampleStack(c.stack.data(), c.g, 0, slices, ours.data()); });
        }
        omp_set_num_threads(omp_get_num_procs());
        const std::optional<std::string> said =
            stack.ok() ? bench::RunPython(SCINT_SOURCE_DIR "/tests/imaging/data/time_map_coordinates.py", args)
                       : std::nullopt;
        FILE* f = said ? std::fopen(values.c_str(), "rb") : nullptr;
        const bool read = f && std::fread(theirs.data(), 2, theirs.size(), f) == theirs.size() && std::fgetc(f) == EOF;
        if (f) std::fclose(f);
        unlink(values.c_str());
        if (!read) return state.SkipWithError("scipy's grid holds another number of slices");
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
        state.SetIterationTime(seconds[0]);
        state.counters["ours_1thread_ms"] = seconds[0] * 1e3;
        state.counters["ours_8threads_ms"] = seconds[1] * 1e3;
        state.counters["scipy_ms"] = std::atof(said->c_str()) * 1e3;
        state.counters["max_diff"] = worst;
        if (worst > 1) return state.SkipWithError("the values differ from scipy's by more than one count");
    }
    state.SetItemsProcessed(state.iterations() * int64_t(ours.size()));
}
BENCHMARK(BM_ResampleBesideScipy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The 256 MiB of sagittal slices written as the result writer writes them: each frame turned
// into little-endian bytes and appended to the file.
void BM_ResampleSagittalWrite(benchmark::State& state) {
    const Case& c = SpectCase();
    const int64_t slices = c.g.Slices();
    const size_t frame = size_t(c.g.N) * c.g.N;
    std::vector<int16_t> out(size_t(slices) * frame);
    omp_set_num_threads(8);
    ResampleStack(c.stack.data(), c.g, 0, slices, out.data());
    char path[] = "/tmp/scint-bench-resampleXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::vector<char> bytes(frame * 2);
    for (auto _ : state) {
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) break;
        for (int64_t s = 0; s < slices; ++s) {
            for (size_t i = 0; i < frame; ++i) qToLittleEndian<int16_t>(out[size_t(s) * frame + i], bytes.data() + 2 * i);
            if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) state.SkipWithError("write failed");
        }
        fdatasync(fd);
    }
    close(fd);
    unlink(path);
    state.SetBytesProcessed(state.iterations() * int64_t(out.size()) * 2);
}
BENCHMARK(BM_ResampleSagittalWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
