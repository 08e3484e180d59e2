#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace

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
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool TryLockFile(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool SyncFile(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool SyncDirectory(const QString& dir) {
    const int fd = ::open(Local(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = SyncFile(fd);
    ::close(fd);
    return ok;
}

bool RenameNoReplace(const QString& from, const QString& to) {
    const QByteArray f = Local(from), t = Local(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link cannot replace anything either.
    if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        return true;
    }
    if (errno == EEXIST) return false;
    // Nor hard links: the best this file system allows.
    if (QFile::exists(to)) return false;
    return ::rename(f.constData(), t.constData()) == 0;
}

bool RenameOver(const QString& from, const QString& to) {
    return ::rename(Local(from).constData(), Local(to).constData()) == 0;
}

}  // namespace scint
