#include "app/logindialogs.h"

#include "platform/messages.h"
#include "platform/system.h"
#include "store/current.h"
#include "store/user.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <limits>
#include <thread>

namespace scint {

namespace {

constexpr Qt::WindowFlags kNoBorderIcons = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

QLineEdit* PasswordEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setEchoMode(QLineEdit::Password);
    return e;
}

QHBoxLayout* Buttons(QPushButton* ok, QPushButton* cancel) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    return row;
}

}  // namespace

TGetPasswordDlg::TGetPasswordDlg(QWidget* owner, ServerBackend& server)
    : QDialog(owner, kNoBorderIcons), server_(server) {
    setObjectName(QStringLiteral("GetPasswordDlg"));
    setWindowTitle(QStringLiteral("Scint login "));
    setModal(true);
    LoginName = new QLineEdit(this);
    LoginName->setObjectName(QStringLiteral("LoginName"));
    LoginName->setMaxLength(User::kNameLength);
    Password = PasswordEdit(this, "Password");
    GetPasswordChangePasswordCheck = new QCheckBox(QStringLiteral("Change password"), this);
    GetPasswordChangePasswordCheck->setObjectName(QStringLiteral("GetPasswordChangePasswordCheck"));
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("User name:"), LoginName);
    form->addRow(QStringLiteral("Password:"), Password);
    form->addRow(QString(), GetPasswordChangePasswordCheck);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(Buttons(OkButton, CancelButton));
    setFixedSize(sizeHint().expandedTo(QSize(320, 150)));

    connect(OkButton, &QPushButton::clicked, this, &TGetPasswordDlg::Ok);
    connect(CancelButton, &QPushButton::clicked, this, &TGetPasswordDlg::Cancel);
}

void TGetPasswordDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TGetPasswordDlg::FormShow() {
    LoginName->setText(current().loginname);
    Password->setFocus();
}

void TGetPasswordDlg::Ok() {
    const QString password = Password->text();
    if (password.size() < kMinLoginPasswordLength) return;
    // The typed name is the login name from now on, also when the login then fails.
    current().loginname = LoginName->text();
    if (current().loginname.isEmpty()) return;

    ServerLogin info;
    bool loggedIn = false;
    {
        // A server busy with logins gives the workstation its turn; the wait shows, and the
        // user may give up on it.
        LoginWaitWindow waiting(this, server_);
        WaitCursor wait;
        loggedIn = server_.Login(current().loginname, password, &info);
    }
    if (!loggedIn && server_.LoginCancelled()) return;  // the user gave up waiting: try again, or Cancel
    if (!loggedIn) {
        // The server answers a wrong name and a wrong password alike.
        if (server_.LastStatus() == 401)
            ShowMessage(QStringLiteral("User does not exist or password not correct"));
        else
            ShowMessage(QStringLiteral("Login failed: %1").arg(server_.LastError()));
        return;
    }
    login = info;
    accepted = true;
    if (GetPasswordChangePasswordCheck->isChecked()) {
        TChangePasswordDlg change(this, server_);
        change.exec();
        accepted = change.changed || current().loginname == QLatin1String("quartermaster");
    }
    accept();
}

void TGetPasswordDlg::Cancel() { QDialog::reject(); }

void TGetPasswordDlg::reject() { Cancel(); }

ServerBackend::WaitHandler ServerWaitHandler(QWidget* parent) {
    return [owner = QPointer<QWidget>(parent)](int seconds, ServerBackend::Wait why) {
        return WaitForServer(owner.data(), seconds, why);
    };
}

LoginWaitWindow::LoginWaitWindow(QWidget* parent, ServerBackend& server)
    : server_(server), before_(server.SetWaitHandler(ServerWaitHandler(parent))) {}

LoginWaitWindow::~LoginWaitWindow() { server_.SetWaitHandler(before_); }

namespace {

QString WaitText(ServerBackend::Wait why) {
    switch (why) {
    case ServerBackend::Wait::FailedLogins: return QStringLiteral("Too many failed logins; trying again in %1 s");
    case ServerBackend::Wait::LoginTurn: return QStringLiteral("The server is busy with logins; trying again in %1 s");
    case ServerBackend::Wait::Busy: break;
    }
    return QStringLiteral("The server is busy; trying again in %1 s");
}

}  // namespace

