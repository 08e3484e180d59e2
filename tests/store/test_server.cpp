// scint-server as the workstation meets it: the real executable, started on a free loopback
// port with a fresh database, reached through ServerBackend and through raw HTTP.
#include "server_fixture.h"

#include "store/statements.h"
#include "store/user.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>
#include "testutil.h"

namespace scint::test {
namespace {

// The fields are name, password, user type and full name. Type 0 carries administrator rights in
// these tests and type 1 is a default user, so a change from 1 to 0 counts as raising a user.
const ServerUser kAdmin{QStringLiteral("chief"), QStringLiteral("Chief pass 1"), 0,
                        QStringLiteral("Dr. Chief")};
const ServerUser kNurse{QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"), 1,
                        QStringLiteral("Nurse Nora")};

// Gives the text as it would stand inside a JSON string, without the quotes. The one-element array
// turns a"b into ["a\"b"], which is 8 bytes; cutting two from the front and two from the back
// leaves the 4 bytes a\"b.
QByteArray JsonEscaped(const QString& s) {
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return a.mid(2, a.size() - 4);
}

// The database itself, read by Firebird's own isql (the server must be stopped).
QStringList IsqlLines(const QString& db, const QString& sql) {
    // The helper returns no error of its own: if isql does not start or does not finish in time,
    // lines are simply missing. Callers therefore compare the number of lines, or the whole list,
    // with what they expect.
    QProcess p;
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                        QStringLiteral("-password"), QStringLiteral("plumtrees"), db});
    // With headings off, the output holds values and no column titles. The semicolon is added
    // here, so the statement is passed without one.
    p.write(("SET HEADING OFF;\n" + sql + ";\nQUIT;\n").toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(::scint::test::kWaitMs);
    QStringList lines;
    for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // Blank lines go and padding is trimmed, so a one-column query gives one entry per row. A
        // row whose value is blank would not show up at all.
        if (!l.trimmed().isEmpty()) lines << l.trimmed();
    }
    return lines;
}

// ---- the executable itself ----

TEST(ScintServerCommandLine, StartsAndAnswersEchoString) {
    ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    // The body is plain text, not JSON; the reply wraps it in an array under "result".
    const Raw echo = RawPost(server.Port(), Method("EchoString"), "Scint");
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(echo.body, QByteArray(R"({"result":["Scint"]})"));
    EXPECT_EQ(server.Client().UsePassword(), 0);
    // An unknown method must give 404, which keeps it apart from a refusal (401 or 403) in the
    // tests below.
    EXPECT_EQ(RawPost(server.Port(), Method("NoSuchMethod"), "").status, 404);
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
}

TEST(ScintServerCommandLine, AddUserReadsThePasswordFromStandardInput) {
    // The process object is used here only for its database path; Start comes further down.
    // adduser and isql thus work on the database while no server is running on it.
    ScintServerProcess server;
    const QString db = server.DatabasePath();
    const QStringList add{QStringLiteral("adduser"), QStringLiteral("tech"), QStringLiteral("--type"),
                          QStringLiteral("1"), QStringLiteral("--db"), db};
    // Refused: a password on the command line, too short a password, no password at all.
    EXPECT_NE(RunScintServer(add + QStringList{QStringLiteral("--password"), QStringLiteral("xyzw1234")},
                             "xyzw1234\n").exitCode, 0);
    // Three characters are too few. The next call sends no input at all, which must fail as well
    // instead of storing an empty password.
    EXPECT_NE(RunScintServer(add, "abc\n").exitCode, 0);
    EXPECT_NE(RunScintServer(add, "").exitCode, 0);

    const ProcessResult made = RunScintServer(add, "first pw 1\n");
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_FALSE(made.out.contains("first pw 1"));
    // Running it again resets the password.
    ASSERT_EQ(RunScintServer(add, "second pw 2\r\n").exitCode, 0);

    // The count of one row shows that the second adduser run changed the existing user and did not
    // insert another. The two checks after it show that the password is stored as a hash and not
    // as typed.
    const QStringList stored = IsqlLines(db, QStringLiteral("SELECT \"Password\" FROM \"users\" WHERE \"User name\"='tech'"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].startsWith(QLatin1String("pbkdf2-sha256$"))) << stored[0].toStdString();
    EXPECT_FALSE(stored[0].contains(QLatin1String("second pw 2")));

    ServerStartOptions options;
    options.usePassword = true;
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
    auto client = server.NewClient();
    // The first password must be dead after the reset. The login after it also proves that the
    // whole "\r\n" was taken off the input line: with the CR left in, the stored password would
    // not match the one typed here.
    EXPECT_FALSE(client->Login(QStringLiteral("tech"), QStringLiteral("first pw 1")));
    ServerLogin info;
    ASSERT_TRUE(client->Login(QStringLiteral("tech"), QStringLiteral("second pw 2"), &info));
    EXPECT_EQ(info.usertype, 1);
    // The made-up tokens used in other tests have these same 32 characters, so they are not
    // refused merely for their length.
    EXPECT_EQ(info.token.size(), 32);
}

