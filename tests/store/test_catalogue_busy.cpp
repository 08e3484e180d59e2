// A save that finds its study or its dataset busy with another save says which, in the user's
// words: a dataset whose file another save is placing (it holds the dataset for its lease at most),
// or a study another save holds (never the catalogue's own text of a lock conflict).
#include "staging_fixture.h"

namespace scint::cattest {
namespace {

TEST_P(CatalogueTest, ABusyStudyOrDatasetIsToldInTheUsersWords) {
    Staging st(*env, be());
    struct Case {
        const char* what;
        const char* name;           // of the dataset saved
        QString question, told;     // what the save asks, and says once the user waits no longer
    };
    const Case cases[] = {
        {"another save placing the dataset's file", "A",
         QStringLiteral("Another save of dataset A is being placed at another workstation (for 10 s at most). Wait for "
                        "it? The save waits up to 1 s more, and asks again if the dataset is still busy then."),
         QStringLiteral("The datasets A are not saved: another save of dataset A is being placed at another "
                        "workstation (for 10 s at most)")},
        {"another save holding the study", "N",
         QStringLiteral("Study S1 is being saved at another workstation. Wait for it? The save waits up to 1 s more, and "
                        "asks again if the study is still busy then."),
         QStringLiteral("The datasets N are not saved: study S1 is being saved at another workstation")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDatasets(*env, st);
        FirebirdDb holder;
        if (c.name == std::string_view("A")) {
            // The other save's commit leased A to its placer.
            RowCommit lease;
            lease.lease = NewCommitId();
            lease.leaseMs = 10 * 1000;
            RowStep s;
            s.kind = RowStep::Lease;
            s.id = FileOf(st, QStringLiteral("A")).section(u'.', 0, 0);
            lease.steps << s;
            ASSERT_EQ(be().CommitRows(lease).result, RowCommitAnswer::Done);
        } else {
            ASSERT_TRUE(holder.Open(env->DatabaseConnection(), false)) << holder.LastError().toStdString();
            ASSERT_TRUE(holder.BeginWrite());
            ASSERT_TRUE(holder.Execute(MakeStatement(Sql::StudyLock, {QStringLiteral("S1")})));
        }
        QStringList questions;
        messages.clear();
        const MessageHandler kept = SetMessageHandler([&](const QString& text, MessageKind kind) {
            (kind == MessageKind::Question ? questions : messages) << text;
            return false;
        });
        Dataset d = st.Catalogue();
        d.SetBusyWait({50, 1000});
        StagedDataset s;
        ASSERT_TRUE(Staging::Stage(d, c.name, 0, DatasetBytes(c.name, 0, 4, 'x'), &s));
        EXPECT_FALSE(d.CommitDataset(&s));
        SetMessageHandler(kept);
        holder.RollbackWrite();
        EXPECT_EQ(questions, QStringList{c.question});
        EXPECT_EQ(messages, QStringList{c.told});
        EXPECT_EQ(st.Listed().value("A"), kOldA);
        EXPECT_FALSE(st.Listed().contains("N"));
        ExpireLeases();
    }
    messages.clear();
}

}  // namespace
}  // namespace scint::cattest
