// The embedded catalogue database: creation, schema, typed parameters, transactions, the
// dataset-ID generator and sharing one file between processes.
#include "catalogue_fixture.h"
#include "store/firebirddb.h"
#include "store/rowcommit.h"
#include "store/stagedfiles.h"
#include "store/statements.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include "testutil.h"

using namespace scint;

namespace {

// The tests drive one catalogue database through its calls and then check what is stored, often
// from a second process so that nothing cached here can hide a mistake. Each fixture test starts
// with a temporary folder, a connection into it and db already open on that file. Isql works on
// whatever file conn names at the time, so a test can turn it to another database by assigning
// conn. Where isql is to drop tables, the test closes its own connections first and opens again
// afterwards, as opening is what brings the schema up to date. The last two tests need no
// database: they check the table of statement texts and the reading of the connection file.
class FirebirdDbTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests may take db as open. Open
    // is told not to create, so the file must already be there when FreshConnection returns.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        conn = cattest::FreshConnection(dir);
        ASSERT_TRUE(db.Open(conn, false)) << db.LastError().toStdString();
    }

    // Runs isql-fb on the same file (a second process) with the given script.
    QString Isql(const QString& script, int* exitCode = nullptr) {
        QProcess p;
        // Error text goes into the same string as the results, so a failed script explains itself
        // in the test's message.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-u"), conn.user,
                                            QStringLiteral("-p"), conn.password, conn.database});
        // The exit code is left untouched on this path, which is why callers start theirs at -1: a
        // process that never ran cannot pass for one that returned 0.
        if (!p.waitForStarted(::scint::test::kWaitMs)) return QStringLiteral("<isql-fb not started>");
        p.write(script.toUtf8());
        // The end of input is what makes isql-fb finish; with the channel left open it would wait
        // for more statements until the time ran out.
        p.closeWriteChannel();
        p.waitForFinished(::scint::test::kWaitMs);
        if (exitCode) *exitCode = p.exitCode();
        return QString::fromUtf8(p.readAll());
    }

    // Members are destroyed in reverse order, so db goes before the folder that holds its file.
    // Keep dir declared first.
    QTemporaryDir dir;
    FirebirdConnection conn;
    FirebirdDb db;
};

TEST_F(FirebirdDbTest, NewFileHasTheWholeSchemaAsAnotherProcessSeesIt) {
    // A database created from nothing, not the template copy.
    FirebirdConnection c;
    // The subfolder "new" does not exist either: filePath only builds the name, so creating has to
    // provide the folder as well as the file.
    c.database = dir.filePath(QStringLiteral("new/cat.fdb"));
    FirebirdDb fresh;
    ASSERT_TRUE(fresh.Open(c, true)) << fresh.LastError().toStdString();
    fresh.Close();
    // Isql reads conn, so from here it looks at the new file, while db stays open on the fixture's
    // own.
    conn = c;
    int rc = -1;
    // LIST mode prints a column's name and value side by side, which is what the patterns below
    // match. Table names are compared in their exact case, as they were created quoted. TRIM takes
    // off the blanks that pad the system tables' names.
    const QString out = Isql(QStringLiteral(
        "SET LIST ON;\n"
        "SELECT COUNT(*) AS NTABLES FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN "
        "('study','dataset','studyprotocols','palette','protocol','predefROI','users');\n"
        "SELECT TRIM(S.RDB$FIELD_NAME) AS IDXFIELD FROM RDB$INDEX_SEGMENTS S JOIN RDB$INDICES I "
        "ON I.RDB$INDEX_NAME=S.RDB$INDEX_NAME WHERE I.RDB$RELATION_NAME='study' AND "
        "I.RDB$INDEX_NAME='study_date';\n"
        "SELECT COUNT(*) AS NGEN FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME='DatasetIDGenerator';\n"
        "SELECT RDB$CHARACTER_SET_NAME AS CS FROM RDB$DATABASE;\n"),
        &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    // Seven is the number of names in the IN list, so one table not created gives 6 and fails. A
    // table added to the list needs this number raised.
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("NTABLES\\s+7")))) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("IDXFIELD\\s+Date")))) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("NGEN\\s+1")))) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("CS\\s+UTF8")))) << out.toStdString();

    // Opening again adds nothing and fails nothing.
    ASSERT_TRUE(fresh.Open(c, false)) << fresh.LastError().toStdString();
    EXPECT_TRUE(fresh.EnsureSchema());
}