// ---- logins on ----

class LoginsOn : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests may use nurse without
    // checking for null. The nurse logs in on a client of her own, which leaves the token of the
    // shared client alone.
    void SetUp() override {
        ServerStartOptions options;
        options.usePassword = true;
        options.users = {kAdmin, kNurse};
        QString error;
        ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
        nurse = server.NewClient();
        ASSERT_TRUE(nurse->Login(kNurse.name, kNurse.password));
    }
    // The server object's shared client. SetUp does not log it in, yet the tests count on it
    // having administrator rights once Start has returned with kAdmin among the users.
    ServerBackend& admin() { return server.Client(); }

    // Declared before nurse on purpose or not, the order matters: members are destroyed in
    // reverse, so the nurse's client is gone before the server object is.
    ScintServerProcess server;
    std::unique_ptr<ServerBackend> nurse;
};

TEST_F(LoginsOn, EveryCallButTheOpenOnesNeedsAToken) {
    const int port = server.Port();
    EXPECT_EQ(RawPost(port, Method("UsePassword"), "0").body, QByteArray(R"({"result":["1"]})"));
    EXPECT_EQ(RawPost(port, Method("EchoString"), "x").status, 200);

    // A well-formed statement with both its dates, so that a 401 below comes from the token and
    // cannot be a complaint about the body.
    const QByteArray st = StatementBody(MakeStatement(Sql::StudyCountInterval, {QDate(2000, 1, 1), QDate(2030, 1, 1)}));
    const QString forged = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Three ways to lack a session: no token, one of the right length that was never issued, and
    // one of the wrong shape. All must get the same 401.
    for (const QString& token : {QString(), forged, QStringLiteral("not-a-token")}) {
        SCOPED_TRACE(token.toStdString());
        for (const char* m : {"SetStudySQL", "ExecStudySQL", "SetDatasetSQL", "ExecDatasetSQL"})
            EXPECT_EQ(RawPost(port, Method(m), st, token).status, 401) << m;
        for (const char* m : {"GetNewDatasetFilename", "OpenSession", "Logout"})
            EXPECT_EQ(RawPost(port, Method(m), "", token).status, 401) << m;
        for (const char* p : {"StudyProvider", "DatasetProvider", "UsersProvider", "PaletteDatasetProvider"})
            EXPECT_EQ(RawGet(port, std::string("/datasnap/provider/") + p, token).status, 401) << p;
        // Writing has a route of its own under the provider, so it is checked apart from the
        // reads. The empty change list means that nothing would be altered even if the call were
        // accepted.
        EXPECT_EQ(RawPost(port, "/datasnap/provider/UsersProvider/applyupdates", R"({"changes":[]})", token).status, 401);
    }

    // Through the client: nothing works before the login.
    auto client = server.NewClient();
    // The client reports a refusal as an empty name; the reason has to be read from LastStatus
    // before the next call replaces it.
    EXPECT_TRUE(client->GetNewDatasetFilename().isEmpty());
    EXPECT_EQ(client->LastStatus(), 401);
    EXPECT_FALSE(client->QueryStudy(MakeStatement(Sql::StudyCountInterval, {QDate(2000, 1, 1), QDate(2030, 1, 1)})).ok);
    EXPECT_EQ(client->LastStatus(), 401);
    // ...and after Logout the token is dead.
    ASSERT_FALSE(nurse->GetNewDatasetFilename().isEmpty());
    // The token is copied before Logout and then sent by a raw request, so the result depends on
    // the server's session and not on what the client still remembers.
    const QString old = nurse->Token();
    nurse->Logout();
    EXPECT_EQ(RawPost(port, Method("GetNewDatasetFilename"), "", old).status, 401);
}

TEST_F(LoginsOn, WrongPasswordAndUnknownUserGetTheSameAnswer) {
    const int port = server.Port();
    // Each request differs from a good login in one point: the last digit of the password, the
    // user name, or the case of its first letter. The third one shows that user names are
    // case-sensitive.
    const Raw wrongPassword = RawPost(port, Method("Login"), R"({"name":"nurse","password":"nurse-pw-23"})");
    const Raw unknownUser = RawPost(port, Method("Login"), R"({"name":"nobody","password":"nurse-pw-22"})");
    const Raw caseOfName = RawPost(port, Method("Login"), R"({"name":"Nurse","password":"nurse-pw-22"})");
    EXPECT_EQ(wrongPassword.status, 401);
    EXPECT_EQ(unknownUser.status, 401);
    EXPECT_EQ(caseOfName.status, 401);
    // Comparing the whole bodies, not just the status, makes sure that a caller cannot tell from
    // the answer whether a user name exists.
    EXPECT_EQ(wrongPassword.body, unknownUser.body);
    EXPECT_EQ(wrongPassword.body, caseOfName.body);
    // A request without the password field is malformed and gets 400; 401 is kept for complete
    // credentials that do not match.
    EXPECT_EQ(RawPost(port, Method("Login"), R"({"name":"nurse"})").status, 400);

    // Two clients, so that each LastError belongs to one attempt and the client's own wording is
    // compared too, not only the server's.
    auto a = server.NewClient();
    auto b = server.NewClient();
    EXPECT_FALSE(a->Login(kNurse.name, QStringLiteral("wrong")));
    EXPECT_FALSE(b->Login(QStringLiteral("ghost"), kNurse.password));
    EXPECT_EQ(a->LastError(), b->LastError());
    EXPECT_TRUE(a->Token().isEmpty());
}

