// The DICOM files of one import held in one batch and published as one: a series of one file per
// slice is staged once and published once whatever the number of its files, with the bytes a
// file-by-file import stores; a scan of several studies publishes each study as one set; a file
// that stores nothing leaves nothing in what the other files hold; a dataset that another
// workstation stored meanwhile is not written over, and its files come again; a publication cut
// short after its commit keeps its files stored and says so; a study header made meanwhile is
// kept without a question.
#include "dicom_testutil.h"
#include "goneprocess.h"
#include "platform/binio.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/study.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

namespace scint {
namespace {

using dicomtest::DicomBytes;

// One CT slice of w x w 16-bit values 100 * instance + i.
QByteArray CtSlice(const QByteArray& accession, const QByteArray& series, int instance, int w = 8) {
    DicomBytes d(true);
    d.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL")
        .Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2")
        .Text(0x0008, 0x0020, "DA", "20240305")
        .Text(0x0008, 0x0030, "TM", "093000")
        .Text(0x0008, 0x0050, "SH", accession)
        .Text(0x0008, 0x0060, "CS", "CT")
        .Text(0x0008, 0x103E, "LO", series)
        .Text(0x0010, 0x0010, "PN", "Batch^Patient")
        .Text(0x0010, 0x0020, "LO", "PIDBATCH")
        .Text(0x0020, 0x0013, "IS", QByteArray::number(instance))
        .Text(0x0020, 0x0032, "DS", "-100\\-100\\" + QByteArray::number(10 * instance))
        .U16(0x0028, 0x0002, 1)
        .U16(0x0028, 0x0010, uint16_t(w))
        .U16(0x0028, 0x0011, uint16_t(w))
        .U16(0x0028, 0x0100, 16);
    ByteWriter px;
    for (int i = 0; i < w * w; ++i) px.i16(int16_t(100 * instance + i));
    d.Add(0x7FE0, 0x0010, "OW", px.data());
    return DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1");
}

// One PET slice of 2 x 2 8-bit values, placed by its image index among `slices` slices.
QByteArray PetSlice(int index, int slices, const QByteArray& values) {
    DicomBytes d(true);
    d.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.128")
        .Text(0x0008, 0x0050, "SH", "ACCPB")
        .Text(0x0008, 0x0060, "CS", "PT")
        .Text(0x0008, 0x103E, "LO", "PET")
        .Text(0x0010, 0x0020, "LO", "PIDPB")
        .Text(0x0018, 0x1242, "IS", "1000")
        .Text(0x0020, 0x0013, "IS", QByteArray::number(index))
        .U16(0x0028, 0x0002, 1)
        .U16(0x0028, 0x0010, 2)
        .U16(0x0028, 0x0011, 2)
        .U16(0x0028, 0x0100, 8)
        .Text(0x0028, 0x1053, "DS", "1")
        .U16(0x0054, 0x0081, uint16_t(slices))
        .Text(0x0054, 0x1322, "DS", "1")
        .U16(0x0054, 0x1330, uint16_t(index));
    d.Add(0x7FE0, 0x0010, "OB", values);
    return DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1");
}

// An NM file "Series" of study ACCNM: one static frame, or a dynamic acquisition of two frames.
QByteArray NmFile(bool dynamic) {
    DicomBytes d(true);
    d.Text(0x0008, 0x0008, "CS", dynamic ? "ORIGINAL\\PRIMARY\\DYNAMIC" : "ORIGINAL\\PRIMARY\\STATIC")
        .Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20")
        .Text(0x0008, 0x0020, "DA", "20240305")
        .Text(0x0008, 0x0050, "SH", "ACCNM")
        .Text(0x0008, 0x0060, "CS", "NM")
        .Text(0x0008, 0x103E, "LO", "Series")
        .Text(0x0010, 0x0020, "LO", "PIDNM")
        .U16(0x0028, 0x0002, 1)
        .Text(0x0028, 0x0008, "IS", dynamic ? "2" : "1")
        .U16(0x0028, 0x0010, 4)
        .U16(0x0028, 0x0011, 4)
        .U16(0x0028, 0x0100, 16);
    ByteWriter px;
    for (int i = 0; i < (dynamic ? 32 : 16); ++i) px.u16(uint16_t((dynamic ? 500 : 50) + i));
    d.Add(0x7FE0, 0x0010, "OW", px.data());
    return DicomBytes::Part10(d.Bytes(), "1.2.840.10008.1.2.1");
}

// The files the data folder saw made or named while a test watched.
QStringList g_events;
void Record(const QString& path) { g_events << QFileInfo(path).fileName(); }
struct Watch {
    Watch() {
        g_events.clear();
        SetFileEventObserver(Record);
    }
    ~Watch() { SetFileEventObserver(nullptr); }
    int Count(const QString& suffix) const {
        int n = 0;
        for (const QString& e : std::as_const(g_events)) n += e.endsWith(suffix) ? 1 : 0;
        return n;
    }
};

class DicomBatchTest : public ::testing::Test {
protected:
    DicomBatchTest() { QDir().mkpath(ws.Home() + "/in"); }
    QString Put(const QString& name, const QByteArray& bytes) {
        const QString path = ws.Home() + "/in/" + name;
        EXPECT_TRUE(shelltest::WriteAll(path, bytes));
        return path;
    }
    DatasetImportContext Context(Backend& backend) {
        DatasetImportContext ctx = DefaultDatasetImportContext(backend);
        ctx.report = [this](const QString& t) { reports << t; };
        return ctx;
    }
    // Holds every file in the batch (each must be held) and publishes it; the outcomes.
    QList<DicomImportBatch::Outcome> Scan(DicomImportBatch& batch, const QStringList& paths) {
        for (const QString& p : paths) {
            QString note;
            EXPECT_EQ(batch.Import(config, p, 0, 136, &note), kDicomHeld) << note.toStdString();
        }
        batch.Publish();
        return batch.TakeFinished();
    }
    QList<DicomImportBatch::Outcome> Scan(const QStringList& paths) {
        DicomImportBatch batch(Context(ws.Backend()));
        return Scan(batch, paths);
    }
    // The bytes of the study's datasets by name, type code and file name extension.
    QMap<QString, QByteArray> Files(const QString& study) {
        QMap<QString, QByteArray> out;
        Dataset ds(ws.Backend());
        QStringList rows, ids;
        ds.GetDatasetList(study, &rows, &ids);
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const QString path = ds.GetFilename(ids[i]);
            out.insert(QStringLiteral("%1 %2 %3").arg(ds.Name()).arg(ds.Type()).arg(QFileInfo(path).suffix()),
                       dicomtest::ReadFile(path));
        }
        return out;
    }
    // The study and its datasets gone, so that the same files can be imported again.
    void Forget(const QString& study) {
        Dataset ds(ws.Backend());
        QStringList rows, ids;
        ds.GetDatasetList(study, &rows, &ids);
        for (const QString& id : std::as_const(ids)) ASSERT_TRUE(ds.DeleteDataset(id));
        ASSERT_TRUE(Study(ws.Backend()).DeleteStudy(study));
    }

