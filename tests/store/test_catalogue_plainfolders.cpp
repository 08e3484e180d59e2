// Data folders without the exchange of two names (NFS, CIFS, some FUSE file systems), simulated on
// the test's folder by refusing those calls, and folders that number their files anew: a placing
// stalled inside its rename (living on, killed right after it, or losing the answer to its
// give-back), a placing whose renames fail, a put-back of the next start raced by another save, a
// file a stopped placer of another host left aside, and a staged file lost where the replaced file
// came back under another number. Every case compares the datasets' bytes and leaves no file but
// those the rows name.
#include "staging_fixture.h"
#include "store/publication.h"
#include "waitbound.h"

#include <QTest>
#include <QThread>
#include <cerrno>

namespace scint::cattest {
namespace {

// What a data folder offers a placing: neither the exchange nor a rename that refuses a taken
// name, but hard links (NFS); none of these.
enum class Folder { Links, Neither };

// The calls such a folder refuses, for any path.
int Refused(Folder folder, FileStep step) {
    if (step == FileStep::Exchange) return EINVAL;
    if (step == FileStep::Link && folder == Folder::Neither) return EPERM;
    return 0;
}

QByteArray RacerData(char fill) { return QByteArray(32, fill); }

// The answer to the next give-back of a lease once armed is lost: the give-back reaches the
// catalogue, and the call fails as one without an answer does.
class GiveBackAnswerLost : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    bool armed = false;
    RowCommitAnswer CommitRows(const RowCommit& commit) override {
        const RowCommitAnswer a = inner_.CommitRows(commit);
        if (!armed || commit.steps.isEmpty() || commit.steps.first().kind != RowStep::Release) return a;
        armed = false;
        RowCommitAnswer none = RowCommitAnswer::Fail(QStringLiteral("Server 127.0.0.1 not reachable (Read)"));
        none.unknown = true;
        return none;
    }
};

// A placing of A's new save held past its lease while the other process saves A again (data 'L'):
// inside its plain rename (a folder of neither), after the look that found the name free, so that
// its rename goes over the later save; or (with hard links) before it moved the file at the name
// aside, that file then not kept under its staged name. The name never gets the file from before
// both saves back: a plain rename keeps its own file there and tells that it may have overwritten
// the later save; a placing that could not keep the later save's file it moved aside puts it back.
TEST_P(CatalogueTest, APlacingStalledInItsRenameNeverPutsBackTheFileFromBeforeBothSaves) {
    Staging st(*env, be());
    Racer other(*env);
    struct Case {
        const char* what;
        bool cleanUp;     // the next start's clean-up places it (else the writer)
        Folder folder;
        FileStep heldAt;  // Plain: inside the rename, after the look; Rename: before anything
        bool keepFails;   // the file moved aside cannot take the staged name
        bool later;       // A ends with the later save (else with this one, and it says so)
    };
    const Case cases[] = {
        {"the writer, stalled inside its plain rename", false, Folder::Neither, FileStep::Plain, false, false},
        {"the clean-up, stalled inside its plain rename", true, Folder::Neither, FileStep::Plain, false, false},
        {"the writer, held at its rename, the file it moved aside not kept", false, Folder::Links, FileStep::Rename, true, true},
        {"the clean-up, held at its rename, the file it moved aside not kept", true, Folder::Links, FileStep::Rename, true,
         true},
    };
    const QString mayHave = QStringLiteral("may have overwritten another workstation's later save of");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        const QString fileOfA = FileOf(st, "A");
        if (c.cleanUp) LeaveASaveOfA(st, kNewA, GoneProcess(), false);
        messages.clear();
        LeaseScope lease(1000);
        bool held = false, keepFailed = false;
        FaultScope hold([&](FileStep step, const QString& path) {
            if (const int e = Refused(c.folder, step)) return e;
            const QString name = QFileInfo(path).fileName();
            // The rename of the file moved aside to the staged name of A, once.
            if (held && c.keepFails && !keepFailed && step == FileStep::Rename && name.startsWith(u'.' + fileOfA + u'~') &&
                name.endsWith(staging::kPart)) {
                keepFailed = true;
                return EIO;
            }
            if (held || step != c.heldAt || name != fileOfA) return 0;
            held = true;
            EXPECT_EQ(other.SaveAgain(), QStringLiteral("saved"));  // after this placing's lease lapsed
            return 0;
        });
        SweepResult swept;
        if (c.cleanUp) {
            swept = MakeDataset().SweepUnfinishedFiles();
        } else {
            Dataset d = st.Catalogue();
            StagedDataset s;
            ASSERT_TRUE(Staging::Stage(d, "A", 0, kNewA, &s));
            EXPECT_TRUE(d.CommitDataset(&s)) << messages.join(u'\n').toStdString();
        }
        ASSERT_TRUE(held);
        EXPECT_EQ(keepFailed, c.keepFails);
        const QByteArray a = st.Listed().value("A");
        EXPECT_NE(a, kOldA) << "A holds the file from before both saves";
        if (c.later) EXPECT_EQ(a.mid(DATAOFFSET), RacerData('L')) << "A holds " << a.size() << " bytes";
        else EXPECT_EQ(a, kNewA) << "A holds " << a.size() << " bytes";
        const QString told = (messages + swept.notes).join(u'\n');
        EXPECT_EQ(told.contains(mayHave), !c.later) << told.toStdString();
        if (!c.later && c.cleanUp) {
            EXPECT_TRUE(swept.notes.join(u'\n').contains(mayHave + QStringLiteral(" A")));
        }
        if (!c.later && !c.cleanUp) {
            EXPECT_TRUE(messages.join(u'\n').contains(QStringLiteral("The save of A ") + mayHave));
        }
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// A placing on a folder without the exchange moves A's file aside; then the take of the name and
// the put-back both fail (a network folder's I/O errors). The file moved aside is never removed:
// it stays under a staged name of its writer, and the user is told that A is not saved and that its
// previous content comes back. While the writer runs, its background settling puts it back as soon
// as the folder lets it, without waiting for a start, so that A is not listed without its file
// meanwhile, and tells nothing more; a writer that ended leaves it to the next start, which puts it
// back.
TEST_P(CatalogueTest, APlacingWhoseRenamesFailNeverDeletesTheDatasetsFile) {
    Staging st(*env, be());
    const QMap<QString, QByteArray> old{{"A", kOldA}, {"B", kOldB}, {"C", kOldC}};
    for (const Folder folder : {Folder::Links, Folder::Neither}) {
        for (const bool writerRuns : {false, true}) {
            SCOPED_TRACE(folder == Folder::Links ? "with hard links" : "without hard links");
            SCOPED_TRACE(writerRuns ? "its writer running on" : "its writer gone");
            OldDatasets(*env, st);
            const QString fileOfA = FileOf(st, "A");
            messages.clear();
            {
                std::optional<OwnerScope> writer;
                if (!writerRuns) writer.emplace(GoneProcess());  // gone at the next start
                int exchanges = 0;
                FaultScope fault([&](FileStep step, const QString& path) {
                    if (QFileInfo(path).fileName() != fileOfA) return Refused(folder, step);
                    // The exchange is refused; the take of the free name, and then its put-back, fail.
                    if (step == FileStep::Exchange) return ++exchanges == 1 ? EINVAL : EIO;
                    if (step == FileStep::Link || step == FileStep::Plain) return EIO;
                    return 0;
                });
                Dataset d = st.Catalogue();
                StagedDataset s;
                ASSERT_TRUE(Staging::Stage(d, "A", 0, kNewA, &s));
                EXPECT_FALSE(d.CommitDataset(&s));
            }
            EXPECT_EQ(messages, QStringList{QStringLiteral("Dataset A is not saved: Input/output error. Its previous "
                                                           "content is put back as soon as the data folder lets it, or "
                                                           "else at the next start of the program")});
            messages.clear();
            FaultScope stillSo([&](FileStep step, const QString&) { return Refused(folder, step); });
            if (writerRuns) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return st.Listed() == old; }, test::kWaitMs)) << "A is listed without its file";
                EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
            } else {
                const SweepResult next = MakeDataset().SweepUnfinishedFiles();
                EXPECT_EQ(st.Listed(), old) << next.LogText().toStdString();
            }
            EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
        }
    }
    messages.clear();
}

