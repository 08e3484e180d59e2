/*
 * Turns Study objects into rows of the "study" table and back. Values travel through fixed
 * statements whose parameters are bound by position, so each parameter list here must keep the
 * order given in the Sql enum. Counting and listing share one helper each, and the public variants
 * only choose the statement and what is bound. Reading a row overwrites the object's own fields,
 * which UpdateStudy and CreateStudy later write back. Creation and deletion read the catalogue
 * again after a write, because other workstations may change the same row in between.
 */
#include "store/study.h"

#include "platform/codepage.h"
#include "platform/messages.h"
#include "store/config.h"
#include "store/dates.h"

namespace scint {

namespace {

// Longest search text taken from the user; the escaped pattern then fits the statement.
constexpr int kMaxPatternLength = 255;

// Cuts blanks and control characters from the end only; leading blanks stay. A column of nothing
// but blanks becomes an empty text, so a time stored as five blanks is empty after List.
QString RightTrimmed(const QVariant& v) {
    QString s = v.toString();
    qsizetype n = s.size();
    while (n > 0 && (s[n - 1].isSpace() || s[n - 1] < u' ')) --n;
    s.truncate(n);
    return s;
}

// Cuts to the column width in UTF-16 units; shorter texts are not padded.
QVariant Text(const QString& s, int width) {
    return s.left(width);
}

}  // namespace

void Study::Tell(const QString& text) const {
    if (report_) report_(text);
    else ShowMessage(text);
}

void Study::TellCatalogueError() const {
    const QString e = backend_.LastError();
    Tell(e.isEmpty() ? QStringLiteral("Catalogue error") : e);
}

// Only a reference to the back end is kept, so it must outlive the object. The settings are
// copied, and changing them later does not move the interval of an existing Study.
Study::Study(Backend& backend) : backend_(backend) {
    const Settings& s = settings();
    StartDate = s.StartDate;
    EndDate = s.EndDate;
    DateFormat = s.dateformat;
}

int Study::Count(Sql sql, const QString& pattern, bool interval, bool withPattern) {
    QVariantList params;
    if (interval) params << StartDate << EndDate;
    // The cut comes before the escaping, so an escape pair is never split. If all 255 characters
    // need escaping, the pattern has 2 * 255 + 2 = 512 characters.
    if (withPattern) params << ContainsPattern(pattern.left(kMaxPatternLength));
    const ResultSet rs = backend_.QueryStudy(MakeStatement(sql, params));
    if (!rs.ok) {
        TellCatalogueError();
        return 0;
    }
    return rs.rows.isEmpty() || rs.rows[0].isEmpty() ? 0 : rs.rows[0][0].toInt();
}

// Each row is read into the object's fields first and the output is built from them, so afterwards
// the object holds the last row, not the values it had before the call.
int Study::List(Sql sql, const QString& pattern, bool interval, QStringList* list, QStringList* ids,
                bool withPattern) {
    QVariantList params;
    if (interval) params << StartDate << EndDate;
    if (withPattern) params << ContainsPattern(pattern.left(kMaxPatternLength));
    const ResultSet rs = backend_.QueryStudy(MakeStatement(sql, params));
    if (!rs.ok) {
        TellCatalogueError();
        return 0;
    }
    int n = 0;
    for (const QVariantList& r : rs.rows) {
        // Short rows are skipped before anything is appended, so they are not counted either.
        if (r.size() < 8) continue;
        // A NULL column leaves the previous value.
        if (!r[0].isNull()) StudyID = RightTrimmed(r[0]);
        if (!r[1].isNull()) StudyName = RightTrimmed(r[1]);
        if (!r[2].isNull()) {
            Date = r[2].toDate();
            DateText = WriteDate(DateFormat, Date.year(), Date.month(), Date.day());
        }
        if (!r[3].isNull()) TimeText = RightTrimmed(r[3]);
        if (!r[4].isNull()) PatientID = RightTrimmed(r[4]);
        if (!r[5].isNull()) PatientName = RightTrimmed(r[5]);
        // Either output may be null. Both are appended to and never cleared; if both start empty,
        // entry i of ids belongs to line i of list.
        if (ids) ids->append(StudyID);
        if (list)
            list->append(StudyName + u'\t' + DateText + u'\t' + TimeText + u'\t' + PatientName + u'\t' + PatientID);
        ++n;
    }
    return n;
}

int Study::GetNbrStudies(const QString& pattern) {
    // An empty pattern takes a statement without LIKE, since LIKE '%%' would miss rows whose
    // patient ID is NULL.
    if (pattern.isEmpty()) return Count(Sql::StudyCountInterval, pattern, true, false);
    return Count(Sql::StudyCountIntervalPatientId, pattern, true);
}
int Study::GetNbrStudies2(const QString& pattern) { return Count(Sql::StudyCountIntervalStudyName, pattern, true); }
int Study::GetNbrStudies3(const QString& pattern) { return Count(Sql::StudyCountIntervalStudyId, pattern, true); }
int Study::GetNbrStudies4(const QString& pattern) { return Count(Sql::StudyCountPatientId, pattern, false); }
int Study::GetNbrStudies5(const QString& pattern) { return Count(Sql::StudyCountStudyId, pattern, false); }

int Study::GetStudyList(const QString& pattern, QStringList* list, QStringList* ids, int) {
    if (pattern.isEmpty()) return List(Sql::StudyListInterval, pattern, true, list, ids, false);
    return List(Sql::StudyListIntervalPatientId, pattern, true, list, ids);
}
int Study::GetStudyList2(const QString& pattern, QStringList* list, QStringList* ids, int) {
    return List(Sql::StudyListIntervalStudyName, pattern, true, list, ids);
}
int Study::GetStudyList3(const QString& pattern, QStringList* list, QStringList* ids, int) {
    return List(Sql::StudyListIntervalStudyId, pattern, true, list, ids);
}
int Study::GetStudyList4(const QString& pattern, QStringList* list, QStringList* ids, int) {
    return List(Sql::StudyListPatientId, pattern, false, list, ids);
}
int Study::GetStudyList5(const QString& pattern, QStringList* list, QStringList* ids, int) {
    return List(Sql::StudyListStudyId, pattern, false, list, ids);
}

// The birthday text is cleared before the query, so it stays empty on failure or for an unknown
// ID, while the other fields then keep their old values.
int Study::GetStudy(const QString& studyId) {
    BirthdayText.clear();
    const ResultSet rs = backend_.QueryStudy(MakeStatement(Sql::StudyById, {studyId}));
    if (!rs.ok) {
        TellCatalogueError();
        return 0;
    }
    if (rs.rows.isEmpty() || rs.rows[0].size() < 8) return 0;
    const QVariantList& r = rs.rows[0];
    if (!r[0].isNull()) StudyID = RightTrimmed(r[0]);
    if (!r[1].isNull()) StudyName = RightTrimmed(r[1]);
    if (!r[2].isNull()) {
        Date = r[2].toDate();
        DateText = WriteDate(DateFormat, Date.year(), Date.month(), Date.day());
    }
    // Not trimmed, unlike in List: the five blanks that mean no time are kept as stored.
    if (!r[3].isNull()) TimeText = r[3].toString();
    if (!r[4].isNull()) PatientID = RightTrimmed(r[4]);
    if (!r[5].isNull()) PatientName = RightTrimmed(r[5]);
    if (!r[6].isNull()) {
        Birthday = r[6].toDate();
        BirthdayText = WriteDate(DateFormat, Birthday.year(), Birthday.month(), Birthday.day());
    } else {
        // Without this the birthday of a previously loaded study would remain.
        Birthday = QDate();
    }
    if (!r[7].isNull()) {
        const QString sex = r[7].toString();
        Sex = sex.isEmpty() ? QChar(u' ') : sex[0];
    }
    return 1;
}

// A date text of the configured format as a date value; NULL for a text that holds no date
// (an empty birthday is stored as no date, not as a made-up one).
QVariant Study::ReadDateValue(const QString& text) const {
    unsigned short y = 0, m = 0, d = 0;
    // The null still carries the date type, so the placeholder is bound as a date.
    if (text.trimmed().isEmpty() || !ReadDate(DateFormat, text, &y, &m, &d)) return QVariant(QMetaType(QMetaType::QDate));
    const QDate date(y, m, d);
    return date.isValid() ? QVariant(date) : QVariant(QMetaType(QMetaType::QDate));
}

// With requireStudyDate off, any text passes and an unreadable date is later written as NULL.
bool Study::ValidStudyDate() const {
    if (!requireStudyDate || !ReadDateValue(DateText).isNull()) return true;
    // A row without a date falls out of every interval list: the study would be lost to the
    // study browser.
    Tell(DateText.trimmed().isEmpty()
                    ? QStringLiteral("A study needs a study date")
                    : QStringLiteral("The study date \"%1\" is not a valid date").arg(DateText));
    return false;
}

bool Study::UpdateStudy(const QString& studyId) {
    if (!ValidStudyDate()) return false;
    // The study name travels through the ANSI code page, as dataset files hold it.
    StudyName = FromAnsi(ToAnsi(StudyName));
    // The ID is bound last here, but first in Insert.
    const QVariantList params = {Text(StudyName, kStudyNameWidth), ReadDateValue(DateText),
                                 Text(TimeText, kTimeWidth),       Text(PatientID, kPatientIdWidth),
                                 Text(PatientName, kPatientNameWidth), ReadDateValue(BirthdayText),
                                 QString(Sex),                     studyId};
    if (!backend_.ExecStudy(MakeStatement(Sql::StudyUpdate, params))) {
        TellCatalogueError();
        return false;
    }
    return true;
}

// Equal values give equal IDs, which is how CreateStudy finds a study already stored. Example: 5
// March 2024, 14:30, patient "P123", name "CT" give "202403051430", "P123000000000000" and "0151"
// (67 + 84), together 32 characters.
QString Study::MakeStudyID() const {
    unsigned short y = 0, m = 0, d = 0;
    ReadDate(DateFormat, DateText, &y, &m, &d);
    QString patient = PatientID.left(16);
    patient = patient.leftJustified(16, u'0');
    int check = 0;
    for (QChar c : StudyName) check += c.unicode();
    int hour = 0, minute = 0;
    bool withTime = false;
    if (studytimevalid && TimeText != QStringLiteral("     ") && !TimeText.trimmed().isEmpty()) {
        const QStringList parts = TimeText.split(u':');
        bool okh = false, okm = false;
        if (parts.size() >= 2) {
            hour = parts[0].trimmed().toInt(&okh);
            minute = parts[1].trimmed().left(2).toInt(&okm);
        }
        // Both parts must be numbers; a time such as "1430" without a colon gives "0000".
        withTime = okh && okm;
    }
    QString id = withTime ? QString::asprintf("%4d%02d%02d%02d%02d", y, m, d, hour, minute)
                          : QString::asprintf("%4d%02d%02d0000", y, m, d);
    id += patient + QString::asprintf("%04d", check);
    // A sum above 9999 takes five digits; the cut then drops the last, so 12345 ends the ID as
    // "1234".
    return id.left(kStudyIdWidth);
}

// Reports nothing on failure, because CreateStudy must first find out whether another workstation
// stored the row.
bool Study::Insert() {
    const QVariantList params = {StudyID,
                                 Text(StudyName, kStudyNameWidth),
                                 ReadDateValue(DateText),
                                 Text(TimeText, kTimeWidth),
                                 Text(PatientID, kPatientIdWidth),
                                 Text(PatientName, kPatientNameWidth),
                                 ReadDateValue(BirthdayText),
                                 QString(Sex)};
    return backend_.ExecStudy(MakeStatement(Sql::StudyInsert, params));
}

QString Study::CreateStudy() {
    return CreateStudy(MakeStudyID());
}

QString Study::CreateStudy(const QString& studyId, bool* inserted) {
    if (inserted) *inserted = false;
    if (!ValidStudyDate()) return QString();
    const QString id = studyId.left(kStudyIdWidth);
    // An existing study of that ID is loaded, not inserted again.
    const ResultSet rs = backend_.QueryStudy(MakeStatement(Sql::StudyById, {id}));
    if (!rs.ok) {
        TellCatalogueError();
        return QString();
    }
    if (!rs.rows.isEmpty()) {
        // The stored row replaces the values the caller had set.
        GetStudy(id);
        return StudyID;
    }
    // Must be set before Insert, which takes the ID from the field.
    StudyID = id;
    if (Insert()) {
        if (inserted) *inserted = true;
        return StudyID;
    }
    // Stored meanwhile by another workstation, whose INSERT came first: that study is this one.
    const QString refused = backend_.LastError();
    // The refusal text is saved before this query, which may leave an error text of its own.
    const ResultSet again = backend_.QueryStudy(MakeStatement(Sql::StudyById, {id}));
    if (again.ok && !again.rows.isEmpty()) {
        GetStudy(id);
        return StudyID;
    }
    Tell(refused.isEmpty() ? QStringLiteral("Catalogue error") : refused);
    return QString();
}

// The result of the deletion itself is not trusted to tell the outcome; the row and its dataset
// count are read after every attempt and decide.
bool Study::DeleteStudy(const QString& studyId, bool* gotDataset) {
    if (gotDataset) *gotDataset = false;
    // The deletion fails on the lock of a save into the study that came between (or of an edit of
    // its row): what is there then decides, and a study still without datasets is tried again.
    constexpr int kAttempts = 3;
    QString refused;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!backend_.ExecStudy(MakeStatement(Sql::StudyDeleteIfEmpty, {studyId, studyId})))
            refused = backend_.LastError();
        const ResultSet row = backend_.QueryStudy(MakeStatement(Sql::StudyById, {studyId}));
        const ResultSet named = backend_.QueryDataset(MakeStatement(Sql::DatasetCountStudy, {studyId}));
        // A failed query also has no rows, which would otherwise pass for a deleted study.
        if (!row.ok || !named.ok) {
            TellCatalogueError();
            return false;
        }
        // Gone, by this deletion or another one.
        if (row.rows.isEmpty()) return true;
        if (!named.rows.isEmpty() && named.rows.first().value(0).toInt() > 0) {
            if (gotDataset) *gotDataset = true;
            else Tell(QStringLiteral("Study %1 got a dataset meanwhile and was not deleted").arg(studyId));
            return false;
        }
    }
    // Reached when the row is still there without datasets after three attempts. The text is empty
    // if no attempt reported an error.
    Tell(refused.isEmpty() ? QStringLiteral("Study %1 could not be deleted").arg(studyId) : refused);
    return false;
}

}  // namespace scint
