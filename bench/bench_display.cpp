// Display core benchmarks: opening a dynamic study, the processing window showing a dynamic
// study frame by frame, drawing a page, filtering a frame, and colour-bar level changes of the
// processing window re-levelling the page beside a plain lookup table drawn with Qt, and a
// cursor drag over three linked volume views. The argument of the /1 and /8 runs is the
// thread count of the parallel loops; compare them quiet and on a loaded machine.
// Run: QT_QPA_PLATFORM=offscreen bench_display
#include "display/displaymanager.h"
#include "display/image.h"
#include "display/imagemath.h"
#include "display/volumeimage.h"
#include "platform/ini.h"
#include "processing/framelayout.h"
#include "processing/processwindow.h"
#include "store/datasetfile.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <omp.h>
#include <random>

using namespace scint;

namespace {

// The thread count of the parallel loops for the span of a benchmark.
class Threads {
public:
    explicit Threads(int64_t n) : old_(omp_get_max_threads()) { omp_set_num_threads(static_cast<int>(n)); }
    ~Threads() { omp_set_num_threads(old_); }

private:
    int old_;
};

QTemporaryDir& Dir() {
    static QTemporaryDir dir;
    return dir;
}

void Put16(QByteArray& b, int off, int v) { qToLittleEndian<int16_t>(static_cast<int16_t>(v), b.data() + off); }

// A dataset file of `frames` int16 frames of n x n pixels (dynamic when frames > 1).
QString MakeDataset(const QString& name, int n, int frames) {
    const QString path = Dir().filePath(name);
    if (QFile::exists(path)) return path;
    QByteArray b(512, '\0');
    std::memcpy(b.data() + 48, "SCINT403", 8);
    std::memcpy(b.data() + 256, "bench", 5);
    b[272] = static_cast<char>(frames > 1 ? 1 : 0);
    Put16(b, 273, n);
    Put16(b, 275, n);
    Put16(b, 277, 2);
    Put16(b, 298, frames);
    Put16(b, 420, frames);
    Put16(b, 426, 1);
    qToLittleEndian<float>(10.0f, b.data() + 400);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(0, 900);
    QByteArray px(static_cast<qsizetype>(n) * n * 2 * frames, '\0');
    auto* p = reinterpret_cast<int16_t*>(px.data());
    for (qsizetype i = 0; i < px.size() / 2; ++i) p[i] = static_cast<int16_t>(d(rng));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b + px);
    return path;
}

void BM_OpenDynamic128x120(benchmark::State& state) {
    const QString path = MakeDataset("dyn.ds", 128, 120);
    DisplayManager page;
    for (auto _ : state) {
        auto img = Image::Open(&page, path, 1);  // one window for all frames: every frame read
        benchmark::DoNotOptimize(img->framemax);
    }
    state.SetItemsProcessed(state.iterations() * 120);
}
BENCHMARK(BM_OpenDynamic128x120)->Unit(benchmark::kMillisecond);

