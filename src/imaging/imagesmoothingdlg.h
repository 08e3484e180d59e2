#pragma once
// "Image smoothing": the dialog of the kernel smoothing of imagesmoothing.h. The user picks
// the dataset, names the result and chooses a 3 x 3 or 5 x 5 kernel, whose default weights
// fill the coefficient edit and may be typed over. While a protocol is replayed the
// constructor does the whole work from the recorded lines and the dialog is not shown.
#include "imaging/imagesmoothing.h"
#include "protocol/scratchpaddialogs.h"

#include <QStringList>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace scint {

class TImageSmoothingDlg : public ProtocolLockedDialog {
public:
    explicit TImageSmoothingDlg(QWidget* owner);

    void FormShow();
    // A kernel button was chosen: its flag, size and default weights.
    void ChangeFilterType();
    // The coefficient edit into the weights (weights it does not give keep their values).
    // False, with a message, unless every weight of the kernel is typed as a finite number.
    bool GetFilterCoeff();
    void Ok();
    void Cancel();

    bool Created() const { return created_; }
    int Flag() const { return args_.flag; }
    const KernelWeights& Weights() const { return args_.weights; }

    QComboBox* ImageSmoothingDatasetCombo = nullptr;
    QLineEdit* ImageSmoothingNewDatasetEdit = nullptr;
    QGroupBox* ImageSmoothingFilterTypeGroup = nullptr;
    QRadioButton* ImageSmoothingFilterType3X3Radio = nullptr;
    QRadioButton* ImageSmoothingFilterType5X5Radio = nullptr;
    QLineEdit* ImageSmoothingFilterCoeffEdit = nullptr;
    QPushButton* ImageSmoothingOkButton = nullptr;
    QPushButton* ImageSmoothingCancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    SmoothingArgs args_;
    bool created_ = false;
};

}  // namespace scint
