// Tomography viewers of the processing window: the rotating maximum-intensity projection of a
// slice stack, and the SPECT/CT fusion viewer, opened on two datasets or on the page's dual
// volume image; and the conversion of a CT series kept in acquisition order into ordered
// slices these viewers can show.
#include "admin/selectiondialogs.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/sourcefaults.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "store/current.h"
#include "store/datasetfile.h"
#include "display/volumeimage.h"
#include "platform/system.h"
#include "tomography/ctseries.h"
#include "tomography/fusiondialog.h"
#include "tomography/mipdialog.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <algorithm>

namespace scint {

namespace {

// Each handler opens a recorded step, makes the study current where it picks datasets from it, and
// commits the step only on the paths that count as done; on the others the step stays uncommitted
// and a running replay is usually stopped. Datasets opened from files belong to the handler and
// are lent to the dialog, so they must outlive it, while the dual volume editor works on the
// page's own object. The CT conversion works on a file instead, and afterwards ReadDatasetAgain
// brings the open pages that show this file up to date.
const QList<int> kSliceTypes = {DatasetTypeCode::Tomographic, DatasetTypeCode::GatedTomographic};

}  // namespace

void TProcesWindow::BindFusionFunctions() {
    BindMenuItem(MenuItem(QStringLiteral("CreateMIPImageMenu")), [this](QAction* s) { CreateMIPImage(s); });
    BindMenuItem(MenuItem(QStringLiteral("ViewSPECT_CTMenu")), [this](QAction* s) { SPECT_CTImageAlignment(s); });
    BindMenuItem(MenuItem(QStringLiteral("EditDualVolumeImageMenu")), [this](QAction* s) { EditDualVolumeImages(s); });
    BindMenuItem(MenuItem(QStringLiteral("CreateCTImageFromBrightViewCTMenu")),
                 [this](QAction* s) { CreateCTImageFromBrightViewCT(s); });
}

void TProcesWindow::SPECT_CTImageAlignment(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const bool replaying = ProtocolReplaying();
    QStringList paths;
    {
        TSelectStudyDatasetDlg dlg(this, 2, kSliceTypes, &paths);
        // A picker that is complete straight after construction is not shown; either way the
        // choice arrives in paths through the pointer.
        if (!dlg.complete) {
            dlg.setWindowTitle(QStringLiteral("Select SPECT and CT dataset"));
            dlg.exec();
        }
    }
    // A cancelled or half-made choice ends the function without a message and without a commit.
    // The size is tested first because the two entries are then read by index.
    if (paths.size() >= 2 && !paths[0].isEmpty() && !paths[1].isEmpty()) {
        QString error;
        std::unique_ptr<Image> spect = Image::Open(displaymanager.get(), paths[0], 4, &error);
        // The second file is opened only if the first one was, so error still holds the reason of
        // the first failure when the message is shown.
        std::unique_ptr<Image> ct = spect ? Image::Open(displaymanager.get(), paths[1], 4, &error) : nullptr;
        if (spect && ct) error = TViewSPECT_CTFusionDlg::SourcesFault(*spect, *ct);
        if (!spect || !ct || !error.isEmpty()) {
            ShowMessage(error);
            if (replaying) StopProtocol();
        } else if (spect->imwidth == 512) {
            // The SPECT volume comes first: a 512-wide first dataset is the CT.
            ShowMessage(QStringLiteral("Dataset %1 is 512 pixels wide, a CT: choose the SPECT dataset first, then the "
                                       "CT dataset")
                            .arg(spect->name));
            if (replaying) StopProtocol();
        } else {
            // The viewer borrows both images; they are declared outside this block and so outlive
            // it. The clamp keeps the index within the four colour map names.
            TViewSPECT_CTFusionDlg viewer(this, spect.get(), ct.get(), colormapname[std::clamp(colorbarmap, 0, 3)]);
            if (viewer.Usable()) {
                viewer.exec();
                // Closing the viewer without saving leaves the step uncommitted.
                if (viewer.Saved()) step.Commit();
            } else if (ProtocolReplaying()) {
                StopProtocol();
            }
        }
    }
    EndFunction();
}

void TProcesWindow::EditDualVolumeImages(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    // The selected dual volume image without an object line: the step records no argument line,
    // and its replay (which waits for the user to run it) reads none.
    auto* dual = dynamic_cast<DualVolumeImage*>(displaymanager->GetObjectW(kDisplayDualVolumeImage, 1));
    // The cast gives null both for no selection and for an object of another class, so one message
    // serves both.
    if (!dual) {
        ShowMessage(QStringLiteral("Select a dual volume image on the page first"));
        if (ProtocolReplaying()) StopProtocol();
        EndFunction();
        return;
    }
    // Only viewing modes up to kViewCoronal open the viewer; a later mode goes straight to the
    // commit below.
    if (dual->ViewingMode() <= kViewCoronal) {
        // Map numbers count from 1 and the names from 0: number 3 reads entry 2, and a number of 0
        // is clamped to entry 0.
        auto mapName = [this](int n) { return colormapname[std::clamp(n - 1, 0, 3)]; };
        TViewSPECT_CTFusionDlg viewer(this, dual, colormapname[std::clamp(colorbarmap, 0, 3)], mapName(dual->colormapnbr),
                                      mapName(dual->colormapnbr2));
        if (!viewer.Usable()) {
            if (ProtocolReplaying()) StopProtocol();
            EndFunction();
            return;
        }
        viewer.exec();
        // The viewer was given the page's own object, so the page is redrawn however the viewer
        // was closed.
        InvalidatePage();
    }
    step.Commit();
    EndFunction();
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
        // The MIP reads the whole stack and turns it across its rows and columns.
        if (slices && error.isEmpty()) error = SourceFileFault(*slices);
        // The matrix is checked only when the file check found nothing, which keeps the first
        // fault's text for the message.
        if (slices && error.isEmpty()) error = SourceMatrixFault(*slices);
        if (!slices || !error.isEmpty()) {
            ShowMessage(error);
            if (ProtocolReplaying()) StopProtocol();
        } else {
            // The dialog borrows the stack, and its block ends before slices is released.
            TCreateMIPImageDlg dlg(this, slices.get());
            dlg.exec();
            if (dlg.Created()) step.Commit();
        }
    }
    EndFunction();
}

