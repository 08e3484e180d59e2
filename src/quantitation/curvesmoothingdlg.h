#pragma once
// "Curve smoothing": a smoothed copy of one curve dataset of the current study, a weighted
// moving average of 3 or 5 points applied within each acquisition phase. While a protocol is
// replayed the constructor does the whole work from the recorded lines and the dialog is not
// shown.
#include "protocol/scratchpaddialogs.h"

#include <QString>
#include <QStringList>
#include <array>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace scint {

class TCurveSmoothingDlg : public ProtocolLockedDialog {
public:
    explicit TCurveSmoothingDlg(QWidget* owner);

    void FormShow();
    void ChangeFilterType();
    void GetFilterCoeff();
    void Ok();
    void Cancel();
    // Writes the smoothed dataset: 0 when done, -1 when nothing was done (a message has been
    // shown, and a replay stopped).
    int FilterCurve();

    int ReplayResult() const { return replayresult_; }
    bool Created() const { return created_; }
    int FilterType() const { return filtertype_; }
    const std::array<float, 5>& Weights() const { return weights_; }

    QComboBox* CurveSmoothingDatasetCombo = nullptr;
    QLineEdit* CurveSmoothingNewDatasetNameEdit = nullptr;
    QRadioButton* CurveSmoothing3PointRadioButton = nullptr;
    QRadioButton* CurveSmoothing5PointRadioButton = nullptr;
    QLineEdit* CurveSmoothingFilterCoeffEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    QStringList names_;
    QString name_, newname_;
    int filtertype_ = 0;
    int kernelsize_ = 3;
    std::array<float, 5> weights_{};
    int replayresult_ = -1;
    bool created_ = false;
};

}  // namespace scint