TEST_F(LoginsOn, FreeSqlOnlyForAdministrators) {
    // The change would empty the users table if it ran, which makes the row count at the end of
    // the test a real check. The fixed statement is one the client builds from its own list, and
    // it must work for everyone.
    const Statement freeQuery{QStringLiteral("SELECT COUNT(*) FROM \"users\""), {}};
    const Statement freeChange{QStringLiteral("DELETE FROM \"users\""), {}};
    const Statement fixed = MakeStatement(Sql::StudyCountInterval, {QDate(2000, 1, 1), QDate(2030, 1, 1)});

    const ResultSet refused = nurse->QueryStudy(freeQuery);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(nurse->LastStatus(), 403);
    EXPECT_FALSE(nurse->ExecStudy(freeChange));
    EXPECT_EQ(nurse->LastStatus(), 403);
    EXPECT_FALSE(nurse->ExecDataset(freeChange));
    EXPECT_FALSE(nurse->QueryDataset(freeQuery).ok);

    // The same call that was refused above succeeds with a fixed statement, so the 403 came from
    // the SQL text and not from the nurse's session. The count is 0 because the database is new
    // and holds no study.
    const ResultSet fixedRows = nurse->QueryStudy(fixed);
    ASSERT_TRUE(fixedRows.ok) << fixedRows.error.toStdString();
    ASSERT_EQ(fixedRows.rows.size(), 1);
    EXPECT_EQ(fixedRows.rows[0][0].toInt(), 0);

    const ResultSet adminRows = admin().QueryStudy(Statement{QStringLiteral("SELECT COUNT(*) FROM \"study\""), {}});
    ASSERT_TRUE(adminRows.ok) << adminRows.error.toStdString();
    EXPECT_EQ(admin().GetProvider(kUsersProvider).rows.size(), 2) << "the nurse's DELETE must not have run";
}

