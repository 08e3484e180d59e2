#pragma once
// The identity of a patient study, outside the processing functions:
//  - TCreateStudyDlg creates a study by hand (the clearance studies): its catalogue row, its
//    "Study header" dataset with blocks, record and fresh registers, and the creatinine value
//    in register 105;
//  - TEditPatientStudyInfoDlg corrects the patient and study data of a study: the row, and on
//    request the study-header record and the patient and study blocks of every dataset file;
//  - TEditStudyHeaderDlg edits the study-header record (and so registers 1 to 15).
//
// The work itself is in plain functions below, which the dialogs call with their controls'
// values.
#include "store/backend.h"
#include "store/studyinfo.h"

#include <QChar>
#include <QDate>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTime>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace scint {

// The register that keeps a clearance study's creatinine value.
inline constexpr int kCreatinineRegister = 105;

// ---- study creation --------------------------------------------------------------------

struct NewStudyData {
    QString patientName;
    QString patientId;
    QString studyName;
    QDate date;
    QTime time;
    QString height;      // whole centimetres as typed
    QString weight;      // whole kilograms as typed
    QString creatinine;  // stored as typed in register 105
    QString accessionNumber;
};

struct NewStudyResult {
    QString studyId;
    // The "Study header" dataset was created and written (false when the study existed).
    bool headerWritten = false;
    // Register 105 was stored (false when the study has no "Study header" dataset).
    bool registerStored = false;
};

// Creates the study row (unless one with the same Study ID exists), its "Study header" dataset
// and register 105, and makes it the current study. False when the patient name, patient ID or
// study name is empty (nothing is done) or the row could not be stored.
bool CreatePatientStudy(Backend& backend, const NewStudyData& in, NewStudyResult* out = nullptr);

// ---- patient and study data -------------------------------------------------------------

struct PatientStudyData {
    QString patientName;
    QString patientId;
    QDate birthday;  // null: the study has no birthday, and none is written
    QChar sex = u' ';  // ' ', 'F' or 'M'
    QString studyName;
    QDate studyDate;  // null: no date
    QTime time;       // hour and minute
    QString accessionNumber;
};

// The accession number of a study: that of its "Study header" file when the file's version is
// 300 or later; empty otherwise or when the study has none.
QString StudyHeaderAccessionNumber(Backend& backend, const QString& studyId);
// Loads the study row (and the accession number). False when there is no such study.
bool LoadPatientStudy(Backend& backend, const QString& studyId, PatientStudyData* data);
// Writes the row. With updateHeaders also the study-header record (registers 1 to 15 with it)
// and the patient and study blocks of every dataset file of the study, each file in the
// layout of its own version; files that cannot be rewritten are skipped and named in
// *failures (with the study-header record when that could not be written). False when the row
// could not be written (nothing else is then changed).
bool SavePatientStudy(Backend& backend, const QString& studyId, const PatientStudyData& data, bool updateHeaders,
                      QStringList* failures = nullptr);
// Rewrites one dataset file's patient and study blocks with the data, keeping its version
// text, layout and every other field. False when the file cannot be opened, read or written.
bool RewritePatientStudyBlocks(const QString& path, const PatientStudyData& data, int dateformat);

// ---- study-header record -----------------------------------------------------------------

// The date the study-header editor shows for a record's date text: the text in the date format,
// else read as year/month/day; 1 January 2000 when neither gives a date in 1900..2500.
QDate StudyHeaderDate(const QString& text, int dateformat);
// The time text the editor shows: "hh:mm" of the record's text; "10:00" when it does not scan
// or the hour is above 24 or the minute above 60.
QString StudyHeaderTimeText(const QString& text);

// ---- dialogs ------------------------------------------------------------------------------

class TCreateStudyDlg : public QDialog {
    Q_OBJECT
public:
    explicit TCreateStudyDlg(QWidget* owner);
    TCreateStudyDlg(QWidget* owner, Backend& backend);

    void FormShow();
    // Creates the study and closes; returns without closing when a required field is empty.
    void Ok();
    void Cancel();

    // The values of the controls.
    NewStudyData Values() const;
    const NewStudyResult& Result() const { return result_; }

