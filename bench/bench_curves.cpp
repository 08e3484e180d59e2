// Curve creation: 16 ROIs over a dynamic study of 1000 frames of 256 x 256 (about 1 G pixel
// visits, every ROI covering the whole matrix), read from the dataset file and summed on 1 and
// 8 threads.
#include "quantitation/curvecreation.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <omp.h>
#include <vector>

namespace {

constexpr int kSide = 256;
constexpr int kFrames = 1000;

struct Study {
    QTemporaryDir dir;
    QString path;
    Study() {
        path = dir.filePath(QStringLiteral("dynamic.dyn"));
        FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
        std::vector<char> head(scint::DATAOFFSET, 0);
        std::fwrite(head.data(), 1, head.size(), f);
        std::vector<int16_t> frame(kSide * kSide);
        for (int fr = 0; fr < kFrames; ++fr) {
            for (int i = 0; i < kSide * kSide; ++i) frame[std::size_t(i)] = int16_t((i * 7 + fr) % 200);
            std::fwrite(frame.data(), 2, frame.size(), f);
        }
        std::fclose(f);
    }
};

Study& TheStudy() {
    static Study s;
    return s;
}

void BM_CreateCurves16(benchmark::State& state) {
    omp_set_num_threads(int(state.range(0)));
    scint::FrameSource src;
    src.path = TheStudy().path;
    src.width = kSide;
    src.height = kSide;
    src.depth = 2;
    src.nframes = kFrames;
    const std::vector<uint16_t> labels(std::size_t(kSide) * kSide, 0xFFFF);
    for (auto _ : state) {
        // The runs are part of the work: the dialog builds them once per creation.
        const auto runs = scint::RegionRunsOf(labels, kSide, kSide, 16);
        std::vector<std::vector<float>> sums;
        std::atomic<int> done{0};
        QString error;
        if (!scint::SumRegionCurves(src, runs, &sums, &done, nullptr, &error)) state.SkipWithError("sums failed");
        benchmark::DoNotOptimize(sums);
    }
    state.counters["pixel_visits"] = double(kSide) * kSide * kFrames * 16;
}
BENCHMARK(BM_CreateCurves16)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
