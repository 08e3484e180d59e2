// A dataset whose file took its name is not taken back: not when later work rewrote the file (a
// scratch pad, the dataset dialog, a study edit) while its set was still in the data folder, not
// when another host's clean-up placed it while its writer's own rename failed. And a rename or a
// correction of a dataset whose save was left for the next start builds on that save, or is
// refused: never on older content. Every case compares the datasets' bytes.
#include "failingunlink.h"
#include "staging_fixture.h"
#include "store/current.h"
#include "store/publication.h"

#include <cerrno>
#include <iostream>

namespace scint::cattest {
namespace {

const QByteArray kEdit(32, 'E');

// bytes with their data's first 32 bytes edited, as RewriteDatasetFile below writes them.
QByteArray Edited(QByteArray bytes) { return bytes.replace(DATAOFFSET, kEdit.size(), kEdit); }

struct Item {
    const char* name;
    int type;
    QByteArray bytes;
};

// A set whose save is left in the data folder after some of its files took their names, and one of
// those then rewritten: the next start keeps the rewritten file with its row (and finishes the rest).
TEST_P(CatalogueTest, AnEntryRewrittenAfterItTookItsNameStaysWithItsRowAtTheNextStart) {
    Staging st(*env, be());
    struct Case {
        const char* what;
        std::vector<Item> items;
        const char* edited;  // the dataset rewritten after its file took its name
        // What leaves the set in the folder: a failed rename of this dataset, or (none) a retype's
        // old file that cannot be put aside.
        const char* renameFails;
    };
    const Case cases[] = {
        {"a new dataset placed, another of its set not", {{"N", 0, kNewN}, {"A", 0, kNewA}}, "N", "A"},
        {"a dataset written again placed, another of its set not", {{"A", 0, kNewA}, {"N", 0, kNewN}}, "A", "N"},
        {"a retype whose old file cannot be put aside", {{"C", 9, kNewC}}, "C", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        messages.clear();
        const QString failing = c.renameFails ? FileOf(st, c.renameFails) : QString();
        {
            OwnerScope writer(GoneProcess());
            FaultScope fault([&](FileStep step, const QString& path) {
                if (step != FileStep::Rename) return 0;
                const QString name = QFileInfo(path).fileName();
                if (c.renameFails) return name == failing && !failing.isEmpty() ? EIO : 0;
                return name.endsWith(staging::kJournal) ? EIO : 0;  // the old file's deletion journal
            });
            Dataset d = st.Catalogue();
            StagedSet set;
            for (const Item& i : c.items) {
                StagedDataset s;
                ASSERT_TRUE(Staging::Stage(d, i.name, i.type, i.bytes, &s));
                set.Add(std::move(s));
            }
            d.CommitDatasets(&set);
        }
        const QString edited = st.Catalogue().GetFilename(QStringLiteral("S1"), QLatin1String(c.edited), 0);
        ASSERT_TRUE(RewriteDatasetFile(edited, [](int fd) { return WriteBytesAt(fd, kEdit, DATAOFFSET); }));
        messages.clear();
        const SweepResult next = MakeDataset().SweepUnfinishedFiles();
        QMap<QString, QByteArray> expected{{"A", kOldA}, {"B", kOldB}, {"C", kOldC}};
        for (const Item& i : c.items) expected.insert(i.name, i.bytes);
        expected.insert(c.edited, Edited(expected.value(c.edited)));
        EXPECT_EQ(st.Listed(), expected) << next.LogText().toStdString() << " " << next.notes.join(u'|').toStdString();
        EXPECT_TRUE(next.notes.isEmpty()) << next.notes.join(u'\n').toStdString();
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// A dataset edited in place (a scratch pad, the dataset dialog) while a save of it waits in the
// folder for the next start: the edit builds on that save, which is finished first, and the next
// start keeps it.
TEST_P(CatalogueTest, AnEditInPlaceBuildsOnASaveLeftForTheNextStart) {
    Staging st(*env, be());
    OldDatasets(*env, st);
    messages.clear();
    LeaveASaveOfA(st, kNewA, GoneProcess(), false);
    messages.clear();
    const QString fileOfA = st.Catalogue().GetFilename(QStringLiteral("S1"), QStringLiteral("A"), 0);
    const auto edit = [&] { return RewriteDatasetFile(fileOfA, [](int fd) { return WriteBytesAt(fd, kEdit, DATAOFFSET); }); };
    current().backend = &be();
    EXPECT_TRUE(edit()) << messages.join(u'\n').toStdString();
    current().backend = nullptr;
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    const SweepResult next = MakeDataset().SweepUnfinishedFiles();
    const QMap<QString, QByteArray> expected{{"A", Edited(kNewA)}, {"B", kNewB}, {"C", kOldC}};
    EXPECT_EQ(st.Listed(), expected) << next.LogText().toStdString();
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    messages.clear();
}

// A set left for the next start whose placed dataset is then edited in place, its size kept (the
// scratch pad, the dataset dialog): the edit's file may get the inode number of the file that the
// placing replaced and removed, which does not make the next start take the edited dataset for the
// file its save replaced: the set is finished, and the edit stays. (A file system that never reuses
// an inode number, as tmpfs, cannot show that case.) A file that carries the replaced file's size
// and nanosecond time under another number (a copy that keeps times) is what a folder that numbers
// its files anew makes of the replaced file itself: the two cannot be told apart, and the save is
// undone, its note saying so; the name keeps the file it holds.
TEST_P(CatalogueTest, AnEditInPlaceKeepingItsSizeIsNotTakenForTheFileItsSaveReplaced) {
    Staging st(*env, be());
    const QByteArray sameSizeA = DatasetBytes("A", 0, 2, 'S');
    ASSERT_EQ(sameSizeA.size(), kOldA.size());
    struct Case {
        const char* what;
        bool inode;  // the edit's file numbered as the replaced file (else of its time, numbered as neither)
    };
    const QString undone = QStringLiteral("A save cut short could not be finished (a staged file was missing or not "
                                          "whole); kept their old content: A, B");
    for (const Case& c : {Case{"the edit's file numbered as the file the save replaced", true},
                          Case{"the edit's file of the time of the file the save replaced", false}}) {
        SCOPED_TRACE(c.what);
        // Files made on this file system while A is edited (kept to the end) take the numbers the
        // edits free, else two edits in a row could trade two numbers back and forth. Made before
        // the save, so that it takes no number the save frees.
        QTemporaryDir others(env->dir.filePath(QStringLiteral("others-XXXXXX")));
        OldDatasets(*env, st);
        messages.clear();
        const QString pathOfA = st.Catalogue().GetFilename(QStringLiteral("S1"), QStringLiteral("A"), 0);
        const staging::FileNow replaced = staging::LookAt(pathOfA);
        const QString fileOfB = FileOf(st, "B");
        {
            // A is placed, B's rename fails: the set waits for the next start of its writer, now gone.
            OwnerScope writer(GoneProcess());
            FaultScope fault([&](FileStep step, const QString& path) {
                return step == FileStep::Rename && QFileInfo(path).fileName() == fileOfB ? EIO : 0;
            });
            Dataset d = st.Catalogue();
            StagedSet set;
            for (auto [name, type, bytes] : {std::tuple{"A", 0, sameSizeA}, std::tuple{"B", 12, kNewB}}) {
                StagedDataset s;
                ASSERT_TRUE(Staging::Stage(d, name, type, bytes, &s));
                set.Add(std::move(s));
            }
            EXPECT_FALSE(d.CommitDatasets(&set));
            ASSERT_TRUE(d.LeftForNextStart()) << messages.join(u'\n').toStdString();
        }
        // The file placed: an edit's file numbered as it would pass for it, placed by its number.
        const quint64 placed = staging::LookAt(pathOfA).inode;
        current().backend = &be();
        bool staged = false;
        for (int edits = 0; edits < 1000 && !staged; ++edits) {
            if (!c.inode) test::WriteFileBytes(others.filePath(QString::number(edits)), "other");
            ASSERT_TRUE(RewriteDatasetFile(pathOfA, [](int fd) { return WriteBytesAt(fd, kEdit, DATAOFFSET); }))
                << messages.join(u'\n').toStdString();
            const quint64 inode = staging::LookAt(pathOfA).inode;
            staged = c.inode ? inode == replaced.inode : inode != replaced.inode && inode != placed;
        }
        current().backend = nullptr;
        // Other processes making files on this file system (a Firebird server, tests run beside)
        // may take the freed inode number first every time: the case cannot be shown then.
        if (!staged) {
            std::cout << "[   NOTE   ] " << c.what << ": no edit's file got that number here\n";
            continue;
        }
        if (!c.inode) SetModified(pathOfA, replaced.modifiedNs / 1000000000, long(replaced.modifiedNs % 1000000000));
        EXPECT_EQ(staging::LookAt(pathOfA).size, replaced.size);
        messages.clear();
        const SweepResult next = MakeDataset().SweepUnfinishedFiles();
        const QMap<QString, QByteArray> expected{{"A", Edited(sameSizeA)}, {"B", c.inode ? kNewB : kOldB}, {"C", kOldC}};
        EXPECT_EQ(st.Listed(), expected) << next.notes.join(u'|').toStdString();
        EXPECT_EQ(next.notes, c.inode ? QStringList() : QStringList{undone}) << next.notes.join(u'\n').toStdString();
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// A writer stalls at the rename of a save (another host's, for the clean-up of this folder) for an
// hour, another workstation's clean-up finishes the save meanwhile, and then the writer's rename
// fails: the writer judges again, finds its files placed, and reports the save done; nothing is
// taken back.
TEST_P(CatalogueTest, AWriterWhoseRenameFailsAfterAnotherHostPlacedItsFileReportsItSaved) {
    Staging st(*env, be());
    OtherWorkstation other(*env);
    // The writer's leases lapse soon: the other's clean-up waits for them.
    LeaseScope lease(1000);
    const std::vector<std::pair<const char*, std::vector<Item>>> saves = {
        {"a new dataset", {{"N", 0, kNewN}}},
        {"a dataset written again as another type", {{"C", 9, kNewC}}},
        {"a set", {{"N", 0, kNewN}, {"A", 0, kNewA}}},
    };
    for (const auto& [what, items] : saves) {
        SCOPED_TRACE(what);
        OldDatasets(*env, st);
        messages.clear();
        bool held = false;
        Counts swept;
        {
            OwnerScope writer(OtherHost());
            FaultScope fault([&](FileStep step, const QString& path) {
                if (held || step != FileStep::Rename || QFileInfo(path).fileName().startsWith(u'.')) return 0;
                held = true;
                // An hour on, by the folder's clock; the other finishes the save.
                for (const QString& f : FilesIn(env->dataDir())) MakeOld(env->dataDir() + u'/' + f);
                swept = other.Sweep(LockBehaviour::AlwaysRefused);
                return EIO;
            });
            Dataset d = st.Catalogue();
            StagedSet set;
            for (const Item& i : items) {
                StagedDataset s;
                ASSERT_TRUE(Staging::Stage(d, i.name, i.type, i.bytes, &s));
                set.Add(std::move(s));
            }
            EXPECT_TRUE(d.CommitDatasets(&set)) << messages.join(u'\n').toStdString();
        }
        ASSERT_TRUE(held);
        EXPECT_EQ(swept.finished, int(items.size())) << swept.output.toStdString();
        EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
        QMap<QString, QByteArray> expected{{"A", kOldA}, {"B", kOldB}, {"C", kOldC}};
        for (const Item& i : items) expected.insert(i.name, i.bytes);
        EXPECT_EQ(st.Listed(), expected);
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// A correction of A is left for the next start (its rename failed); then A is renamed, or a copy of
// it is staged to add to (an import): by this process, whose save it is; by a process that took
// over from one that is gone; or while another workstation's save is left, which refuses.
TEST_P(CatalogueTest, AChangeOfADatasetWhoseSaveWasLeftBuildsOnThatSaveOrIsRefused) {
    Staging st(*env, be());
    const QByteArray renamedA = RenamedBytes(kNewA, QStringLiteral("A2"));
    struct Case {
        const char* what;
        std::function<std::optional<FileOwner>()> leftBy;  // nothing: this process
        bool byCopy;     // a copy staged from the present file (else a rename)
        bool refused;
    };
    const Case cases[] = {
        {"a rename, the save left by this process", [] { return std::nullopt; }, false, false},
        {"a rename, the save left by a process that is gone", [] { return GoneProcess(); }, false, false},
        {"a copy to add to, the save left by a process that is gone", [] { return GoneProcess(); }, true, false},
        {"a rename, the save left by another workstation", [] { return OtherHost(); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        const QString fileOfA = FileOf(st, QStringLiteral("A"));
        const QString idOfA = QFileInfo(fileOfA).completeBaseName();
        LeaveASaveOfA(st, kNewA, c.leftBy(), true);
        messages.clear();
        Dataset d = st.Catalogue();
        if (c.byCopy) {
            StagedDataset copy;
            ASSERT_GE(d.StageDataset(QStringLiteral("S1"), QStringLiteral("A"), 0, 1, &copy, Dataset::StageFrom::Current), 0)
                << messages.join(u'\n').toStdString();
            ASSERT_TRUE(copy.file.seek(0));
            EXPECT_EQ(ReadBytes(copy.fd(), kNewA.size() + 1), kNewA) << "the copy was made of older content";
            EXPECT_EQ(st.Listed().value("A"), kNewA);
            continue;
        }
        const int rc = d.UpdateDatasetname(QStringLiteral("S1"), idOfA, QStringLiteral("A2"));
        if (c.refused) {
            EXPECT_EQ(rc, -3);
            ASSERT_EQ(messages.size(), 1) << messages.join(u'\n').toStdString();
            EXPECT_TRUE(messages.first().contains(QStringLiteral("cannot be changed now"))) << messages.first().toStdString();
            // Nothing changed, and the left save is still there for its own workstation.
            EXPECT_EQ(st.Listed().value("A"), kOldA);
            EXPECT_FALSE(st.Listed().contains("A2"));
            EXPECT_EQ(FilesIn(env->dataDir()).filter(staging::kSetLive).size(), 1);
            continue;
        }
        EXPECT_EQ(rc, 0) << messages.join(u'\n').toStdString();
        EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
        EXPECT_EQ(st.Listed().value("A2"), renamedA);
        // The next start finds nothing left of it.
        const SweepResult next = MakeDataset().SweepUnfinishedFiles();
        EXPECT_TRUE(next.notes.isEmpty()) << next.notes.join(u'\n').toStdString();
        EXPECT_EQ(st.Listed().value("A2"), renamedA);
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// A set file of the version before (its commit marked its rows by their time to the millisecond,
// and wrote no mark) is finished by this version's clean-up when its row still has that time, and
// undone when it does not (a later save of that version wrote another).
TEST_P(CatalogueTest, ASetFileOfTheVersionBeforeIsFinishedOrUndoneByTheTimeItsCommitWrote) {
    Staging st(*env, be());
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "its row still has its time" : "its row has another time");
        OldDatasets(*env, st);
        LeaveASaveOfA(st, kNewA, GoneProcess(), false);
        // The same save as the version before left it: its set file without ids, its rows unmarked.
        QString setFile;
        for (const QString& f : FilesIn(env->dataDir()))
            if (f.endsWith(staging::kSetLive)) setFile = env->dataDir() + u'/' + f;
        ASSERT_FALSE(setFile.isEmpty());
        QList<QByteArray> lines = test::ReadFileBytes(setFile).split('\n');
        lines[0] = "SCINT staged set 3";
        for (qsizetype i = 1; i + 2 < lines.size(); ++i) {
            QList<QByteArray> fields = lines[i].split('\t');
            fields = fields.mid(0, 20);
            lines[i] = fields.join('\t');
        }
        test::WriteFileBytes(setFile, lines.join('\n'));
        ASSERT_TRUE(g_markTables->Execute(Statement{QStringLiteral("DELETE FROM \"datasetmark\""), {}}));
        if (!saved) {
            ASSERT_TRUE(be().ExecDataset(MakeStatement(Sql::DatasetTouch, {QDateTime(QDate(2001, 1, 1), QTime(1, 2, 3, 4)),
                                                                            QStringLiteral("S1"), QStringLiteral("A")})));
        }
        const SweepResult next = MakeDataset().SweepUnfinishedFiles();
        EXPECT_EQ(st.Listed().value("A"), saved ? kNewA : kOldA) << next.LogText().toStdString();
        EXPECT_EQ(st.Listed().value("B"), kNewB);
        EXPECT_EQ(next.leftNoOwner, 0) << next.LogText().toStdString();
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

}  // namespace
}  // namespace scint::cattest
