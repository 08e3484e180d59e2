/*
 * Gives the shared plot panel dialog its profile names and, through Start, applies the settings of
 * a replayed protocol.
 */
#include "quantitation/editprofilepaneldlg.h"

#include "quantitation/profilepanel.h"

namespace scint {

TEditProfilePanelDlg::TEditProfilePanelDlg(QWidget* owner, ProfilePanel* panel)
    : TEditPlotPanelDlg(owner, panel, QStringLiteral("EditProfilePanelDlg"), QStringLiteral("Edit profile panel"),
                        QStringLiteral("EditProfilePanel")) {
    Start();
}

}  // namespace scint
