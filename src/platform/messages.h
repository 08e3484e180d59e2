#pragma once
// Modal messages of the workstation. Everything that tells the user something goes through
// here, so tests (and headless runs) can capture the text instead of blocking on a dialog.
#include <QString>
#include <functional>

namespace scint {

enum class MessageKind { Info, Question };

// A handler takes the text and kind and returns the answer (true = Ok/Yes).
using MessageHandler = std::function<bool(const QString& text, MessageKind kind)>;

// Shows an Ok message (QMessageBox unless a handler is installed).
void ShowMessage(const QString& text);
// Asks a Yes/No question; true for Yes.
bool AskYesNo(const QString& text);
// Installs a handler (tests); an empty handler restores the message boxes. Returns the old one.
MessageHandler SetMessageHandler(MessageHandler handler);

}  // namespace scint
