// The DICOM import: walking a 5 MB file of 50 000 elements (our walk and attribute map beside
// pydicom reading the same file and taking every element's value, bench/pydicom_walk.py; each
// side's median of 20 walks, pydicom's timed inside python; both must visit the same number of
// elements), and importing a series of 40 and of 400 CT slices of 512 x 512 into a fresh local
// catalogue as one mailbox scan does (every file held in one batch, the series published once),
// beside pydicom reading every pixel of the same files and writing them to one volume file, which
// it syncs to the disk once, as the publication syncs the series once
// (bench/pydicom_read_series.py; its own time, without the start of the interpreter); the
// volume must hold the pixels the import stored. The cost per slice of both sizes shows whether
// the import stays linear in the slices. The two sides run in turn in every repetition.
#include "benchutil.h"
#include "interchange/dicomimport.h"
#include "store/datasetfile.h"
#include "store/localbackend.h"

#include "reference.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using namespace scint;

namespace {

QByteArray Element(uint16_t g, uint16_t e, const char vr[2], const QByteArray& value) {
    ByteWriter w;
    w.u16(g);
    w.u16(e);
    w.bytes(QByteArray(vr, 2));
    if (HasLongLength(vr)) {
        w.u16(0);
        w.u32(uint32_t(value.size()));
    } else {
        w.u16(uint16_t(value.size()));
    }
    w.bytes(value);
    return w.data();
}

QByteArray Part10(const QByteArray& dataSet) {
    QByteArray out(128, '\0');
    out += "DICM";
    out += Element(0x0002, 0x0001, "OB", QByteArray("\0\1", 2));
    out += Element(0x0002, 0x0010, "UI", QByteArray("1.2.840.10008.1.2.1", 20));
    return out + dataSet;
}

QByteArray Header(const char* sop, const QByteArray& series, int instance) {
    QByteArray d;
    d += Element(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL ");
    d += Element(0x0008, 0x0016, "UI", QByteArray(sop) + (std::strlen(sop) % 2 ? QByteArray(1, '\0') : QByteArray()));
    d += Element(0x0008, 0x0020, "DA", "20240305");
    d += Element(0x0008, 0x0030, "TM", "093000");
    d += Element(0x0008, 0x0050, "SH", "ACCBENCH");
    d += Element(0x0008, 0x0060, "CS", "CT");
    d += Element(0x0008, 0x103E, "LO", series);
    d += Element(0x0010, 0x0010, "PN", "Bench^Patient ");
    d += Element(0x0010, 0x0020, "LO", "0506501234");
    QByteArray n = QByteArray::number(instance);
    if (n.size() % 2) n += ' ';
    d += Element(0x0020, 0x0013, "IS", n);
    d += Element(0x0020, 0x0032, "DS", "-250\\-250\\" + QByteArray::number(-200 + instance).leftJustified(6, ' '));
    return d;
}

QByteArray Pixels(int w, int h) {
    ByteWriter g;
    g.u16(1);
    QByteArray d;
    d += Element(0x0028, 0x0002, "US", g.data());
    d += Element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    ByteWriter r, c, b;
    r.u16(uint16_t(h));
    c.u16(uint16_t(w));
    b.u16(16);
    d += Element(0x0028, 0x0010, "US", r.data());
    d += Element(0x0028, 0x0011, "US", c.data());
    d += Element(0x0028, 0x0100, "US", b.data());
    ByteWriter stored, high, representation;
    stored.u16(16);
    high.u16(15);
    representation.u16(0);
    d += Element(0x0028, 0x0101, "US", stored.data());
    d += Element(0x0028, 0x0102, "US", high.data());
    d += Element(0x0028, 0x0103, "US", representation.data());
    QByteArray px(qsizetype(w) * h * 2, '\0');
    for (qsizetype i = 0; i < px.size(); i += 2) px[i] = char(i * 7 % 251);
    d += Element(0x7FE0, 0x0010, "OW", px);
    return d;
}

struct Files {
    QTemporaryDir dir;
    QString big;
    QStringList slices;
};
std::unique_ptr<Files> files;

Files& TheFiles() {
    if (files) return *files;
    files = std::make_unique<Files>();
    // 50 000 text elements of 92 bytes in private groups, then a small image.
    QByteArray d = Header("1.2.840.10008.5.1.4.1.1.20", "Big", 1);
    const QByteArray text(92, 'x');
    for (int i = 0; i < 50000; ++i) d += Element(uint16_t(0x0011 + 2 * (i / 10000)), uint16_t(0x1000 + i % 10000), "LO", text);
    d += Pixels(64, 64);
    files->big = files->dir.filePath("big.dcm");
    QFile f(files->big);
    if (f.open(QIODevice::WriteOnly)) f.write(Part10(d));
    f.close();
    for (int k = 1; k <= 400; ++k) {
        const QString path = files->dir.filePath(QStringLiteral("ct%1.dcm").arg(k));
        QFile s(path);
        if (s.open(QIODevice::WriteOnly)) s.write(Part10(Header("1.2.840.10008.5.1.4.1.1.2", "Thorax", k) + Pixels(512, 512)));
        files->slices << path;
    }
    return *files;
}

// The median of `count` runs of f, in seconds.
template <typename F>
double MedianSeconds(int count, F&& f) {
    std::vector<double> t;
    for (int k = 0; k < count; ++k) t.push_back(bench::WallSeconds(f));
    std::sort(t.begin(), t.end());
    return count % 2 ? t[size_t(count / 2)] : (t[size_t(count / 2) - 1] + t[size_t(count / 2)]) / 2;
}

// Both sides read the file and take every element's value, 20 times each; the medians.
constexpr int kWalks = 20;

// Our walk of the file and pydicom's in turn in every repetition; fails unless both visit the
// same number of elements.
void BM_WalkBesidePydicom(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state) {
        int elements = 0;
        const double ours = MedianSeconds(kWalks, [&] {
            QFile in(f.big);
            in.open(QIODevice::ReadOnly);
            const QByteArray bytes = in.readAll();
            DicomImportState s;
            DicomImportConfig c;
            // The meta group's elements are counted as well: pydicom's walk visits them too.
            int meta = 0;
            elements = WalkDicom(
                           bytes, 136,
                           [&](const DicomElement& e) {
                               ApplyDicomElement(s, c, e,
                                                 e.entered ? QByteArrayView() : QByteArrayView(bytes).sliced(e.valueOffset, e.length));
                           },
                           [&](const DicomElement&) { ++meta; })
                           .elements +
                       meta;
            benchmark::DoNotOptimize(s.header.imagewidth);
        });
        const std::optional<std::string> said =
            bench::RunPython(SCINT_SOURCE_DIR "/bench/pydicom_walk.py", {f.big.toStdString(), std::to_string(kWalks)});
        const QList<QByteArray> out = said ? QByteArray::fromStdString(*said).trimmed().split(' ') : QList<QByteArray>();
        if (out.size() != 2) return state.SkipWithError("pydicom failed");
        state.SetIterationTime(ours);
        state.counters["ours_ms"] = ours * 1e3;
        state.counters["pydicom_ms"] = out[0].toDouble() * 1e3;
        state.counters["ours_elements"] = elements;
        state.counters["pydicom_elements"] = out[1].toInt();
        state.counters["MB"] = double(QFileInfo(f.big).size()) / 1e6;
        if (out[1].toInt() != elements) return state.SkipWithError("pydicom visited other elements");
    }
}
BENCHMARK(BM_WalkBesidePydicom)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The pixels of the series as the import stored them: the `slices` slices from the data offset of
// the largest dataset file under `data` (the radial-position block follows them).
QByteArray StoredVolume(const QString& data, int slices) {
    QFileInfo largest;
    for (const QFileInfo& i : QDir(data).entryInfoList(QDir::Files))
        if (i.size() > largest.size()) largest = i;
    QFile f(largest.filePath());
    const qint64 volume = qint64(slices) * 512 * 512 * 2;
    if (!f.open(QIODevice::ReadOnly) || f.size() < DATAOFFSET + volume || !f.seek(DATAOFFSET)) return {};
    return f.read(volume);
}

// Imports the first `slices` slices into a fresh local catalogue under `work` as one mailbox scan
// does: each file held in one batch, then the batch published. The seconds of the import alone
// (the catalogue made before), and the pixels it stored.
std::optional<double> ImportSeries(const QTemporaryDir& work, int slices, QByteArray* stored) {
    QDir(work.path()).mkpath("data");
    const QString counter = work.filePath("scint.did");
    QFile did(counter);
    if (did.open(QIODevice::WriteOnly)) did.write("000000000000");
    did.close();
    FirebirdConnection conn;
    conn.database = work.filePath("bench.fdb");
    LocalBackend backend;
    if (!backend.Open(conn, counter, true)) return std::nullopt;
    DatasetImportContext ctx;
    ctx.backend = &backend;
    ctx.dataDir = work.filePath("data");
    ctx.datasetTypes = QStringList(15, QStringLiteral("Type"));
    ctx.datasetExt = {"sta", "dyn", "der", "gat", "tom", "x5", "x6", "x7", "gto", "rgb", "roi", "pro", "cur", "rep", "hdr"};
    ctx.dateformat = 0;
    DicomImportConfig config;
    int held = 0, published = 0;
    const double seconds = bench::WallSeconds([&] {
        DicomImportBatch batch(ctx);
        for (const QString& path : TheFiles().slices.mid(0, slices))
            if (batch.Import(config, path, 0, 136, nullptr) == kDicomHeld) ++held;
        batch.Publish();
        for (const DicomImportBatch::Outcome& o : batch.TakeFinished()) published += o.stored ? 1 : 0;
    });
    if (held != slices || published != slices) return std::nullopt;
    *stored = StoredVolume(ctx.dataDir, slices);
    return seconds;
}

// Our import and pydicom's read and write of the same series in turn in every repetition, for
// the number of slices the argument gives. Both sides sync the volume to the disk once. Fails
// unless pydicom's volume holds the bytes that the import stored.
void BM_ImportBesidePydicom(benchmark::State& state) {
    Files& f = TheFiles();
    const int slices = int(state.range(0));
    const QString volume = f.dir.filePath(QStringLiteral("pydicom.vol"));
    std::vector<std::string> args{volume.toStdString()};
    for (const QString& s : f.slices.mid(0, slices)) args.push_back(s.toStdString());
    for (auto _ : state) {
        QByteArray stored;
        std::optional<double> ours;
        {
            QTemporaryDir work;
            ours = ImportSeries(work, slices, &stored);
        }
        if (!ours || stored.isEmpty()) return state.SkipWithError("not every slice was stored");
        const std::optional<std::string> said = bench::RunPython(SCINT_SOURCE_DIR "/bench/pydicom_read_series.py", args);
        const QList<QByteArray> out = said ? QByteArray::fromStdString(*said).trimmed().split(' ') : QList<QByteArray>();
        if (out.size() != 3 || out[1].toInt() != slices) return state.SkipWithError("pydicom read not every file");
        QFile written(volume);
        const bool same = written.open(QIODevice::ReadOnly) && written.readAll() == stored;
        written.close();
        QFile::remove(volume);
        const double reference = out[0].toDouble();
        state.SetIterationTime(*ours);
        state.counters["ours_ms"] = *ours * 1e3;
        state.counters["pydicom_ms"] = reference * 1e3;
        state.counters["ours_ms_per_slice"] = *ours * 1e3 / slices;
        state.counters["pydicom_ms_per_slice"] = reference * 1e3 / slices;
        state.counters["ratio"] = reference > 0 ? *ours / reference : 0;
        state.counters["volume_MB"] = double(stored.size()) / 1e6;
        state.counters["same_bytes"] = same ? 1 : 0;
        if (!same) return state.SkipWithError("pydicom's volume is not the imported one");
    }
}
BENCHMARK(BM_ImportBesidePydicom)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::RunCatalogueBenchmarks(argc, argv, [] { files.reset(); }); }
