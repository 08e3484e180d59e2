#pragma once
// The workstation itself, started offscreen as a process of its own.
#include "testutil.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace scint::test {

#ifdef SCINT_APP_PATH
// Starts the workstation with these arguments and reads its standard error until `told` shows
// in it, then ends it. *err receives what it wrote; false when `told` never came.
inline bool WorkstationTells(const QStringList& args, const QString& told, QString* err) {
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    app.start(SCINT_APP_PATH, args);
    if (!app.waitForStarted(kWaitMs)) return false;
    const bool seen = SCINT_WAIT_FOR([&] {
        *err += QString::fromLocal8Bit(app.readAllStandardError());
        return err->contains(told);
    });
    app.kill();
    app.waitForFinished(kWaitMs);
    return seen;
}
#endif

}  // namespace scint::test
