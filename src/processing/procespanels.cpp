// The curve and profile panels of the processing window: "Insert curve panel" and "Insert
// profile panel" place a panel of the chosen datasets on the page, and the panels' "Edit"
// (popup or double click) opens their settings. Every step records its lines only when it
// succeeded.
#include "admin/selectiondialogs.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/datafilelist.h"
#include "protocol/protocolstate.h"
#include "quantitation/curvepanel.h"
#include "quantitation/editcurvepaneldlg.h"
#include "quantitation/editprofilepaneldlg.h"
#include "quantitation/profilepanel.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QAction>

namespace scint {

namespace {

// A panel of the datasets of one type that the user picks, in the order picked (or that the
// replayed protocol names), placed first-fit on the page.
template <class Panel>
void DisplayPanel(TProcesWindow& w, QAction* sender, int datasettype) {
    w.datasetlist.clear();
    RecordedStep step(w.StepLineOf(sender));
    if (!w.SelectOrderedDatasets({datasettype})) w.datasetlist.clear();
    if (!w.datasetlist.isEmpty()) {
        QString error;
        std::unique_ptr<Panel> panel = Panel::FromDatasets(w.displaymanager.get(), w.datasetlist, &error);
        if (!panel) {
            if (ProtocolReplaying()) w.StopProtocol();
            ShowMessage(error);
            w.EndFunction();
            return;
        }
        Panel* placed = panel.get();
        if (Panel::GetDisplayPosition(panel) < 0) {
            // The page has stopped a running replay; the panel goes with `panel`.
            ShowMessage(QStringLiteral("No room for image on display"));
            w.EndFunction();
            return;
        }
        placed->Show();
        step.Commit();
        w.InvalidatePage();
    }
    w.EndFunction();
}

// The settings dialog of the selected panel of a display type.
template <class Panel, class Dialog>
void EditPanel(TProcesWindow& w, QAction* sender, int displaytype) {
    RecordedStep step(w.StepLineOf(sender));
    // The object number is recorded or replayed; a bad replayed number stops the replay.
    auto* panel = dynamic_cast<Panel*>(w.displaymanager->GetObjectW(displaytype, 0));
    if (!panel) return;
    bool applied = false;
    {
        Dialog dlg(&w, panel);
        if (dlg.NeedsShow()) dlg.exec();
        applied = dlg.Applied();
    }
    // A font chosen before a cancel stays: the panel shows what it now has.
    panel->Show();
    w.InvalidatePage();
    if (applied) step.Commit();
    w.EndFunction();
}

}  // namespace

void TProcesWindow::BindPanelFunctions() {
    BindMenuItem(MenuItem(QStringLiteral("DisplayCurvesMenu")), [this](QAction* s) { DisplayCurves(s); });
    BindMenuItem(MenuItem(QStringLiteral("DisplayProfilesMenu")), [this](QAction* s) { DisplayProfiles(s); });
    BindMenuItem(MenuItem(QStringLiteral("EditCurvePanelMenu")), [this](QAction* s) { EditCurvePanel(s); });
    BindMenuItem(MenuItem(QStringLiteral("EditProfilePanelMenu")), [this](QAction* s) { EditProfilePanel(s); });
}

void TProcesWindow::DisplayCurves(QAction* sender) { DisplayPanel<CurvePanel>(*this, sender, DatasetTypeCode::Curve); }

void TProcesWindow::DisplayProfiles(QAction* sender) {
    DisplayPanel<ProfilePanel>(*this, sender, DatasetTypeCode::Profile);
}

void TProcesWindow::EditCurvePanel(QAction* sender) {
    EditPanel<CurvePanel, TEditCurvePanelDlg>(*this, sender, kDisplayCurvePanel);
}

void TProcesWindow::EditProfilePanel(QAction* sender) {
    EditPanel<ProfilePanel, TEditProfilePanelDlg>(*this, sender, kDisplayProfilePanel);
}

}  // namespace scint
