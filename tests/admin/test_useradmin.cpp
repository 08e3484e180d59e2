// User administration against a real scint-server with logins on: validation messages, what
// the server took, and refusals reported as refusals.
#ifdef SCINT_ADMIN_SERVER_TESTS
#include "../store/server_fixture.h"
#include "admin/useradmindlg.h"
#include "platform/messages.h"
#include "store/statements.h"
#include "store/user.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <memory>

using namespace scint;

namespace {

// The number is the user type as read back later: an account created with the administrator radio
// has type 0, while bob's 1 makes him the default user whom the server refuses.
const test::ServerUser kAdmin{QStringLiteral("admin"), QStringLiteral("adminpw1"), 0, QStringLiteral("The Admin")};
const test::ServerUser kBob{QStringLiteral("bob"), QStringLiteral("bobpw1"), 1, QStringLiteral("Bob Smith")};
// This account has to exist on the server, because only then does its survival in the delete test
// prove that the page left it alone.
const test::ServerUser kReserved{QStringLiteral("quartermaster"), QStringLiteral("qmpw1"), 0, QString()};

}  // namespace

// One server process serves the whole suite, so accounts and passwords changed by one test are
// still there for the next. The tests therefore use names of their own (carol, dora, erik,
// mallory, frank), and a test that changes a shared account such as bob must put it back.
class UserAdminTest : public ::testing::Test {
protected:
    // Runs once before the first test and only records how the start went. SetUp asserts on it, so
    // a server that did not start fails each test with the startup text before its body runs.
    static void SetUpTestSuite() {
        server = new test::ScintServerProcess;
        test::ServerStartOptions o;
        o.usePassword = true;
        o.users = {kAdmin, kBob, kReserved};
        // The server's own client is logged in under this name, which is what gives Admin() its
        // rights.
        o.loginAs = kAdmin.name;
        QString error;
        started = server->Start(o, &error);
        startError = error;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started) << startError.toStdString(); }

    Backend& Admin() { return server->Client(); }

    // Logs in over a new client, so the password is really put to the server and the shared
    // session behind Admin() keeps its user.
    bool CanLogin(const QString& name, const QString& password) {
        auto c = server->NewClient();
        return c->Login(name, password);
    }
    // Only a result of 1 counts as found; whatever else GetUser returns reads as absent.
    bool Exists(const QString& name) {
        User u(Admin());
        return u.GetUser(name) == 1;
    }

    static test::ScintServerProcess* server;
    static bool started;
    static QString startError;
    // Starts empty in each test, since every test gets a new fixture object. Within a test the
    // messages add up, so steps that compare the whole list call Clear first.
    MessageCapture messages;
};

test::ScintServerProcess* UserAdminTest::server = nullptr;
bool UserAdminTest::started = false;
QString UserAdminTest::startError;

