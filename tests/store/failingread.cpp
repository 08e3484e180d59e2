#include "failingread.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace scint::cattest {
namespace {

std::atomic<bool> g_armed{false};
std::mutex g_mutex;
dev_t g_device = 0;
ino_t g_inode = 0;
qint64 g_offset = 0;
ReadFault g_how = ReadFault::Fails;
int g_times = 0, g_faulted = 0;

// Whether a read of fd is answered by the fault (its answer then in *answer); otherwise it gets
// at most *count bytes, cut at the offset.
bool Faulted(int fd, size_t* count, ssize_t* answer) {
    if (!g_armed.load()) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    std::lock_guard lock(g_mutex);
    if (st.st_dev != g_device || st.st_ino != g_inode || g_faulted >= g_times) return false;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    if (at < g_offset) {
        *count = size_t(std::min<qint64>(qint64(*count), g_offset - at));
        return false;
    }
    ++g_faulted;
    *answer = g_how == ReadFault::Fails ? -1 : 0;
    if (g_how == ReadFault::Fails) errno = EIO;
    return true;
}

}  // namespace

bool SetReadFault(const QString& path, qint64 offset, ReadFault how, int times) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    std::lock_guard lock(g_mutex);
    g_device = st.st_dev;
    g_inode = st.st_ino;
    g_offset = offset;
    g_how = how;
    g_times = times;
    g_faulted = 0;
    g_armed.store(true);
    return true;
}

void ClearReadFault() { g_armed.store(false); }

int FaultedReads() {
    std::lock_guard lock(g_mutex);
    return g_faulted;
}

}  // namespace scint::cattest

// The C library's entry point, for everything this executable and the libraries it loads call.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    ssize_t answer = 0;
    if (scint::cattest::Faulted(fd, &count, &answer)) return answer;
    return ssize_t(::syscall(SYS_read, fd, buffer, count));
}
