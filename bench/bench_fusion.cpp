// Tomography viewers: the rotating MIP of a 256^3 stack at 3 degrees (120 projections) on 1
// and 8 threads, a fixed-work parallel loop on 1 and 8 threads measured in the same run (the
// speed-up the machine offers at that moment), a summary of both (BM_MipSpeedup: the MIP's
// speed-up beside the ideal one), scipy's ndimage.affine_transform (order 1) onto the same ray
// samples plus a maximum along each ray, on the same stack (bench/scipy_mip.py, timed inside
// python, reported as the manual time of BM_ScipyMip, which fails unless its projections are
// ours within 1), and one step of a cursor drag in the SPECT/CT fusion viewer at 256 x 256:
// the sagittal and coronal views rebuilt and all three blended views painted.
// Run from the build tree: bench/bench_fusion (Release build for figures).
#include "display/image.h"
#include "platform/parallel.h"
#include "store/datasetfile.h"
#include "tomography/fusiondialog.h"
#include "tomography/mip.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace scint;

namespace {

constexpr int kSize = 256;
constexpr int kIncrement = 3;

// A body with organs of several intensities and a few hot spots: every ray meets structure.
const std::vector<int16_t>& Stack() {
    static const std::vector<int16_t> v = [] {
        std::vector<int16_t> s(static_cast<size_t>(kSize) * kSize * kSize);
        for (int z = 0; z < kSize; ++z)
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    const double dx = x - 128.0, dy = (y - 128.0) * 1.4, dz = z - 128.0;
                    int value = dx * dx + dy * dy + 0.3 * dz * dz < 100.0 * 100.0 ? 100 + (x * 7 + y * 3 + z) % 50 : 0;
                    if ((x - 90) * (x - 90) + (y - 120) * (y - 120) + (z - 100) * (z - 100) < 400) value = 1500;
                    if ((x - 170) * (x - 170) + (y - 140) * (y - 140) < 300 && z > 40 && z < 200) value = 800;
                    s[(static_cast<size_t>(z) * kSize + y) * kSize + x] = static_cast<int16_t>(value);
                }
        return s;
    }();
    return v;
}

MipPlan Plan() {
    MipSource s;
    s.width = s.height = kSize;
    s.slicesPerInterval = kSize;
    return PlanMip(s);
}

