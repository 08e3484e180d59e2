// What a start does with a data folder of files that no row of this catalogue names: nothing. A
// workstation left on its own catalogue beside a department's, a catalogue restored from last
// week, a test server pointed at the production folder: the department's files stay where they
// are, whatever their names, and the start reads no catalogue row but those of the clean-up's own
// files. The two moments that used to leave such files (a deletion, a retype) are journalled, and
// a kill at each of their steps leaves, after the next start, the dataset whole or gone.
#include "staging_fixture.h"

namespace scint::cattest {
namespace {

// A back end that counts the dataset queries of a start.
class CountingBackend : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    ResultSet QueryDataset(const Statement& st) override {
        ++queries;
        return inner_.QueryDataset(st);
    }
    int queries = 0;
};

TEST_P(CatalogueTest, AStartMovesNoFileThatNoRowNames) {
    Staging st(*env, be());
    const QString dir = env->dataDir();
    // The department's files: datasets of this catalogue and of others, names of other forms.
    const QStringList department = {"20240101B001.sta", "20240101B002.cur", "20240101B003.rep", "abc.dyn",
                                    "dotdot_x.dyn",     "20261215999X.dyn", "2026121599991.dyn", "scint.ini",
                                    "notes.txt",        "20240101B001sta",  "a.b.sta"};
    struct Case {
        const char* what;
        QStringList named;  // the files this catalogue names
    };
    const Case cases[] = {{"a catalogue naming all of them", department.mid(0, 7)},
                          {"a catalogue naming some of them", department.mid(0, 2)},
                          {"a catalogue naming none of them", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restore(Snapshot{}, dir, be());
        for (const QString& f : department) {
            test::WriteFileBytes(dir + u'/' + f, f.toUtf8());
            MakeOld(dir + u'/' + f);
        }
        for (const QString& f : c.named) {
            const QString id = f.section(u'.', 0, 0);
            ASSERT_TRUE(be().ExecDataset(MakeStatement(
                Sql::DatasetInsert, {id, id, 0, f, QStringLiteral("S1"), QDateTime(QDate(2024, 1, 1), QTime(9, 0))})));
        }
        CountingBackend counting(be());
        const SweepResult r = st.On(counting).SweepUnfinishedFiles();
        EXPECT_EQ(counting.queries, 0) << "a start read the catalogue for files that are not its own";
        EXPECT_EQ(r.LogText(), QString()) << r.LogText().toStdString();
        QStringList expected = department;
        expected.sort();
        EXPECT_EQ(FilesIn(dir).join(' ').toStdString(), expected.join(' ').toStdString());
        for (const QString& f : department) EXPECT_EQ(test::ReadFileBytes(dir + u'/' + f), f.toUtf8()) << f.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir + "/lost+found"));
    }
    // An earlier version's lost+found folder is left as it is.
    QDir().mkpath(dir + "/lost+found");
    test::WriteFileBytes(dir + "/lost+found/20240101B009.sta", "kept");
    MakeDataset().SweepUnfinishedFiles();
    EXPECT_EQ(test::ReadFileBytes(dir + "/lost+found/20240101B009.sta"), "kept");
}

// A deletion and a retype killed after each of their steps: after the next start the dataset is
// listed whole (old or new) or, for the deletion, gone with its file; no file is left that no row
// names, and the other datasets are untouched.
TEST_P(CatalogueTest, ADeletionOrARetypeKilledAtAnyStepLeavesNoUnnamedFile) {
    Staging st(*env, be());
    const QString dir = env->dataDir();
    const QByteArray oldA = DatasetBytes("A", 0, 2, 'a'), oldC = DatasetBytes("C", 13, 0, 'c'),
                     newC = DatasetBytes("C", 9, 1, 'C');
    const FileOwner killed = GoneProcess();
    struct Step {
        const char* what;
        std::function<bool(Dataset&)> run;
        QByteArray after;  // C once the step is through; empty: gone
    };
    const Step steps[] = {
        {"a deletion",
         [](Dataset& d) {
             return !d.GetFilename(QStringLiteral("S1"), QStringLiteral("C"), 0).isEmpty() &&
                    d.DeleteDataset(QFileInfo(d.GetFilename(QStringLiteral("S1"), QStringLiteral("C"), 0)).completeBaseName());
         },
         QByteArray()},
        {"a retype",
         [&](Dataset& d) {
             StagedDataset s;
             return Staging::Stage(d, "C", 9, newC, &s) && d.CommitDataset(&s);
         },
         newC},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Restore(Snapshot{}, dir, be());
        for (auto [name, type, bytes] : {std::tuple{"A", 0, oldA}, std::tuple{"C", 13, oldC}}) {
            StagedDataset s;
            Dataset d = MakeDataset();
            ASSERT_TRUE(Staging::Stage(d, name, type, bytes, &s) && d.CommitDataset(&s)) << name;
        }
        // Files of the department this catalogue does not name.
        test::WriteFileBytes(dir + "/20240101B001.sta", "another catalogue's");
        MakeOld(dir + "/20240101B001.sta");
        const Snapshot before = Take(dir, st.Reader());
        Moments moments = st.Aim(-1);
        g_moments = &moments;
        {
            MomentBackend b(be());
            Dataset d = st.On(b);
            ASSERT_TRUE(step.run(d)) << messages.join(u'\n').toStdString();
        }
        g_moments = nullptr;
        ASSERT_GE(moments.count, 2);
        for (int at = 1; at <= moments.count; ++at) {
            SCOPED_TRACE(testing::Message() << "killed after step " << at << " of " << moments.count);
            Restore(before, dir, be());
            Moments aimed = st.Aim(at);
            g_moments = &aimed;
            {
                OwnerScope writer(killed);
                MomentBackend b(be());
                Dataset d = st.On(b);
                step.run(d);
            }
            g_moments = nullptr;
            ASSERT_TRUE(aimed.snapshot.has_value());
            Restore(*aimed.snapshot, dir, be());
            MakeDataset().SweepUnfinishedFiles();
            const QMap<QString, QByteArray> listed = st.Listed();
            EXPECT_EQ(listed.value("A"), oldA);
            const QByteArray c = listed.value("C", QByteArray());
            EXPECT_TRUE(c == oldC || c == step.after) << "C is listed with " << c.size() << " bytes";
            QStringList expected = QString::fromStdString(CataloguedFiles(MakeDataset())).split(u' ', Qt::SkipEmptyParts);
            expected << "20240101B001.sta";
            expected.sort();
            EXPECT_EQ(FilesIn(dir).join(' ').toStdString(), expected.join(' ').toStdString());
            EXPECT_EQ(test::ReadFileBytes(dir + "/20240101B001.sta"), "another catalogue's");
        }
    }
    messages.clear();
}

}  // namespace
}  // namespace scint::cattest
