// Saves cut short, on both back ends: the state a kill leaves after each step of a save (every
// file made or renamed in the data folder, every catalogue change) is taken as it is on the disk
// and in the database, put back in place after the save, and cleaned up as the next start does.
// After the clean-up the study lists, of every dataset the save writes, the old file or the new
// one byte for byte, and of a set all old or all new. Also: what the clean-up does with files no
// row names (lost+found) and with entries that are no regular files.
#include "catalogue_suite.h"
#include "platform/files.h"
#include "store/datasetimport.h"
#include "store/statements.h"
#include "testutil.h"

#include <QMap>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace scint::cattest {
namespace {

QStringList FilesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The file names every row of the catalogue names, sorted, as the data folder lists its files.
std::string CataloguedFiles(Dataset d) {
    QStringList catalogued, all;
    d.GetDatasetList(QString(), nullptr, &all);
    for (const QString& id : std::as_const(all)) catalogued << QFileInfo(d.GetFilename(id)).fileName();
    catalogued.sort();
    return catalogued.join(' ').toStdString();
}

// A time well before any clean-up of the test: the files a kill leaves are older than the next start.
void MakeOld(const QString& path) {
    const timeval t[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes(QFile::encodeName(path).constData(), t);
}

// What a kill leaves: the files of the data folder (lost+found too) and the committed rows.
struct Snapshot {
    QMap<QString, QByteArray> files;
    QList<QVariantList> rows;
};

Snapshot Take(const QString& dataDir, Backend& reader) {
    Snapshot s;
    for (const QString& f : FilesIn(dataDir)) s.files.insert(f, test::ReadFileBytes(dataDir + u'/' + f));
    for (const QString& f : FilesIn(dataDir + u'/' + kLostAndFound))
        s.files.insert(kLostAndFound + u'/' + f, test::ReadFileBytes(dataDir + u'/' + kLostAndFound + u'/' + f));
    const ResultSet rs = reader.QueryDataset(MakeStatement(Sql::DatasetListAll));
    EXPECT_TRUE(rs.ok) << rs.error.toStdString();
    s.rows = rs.rows;
    return s;
}

// Puts a snapshot in place, as the next start finds the workstation.
void Restore(const Snapshot& s, const QString& dataDir, Backend& be) {
    QDir(dataDir).removeRecursively();
    QDir().mkpath(dataDir);
    for (auto it = s.files.begin(); it != s.files.end(); ++it) {
        const QString path = dataDir + u'/' + it.key();
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::WriteFileBytes(path, it.value());
        MakeOld(path);
    }
    const ResultSet now = be.QueryDataset(MakeStatement(Sql::DatasetListAll));
    ASSERT_TRUE(now.ok);
    for (const QVariantList& r : now.rows) ASSERT_TRUE(be.ExecDataset(MakeStatement(Sql::DatasetDelete, {r[0]})));
    for (const QVariantList& r : s.rows)
        ASSERT_TRUE(be.ExecDataset(MakeStatement(Sql::DatasetInsert, {r[0], r[1], r[2], r[3], r[4], r.value(5)})));
}

// Counts the moments of a save (each file event, each catalogue change) and takes a snapshot
// just after the one a kill is aimed at.
struct Moments {
    int at = -1;  // the moment of the kill; -1: none
    int count = 0;
    QString dataDir;
    Backend* reader = nullptr;
    std::optional<Snapshot> snapshot;
    // Anything else a case takes at the moment of the kill.
    std::function<void()> alsoTake;

    void Seen() {
        if (++count != at) return;
        snapshot = Take(dataDir, *reader);
        if (alsoTake) alsoTake();
    }
};
Moments* g_moments = nullptr;

void OnFileEvent(const QString&) {
    if (g_moments) g_moments->Seen();
}

class MomentBackend : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    bool ExecStudy(const Statement& st) override { return After(inner_.ExecStudy(st)); }
    bool ExecDataset(const Statement& st) override {
        if (refuse && refuse(st)) return false;
        return After(inner_.ExecDataset(st));
    }
    bool CommitTransaction() override { return After(inner_.CommitTransaction()); }
    std::function<bool(const Statement&)> refuse;

private:
    bool After(bool ok) {
        if (ok && g_moments) g_moments->Seen();
        return ok;
    }
};

// A dataset file of blocks and data, its header saying how long it is: `frames` frames of 4 x 4
// 16-bit pixels for images, `frames` floats for curves.
QByteArray DatasetBytes(const QString& name, int type, int frames, char fill) {
    DatasetBlocks b;
    b.header.name = name;
    b.header.type = uint8_t(type);
    b.header.imagewidth = 4;
    b.header.imageheight = 4;
    b.header.imagedepth = 2;
    b.header.nframes = int16_t(frames);
    ByteWriter w;
    SerializePatientInfo(w, b.patient);
    SerializeStudyInfo(w, b.study);
    SerializeHeader(w, b.header);
    const int data = type == DatasetTypeCode::Curve ? frames * 4 : type <= 8 ? frames * 32 : 40;
    return w.data() + QByteArray(data, fill);
}

// The staging cases' view of a catalogue test's back end and data folder.
class Staging {
public:
    Staging(CatalogueEnv& env, Backend& be) : env_(env), be_(be) {
        SetFileEventObserver(OnFileEvent);
        // The committed rows, as a process that starts next reads them: for the local database
        // another attachment, which sees no transaction still open.
        if (auto* local = dynamic_cast<LocalEnv*>(&env)) {
            reader_ = std::make_unique<LocalBackend>();
            FirebirdConnection c;
            c.database = local->dir.filePath(QStringLiteral("scint.fdb"));
            EXPECT_TRUE(reader_->Open(c, local->counter, false));
        }
    }
    ~Staging() {
        SetFileEventObserver(nullptr);
        g_moments = nullptr;
    }
    Backend& Reader() { return reader_ ? static_cast<Backend&>(*reader_) : be_; }
    QString DataDir() const { return env_.dataDir(); }
    Dataset On(Backend& b) const {
        Dataset d(b);
        d.SetDataDir(env_.dataDir());
        d.SetDatasetTypes(kTypeNames, kTypeExt);
        return d;
    }
    Dataset Catalogue() const { return On(be_); }
    // Stages a dataset of those bytes; false when it cannot be staged.
    static bool Stage(Dataset& d, const QString& name, int type, const QByteArray& bytes, StagedDataset* s) {
        return d.StageDataset(QStringLiteral("S1"), name, type, 1, s) >= 0 && WriteBytesAt(s->fd(), bytes, 0);
    }
    // name -> bytes of every dataset the study lists.
    QMap<QString, QByteArray> Listed(const QString& study = QStringLiteral("S1")) const {
        Dataset d = Catalogue();
        QStringList rows, ids;
        d.GetDatasetList(study, &rows, &ids);
        QMap<QString, QByteArray> out;
        for (qsizetype i = 0; i < ids.size(); ++i)
            out.insert(rows[i].section(u'\t', 0, 0), test::ReadFileBytes(Catalogue().GetFilename(ids[i])));
        return out;
    }
    // A save counted or aimed at: moments of it seen through this.
    Moments Aim(int at) {
        Moments m;
        m.at = at;
        m.dataDir = DataDir();
        m.reader = &Reader();
        return m;
    }

private:
    CatalogueEnv& env_;
    Backend& be_;
    std::unique_ptr<LocalBackend> reader_;
};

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
            // Nothing stays beside the catalogued files but what was moved aside whole.
            EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
            for (const QString& f : FilesIn(env->dataDir() + u'/' + kLostAndFound)) {
                const QByteArray bytes = test::ReadFileBytes(env->dataDir() + u'/' + kLostAndFound + u'/' + f);
                EXPECT_TRUE(old.values().contains(bytes) || whole.values().contains(bytes)) << f.toStdString();
            }
        }
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