// A put-back of the next start (a file left under a staged name by a writer now gone, whose row
// names it while its name holds none: what a failed take and put-back leaves; or a file of a
// deletion cut short before its row went) held up inside its rename while the other process saves
// A again. It holds A's lease across its look at the name and its rename: the other's commit waits
// for it, and a hold within the lease keeps the later save. On a folder that refuses a taken name a
// put-back held past the lease fails as taken and the later save stays; on a folder of neither it
// goes over the later save, and the note says that it may have. So also where A's row carries no
// mark (written since by another program, free SQL or the version before).
TEST_P(CatalogueTest, APutBackOfTheNextStartHoldsTheRowsLeaseAndRefusesATakenName) {
    Staging st(*env, be());
    Racer other(*env);
    struct Case {
        const char* what;
        QString suffix;   // of the file left: a staged file, or a deletion's journal
        Folder folder;
        bool pastLease;   // held past the put-back's lease (else for a moment within it)
        bool later;       // A ends with the later save (else with the file put back, and it says so)
        bool unmarked = false;  // A's row written since outside a marked commit
    };
    const Case cases[] = {
        {"a staged file, held within the lease, without hard links", staging::kPart, Folder::Neither, false, true},
        {"a staged file, held past the lease, without hard links", staging::kPart, Folder::Neither, true, false},
        {"a staged file, held past the lease, with hard links", staging::kPart, Folder::Links, true, true},
        {"a deletion's file, held within the lease, without hard links", staging::kJournal, Folder::Neither, false, true},
        {"a deletion's file, held past the lease, without hard links", staging::kJournal, Folder::Neither, true, false},
        {"a staged file of a row of no mark, held within the lease, without hard links", staging::kPart, Folder::Neither,
         false, true, true},
        {"a staged file of a row of no mark, held past the lease, without hard links", staging::kPart, Folder::Neither,
         true, false, true},
        {"a deletion's file of a row of no mark, held within the lease, without hard links", staging::kJournal,
         Folder::Neither, false, true, true},
    };
    const QString mayHave = QStringLiteral("may have overwritten another workstation's later save of A");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        const QString fileOfA = FileOf(st, "A");
        const QString left = env->dataDir() + u'/' + staging::PartPrefix(fileOfA, GoneProcess()) + QStringLiteral("aB3dE5gH") +
                             c.suffix;
        ASSERT_TRUE(QFile::rename(env->dataDir() + u'/' + fileOfA, left));
        if (c.unmarked) {
            // Written by another attachment, outside any commit: the catalogue's trigger takes its mark.
            ASSERT_TRUE(g_markTables->Execute(Statement{
                QStringLiteral("UPDATE \"dataset\" SET \"Dataset time\"=\"Dataset time\" WHERE \"File name\"=?"), {fileOfA}}));
            const ResultSet row = be().QueryDataset(
                MakeStatement(Sql::DatasetMarkById, {QFileInfo(fileOfA).completeBaseName()}));
            ASSERT_TRUE(row.ok && row.rows.size() == 1);
            ASSERT_TRUE(staging::RightTrimmed(row.rows.first().value(1)).isEmpty());
        }
        messages.clear();
        LeaseScope lease(c.pastLease ? 1000 : 0);
        bool held = false;
        FaultScope hold([&](FileStep step, const QString& path) {
            if (const int e = Refused(c.folder, step)) return e;
            const FileStep inside = c.folder == Folder::Neither ? FileStep::Plain : FileStep::Link;
            if (held || step != inside || QFileInfo(path).fileName() != fileOfA) return 0;
            held = true;
            const QString told = other.SaveAgain("A", 'L', c.pastLease);
            if (c.pastLease) EXPECT_EQ(told, QStringLiteral("saved"));  // after the lease lapsed
            else QThread::msleep(300);  // the other's commit waits for the put-back meanwhile
            return 0;
        });
        SweepResult next;
        {
            OwnerScope start(GoneProcess());  // what it claims, gone by the start after it
            next = MakeDataset().SweepUnfinishedFiles();
        }
        ASSERT_TRUE(held);
        if (!c.pastLease) {
            EXPECT_EQ(other.Answer(), QStringLiteral("saved"));
        }
        const QByteArray a = st.Listed().value("A");
        if (c.later) EXPECT_EQ(a.mid(DATAOFFSET), RacerData('L')) << "A holds " << a.size() << " bytes";
        else EXPECT_EQ(a, kOldA) << "A holds " << a.size() << " bytes";
        const QString notes = next.notes.join(u'\n');
        EXPECT_EQ(notes.contains(mayHave), !c.later) << notes.toStdString();
        MakeDataset().SweepUnfinishedFiles();  // the start after it: a file left as taken goes
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
        ExpireLeases();
    }
    messages.clear();
}

