// Saves whose publication fails part way (a rename or a folder sync that a network folder
// refuses, a catalogue statement that fails, a staged file someone removed), each followed by
// the next start: every dataset new and whole or as it was, never listed without its file, and
// the user told what became of each. Two saves of one new name; a save that gets no Dataset ID.
#include "staging_fixture.h"

#include <QRegularExpression>
#include <cerrno>

namespace scint::cattest {
namespace {

// The rename of dataset k of a set of three (one new, one written again, one retyped) fails once,
// as an I/O error of a network folder: the rows are committed, so the datasets renamed are saved,
// the others are finished by the next start, and the user reads which is which. Should the staged
// file that was kept be lost before then, the next start undoes what it can (the new dataset goes,
// the others keep their old content) and writes which datasets are new and which are not.
TEST_P(CatalogueTest, ASetWhoseRenameFailsIsFinishedByTheNextStart) {
    Staging st(*env, be());
    const FileOwner writer = GoneProcess();
    struct Item {
        const char* name;
        int type;
        QByteArray bytes;
    };
    const Item newN{"N", 0, kNewN}, sameA{"A", 0, kNewA}, retypeC{"C", 9, kNewC};
    const std::vector<std::vector<Item>> orders = {{newN, sameA, retypeC}, {sameA, retypeC, newN}, {retypeC, newN, sameA}};
    for (const bool lost : {false, true})
        for (const auto& order : orders)
            for (int k = 0; k < 3; ++k) {
                const QString failed = QLatin1String(order[size_t(k)].name);
                SCOPED_TRACE(testing::Message() << "the rename of " << failed.toStdString() << " (dataset " << k + 1
                                                << " of " << order[0].name << order[1].name << order[2].name << ") fails"
                                                << (lost ? ", its staged file lost before the next start" : ""));
                Restore(Snapshot{}, env->dataDir(), be());
                for (auto [name, type, bytes] :
                     {std::tuple{"A", 0, kOldA}, std::tuple{"B", 12, kOldB}, std::tuple{"C", 13, kOldC}}) {
                    StagedDataset s;
                    Dataset d = st.Catalogue();
                    ASSERT_TRUE(Staging::Stage(d, name, type, bytes, &s) && d.CommitDataset(&s)) << name;
                }
                messages.clear();
                int renames = 0;
                bool saved = true;
                {
                    OwnerScope owner(writer);
                    FaultScope fault([&](FileStep step, const QString& path) {
                        // The renames to the datasets' own names, in the set's order.
                        if (step != FileStep::Rename || QFileInfo(path).fileName().startsWith(u'.')) return 0;
                        return renames++ == k ? EIO : 0;
                    });
                    Dataset d = st.Catalogue();
                    StagedSet set;
                    for (const Item& i : order) {
                        StagedDataset s;
                        ASSERT_TRUE(Staging::Stage(d, i.name, i.type, i.bytes, &s));
                        set.Add(std::move(s));
                    }
                    saved = d.CommitDatasets(&set);
                }
                EXPECT_FALSE(saved);
                ASSERT_EQ(messages.size(), 1) << messages.join(u'\n').toStdString();
                const QString told = messages.first();
                EXPECT_TRUE(told.contains(failed + QStringLiteral(" is not written yet"))) << told.toStdString();
                EXPECT_TRUE(told.contains(QStringLiteral("the next start of the program finishes it"))) << told.toStdString();
                for (int i = 0; i < k; ++i)
                    EXPECT_TRUE(told.contains(QLatin1String(order[size_t(i)].name))) << told.toStdString();
                messages.clear();
                // The staged file kept for the next start.
                QStringList kept;
                for (const QString& f : FilesIn(env->dataDir()))
                    if (f.endsWith(staging::kPart)) kept << f;
                ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
                if (lost) QFile::remove(env->dataDir() + u'/' + kept.first());

                const SweepResult next = MakeDataset().SweepUnfinishedFiles();  // the save's process is gone
                QMap<QString, QByteArray> expected{{"N", kNewN}, {"A", kNewA}, {"B", kOldB}, {"C", kNewC}};
                if (lost) {
                    if (failed == "N") expected.remove("N");
                    else expected.insert(failed, failed == "A" ? kOldA : kOldC);
                    ASSERT_EQ(next.notes.size(), 1);
                    const QString note = next.notes.first();
                    EXPECT_TRUE(note.contains(failed == "N" ? QStringLiteral("not saved: N")
                                                            : QStringLiteral("kept their old content: ") + failed))
                        << note.toStdString();
                } else {
                    EXPECT_TRUE(next.notes.isEmpty()) << next.notes.join(u'\n').toStdString();
                    EXPECT_EQ(next.finished, 1);
                }
                EXPECT_EQ(st.Listed(), expected);
                EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
            }
    messages.clear();
}

// Other failures part way, each followed by the next start.
TEST_P(CatalogueTest, APublicationThatFailsPartWayIsUndoneAndTold) {
    Staging st(*env, be());
    const FileOwner writer = GoneProcess();
    auto fresh = [&] {
        Restore(Snapshot{}, env->dataDir(), be());
        for (auto [name, type, bytes] : {std::tuple{"A", 0, kOldA}, std::tuple{"B", 12, kOldB}, std::tuple{"C", 13, kOldC}}) {
            StagedDataset s;
            Dataset d = st.Catalogue();
            ASSERT_TRUE(Staging::Stage(d, name, type, bytes, &s) && d.CommitDataset(&s)) << name;
        }
        messages.clear();
    };
    const QMap<QString, QByteArray> kOld{{"A", kOldA}, {"B", kOldB}, {"C", kOldC}};
    struct Case {
        const char* what;
        std::function<bool(MomentBackend&)> save;  // with its fault in place
        bool saved;
        const char* told;                          // a part of the one message; empty: none
        QMap<QString, QByteArray> after;           // what the study lists after the next start
    };
    auto withNew = [&](QMap<QString, QByteArray> m, const char* name, const QByteArray& b) {
        m.insert(name, b);
        return m;
    };
    // The staged file of the first dataset of the save, removed from the folder by someone.
    auto removeStaged = [&] {
        for (const QString& f : FilesIn(env->dataDir()))
            if (f.endsWith(staging::kPart)) {
                QFile::remove(env->dataDir() + u'/' + f);
                return;
            }
    };
    // N and B saved as one set while the folder's syncs fail with `error`.
    auto saveSetNB = [&](MomentBackend& b, int error) {
        FaultScope fault([&](FileStep step, const QString&) { return step == FileStep::SyncDirectory ? error : 0; });
        Dataset d = st.On(b);
        StagedSet set;
        for (auto [name, type, bytes] : {std::tuple{"N", 0, kNewN}, std::tuple{"B", 12, kNewB}}) {
            StagedDataset s;
            if (!Staging::Stage(d, name, type, bytes, &s)) return false;
            set.Add(std::move(s));
        }
        return d.CommitDatasets(&set);
    };
    const Case cases[] = {
        {"a dataset written again as another type whose commit is refused (the catalogue went away)",
         [&](MomentBackend& b) {
             b.refuseRows = [](const RowCommit&) { return true; };
             Dataset d = st.On(b);
             StagedDataset s;
             return Staging::Stage(d, "C", 9, kNewC, &s) && d.CommitDataset(&s);
         },
         false, "refused", kOld},
        {"a set whose commit is refused",
         [&](MomentBackend& b) {
             b.refuseRows = [](const RowCommit&) { return true; };
             Dataset d = st.On(b);
             StagedSet set;
             for (auto [name, type, bytes] : {std::tuple{"C", 9, kNewC}, std::tuple{"A", 0, kNewA}, std::tuple{"N", 0, kNewN}}) {
                 StagedDataset s;
                 if (!Staging::Stage(d, name, type, bytes, &s)) return false;
                 set.Add(std::move(s));
             }
             return d.CommitDatasets(&set);
         },
         false, "refused", kOld},
        {"a new dataset whose staged file was removed before the commit",
         [&](MomentBackend& b) {
             Dataset d = st.On(b);
             StagedDataset s;
             if (!Staging::Stage(d, "N", 0, kNewN, &s)) return false;
             removeStaged();
             return d.CommitDataset(&s);
         },
         false, "Dataset N is not saved: its staged file was removed", kOld},
        {"a set one of whose staged files was removed before the commit",
         [&](MomentBackend& b) {
             Dataset d = st.On(b);
             StagedSet set;
             for (auto [name, type, bytes] : {std::tuple{"N", 0, kNewN}, std::tuple{"A", 0, kNewA}}) {
                 StagedDataset s;
                 if (!Staging::Stage(d, name, type, bytes, &s)) return false;
                 set.Add(std::move(s));
             }
             removeStaged();
             return d.CommitDatasets(&set);
         },
         false, "its staged file was removed", kOld},
        {"a set whose set file was removed before the commit",
         [&](MomentBackend& b) {
             // Removed as soon as it takes its name, before the rows are stored.
             FaultScope fault([&](FileStep step, const QString& path) {
                 if (step == FileStep::SyncDirectory)
                     for (const QString& f : FilesIn(env->dataDir()))
                         if (f.endsWith(staging::kSetLive)) QFile::remove(env->dataDir() + u'/' + f);
                 Q_UNUSED(path);
                 return 0;
             });
             Dataset d = st.On(b);
             StagedSet set;
             for (auto [name, type, bytes] : {std::tuple{"N", 0, kNewN}, std::tuple{"A", 0, kNewA}}) {
                 StagedDataset s;
                 if (!Staging::Stage(d, name, type, bytes, &s)) return false;
                 set.Add(std::move(s));
             }
             return d.CommitDatasets(&set);
         },
         false, "their set file was removed from the data folder", kOld},
        {"a set whose set file was removed while its rows were committed",
         [&](MomentBackend& b) {
             // The commit is the decision: the datasets are saved, a set file is only for a kill.
             b.refuseRows = [&](const RowCommit&) {
                 for (const QString& f : FilesIn(env->dataDir()))
                     if (f.endsWith(staging::kSetLive)) QFile::remove(env->dataDir() + u'/' + f);
                 return false;
             };
             Dataset d = st.On(b);
             StagedSet set;
             for (auto [name, type, bytes] : {std::tuple{"A", 0, kNewA}, std::tuple{"N", 0, kNewN}}) {
                 StagedDataset s;
                 if (!Staging::Stage(d, name, type, bytes, &s)) return false;
                 set.Add(std::move(s));
             }
             return d.CommitDatasets(&set);
         },
         true, "", withNew(withNew(kOld, "A", kNewA), "N", kNewN)},
        {"a rename to another name whose rewrite fails",
         [&](MomentBackend& b) {
             Dataset d = st.On(b);
             const QString path = d.GetFilename(QStringLiteral("S1"), QStringLiteral("A"), 0);
             FaultScope fault([&](FileStep step, const QString& to) { return step == FileStep::Rename && to == path ? EIO : 0; });
             return d.UpdateDatasetname(QStringLiteral("S1"), QFileInfo(path).completeBaseName(), QStringLiteral("Renamed")) == 0;
         },
         false, "cannot be written", kOld},
        {"a new dataset whose own rename fails",
         [&](MomentBackend& b) {
             FaultScope fault([&](FileStep step, const QString& to) {
                 return step == FileStep::Rename && !QFileInfo(to).fileName().startsWith(u'.') ? EIO : 0;
             });
             Dataset d = st.On(b);
             StagedDataset s;
             return Staging::Stage(d, "N", 0, kNewN, &s) && d.CommitDataset(&s);
         },
         false, "cannot be written", kOld},
        {"a new dataset whose staged file cannot be written to the disk",
         [&](MomentBackend& b) {
             FaultScope fault([&](FileStep step, const QString&) { return step == FileStep::SyncFile ? EIO : 0; });
             Dataset d = st.On(b);
             StagedDataset s;
             return Staging::Stage(d, "N", 0, kNewN, &s) && d.CommitDataset(&s);
         },
         false, "Dataset N could not be written: Input/output error", kOld},
        {"a dataset written again on a folder that keeps no time, whose staged file cannot be read back",
         [&](MomentBackend& b) {
             // Only its content could tell it from A's file of the same size and time.
             Dataset d = st.On(b);
             const qint64 old = ModifiedNs(d.GetFilename(QStringLiteral("S1"), QStringLiteral("A"), 0));
             FaultScope fault([&](FileStep step, const QString& path) {
                 if (step == FileStep::Time) SetModified(path, old / 1000000000, long(old % 1000000000));
                 return step == FileStep::Read && QFileInfo(path).fileName().startsWith(u'.') ? EIO : 0;
             });
             StagedDataset s;
             return Staging::Stage(d, "A", 0, DatasetBytes("A", 0, 2, 'X'), &s) && d.CommitDataset(&s);
         },
         false, "Dataset A could not be written: Input/output error", kOld},
        {"a save whose folder does not confirm its renames",
         [&](MomentBackend& b) {
             FaultScope fault([&](FileStep step, const QString&) { return step == FileStep::SyncDirectory ? EIO : 0; });
             Dataset d = st.On(b);
             StagedDataset s;
             return Staging::Stage(d, "N", 0, kNewN, &s) && d.CommitDataset(&s);
         },
         true, "Dataset N saved, but the folder did not confirm it is on disk", withNew(kOld, "N", kNewN)},
        {"a set whose folder can be written but not opened to confirm its set file",
         [&](MomentBackend& b) { return saveSetNB(b, EACCES); },
         false, "does not confirm their set file is on disk (Permission denied)", kOld},
        {"a set whose folder cannot sync folders at all",
         [&](MomentBackend& b) { return saveSetNB(b, EINVAL); },
         true, "", withNew(withNew(kOld, "N", kNewN), "B", kNewB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        bool saved = false;
        {
            OwnerScope owner(writer);
            MomentBackend b(be());
            saved = c.save(b);
        }
        EXPECT_EQ(saved, c.saved);
        if (*c.told) {
            ASSERT_EQ(messages.size(), 1) << messages.join(u'\n').toStdString();
            EXPECT_TRUE(messages.first().contains(QLatin1String(c.told))) << messages.first().toStdString();
        } else {
            EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
        }
        messages.clear();
        MakeDataset().SweepUnfinishedFiles();  // the next start: the save's process is gone
        EXPECT_EQ(st.Listed(), c.after);
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
        // The header's name is the row's.
        for (auto it = c.after.begin(); it != c.after.end(); ++it)
            EXPECT_EQ(test::ReadFileBytes(MakeDataset().GetFilename(QStringLiteral("S1"), it.key(), 0)).mid(HDROFFSET, 1),
                      it.key().toLatin1().left(1));
    }
    messages.clear();
}

// Two saves of one new name that overlap (two windows; a result staged long before it is
// published): the second finds the first's dataset at its commit and asks as the overwrite
// question does; with the overwrite flag 1 (a protocol replay) it overwrites. Never two datasets
// of one name.
TEST_P(CatalogueTest, TwoStagesOfOneNewNameAskBeforeTheSecondIsCommitted) {
    Staging st(*env, be());
    const QByteArray first = DatasetBytes("Same", 0, 1, '1'), second = DatasetBytes("Same", 0, 2, '2'),
                     curve = DatasetBytes("Same", 12, 3, '3');
    struct Case {
        const char* what;
        int overwrite;
        bool answer;
        bool inSet;
        int type;
        bool asked;
        bool saved;
    };
    const Case cases[] = {
        {"asked, Yes", 0, true, false, 0, true, true},
        {"asked, No", 0, false, false, 0, true, false},
        {"replayed (overwrite 1)", 1, false, false, 0, false, true},
        {"in a set, asked, Yes", 0, true, true, 0, true, true},
        {"in a set, asked, No", 0, false, true, 0, true, false},
        {"of another type, replayed", 1, false, false, 12, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore(Snapshot{}, env->dataDir(), be());
        Dataset d1 = st.Catalogue(), d2 = st.Catalogue();
        StagedDataset s1, s2;
        const QByteArray secondBytes = c.type == 12 ? curve : second;
        ASSERT_TRUE(Staging::Stage(d1, "Same", 0, first, &s1, QStringLiteral("S1"), c.overwrite));
        ASSERT_TRUE(Staging::Stage(d2, "Same", c.type, secondBytes, &s2, QStringLiteral("S1"), c.overwrite));
        ASSERT_TRUE(d1.CommitDataset(&s1));
        QStringList questions;
        const MessageHandler kept = SetMessageHandler([&](const QString& text, MessageKind kind) {
            if (kind == MessageKind::Question) {
                questions << text;
                return c.answer;
            }
            messages << text;
            return true;
        });
        bool saved = false;
        if (c.inSet) {
            StagedSet set;
            set.Add(std::move(s2));
            StagedDataset other;
            ASSERT_TRUE(Staging::Stage(d2, "Other", 0, kNewN, &other, QStringLiteral("S1"), c.overwrite));
            set.Add(std::move(other));
            saved = d2.CommitDatasets(&set);
        } else {
            saved = d2.CommitDataset(&s2);
        }
        SetMessageHandler(kept);
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(questions, c.asked ? QStringList{QStringLiteral("Ok to overwrite ?")} : QStringList{});
        EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
        QStringList rows, ids;
        MakeDataset().GetDatasetList(QStringLiteral("S1"), &rows, &ids);
        EXPECT_EQ(rows.filter(QRegularExpression(QStringLiteral("^Same\t"))).size(), 1) << rows.join('|').toStdString();
        EXPECT_EQ(st.Listed().value("Same"), c.saved ? secondBytes : first);
        if (c.inSet) {
            EXPECT_EQ(st.Listed().contains("Other"), c.saved);
        }
        EXPECT_EQ(FilesIn(env->dataDir()).join(' ').toStdString(), CataloguedFiles(MakeDataset()));
        messages.clear();
    }
}

// A save that gets no Dataset ID (the local counter's last number of the day, or the server's
// answer that none is left) says so, naming the dataset, and stores nothing.
TEST_P(CatalogueTest, ASaveThatGetsNoDatasetIdSaysWhy) {
    Staging st(*env, be());
    struct NoIds : ForwardingBackend {
        using ForwardingBackend::ForwardingBackend;
        QString GetNewDatasetFilename() override { return QString(); }
        QString LastError() const override { return QStringLiteral("Dataset IDs exhausted"); }
    } none(be());
    {
        Dataset d = st.On(none);
        StagedDataset s;
        EXPECT_EQ(d.StageDataset(QStringLiteral("S1"), QStringLiteral("Lung scan"), 0, 0, &s), -2);
    }
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("Dataset Lung scan is not saved"))) << messages.first().toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("Dataset IDs exhausted"))) << messages.first().toStdString();
    messages.clear();
    if (auto* local = dynamic_cast<LocalEnv*>(env.get())) {
        // The 10 000th ID of the day is refused.
        test::WriteFileBytes(local->counter, QDate::currentDate().toString("yyyyMMdd").toLatin1() + "9999");
        Dataset d = MakeDataset();
        StagedDataset s;
        EXPECT_EQ(d.StageDataset(QStringLiteral("S1"), QStringLiteral("Renogram"), 0, 0, &s), -2);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.first().contains(QStringLiteral("Dataset Renogram is not saved"))) << messages.first().toStdString();
        EXPECT_TRUE(messages.first().contains(QStringLiteral("All dataset IDs of today have been issued")))
            << messages.first().toStdString();
    }
    EXPECT_EQ(MakeDataset().GetNbrDataset(QStringLiteral("S1")), 0);
    EXPECT_TRUE(FilesIn(env->dataDir()).isEmpty());
    messages.clear();
}

}  // namespace
}  // namespace scint::cattest
