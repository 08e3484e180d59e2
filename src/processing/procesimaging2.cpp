// Image-processing handlers of the processing window that restructure and derive: frame sums,
// resampled slice stacks, ungated projections from gated ones, first-harmonic and V/P ratio
// images, and boxes cut out of images. Each records its step line, picks its source, runs its
// dialog with the window as owner and ends the function; the step is kept in a recording only
// when the function wrote its result.
#include "admin/selectiondialogs.h"
#include "imaging/framesum.h"
#include "imaging/framesumdlg.h"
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

void TProcesWindow::BindImaging2Functions() {
    BindMenuItem(MenuItem(QStringLiteral("SumFramesManualMenu")), [this](QAction* s) { SumFrames(s); });
    BindMenuItem(MenuItem(QStringLiteral("SumFramesAutoMenu")), [this](QAction* s) { AddImagesAuto(s); });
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

}  // namespace scint