// A placing stalled inside its plain rename (a folder of neither) while the other process saves A
// again (told saved), whose rename then goes over that later save: killed right after the rename
// (a frozen program is what users kill), or living on while the answer to the give-back of its
// lease is lost. The next start takes its entry back by the rule the placer follows: the name
// keeps the stalled save's file, never the content from before both saves, the note says that it
// may have overwritten the later save (not that the later save is kept), and no file is left
// over. Whoever placed it: the writer or a start's clean-up; and whether the next start finishes
// the save or, B's staged file of the same save lost meanwhile, undoes it. A placing stalled before
// its rename instead moved the later save's file aside and then took the name: killed right after,
// the later save is put back.
TEST_P(CatalogueTest, AStalledPlainRenameKilledOrUnansweredKeepsWhatIsAtTheNameAtTheNextStart) {
    Staging st(*env, be());
    Racer other(*env);
    enum class After { Killed, GiveBackUnanswered };
    struct Case {
        const char* what;
        bool cleanUp;
        After after;
        FileStep heldAt = FileStep::Plain;  // Rename: before anything
        bool later = false;                 // A ends with the later save (else with this one, and it says so)
        bool undone = false;                // the writer saves A and B; B's staged file is lost before the next start
    };
    const Case cases[] = {
        {"the writer, killed right after its rename", false, After::Killed},
        {"the writer, the answer to its give-back lost", false, After::GiveBackUnanswered},
        {"the clean-up, killed right after its rename", true, After::Killed},
        {"the clean-up, the answer to its give-back lost", true, After::GiveBackUnanswered},
        {"the writer, held before its rename, killed right after it", false, After::Killed, FileStep::Rename, true},
        {"the clean-up, held before its rename, killed right after it", true, After::Killed, FileStep::Rename, true},
        {"the writer of A and B, killed right after A's rename, undone", false, After::Killed, FileStep::Plain, false, true},
    };
    const QString mayHave = QStringLiteral("may have overwritten another workstation's later save of A");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        const QString fileOfA = FileOf(st, "A");
        if (c.cleanUp) LeaveASaveOfA(st, kNewA, GoneProcess(), false);
        messages.clear();
        GiveBackAnswerLost lossy(be());
        bool held = false;
        std::optional<Snapshot> killed;
        Moments moments = st.Aim(-1);
        moments.atEach = [&](int) {
            // The first moment after the hold: the rename that went over the later save.
            if (held && c.after == After::Killed && !killed) killed = Take(env->dataDir(), st.Reader());
        };
        g_moments = &moments;
        {
            OwnerScope placer(GoneProcess());  // gone by the next start
            LeaseScope lease(1000);
            FaultScope hold([&](FileStep step, const QString& path) {
                if (const int e = Refused(Folder::Neither, step)) return e;
                if (held || step != c.heldAt || QFileInfo(path).fileName() != fileOfA) return 0;
                held = true;
                EXPECT_EQ(other.SaveAgain(), QStringLiteral("saved"));  // after this placing's lease lapsed
                lossy.armed = c.after == After::GiveBackUnanswered;
                return 0;
            });
            Dataset d = st.On(lossy);
            if (c.cleanUp) {
                d.SweepUnfinishedFiles();
            } else {
                // A first, so that the kill right after its rename leaves B staged.
                StagedSet set;
                for (auto [name, data] : {std::pair{"A", kNewA}, std::pair{"B", kNewB}}) {
                    if (name != std::string_view("A") && !c.undone) continue;
                    StagedDataset s;
                    ASSERT_TRUE(Staging::Stage(d, name, name == std::string_view("A") ? 0 : 12, data, &s));
                    set.Add(std::move(s));
                }
                d.CommitDatasets(&set);
            }
        }
        g_moments = nullptr;
        ASSERT_TRUE(held);
        ASSERT_EQ(killed.has_value(), c.after == After::Killed);
        if (killed) Restore(*killed, env->dataDir(), be());  // what the kill left
        if (c.undone) {
            const QString fileOfB = FileOf(st, "B");
            int lost = 0;
            for (const QString& f : FilesIn(env->dataDir()))
                if (f.startsWith(u'.' + fileOfB + u'~') && f.endsWith(staging::kPart) && QFile::remove(env->dataDir() + u'/' + f)) ++lost;
            ASSERT_EQ(lost, 1);
        }
        ExpireLeases();
        messages.clear();
        SweepResult next;
        {
            FaultScope folder([](FileStep step, const QString&) { return Refused(Folder::Neither, step); });
            next = MakeDataset().SweepUnfinishedFiles();
        }
        const QString notes = next.notes.join(u'\n');
        const QByteArray a = st.Listed().value("A");
        EXPECT_NE(a, kOldA) << "A holds the file from before both saves: " << notes.toStdString();
        if (c.later) EXPECT_EQ(a.mid(DATAOFFSET), RacerData('L')) << notes.toStdString();
        else EXPECT_EQ(a, kNewA) << notes.toStdString();
        EXPECT_EQ(notes.contains(mayHave), !c.later) << notes.toStdString();
        if (!c.later) {
            EXPECT_FALSE(notes.contains(QStringLiteral("the later save is kept"))) << notes.toStdString();
        }
        if (c.undone) {
            EXPECT_EQ(next.undone, 1) << notes.toStdString();
            EXPECT_EQ(st.Listed().value("B"), kOldB) << notes.toStdString();
        }
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// Another host's placer moved A's file (the later save's, told saved) aside, stalled past its lease
// and stopped: A is listed without its file. Where the folder refuses a taken name (hard links), the
// start-up clean-up puts the file back at once, unless a lease of A's row is held (a placer at
// work); on a folder of neither, a stalled plain rename could still go over it, and it waits the
// hour.
TEST_P(CatalogueTest, AFileAStoppedPlacerOfAnotherHostMovedAsideIsPutBackOnceNoLeaseIsHeld) {
    Staging st(*env, be());
    struct Case {
        const char* what;
        Folder folder;
        bool leaseHeld;
        bool putBack;
    };
    const Case cases[] = {
        {"with hard links", Folder::Links, false, true},
        {"with hard links, a lease of the row held", Folder::Links, true, false},
        {"without hard links", Folder::Neither, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        const QString fileOfA = FileOf(st, "A");
        const QString idOfA = QFileInfo(fileOfA).completeBaseName();
        const QString aside = env->dataDir() + u'/' + staging::PartPrefix(fileOfA, OtherHost()) + QStringLiteral("aB3dE5gH") +
                              staging::kPart;
        ASSERT_TRUE(QFile::rename(env->dataDir() + u'/' + fileOfA, aside));
        if (c.leaseHeld) {
            const ResultSet row = be().QueryDataset(MakeStatement(Sql::DatasetMarkById, {idOfA}));
            ASSERT_TRUE(row.ok && row.rows.size() == 1);
            RowCommit lease;
            lease.lease = NewCommitId();
            lease.leaseMs = 10 * 60 * 1000;
            RowStep s;
            s.kind = RowStep::Lease;
            s.id = idOfA;
            s.ifMark = staging::RightTrimmed(row.rows.first().value(1));
            lease.steps << s;
            ASSERT_EQ(be().CommitRows(lease).result, RowCommitAnswer::Done);
        }
        messages.clear();
        SweepResult next;
        {
            FaultScope folder([&](FileStep step, const QString&) { return Refused(c.folder, step); });
            next = MakeDataset().SweepUnfinishedFiles();
        }
        const QMap<QString, QByteArray> listed = st.Listed();
        if (c.putBack) {
            EXPECT_EQ(listed.value("A"), kOldA) << next.LogText().toStdString();
            EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
        } else {
            EXPECT_EQ(listed.value("A"), QByteArray("(listed without its file)"));
            EXPECT_TRUE(QFileInfo::exists(aside)) << "another host's file was taken";
            EXPECT_EQ(next.leftOthers, 1) << next.LogText().toStdString();
        }
        ExpireLeases();
    }
    messages.clear();
}

// A save of A and B left for the next start (A's rename failed), and then A's staged file lost,
// while the folder numbered its files anew (a share remounted): A's old file is there under another
// inode number, with its size and nanosecond time; or under the number the lost staged file had
// (ext4 hands a freed number out again at once), the save having kept A's size. The next start
// takes it for the file the save replaced: the save is undone and says so, never finished over the
// old content.
TEST_P(CatalogueTest, ASaveWhoseStagedFileIsLostIsUndoneWhereTheFolderNumberedItsFilesAnew) {
    Staging st(*env, be());
    struct Case {
        const char* what;
        QByteArray saved;     // what the save writes into A
        bool stagedsNumber;   // the old file comes back under the staged file's number
    };
    const Case cases[] = {
        {"under another number", kNewA, false},
        {"under the lost staged file's number", DatasetBytes("A", 0, 2, 'X'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.stagedsNumber, c.saved.size() == kOldA.size());
        OldDatasets(*env, st);
        const QString fileOfA = FileOf(st, "A");
        const QString idOfA = QFileInfo(fileOfA).completeBaseName();
        const QString pathOfA = env->dataDir() + u'/' + fileOfA;
        const auto markOfA = [&] {
            const ResultSet row = be().QueryDataset(MakeStatement(Sql::DatasetMarkById, {idOfA}));
            EXPECT_TRUE(row.ok && row.rows.size() == 1);
            return row.rows.value(0).value(1).toString();
        };
        const QString oldMark = markOfA();
        LeaveASaveOfA(st, c.saved, GoneProcess(), false);
        QString staged;
        for (const QString& f : FilesIn(env->dataDir()))
            if (f.startsWith(u'.' + fileOfA + u'~') && f.endsWith(staging::kPart)) staged = env->dataDir() + u'/' + f;
        ASSERT_FALSE(staged.isEmpty());
        const staging::FileNow before = staging::LookAt(pathOfA);
        const staging::FileNow stagedWas = staging::LookAt(staged);
        // A's file numbered anew: the same bytes, size and time under another inode number, the
        // staged file's once that is free.
        const QString copy = c.stagedsNumber ? staged : env->dataDir() + QStringLiteral(".renumbered");
        if (!c.stagedsNumber) {
            ASSERT_TRUE(QFile::remove(staged));
        }
        test::WriteFileBytes(copy, test::ReadFileBytes(pathOfA));
        SetModified(copy, before.modifiedNs / 1000000000, long(before.modifiedNs % 1000000000));
        ASSERT_TRUE(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(pathOfA).constData()) == 0);
        const staging::FileNow after = staging::LookAt(pathOfA);
        ASSERT_NE(after.inode, before.inode);
        ASSERT_EQ(after.modifiedNs, before.modifiedNs);
        if (c.stagedsNumber) {
            ASSERT_EQ(after.inode, stagedWas.inode);
        }
        messages.clear();
        const SweepResult next = MakeDataset().SweepUnfinishedFiles();
        EXPECT_EQ(next.undone, 1) << next.LogText().toStdString();
        EXPECT_TRUE(next.notes.join(u'\n').contains(QStringLiteral("kept their old content: A"))) << next.notes.join(u'\n').toStdString();
        EXPECT_EQ(markOfA(), oldMark) << "A's row is the save's, over the old content";
        EXPECT_EQ(st.Listed().value("A"), kOldA);
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
}

// A data folder that cannot be listed at the start (a share not back yet) lists nothing, which
// says nothing of what it holds: the start-up clean-up takes nothing, and its note says why.
TEST_P(CatalogueTest, AStartWhoseDataFolderCannotBeListedTakesNothingAndSaysSo) {
    Staging st(*env, be());
    OldDatasets(*env, st);
    LeaveASaveOfA(st, kNewA, GoneProcess(), false);
    const QStringList before = FilesIn(env->dataDir());
    SweepResult next;
    {
        FaultScope unlistable([](FileStep step, const QString&) { return step == FileStep::List ? EIO : 0; });
        next = MakeDataset().SweepUnfinishedFiles();
    }
    EXPECT_EQ(FilesIn(env->dataDir()), before);
    EXPECT_EQ(next.waiting, 1);
    EXPECT_TRUE(next.notes.join(u'\n').contains(QStringLiteral("cannot be listed (Input/output error)")))
        << next.notes.join(u'\n').toStdString();
    MakeDataset().SweepUnfinishedFiles();  // the next start, the folder back
    EXPECT_EQ(st.Listed().value("A"), kNewA);
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
}

}  // namespace
}  // namespace scint::cattest
