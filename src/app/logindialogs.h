#pragma once
// The login dialog and the change-password dialog. The server checks the password; the
// client never sees a stored one.
#include "store/serverbackend.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace scint {

class Backend;

// The shortest password the dialogs take.
inline constexpr int kMinLoginPasswordLength = 4;

class TGetPasswordDlg : public QDialog {
    Q_OBJECT
public:
    TGetPasswordDlg(QWidget* owner, ServerBackend& server);

    // True once the user was logged in (and, when asked for, changed the password).
    bool accepted = false;
    // What the server answered for the accepted login.
    ServerLogin login;

    QLineEdit* LoginName = nullptr;
    QLineEdit* Password = nullptr;
    QCheckBox* GetPasswordChangePasswordCheck = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void FormShow();
    void Ok();
    void Cancel();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    ServerBackend& server_;
};

// The waits of the server client shown: a login waiting for its turn on a server busy with
// logins (503), or for the server to check a name or address it slows after failed passwords
// (429), and any other call waiting for a server that has no room for it now (503). A window
// says why and how long it still waits and offers Cancel; the program keeps painting meanwhile.
// Off the user-interface thread the wait is slept through. The main window sets this for its
// client's lifetime; parent is the window the waits show over.
ServerBackend::WaitHandler ServerWaitHandler(QWidget* parent);

// Shows a login's waits over the login's own window: set on the server client for this object's
// lifetime (the handler before is put back after).
class LoginWaitWindow {
public:
    LoginWaitWindow(QWidget* parent, ServerBackend& server);
    ~LoginWaitWindow();
    LoginWaitWindow(const LoginWaitWindow&) = delete;
    LoginWaitWindow& operator=(const LoginWaitWindow&) = delete;

private:
    ServerBackend& server_;
    ServerBackend::WaitHandler before_;
};

// Waits the given seconds in a window that counts them down ("LoginWaitDlg" for a login's
// waits, "ServerWaitDlg" for another call's); false when the user pressed Cancel.
bool WaitForServer(QWidget* parent, int seconds, ServerBackend::Wait why);

class TChangePasswordDlg : public QDialog {
    Q_OBJECT
public:
    TChangePasswordDlg(QWidget* owner, Backend& users);

    bool changed = false;

    QLineEdit* NewPasswordEdit = nullptr;
    QLineEdit* ConfirmNewPasswordEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void Ok();
    void Exit();

protected:
    void reject() override;

private:
    Backend& users_;
};

}  // namespace scint
