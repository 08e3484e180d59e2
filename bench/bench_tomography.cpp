// Reconstruction: filtered back-projection of 128 projections of 128 x 128 into 128 slices on
// 1 and 8 threads, beside scikit-image's iradon doing the same reconstruction
// (bench/skimage_iradon.py: our default filter, the ramp cut at half the Nyquist frequency, and
// our axial 1-2-1 smoothing; timed inside python, single-threaded), the three timed in turn in
// every repetition; each side reports the Pearson correlation of its slices with the phantom's
// and fails below kCorrelationFloor. 2D OSEM of the same set (3 iterations, 6 subsets);
// 3D OSEM of a 128^3 volume from 128 angles (3 iterations, 6 subsets); the blur table of 128
// distinct detector distances. The argument is the number of threads. From the dialog (a
// projection dataset file opened as the Images menu opens it, offscreen): the FBP run of all
// 128 slices, its time to the first slice shown and to the end; one drag step of an axis line
// on the Reorientation tab, which recomputes and redraws the five previews.
#include "tomography/fbp.h"
#include "tomography/osem2d.h"
#include "tomography/osem3d.h"
#include "display/image.h"
#include "platform/binio.h"
#include "tomography/reconstructiondlg.h"

#include "reference.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fcntl.h>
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

// The phantom: three cylinders with different heights and counts (centre and radius in pixels
// from the centre of a slice, value, first and last slice).
struct Cylinder {
    double x, y, r, value;
    int z0, z1;
};
constexpr Cylinder kCylinders[] = {{0, 0, 45, 20, 8, 120}, {18, -10, 10, 60, 30, 100}, {-22, 15, 6, 120, 50, 80}};

// Projections of the phantom, sampled analytically: frame a, row z, bin k is the chord length
// through the cylinders crossing that row, times their value; the axis of rotation lies at
// bin `axis`.
ProjectionSet PhantomProjections(double axis) {
    ProjectionSet s;
    s.width = s.height = W;
    s.nbrAngles = s.frames = N;
    s.pixels.resize(static_cast<size_t>(N) * W * W);
    const double pi = 4 * std::atan(1.0), c = axis;
    for (int a = 0; a < N; ++a) {
        const double t = 2 * pi * a / N;
        for (int z = 0; z < W; ++z)
            for (int k = 0; k < W; ++k) {
                double v = 0;
                for (const Cylinder& q : kCylinders) {
                    if (z < q.z0 || z > q.z1) continue;
                    const double d = k - c - (q.x * std::cos(t) + q.y * std::sin(t));
                    if (std::fabs(d) < q.r) v += 2 * std::sqrt(q.r * q.r - d * d) * q.value / 10;
                }
                s.pixels[(static_cast<size_t>(a) * W + z) * W + k] = TruncateToPixel(v, true);
            }
    }
    return s;
}

// Ours take the axis between the two middle bins and the centre of a slice between its two
// middle pixels; iradon takes both on pixel W / 2. Each side gets the phantom's projections
// around the axis where it expects it and is compared with the phantom on its own grid: the
// same phantom, the same work, no side reconstructing with the other's geometry.
constexpr double kOurCentre = W / 2 - 0.5;
constexpr double kIradonCentre = W / 2;

const ProjectionSet& Phantom() {
    static const ProjectionSet p = PhantomProjections(kOurCentre);
    return p;
}

// The phantom's slice z as it should come out: at (x, y) pixels from the centre, the sum of the
// values of the cylinders holding that point.
double PhantomValue(int z, double x, double y) {
    double v = 0;
    for (const Cylinder& q : kCylinders)
        if (z >= q.z0 && z <= q.z1 && (x - q.x) * (x - q.x) + (y - q.y) * (y - q.y) < q.r * q.r) v += q.value;
    return v;
}

// Both reconstructions hold the phantom's shapes well above this; a fault in either (a slice
// turned, mirrored, misplaced or smeared) brings it well below.
constexpr double kCorrelationFloor = 0.95;

// Pearson correlation of W x W slices with the phantom, whose centre lies at pixel (c, c). The
// projections above take the phantom's y axis as the slice's upward direction (a
// counter-clockwise turn seen from the feet), so row 0 of a slice lies at y = +c: our slices
// and iradon's both come out that way.
template <typename T>
double PhantomCorrelation(const T* slices, int count, double c) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(count) * W * W;
    for (int z = 0; z < count; ++z)
        for (int row = 0; row < W; ++row)
            for (int col = 0; col < W; ++col) {
                const double a = double(slices[(size_t(z) * W + size_t(row)) * W + size_t(col)]);
                const double b = PhantomValue(z, col - c, c - row);
                sa += a;
                sb += b;
                saa += a * a;
                sbb += b * b;
                sab += a * b;
            }
    const double den = std::sqrt((n * saa - sa * sa) * (n * sbb - sb * sb));
    return den > 0 ? (n * sab - sa * sb) / den : 0.0;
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

