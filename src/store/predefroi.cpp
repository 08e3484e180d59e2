/*
 * Stores whole ROI files in table rows, lists and deletes them, and writes a chosen one back to
 * disk. The constructor opens rows_, and lookups by name take the first match there. Updates and
 * deletes are then keyed on that row's ID, so other rows of the same name stay untouched.
 */
#include "store/predefroi.h"

#include "platform/messages.h"
#include "platform/paths.h"
#include "store/config.h"
#include "store/dates.h"
#include "store/statements.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace scint {

PredefROI::PredefROI(Backend& backend) : PredefROI(backend, settings().PredefROIDir) {}

PredefROI::PredefROI(Backend& backend, const QString& dir)
    : DateFormat(settings().dateformat), rows_(backend, kPredefROIProvider), dir_(dir) {
    rows_.Open();
}

int PredefROI::GetNbrPredefROIs() {
    return rows_.Count();
}

int PredefROI::GetPredefROIList(QStringList* items, QStringList* names, int) {
    const QList<QVariantList>& rows = rows_.Rows();
    for (const QVariantList& r : rows) {
        // name_ and date_ serve as loop variables, so after a listing Name() and Date() describe
        // the last row.
        name_ = r.isEmpty() ? QString() : RightTrimmedText(r[0]);
        date_ = r.size() > 1 ? r[1].toDate() : QDate();
        const QString dateText =
            date_.isValid() ? WriteDate(DateFormat, date_.year(), date_.month(), date_.day()) : QString();
        if (names) names->append(name_);
        if (items) items->append(name_ + u'\t' + dateText);
    }
    return rows.size();
}

QString PredefROI::GetPredefROIFilename(const QString& name, int) {
    // Cleared first, so each failing return gives an empty path and Path() does not keep the
    // previous one.
    path_.clear();
    const int row = rows_.Find(name, 0);
    if (row < 0 || dir_.isEmpty()) return path_;
    name_ = RightTrimmedText(rows_.Value(row, 0));
    date_ = rows_.Value(row, 1).toDate();
    // The name is data: it becomes a safe file name inside the directory, never a path.
    const QString path = JoinSafe(dir_, name);
    QDir().mkpath(dir_);
    // QSaveFile replaces the target only on commit, so a failed write leaves an earlier file
    // whole.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(rows_.Value(row, 3).toByteArray()) < 0 || !f.commit()) {
        ShowMessage(QStringLiteral("Unable to write file %1").arg(path));
        return path_;
    }
    path_ = path;
    return path_;
}

int PredefROI::CreatePredefROI(const QString& name, const QString& file, int addAlways) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        ShowMessage(QStringLiteral("Unable to open file %1").arg(file));
        return -1;
    }
    const QByteArray content = f.readAll();
    RowChange c;
    // With addAlways the lookup is skipped, and -1 leads to the insert even when the name exists.
    const int row = addAlways ? -1 : rows_.Find(name, 0);
    if (row >= 0) {
        c.kind = RowChange::Update;
        c.key = {{col::RoiId, rows_.Value(row, 4)}};
        // Only the file changes; the row keeps its date and description.
        c.values = {{col::RoiFile, content}};
    } else {
        c.kind = RowChange::Insert;
        c.values = {{col::RoiName, name},
                    {col::RoiDate, QDateTime(QDate::currentDate(), QTime(0, 0))},
                    {col::RoiText, text},
                    {col::RoiFile, content}};
    }
    return rows_.Apply({c}) ? 0 : -1;
}

void PredefROI::DeletePredefROI(const QString& name) {
    const int row = rows_.Find(name, 0);
    if (row < 0) return;
    RowChange c;
    c.kind = RowChange::Delete;
    // Column 4 holds the row's ID. The name cannot be the key, since it may match several rows.
    c.key = {{col::RoiId, rows_.Value(row, 4)}};
    rows_.Apply({c});
}

}  // namespace scint
