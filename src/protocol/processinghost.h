#pragma once
// The processing window as the layers below it see it. The window lives above the display
// layer, but every dialog ends by calling back into it (EndFunction, or StopProtocol when a
// replayed parameter cannot be resolved) and the protocol engine drives it step by step; both
// go through this interface, which the processing window implements (and tests fake).
#include <Qt>
#include <QString>

namespace scint {

// What became of a step handed to the window.
enum class StepDispatch {
    Started,  // a handler ran (it ends with EndFunction, which re-arms the timer)
    NoItem,   // a known function code whose sub-code has no menu item: the replay waits
    Illegal,  // no such function code: the engine stops the replay with a message
};

// What the create-protocol dialog left behind.
enum class CreateOutcome {
    Created,    // the protocol row exists and the recording list holds its name line
    Cancelled,  // the user cancelled: recording still starts, with an empty protocol name
    Failed,     // the store refused the row: no recording
};

class ProcessingHost {
public:
    virtual ~ProcessingHost() = default;

    // ---- what every processing function and dialog calls on its window
    // The common tail of a function: caption and status back, the protocol timer re-armed.
    virtual void EndFunction() = 0;
    // Ends a replay (a failed step, Ctrl+Alt+S, a refused parameter).
    virtual void StopProtocol() = 0;
    // Key handler of the dialogs that wait for input during a replay: Ctrl+Alt+S stops the
    // protocol and gives true; any other key gives false.
    virtual bool CheckStopProtocol(int key, Qt::KeyboardModifiers modifiers) = 0;
    virtual int FunctionCode() const = 0;
    virtual int SubCode() const = 0;
    virtual QString StepCaption() const = 0;
    virtual void SetCaption(const QString& caption) = 0;
    virtual void SetStatusText(const QString& text) = 0;

    // ---- what the protocol engine needs of its window
    // Runs the handler of a step the engine does not perform itself.
    virtual StepDispatch DispatchStep(int functioncode, int subcode, const QString& caption) = 0;
    virtual void SetProtocolTimer(bool enabled) = 0;
    // The caption text of the window's study (`StudyInfo`).
    virtual QString StudyText() const = 0;
    // The study-dataset picker took datasets of another study: the window's study text
    // becomes text followed by " (!Study changed)" and is shown as its caption.
    virtual void SetStudyInfo(const QString& text) { SetCaption(text + QStringLiteral(" (!Study changed)")); }
    // Deletes every object of the page.
    virtual void ClearPage() = 0;
    // The display manager's object base and object count.
    virtual void SetObjectBase(int base) = 0;
    virtual int ObjectCount() const = 0;
    // The window is shown maximised (end of a replay).
    virtual void ShowMaximizedWindow() {}
    // Forgets the datasets chosen for the function that just ended and the PACS file name.
    virtual void ClearFunctionState() {}
    // The protocol-selection dialog; an empty name when it was cancelled.
    virtual QString SelectProtocolName() = 0;
    // The create-protocol dialog; *name receives the chosen name.
    virtual CreateOutcome CreateProtocolDialog(QString* name) = 0;
    // Step 1400: one second with the wait cursor on.
    virtual void PauseStep(int milliseconds);
};

// The active processing window (`ThisProces`) and the one created last (`ProcesWindow`), as
// the layers below the window reach them. Null when there is none.
ProcessingHost* ThisProces();
ProcessingHost* ProcesWindow();
void SetThisProces(ProcessingHost* host);
void SetProcesWindow(ProcessingHost* host);
// Called by a window as it goes: no global keeps pointing at it.
void ReleaseProcessingHost(ProcessingHost* host);

// Stops a running replay through the window that runs it (or ProcesWindow), or clears the
// replay flags when there is no window.
void StopRunningProtocol();

}  // namespace scint
