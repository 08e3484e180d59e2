#pragma once
// Who wrote a temporary file of the data folder. A department's workstations share one data
// folder, so a file that a save leaves there for a moment (a staged dataset, a set file) carries
// its writer in its name from the moment it is made: the host (its name and its machine id), the
// boot of that host, the process and the time it started, and its pid namespace (containers share
// a kernel). The start-up clean-up takes such a file only when its writer is provably gone; locks
// cannot tell, as network file systems keep them per host or emulate them.
#include <QString>
#include <optional>

namespace scint {

struct FileOwner {
    QString host;      // the host name as a file-name token (see HostToken)
    // The machine id (/etc/machine-id), 32 hexadecimal digits: two workstations of one host name
    // (a cloned image) are told apart by it. Empty when not known: it could not be read, or the
    // token is of an earlier version, which named the host by its name alone.
    QString machine;
    QString boot;      // the boot id, 32 hexadecimal digits; empty when it could not be read
    qint64 pid = 0;
    qint64 start = 0;  // the process's start, clock ticks after boot (/proc/PID/stat field 22)
    qint64 pidns = 0;  // the inode of the pid namespace

    // "host@machine~boot~pid~start~pidns": five fields none of which holds a '~' ("host" alone
    // for an unknown machine id, "unknown" for an unknown boot id). An earlier version's
    // "host~boot~pid~start~pidns" is read as a token whose machine id is not known; the earlier
    // version reads no token that names a machine id or an unknown boot, so it leaves their files
    // alone.
    QString Token() const;
    // The owner a token names; nothing for a text that is not a whole token.
    static std::optional<FileOwner> FromToken(const QString& token);
    bool operator==(const FileOwner& o) const {
        return host == o.host && machine == o.machine && boot == o.boot && pid == o.pid && start == o.start &&
               pidns == o.pidns;
    }
};

// The 128-bit id that a file such as /etc/machine-id or the kernel's boot_id holds, as 32
// lowercase hexadecimal digits (dashes dropped); empty when the file cannot be read or holds no
// such id (all zeros, "uninitialized"): an id that is not known is never one that two hosts share.
QString IdOfFile(const QString& path);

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
    OtherHost,  // another host's, or not provably this host's: nothing here can tell
    Unknown,    // this host's, but nothing tells (another pid namespace, a process that cannot be read)
};
// `modifiedMs`: the file's last change (ms since the epoch), which decides for an earlier boot.
// An owner is this host only when its host name is this host's and either both machine ids are
// known and equal, or (where one is not known: an earlier version's token, an id that could not
// be read) both boot ids are known and equal, a boot id being drawn at random at every boot. So
// a file of an earlier version written in an earlier boot of this very host is judged as another
// host's: nothing proves that it was not written by another workstation of this host name.
OwnerState StateOfOwner(const FileOwner& owner, qint64 modifiedMs);

// The real identity of this process (no seam), and of another process of this host: its start
// in clock ticks after boot, or -1 when it does not run (or is a zombie).
FileOwner RealProcessOwner();
qint64 ProcessStartTicks(qint64 pid);

}  // namespace scint
