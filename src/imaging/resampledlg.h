#pragma once
// "Resample image": the new pixel width and slice width (1/100 mm), the matrix, the slice
// plane and direction and the name of the resampled stack, for the slice stack the caller
// opened. Ok writes it and closes, or says why not and stays open (an empty name says
// nothing). While a protocol is replayed the caller calls Ok, which takes everything from the
// recorded lines.
#include "imaging/resample.h"

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace scint {

class Image;

class TReSampleImageDlg : public QDialog {
public:
    // image: the source, opened in read mode 12 (not owned); source: its dataset name.
    TReSampleImageDlg(QWidget* owner, Image* image, const QString& source);

    void FormShow();
    void Ok();
    void Cancel();
    bool Created() const { return created_; }

    QLineEdit* ReSampleImageNewPixelWidthEdit = nullptr;
    QLineEdit* ReSampleImageSliceWidthEdit = nullptr;
    QRadioButton* ReSampleImage128Radio = nullptr;
    QRadioButton* ReSampleImage256Radio = nullptr;
    QRadioButton* ReSampleImage384Radio = nullptr;
    QRadioButton* ReSampleImage512Radio = nullptr;
    QRadioButton* ReSampleImageTransversalRadio = nullptr;
    QRadioButton* ReSampleImageSagitalRadio = nullptr;
    QRadioButton* ReSampleImageCoronalRadio = nullptr;
    QRadioButton* ReSampleImageTopDownRadio = nullptr;
    QRadioButton* ReSampleImageBottumUpRadio = nullptr;
    QLineEdit* ReSampleImageDatasetNameEdit = nullptr;
    QPushButton* ReSampleImageOkButton = nullptr;
    QPushButton* ReSampleImageCancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    Image* image_;
    QString source_;
    bool created_ = false;
};

}  // namespace scint
