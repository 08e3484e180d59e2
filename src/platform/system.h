#pragma once
// Operating-system services the workstation needs.
#include <QString>
#include <QStringList>

namespace scint {

// The login name of the effective user (getpwuid), or $USER when that fails.
QString OsUserName();

// Opens a file in the user's text editor: $VISUAL, else $EDITOR, else xdg-open; started
// detached with an argument list (never through a shell). Returns false and sets *error
// when it could not be started.
bool LaunchEditor(const QString& file, QString* error = nullptr);
// The program and arguments LaunchEditor would start (for tests and for messages).
QStringList EditorCommand(const QString& file);

// Wait cursor for the span of a long operation; does nothing without a GUI application.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool active_ = false;
};

// Lets the time pass on the user-interface thread with its windows painting and its timers
// running, while the user's input waits in the queue (taken once the caller is done); on any other
// thread, or without an application, it sleeps.
void PauseWithWindowsPainting(int milliseconds);

}  // namespace scint
