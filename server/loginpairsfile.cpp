#include "loginpairsfile.h"

#include "serverstore.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace scint::server {

namespace {

using Clock = LoginThrottle::Clock;
using KnownPair = LoginThrottle::KnownPair;

constexpr char kFormat[] = "scint-server login pairs 1";
// The longest address the front names: IPv6 text, and a zone (an interface's name, at most 15
// bytes, or its number).
constexpr qsizetype kMaxAddress = 46 + 1 + 15;
// A line's longest: the time, an address, a name of the longest in UTF-8, percent-encoded.
constexpr qint64 kMaxLine = 20 + 1 + kMaxAddress + 1 + 3 * 4 * kMaxUserName + 1;
// Bad lines named one by one in what a read says; the rest are counted.
constexpr int kBadLinesNamed = 5;

// An address as the front names a peer (numeric: getnameinfo's NI_NUMERICHOST): IPv4, IPv6 or
// IPv4-mapped IPv6, and a link-local IPv6 address with its zone after a `%`, the interface's
// name (which holds no blank, `/` or `:`, as Linux names go) or its number.
bool AddressText(const QByteArray& a) {
    if (a.isEmpty() || a.size() > kMaxAddress) return false;
    const qsizetype percent = a.indexOf('%');
    const QByteArray host = percent < 0 ? a : a.left(percent);
    if (host.isEmpty() || host.size() > 46) return false;
    for (const char c : host)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':'))
            return false;
    if (percent < 0) return true;
    const QByteArray zone = a.mid(percent + 1);
    if (zone.isEmpty() || zone.size() > 15 || !host.contains(':')) return false;
    for (const char c : zone)
        if (c == '\0' || c == '/' || c == ':' || c == '%' || c == ' ' || (c >= '\t' && c <= '\r')) return false;
    return true;
}

// Percent-encoded as written: %XX in upper-case hex, and only the bytes that must be.
bool NameText(const QByteArray& n) {
    if (n.isEmpty()) return false;
    for (qsizetype i = 0; i < n.size(); ++i) {
        const char c = n[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            continue;
        if (c != '%' || i + 2 >= n.size()) return false;
        for (const char h : {n[i + 1], n[i + 2]})
            if (!((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'))) return false;
        i += 2;
    }
    return true;
}

bool WriteAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t r = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += r;
    }
    return true;
}

QString Cause() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Temporary files of this process are numbered from 1 in the order they are made.
std::atomic<unsigned> gSerial{0};

// This host's name as a temporary file carries it (percent-encoded: any bytes a host name may
// hold); empty when it has none.
const QByteArray& HostTag() {
    static const QByteArray tag = [] {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0) return QByteArray();
        return QByteArray(name).toPercentEncoding();
    }();
    return tag;
}

// "<file>.new-<pid>-<serial>-<host>": the name a write of the file takes until its rename.
QByteArray TemporaryName(const QByteArray& target, unsigned serial) {
    return target + ".new-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(serial) + '-' + HostTag();
}

// A temporary name of the file's, read: its process, serial and host; false for anything else.
bool ReadTemporaryName(const QByteArray& name, const QByteArray& prefix, qint64* pid, qint64* serial, QByteArray* host) {
    if (!name.startsWith(prefix)) return false;
    const QList<QByteArray> parts = name.mid(prefix.size()).split('-');
    if (parts.size() < 3) return false;
    bool numeric = false;
    *pid = parts[0].toLongLong(&numeric);
    if (!numeric || *pid <= 0 || parts[0] != QByteArray::number(*pid)) return false;
    *serial = parts[1].toLongLong(&numeric);
    if (!numeric || *serial <= 0 || parts[1] != QByteArray::number(*serial)) return false;
    *host = name.mid(prefix.size() + parts[0].size() + parts[1].size() + 2);
    return !host->isEmpty();
}

}  // namespace

