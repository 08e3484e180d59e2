#pragma once
// Small helpers shared by the test executables.
#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <omp.h>

#include "waitbound.h"

namespace scint::test {

// Runs the event loop until done() holds; when it gives up, the failure says what it waited for.
template <class F>
bool WaitFor(F&& done, const char* what) {
    if (QTest::qWaitFor(std::forward<F>(done), kWaitMs)) return true;
    ADD_FAILURE() << "Gave up after " << kWaitMs / 60000 << " minutes waiting for: " << what;
    return false;
}
#define SCINT_WAIT_FOR(...) ::scint::test::WaitFor(__VA_ARGS__, #__VA_ARGS__)

// The bytes of a file, or `missing` when it cannot be read.
inline QByteArray ReadFileBytes(const QString& path, const QByteArray& missing = QByteArrayLiteral("<missing>")) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : missing;
}

// Writes a new or emptied file (a failure fails the test).
inline void WriteFileBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Sets an environment variable for one scope and puts the old value (or its absence) back.
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvGuard() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// The thread count of the parallel loops (OpenMP's setting, which the pool loops follow too)
// on this thread for one scope.
class ThreadCount {
public:
    explicit ThreadCount(int n) : old_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(old_); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int old_;
};

// A fresh, empty $SCINT_HOME for one scope.
class TempScintHome {
public:
    TempScintHome() : env_("SCINT_HOME", dir_.path().toLocal8Bit()) {}
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    EnvGuard env_;
};

// Closes any dialog still modal when it fires, and fails the test that left it open, so a
// fault in a dialog test never hangs the run. Start it once the fixture is set up.
class ModalWatchdog {
public:
    void Start(int intervalMs) {
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (auto* w = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "a dialog was left open";
                if (auto* d = qobject_cast<QDialog*>(w)) d->done(QDialog::Rejected);
            }
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

}  // namespace scint::test
