/*
 * Routes messages and yes/no questions through one function that tries the installed handler
 * first, then a message box, then stderr. The handler is a single process-wide value behind a
 * mutex. A capture installs its own handler when built and puts the earlier one back when
 * destroyed, so nested captures must end in reverse order.
 */
#include "platform/messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <mutex>

namespace scint {

namespace {

std::mutex& HandlerMutex() {
    static std::mutex m;
    return m;
}

// The caller must hold HandlerMutex for as long as it uses the reference.
MessageHandler& Handler() {
    static MessageHandler h;
    return h;
}

// Returns a copy so the lock is released before the handler runs; a handler may then call
// SetMessageHandler itself without deadlocking.
MessageHandler CurrentHandler() {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    return Handler();
}

// A box can be shown only on the GUI thread of a widget application on a real screen: on the
// offscreen or minimal platform nobody could ever answer it, and the run would hang.
bool CanShowBox() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QString DefaultCaption() {
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Scint") : name;
}

bool Deliver(const QString& text, const QString& caption, MessageKind kind) {
    // Comes before the thread and screen checks, so a handler runs on whichever thread called, and
    // it never receives the caption.
    if (const MessageHandler h = CurrentHandler()) return h(text, kind);
    if (CanShowBox()) {
        QWidget* parent = QApplication::activeWindow();
        const QString title = caption.isEmpty() ? DefaultCaption() : caption;
        if (kind == MessageKind::Info) {
            QMessageBox::information(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
            return true;
        }
        // No is the default button, so pressing Enter at once returns false.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }
    // Nobody to ask: the text goes to the error stream and a question is answered "No", the
    // answer that changes nothing.
    const QByteArray line = text.toLocal8Bit();
    std::fprintf(stderr, "%s%s\n", kind == MessageKind::Question ? "[question, answered No] " : "",
                 line.constData());
    std::fflush(stderr);
    return kind == MessageKind::Info;
}

}  // namespace

void ShowMessage(const QString& text) { Deliver(text, QString(), MessageKind::Info); }

void ShowMessage(const QString& text, const QString& caption) { Deliver(text, caption, MessageKind::Info); }

bool AskYesNo(const QString& text) { return Deliver(text, QString(), MessageKind::Question); }

bool AskYesNo(const QString& text, const QString& caption) {
    return Deliver(text, caption, MessageKind::Question);
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    // The moved-from handler is in an unspecified state until the next line assigns it; the lock
    // covers both steps.
    MessageHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

MessageCapture::MessageCapture(bool answer) : answer_(answer) {
    // The lambda holds this, so the object must stay at its address while installed.
    previous_ = SetMessageHandler([this](const QString& text, MessageKind kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        (kind == MessageKind::Info ? messages_ : questions_) << text;
        return kind == MessageKind::Info ? true : answer_;
    });
}

// If A is built before B, B holds A's handler; destroying A first would let B reinstall a handler
// pointing at a dead object.
MessageCapture::~MessageCapture() { SetMessageHandler(std::move(previous_)); }

void MessageCapture::SetAnswer(bool answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
}

QStringList MessageCapture::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

QStringList MessageCapture::Questions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return questions_;
}

void MessageCapture::Clear() {
    // One lock spans both lists; the answer and the installed handler stay as they are.
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
    questions_.clear();
}

}  // namespace scint
