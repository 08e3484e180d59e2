// Image-processing handlers of the processing window that restructure and derive: frame sums,
// resampled slice stacks, ungated projections from gated ones, first-harmonic and V/P ratio
// images, and boxes cut out of images. Each records its step line, picks its source, runs its
// dialog with the window as owner and ends the function; the step is kept in a recording only
// when the function wrote its result.
#include "admin/selectiondialogs.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "imaging/extractdlg.h"
#include "imaging/firstharmonicdlg.h"
#include "imaging/framesum.h"
#include "imaging/framesumdlg.h"
#include "imaging/gatedtoungateddlg.h"
#include "imaging/resampledlg.h"
#include "imaging/vpratiodlg.h"
#include "processing/processwindow.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "store/current.h"
#include "store/datasetfile.h"

#include <QAction>

namespace scint {

namespace {

// The dataset picked from the study's datasets of those types (in a replay: the recorded
// name); empty when none was (the picker has said why in a replay).
struct Picked {
    QString path;
    QString name;
};

Picked PickDataset(QWidget* owner, const QList<int>& types) {
    Picked p;
    TSelectDatasetDlg picker(owner, types, &p.path);
    if (picker.NeedsShow()) picker.exec();
    p.name = picker.DatasetName();
    return p;
}

}  // namespace

void TProcesWindow::BindRestructureFunctions() {
    BindMenuItem(MenuItem(QStringLiteral("SumFramesManualMenu")), [this](QAction* s) { SumFrames(s); });
    BindMenuItem(MenuItem(QStringLiteral("SumFramesAutoMenu")), [this](QAction* s) { AddImagesAuto(s); });
    BindMenuItem(MenuItem(QStringLiteral("ConvertGatedToUnGatedMenu")), [this](QAction* s) { ConvertGatedToUnGated(s); });
    BindMenuItem(MenuItem(QStringLiteral("ReSampleImageMenu")), [this](QAction* s) { ReSampleImage(s); });
    BindMenuItem(MenuItem(QStringLiteral("CreateFHImagesMenu")), [this](QAction* s) { CreateFHImages(s); });
    BindMenuItem(MenuItem(QStringLiteral("CrateVPRatioImageMenu")), [this](QAction* s) { CreateVPImages(s); });
    for (int i = 0; i < kExtractFormats; ++i) {
        BindMenuItem(MenuItem(QLatin1String(ExtractFormatAt(i).item)), [this](QAction* s) { ExtractImage(s); });
        BindMenuItem(MenuItem(QLatin1String(ExtractFormatAt(i).rgbitem)), [this](QAction* s) { ExtractRGBImage(s); });
    }
}

void TProcesWindow::SumFrames(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const Picked source = PickDataset(this, FrameSumTypes());
    // The author tells the user which frames to add; a replay shows it as the caption.
    if (ProtocolRecording() || ProtocolReplaying()) GetUserMessage(this, *this);
    if (!source.path.isEmpty()) {
        TSumFramesDlg dlg(this, source.path, source.name, this);
        if (dlg.IsOpen()) dlg.exec();
        if (dlg.Saved()) step.Commit();
    }
    EndFunction();
}

void TProcesWindow::AddImagesAuto(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const Picked source = PickDataset(this, FrameSumTypes());
    if (!source.path.isEmpty() && AddFramesAutomatic(this, source.path, source.name)) step.Commit();
    EndFunction();
}

// A replay waits at this step until the user runs the item; the function then takes its
// dataset and arguments from the protocol.
void TProcesWindow::ConvertGatedToUnGated(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const Picked source = PickDataset(this, {DatasetTypeCode::GatedTomographic});
    if (!source.path.isEmpty()) {
        if (std::unique_ptr<Image> image = OpenSourceImage(source.path, 3)) {
            // A replay the dialog stopped with a refusal does not show it either.
            const bool replaying = ProtocolReplaying();
            TGatedToUngatedDlg dlg(this, image.get(), source.path, source.name);
            if (!replaying) dlg.exec();
            if (dlg.Created()) step.Commit();
        }
    }
    EndFunction();
}

void TProcesWindow::ReSampleImage(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const Picked source = PickDataset(this, {DatasetTypeCode::Tomographic, DatasetTypeCode::GatedTomographic});
    if (!source.path.isEmpty()) {
        if (std::unique_ptr<Image> image = OpenSourceImage(source.path, 12)) {
            TReSampleImageDlg dlg(this, image.get(), source.name);
            if (ProtocolReplaying())
                dlg.Ok();
            else
                dlg.exec();
            if (dlg.Created()) step.Commit();
        }
    }
    EndFunction();
}

// Step 1213 with sub-code 0; its sub-codes 5 to 8 are the reconstruction's.
void TProcesWindow::CreateFHImages(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const Picked source = PickDataset(this, {DatasetTypeCode::Gated});
    if (!source.path.isEmpty()) {
        if (std::unique_ptr<Image> image = OpenSourceImage(source.path, 2)) {
            image->Read(1);
            const bool replaying = ProtocolReplaying();
            TCreateFHImagesDlg dlg(this, image.get(), source.name);
            if (!replaying) dlg.exec();
            if (dlg.Created()) step.Commit();
        }
    }
    EndFunction();
}

void TProcesWindow::CreateVPImages(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const bool replaying = ProtocolReplaying();
    {
        // A recorded step says 1, which replays the CT line too.
        TCreateVPRatioImagesDlg dlg(this, {DatasetTypeCode::Tomographic}, replaying ? SubCode() : 1);
        if (!replaying) dlg.exec();
        if (dlg.Created()) step.Commit();
    }
    EndFunction();
}

namespace {

// The automatic line of a replayed extraction: not 0 runs the box without showing the dialog.
bool ReplayedAutomatic(bool* automatic) {
    int value = 0;
    if (!ReplayedLines().Int(&value, -32768, 32767, QStringLiteral("automatic"))) return false;
    *automatic = value != 0;
    return true;
}

// Shows the extraction dialog, or, in a replayed automatic step, runs its Ok; true when it
// wrote the result. `replaying`: a replay ran when the dialog was made (a box line it refused
// has stopped it, and nothing is shown then).
bool RunExtraction(TExtractBoxDlg& dlg, bool replaying, bool automatic) {
    if (!replaying || (ProtocolReplaying() && !automatic))
        dlg.exec();
    else if (ProtocolReplaying())
        dlg.Ok();
    return dlg.Created();
}

}  // namespace

void TProcesWindow::ExtractImage(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const int format = ExtractFormatOfItem(sender ? sender->objectName() : QString(), nullptr);
    const Picked source = PickDataset(this, {DatasetTypeCode::Static, DatasetTypeCode::Dynamic, DatasetTypeCode::Derived,
                                             DatasetTypeCode::Gated, DatasetTypeCode::Tomographic,
                                             DatasetTypeCode::GatedTomographic});
    std::unique_ptr<Image> image = source.path.isEmpty() ? nullptr : OpenSourceImage(source.path, 8);
    bool automatic = false;
    if (image && (!ProtocolReplaying() || ReplayedAutomatic(&automatic))) {
        image->Read(1);
        const bool replaying = ProtocolReplaying();
        TExtractImageDlg dlg(this, image.get(), format, source.path, source.name, this);
        if (RunExtraction(dlg, replaying, automatic)) step.Commit();
    }
    EndFunction();
}

void TProcesWindow::ExtractRGBImage(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const int format = ExtractFormatOfItem(sender ? sender->objectName() : QString(), nullptr);
    const Picked source = PickDataset(this, {DatasetTypeCode::RGB});
    QString error;
    std::unique_ptr<RGBImage> image = source.path.isEmpty() ? nullptr : RGBImage::Open(nullptr, source.path, 0, &error);
    if (!source.path.isEmpty() && !image) RefuseWithMessage(error);
    bool automatic = false;
    if (image && (!ProtocolReplaying() || ReplayedAutomatic(&automatic))) {
        image->Read(1);
        const bool replaying = ProtocolReplaying();
        TExtractRGBImageDlg dlg(this, image.get(), format, source.name, this);
        if (RunExtraction(dlg, replaying, automatic)) step.Commit();
    }
    EndFunction();
}

}  // namespace scint
