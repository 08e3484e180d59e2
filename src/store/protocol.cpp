/*
 * Stores protocols, texts kept under a name, and the protocol names assigned to each study.
 * Protocol looks a row up by name in rows_ and sends each change back as one RowChange keyed on
 * the stored name; the line-based text methods wrap the byte-level ones and add the code page
 * conversion. StudyProtocols runs its SQL directly on the backend. It loads a study into Studyname
 * and Protocol, and its update and insert write the Protocol slots out.
 */
#include "store/protocol.h"

#include "platform/codepage.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "store/config.h"
#include "store/dates.h"
#include "store/statements.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QThread>

namespace scint {

namespace {

// Midnight, so the date columns carry a day without a time.
QDateTime Today() {
    return QDateTime(QDate::currentDate(), QTime(0, 0));
}

// Call it right after the failure, since it shows the backend's last error; the fixed text keeps
// the message from being empty.
void Report(const Backend& backend) {
    const QString e = backend.LastError();
    ShowMessage(e.isEmpty() ? QStringLiteral("Catalogue error") : e);
}

}  // namespace

Protocol::Protocol(Backend& backend) : DateFormat(settings().dateformat), rows_(backend, kProtocolProvider) {
    rows_.Open();
}

int Protocol::GetNbrProtocols() {
    return rows_.Count();
}

int Protocol::GetProtocolList(QStringList* items, QStringList* names) {
    const QList<QVariantList>& rows = rows_.Rows();
    // Starts empty, so nameless rows ahead of the first named one get an empty name. Rows A, null,
    // B are listed as A, A, B.
    QString previous;
    for (const QVariantList& r : rows) {
        // A row without a name repeats the previous one's.
        const QString name = r.isEmpty() || r[0].isNull() ? previous : RightTrimmedText(r[0]);
        previous = name;
        const QDate date = r.size() > 1 ? r[1].toDate() : QDate();
        const QString dateText =
            date.isValid() ? WriteDate(DateFormat, date.year(), date.month(), date.day()) : QString();
        if (names) names->append(name);
        if (items) items->append(name + u'\t' + dateText);
    }
    return rows.size();
}

QStringList Protocol::GetProtocolNames() {
    QStringList names;
    GetProtocolList(nullptr, &names);
    return names;
}

bool Protocol::Exists(const QString& name) {
    return rows_.Find(name, 0) >= 0;
}

QByteArray Protocol::GetProtocolBytes(const QString& name, bool* found) {
    const int row = rows_.Find(name, 0);
    // An absent protocol and one with an empty text both return an empty array; only this flag
    // tells them apart.
    if (found) *found = row >= 0;
    if (row < 0) return QByteArray();
    name_ = RightTrimmedText(rows_.Value(row, 0));
    return rows_.Value(row, 3).toByteArray();
}

QStringList Protocol::GetProtocolText(const QString& name, bool* found) {
    const QByteArray bytes = GetProtocolBytes(name, found);
    QString text = FromAnsi(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(u'\n');
    // The final line break leaves one empty piece after the split, which is not a line: a CRLF b
    // CRLF gives a and b. An empty text gives no lines at all.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool Protocol::SaveProtocolBytes(const QByteArray& text, const QString& name) {
    const int row = rows_.Find(name, 0);
    // Saving never creates a row; a new name has to go through CreateProtocol2 first.
    if (row < 0) return false;
    RowChange c;
    c.kind = RowChange::Update;
    c.key = {{col::ProtocolName, rows_.Value(row, 0)}};
    c.values = {{col::ProtocolDate, Today()}, {col::ProtocolText, text}};
    return rows_.Apply({c});
}

bool Protocol::SaveProtocolText(const QStringList& lines, const QString& name) {
    QByteArray text;
    // The last line gets its CRLF too, which GetProtocolText drops again, so a saved list reads
    // back with the same number of lines.
    for (const QString& line : lines) text += ToAnsi(line) + "\r\n";
    return SaveProtocolBytes(text, name);
}

// Returns 1 when the row was added or its date renewed, 0 when the name exists and overwrite is 0,
// and -1 when the store refused. Neither branch writes a text: an overwritten protocol keeps its
// old one until SaveProtocolBytes replaces it.
int Protocol::CreateProtocol2(const QString& name, int overwrite) {
    const int row = rows_.Find(name, 0);
    RowChange c;
    if (row >= 0) {
        if (overwrite == 0) return 0;
        c.kind = RowChange::Update;
        c.key = {{col::ProtocolName, rows_.Value(row, 0)}};
        c.values = {{col::ProtocolDate, Today()}};
    } else {
        c.kind = RowChange::Insert;
        c.values = {{col::ProtocolName, name}, {col::ProtocolDate, Today()}, {col::ProtocolFile, QString()}};
    }
    name_ = name;
    return rows_.Apply({c}) ? 1 : -1;
}

QString Protocol::LegacyFileName(qint64 seconds) {
    // Takes the first nine digits of the clock and drops the rest: 1712345678 becomes 17123456.7.
    const QString digits = QString::number(seconds);
    return digits.left(8) + u'.' + digits.mid(8, 1);
}

bool Protocol::ImportProtocol(const QString& name, const QString& path, int replace) {
    const int row = rows_.Find(name, 0);
    // Decided before the file is opened, so a refused replacement shows no message.
    if (row >= 0 && replace == 0) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ShowMessage(QStringLiteral("Unable to open file %1").arg(path));
        return false;
    }
    const QByteArray text = f.readAll();
    RowChange c;
    if (row >= 0) {
        c.kind = RowChange::Update;
        c.key = {{col::ProtocolName, rows_.Value(row, 0)}};
        // The file name column is left out, so a replaced protocol keeps the name it had.
        c.values = {{col::ProtocolDate, Today()}, {col::ProtocolText, text}};
    } else {
        // Imported protocols keep a legacy file name that is unique for the run: the clock's
        // ninth digit changes every ten seconds, so a second import waits for it.
        static QString last = QStringLiteral("00000000000000000000");
        QString generated = LegacyFileName(QDateTime::currentSecsSinceEpoch());
        // Blocks the calling thread, for up to about ten seconds. The static value is shared by
        // the whole process, so imports through different Protocol objects wait for each other's
        // names too.
        while (generated == last) {
            QThread::msleep(200);
            generated = LegacyFileName(QDateTime::currentSecsSinceEpoch());
        }
        last = generated;
        fileName_ = generated;
        c.kind = RowChange::Insert;
        c.values = {{col::ProtocolName, name},
                    {col::ProtocolDate, Today()},
                    {col::ProtocolFile, generated},
                    {col::ProtocolText, text}};
    }
    name_ = name;
    return rows_.Apply({c});
}

bool Protocol::ExportProtocol(const QString& name, const QString& path) {
    bool found = false;
    const QByteArray text = GetProtocolBytes(name, &found);
    if (!found) return false;
    QSaveFile f(path);
    // A short write counts as a failure, and without commit the target file stays as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        ShowMessage(QStringLiteral("Unable to write file %1").arg(path));
        return false;
    }
    return true;
}

