// Image-processing handlers of the processing window: the functions of the Images menu that
// derive new datasets from the study's images. Each records its step line, runs its dialog
// with the window as owner (in a replay the dialog does the work from the recorded lines
// without being shown) and ends the function; the step is kept in a recording only when the
// dialog wrote its result.
#include "imaging/imagearithmeticdlg.h"
#include "imaging/imagefilteringdlg.h"
#include "imaging/imagesmoothingdlg.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "store/current.h"
#include "store/datasetfile.h"

#include <QAction>

namespace scint {

namespace {

// Runs a dialog-only function: the dialog is shown unless a replay runs (its constructor has
// then done the work), and the step is committed when it wrote a result.
template <typename Dialog, typename... Args>
void RunImagingDialog(TProcesWindow& w, QAction* sender, Args&&... args) {
    RecordedStep step(w.StepLineOf(sender));
    current().CurStudyID = w.studyid;
    const bool replaying = ProtocolReplaying();
    {
        Dialog dlg(&w, std::forward<Args>(args)...);
        if (!replaying) dlg.exec();
        if (dlg.Created()) step.Commit();
    }
    w.EndFunction();
}

}  // namespace

void TProcesWindow::BindImagingFunctions() {
    for (int code : kArithmeticCodes)
        BindMenuItem(MenuItem(QLatin1String(ArithmeticItem(code))), [this](QAction* s) { ImageArithmetic(s); });
    for (const char* item : {"ButterworthFilteringMenu", "EdgeEnhancementFilterMenu"})
        BindMenuItem(MenuItem(QLatin1String(item)), [this](QAction* s) { ImageFiltering(s); });
    BindMenuItem(MenuItem(QStringLiteral("ImageSmoothingMenu")), [this](QAction* s) { ImageSmoothing(s); });
}

void TProcesWindow::ImageArithmetic(QAction* sender) {
    const int operation = ArithmeticOperationOfItem(sender ? sender->objectName() : QString());
    RunImagingDialog<TImageArithmeticDlg>(*this, sender, kImageDatasetTypes, operation);
}

void TProcesWindow::ImageFiltering(QAction* sender) {
    const bool edge = sender && sender->objectName() == QLatin1String("EdgeEnhancementFilterMenu");
    RunImagingDialog<TImageFilteringDlg>(*this, sender, edge ? kEdgeEnhancementFilter : kButterworthFilter);
}

void TProcesWindow::ImageSmoothing(QAction* sender) { RunImagingDialog<TImageSmoothingDlg>(*this, sender); }

}  // namespace scint
