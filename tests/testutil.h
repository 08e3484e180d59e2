#pragma once
// Small helpers shared by the test executables.
#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <omp.h>

namespace scint::test {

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
