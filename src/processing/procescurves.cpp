// Curve and profile handlers of the processing window: time-activity curves from ROIs, curve
// arithmetic and smoothing, the count profile of an image, and the curve and profile viewers.
// Each selects what its dialog needs, runs the dialog with the window as owner and ends the
// function; a step is recorded only when its function was carried out.
#include "admin/selectiondialogs.h"
#include "display/displaymanager.h"
#include "display/image.h"
#include "display/sourcefaults.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/datafilelist.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "quantitation/createcurvesdlg.h"
#include "quantitation/curvearithmeticdlg.h"
#include "quantitation/curvesmoothingdlg.h"
#include "quantitation/viewcurvesdlg.h"
#include "quantitation/viewprofilesdlg.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QAction>

namespace scint {

namespace {

// The datasets a viewer or the curve creation works with at most: one curve slot each.
constexpr int kMaxCurveDatasets = 16;

// The curve-arithmetic items in the order of their operations 0 to 5.
const char* const kCurveOperationItems[6] = {"CurveAddSubtractMenu", "CurveMultiplyMenu",    "CurveDivideMenu",
                                             "CurveLogarithmMenu",   "CurveExponentialMenu", "CurveGeometricMeanMenu"};

}  // namespace

void TProcesWindow::BindCurveFunctions() {
    auto bind = [this](const char* name, void (TProcesWindow::*handler)(QAction*)) {
        BindMenuItem(MenuItem(QLatin1String(name)), [this, handler](QAction* s) { (this->*handler)(s); });
    };
    bind("CreateCurvesFromROIMenu", &TProcesWindow::CreateCurves);
    for (const char* item : kCurveOperationItems) bind(item, &TProcesWindow::CurveArithmetic);
    bind("CurveSmoothingMenu", &TProcesWindow::CurveSmoothing);
    bind("ViewCurvesMenu", &TProcesWindow::ViewCurves);
    bind("ViewProfilesMenu", &TProcesWindow::ViewProfiles);
    bind("CreateHorizontalProfileMenu", &TProcesWindow::CreateProfile);
    bind("CreateVerticalProfileMenu", &TProcesWindow::CreateProfile);
}

bool TProcesWindow::SelectOrderedDatasets(const QList<int>& types) {
    current().CurStudyID = studyid;
    if (ProtocolReplaying()) {
        if (!current().backend) return false;
        Dataset catalogue(*current().backend, types);
        return GetDataFileNameList2(catalogue, studyid, &datasetlist);
    }
    TSelectOrderedDatasetsDlg dlg(this, types, &datasetlist, 0);
    dlg.exec();
    return true;
}

void TProcesWindow::CreateCurves(QAction* sender) {
    datasetlist.clear();
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    QString path;
    {
        TSelectDatasetDlg dlg(this, {DatasetTypeCode::Dynamic, DatasetTypeCode::Gated, DatasetTypeCode::Tomographic}, &path);
        if (dlg.NeedsShow()) dlg.exec();
    }
    if (path.isEmpty() || !SelectOrderedDatasets({DatasetTypeCode::ROI}) || datasetlist.isEmpty()) {
        EndFunction();
        return;
    }
    QString error;
    std::unique_ptr<Image> image = Image::Open(displaymanager.get(), path, 0, &error);
    // A curve point per frame: a frame missing from the file would be a point of zero counts.
    if (image) error = SourceFileFault(*image);
    if (image && error.isEmpty()) {
        TCreateCurvesDlg dlg(this, image.get(), datasetlist, 0);
        error = dlg.ErrorText();
        if (error.isEmpty()) {
            dlg.exec();
            // Closed before the counts were in: no curve, no step.
            if (dlg.State() == 1) step.Commit();
        }
    }
    if (!error.isEmpty()) {
        ShowMessage(error);
        if (ProtocolReplaying()) StopProtocol();
    }
    EndFunction();
}

void TProcesWindow::CurveArithmetic(QAction* sender) {
    int operation = 0;
    for (int i = 0; i < 6; ++i)
        if (sender && sender->objectName() == QLatin1String(kCurveOperationItems[i])) {
            operation = i;
            break;
        }
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    // A replayed step is done (or has stopped the replay) when the dialog is made.
    const bool replaying = ProtocolReplaying();
    {
        TCurveArithmeticDlg dlg(this, {DatasetTypeCode::Curve}, operation);
        if (!replaying) dlg.exec();
        if (dlg.Created()) step.Commit();
    }
    EndFunction();
}

void TProcesWindow::CurveSmoothing(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const bool replaying = ProtocolReplaying();
    {
        TCurveSmoothingDlg dlg(this);
        if (!replaying) dlg.exec();
        if (dlg.Created()) step.Commit();
    }
    EndFunction();
}

// The viewers share their handler: an empty selection opens nothing, more than 16 datasets
// are refused, and a viewer whose datasets cannot be read says why. A replayed step reads its
// user message even when its list is empty, so the next step starts on its own line.
template <typename Viewer>
static void RunViewer(TProcesWindow& w, QAction* sender, int datasettype) {
    w.datasetlist.clear();
    RecordedStep step(w.StepLineOf(sender));
    const bool replaying = ProtocolReplaying();
    if (!w.SelectOrderedDatasets({datasettype}) || (w.datasetlist.isEmpty() && !replaying)) {
        w.EndFunction();
        return;
    }
    if (w.datasetlist.size() > kMaxCurveDatasets) {
        ShowMessage(QStringLiteral("At most %1 datasets can be viewed together").arg(kMaxCurveDatasets));
        if (replaying) w.StopProtocol();
        w.EndFunction();
        return;
    }
    if (ProtocolRecording() || replaying) GetUserMessage(&w, w);
    if (w.datasetlist.isEmpty() || (replaying && !ProtocolReplaying())) {
        w.EndFunction();
        return;
    }
    {
        Viewer dlg(&w, w.datasetlist);
        if (!dlg.ErrorText().isEmpty()) {
            ShowMessage(dlg.ErrorText());
            if (ProtocolReplaying()) w.StopProtocol();
        } else {
            dlg.exec();
            step.Commit();
        }
    }
    w.EndFunction();
}

void TProcesWindow::ViewCurves(QAction* sender) { RunViewer<TViewCurvesDlg>(*this, sender, DatasetTypeCode::Curve); }

void TProcesWindow::ViewProfiles(QAction* sender) { RunViewer<TViewProfilesDlg>(*this, sender, DatasetTypeCode::Profile); }

}  // namespace scint
