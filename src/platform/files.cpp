#include "platform/files.h"

#include "platform/binio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scint {

namespace {

QString RandomPart(int n) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString s;
    for (int i = 0; i < n; ++i) s += QLatin1Char(kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)]);
    return s;
}

QByteArray Local(const QString& path) { return QFile::encodeName(path); }

FileEventObserver g_observer = nullptr;
FileFaultInjector g_injector;
LockBehaviour g_lock = LockBehaviour::Real;

void Told(const QString& path) {
    if (g_observer) g_observer(path);
}

// A fault a test forces on this step: the errno (and errno set to it), or 0.
int Forced(FileStep step, const QString& path) {
    if (!g_injector) return 0;
    const int e = g_injector(step, path);
    if (e) errno = e;
    return e;
}

QString PathOfDescriptor(int fd) {
    char link[4096] = {};
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), link, sizeof link - 1);
    return n > 0 ? QFile::decodeName(QByteArray(link, qsizetype(n))) : QString();
}

}  // namespace

void SetFileEventObserver(FileEventObserver observer) { g_observer = observer; }
void SetFileFaultInjector(FileFaultInjector injector) { g_injector = std::move(injector); }
void SetLockBehaviourForTest(LockBehaviour behaviour) { g_lock = behaviour; }

int CreateUniqueFile(const QString& dir, const QString& prefix, const QString& suffix, QString* path) {
    const QDir folder(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = folder.filePath(prefix + RandomPart(8) + suffix);
        int fd;
        do {
            // 0666: the kernel takes the umask off, as for any file the user makes.
            fd = ::open(Local(candidate).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            if (path) *path = candidate;
            Told(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool TryLockFile(int fd) {
    if (g_lock == LockBehaviour::AlwaysTaken) return fd >= 0;
    if (g_lock == LockBehaviour::AlwaysRefused) return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool SyncFile(int fd) {
    if (g_injector && Forced(FileStep::SyncFile, PathOfDescriptor(fd))) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool SyncDirectory(const QString& dir, int* error) {
    if (error) *error = 0;
    int e = Forced(FileStep::SyncDirectory, dir);
    if (!e) {
        const int fd = ::open(Local(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            e = errno;
        } else {
            int rc;
            do {
                rc = ::fsync(fd);
            } while (rc != 0 && errno == EINTR);
            e = rc == 0 ? 0 : errno;
            ::close(fd);
        }
    }
    // A file system that cannot sync a folder says so; its renames are as safe as it makes them.
    if (e == 0 || e == EINVAL || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS || e == EROFS || e == EBADF) return true;
    if (error) *error = e;
    return false;
}

bool TouchFile(int fd) {
    // UTIME_NOW: the time of the file's own server on a network file system.
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    return ::futimens(fd, now) == 0;
}

bool MakeTimeDistinct(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    const long ns = st.st_mtim.tv_nsec / 1000000 * 1000000 + long(QRandomGenerator::system()->bounded(1000000));
    const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec, ns}};
    return ::futimens(fd, times) == 0 && !(g_injector && Forced(FileStep::Time, PathOfDescriptor(fd)));
}

bool SetTimeAfter(int fd, int64_t fromNs, int seconds) {
    const int64_t from = fromNs >= 0 ? fromNs / 1000000000 : (fromNs - 999999999) / 1000000000;
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(from + seconds), 0}};
    return ::futimens(fd, times) == 0 && !(g_injector && Forced(FileStep::Time, PathOfDescriptor(fd)));
}

int LinkCount(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return int(st.st_nlink);
}

namespace {

// How a free name was taken, or why not.
enum class Take { Refusing, Plain, Failed };

// RenameNoReplace once its fault was asked for. A test makes this file system one without
// renameat2's flags (EINVAL, as NFS and CIFS), or without hard links too. refusingOnly: no plain
// rename where the folder offers neither (errno EINVAL then).
Take TakeFreeName(const QString& from, const QString& to, bool refusingOnly = false) {
    const QByteArray f = Local(from), t = Local(to);
    if (!Forced(FileStep::Exchange, to) &&
        ::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) {
        Told(to);
        return Take::Refusing;
    }
    if (errno != EINVAL && errno != ENOSYS) return Take::Failed;
    if (!Forced(FileStep::Link, to) && ::link(f.constData(), t.constData()) == 0) {
        // A file system without the flag: a hard link cannot replace anything either.
        ::unlink(f.constData());
        Told(to);
        return Take::Refusing;
    }
    // Only a folder that has no hard links goes on to a plain rename; a link that failed for any
    // other cause (an I/O error, a full folder, no right) fails the step with it.
    if (errno != EEXIST && errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return Take::Failed;
    if (errno == EEXIST || QFile::exists(to)) {
        errno = EEXIST;
        return Take::Failed;
    }
    if (refusingOnly) {
        errno = EINVAL;
        return Take::Failed;
    }
    // Nor hard links: the best this file system allows. A file put at the name from here on is
    // replaced unseen.
    if (Forced(FileStep::Plain, to) || ::rename(f.constData(), t.constData()) != 0) return Take::Failed;
    Told(to);
    return Take::Plain;
}

}  // namespace

bool RenameNoReplace(const QString& from, const QString& to, bool* plain) {
    if (plain) *plain = false;
    if (Forced(FileStep::Rename, to)) return false;
    const Take t = TakeFreeName(from, to);
    if (plain) *plain = t == Take::Plain;
    return t != Take::Failed;
}

bool RenameRefusingTaken(const QString& from, const QString& to) {
    if (Forced(FileStep::Rename, to)) return false;
    return TakeFreeName(from, to, true) != Take::Failed;
}

bool FolderRefusesTakenNames(const QString& dir, const QString& prefix, const QString& suffix) {
    QString probe;
    const int fd = CreateUniqueFile(dir, prefix, suffix, &probe);
    if (fd < 0) return false;
    ::close(fd);
    const QString moved = QDir(dir).filePath(prefix + RandomPart(8) + suffix);
    const Take t = TakeFreeName(probe, moved, true);
    const int e = errno;
    QFile::remove(t == Take::Failed ? probe : moved);
    return t == Take::Refusing || (t == Take::Failed && e == EEXIST);
}

bool RenameOver(const QString& from, const QString& to) {
    if (Forced(FileStep::Rename, to)) return false;
    if (::rename(Local(from).constData(), Local(to).constData()) != 0) return false;
    Told(to);
    return true;
}

bool RenameKeepingTarget(const QString& from, const QString& to, KeptFile* kept) {
    *kept = KeptFile();
    if (Forced(FileStep::Rename, to)) return false;
    const QByteArray f = Local(from), t = Local(to);
    // A test makes this file system one without the exchange (EINVAL) or without hard links.
    if (!Forced(FileStep::Exchange, to) &&
        ::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_EXCHANGE) == 0) {
        kept->kept = true;
        Told(to);
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // No exchange here: `to`'s file is moved aside, and `from` then takes the free name in a way
    // that refuses a taken one. A placing that stalls in between, past its lease, so never replaces
    // a later save that took the name meanwhile, and what it moved aside is exactly what its own
    // file replaced, to be put back should the step be taken back. The aside name is named as
    // `from` is, another random part in place of its own (the text between its last '~' and its
    // last '.'), so that a kill meanwhile leaves a file of a kind the clean-up knows: a staged file
    // of this writer, which the next start puts back at a name that holds none while its row names
    // it.
    const QString name = QFileInfo(from).fileName();
    const qsizetype tilde = name.lastIndexOf(u'~'), dot = name.lastIndexOf(u'.');
    const QString stem = tilde >= 0 && dot > tilde ? name.left(tilde + 1) : name + u'~';
    const QString tail = tilde >= 0 && dot > tilde ? name.mid(dot) : QString();
    const QString aside = QFileInfo(from).absolutePath() + u'/' + stem + RandomPart(8) + tail;
    if (::rename(t.constData(), Local(aside).constData()) != 0) return false;
    Forced(FileStep::Held, to);
    const Take taken = TakeFreeName(from, to);
    if (taken == Take::Failed) {
        const int e = errno;
        if (e == EEXIST) {
            // Taken meanwhile (a later save, or this save's own clean-up): what was moved aside is
            // older than what holds the name now, and goes.
            ::unlink(Local(aside).constData());
        } else if (TakeFreeName(aside, to) == Take::Failed) {
            // Neither taken nor put back: the dataset's file stays under its aside name.
            kept->aside = aside;
        }
        errno = e;
        return false;
    }
    kept->plain = taken == Take::Plain;
    if (!Forced(FileStep::Rename, from) && ::rename(Local(aside).constData(), f.constData()) == 0) kept->kept = true;
    else kept->aside = aside;
    return true;
}

bool ReadFileData(int fd, const QString& path, qsizetype max, QByteArray* out) {
    if (Forced(FileStep::Read, path)) {
        out->clear();
        return false;
    }
    return ReadBytes(fd, max, out);
}

bool ReadFileInPieces(int fd, const QString& path, const std::function<void(const char*, qsizetype)>& take) {
    if (Forced(FileStep::Read, path)) return false;
    char piece[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, piece, sizeof piece, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        take(piece, qsizetype(n));
        at += n;
    }
}

bool RenameToUniqueName(const QString& from, const QString& dir, const QString& prefix, const QString& suffix,
                        QString* path) {
    const QDir folder(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = folder.filePath(prefix + RandomPart(8) + suffix);
        if (RenameNoReplace(from, candidate)) {
            if (path) *path = candidate;
            return true;
        }
        // Only a name that is taken is tried again.
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool CopyFileData(int from, int to) {
    off_t in = 0, out = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(1) << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // Not between these files (another file system, an old kernel): by hand, from where it got.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, buffer + done, size_t(n - done), out);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
            out += w;
        }
        in += n;
    }
}

QList<FolderEntry> ListFolder(const QString& dir, const QString& prefix, int* error) {
    if (error) *error = 0;
    const QByteArray wanted = Local(prefix);
    QList<FolderEntry> entries;
    const auto failed = [&](int e) {
        if (error) *error = e ? e : EIO;
        return QList<FolderEntry>();
    };
    if (const int e = Forced(FileStep::List, dir)) return failed(e);
    const int dfd = ::open(Local(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return failed(errno);
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        const int e = errno;
        ::close(dfd);
        return failed(e);
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            const int why = errno;
            if (why == 0) break;
            ::closedir(d);
            return failed(why);  // read in part: not what the folder holds
        }
        const QByteArray raw(e->d_name);
        if (raw == "." || raw == ".." || !raw.startsWith(wanted)) continue;
        FolderEntry entry;
        entry.name = QFile::decodeName(raw);
        // lstat tells what the entry is without opening or following it.
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            entry.regular = true;
            entry.size = st.st_size;
            entry.modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
            entry.inode = quint64(st.st_ino);
        }
        entries << entry;
    }
    ::closedir(d);
    return entries;
}

namespace {

FileIdentity IdentityOfStat(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const QString& path) {
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return IdentityOfStat(st);
}

std::optional<FileIdentity> IdentityOf(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return IdentityOfStat(st);
}

}  // namespace scint