// A set whose rows cannot all be stored publishes nothing, and leaves nothing behind.
TEST_P(CatalogueTest, ASetThatCannotBeStoredLeavesTheStudyAsItWas) {
    Staging st(*env, be());
    NewDataset(QStringLiteral("S1"), QStringLiteral("A"), 0);
    const QMap<QString, QByteArray> old = st.Listed();
    const QStringList filesBefore = FilesIn(env->dataDir());
    for (int refused = 1; refused <= 3; ++refused) {
        SCOPED_TRACE(testing::Message() << "catalogue change " << refused << " refused");
        MomentBackend b(be());
        int changes = 0;
        b.refuse = [&](const Statement&) { return ++changes == refused; };
        Dataset d = st.On(b);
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
    }
    messages.clear();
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
        if (!listed.isEmpty()) EXPECT_TRUE(studyThere) << "datasets listed in a study that is not stored";
        if (grouped) EXPECT_EQ(studyThere, !listed.isEmpty());
        // Nothing stays beside the catalogued files.
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    putStudy({});
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

// What the clean-up makes of single staged files: finished when their row was stored and they
// are as long as their headers say, removed otherwise (with a row stored for them alone);
// passed by when locked or no regular file, and never opened then.
TEST_P(CatalogueTest, CleanUpFinishesOnlyWholeStagedFilesWhoseRowsAreStored) {
    const QString dir = env->dataDir();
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
    put(".20240101A001.sta.Ab3dE9xQ.part", DatasetBytes("Whole", 0, 2, 'w'));
    // Catalogued, but shorter than its header says: removed, and its row with it.
    row("20240101A002", "Short", 0, "20240101A002.sta");
    put(".20240101A002.sta.Bb3dE9xQ.part", DatasetBytes("Short", 0, 2, 's').chopped(1));
    // A curve as long as its points: finished.
    row("20240101A003", "Curve", 12, "20240101A003.cur");
    put(".20240101A003.cur.Cb3dE9xQ.part", DatasetBytes("Curve", 12, 7, 'c'));
    // Written again, killed before the rename: the old file stays.
    const QString b = NewDataset(QStringLiteral("S1"), QStringLiteral("B"), 0);
    const QByteArray old = test::ReadFileBytes(dir + u'/' + b + ".sta");
    put("." + b + ".sta.Zz9Yy8Xx.part", DatasetBytes("B", 0, 1, 'n'));
    // Killed before its row was stored: nothing names it.
    put(".20991231.0001.rep.Qq1Ww2Ee.part", "no row");
    // Being written right now by another process: left alone.
    put(".20991231.0002.rep.Rr3Tt4Yy.part", "in progress");
    const int busy = ::open(QFile::encodeName(dir + "/.20991231.0002.rep.Rr3Tt4Yy.part").constData(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);
    // Named like the program's files but no regular files: an open would wait for a writer.
    for (const char* fifo : {".20240101A009.sta.Fi1Fo2Xx.part", ".set-Fi1Fo2Xx.set", "20240101A010.sta"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir + u'/' + QLatin1String(fifo)).constData(), 0600), 0) << fifo;
    row("20240101A009", "Fifo", 0, "20240101A009.sta");
    // Not the program's temporary files.
    put("notes.part", "kept");
    put(".profile", "kept");
    put(".x.sta.short.part", "kept");

    const SweepResult r = MakeDataset().SweepUnfinishedFiles();
    EXPECT_EQ(r.finished, 2);
    EXPECT_EQ(r.removed, 3);
    EXPECT_EQ(r.lost, 0);
    QStringList expected = {".20991231.0002.rep.Rr3Tt4Yy.part", ".20240101A009.sta.Fi1Fo2Xx.part", ".set-Fi1Fo2Xx.set",
                            "20240101A010.sta", ".profile", ".x.sta.short.part", "20240101A001.sta",
                            "20240101A003.cur", b + ".sta", "notes.part"};
    expected.sort();
    EXPECT_EQ(FilesIn(dir).join(' ').toStdString(), expected.join(' ').toStdString());
    EXPECT_EQ(test::ReadFileBytes(dir + u'/' + b + ".sta"), old);
    EXPECT_FALSE(MakeDataset().GetFilename(QStringLiteral("20240101A001")).isEmpty());
    EXPECT_TRUE(MakeDataset().GetFilename(QStringLiteral("20240101A002")).isEmpty());
    EXPECT_FALSE(MakeDataset().GetFilename(QStringLiteral("20240101A009")).isEmpty());
    ::close(busy);
    // Once its writer is gone, the next start removes it.
    EXPECT_EQ(MakeDataset().SweepUnfinishedFiles().removed, 1);
    EXPECT_FALSE(FilesIn(dir).contains(".20991231.0002.rep.Rr3Tt4Yy.part"));
    messages.clear();
}

// Data files no row names go into lost+found, never away; nothing moves when the catalogue cannot
// tell (unreadable, or naming none of the folder's files), and only names of the catalogue's form
// older than the clean-up are considered.
TEST_P(CatalogueTest, FilesNoRowNamesAreMovedAsideOnlyWhenTheCatalogueCanTell) {
    const QString dir = env->dataDir();
    auto put = [&](const QString& name, bool old = true) {
        test::WriteFileBytes(dir + u'/' + name, name.toUtf8());
        if (old) MakeOld(dir + u'/' + name);
        else {
            const timeval t[2] = {{4000000000, 0}, {4000000000, 0}};  // written after the clean-up began
            ::utimes(QFile::encodeName(dir + u'/' + name).constData(), t);
        }
    };
    const QStringList foreign = {"scint.ini", "notes.txt", "20240101B001.xyz", "a.b.sta", "20240101B001sta"};
    const QStringList orphans = {"20240101B001.sta", "20240101B002.cur"};
    for (const QString& f : foreign + orphans) put(f);
    put("20240101B003.rep", false);

    struct Case {
        const char* what;
        bool named;     // the catalogue names a file of the folder
        bool readable;  // the catalogue can be read
        int lost;
    };
    const Case cases[] = {{"another catalogue", false, true, 0},
                          {"an unreadable catalogue", true, false, 0},
                          {"this catalogue", true, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.named && MakeDataset().GetNbrDataset(QStringLiteral("S1")) == 0)
            NewDataset(QStringLiteral("S1"), QStringLiteral("Listed"), 0);
        MomentBackend b(be());
        struct Unreadable : MomentBackend {
            using MomentBackend::MomentBackend;
            ResultSet QueryDataset(const Statement& st) override {
                if (st.sql == MakeStatement(Sql::DatasetFilesAfter).sql) return ResultSet::Failed("down");
                return MomentBackend::QueryDataset(st);
            }
        } unreadable(be());
        Staging st(*env, be());
        Dataset d = st.On(c.readable ? static_cast<Backend&>(b) : unreadable);
        const SweepResult r = d.SweepUnfinishedFiles();
        EXPECT_EQ(r.lost, c.lost);
        const QStringList moved = FilesIn(dir + u'/' + kLostAndFound);
        EXPECT_EQ(moved.join(' ').toStdString(), c.lost ? orphans.join(' ').toStdString() : "");
        for (const QString& f : moved) EXPECT_EQ(test::ReadFileBytes(dir + u'/' + kLostAndFound + u'/' + f), f.toUtf8());
        for (const QString& f : foreign) EXPECT_TRUE(QFile::exists(dir + u'/' + f)) << f.toStdString();
        EXPECT_TRUE(QFile::exists(dir + "/20240101B003.rep"));
        EXPECT_EQ(r.LostText().isEmpty(), c.lost == 0);
    }
    EXPECT_EQ(MakeDataset().GetNbrDataset(QStringLiteral("S1")), 1);
    messages.clear();
}

// The dataset import of a file and the study header it makes for a new study go out as one.
TEST_P(CatalogueTest, ADatasetImportAndItsStudyHeaderGoOutTogether) {
    QTemporaryDir src;
    DatasetBlocks b;
    b.patient.patientname = QStringLiteral("Doe^Jane");
    b.patient.patientid = QStringLiteral("12345");
    b.patient.version = QStringLiteral("SCINT403");
    b.study.studyname = QStringLiteral("Bone");
    b.study.studyyear = 2024;
    b.study.studymonth = 5;
    b.study.studyday = 6;
    b.header.name = QStringLiteral("Anterior");
    b.header.type = 0;
    b.header.imagewidth = 4;
    b.header.imageheight = 4;
    b.header.imagedepth = 2;
    b.header.nframes = 1;
    ByteWriter w;
    SerializePatientInfo(w, b.patient);
    SerializeStudyInfo(w, b.study);
    SerializeHeader(w, b.header);
    const QString path = src.filePath("in.sta");
    test::WriteFileBytes(path, w.data() + QByteArray(32, 'p'));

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
    for (int at = 1; at <= moments.count; ++at) {
        SCOPED_TRACE(testing::Message() << "killed after moment " << at << " of " << moments.count);
        Restore(bare, env->dataDir(), be());
        Moments aimed = st.Aim(at);
        g_moments = &aimed;
        GetSCINTDataset(ctx, path);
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

