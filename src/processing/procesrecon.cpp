// The tomography functions of the Images menu: the reconstruction of a projection dataset
// into slices (with reslicing, the heart's axes and the bullseye), and the synthetic projection
// dataset of point sources that the 3D OSEM can be tried on.
#include "admin/selectiondialogs.h"
#include "display/image.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "store/current.h"
#include "store/datasetfile.h"
#include "tomography/osemtestdlg.h"
#include "tomography/reconstructiondlg.h"

#include <QAction>

namespace scint {

void TProcesWindow::BindReconFunctions() {
    BindMenuItem(MenuItem(QStringLiteral("ImageReconstructionMenu")), [this](QAction* s) { ImageReconstruction(s); });
    BindMenuItem(MenuItem(QStringLiteral("Create3DOSEMtestDatasetMenu")), [this](QAction* s) { Create3DOSEMtestDataset(s); });
}

void TProcesWindow::ImageReconstruction(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    QString path;
    {
        TSelectDatasetDlg picker(this, {DatasetTypeCode::Tomographic, DatasetTypeCode::GatedTomographic}, &path);
        if (picker.NeedsShow()) picker.exec();
    }
    if (path.isEmpty()) {
        EndFunction();
        return;
    }
    QString error;
    // 64 x 64 projections come as 128 x 128 frames; 128 and 256 as they are.
    std::unique_ptr<Image> image = Image::Open(displaymanager.get(), path, 3, &error);
    if (image) image->Read(1);
    std::unique_ptr<TImageReconstructionDlg> dlg;
    if (image) {
        dlg = std::make_unique<TImageReconstructionDlg>(this, image.get(), this);
        if (!dlg->Valid()) error = dlg->Error();
    }
    if (!error.isEmpty()) {
        if (ProtocolReplaying()) StopProtocol();
        ShowMessage(error);
        EndFunction();
        return;
    }
    dlg->exec();
    const bool saved = dlg->Saved();
    const QString scaled = TImageReconstructionDlg::ScaledText(dlg->LastScaleFactor());
    dlg.reset();
    image.reset();
    if (saved) step.Commit();
    EndFunction();
    // The factor a hot study was scaled by stays readable after the step.
    if (!scaled.isEmpty() && !ProtocolRecording()) SetStatusText(scaled);
}

// A tool, not a processing step: it records nothing and does not end a step.
void TProcesWindow::Create3DOSEMtestDataset(QAction*) {
    current().CurStudyID = studyid;
    TCreate3DOSEMtestDatasetDlg dlg(this);
    dlg.exec();
}

}  // namespace scint
