#pragma once
// "Image arithmetic": the dialog of the eleven operations of imagearithmetic.h. The user picks
// image 1, image 2 (or, for the masks, the ROI dataset), the operation, the new dataset's name
// and the constants A, B and C (a number, or "#" and a register number 16 to 200); Ok writes
// the result and closes, or says why not and stays open. While a protocol is replayed the
// constructor does the whole work from the recorded lines and the dialog is not shown.
#include "imaging/imagearithmetic.h"
#include "protocol/scratchpaddialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace scint {

class TImageArithmeticDlg : public ProtocolLockedDialog {
public:
    // types: the dataset types image 1 may have; operation: a code of ArithmeticOperation.
    TImageArithmeticDlg(QWidget* owner, const QList<int>& types, int operation);

    void FormShow();
    // A radio button was chosen (its index 0 to 10).
    void ChangeTransformation(int index);
    void Ok();
    void Cancel();

    // A result dataset was written (by Ok, or by the replay in the constructor).
    bool Created() const { return created_; }
    int Operation() const { return operation_; }
    const ArithmeticConstants& Constants() const { return constants_; }

    QComboBox* ImageArithmeticImage1Combo = nullptr;
    QComboBox* ImageArithmeticImage2Combo = nullptr;
    QLineEdit* ImageArithmeticNewImageEdit = nullptr;
    QLineEdit* ImageArithmeticAEdit = nullptr;
    QLineEdit* ImageArithmeticBEdit = nullptr;
    QLineEdit* ImageArithmeticCEdit = nullptr;
    QGroupBox* ImageArithmeticTransformGroup = nullptr;
    QRadioButton* RadioButton[kArithmeticOperations] = {};
    QPushButton* ImageArithmeticOkButton = nullptr;
    QPushButton* ImageArithmeticCancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    // Image 2's list: a blank item and the images, or the ROI datasets for the masks.
    void LoadImage2List(bool rois);
    int SelectedIndex() const;

    QList<int> types_;
    int operation_;
    ArithmeticConstants constants_;
    bool created_ = false;
    bool roilist_ = false;
};

}  // namespace scint
