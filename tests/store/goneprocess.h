#pragma once
// A writer that is provably gone, for the clean-up's tests: a process of this host that ran and
// has ended, named as a file it made would name it.
#include "platform/fileowner.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace scint {

inline FileOwner GoneProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    FileOwner o = RealProcessOwner();
    o.pid = child;
    // The child's start, read while it runs.
    for (int i = 0; i < 1000 && (o.start = ProcessStartTicks(child)) < 0; ++i) ::usleep(1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return o;
}

}  // namespace scint
