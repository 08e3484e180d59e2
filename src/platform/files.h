#pragma once
// Files that appear whole or not at all. A file that others read while we write it (a dataset,
// a hand-off file another program polls) is written under a temporary name in its own folder
// and renamed once complete; a rename within one folder is atomic, so a reader (or a kill at
// any moment) sees the old file or the new one, never a part.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace scint {

// Creates a new file in `dir` named prefix + random letters and digits + suffix, opened for
// reading and writing, never replacing anything. It gets the permissions every new file of the
// user gets (0666 less the umask), so a program under another account reads what the umask lets
// it read. Returns the descriptor (the caller closes it) and the path in *path; -1 (errno set)
// when no file can be made there.
int CreateUniqueFile(const QString& dir, const QString& prefix, const QString& suffix, QString* path);

// Takes an exclusive advisory lock on an open file without waiting: false when another process
// holds it. A second guard only: network file systems keep locks per host or emulate them, so
// nothing that decides about another process's files rests on a lock.
bool TryLockFile(int fd);
// For tests: TryLockFile as it is, or a lock that always succeeds or always fails.
enum class LockBehaviour { Real, AlwaysTaken, AlwaysRefused };
void SetLockBehaviourForTest(LockBehaviour behaviour);

// Writes the file's data to the disk (fsync), so that a rename after it publishes a complete file
// even across a power failure.
bool SyncFile(int fd);
// Writes a folder's entries (a rename in it) to the disk. True as well where the file system
// cannot sync a folder (some network file systems answer "not supported"); false, with the errno
// in *error, when it fails (an I/O error: what was renamed there may not be on the disk).
bool SyncDirectory(const QString& dir, int* error = nullptr);
// Sets a file's last change to now, by the clock of the file's server.
bool TouchFile(int fd);
// Keeps a file's last change to the millisecond and draws its nanoseconds at random: two files of
// one size written in one tick of a file system's coarse clock are then told apart by their times,
// where the inode cannot tell them (a file system that numbers its files anew).
bool MakeTimeDistinct(int fd);
// Sets a file's last change to `seconds` whole seconds after `fromNs` (ns since the epoch): a folder
// that keeps times to a second or two drops what MakeTimeDistinct draws, and only whole seconds
// tell its files apart there.
bool SetTimeAfter(int fd, int64_t fromNs, int seconds);
// The names an open file has left in its folders: 0 once it was removed; -1 when unknown.
int LinkCount(int fd);

// Renames `from` to `to` when no file `to` exists; false (nothing changed) when one does or the
// rename fails. *plain (when given): the name was taken by a plain rename after a look found it
// free (a folder with neither RENAME_NOREPLACE nor hard links), so that a file put there between
// the look and the rename was replaced.
bool RenameNoReplace(const QString& from, const QString& to, bool* plain = nullptr);
// Renames `from` over `to`, replacing it in one step.
bool RenameOver(const QString& from, const QString& to);
// Renames `from` to `to` only in a way that refuses a taken name (RENAME_NOREPLACE, or a hard link):
// false with errno EEXIST when `to` exists, and with EINVAL where the folder offers neither (a
// plain rename after a look at the name is not made).
bool RenameRefusingTaken(const QString& from, const QString& to);
// Whether the folder offers such a rename: tried on a probe file of its own (prefix + random +
// suffix in `dir`), which goes again. False too when no probe can be made there.
bool FolderRefusesTakenNames(const QString& dir, const QString& prefix, const QString& suffix);

// What RenameKeepingTarget kept of the file it replaced.
struct KeptFile {
    // The replaced file is under `from` now.
    bool kept = false;
    // The name was taken by a plain rename after a look found it free (a folder with neither the
    // exchange, nor RENAME_NOREPLACE, nor hard links): a file put at the name between that look
    // and the rename was replaced unseen, and what is kept is the file moved aside before it.
    bool plain = false;
    // The file moved aside, where it could not be kept under `from` (nor put back at `to`): it is
    // left under this name, never removed.
    QString aside;
};
// Puts `from`'s file under the name `to` and keeps the file it replaces: afterwards `from` names
// what `to` named, so that the step can be taken back. One atomic exchange where the file system
// offers it (RENAME_EXCHANGE: ext4, xfs, btrfs, tmpfs); elsewhere (NFS, CIFS) `to`'s file is moved
// aside (under a name made as `from`'s is, another random part in place of its own) and `from`
// takes the name as RenameNoReplace does; the name holds no file for that moment.
//  - Done (true): `from`'s file is at `to`; *kept says where the replaced file is: under `from`
//    (kept), or, where that rename failed, under its aside name (kept->aside).
//  - Refused (false, errno EEXIST): a file was put at the name meanwhile (a later save): it stays,
//    `from` is unchanged, and the file moved aside, older than it, goes.
//  - Failed (false, another errno): `from` is unchanged, and the file moved aside is put back at
//    `to`; where that fails too, it is left under its aside name (kept->aside), never removed.
//  - False with nothing changed (errno set) when `to` does not exist or cannot be moved aside.
bool RenameKeepingTarget(const QString& from, const QString& to, KeptFile* kept);