TEST_F(LoginsOn, UsersProviderWritesForAdminsAndOwnPasswordOnly) {
    // The provider has no password column.
    const ResultSet users = nurse->GetProvider(kUsersProvider);
    ASSERT_TRUE(users.ok);
    EXPECT_FALSE(users.columns.contains(col::UserPassword));
    EXPECT_EQ(users.rows.size(), 2);

    // A default user cannot create, delete, or change anyone else.
    {
        // CreateUser, GetUser and UpdateUser return 1 for success and 0 for failure, while
        // DeleteUser returns a bool. Reading the administrator's row is allowed to the nurse; only
        // the update that follows is refused.
        User u(*nurse);
        u.password = QStringLiteral("tech-pw-1");
        u.type = 0;
        EXPECT_EQ(u.CreateUser(QStringLiteral("tech")), 0);
        EXPECT_EQ(nurse->LastStatus(), 403);
        EXPECT_FALSE(u.DeleteUser(kAdmin.name));
        ASSERT_EQ(u.GetUser(kAdmin.name), 1);
        u.password = QStringLiteral("hijacked");
        EXPECT_EQ(u.UpdateUser(kAdmin.name), 0);
    }
    // Nor raise the own type, nor rename the own row.
    {
        // The row is loaded first, so the type is the only thing that differs from what is stored.
        User u(*nurse);
        ASSERT_EQ(u.GetUser(kNurse.name), 1);
        u.type = 0;
        EXPECT_EQ(u.UpdateUser(kNurse.name), 0);
        // The type is put back before the rename, so the new name is the only reason left for a
        // refusal. Without this line the second check could pass because of the first one's
        // change.
        u.type = 1;
        EXPECT_EQ(u.UpdateUser(QStringLiteral("nurse2")), 0);
    }
    // The administrator creates a user; the row keeps what was set, the password is not shown.
    {
        User u(admin());
        EXPECT_EQ(u.GetUser(QStringLiteral("tech")), 0);
        u.password = QStringLiteral("tech-pw-1");
        u.fullname = QStringLiteral("Tom Tech");
        u.comment = QStringLiteral("night shift");
        u.type = 1;
        ASSERT_EQ(u.CreateUser(QStringLiteral("tech")), 1) << u.LastError().toStdString();
        EXPECT_EQ(u.CreateUser(QStringLiteral("tech")), 0) << "a user that exists is not created again";
        // A second User object reads the row back from the server; checking u would only show the
        // values that were set on it above.
        User v(admin());
        ASSERT_EQ(v.GetUser(QStringLiteral("tech")), 1);
        EXPECT_TRUE(v.password.isEmpty());
        EXPECT_EQ(v.fullname, QStringLiteral("Tom Tech"));
        EXPECT_EQ(v.comment, QStringLiteral("night shift"));
        EXPECT_EQ(v.type, 1);
        EXPECT_TRUE(v.date.isValid());
        // Three users: the two from the fixture and the one just created. The blocks share one
        // database, and the later ones need this user to exist.
        EXPECT_EQ(v.GetNbrUsers(), 3);
    }
    // A user changes the own password: type, full name and comment stay (also a comment the
    // administrator wrote with trailing blanks, which the client reads trimmed).
    {
        User a(admin());
        ASSERT_EQ(a.GetUser(kNurse.name), 1);
        // The nurse's client reads this comment as "ward 3" and so does not hold the stored text
        // exactly. Her password change must still go through, and must not be taken for an attempt
        // to edit the comment.
        a.comment = QStringLiteral("ward 3  ");
        ASSERT_EQ(a.UpdateUser(kNurse.name), 1);
        User u(*nurse);
        ASSERT_EQ(u.GetUser(kNurse.name), 1);
        u.password = QStringLiteral("new nurse pw");
        ASSERT_EQ(u.UpdateUser(kNurse.name), 1) << u.LastError().toStdString();
        // A new client is needed because the nurse's open session says nothing about which
        // password is now stored. The old password must fail and the new one must work.
        auto fresh = server.NewClient();
        EXPECT_FALSE(fresh->Login(kNurse.name, kNurse.password));
        ServerLogin info;
        ASSERT_TRUE(fresh->Login(kNurse.name, QStringLiteral("new nurse pw"), &info));
        EXPECT_EQ(info.usertype, 1);
        EXPECT_EQ(info.fullname, kNurse.fullname);
        User check(admin());
        ASSERT_EQ(check.GetUser(kNurse.name), 1);
        EXPECT_EQ(check.type, 1);
        EXPECT_EQ(check.fullname, kNurse.fullname);
        EXPECT_EQ(check.comment, QStringLiteral("ward 3"));
    }
    // Too short a password is refused by the server too.
    {
        // That the refused update left the old password in place is shown by the next block, which
        // logs this user in with the password set at creation.
        User u(admin());
        ASSERT_EQ(u.GetUser(QStringLiteral("tech")), 1);
        u.password = QStringLiteral("abc");
        EXPECT_EQ(u.UpdateUser(QStringLiteral("tech")), 0);
    }
    // The administrator deletes; the deleted user's session ends.
    {
        // The session is opened before the deletion. Afterwards its token must give 401 at the
        // very next call, so deleting a user also has to end the sessions that user still holds.
        auto tech = server.NewClient();
        ASSERT_TRUE(tech->Login(QStringLiteral("tech"), QStringLiteral("tech-pw-1")));
        User u(admin());
        EXPECT_FALSE(u.DeleteUser(QStringLiteral("nobody")));
        EXPECT_TRUE(u.DeleteUser(QStringLiteral("tech")));
        EXPECT_EQ(u.GetUser(QStringLiteral("tech")), 0);
        EXPECT_TRUE(tech->GetNewDatasetFilename().isEmpty());
        EXPECT_EQ(tech->LastStatus(), 401);
    }
}

TEST_F(LoginsOn, AutoLoginOnlyWhenTheServerAllowsIt) {
    auto client = server.NewClient();
    // The user exists, so the 403 comes from the server's setting and not from the name. On the
    // permissive server below, an unknown name gets 401 instead.
    EXPECT_FALSE(client->AutoLogin(kNurse.name));
    EXPECT_EQ(client->LastStatus(), 403);
    EXPECT_TRUE(client->Token().isEmpty());

    ScintServerProcess permissive;
    ServerStartOptions options;
    options.usePassword = true;
    options.allowAutologin = true;
    options.users = {kNurse};
    QString error;
    ASSERT_TRUE(permissive.Start(options, &error)) << error.toStdString();
    auto c = permissive.NewClient();
    EXPECT_FALSE(c->AutoLogin(QStringLiteral("ghost")));
    EXPECT_EQ(c->LastStatus(), 401);
    ServerLogin info;
    // No password is sent, yet the session carries the stored type and full name, and its token
    // works for an ordinary call.
    ASSERT_TRUE(c->AutoLogin(kNurse.name, &info));
    EXPECT_EQ(info.usertype, 1);
    EXPECT_EQ(info.fullname, kNurse.fullname);
    EXPECT_FALSE(c->GetNewDatasetFilename().isEmpty());
}

