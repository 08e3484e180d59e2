// The count profile of a page image: "Create profile" / "Horizontal" and "Vertical" of the
// Images menu open the profile dialog on the selected image; the step is recorded when a
// profile dataset was stored.
#include "display/displaymanager.h"
#include "display/image.h"
#include "processing/processwindow.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "quantitation/createprofiledlg.h"

#include <QAction>

namespace scint {

void TProcesWindow::CreateProfile(QAction* sender) {
    const bool vertical = !(sender && sender->objectName() == QLatin1String("CreateHorizontalProfileMenu"));
    RecordedStep step(StepLineOf(sender));
    // The object number is recorded or replayed; a bad replayed number stops the replay.
    auto* image = dynamic_cast<Image*>(ReplayCheckedObject(kDisplayImage));
    if (!image) return;
    if (ProtocolRecording() || ProtocolReplaying()) GetUserMessage(this, *this);
    bool saved = false;
    {
        TCreateProfileDlg dlg(this, image, vertical ? 1 : 0, this);
        dlg.exec();
        saved = dlg.SavedCount() > 0;
    }
    if (saved) step.Commit();
    InvalidatePage();
    EndFunction();
}

}  // namespace scint
