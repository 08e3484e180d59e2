// Metafile pictures at the limits: the helper process scint-metafile converting and rendering a
// drawing of just under the shape limit (enhanced metafiles of rectangles and of short lines,
// Windows metafiles of two-point polylines and of rectangles; and lines that each cross the
// whole picture, where the ink, not the count, is the cost), and a tiny enhanced metafile whose
// frame claims 100 000 x 100 000 pixels, each for a picture placed on the default 768 x 1024 page.
// Each iteration is one run of the helper as the workstation starts it; the counters give its
// wall time beside the workstation's deadline, its processor time and its peak memory.
#include "display/graphicimage.h"
#include "display/metafile/metafilerender.h"
#include "display/metafilepicture.h"
#include "platform/binio.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QRgb>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace scint {
namespace {

// Just under the shape limit: the drawing's own elements plus the few of the document.
const int kShapes = int(metafile::kMaxShapes) - 10;

uint32_t ColorRef(QRgb c) { return uint32_t(qRed(c)) | uint32_t(qGreen(c)) << 8 | uint32_t(qBlue(c)) << 16; }

// An enhanced metafile of 100 mm x 50 mm (378 x 189 pixels on the page; the reference device
// at 4 pixels to the millimetre), its records written by `draw`.
template <typename Draw>
QByteArray Emf(const int frame[4], Draw draw) {
    ByteWriter body;
    int records = 0;
    auto record = [&](uint32_t type, std::initializer_list<int32_t> params) {
        body.u32(type);
        body.u32(8 + 4 * uint32_t(params.size()));
        for (int32_t p : params) body.i32(p);
        ++records;
    };
    draw(record);
    record(14, {0, 16, 20});  // EMR_EOF
    ByteWriter h;
    h.u32(1);
    h.u32(88);
    for (int v : {0, 0, 399, 199}) h.i32(v);
    for (int i = 0; i < 4; ++i) h.i32(frame[i]);
    h.u32(0x464D4520);
    h.u32(0x00010000);
    h.u32(uint32_t(88 + body.size()));
    h.u32(uint32_t(records + 1));
    h.u16(3);
    h.u16(0);
    for (int i = 0; i < 3; ++i) h.u32(0);
    for (int v : {1000, 1000, 250, 250}) h.i32(v);
    return h.data() + body.data();
}

const int kFrame[4] = {0, 0, 10000, 5000};

// Small rectangles of one brush and pen over the whole picture, 8 x 6 device pixels each.
QByteArray EmfRectangles(int n) {
    return Emf(kFrame, [n](auto record) {
        record(39, {1, 0, int32_t(ColorRef(qRgb(0xd0, 0x20, 0x20))), 0});  // EMR_CREATEBRUSHINDIRECT
        record(37, {1});
        record(38, {2, 0, 1, 0, int32_t(ColorRef(qRgb(0, 0, 0xc0)))});  // EMR_CREATEPEN
        record(37, {2});
        for (int i = 0; i < n; ++i) {
            const int x = (i * 7) % 390, y = (i / 56 * 5) % 192;
            record(43, {x, y, x + 8, y + 6});  // EMR_RECTANGLE
        }
    });
}

// LINETO records of a pen 2 pixels wide zigzagging 40 device pixels across and a pixel down,
// column after column, as a drawing program writes a long path; `across` pixels for lines that
// cross the whole picture instead (every pixel painted some 3 000 times over).
QByteArray EmfLines(int n, int across) {
    return Emf(kFrame, [n, across](auto record) {
        record(38, {1, 0, 2, 0, int32_t(ColorRef(qRgb(0xd0, 0x20, 0x20)))});
        record(37, {1});
        const int columns = std::max(1, 400 / across);
        const int perColumn = std::max(1, n / columns);
        record(27, {0, 0});  // EMR_MOVETOEX
        for (int i = 0; i < n; ++i) {
            const int column = std::min(i / perColumn, columns - 1), k = i - column * perColumn;
            const int left = column * across, y = (k / 2) % 200;
            record(54, {k % 2 ? left : left + across - 1, y});  // EMR_LINETO
        }
    });
}

// A tiny file whose frame claims 100 000 x 100 000 pixels (2 645 833 hundredths of a millimetre).
QByteArray EmfHugeFrame() {
    const int frame[4] = {0, 0, 2645833, 2645833};
    return Emf(frame, [](auto record) {
        record(39, {1, 0, int32_t(ColorRef(qRgb(255, 0, 0))), 0});
        record(37, {1});
        record(43, {100, 20, 140, 180});
    });
}

// A placeable Windows metafile of 1000 x 500 units at 254 to the inch (378 x 189 pixels).
template <typename Draw>
QByteArray Wmf(Draw draw) {
    ByteWriter body;
    auto record = [&](uint16_t function, std::initializer_list<int> params) {
        body.u32(3 + uint32_t(params.size()));
        body.u16(function);
        for (int p : params) body.u16(uint16_t(p));
    };
    record(0x020B, {0, 0});
    record(0x020C, {500, 1000});
    const uint32_t brush = ColorRef(qRgb(0xd0, 0x20, 0x20)), pen = ColorRef(qRgb(0, 0, 0xc0));
    record(0x02FC, {0, int(brush & 0xFFFF), int(brush >> 16), 0});
    record(0x012D, {0});
    record(0x02FA, {0, 1, 0, int(pen & 0xFFFF), int(pen >> 16)});
    record(0x012D, {1});
    draw(record);
    record(0x0000, {});
    ByteWriter m;
    m.u16(1);
    m.u16(9);
    m.u16(0x0300);
    m.u32(uint32_t(9 + body.size() / 2));
    m.u16(2);
    m.u32(8);
    m.u16(0);
    ByteWriter p;
    p.u32(0x9AC6CDD7);
    p.u16(0);
    for (int v : {0, 0, 1000, 500}) p.i16(int16_t(v));
    p.u16(254);
    p.u32(0);
    uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i) checksum ^= uint16_t(uint8_t(p.data()[2 * i]) | uint8_t(p.data()[2 * i + 1]) << 8);
    p.u16(checksum);
    return p.data() + m.data() + body.data();
}

