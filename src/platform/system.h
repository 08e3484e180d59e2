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

}  // namespace scint
