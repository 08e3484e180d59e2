#include "platform/fileowner.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <unistd.h>

namespace scint {

namespace {

// A small file of /proc read whole; empty when it cannot be read.
QByteArray ReadProcFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, qsizetype(n));
        if (text.size() > (1 << 16)) break;
    }
    ::close(fd);
    return text;
}

// An id as a token holds it: 32 lowercase hexadecimal digits, not all zeros; empty otherwise.
QString HexId(QString id) {
    id = id.trimmed().toLower();
    id.remove(u'-');
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    if (!hex.match(id).hasMatch() || id == QString(32, u'0')) return QString();
    return id;
}

// The machine's own id: systemd's, or D-Bus's copy where a system has no /etc/machine-id.
QString MachineId() {
    const QString id = IdOfFile(QStringLiteral("/etc/machine-id"));
    return id.isEmpty() ? IdOfFile(QStringLiteral("/var/lib/dbus/machine-id")) : id;
}

const QString kUnknownBoot = QStringLiteral("unknown");

qint64 PidNamespace() {
    char link[128] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (n <= 0) return 0;
    // "pid:[4026531836]"
    const QByteArray text(link, qsizetype(n));
    const qsizetype open = text.indexOf('['), close = text.indexOf(']');
    if (open < 0 || close <= open) return 0;
    return text.mid(open + 1, close - open - 1).toLongLong();
}

QString HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return QString();
    return QString::fromLocal8Bit(name);
}

// The boot of this host, ms since the epoch ("btime" of /proc/stat); 0 when unknown.
qint64 BootTimeMs() {
    const QList<QByteArray> lines = ReadProcFile("/proc/stat").split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith("btime ")) return line.mid(6).trimmed().toLongLong() * 1000;
    return 0;
}

std::mutex g_mutex;
std::optional<FileOwner> g_forTest;

}  // namespace

QString IdOfFile(const QString& path) {
    return HexId(QString::fromLatin1(ReadProcFile(QFile::encodeName(path).constData()).left(256)));
}

QString FileOwner::Token() const {
    // A host name token holds no '@' (HostToken writes it as "_40").
    const QString who = machine.isEmpty() ? host : host + u'@' + machine;
    return QStringLiteral("%1~%2~%3~%4~%5")
        .arg(who, boot.isEmpty() ? kUnknownBoot : boot)
        .arg(pid)
        .arg(start)
        .arg(pidns);
}

std::optional<FileOwner> FileOwner::FromToken(const QString& token) {
    static const QRegularExpression re(QStringLiteral(
        "^([A-Za-z0-9._-]{1,80})(?:@([0-9a-f]{32}))?~([0-9a-f]{32}|unknown)~([0-9]{1,10})~([0-9]{1,20})~([0-9]{1,20})$"));
    const QRegularExpressionMatch m = re.match(token);
    if (!m.hasMatch()) return std::nullopt;
    FileOwner o;
    o.host = m.captured(1);
    // An earlier version wrote a boot id it could not read as all zeros: not known either.
    o.machine = HexId(m.captured(2));
    o.boot = HexId(m.captured(3));
    bool ok1 = false, ok2 = false, ok3 = false;
    o.pid = m.captured(4).toLongLong(&ok1);
    o.start = m.captured(5).toLongLong(&ok2);
    o.pidns = m.captured(6).toLongLong(&ok3);
    if (!ok1 || !ok2 || !ok3 || o.pid <= 0) return std::nullopt;
    return o;
}

QString HostToken(const QString& hostName) {
    QString token;
    for (const char c : hostName.toUtf8()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (plain) token += QLatin1Char(c);
        else token += QStringLiteral("_%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0')).toUpper();
    }
    if (token.isEmpty()) token = QStringLiteral("_");
    if (token.size() > 64)
        token = u'H' + QString::fromLatin1(
                           QCryptographicHash::hash(hostName.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    return token;
}

qint64 ProcessStartTicks(qint64 pid) {
    if (pid <= 0 || pid > INT_MAX) return -1;
    // kill(0) tells whether the number is taken even where /proc hides other users' processes.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return -1;
    const QByteArray stat = ReadProcFile(QStringLiteral("/proc/%1/stat").arg(pid).toLatin1().constData());
    // "pid (name) state ppid ...": the name may hold anything, so the fields count from its last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (stat.isEmpty() || close < 0) return -2;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    if (fields.size() < 20) return -2;
    if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return -1;
    bool ok = false;
    const qint64 start = fields[19].toLongLong(&ok);
    return ok ? start : -2;
}

FileOwner RealProcessOwner() {
    static std::mutex mutex;
    static FileOwner cached;
    static pid_t cachedPid = 0;
    std::lock_guard lock(mutex);
    const pid_t pid = ::getpid();
    if (pid != cachedPid) {
        // A fork is another process: taken again.
        cached.host = HostToken(HostName());
        cached.machine = MachineId();
        cached.boot = IdOfFile(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        cached.pid = pid;
        cached.start = std::max<qint64>(ProcessStartTicks(pid), 0);
        cached.pidns = PidNamespace();
        cachedPid = pid;
    }
    return cached;
}

FileOwner ThisProcessOwner() {
    {
        std::lock_guard lock(g_mutex);
        if (g_forTest) return *g_forTest;
    }
    return RealProcessOwner();
}

void SetProcessOwnerForTest(const std::optional<FileOwner>& owner) {
    std::lock_guard lock(g_mutex);
    g_forTest = owner;
}

OwnerState StateOfOwner(const FileOwner& owner, qint64 modifiedMs) {
    const FileOwner me = ThisProcessOwner();
    if (owner == me) return OwnerState::Running;
    if (owner.host != me.host) return OwnerState::OtherHost;
    // One host name may stand for two workstations (a cloned image): their machine ids tell them
    // apart. Where one is not known, only the same boot proves the same machine.
    const bool bootsKnown = !owner.boot.isEmpty() && !me.boot.isEmpty();
    const bool sameBoot = bootsKnown && owner.boot == me.boot;
    if (!owner.machine.isEmpty() && !me.machine.isEmpty() ? owner.machine != me.machine : !sameBoot)
        return OwnerState::OtherHost;
    if (!sameBoot) {
        if (!bootsKnown) return OwnerState::Unknown;
        // Written in an earlier boot of this host, and not changed since this one began.
        const qint64 boot = BootTimeMs();
        return boot > 0 && modifiedMs < boot ? OwnerState::Gone : OwnerState::Unknown;
    }
    // Another pid namespace numbers its processes otherwise.
    if (owner.pidns != me.pidns) return OwnerState::Unknown;
    const qint64 start = ProcessStartTicks(owner.pid);
    if (start == -1) return OwnerState::Gone;
    if (start < 0) return OwnerState::Unknown;
    // The number taken by a later process.
    return start == owner.start ? OwnerState::Running : OwnerState::Gone;
}

}  // namespace scint