// Two-point polylines of 20 units (8 pixels) in rows over the picture.
QByteArray WmfPolylines(int n) {
    return Wmf([n](auto record) {
        for (int i = 0; i < n; ++i) {
            const int x = (i * 23) % 970, y = (i / 42 * 3) % 490;
            record(0x0325, {2, x, y, x + 20, y + 7});  // META_POLYLINE
        }
    });
}

QByteArray WmfRectangles(int n) {
    return Wmf([n](auto record) {
        for (int i = 0; i < n; ++i) {
            const int x = (i * 17) % 980, y = (i / 58 * 13) % 485;
            record(0x041B, {y + 15, x + 20, y, x});  // META_RECTANGLE: bottom, right, top, left
        }
    });
}

struct Run {
    double wall_s = 0, cpu_s = 0, peak_mb = 0;
    int status = -1;
};

// One run of the helper on the file as the workstation starts it for the default page.
Run RunHelper(const QString& file, const MetafileHeader& header) {
    const metafile::Drawing d = MetafileDrawing(header, int64_t{metafile::kMaxPictureSide} * metafile::kMaxPictureSide,
                                                QSize(768, 1024));
    std::vector<std::string> args{SCINT_METAFILE_HELPER_PATH, d.emf ? "emf" : "wmf", std::to_string(d.maxpixels),
                                  std::to_string(d.box.width()), std::to_string(d.box.height()),
                                  std::to_string(d.size.isEmpty() ? 0 : d.size.width()),
                                  std::to_string(d.size.isEmpty() ? 0 : d.size.height())};
    for (double v : {d.frame.left(), d.frame.top(), d.frame.width(), d.frame.height()}) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        args.emplace_back(text);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, QFile::encodeName(file).constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_s = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.peak_mb = usage.ru_maxrss / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

enum Case { kEmfRectangles, kEmfLines, kWmfPolylines, kWmfRectangles, kEmfLongLines, kEmfHugeFrame };

void BM_MetafileAtTheLimits(benchmark::State& state) {
    const auto c = static_cast<Case>(state.range(0));
    QByteArray bytes;
    int kind = kPictureEMF;
    switch (c) {
    case kEmfRectangles: bytes = EmfRectangles(kShapes); break;
    case kEmfLines: bytes = EmfLines(kShapes, 40); break;
    case kEmfLongLines: bytes = EmfLines(kShapes, 400); break;
    case kWmfPolylines:
        bytes = WmfPolylines(kShapes);
        kind = kPictureWMF;
        break;
    case kWmfRectangles:
        bytes = WmfRectangles(kShapes);
        kind = kPictureWMF;
        break;
    case kEmfHugeFrame: bytes = EmfHugeFrame(); break;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("drawing"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        state.SkipWithError("cannot write the drawing");
        return;
    }
    f.close();
    MetafileHeader header;
    QString why;
    if (!ReadMetafileHeader(bytes, kind, &header, &why)) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    Run worst;
    for (auto _ : state) {
        const Run run = RunHelper(file, header);
        if (run.status != 0) {
            state.SkipWithError(("the helper ended with status " + std::to_string(run.status)).c_str());
            return;
        }
        state.SetIterationTime(run.wall_s);
        if (run.wall_s > worst.wall_s) worst.wall_s = run.wall_s;
        worst.cpu_s = std::max(worst.cpu_s, run.cpu_s);
        worst.peak_mb = std::max(worst.peak_mb, run.peak_mb);
    }
    state.counters["file_MB"] = bytes.size() / 1e6;
    state.counters["worst_wall_s"] = worst.wall_s;
    state.counters["worst_cpu_s"] = worst.cpu_s;
    state.counters["peak_MB"] = worst.peak_mb;
    state.counters["deadline_share"] = worst.wall_s * 1000 / kMetafileDeadlineMs;
}
BENCHMARK(BM_MetafileAtTheLimits)
    ->ArgName("case")
    ->DenseRange(kEmfRectangles, kEmfHugeFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace scint

int main(int argc, char** argv) {
    // The helper runs with the allocator setting the workstation gives it.
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string helpertunables =
        (tunables && *tunables ? std::string(tunables) + ":" : std::string()) + "glibc.malloc.hugetlb=1";
    setenv("GLIBC_TUNABLES", helpertunables.c_str(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
