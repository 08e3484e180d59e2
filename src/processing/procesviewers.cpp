// Image-viewer handlers of the processing window: the functions that show an image to the
// user and wait for a judgement by eye, also while a protocol replays (interactive subtraction,
// motion correction, markers, distance). A step is kept in a recording only when it ended with
// what its replay reads back.
#include "admin/selectiondialogs.h"
#include "display/image.h"
#include "imaging/addmarkersdlg.h"
#include "imaging/distance.h"
#include "imaging/distancedlg.h"
#include "imaging/imagesubtraction.h"
#include "imaging/imagesubtractiondlg.h"
#include "imaging/imagingtoolkit.h"
#include "imaging/motioncorrection.h"
#include "imaging/motioncorrectiondlg.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "store/current.h"
#include "store/dataset.h"

#include <QAction>
#include <QFileInfo>

namespace scint {

namespace {

// The names of the current study's datasets among these files (a file of another study is
// none of them): the names a result of the current study may not take.
QStringList StudyInputNames(const QString& studyId, const QStringList& paths) {
    Dataset catalogue(CurrentBackend());
    QStringList names;
    for (const QString& path : paths) {
        const QString name = catalogue.GetDatasetname(QFileInfo(path).completeBaseName());
        if (!name.isEmpty() && catalogue.GetFilename(studyId, name, 0) == path) names << name;
    }
    return names;
}

}  // namespace

void TProcesWindow::BindViewerFunctions() {
    BindMenuItem(MenuItem(QStringLiteral("AddImageMarkersMenu")), [this](QAction* s) { AddMarkers(s); });
    BindMenuItem(MenuItem(QStringLiteral("ImageDistanceMenu")), [this](QAction* s) { Distance(s); });
    BindMenuItem(MenuItem(QStringLiteral("ImageSubtractionMenu")), [this](QAction* s) { ImageSubtraction(s); });
    BindMenuItem(MenuItem(QStringLiteral("MotionCorrectionMenu")), [this](QAction* s) { MotionCorrection(s); });
}

void TProcesWindow::MotionCorrection(QAction* sender) {
    datasetlist.clear();
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    QString path, roi;
    if (current().backend) {
        TSelectDatasetDlg dlg(this, kImageDatasetTypes, &path);
        if (dlg.NeedsShow()) dlg.exec();
    }
    if (!path.isEmpty()) {
        TSelectDatasetDlg dlg(this, {DatasetTypeCode::ROI}, &roi);
        dlg.setWindowTitle(QStringLiteral("Select ROI dataset"));
        if (dlg.NeedsShow()) dlg.exec();
    }
    bool saved = false;
    if (!roi.isEmpty()) {
        datasetlist << roi;
        std::unique_ptr<Image> image = OpenSourceImage(path, kMotionReadMode);
        // The dialog keeps three copies of the whole stack.
        if (image && SourceHoldsFrames(*image, image->nframes, image->name)) {
            image->Read(1);
            TMotionCorrectionDlg dlg(this, image.get(), datasetlist, displaymanager->ColorMap(1),
                                     StudyInputNames(studyid, {path}), this);
            dlg.exec();
            saved = dlg.Saved();
        }
    }
    // The replay of the step reads the name of the saved result.
    if (saved) step.Commit();
    EndFunction();
}

void TProcesWindow::ImageSubtraction(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    QStringList paths;
    if (current().backend) {
        TSelectStudyDatasetDlg dlg(this, 2, QList<int>(std::begin(kSubtractionTypes), std::end(kSubtractionTypes)), &paths);
        if (!dlg.complete) {
            dlg.setWindowTitle(QStringLiteral("Select original image and image to subtract"));
            dlg.exec();
        }
    }
    int saved = 0;
    if (paths.size() == 2 && !paths[0].isEmpty() && !paths[1].isEmpty()) {
        std::unique_ptr<Image> base = OpenSourceImage(paths[0], kSubtractionReadMode);
        std::unique_ptr<Image> sub = base ? OpenSourceImage(paths[1], kSubtractionReadMode) : nullptr;
        if (base && sub) {
            base->Read(1);
            sub->Read(1);
            const QString mismatch = SubtractionMismatch(*base, *sub);
            if (!mismatch.isEmpty()) {
                RefuseWithMessage(mismatch);
            } else {
                TImageSubtractionDlg dlg(this, base.get(), sub.get(), displaymanager->ColorMap(1),
                                         StudyInputNames(studyid, paths), this);
                dlg.exec();
                saved = dlg.Saved();
            }
        }
    }
    // The replay of the step reads the name of a saved result.
    if (saved > 0) step.Commit();
    EndFunction();
}

Image* TProcesWindow::InspectedImage() {
    // During a replay the page resolves the recorded object number, and says why and stops the
    // replay when it names no image.
    const bool replaying = ProtocolReplaying();
    auto* image = dynamic_cast<Image*>(ReplayCheckedObject(kDisplayImage));
    if (!image && !replaying) ShowMessage(QStringLiteral("Select an image on the page first"));
    return image;
}

void TProcesWindow::AddMarkers(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    const bool replaying = ProtocolReplaying();
    Image* image = InspectedImage();
    if (!image || (replaying && !ProtocolReplaying())) {
        EndFunction();
        return;
    }
    if (ProtocolRecording() || ProtocolReplaying()) GetUserMessage(this, *this);
    bool ok = false;
    if (!replaying || ProtocolReplaying()) {
        TAddMarkersDlg dlg(this, image, this);
        dlg.exec();
        ok = dlg.OkPressed();
    }
    if (ok) step.Commit();
    InvalidatePage();
    EndFunction();
}

void TProcesWindow::Distance(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    const bool replaying = ProtocolReplaying();
    Image* image = InspectedImage();
    // A replay stopped on a line of the step ends it here.
    auto stopped = [replaying] { return replaying && !ProtocolReplaying(); };
    if (!image || stopped()) {
        EndFunction();
        return;
    }
    // Pixel sizes in 1/100 mm: the image's own where it knows them, else asked for.
    int pw = PixelSizeOf(image->pixelwidth), ph = PixelSizeOf(image->pixelheight);
    if (!replaying && pw > 0 && ph > 0) {
        RecordProtocolLine(QString::asprintf("%d %d", pw, ph));
    } else {
        pw = ph = PresetPixelSize(image->imwidth);
        TGetPixelSizeDlg dlg(this, &pw, &ph);
        if (dlg.NeedsShow()) dlg.exec();
    }
    if (!stopped() && (ProtocolRecording() || ProtocolReplaying())) GetUserMessage(this, *this);
    int saved = 0;
    if (!stopped()) {
        TDistanceDlg dlg(this, image, pw, ph, this, registers.get());
        dlg.exec();
        saved = dlg.SavedRegister();
    }
    // The replay of the step waits for a Save that reads its register: a measurement that was
    // not saved records nothing.
    if (saved > 0) step.Commit();
    InvalidatePage();
    EndFunction();
}

}  // namespace scint