bool Protocol::DeleteProtocol(const QString& name) {
    const int row = rows_.Find(name, 0);
    if (row < 0) return false;
    RowChange c;
    c.kind = RowChange::Delete;
    c.key = {{col::ProtocolName, rows_.Value(row, 0)}};
    return rows_.Apply({c});
}

QString Protocol::GetProtocolFilename(const QString& name, const QString& protocolDir) {
    const int row = rows_.Find(name, 0);
    fileName_ = row >= 0 ? RightTrimmedText(rows_.Value(row, 2)) : QString();
    // An unknown protocol and a row without a file name, as CreateProtocol2 makes them, both give
    // the bare directory with a slash, so a caller must be ready for a result that names no file.
    if (fileName_.isEmpty()) return protocolDir + u'/';
    return JoinSafe(protocolDir, fileName_);
}

// ---------------------------------------------------------------------------------------

StudyProtocols::StudyProtocols(Backend& backend) : backend_(backend) {}

int StudyProtocols::GetStudyList(QStringList* list) {
    const ResultSet rs = backend_.QueryStudy(MakeStatement(Sql::StudyNames));
    // A failed query returns 0 like an empty table; the difference is the message shown.
    if (!rs.ok) {
        Report(backend_);
        return 0;
    }
    // With a null list the rows are only counted.
    for (const QVariantList& r : rs.rows)
        if (list) list->append(r.isEmpty() ? QString() : RightTrimmedText(r[0]));
    return rs.rows.size();
}