QString RemoveLeftoverWrites(const QString& path) {
    const QFileInfo file(path);
    const QByteArray prefix = QFile::encodeName(file.fileName()) + ".new-";
    const QByteArray folder = QFile::encodeName(file.absolutePath());
    // Listed first, then this process's count read: a write of this process that made its file
    // before the listing holds a number within the count.
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* e = ::readdir(dir))
            if (QByteArray(e->d_name).startsWith(prefix)) names << QByteArray(e->d_name);
        ::closedir(dir);
    }
    const unsigned made = gSerial.load();
    QStringList removed, failed;
    for (const QByteArray& name : names) {
        qint64 pid = 0, serial = 0;
        QByteArray host;
        // Another host's (its process cannot be seen from here), or of another form: left.
        if (!ReadTemporaryName(name, prefix, &pid, &serial, &host) || HostTag().isEmpty() || host != HostTag()) continue;
        if (pid == ::getpid()) {
            // This process's own, or one left by an earlier process that had its number.
            if (serial <= qint64(made)) continue;
        } else if (pid > INT_MAX || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) {
            continue;  // its process runs (or may: it is not ours to ask)
        }
        const QByteArray full = folder + '/' + name;
        if (::unlink(full.constData()) == 0 || errno == ENOENT) removed << QFile::decodeName(name);
        else failed << QStringLiteral("cannot remove %1: %2").arg(QFile::decodeName(full), Cause());
    }
    QString told;
    if (!removed.isEmpty())
        told = removed.size() == 1
                   ? QStringLiteral("removed the temporary file of a write that did not end (%1)").arg(removed.first())
                   : QStringLiteral("removed %1 temporary files of writes that did not end (%2)")
                         .arg(removed.size())
                         .arg(removed.join(QStringLiteral(", ")));
    if (!failed.isEmpty()) told += (told.isEmpty() ? QString() : QStringLiteral("; ")) + failed.join(QStringLiteral("; "));
    return told;
}

bool WriteLoginPairs(const QString& path, const std::vector<KnownPair>& pairs, Clock::time_point now,
                     WallClock::time_point wallNow, QString* error) {
    QByteArray text = QByteArray(kFormat) + '\n';
    for (const KnownPair& p : pairs) {
        // Only what is read back is written: a pair without a name or a named address (none
        // the front gives) vouches for no caller.
        const QByteArray address = QByteArray::fromStdString(p.address);
        if (p.name.empty() || !AddressText(address)) continue;
        const auto age = std::chrono::duration_cast<WallClock::duration>(now - std::min(p.last, now));
        const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>((wallNow - age).time_since_epoch()).count();
        text += QByteArray::number(seconds) + ' ' + address + ' ' +
                QByteArray::fromStdString(p.name).toPercentEncoding() + '\n';
    }
    // A name of this process's own beside the file: another server writing the same file
    // writes its own.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = TemporaryName(target, ++gSerial);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(temporary), Cause());
        return false;
    }
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    const QString writeError = written ? QString() : Cause();
    if (::close(fd) != 0 || !written) {
        *error = QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(temporary), writeError.isEmpty() ? Cause() : writeError);
        ::unlink(temporary.constData());
        return false;
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        *error = QStringLiteral("cannot rename %1 to %2: %3").arg(QFile::decodeName(temporary), path, Cause());
        ::unlink(temporary.constData());
        return false;
    }
    // The rename itself is kept through a power cut.
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool ReadLoginPairs(const QString& path, size_t maxPairs, Clock::time_point now, WallClock::time_point wallNow,
                    std::vector<KnownPair>* pairs, QString* error, bool* missing, QString* leftOut) {
    pairs->clear();
    *missing = false;
    QString skipped;
    if (!leftOut) leftOut = &skipped;
    leftOut->clear();
    QFile f(path);
    if (!f.exists()) {
        *missing = true;
        *error = QStringLiteral("there is no %1 yet").arg(path);
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, f.errorString());
        return false;
    }
    const auto fail = [&](const char* why) {
        pairs->clear();
        *error = QStringLiteral("%1, line 1: %2").arg(path, QLatin1String(why));
        return false;
    };
    // One bad line costs only itself: the others are kept, and each bad one is told.
    QStringList bad;
    qint64 badCount = 0;
    const auto leave = [&](qint64 line, const char* why) {
        if (++badCount <= kBadLinesNamed) bad << QStringLiteral("line %1: %2").arg(line).arg(QLatin1String(why));
    };
    // The newest pairs come last: beyond what the server keeps, the oldest make room.
    std::deque<KnownPair> kept;
    qint64 older = 0;
    const qint64 nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(wallNow.time_since_epoch()).count();
    for (qint64 number = 1;; ++number) {
        const QByteArray line = f.readLine(kMaxLine + 1);
        if (line.isEmpty()) {
            if (f.error() != QFileDevice::NoError) leave(number, "cannot be read; the rest is left out");
            else if (number == 1) return fail("the file is empty");
            break;
        }
        if (!line.endsWith('\n')) {
            // The rest of a line too long is passed over; a last line without its end is cut off.
            // A read that gives nothing ends it too: one that failed (a bad sector, a share's
            // I/O error), or a file that ends before the size it reports, is never at its end.
            bool ended = false, longer = false, dry = false;
            while (!ended && !dry && !f.atEnd()) {
                const QByteArray more = f.readLine(kMaxLine + 1);
                dry = more.isEmpty();
                longer = longer || !dry;
                ended = more.endsWith('\n');
            }
            if (dry && f.error() != QFileDevice::NoError) {
                leave(number, "cannot be read; the rest is left out");
                break;
            }
            if (number == 1) return fail("not a file of login pairs of this server");
            leave(number, longer ? "too long" : "not ended");
            continue;
        }
        const QByteArray text = line.chopped(1);
        if (number == 1) {
            if (text != kFormat) return fail("not a file of login pairs of this server");
            continue;
        }
        const QList<QByteArray> fields = text.split(' ');
        bool numeric = false;
        const qint64 seconds = fields.size() == 3 ? fields[0].toLongLong(&numeric) : 0;
        if (fields.size() != 3 || !numeric || seconds < 0 || fields[0] != QByteArray::number(seconds) ||
            !AddressText(fields[1]) || !NameText(fields[2])) {
            leave(number, "not a time, an address and a name");
            continue;
        }
        // A time ahead of the clock (set back meanwhile) counts as now; the age is bounded so
        // that no clock can overflow.
        const qint64 age = std::clamp<qint64>(nowSeconds - seconds, 0, qint64(10) * 365 * 86400);
        kept.push_back(KnownPair{QByteArray::fromPercentEncoding(fields[2]).toStdString(), fields[1].toStdString(),
                                 now - std::chrono::seconds(age)});
        if (kept.size() > maxPairs) {
            kept.pop_front();
            ++older;
        }
    }
    pairs->assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    if (badCount > kBadLinesNamed) bad << QStringLiteral("%1 more lines").arg(badCount - kBadLinesNamed);
    if (older > 0) bad << QStringLiteral("the %1 oldest pairs, beyond the %2 the server keeps").arg(older).arg(maxPairs);
    if (!bad.isEmpty()) *leftOut = QStringLiteral("left out %1").arg(bad.join(QStringLiteral("; ")));
    return true;
}

