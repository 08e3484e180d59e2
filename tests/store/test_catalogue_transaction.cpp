// Groups of catalogue statements in one transaction of the local database: the statements of
// a group share one Firebird transaction (the database's own CURRENT_TRANSACTION says so),
// another attachment sees them only once the group is committed, and a group that is rolled
// back, left without a commit or cut off by closing the database keeps nothing.
#include "catalogue_fixture.h"
#include "store/firebirddb.h"
#include "store/localbackend.h"
#include "store/statements.h"

#include <QDate>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace scint;

namespace {

const Statement kCurrentTransaction{QStringLiteral("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE"), {}};

Statement InsertStudy(const QString& id) {
    return MakeStatement(Sql::StudyInsert, {id, QStringLiteral("n"), QDate(2024, 1, 1), QString(), QString(), QString(),
                                            QVariant(), QString()});
}

class CatalogueTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        conn = cattest::FreshConnection(dir);
        ASSERT_TRUE(db.Open(conn, false)) << db.LastError().toStdString();
        ASSERT_TRUE(other.Open(conn, false)) << other.LastError().toStdString();
    }
    qlonglong Transaction(FirebirdDb& d) {
        const ResultSet rs = d.Query(kCurrentTransaction);
        EXPECT_TRUE(rs.ok) << rs.error.toStdString();
        return rs.rows.value(0).value(0).toLongLong();
    }
    // Whether a second attachment sees the study.
    bool OtherSees(const QString& id) {
        const ResultSet rs = other.Query(MakeStatement(Sql::StudyById, {id}));
        EXPECT_TRUE(rs.ok) << rs.error.toStdString();
        return !rs.rows.isEmpty();
    }

    QTemporaryDir dir;
    FirebirdConnection conn;
    FirebirdDb db;
    FirebirdDb other;
};

TEST_F(CatalogueTransactionTest, StatementsOfAGroupShareOneTransactionAndAppearTogether) {
    // Alone, every statement runs in a transaction of its own.
    const qlonglong a = Transaction(db);
    const qlonglong b = Transaction(db);
    EXPECT_NE(a, b);

    ASSERT_TRUE(db.BeginTransaction()) << db.LastError().toStdString();
    EXPECT_TRUE(db.InTransaction());
    const qlonglong first = Transaction(db);
    ASSERT_TRUE(db.Execute(InsertStudy("G1"))) << db.LastError().toStdString();
    ASSERT_TRUE(db.Execute(InsertStudy("G2"))) << db.LastError().toStdString();
    EXPECT_EQ(db.Query(MakeStatement(Sql::StudyById, {QStringLiteral("G1")})).rows.size(), 1);
    EXPECT_EQ(Transaction(db), first);
    EXPECT_FALSE(db.BeginTransaction());  // one group at a time
    EXPECT_FALSE(OtherSees("G1"));
    ASSERT_TRUE(db.CommitTransaction()) << db.LastError().toStdString();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_TRUE(OtherSees("G1"));
    EXPECT_TRUE(OtherSees("G2"));
    EXPECT_NE(Transaction(db), first);
    EXPECT_FALSE(db.CommitTransaction());  // nothing open
}

TEST_F(CatalogueTransactionTest, AGroupRolledBackLeftOrCutOffKeepsNothing) {
    ASSERT_TRUE(db.BeginTransaction());
    ASSERT_TRUE(db.Execute(InsertStudy("R1")));
    db.RollbackTransaction();
    EXPECT_FALSE(OtherSees("R1"));
    EXPECT_TRUE(db.Query(MakeStatement(Sql::StudyById, {QStringLiteral("R1")})).rows.isEmpty());

    // Through the local back end: a group left without a commit is rolled back.
    QTemporaryDir counterDir;
    LocalBackend backend;
    ASSERT_TRUE(backend.Open(conn, counterDir.filePath("scint.did"), false)) << backend.LastError().toStdString();
    {
        CatalogueTransaction group(backend);
        ASSERT_TRUE(backend.ExecStudy(InsertStudy("L1")));
    }
    EXPECT_FALSE(OtherSees("L1"));
    {
        CatalogueTransaction group(backend);
        ASSERT_TRUE(backend.ExecStudy(InsertStudy("L2")));
        ASSERT_TRUE(backend.ExecDataset(MakeStatement(
            Sql::DatasetInsert, {QStringLiteral("D2"), QStringLiteral("n"), 0, QStringLiteral("D2.sta"),
                                 QStringLiteral("L2"), QDateTime(QDate(2024, 1, 1), QTime(8, 0))})))
            << backend.LastError().toStdString();
        EXPECT_TRUE(group.Commit()) << backend.LastError().toStdString();
    }
    EXPECT_TRUE(OtherSees("L2"));
    EXPECT_EQ(other.Query(MakeStatement(Sql::DatasetById, {QStringLiteral("D2")})).rows.size(), 1);

    // Closing the database in the middle of a group keeps nothing of it.
    ASSERT_TRUE(db.BeginTransaction());
    ASSERT_TRUE(db.Execute(InsertStudy("C1")));
    db.Close();
    EXPECT_FALSE(OtherSees("C1"));
    ASSERT_TRUE(db.Open(conn, false));
    EXPECT_FALSE(db.InTransaction());
    ASSERT_TRUE(db.Execute(InsertStudy("C2")));
    EXPECT_TRUE(OtherSees("C2"));
}

TEST_F(CatalogueTransactionTest, ALocalGroupWritesOnlyOnceItChangesSomething) {
    QTemporaryDir counterDir;
    LocalBackend backend;
    ASSERT_TRUE(backend.Open(conn, counterDir.filePath("scint.did"), false)) << backend.LastError().toStdString();
    auto transaction = [&] { return backend.QueryStudy(kCurrentTransaction).rows.value(0).value(0).toLongLong(); };
    // Groups that only read share the database's read-only transaction: they start none.
    qlonglong reading = 0;
    {
        CatalogueTransaction group(backend);
        reading = transaction();
        EXPECT_TRUE(group.Commit());
    }
    {
        CatalogueTransaction group(backend);
        EXPECT_EQ(transaction(), reading);
        EXPECT_FALSE(backend.BeginTransaction());  // one group at a time
    }
    // The first change starts the group's transaction; its reads then see its own changes.
    {
        CatalogueTransaction group(backend);
        EXPECT_EQ(transaction(), reading);
        ASSERT_TRUE(backend.ExecStudy(InsertStudy("W1"))) << backend.LastError().toStdString();
        const qlonglong writing = transaction();
        EXPECT_NE(writing, reading);
        ASSERT_TRUE(backend.ExecStudy(InsertStudy("W2")));
        EXPECT_EQ(transaction(), writing);
        EXPECT_EQ(backend.QueryStudy(MakeStatement(Sql::StudyById, {QStringLiteral("W1")})).rows.size(), 1);
        EXPECT_FALSE(OtherSees("W1"));
        EXPECT_TRUE(group.Commit()) << backend.LastError().toStdString();
    }
    EXPECT_TRUE(OtherSees("W2"));
    // A later reading group sees what was committed.
    CatalogueTransaction group(backend);
    EXPECT_EQ(backend.QueryStudy(MakeStatement(Sql::StudyById, {QStringLiteral("W2")})).rows.size(), 1);
    EXPECT_EQ(transaction(), reading);
}

}  // namespace