// A catalogue of the version before (no marks, no commit ids) gets them when it is opened; a row
// it holds, or one written as a program that knows nothing of marks writes it (the statements
// alone, another process: isql), carries no commit's mark.
TEST_F(FirebirdDbTest, ACatalogueOfTheVersionBeforeGetsTheMarksAndARowWrittenWithoutThemHasNone) {
    // No connection of this process may have the tables in use while isql drops them.
    db.Close();
    int rc = -1;
    // Firebird refuses to drop a table that another object depends on, so the trigger goes before
    // the tables. The dataset row is inserted without column names, so its six values must match
    // the table's columns in number and order; a column added to the table breaks this script.
    std::string out = Isql(QStringLiteral("DROP TRIGGER \"dataset_unmark\";\nDROP TABLE \"datasetmark\";\n"
                                          "DROP TABLE \"datasetcommit\";\nCOMMIT;\n"
                                          "INSERT INTO \"study\" (\"Study ID\",\"Study name\") VALUES ('S1','Bone');\n"
                                          "INSERT INTO \"dataset\" VALUES ('20240101A001','Old',0,'20240101A001.sta','S1',"
                                          "'1.1.2024 10:00:00');\nCOMMIT;\n"),
                           &rc)
                          .toStdString();
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(db.Open(conn, false)) << db.LastError().toStdString();
    out = Isql(QStringLiteral("SET LIST ON;\n"
                              "SELECT COUNT(*) AS NTABLES FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN "
                              "('datasetmark','datasetcommit');\n"
                              "SELECT COUNT(*) AS NTRIGGERS FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME='dataset_unmark';\n"),
               &rc)
              .toStdString();
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(QString::fromStdString(out).contains(QRegularExpression(QStringLiteral("NTABLES\\s+2")))) << out;
    EXPECT_TRUE(QString::fromStdString(out).contains(QRegularExpression(QStringLiteral("NTRIGGERS\\s+1")))) << out;
    // The query gives one row for a dataset whether it is marked or not, with a null mark in the
    // second column if it has none. A dataset not found would also come back as null, so the row
    // count is checked first to tell the two apart.
    const auto markOf = [&](const char* id) {
        const ResultSet rs = db.Query(MakeStatement(Sql::DatasetMarkById, {QLatin1String(id)}));
        EXPECT_TRUE(rs.ok && rs.rows.size() == 1) << rs.error.toStdString();
        return rs.rows.isEmpty() ? QVariant() : rs.rows.first().value(1);
    };
    EXPECT_TRUE(markOf("20240101A001").isNull()) << "a row of the version before is no commit's";
    // A commit marks the row; a rename written without a commit takes the mark.
    RowCommit c;
    c.commit = NewCommitId();
    RowStep s;
    // The step publishes the row that isql wrote, with the same ID, study, name, file and time, so
    // what the test sees change is the mark.
    s.kind = RowStep::Publish;
    s.id = QStringLiteral("20240101A001");
    s.studyId = QStringLiteral("S1");
    s.name = QStringLiteral("Old");
    s.fileName = QStringLiteral("20240101A001.sta");
    s.time = QDateTime(QDate(2024, 1, 1), QTime(10, 0));
    c.steps << s;
    ASSERT_EQ(CommitRowsOn(db, c, false).result, RowCommitAnswer::Done) << db.LastError().toStdString();
    EXPECT_EQ(markOf("20240101A001").toString(), c.commit);
    // isql knows nothing of commits, so whatever clears the mark has to act inside the database
    // and not in this program's code. db stays open meanwhile, and its next query sees the change
    // that isql committed.
    out = Isql(QStringLiteral("UPDATE \"dataset\" SET \"Dataset name\"='Renamed' WHERE \"Dataset ID\"='20240101A001';\n"
                              "COMMIT;\n"),
               &rc)
              .toStdString();
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(markOf("20240101A001").isNull()) << "a row written again without a commit is still marked";
}

