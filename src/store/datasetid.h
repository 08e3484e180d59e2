#pragma once
// Local Dataset IDs. The counter file holds 12 characters: the date of the last ID issued
// ("yyyyMMdd") and that day's last number ("%04d"). An ID is those 12 characters, so it
// starts with its date. The file is locked while it is read and rewritten, so processes
// that issue IDs at once never get the same one, and a day ends after number 9999 instead
// of wrapping onto IDs issued earlier that day.
#include <QDate>
#include <QString>

namespace scint {

// The next ID, written back into the counter file; empty (and *error) when the file is
// missing or shorter than 12 characters, cannot be locked or written, or the day's numbers
// are used up.
QString GetNewDatasetFilename(const QString& counterFile, QString* error = nullptr);
// The same for a given day (tests).
QString GetNewDatasetFilename(const QString& counterFile, const QDate& today, QString* error);

}  // namespace scint
