// Ejection fraction: the LV outlines of a 64-frame gated study at the 256 x 256 working matrix
// (60 rays per frame), and the background-corrected curve measured over all frames.
#include "quantitation/lvoutline.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kSize = 256;
constexpr int kFrames = 64;

std::vector<std::vector<int16_t>> Study() {
    std::vector<std::vector<int16_t>> frames;
    for (int f = 0; f < kFrames; ++f) {
        const double r = 30 + 14 * (1 + std::cos(2 * M_PI * f / kFrames)) / 2;
        std::vector<int16_t> px(std::size_t(kSize) * kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                px[std::size_t(y) * kSize + x] = int16_t(std::hypot(x - 128, y - 128) <= r ? 220 : 20 + (x + y) % 7);
        frames.push_back(std::move(px));
    }
    return frames;
}

struct Outlines {
    std::vector<std::unique_ptr<scint::PolarShape>> polar;
    std::vector<std::unique_ptr<scint::Shape>> outline;
};

void Detect(const std::vector<std::vector<int16_t>>& s, Outlines* o) {
    o->polar.clear();
    o->outline.clear();
    for (int f = 0; f < kFrames; ++f) {
        o->polar.push_back(std::make_unique<scint::PolarShape>(scint::kLVRays));
        o->outline.push_back(std::make_unique<scint::Shape>(65535));
        const scint::FrameView v{s[std::size_t(f)].data(), kSize, kSize, 2};
        scint::DetectFrameOutline(v, 128, 128, 0.5f, 98.0f, f == 0 ? nullptr : o->polar[0].get(),
                                  o->polar.back().get(), o->outline.back().get());
    }
}

void BM_DetectOutlines64Frames(benchmark::State& state) {
    const auto s = Study();
    Outlines o;
    for (auto _ : state) {
        Detect(s, &o);
        benchmark::DoNotOptimize(o.outline.back()->GetNbrElements());
    }
}
BENCHMARK(BM_DetectOutlines64Frames)->Unit(benchmark::kMillisecond);

void BM_EFCurve64Frames(benchmark::State& state) {
    const auto s = Study();
    Outlines o;
    Detect(s, &o);
    std::vector<const scint::Shape*> p;
    for (const auto& x : o.outline) p.push_back(x.get());
    scint::Shape background(65535);
    background.BoxFill(10, 10, 60, 60);
    for (auto _ : state) {
        scint::EFCurve c;
        QString error;
        scint::CreateEFCurve(
            kFrames, [&](int f) { return scint::FrameView{s[std::size_t(f - 1)].data(), kSize, kSize, 2}; }, p,
            background, &c, &error);
        benchmark::DoNotOptimize(c.ef);
    }
}
BENCHMARK(BM_EFCurve64Frames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
