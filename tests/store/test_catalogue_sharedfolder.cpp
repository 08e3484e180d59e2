// One data folder, two workstations: while this process saves, another process (the start-up
// clean-up of a second workstation, scint-test-sweeper) sweeps the same folder and catalogue at
// every moment of the save (each file made or renamed, each catalogue change). The save completes
// as if it were alone, and the other clean-up takes nothing of it. What must still be cleaned is:
// a killed writer of this host (its process gone, or an earlier boot), and another host's save
// whose commit is an hour old; what must be left is another host's fresh or uncommitted save, a
// running process's staged file however old, and files that name no writer. Every case runs with
// a lock that always succeeds and with one that always fails, in both processes: nothing rests
// on locks.
#include "staging_fixture.h"


namespace scint::cattest {
namespace {

const char* LockName(LockBehaviour lock) {
    return lock == LockBehaviour::AlwaysTaken ? "a lock that always succeeds" : "a lock that always fails";
}

struct LockScope {
    explicit LockScope(LockBehaviour b) { SetLockBehaviourForTest(b); }
    ~LockScope() { SetLockBehaviourForTest(LockBehaviour::Real); }
};

const QByteArray kNewM = DatasetBytes("M", 12, 4, 'M');

// One save: what it does, and what the study lists once it is done.
struct Save {
    const char* what;
    std::function<bool(Dataset&)> run;
    QMap<QString, QByteArray> after;  // of the datasets it changes; an empty text: no longer listed
};

bool StageAll(Dataset& d, StagedSet* set, std::initializer_list<std::tuple<const char*, int, QByteArray>> items) {
    for (const auto& [name, type, bytes] : items) {
        StagedDataset s;
        if (!Staging::Stage(d, name, type, bytes, &s)) return false;
        set->Add(std::move(s));
    }
    return true;
}

std::vector<Save> Saves() {
    auto single = [](const char* name, int type, QByteArray bytes) {
        return [=](Dataset& d) {
            StagedDataset s;
            return Staging::Stage(d, name, type, bytes, &s) && d.CommitDataset(&s);
        };
    };
    return {
        {"one new dataset", single("N", 0, kNewN), {{"N", kNewN}}},
        {"one dataset written again", single("A", 0, kNewA), {{"A", kNewA}}},
        {"one dataset written again as another type", single("C", 9, kNewC), {{"C", kNewC}}},
        {"a set of two new datasets",
         [](Dataset& d) {
             StagedSet set;
             return StageAll(d, &set, {{"N", 0, kNewN}, {"M", 12, kNewM}}) && d.CommitDatasets(&set);
         },
         {{"N", kNewN}, {"M", kNewM}}},
        {"a set over two earlier datasets, with a new one",
         [](Dataset& d) {
             StagedSet set;
             return StageAll(d, &set, {{"A", 0, kNewA}, {"B", 12, kNewB}, {"N", 0, kNewN}}) && d.CommitDatasets(&set);
         },
         {{"A", kNewA}, {"B", kNewB}, {"N", kNewN}}},
        {"a deletion",
         [](Dataset& d) {
             const QString path = d.GetFilename(QStringLiteral("S1"), QStringLiteral("B"), 0);
             return !path.isEmpty() && d.DeleteDataset(QFileInfo(path).completeBaseName());
         },
         {{"B", QByteArray()}}},
    };
}

QMap<QString, QByteArray> Expected(const Save& save) {
    QMap<QString, QByteArray> e{{"A", kOldA}, {"B", kOldB}, {"C", kOldC}};
    for (auto it = save.after.begin(); it != save.after.end(); ++it) {
        if (it.value().isEmpty()) e.remove(it.key());
        else e.insert(it.key(), it.value());
    }
    return e;
}

TEST_P(CatalogueTest, ASaveCompletesWhileAnotherWorkstationCleansUpTheSameFolderAtEveryMoment) {
    Staging st(*env, be());
    OtherWorkstation other(*env);
    for (const LockBehaviour lock : {LockBehaviour::AlwaysTaken, LockBehaviour::AlwaysRefused}) {
        SCOPED_TRACE(LockName(lock));
        LockScope locks(lock);
        for (const Save& save : Saves()) {
            SCOPED_TRACE(save.what);
            OldDatasets(*env, st);
            Moments moments = st.Aim(-1);
            int sawRunning = 0;
            moments.atEach = [&](int at) {
                const Counts c = other.Sweep(lock);
                ASSERT_TRUE(c.ran) << "at moment " << at;
                EXPECT_EQ(c.Taken(), 0) << "at moment " << at << " the other clean-up took: " << c.output.toStdString();
                sawRunning += c.leftRunning;
            };
            g_moments = &moments;
            bool saved = false;
            {
                MomentBackend b(be());
                Dataset d = st.On(b);
                saved = save.run(d);
            }
            g_moments = nullptr;
            EXPECT_TRUE(saved) << messages.join(u'\n').toStdString();
            EXPECT_GE(moments.count, 2);
            EXPECT_GE(sawRunning, 1) << "the other clean-up never saw the save's files";
            EXPECT_EQ(st.Listed(), Expected(save));
            EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
            EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
            messages.clear();
        }
    }
}

// What a folder holds before the other workstation's start, and what its clean-up must make of it.
struct FolderCase {
    const char* what;
    std::function<std::optional<FileOwner>()> writer;  // the save's writer; nothing: this process
    bool set;                                          // the set of two new datasets, else one new dataset
    bool committed;                                    // cut short after its rows were committed
    qint64 agedTo;                                     // every file's last change; 0: as left
    const char* outcome;                               // "new", "old" or "left"
    int Counts::* counted;                             // the count that takes it
};

TEST_P(CatalogueTest, AnotherWorkstationsCleanUpTakesOnlyWhatIsProvablyAbandoned) {
    Staging st(*env, be());
    const FileOwner killed = GoneProcess();
    constexpr qint64 kLongAgo = 1000000000;  // 2001: before this boot, and far more than an hour ago
    const FolderCase cases[] = {
        {"a killed writer of this host, its set committed", [&] { return killed; }, true, true, 0, "new", &Counts::finished},
        {"a killed writer of this host, its set cut short before its rows", [&] { return killed; }, true, false, 0, "old",
         &Counts::removed},
        {"a killed writer of this host, its one new dataset committed", [&] { return killed; }, false, true, 0, "new",
         &Counts::finished},
        {"an earlier boot of this host, its set committed", [] { return EarlierBoot(); }, true, true, kLongAgo, "new",
         &Counts::finished},
        {"an earlier boot of this host, its set cut short", [] { return EarlierBoot(); }, true, false, kLongAgo, "old",
         &Counts::removed},
        {"another host's committed set, just now", [] { return OtherHost(); }, true, true, 0, "left", &Counts::leftOthers},
        {"another host's committed set, an hour old", [] { return OtherHost(); }, true, true, kLongAgo, "new",
         &Counts::finished},
        {"another host's committed dataset, an hour old", [] { return OtherHost(); }, false, true, kLongAgo, "new",
         &Counts::finished},
        {"another host's set cut short, long ago", [] { return OtherHost(); }, true, false, kLongAgo, "left",
         &Counts::leftOthers},
        {"a running process's committed dataset, long ago", [] { return std::nullopt; }, false, true, kLongAgo, "left",
         &Counts::leftRunning},
    };
    const QString garbled = QStringLiteral(".20240101Z001.sta~x~y~z~w~v~Ab3dE9xQ.part");
    OtherWorkstation other(*env);
    for (const LockBehaviour lock : {LockBehaviour::AlwaysTaken, LockBehaviour::AlwaysRefused}) {
        SCOPED_TRACE(LockName(lock));
        LockScope locks(lock);
        for (const FolderCase& c : cases) {
            SCOPED_TRACE(c.what);
            OldDatasets(*env, st);
            const Snapshot before = Take(env->dataDir(), st.Reader());
            auto save = [&](Dataset& d) {
                if (!c.set) return Saves()[0].run(d);
                StagedSet set;
                return StageAll(d, &set, {{"N", 0, kNewN}, {"M", 12, kNewM}}) && d.CommitDatasets(&set);
            };
            const QMap<QString, QByteArray> old = st.Listed();
            // The save through once: its moments, and what it lists once whole.
            Moments counted = st.Aim(-1);
            g_moments = &counted;
            {
                MomentBackend b(be());
                Dataset d = st.On(b);
                ASSERT_TRUE(save(d)) << messages.join(u'\n').toStdString();
            }
            g_moments = nullptr;
            const QMap<QString, QByteArray> whole = st.Listed();
            // Committed: just after its commit, before the renames; cut short: after its staged files.
            const int datasets = c.set ? 2 : 1;
            ASSERT_GT(counted.commitAt, 0);
            Restore(before, env->dataDir(), be());
            Moments aimed = st.Aim(c.committed ? counted.commitAt : datasets);
            g_moments = &aimed;
            {
                std::optional<OwnerScope> writer;
                if (const std::optional<FileOwner> o = c.writer()) writer.emplace(*o);
                MomentBackend b(be());
                Dataset d = st.On(b);
                save(d);
            }
            g_moments = nullptr;
            ASSERT_TRUE(aimed.snapshot.has_value());
            Restore(*aimed.snapshot, env->dataDir(), be());
            if (c.agedTo) AgeFolder(env->dataDir(), c.agedTo);
            // Files of these names without a writer: an earlier version's, and a garbled one.
            test::WriteFileBytes(env->dataDir() + "/.20240101Z001.sta.Ab3dE9xQ.part", DatasetBytes("E", 0, 1, 'e'));
            test::WriteFileBytes(env->dataDir() + "/.set-Ab3dE9xQ.set", "SCINT staged set 1\nend\n");
            test::WriteFileBytes(env->dataDir() + u'/' + garbled, DatasetBytes("G", 0, 1, 'g'));
            const QStringList filesBefore = FilesIn(env->dataDir());

            const Counts swept = other.Sweep(lock);
            ASSERT_TRUE(swept.ran);
            EXPECT_GE(swept.*c.counted, 1) << swept.output.toStdString();
            EXPECT_EQ(swept.leftNoOwner, 3) << swept.output.toStdString();
            const QString outcome = QLatin1String(c.outcome);
            if (outcome == QLatin1String("left")) {
                EXPECT_EQ(swept.Taken(), 0) << swept.output.toStdString();
                EXPECT_EQ(FilesIn(env->dataDir()), filesBefore);
            } else {
                EXPECT_EQ(st.Listed(), outcome == QLatin1String("new") ? whole : old) << swept.output.toStdString();
                QStringList expected = QString::fromStdString(CataloguedFiles(MakeDataset())).split(u' ');
                expected << ".20240101Z001.sta.Ab3dE9xQ.part" << ".set-Ab3dE9xQ.set" << garbled;
                expected.sort();
                EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), expected.join(' ').toStdString());
            }
        }
    }
    messages.clear();
}

}  // namespace
}  // namespace scint::cattest
