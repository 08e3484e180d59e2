// A study deleted at one workstation while another saves into it: the save stores nothing and says
// so, and the deletion removes the study's row only while no dataset names it. Either way no
// dataset is ever left in a study that no list shows.
#include "staging_fixture.h"
#include "store/datasetimport.h"
#include "waitbound.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace scint::cattest {
namespace {

const QString kStudy = QStringLiteral("S7");

// The study's rows: its own (0 or 1) and its datasets'.
struct StudyRows {
    int study = -1;
    int datasets = -1;
};
StudyRows RowsOf(Backend& b, const QString& study) {
    StudyRows r;
    const ResultSet s = b.QueryStudy(MakeStatement(Sql::StudyById, {study}));
    const ResultSet d = b.QueryDataset(MakeStatement(Sql::DatasetCountStudy, {study}));
    EXPECT_TRUE(s.ok && d.ok) << s.error.toStdString() << d.error.toStdString();
    if (s.ok) r.study = int(s.rows.size());
    if (d.ok && !d.rows.isEmpty()) r.datasets = d.rows.first().value(0).toInt();
    return r;
}

// The study removed as the deletion dialog removes it: its datasets (rows and files), then its row.
void DeleteWholeStudy(Dataset d, Backend& b, const QString& study) {
    QStringList rows, ids;
    d.GetDatasetList(study, &rows, &ids);
    for (const QString& id : std::as_const(ids)) ASSERT_TRUE(d.DeleteDataset(id));
    bool gotDataset = true;
    ASSERT_TRUE(Study(b).DeleteStudy(study, &gotDataset));
    EXPECT_FALSE(gotDataset);
}

// Saves staged into a study that another workstation deletes before their commit: each one, a new
// dataset, two saves of one new name, or a set that also writes a dataset deleted with the study,
// stores nothing and names the study and its datasets; nothing stays in the folder.
TEST_P(CatalogueTest, ASaveIntoAStudyDeletedMeanwhileStoresNothing) {
    Staging st(*env, be());
    struct Save {
        std::vector<const char*> names;  // staged in one set
    };
    struct Case {
        const char* what;
        bool studyHasA;           // the study holds dataset A when the saves are staged
        std::vector<Save> saves;  // each by a workstation of its own, committed one after the other
        QStringList told;         // what each save says
    };
    const Case cases[] = {
        {"a new dataset", false, {{{"N"}}}, {QStringLiteral("Study S7 was deleted meanwhile; dataset N is not saved")}},
        {"two saves of one new name", false, {{{"N"}}, {{"N"}}},
         {QStringLiteral("Study S7 was deleted meanwhile; dataset N is not saved"),
          QStringLiteral("Study S7 was deleted meanwhile; dataset N is not saved")}},
        {"a set writing a dataset again", true, {{{"A", "N"}}},
         {QStringLiteral("Study S7 was deleted meanwhile; datasets A, N are not saved")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore(Snapshot{}, env->dataDir(), be());
        ASSERT_EQ(NewStudy(kStudy, QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("1")), kStudy);
        if (c.studyHasA) {
            Dataset d = st.Catalogue();
            StagedDataset s;
            ASSERT_TRUE(Staging::Stage(d, "A", 0, kOldA, &s, kStudy) && d.CommitDataset(&s));
        }
        std::vector<StagedSet> sets(c.saves.size());
        std::vector<Dataset> savers;
        for (size_t i = 0; i < c.saves.size(); ++i) {
            savers.push_back(st.Catalogue());
            for (const char* name : c.saves[i].names) {
                StagedDataset s;
                ASSERT_TRUE(Staging::Stage(savers[i], name, 0, DatasetBytes(name, 0, 2, 'x'), &s, kStudy));
                sets[i].Add(std::move(s));
            }
        }
        DeleteWholeStudy(st.Catalogue(), be(), kStudy);
        messages.clear();
        for (size_t i = 0; i < c.saves.size(); ++i) EXPECT_FALSE(savers[i].CommitDatasets(&sets[i])) << i;
        EXPECT_EQ(messages, c.told);
        const StudyRows rows = RowsOf(be(), kStudy);
        EXPECT_EQ(rows.study, 0);
        EXPECT_EQ(rows.datasets, 0) << "a dataset was stored in a study that is gone";
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
    }
    messages.clear();
}

// The deletion's own look at the study's datasets comes before its removal of the row. A save
// committed between the two, or holding the study's row while the removal runs, keeps the study
// with its dataset; the deletion says the study got a dataset meanwhile. Another attachment's edit
// of the empty study's row, held while the removal runs, makes the removal fail on its lock: the
// deletion tries again once that edit is committed, and the study goes.
TEST_P(CatalogueTest, AStudyIsDeletedOnlyWhileNoDatasetNamesIt) {
    Staging st(*env, be());
    // Runs `between` at the removal of a study's row, before it reaches the catalogue, and
    // `refused` after the first removal the catalogue refused.
    struct Between : ForwardingBackend {
        using ForwardingBackend::ForwardingBackend;
        bool ExecStudy(const Statement& st) override {
            const bool removal = st.sql.startsWith(QStringLiteral("DELETE FROM \"study\""));
            if (removal && between) std::exchange(between, {})();
            const bool ok = inner_.ExecStudy(st);
            if (removal && !ok && refused) std::exchange(refused, {})();
            return ok;
        }
        std::function<void()> between;
        std::function<void()> refused;
    };
    const FirebirdConnection conn = env->DatabaseConnection();
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, release = false, committed = false;
    std::thread holder;
    // Another attachment holds the study's row (an edit of it, and a dataset's row with it when
    // `withDataset`) until the removal was refused once, then commits.
    const auto hold = [&](bool withDataset) {
        holder = std::thread([&, withDataset] {
            FirebirdDb db;
            ASSERT_TRUE(db.Open(conn, false)) << db.LastError().toStdString();
            ASSERT_TRUE(db.BeginWrite());
            ASSERT_TRUE(db.Execute(MakeStatement(Sql::StudyLock, {kStudy})));
            if (withDataset) {
                ASSERT_TRUE(db.Execute(MakeStatement(Sql::DatasetInsert,
                                                     {QStringLiteral("20240102H001"), QStringLiteral("Late"), 0,
                                                      QStringLiteral("20240102H001.sta"), kStudy,
                                                      QDateTime(QDate(2024, 1, 2), QTime(10, 0))})));
            }
            FirebirdDb monitor;
            ASSERT_TRUE(monitor.Open(conn, false)) << monitor.LastError().toStdString();
            {
                std::lock_guard lock(mutex);
                holding = true;
            }
            changed.notify_all();
            // Until the removal was refused, or waits for the row held here (a catalogue that waits
            // for a held row, and fails it once the holder commits).
            const Statement waiting{QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE=1 AND "
                                                   "MON$SQL_TEXT LIKE 'DELETE FROM \"study\"%'"),
                                    {}};
            QElapsedTimer waited;
            waited.start();
            for (bool met = false; !met;) {
                std::unique_lock lock(mutex);
                met = changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return release; });
                lock.unlock();
                const ResultSet rs = monitor.Query(waiting);  // a transaction of its own: a snapshot anew
                met = met || (rs.ok && !rs.rows.isEmpty() && rs.rows.first().value(0).toInt() > 0);
                if (!met && waited.elapsed() > test::kWaitMs) {
                    ADD_FAILURE() << "the removal never met the held row";
                    break;
                }
            }
            EXPECT_TRUE(db.CommitWrite()) << db.LastError().toStdString();
            std::lock_guard lock(mutex);
            committed = true;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    };
    const auto commitHeld = [&] {
        std::unique_lock lock(mutex);
        release = true;
        changed.notify_all();
        changed.wait(lock, [&] { return committed; });
    };
    struct Case {
        const char* what;
        std::function<void()> between;
        std::function<void()> refused;
        bool deleted;  // the study goes (else it keeps the dataset that came)
    };
    const Case cases[] = {
        {"a save committed between the look and the removal",
         [&] { EXPECT_FALSE(NewDataset(kStudy, QStringLiteral("Late"), 0).isEmpty()) << messages.join(u'\n').toStdString(); },
         {}, false},
        // Another workstation's commit in progress: the study's row locked and the dataset's row
        // written, in a transaction that commits once the removal met the held row.
        {"a save holding the study while the removal runs", [&] { hold(true); }, commitHeld, false},
        {"an edit of the empty study's row held while the removal runs", [&] { hold(false); }, commitHeld, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore(Snapshot{}, env->dataDir(), be());
        ASSERT_EQ(NewStudy(kStudy, QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("1")), kStudy);
        holding = release = committed = false;
        Between deleter(be());
        deleter.between = c.between;
        deleter.refused = c.refused;
        messages.clear();
        bool gotDataset = false;
        EXPECT_EQ(Study(deleter).DeleteStudy(kStudy, &gotDataset), c.deleted) << messages.join(u'\n').toStdString();
        if (holder.joinable()) holder.join();
        EXPECT_EQ(gotDataset, !c.deleted);
        EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
        const StudyRows rows = RowsOf(be(), kStudy);
        EXPECT_EQ(rows.study, c.deleted ? 0 : 1);
        EXPECT_EQ(rows.datasets, c.deleted ? 0 : 1);
        if (c.deleted) continue;
        // Told, where the caller does not ask.
        EXPECT_FALSE(Study(be()).DeleteStudy(kStudy));
        EXPECT_EQ(messages, QStringList{QStringLiteral("Study S7 got a dataset meanwhile and was not deleted")});
    }
    messages.clear();
}

// The mailbox's import of a dataset file whose study is deleted between the import's making of the
// study and its commit: nothing is stored, its report says why, and the file stays in the mailbox,
// to be taken in by the next scan (which makes the study anew).
TEST_P(CatalogueTest, AMailboxImportIntoAStudyDeletedMeanwhileLeavesItsFileInTheMailbox) {
    Staging st(*env, be());
    QTemporaryDir mailbox;
    const QString path = mailbox.filePath("in.sta");
    WriteImportFile(path);
    // Another workstation deletes the study just before the import's commit.
    struct DeletedBeforeCommit : ForwardingBackend {
        using ForwardingBackend::ForwardingBackend;
        RowCommitAnswer CommitRows(const RowCommit& c) override {
            if (!deleted && !c.steps.isEmpty() && c.steps.first().kind <= RowStep::Publish) {
                deleted = true;
                for (const QString& study : c.Studies())
                    EXPECT_TRUE(inner_.ExecStudy(MakeStatement(Sql::StudyDeleteIfEmpty, {study, study})));
            }
            return inner_.CommitRows(c);
        }
        bool deleted = false;
    } b(be());
    QStringList told;
    auto context = [&](Backend& on) {
        DatasetImportContext ctx;
        ctx.backend = &on;
        ctx.dataDir = env->dataDir();
        ctx.datasetTypes = kTypeNames;
        ctx.datasetExt = kTypeExt;
        ctx.dateformat = 0;
        ctx.report = [&](const QString& text) { told << text; };
        ctx.status = [&](const QString&) {};
        return ctx;
    };
    EXPECT_NE(GetSCINTDataset(context(b), path), kImportTaken);
    ASSERT_TRUE(b.deleted);
    EXPECT_TRUE(QFileInfo::exists(path)) << "the source left the mailbox";
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const QString& t) {
        return t.contains(QRegularExpression(QStringLiteral("^Study \\S+ was deleted meanwhile; datasets Anterior, Study header "
                                                            "are not saved$")));
    })) << told.join(u'\n').toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    QStringList all, ids;
    MakeDataset().GetDatasetList(QString(), &all, &ids);
    EXPECT_TRUE(ids.isEmpty()) << all.join(u'|').toStdString();
    EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));

    told.clear();
    EXPECT_EQ(GetSCINTDataset(context(be()), path), kImportTaken) << told.join(u'\n').toStdString();
    const ResultSet studies = be().QueryStudy(MakeStatement(Sql::StudyListPatientId, {ContainsPattern("12345")}));
    ASSERT_TRUE(studies.ok && studies.rows.size() == 1);
    EXPECT_EQ(st.Listed(studies.rows[0][0].toString()).keys(), (QStringList{"Anterior", "Study header"}));
}

}  // namespace
}  // namespace scint::cattest
