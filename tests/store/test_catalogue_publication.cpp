// The publication of a save on every back end, tried as a department meets it: the catalogue
// going away part way (the server stopped), a save stalled for an hour at any moment while another
// host's clean-up runs, a later save of a dataset that a save cut short also holds, a rename killed
// at any moment, a retype whose old file cannot be removed, a study held by another save, and an
// unattended import whose study header another workstation made meanwhile. After the next start
// every dataset is whole (its old content, the save's, or a later save's), never listed without
// its file, the newest save is never written over, and the user (or import.log) is told.
#include "failingunlink.h"
#include "staging_fixture.h"
#include "server_fixture.h"
#include "catalogue_fixture.h"
#include "store/datasetimport.h"

#include <QPaintEvent>
#include <QRegularExpression>
#include <QWidget>
#include <cerrno>

namespace scint::cattest {
namespace {

const QMap<QString, QByteArray> kOld{{"A", kOldA}, {"B", kOldB}, {"C", kOldC}};

struct Item {
    const char* name;
    int type;
    QByteArray bytes;
};

// One save over the old datasets: what it stages, as a set or one by one.
struct Save {
    const char* what;
    std::vector<Item> items;
};

const std::vector<Save>& Saves() {
    static const std::vector<Save> saves = {
        {"one new dataset", {{"N", 0, kNewN}}},
        {"one dataset written again", {{"A", 0, kNewA}}},
        {"one dataset written again as another type", {{"C", 9, kNewC}}},
        {"a set over two datasets, one of them retyped, with a new one", {{"A", 0, kNewA}, {"C", 9, kNewC}, {"N", 0, kNewN}}},
    };
    return saves;
}

bool StageAll(Dataset& d, const Save& save, StagedSet* set) {
    for (const Item& i : save.items) {
        StagedDataset s;
        if (!Staging::Stage(d, i.name, i.type, i.bytes, &s)) return false;
        set->Add(std::move(s));
    }
    return true;
}

QMap<QString, QByteArray> Whole(const Save& save) {
    QMap<QString, QByteArray> m = kOld;
    for (const Item& i : save.items) m.insert(i.name, i.bytes);
    return m;
}

// Every dataset the save writes old or new, all of them alike, nothing listed without its file
// and no file that no row names.
void ExpectOldOrNew(const Save& save, const QMap<QString, QByteArray>& listed, const CatalogueEnv& env, Dataset d) {
    int asNew = 0, asOld = 0;
    for (const Item& i : save.items) {
        const QByteArray bytes = listed.value(i.name, "(not listed)");
        if (bytes == i.bytes) ++asNew;
        else if (bytes == kOld.value(i.name, "(not listed)")) ++asOld;
        else ADD_FAILURE() << i.name << " is listed with " << bytes.left(40).toStdString();
    }
    EXPECT_TRUE(asNew == 0 || asOld == 0) << asNew << " new beside " << asOld << " old";
    EXPECT_EQ(FilesIn(env.dataDir()).join(' ').toStdString(), CataloguedFiles(std::move(d)));
}

// A catalogue that goes away after a number of calls, as a server that stops or a network that
// breaks: every later call fails.
class GoingAway : public ForwardingBackend {
public:
    GoingAway(Backend& inner, int calls) : ForwardingBackend(inner), left_(calls) {}
    ResultSet QueryStudy(const Statement& st) override { return Up() ? inner_.QueryStudy(st) : ResultSet::Failed(kGone); }
    ResultSet QueryDataset(const Statement& st) override { return Up() ? inner_.QueryDataset(st) : ResultSet::Failed(kGone); }
    bool ExecStudy(const Statement& st) override { return Up() && inner_.ExecStudy(st); }
    bool ExecDataset(const Statement& st) override { return Up() && inner_.ExecDataset(st); }
    RowCommitAnswer CommitRows(const RowCommit& c) override { return Up() ? inner_.CommitRows(c) : RowCommitAnswer::Fail(kGone); }
    QString LastError() const override { return left_ < 0 ? kGone : inner_.LastError(); }
    int Used(int calls) const { return calls - std::max(left_, 0); }

private:
    bool Up() { return --left_ >= 0; }
    inline static const QString kGone = QStringLiteral("Server 127.0.0.1 not reachable");
    int left_;
};

// The catalogue goes away after each of its calls in a commit, with the renames working or failing:
// the save is whole or not made, and the next start (the catalogue back) leaves every dataset old
// or new, a set all alike, and nothing listed without its file.
TEST_P(CatalogueTest, ASaveWhoseCatalogueGoesAwayPartWayIsWholeOrNotMadeAfterTheNextStart) {
    Staging st(*env, be());
    const FileOwner writer = GoneProcess();
    for (const Save& save : Saves()) {
        SCOPED_TRACE(save.what);
        for (const bool renamesFail : {false, true}) {
            SCOPED_TRACE(renamesFail ? "its renames fail" : "its renames work");
            // The calls of the commit once through (k = -1), then the catalogue gone after each.
            int calls = 0;
            for (int k = -1; k <= calls; ++k) {
                SCOPED_TRACE(testing::Message() << "the catalogue goes away after " << k << " calls");
                OldDatasets(*env, st);
                messages.clear();
                bool saved = false;
                {
                    OwnerScope owner(writer);
                    FaultScope fault([&](FileStep step, const QString& path) {
                        return renamesFail && step == FileStep::Rename && !QFileInfo(path).fileName().startsWith(u'.') ? EIO : 0;
                    });
                    Dataset staging = st.Catalogue();
                    StagedSet set;
                    ASSERT_TRUE(StageAll(staging, save, &set));
                    GoingAway away(be(), k < 0 ? 1000 : k);
                    Dataset d = st.On(away);
                    saved = d.CommitDatasets(&set);
                    if (k < 0) calls = away.Used(1000);
                }
                if (saved) {
                    EXPECT_EQ(st.Listed(), Whole(save));
                } else {
                    EXPECT_FALSE(messages.isEmpty()) << "a save not made, and the user not told";
                }
                MakeDataset().SweepUnfinishedFiles();  // the next start, the catalogue back
                const QMap<QString, QByteArray> listed = st.Listed();
                ExpectOldOrNew(save, listed, *env, MakeDataset());
                if (saved) {
                    EXPECT_EQ(listed, Whole(save));
                }
            }
        }
    }
    messages.clear();
}

// A save stalls for an hour at each of its moments (a laptop suspended, a paused machine) while
// another host's start-up clean-up runs on the folder: before the commit it takes nothing; after
// it, it finishes the save under its writer, who then goes on and reports the save as done,
// taking nothing back.
TEST_P(CatalogueTest, ASaveStalledAnHourAtAnyMomentIsFinishedOnlyAfterItsCommitAndStillDone) {
    Staging st(*env, be());
    OtherWorkstation other(*env);
    for (const Save& save : Saves()) {
        SCOPED_TRACE(save.what);
        OldDatasets(*env, st);
        messages.clear();
        Moments moments = st.Aim(-1);
        int taken = 0;
        moments.atEach = [&](int at) {
            // An hour and more since every file of the folder changed (and every lease was taken).
            for (const QString& f : FilesIn(env->dataDir())) MakeOld(env->dataDir() + u'/' + f);
            ExpireLeases();
            const Counts c = other.Sweep(LockBehaviour::AlwaysRefused);
            ASSERT_TRUE(c.ran) << "at moment " << at;
            // Nothing undone, nothing taken before the commit; after it, the set finished whole.
            EXPECT_EQ(c.undone, 0) << "at moment " << at << ": " << c.output.toStdString();
            if (c.finished == 0) {
                EXPECT_EQ(c.removed, 0) << "at moment " << at << ": " << c.output.toStdString();
            }
            taken += c.finished;
        };
        g_moments = &moments;
        bool saved = false;
        {
            OwnerScope writer(OtherHost());
            MomentBackend b(be());
            Dataset d = st.On(b);
            StagedSet set;
            ASSERT_TRUE(StageAll(d, save, &set));
            saved = d.CommitDatasets(&set);
        }
        g_moments = nullptr;
        EXPECT_TRUE(saved) << messages.join(u'\n').toStdString();
        EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
        EXPECT_GE(taken, 1) << "the other host never finished the stalled save";
        EXPECT_EQ(st.Listed(), Whole(save));
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
}

// Another host counts the hour of a save from its commit, not from its start: a save that took an
// hour up to its commit (a laptop suspended while it staged) is left alone between its commit and
// its rename, and ends as its writer says.
TEST_P(CatalogueTest, AnotherHostCountsTheHourOfASaveFromItsCommit) {
    Staging st(*env, be());
    OtherWorkstation other(*env);
    for (const Save& save : {Saves()[0], Saves()[1]}) {
        SCOPED_TRACE(save.what);
        auto run = [&](Backend& b) {
            Dataset d = st.On(b);
            StagedSet set;
            ASSERT_TRUE(StageAll(d, save, &set));
            EXPECT_TRUE(d.CommitDatasets(&set)) << messages.join(u'\n').toStdString();
        };
        OldDatasets(*env, st);
        int commit = -1;
        st.CountMoments(run, &commit);
        ASSERT_GT(commit, 0);
        OldDatasets(*env, st);
        messages.clear();
        Moments moments = st.Aim(-1);
        int swept = 0;
        moments.atEach = [&](int at) {
            if (at <= commit) {
                // An hour and more since every file of the folder changed, up to the commit.
                for (const QString& f : FilesIn(env->dataDir())) MakeOld(env->dataDir() + u'/' + f);
                return;
            }
            const Counts c = other.Sweep(LockBehaviour::AlwaysRefused);
            ASSERT_TRUE(c.ran) << "at moment " << at;
            EXPECT_EQ(c.Taken(), 0) << "at moment " << at << ": " << c.output.toStdString();
            ++swept;
        };
        g_moments = &moments;
        {
            OwnerScope writer(OtherHost());
            MomentBackend b(be());
            run(b);
        }
        g_moments = nullptr;
        EXPECT_GE(swept, 1);
        EXPECT_EQ(st.Listed(), Whole(save));
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// A save left for the next start after its commit (a rename failed, or a kill), and the dataset
// saved again before that start: by the same process, by a second process, or by this host after
// another host's save waited its hour. The next start keeps the later save, byte for byte, and
// says so; the rest of the cut-short save is finished.
TEST_P(CatalogueTest, RecoveryNeverWritesOverALaterSave) {
    Staging st(*env, be());
    const QByteArray laterA = DatasetBytes("A", 0, 4, 'L');
    const Save setAB{"a set over A and B", {{"A", 0, kNewA}, {"B", 12, kNewB}}};
    auto saveAgain = [&] {
        StagedDataset s;
        Dataset d = st.Catalogue();
        ASSERT_TRUE(Staging::Stage(d, "A", 0, laterA, &s) && d.CommitDataset(&s)) << messages.join(u'\n').toStdString();
    };
    auto saveSet = [&](Backend& b) {
        Dataset d = st.On(b);
        StagedSet set;
        ASSERT_TRUE(StageAll(d, setAB, &set));
        d.CommitDatasets(&set);
    };
    // The set's moments once through, and which is its commit.
    OldDatasets(*env, st);
    int commit = -1;
    st.CountMoments(saveSet, &commit);
    ASSERT_GT(commit, 0);
    // Killed just after its commit, its files as the kill left them.
    auto killedAfterCommit = [&](const FileOwner& owner) {
        OldDatasets(*env, st);
        ASSERT_TRUE(st.KillAt(commit, owner, saveSet));
    };
    struct Way {
        const char* what;
        std::function<void()> leaveAndSaveAgain;
        std::function<SweepResult()> nextStart;
    };
    const FileOwner killed = GoneProcess();
    const Way ways[] = {
        {"the same process, after a rename that failed",
         [&] {
             OldDatasets(*env, st);
             const QString fileOfA = QFileInfo(st.Catalogue().GetFilename(QStringLiteral("S1"), "A", 0)).fileName();
             {
                 OwnerScope writer(killed);  // the next start finds this process gone
                 FaultScope fault([&](FileStep step, const QString& path) {
                     return step == FileStep::Rename && QFileInfo(path).fileName() == fileOfA ? EIO : 0;
                 });
                 Dataset d = st.Catalogue();
                 StagedSet set;
                 ASSERT_TRUE(StageAll(d, Save{"", {{"B", 12, kNewB}, {"A", 0, kNewA}}}, &set));
                 EXPECT_FALSE(d.CommitDatasets(&set));
                 ASSERT_TRUE(d.LeftForNextStart());
             }
             messages.clear();
             saveAgain();
         },
         [&] { return MakeDataset().SweepUnfinishedFiles(); }},
        {"a second process, after a kill",
         [&] {
             killedAfterCommit(killed);
             ExpireLeases();  // a while later
             Racer second(*env);
             second.Send("stage S1 A 1 L");
             ASSERT_EQ(second.Answer(), QStringLiteral("staged"));
             second.Send("commit");
             ASSERT_EQ(second.Answer(), QStringLiteral("saved"));
         },
         [&] { return MakeDataset().SweepUnfinishedFiles(); }},
        {"this host, another host's save an hour after its commit",
         [&] {
             killedAfterCommit(OtherHost());
             ExpireLeases();  // an hour on
             saveAgain();
             // The set file unchanged for an hour and more.
             for (const QString& f : FilesIn(env->dataDir()))
                 if (f.endsWith(staging::kSetLive)) MakeOld(env->dataDir() + u'/' + f);
         },
         [&] { return MakeDataset().SweepUnfinishedFiles(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        way.leaveAndSaveAgain();
        // What the later save wrote: the racer's data are 32 bytes of its fill.
        const QByteArray later = st.Listed().value("A");
        ASSERT_TRUE(later == laterA || later.mid(DATAOFFSET) == QByteArray(32, 'L')) << later.size();
        const SweepResult next = way.nextStart();
        const QMap<QString, QByteArray> listed = st.Listed();
        EXPECT_EQ(listed.value("A"), later) << "the later save of A was written over";
        EXPECT_EQ(listed.value("B"), kNewB);
        EXPECT_EQ(listed.value("C"), kOldC);
        ASSERT_EQ(next.notes.size(), 1) << next.LogText().toStdString();
        EXPECT_TRUE(next.notes.first().contains(QStringLiteral("saved again since, the later save is kept: A")))
            << next.notes.first().toStdString();
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// The name of a dataset changes with its file's header in one commit: killed at any moment of a
// rename, the next start lists the name its file's header holds; and a rename whose file cannot
// take its place and whose row cannot be renamed back is finished by the next start.
TEST_P(CatalogueTest, ARenameListsWhatItsFileHeaderNamesAfterAKillOrAFailedRenameBack) {
    Staging st(*env, be());
    const FileOwner killed = GoneProcess();
    auto headerNames = [&] {
        // name in the list -> name in its file's header
        QMap<QString, QString> names;
        Dataset d = MakeDataset();
        QStringList rows, ids;
        d.GetDatasetList(QStringLiteral("S1"), &rows, &ids);
        for (qsizetype i = 0; i < ids.size(); ++i) {
            DatasetBlocks b;
            const int fd = OpenRegularFile(MakeDataset().GetFilename(ids[i]), O_RDONLY);
            EXPECT_GE(fd, 0) << rows[i].toStdString();
            if (fd >= 0 && ReadBlocks(fd, &b)) names.insert(rows[i].section(u'\t', 0, 0), b.header.name);
            if (fd >= 0) ::close(fd);
        }
        return names;
    };
    auto rename = [&](Dataset& d) {
        const QString path = d.GetFilename(QStringLiteral("S1"), QStringLiteral("C"), 0);
        return d.UpdateDatasetname(QStringLiteral("S1"), QFileInfo(path).completeBaseName(), QStringLiteral("Renamed"));
    };
    OldDatasets(*env, st);
    const Snapshot before = Take(env->dataDir(), st.Reader());
    const int moments = st.CountMoments([&](Backend& b) {
        Dataset d = st.On(b);
        ASSERT_EQ(rename(d), 0) << messages.join(u'\n').toStdString();
    });
    for (int at = 1; at <= moments; ++at) {
        SCOPED_TRACE(testing::Message() << "killed after moment " << at << " of " << moments);
        Restore(before, env->dataDir(), be());
        ASSERT_TRUE(st.KillAt(at, killed, [&](Backend& b) {
            Dataset d = st.On(b);
            rename(d);
        }));
        const SweepResult swept = MakeDataset().SweepUnfinishedFiles();
        SCOPED_TRACE((swept.LogText() + u'\n' + swept.notes.join(u'\n') + u'\n' + FilesIn(env->dataDir()).join(u' ')).toStdString());
        const QMap<QString, QString> names = headerNames();
        EXPECT_EQ(names.size(), 3);
        for (auto it = names.begin(); it != names.end(); ++it) EXPECT_EQ(it.key(), it.value());
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }

    // The rewritten file cannot take its place, and the catalogue refuses the name back.
    Restore(before, env->dataDir(), be());
    messages.clear();
    {
        OwnerScope writer(killed);
        MomentBackend b(be());
        int renames = 0;
        b.refuse = [&](const Statement& s) { return s.sql == MakeStatement(Sql::DatasetRename).sql && ++renames > 1; };
        int commits = 0;
        b.refuseRows = [&](const RowCommit&) { return ++commits > 1; };
        FaultScope fault([&](FileStep step, const QString& to) {
            return step == FileStep::Rename && !QFileInfo(to).fileName().startsWith(u'.') ? EIO : 0;
        });
        Dataset d = st.On(b);
        EXPECT_EQ(rename(d), -3);
    }
    ASSERT_EQ(messages.size(), 1) << messages.join(u'\n').toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("the next start of the program finishes it")))
        << messages.first().toStdString();
    messages.clear();
    MakeDataset().SweepUnfinishedFiles();
    const QMap<QString, QString> names = headerNames();
    EXPECT_EQ(names.value(QStringLiteral("Renamed")), QStringLiteral("Renamed"));
    for (auto it = names.begin(); it != names.end(); ++it) EXPECT_EQ(it.key(), it.value());
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
}

// A dataset written again as another type whose old file the folder refuses to remove: the old
// file is journalled like a deletion, and the next start removes it; no file stays that no row names.
TEST_P(CatalogueTest, ARetypeWhoseOldFileCannotBeRemovedIsFinishedByTheNextStart) {
    Staging st(*env, be());
    OldDatasets(*env, st);
    messages.clear();
    const QString report = QFileInfo(st.Catalogue().GetFilename(QStringLiteral("S1"), QStringLiteral("C"), 0)).fileName();
    {
        OwnerScope writer(GoneProcess());
        UnlinkFaultScope refused([&](const QString& path) { return path.contains(report.section(u'.', 0, 0) + ".rep"); });
        Dataset d = st.Catalogue();
        StagedDataset s;
        ASSERT_TRUE(Staging::Stage(d, "C", 9, kNewC, &s));
        EXPECT_TRUE(d.CommitDataset(&s)) << messages.join(u'\n').toStdString();
    }
    EXPECT_EQ(st.Listed().value("C"), kNewC);
    MakeDataset().SweepUnfinishedFiles();
    EXPECT_EQ(st.Listed().value("C"), kNewC);
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    messages.clear();
}

// The record lock waits that the catalogue's attachments have sat through, by the engine's own
// count (every attachment, this process's and a server's alike).
qint64 LockWaits(FirebirdDb& monitor) {
    const ResultSet rs = monitor.Query(Statement{QStringLiteral("SELECT SUM(r.MON$RECORD_WAITS) FROM MON$ATTACHMENTS a "
                                                                "JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = a.MON$STAT_ID"),
                                                 {}});
    EXPECT_TRUE(rs.ok && rs.rows.size() == 1) << rs.error.toStdString();
    return rs.ok && rs.rows.size() == 1 ? rs.rows[0].value(0).toLongLong() : -1;
}

// A window that paints again as soon as it has painted: its count says how often the user
// interface got to paint.
class Canvas : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        update();
    }
};

// Another save holds the study (its transaction open on the study's row, as a commit or a
// placement does): the save waits a few seconds by itself, its windows painting all the while and
// without sitting in a lock wait of the catalogue, then asks once whether to wait longer; "No"
// leaves the save unmade and says why. Once the other save is done, the save goes through.
TEST_P(CatalogueTest, AStudyHeldByAnotherSaveIsToldWithinSeconds) {
    Staging st(*env, be());
    ASSERT_EQ(NewStudy(QStringLiteral("S1"), QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("1")),
              QStringLiteral("S1"));
    FirebirdDb holder, monitor;
    ASSERT_TRUE(holder.Open(env->DatabaseConnection(), false)) << holder.LastError().toStdString();
    ASSERT_TRUE(monitor.Open(env->DatabaseConnection(), false)) << monitor.LastError().toStdString();
    ASSERT_TRUE(holder.BeginWrite());
    ASSERT_TRUE(holder.Execute(MakeStatement(Sql::StudyLock, {QStringLiteral("S1")}))) << holder.LastError().toStdString();
    Canvas window;
    window.show();
    QCoreApplication::processEvents();
    window.paints = 0;
    const qint64 waitsBefore = LockWaits(monitor);
    qint64 waits = -1;
    int paints = -1;
    QStringList questions;
    const MessageHandler kept = SetMessageHandler([&](const QString& text, MessageKind kind) {
        if (kind == MessageKind::Question && questions.isEmpty()) {
            waits = LockWaits(monitor) - waitsBefore;
            paints = window.paints;
        }
        (kind == MessageKind::Question ? questions : messages) << text;
        return false;
    });
    Dataset d = st.Catalogue();
    StagedDataset s;
    ASSERT_TRUE(Staging::Stage(d, "N", 0, kNewN, &s));
    EXPECT_FALSE(d.CommitDataset(&s));
    SetMessageHandler(kept);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions.first().contains(QStringLiteral("is being saved at another workstation"))) << questions.first().toStdString();
    // Two waits of the catalogue, one after the other, kept the user waiting twice as long as the
    // wait it meant, with the window frozen.
    EXPECT_EQ(waits, 0) << "lock waits before the question";
    EXPECT_GT(paints, 0) << "the window never painted while the save waited";
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("are not saved"))) << messages.first().toStdString();
    EXPECT_TRUE(st.Listed().isEmpty());
    EXPECT_TRUE(FilesIn(env->dataDir()).isEmpty());
    holder.RollbackWrite();
    messages.clear();
    EXPECT_FALSE(NewDataset(QStringLiteral("S1"), QStringLiteral("N"), 0).isEmpty()) << messages.join(u'\n').toStdString();
}

// "Wait" waits, as often as the user says so: the study another save holds is waited for after
// every "Yes", and the save goes through once the other save is done, however many questions came
// before.
TEST_P(CatalogueTest, AStudyHeldByAnotherSaveIsWaitedForAsLongAsTheUserSays) {
    Staging st(*env, be());
    ASSERT_EQ(NewStudy(QStringLiteral("S1"), QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("1")),
              QStringLiteral("S1"));
    FirebirdDb holder;
    ASSERT_TRUE(holder.Open(env->DatabaseConnection(), false)) << holder.LastError().toStdString();
    ASSERT_TRUE(holder.BeginWrite());
    ASSERT_TRUE(holder.Execute(MakeStatement(Sql::StudyLock, {QStringLiteral("S1")}))) << holder.LastError().toStdString();
    // The other save ends as the sixth "Yes" is given: ended on a timer instead, a loaded
    // machine could let one more wait run out first.
    constexpr int kYes = 6;
    QStringList questions;
    const MessageHandler kept = SetMessageHandler([&](const QString& text, MessageKind kind) {
        (kind == MessageKind::Question ? questions : messages) << text;
        if (kind == MessageKind::Question && questions.size() == kYes) holder.RollbackWrite();
        return true;
    });
    Dataset d = st.Catalogue();
    // Short waits: the questions come one after the other.
    d.SetBusyWait({50, 50});
    StagedDataset s;
    ASSERT_TRUE(Staging::Stage(d, "N", 0, kNewN, &s));
    EXPECT_TRUE(d.CommitDataset(&s)) << messages.join(u'\n').toStdString();
    SetMessageHandler(kept);
    EXPECT_EQ(questions.size(), kYes) << questions.join(u'\n').toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    EXPECT_EQ(st.Listed().value("N"), kNewN);
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    holder.RollbackWrite();
}

// An import nobody watches never asks: the study header another workstation made between the
// import's staging and its commit is kept, the imported dataset is added to the study, and the
// import says so.
TEST_P(CatalogueTest, AnUnattendedImportKeepsAStudyHeaderMadeMeanwhileWithoutAsking) {
    Staging st(*env, be());
    QTemporaryDir src;
    const QString path = src.filePath("in.sta");
    WriteImportFile(path);
    QStringList told, questions;
    DatasetImportContext ctx;
    MomentBackend moment(be());
    ctx.backend = &moment;
    ctx.dataDir = env->dataDir();
    ctx.datasetTypes = kTypeNames;
    ctx.datasetExt = kTypeExt;
    ctx.dateformat = 0;
    ctx.report = [&](const QString& text) { told << text; };
    ctx.status = [&](const QString& text) { told << text; };
    const QByteArray otherHeader = DatasetBytes("Study header", 14, 0, 'o');
    // Once both of the import's datasets are staged (the copy, then the study header), another
    // workstation stores the study's header.
    Moments moments = st.Aim(-1);
    bool made = false;
    moments.atEach = [&](int) {
        const QStringList staged = FilesIn(env->dataDir()).filter(QRegularExpression(QStringLiteral("\\.part$")));
        if (made || staged.size() < 2) return;
        made = true;
        Dataset d = MakeDataset();
        const ResultSet rs = be().QueryStudy(MakeStatement(Sql::StudyListPatientId, {ContainsPattern("12345")}));
        ASSERT_TRUE(rs.ok && !rs.rows.isEmpty());
        StagedDataset s;
        ASSERT_TRUE(Staging::Stage(d, "Study header", 14, otherHeader, &s, rs.rows[0][0].toString(), 0));
        ASSERT_TRUE(d.CommitDataset(&s));
    };
    const MessageHandler kept = SetMessageHandler([&](const QString& text, MessageKind kind) {
        (kind == MessageKind::Question ? questions : messages) << text;
        return true;
    });
    g_moments = &moments;
    const int rc = GetSCINTDataset(ctx, path);
    g_moments = nullptr;
    SetMessageHandler(kept);
    EXPECT_TRUE(made);
    EXPECT_EQ(rc, kImportTaken) << told.join(u'\n').toStdString();
    EXPECT_TRUE(questions.isEmpty()) << questions.join(u'\n').toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    const ResultSet rs = be().QueryStudy(MakeStatement(Sql::StudyListPatientId, {ContainsPattern("12345")}));
    ASSERT_TRUE(rs.ok && rs.rows.size() == 1);
    const QMap<QString, QByteArray> listed = st.Listed(rs.rows[0][0].toString());
    EXPECT_EQ(listed.value("Study header"), otherHeader);
    QStringList rows, ids;
    MakeDataset().GetDatasetList(rs.rows[0][0].toString(), &rows, &ids);
    EXPECT_EQ(rows.filter(QRegularExpression(QStringLiteral("^Study header\t"))).size(), 1) << rows.join('|').toStdString();
    EXPECT_EQ(listed.value("Anterior").mid(DATAOFFSET), QByteArray(32, 'p'));
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const QString& t) { return t.contains("study header"); }))
        << told.join(u'\n').toStdString();
    messages.clear();
}

