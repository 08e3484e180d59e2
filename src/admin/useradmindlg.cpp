#include "admin/useradmindlg.h"

#include "platform/dialogparts.h"
#include "platform/messages.h"
#include "store/current.h"
#include "store/user.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace scint {

namespace {

QString Refusal(const QString& what, const User& user) {
    const QString reason = user.LastError();
    return reason.isEmpty() ? what : what + QStringLiteral(": ") + reason;
}

}  // namespace

bool CheckNewPassword(const QString& password, const QString& confirmation, QString* message) {
    message->clear();
    if (password.size() < kMinPasswordLength) {
        *message = QStringLiteral("Password length minimum 4 characters");
        return false;
    }
    if (confirmation.size() < kMinPasswordLength) return false;  // silently, as the form always did
    if (confirmation != password) {
        *message = QStringLiteral("Passwords not equal!");
        return false;
    }
    return true;
}

UserAdminOutcome CreateNewUser(Backend& users, const NewUserData& in) {
    UserAdminOutcome out;
    if (in.name.isEmpty()) return out;
    if (!CheckNewPassword(in.password, in.confirmation, &out.message)) return out;
    User user(users);
    if (user.GetUser(in.name) == 1) {
        out.message = QStringLiteral("User allready exist");
        return out;
    }
    user.password = in.password;
    user.fullname = in.fullname;
    user.comment = in.comment;
    user.type = in.type;
    if (user.CreateUser(in.name) != 1) {
        out.message = Refusal(QStringLiteral("User not created"), user);
        return out;
    }
    out.done = true;
    return out;
}

UserAdminOutcome SetUserPassword(Backend& users, const QString& name, const QString& password,
                                 const QString& confirmation) {
    UserAdminOutcome out;
    if (name.isEmpty()) return out;
    if (!CheckNewPassword(password, confirmation, &out.message)) return out;
    User user(users);
    if (user.GetUser(name) != 1) {
        // A users table the server would not give is not the same as a missing user.
        out.message = user.LastError().isEmpty() ? QStringLiteral("User does not exist!")
                                                 : Refusal(QStringLiteral("Password not changed"), user);
        return out;
    }
    // Type, full name and comment go back as they were read.
    user.password = password;
    if (user.UpdateUser(name) != 1) {
        out.message = Refusal(QStringLiteral("Password not changed"), user);
        return out;
    }
    out.done = true;
    out.message = QStringLiteral("Password changed");
    return out;
}

UserAdminOutcome DeleteUserNamed(Backend& users, const QString& name) {
    UserAdminOutcome out;
    if (name.isEmpty() || name == kReservedUserName) return out;
    User user(users);
    if (user.DeleteUser(name)) {
        out.done = true;
        return out;
    }
    // No such user: nothing to say. The server refused: say so.
    if (!user.LastError().isEmpty()) out.message = Refusal(QStringLiteral("User not deleted"), user);
    return out;
}

// ---------------------------------------------------------------- TCreateNewUsersDlg

TCreateNewUsersDlg::TCreateNewUsersDlg(QWidget* owner) : TCreateNewUsersDlg(owner, CurrentBackend()) {}

TCreateNewUsersDlg::TCreateNewUsersDlg(QWidget* owner, Backend& users) : QDialog(owner), users_(users) {
    Build();
    FormShow();
}