TEST_F(UserAdminTest, CreatePageValidatesBeforeAskingTheServer) {
    struct Case {
        const char* what;
        QString name, password, confirmation;
        QStringList shown;
    };
    // The texts must match the dialog letter for letter. An empty list means the form is refused
    // without a message, as when "abcd" is confirmed by the three-letter "abc". "abcd" against
    // "abcD" passes the minimum of 4 on both sides and differs only in case, so it must reach the
    // comparison and fail there.
    const Case cases[] = {
        {"empty name", QString(), QStringLiteral("abcd"), QStringLiteral("abcd"), {}},
        {"short password", QStringLiteral("carol"), QStringLiteral("abc"), QStringLiteral("abc"),
         {QStringLiteral("Password length minimum 4 characters")}},
        {"short confirmation", QStringLiteral("carol"), QStringLiteral("abcd"), QStringLiteral("abc"), {}},
        {"different confirmation", QStringLiteral("carol"), QStringLiteral("abcd"), QStringLiteral("abcD"),
         {QStringLiteral("Passwords not equal!")}},
        {"existing user", kBob.name, QStringLiteral("other1"), QStringLiteral("other1"),
         {QStringLiteral("User allready exist")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.Clear();
        TCreateNewUsersDlg dlg(nullptr, Admin());
        // Ok acts on the page that is current, so the page has to be chosen before Ok is called.
        dlg.CreateNewUsersPage->setCurrentWidget(dlg.CreateUserPage);
        dlg.CreateNewUsersNameEdit->setText(c.name);
        dlg.CreateNewUsersPasswordEdit->setText(c.password);
        dlg.CreateNewUsersConfirmPasswordEdit->setText(c.confirmation);
        // For the existing user this differs from the stored "Bob Smith", so a form that overwrote
        // bob would be caught by the full name check after the loop.
        dlg.CreateNewUsersFullNameEdit->setText(QStringLiteral("Carol"));
        dlg.Ok();
        EXPECT_EQ(messages.Messages(), c.shown);
        // A refused form keeps what was typed.
        EXPECT_EQ(dlg.CreateNewUsersNameEdit->text(), c.name);
        EXPECT_EQ(dlg.CreateNewUsersPasswordEdit->text(), c.password);
    }
    // Three of the cases use this name, so one lookup after the loop shows that none of them
    // created the account.
    EXPECT_FALSE(Exists(QStringLiteral("carol")));
    // The existing user is untouched, password included.
    EXPECT_TRUE(CanLogin(kBob.name, kBob.password));
    User bob(Admin());
    ASSERT_EQ(bob.GetUser(kBob.name), 1);
    EXPECT_EQ(bob.fullname, kBob.fullname);
}

TEST_F(UserAdminTest, CreatedUserCanLogInAndTheFormIsEmptiedAgain) {
    TCreateNewUsersDlg dlg(nullptr, Admin());
    EXPECT_TRUE(dlg.CreateNewUsersDefaultUserRadio->isChecked());
    dlg.CreateNewUsersPage->setCurrentWidget(dlg.CreateUserPage);
    dlg.CreateNewUsersNameEdit->setText(QStringLiteral("dora"));
    dlg.CreateNewUsersPasswordEdit->setText(QStringLiteral("dorapw"));
    dlg.CreateNewUsersConfirmPasswordEdit->setText(QStringLiteral("dorapw"));
    dlg.CreateNewUsersFullNameEdit->setText(QStringLiteral("Dora Explorer"));
    dlg.CreateNewUsersCommentEdit->setText(QStringLiteral("night shift"));
    // Moves away from the preselected default, so that two things become visible: type 0 in the
    // stored user, and the radio returning to default user after success.
    dlg.CreateNewUsersAdministratorRadio->setChecked(true);
    dlg.Ok();
    // Creating a user succeeds silently, unlike setting a password, which announces "Password
    // changed".
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(u'\n').toStdString();
    for (QLineEdit* e : {dlg.CreateNewUsersNameEdit, dlg.CreateNewUsersPasswordEdit,
                         dlg.CreateNewUsersConfirmPasswordEdit, dlg.CreateNewUsersFullNameEdit,
                         dlg.CreateNewUsersCommentEdit})
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
    EXPECT_TRUE(dlg.CreateNewUsersDefaultUserRadio->isChecked());

    // Reads the account back through the admin's session, because the emptied form no longer shows
    // what was sent.
    User u(Admin());
    ASSERT_EQ(u.GetUser(QStringLiteral("dora")), 1);
    EXPECT_EQ(u.type, 0);
    EXPECT_EQ(u.fullname, QStringLiteral("Dora Explorer"));
    EXPECT_EQ(u.comment, QStringLiteral("night shift"));
    EXPECT_TRUE(CanLogin(QStringLiteral("dora"), QStringLiteral("dorapw")));

    // The users table as the server lists it carries no password of any kind.
    const ResultSet rs = Admin().GetProvider(kUsersProvider);
    // Must hold before the loops below: a failed result without columns or rows would let them
    // pass without checking anything.
    ASSERT_TRUE(rs.ok) << rs.error.toStdString();
    for (const QString& column : rs.columns) EXPECT_FALSE(column.contains(QLatin1String("assword"), Qt::CaseInsensitive));
    // Catches the password in clear text even if it sits under a column name that gives no hint of
    // it.
    for (const QVariantList& row : rs.rows)
        for (const QVariant& v : row) EXPECT_NE(v.toString(), QStringLiteral("dorapw"));
}

TEST_F(UserAdminTest, SetPasswordKeepsTheRestAndSaysSoOnlyWhenDone) {
    // Type, full name and comment get distinct values here so that the end of the test can tell
    // whether changing the password disturbed them.
    ASSERT_TRUE(CreateNewUser(Admin(), {QStringLiteral("erik"), QStringLiteral("erikpw"), QStringLiteral("erikpw"),
                                        QStringLiteral("Erik Red"), QStringLiteral("day"), 1})
                    .done);
    TCreateNewUsersDlg dlg(nullptr, Admin());
    dlg.CreateNewUsersPage->setCurrentWidget(dlg.SetPasswordPage);

    // The password is long enough and confirmed, which leaves the unknown name as the only reason
    // for a refusal.
    dlg.CreateNewUsersUserNameEdit2->setText(QStringLiteral("nobody"));
    dlg.CreateNewUsersPasswordEdit2->setText(QStringLiteral("newpw1"));
    dlg.CreateNewUsersConfirmPasswordEdit2->setText(QStringLiteral("newpw1"));
    dlg.Ok();
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("User does not exist!")});

    messages.Clear();
    dlg.CreateNewUsersUserNameEdit2->setText(QStringLiteral("erik"));
    dlg.CreateNewUsersPasswordEdit2->setText(QStringLiteral("new"));
    dlg.CreateNewUsersConfirmPasswordEdit2->setText(QStringLiteral("new"));
    dlg.Ok();
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Password length minimum 4 characters")});

    messages.Clear();
    // The user name is not typed again. The attempt with "new" was refused and the form must have
    // kept "erik", otherwise this one could not succeed.
    dlg.CreateNewUsersPasswordEdit2->setText(QStringLiteral("newpw1"));
    dlg.CreateNewUsersConfirmPasswordEdit2->setText(QStringLiteral("newpw1"));
    dlg.Ok();
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Password changed")});
    EXPECT_TRUE(dlg.CreateNewUsersUserNameEdit2->text().isEmpty());
    EXPECT_TRUE(dlg.CreateNewUsersPasswordEdit2->text().isEmpty());
    EXPECT_TRUE(CanLogin(QStringLiteral("erik"), QStringLiteral("newpw1")));
    // Checking the old password as well shows that it was replaced and not merely joined by a
    // second valid one.
    EXPECT_FALSE(CanLogin(QStringLiteral("erik"), QStringLiteral("erikpw")));
    User u(Admin());
    ASSERT_EQ(u.GetUser(QStringLiteral("erik")), 1);
    EXPECT_EQ(u.type, 1);
    EXPECT_EQ(u.fullname, QStringLiteral("Erik Red"));
    EXPECT_EQ(u.comment, QStringLiteral("day"));
}

