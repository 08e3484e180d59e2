// Logging in against a real scint-server on loopback: automatic login, the dialog, a wrong
// password, changing the password, cancelling; the user-administration menu; the keep-alive.
#if __has_include("store/server_fixture.h")
#include "app/logindialogs.h"
#include "app/mailbox.h"
#include "app/mainwindow.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/dates.h"
#include "store/rowcommit.h"
#include "store/raw_connection.h"
#include "store/server_fixture.h"
#include "store/unsettledsaves.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace scint {
namespace {

using shelltest::ModalWatch;
using shelltest::WhenModal;
using shelltest::Workstation;
using test::ScintServerProcess;
using test::ServerStartOptions;
using test::ServerUser;

// The name the automatic login tries: the operating-system user in lower case.
QString OsLogin() { return OsUserName().toLower(); }

class LoginTest : public ::testing::Test {
protected:
    // The operating-system user logging in through the login dialog; *shown counts the dialogs.
    static std::function<void(TGetPasswordDlg*)> OsUserLogsIn(int* shown) {
        return [shown](TGetPasswordDlg* d) {
            ++*shown;
            d->LoginName->setText(OsLogin());
            d->Password->setText("os-secret");
            d->Ok();
        };
    }
    // The main window created, logged in by `logIn`, and then its session ended by the server
    // behind the workstation's back; null (the failure added) when that could not be done.
    ServerBackend* SessionEndedAfterLogin(TScintMainForm& w, const std::function<void(TGetPasswordDlg*)>& logIn) {
        {
            auto watch = WhenModal<TGetPasswordDlg>(logIn);
            if (!Create(&w)) {
                ADD_FAILURE() << "the main window was not created";
                return nullptr;
            }
        }
        auto* backend = dynamic_cast<ServerBackend*>(current().backend);
        if (!backend) {
            ADD_FAILURE() << "no server back end";
            return nullptr;
        }
        const int status = test::RawPost(server.Port(), test::Method("Logout"), "", backend->Token()).status;
        EXPECT_EQ(status, 200);
        return status == 200 ? backend : nullptr;
    }
    // Starts a server with logins on and the given users; the workstation's ini allows the
    // automatic login when autologin is set.
    void Start(bool serverAllowsAuto, bool iniAllowsAuto, QList<ServerUser> users = {}) {
        if (users.isEmpty())
            users = {{"admin", "admin-pw", 0, "Ada Admin"}, {"quartermaster", "qm-secret", 1, "Q M"},
                     {OsLogin(), "os-secret", 1, "Operating System User"}};
        ServerStartOptions o;
        o.usePassword = true;
        o.allowAutologin = serverAllowsAuto;
        o.users = users;
        QString error;
        ASSERT_TRUE(server.Start(o, &error)) << error.toStdString();
        settings().enableautologin = iniAllowsAuto ? 1 : 0;
        settings().uselocaldatabase = 0;
    }
    bool Create(TScintMainForm* w) { return w->FormCreate(server.NewClient()); }
    // A dataset file in the home's mailbox (the shipped ini's SCINT box), whole for a minute, so
    // that the first scan takes it.
    QString MailboxFile(const QString& name, const QString& accession) {
        const QString box = QDir(ws.Home()).filePath("mailbox");
        QDir().mkpath(box);
        const QString path = box + u'/' + name;
        EXPECT_TRUE(shelltest::WriteAll(path, shelltest::DatasetFileBytes("P7", accession, "Whole body")));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite) &&
                    f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        return path;
    }

    Workstation ws;
    ScintServerProcess server;
    MessageCapture messages;
};

TEST_F(LoginTest, AutomaticLoginWhenBothSidesAllowIt) {
    Start(true, true);
    TScintMainForm w;
    bool dialogShown = false;
    auto watch1 = WhenModal<TGetPasswordDlg>([&](TGetPasswordDlg* d) {
        dialogShown = true;
        d->Cancel();
    });
    ASSERT_TRUE(Create(&w));
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(current().usepassword, 1);
    EXPECT_EQ(current().loginname, OsLogin());
    EXPECT_EQ(current().usertype, 1);
    EXPECT_EQ(current().fullusername, "Operating System User");
    EXPECT_FALSE(w.UserAdninistrationMenu->menuAction()->isVisible());
    EXPECT_EQ(IniFile(ws.IniPath()).ReadString("scint", "loginname", ""), OsLogin());
    EXPECT_TRUE(w.KeepAliveTimer->isActive());
}