LoginPairsFile::LoginPairsFile(QString path, LoginThrottle& throttle, size_t maxPairs, std::chrono::milliseconds every)
    : path_(std::move(path)), throttle_(throttle), maxPairs_(maxPairs), every_(every), thread_([this] { Run(); }) {}

LoginPairsFile::~LoginPairsFile() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    Flush();
}

QString LoginPairsFile::Load() {
    std::lock_guard lock(writing_);
    // Before this server writes any: what earlier ones left when they were stopped in a write.
    const QString leftovers = RemoveLeftoverWrites(path_);
    const QString cleaned = leftovers.isEmpty() ? QString() : QStringLiteral("; ") + leftovers;
    std::vector<KnownPair> pairs;
    QString error, leftOut;
    bool missing = false;
    const Clock::time_point now = Clock::now();
    if (!ReadLoginPairs(path_, maxPairs_, now, WallClock::now(), &pairs, &error, &missing, &leftOut))
        return (missing ? QStringLiteral("names known at addresses: %1; starting without them").arg(error)
                        : QStringLiteral("names known at addresses: %1; starting without them (the file is "
                                         "written anew)").arg(error)) + cleaned;
    throttle_.Restore(std::move(pairs), now);
    // A file with lines left out is written anew, without them, at the next change.
    written_ = throttle_.KnownChanges();
    const QString read = QStringLiteral("names known at addresses: %1 read from %2").arg(throttle_.Snapshot().trusted).arg(path_);
    return read + (leftOut.isEmpty() ? QString() : QStringLiteral("; ") + leftOut) + cleaned;
}

void LoginPairsFile::Flush() {
    std::lock_guard lock(writing_);
    const uint64_t changes = throttle_.KnownChanges();
    if (changes == written_) return;
    const Clock::time_point now = Clock::now();
    QString error;
    if (!WriteLoginPairs(path_, throttle_.KnownPairs(now), now, WallClock::now(), &error)) {
        if (!failing_)
            std::fprintf(stderr, "scint-server: the names known at addresses are not kept: %s\n", qPrintable(error));
        failing_ = true;
        return;
    }
    if (failing_) std::fprintf(stderr, "scint-server: the names known at addresses are kept again in %s\n", qPrintable(path_));
    failing_ = false;
    written_ = changes;
}

void LoginPairsFile::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, every_, [&] { return stop_; });
        if (stop_) break;
        lock.unlock();
        Flush();
        lock.lock();
    }
}

}  // namespace scint::server
