// Tomography viewers: the rotating MIP of a 256^3 stack at 3 degrees (120 projections) on 1
// and 8 threads, beside a fixed-work parallel loop on 1 and 8 threads (the speed-up the
// machine offers at that moment) and scipy's ndimage.affine_transform (order 1) onto the same
// ray samples plus a maximum along each ray, on the same stack (bench/scipy_mip.py, timed
// inside python), all in turn in every repetition of BM_MipBesideScipy, which fails unless
// scipy's projections are ours within 1; and one step of a cursor drag in the SPECT/CT fusion
// viewer at 256 x 256: the sagittal and coronal views rebuilt and all three blended views
// painted.
// Run from the build tree: bench/bench_fusion (Release build for figures).
#include "display/image.h"
#include "platform/parallel.h"
#include "store/datasetfile.h"
#include "tomography/fusiondialog.h"
#include "tomography/mip.h"

#include "reference.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <omp.h>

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
    return bench::WallSeconds([&] {
        ComputeMipSeries(Stack(), Plan(), kIncrement, [&](const int16_t* f, int) {
            benchmark::DoNotOptimize(f);
            return true;
        });
    });
}

// The same number of items as the MIP, each a fixed amount of arithmetic on its own data: what
// the pool and the machine give a loop that has nothing to share.
double FixedWorkSeconds(int threads) {
    omp_set_num_threads(threads);
    std::vector<double> sink(360 / kIncrement, 0.0);
    return bench::WallSeconds([&] {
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
    });
}

// In every repetition, in turn: the fixed work and the MIP on 1 and 8 threads, and scipy on
// the same samples (bench/scipy_mip.py, single-threaded). The MIP's speed-up is shown beside
// the one the fixed work shows at that moment. scipy's projections must be ours within the
// rounding of the two sides: each truncates its own sum of the same four weighted neighbours
// (ours in single, scipy's in double precision), so a pixel may differ by 1, never more.
void BM_MipBesideScipy(benchmark::State& state) {
    const std::vector<int16_t>& s = Stack();
    const bench::TempFile stack(s.data(), s.size() * 2);
    const std::string projections = stack.path() + ".mip";
    const std::vector<std::string> args{stack.path(), std::to_string(kSize), std::to_string(kSize),
                                        std::to_string(kIncrement), projections};
    omp_set_num_threads(8);
    std::vector<int16_t> ours, theirs;
    ComputeMipSeries(Stack(), Plan(), kIncrement, [&](const int16_t* f, int count) {
        ours.insert(ours.end(), f, f + Plan().OutputFrameSize() * count);
        return true;
    });
    for (auto _ : state) {
        const double fixed1 = FixedWorkSeconds(1), fixed8 = FixedWorkSeconds(8);
        const double mip1 = MipSeconds(1), mip8 = MipSeconds(8);
        omp_set_num_threads(omp_get_num_procs());
        const std::optional<std::string> said =
            stack.ok() ? bench::RunPython(SCINT_SOURCE_DIR "/bench/scipy_mip.py", args) : std::nullopt;
        theirs.assign(ours.size(), 0);
        FILE* in = said ? std::fopen(projections.c_str(), "rb") : nullptr;
        const bool read = in && std::fread(theirs.data(), 2, theirs.size(), in) == theirs.size();
        if (in) std::fclose(in);
        unlink(projections.c_str());
        if (!read) return state.SkipWithError("python3 with scipy did not run");
        int largest = 0;
        int64_t differ = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const int d = std::abs(int(ours[i]) - int(theirs[i]));
            largest = std::max(largest, d);
            differ += d != 0;
        }
        state.SetIterationTime(mip1);
        state.counters["mip_1thread_ms"] = mip1 * 1e3;
        state.counters["mip_8threads_ms"] = mip8 * 1e3;
        state.counters["mip_speedup"] = mip1 / mip8;
        state.counters["fixed_work_speedup"] = fixed1 / fixed8;
        state.counters["scipy_ms"] = std::atof(said->c_str()) * 1e3;
        state.counters["max_diff"] = largest;
        state.counters["pixels_differing"] = static_cast<double>(differ);
        state.counters["pixels"] = static_cast<double>(ours.size());
        if (largest > 1) return state.SkipWithError("scipy's projections are not ours");
    }
    state.SetItemsProcessed(state.iterations() * (360 / kIncrement));
}
BENCHMARK(BM_MipBesideScipy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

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