// A catalogue knows itself by a random text of its own, made with it or by the first open of a
// catalogue of the version before, and kept: another process reads the one row, and opening again
// changes nothing. Two catalogues never share it.
TEST_F(FirebirdDbTest, ACatalogueKeepsOneIdentityOfItsOwn) {
    // No row, or more than one, gives an empty string, which then fails the length checks and the
    // comparisons below.
    const auto identity = [&](FirebirdDb& d) {
        const ResultSet rs = d.Query(MakeStatement(Sql::CatalogueIdentity));
        EXPECT_TRUE(rs.ok) << rs.error.toStdString();
        return rs.ok && rs.rows.size() == 1 ? rs.rows[0].value(0).toString() : QString();
    };
    const QString first = identity(db);
    EXPECT_GE(first.size(), 32) << first.toStdString();
    const QString rows = QStringLiteral("SET LIST ON;\nSELECT COUNT(*) AS NROWS, MIN(\"Catalogue ID\") AS ID FROM \"catalogue\";\n");
    db.Close();
    const QString out = Isql(rows);
    // The count and the text stand on consecutive lines and \s+ spans the line break, so one
    // pattern proves both. The identity is escaped to be matched letter for letter.
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("NROWS\\s+1\\s+ID\\s+") + QRegularExpression::escape(first))))
        << out.toStdString();
    // Both are open at the same time, so a second connection joining the first is covered as well
    // as a plain reopening.
    FirebirdDb again, beside;
    ASSERT_TRUE(again.Open(conn, false)) << again.LastError().toStdString();
    ASSERT_TRUE(beside.Open(conn, false)) << beside.LastError().toStdString();
    EXPECT_EQ(identity(again), first);
    EXPECT_EQ(identity(beside), first);
    // A second row is refused: the catalogue has one identity.
    EXPECT_FALSE(again.Execute(Statement{QStringLiteral("INSERT INTO \"catalogue\" VALUES (2, 'another')"), {}}));
    // With db closed earlier, these two are the last connections here, and the table can be
    // dropped from outside.
    again.Close();
    beside.Close();

    // A catalogue of the version before (no such table) gets one at its first open.
    int rc = -1;
    const QString dropped = Isql(QStringLiteral("DROP TABLE \"catalogue\";\nCOMMIT;\n"), &rc);
    ASSERT_EQ(rc, 0) << dropped.toStdString();
    ASSERT_TRUE(again.Open(conn, false)) << again.LastError().toStdString();
    const QString made = identity(again);
    EXPECT_GE(made.size(), 32);
    // The identity lived in the dropped table alone. A new one that differs shows it is made
    // afresh and not worked out from the file or its path, which are unchanged.
    EXPECT_NE(made, first);
    again.Close();
    EXPECT_TRUE(Isql(rows).contains(QRegularExpression(QStringLiteral("NROWS\\s+1\\s+ID\\s+") + QRegularExpression::escape(made))));

    // Another catalogue has another.
    QTemporaryDir otherDir;
    // Both files come from FreshConnection, so an identity carried over from a common starting
    // file would turn up equal here.
    FirebirdDb other;
    ASSERT_TRUE(other.Open(cattest::FreshConnection(otherDir), false)) << other.LastError().toStdString();
    EXPECT_NE(identity(other), made);
}

