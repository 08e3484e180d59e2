// Saves of one dataset that follow each other closely, by two workstations (two real processes,
// scint-test-sweeper in its "race" mode, on one catalogue and one data folder): the file of an
// older save never ends up over a later one. A placing held up (a slow file server, a descheduled
// process) while the other process saves the dataset again, within its lease or past it, by the
// writer or by the next start's clean-up; corrections that keep the very time of a save left for
// the next start; two saves committed at one moment; a rename racing a new save of its new name.
#include "staging_fixture.h"
#include "store/publication.h"

#include <QRegularExpression>
#include <QThread>
#include <cerrno>

namespace scint::cattest {
namespace {

// What the racer writes: its blocks, then 32 bytes of its fill.
QByteArray RacerData(char fill) { return QByteArray(32, fill); }

// What a data folder offers a placing: the exchange of two names (ext4); neither the exchange nor
// a rename that refuses a taken name, but hard links (NFS); none of these.
enum class Folder { Exchange, Links, Neither };

// The placing of A's new file is held while the other process saves A again (its data 'L'): for a
// moment within the placing's lease, or past it; at its rename, or (on a folder without the
// exchange) once the file at the name is put aside, just before the name is taken. Whether the
// writer or the next start's clean-up places it, and whatever the folder offers, A ends with the
// later save, whole, and no file is left over.
TEST_P(CatalogueTest, APlacingHeldWhileAnotherProcessSavesTheDatasetAgainKeepsTheLaterSave) {
    Staging st(*env, be());
    Racer other(*env);
    struct Case {
        const char* what;
        bool cleanUp;     // the next start's clean-up places it (else the writer)
        bool pastLease;   // held past its lease (else for a moment within it)
        Folder folder;
        FileStep heldAt;  // Rename: before anything; Held: the file at the name put aside
    };
    const Case cases[] = {
        {"the writer, held within its lease", false, false, Folder::Exchange, FileStep::Rename},
        {"the writer, held past its lease", false, true, Folder::Exchange, FileStep::Rename},
        {"the writer, held past its lease, on a file system without the exchange", false, true, Folder::Links, FileStep::Rename},
        {"the clean-up, held within its lease", true, false, Folder::Exchange, FileStep::Rename},
        {"the clean-up, held past its lease", true, true, Folder::Exchange, FileStep::Rename},
        {"the writer, held past its lease after putting the file aside, with hard links", false, true, Folder::Links, FileStep::Held},
        {"the clean-up, held past its lease after putting the file aside, with hard links", true, true, Folder::Links, FileStep::Held},
        {"the clean-up, held past its lease at its rename, with hard links", true, true, Folder::Links, FileStep::Rename},
        {"the writer, held past its lease after putting the file aside, without hard links", false, true, Folder::Neither, FileStep::Held},
        {"the clean-up, held past its lease after putting the file aside, without hard links", true, true, Folder::Neither, FileStep::Held},
        {"the writer, held past its lease at its rename, without hard links", false, true, Folder::Neither, FileStep::Rename},
        {"the clean-up, held past its lease at its rename, without hard links", true, true, Folder::Neither, FileStep::Rename},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        const QString fileOfA = FileOf(st, "A");
        // A save of A left for the next start: its rename failed, its process is gone.
        if (c.cleanUp) LeaveASaveOfA(st, kNewA, GoneProcess(), false);
        messages.clear();
        // Past its lease: the other's commit waits for the lease to lapse, and then saves.
        LeaseScope lease(c.pastLease ? 1000 : 0);
        bool held = false;
        FaultScope hold([&](FileStep step, const QString& path) {
            if (step == FileStep::Exchange && c.folder != Folder::Exchange) return EINVAL;
            if (step == FileStep::Link && c.folder == Folder::Neither) return EPERM;
            if (held || step != c.heldAt || QFileInfo(path).fileName() != fileOfA) return 0;
            held = true;
            other.Send("stage S1 A 1 L");
            EXPECT_EQ(other.Answer(), QStringLiteral("staged"));
            other.Send("commit");
            if (c.pastLease) {
                EXPECT_EQ(other.Answer(), QStringLiteral("saved"));
            } else {
                QThread::msleep(300);  // the other's commit waits for this placing meanwhile
            }
            return 0;
        });
        if (c.cleanUp) {
            MakeDataset().SweepUnfinishedFiles();
        } else {
            Dataset d = st.Catalogue();
            StagedDataset s;
            ASSERT_TRUE(Staging::Stage(d, "A", 0, kNewA, &s));
            EXPECT_TRUE(d.CommitDataset(&s)) << messages.join(u'\n').toStdString();
        }
        ASSERT_TRUE(held);
        if (!c.pastLease) {
            EXPECT_EQ(other.Answer(), QStringLiteral("saved"));
        }
        const QByteArray a = st.Listed().value("A");
        EXPECT_EQ(a.mid(DATAOFFSET), RacerData('L')) << "A holds " << a.size() << " bytes: not the later save";
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// A writer whose placing stalls just after its first rename, past its lease, while another host's
// clean-up finishes the same save: the writer's placing stands (the rows are still its commit's),
// nothing is taken back, and the save is reported done.
TEST_P(CatalogueTest, APlacingWhoseLeaseAnotherHostsCleanUpTookOverStands) {
    Staging st(*env, be());
    OtherWorkstation other(*env);
    OldDatasets(*env, st);
    messages.clear();
    LeaseScope lease(1000);
    bool renaming = false, swept = false;
    Moments moments = st.Aim(-1);
    moments.atEach = [&](int) {
        if (!renaming || swept) return;
        swept = true;
        // An hour on: the other host's clean-up finishes the save.
        for (const QString& f : FilesIn(env->dataDir())) MakeOld(env->dataDir() + u'/' + f);
        ExpireLeases();
        const Counts c = other.Sweep(LockBehaviour::AlwaysRefused);
        EXPECT_GE(c.finished, 1) << c.output.toStdString();
    };
    g_moments = &moments;
    {
        OwnerScope writer(OtherHost());
        FaultScope fault([&](FileStep step, const QString& path) {
            if (step == FileStep::Rename && !QFileInfo(path).fileName().startsWith(u'.')) renaming = true;
            return 0;
        });
        MomentBackend b(be());
        Dataset d = st.On(b);
        StagedSet set;
        for (auto [name, bytes] : {std::pair{"A", kNewA}, std::pair{"N", kNewN}}) {
            StagedDataset s;
            ASSERT_TRUE(Staging::Stage(d, name, 0, bytes, &s));
            set.Add(std::move(s));
        }
        EXPECT_TRUE(d.CommitDatasets(&set)) << messages.join(u'\n').toStdString();
    }
    g_moments = nullptr;
    EXPECT_TRUE(swept);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    const QMap<QString, QByteArray> expected{{"A", kNewA}, {"B", kOldB}, {"C", kOldC}, {"N", kNewN}};
    EXPECT_EQ(st.Listed(), expected);
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
}

// A correction that keeps its dataset's time (a renography result processed again), left for the
// next start, then corrected again and again until a correction writes the very time of the one
// left (at most 5 000 times): the next start keeps the newest content, byte for byte.
TEST_P(CatalogueTest, CorrectionsKeepingTheTimeOfOneLeftForTheNextStartAreToldApartFromIt) {
    Staging st(*env, be());
    OldDatasets(*env, st);
    const QString fileOfA = FileOf(st, "A");
    const QString idOfA = QFileInfo(fileOfA).completeBaseName();
    LeaveASaveOfA(st, kNewA, GoneProcess(), true);
    // The time the left save wrote into A's row, as its set file records it.
    QDateTime left;
    for (const QString& f : FilesIn(env->dataDir())) {
        QList<staging::SetEntry> set;
        if (f.endsWith(staging::kSetLive) && staging::ParseSetText(test::ReadFileBytes(env->dataDir() + u'/' + f), &set))
            for (const staging::SetEntry& e : set)
                if (e.name == u"A") left = e.time;
    }
    ASSERT_TRUE(left.isValid());
    QByteArray newest;
    int corrections = 0;
    for (; corrections < 5000; ++corrections) {
        newest = DatasetBytes("A", 0, 2 + corrections % 3, char('b' + corrections % 20));
        Dataset d = st.Catalogue();
        StagedDataset s;
        ASSERT_TRUE(Staging::Stage(d, "A", 0, newest, &s));
        s.KeepTime();
        ASSERT_TRUE(d.CommitDataset(&s)) << messages.join(u'\n').toStdString();
        Dataset row = MakeDataset();
        ASSERT_FALSE(row.GetFilename(idOfA).isEmpty());
        if (row.Time() == left) break;
    }
    std::cout << corrections + 1 << " correction(s) until one wrote the time of the save left for the next start\n";
    MakeDataset().SweepUnfinishedFiles();
    EXPECT_EQ(st.Listed().value("A"), newest);
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
}

// Two workstations save A again at one moment, 30 times: each commit is told apart from the other
// (its own mark), and A holds the data of the commit its row names.
TEST_P(CatalogueTest, TwoWorkstationsSavingOneDatasetAtOneMomentLeaveTheContentOfTheCommitTheRowNames) {
    Staging st(*env, be());
    ASSERT_EQ(NewStudy(QStringLiteral("S1"), QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("1")),
              QStringLiteral("S1"));
    OldDatasets(*env, st);
    const QString idOfA = QFileInfo(FileOf(st, "A")).completeBaseName();
    Racer first(*env), second(*env);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        first.Send("stage S1 A 1 a");
        second.Send("stage S1 A 1 b");
        ASSERT_EQ(first.Answer(), QStringLiteral("staged"));
        ASSERT_EQ(second.Answer(), QStringLiteral("staged"));
        first.Send("commit");
        second.Send("commit");
        const QString a = first.Answer(), b = second.Answer();
        first.Send("mark");
        second.Send("mark");
        const QString markA = first.Answer(), markB = second.Answer();
        EXPECT_NE(markA, markB) << "two commits wrote one mark";
        const ResultSet row = be().QueryDataset(MakeStatement(Sql::DatasetMarkById, {idOfA}));
        ASSERT_TRUE(row.ok && row.rows.size() == 1) << row.error.toStdString();
        const QString mark = staging::RightTrimmed(row.rows.first().value(1));
        const char fill = mark == markA ? 'a' : mark == markB ? 'b' : '?';
        ASSERT_NE(fill, '?') << "the row names neither commit: " << a.toStdString() << ", " << b.toStdString();
        EXPECT_EQ(st.Listed().value("A").mid(DATAOFFSET), RacerData(fill));
    }
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
}

// A rename of a dataset to a name that a new save of another workstation takes at the same
// moment, 30 times: the study ends with one dataset of that name, and the save that did not get it
// says so.
TEST_P(CatalogueTest, ARenameRacingANewSaveOfItsNewNameEndsWithOneDatasetOfThatName) {
    Staging st(*env, be());
    ASSERT_EQ(NewStudy(QStringLiteral("S1"), QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("1")),
              QStringLiteral("S1"));
    OldDatasets(*env, st);
    Racer renamer(*env), saver(*env);
    QString nameOfC = QStringLiteral("C");
    int renamed = 0, saved = 0;
    for (int round = 0; round < 30; ++round) {
        const QString name = QStringLiteral("R%1").arg(round);
        SCOPED_TRACE(name.toStdString());
        renamer.Send(QStringLiteral("rename S1 %1 %2").arg(nameOfC, name).toUtf8());
        saver.Send(QStringLiteral("stage S1 %1 0 n").arg(name).toUtf8());
        ASSERT_EQ(renamer.Answer(), QStringLiteral("staged"));
        ASSERT_EQ(saver.Answer(), QStringLiteral("staged"));
        // The order of the two commits alternates.
        Racer& one = round % 2 ? saver : renamer;
        Racer& two = round % 2 ? renamer : saver;
        one.Send("commit");
        two.Send("commit");
        const QString r = renamer.Answer(), s = saver.Answer();
        QStringList rows, ids;
        MakeDataset().GetDatasetList(QStringLiteral("S1"), &rows, &ids);
        EXPECT_EQ(rows.filter(QRegularExpression(QStringLiteral("^%1\t").arg(name))).size(), 1)
            << "rename " << r.toStdString() << ", new save " << s.toStdString();
        EXPECT_NE(r == u"saved", s == u"saved") << "rename " << r.toStdString() << ", new save " << s.toStdString();
        if (r == u"saved") {
            nameOfC = name;
            ++renamed;
        }
        if (s == u"saved") ++saved;
    }
    std::cout << "Renames racing a new save of their new name on the " << GetParam().name << " back end: " << renamed
              << " renamed, " << saved << " saved new\n";
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
}

}  // namespace
}  // namespace scint::cattest
