#pragma once
// A process's peak resident memory (VmHWM), for the tests and benchmarks of the server.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace scint::test {

// In bytes, from /proc; 0 when unknown.
inline qint64 PeakMemory(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

}  // namespace scint::test