// Every reply of a session that logs in, fails to log in, changes passwords and reads the
// users is scanned for the passwords and for the hashes the database really holds.
TEST(ScintServerSecrets, NoReplyCarriesAPasswordOrAHash) {
    ScintServerProcess server;
    ServerStartOptions options;
    options.usePassword = true;
    options.allowAutologin = true;
    options.users = {kAdmin, kNurse};
    QString error;
    ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();

    QList<QByteArray> replies;
    std::mutex m;
    // Both clients report into one list, and the lock keeps it whole should their replies arrive
    // on different threads. The list and the mutex are captured by reference, so they must exist
    // for as long as the clients make calls.
    auto observe = [&](ServerBackend& b) {
        b.SetReplyObserver([&](int, const QByteArray& body) {
            std::lock_guard lock(m);
            replies << body;
        });
    };
    observe(server.Client());
    auto nurse = server.NewClient();
    observe(*nurse);
    const QString newPassword = QStringLiteral("changed pw 9");
    // The failing logins use real passwords, the administrator's and the nurse's, so an error
    // reply that repeated its input would be caught by the scan at the end.
    EXPECT_FALSE(nurse->Login(kNurse.name, kAdmin.password));
    EXPECT_FALSE(nurse->Login(QStringLiteral("ghost"), kNurse.password));
    ASSERT_TRUE(nurse->Login(kNurse.name, kNurse.password));
    // This turns the nurse's client into an administrator's session for a moment; the login after
    // it takes the token back to the nurse, which the refusals in the next block depend on.
    ASSERT_TRUE(nurse->AutoLogin(kAdmin.name));
    ASSERT_TRUE(nurse->Login(kNurse.name, kNurse.password));
    {
        User u(*nurse);
        ASSERT_EQ(u.GetUser(kNurse.name), 1);
        u.password = newPassword;
        ASSERT_EQ(u.UpdateUser(kNurse.name), 1);
        // Refused requests matter here as much as accepted ones, because error texts are where
        // input is most easily repeated. The rejected new user below adds a password that appears
        // nowhere else.
        u.password = QStringLiteral("abc");
        EXPECT_EQ(u.UpdateUser(kNurse.name), 0);
        User other(*nurse);
        other.password = QStringLiteral("forbidden 1");
        EXPECT_EQ(other.CreateUser(QStringLiteral("x")), 0);
    }
    {
        User u(server.Client());
        u.password = QStringLiteral("tech pw 77");
        ASSERT_EQ(u.CreateUser(QStringLiteral("tech")), 1);
        ASSERT_EQ(u.CreateUser(QStringLiteral("tech")), 0);  // a database error reply
        ASSERT_EQ(u.GetUser(QStringLiteral("tech")), 1);
        EXPECT_EQ(u.GetNbrUsers(), 3);
    }
    for (const QString& p : {kUsersProvider, QStringLiteral("PaletteDatasetProvider")})
        EXPECT_TRUE(server.Client().GetProvider(p).ok);
    // An administrator's free SQL runs where the users table cannot be read at all, and only
    // as a query (select path) or a row change (exec path): a block that runs a statement as
    // another database user would have every right. Each form is tried directly and through
    // EXECUTE STATEMENT ... AS USER, on the path it belongs to and on the other.
    enum Path { Select, Exec };
    // status: 403 where the statement's type refuses it, 500 where the database refuses the
    // free-SQL account's access.
    struct FreeCase {
        const char* sql;
        Path path;
        int status;
    };
    // The block returns rows through SUSPEND and so looks like a query to its caller, but the
    // inner statement would run with another user's rights. It must be stopped by its type, with
    // 403, before the database sees it.
    const char* const readHashes =
        "EXECUTE BLOCK RETURNS (P VARCHAR(300)) AS BEGIN FOR EXECUTE STATEMENT "
        "'SELECT \"Password\" FROM \"users\"' AS USER 'SYSDBA' PASSWORD 'masterkey' INTO P DO SUSPEND; END";
    const char* const rewriteUsers =
        "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT "
        "'UPDATE \"users\" SET \"User type\"=0, \"Full name\"=''owned''' AS USER 'SYSDBA' PASSWORD 'masterkey'; END";
    const char* const restartIds =
        "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT "
        "'ALTER SEQUENCE \"DatasetIDGenerator\" RESTART WITH 0' AS USER 'SYSDBA' PASSWORD 'masterkey'; END";
    // The step is negative, so running it would turn the generator back by 100000 while appearing
    // only to read a number.
    const char* const lowerIds =
        "EXECUTE BLOCK RETURNS (N BIGINT) AS BEGIN EXECUTE STATEMENT "
        "'SELECT GEN_ID(\"DatasetIDGenerator\", -100000) FROM RDB$DATABASE' AS USER 'SYSDBA' PASSWORD 'masterkey' "
        "INTO N; SUSPEND; END";
    // Comments before the block; a line comment ends at a CR too, so the SELECT in the block
    // comment is not the statement's first word.
    const QByteArray commented = QByteArray("-- maintenance\n/* SELECT */ ") + readHashes;
    // If a check let the line comment run on past the CR, it would end only at the newline inside
    // the block comment. The first word found would then be SELECT, and the block would pass for a
    // query. Both CR and LF therefore have to end a line comment.
    const QByteArray crComment =
        QByteArray(readHashes).replace("AS BEGIN ", "AS BEGIN /*\nSELECT */ ").prepend("-- note\r");
    // GEN_ID inside a SELECT passes as a query and is left to the database to refuse (500), while
    // ALTER SEQUENCE is neither a query nor a row change and gets 403 on both paths. Some entries
    // point into commented and crComment, which must stay alive and unchanged while the table is
    // used.
    const FreeCase refusedCases[] = {
        {"SELECT * FROM \"users\"", Select, 500},
        {"SELECT SUBSTRING(\"Password\" FROM 2) FROM \"users\"", Select, 500},
        {"SELECT t.x FROM (SELECT \"Password\" AS x FROM \"users\") t", Select, 500},
        {"SELECT (SELECT LIST(u.\"Password\") FROM \"users\" u) FROM RDB$DATABASE", Select, 500},
        {"SELECT \"Password\" FROM \"users\"", Select, 500},
        {readHashes, Select, 403},
        {readHashes, Exec, 403},
        {commented.constData(), Select, 403},
        {crComment.constData(), Select, 403},
        {"UPDATE \"users\" SET \"User type\"=0", Exec, 500},
        {rewriteUsers, Exec, 403},
        {rewriteUsers, Select, 403},
        {"ALTER SEQUENCE \"DatasetIDGenerator\" RESTART WITH 0", Select, 403},
        {"ALTER SEQUENCE \"DatasetIDGenerator\" RESTART WITH 0", Exec, 403},
        {"SET GENERATOR \"DatasetIDGenerator\" TO 0", Exec, 403},
        {"SELECT GEN_ID(\"DatasetIDGenerator\", -100000) FROM RDB$DATABASE", Select, 500},
        {restartIds, Exec, 403},
        {restartIds, Select, 403},
        {lowerIds, Select, 403},
        {"DROP TABLE \"study\"", Exec, 403},
    };
    ServerBackend& chief = server.Client();
    // One ID issued before: the generator then stands at a block's end, never at 0.
    ASSERT_FALSE(chief.GetNewDatasetFilename().isEmpty());
    QStringList usersBefore;  // name:type:full name, as the users provider shows them
    // The same name:type:full name form is built in SQL after the server has stopped, so the two
    // lists can be compared as they are.
    for (const QVariantList& row : chief.GetProvider(kUsersProvider).rows)
        usersBefore << QStringLiteral("%1:%2:%3").arg(row.value(0).toString(), row.value(1).toString(), row.value(2).toString());
    // The SQL list is ordered by the text, and the provider promises no order, so this one is
    // sorted to match.
    usersBefore.sort();
    ASSERT_EQ(usersBefore.size(), 3);
    for (const FreeCase& c : refusedCases) {
        SCOPED_TRACE(c.sql);
        const Statement st{QString::fromUtf8(c.sql), {}};
        if (c.path == Select) {
            const ResultSet rs = chief.QueryStudy(st);
            EXPECT_FALSE(rs.ok) << rs.rows.size() << " rows";
        } else {
            EXPECT_FALSE(chief.ExecStudy(st));
        }
        // LastStatus describes the latest call only, so it is read right after the statement and
        // before the next case overwrites it.
        EXPECT_EQ(chief.LastStatus(), c.status) << chief.LastError().toStdString();
    }
    // What free SQL is for still runs: queries, and row changes of the catalogue.
    for (const char* query : {"SELECT COUNT(*) FROM \"study\"",
                              "/* count */ WITH s AS (SELECT \"Study ID\" FROM \"study\") SELECT COUNT(*) FROM s"}) {
        const ResultSet rs = chief.QueryStudy(Statement{QString::fromLatin1(query), {}});
        EXPECT_TRUE(rs.ok) << query << ": " << rs.error.toStdString();
    }
    // The condition 1=0 matches no row, so the statements are accepted and executed but leave the
    // catalogue as it was. Success here does not depend on any row having been changed.
    for (const char* change : {"UPDATE \"study\" SET \"Study name\"='x' WHERE 1=0", "DELETE FROM \"study\" WHERE 1=0",
                               "INSERT INTO \"study\" SELECT * FROM \"study\" WHERE 1=0"})
        EXPECT_TRUE(chief.ExecStudy(Statement{QString::fromLatin1(change), {}})) << change << ": " << chief.LastError().toStdString();
    // isql reads the database only with the server stopped. Output is taken after the stop, so it
    // includes what the process wrote up to its end.
    server.Stop();
    const QByteArray output = server.Output();

    const QStringList hashes = IsqlLines(server.DatabasePath(), QStringLiteral("SELECT \"Password\" FROM \"users\""));
    ASSERT_EQ(hashes.size(), 3);
    // Nothing of the refused statements ran: no user was raised or renamed, and the Dataset
    // ID generator was not turned back (IDs already given out would be issued again).
    EXPECT_EQ(IsqlLines(server.DatabasePath(),
                        QStringLiteral("SELECT \"User name\" || ':' || \"User type\" || ':' || COALESCE(\"Full name\", '') "
                                       "FROM \"users\" ORDER BY 1")),
              usersBefore);
    // A step of 0 reads the generator without moving it. One ID was issued before the refused
    // statements, so a value below 1 would mean that one of them had run.
    const QStringList generator =
        IsqlLines(server.DatabasePath(), QStringLiteral("SELECT GEN_ID(\"DatasetIDGenerator\", 0) FROM RDB$DATABASE"));
    ASSERT_EQ(generator.size(), 1);
    EXPECT_GE(generator[0].toLongLong(), 1) << generator[0].toStdString();
    // The last entry is no password but the start of every stored hash, so a reply with a hash is
    // caught even if the rest of it was cut or altered.
    QStringList secrets{kAdmin.password, kNurse.password, newPassword, QStringLiteral("tech pw 77"),
                        QStringLiteral("forbidden 1"), QStringLiteral("pbkdf2")};
    for (const QString& h : hashes) {
        ASSERT_TRUE(h.startsWith(QLatin1String("pbkdf2-sha256$")));
        // The parts are searched one by one, so a reply that carries just one of them is found
        // too. For pbkdf2-sha256$a$b$c, sections 2 and 3 are b and c, since counting starts at 0.
        secrets << h.section(QLatin1Char('$'), 2, 2) << h.section(QLatin1Char('$'), 3, 3);
    }
    // Without this lower bound the scan would pass just as well if the observers had never been
    // called.
    ASSERT_GT(replies.size(), 15);
    for (int i = 0; i < replies.size(); ++i) {
        for (const QString& s : secrets) {
            // The text is looked for both as it is and as JSON writes it, because a quote or
            // backslash in a secret would be escaped in a reply and the plain search would miss
            // it.
            EXPECT_FALSE(replies[i].contains(s.toUtf8())) << "reply " << i << ": " << replies[i].toStdString();
            EXPECT_FALSE(replies[i].contains(JsonEscaped(s))) << "reply " << i;
        }
    }
    for (const QString& s : secrets) EXPECT_FALSE(output.contains(s.toUtf8())) << output.toStdString();
}

