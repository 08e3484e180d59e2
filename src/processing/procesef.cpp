// The ejection fraction of the Curves menu: a gated study opened at the 256 x 256 working
// matrix and handed to the EF dialog, which stores its own results.
#include "admin/selectiondialogs.h"
#include "display/image.h"
#include "display/sourcefaults.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "quantitation/efcurvedlg.h"
#include "store/current.h"
#include "store/datasetfile.h"

#include <QAction>

namespace scint {

void TProcesWindow::BindEFFunctions() {
    BindMenuItem(MenuItem(QStringLiteral("CreateEFCurveMenu")), [this](QAction* s) { CreateEFCurve(s); });
}

void TProcesWindow::CreateEFCurve(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    if (ProtocolRecording() || ProtocolReplaying()) GetUserMessage(this, *this);
    current().CurStudyID = studyid;
    QString path;
    {
        TSelectDatasetDlg picker(this, {DatasetTypeCode::Gated}, &path);
        if (picker.NeedsShow()) picker.exec();
    }
    if (path.isEmpty()) {
        EndFunction();
        return;
    }
    QString error;
    std::unique_ptr<Image> image = Image::Open(displaymanager.get(), path, 4, &error);
    // Every gate is a point of the curve: a gate missing from the file would be one of zeros.
    if (image) error = SourceFileFault(*image);
    if (!image || !error.isEmpty()) {
        if (ProtocolReplaying()) StopProtocol();
        ShowMessage(error);
        EndFunction();
        return;
    }
    image->Read(1);
    {
        TCreateEFCurveDlg dlg(this, image.get(), registers.get(), this);
        dlg.exec();
    }
    image.reset();
    step.Commit();
    EndFunction();
}

}  // namespace scint
