// The dataset lists a replayed protocol names, read from the running level of the replay.
#include "platform/messages.h"
#include "protocol/datafilelist.h"
#include "protocol/protocolstate.h"
#include "store/backend.h"
#include "store/dataset.h"

#include <gtest/gtest.h>

namespace scint {
namespace {

// A dataset table in memory: rows of (ID, name, type, file name, study).
class TableBackend : public Backend {
public:
    QList<QVariantList> rows;
    bool IsLocal() const override { return true; }
    ResultSet QueryStudy(const Statement&) override { return {}; }
    // The statement is not parsed. The text COUNT( and the number of bound values choose the
    // answer: two values are study and name, one is a study or an ID, and with none, or more than
    // two, every row comes back.
    ResultSet QueryDataset(const Statement& st) override {
        ResultSet rs;
        if (st.sql.contains(QLatin1String("COUNT("))) {
            // Per type when grouped, else one total.
            QMap<int, int> perType;
            int total = 0;
            for (const QVariantList& r : rows)
                if (r[4] == st.params.value(0)) ++perType[r[2].toInt()], ++total;
            // With the two rows of the fixture and study S1, the grouped form answers (1, 1) and
            // (10, 1), the plain form a single row holding 2.
            if (!st.sql.contains(QLatin1String("GROUP BY"))) {
                rs.rows.append(QVariantList{total});
            } else {
                for (auto it = perType.begin(); it != perType.end(); ++it) rs.rows.append(QVariantList{it.key(), it.value()});
            }
            return rs;
        }
        for (const QVariantList& r : rows) {
            // One bound value is tried against both the study and the ID column. That is
            // unambiguous only while no ID in the rows equals a study name.
            const bool match = st.params.size() == 2 ? (r[4] == st.params[0] && r[1] == st.params[1])
                               : st.params.size() == 1 ? (r[4] == st.params[0] || r[0] == st.params[0])
                                                       : true;
            if (match) rs.rows.append(r);
        }
        return rs;
    }
    bool ExecStudy(const Statement&) override { return true; }
    bool ExecDataset(const Statement&) override { return true; }
    QString GetNewDatasetFilename() override { return {}; }
    int UsePassword() override { return 0; }
    QString EchoString(const QString& t) override { return t; }
    ResultSet GetProvider(const QString&) override { return {}; }
    int ApplyUpdates(const QString&, const QList<RowChange>&) override { return 0; }
    QString LastError() const override { return {}; }
};

class DataFileListTest : public ::testing::Test {
protected:
    // Tests also call this halfway through to start over after a failed read, so it has to set
    // every field that a read changes. Captured messages are not among them and need their own
    // Clear.
    void SetUp() override {
        ResetProtocolState();
        backend.rows = {{"ID1", "Renogram", 1, "ID1.dyn", "S1"}, {"ID2", "Left kidney", 10, "ID2.roi", "S1"}};
        ProtocolState& s = protocolstate();
        s.protocol = 1;
        s.protindex = 1;
        // Level 1 is filled and selected by protindex. Reading starts at index 1, just after the
        // step line, so the names are at 1 and 2, the dash at 3 and the next step at 4.
        s.protocoltext[1] = {"1100;Curves", "Renogram", "Left kidney", "-", "1200;Next"};
        s.curprotocolline = 1;
    }
    void TearDown() override { ResetProtocolState(); }
    Dataset Catalogue(QList<int> types = {}) {
        Dataset d(backend, std::move(types));
        d.SetDataDir(QStringLiteral("/data"));
        return d;
    }
    TableBackend backend;
    MessageCapture messages;
};

TEST_F(DataFileListTest, ReadsTheRunningLevelUpToTheDash) {
    Dataset d = Catalogue();
    QStringList paths;
    ASSERT_TRUE(GetDataFileNameList(d, QStringLiteral("S1"), &paths));
    EXPECT_EQ(paths, (QStringList{"/data/ID1.dyn", "/data/ID2.roi"}));
    // Two names and the dash were consumed, 1 + 3 = 4, which leaves the replay on "1200;Next".
    EXPECT_EQ(protocolstate().curprotocolline, 4);
    EXPECT_EQ(protocolstate().protocol, 1);
    EXPECT_TRUE(messages.Messages().isEmpty());

    // The appending form keeps what the caller had.
    protocolstate().curprotocolline = 1;
    QStringList more = {"/earlier"};
    ASSERT_TRUE(GetDataFileNameList2(d, QStringLiteral("S1"), &more));
    EXPECT_EQ(more.size(), 3);
}

TEST_F(DataFileListTest, FailuresSayWhyAndStopTheReplay) {
    // The rows have types 1 and 10, so a catalogue limited to type 12 has nothing to offer.
    Dataset curves = Catalogue({12});
    QStringList paths;
    EXPECT_FALSE(GetDataFileNameList(curves, QStringLiteral("S1"), &paths));
    EXPECT_EQ(messages.Messages(), QStringList{"No datasets of this type"});
    EXPECT_EQ(protocolstate().protocol, 0);

    // The failure above set protocol to 0, which would leave no replay to read from.
    SetUp();
    messages.Clear();
    protocolstate().protocoltext[1][2] = QStringLiteral("Right kidney");
    Dataset d = Catalogue();
    EXPECT_FALSE(GetDataFileNameList(d, QStringLiteral("S1"), &paths));
    EXPECT_EQ(messages.Messages(), QStringList{"Dataset Right kidney does not exist!"});
    EXPECT_EQ(protocolstate().protocol, 0);
    EXPECT_EQ(protocolstate().curprotocolline, 3);

    // A list that is only "-": no paths and no message.
    SetUp();
    messages.Clear();
    protocolstate().curprotocolline = 3;
    EXPECT_FALSE(GetDataFileNameList(d, QStringLiteral("S1"), &paths));
    EXPECT_TRUE(messages.Messages().isEmpty());
    EXPECT_EQ(protocolstate().curprotocolline, 4);
}

}  // namespace
}  // namespace scint
