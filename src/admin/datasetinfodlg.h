#pragma once
// Two maintenance dialogs on single datasets of the current study:
//  - TShowDatasetInfoDlg shows the header of one dataset file as "key=value" lines and, on
//    Save, writes the edited values back into that header (nothing else of the file changes);
//  - TEditDatasetDlg renames a dataset of the current study in the catalogue and its header.
//
// The text form of a header and its reading back are plain functions, so they can be used
// and tested without the dialogs.
#include "store/backend.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace scint {

// The scratch file the edited header text goes through, in the work directory.
inline const QString kDatasetInfoFileName = QStringLiteral("datasetinfo.ini");
QString DatasetInfoScratchPath(const QString& workDir);

// The 32 lines the dialog shows for a header: "[Dataset]" and one "key=value" per field.
// Each line has been through the 8-bit code page, as the header stores its texts.
QStringList DatasetInfoLines(const NMdataset_entry& h);

// Reads section "Dataset" of an ini file into the header. A missing key, or a whole-number key
// whose text is not a whole number, takes its default; a real number that is no number gives 0;
// parts of "time" that do not scan leave those fields as they were. "hdr2offset" and the
// fields the text does not show keep their values.
void ReadDatasetInfoIni(const QString& iniPath, NMdataset_entry* h);

// Writes text to the scratch file (replacing it) and reads it back into *h as
// ReadDatasetInfoIni does. False (header unchanged) when the scratch file cannot be written.
bool ParseDatasetInfoText(const QString& text, const QString& workDir, NMdataset_entry* h);

// ---- TShowDatasetInfoDlg -------------------------------------------------------------

class TShowDatasetInfoDlg : public QDialog {
    Q_OBJECT
public:
    // Opens the dataset file for reading and writing and reads its patient block and header.
    // workDir: where the scratch file is written (default: settings().WorkDir).
    TShowDatasetInfoDlg(QWidget* owner, const QString& datasetFile);
    TShowDatasetInfoDlg(QWidget* owner, const QString& datasetFile, const QString& workDir);
    ~TShowDatasetInfoDlg() override;

    // Fills the memo with the header's lines.
    void FormShow();
    // Writes the memo's values into the file's header, in the layout of the file's own
    // version. The dialog stays open. False when nothing was written.
    bool Save();
    void Exit();

    // The file and its blocks could be read; otherwise Save writes nothing.
    bool IsReadable() const { return readable_; }
    const NMdataset_entry& Header() const { return header_; }

    QPlainTextEdit* ShowDatasetInfoMemo = nullptr;
    QPushButton* ExitButton = nullptr;
    QPushButton* SaveButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString path_;
    QString workDir_;
    DatasetFile file_;
    NMpatient_entry patient_;
    NMdataset_entry header_;
    int fileVer_ = 0;
    bool readable_ = false;
};

// ---- TEditDatasetDlg -----------------------------------------------------------------

// The name and the first word of the type name of a dataset-list row ("name\ttype\ttime").
void SplitDatasetRow(const QString& row, QString* name, QString* type);

// Renames a dataset of a study. 0 when done; -1 when another dataset of the study already
// has that name (nothing changes); -3 when the catalogue row or the file could not be updated;
// -4 for the study's "Study header" dataset, which keeps its name.
int RenameDataset(Dataset& dataset, const QString& studyId, const QString& datasetId, const QString& newName);

class TEditDatasetDlg : public QDialog {
    Q_OBJECT
public:
    // Works on the current study of current() through the current back end.
    explicit TEditDatasetDlg(QWidget* owner);
    TEditDatasetDlg(QWidget* owner, Backend& backend);
    ~TEditDatasetDlg() override;

    void FormShow();
    // Renames the selected dataset to the text of the new-name edit.
    void Ok();
    void Exit();
    // Reloads the current study's datasets and fills the grid again.
    void UpdateDatasetList();

    const QStringList& Rows() const { return rows_; }
    const QStringList& DatasetIds() const { return ids_; }

    QTableWidget* EditDatasetList = nullptr;
    QLabel* EditDatasetNewDatasetLabel = nullptr;
    QLineEdit* EditDatasetNewDatasetEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* ExitButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Build();
    void LoadList();
    void FillGrid();

    Dataset dataset_;
    QStringList rows_;
    QStringList ids_;
};

}  // namespace scint