// ---- dataset IDs ----

// Two server processes on one database (two sites' servers, or a restart while another runs)
// and two clients of one of them, all at once: 1 000 IDs, none twice.
TEST(ScintServerDatasetIds, TwoProcessesGetAThousandDistinctIds) {
    ScintServerProcess server;
    ScintServerProcess second;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    ServerStartOptions shared;
    // The second process opens the first one's database, so both draw their IDs from the same
    // generator. That is the only thing that can keep them apart.
    shared.database = server.DatabasePath();
    ASSERT_TRUE(second.Start(shared, &error)) << error.toStdString();
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    // Each thread appends to its own list and nothing else, so no lock is needed; the lists are
    // read only after all threads have been joined.
    QStringList ids[3];
    std::thread workers[3];
    const int counts[3] = {250, 250, 500};
    for (int w = 0; w < 3; ++w) {
        // The worker number is captured by value because the loop goes on counting while the
        // threads run. Workers 0 and 1 ask the first server for 250 IDs each, and worker 2 asks
        // the second for 500.
        workers[w] = std::thread([&, w] {
            auto client = (w < 2 ? server : second).NewClient();
            for (int i = 0; i < counts[w]; ++i) ids[w] << client->GetNewDatasetFilename();
        });
    }
    for (auto& t : workers) t.join();
    QSet<QString> distinct;
    // Eight digits of date and eight of counter, as in 2024030500000042. A failed call leaves an
    // empty string in the list, which the count would not reveal but this pattern does.
    static const QRegularExpression form(QStringLiteral("^[0-9]{16}$"));
    for (int w = 0; w < 3; ++w) {
        const QStringList& list = ids[w];
        ASSERT_EQ(list.size(), counts[w]);
        for (const QString& id : list) {
            EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
            distinct.insert(id);
        }
    }
    EXPECT_EQ(distinct.size(), 1000);
    EXPECT_TRUE(ids[0].first().startsWith(today) ||
                ids[0].first().startsWith(QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd"))));

    // A restarted server goes on from the generator: no ID is issued twice.
    second.Stop();
    // Both processes are down before the restart, so nothing kept in memory can help: the next
    // number has to come from the database.
    server.Stop();
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    const QString next = server.Client().GetNewDatasetFilename();
    EXPECT_FALSE(distinct.contains(next));
    // With 1000 different numbers given out, the counter must have passed 999; the last eight
    // digits of 2024030500001001, for example, give 1001. Only a lower bound is checked, since
    // numbers may be skipped.
    EXPECT_GT(next.right(8).toInt(), 1000 - 1);
}

// ---- logins off ----

TEST(ScintServerLoginsOff, FreeSqlOnlyWhenTheServerAllowsIt) {
    // RDB$DATABASE is a system table present in every Firebird database, so the result turns on
    // the setting alone and not on the application's tables.
    const Statement freeQuery{QStringLiteral("SELECT COUNT(*) FROM RDB$DATABASE"), {}};
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow);
        ScintServerProcess server;
        ServerStartOptions options;
        options.allowFreeSql = allow;
        QString error;
        ASSERT_TRUE(server.Start(options, &error)) << error.toStdString();
        const ResultSet rs = server.Client().QueryStudy(freeQuery);
        EXPECT_EQ(rs.ok, allow) << rs.error.toStdString();
        if (!allow) {
            EXPECT_EQ(server.Client().LastStatus(), 403);
        }
        // The client's own statements always run; users cannot be written without a login.
        EXPECT_TRUE(server.Client().QueryStudy(MakeStatement(Sql::StudyCountInterval, {QDate(2000, 1, 1), QDate(2030, 1, 1)})).ok);
        // Creating a user must fail in both rounds: permission for free SQL does not bring
        // permission to write users.
        User u(server.Client());
        u.password = QStringLiteral("some pw 1");
        EXPECT_EQ(u.CreateUser(QStringLiteral("someone")), 0);
    }
}

