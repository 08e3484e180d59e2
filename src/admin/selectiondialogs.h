#pragma once
// The four selection dialogs: one dataset of the current study, an ordered list of datasets
// of the current study, datasets of the current or another study, and a study (the study
// browser). The dataset pickers write the choice into a protocol being recorded; while a
// protocol is replayed the choice comes from the protocol instead (see each class).
//
// Calling pattern of the single picker (the study picker is alike, with NeedsShow):
//   QString path;
//   TSelectDatasetDlg dlg(this, {kStatic, kDynamic}, &path);
//   if (dlg.NeedsShow()) dlg.exec();
//   if (!path.isEmpty()) ...
#include "platform/dialogsize.h"
#include "protocol/scratchpaddialogs.h"
#include "store/dataset.h"
#include "store/study.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace scint {

// "Select dataset": one dataset of the current study.
class TSelectDatasetDlg : public ProtocolLockedDialog {
public:
    // types: the dataset types listed (empty = all). path is emptied, and receives the full
    // path of the chosen dataset file. While a protocol is replayed the recorded name is
    // resolved here and the dialog need not be shown; a name the study does not have shows
    // "Dataset %s does not exist!" and stops the protocol (the path stays empty).
    TSelectDatasetDlg(QWidget* owner, QList<int> types, QString* path);

    // False when the choice was taken from the replayed protocol.
    bool NeedsShow() const { return !replayed_; }
    // Returns at once when the choice came from the protocol.
    int exec() override;

    void FormShow();
    void Ok();
    void Cancel();

    // The name of the dataset taken (by Ok or by the replay).
    const QString& DatasetName() const { return name_; }

    QTableWidget* SelectDatasetList = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    void LoadList();

    Dataset dataset_;
    QString* path_;
    QString name_;
    QStringList rows_;
    QStringList ids_;
    bool replayed_ = false;
    DialogSizeMemory sizeMemory_;
};

// "Select datasets": an ordered list of datasets of the current study, duplicates allowed.
// During a replay callers do not construct it: they read the names with
// GetDataFileNameList2, which stops at the line "-" this dialog records after the names.
class TSelectOrderedDatasetsDlg : public ProtocolLockedDialog {
public:
    // paths: the chosen datasets' paths are appended in the chosen order. required > 0
    // demands exactly that many entries.
    TSelectOrderedDatasetsDlg(QWidget* owner, QList<int> types, QStringList* paths, int required);

    void FormShow();
    void Select();
    void SelectAll();
    void ClearAllSelected();
    void Ok();
    void Cancel();
    // "s" or "S" selects all.
    bool FormKeyDown(int key, const QString& text);

    // The names in the "Selected" list, in order.
    QStringList SelectedNames() const;

    QTableWidget* SelectOrderedDatasetsStringGrid = nullptr;
    QPushButton* SelectButton = nullptr;
    QListWidget* SelectOrderedDatasetsList = nullptr;
    QLabel* SelectOrderedDatasetsSelectedText = nullptr;
    QPushButton* SelectAllButton = nullptr;
    QPushButton* ClearAllButton = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Dataset dataset_;
    QStringList* paths_;
    int required_;
    QStringList rows_;
    QStringList ids_;
    DialogSizeMemory sizeMemory_;
};

// The Ok of the ordered picker without the dialog: nothing (false) when names is empty or
// required > 0 differs from its size; otherwise each name's path in the study is appended
// to paths (an empty text for a name not found) and, while recording, the names and a line
// "-" are recorded.
bool TakeOrderedDatasets(Dataset& catalogue, const QString& studyId, const QStringList& names, int required,
                         QStringList* paths);

// "Select dataset": datasets of the current study or, after "Change study", of others.
class TSelectStudyDatasetDlg : public ProtocolLockedDialog {
public:
    // paths receives the chosen paths (empty = no choice). While a protocol is replayed the
    // recorded names (up to the line "-") are resolved in the current study here; when all
    // were found the result is complete and the dialog need not be shown, otherwise the
    // caller shows it for a choice by hand (its Cancel is then disabled).
    TSelectStudyDatasetDlg(QWidget* owner, int required, QList<int> types, QStringList* paths);
    // Puts the current study back as it was before the dialog and hands out the result.
    ~TSelectStudyDatasetDlg() override;

