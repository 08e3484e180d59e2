/*
 * Adds a choice of seconds or minutes to the shared plot panel dialog. The constructor puts two
 * radio buttons into the X-axis group that the base class built, then calls Start, which applies
 * the recorded settings if a protocol is being replayed. After that the base class works through
 * the unit hooks: ShowUnit when the form is filled, UnitToRecord on Ok, and ApplyUnit on Ok or in
 * a replay.
 */
#include "quantitation/editcurvepaneldlg.h"

#include "quantitation/curvepanel.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace scint {

TEditCurvePanelDlg::TEditCurvePanelDlg(QWidget* owner, CurvePanel* panel)
    : TEditPlotPanelDlg(owner, panel, QStringLiteral("EditCurvePanelDlg"), QStringLiteral("Edit curve panel"),
                        QStringLiteral("EditCurvePanel")),
      panel_(panel) {
    EditCurvePanelXTimeGroup = new QGroupBox(QStringLiteral("Time in:"), this);
    EditCurvePanelXTimeGroup->setObjectName(QStringLiteral("EditCurvePanelXTimeGroup"));
    EditCurvePanelXTimeSecRadio = new QRadioButton(QStringLiteral("sec"), EditCurvePanelXTimeGroup);
    EditCurvePanelXTimeSecRadio->setObjectName(QStringLiteral("EditCurvePanelXTimeSecRadio"));
    EditCurvePanelXTimeSecRadio->setChecked(true);
    EditCurvePanelXTimeMinRadio = new QRadioButton(QStringLiteral("min"), EditCurvePanelXTimeGroup);
    EditCurvePanelXTimeMinRadio->setObjectName(QStringLiteral("EditCurvePanelXTimeMinRadio"));
    auto* row = new QHBoxLayout(EditCurvePanelXTimeGroup);
    row->addWidget(EditCurvePanelXTimeSecRadio);
    row->addWidget(EditCurvePanelXTimeMinRadio);
    xgroup_->addWidget(EditCurvePanelXTimeGroup);
    // Has to come last: a replay calls the virtual unit hooks, and these reach this class's
    // versions only after the base constructor has ended.
    Start();
}

int TEditCurvePanelDlg::UnitToRecord() const { return EditCurvePanelXTimeMinRadio->isChecked() ? 1 : 0; }

// The limits are not converted: the user types them in the unit chosen here.
void TEditCurvePanelDlg::ApplyUnit(int unit) {
    if (panel_) panel_->SetTimeAxisType(unit);
}

void TEditCurvePanelDlg::ShowUnit() {
    if (!panel_) return;
    // Gated curves count frames: there is no unit to choose.
    if (panel_->FrameNumberAxis()) {
        // The radio buttons keep the constructor's choice of seconds, so Ok records unit 0 for
        // such a panel.
        EditCurvePanelXTimeGroup->setEnabled(false);
        return;
    }
    (panel_->timeunit == 1 ? EditCurvePanelXTimeMinRadio : EditCurvePanelXTimeSecRadio)->setChecked(true);
}

}  // namespace scint