void TProcesWindow::CreateCTImageFromBrightViewCT(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    QString path;
    {
        TSelectDatasetDlg dlg(this, {DatasetTypeCode::Tomographic}, &path);
        if (dlg.NeedsShow()) dlg.exec();
    }
    if (path.isEmpty()) {
        EndFunction();
        return;
    }
    // Declared outside the wait block because the status, the message and the slice counts are all
    // needed after it.
    CtSeriesConversion result;
    {
        WaitCursor wait;
        result = ConvertBrightViewCtSeries(path);
    }
    switch (result.status) {
    case CtSeriesConversion::CannotOpen:
        // Nothing changed, and the step does not end: a replay waits for the user.
        ShowMessage(result.message);
        return;
    case CtSeriesConversion::Refused:
    case CtSeriesConversion::WriteFailed:
        ShowMessage(result.message);
        if (ProtocolReplaying()) StopProtocol();
        EndFunction();
        return;
    // Only this case reads the pages again, since they may still hold the slices as they were
    // before the conversion. It happens before the step is committed and ended.
    case CtSeriesConversion::Converted: ReadDatasetAgain(path); break;
    case CtSeriesConversion::AlreadyConverted: break;
    case CtSeriesConversion::InSliceOrder:
        // The series is as the step would leave it: the step ends, and a replay goes on.
        if (ProtocolReplaying())
            SetStatusText(result.message);
        else
            ShowMessage(result.message);
        break;
    }
    step.Commit();
    EndFunction();
    if (result.status == CtSeriesConversion::Converted && !ProtocolRecording())
        SetStatusText(QStringLiteral("CT series converted: %1 slices, %2 dropped").arg(result.slices).arg(result.dropped));
}

// Walks all top-level windows, not just this one, because the same dataset can be open in several
// processing windows.
void TProcesWindow::ReadDatasetAgain(const QString& path) {
    const QString file = QFileInfo(path).absoluteFilePath();
    // Both names are made absolute, so a relative and an absolute spelling of one file match. An
    // image without a file name never matches.
    auto same = [&file](const QString& other) { return !other.isEmpty() && QFileInfo(other).absoluteFilePath() == file; };
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* window = dynamic_cast<TProcesWindow*>(top);
        if (!window || !window->displaymanager) continue;
        DisplayManager& page = *window->displaymanager;
        bool changed = false;
        // Object numbers on a page run from 1 up to and including ObjectCount.
        for (int i = 1; i <= page.ObjectCount(); ++i) {
            auto* image = dynamic_cast<Image*>(page.Object(i));
            if (!image) continue;
            auto* dual = dynamic_cast<DualVolumeImage*>(image);
            // A dual volume image draws on two files, and a match on either one is enough to
            // reload it.
            if (!same(image->FileName()) && !(dual && same(dual->FileName2()))) continue;
            if (auto* volume = dynamic_cast<VolumeImage*>(image)) {
                volume->ReloadVolume();
            } else {
                // Volume images have their own reload. Any other image is closed first and then
                // reads the frame it was showing, so the user's place in the series is kept.
                image->Close();
                image->Read(image->curframe);
            }
            image->Refresh();
            changed = true;
        }
        // One redraw for each window after all its objects are done, and none for a window that
        // does not show the file.
        if (changed) window->InvalidatePage();
    }
}

}  // namespace scint
