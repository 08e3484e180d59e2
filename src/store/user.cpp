#include "store/user.h"

#include "store/statements.h"

#include <optional>

namespace scint {

User::User(Backend& users) : users_(users) { Load(); }

User::~User() = default;

bool User::Load() {
    rows_ = users_.GetProvider(kUsersProvider);
    if (!rows_.ok) {
        lastError_ = rows_.error;
        rows_.rows.clear();
        return false;
    }
    return true;
}

int User::GetNbrUsers() {
    Load();
    return int(rows_.rows.size());
}

int User::GetUser(const QString& name) {
    current_.clear();
    if (!Load()) return 0;
    const int cName = rows_.columnIndex(col::UserName);
    if (cName < 0) {
        lastError_ = QStringLiteral("The users table has no user-name column");
        return 0;
    }
    const int cType = rows_.columnIndex(col::UserType);
    const int cFull = rows_.columnIndex(col::UserFullName);
    const int cComment = rows_.columnIndex(col::UserComment);
    const int cDate = rows_.columnIndex(col::UserDate);
    for (const QVariantList& row : rows_.rows) {
        const QVariant v = row.value(cName);
        if (v.isNull() || v.toString().trimmed() != name) continue;
        // Texts lose their trailing blanks (CHAR columns pad); a null column keeps the field.
        const auto text = [&row](int c) {
            return c >= 0 && !row.value(c).isNull() ? std::optional<QString>(row.value(c).toString())
                                                     : std::nullopt;
        };
        this->name = v.toString();
        while (this->name.endsWith(QLatin1Char(' '))) this->name.chop(1);
        password.clear();  // never sent back by the server
        fullname.clear();
        if (auto t = text(cFull)) fullname = *t;
        comment.clear();
        if (auto t = text(cComment)) {
            comment = *t;
            while (comment.endsWith(QLatin1Char(' '))) comment.chop(1);
        }
        if (cType >= 0 && !row.value(cType).isNull()) type = row.value(cType).toInt();
        if (cDate >= 0 && !row.value(cDate).isNull()) date = row.value(cDate).toDateTime();
        current_ = this->name;
        return 1;
    }
    return 0;
}

int User::Write(bool insert, const QString& newName) {
    lastError_.clear();
    if (newName.isEmpty() || newName.size() > kNameLength) {
        lastError_ = QStringLiteral("User name must have 1 to %1 characters").arg(kNameLength);
        return 0;
    }
    if (!insert && current_.isEmpty()) {
        lastError_ = QStringLiteral("User does not exist");
        return 0;
    }
    date = QDateTime::currentDateTime();
    RowChange c;
    c.kind = insert ? RowChange::Insert : RowChange::Update;
    if (!insert) c.key.insert(col::UserName, current_);
    c.values.insert(col::UserName, newName);
    if (!password.isEmpty()) c.values.insert(col::UserPassword, password);
    c.values.insert(col::UserType, type);
    c.values.insert(col::UserFullName, fullname.left(kTextLength));
    c.values.insert(col::UserComment, comment.left(kTextLength));
    c.values.insert(col::UserDate, date);
    if (users_.ApplyUpdates(kUsersProvider, {c}) > 0) {
        lastError_ = users_.LastError();
        return 0;
    }
    name = newName;
    current_ = newName;
    return 1;
}

int User::CreateUser(const QString& newName) { return Write(true, newName); }

int User::UpdateUser(const QString& newName) { return Write(false, newName); }

bool User::DeleteUser(const QString& userName) {
    lastError_.clear();
    const QString keep = current_;
    const QString n = name, p = password, f = fullname, cm = comment;
    const QDateTime d = date;
    const int t = type;
    const bool found = GetUser(userName) == 1;
    // Looking the row up must not change the object's fields.
    name = n, password = p, fullname = f, comment = cm, date = d, type = t;
    if (!found) {
        current_ = keep;
        return false;
    }
    RowChange c;
    c.kind = RowChange::Delete;
    c.key.insert(col::UserName, userName);
    if (users_.ApplyUpdates(kUsersProvider, {c}) > 0) {
        lastError_ = users_.LastError();
        current_ = keep;
        return false;
    }
    current_.clear();
    return true;
}

}  // namespace scint