    shelltest::Workstation ws;
    dicomtest::ImportBench bench{ws};
    DicomImportConfig config = ReadDicomImportConfig(settings().PrivateIniFilename);
    QStringList reports;
};

TEST_F(DicomBatchTest, ASeriesIsStagedOnceAndPublishedOnceWithTheBytesOfAFileByFileImport) {
    for (const int n : {3, 12}) {
        SCOPED_TRACE(n);
        QStringList paths;
        for (int k = 1; k <= n; ++k) paths << Put(QStringLiteral("ct%1.dcm").arg(k), CtSlice("ACCB1", "Thorax", k));
        for (const QString& p : std::as_const(paths)) ASSERT_EQ(bench.Import(p), 0) << bench.LastNote().toStdString();
        const QMap<QString, QByteArray> oneByOne = Files("ACCB1");
        ASSERT_EQ(oneByOne.keys(), (QStringList{"Study header 14 shd", "Thorax 4 tom"}));
        Forget("ACCB1");

        Watch watch;
        DicomImportBatch batch(Context(ws.Backend()));
        QString note;
        ASSERT_EQ(batch.Import(config, paths.first(), 0, 136, &note), kDicomHeld) << note.toStdString();
        const int afterFirst = int(g_events.size());
        const QList<DicomImportBatch::Outcome> done = Scan(batch, paths.mid(1));
        // The later files add to the staged copy: no file of their own.
        EXPECT_EQ(batch.HeldFiles(), 0);
        ASSERT_EQ(done.size(), n);
        for (int k = 0; k < n; ++k) {
            EXPECT_TRUE(done[k].stored) << done[k].note.toStdString();
            EXPECT_EQ(done[k].path, paths[k]);
            EXPECT_EQ(done[k].studyId, "ACCB1");
            EXPECT_EQ(done[k].written, QStringList{"Thorax"});
        }
        // One staged file for the series and one for the new study's header, whatever n is;
        // published as one set.
        EXPECT_EQ(afterFirst, 1) << g_events.join(' ').toStdString();
        EXPECT_EQ(watch.Count(".part"), 2) << g_events.join(' ').toStdString();
        EXPECT_EQ(watch.Count(".tmp"), 1) << g_events.join(' ').toStdString();
        EXPECT_EQ(Files("ACCB1"), oneByOne);
        dicomtest::StoredDataset s;
        ASSERT_TRUE(bench.Read("ACCB1", "Thorax", &s));
        EXPECT_EQ(s.blocks.header.nframes, n);
        for (int k = 1; k <= n; ++k) EXPECT_EQ(ByteReader(s.Frame(k - 1, 128)).i16(), 100 * k) << k;
        Forget("ACCB1");
    }
}

TEST_F(DicomBatchTest, AScanAddsToTheSeriesTheStudyHoldsFromOneCopy) {
    QStringList paths;
    for (int k = 1; k <= 6; ++k) paths << Put(QStringLiteral("ct%1.dcm").arg(k), CtSlice("ACCB2", "Thorax", k));
    for (const QString& p : std::as_const(paths)) ASSERT_EQ(bench.Import(p), 0) << bench.LastNote().toStdString();
    const QMap<QString, QByteArray> oneByOne = Files("ACCB2");
    Forget("ACCB2");

    for (int k = 0; k < 2; ++k) ASSERT_EQ(bench.Import(paths[k]), 0) << bench.LastNote().toStdString();
    Watch watch;
    const QList<DicomImportBatch::Outcome> done = Scan(paths.mid(2));
    ASSERT_EQ(done.size(), 4);
    for (const auto& o : done) EXPECT_TRUE(o.stored) << o.note.toStdString();
    // One copy of what the study held; the study has its header.
    EXPECT_EQ(watch.Count(".part"), 1) << g_events.join(' ').toStdString();
    EXPECT_EQ(Files("ACCB2"), oneByOne);
}

TEST_F(DicomBatchTest, FilesOfSeveralStudiesAndSeriesGoOutStudyByStudyInTheOrderHeld) {
    const QStringList paths = {
        Put("a1.dcm", CtSlice("ACCB3", "Thorax", 1)), Put("nm.dcm", NmFile(false)),
        Put("b1.dcm", CtSlice("ACCB3", "Abdomen", 1)), Put("a2.dcm", CtSlice("ACCB3", "Thorax", 2)),
        Put("b2.dcm", CtSlice("ACCB3", "Abdomen", 2)),
    };
    const QString bad = Put("bad.dcm", QByteArray(600, 'x'));
    Watch watch;
    DicomImportBatch batch(Context(ws.Backend()));
    QString note;
    ASSERT_EQ(batch.Import(config, paths[0], 0, 136, &note), kDicomHeld);
    ASSERT_EQ(batch.Import(config, paths[1], 0, 136, &note), kDicomHeld);
    EXPECT_LT(batch.Import(config, bad, 0, 136, &note), 0);
    EXPECT_TRUE(note.startsWith("bad.dcm: ")) << note.toStdString();
    for (int k = 2; k < paths.size(); ++k) ASSERT_EQ(batch.Import(config, paths[k], 0, 136, &note), kDicomHeld);
    EXPECT_EQ(batch.HeldFiles(), 5);
    EXPECT_EQ(batch.HeldDatasets(), 3);
    // Nothing is in the catalogue before the publication.
    EXPECT_EQ(bench.StudyCount(), 0);
    batch.Publish();
    const QList<DicomImportBatch::Outcome> done = batch.TakeFinished();
    ASSERT_EQ(done.size(), 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(done[k].path, paths[k]);
        EXPECT_TRUE(done[k].stored) << done[k].note.toStdString();
    }
    EXPECT_EQ(done[1].studyId, "ACCNM");
    EXPECT_TRUE(batch.TakeFinished().isEmpty());
    // One set per study.
    EXPECT_EQ(watch.Count(".tmp"), 2) << g_events.join(' ').toStdString();
    EXPECT_EQ(bench.Names("ACCB3"), (QStringList{"Abdomen", "Study header", "Thorax"}));
    EXPECT_EQ(bench.Names("ACCNM"), (QStringList{"Series", "Study header"}));
    dicomtest::StoredDataset s;
    ASSERT_TRUE(bench.Read("ACCB3", "Abdomen", &s));
    EXPECT_EQ(s.blocks.header.nframes, 2);
}

// A PET slice whose image index lies beyond its series' slices writes its header (of fewer
// slices) and its second header, and no frame: nothing of it stays in the series it shares.
TEST_F(DicomBatchTest, AFileThatStoresNothingLeavesNothingInTheSeriesItShares) {
    const QString one = Put("p1.dcm", PetSlice(1, 3, QByteArray::fromHex("01020304")));
    const QString three = Put("p3.dcm", PetSlice(3, 3, QByteArray::fromHex("05060708")));
    const QString beyond = Put("p5.dcm", PetSlice(5, 2, QByteArray::fromHex("09090909")));
    (void)Scan({one, three});
    const QMap<QString, QByteArray> without = Files("ACCPB");
    Forget("ACCPB");

    DicomImportBatch batch(Context(ws.Backend()));
    QString note;
    ASSERT_EQ(batch.Import(config, one, 0, 136, &note), kDicomHeld) << note.toStdString();
    ASSERT_EQ(batch.Import(config, three, 0, 136, &note), kDicomHeld) << note.toStdString();
    EXPECT_EQ(batch.Import(config, beyond, 0, 136, &note), kDicomNotRead);
    EXPECT_EQ(note, "p5.dcm: no dataset could be stored");
    batch.Publish();
    const QList<DicomImportBatch::Outcome> done = batch.TakeFinished();
    ASSERT_EQ(done.size(), 2);
    EXPECT_TRUE(done[0].stored && done[1].stored);
    EXPECT_EQ(Files("ACCPB"), without);
    dicomtest::StoredDataset s;
    ASSERT_TRUE(bench.Read("ACCPB", "PET", &s));
    EXPECT_EQ(s.blocks.header.nframes, 3);

    // The same file alone makes nothing.
    Forget("ACCPB");
    DicomImportBatch alone(Context(ws.Backend()));
    EXPECT_EQ(alone.Import(config, beyond, 0, 136, &note), kDicomNotRead);
    EXPECT_EQ(alone.HeldDatasets(), 0);
    alone.Publish();
    EXPECT_TRUE(alone.TakeFinished().isEmpty());
    EXPECT_EQ(bench.StudyCount(), 0);
    EXPECT_EQ(QDir(ws.Home() + "/data").entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A static dataset and then a dynamic one of the same name in one scan: as one after the other,
// the dynamic one replaces the static one.
TEST_F(DicomBatchTest, AFileThatRetypesAHeldDatasetGoesOutAfterIt) {
    const QString stat = Put("static.dcm", NmFile(false));
    const QString dyn = Put("dynamic.dcm", NmFile(true));
    ASSERT_EQ(bench.Import(stat), 0) << bench.LastNote().toStdString();
    ASSERT_EQ(bench.Import(dyn), 0) << bench.LastNote().toStdString();
    const QMap<QString, QByteArray> oneByOne = Files("ACCNM");
    Forget("ACCNM");

    const QList<DicomImportBatch::Outcome> done = Scan({stat, dyn});
    ASSERT_EQ(done.size(), 2);
    EXPECT_TRUE(done[0].stored && done[1].stored);
    EXPECT_EQ(Files("ACCNM"), oneByOne);
    dicomtest::StoredDataset s;
    ASSERT_TRUE(bench.Read("ACCNM", "Series", &s));
    EXPECT_EQ(s.blocks.header.type, DatasetTypeCode::Dynamic);
    EXPECT_EQ(s.blocks.header.nframes, 2);
}

// Two workstations on one catalogue and data folder import slices of one series at once: the one
// that publishes second finds the series changed and writes nothing over it; its files are taken
// at its next scan, which adds them to what the first one stored. A series new to both is not
// made twice.
TEST_F(DicomBatchTest, ASeriesAnotherWorkstationStoredMeanwhileIsNotWrittenOver) {
    QStringList thorax, abdomen;
    for (int k = 1; k <= 6; ++k) thorax << Put(QStringLiteral("t%1.dcm").arg(k), CtSlice("ACCB4", "Thorax", k));
    for (int k = 1; k <= 2; ++k) abdomen << Put(QStringLiteral("a%1.dcm").arg(k), CtSlice("ACCB4", "Abdomen", k));
    ASSERT_EQ(bench.Import(thorax[0]), 0) << bench.LastNote().toStdString();
    ASSERT_EQ(bench.Import(thorax[1]), 0) << bench.LastNote().toStdString();

    std::unique_ptr<LocalBackend> other = ws.NewBackend();
    ASSERT_TRUE(other);
    DicomImportBatch first(Context(ws.Backend())), second(Context(*other));
    QString note;
    for (const QString& p : {thorax[2], thorax[3], abdomen[0]})
        ASSERT_EQ(first.Import(config, p, 0, 136, &note), kDicomHeld) << note.toStdString();
    for (const QString& p : {thorax[4], thorax[5], abdomen[1]})
        ASSERT_EQ(second.Import(config, p, 0, 136, &note), kDicomHeld) << note.toStdString();
    second.Publish();
    for (const auto& o : second.TakeFinished()) EXPECT_TRUE(o.stored) << o.note.toStdString();
    const QMap<QString, QByteArray> bySecond = Files("ACCB4");

    first.Publish();
    const QList<DicomImportBatch::Outcome> refused = first.TakeFinished();
    ASSERT_EQ(refused.size(), 3);
    for (const auto& o : refused) {
        EXPECT_FALSE(o.stored);
        EXPECT_TRUE(o.note.contains("was stored elsewhere meanwhile; the file is imported again at the next scan"))
            << o.note.toStdString();
    }
    EXPECT_EQ(Files("ACCB4"), bySecond);
    EXPECT_EQ(bench.Names("ACCB4"), (QStringList{"Abdomen", "Study header", "Thorax"}));

    // The next scan of the first one.
    for (const auto& o : Scan({thorax[2], thorax[3], abdomen[0]})) EXPECT_TRUE(o.stored) << o.note.toStdString();
    dicomtest::StoredDataset s;
    ASSERT_TRUE(bench.Read("ACCB4", "Thorax", &s));
    EXPECT_EQ(s.blocks.header.nframes, 6);
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(ByteReader(s.Frame(k - 1, 128)).i16(), 100 * k) << k;
    ASSERT_TRUE(bench.Read("ACCB4", "Abdomen", &s));
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(ByteReader(s.Frame(k - 1, 128)).i16(), 100 * k) << k;
    EXPECT_EQ(bench.Names("ACCB4"), (QStringList{"Abdomen", "Study header", "Thorax"}));
}

// Another workstation deletes the study while the batch holds a new series of it: nothing of the
// series is stored, its files' notes (which go to the report and import.log) name the study, and the
// files stay in the mailbox; the next scan makes the study anew and takes them in.
TEST_F(DicomBatchTest, FilesOfAStudyDeletedMeanwhileStayForTheNextScan) {
    const QString first = Put(QStringLiteral("t1.dcm"), CtSlice("ACCB9", "Thorax", 1));
    QStringList abdomen;
    for (int k = 1; k <= 2; ++k) abdomen << Put(QStringLiteral("a%1.dcm").arg(k), CtSlice("ACCB9", "Abdomen", k));
    ASSERT_EQ(bench.Import(first), 0) << bench.LastNote().toStdString();
    DicomImportBatch batch(Context(ws.Backend()));
    QString note;
    for (const QString& p : abdomen) ASSERT_EQ(batch.Import(config, p, 0, 136, &note), kDicomHeld) << note.toStdString();
    Forget(QStringLiteral("ACCB9"));
    batch.Publish();
    const QList<DicomImportBatch::Outcome> refused = batch.TakeFinished();
    ASSERT_EQ(refused.size(), 2);
    for (const auto& o : refused) {
        EXPECT_FALSE(o.stored);
        // With the study header it makes for the study, which went with it.
        EXPECT_TRUE(o.note.contains("Study ACCB9 was deleted meanwhile; datasets Abdomen, Study header are not saved"))
            << o.note.toStdString();
        EXPECT_TRUE(QFileInfo::exists(o.path)) << o.path.toStdString();
    }
    EXPECT_EQ(Study(ws.Backend()).GetStudy(QStringLiteral("ACCB9")), 0);
    EXPECT_EQ(Dataset(ws.Backend()).GetNbrDataset(QStringLiteral("ACCB9")), 0) << "a dataset was stored in a study that is gone";

    for (const auto& o : Scan(abdomen)) EXPECT_TRUE(o.stored) << o.note.toStdString();
    EXPECT_EQ(bench.Names("ACCB9"), (QStringList{"Abdomen", "Study header"}));
}

// A batch that holds as many datasets as it may is published before it takes the next file.
TEST_F(DicomBatchTest, ABatchThatHoldsItsMostIsPublishedBeforeTheNextFile) {
    DicomImportBatch batch(Context(ws.Backend()));
    batch.SetMaxHeldDatasets(2);
    QString note;
    QStringList paths;
    for (const char* series : {"One", "Two", "Three"})
        paths << Put(QStringLiteral("%1.dcm").arg(series), CtSlice("ACCB6", series, 1));
    ASSERT_EQ(batch.Import(config, paths[0], 0, 136, &note), kDicomHeld);
    ASSERT_EQ(batch.Import(config, paths[1], 0, 136, &note), kDicomHeld);
    EXPECT_TRUE(batch.TakeFinished().isEmpty());
    ASSERT_EQ(batch.Import(config, paths[2], 0, 136, &note), kDicomHeld);
    const QList<DicomImportBatch::Outcome> first = batch.TakeFinished();
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].path, paths[0]);
    EXPECT_EQ(first[1].path, paths[1]);
    EXPECT_TRUE(first[0].stored && first[1].stored);
    EXPECT_EQ(bench.Names("ACCB6"), (QStringList{"One", "Study header", "Two"}));
    EXPECT_EQ(batch.HeldDatasets(), 1);
    batch.Publish();
    const QList<DicomImportBatch::Outcome> last = batch.TakeFinished();
    ASSERT_EQ(last.size(), 1);
    EXPECT_TRUE(last[0].stored) << last[0].note.toStdString();
    EXPECT_EQ(bench.Names("ACCB6"), (QStringList{"One", "Study header", "Three", "Two"}));
}

// An importer given its path at Import, with no batch, stores the file as Ok() does.
TEST_F(DicomBatchTest, AnImportOfAPathWithoutABatchIsPublishedAtOnce) {
    for (int k = 1; k <= 2; ++k) {
        ImportADACDICOMDlg importer(Context(ws.Backend()), config, QString(), 0);
        importer.startoffset = 136;
        ASSERT_EQ(importer.Import(Put(QStringLiteral("s%1.dcm").arg(k), CtSlice("ACCB7", "Thorax", k))), 0)
            << importer.Note().toStdString();
        EXPECT_EQ(importer.StudyID(), "ACCB7");
        EXPECT_EQ(importer.Written(), QStringList{"Thorax"});
    }
    dicomtest::StoredDataset s;
    ASSERT_TRUE(bench.Read("ACCB7", "Thorax", &s));
    EXPECT_EQ(s.blocks.header.nframes, 2);
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(ByteReader(s.Frame(k - 1, 128)).i16(), 100 * k) << k;
}

// A publication whose rename fails. One dataset: it is not stored, each file's note says why and
// the file stays in the mailbox. Several, one placed and another not: its rows stand, its files are
// stored (they may leave the mailbox), the notes say the next start finishes them, and it does.
TEST_F(DicomBatchTest, APublicationCutShortSaysWhatHappenedAndKeepsOnlyFilesNotStored) {
    ASSERT_EQ(bench.Import(Put("t1.dcm", CtSlice("ACCB8", "Thorax", 1))), 0) << bench.LastNote().toStdString();
    struct Case {
        const char* what;
        QStringList paths;
        bool stored;
        const char* note;
    };
    const Case cases[] = {
        {"a series added to", {Put("t2.dcm", CtSlice("ACCB8", "Thorax", 2))}, false,
         "not stored: Dataset Thorax cannot be written: Input/output error"},
        {"two series", {Put("t3.dcm", CtSlice("ACCB8", "Thorax", 3)), Put("a1.dcm", CtSlice("ACCB8", "Abdomen", 1))}, true,
         "stored; the next start of the program finishes writing the datasets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int renames = 0;
        SetFileFaultInjector([&](FileStep step, const QString& to) {
            if (step != FileStep::Rename || QFileInfo(to).fileName().startsWith(u'.')) return 0;
            return ++renames == c.paths.size() ? EIO : 0;
        });
        SetProcessOwnerForTest(GoneProcess());  // the next start finds the scan's process gone
        const QList<DicomImportBatch::Outcome> done = Scan(c.paths);
        SetProcessOwnerForTest(std::nullopt);
        SetFileFaultInjector({});
        ASSERT_EQ(done.size(), c.paths.size());
        for (const auto& o : done) {
            EXPECT_EQ(o.stored, c.stored) << o.note.toStdString();
            EXPECT_TRUE(o.note.contains(QLatin1String(c.note))) << o.note.toStdString();
        }
        Dataset(ws.Backend()).SweepUnfinishedFiles();  // the next start
    }
    dicomtest::StoredDataset s;
    ASSERT_TRUE(bench.Read("ACCB8", "Thorax", &s));
    // A slice takes the frame of its instance number: slice 2 was not stored, 1 and 3 were.
    ASSERT_EQ(s.blocks.header.nframes, 3);
    EXPECT_EQ(ByteReader(s.Frame(0, 128)).i16(), 100);
    EXPECT_NE(ByteReader(s.Frame(1, 128)).i16(), 200);
    EXPECT_EQ(ByteReader(s.Frame(2, 128)).i16(), 300);
    EXPECT_EQ(bench.Names("ACCB8"), (QStringList{"Abdomen", "Study header", "Thorax"}));
    EXPECT_EQ(QDir(ws.Home() + "/data").entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression("^\\.")),
              QStringList());
}

// Another workstation makes the study's header while a scan publishes files of that study: the
// scan asks nothing, keeps that header, adds its series to the study, and says so.
TEST_F(DicomBatchTest, AStudyHeaderMadeMeanwhileIsKeptWithoutAQuestion) {
    // A study the catalogue holds without a header (an earlier import's header deleted since).
    ASSERT_EQ(bench.Import(Put("h0.dcm", CtSlice("ACCB9", "Abdomen", 1))), 0) << bench.LastNote().toStdString();
    {
        Dataset ds(ws.Backend());
        QStringList rows, ids;
        ds.GetDatasetList("ACCB9", &rows, &ids);
        for (qsizetype i = 0; i < ids.size(); ++i)
            if (rows[i].startsWith(kStudyHeaderName)) { ASSERT_TRUE(ds.DeleteDataset(ids[i])); }
    }
    const QString path = Put("h1.dcm", CtSlice("ACCB9", "Thorax", 1));
    std::unique_ptr<LocalBackend> other = ws.NewBackend();
    ASSERT_TRUE(other);
    // When the scan's set file takes its name (its datasets staged), the other one stores the header.
    static std::function<void()> g_meanwhile;
    bool made = false;
    g_meanwhile = [&] {
        if (made) return;
        made = true;
        Dataset d(*other);
        StagedDataset s;
        ASSERT_GE(d.StageDataset("ACCB9", kStudyHeaderName, DatasetTypeCode::StudyHeader, 0, &s), 0);
        ASSERT_TRUE(WriteBytesAt(s.fd(), QByteArray(DATAOFFSET, 'o'), 0));
        ASSERT_TRUE(d.CommitDataset(&s));
    };
    SetFileEventObserver([](const QString& p) {
        if (p.endsWith(".set") && g_meanwhile) g_meanwhile();
    });
    MessageCapture capture(true);
    const QList<DicomImportBatch::Outcome> done = Scan({path});
    SetFileEventObserver(nullptr);
    g_meanwhile = nullptr;
    EXPECT_TRUE(made);
    EXPECT_TRUE(capture.Questions().isEmpty()) << capture.Questions().join(u'\n').toStdString();
    ASSERT_EQ(done.size(), 1);
    EXPECT_TRUE(done[0].stored) << done[0].note.toStdString();
    EXPECT_TRUE(done[0].note.contains("the study header of ACCB9 that another workstation made meanwhile is kept"))
        << done[0].note.toStdString();
    EXPECT_EQ(bench.Names("ACCB9"), (QStringList{"Abdomen", "Study header", "Thorax"}));
    EXPECT_EQ(dicomtest::ReadFile(Dataset(ws.Backend()).GetFilename("ACCB9", kStudyHeaderName, 0)), QByteArray(DATAOFFSET, 'o'));
}

// A batch dropped unpublished leaves the catalogue and the data folder as they were.
TEST_F(DicomBatchTest, ABatchDroppedUnpublishedLeavesNothing) {
    {
        DicomImportBatch batch(Context(ws.Backend()));
        QString note;
        for (int k = 1; k <= 3; ++k)
            ASSERT_EQ(batch.Import(config, Put(QStringLiteral("c%1.dcm").arg(k), CtSlice("ACCB5", "Thorax", k)), 0, 136,
                                   &note),
                      kDicomHeld);
        EXPECT_FALSE(QDir(ws.Home() + "/data").entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    EXPECT_EQ(bench.StudyCount(), 0);
    EXPECT_EQ(QDir(ws.Home() + "/data").entryList(QDir::Files | QDir::Hidden), QStringList());
}

}  // namespace
}  // namespace scint
