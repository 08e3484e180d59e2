// Tomography viewers of the processing window: the rotating maximum-intensity projection of a
// slice stack, and the SPECT/CT fusion viewer, opened on two datasets or on the page's dual
// volume image.
#include "admin/selectiondialogs.h"
#include "display/image.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "store/current.h"
#include "store/datasetfile.h"
#include "tomography/mipdialog.h"

#include <QAction>

namespace scint {

namespace {

const QList<int> kSliceTypes = {DatasetTypeCode::Tomographic, DatasetTypeCode::GatedTomographic};

}  // namespace

void TProcesWindow::BindFusionFunctions() {
    BindMenuItem(MenuItem(QStringLiteral("CreateMIPImageMenu")), [this](QAction* s) { CreateMIPImage(s); });
}

void TProcesWindow::CreateMIPImage(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    QString path;
    {
        TSelectDatasetDlg dlg(this, kSliceTypes, &path);
        if (dlg.NeedsShow()) dlg.exec();
    }
    if (!path.isEmpty()) {
        QString error;
        std::unique_ptr<Image> slices = Image::Open(displaymanager.get(), path, 2, &error);
        if (!slices) {
            ShowMessage(error);
            if (ProtocolReplaying()) StopProtocol();
        } else {
            TCreateMIPImageDlg dlg(this, slices.get());
            dlg.exec();
            if (dlg.Created()) step.Commit();
        }
    }
    EndFunction();
}

}  // namespace scint
