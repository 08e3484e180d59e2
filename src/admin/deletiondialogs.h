#pragma once
// The deletion dialogs of the Maintenance menu: studies with all their datasets, datasets of
// the current study, colour maps, processing protocols and predefined ROIs. Each lists its
// objects with a check box per row; "Delete" removes every checked one without a question.
#include "store/backend.h"
#include "store/dataset.h"
#include "store/study.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QDateEdit;
class QPushButton;
class QTableWidget;

namespace scint {

// True when the study is open in a processing window (such a study is not deleted).
using StudyOpenCheck = std::function<bool(const QString& studyId)>;
// The check of the running program: the Study IDs the open processing windows registered.
bool StudyOpenInWindow(const QString& studyId);

struct StudyDeletion {
    QStringList deleted;  // studies removed with all their datasets
    QStringList open;     // refused: open in a processing window
    QStringList failed;   // datasets (or the row) that could not all be removed: the study stays
    QStringList gotDataset;  // a dataset was saved into it meanwhile: the study stays with it
};

// Deletes each study: first every dataset of the study (row and file), then the study's row.
// A study open in a processing window is left alone; a study whose datasets could not all
// be removed, or into which a dataset was saved meanwhile, keeps its row, so no dataset is left
// without its study. Deleting the current study leaves the program without a current study.
StudyDeletion DeleteStudies(Backend& backend, const QStringList& studyIds, const StudyOpenCheck& isOpen);

// Deletes the datasets (row and file), never the study's "Study header". Returns the number
// deleted.
int DeleteDatasets(Dataset& catalogue, const QStringList& datasetIds);

// A list of objects with a check box in its first column; the base of the deletion dialogs.
class TDeleteListDlg : public QDialog {
public:
    // Rows shown (cells per column) and their keys, in step.
    void SetRows(const QList<QStringList>& cells, const QStringList& keys);
    // The keys of the checked rows, in list order.
    QStringList CheckedKeys() const;
    // The first-column texts of the checked rows, in list order.
    QStringList CheckedNames() const;
    void CheckAll();
    void CheckRow(int row, bool checked = true);
    int RowCount() const;
    const QStringList& Keys() const { return keys_; }

    QTableWidget* List = nullptr;

protected:
    TDeleteListDlg(QWidget* owner, const QString& objectName, const QString& caption, const QString& listName,
                   const QStringList& headers);

private:
    QStringList keys_;
};

// "Delete studies": the studies of a date interval.
class TDeleteStudyDlg : public TDeleteListDlg {
public:
    // isOpen: whether a study is open in a processing window (StudyOpenInWindow when empty).
    explicit TDeleteStudyDlg(QWidget* owner, StudyOpenCheck isOpen = {});

    void FormShow();
    void Update();
    void SelectAll();
    void DeleteStudy();
    void Exit();

    QDateEdit* DeleteStudyStartDayCalendarEdit = nullptr;
    QDateEdit* DeleteStudyEndDayCalendarEdit = nullptr;
    QPushButton* SelectStudyUpdateButton = nullptr;
    QPushButton* DeleteStudySelectAllButton = nullptr;
    QPushButton* DeleteStudyDeleteButton = nullptr;
    QPushButton* DeleteStudyExitButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void FillList();

    Study study_;
    StudyOpenCheck isOpen_;
};

// "Delete datasets": the datasets of the current study.
class TDeleteDatasetDlg : public TDeleteListDlg {
public:
    explicit TDeleteDatasetDlg(QWidget* owner);

    void FormShow();
    void Ok();
    void UpdateDatasetList();
    void Exit();

    QPushButton* DeleteDatasetOkButton = nullptr;
    QPushButton* DeleteDatasetExitlButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    Dataset dataset_;
    QStringList rows_;
    QStringList ids_;
};

// "Delete colormaps".
class TDeletePaletteDlg : public TDeleteListDlg {
public:
    explicit TDeletePaletteDlg(QWidget* owner);

    void FormShow();
    void Ok();
    void Cancel();

    QPushButton* DeletePaletteOkButton = nullptr;
    QPushButton* DeletePaletteCancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QStringList items_;
    QStringList names_;
};

// "Delete protosols".
class TDeleteProtocolsDlg : public TDeleteListDlg {
public:
    explicit TDeleteProtocolsDlg(QWidget* owner);

    void FormShow();
    void Delete();
    void UpdateProtocolList();
    void Exit();

    QPushButton* DeleteProtocolsDeleteButton = nullptr;
    QPushButton* DeleteProtocolsExitButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QStringList items_;
    QStringList names_;
};

// "Delete predifined ROI".
class TDeletePredefROIDlg : public TDeleteListDlg {
public:
    explicit TDeletePredefROIDlg(QWidget* owner);

    void FormShow();
    void Delete();
    void UpdatePredefROIList();
    void Exit();

    QPushButton* DeletePredefROIDeleteButton = nullptr;
    QPushButton* DeletePredefROIExitButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QStringList items_;
    QStringList names_;
};

}  // namespace scint
