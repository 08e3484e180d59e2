/*
 * Defines fsync, renameat2 and rename with C linkage, so the program's own calls land here first.
 * While the armed flag is set, a call's file is turned into an absolute path and handed to
 * Refused, which counts it if it touches the watched folder and says whether it must fail. Folder,
 * failing number and call list are process-wide, so one FailingDisk at a time can be in use.
 */
#include "failingdisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace scint::renotest {
namespace {

std::atomic<bool> g_armed{false};
std::mutex g_mutex;
QString g_folder;
int g_failAt = 0;
QList<FailingDisk::Call> g_calls;

QString FdPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
}

QString Absolute(int dirfd, const char* path) {
    const QString p = QFile::decodeName(path);
    if (QDir::isAbsolutePath(p)) return QDir::cleanPath(p);
    const QString base = dirfd == AT_FDCWD ? QDir::currentPath() : FdPath(dirfd);
    return QDir::cleanPath(base + QLatin1Char('/') + p);
}

// True when this call is the one to fail.
bool Refused(bool rename, const QString& path) {
    if (!g_armed.load()) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Paths are compared as text and one level deep: with /a/b watched, /a/b itself and /a/b/x
    // count, /a/b/c/x does not.
    if (path != g_folder && QFileInfo(path).absolutePath() != g_folder) return false;
    FailingDisk::Call c;
    c.rename = rename;
    c.path = path;
    // The list has not grown yet, so its size plus one is this call's number, and a g_failAt of 0
    // matches none.
    c.failed = int(g_calls.size()) + 1 == g_failAt;
    g_calls.append(c);
    return c.failed;
}

}  // namespace

FailingDisk::FailingDisk(const QString& folder, int failAt) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    g_failAt = failAt;
    g_calls.clear();
    g_armed.store(true);
}

// The call list stays, so Calls() still answers afterwards, until the next constructor clears it.
FailingDisk::~FailingDisk() { g_armed.store(false); }

QList<FailingDisk::Call> FailingDisk::Calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}

}  // namespace scint::renotest

// The C library's entry points, for everything this executable and the libraries it loads call.
extern "C" {

int fsync(int fd) {
    if (scint::renotest::g_armed.load() && scint::renotest::Refused(false, scint::renotest::FdPath(fd))) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) noexcept {
    if (scint::renotest::g_armed.load() &&
        scint::renotest::Refused(true, scint::renotest::Absolute(newdirfd, newpath))) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

int rename(const char* oldpath, const char* newpath) noexcept {
    return renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

}  // extern "C"