TEST_F(FirebirdDbTest, CreateRefusesAnExistingFileAndOpenWithoutCreateNeedsOne) {
    QString err;
    // The fixture's db already has this file, so creating must refuse and give a reason rather
    // than write over a catalogue.
    EXPECT_FALSE(FirebirdDb::CreateDatabase(conn, &err));
    EXPECT_FALSE(err.isEmpty());
    FirebirdConnection missing;
    missing.database = dir.filePath(QStringLiteral("missing.fdb"));
    FirebirdDb other;
    EXPECT_FALSE(other.Open(missing, false));
    EXPECT_FALSE(other.LastError().isEmpty());
    EXPECT_FALSE(other.LastError().contains(conn.password)) << "the password never shows in an error";
}

TEST_F(FirebirdDbTest, ValuesRoundTripTypedAndNeverAsSqlText) {
    // Single quotes would end an SQL literal and double quotes a name; %, _ and the backslash mean
    // something to LIKE; é takes two bytes in UTF-8, and the last symbol before the semicolon
    // takes four there and two units in a QString.
    const QString nasty = QStringLiteral("O'Brien \"x\" 100% _a_ \\ é 𝄞; DROP TABLE \"study\"");
    // The values go in by position, in the order of StudyColumns: the text with the quotes lands
    // in columns 1 and 5, and the empty QVariant in column 6 is stored as NULL.
    ASSERT_TRUE(db.Execute(MakeStatement(Sql::StudyInsert,
                                         {QStringLiteral("S1"), nasty, QDate(2024, 3, 5), QStringLiteral("09:30"),
                                          QStringLiteral("P'1"), nasty, QVariant(), QStringLiteral("F")})))
        << db.LastError().toStdString();
    const ResultSet rs = db.Query(MakeStatement(Sql::StudyById, {QStringLiteral("S1")}));
    ASSERT_TRUE(rs.ok) << rs.error.toStdString();
    ASSERT_EQ(rs.rows.size(), 1);
    // The checks below read the row by index, so the column order has to hold first.
    EXPECT_EQ(rs.columns, StudyColumns());
    const QVariantList& r = rs.rows[0];
    EXPECT_EQ(r[1].toString(), nasty);
    EXPECT_EQ(r[2].toDate(), QDate(2024, 3, 5));
    EXPECT_EQ(r[4].toString(), QStringLiteral("P'1"));
    EXPECT_TRUE(r[6].isNull());  // no birthday stored
    EXPECT_EQ(r[7].toString(), QStringLiteral("F"));

    // The length is given because the piece begins with a zero byte and would otherwise be taken
    // as empty. Seven bytes 200 times make 1400. The byte ff cannot occur in UTF-8, so a blob
    // passed through text on its way would come back changed.
    const QByteArray blob = QByteArray("\0\1\2'%_\xff", 7).repeated(200);
    RowChange ins;
    ins.kind = RowChange::Insert;
    ins.values = {{col::PaletteName, nasty}, {col::PaletteDate, QDateTime(QDate(2024, 1, 2), QTime(0, 0))},
                  {col::PaletteFile, QString()}, {col::PaletteMap, blob}};
    EXPECT_EQ(db.ApplyProviderChanges(kPaletteProvider, {ins}), 0) << db.LastError().toStdString();
    const ResultSet pal = db.ReadProvider(kPaletteProvider);
    ASSERT_TRUE(pal.ok);
    ASSERT_EQ(pal.rows.size(), 1);
    EXPECT_EQ(pal.rows[0][0].toString(), nasty);
    EXPECT_EQ(pal.rows[0][3].toByteArray(), blob);
}