bool WaitForServer(QWidget* parent, int seconds, ServerBackend::Wait why) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return true;
    }
    const bool login = why != ServerBackend::Wait::Busy;
    const qint64 total = qint64(seconds) * 1000;
    QProgressDialog dlg(parent);
    dlg.setObjectName(login ? QStringLiteral("LoginWaitDlg") : QStringLiteral("ServerWaitDlg"));
    dlg.setWindowTitle(login ? QStringLiteral("Scint login ") : QStringLiteral("Scint"));
    dlg.setWindowModality(Qt::ApplicationModal);
    dlg.setCancelButtonText(QStringLiteral("Cancel"));
    dlg.setRange(0, int(std::min<qint64>(total, std::numeric_limits<int>::max())));
    dlg.setAutoClose(false);
    dlg.setAutoReset(false);
    dlg.setMinimumDuration(0);
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(100);
    const QString text = WaitText(why);
    const auto show = [&] {
        const qint64 left = total - clock.elapsed();
        if (left <= 0) {
            loop.quit();
            return;
        }
        dlg.setLabelText(text.arg((left + 999) / 1000));
        dlg.setValue(int(std::min<qint64>(clock.elapsed(), dlg.maximum())));
    };
    QObject::connect(&tick, &QTimer::timeout, &dlg, show);
    QObject::connect(&dlg, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    // The wait ends when it is over, not at the next tick of the count.
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    show();
    dlg.show();
    tick.start();
    end.start(int(std::min<qint64>(total, std::numeric_limits<int>::max())));
    // The Cancel button takes clicks whatever cursor the call shows meanwhile.
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    if (clock.elapsed() < total) loop.exec();
    QGuiApplication::restoreOverrideCursor();
    return !dlg.wasCanceled();
}

TChangePasswordDlg::TChangePasswordDlg(QWidget* owner, Backend& users) : QDialog(owner, kNoBorderIcons), users_(users) {
    setObjectName(QStringLiteral("ChangePasswordDlg"));
    setWindowTitle(QStringLiteral("Change password"));
    setModal(true);
    NewPasswordEdit = PasswordEdit(this, "NewPasswordEdit");
    ConfirmNewPasswordEdit = PasswordEdit(this, "ConfirmNewPasswordEdit");
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("New password:"), NewPasswordEdit);
    form->addRow(QStringLiteral("Confirm new password:"), ConfirmNewPasswordEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(Buttons(OkButton, CancelButton));
    setFixedSize(sizeHint().expandedTo(QSize(340, 120)));
    connect(OkButton, &QPushButton::clicked, this, &TChangePasswordDlg::Ok);
    connect(CancelButton, &QPushButton::clicked, this, &TChangePasswordDlg::Exit);
}

void TChangePasswordDlg::Ok() {
    const QString newPassword = NewPasswordEdit->text();
    const QString confirm = ConfirmNewPasswordEdit->text();
    if (newPassword.size() < kMinLoginPasswordLength || confirm.size() < kMinLoginPasswordLength) {
        ShowMessage(QStringLiteral("Password minimum 4 characters!"));
        return;
    }
    if (newPassword != confirm) {
        ShowMessage(QStringLiteral("Passwords not equal"));
        return;
    }
    User user(users_);
    bool stored = false;
    if (user.GetUser(current().loginname)) {
        user.password = newPassword;
        stored = user.UpdateUser(current().loginname) == 1;
    }
    // The login itself stands (the password was checked), but the user must know that the
    // old password is still the valid one.
    if (!stored) {
        const QString reason = user.LastError().isEmpty() ? QStringLiteral("User does not exist") : user.LastError();
        ShowMessage(QStringLiteral("The password was not changed: %1").arg(reason));
    }
    changed = true;
    accept();
}

void TChangePasswordDlg::Exit() { QDialog::reject(); }

void TChangePasswordDlg::reject() { Exit(); }

}  // namespace scint