// Our FBP on 1 and 8 threads and iradon (single-threaded) in turn in every repetition.
void BM_FBPBesideIradon(benchmark::State& state) {
    Phantom();  // made outside the timing
    const ProjectionSet theirs = PhantomProjections(kIradonCentre);
    const bench::TempFile projections(theirs.pixels.data(), theirs.pixels.size() * 2);
    const std::string slices = projections.path() + ".slices";
    std::vector<float> volume(size_t(W) * W * W);
    for (auto _ : state) {
        SliceStack out;
        QString msg;
        double ours[2];
        for (int t = 0; t < 2; ++t) {
            omp_set_num_threads(t == 0 ? 1 : 8);
            ours[t] = bench::WallSeconds([&] { ReconstructFBP(Phantom(), Turn(), AllSlices(), &out, &msg); });
        }
        omp_set_num_threads(omp_get_num_procs());
        const double r = out.width == W && out.height == W && out.pixels.size() >= size_t(W) * W * W
                             ? PhantomCorrelation(out.pixels.data(), W, kOurCentre)
                             : 0.0;
        const std::optional<std::string> said =
            projections.ok() ? bench::RunPython(SCINT_SOURCE_DIR "/bench/skimage_iradon.py",
                                                {projections.path(), std::to_string(W), std::to_string(N),
                                                 std::to_string(W), slices})
                             : std::nullopt;
        const double seconds = said ? std::atof(said->c_str()) : -1;
        FILE* in = said ? std::fopen(slices.c_str(), "rb") : nullptr;
        const bool read = in && std::fread(volume.data(), sizeof(float), volume.size(), in) == volume.size();
        if (in) std::fclose(in);
        unlink(slices.c_str());
        if (!read || seconds <= 0) return state.SkipWithError("python3 with scikit-image did not run");
        const double rIradon = PhantomCorrelation(volume.data(), W, kIradonCentre);
        state.SetIterationTime(ours[0]);
        state.counters["ours_1thread_ms"] = ours[0] * 1e3;
        state.counters["ours_8threads_ms"] = ours[1] * 1e3;
        state.counters["iradon_ms"] = seconds * 1e3;
        state.counters["ours_phantom_correlation"] = r;
        state.counters["iradon_phantom_correlation"] = rIradon;
        if (r < kCorrelationFloor) return state.SkipWithError("the FBP slices are not the phantom's");
        if (rIradon < kCorrelationFloor) return state.SkipWithError("iradon's slices are not the phantom's");
    }
    state.SetItemsProcessed(state.iterations() * W);
}
BENCHMARK(BM_FBPBesideIradon)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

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

// The phantom as a projection dataset file: a counter-clockwise full turn from 0 degrees.
QString PhantomFile(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("spect.dat"));
    DatasetBlocks b;
    b.patient.patientname = QStringLiteral("Bench^Phantom");
    b.header.name = QStringLiteral("SPECT");
    b.header.type = DatasetTypeCode::Tomographic;
    b.header.imagewidth = b.header.imageheight = W;
    b.header.imagedepth = 2;
    b.header.nframes = N;
    b.header.nphase = 1;
    b.header.nframephase = {N, 0, 0};
    b.header.extofrot = 360;
    b.header.startangle = 180;
    b.header.dirofrot = 1;
    b.header.pixelwidth = b.header.pixelheight = 3.2f;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ByteWriter w;
    for (int16_t v : Phantom().pixels) w.i16(v);
    const bool ok = fd >= 0 && WriteBlocks(fd, &b) && ::lseek(fd, DATAOFFSET, SEEK_SET) == DATAOFFSET && WriteBytes(fd, w.data());
    if (fd >= 0) ::close(fd);
    return ok ? path : QString();
}

QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_tomography";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A dialog on the phantom's file whose box takes every slice (0 .. 127).
struct DialogOnPhantom {
    QTemporaryDir dir;
    std::unique_ptr<Image> image;
    std::unique_ptr<TImageReconstructionDlg> dlg;
    bool Open() {
        App();
        const QString path = PhantomFile(dir);
        image = path.isEmpty() ? nullptr : Image::Open(nullptr, path, 3);
        if (!image) return false;
        image->Read(1);
        dlg = std::make_unique<TImageReconstructionDlg>(nullptr, image.get(), nullptr);
        dlg->show();
        QCoreApplication::processEvents();
        dlg->SetReconstructionBox(0, 0, 255, 255);
        return dlg->Valid();
    }
    // Runs FBP from the Reconstruct button; the milliseconds to the first slice shown and to
    // the end of the run.
    std::pair<double, double> Run() {
        QElapsedTimer t;
        t.start();
        dlg->ImageReconstructionStartButton->click();
        double first = -1;
        while (dlg->Busy()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (first < 0 && dlg->SliceNbr() > 0) first = t.nsecsElapsed() / 1e6;
        }
        return {first, t.nsecsElapsed() / 1e6};
    }
};

void BM_FBPFromDialog(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    DialogOnPhantom d;
    if (!d.Open()) {
        state.SkipWithError("the dialog did not open on the phantom");
        return;
    }
    double firstSum = 0;
    for (auto _ : state) {
        const auto [first, total] = d.Run();
        firstSum += first;
        state.SetIterationTime(total / 1000);
    }
    state.counters["first_slice_ms"] = firstSum / state.iterations();
    state.counters["slices"] = d.dlg->Slices().nbrSlices;
    d.dlg->Exit();
}
BENCHMARK(BM_FBPFromDialog)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// One step of a drag of the transversal line's end on the Reorientation tab: the sagittal and
// coronal previews and the three reoriented views recomputed and drawn.
void BM_ReorientationDrag(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    DialogOnPhantom d;
    if (!d.Open()) {
        state.SkipWithError("the dialog did not open on the phantom");
        return;
    }
    d.Run();
    d.dlg->ImageReconstructionReorientationTabClick();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        d.dlg->UpdateReorientation(3);
        QCoreApplication::processEvents();  // the panels paint
    }
    d.dlg->Exit();
}
BENCHMARK(BM_ReorientationDrag)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same step without the drawing: the five views computed alone, on one thread.
void BM_ReorientationCompute(benchmark::State& state) {
    omp_set_num_threads(1);
    DialogOnPhantom d;
    if (!d.Open()) return;
    d.Run();
    d.dlg->ImageReconstructionReorientationTabClick();
    QCoreApplication::processEvents();
    for (auto _ : state) d.dlg->UpdateReorientation(3);
    QCoreApplication::processEvents();
    d.dlg->Exit();
}
BENCHMARK(BM_ReorientationCompute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
