// The study functions of the processing window: another study for the window's pickers, the
// study header placed on the page, and the study's header record edited, on its own or
// through the header shown on the page.
#include "admin/selectiondialogs.h"
#include "admin/studyeditdlg.h"
#include "display/displaymanager.h"
#include "display/studyheader.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "store/current.h"

#include <QAction>
#include <QMenu>

namespace scint {

void TProcesWindow::BindStudyFunctions() {
    auto bind = [this](const QString& name, void (TProcesWindow::*handler)(QAction*)) {
        BindMenuItem(MenuItem(name), [this, handler](QAction* s) { (this->*handler)(s); });
    };
    bind(QStringLiteral("ChangeStudyMenu"), &TProcesWindow::ChangeStudy);
    bind(QStringLiteral("DisplayStudyheaderMenu"), &TProcesWindow::PutStudyHeader);
    bind(QStringLiteral("EditStudyHeaderMenu"), &TProcesWindow::EditStudyHeader);
    bind(QStringLiteral("EditDisplayedStudyHeaderMenu"), &TProcesWindow::EditStudyHeader);
    bind(QStringLiteral("SetStudyHeaderAttributesMenu"), &TProcesWindow::SetStudyHeaderAttributes);
}

void TProcesWindow::ChangeStudy(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    if (ProtocolRecording() || ProtocolReplaying()) GetUserMessage(this, *this);
    current().CurStudyID = studyid;
    QString studyName, protocolName;
    int mode = 3;
    QString chosen, text;
    {
        // The browser has no replay of its own: the user picks the study in every mode.
        TSelectPatientStudyDlg dlg(this, &studyName, &protocolName, &mode);
        dlg.exec();
        chosen = dlg.SelectedStudyID;
        text = dlg.SelectedStudyText;
    }
    if (chosen.isEmpty()) {
        // No study taken: the window keeps its study and nothing is recorded.
        current().CurStudyID = studyid;
        EndFunction();
        return;
    }
    studyid = chosen;
    current().CurStudyID = studyid;
    studytext = text;
    current().StudyInfo = studytext;
    setWindowTitle(studytext);
    step.Commit();
    EndFunction();
}

std::unique_ptr<StudyHeader> TProcesWindow::NewStudyHeader(const QString& studyId) {
    std::shared_ptr<StudyRecordStore> store;
    if (current().backend)
        store = std::make_shared<CatalogueStudyRecords>(DefaultStudyHeaderContext(*current().backend), studyId);
    return std::make_unique<StudyHeader>(displaymanager.get(), store);
}

void TProcesWindow::PutStudyHeader(QAction* sender) {
    current().CurStudyID = studyid;
    std::unique_ptr<StudyHeader> header = NewStudyHeader(studyid);
    StudyHeader* shown = header.get();
    if (StudyHeader::GetDisplayPosition(header) != 0) {
        // Not placed: nothing is recorded, so a replay of the recording has no such step.
        if (!ProtocolReplaying()) ShowMessage(QStringLiteral("No room for image on display"));
        EndFunction();
        return;
    }
    shown->Show();
    RecordedStep step(StepLineOf(sender));
    step.Commit();
    InvalidatePage();
    EndFunction();
}

void TProcesWindow::EditStudyHeader(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const bool displayed = sender && sender->objectName() == QLatin1String("EditDisplayedStudyHeaderMenu");
    if (displayed) {
        auto* header = dynamic_cast<StudyHeader*>(displaymanager->GetObjectW(kDisplayStudyHeader, 0));
        if (!header) return;  // none selected (a replay has been stopped by the page)
        {
            TEditStudyHeaderDlg dlg(this, &header->info, [header] { return header->ReadStudyData(); },
                                    [header] { return header->WriteStudyData(); }, 0);
            dlg.exec();
        }
        header->Show();
    } else {
        TEditStudyHeaderDlg dlg(this, studyid, 0);
        dlg.exec();
    }
    RefreshStudyHeaders();
    step.Commit();
    EndFunction();
}

void TProcesWindow::RefreshStudyHeaders() {
    // Headers of the study shown on the page show the record as it is now.
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayStudyHeader)) {
        if (auto* h = dynamic_cast<StudyHeader*>(o)) {
            h->ReadStudyData();
            h->Show();
        }
    }
    InvalidatePage();
}

void TProcesWindow::SetStudyHeaderAttributes(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    if (!displaymanager->GetObjectW(kDisplayStudyHeader, 0)) return;
    step.Commit();
    EndFunction();
}

}  // namespace scint