TEST_F(UserAdminTest, ARefusalOfTheServerIsNotReportedAsSuccess) {
    // A default user may not set another user's password nor create users: the server says
    // no, and the dialog says that, not "Password changed", and keeps the form.
    auto bobClient = server->NewClient();
    ASSERT_TRUE(bobClient->Login(kBob.name, kBob.password));
    // The dialog works on bob's session, so its requests carry a default user's rights. The form
    // itself is filled in correctly, which leaves the refusal to the server.
    TCreateNewUsersDlg dlg(nullptr, *bobClient);
    dlg.CreateNewUsersPage->setCurrentWidget(dlg.SetPasswordPage);
    dlg.CreateNewUsersUserNameEdit2->setText(kAdmin.name);
    dlg.CreateNewUsersPasswordEdit2->setText(QStringLiteral("hijack1"));
    dlg.CreateNewUsersConfirmPasswordEdit2->setText(QStringLiteral("hijack1"));
    dlg.Ok();
    // Asserted, not just expected, because the next line indexes the first message.
    ASSERT_EQ(messages.Messages().size(), 1);
    // Only the beginning is fixed; the rest of the text may vary without failing the test.
    EXPECT_TRUE(messages.Messages()[0].startsWith(QLatin1String("Password not changed"))) << messages.Messages()[0].toStdString();
    EXPECT_EQ(dlg.CreateNewUsersUserNameEdit2->text(), kAdmin.name);
    EXPECT_TRUE(CanLogin(kAdmin.name, kAdmin.password));

    messages.Clear();
    dlg.CreateNewUsersPage->setCurrentWidget(dlg.CreateUserPage);
    dlg.CreateNewUsersNameEdit->setText(QStringLiteral("mallory"));
    dlg.CreateNewUsersPasswordEdit->setText(QStringLiteral("mallorypw"));
    dlg.CreateNewUsersConfirmPasswordEdit->setText(QStringLiteral("mallorypw"));
    dlg.Ok();
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(messages.Messages()[0].startsWith(QLatin1String("User not created"))) << messages.Messages()[0].toStdString();
    EXPECT_EQ(dlg.CreateNewUsersNameEdit->text(), QStringLiteral("mallory"));
    // Exists asks through the admin's session, so the answer does not depend on what bob may see.
    EXPECT_FALSE(Exists(QStringLiteral("mallory")));

    // A user may still set the own password.
    EXPECT_TRUE(SetUserPassword(*bobClient, kBob.name, QStringLiteral("bobpw2"), QStringLiteral("bobpw2")).done);
    EXPECT_TRUE(CanLogin(kBob.name, QStringLiteral("bobpw2")));
    // Restores bob's password on the shared server; without it, other tests that log in with
    // kBob.password would fail if they ran afterwards.
    EXPECT_TRUE(SetUserPassword(Admin(), kBob.name, kBob.password, kBob.password).done);
}