    QLineEdit* CreateStudyPatientNameEdit = nullptr;
    QLineEdit* CreateStudyPatientIDEdit = nullptr;
    QComboBox* CreateStudyNameEdit = nullptr;
    QDateEdit* CreateStudyDateEdit = nullptr;
    QTimeEdit* CreateStudyTimeEdit = nullptr;
    QLineEdit* CreateStudyPatientHeightEdit = nullptr;
    QLineEdit* CreateStudyPatientWeightEdit = nullptr;
    QLineEdit* CreateStudyCreatinineEdit = nullptr;
    QLineEdit* CreateStudyAccessionnbrEdit = nullptr;
    // Says why a key was refused in a number field.
    QLabel* CreateStudyHintLabel = nullptr;
    QPushButton* CreateStudyOkButton = nullptr;
    QPushButton* CreateStudyCancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Backend& backend_;
    NewStudyResult result_;
};

class TEditPatientStudyInfoDlg : public QDialog {
    Q_OBJECT
public:
    // result: set to 0 by Ok and -1 by Cancel; left as it is when the window is closed otherwise.
    TEditPatientStudyInfoDlg(QWidget* owner, const QString& studyId, int* result);
    TEditPatientStudyInfoDlg(QWidget* owner, Backend& backend, const QString& studyId, int* result);

    void FormShow();
    void Ok();
    void Cancel();
    // Writes the dialog's texts into the study-header record (registers 1 to 15 with it).
    bool UpdateStudyHeader();

    PatientStudyData Values() const;

    QLineEdit* EditPatientStudyInfoPatientNameEdit = nullptr;
    QLineEdit* EditPatientStudyInfoPatientIDEdit = nullptr;
    QDateEdit* EditPatientStudyInfoPatientDOBEdit = nullptr;
    QComboBox* EditPatientStudyInfoSexCombo = nullptr;
    QLineEdit* EditPatientStudyInfoStudyNameEdit = nullptr;
    QDateEdit* EditPatientStudyInfoStudyDateEdit = nullptr;
    QTimeEdit* TimeEdit1 = nullptr;
    QLineEdit* EditPatientStudyInfoAccNbrEdit = nullptr;
    QCheckBox* EditPatientStudyInfoUpdateHeadersCheck = nullptr;
    QPushButton* EditPatientStudyInfoOkButton = nullptr;
    QPushButton* EditPatientStudyInfoCancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Backend& backend_;
    QString studyId_;
    int* result_;
    QChar sex_ = u' ';
    bool shown_ = false;
};

class TEditStudyHeaderDlg : public QDialog {
    Q_OBJECT
public:
    // The record of a study's "Study header" dataset, read (created when the study has none)
    // unless loaded is set, and written back through the catalogue.
    TEditStudyHeaderDlg(QWidget* owner, const QString& studyId, int loaded = 0);
    TEditStudyHeaderDlg(QWidget* owner, Backend& backend, const QString& studyId, int loaded = 0);
    // A record the caller holds (the study header on a page), with its reader and writer.
    TEditStudyHeaderDlg(QWidget* owner, studyinfodata* record, std::function<bool()> read,
                        std::function<bool()> write, int loaded);

    void FormShow();
    // Copies the controls into the record, writes it and closes.
    void Ok();
    // Closes, except while a protocol is replayed or recorded.
    void Cancel();
    // Esc: as Cancel.
    void reject() override;

    const studyinfodata& Record() const { return *record_; }
    // False after a failed read of the record.
    bool Loaded() const { return loaded_ != 0; }

    QLineEdit* EditStudyHeaderPatientNameEdit = nullptr;
    QLineEdit* EditStudyHeaderPatientIDEdit = nullptr;
    QLineEdit* EditStudyHeaderStudyNameEdit = nullptr;
    QDateEdit* EditStudyHeaderStudyDateEdit = nullptr;
    QLineEdit* EditStudyHeaderStudyTimeEdit = nullptr;
    QLineEdit* EditStudyHeaderIsotopeEdit = nullptr;
    QLineEdit* EditStudyHeaderDoseEdit = nullptr;
    QLineEdit* EditStudyHeaderHeightEdit = nullptr;
    QLineEdit* EditStudyHeaderWeightEdit = nullptr;
    QLineEdit* EditStudyHeaderDepartmentEdit = nullptr;
    QLineEdit* EditStudyHeaderInitialsEdit = nullptr;
    QLineEdit* EditStudyHeaderCommentsEdit = nullptr;
    QLineEdit* EditStudyHeaderAccessionNbrEdit = nullptr;
    QPushButton* EditStudyHeaderOkButton = nullptr;
    QPushButton* EditStudyHeaderCancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Build();

    studyinfodata own_;
    studyinfodata* record_;
    std::function<bool()> read_;
    std::function<bool()> write_;
    int loaded_ = 0;
};

}  // namespace scint
