#pragma once
// One row of the users table, read and written through the back end's "UsersProvider".
// The server keeps only a hash of each password: the provider never returns it, so after
// GetUser the password field is empty, and a password set here is sent once, on the next
// CreateUser or UpdateUser, for the server to hash. An empty password leaves the stored one.
#include "store/backend.h"

#include <QDateTime>
#include <QString>

namespace scint {

class User {
public:
    // Field widths of the users table: 19 characters and the terminator of the old buffers.
    static constexpr int kNameLength = 19;
    static constexpr int kPasswordLength = 19;
    static constexpr int kTextLength = 255;

    explicit User(Backend& users);
    ~User();
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    // 1 when a user of that exact name exists (fields loaded, the row made current), else 0.
    int GetUser(const QString& name);
    // Inserts a row from the fields, named `name`; 1 on success, 0 when refused.
    int CreateUser(const QString& name);
    // Rewrites the row of the last GetUser from the fields, named `name`; 1 on success,
    // 0 when there is no current row or the server refused it.
    int UpdateUser(const QString& name);
    // Deletes the row of that name; false when there is none or the server refused.
    bool DeleteUser(const QString& name);
    int GetNbrUsers();

    // The server's reason for the last refusal.
    QString LastError() const { return lastError_; }

    QString name;
    QString password;
    QString fullname;
    QString comment;
    QDateTime date;
    int type = 2;

private:
    bool Load();
    int Write(bool insert, const QString& name);

    Backend& users_;
    ResultSet rows_;
    QString current_;  // user name of the current row; empty when none
    QString lastError_;
};

}  // namespace scint
