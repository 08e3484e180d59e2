#pragma once
// User administration on the application server: create users with a password, a type, a full
// name and a comment, delete users, and set a user's password. The server keeps only hashes of
// the passwords; nothing here ever reads or shows one.
//
// Each action is a plain function on the users provider of a back end; the dialog calls the
// one of the page that is showing and shows what it answers.
#include "store/backend.h"

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace scint {

// The user name the dialog never deletes (the login treats it specially as well).
inline const QString kReservedUserName = QStringLiteral("quartermaster");
// The shortest password accepted.
inline constexpr int kMinPasswordLength = 4;

// What an action did and what the dialog shows for it.
struct UserAdminOutcome {
    bool done = false;   // the server applied the change
    QString message;     // the text to show; empty: nothing is shown
};

struct NewUserData {
    QString name;
    QString password;
    QString confirmation;
    QString fullname;
    QString comment;
    int type = 1;  // 0 "Administrator", 1 "Default user"
};

// Password and confirmation as both the create and the set-password page check them: true when
// they pass; otherwise *message is the text to show (empty for a silent refusal).
bool CheckNewPassword(const QString& password, const QString& confirmation, QString* message);

// Creates a user; refused when the name is empty, the password does not pass, the user
// exists or the server refuses (then the message gives the server's reason).
UserAdminOutcome CreateNewUser(Backend& users, const NewUserData& in);
// Sets the password of an existing user, keeping type, full name and comment. "Password
// changed" only when the server took the change.
UserAdminOutcome SetUserPassword(Backend& users, const QString& name, const QString& password,
                                 const QString& confirmation);
// Deletes a user unless the name is the reserved one (exact case). A name not in the table
// changes nothing and shows nothing; a refusal of the server is shown.
UserAdminOutcome DeleteUserNamed(Backend& users, const QString& name);

class TCreateNewUsersDlg : public QDialog {
    Q_OBJECT
public:
    explicit TCreateNewUsersDlg(QWidget* owner);
    TCreateNewUsersDlg(QWidget* owner, Backend& users);

    void FormShow();
    // Performs the action of the page that is showing; the dialog stays open.
    void Ok();
    void Exit();
    // Deletes the user named in the name buffer unless it is the reserved name.
    void DeleteUser();

    QTabWidget* CreateNewUsersPage = nullptr;
    QWidget* CreateUserPage = nullptr;
    QWidget* DeteteUserPage = nullptr;
    QWidget* SetPasswordPage = nullptr;
    QLineEdit* CreateNewUsersNameEdit = nullptr;
    QLineEdit* CreateNewUsersPasswordEdit = nullptr;
    QLineEdit* CreateNewUsersConfirmPasswordEdit = nullptr;
    QLineEdit* CreateNewUsersFullNameEdit = nullptr;
    QLineEdit* CreateNewUsersCommentEdit = nullptr;
    QRadioButton* CreateNewUsersAdministratorRadio = nullptr;
    QRadioButton* CreateNewUsersDefaultUserRadio = nullptr;
    QLineEdit* CreateNewUsersDeleteUserEdit = nullptr;
    QLineEdit* CreateNewUsersUserNameEdit2 = nullptr;
    QLineEdit* CreateNewUsersPasswordEdit2 = nullptr;
    QLineEdit* CreateNewUsersConfirmPasswordEdit2 = nullptr;
    QPushButton* CreateNewUsersOkButton = nullptr;
    QPushButton* CreateNewUsersExitButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Build();
    void Show(const UserAdminOutcome& outcome);

    Backend& users_;
    QString name_;  // the user-name buffer
};

}  // namespace scint
