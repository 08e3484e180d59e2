#include "app/processingwindowfactory.h"

#include "processing/processwindow.h"
#include "protocol/processinghost.h"

namespace scint {

namespace {

// The processing window as the main window sees it.
class TProcesStudyWindow : public TProcesWindow, public StudyWindow {
public:
    TProcesStudyWindow(QWidget* owner, int windowNumber, const QString& studyId)
        : TProcesWindow(owner, windowNumber, studyId) {}

    QWidget* Widget() override { return this; }
    void StartProtocol(const QString& name) override { TProcesWindow::StartProtocol(name); }
    void ShowDataset(const QString& datasetId) override { TProcesWindow::ShowDataset(datasetId); }
};

}  // namespace

StudyWindowFactory ProcessingStudyWindowFactory() {
    return [](QWidget* owner, int number, const QString& studyId) -> StudyWindow* {
        auto* window = new TProcesStudyWindow(owner, number, studyId);
        SetProcesWindow(window);
        return window;
    };
}

}  // namespace scint
