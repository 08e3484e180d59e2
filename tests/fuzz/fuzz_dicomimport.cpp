// libFuzzer entry for the whole DICOM import as the auto-import runs it: the bytes become a
// file in a DICOM mailbox, the mailbox scan hands it to the DICOM importer, which walks it,
// refuses it or converts its pixels into datasets and catalogues them in an embedded catalogue
// (made once per run and emptied before every input). Input: one selector byte (the mailbox
// kind: DICOMFILE, DICOMFILE2, PICKERDICOM or PICKERDICOMFILE), then the file's bytes.
//
// Besides not crashing:
// - a file that is not taken in stays in the mailbox and leaves the catalogue empty; one that
//   is taken in leaves the mailbox and is catalogued;
// - no study is left without a dataset, and every dataset row names a file of its own;
// - what a file produces is bounded by what it carries: an image dataset's matrix lies within
//   the [image] maxima, one of its frames takes at most 3 bytes per byte of the file (palette
//   and YBR colour expand 1 : 3 at most), and the dataset file holds nothing beyond its frame
//   slots (the frames its header counts, one more for a slice table) and its second header.
//   So a file of n bytes never makes a dataset of more than 32768 x 3n bytes (a 3 KB file
//   declaring 30000 x 30000 pixels once made 1.8 GB).
//
// Seeds (tests/fuzz/corpus/fuzz_dicomimport): the selector byte 0 and files made by
// tests/interchange/data/make_dicom_fixtures.py and pydicom's CT_small.dcm.
#include "app/mailbox.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/datasetimport.h"
#include "store/localbackend.h"
#include "store/study.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

using namespace scint;

namespace {

constexpr int16_t kKinds[] = {9, 15, 11, 12};  // DICOMFILE, DICOMFILE2, PICKERDICOM, PICKERDICOMFILE

struct Site {
    QTemporaryDir dir;
    LocalBackend backend;
    DatasetImportContext ctx;
    QString box;
    bool ok = false;
    Site() {
        const QString data = dir.filePath(QStringLiteral("data"));
        box = dir.filePath(QStringLiteral("box"));
        QDir().mkpath(data);
        QDir().mkpath(box);
        QFile counter(dir.filePath(QStringLiteral("scint.did")));
        if (!counter.open(QIODevice::WriteOnly) || counter.write("200001010000") < 0) return;
        counter.close();
        FirebirdConnection c;
        c.database = dir.filePath(QStringLiteral("fuzz.fdb"));
        if (!backend.Open(c, counter.fileName(), true)) return;
        // The import's settings: the defaults, from an ini file that is not there.
        settings().PrivateIniFilename = dir.filePath(QStringLiteral("scint.ini"));
        settings().testdicom = 0;
        settings().maximagewidth = settings().maximageheight = 1024;
        ctx.backend = &backend;
        ctx.dataDir = data;
        ctx.datasetTypes = QStringList(25, QStringLiteral("Type"));
        ctx.datasetExt = QStringList(25, QStringLiteral("x"));
        for (int t = 0; t < 25; ++t) ctx.datasetExt[t] = QStringLiteral("t%1").arg(t);
        ctx.status = [](const QString&) {};
        ctx.report = [](const QString&) {};
        ok = true;
    }
    // An empty catalogue and data directory for the next input.
    void Empty() {
        backend.Db().Execute(Statement{QStringLiteral("DELETE FROM \"dataset\""), {}});
        backend.Db().Execute(Statement{QStringLiteral("DELETE FROM \"study\""), {}});
        for (const QString& f : QDir(ctx.dataDir).entryList(QDir::Files)) QFile::remove(QDir(ctx.dataDir).filePath(f));
        for (const QString& f : QDir(box).entryList(QDir::Files)) QFile::remove(QDir(box).filePath(f));
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Never destroyed, for the reason fuzz_applyupdates gives.
    static Site& site = *new Site;
    if (!site.ok) __builtin_trap();
    site.Empty();
    const qint64 n = qint64(size - 1);
    const QString path = QDir(site.box).filePath(QStringLiteral("in.dcm"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(reinterpret_cast<const char*>(data) + 1, n);
    }
    StoreMailboxImporter importer(site.ctx, nullptr);
    LocalMailboxDirectory directory;
    MailboxScanner scanner(importer, directory);
    scanner.SetSettleTime(0);
    scanner.SetMailboxes({MailboxEntry{site.box, kKinds[data[0] % 4], 0}});
    const int taken = scanner.Scan();
    const bool stays = QFile::exists(path);
    if (n > 0 && (taken == 1) == stays) __builtin_trap();

    Study studies(site.backend);
    QStringList studyRows, studyIds;
    studies.GetStudyList4(QString(), &studyRows, &studyIds);
    Dataset catalogue(site.backend);
    catalogue.SetDataDir(site.ctx.dataDir);
    QStringList rows, ids;
    catalogue.GetDatasetList(QString(), &rows, &ids);
    if (taken == 0) {
        if (!studyIds.isEmpty() || !ids.isEmpty() || !QDir(site.ctx.dataDir).entryList(QDir::Files).isEmpty())
            __builtin_trap();
        return 0;
    }
    if (ids.isEmpty()) __builtin_trap();
    for (const QString& study : studyIds)
        if (Dataset(site.backend).GetNbrDataset(study) < 1) __builtin_trap();
    if (QDir(site.ctx.dataDir).entryList(QDir::Files).size() != ids.size()) __builtin_trap();

    for (const QString& id : ids) {
        const QString file = catalogue.GetFilename(id);
        if (file.isEmpty() || !QFileInfo(file).absolutePath().startsWith(QDir(site.ctx.dataDir).absolutePath()))
            __builtin_trap();
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) __builtin_trap();
        const qint64 bytes = f.size();
        const QByteArray blocks = f.read(DATAOFFSET);
        ByteReader r(blocks);
        DatasetBlocks b;
        if (!ParseBlocks(r, &b)) __builtin_trap();
        const NMdataset_entry& h = b.header;
        if (h.type == DatasetTypeCode::StudyHeader) continue;
        if (h.imagewidth < 1 || h.imageheight < 1 || h.imagewidth > 1024 || h.imageheight > 1024) __builtin_trap();
        const qint64 frame = qint64(h.imagewidth) * h.imageheight * (h.type == DatasetTypeCode::RGB ? 3 : h.imagedepth);
        if (frame < 1 || frame > 3 * n) __builtin_trap();
        const qint64 frameSlots = std::max<qint64>(h.nframes, 1) + 1;
        if (bytes > DATAOFFSET + frameSlots * frame + 1024) __builtin_trap();
    }
    return 0;
}
