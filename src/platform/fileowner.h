#pragma once
// Who wrote a temporary file of the data folder. A department's workstations share one data
// folder, so a file that a save leaves there for a moment (a staged dataset, a set file) carries
// its writer in its name from the moment it is made: the host, the boot of that host, the
// process and the time it started, and its pid namespace (containers share a kernel). The
// start-up clean-up takes such a file only when its writer is provably gone; locks cannot tell,
// as network file systems keep them per host or emulate them.
#include <QString>
#include <optional>

namespace scint {

struct FileOwner {
    QString host;      // the host name as a file-name token (see HostToken)
    QString boot;      // the boot id, 32 hexadecimal digits
    qint64 pid = 0;
    qint64 start = 0;  // the process's start, clock ticks after boot (/proc/PID/stat field 22)
    qint64 pidns = 0;  // the inode of the pid namespace

    // "host~boot~pid~start~pidns": five fields none of which holds a '~'.
    QString Token() const;
    // The owner a token names; nothing for a text that is not a whole token.
    static std::optional<FileOwner> FromToken(const QString& token);
    bool operator==(const FileOwner& o) const {
        return host == o.host && boot == o.boot && pid == o.pid && start == o.start && pidns == o.pidns;
    }
};

// A host name as it stands in a file name: letters, digits, '.' and '-' kept, any other byte as
// '_' and two hexadecimal digits; a token longer than 64 characters becomes 'H' and a hash.
QString HostToken(const QString& hostName);

// This process as the owner of the files it makes (the test seam's owner while one is set).
FileOwner ThisProcessOwner();
// For tests: the files this process makes from now on name `owner` (another host, a process
// that is gone), and the clean-up takes `owner` for this process; nothing restores the real one.
void SetProcessOwnerForTest(const std::optional<FileOwner>& owner);

// What can be told of a file's owner, seen from this process.
enum class OwnerState {
    Running,    // this process, or a process of this host that still runs
    Gone,       // provably gone: its process no longer runs, or its host has booted since the file changed
    OtherHost,  // another host's: nothing here can tell
    Unknown,    // this host's, but nothing tells (another pid namespace, a process that cannot be read)
};
// `modifiedMs`: the file's last change (ms since the epoch), which decides for an earlier boot.
OwnerState StateOfOwner(const FileOwner& owner, qint64 modifiedMs);

// The real identity of this process (no seam), and of another process of this host: its start
// in clock ticks after boot, or -1 when it does not run (or is a zombie).
FileOwner RealProcessOwner();
qint64 ProcessStartTicks(qint64 pid);

}  // namespace scint
