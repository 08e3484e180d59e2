#pragma once
// "Edit curve panel": the settings of a curve panel, with the unit of its time axis (seconds
// or minutes). Opened from the panel's popup ("Edit") and by a double click on it.
#include "quantitation/editplotpaneldlg.h"

class QGroupBox;
class QRadioButton;

namespace scint {

class CurvePanel;

class TEditCurvePanelDlg : public TEditPlotPanelDlg {
public:
    // While a protocol is replayed the recorded settings are applied here.
    TEditCurvePanelDlg(QWidget* owner, CurvePanel* panel);

    QGroupBox* EditCurvePanelXTimeGroup = nullptr;
    QRadioButton* EditCurvePanelXTimeSecRadio = nullptr;
    QRadioButton* EditCurvePanelXTimeMinRadio = nullptr;

protected:
    int UnitToRecord() const override;
    bool UnitInRange(int unit) const override { return unit == 0 || unit == 1; }
    void ApplyUnit(int unit) override;
    void ShowUnit() override;

private:
    CurvePanel* panel_;
};

}  // namespace scint