TEST_F(FirebirdDbTest, LikePatternsMatchWildcardsOnlyLiterallyAndIgnoreCase) {
    // The values are made in near pairs. Left unescaped, "b%c" would match abXcd and ABC besides
    // ab%cd, and "_" would match all six.
    const QStringList ids = {QStringLiteral("ab%cd"), QStringLiteral("abXcd"), QStringLiteral("a_b"),
                             QStringLiteral("aXb"), QStringLiteral("q\\z"), QStringLiteral("ABC")};
    for (int i = 0; i < ids.size(); ++i)
        ASSERT_TRUE(db.Execute(MakeStatement(Sql::StudyInsert, {QStringLiteral("S%1").arg(i), QStringLiteral("n"),
                                                                QDate(2024, 1, 1), QString(), ids[i], QString(),
                                                                QVariant(), QString()})));
    // Case is tried both ways: "abc" must find the stored ABC, and "XC" the stored abXcd.
    struct Case {
        QString text;
        QStringList expect;
    } cases[] = {
        {QStringLiteral("b%c"), {QStringLiteral("ab%cd")}},
        {QStringLiteral("_"), {QStringLiteral("a_b")}},
        {QStringLiteral("\\"), {QStringLiteral("q\\z")}},
        {QStringLiteral("abc"), {QStringLiteral("ABC")}},
        {QStringLiteral("XC"), {QStringLiteral("abXcd")}},
    };
    for (const Case& c : cases) {
        const ResultSet rs = db.Query(MakeStatement(Sql::StudyListPatientId, {ContainsPattern(c.text)}));
        ASSERT_TRUE(rs.ok) << rs.error.toStdString();
        QStringList got;
        for (const QVariantList& r : rs.rows) got << r[4].toString();
        got.sort();
        EXPECT_EQ(got, c.expect) << c.text.toStdString();
        // Counting has a statement of its own, so it must agree with the list for the same
        // pattern.
        const ResultSet n = db.Query(MakeStatement(Sql::StudyCountPatientId, {ContainsPattern(c.text)}));
        ASSERT_TRUE(n.ok);
        EXPECT_EQ(n.rows[0][0].toInt(), c.expect.size());
    }
}

TEST_F(FirebirdDbTest, TransactionsAreAllOrNothing) {
    const Statement a = MakeStatement(Sql::StudyProtocolsInsert, {QStringLiteral("Bone"), QStringLiteral("p1"), {}, {}, {}, {}, {}, {}, {}, {}, {}});
    const Statement dup = a;  // the same key again fails
    // The first insert succeeds inside the transaction and the second fails on the key. The empty
    // read that follows proves the first was undone.
    EXPECT_FALSE(db.ExecuteInTransaction({a, dup}));
    ResultSet rs = db.Query(MakeStatement(Sql::StudyProtocolsByName, {QStringLiteral("Bone")}));
    EXPECT_TRUE(rs.rows.isEmpty());
    EXPECT_TRUE(db.ExecuteInTransaction({a}));
    // An update that finds no row fails when rows are required.
    const Statement none = MakeStatement(Sql::StudyDelete, {QStringLiteral("nope")});
    // Deleting no row is no error in SQL; the last argument is what turns it into a failure. The
    // deletion of Bone has run by then and is taken back, so its row is still found below.
    EXPECT_FALSE(db.ExecuteInTransaction({MakeStatement(Sql::StudyProtocolsDelete, {QStringLiteral("Bone")}), none}, true));
    rs = db.Query(MakeStatement(Sql::StudyProtocolsByName, {QStringLiteral("Bone")}));
    EXPECT_EQ(rs.rows.size(), 1);

    // Providers: one bad change (an unknown column, a missing row) keeps nothing of the batch.
    RowChange good;
    good.values = {{col::ProtocolName, QStringLiteral("P")}, {col::ProtocolText, QByteArray("x")}};
    RowChange badColumn;
    // A column name cannot be passed as a parameter. This one closes the quoted name and goes on
    // as SQL, so it has to be refused as a column the provider does not have.
    badColumn.values = {{QStringLiteral("Protocol name\" FROM x --"), QStringLiteral("Q")}};
    RowChange missing;
    missing.kind = RowChange::Delete;
    missing.key = {{col::ProtocolName, QStringLiteral("not there")}};
    // The result counts the refused changes: the unknown column and the missing row make 2. The
    // good change is not counted although it is not kept either, so 0 alone means that the batch
    // was stored.
    EXPECT_EQ(db.ApplyProviderChanges(kProtocolProvider, {good, badColumn, missing}), 2);
    EXPECT_TRUE(db.ReadProvider(kProtocolProvider).rows.isEmpty());
    EXPECT_EQ(db.ApplyProviderChanges(kProtocolProvider, {good}), 0);
    EXPECT_EQ(db.ReadProvider(kProtocolProvider).rows.size(), 1);
    // An unknown provider must not answer 0, which callers read as stored.
    EXPECT_GT(db.ApplyProviderChanges(QStringLiteral("NoSuchProvider"), {good}), 0);
}