TEST_F(UserAdminTest, DeletePageNeverDeletesTheReservedUser) {
    ASSERT_TRUE(CreateNewUser(Admin(), {QStringLiteral("frank"), QStringLiteral("frankpw"), QStringLiteral("frankpw"),
                                        QString(), QString(), 1})
                    .done);
    TCreateNewUsersDlg dlg(nullptr, Admin());
    dlg.CreateNewUsersPage->setCurrentWidget(dlg.DeteteUserPage);
    // The reserved name comes in two spellings, followed by an unknown name and finally by frank,
    // who really is deleted. Having him last shows that the page does work and that the earlier
    // names did not block it.
    for (const QString& name : {QStringLiteral("quartermaster"), QStringLiteral("Quartermaster"), QStringLiteral("nobody"),
                                QStringLiteral("frank")}) {
        dlg.CreateNewUsersDeleteUserEdit->setText(name);
        dlg.Ok();
        // This page keeps the typed name in every case, even after a successful deletion, so
        // neither the form nor a message tells the outcomes apart. The lookups after the loop do
        // that.
        EXPECT_EQ(dlg.CreateNewUsersDeleteUserEdit->text(), name);
    }
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(u'\n').toStdString();
    EXPECT_TRUE(Exists(kReserved.name));
    EXPECT_FALSE(Exists(QStringLiteral("frank")));
    // An uninvolved account guards against a deletion that reaches further than the given name.
    EXPECT_TRUE(Exists(kBob.name));
}

#endif  // SCINT_ADMIN_SERVER_TESTS
