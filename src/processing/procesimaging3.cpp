// Image-inspection handlers of the processing window: the functions that show an image to the
// user and wait for a judgement by eye, also while a protocol replays (interactive subtraction,
// motion correction, markers, distance). A step is kept in a recording only when it ended with
// what its replay reads back.
#include "display/image.h"
#include "imaging/addmarkersdlg.h"
#include "imaging/distance.h"
#include "imaging/distancedlg.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"

#include <QAction>

namespace scint {

void TProcesWindow::BindImaging3Functions() {
    BindMenuItem(MenuItem(QStringLiteral("AddImageMarkersMenu")), [this](QAction* s) { AddMarkers(s); });
    BindMenuItem(MenuItem(QStringLiteral("ImageDistanceMenu")), [this](QAction* s) { Distance(s); });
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
