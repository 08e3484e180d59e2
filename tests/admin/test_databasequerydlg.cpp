// The database query dialog on the local catalogue: typed SQL fills the grid, errors are
// shown, over-long commands are refused rather than cut.
#include "../store/catalogue_fixture.h"
#include "admin/databasequerydlg.h"
#include "platform/messages.h"
#include "store/localbackend.h"
#include "store/statements.h"

#include <QDate>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace scint;

namespace {

// Each test gets a fresh catalogue in its own temporary directory with four studies, S0 to S3,
// dated 1 to 4 January 2024. Messages land in a list, so a test can count them and compare their
// text.
class DatabaseQueryDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures this fixture, so it may not stay installed longer than the fixture
        // lives. The handler it replaces is kept in old, and TearDown puts that one back.
        old = SetMessageHandler([this](const QString& t, MessageKind) {
            messages << t;
            return true;
        });
        ASSERT_TRUE(backend.Open(cattest::FreshConnection(dir), QString(), false)) << backend.LastError().toStdString();
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(backend.ExecStudy(MakeStatement(
                Sql::StudyInsert, {QStringLiteral("S%1").arg(i), QStringLiteral("Bone"), QDate(2024, 1, 1 + i),
                                   QStringLiteral("10:00"), QStringLiteral("P%1").arg(i), QStringLiteral("N"),
                                   QVariant(), QStringLiteral("F")})));
    }
    void TearDown() override { SetMessageHandler(old); }

    // Declared before backend and therefore destroyed after it: the directory outlives the object
    // that has the catalogue in it open.
    QTemporaryDir dir;
    LocalBackend backend;
    QStringList messages;
    MessageHandler old;
};

TEST_F(DatabaseQueryDlgTest, TypedQueryFillsTheGridWithEvenColumns) {
    const QString ini = dir.filePath(QStringLiteral("scint.ini"));
    {
        // The inner block destroys this dialog before the second one is built on the same ini
        // file.
        TDatabaseQueryDlg dlg(nullptr, backend, ini);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Database query"));
        EXPECT_EQ(dlg.size(), QSize(1112, 689));
        // The comparison is strict, so S0, dated exactly 2024-01-01, drops out and S1 to S3 give
        // the three rows expected below.
        dlg.DatabaseQuerySQLMemo->setPlainText(
            QStringLiteral("SELECT \"Study ID\", \"Date\", \"Patient ID\" FROM \"study\" WHERE \"Date\" > '2024-01-01' "
                           "ORDER BY \"Study ID\""));
        // The column widths checked below belong to this width: three columns of 333 take 999 of
        // the 1032 pixels.
        dlg.Grid1->resize(1032, 300);
        dlg.ExecuteQuery();
        EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
        ASSERT_EQ(dlg.Grid1->columnCount(), 3);
        ASSERT_EQ(dlg.Grid1->rowCount(), 3);
        EXPECT_EQ(dlg.Grid1->horizontalHeaderItem(0)->text(), QStringLiteral("Study ID"));
        EXPECT_EQ(dlg.Grid1->item(0, 0)->text(), QStringLiteral("S1"));
        EXPECT_EQ(dlg.Grid1->item(0, 1)->text(), QStringLiteral("2024/01/02"));  // the ini's date format
        for (int c = 0; c < 3; ++c) EXPECT_EQ(dlg.Grid1->columnWidth(c), 333);
        dlg.resize(700, 500);
    }
    // The size is kept for the next time.
    TDatabaseQueryDlg again(nullptr, backend, ini);
    EXPECT_EQ(again.size(), QSize(700, 500));
}

TEST_F(DatabaseQueryDlgTest, ErrorsAreShownAndLongCommandsRefused) {
    TDatabaseQueryDlg dlg(nullptr, backend, dir.filePath(QStringLiteral("scint.ini")));
    dlg.DatabaseQuerySQLMemo->setPlainText(QStringLiteral("SELECT nothing FROM nowhere"));
    dlg.ExecuteQuery();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_FALSE(dlg.LastResult().ok);

    messages.clear();
    // A DELETE padded past the limit would change meaning if it were cut: it is not run.
    dlg.DatabaseQuerySQLMemo->setPlainText(QStringLiteral("DELETE FROM \"study\"") + QString(8200, u' ') +
                                           QStringLiteral("WHERE \"Study ID\"='S1'"));
    dlg.ExecuteQuery();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toStdString(), "The SQL command is longer than 8191 characters");
    // The interval covers all four study dates. A count of 4 rules out both wrong outcomes: the
    // command cut before its WHERE would leave 0 studies, and the whole command would leave 3.
    const ResultSet rs = backend.QueryStudy(MakeStatement(Sql::StudyCountInterval, {QDate(2000, 1, 1), QDate(2100, 1, 1)}));
    EXPECT_EQ(rs.rows.value(0).value(0).toInt(), 4);

    // What the engine of this very process would parse for minutes, or overflow its stack
    // on, never reaches it.
    struct Case {
        QString sql;
        const char* message;
    };
    // Both commands are 6026 characters long, below the 8191 limit, so the length check cannot
    // refuse them first and each reaches the check its message names.
    const Case cases[] = {
        {QStringLiteral("SELECT ") + QString(3000, u'(') + QStringLiteral("1") + QString(3000, u')') +
             QStringLiteral(" FROM RDB$DATABASE"),
         "The SQL command nests parentheses or CASE deeper than 64 levels"},
        {QStringLiteral("SELECT 1") + QStringLiteral("+1").repeated(3000) + QStringLiteral(" FROM RDB$DATABASE"),
         "The SQL command has more than 512 operators in a row"},
    };
    for (const Case& c : cases) {
        // Without this the message of the previous case would still be counted, and the size check
        // below would fail.
        messages.clear();
        dlg.DatabaseQuerySQLMemo->setPlainText(c.sql);
        dlg.ExecuteQuery();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].toStdString(), c.message);
    }
}

}  // namespace