TEST(ScintServerLoginsOff, EachClientHasItsOwnQueries) {
    ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    auto a = server.NewClient();
    auto b = server.NewClient();
    // The two studies are alike except for the ID, so the ID alone shows whose query a reply
    // belongs to.
    for (const char* id : {"STUDY-A", "STUDY-B"}) {
        ASSERT_TRUE(a->ExecStudy(MakeStatement(Sql::StudyInsert,
                                               {QString::fromLatin1(id), QStringLiteral("Renogram"), QDate(2024, 3, 5),
                                                QStringLiteral("09:30"), QStringLiteral("P1"), QStringLiteral("Doe^J"),
                                                QDate(1950, 1, 2), QStringLiteral("F")})))
            << a->LastError().toStdString();
    }
    // The raw requests below go round the client and must bring a token themselves, so both
    // sessions are opened explicitly first.
    ASSERT_TRUE(a->OpenSession());
    ASSERT_TRUE(b->OpenSession());
    // a prepares its query, b prepares another in between, then a fetches: a sees its own.
    const int port = server.Port();
    // Setting a query and fetching its rows are two separate requests, and the server has to keep
    // the query in between. If it kept one for everybody, the second call would replace the first
    // and a would receive STUDY-B.
    ASSERT_EQ(RawPost(port, Method("SetStudySQL"), StatementBody(MakeStatement(Sql::StudyById, {QStringLiteral("STUDY-A")})), a->Token()).status, 200);
    ASSERT_EQ(RawPost(port, Method("SetStudySQL"), StatementBody(MakeStatement(Sql::StudyById, {QStringLiteral("STUDY-B")})), b->Token()).status, 200);
    const Raw rowsA = RawGet(port, "/datasnap/provider/StudyProvider", a->Token());
    ASSERT_EQ(rowsA.status, 200);
    EXPECT_TRUE(rowsA.body.contains("STUDY-A"));
    EXPECT_FALSE(rowsA.body.contains("STUDY-B"));

    // Dates come back as dates.
    const ResultSet rs = b->QueryStudy(MakeStatement(Sql::StudyById, {QStringLiteral("STUDY-B")}));
    ASSERT_TRUE(rs.ok);
    ASSERT_EQ(rs.rows.size(), 1);
    EXPECT_EQ(rs.rows[0][rs.columnIndex(QStringLiteral("Date"))], QVariant(QDate(2024, 3, 5)));

    // An anonymous session that ended (as after a server restart) is replaced by the client
    // itself; a login token that died is not.
    ASSERT_EQ(RawPost(port, Method("Logout"), "", a->Token()).status, 200);
    // The raw Logout ended the session without the client's knowledge, so it still sends the dead
    // token here. The query succeeds only because the client opens a new session and asks again.
    const ResultSet again = a->QueryStudy(MakeStatement(Sql::StudyById, {QStringLiteral("STUDY-A")}));
    ASSERT_TRUE(again.ok) << again.error.toStdString();
    EXPECT_EQ(again.rows.size(), 1);
    // A token given through SetToken stands for a login, and the client cannot renew that by
    // itself. It must report the 401 and not carry on as an anonymous user.
    ServerBackend dead(QStringLiteral("127.0.0.1"), port);
    dead.SetToken(QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(dead.QueryStudy(MakeStatement(Sql::StudyById, {QStringLiteral("STUDY-A")})).ok);
    EXPECT_EQ(dead.LastStatus(), 401);
}

}  // namespace
}  // namespace scint::test
