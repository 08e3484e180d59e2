#include "platform/system.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace scint {

QString OsUserName() {
    const uid_t uid = geteuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0')
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

QStringList EditorCommand(const QString& file) {
    QString editor = qEnvironmentVariable("VISUAL").trimmed();
    if (editor.isEmpty()) editor = qEnvironmentVariable("EDITOR").trimmed();
    // "code -w" or "emacsclient -c": a program and its leading options, split on blanks and
    // never handed to a shell.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList cmd = editor.split(blanks, Qt::SkipEmptyParts);
    if (cmd.isEmpty()) cmd << QStringLiteral("xdg-open");
    // An absolute path can never be taken for an option of the editor.
    cmd << (file.isEmpty() ? file : QFileInfo(file).absoluteFilePath());
    return cmd;
}

bool LaunchEditor(const QString& file, QString* error) {
    QStringList cmd = EditorCommand(file);
    const QString program = cmd.takeFirst();
    QProcess process;
    process.setProgram(program);
    process.setArguments(cmd);
    // The workstation reads its termination signals through a descriptor with them blocked;
    // the editor gets them back, so a logout still ends it.
    process.setChildProcessModifier([] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    });
    if (process.startDetached()) return true;
    if (error)
        *error = QCoreApplication::translate("scint", "Could not start the text editor \"%1\" for %2")
                     .arg(program, file);
    return false;
}

WaitCursor::WaitCursor() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    active_ = true;
}

WaitCursor::~WaitCursor() {
    if (active_) QApplication::restoreOverrideCursor();
}

void PauseWithWindowsPainting(int milliseconds) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        QThread::msleep(static_cast<unsigned long>(std::max(milliseconds, 0)));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(std::max(milliseconds, 0), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace scint
