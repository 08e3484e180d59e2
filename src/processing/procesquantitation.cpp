// Quantitation handlers of the processing window: the functions of the Curves and Profiles
// menus, the ROI items and the clearance of the Report menu. Each opens its dialog with the
// window as owner and ends the function.
#include "processing/processwindow.h"
#include "quantitation/clearancedlg.h"

namespace scint {

// Clearance has no function code: its dialog reads nothing from a protocol and records
// nothing, so a replay never reaches it and the dialog behaves alike in every mode.
void TProcesWindow::CreateClearance(QAction*) {
    {
        TCreateClearanceDataDlg dlg(this, registers.get());
        dlg.exec();
    }
    EndFunction();
}

}  // namespace scint