// A large study opened with one window for all frames: 500 frames of 256 x 256.
void BM_OpenDynamic256x500(benchmark::State& state) {
    const QString path = MakeDataset("dyn256.ds", 256, 500);
    Threads threads(state.range(0));
    DisplayManager page;
    for (auto _ : state) {
        auto img = Image::Open(&page, path, 1);
        benchmark::DoNotOptimize(img->framemax);
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_OpenDynamic256x500)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The shipped settings file with a department's fonts, as the window's page reads its fonts
// and image texts from it.
QString IniPath() {
    const QString path = Dir().filePath(QStringLiteral("scint.ini"));
    if (QFile::exists(path)) return path;
    QFile::copy(QStringLiteral(SCINT_SOURCE_DIR "/data/scint.ini"), path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    IniFile ini(path);
    ini.WriteString(QStringLiteral("fontid"), QStringLiteral("12"), QStringLiteral("Arial12"));
    ini.WriteString(QStringLiteral("fontid"), QStringLiteral("14"), QStringLiteral("Arial14"));
    ini.WriteString(QStringLiteral("fonts"), QStringLiteral("Arial12"), QStringLiteral("12,12,Arial,0"));
    ini.WriteString(QStringLiteral("fonts"), QStringLiteral("Arial14"), QStringLiteral("14,14,Arial,1"));
    return path;
}

// What a processing window opened on one dynamic dataset does: one image per frame on a
// fresh 768 x 1024 page, as long as there is room (48 frames of 128 x 128, 12 of 256 x 256).
void WindowShowsDynamic(benchmark::State& state, const char* file, int n, int frames) {
    const QString path = MakeDataset(QString::fromLatin1(file), n, frames);
    const QString ini = IniPath();
    int placed = 0;
    for (auto _ : state) {
        DisplayManager page;
        page.SetIniPath(ini);
        QString error;
        placed = ShowDatasetFrames(page, path, &error);
        benchmark::DoNotOptimize(page.Canvas().constBits());
    }
    state.counters["placed"] = placed;
}
void BM_WindowShowsDynamic128x2000(benchmark::State& state) { WindowShowsDynamic(state, "dyn128x2000.ds", 128, 2000); }
void BM_WindowShowsDynamic256x500(benchmark::State& state) { WindowShowsDynamic(state, "dyn256.ds", 256, 500); }
BENCHMARK(BM_WindowShowsDynamic128x2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowShowsDynamic256x500)->Unit(benchmark::kMillisecond);

// 16 images of 128 x 128 shown at 192 x 256 fill the 768 x 1024 page; every one is mapped
// through its window levels again (a colour-map change) and drawn.
void BM_DrawPage16Images(benchmark::State& state) {
    const QString path = MakeDataset("static.ds", 128, 1);
    DisplayManager page;
    std::vector<Image*> images;
    for (int i = 0; i < 16; ++i) {
        auto img = Image::Open(&page, path, 0);
        img->SetSize(192, 256);
        img->AddName();
        img->AddContour({{10, 10}, {60, 10}, {60, 60}, {10, 60}}, 128, 0xFFFF0000);
        Image* raw = img.get();
        if (page.PlaceObject(img) != 0) state.SkipWithError("no room on the page");
        images.push_back(raw);
    }
    for (auto _ : state) {
        for (Image* img : images) img->SetWindow(800, 0);
        page.Refresh();
        benchmark::DoNotOptimize(page.Canvas().constBits());
    }
}
BENCHMARK(BM_DrawPage16Images)->Unit(benchmark::kMillisecond);

// The same page printed (whole page, no smoothing) onto a page-sized image.
void BM_PrintPage16Images(benchmark::State& state) {
    const QString path = MakeDataset("static.ds", 128, 1);
    DisplayManager page;
    for (int i = 0; i < 16; ++i) {
        auto img = Image::Open(&page, path, 0);
        img->SetSize(192, 256);
        page.PlaceObject(img);
    }
    QImage out(768, 1024, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&out);
        page.Print(p, kPrintWholePage);
    }
}
BENCHMARK(BM_PrintPage16Images)->Unit(benchmark::kMillisecond);

void BM_Filter2_512(benchmark::State& state) {
    Threads threads(state.range(0));
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(0, 5000);
    std::vector<int16_t> frame(512 * 512);
    for (auto& v : frame) v = static_cast<int16_t>(d(rng));
    std::vector<int16_t> work;
    for (auto _ : state) {
        work = frame;
        Filter2(work.data(), 512, 512, FilterParams{});
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_Filter2_512)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// A colour-bar drag over a processing window whose page holds one selected 1024 x 1024 image:
// each step of the drag sets the new level, re-levels the image and draws it on the page.
void BM_ColorBarDragRelevel1024(benchmark::State& state) {
    const QString path = MakeDataset("large.ds", 1024, 1);
    Threads threads(state.range(0));
    TProcesWindow window(nullptr, 0, QStringLiteral("bench"));
    DisplayManager& page = *window.displaymanager;
    page.SetPageSize(1024, 1024);
    auto img = Image::Open(&page, path, 0);
    img->Read(1);
    img->SetSize(1024, 1024);
    Image* raw = img.get();
    if (page.PlaceObject(img) != 0) state.SkipWithError("no room on the page");
    raw->selectmark = 1;
    window.ColorBarMouseDown(Qt::LeftButton, 200);
    int x = 200;
    for (auto _ : state) {
        x = x == 200 ? 190 : 200;  // back and forth over the bar's right half
        window.ColorBarMouseMove(Qt::LeftButton, x);
        benchmark::DoNotOptimize(page.Canvas().constBits());
    }
}
BENCHMARK(BM_ColorBarDragRelevel1024)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// What the drag step is measured against: the same 1024 x 1024 frame looked up in a plain
// table of colours, one entry per pixel value, made for the new level and drawn with Qt onto
// a page of the same kind.
void BM_PlainLookupAndDraw1024(benchmark::State& state) {
    const int n = 1024;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(0, 900);
    std::vector<int16_t> frame(static_cast<size_t>(n) * n);
    for (auto& v : frame) v = static_cast<int16_t>(d(rng));
    std::vector<QRgb> colours(65536);
    QImage bitmap(n, n, QImage::Format_RGB32);
    QImage page(n, n, QImage::Format_ARGB32_Premultiplied);
    int upper = 900;
    for (auto _ : state) {
        upper = upper == 900 ? 810 : 900;
        std::fill(colours.begin(), colours.begin() + 32769, qRgb(0, 0, 0));
        for (int v = 1; v < upper; ++v) {
            const int i = v * 256 / (upper + 1);
            colours[static_cast<size_t>(v + 32768)] = qRgb(i, i, i);
        }
        std::fill(colours.begin() + 32768 + upper, colours.end(), qRgb(255, 255, 255));
        for (int y = 0; y < n; ++y) {
            auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
            const int16_t* src = frame.data() + static_cast<size_t>(y) * n;
            for (int x = 0; x < n; ++x) line[x] = colours[static_cast<size_t>(src[x] + 32768)];
        }
        QPainter p(&page);
        p.drawImage(QRectF(0, 0, n, n), bitmap, QRectF(0, 0, n, n));
        p.end();
        benchmark::DoNotOptimize(page.constBits());
    }
}
BENCHMARK(BM_PlainLookupAndDraw1024)->Unit(benchmark::kMillisecond);

// A level change applied to a page of 16 selected images of 128 x 128 (shown 192 x 256).
void BM_LevelChangePage16Images128(benchmark::State& state) {
    const QString path = MakeDataset("static.ds", 128, 1);
    TProcesWindow window(nullptr, 0, QStringLiteral("bench"));
    DisplayManager& page = *window.displaymanager;
    for (int i = 0; i < 16; ++i) {
        auto img = Image::Open(&page, path, 0);
        img->Read(1);
        img->SetSize(192, 256);
        Image* raw = img.get();
        if (page.PlaceObject(img) != 0) state.SkipWithError("no room on the page");
        raw->selectmark = 1;
    }
    window.ColorBarMouseDown(Qt::LeftButton, 50);
    int x = 50;
    for (auto _ : state) {
        x = x == 50 ? 60 : 50;  // the lower level up and down by 10 %
        window.ColorBarMouseMove(Qt::LeftButton, x);
        benchmark::DoNotOptimize(page.Canvas().constBits());
    }
}
BENCHMARK(BM_LevelChangePage16Images128)->Unit(benchmark::kMillisecond);

// One tick of the cine over 200 selected images of a 128 x 128 dynamic study: each image reads
// its next frame, takes its levels from the colour bar, maps them through its colour map and
// draws itself on the page. The cine runs at 50 ms (at least 21 ms) a tick.
void BM_CineTick200Images128(benchmark::State& state) {
    const QString path = MakeDataset("cine.ds", 128, 30);
    TProcesWindow window(nullptr, 0, QStringLiteral("bench"));
    DisplayManager& page = *window.displaymanager;
    page.SetPageSize(2048, 2048);
    for (int i = 0; i < 200; ++i) {
        auto img = Image::Open(&page, path, 0);
        img->Read(1);
        Image* raw = img.get();
        if (page.PlaceObject(img) != 0) state.SkipWithError("no room on the page");
        raw->selectmark = 1;
    }
    window.CineImageButton->click();
    window.CineImageTimer->stop();  // ticks are driven here
    if (window.imagelist.size() != 200) state.SkipWithError("the cine did not take every image");
    for (auto _ : state) {
        window.CineImage();
        benchmark::DoNotOptimize(page.Canvas().constBits());
    }
}
BENCHMARK(BM_CineTick200Images128)->Unit(benchmark::kMillisecond);

// A tomographic dataset of n slices of n x n pixels, 4 mm apart: a bright sphere off centre in
// a low background.
QString MakeVolume(const QString& name, int n) {
    const QString path = Dir().filePath(name);
    if (QFile::exists(path)) return path;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return {};
    DatasetBlocks b;
    b.header.name = QStringLiteral("bench volume");
    b.header.type = 4;
    b.header.imagewidth = b.header.imageheight = static_cast<int16_t>(n);
    b.header.imagedepth = 2;
    b.header.nframes = static_cast<int16_t>(n);
    b.header.nphase = 1;
    b.header.nframephase = {static_cast<int16_t>(n), 0, 0};
    b.header.imphasedur = {1.0f, 0, 0};
    b.header.pixelwidth = b.header.pixelheight = b.header.pixeldepth = 4.0f;
    b.header.modality = QStringLiteral("NM");
    if (!WriteBlocks(f.handle(), &b)) return {};
    f.seek(DATAOFFSET);
    std::vector<int16_t> slice(static_cast<size_t>(n) * n);
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double dx = x - n / 2.0, dy = y - n / 2.3, dz = z - n / 2.0;
                slice[static_cast<size_t>(y) * n + x] =
                    static_cast<int16_t>(dx * dx + dy * dy + dz * dz < n * n / 9.0 ? 500 + (x * 7 + y * 3 + z) % 200 : (x + y + z) % 20);
            }
        f.write(reinterpret_cast<const char*>(slice.data()), static_cast<qint64>(slice.size() * 2));
    }
    return path;
}