void TCreateNewUsersDlg::Build() {
    setObjectName(QStringLiteral("CreateNewUsersDlg"));
    setWindowTitle(QStringLiteral("Create/delete users"));
    setModal(true);

    const auto edit = [this](const char* name, bool masked) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setMaxLength(User::kNameLength);
        if (masked) e->setEchoMode(QLineEdit::Password);
        return e;
    };

    CreateNewUsersPage = new QTabWidget(this);
    CreateNewUsersPage->setObjectName(QStringLiteral("CreateNewUsersPage"));

    CreateUserPage = new QWidget;
    CreateUserPage->setObjectName(QStringLiteral("CreateUserPage"));
    CreateNewUsersNameEdit = edit("CreateNewUsersNameEdit", false);
    CreateNewUsersPasswordEdit = edit("CreateNewUsersPasswordEdit", true);
    CreateNewUsersConfirmPasswordEdit = edit("CreateNewUsersConfirmPasswordEdit", true);
    CreateNewUsersFullNameEdit = edit("CreateNewUsersFullNameEdit", false);
    CreateNewUsersFullNameEdit->setMaxLength(User::kTextLength);
    CreateNewUsersCommentEdit = edit("CreateNewUsersCommentEdit", false);
    CreateNewUsersCommentEdit->setMaxLength(User::kTextLength);
    auto* typeBox = new QGroupBox(QStringLiteral("User type"));
    CreateNewUsersAdministratorRadio = new QRadioButton(QStringLiteral("Administrator"));
    CreateNewUsersAdministratorRadio->setObjectName(QStringLiteral("CreateNewUsersAdministratorRadio"));
    CreateNewUsersDefaultUserRadio = new QRadioButton(QStringLiteral("Default user"));
    CreateNewUsersDefaultUserRadio->setObjectName(QStringLiteral("CreateNewUsersDefaultUserRadio"));
    auto* typeLayout = new QVBoxLayout(typeBox);
    typeLayout->addWidget(CreateNewUsersAdministratorRadio);
    typeLayout->addWidget(CreateNewUsersDefaultUserRadio);
    auto* group = new QButtonGroup(this);
    group->addButton(CreateNewUsersAdministratorRadio);
    group->addButton(CreateNewUsersDefaultUserRadio);
    auto* createForm = new QFormLayout(CreateUserPage);
    createForm->addRow(QStringLiteral("User name:"), CreateNewUsersNameEdit);
    createForm->addRow(QStringLiteral("Password:"), CreateNewUsersPasswordEdit);
    createForm->addRow(QStringLiteral("Confirm password:"), CreateNewUsersConfirmPasswordEdit);
    createForm->addRow(QStringLiteral("Full name:"), CreateNewUsersFullNameEdit);
    createForm->addRow(QStringLiteral("Comment:"), CreateNewUsersCommentEdit);
    createForm->addRow(typeBox);
    CreateNewUsersPage->addTab(CreateUserPage, QStringLiteral("Create new user"));

    DeteteUserPage = new QWidget;
    DeteteUserPage->setObjectName(QStringLiteral("DeteteUserPage"));
    CreateNewUsersDeleteUserEdit = edit("CreateNewUsersDeleteUserEdit", false);
    auto* deleteForm = new QFormLayout(DeteteUserPage);
    deleteForm->addRow(QStringLiteral("User name:"), CreateNewUsersDeleteUserEdit);
    CreateNewUsersPage->addTab(DeteteUserPage, QStringLiteral("Delete user"));

    SetPasswordPage = new QWidget;
    SetPasswordPage->setObjectName(QStringLiteral("SetPasswordPage"));
    CreateNewUsersUserNameEdit2 = edit("CreateNewUsersUserNameEdit2", false);
    CreateNewUsersPasswordEdit2 = edit("CreateNewUsersPasswordEdit2", true);
    CreateNewUsersConfirmPasswordEdit2 = edit("CreateNewUsersConfirmPasswordEdit2", true);
    auto* passwordForm = new QFormLayout(SetPasswordPage);
    passwordForm->addRow(QStringLiteral("User name:"), CreateNewUsersUserNameEdit2);
    passwordForm->addRow(QStringLiteral("Password:"), CreateNewUsersPasswordEdit2);
    passwordForm->addRow(QStringLiteral("Confirm password:"), CreateNewUsersConfirmPasswordEdit2);
    CreateNewUsersPage->addTab(SetPasswordPage, QStringLiteral("Set password"));

    CreateNewUsersOkButton = new QPushButton(QStringLiteral("Ok"), this);
    CreateNewUsersOkButton->setObjectName(QStringLiteral("CreateNewUsersOkButton"));
    CreateNewUsersOkButton->setAutoDefault(false);
    CreateNewUsersExitButton = new QPushButton(QStringLiteral("Exit"), this);
    CreateNewUsersExitButton->setObjectName(QStringLiteral("CreateNewUsersExitButton"));
    CreateNewUsersExitButton->setAutoDefault(false);

    auto* v = new QVBoxLayout(this);
    v->addWidget(CreateNewUsersPage);
    v->addLayout(ButtonRow(CreateNewUsersOkButton, CreateNewUsersExitButton));
    connect(CreateNewUsersOkButton, &QPushButton::clicked, this, &TCreateNewUsersDlg::Ok);
    connect(CreateNewUsersExitButton, &QPushButton::clicked, this, &TCreateNewUsersDlg::Exit);
    setFixedSize(726, 449);
}

void TCreateNewUsersDlg::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TCreateNewUsersDlg::FormShow() { CreateNewUsersDefaultUserRadio->setChecked(true); }

void TCreateNewUsersDlg::Show(const UserAdminOutcome& outcome) {
    if (!outcome.message.isEmpty()) ShowMessage(outcome.message);
}

void TCreateNewUsersDlg::DeleteUser() { Show(DeleteUserNamed(users_, name_)); }

void TCreateNewUsersDlg::Ok() {
    QWidget* page = CreateNewUsersPage->currentWidget();
    if (page == DeteteUserPage) {
        name_ = CreateNewUsersDeleteUserEdit->text();
        if (!name_.isEmpty()) DeleteUser();
        return;
    }
    if (page == CreateUserPage) {
        NewUserData in;
        in.name = name_ = CreateNewUsersNameEdit->text();
        in.password = CreateNewUsersPasswordEdit->text();
        in.confirmation = CreateNewUsersConfirmPasswordEdit->text();
        in.fullname = CreateNewUsersFullNameEdit->text();
        in.comment = CreateNewUsersCommentEdit->text();
        in.type = CreateNewUsersDefaultUserRadio->isChecked() ? 1 : 0;
        const UserAdminOutcome outcome = CreateNewUser(users_, in);
        Show(outcome);
        if (outcome.done) {
            // Only a user the server has taken empties the form.
            for (QLineEdit* e : {CreateNewUsersNameEdit, CreateNewUsersPasswordEdit, CreateNewUsersConfirmPasswordEdit,
                                 CreateNewUsersFullNameEdit, CreateNewUsersCommentEdit})
                e->clear();
            CreateNewUsersDefaultUserRadio->setChecked(true);
        }
        return;
    }
    if (page == SetPasswordPage) {
        name_ = CreateNewUsersUserNameEdit2->text();
        const UserAdminOutcome outcome = SetUserPassword(users_, name_, CreateNewUsersPasswordEdit2->text(),
                                                         CreateNewUsersConfirmPasswordEdit2->text());
        Show(outcome);
        if (outcome.done) {
            CreateNewUsersUserNameEdit2->clear();
            CreateNewUsersPasswordEdit2->clear();
            CreateNewUsersConfirmPasswordEdit2->clear();
        }
    }
}

void TCreateNewUsersDlg::Exit() { close(); }

}  // namespace scint
