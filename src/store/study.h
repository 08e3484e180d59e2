#pragma once
// One row of the "study" table and the queries that list studies: by date interval, and by
// patient ID, study name or Study ID anywhere in the text, ignoring case.
//
// A caller makes a Study, uses it and drops it. Its values are those of the last row read or
// set by the caller. Store failures are shown to the user (or told where SetUnattended says)
// and answered with 0 / false / an empty text.
#include "store/backend.h"
#include "store/statements.h"

#include <QChar>
#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

namespace scint {

class Study {
public:
    // The list interval is copied from settings().StartDate / EndDate and the date format
    // from settings().dateformat; both can be set afterwards.
    explicit Study(Backend& backend);

    // Field widths of the row.
    static constexpr int kStudyIdWidth = 32;
    static constexpr int kStudyNameWidth = 31;
    static constexpr int kPatientIdWidth = 16;
    static constexpr int kPatientNameWidth = 255;
    static constexpr int kTimeWidth = 5;

    QString StudyName;
    QString DateText;      // the study date in the date format
    QDate Date;
    QString StudyID;
    QString TimeText;      // "hh:mm", or five blanks for no time
    QString PatientName;
    QString PatientID;
    QString BirthdayText;  // in the date format; empty = no birthday
    QChar Sex = u' ';
    QDate Birthday;
    QDate StartDate;       // list interval
    QDate EndDate;
    int DateFormat = 1;
    // Generated Study IDs carry the study time when set (the system always sets it).
    int studytimevalid = 1;
    // A study typed in is refused without a real date (it would fall out of every interval
    // list). A DICOM file may carry no study date at all; its study is kept without one, found
    // by patient ID, rather than leaving the file in the mailbox for good.
    bool requireStudyDate = true;

    // Counts and lists. Version 1 matches the patient ID (a null or empty pattern: the whole
    // interval, sorted), 2 the study name (sorted), 3 the Study ID (sorted), all within the
    // interval; 4 the patient ID and 5 the Study ID whatever the date. A pattern matches
    // anywhere, ignoring case; '%' and '_' in it are plain characters.
    int GetNbrStudies(const QString& pattern);
    int GetNbrStudies2(const QString& pattern);
    int GetNbrStudies3(const QString& pattern);
    int GetNbrStudies4(const QString& pattern);
    int GetNbrStudies5(const QString& pattern);
    // Each row gives "name\tdate\ttime\tpatient name\tpatient ID" in list and its Study ID in
    // ids; returns the number of rows. allocated is kept for callers and has no effect.
    int GetStudyList(const QString& pattern, QStringList* list, QStringList* ids, int allocated = 0);
    int GetStudyList2(const QString& pattern, QStringList* list, QStringList* ids, int allocated = 0);
    int GetStudyList3(const QString& pattern, QStringList* list, QStringList* ids, int allocated = 0);
    int GetStudyList4(const QString& pattern, QStringList* list, QStringList* ids, int allocated = 0);
    int GetStudyList5(const QString& pattern, QStringList* list, QStringList* ids, int allocated = 0);

    // 1 and the row loaded, or 0 when there is no such study.
    int GetStudy(const QString& studyId);
    // Writes the object's values (dates from the date texts) into that row. A date text that
    // is no real date in the date format is refused with a message (false, nothing written).
    bool UpdateStudy(const QString& studyId);
    // Makes a Study ID from the values (see MakeStudyID) and inserts the row unless a study
    // with that ID exists, in which case the stored row is loaded. Returns the Study ID, or
    // an empty text when the row could not be stored or the date text is no real date.
    // An INSERT refused because another workstation stored that study first (between the
    // look-up and the INSERT) is no failure: the row is read again and that study loaded. Inside
    // a transaction that began before the other's commit, the row cannot be seen yet: the caller
    // then ends the transaction and asks again.
    QString CreateStudy();
    // The same with the given Study ID (cut to 32 characters). *inserted (when given) tells
    // whether this call stored the row.
    QString CreateStudy(const QString& studyId, bool* inserted = nullptr);
    // Deletes the row, only while no dataset names it (the study's datasets are the caller's
    // business): a save into the study that came meanwhile keeps it. False when the row stays:
    // *gotDataset (when given) tells whether a dataset names the study, which is otherwise told.
    bool DeleteStudy(const QString& studyId, bool* gotDataset = nullptr);

    // The generated Study ID: date, time (or "0000"), the patient ID filled up with '0' to 16
    // characters, and the sum of the study name's character codes in four digits; 32
    // characters at most.
    QString MakeStudyID() const;

    // Where failures go instead of a message box: an unattended import, which nobody sits at
    // to answer one, passes its own report. Null restores the message box.
    void SetUnattended(std::function<void(const QString&)> report) { report_ = std::move(report); }

private:
    int Count(Sql sql, const QString& pattern, bool interval, bool withPattern = true);
    int List(Sql sql, const QString& pattern, bool interval, QStringList* list, QStringList* ids,
             bool withPattern = true);
    QVariant ReadDateValue(const QString& text) const;
    bool ValidStudyDate() const;
    bool Insert();
    void Tell(const QString& text) const;
    void TellCatalogueError() const;

    Backend& backend_;
    std::function<void(const QString&)> report_;
};

}  // namespace scint
