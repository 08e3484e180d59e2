#include "failingunlink.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace scint::cattest {
namespace {

std::atomic<bool> g_armed{false};
std::mutex g_mutex;
std::function<bool(const QString&)> g_fails;

bool Refused(const char* path) {
    if (!g_armed.load()) return false;
    std::lock_guard lock(g_mutex);
    return g_fails && g_fails(QFile::decodeName(path));
}

}  // namespace

void SetUnlinkFault(std::function<bool(const QString& path)> fails) {
    std::lock_guard lock(g_mutex);
    g_fails = std::move(fails);
    g_armed.store(bool(g_fails));
}

}  // namespace scint::cattest

// The C library's entry points, for everything this executable and the libraries it loads call.
extern "C" {

int unlink(const char* path) noexcept {
    if (scint::cattest::Refused(path)) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_unlink, path));
}

int unlinkat(int dirfd, const char* path, int flags) noexcept {
    if (scint::cattest::Refused(path)) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_unlinkat, dirfd, path, flags));
}

}  // extern "C"
