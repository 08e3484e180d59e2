#pragma once
// "Edit profile panel": the settings of a profile panel. Opened from the panel's popup
// ("Edit") and by a double click on it.
#include "quantitation/editplotpaneldlg.h"

namespace scint {

class ProfilePanel;

class TEditProfilePanelDlg : public TEditPlotPanelDlg {
public:
    // While a protocol is replayed the recorded settings are applied here.
    TEditProfilePanelDlg(QWidget* owner, ProfilePanel* panel);
};

}  // namespace scint
