#include "app/application.h"

#include "app/mainwindow.h"
#include "app/processingwindowfactory.h"
#include "app/setup.h"
#include "platform/messages.h"
#include "store/config.h"

#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace scint {

ScintApplication::ScintApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ScintApplication::notify(QObject* receiver, QEvent* event) {
    return RunShowingExceptions([&] { return QApplication::notify(receiver, event); });
}

void ShowException(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        ShowMessage(QString::fromLocal8Bit(ex.what()));
    } catch (...) {
        ShowMessage(QString());
    }
}

bool RunShowingExceptions(const std::function<bool()>& f) {
    try {
        return f();
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

QPalette DarkPalette() {
    QPalette p;
    const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230), disabled(127, 127, 127);
    const QColor highlight(42, 130, 218);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, highlight);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Light, QColor(80, 80, 80));
    p.setColor(QPalette::Midlight, QColor(66, 66, 66));
    p.setColor(QPalette::Mid, QColor(45, 45, 45));
    p.setColor(QPalette::Dark, QColor(25, 25, 25));
    p.setColor(QPalette::Shadow, QColor(20, 20, 20));
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled);
    return p;
}

void ApplyDarkStyle(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setPalette(DarkPalette());
}

namespace {

int terminationfd = -1;

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

bool BlockTerminationSignals() {
    if (terminationfd >= 0) return true;
    const sigset_t set = TerminationSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    terminationfd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (terminationfd < 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    return true;
}

void WatchTerminationSignals(QObject* context, const std::function<void(int)>& onSignal) {
    if (terminationfd < 0) return;
    auto* notifier = new QSocketNotifier(qintptr(terminationfd), QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal] {
        signalfd_siginfo info{};
        for (;;) {
            const ssize_t n = ::read(terminationfd, &info, sizeof info);
            if (n < 0 && errno == EINTR) continue;
            if (n != ssize_t(sizeof info)) break;
            onSignal(int(info.ssi_signo));
        }
    });
}

int FMXmain(int argc, char** argv) {
    // Before the application (and the database library) start any thread.
    BlockTerminationSignals();
    ScintApplication app(argc, argv);
    // Leaving the event loop ends the program the normal way: the main window goes, taking its
    // processing windows (which write their registers back) and then the catalogue with it.
    WatchTerminationSignals(&app, [](int) { QApplication::exit(0); });
    // Numbers in files, the ini and protocols are C-locale texts, whatever the desktop says.
    std::setlocale(LC_NUMERIC, "C");
    int status = 0;
    try {
        ApplyDarkStyle(app);
        ReadStartupSettings(QApplication::arguments().mid(1));
        QApplication::setApplicationDisplayName(settings().ApplName);
        // What is wrong with the settings is told before the catalogue is opened or a login
        // asked for: a missing settings file would otherwise show up as a server login.
        ShowSettingsWarnings();

        TScintMainForm window;
        window.SetStudyWindowFactory(ProcessingStudyWindowFactory());
        // A catalogue that cannot be opened, or a login that failed or was cancelled, ends the
        // program with a failure status.
        if (!window.FormCreate()) return 1;
        window.showMaximized();
        // What opening the catalogue found (mailbox folders that cannot be made) is told once,
        // when the window is up.
        if (!settings().warnings.isEmpty()) QTimer::singleShot(0, &window, [] { ShowSettingsWarnings(); });
        QApplication::exec();
    } catch (...) {
        ShowException(std::current_exception());
        status = 1;
    }
    return status;
}

}  // namespace scint
