#pragma once
// Modal messages of the workstation. Everything that tells the user something goes through
// here, so tests (and headless runs) can capture the text instead of blocking on a dialog.
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

namespace scint {

enum class MessageKind { Info, Question };

// A handler takes the text and kind and returns the answer (true = Ok/Yes).
using MessageHandler = std::function<bool(const QString& text, MessageKind kind)>;

// Shows an Ok message (QMessageBox unless a handler is installed).
// Without a handler and without a screen to show a box on (no QApplication, the offscreen
// or minimal platform, or a call from another thread) the text goes to stderr and a
// question is answered No.
void ShowMessage(const QString& text);
void ShowMessage(const QString& text, const QString& caption);
// Asks a Yes/No question; true for Yes.
bool AskYesNo(const QString& text);
bool AskYesNo(const QString& text, const QString& caption);
// Installs a handler (tests); an empty handler restores the message boxes. Returns the old one.
MessageHandler SetMessageHandler(MessageHandler handler);

// For tests: records every message and question while it lives, answers questions with
// the given answer, and puts the previous handler back when it goes.
class MessageCapture {
public:
    explicit MessageCapture(bool answer = false);
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    void SetAnswer(bool answer);
    QStringList Messages() const;   // texts of ShowMessage, in order
    QStringList Questions() const;  // texts of AskYesNo, in order
    void Clear();

private:
    mutable std::mutex mutex_;
    bool answer_;
    QStringList messages_;
    QStringList questions_;
    MessageHandler previous_;
};

}  // namespace scint