void PageMouse(TProcesWindow& w, QEvent::Type type, Qt::MouseButtons buttons, QPoint p) {
    QMouseEvent e(type, QPointF(p), QPointF(w.ReportImage->mapToGlobal(p)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  buttons, {});
    QApplication::sendEvent(w.ReportImage, &e);
}

// One step of a cursor drag in the transverse view of three linked 256 x 256 views of a 256^3
// volume, the sagittal and coronal views averaging slabs 10 pixels wide: the mouse move reformats
// both linked views at the new point and draws the three views on the page. A drag must keep
// up with the screen: under 16 ms a step.
void BM_CursorDragLinking256(benchmark::State& state) {
    const QString path = MakeVolume("volume256.ds", 256);
    TProcesWindow window(nullptr, 0, QStringLiteral("bench"));
    window.ShowVolumeViews(path);
    std::vector<VolumeImage*> views;
    for (DisplayObject* o : window.displaymanager->GetObjectList(kDisplayVolumeImage))
        views.push_back(dynamic_cast<VolumeImage*>(o));
    if (views.size() != 3 || window.volumecinelist.size() != 2) {
        state.SkipWithError("three linked views were not made");
        return;
    }
    for (int k = 1; k < 3; ++k) {
        views[static_cast<size_t>(k)]->SetSliceWidthInPixels(10);
        views[static_cast<size_t>(k)]->Read(views[static_cast<size_t>(k)]->curframe);
    }
    const VolumeImage& cursorview = *views[0];
    const QPoint origin(cursorview.xpos, cursorview.ypos);
    // Grabbed away from the cursor lines: the cursor jumps to the press and the drag follows.
    PageMouse(window, QEvent::MouseButtonPress, Qt::LeftButton, origin + QPoint(40, 60));
    int step = 0;
    for (auto _ : state) {
        step = (step + 7) % 200;
        PageMouse(window, QEvent::MouseMove, Qt::LeftButton, origin + QPoint(28 + step, 228 - step));
        benchmark::DoNotOptimize(window.displaymanager->Canvas().constBits());
    }
    PageMouse(window, QEvent::MouseButtonRelease, Qt::NoButton, origin + QPoint(28 + step, 228 - step));
    if (window.xycursor != QPoint(28 + step, 228 - step)) state.SkipWithError("the drag did not move the cursor");
}
BENCHMARK(BM_CursorDragLinking256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