TEST_F(LoginTest, NoAutomaticLoginUnlessBothAllowIt) {
    for (const auto& [serverAllows, iniAllows] : {std::pair{false, true}, std::pair{true, false}}) {
        server.Stop();
        Start(serverAllows, iniAllows);
        TScintMainForm w;
        QString shownName;
        auto watch2 = WhenModal<TGetPasswordDlg>([&](TGetPasswordDlg* d) {
            shownName = d->LoginName->text();
            QTest::mouseClick(d->CancelButton, Qt::LeftButton);
        });
        // Cancelled: the program ends.
        EXPECT_FALSE(Create(&w)) << serverAllows << iniAllows;
        EXPECT_EQ(shownName, OsLogin());
    }
}

TEST_F(LoginTest, UnknownOsUserGetsTheDialog) {
    Start(true, true, {{"admin", "admin-pw", 0, "Ada Admin"}});
    TScintMainForm w;
    auto watch3 = WhenModal<TGetPasswordDlg>([&](TGetPasswordDlg* d) {
        EXPECT_EQ(d->LoginName->text(), OsLogin());
        d->LoginName->setText("admin");
        d->Password->setText("admin-pw");
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    ASSERT_TRUE(Create(&w));
    // The type comes from the users table: an administrator sees user administration.
    EXPECT_EQ(current().usertype, 0);
    EXPECT_EQ(current().loginname, "admin");
    EXPECT_EQ(current().fullusername, "Ada Admin");
    EXPECT_TRUE(w.UserAdninistrationMenu->menuAction()->isVisible());
    EXPECT_EQ(IniFile(ws.IniPath()).ReadString("scint", "loginname", ""), "admin");
}

TEST_F(LoginTest, DialogRefusesShortAndWrongPasswords) {
    Start(false, false);
    TScintMainForm w;
    auto watch4 = WhenModal<TGetPasswordDlg>([&](TGetPasswordDlg* d) {
        d->LoginName->setText(OsLogin());
        d->Password->setText("abc");  // three characters: nothing happens
        d->Ok();
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(messages.Messages().isEmpty());
        d->Password->setText("wrong-password");
        d->Ok();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(messages.Messages(), QStringList{"User does not exist or password not correct"});
        d->LoginName->setText("nobody");
        d->Ok();
        EXPECT_EQ(messages.Messages().size(), 2);
        EXPECT_EQ(messages.Messages().last(), messages.Messages().first());  // the same text for both
        EXPECT_EQ(current().loginname, "nobody");  // the typed name replaces the login name
        d->LoginName->setText(OsLogin());
        d->Password->setText("os-secret");
        d->Ok();
    });
    ASSERT_TRUE(Create(&w));
    EXPECT_EQ(current().usertype, 1);
    // A default user does not see user administration.
    EXPECT_FALSE(w.UserAdninistrationMenu->menuAction()->isVisible());
}

TEST_F(LoginTest, ChangePassword) {
    Start(false, false);
    TScintMainForm w;
    auto watch5 = WhenModal<TChangePasswordDlg>([&](TChangePasswordDlg* c) {
        c->NewPasswordEdit->setText("abc");
        c->ConfirmNewPasswordEdit->setText("abc");
        c->Ok();
        EXPECT_EQ(messages.Messages().value(0), "Password minimum 4 characters!");
        c->NewPasswordEdit->setText("new1");
        c->ConfirmNewPasswordEdit->setText("new2");
        c->Ok();
        EXPECT_EQ(messages.Messages().value(1), "Passwords not equal");
        EXPECT_TRUE(c->isVisible());
        c->ConfirmNewPasswordEdit->setText("new1");
        c->Ok();
    });
    auto watch6 = WhenModal<TGetPasswordDlg>([&](TGetPasswordDlg* d) {
        d->LoginName->setText(OsLogin());
        d->Password->setText("os-secret");
        d->GetPasswordChangePasswordCheck->setChecked(true);
        d->Ok();
    });
    ASSERT_TRUE(Create(&w));
    EXPECT_EQ(messages.Messages().size(), 2);
    // The server now takes the new password and no longer the old one.
    auto client = server.NewClient();
    EXPECT_TRUE(client->Login(OsLogin(), "new1"));
    EXPECT_FALSE(client->Login(OsLogin(), "os-secret"));
}

TEST_F(LoginTest, CancelledPasswordChangeEndsTheProgramExceptForQuartermaster) {
    Start(false, false);
    for (const auto& [name, password, accepted] :
         {std::tuple{OsLogin(), QString("os-secret"), false}, std::tuple{QString("quartermaster"), QString("qm-secret"), true}}) {
        TScintMainForm w;
        auto watch7 = WhenModal<TChangePasswordDlg>([](TChangePasswordDlg* c) { QTest::mouseClick(c->CancelButton, Qt::LeftButton); });
        auto watch8 = WhenModal<TGetPasswordDlg>([&](TGetPasswordDlg* d) {
            d->LoginName->setText(name);
            d->Password->setText(password);
            d->GetPasswordChangePasswordCheck->setChecked(true);
            d->Ok();
        });
        EXPECT_EQ(Create(&w), accepted) << name.toStdString();
    }
}

TEST_F(LoginTest, ServerWithoutLoginsAsksNothing) {
    ServerStartOptions o;
    ASSERT_TRUE(server.Start(o));
    settings().enableautologin = 0;
    TScintMainForm w;
    bool dialogShown = false;
    auto watch9 = WhenModal<TGetPasswordDlg>([&](TGetPasswordDlg* d) {
        dialogShown = true;
        d->Cancel();
    });
    ASSERT_TRUE(Create(&w));
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(current().usepassword, 0);
    EXPECT_FALSE(w.UserAdninistrationMenu->menuAction()->isVisible());
    EXPECT_EQ(IniFile(ws.IniPath()).ReadString("scint", "loginname", ""), OsLogin());
}

TEST_F(LoginTest, KeepAliveReportsTheConnectionAndStopsWhenItFails) {
    Start(true, true);
    TScintMainForm w;
    ASSERT_TRUE(Create(&w));
    ASSERT_TRUE(w.KeepAliveTimer->isActive());
    EXPECT_EQ(w.KeepAliveTimer->interval(), 60000);
    w.KeepAlive();
    EXPECT_TRUE(w.StatusBarText->text().startsWith("Connection ok ")) << w.StatusBarText->text().toStdString();
    EXPECT_TRUE(w.KeepAliveTimer->isActive());
    const QString stamp = w.StatusBarText->text().mid(14);
    // In the ini's date format, as every date the program shows.
    EXPECT_TRUE(QDateTime::fromString(stamp, QtDateFormat(settings().dateformat) + " hh:mm").isValid())
        << stamp.toStdString();

    server.Stop();
    w.KeepAlive();
    EXPECT_FALSE(w.KeepAliveTimer->isActive());
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(messages.Messages()[0].startsWith("The connection to the server failed"));
}

// A session the server ended behind the workstation's back (restarted, or full and this one
// long unused) is opened again by the dialog of the start, once, and the catalogue call that
// found it ended goes on in the new one.
TEST_F(LoginTest, ASessionTheServerEndedIsOpenedAgainByTheDialogOfTheStart) {
    Start(false, false);
    TScintMainForm w;
    int shown = 0;
    const std::function<void(TGetPasswordDlg*)> logIn = OsUserLogsIn(&shown);
    ServerBackend* const backend = SessionEndedAfterLogin(w, logIn);
    ASSERT_TRUE(backend);
    auto watch = WhenModal<TGetPasswordDlg>(logIn);
    EXPECT_FALSE(backend->GetNewDatasetFilename().isEmpty()) << backend->LastError().toStdString();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(current().usertype, 1);
}

// Fills the pace of this address's logins on the server: logins by name until one is told
// to wait, then `queued` more, each of which takes a turn (32 a second at the server's pace).
void FillLoginPace(int port, const QString& name, int queued) {
    const QByteArray body = QStringLiteral("{\"name\":\"%1\"}").arg(name).toUtf8();
    int refused = 0;
    for (int i = 0; i < 5000 && refused <= queued; ++i)
        if (test::RawPost(port, test::Method("AutoLogin"), body).status == 503) ++refused;
}

// The server is busy with logins of this address (a department starting together): the
// login waits for its turn in a window that says how long, while the program goes on (the
// test's own watches run meanwhile), and goes through when its turn comes.
TEST_F(LoginTest, ALoginThatWaitsForItsTurnSaysHowLongAndGoesThrough) {
    Start(true, false);  // others log in by name; this workstation through the dialog
    TScintMainForm w;
    QStringList shown;
    ModalWatch waitWatch;
    auto watch = WhenModal<TGetPasswordDlg>([&](TGetPasswordDlg* d) {
        d->LoginName->setText(OsLogin());
        d->Password->setText("os-secret");
        waitWatch = WhenModal<QProgressDialog>([&](QProgressDialog* p) { shown << p->labelText(); });
        FillLoginPace(server.Port(), "admin", 64);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    ASSERT_TRUE(Create(&w));
    ASSERT_EQ(shown.size(), 1) << "no window showed the wait";
    static const QRegularExpression text(QStringLiteral("^The server is busy with logins; trying again in [0-9]+ s$"));
    EXPECT_TRUE(text.match(shown[0]).hasMatch()) << shown[0].toStdString();
    EXPECT_EQ(current().loginname, OsLogin());
    EXPECT_EQ(current().usertype, 1);
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(" | ").toStdString();
}

// The user gives up the wait: the login dialog is back, with no message, and its Cancel ends
// the program as ever.
TEST_F(LoginTest, ALoginWaitingForItsTurnCanBeCancelled) {
    Start(true, false);
    TScintMainForm w;
    int waits = 0;
    bool dialogBack = false;
    ModalWatch waitWatch;
    auto watch = WhenModal<TGetPasswordDlg>([&](TGetPasswordDlg* d) {
        d->LoginName->setText(OsLogin());
        d->Password->setText("os-secret");
        waitWatch = WhenModal<QProgressDialog>([&](QProgressDialog* p) {
            ++waits;
            auto* cancel = p->findChild<QPushButton*>();
            ASSERT_TRUE(cancel);
            QTest::mouseClick(cancel, Qt::LeftButton);
        });
        FillLoginPace(server.Port(), "admin", 320);  // about 10 s of turns before this one
        d->Ok();
        dialogBack = d->isVisible();
        QTest::mouseClick(d->CancelButton, Qt::LeftButton);
    });
    EXPECT_FALSE(Create(&w));
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(dialogBack);
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(" | ").toStdString();
}

// A wrong password for the name, sent from another address, as anyone who knows the name can.
void FailNameFrom(int port, const std::string& from, const QString& name) {
    const std::string json = "{\"name\":\"" + name.toStdString() + "\",\"password\":\"not-the-password\"}";
    const int fd = test::Connect(port, from);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test::SendAll(fd, "POST " + test::Method("Login") +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                      "Connection: close\r\nContent-Length: " +
                                      std::to_string(json.size()) + "\r\n\r\n" + json));
    EXPECT_EQ(test::Statuses(test::ReadToEnd(fd)), std::vector<int>{401});
    ::close(fd);
}

// Someone failed the user's name from elsewhere until the server slows it, and the user logs
// in for the first time from this address: the login waits as long as the server says, in a
// window that says why and how long and offers Cancel, and goes through when the wait is over;
// or the user gives up the wait and is back in the dialog, with no message. Before, the dialog
// said "Login failed: Too many failed logins; ..." and the user had to press Ok again.
TEST_F(LoginTest, AFirstLoginOfANameSlowedByFailuresElsewhereWaitsAsTold) {
    for (const bool givesUp : {false, true}) {
        SCOPED_TRACE(givesUp ? "gives up" : "waits");
        server.Stop();
        // The server keeps the names known at addresses across a restart: forgotten here, so
        // that each round is a first login of the name from this address.
        QFile::remove(server.DatabasePath() + ".logins");
        Start(false, false);
        messages.Clear();
        TScintMainForm w;
        QStringList shown;
        bool cancelOffered = false, dialogBack = false;
        ModalWatch waitWatch;
        auto watch = WhenModal<TGetPasswordDlg>([&](TGetPasswordDlg* d) {
            d->LoginName->setText(OsLogin());
            d->Password->setText("os-secret");
            waitWatch = WhenModal<QProgressDialog>([&](QProgressDialog* p) {
                shown << p->labelText();
                auto* cancel = p->findChild<QPushButton*>();
                cancelOffered = cancel && cancel->isVisible() && cancel->text() == "Cancel";
                if (givesUp && cancel) QTest::mouseClick(cancel, Qt::LeftButton);
            });
            // Three failures are free; the fourth makes the name wait.
            for (int i = 0; i < 4; ++i) FailNameFrom(server.Port(), "127.0.0.2", OsLogin());
            QTest::mouseClick(d->OkButton, Qt::LeftButton);
            dialogBack = d->isVisible();
            if (dialogBack) QTest::mouseClick(d->CancelButton, Qt::LeftButton);
        });
        EXPECT_EQ(Create(&w), !givesUp);
        ASSERT_EQ(shown.size(), 1) << "no window showed the wait";
        static const QRegularExpression text(QStringLiteral("^Too many failed logins; trying again in [0-9]+ s$"));
        EXPECT_TRUE(text.match(shown[0]).hasMatch()) << shown[0].toStdString();
        EXPECT_TRUE(cancelOffered);
        EXPECT_EQ(dialogBack, givesUp);
        EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(" | ").toStdString();
        if (!givesUp) {
            EXPECT_EQ(current().usertype, 1);
        }
    }
}

// After the server ended the session, a user who declines to log in again is not asked again
// by the rest of what they were doing, but by the next thing they do.
TEST_F(LoginTest, AUserWhoDeclinesToLogInAgainIsAskedAgainByTheNextAction) {
    Start(false, false);
    TScintMainForm w;
    int shown = 0;
    const std::function<void(TGetPasswordDlg*)> logIn = OsUserLogsIn(&shown);
    ServerBackend* const backend = SessionEndedAfterLogin(w, logIn);
    ASSERT_TRUE(backend);
    {
        // Every login dialog that shows now is cancelled.
        QTimer declining;
        declining.setInterval(10);
        QObject::connect(&declining, &QTimer::timeout, [&] {
            if (auto* d = dynamic_cast<TGetPasswordDlg*>(QApplication::activeModalWidget())) {
                ++shown;
                QTest::mouseClick(d->CancelButton, Qt::LeftButton);
            }
        });
        declining.start();
        EXPECT_TRUE(backend->GetNewDatasetFilename().isEmpty());
        EXPECT_EQ(backend->LastError(), "The server ended this session; log in again");
        EXPECT_TRUE(backend->GetNewDatasetFilename().isEmpty());  // the same action goes on
        EXPECT_EQ(shown, 2);
        // Work in the background does not put the question again either.
        std::thread([backend] { EXPECT_TRUE(backend->GetNewDatasetFilename().isEmpty()); }).join();
        QTest::qWait(50);
        EXPECT_EQ(shown, 2);
    }
    // Back in the event loop: what comes now is the user's next action.
    auto watch = WhenModal<TGetPasswordDlg>(logIn);
    EXPECT_FALSE(backend->GetNewDatasetFilename().isEmpty()) << backend->LastError().toStdString();
    EXPECT_EQ(shown, 3);
}

// A save whose outcome the workstation did not learn is settled from the event loop once the
// catalogue answers again. A session the server ended meanwhile is not asked for by those tries,
// which nobody started: the save waits, the user's next action asks for the login, and the save is
// settled after it.
TEST_F(LoginTest, ASaveSettledInTheBackgroundAsksForNoLoginAndWaitsForTheUsers) {
    Start(false, false);
    TScintMainForm w;
    int shown = 0;
    const std::function<void(TGetPasswordDlg*)> logIn = OsUserLogsIn(&shown);
    ServerBackend* const backend = SessionEndedAfterLogin(w, logIn);
    ASSERT_TRUE(backend);
    auto watch = WhenModal<TGetPasswordDlg>(logIn);
    // A commit that never reached the catalogue: settling calls it off.
    const int before = unsettled::Count();
    const int tried = unsettled::Tries();
    unsettled::Add(*backend, Dataset(*backend).DataDir(), NewCommitId(), {QStringLiteral("N")}, true);
    // The first tries come a second and three seconds after it: two of them, however slow the
    // machine, before anything is judged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return unsettled::Tries() >= tried + 2; }, test::kWaitMs));
    EXPECT_EQ(shown, 1) << "a try of settling asked for a login";
    EXPECT_EQ(unsettled::Count(), before + 1);
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    // The user's next action.
    EXPECT_FALSE(backend->GetNewDatasetFilename().isEmpty()) << backend->LastError().toStdString();
    EXPECT_EQ(shown, 2);
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return unsettled::Count() == before; }));
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Dataset N is not saved: the catalogue answers again, and "
                                                              "its save had not reached it. Save it again")});
    EXPECT_EQ(shown, 2);
}

