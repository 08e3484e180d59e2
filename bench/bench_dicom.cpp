// The DICOM import: walking a 5 MB file of 50 000 elements (our walk and attribute map beside
// pydicom reading the same file and taking every element's value, bench/pydicom_walk.py, its
// median time of one walk inside python; both must visit the same number of elements), and
// importing a series of 400 CT slices of 512 x 512 into a fresh local catalogue, one file after
// another as the mailbox scan does, beside pydicom reading every pixel of the same 400 files
// and writing them to one volume file (bench/pydicom_read_series.py; its own time, without the
// start of the interpreter); the volume must hold the pixels the import stored.
#include "benchutil.h"
#include "interchange/dicomimport.h"
#include "store/datasetfile.h"
#include "store/localbackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

int ourElements = 0;  // what BM_WalkDicom5MB visited, for the reference to match

void BM_WalkDicom5MB(benchmark::State& state) {
    Files& f = TheFiles();
    int elements = 0;
    for (auto _ : state) {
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
    }
    state.counters["elements"] = elements;
    ourElements = elements;
    state.counters["MB"] = double(QFileInfo(f.big).size()) / 1e6;
}
BENCHMARK(BM_WalkDicom5MB)->Unit(benchmark::kMillisecond);

// pydicom on the same file: its median of 20 walks.
void BM_PydicomWalk5MB(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral(SCINT_SOURCE_DIR "/bench/pydicom_walk.py"), f.big, QStringLiteral("20")});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) return state.SkipWithError("pydicom failed");
        const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
        if (out.size() != 2) return state.SkipWithError("pydicom said nothing");
        state.counters["elements"] = out[1].toInt();
        if (ourElements && out[1].toInt() != ourElements) return state.SkipWithError("pydicom visited other elements");
        state.SetIterationTime(out[0].toDouble());
    }
}
BENCHMARK(BM_PydicomWalk5MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The pixels of the series as the import stored them: the 400 slices from the data offset of
// the largest dataset file under `data` (the radial-position block follows them).
QByteArray StoredVolume(const QString& data) {
    QFileInfo largest;
    for (const QFileInfo& i : QDir(data).entryInfoList(QDir::Files))
        if (i.size() > largest.size()) largest = i;
    QFile f(largest.filePath());
    const qint64 volume = qint64(400) * 512 * 512 * 2;
    if (!f.open(QIODevice::ReadOnly) || f.size() < DATAOFFSET + volume || !f.seek(DATAOFFSET)) return {};
    return f.read(volume);
}
QByteArray importedVolume;  // from BM_ImportCtSeries400, for the reference to match

void BM_ImportCtSeries400(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work;
        QDir(work.path()).mkpath("data");
        const QString counter = work.filePath("scint.did");
        QFile did(counter);
        if (did.open(QIODevice::WriteOnly)) did.write("000000000000");
        did.close();
        FirebirdConnection conn;
        conn.database = work.filePath("bench.fdb");
        LocalBackend backend;
        if (!backend.Open(conn, counter, true)) return state.SkipWithError("no catalogue");
        DatasetImportContext ctx;
        ctx.backend = &backend;
        ctx.dataDir = work.filePath("data");
        ctx.datasetTypes = QStringList(15, QStringLiteral("Type"));
        ctx.datasetExt = {"sta", "dyn", "der", "gat", "tom", "x5", "x6", "x7", "gto", "rgb", "roi", "pro", "cur", "rep", "hdr"};
        ctx.dateformat = 0;
        DicomImportConfig config;
        state.ResumeTiming();
        int stored = 0;
        for (const QString& path : f.slices) {
            ImportADACDICOMDlg importer(ctx, config, path, 0);
            importer.startoffset = 136;
            if (importer.Ok() == 0) ++stored;
        }
        state.PauseTiming();
        if (stored != 400) state.SkipWithError("not every slice was stored");
        importedVolume = StoredVolume(ctx.dataDir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportCtSeries400)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PydicomCtSeries400(benchmark::State& state) {
    Files& f = TheFiles();
    const QString volume = f.dir.filePath(QStringLiteral("pydicom.vol"));
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral(SCINT_SOURCE_DIR "/bench/pydicom_read_series.py"), volume} + f.slices);
        if (!p.waitForFinished(600000) || p.exitCode() != 0) return state.SkipWithError("pydicom failed");
        const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
        if (out.size() != 3 || out[1].toInt() != 400) return state.SkipWithError("pydicom read not every file");
        QFile written(volume);
        if (!written.open(QIODevice::ReadOnly) || written.size() != qint64(400) * 512 * 512 * 2)
            return state.SkipWithError("pydicom did not write the volume");
        // Compared when the import ran in the same run (1), else not (0).
        state.counters["compared_with_import"] = importedVolume.isEmpty() ? 0 : 1;
        if (!importedVolume.isEmpty() && written.readAll() != importedVolume)
            return state.SkipWithError("pydicom's volume is not the imported one");
        state.counters["volume_MB"] = double(written.size()) / 1e6;
        state.SetIterationTime(out[0].toDouble());
    }
    QFile::remove(volume);
}
BENCHMARK(BM_PydicomCtSeries400)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::RunCatalogueBenchmarks(argc, argv, [] { files.reset(); }); }
