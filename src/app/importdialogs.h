#pragma once
// The main window's Maintenance "Import" items: colour maps from "Scint files" and "bin
// files", processing protocols from protocol files, and datasets from a mailbox directory.
//
// Each item has a plain function that imports a given list of files (what tests call) and a
// handler that first lets the user choose the files.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace scint {

class Backend;

// What became of the chosen files.
struct FileImportResult {
    QStringList imported;   // names stored
    QStringList unchanged;  // colour maps of a "Scint file" whose name exists: left as they are
    QStringList refused;    // "file: reason" for files that are not of the layout
    // Files that could not be opened are skipped without a word.
};

// Colour maps from "Scint files": stored without replacing an existing map of the name.
FileImportResult ImportPaletteFiles(Backend& backend, const QStringList& files);
// Colour maps from "bin files": stored under the file's name, replacing a map of that name.
FileImportResult ImportPaletteBinFiles(Backend& backend, const QStringList& files);
// Protocols from protocol files: the name from the first line (behind its marker character),
// the whole file as the text, replacing a protocol of that name. status gets each name.
FileImportResult ImportProtocolFiles(Backend& backend, const QStringList& files,
                                     const std::function<void(const QString&)>& status = {});

// The handlers: an open dialog in WorkDir (several files may be chosen), then the import
// under the wait cursor. Files that are not of the layout are named in one message.
void ImportPalette(QWidget* parent, Backend& backend);
void ImportPaletteFromBinFile(QWidget* parent, Backend& backend);
void ImportProcessingProtocols(QWidget* parent, Backend& backend, const std::function<void(const QString&)>& status);

// ---- datasets from a mailbox directory

// One dataset file found in a mailbox directory.
struct MailboxDatasetRow {
    QString patientname;  // at most 25 characters
    QString patientid;    // at most 14; "1" when empty
    QString studyname;    // at most 20; "1" when empty
    QString studydate;    // in the date format, two-digit years as 19xx
    QString datasetname;
    QString path;
    bool readable = true;
};
// The files of 512 bytes or more in the directory, in name order.
QList<MailboxDatasetRow> ListMailboxDatasets(const QString& directory, int dateformat);

// "Import dataset": choose a mailbox (ini section "mailbox": name = directory), list its
// dataset files, import the checked ones with GetSCINTDataset, optionally deleting each one
// that was taken in.
class TImportDatasetDlg : public QDialog {
    Q_OBJECT
public:
    TImportDatasetDlg(QWidget* owner, Backend& backend);
    ~TImportDatasetDlg() override;

    // "&Get list": lists the chosen mailbox.
    void GetDatasetList();
    void CreateList(const QString& directory);
    // "&Ok": imports the checked rows. Returns the number taken in.
    int Ok();
    void SelectAll();

    QComboBox* ImportDatasetMailboxNameCombo = nullptr;
    QTableWidget* ImportDatasetList = nullptr;
    QCheckBox* ImportDatasetDeleteCheck = nullptr;
    QLabel* ImportDatasetStatus = nullptr;

private:
    Backend& backend_;
    QList<MailboxDatasetRow> rows_;
    bool selectall_ = false;
};

// The menu handler: the dialog, modal.
void ImportDataset(QWidget* parent, Backend& backend);

// "Import log": what the mailbox scans took in and why they refused files, newest line last.
class TImportLogDlg : public QDialog {
    Q_OBJECT
public:
    TImportLogDlg(QWidget* owner, const QString& logFile);

    QPlainTextEdit* ImportLogText = nullptr;
    QPushButton* ImportLogCloseButton = nullptr;
};

}  // namespace scint
