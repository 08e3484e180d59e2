#pragma once
// "Create predefined ROI": stores one of the current study's ROI datasets as a predefined ROI
// under a name of its own, so that any study can reuse it.
#include "store/dataset.h"
#include "store/predefroi.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace scint {

// Stores the ROI dataset's file as a new predefined ROI of that name (also when the name
// exists). False when the name is empty, the dataset has no file or the store refused it.
bool StorePredefROI(Dataset& catalogue, PredefROI& rois, const QString& datasetId, const QString& name);

class TCreatePredefROIDlg : public QDialog {
public:
    explicit TCreatePredefROIDlg(QWidget* owner);

    void FormShow();
    void Ok();
    void Exit();

    QComboBox* CreatePredefROICombo = nullptr;
    QLineEdit* CreatePredefROINameEdit = nullptr;
    QPushButton* CreatePredefROIOkButton = nullptr;
    QPushButton* CreatePredefROIExitButton = nullptr;

    const QStringList& DatasetIDs() const { return ids_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    Dataset dataset_;
    PredefROI rois_;
    QStringList items_;
    QStringList ids_;
};

}  // namespace scint
