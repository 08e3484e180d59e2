// Saves cut short, on both back ends: the state a kill leaves after each step of a save (every
// file made or renamed in the data folder, every catalogue change) is taken as it is on the disk
// and in the database, put back in place after the save, and cleaned up as the next start does
// (the save's files name a process that has ended). After the clean-up the study lists, of every
// dataset the save writes, the old file or the new one byte for byte, and of a set all old or all
// new. Also: what the clean-up does with single staged files and with entries that are no regular
// files.
#include "staging_fixture.h"
#include "store/datasetimport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scint::cattest {
namespace {

// One save of the table: what it writes over the old datasets "A" (static), "B" (curve) and "C"
// (report), and which datasets it writes.
struct Save {
    const char* what;
    QStringList outputs;
    std::function<bool(Dataset&)> run;
};

TEST_P(CatalogueTest, AKillAtAnyMomentOfASaveLeavesEveryDatasetOldOrNewAndASetAllOneOrTheOther) {
    const QByteArray oldA = DatasetBytes("A", 0, 2, 'a'), oldB = DatasetBytes("B", 12, 5, 'b'),
                     oldC = DatasetBytes("C", 13, 0, 'c');
    const QByteArray newA = DatasetBytes("A", 0, 3, 'A'), newB = DatasetBytes("B", 12, 9, 'B'),
                     newN = DatasetBytes("N", 0, 1, 'N'), newC = DatasetBytes("C", 9, 1, 'C');
    auto single = [](const char* name, int type, QByteArray bytes) {
        return [=](Dataset& d) {
            StagedDataset s;
            return Staging::Stage(d, name, type, bytes, &s) && d.CommitDataset(&s);
        };
    };
    const Save saves[] = {
        {"one new dataset", {"N"}, single("N", 0, newN)},
        {"one dataset written again", {"A"}, single("A", 0, newA)},
        {"one dataset written again as another type", {"C"}, single("C", 9, newC)},
        {"a set: two written again, one new, one of another type", {"A", "B", "N", "C"},
         [&](Dataset& d) {
             StagedSet set;
             for (auto [name, type, bytes] : {std::tuple{"A", 0, newA}, std::tuple{"B", 12, newB},
                                              std::tuple{"N", 0, newN}, std::tuple{"C", 9, newC}}) {
                 StagedDataset s;
                 if (!Staging::Stage(d, name, type, bytes, &s)) return false;
                 set.Add(std::move(s));
             }
             return d.CommitDatasets(&set);
         }},
        {"a part of a dataset changed in a copy", {"A"},
         [&](Dataset& d) {
             StagedDataset s;
             if (d.StageDataset(QStringLiteral("S1"), "A", 0, 1, &s, Dataset::StageFrom::Current) < 0) return false;
             return WriteBytesAt(s.fd(), newA.mid(DATAOFFSET, 8), DATAOFFSET) && d.CommitDataset(&s);
         }},
        {"a file rewritten in place of itself", {"B"},
         [&](Dataset& d) {
             return RewriteDatasetFile(d.GetFilename(QStringLiteral("S1"), "B", 0),
                                       [&](int fd) { return WriteBytesAt(fd, newB.mid(HDROFFSET), HDROFFSET); });
         }},
    };
    Staging st(*env, be());
    // The killed saves' files name a process of this host that has ended.
    const FileOwner killed = GoneProcess();
    for (const Save& save : saves) {
        SCOPED_TRACE(save.what);
        // The old datasets, and the workstation as it is before the save.
        Restore(Snapshot{}, env->dataDir(), be());
        for (auto [name, type, bytes] : {std::tuple{"A", 0, oldA}, std::tuple{"B", 12, oldB}, std::tuple{"C", 13, oldC}}) {
            StagedDataset s;
            Dataset d = MakeDataset();
            ASSERT_TRUE(Staging::Stage(d, name, type, bytes, &s) && d.CommitDataset(&s)) << name;
        }
        const Snapshot before = Take(env->dataDir(), st.Reader());
        const QMap<QString, QByteArray> old = st.Listed();

        // The save run through: how many moments it has, and what it lists once whole.
        MomentBackend counted(be());
        Moments moments = st.Aim(-1);
        g_moments = &moments;
        {
            Dataset d = st.On(counted);
            ASSERT_TRUE(save.run(d)) << messages.join(u'\n').toStdString();
        }
        g_moments = nullptr;
        const int total = moments.count;
        ASSERT_GE(total, 1);
        const QMap<QString, QByteArray> whole = st.Listed();
        for (const QString& name : save.outputs) ASSERT_NE(whole.value(name), old.value(name)) << name.toStdString();

        for (int at = 1; at <= total; ++at) {
            SCOPED_TRACE(testing::Message() << "killed after moment " << at << " of " << total);
            Restore(before, env->dataDir(), be());
            Moments aimed = st.Aim(at);
            g_moments = &aimed;
            {
                OwnerScope writer(killed);
                MomentBackend b(be());
                Dataset d = st.On(b);
                save.run(d);
            }
            g_moments = nullptr;
            ASSERT_TRUE(aimed.snapshot.has_value());
            // The next start: what the kill left, cleaned up.
            Restore(*aimed.snapshot, env->dataDir(), be());
            MakeDataset().SweepUnfinishedFiles();

            const QMap<QString, QByteArray> listed = st.Listed();
            int asNew = 0, asOld = 0;
            for (const QString& name : save.outputs) {
                const QByteArray bytes = listed.value(name, "(not listed)");
                if (bytes == whole.value(name)) ++asNew;
                else if (bytes == old.value(name, "(not listed)")) ++asOld;
                else ADD_FAILURE() << name.toStdString() << " is listed with " << bytes.size()
                                   << " bytes of neither the old dataset nor the new one";
            }
            EXPECT_TRUE(asNew == 0 || asOld == 0) << asNew << " datasets new, " << asOld << " old";
            // The datasets the save did not write are untouched.
            for (auto it = old.begin(); it != old.end(); ++it)
                if (!save.outputs.contains(it.key())) {
                    EXPECT_EQ(listed.value(it.key()), it.value()) << it.key().toStdString();
                }
            // Nothing stays beside the catalogued files.
            EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
        }
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

// A set whose rows cannot be stored (the catalogue went away, or another save of the study held
// it longer than the user would wait) publishes nothing, and leaves nothing behind.
TEST_P(CatalogueTest, ASetThatCannotBeStoredLeavesTheStudyAsItWas) {
    Staging st(*env, be());
    // The user waits no longer.
    const MessageHandler kept = SetMessageHandler([&](const QString& text, MessageKind kind) {
        if (kind == MessageKind::Info) messages << text;
        return kind == MessageKind::Info;
    });
    NewDataset(QStringLiteral("S1"), QStringLiteral("A"), 0);
    const QMap<QString, QByteArray> old = st.Listed();
    const QStringList filesBefore = FilesIn(env->dataDir());
    for (const RowCommitAnswer::Result answer : {RowCommitAnswer::Failed, RowCommitAnswer::Busy}) {
        SCOPED_TRACE(answer == RowCommitAnswer::Failed ? "the catalogue went away" : "the study was busy");
        struct Answering : MomentBackend {
            using MomentBackend::MomentBackend;
            RowCommitAnswer CommitRows(const RowCommit&) override { return RowCommitAnswer::Fail("no", answer); }
            RowCommitAnswer::Result answer = RowCommitAnswer::Failed;
        } b(be());
        b.answer = answer;
        Dataset d = st.On(b);
        d.SetBusyWait({50, 50});
        StagedSet set;
        for (const char* name : {"A", "N1", "N2"}) {
            StagedDataset s;
            ASSERT_TRUE(Staging::Stage(d, name, 0, DatasetBytes(name, 0, 1, 'x'), &s));
            set.Add(std::move(s));
        }
        EXPECT_FALSE(d.CommitDatasets(&set));
        EXPECT_TRUE(set.isEmpty());
        EXPECT_EQ(st.Listed(), old);
        EXPECT_EQ(FilesIn(env->dataDir()), filesBefore);
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_TRUE(messages.last().contains(answer == RowCommitAnswer::Failed ? "no" : "being saved at another workstation"))
            << messages.last().toStdString();
        messages.clear();
    }
    SetMessageHandler(kept);
}

// A set published in the transaction of a caller that made the set's study in it (as the DICOM
// import makes a study for a file): a kill leaves, after the clean-up, the study listing every
// dataset of the set, or neither of them; without transactions (the server) the study may stay
// behind empty, but no dataset is ever listed in a study that is not there.
TEST_P(CatalogueTest, ASetPublishedInItsCallersTransactionGoesWithTheStudyMadeThere) {
    Staging st(*env, be());
    const QString id = QStringLiteral("S2");
    const QByteArray newA = DatasetBytes("A", 0, 3, 'A'), newB = DatasetBytes("B", 12, 9, 'B');
    auto studyRows = [&](Backend& b) {
        const ResultSet rs = b.QueryStudy(MakeStatement(Sql::StudyById, {id}));
        EXPECT_TRUE(rs.ok) << rs.error.toStdString();
        return rs.rows;
    };
    auto putStudy = [&](const QList<QVariantList>& rows) {
        ASSERT_TRUE(be().ExecStudy(MakeStatement(Sql::StudyDelete, {id})));
        for (const QVariantList& r : rows) ASSERT_TRUE(be().ExecStudy(Statement{MakeStatement(Sql::StudyInsert).sql, r}));
    };
    auto save = [&](Backend& b) {
        CatalogueTransaction group(b);
        Study study(b);
        study.requireStudyDate = false;
        study.StudyName = QStringLiteral("Bone");
        study.PatientName = QStringLiteral("Doe^Jane");
        study.PatientID = QStringLiteral("12345");
        study.Sex = QChar(u'F');
        if (study.CreateStudy(id) != id) return false;
        Dataset d = st.On(b);
        StagedSet set;
        for (auto [name, type, bytes] : {std::tuple{"A", 0, newA}, std::tuple{"B", 12, newB}}) {
            StagedDataset s;
            if (d.StageDataset(id, name, type, 1, &s) < 0 || !WriteBytesAt(s.fd(), bytes, 0)) return false;
            set.Add(std::move(s));
        }
        return d.CommitDatasets(&set, &group);
    };
    const bool grouped = CatalogueTransaction(be()).IsOpen();
    const FileOwner killed = GoneProcess();

    // Through once: its moments, the study and what it lists.
    Restore(Snapshot{}, env->dataDir(), be());
    Moments moments = st.Aim(-1);
    g_moments = &moments;
    {
        MomentBackend counted(be());
        ASSERT_TRUE(save(counted)) << messages.join(u'\n').toStdString();
    }
    g_moments = nullptr;
    const QMap<QString, QByteArray> whole = st.Listed(id);
    ASSERT_EQ(whole.size(), 2);
    const QList<QVariantList> study = studyRows(st.Reader());
    ASSERT_EQ(study.size(), 1);

    for (int at = 1; at <= moments.count; ++at) {
        SCOPED_TRACE(testing::Message() << "killed after moment " << at << " of " << moments.count);
        Restore(Snapshot{}, env->dataDir(), be());
        putStudy({});
        Moments aimed = st.Aim(at);
        QList<QVariantList> studyThen;
        aimed.alsoTake = [&] { studyThen = studyRows(st.Reader()); };
        g_moments = &aimed;
        {
            OwnerScope writer(killed);
            MomentBackend b(be());
            save(b);
        }
        g_moments = nullptr;
        ASSERT_TRUE(aimed.snapshot.has_value());
        Restore(*aimed.snapshot, env->dataDir(), be());
        putStudy(studyThen);
        MakeDataset().SweepUnfinishedFiles();

        const QMap<QString, QByteArray> listed = st.Listed(id);
        const bool studyThere = !studyRows(st.Reader()).isEmpty();
        EXPECT_TRUE(listed.isEmpty() || listed == whole) << QStringList(listed.keys()).join('|').toStdString();
        if (!listed.isEmpty()) { EXPECT_TRUE(studyThere) << "datasets listed in a study that is not stored"; }
        if (grouped) { EXPECT_EQ(studyThere, !listed.isEmpty()); }
        // Nothing stays beside the catalogued files.
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    putStudy({});
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

// What the clean-up makes of single staged files (no set file names them) of a writer that has
// ended: removed, as their save never reached its commit; one whose row an earlier save stored
// (its dataset's file missing) takes its name when it is as long as its header says, and is left,
// with a note, when it is not (which dataset it replaced, nothing records). Left while their writer
// runs, and when they are no regular files, never opened then.
TEST_P(CatalogueTest, CleanUpFinishesOnlyWholeStagedFilesWhoseRowsAreStored) {
    const QString dir = env->dataDir();
    const FileOwner gone = GoneProcess();
    auto part = [&](const QString& fileName, const FileOwner& owner, const char* random) {
        return staging::PartPrefix(fileName, owner) + QLatin1String(random) + staging::kPart;
    };
    auto put = [&](const QString& name, const QByteArray& bytes) {
        test::WriteFileBytes(dir + u'/' + name, bytes);
        MakeOld(dir + u'/' + name);
    };
    auto row = [&](const QString& id, const QString& name, int type, const QString& file) {
        ASSERT_TRUE(be().ExecDataset(MakeStatement(
            Sql::DatasetInsert, {id, name, type, file, QStringLiteral("S1"), QDateTime(QDate(2024, 1, 1), QTime(9, 0))})));
    };
    // Catalogued just before the kill, whole: takes its name.
    row("20240101A001", "Whole", 0, "20240101A001.sta");
    put(part("20240101A001.sta", gone, "Ab3dE9xQ"), DatasetBytes("Whole", 0, 2, 'w'));
    // Catalogued, but shorter than its header says: left, with its row.
    row("20240101A002", "Short", 0, "20240101A002.sta");
    put(part("20240101A002.sta", gone, "Bb3dE9xQ"), DatasetBytes("Short", 0, 2, 's').chopped(1));
    // A curve as long as its points: finished.
    row("20240101A003", "Curve", 12, "20240101A003.cur");
    put(part("20240101A003.cur", gone, "Cb3dE9xQ"), DatasetBytes("Curve", 12, 7, 'c'));
    // Written again, killed before the rename: the old file stays.
    const QString b = NewDataset(QStringLiteral("S1"), QStringLiteral("B"), 0);
    const QByteArray old = test::ReadFileBytes(dir + u'/' + b + ".sta");
    put(part(b + ".sta", gone, "Zz9Yy8Xx"), DatasetBytes("B", 0, 1, 'n'));
    // A report retyped to an RGB page (its row retyped) whose staged file is not whole: left.
    const QString r = NewDataset(QStringLiteral("S1"), QStringLiteral("Page"), 13);
    const QByteArray report = test::ReadFileBytes(dir + u'/' + r + ".rep");
    ASSERT_TRUE(be().ExecDataset(MakeStatement(Sql::DatasetRetype, {9, r + ".rgb", r})));
    put(part(r + ".rgb", gone, "Rt9Yy8Xx"), QByteArray(100, 'r'));
    // Killed before its row was stored: nothing names it.
    put(part("20991231.0001.rep", gone, "Qq1Ww2Ee"), "no row");
    // Being written right now by a process of this host: left alone.
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::pause();
        ::_exit(0);
    }
    FileOwner running = RealProcessOwner();
    running.pid = writer;
    for (int i = 0; i < 1000 && (running.start = ProcessStartTicks(writer)) < 0; ++i) ::usleep(1000);
    const QString busy = part("20991231.0002.rep", running, "Rr3Tt4Yy");
    put(busy, "in progress");
    // Named like the program's files but no regular files: an open would wait for a writer.
    const QString fifoPart = part("20240101A009.sta", gone, "Fi1Fo2Xx");
    const QString fifoSet = staging::SetPrefix(gone) + "Fi1Fo2Xx" + staging::kSetLive;
    for (const QString& fifo : {fifoPart, fifoSet, QStringLiteral("20240101A010.sta")})
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir + u'/' + fifo).constData(), 0600), 0) << fifo.toStdString();
    row("20240101A009", "Fifo", 0, "20240101A009.sta");
    // Not the program's temporary files, or an earlier version's (which names no writer).
    put("notes.part", "kept");
    put(".profile", "kept");
    put(".x.sta.short.part", "kept");
    put(".20240101A004.sta.Ab3dE9xQ.part", DatasetBytes("Earlier", 0, 2, 'e'));

    const SweepResult result = MakeDataset().SweepUnfinishedFiles();
    EXPECT_EQ(result.finished, 2);
    EXPECT_EQ(result.removed, 2);
    EXPECT_EQ(result.undone, 0);
    EXPECT_EQ(result.waiting, 2);
    EXPECT_EQ(result.leftRunning, 1);
    EXPECT_EQ(result.skipped, 2);
    EXPECT_EQ(result.leftNoOwner, 1);  // the earlier version's staged file
    ASSERT_EQ(result.notes.size(), 2) << result.notes.join(u'\n').toStdString();
    EXPECT_TRUE(result.notes.first().contains("is not whole: it is left")) << result.notes.first().toStdString();
    QStringList expected = {busy, fifoPart, fifoSet, "20240101A010.sta", ".profile", ".x.sta.short.part",
                            ".20240101A004.sta.Ab3dE9xQ.part", "20240101A001.sta", "20240101A003.cur", b + ".sta",
                            r + ".rep", "notes.part", part("20240101A002.sta", gone, "Bb3dE9xQ"),
                            part(r + ".rgb", gone, "Rt9Yy8Xx")};
    expected.sort();
    EXPECT_EQ(FilesIn(dir).join(' ').toStdString(), expected.join(' ').toStdString());
    EXPECT_EQ(test::ReadFileBytes(dir + u'/' + b + ".sta"), old);
    EXPECT_FALSE(MakeDataset().GetFilename(QStringLiteral("20240101A001")).isEmpty());
    EXPECT_FALSE(MakeDataset().GetFilename(QStringLiteral("20240101A002")).isEmpty());
    EXPECT_FALSE(MakeDataset().GetFilename(QStringLiteral("20240101A009")).isEmpty());
    EXPECT_EQ(test::ReadFileBytes(dir + u'/' + r + ".rep"), report);
    // Once its writer is gone, the next start removes it.
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(MakeDataset().SweepUnfinishedFiles().removed, 1);
    EXPECT_FALSE(FilesIn(dir).contains(busy));
    messages.clear();
}

// The dataset import of a file and the study header it makes for a new study go out as one.
TEST_P(CatalogueTest, ADatasetImportAndItsStudyHeaderGoOutTogether) {
    QTemporaryDir src;
    const QString path = src.filePath("in.sta");
    WriteImportFile(path);

    Staging st(*env, be());
    DatasetImportContext ctx;
    MomentBackend counted(be());
    ctx.backend = &counted;
    ctx.dataDir = env->dataDir();
    ctx.datasetTypes = kTypeNames;
    ctx.datasetExt = kTypeExt;
    ctx.dateformat = 0;
    // The study is made by the first import; the save counted is one into the existing study.
    ASSERT_EQ(GetSCINTDataset(ctx, path), kImportTaken);
    Dataset d = MakeDataset();
    QStringList rows, ids;
    ASSERT_EQ(d.GetDatasetList(QString(), &rows, &ids), 2) << rows.join('|').toStdString();
    const QString study = d.StudyID();
    Snapshot bare;
    Restore(bare, env->dataDir(), be());
    Moments moments = st.Aim(-1);
    g_moments = &moments;
    ASSERT_EQ(GetSCINTDataset(ctx, path), kImportTaken);
    g_moments = nullptr;
    const QMap<QString, QByteArray> whole = st.Listed(study);
    ASSERT_EQ(whole.size(), 2);
    const FileOwner killed = GoneProcess();
    for (int at = 1; at <= moments.count; ++at) {
        SCOPED_TRACE(testing::Message() << "killed after moment " << at << " of " << moments.count);
        Restore(bare, env->dataDir(), be());
        Moments aimed = st.Aim(at);
        g_moments = &aimed;
        {
            OwnerScope writer(killed);
            GetSCINTDataset(ctx, path);
        }
        g_moments = nullptr;
        if (!aimed.snapshot) continue;  // a moment of the study row, before the datasets
        Restore(*aimed.snapshot, env->dataDir(), be());
        MakeDataset().SweepUnfinishedFiles();
        const QMap<QString, QByteArray> listed = st.Listed(study);
        EXPECT_TRUE(listed.isEmpty() || listed == whole) << QStringList(listed.keys()).join('|').toStdString();
    }
    messages.clear();
}

}  // namespace
}  // namespace scint::cattest

