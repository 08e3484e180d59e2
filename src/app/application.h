#pragma once
// The application object and the program entry. No exception of ours crosses Qt, but one
// from a library or a bug must not end a clinical session silently: whatever escapes an
// event handler is shown to the user and the event loop goes on.
#include <QApplication>
#include <QPalette>
#include <exception>
#include <functional>

namespace scint {

class ScintApplication : public QApplication {
public:
    ScintApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an escaping exception: a std::exception with its what(), anything else with an
// empty text.
void ShowException(std::exception_ptr e);
// Runs f; an exception that escapes it is shown and the answer is false.
bool RunShowingExceptions(const std::function<bool()>& f);

// The one dark look of every window and dialog.
QPalette DarkPalette();
void ApplyDarkStyle(QApplication& app);

// Ending on a signal. A logout or shutdown sends SIGTERM (or SIGHUP), Ctrl+C in a terminal
// SIGINT: each ends the workstation as quitting does, without the question, so the windows
// write their registers back and the catalogue is closed. The embedded database library would
// otherwise take these signals for itself and leave the program running. Blocking must happen
// before any thread starts (so that every thread inherits it); the signals are then read in the
// event loop. False when the signals cannot be taken (they keep their default action then).
bool BlockTerminationSignals();
// From now on a blocked termination signal runs onSignal(signal number) in the event loop.
void WatchTerminationSignals(QObject* context, const std::function<void(int)>& onSignal);

// The program: application, style, settings from the ini named by the first parameter, the
// main window (catalogue and login) and the event loop. Returns 0, or 1 when the catalogue
// could not be opened, the login failed or was cancelled, or an exception ended the program.
int FMXmain(int argc, char** argv);

}  // namespace scint