// A mailbox scan runs with nobody at the window. A session the server ends during one is not
// asked for then (the dialog would stop the scan until somebody answered it): the scan's file
// stays, with the reason in the import log; the login comes once the scan has ended, and the next
// scan takes the file in.
TEST_F(LoginTest, ASessionEndedDuringAMailboxScanIsAskedForAfterTheScan) {
    Start(false, false);
    TScintMainForm w;
    int shown = 0;
    bool duringScan = false;
    const auto logIn = [&](TGetPasswordDlg* d) {
        ++shown;
        duringScan |= w.AutoImporter() && w.AutoImporter()->Scanning();
        d->LoginName->setText(OsLogin());
        d->Password->setText("os-secret");
        d->Ok();
    };
    {
        auto watch = WhenModal<TGetPasswordDlg>(logIn);
        ASSERT_TRUE(Create(&w));
    }
    ASSERT_EQ(shown, 1);
    ASSERT_TRUE(w.AutoImporter());
    const QString sent = MailboxFile(QStringLiteral("sent.dat"), QStringLiteral("ACCSESSION"));
    auto* backend = dynamic_cast<ServerBackend*>(current().backend);
    ASSERT_TRUE(backend);
    ASSERT_EQ(test::RawPost(server.Port(), test::Method("Logout"), "", backend->Token()).status, 200);

    auto watch = WhenModal<TGetPasswordDlg>(logIn);
    w.AutoImporter()->CheckImport();  // one scan, as a tick of the timer runs it
    EXPECT_EQ(shown, 1) << "the login was asked for during the scan";
    EXPECT_TRUE(QFile::exists(sent));
    EXPECT_TRUE(ImportLog().Text().contains("sent.dat: Error loading file: The study of sent.dat could not be stored: "
                                            "The server ended this session"))
        << ImportLog().Text().toStdString();
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return shown == 2; }));
    EXPECT_FALSE(duringScan);
    w.AutoImporter()->CheckImport();
    EXPECT_FALSE(QFile::exists(sent));
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
}