double MipSeconds(int threads) {
    omp_set_num_threads(threads);
    const auto t0 = std::chrono::steady_clock::now();
    int64_t frames = 0;
    ComputeMipSeries(Stack(), Plan(), kIncrement, [&](const int16_t* f, int count) {
        benchmark::DoNotOptimize(f);
        frames += count;
        return true;
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same number of items as the MIP, each a fixed amount of arithmetic on its own data: what
// the pool and the machine give a loop that has nothing to share.
double FixedWorkSeconds(int threads) {
    omp_set_num_threads(threads);
    std::vector<double> sink(360 / kIncrement, 0.0);
    const auto t0 = std::chrono::steady_clock::now();
    ParallelFor(static_cast<int64_t>(sink.size()), int64_t(1) << 40, [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) {
            double a = 1.0 + i, b = 0.5;
            for (int k = 0; k < 6000000; ++k) {
                a = a * 1.0000001 + b;
                b = b * 0.9999999 - 1e-9 * a;
            }
            sink[static_cast<size_t>(i)] = a + b;
        }
    });
    benchmark::DoNotOptimize(sink.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MipSeries256(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    Stack();
    for (auto _ : state) state.SetIterationTime(MipSeconds(threads));
    state.SetItemsProcessed(state.iterations() * (360 / kIncrement));
}
BENCHMARK(BM_MipSeries256)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_FixedWork(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) state.SetIterationTime(FixedWorkSeconds(threads));
}
BENCHMARK(BM_FixedWork)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Both loops on 1 and 8 threads back to back: the MIP's speed-up against the one the fixed
// work shows at that moment (ratio = ideal / MIP, at most 1.5 asked).
void BM_MipSpeedup(benchmark::State& state) {
    Stack();
    for (auto _ : state) {
        const double fixed1 = FixedWorkSeconds(1), fixed8 = FixedWorkSeconds(8);
        const double mip1 = MipSeconds(1), mip8 = MipSeconds(8);
        state.SetIterationTime(mip8);
        state.counters["mip_1thread_s"] = mip1;
        state.counters["mip_8threads_s"] = mip8;
        state.counters["mip_speedup"] = mip1 / mip8;
        state.counters["ideal_speedup"] = fixed1 / fixed8;
        state.counters["ideal_over_mip"] = (fixed1 / fixed8) / (mip1 / mip8);
    }
}
BENCHMARK(BM_MipSpeedup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// scipy on the same samples (bench/scipy_mip.py); its projections must be ours within the
// rounding of the two sides: each truncates its own sum of the same four weighted neighbours
// (ours in single, scipy's in double precision), so a pixel may differ by 1, never more.
void BM_ScipyMip(benchmark::State& state) {
    char path[] = "/tmp/scint-bench-mipXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    const std::string projections = std::string(path) + ".mip";
    const std::vector<int16_t>& s = Stack();
    const bool written = write(fd, s.data(), s.size() * 2) == static_cast<ssize_t>(s.size() * 2);
    close(fd);
    const std::string cmd = std::string("/usr/bin/python3 " SCINT_SOURCE_DIR "/bench/scipy_mip.py ") + path + " " +
                            std::to_string(kSize) + " " + std::to_string(kSize) + " " + std::to_string(kIncrement) +
                            " " + projections;
    omp_set_num_threads(8);
    std::vector<int16_t> ours;
    ComputeMipSeries(Stack(), Plan(), kIncrement, [&](const int16_t* f, int count) {
        ours.insert(ours.end(), f, f + Plan().OutputFrameSize() * count);
        return true;
    });
    for (auto _ : state) {
        double seconds = -1;
        if (FILE* f = written ? popen(cmd.c_str(), "r") : nullptr) {
            if (std::fscanf(f, "%lf", &seconds) != 1) seconds = -1;
            pclose(f);
        }
        if (seconds < 0) {
            state.SkipWithError("python3 with scipy did not run");
            break;
        }
        std::vector<int16_t> theirs(ours.size());
        FILE* in = std::fopen(projections.c_str(), "rb");
        const bool read = in && std::fread(theirs.data(), 2, theirs.size(), in) == theirs.size();
        if (in) std::fclose(in);
        int largest = read ? 0 : 32767;
        int64_t differ = 0;
        for (size_t i = 0; read && i < ours.size(); ++i) {
            const int d = std::abs(int(ours[i]) - int(theirs[i]));
            largest = std::max(largest, d);
            differ += d != 0;
        }
        state.counters["max_diff"] = largest;
        state.counters["pixels_differing"] = static_cast<double>(differ);
        if (largest > 1) {
            state.SkipWithError("scipy's projections are not ours");
            break;
        }
        state.SetIterationTime(seconds);
    }
    unlink(path);
    unlink(projections.c_str());
    state.SetItemsProcessed(state.iterations() * (360 / kIncrement));
}
BENCHMARK(BM_ScipyMip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// ---------------------------------------------------------------- fusion viewer

QString WriteDataset(const QString& dir, const QString& name, int size, int slices, float pw, const char* modality,
                     int base) {
    DatasetBlocks b;
    b.header.name = name;
    b.header.type = DatasetTypeCode::Tomographic;
    b.header.imagewidth = b.header.imageheight = static_cast<int16_t>(size);
    b.header.imagedepth = 2;
    b.header.nframes = static_cast<int16_t>(slices);
    b.header.pixelwidth = b.header.pixelheight = b.header.pixeldepth = pw;
    b.header.modality = QLatin1String(modality);
    const QString path = dir + QLatin1Char('/') + name;
    DatasetFile f = DatasetFile::Create(path);
    if (!f.isOpen() || !WriteBlocks(f.fd(), &b) || !f.seek(DATAOFFSET)) return {};
    std::vector<int16_t> pixels(static_cast<size_t>(size) * size * slices);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<int16_t>(base + static_cast<int>((i * 2654435761u >> 22) % 400));
    if (write(f.fd(), pixels.data(), pixels.size() * 2) != static_cast<ssize_t>(pixels.size() * 2)) return {};
    return path;
}

void BM_FusionCursorDrag256(benchmark::State& state) {
    QTemporaryDir dir;
    const QString spect = WriteDataset(dir.path(), "SPECT", kSize, 128, 2.0f, "NM", 10);
    const QString ct = WriteDataset(dir.path(), "CT", kSize, 128, 2.0f, "CT", 900);
    auto spectImage = Image::Open(nullptr, spect, 4);
    auto ctImage = Image::Open(nullptr, ct, 4);
    if (!spectImage || !ctImage) {
        state.SkipWithError("datasets not written");
        return;
    }
    TViewSPECT_CTFusionDlg viewer(nullptr, spectImage.get(), ctImage.get(), QString());
    viewer.FormShow();
    for (int v = 1; v < 3; ++v) viewer.ViewSPECT_CTFusionCursorChecks[v]->setChecked(true);
    const int row = viewer.geometry.transRowOffset + 128;
    viewer.ViewMouseDown(0, Qt::LeftButton, 128, row);
    QImage canvas(3 * kSize, viewer.geometry.viewHeight, QImage::Format_RGB32);
    int x = 100;
    for (auto _ : state) {
        x = x == 100 ? 156 : 100;
        viewer.ViewMouseMove(0, Qt::LeftButton, x, row + (x - 128) / 4);
        // What the three panels paint.
        QPainter p(&canvas);
        for (int v = 0; v < 3; ++v) {
            p.save();
            p.translate(v * kSize, 0);
            viewer.PaintView(p, v);
            p.restore();
        }
        p.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}
BENCHMARK(BM_FusionCursorDrag256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