// A lease asked for just as another's lapses: it held when the asking update ran, and had lapsed
// when the row was looked at a moment later. The row is still its commit's all along, so the lease
// is waited for and taken; read as "no longer that commit's", a placing or a clean-up would drop
// the commit's staged file as if the dataset had been saved again since.
TEST_F(FirebirdDbTest, ALeaseThatLapsesWhileItIsAskedForIsTakenNotReadAsALaterSave) {
    // A commit stores nothing into a study of no row.
    ASSERT_TRUE(db.Execute(MakeStatement(Sql::StudyInsert, {QStringLiteral("S1"), QStringLiteral("n"), QDate(2024, 1, 1),
                                                            QStringLiteral("09:00"), QStringLiteral("1"),
                                                            QStringLiteral("Doe"), QDate(1950, 1, 1), QStringLiteral("F")})))
        << db.LastError().toStdString();
    // The commit's own lease must still hold when the update runs: lengthened until it does.
    for (int leaseMs = 500, attempt = 0;; leaseMs *= 2, ++attempt) {
        // The lease doubles with each attempt: 500, 1000, 2000, 4000, 8000 and 16000 ms are tried
        // before the test gives up.
        ASSERT_LT(attempt, 6) << "the asking update never ran while the commit's lease held";
        SCOPED_TRACE(testing::Message() << "lease " << leaseMs << " ms");
        RowCommit commit;
        commit.commit = NewCommitId();
        commit.lease = commit.commit;
        commit.leaseMs = leaseMs;
        RowStep insert;
        // Twelve digits and the attempt padded to four make a 16-character ID, such as
        // 2024010100000003 for attempt 3. ID and name change each time, so a retry does not
        // collide with the row an earlier attempt stored.
        insert.id = QStringLiteral("202401010000%1").arg(attempt, 4, 10, QLatin1Char('0'));
        insert.studyId = QStringLiteral("S1");
        insert.name = QStringLiteral("N%1").arg(attempt);
        insert.fileName = insert.id + QStringLiteral(".sta");
        insert.time = QDateTime(QDate(2024, 1, 1), QTime(9, 0));
        commit.steps << insert;
        // The clock starts before the commit, so the lease begins somewhat later than the count
        // does. The 200 ms added in the observer make up for that: a lease of 500 ms is waited for
        // until 700.
        QElapsedTimer committed;
        committed.start();
        ASSERT_EQ(CommitRowsOn(db, commit, false).result, RowCommitAnswer::Done) << db.LastError().toStdString();
        // Between the asking update and its look at the row, held until the commit's lease lapsed.
        bool looked = false;
        // The observer runs inside the commit that asks for the lease and holds it up at its first
        // SELECT on the marks. It refers to locals of this round, so it must be taken off again
        // before the round ends.
        FirebirdDb::SetWriteStatementObserverForTest([&](const QString& sql) {
            if (looked || !sql.startsWith(QLatin1String("SELECT")) || !sql.contains(QLatin1String("datasetmark"))) return;
            looked = true;
            while (committed.elapsed() < leaseMs + 200) QThread::msleep(20);
        });
        RowCommit ask;
        ask.lease = NewCommitId();
        ask.leaseMs = 10000;
        RowStep lease;
        lease.kind = RowStep::Lease;
        lease.id = insert.id;
        // The lease is asked for on the condition that the row still carries the first commit's
        // mark, which is true throughout this test.
        lease.ifMark = commit.commit;
        ask.steps << lease;
        const RowCommitAnswer a = CommitRowsOn(db, ask, false);
        FirebirdDb::SetWriteStatementObserverForTest({});
        if (!looked) continue;  // the commit's lease had lapsed before the update: nothing staged
        EXPECT_EQ(a.result, RowCommitAnswer::Done) << "answered " << int(a.result) << ": " << a.error.toStdString();
        const ResultSet mark = db.QueryReadOnly(Statement{
            QStringLiteral("SELECT \"Mark\",\"Lease\" FROM \"datasetmark\" WHERE \"Dataset ID\"=?"), {insert.id}});
        ASSERT_TRUE(mark.ok && mark.rows.size() == 1) << mark.error.toStdString();
        // The two columns change independently: the mark still names the commit that stored the
        // row, while the lease now names the one that asked.
        EXPECT_EQ(staging::RightTrimmed(mark.rows[0][0]), commit.commit);
        EXPECT_EQ(staging::RightTrimmed(mark.rows[0][1]), ask.lease);
        break;
    }
}

