#pragma once
// A folder's permission bits biting on this thread, also when the tests run as root: root writes
// into a folder without write permission by its capability to override them, which this scope
// takes out of the calling thread's effective set (and puts back when it goes). The thread keeps
// it among its permitted capabilities, so nothing else of the process changes.
#include <QFile>
#include <QString>

#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace scint::test {

class FileRightsBite {
public:
    FileRightsBite() {
        if (::geteuid() != 0) return;
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct fewer[2];
        std::memcpy(fewer, saved_, sizeof fewer);
        fewer[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        dropped_ = ::syscall(SYS_capset, &header_, fewer) == 0;
    }
    ~FileRightsBite() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    FileRightsBite(const FileRightsBite&) = delete;
    FileRightsBite& operator=(const FileRightsBite&) = delete;

    // True when a file cannot be made in `dir` (a folder without write permission): the bits
    // bite. False tells a test to skip what it would check.
    static bool Bites(const QString& dir) {
        const QByteArray probe = QFile::encodeName(dir + QStringLiteral("/.rights-probe"));
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.constData());
        return false;
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// A folder that this thread cannot write into for the scope's lifetime (mode 0555, and root's
// override taken away); back to 0755 when it goes.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& dir) : dir_(dir) {
        ::chmod(QFile::encodeName(dir_).constData(), 0555);
    }
    ~UnwritableFolder() { ::chmod(QFile::encodeName(dir_).constData(), 0755); }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // False when root's rights could not be taken from this thread: a test skips what it checks.
    bool Bites() const { return FileRightsBite::Bites(dir_); }

private:
    QString dir_;
    FileRightsBite rights_;
};

}  // namespace scint::test