QStringList StudyProtocols::GetStudyKinds() {
    QStringList kinds;
    const ResultSet rs = backend_.QueryStudy(MakeStatement(Sql::StudyProtocolsList));
    if (!rs.ok) {
        Report(backend_);
        return kinds;
    }
    for (const QVariantList& r : rs.rows)
        if (!r.isEmpty()) kinds << RightTrimmedText(r[0]);
    return kinds;
}

int StudyProtocols::GetStudyProtocols(const QString& studyName) {
    const ResultSet rs = backend_.QueryStudy(MakeStatement(Sql::StudyProtocolsByName, {studyName}));
    if (!rs.ok) {
        Report(backend_);
        return 0;
    }
    // No row for the study is an ordinary answer and shows no message, unlike a failed query
    // above.
    if (rs.rows.isEmpty()) return 0;
    const QVariantList& r = rs.rows[0];
    if (!r.isEmpty() && !r[0].isNull()) Studyname = RightTrimmedText(r[0]);
    // Column 0 is the study name, so slot i comes from column i + 1: Protocol[0] is read from
    // r[1].
    for (int i = 0; i < kProtocols; ++i)
        if (i + 1 < r.size() && !r[i + 1].isNull()) Protocol[i] = RightTrimmedText(r[i + 1]);
    return 1;
}

bool StudyProtocols::UpdateStudyProtocols(const QString& studyName) {
    QVariantList params;
    // Cut to the column width, because Firebird refuses a longer text instead of shortening it.
    // The order must match the statement's placeholders: the slots first, the study name last.
    for (const QString& p : Protocol) params << p.left(kProtocolNameWidth);
    params << studyName;
    if (!backend_.ExecStudy(MakeStatement(Sql::StudyProtocolsUpdate, params))) {
        Report(backend_);
        return false;
    }
    return true;
}

bool StudyProtocols::CreateStudyProtocols(const QString& studyName) {
    // A study that already has a row counts as success, but the call has then loaded the stored
    // names into Protocol and nothing is written. To change such a study, fill the slots and call
    // UpdateStudyProtocols.
    if (GetStudyProtocols(studyName)) return true;
    QVariantList params;
    // The insert takes the study name first, the reverse of the update's order.
    params << studyName.left(kStudyNameWidth);
    for (const QString& p : Protocol) params << p.left(kProtocolNameWidth);
    if (!backend_.ExecStudy(MakeStatement(Sql::StudyProtocolsInsert, params))) {
        Report(backend_);
        return false;
    }
    // Keeps the name as it was stored, after the cut.
    Studyname = studyName.left(kStudyNameWidth);
    return true;
}

bool StudyProtocols::DeleteStudyProtocols(const QString& studyName) {
    if (!backend_.ExecStudy(MakeStatement(Sql::StudyProtocolsDelete, {studyName}))) {
        Report(backend_);
        return false;
    }
    return true;
}

QStringList StudyProtocols::OfferedProtocols() const {
    QStringList out;
    for (const QString& p : Protocol) {
        // The first empty slot ends the list: slots A, B, empty, C offer only A and B.
        if (p.isEmpty()) break;
        out << p;
    }
    return out;
}

}  // namespace scint
