#pragma once
// The rows of one whole-table provider (colour maps, protocols, predefined ROIs) as the
// catalogue classes over those tables read and change them: the rows are fetched when the
// object is made (or reopened), and every applied change fetches them again.
#include "store/backend.h"

#include <QList>
#include <QString>
#include <QVariantList>

namespace scint {

// Trailing blanks and control characters removed, as stored names are compared.
QString RightTrimmedText(const QVariant& v);

class ProviderRows {
public:
    ProviderRows(Backend& backend, QString provider);

    // Fetches the rows again; false (and the error shown) when the store refused.
    bool Open();
    bool IsOpen() const { return open_; }
    void Close() { open_ = false; }

    int Count();
    const QList<QVariantList>& Rows();
    // Index of the first row whose column, right-trimmed, equals name exactly; -1 when none.
    int Find(const QString& name, int column = 0);
    // The value of a row's column (null when out of range).
    QVariant Value(int row, int column);

    // Applies the changes at once (all or nothing) and fetches the rows again. False (and
    // the error shown) when the store refused them; nothing is kept then.
    bool Apply(const QList<RowChange>& changes);

    Backend& backend() { return backend_; }
    const QString& provider() const { return provider_; }

private:
    Backend& backend_;
    QString provider_;
    QList<QVariantList> rows_;
    bool open_ = false;
};

}  // namespace scint
