#pragma once
// "Create V/P ratio images": ventilation, perfusion and (optionally) CT tomograms of the
// study, the result's name, the cut-off level in percent of the ventilation maximum and the
// maximum. Ok writes the ratio (and with CT the lung mask "lunge") and closes, or says why not
// and stays open. While a protocol is replayed the constructor does the whole work from the
// recorded lines and the dialog is not shown.
#include "imaging/vpratio.h"
#include "protocol/scratchpaddialogs.h"

#include <QList>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace scint {

class TCreateVPRatioImagesDlg : public ProtocolLockedDialog {
public:
    // types: the dataset types offered; subcode: the step's (the CT line is replayed above 0).
    TCreateVPRatioImagesDlg(QWidget* owner, const QList<int>& types, int subcode);

    void FormShow();
    void Ok();
    void Cancel();
    bool Created() const { return created_; }

    QComboBox* CreateVPRatioImageVentilationCombo = nullptr;
    QComboBox* CreateVPRatioImagePerfusionCombo = nullptr;
    QComboBox* CreateVPRatioImageCTCombo = nullptr;
    QLineEdit* CreateVPRatioImageVPDatasetNameEdit = nullptr;
    QLineEdit* CreateVPRatioImageCutOffLevelEdit = nullptr;
    QLineEdit* CreateVPRatioImageMaximumEdit = nullptr;
    QPushButton* CreateVPRatioImageOkButton = nullptr;
    QPushButton* CreateVPRatioImageCancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    QList<int> types_;
    bool created_ = false;
};

}  // namespace scint
