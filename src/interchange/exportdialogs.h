#pragma once
// The main window's Export items: one NM dataset or every dynamic dataset of the current study
// as DICOM files, dataset files into a mailbox directory, a colour map as a "Scint file" and a
// processing protocol as a protocol file. None of them takes part in protocols.
//
// Every file is written under a temporary name and renamed when complete, so a PACS sender or
// another workstation polling the directory never takes half a file; a failure is told and
// leaves nothing behind.
#include "interchange/dicomexport.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QTableWidget;
class QTimeEdit;

namespace scint {

class Backend;

// The directory of a mailbox of ini section "mailbox" (name = directory), mapped; nullopt with
// *error when the name has no usable directory.
std::optional<QString> MailboxDirectoryOf(const QString& name, QString* error);
// The mailbox names of ini section "mailbox", in file order.
QStringList MailboxNames();

// What the exports take from the study's "Study header" dataset.
struct StudyHeaderExportInfo {
    bool found = false;
    DatasetBlocks blocks;
    QString accessionNumber;  // only from files of version 300 or later
};
StudyHeaderExportInfo ReadStudyHeaderExportInfo(Backend& backend, const QString& studyId);

// The export settings of ini section "dicom" and the UIDs of one file of the study.
NMExportInput DicomExportDefaults(const QString& studyId);

// "Export DICOM dataset": one dataset of the listed types, chosen in the grid.
class TExportDICOMDatasetDlg : public QDialog {
    Q_OBJECT
public:
    TExportDICOMDatasetDlg(QWidget* owner, Backend& backend, QList<int> types);
    ~TExportDICOMDatasetDlg() override;

    // The export of the selected row. True when a file was written (the dialog then closes).
    bool Ok();
    const QString& OutputPath() const { return outputPath_; }

    QTableWidget* ExportDICOMDatasetList = nullptr;
    QLineEdit* ExportDICOMDatasetCprnrEdit = nullptr;
    QDateEdit* ExportDICOMDatasetStudyDateEdit = nullptr;
    QTimeEdit* ExportDICOMDatasetStudyTimeEdit = nullptr;
    QLineEdit* ExportDICOMDatasetInstanceNbrEdit = nullptr;
    QLineEdit* ExportDICOMDatasetAccessionNbrEdit = nullptr;

private:
    Backend& backend_;
    QString studyId_;
    QStringList rows_, ids_;
    StudyHeaderExportInfo header_;
    QString outputPath_;
    bool timeTyped_ = false;
};

// "Export dynamic dataset in DICOM format": every dynamic dataset of the study, one file each.
class TExportDynamicDatasetsInDICOMFormatDlg : public QDialog {
    Q_OBJECT
public:
    TExportDynamicDatasetsInDICOMFormatDlg(QWidget* owner, Backend& backend);
    ~TExportDynamicDatasetsInDICOMFormatDlg() override;

    // Writes every listed dataset; the paths written. Failures are told in one message.
    QStringList Export();
    // Export, then the dialog closes.
    void Ok();

    QListWidget* ExportDatasetList = nullptr;
    QListWidget* ExportDatasetList2 = nullptr;

private:
    Backend& backend_;
    QString studyId_;
    QStringList rows_, ids_;
    StudyHeaderExportInfo header_;
};

// "Export datasets": checked dataset files of the study, copied unchanged into a mailbox.
class TExportDatasetDlg : public QDialog {
    Q_OBJECT
public:
    TExportDatasetDlg(QWidget* owner, Backend& backend);
    ~TExportDatasetDlg() override;

    // Copies the checked datasets; the number copied, or -1 when nothing could be done
    // (no mailbox, no directory).
    int Ok();
    void SelectAll();

    QListWidget* ExportDatasetList1 = nullptr;
    QListWidget* ExportDatasetList2 = nullptr;
    QComboBox* ExportDatasetMailboxCombo = nullptr;
    QLabel* ExportDatasetStatusbarText = nullptr;

private:
    Backend& backend_;
    QString studyId_;
    QStringList rows_, ids_;
    bool selectall_ = false;
};

// Copies one dataset file into a directory under a new name no other file there has (the
// dataset's own file name when it is free). The path written, or empty with *error.
QString ExportDatasetFile(const QString& source, const QString& directory, QString* error);

// "Export colour map" and "Export processing protocol": a stored item by name into a file.
class TExportColormapDlg : public QDialog {
    Q_OBJECT
public:
    TExportColormapDlg(QWidget* owner, Backend& backend);
    // True when the file was written ("Colormap exported ok").
    bool Ok();
    void Browse();

    QComboBox* ExportColormapNameCombo = nullptr;
    QLineEdit* ExportColormapFilenameEdit = nullptr;

private:
    Backend& backend_;
};

class TExportProtocolDlg : public QDialog {
    Q_OBJECT
public:
    TExportProtocolDlg(QWidget* owner, Backend& backend);
    // True when the file was written ("Protocol exported Ok").
    bool Ok();
    void Browse();

    QComboBox* ExportProtocolNameCombo = nullptr;
    QLineEdit* ExportProtocolFilenameEdit = nullptr;

private:
    Backend& backend_;
};

// Writes a stored colour map as a "Scint file". False with *error when there is no such map or
// the file cannot be written.
bool ExportColormapFile(Backend& backend, const QString& name, const QString& path, QString* error);

}  // namespace scint
