#pragma once
// "Create 3DOSEM test image dataset": three point sources seen by a chosen collimator over a
// full turn, written as a projection dataset of the current study for the 3D OSEM to be tried
// on. It records no protocol line.
#include "tomography/tomodata.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace scint {

class TCreate3DOSEMtestDatasetDlg : public QDialog {
public:
    explicit TCreate3DOSEMtestDatasetDlg(QWidget* owner);

    void GetCollimatorInfo();
    // Builds and stores the dataset; the dialog stays open. False (with a message) when the
    // settings are refused or the dataset cannot be written.
    bool Ok();
    void Exit();

    QLineEdit* Create3DOSEMtestDatasetPoint1Edit = nullptr;
    QLineEdit* Create3DOSEMtestDatasetPoint2Edit = nullptr;
    QLineEdit* Create3DOSEMtestDatasetPoint3Edit = nullptr;
    QRadioButton* Create3DOSEMtestDataset64Radio = nullptr;
    QRadioButton* Create3DOSEMtestDataset128Radio = nullptr;
    QRadioButton* Create3DOSEMtestDataset256Radio = nullptr;
    QLineEdit* Create3DOSEMtestDatasetNbrImagesEdit = nullptr;
    QComboBox* Create3DOSEMtestDatasetCollimatorCombo = nullptr;
    QLineEdit* Create3DOSEMtestDatasetFWHM0Edit = nullptr;
    QLineEdit* Create3DOSEMtestDatasetFWHM10Edit = nullptr;
    QLineEdit* Create3DOSEMtestDatasetNameEdit = nullptr;
    QPushButton* Create3DOSEMtestDatasetOkButton = nullptr;
    QPushButton* Create3DOSEMtestDatasetExitButton = nullptr;

private:
    Collimator collimator_;
};

}  // namespace scint
