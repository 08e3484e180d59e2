// ROI handlers of the processing window: drawing and reshaping ROIs on the selected image,
// ROI overlays, ROI statistics into registers, and the overlay colour order.
#include "admin/pickers.h"
#include "admin/selectiondialogs.h"
#include "display/displaymanager.h"
#include "display/image.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/datafilelist.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "quantitation/createroidlg.h"
#include "quantitation/roicolororderdlg.h"
#include "quantitation/roistatisticsdlg.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QAction>

namespace scint {

// Each item name is tied to a member function through one lambda that keeps the member pointer. A
// handler gets the item as its sender, which is what lets one function serve several items.
void TProcesWindow::BindROIFunctions() {
    auto bind = [this](const char* name, void (TProcesWindow::*handler)(QAction*)) {
        BindMenuItem(MenuItem(QLatin1String(name)), [this, handler](QAction* s) { (this->*handler)(s); });
    };
    // CreateROI tells these five apart by object name, so a name changed here must also be changed
    // in its kItems list.
    for (const char* name : {"IrregularROIMenu", "PolygonROIMenu", "BoxROIMenu", "CircelROIMenu", "EllipcisROIMenu"})
        bind(name, &TProcesWindow::CreateROI);
    bind("ManipulateROIMenu", &TProcesWindow::ManipulateROI);
    bind("ManipulatePredefROIMenu", &TProcesWindow::ManipulatePredefROI);
    bind("AddROIMenu", &TProcesWindow::AddROI);
    bind("ROIStatisticsMenu", &TProcesWindow::ROIStatistics);
    bind("SetROIOverlayColorOrderMenu", &TProcesWindow::SetROIOverlayColorOrder);
}

void TProcesWindow::CreateROI(QAction* sender) {
    static const char* const kItems[] = {"IrregularROIMenu", "PolygonROIMenu", "BoxROIMenu", "CircelROIMenu",
                                         "EllipcisROIMenu"};
    const QString name = sender ? sender->objectName() : QString();
    // The position in kItems is the kind given to the dialog: "BoxROIMenu" gives 2. A null sender
    // or a name not in the list leaves 0, the same as the first item.
    int kind = 0;
    for (int i = 0; i < 5; ++i)
        if (name == QLatin1String(kItems[i])) {
            kind = i;
            break;
        }
    RecordedStep step(StepLineOf(sender));
    auto* image = dynamic_cast<Image*>(ReplayCheckedObject(kDisplayImage));
    if (!image) return;
    if (ProtocolRecording() || ProtocolReplaying()) GetUserMessage(this, *this);
    bool saved = false;
    {
        // The inner block destroys the dialog before the step is committed and the page repainted;
        // only the saved flag outlives it.
        TCreateROIDlg dlg(this, image, kind, QString(), this);
        dlg.exec();
        saved = dlg.Saved();
    }
    // Only a stored ROI is a step a replay can repeat.
    if (saved) step.Commit();
    InvalidatePage();
    EndFunction();
}

void TProcesWindow::EditStoredROI(QAction* sender, bool predefined) {
    RecordedStep step(StepLineOf(sender));
    QString path;
    // Outside a protocol the path stays empty and goes to the dialog that way. While recording or
    // replaying, the dataset is picked first and the user message comes later; both modes run the
    // same calls in this order, so the recorded lines are read back as they were written.
    if (ProtocolRecording() || ProtocolReplaying()) {
        current().CurStudyID = studyid;
        if (predefined) {
            TSelectPredefROIDlg dlg(this, &path);
            if (dlg.NeedsShow()) dlg.exec();
        } else {
            TSelectDatasetDlg dlg(this, {DatasetTypeCode::ROI}, &path);
            if (dlg.NeedsShow()) dlg.exec();
        }
        if (!ProtocolReplaying() && !ProtocolRecording()) return;  // the replay stopped on the name
    }
    auto* image = dynamic_cast<Image*>(ReplayCheckedObject(kDisplayImage));
    if (!image) return;
    if (ProtocolRecording() || ProtocolReplaying()) GetUserMessage(this, *this);
    bool saved = false;
    {
        TCreateROIDlg dlg(this, image, predefined ? kRoiManipulatePredef : kRoiManipulate, path, this);
        dlg.exec();
        saved = dlg.Saved();
    }
    if (saved) step.Commit();
    InvalidatePage();
    EndFunction();
}

void TProcesWindow::ManipulateROI(QAction* sender) { EditStoredROI(sender, false); }

void TProcesWindow::ManipulatePredefROI(QAction* sender) { EditStoredROI(sender, true); }

void TProcesWindow::AddROI(QAction* sender) {
    // The list is a member shared by the window's functions, so picks left by an earlier one are
    // dropped before the new choice.
    datasetlist.clear();
    RecordedStep step(StepLineOf(sender));
    // A replayed name the study does not have has stopped the replay: nothing is done.
    if (!SelectOrderedDatasets({DatasetTypeCode::ROI})) datasetlist.clear();
    auto* image = dynamic_cast<Image*>(ReplayCheckedObject(kDisplayImage));
    if (!image) return;
    // An empty list, whether nothing was chosen or the replay stopped, skips both the drawing and
    // the commit; the function still ends normally.
    if (!datasetlist.isEmpty()) {
        QString error;
        if (!image->AddROI(datasetlist, &error)) ShowMessage(error);
        InvalidatePage();
        step.Commit();
    }
    EndFunction();
}

void TProcesWindow::ROIStatistics(QAction* sender) {
    datasetlist.clear();
    RecordedStep step(StepLineOf(sender));
    auto* image = dynamic_cast<Image*>(ReplayCheckedObject(kDisplayImage));
    if (!image) return;
    // Both sides may be up to and including 512: 512 x 512 passes, 513 x 10 is refused. The test
    // comes before the ROI choice, so nobody picks ROIs for an image that cannot be measured.
    if (image->imwidth > 512 || image->imheight > 512) {
        ShowMessage(QStringLiteral("Image too large !!"));
        return;
    }
    // A replayed name the study does not have has stopped the replay: nothing is done.
    if (!SelectOrderedDatasets({DatasetTypeCode::ROI})) datasetlist.clear();
    bool stored = false;
    if (!datasetlist.isEmpty()) {
        TROIStatisticsDlg dlg(this, image, datasetlist, registers.get());
        // A replay saves straight away without showing the dialog. Stored() then decides on the
        // commit for both ways.
        if (ProtocolReplaying()) dlg.Save();
        else dlg.exec();
        stored = dlg.Stored();
    }
    if (stored) step.Commit();
    EndFunction();
}

// There are two separate ways through: a replay reads one line and applies it to the ini file
// without a dialog, while otherwise the dialog is shown and the step is kept only when it was
// accepted.
void TProcesWindow::SetROIOverlayColorOrder(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    if (ProtocolReplaying()) {
        QString line;
        if (!NextProtocolLine(&line)) return;  // the replay has stopped
        // A line that cannot be applied ends the replay, so EndFunction is not called for it.
        if (!ReplayROIOverlayColorOrder(settings().PrivateIniFilename, line)) {
            StopProtocol();
            return;
        }
        EndFunction();
        return;
    }
    bool ok = false;
    {
        TSetROIOverlayColorOrderDlg dlg(this);
        ok = dlg.exec() == QDialog::Accepted;
    }
    if (ok) step.Commit();
    EndFunction();
}

}  // namespace scint