TEST_F(FirebirdDbTest, UsersProviderNeverReturnsThePasswordColumn) {
    RowChange u;
    u.values = {{col::UserName, QStringLiteral("ann")}, {col::UserPassword, QStringLiteral("pbkdf2-sha256$x")},
                {col::UserType, 0}};
    ASSERT_EQ(db.ApplyProviderChanges(kUsersProvider, {u}), 0) << db.LastError().toStdString();
    const ResultSet rs = db.ReadProvider(kUsersProvider);
    ASSERT_TRUE(rs.ok);
    EXPECT_FALSE(rs.columns.contains(col::UserPassword));
    // The values are compared too, so the password would be noticed even under another column
    // name.
    for (const QVariant& v : rs.rows.value(0)) EXPECT_NE(v.toString(), QStringLiteral("pbkdf2-sha256$x"));
}

TEST_F(FirebirdDbTest, GeneratorIssuesDistinctIdsAcrossConnections) {
    FirebirdDb second;
    ASSERT_TRUE(second.Open(conn, false)) << second.LastError().toStdString();
    QSet<QString> seen;
    // Asking in turns would bring out repeats if each connection counted for itself. Twenty rounds
    // of two must give 40 different IDs, each with the day's eight digits in front and eight more
    // characters behind.
    for (int i = 0; i < 20; ++i) {
        const QString a = db.NewDatasetId();
        const QString b = second.NewDatasetId();
        ASSERT_EQ(a.size(), 16);
        ASSERT_EQ(b.size(), 16);
        EXPECT_TRUE(a.startsWith(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
        seen << a << b;
    }
    EXPECT_EQ(seen.size(), 40);
}

TEST_F(FirebirdDbTest, AnotherProcessSharesTheOpenFile) {
    ASSERT_TRUE(db.Execute(MakeStatement(Sql::StudyInsert, {QStringLiteral("MINE"), QStringLiteral("n"), QDate(2024, 1, 1),
                                                            QString(), QString(), QString(), QVariant(), QString()})));
    // isql-fb runs with our engine root (inherited FIREBIRD) while this process holds the file.
    int rc = -1;
    const QString out = Isql(QStringLiteral(
        "INSERT INTO \"study\" (\"Study ID\",\"Date\") VALUES ('THEIRS','2024-02-02');\nCOMMIT;\n"
        "SELECT COUNT(*) FROM \"study\";\n"), &rc);
    EXPECT_EQ(rc, 0) << out.toStdString();
    // Firebird uses these words when a second engine cannot share a file that is already open.
    EXPECT_FALSE(out.contains(QStringLiteral("engine instance"))) << out.toStdString();
    // The row is read through the connection that was open all along, so another process's commit
    // shows without reopening.
    const ResultSet rs = db.Query(MakeStatement(Sql::StudyById, {QStringLiteral("THEIRS")}));
    ASSERT_TRUE(rs.ok);
    EXPECT_EQ(rs.rows.size(), 1);
}

TEST(Statements, FixedTableIsExactAndComplete) {
    // The loop runs up to the closing enumerator, so a statement added before it is checked
    // without a change here.
    for (int i = 0; i < static_cast<int>(Sql::Count_); ++i) {
        const QString& t = StatementText(static_cast<Sql>(i));
        EXPECT_FALSE(t.isEmpty()) << i;
        EXPECT_TRUE(IsFixedStatement(t));
        // The one quoted text allowed in a statement is the escape character of a LIKE. Values
        // belong in parameters, so another literal would be a mistake.
        EXPECT_FALSE(t.contains(u'\'') && !t.contains(QStringLiteral("ESCAPE '\\'"))) << t.toStdString();
    }
    // The text must match exactly: one added blank is enough to make it a different statement.
    EXPECT_FALSE(IsFixedStatement(StatementText(Sql::StudyById) + u' '));
    EXPECT_FALSE(IsFixedStatement(QStringLiteral("SELECT * FROM \"users\"")));
    EXPECT_FALSE(IsFixedStatement(QString()));
    // The backslash is doubled along with the two wildcards, or it would itself escape the
    // character after it.
    EXPECT_EQ(EscapeLike(QStringLiteral("a%b_c\\d")), QStringLiteral("a\\%b\\_c\\\\d"));
}

TEST(LocalConnectionFile, DefaultsAndOverrides) {
    QTemporaryDir d;
    const QString file = d.filePath(QStringLiteral("SCINTconnection.ini"));
    const QByteArray oldHome = qgetenv("SCINT_HOME");
    // A variable that is unset and one that is empty both read as an empty array, so this flag is
    // needed to put the environment back as it was.
    const bool hadHome = qEnvironmentVariableIsSet("SCINT_HOME");
    qputenv("SCINT_HOME", d.path().toUtf8());
    // The file does not exist yet, so all three values are defaults, with the database placed in
    // the home folder.
    FirebirdConnection c = ReadLocalConnection(file);
    EXPECT_EQ(c.database, d.path() + QStringLiteral("/scint.fdb"));
    EXPECT_EQ(c.user, QStringLiteral("SYSDBA"));
    EXPECT_EQ(c.password, QStringLiteral("plumtrees"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The c:\scint part stands for the home folder, so c:\scint\db\cat.fdb becomes db/cat.fdb
    // below it. The lines end in CR LF, and the CR must not become part of the path or the
    // password.
    f.write("[SCINTCONNECTION]\r\nDatabase=c:\\scint\\db\\cat.fdb\r\nPassword=secret\r\n");
    f.close();
    c = ReadLocalConnection(file);
    EXPECT_EQ(c.database, d.path() + QStringLiteral("/db/cat.fdb"));
    EXPECT_EQ(c.password, QStringLiteral("secret"));
    QString err;
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // This path lies outside c:\scint and has no counterpart under the home folder, so the default
    // is used and the error text tells the caller.
    f.write("[SCINTCONNECTION]\r\nDatabase=d:\\other\\cat.fdb\r\n");
    f.close();
    c = ReadLocalConnection(file, QStringLiteral("SCINTCONNECTION"), &err);
    EXPECT_EQ(c.database, d.path() + QStringLiteral("/scint.fdb"));
    EXPECT_FALSE(err.isEmpty());
    if (hadHome)
        qputenv("SCINT_HOME", oldHome);
    else
        qunsetenv("SCINT_HOME");
}

}  // namespace