// Reads the open file fd (at path) from where it stands to its end, at most max bytes, into *out:
// false, errno set, when a read fails (a network folder's I/O error); *out then holds what came
// before, which is not the whole file.
bool ReadFileData(int fd, const QString& path, qsizetype max, QByteArray* out);
// Hands the open file's data from offset 0 on to `take`, a piece at a time, so that a large file is
// never held whole. False when a read fails (errno then says why).
bool ReadFileInPieces(int fd, const QString& path, const std::function<void(const char*, qsizetype)>& take);

// Renames `from` to a new name prefix + random letters and digits + suffix in `dir`, never
// replacing anything; the new path in *path. False (errno set) when no name could be taken.
bool RenameToUniqueName(const QString& from, const QString& dir, const QString& prefix, const QString& suffix,
                        QString* path);

// Copies everything of the open file `from` into `to` from offset 0 on (in the kernel where it
// can). False when a read or a write fails.
bool CopyFileData(int from, int to);

// Told the path of every file CreateUniqueFile makes and RenameNoReplace or RenameOver names,
// just after it happened: the seam through which a test kills a process at an exact moment of a
// save. None in the program.
using FileEventObserver = void (*)(const QString& path);
void SetFileEventObserver(FileEventObserver observer);

// The steps of the file layer a test can make fail, as a network folder's I/O error would.
enum class FileStep {
    Rename,
    SyncFile,
    SyncDirectory,
    Exchange,  // renameat2's exchange and no-replace (EINVAL: a file system without them)
    Link,      // a hard link where there is neither
    Held,      // RenameKeepingTarget without the exchange: between the move aside and the take
    Plain,     // a plain rename where there is neither: after the look that found the name free
    List,      // the listing of a folder (ListFolder)
    Read,      // a read of a file's data (ReadFileData, ReadFileInPieces)
    Time,      // a file's last change just set (MakeTimeDistinct, SetTimeAfter): asked after it, so that
               // a test can keep the time as a folder of coarse times keeps it, or not at all
};
// Asked before each such step with the path it concerns (for a rename: the target): an errno
// makes the step fail with it, 0 lets it run. None in the program.
using FileFaultInjector = std::function<int(FileStep step, const QString& path)>;
void SetFileFaultInjector(FileFaultInjector injector);

// One entry of a folder as the folder lists it, without opening or following it.
struct FolderEntry {
    QString name;
    bool regular = false;   // a regular file (not a link, FIFO, device, socket or folder)
    qint64 size = 0;        // of a regular file
    qint64 modifiedMs = 0;  // last change of a regular file, ms since the epoch
    quint64 inode = 0;      // of a regular file
};
// The entries of a folder but "." and "..". Nothing is opened but the folder itself. With a
// prefix, only the entries whose names begin with it (the others are not even looked at). A folder
// that cannot be opened or read (a share not reachable now) lists nothing, and *error gets the
// errno (0 when it was read whole): an empty list alone never says the folder holds nothing.
QList<FolderEntry> ListFolder(const QString& dir, const QString& prefix = QString(), int* error = nullptr);

// Which file a path names at one moment, and whether it changed: every save gives a dataset a
// new file (renamed over the old one), so another file, or the same one written or cut, differs.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};
// Of the file the path names (following links); nullopt when there is none.
std::optional<FileIdentity> IdentityOf(const QString& path);
// Of the file open at fd; nullopt when it cannot be told.
std::optional<FileIdentity> IdentityOf(int fd);

}  // namespace scint
