/*
 * Keeps one provider's rows in memory and answers lookups from that copy, fetching it on access
 * while it is not open and replacing it whole after every change.
 */
#include "store/providerrows.h"

#include "platform/messages.h"

namespace scint {

// Leading blanks stay: " Bone \r\n" gives " Bone".
QString RightTrimmedText(const QVariant& v) {
    QString s = v.toString();
    qsizetype n = s.size();
    while (n > 0 && (s[n - 1].isSpace() || s[n - 1] < u' ')) --n;
    s.truncate(n);
    return s;
}

ProviderRows::ProviderRows(Backend& backend, QString provider)
    : backend_(backend), provider_(std::move(provider)) {}

bool ProviderRows::Open() {
    const ResultSet rs = backend_.GetProvider(provider_);
    if (!rs.ok) {
        open_ = false;
        rows_.clear();
        ShowMessage(rs.error.isEmpty() ? backend_.LastError() : rs.error);
        return false;
    }
    rows_ = rs.rows;
    open_ = true;
    return true;
}

const QList<QVariantList>& ProviderRows::Rows() {
    // A failed fetch leaves open_ false, so the next access asks the store, and may show the
    // error, again.
    if (!open_) Open();
    return rows_;
}

int ProviderRows::Count() {
    return Rows().size();
}

// The name sought is not trimmed, so one ending in a blank matches no row.
int ProviderRows::Find(const QString& name, int column) {
    const QList<QVariantList>& rows = Rows();
    for (int i = 0; i < rows.size(); ++i)
        if (column < rows[i].size() && RightTrimmedText(rows[i][column]) == name) return i;
    return -1;
}

QVariant ProviderRows::Value(int row, int column) {
    const QList<QVariantList>& rows = Rows();
    // Find's -1 can be passed straight in and gives a null value.
    if (row < 0 || row >= rows.size() || column < 0 || column >= rows[row].size()) return QVariant();
    return rows[row][column];
}

bool ProviderRows::Apply(const QList<RowChange>& changes) {
    const int errors = backend_.ApplyUpdates(provider_, changes);
    // Taken before Open(), whose own query could replace the error text.
    const QString error = backend_.LastError();
    Open();
    if (errors != 0) {
        ShowMessage(error.isEmpty() ? QStringLiteral("The change could not be stored") : error);
        return false;
    }
    return true;
}

}  // namespace scint