// A set of A written again and a new N through `b`, committed and then, as it may, published.
void SaveAN(Staging& st, Backend& b) {
    Dataset d = st.On(b);
    StagedSet staged;
    ASSERT_TRUE(StageAll(d, Save{"A and N", {{"A", 0, kNewA}, {"N", 0, kNewN}}}, &staged));
    d.CommitDatasets(&staged);
}

// The set file of the data folder, with its entries; empty when there is none.
QString SetFileIn(const QString& dataDir, QList<staging::SetEntry>* entries, QString* catalogue = nullptr) {
    for (const QString& f : FilesIn(dataDir)) {
        const std::optional<staging::OwnName> n = staging::ParseName(f);
        if (!n || n->kind != staging::Kind::Set) continue;
        const QString path = dataDir + u'/' + f;
        EXPECT_TRUE(staging::ParseSetText(test::ReadFileBytes(path), entries, catalogue)) << f.toStdString();
        return path;
    }
    return QString();
}

// Two catalogues on one data folder (two homes of one host, a local home beside a server's, a test
// server beside the department's): a set committed to one and cut short before its renames is
// left alone by the other one's start, which counts it apart, and the first one's next start
// finishes it. A set file of the version before names no catalogue and is taken as it was.
TEST_P(CatalogueTest, ASetCommittedToAnotherCatalogueOfTheFolderIsLeftToIt) {
    Staging st(*env, be());
    {
        // The catalogue tells its clients who it is, as its database keeps it.
        FirebirdDb db;
        ASSERT_TRUE(db.Open(env->DatabaseConnection(), false)) << db.LastError().toStdString();
        const ResultSet rs = db.Query(MakeStatement(Sql::CatalogueIdentity));
        ASSERT_TRUE(rs.ok && rs.rows.size() == 1) << rs.error.toStdString();
        EXPECT_EQ(be().CatalogueIdentity(), rs.rows[0][0].toString());
    }
    // The other one: a local catalogue of its own on the same folder, started as a process of its own.
    QTemporaryDir otherHome;
    const QString counter = otherHome.filePath(QStringLiteral("scint.did"));
    test::WriteFileBytes(counter, "200001010000");
    OtherWorkstation other(env->dataDir(), {QStringLiteral("local"), FreshDatabaseCopy(otherHome), counter});
    const auto save = [&](Backend& b) { SaveAN(st, b); };
    OldDatasets(*env, st);
    int commit = -1;
    st.CountMoments(save, &commit);
    ASSERT_GT(commit, 0);
    const FileOwner killed = GoneProcess();
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "a set file naming its catalogue" : "a set file of the version before");
        OldDatasets(*env, st);
        ASSERT_TRUE(st.KillAt(commit, killed, save));
        QList<staging::SetEntry> entries;
        QString catalogue;
        const QString setFile = SetFileIn(env->dataDir(), &entries, &catalogue);
        ASSERT_FALSE(setFile.isEmpty());
        EXPECT_EQ(catalogue, be().CatalogueIdentity());
        if (named) {
            const QStringList left = FilesIn(env->dataDir());
            const Counts c = other.Sweep(LockBehaviour::AlwaysRefused);
            ASSERT_TRUE(c.ran);
            EXPECT_EQ(c.Taken(), 0) << c.output.toStdString();
            EXPECT_EQ(c.leftOtherCatalogues, 1) << c.output.toStdString();
            EXPECT_EQ(FilesIn(env->dataDir()), left);
        } else {
            test::WriteFileBytes(setFile, staging::SetText(entries));
        }
        const SweepResult next = MakeDataset().SweepUnfinishedFiles();
        EXPECT_EQ(next.finished, 2) << next.LogText().toStdString();
        EXPECT_EQ(next.leftOtherCatalogues, 0);
        EXPECT_EQ(st.Listed(), Whole(Save{"", {{"A", 0, kNewA}, {"N", 0, kNewN}}}));
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// A save cut short after its commit whose datasets were deleted before the next start: the note
// says they were deleted, not that a later save was kept. A clean-up stopped after it marked such
// a set to be undone (it could not be finished) leaves the undoing to the next start, whose note
// still says what was not saved, whatever the stopped one had done.
TEST_P(CatalogueTest, TheNoteOfASaveCutShortSaysWhatBecameOfEachOfItsDatasets) {
    Staging st(*env, be());
    const auto save = [&](Backend& b) { SaveAN(st, b); };
    OldDatasets(*env, st);
    int commit = -1;
    st.CountMoments(save, &commit);
    ASSERT_GT(commit, 0);
    const FileOwner killed = GoneProcess(), stoppedCleanUp = GoneProcess();
    const QString dir = env->dataDir();
    const auto remove = [&](const char* name) {
        Dataset d = st.Catalogue();
        const QString path = d.GetFilename(QStringLiteral("S1"), QLatin1String(name), 0);
        ASSERT_TRUE(!path.isEmpty() && d.DeleteDataset(QFileInfo(path).completeBaseName())) << name;
    };
    const auto dropStaged = [&](const QList<staging::SetEntry>& entries, const char* name) {
        for (const staging::SetEntry& e : entries) {
            if (e.name == QLatin1String(name)) {
                ASSERT_TRUE(QFile::remove(dir + u'/' + e.part)) << name;
            }
        }
    };
    // N's staged file lost: the set cannot be finished; then the clean-up that undoes it marks it,
    // removes the staged files and puts the rows back, and is stopped after `steps` of these.
    const auto stoppedAfter = [&](int steps) {
        return [&, steps](const QString& setFile, const QList<staging::SetEntry>& entries) {
            dropStaged(entries, "N");
            const std::optional<staging::OwnName> n = staging::ParseName(QFileInfo(setFile).fileName());
            ASSERT_TRUE(n.has_value());
            const std::optional<staging::OwnName> taken = staging::ParseName(staging::NameWithOwner(*n, stoppedCleanUp));
            ASSERT_TRUE(taken.has_value());
            ASSERT_TRUE(QFile::rename(setFile, dir + u'/' + staging::NameWithSuffix(*taken, staging::kSetDiscard)));
            if (steps >= 2) dropStaged(entries, "A");
            if (steps >= 3) {
                // As the stopped clean-up did: under the leases of the writer it took over.
                Publication pub(be(), dir, entries.first().mark);
                QList<bool> undone;
                ASSERT_TRUE(pub.Unstore(entries, true, &undone));
                ASSERT_EQ(undone, QList<bool>(entries.size(), true));
            }
        };
    };
    struct Case {
        const char* what;
        std::function<void(const QString& setFile, const QList<staging::SetEntry>&)> meanwhile;
        QMap<QString, QByteArray> listed;  // A and N after the next start
        QStringList said;                  // in the note
    };
    const QString cutShort = QStringLiteral("could not be finished");
    const Case cases[] = {
        {"A deleted since", [&](const QString&, const QList<staging::SetEntry>&) { remove("A"); }, {{"N", kNewN}},
         {QStringLiteral("was finished"), QStringLiteral("deleted since: A")}},
        {"N deleted since", [&](const QString&, const QList<staging::SetEntry>&) { remove("N"); }, {{"A", kNewA}},
         {QStringLiteral("was finished"), QStringLiteral("deleted since: N")}},
        {"A deleted since, and N's staged file lost",
         [&](const QString&, const QList<staging::SetEntry>& entries) {
             dropStaged(entries, "N");
             remove("A");
         },
         {},
         {cutShort, QStringLiteral("not saved: N"), QStringLiteral("deleted since: A")}},
        {"N's staged file lost, its clean-up stopped once it had marked the set", stoppedAfter(1), {{"A", kOldA}},
         {cutShort, QStringLiteral("kept their old content: A"), QStringLiteral("not saved: N")}},
        {"N's staged file lost, its clean-up stopped once it had removed the staged files", stoppedAfter(2),
         {{"A", kOldA}},
         {cutShort, QStringLiteral("kept their old content: A"), QStringLiteral("not saved: N")}},
        {"N's staged file lost, its clean-up stopped once it had put the rows back", stoppedAfter(3), {{"A", kOldA}},
         {cutShort, QStringLiteral("kept their old content: A"), QStringLiteral("not saved: N")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        ASSERT_TRUE(st.KillAt(commit, killed, save));
        QList<staging::SetEntry> entries;
        const QString setFile = SetFileIn(dir, &entries);
        ASSERT_FALSE(setFile.isEmpty());
        c.meanwhile(setFile, entries);
        messages.clear();
        const SweepResult next = MakeDataset().SweepUnfinishedFiles();
        EXPECT_EQ(next.notes.size(), 1) << next.LogText().toStdString();
        const QString note = next.notes.value(0);
        for (const QString& part : c.said) EXPECT_TRUE(note.contains(part)) << note.toStdString();
        EXPECT_FALSE(note.contains(QStringLiteral("saved again since"))) << note.toStdString();
        QMap<QString, QByteArray> listed = st.Listed();
        listed.remove("B");
        listed.remove("C");
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(FilesIn(dir).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// A save of A and N cut short after its commit, before or after A's file took its name; then, before
// the next start, A's row is written outside any commit: renamed through the maintenance dialog's
// free SQL, which leaves it without its commit's mark, or saved by a workstation of the version
// before, whose request marks nothing and which puts its own file at A's name. A row that only lost
// its mark is no later save: the next start keeps A placed, or places it, under its new name. The
// save of the version before is one, and A keeps it.
TEST_P(CatalogueTest, ARowWrittenOutsideACommitIsNoLaterSaveButASaveOfTheVersionBeforeIs) {
    Staging st(*env, be());
    const auto save = [&](Backend& b) { SaveAN(st, b); };
    OldDatasets(*env, st);
    int commit = -1;
    st.CountMoments(save, &commit);
    ASSERT_GT(commit, 0);
    const QByteArray earlier = DatasetBytes("A", 0, 4, 'V');
    const QString dir = env->dataDir();
    const auto renameA = [&](const QString& id) {
        // Text typed by hand, as an administrator's maintenance dialog sends it (here straight into the
        // catalogue's database: the server runs free SQL only for a login of an administrator).
        ASSERT_TRUE(g_markTables->ExecuteFree(Statement{
            QStringLiteral("UPDATE \"dataset\" SET \"Dataset name\"='A2' WHERE \"Dataset ID\"='%1'").arg(id), {}}))
            << g_markTables->LastError().toStdString();
    };
    const auto saveOfTheVersionBefore = [&](const QString& id) {
        const QString path = MakeDataset().GetFilename(id);
        test::WriteFileBytes(dir + QStringLiteral("/earlier.tmp"), earlier);
        ASSERT_TRUE(QFile::remove(path) && QFile::rename(dir + QStringLiteral("/earlier.tmp"), path));
        RowCommit c;  // no commit id: its rows carry no mark
        RowStep step;
        step.kind = RowStep::Publish;
        step.id = id;
        step.studyId = QStringLiteral("S1");
        step.name = QStringLiteral("A");
        step.fileName = QFileInfo(path).fileName();
        step.time = QDateTime::currentDateTime().addSecs(60);
        c.steps << step;
        ASSERT_EQ(be().CommitRows(c).result, RowCommitAnswer::Done);
    };
    struct Case {
        const char* what;
        int afterCommit;  // the moment of the kill after the commit's: 1, A's file took its name
        std::function<void(const QString& idOfA)> meanwhile;
        QMap<QString, QByteArray> listed;  // A and N after the next start
        const char* noted;                 // in the note of the next start (nothing: no note)
    };
    const Case cases[] = {
        {"A placed, its row renamed by free SQL", 1, renameA, {{"A2", kNewA}, {"N", kNewN}}, nullptr},
        {"A not placed, its row renamed by free SQL", 0, renameA, {{"A2", kNewA}, {"N", kNewN}}, nullptr},
        {"A not placed, saved by a workstation of the version before", 0, saveOfTheVersionBefore,
         {{"A", earlier}, {"N", kNewN}}, "saved again since, the later save is kept: A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        const QString idOfA = QFileInfo(FileOf(st, "A")).completeBaseName();
        ASSERT_TRUE(st.KillAt(commit + c.afterCommit, GoneProcess(), save));
        ExpireLeases();  // a while after the kill
        QList<staging::SetEntry> entries;
        ASSERT_FALSE(SetFileIn(dir, &entries).isEmpty());
        ASSERT_EQ(test::ReadFileBytes(MakeDataset().GetFilename(idOfA)), c.afterCommit == 0 ? kOldA : kNewA);
        c.meanwhile(idOfA);
        messages.clear();
        const SweepResult next = MakeDataset().SweepUnfinishedFiles();
        QMap<QString, QByteArray> listed = st.Listed();
        listed.remove("B");
        listed.remove("C");
        EXPECT_EQ(listed, c.listed) << next.notes.join(u'|').toStdString();
        const QString notes = next.notes.join(u'|');
        if (c.noted) {
            EXPECT_TRUE(notes.contains(QLatin1String(c.noted))) << notes.toStdString();
        } else {
            EXPECT_TRUE(notes.isEmpty()) << notes.toStdString();
        }
        EXPECT_EQ(FilesIn(dir).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// The request that commits a set's rows is one of the catalogue's: it needs the login every
// catalogue call needs, takes only its own steps (no SQL), and a step it does not know, or a body
// that is no set, changes nothing.
TEST(CommitDatasetRowsRequest, NeedsALoginAndWellFormedStepsAndRunsOnlyItsOwnStatements) {
    test::ScintServerProcess server;
    test::ServerStartOptions options;
    options.usePassword = true;
    options.users = {{QStringLiteral("admin"), QStringLiteral("secret1"), 0, QString()}};
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    RowCommit commit;
    RowStep step;
    step.id = QStringLiteral("2024010100000001");
    step.studyId = QStringLiteral("S1");
    step.name = QStringLiteral("Anterior");
    step.fileName = QStringLiteral("2024010100000001.sta");
    step.time = QDateTime(QDate(2024, 1, 1), QTime(9, 0, 0, 123));
    commit.steps << step;
    const QByteArray body = wire::EncodeRowCommit(commit, &error);
    ASSERT_FALSE(body.isEmpty()) << error.toStdString();
    const std::string method = test::Method("CommitDatasetRows");
    EXPECT_EQ(test::RawPost(server.Port(), method, body).status, 401);
    for (const QByteArray& bad : {QByteArray("{}"), QByteArray(R"({"steps":[{"do":"drop table","id":"x"}]})"),
                                  QByteArray(R"({"steps":[{"do":"insert","id":1}]})"), QByteArray(R"({"sql":"DELETE FROM \"dataset\""})")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(test::RawPost(server.Port(), method, bad, server.Client().Token()).status, 400);
    }
    const ResultSet none = server.Client().QueryDataset(MakeStatement(Sql::DatasetListAll));
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(none.rows.isEmpty());
    // Through the client: stored at once, to the millisecond, and a second insert of the name is
    // answered with the dataset that has it.
    EnsureStudy(server.Client(), QStringLiteral("S1"));
    ASSERT_EQ(server.Client().CommitRows(commit).result, RowCommitAnswer::Done);
    step.id = QStringLiteral("2024010100000002");
    step.fileName = QStringLiteral("2024010100000002.sta");
    commit.steps = {step};
    const RowCommitAnswer taken = server.Client().CommitRows(commit);
    EXPECT_EQ(taken.result, RowCommitAnswer::NameTaken);
    EXPECT_EQ(taken.step, 0);
    EXPECT_EQ(taken.takenId, QStringLiteral("2024010100000001"));
    EXPECT_EQ(taken.takenTime, QDateTime(QDate(2024, 1, 1), QTime(9, 0, 0, 123)));
    const ResultSet one = server.Client().QueryDataset(MakeStatement(Sql::DatasetListAll));
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.rows.size(), 1);
}

// The request says how long the server waits for a study another save holds: not at all (the
// workstation waits by itself, its windows painting), or, where it does not say (a workstation of
// an earlier version), the catalogue's one wait, after which it answers Busy rather than waiting
// once more. A wait longer than that is refused: the server's worker would wait with it.
TEST(CommitDatasetRowsRequest, WaitsForAHeldStudyAsLongAsItsRequestSays) {
    test::ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    ASSERT_TRUE(server.Client().ExecStudy(MakeStatement(
        Sql::StudyInsert, {QStringLiteral("S1"), QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("10:00"),
                           QStringLiteral("1"), QString(), QDate(2000, 1, 1), QStringLiteral("F")})))
        << server.Client().LastError().toStdString();
    FirebirdConnection c;
    c.database = server.DatabasePath();
    FirebirdDb holder, monitor;
    ASSERT_TRUE(holder.Open(c, false)) << holder.LastError().toStdString();
    ASSERT_TRUE(monitor.Open(c, false)) << monitor.LastError().toStdString();
    ASSERT_TRUE(holder.BeginWrite());
    ASSERT_TRUE(holder.Execute(MakeStatement(Sql::StudyLock, {QStringLiteral("S1")}))) << holder.LastError().toStdString();
    RowCommit commit;
    RowStep step;
    step.id = QStringLiteral("2024010200000001");
    step.studyId = QStringLiteral("S1");
    step.name = QStringLiteral("Anterior");
    step.fileName = QStringLiteral("2024010200000001.sta");
    step.time = QDateTime(QDate(2024, 1, 2), QTime(9, 0, 0, 123));
    commit.steps << step;
    const QByteArray steps = wire::EncodeRowCommit(commit, &error);
    ASSERT_TRUE(steps.endsWith("]}")) << steps.toStdString();
    struct Case {
        const char* what;
        QByteArray wait;  // the "wait" member, or none
        int status;
        qint64 lockWaits;
    };
    for (const Case& k : {Case{"an earlier version's request", {}, 200, 1}, Case{"no wait", "0", 200, 0},
                          Case{"a wait longer than the catalogue's", "60", 400, 0}, Case{"a negative wait", "-1", 400, 0},
                          Case{"a wait that is no number", "\"3\"", 400, 0}}) {
        SCOPED_TRACE(k.what);
        const QByteArray body = k.wait.isNull() ? steps : steps.chopped(1) + ",\"wait\":" + k.wait + "}";
        const qint64 before = LockWaits(monitor);
        const test::Raw reply = test::RawPost(server.Port(), test::Method("CommitDatasetRows"), body, server.Client().Token());
        EXPECT_EQ(reply.status, k.status) << reply.body.toStdString();
        EXPECT_EQ(LockWaits(monitor) - before, k.lockWaits);
        QString text;
        RowCommitAnswer a;
        if (k.status == 200) {
            ASSERT_TRUE(wire::ParseMethodReply(reply.body, &text)) << reply.body.toStdString();
            ASSERT_TRUE(wire::DecodeRowCommitAnswer(text, &a)) << text.toStdString();
            EXPECT_EQ(a.result, RowCommitAnswer::Busy) << text.toStdString();
        }
    }
    const ResultSet none = server.Client().QueryDataset(MakeStatement(Sql::DatasetListAll));
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(none.rows.isEmpty());
    holder.RollbackWrite();
}

}  // namespace
}  // namespace scint::cattest
