#pragma once
// A disk that refuses one write to the disk: while armed, the fsync and rename calls that touch
// one folder are counted, and the chosen one fails with EIO, as a disk whose sync or rename fails
// does. The test executable's own fsync, rename and renameat2 stand in front of the C library's
// for that and pass every other call on to the kernel unchanged.
#include <QString>
#include <QStringList>

namespace scint::renotest {

class FailingDisk {
public:
    // Counts the calls on files in `folder` (the folder's own sync included) from now on; the
    // failAt-th of them (from 1) fails; 0: none fails.
    FailingDisk(const QString& folder, int failAt);
    ~FailingDisk();
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    struct Call {
        bool rename = false;  // else an fsync
        QString path;         // the file synced, or the rename's target
        bool failed = false;
    };
    // The calls counted so far, in order.
    static QList<Call> Calls();
};

}  // namespace scint::renotest
