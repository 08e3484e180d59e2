// What a start, a writer and the background settling do with what a save left on a shared data
// folder when the folder itself misbehaves: a set file that cannot be read, a share that numbers
// its files anew, a placing stalled inside its rename that is killed or loses the answer to its
// give-back, and a put-back of the next start that another workstation's save races. Every case
// compares the datasets' bytes, and what the user or the clean-up's note is told.
#include "staging_fixture.h"
#include "store/publication.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace scint::cattest {
namespace {

bool IsSetFile(const QString& path) {
    const std::optional<staging::OwnName> n = staging::ParseName(QFileInfo(path).fileName());
    return n && n->kind == staging::Kind::Set;
}

// The staged files of dataset file `file` in the folder.
QStringList StagedOf(const QString& dataDir, const QString& file) {
    QStringList staged;
    for (const QString& f : FilesIn(dataDir))
        if (f.startsWith(u'.' + file + u'~') && f.endsWith(staging::kPart)) staged << f;
    return staged;
}

// The set file of the folder, by its path (one only).
QString SetFileIn(const QString& dataDir) {
    QString set;
    for (const QString& f : FilesIn(dataDir))
        if (IsSetFile(dataDir + u'/' + f)) {
            EXPECT_TRUE(set.isEmpty()) << "more than one set file";
            set = dataDir + u'/' + f;
        }
    return set;
}

// A save of A and B whose rename of A failed is left for the next start (its writer gone), and C's
// file waits under a staged name of a writer gone for its put-back (a failed take and put-back left
// it). A start that cannot read the set file whole (a read of it fails, as a share's I/O error makes
// it, or its open; it reads empty or cut short, as a share that confirmed its sync and lost the data
// leaves it) leaves the set and takes none of the staged files it may name: it neither removes nor
// puts back any, counts them waiting, and its note names the set file, why it cannot be read and
// the datasets whose files wait; a rename of A meanwhile is refused, as it would build on what that
// set may hold. The next start, the set readable again, finishes the save and puts C back.
TEST_P(CatalogueTest, AStartThatCannotReadASetFileTakesNothingTheSetMayName) {
    Staging st(*env, be());
    // What of the set file reads: all of it, nothing, its first half, all but its last line.
    enum class Kept { All, Nothing, Half, AllButTheLastLine };
    struct Case {
        const char* what;
        int error;  // of the set file's reads (0: none)
        Kept kept;
        const char* cause;
    };
    const Case cases[] = {
        {"a read fails", EIO, Kept::All, "cannot be read (Input/output error)"},
        {"its open is refused", EACCES, Kept::All, "cannot be read (Permission denied)"},
        {"it reads empty", 0, Kept::Nothing, "is empty"},
        {"it is cut to half", 0, Kept::Half, "is cut short"},
        {"it lacks its last line", 0, Kept::AllButTheLastLine, "is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        const QString fileOfA = FileOf(st, "A"), fileOfC = FileOf(st, "C");
        LeaveASaveOfA(st, kNewA, GoneProcess(), false);
        ASSERT_TRUE(QFile::rename(env->dataDir() + u'/' + fileOfC, env->dataDir() + u'/' +
                                                                     staging::PartPrefix(fileOfC, GoneProcess()) +
                                                                     QStringLiteral("aB3dE5gH") + staging::kPart));
        const QStringList staged = StagedOf(env->dataDir(), fileOfA) + StagedOf(env->dataDir(), fileOfC);
        ASSERT_EQ(staged.size(), 2);
        const QString setFile = SetFileIn(env->dataDir());
        const QByteArray whole = test::ReadFileBytes(setFile);
        const qsizetype kept = c.kept == Kept::All ? whole.size() : c.kept == Kept::Nothing ? 0
                               : c.kept == Kept::Half                                   ? whole.size() / 2
                                                                                        : whole.size() - 4;
        test::WriteFileBytes(setFile, whole.left(kept));
        SweepResult next;
        {
            OwnerScope sweeper(GoneProcess());  // gone by the start after it
            FaultScope unreadable([&](FileStep step, const QString& path) {
                return step == FileStep::Read && IsSetFile(path) ? c.error : 0;
            });
            messages.clear();
            EXPECT_EQ(MakeDataset().UpdateDatasetname(QStringLiteral("S1"), QFileInfo(fileOfA).completeBaseName(), "A2"), -3);
            EXPECT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages.join(u'\n').contains(QStringLiteral("cannot be changed now"))) << messages.join(u'\n').toStdString();
            next = MakeDataset().SweepUnfinishedFiles();
        }
        EXPECT_EQ(StagedOf(env->dataDir(), fileOfA) + StagedOf(env->dataDir(), fileOfC), staged) << next.LogText().toStdString();
        EXPECT_EQ(next.removed + next.finished + next.undone, 0) << next.LogText().toStdString();
        EXPECT_EQ(next.waiting, 3) << "the set and the staged files: " << next.LogText().toStdString();
        const QString notes = next.notes.join(u'\n');
        const QString held = QStringLiteral("%1: 2 staged file(s) it may name wait for the next start, of the datasets ")
                                 .arg(QLatin1String(c.cause));
        EXPECT_TRUE(notes.contains(held + QStringLiteral("A (%1), C (%2)").arg(fileOfA, fileOfC)) ||
                    notes.contains(held + QStringLiteral("C (%2), A (%1)").arg(fileOfA, fileOfC)))
            << notes.toStdString();
        // The share gives the set file back whole.
        test::WriteFileBytes(SetFileIn(env->dataDir()), whole);
        const SweepResult after = MakeDataset().SweepUnfinishedFiles();
        EXPECT_EQ(st.Listed(), (QMap<QString, QByteArray>{{"A", kNewA}, {"B", kNewB}, {"C", kOldC}}))
            << after.LogText().toStdString();
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
}

// How a folder keeps the time this program sets on a file: to the whole second (FAT disks, some
// servers' file systems), or not at all (the file keeps the time it was written at).
enum class Times { Seconds, NotKept };

// The folder numbers its files anew (a share remounted): each file is copied and the copy takes its
// name. The one copied first gets a number of its own, and the other the number the first had,
// which ext4 hands out again at once.
void Renumber(const QString& first, const QString& second) {
    const QString fresh = first + QStringLiteral(".copy");
    const qint64 firstNs = ModifiedNs(first), secondNs = ModifiedNs(second);
    const quint64 firstNumber = staging::LookAt(first).inode, secondNumber = staging::LookAt(second).inode;
    test::WriteFileBytes(fresh, test::ReadFileBytes(first));
    SetModified(fresh, firstNs / 1000000000, long(firstNs % 1000000000));
    test::WriteFileBytes(first, test::ReadFileBytes(second));
    SetModified(first, secondNs / 1000000000, long(secondNs % 1000000000));
    ASSERT_EQ(::rename(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
    ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(first).constData()), 0);
    ASSERT_NE(staging::LookAt(first).inode, firstNumber);
    ASSERT_EQ(staging::LookAt(second).inode, firstNumber);
    ASSERT_NE(staging::LookAt(second).inode, secondNumber);
}

// A save of A and B on a folder of coarse times: A written again with its old size, in the tick of
// its old file, so that the folder shows both files with one size and time. The save is left for
// the next start (A's rename failed), or its writer is killed right after A's placing; then the
// folder numbers its files anew, the staged name's file copied first or the name's. The next start
// finishes the save: A holds it, no note says that A kept its old content, and no file is left over.
// A start before it that cannot read the file a name of A holds (an I/O error of the share) leaves
// the save as it is: it neither undoes it nor removes a file of A.
TEST_P(CatalogueTest, ASaveOnAFolderOfCoarseTimesIsFinishedAfterTheFolderNumberedItsFilesAnew) {
    Staging st(*env, be());
    struct Case {
        const char* what;
        bool killed;     // right after A's placing (else left by a failed rename)
        bool partFirst;  // the staged name's file copied first
        Times times;
        // The files a start cannot read first (an I/O error of the share): "staged" (under A's staged
        // name), "name" (A's), "both"; none: empty.
        const char* unreadable = "";
    };
    const Case cases[] = {
        {"left, the staged file copied first, whole seconds", false, true, Times::Seconds},
        {"left, A's file copied first, whole seconds", false, false, Times::Seconds},
        {"killed after the placing, the staged name copied first, whole seconds", true, true, Times::Seconds},
        {"killed after the placing, A's name copied first, whole seconds", true, false, Times::Seconds},
        {"left, the staged file copied first, no time kept", false, true, Times::NotKept},
        {"left, A's file copied first, no time kept", false, false, Times::NotKept},
        {"killed after the placing, the staged name copied first, no time kept", true, true, Times::NotKept},
        {"killed after the placing, A's name copied first, no time kept", true, false, Times::NotKept},
        {"left, the staged file copied first, no time kept, both files unreadable first", false, true, Times::NotKept,
         "both"},
        {"left, A's file copied first, no time kept, its staged file unreadable first", false, false, Times::NotKept,
         "staged"},
        {"left, A's file copied first, whole seconds, its staged file unreadable first", false, false, Times::Seconds,
         "staged"},
        {"killed after the placing, A's name copied first, no time kept, A's file unreadable first", true, false,
         Times::NotKept, "name"},
        {"killed after the placing, A's name copied first, no time kept, both files unreadable first", true, false,
         Times::NotKept, "both"},
    };
    const QByteArray saved = DatasetBytes("A", 0, 2, 'X');
    ASSERT_EQ(saved.size(), kOldA.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        const QString fileOfA = FileOf(st, "A");
        const QString pathOfA = env->dataDir() + u'/' + fileOfA;
        // A's file written in this tick of the folder's clock, which keeps it as a whole second.
        const qint64 tick = ModifiedNs(pathOfA) / 1000000000;
        SetModified(pathOfA, tick);
        std::optional<Snapshot> killed;
        Moments moments = st.Aim(-1);
        moments.atEach = [&](int) {
            if (c.killed && !killed && test::ReadFileBytes(pathOfA) == saved) killed = Take(env->dataDir(), st.Reader());
        };
        g_moments = &moments;
        {
            OwnerScope writer(GoneProcess());  // gone by the next start
            FaultScope folder([&](FileStep step, const QString& path) {
                if (step == FileStep::Time) {
                    const qint64 set = ModifiedNs(path) / 1000000000;
                    SetModified(path, c.times == Times::Seconds ? set : tick);
                }
                return !c.killed && step == FileStep::Rename && QFileInfo(path).fileName() == fileOfA ? EIO : 0;
            });
            Dataset d = st.Catalogue();
            StagedSet set;
            for (auto [name, data] : {std::pair{"B", kNewB}, std::pair{"A", saved}}) {
                StagedDataset s;
                ASSERT_TRUE(Staging::Stage(d, name, name == std::string_view("A") ? 0 : 12, data, &s));
                const timespec written[2] = {{0, UTIME_OMIT}, {time_t(tick), 0}};
                ASSERT_EQ(::futimens(s.fd(), written), 0);
                set.Add(std::move(s));
            }
            EXPECT_EQ(d.CommitDatasets(&set), c.killed);
            EXPECT_EQ(d.LeftForNextStart(), !c.killed);
        }
        g_moments = nullptr;
        ASSERT_EQ(killed.has_value(), c.killed);
        if (killed) Restore(*killed, env->dataDir(), be());
        ExpireLeases();
        const QStringList staged = StagedOf(env->dataDir(), fileOfA);
        ASSERT_EQ(staged.size(), 1);
        const QString part = env->dataDir() + u'/' + staged.first();
        ASSERT_EQ(staging::LookAt(part).size, staging::LookAt(pathOfA).size);
        if (c.partFirst) Renumber(part, pathOfA);
        else Renumber(pathOfA, part);
        if (*c.unreadable) {
            const std::string_view which(c.unreadable);
            QStringList unreadable;
            if (which != "name") unreadable << part;
            if (which != "staged") unreadable << pathOfA;
            QList<QByteArray> before;
            for (const QString& f : std::as_const(unreadable)) before << test::ReadFileBytes(f);
            int refused = 0;
            const SweepResult first = [&] {
                OwnerScope start(GoneProcess());  // what it takes over waits for the next start
                FaultScope share([&](FileStep step, const QString& path) {
                    const bool fails = step == FileStep::Read && unreadable.contains(path);
                    refused += fails;
                    return fails ? EIO : 0;
                });
                return MakeDataset().SweepUnfinishedFiles();
            }();
            const QString notes = first.notes.join(u'\n');
            EXPECT_GT(refused, 0);
            EXPECT_EQ(first.undone, 0);
            EXPECT_GE(first.waiting, 1);
            EXPECT_FALSE(notes.contains(QStringLiteral("kept their old content"))) << notes.toStdString();
            EXPECT_TRUE(notes.contains(QStringLiteral(" waits for the next start: the files of A (%1").arg(fileOfA)))
                << notes.toStdString();
            for (qsizetype i = 0; i < unreadable.size(); ++i) EXPECT_EQ(test::ReadFileBytes(unreadable[i]), before[i]);
            EXPECT_EQ(StagedOf(env->dataDir(), fileOfA).size(), 1);
        }
        messages.clear();
        const SweepResult next = MakeDataset().SweepUnfinishedFiles();
        const QString notes = next.notes.join(u'\n');
        EXPECT_FALSE(notes.contains(QStringLiteral("kept their old content"))) << notes.toStdString();
        EXPECT_EQ(st.Listed(), (QMap<QString, QByteArray>{{"A", saved}, {"B", kNewB}, {"C", kOldC}})) << notes.toStdString();
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
}

// A save of A whose rename failed is undone by its own writer (A's row given its old values back),
// and the writer is killed before it removed its set file. The next start tells it as what it is:
// A kept its old content; no later save came, and none is said to be kept.
TEST_P(CatalogueTest, ASaveUndoneByItsWriterThatDiedBeforeRemovingItsSetFileIsToldAsUndone) {
    Staging st(*env, be());
    auto save = [&](Backend& b) {
        const QString fileOfA = FileOf(st, "A");
        FaultScope fault([&](FileStep step, const QString& path) {
            return step == FileStep::Rename && QFileInfo(path).fileName() == fileOfA ? EIO : 0;
        });
        Dataset d = st.On(b);
        StagedDataset s;
        ASSERT_TRUE(Staging::Stage(d, "A", 0, kNewA, &s));
        EXPECT_FALSE(d.CommitDataset(&s));
    };
    OldDatasets(*env, st);
    // Its last moment is the commit that gives A's row back; the set file goes after it.
    const int last = st.CountMoments(save);
    OldDatasets(*env, st);
    ASSERT_TRUE(st.KillAt(last, GoneProcess(), save));
    ASSERT_FALSE(QDir(env->dataDir()).entryList({QStringLiteral(".set~*")}, QDir::Files | QDir::Hidden).isEmpty());
    messages.clear();
    const SweepResult next = MakeDataset().SweepUnfinishedFiles();
    const QString notes = next.notes.join(u'\n');
    EXPECT_TRUE(notes.contains(QStringLiteral("kept their old content: A"))) << notes.toStdString();
    EXPECT_FALSE(notes.contains(QStringLiteral("saved again since"))) << notes.toStdString();
    EXPECT_EQ(st.Listed(), (QMap<QString, QByteArray>{{"A", kOldA}, {"B", kOldB}, {"C", kOldC}}));
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
}

}  // namespace
}  // namespace scint::cattest