    // Set when the replayed names gave the whole result.
    bool complete = false;
    // Returns at once (Accepted) when the result is complete.
    int exec() override;

    void FormShow();
    void SelectDataset();
    void DeleteAllSelected();
    // The Delete key in the selected list removes its selected entry.
    void DeleteSelected();
    // Runs the study browser (mode 3) and switches to the study chosen there.
    void ChangeStudy();
    // The part of ChangeStudy after the browser: studyId becomes the current study for the
    // span of this dialog; the active processing window shows that it changed.
    void ChangeStudyTo(const QString& studyId, const QString& studyText);
    void Ok();
    void Cancel();

    const QStringList& Result() const { return result_; }
    QStringList SelectedNames() const;
    const QStringList& SelectedIDs() const { return selectedIds_; }

    QTableWidget* SelectStudyDatasetList = nullptr;
    QPushButton* SelectButton = nullptr;
    QListWidget* SelectStudyDatasetSelectedList = nullptr;
    QPushButton* DeleteAllButton = nullptr;
    QPushButton* ChangeStudyButton = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QLabel* SelectStudyDatasetCurStudyText = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadList();
    void FillList();

    Dataset dataset_;
    int required_;
    QStringList* paths_;
    QStringList result_;
    QStringList rows_;
    QStringList ids_;
    QStringList selectedIds_;
    QString savedStudyId_;
    QString savedStudyInfo_;
    DialogSizeMemory sizeMemory_;
};

// "Select study/patient", the study browser. Modes: 1 lists the studies of the interval and
// offers the stored protocols; 2 edits studies ("Edit" shown, no protocol); 3 lists only the
// studies whose patient ID contains the current patient's (change of study).
class TSelectPatientStudyDlg : public ProtocolLockedDialog {
public:
    // studyName receives the chosen study's name; protocolName (emptied) the chosen protocol;
    // *mode is 0 after Ok, 1 after "Start processing this study" (not during a replay), and
    // keeps its value after Cancel.
    TSelectPatientStudyDlg(QWidget* owner, QString* studyName, QString* protocolName, int* mode);

    // The chosen study (empty when none was taken): its ID and its row with blanks for tabs.
    QString SelectedStudyID;
    QString SelectedStudyText;

    void FormShow();
    void Update();
    void Ok();
    void SelectStudy();
    void SelectPatient();
    void Cancel();
    void EditStudy();
    void ChangeStartDate();
    // The protocol combo is opened: it offers the protocols related to the selected study's
    // name.
    void SelectPatientStudyProtocolComboMouseDown();
    // Takes the study of a row of the list: only a study with a "Study header" dataset.
    bool GetStudy(int row);

    const QStringList& StudyRows() const { return rows_; }
    const QStringList& StudyIDs() const { return ids_; }

    // The study editor that "Edit" opens (mode 2): returns 0 when changes were saved. Set by
    // the study-editing dialogs; without it "Edit" does nothing.
    static std::function<int(QWidget* owner, const QString& studyId)>& EditStudyHandler();

    QTabWidget* SelectPatientStudyTabControl = nullptr;
    QTableWidget* SelectPatientStudyStudyStringGrid = nullptr;
    QLineEdit* SelectPatientStudyStudyNameEdit = nullptr;
    QLineEdit* SelectPatientStudyPatientIDEdit = nullptr;
    QPushButton* EditButton = nullptr;
    QTableWidget* SelectPatientStudyPatientStringGrid = nullptr;
    QDateEdit* SelectPatientStudyStartDayCalendarEdit = nullptr;
    QDateEdit* SelectPatientStudyEndDayCalendarEdit = nullptr;
    QPushButton* UpdateButton = nullptr;
    QLabel* ProtocolLabel = nullptr;
    QComboBox* SelectPatientStudyProtocolCombo = nullptr;
    QPushButton* StartProcessingButton = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadAll();
    void FillStudyGrid();
    int SelectedStudyRow() const;

    Study study_;
    QString* studyName_;
    QString* protocolName_;
    int* mode_;
    int inputMode_;
    QStringList rows_;
    QStringList ids_;
    QStringList protocolNames_;
    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