// The keep-alive that comes through the events a mailbox scan lets through between its files
// says nothing while the scan runs; a connection that failed is told after it.
TEST_F(LoginTest, TheKeepAliveSaysNothingWhileAMailboxScanRuns) {
    Start(true, true);
    TScintMainForm w;
    ASSERT_TRUE(Create(&w));
    ASSERT_TRUE(w.AutoImporter());
    for (const char* name : {"1.dat", "2.dat", "3.dat"}) MailboxFile(QLatin1String(name), QStringLiteral("ACCKEEP"));
    QStringList during, after;
    const MessageHandler old = SetMessageHandler([&](const QString& text, MessageKind) {
        (w.AutoImporter()->Scanning() ? during : after) << text;
        return true;
    });
    server.Stop();
    w.KeepAliveTimer->setInterval(1);
    w.KeepAliveTimer->start();
    w.AutoImporter()->CheckImport();
    const bool told = SCINT_WAIT_FOR([&] { return !after.isEmpty() || !during.isEmpty(); });
    SetMessageHandler(old);
    EXPECT_EQ(during.join("; ").toStdString(), "");
    ASSERT_TRUE(told);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_TRUE(after.first().startsWith("The connection to the server failed")) << after.first().toStdString();
}

TEST_F(LoginTest, KeepAliveOffByTheIni) {
    Start(true, true);
    settings().keepalivetimer = 0;
    TScintMainForm w;
    ASSERT_TRUE(Create(&w));
    EXPECT_FALSE(w.KeepAliveTimer->isActive());
}

}  // namespace
}  // namespace scint
#endif
