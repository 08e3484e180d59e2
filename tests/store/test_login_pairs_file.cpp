// The names the login brakes know at addresses outlive a restart of the server: kept in a file
// of its own beside the catalogue, laid out as loginpairsfile.h says, readable by the server's
// account only, replaced whole, and read back only when whole and sound.
#include "failingread.h"
#include "httpfront.h"
#include "inprocess_server.h"
#include "loginpairsfile.h"
#include "raw_connection.h"
#include "server_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scint::test {
namespace {

using namespace std::chrono;
using server::LoginThrottle;
using KnownPair = LoginThrottle::KnownPair;
using Clock = LoginThrottle::Clock;

const Clock::time_point kNow = Clock::time_point{} + hours(24 * 400);
// 2024-01-01 00:00:00 UTC.
const server::WallClock::time_point kWall = server::WallClock::time_point{} + seconds(1704067200);
constexpr qint64 kWallSeconds = 1704067200;

QByteArray Line(qint64 secondsAgo, const char* address, const char* name) {
    return QByteArray::number(kWallSeconds - secondsAgo) + ' ' + address + ' ' + name + '\n';
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A file laid out by hand: each pair's name (percent-encoded, any bytes) and address as written,
// its time as that long ago; a pair lapsed (older than the brakes keep one) left out; a time
// ahead of the clock taken as now.
TEST(LoginPairsFile, ReadsTheLayoutItDocuments) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scint.fdb.logins"));
    const QByteArray text = QByteArray("scint-server login pairs 1\n") + Line(50 * 86400, "10.1.1.1", "lapsed") +
                            Line(3 * 86400, "10.1.1.1", "dr%20m%C3%BCller") + Line(3600, "2001:db8::7", "nurse") +
                            Line(-600, "::1", "a~b.c_d-e") + Line(60, "10.1.1.1", "nurse");
    ASSERT_TRUE(WriteFile(path, text));
    std::vector<KnownPair> pairs;
    QString error;
    bool missing = true;
    ASSERT_TRUE(server::ReadLoginPairs(path, 100, kNow, kWall, &pairs, &error, &missing)) << error.toStdString();
    EXPECT_FALSE(missing);
    ASSERT_EQ(pairs.size(), 5u);
    EXPECT_EQ(pairs[1].name, "dr m\xc3\xbcller");
    EXPECT_EQ(pairs[1].address, "10.1.1.1");
    EXPECT_EQ(pairs[1].last, kNow - hours(72));
    EXPECT_EQ(pairs[2].address, "2001:db8::7");
    EXPECT_EQ(pairs[3].name, "a~b.c_d-e");
    EXPECT_EQ(pairs[3].last, kNow) << "a time ahead of the clock";

    LoginThrottle t;
    t.Restore(pairs, kNow);
    EXPECT_EQ(t.Snapshot().trusted, 4u) << "the lapsed pair was taken";
    EXPECT_FALSE(t.Trusted(QStringLiteral("lapsed"), "10.1.1.1", kNow));
    EXPECT_TRUE(t.Trusted(QString::fromUtf8("Dr M\xc3\xbcller"), "10.1.1.1", kNow)) << "names compare in lower case";
    EXPECT_TRUE(t.Trusted(QStringLiteral("nurse"), "2001:db8::7", kNow));
    EXPECT_TRUE(t.Trusted(QStringLiteral("nurse"), "10.1.1.1", kNow));
    EXPECT_FALSE(t.Trusted(QStringLiteral("nurse"), "10.2.2.2", kNow));
}

// What the brakes write is that layout, byte for byte, the least recent first; the file is the
// server account's alone, and nothing of the writing is left beside it.
TEST(LoginPairsFile, WritesThatLayoutForTheServerAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scint.fdb.logins"));
    ASSERT_TRUE(WriteFile(path, "an older file\n"));
    LoginThrottle t;
    t.Succeeded(QString::fromUtf8("Dr M\xc3\xbcller"), "10.1.1.1", kNow - hours(72));
    t.Succeeded(QStringLiteral("nurse"), "2001:db8::7", kNow - seconds(3600));
    t.Succeeded(QString::fromUtf8("dr m\xc3\xbcller"), "10.2.2.2", kNow - seconds(60));
    t.Failed(QStringLiteral("nurse"), "2001:db8::7", kNow - seconds(30));  // its own failure ends it
    QString error;
    ASSERT_TRUE(server::WriteLoginPairs(path, t.KnownPairs(kNow), kNow, kWall, &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(path), QByteArray("scint-server login pairs 1\n") + Line(3 * 86400, "10.1.1.1", "dr%20m%C3%BCller") +
                                  Line(60, "10.2.2.2", "dr%20m%C3%BCller"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("scint.fdb.logins")});

    // A folder it cannot write to: told with its cause, nothing made.
    const QString nowhere = dir.filePath(QStringLiteral("gone/scint.fdb.logins"));
    EXPECT_FALSE(server::WriteLoginPairs(nowhere, t.KnownPairs(kNow), kNow, kWall, &error));
    EXPECT_TRUE(error.contains(QLatin1String("No such file or directory"))) << error.toStdString();
}

// A file that is not one of this server's is not read at all, and the cause names its first
// line; a missing one is told as missing.
TEST(LoginPairsFile, ReadsNothingOfAFileThatIsNotOneOfItsOwn) {
    const QByteArray good = Line(60, "10.1.1.1", "nurse");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"another format", "scint-server login pairs 2\n" + good},
        {"a first line too long", QByteArray(400, 's') + "\n" + good},
        {"a first line not ended", "scint-server login pairs 1"},
    };
    QTemporaryDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString path = dir.filePath(QStringLiteral("scint.fdb.logins"));
        ASSERT_TRUE(WriteFile(path, k.bytes));
        std::vector<KnownPair> pairs;
        QString error;
        bool missing = true;
        EXPECT_FALSE(server::ReadLoginPairs(path, 3, kNow, kWall, &pairs, &error, &missing));
        EXPECT_FALSE(missing);
        EXPECT_TRUE(pairs.empty());
        EXPECT_TRUE(error.contains(QLatin1String("line 1"))) << error.toStdString();
    }
    std::vector<KnownPair> pairs;
    QString error;
    bool missing = false;
    EXPECT_FALSE(server::ReadLoginPairs(dir.filePath(QStringLiteral("none")), 3, kNow, kWall, &pairs, &error, &missing));
    EXPECT_TRUE(missing);
}

// A line that breaks the layout costs only itself: the pairs before and after it are read, and
// what was left out names the line and why; so does a file with more pairs than the brakes keep,
// whose oldest make room. Before, one such line, or one pair too many, lost the whole file.
TEST(LoginPairsFile, ALineThatBreaksTheLayoutCostsOnlyItself) {
    const QByteArray head = "scint-server login pairs 1\n";
    const QByteArray before = Line(120, "10.1.1.1", "nurse"), after = Line(60, "10.2.2.2", "tech");
    struct Case {
        const char* name;
        QByteArray bad;
        const char* told;
    };
    const Case cases[] = {
        {"a field more", Line(60, "10.1.1.1", "nurse x"), "line 3: not a time, an address and a name"},
        {"a signed time", "+1704067140 10.1.1.1 nurse\n", "line 3: not a time"},
        {"a padded time", "01704067140 10.1.1.1 nurse\n", "line 3: not a time"},
        {"no time", "yesterday 10.1.1.1 nurse\n", "line 3: not a time"},
        {"an address that is none", Line(60, "10.1.1.1;rm", "nurse"), "line 3: not a time"},
        {"a zone without an address", Line(60, "%lo", "nurse"), "line 3: not a time"},
        {"an IPv4 address with a zone", Line(60, "10.1.1.1%lo", "nurse"), "line 3: not a time"},
        {"an empty zone", Line(60, "fe80::1%", "nurse"), "line 3: not a time"},
        {"a zone with a slash", Line(60, "fe80::1%a/b", "nurse"), "line 3: not a time"},
        {"a zone longer than an interface's name", Line(60, "fe80::1%abcdefghijklmnop", "nurse"), "line 3: not a time"},
        {"a name not encoded", Line(60, "10.1.1.1", "m\xc3\xbcller"), "line 3: not a time"},
        {"a broken escape", Line(60, "10.1.1.1", "nurse%2"), "line 3: not a time"},
        {"an empty line", "\n", "line 3: not a time"},
        {"bytes of nothing", QByteArray("\0\x01\xff\n", 4), "line 3: not a time"},
        {"a line too long", Line(60, "10.1.1.1", QByteArray(4000, 'n').constData()), "line 3: too long"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scint.fdb.logins"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(WriteFile(path, head + before + k.bad + after));
        std::vector<KnownPair> pairs;
        QString error, leftOut;
        bool missing = true;
        ASSERT_TRUE(server::ReadLoginPairs(path, 3, kNow, kWall, &pairs, &error, &missing, &leftOut)) << error.toStdString();
        ASSERT_EQ(pairs.size(), 2u);
        EXPECT_EQ(pairs[0].name, "nurse");
        EXPECT_EQ(pairs[1].address, "10.2.2.2");
        EXPECT_TRUE(leftOut.contains(QLatin1String(k.told))) << leftOut.toStdString();
    }

    // A last line cut off; more bad lines than are named one by one; more pairs than kept.
    struct Whole {
        const char* name;
        QByteArray bytes;
        size_t pairs;
        const char* told;
    };
    QByteArray many = head + before;
    for (int i = 0; i < 8; ++i) many += "junk\n";
    const Whole wholes[] = {
        {"cut off", head + before + after.left(10), 1, "line 3: not ended"},
        {"many bad lines", many + after, 2, "line 7: not a time, an address and a name; 3 more lines"},
        {"more pairs than kept", head + before + before + before + after, 3, "the 1 oldest pairs, beyond the 3 the server keeps"},
    };
    for (const Whole& k : wholes) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(WriteFile(path, k.bytes));
        std::vector<KnownPair> pairs;
        QString error, leftOut;
        bool missing = true;
        ASSERT_TRUE(server::ReadLoginPairs(path, 3, kNow, kWall, &pairs, &error, &missing, &leftOut)) << error.toStdString();
        EXPECT_EQ(pairs.size(), k.pairs);
        EXPECT_TRUE(leftOut.contains(QLatin1String(k.told))) << leftOut.toStdString();
    }

    // What the server says at its start.
    const auto recent = [](qint64 secondsAgo, const char* address, const char* name) {
        return QByteArray::number(QDateTime::currentSecsSinceEpoch() - secondsAgo) + ' ' + address + ' ' + name + '\n';
    };
    ASSERT_TRUE(WriteFile(path, head + recent(120, "10.1.1.1", "nurse") + recent(60, "10.1.1.1;rm", "x") +
                                    recent(60, "10.2.2.2", "tech")));
    LoginThrottle t;
    server::LoginPairsFile file(path, t, 100);
    const QString told = file.Load();
    EXPECT_TRUE(told.contains(QLatin1String("2 read from ") + path + QLatin1String("; left out line 3: not a time")))
        << told.toStdString();
    EXPECT_TRUE(t.Trusted(QStringLiteral("tech"), "10.2.2.2", Clock::now())) << told.toStdString();
}

// A file whose reads fail from inside a line on (a bad sector, a share's I/O error), or that ends
// there before the size it reports (cut short while read): the pairs before that line are read,
// what was left out says so, and a server starts on it. Before, the reader asked for the rest of
// that line for as long as the reads failed: a server's start spun at 100 % of a core and never
// listened (here the file reads whole again after 1 000 failed reads, so that such a reader ends).
TEST(LoginPairsFile, AFileThatCannotBeReadToItsEndCostsOnlyWhatIsLeft) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scint.fdb.logins"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QByteArray text = "scint-server login pairs 1\n";
    for (int i = 0; i < 3000; ++i)
        text += QByteArray::number(now - 60) + " 10.7." + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250) +
                " user" + QByteArray::number(i) + '\n';
    ASSERT_TRUE(WriteFile(path, text));
    // From the sixth byte of the line that holds byte 40 000.
    const qsizetype lineStart = text.lastIndexOf('\n', 40000) + 1;
    const qint64 offset = lineStart + 5;
    const qsizetype line = text.left(lineStart).count('\n') + 1;
    const size_t whole = size_t(line - 2);
    ASSERT_GT(whole, 1000u);
    struct Case {
        const char* name;
        cattest::ReadFault how;
        QString told;
    };
    const Case cases[] = {
        {"reads fail", cattest::ReadFault::Fails, QStringLiteral("left out line %1: cannot be read; the rest is left out")},
        {"the file ends early", cattest::ReadFault::EndsEarly, QStringLiteral("left out line %1: not ended")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString told = k.told.arg(line);
        {
            cattest::ReadFaultScope fault(path, offset, k.how, 1000);
            ASSERT_TRUE(fault.set);
            std::vector<KnownPair> pairs;
            QString error, leftOut;
            bool missing = true;
            ASSERT_TRUE(server::ReadLoginPairs(path, 10000, kNow, kWall, &pairs, &error, &missing, &leftOut)) << error.toStdString();
            EXPECT_LT(cattest::FaultedReads(), 1000) << "the reader kept asking";
            ASSERT_EQ(pairs.size(), whole);
            EXPECT_EQ(pairs.back().name, "user" + std::to_string(whole - 1));
            EXPECT_EQ(leftOut, told);
        }
        {
            cattest::ReadFaultScope fault(path, offset, k.how, 1000);
            LoginThrottle t;
            server::LoginPairsFile file(path, t, 10000);
            const QString said = file.Load();
            EXPECT_TRUE(said.contains(QStringLiteral(" read from ") + path + QStringLiteral("; ") + told)) << said.toStdString();
            EXPECT_LT(cattest::FaultedReads(), 1000) << "the reader kept asking";
        }
    }
    // The server's own start, on the file its reads fail in.
    cattest::ReadFaultScope fault(path, offset, cattest::ReadFault::Fails, 1000);
    MemoryStore store;
    server::ServerOptions options;
    options.loginPairsFile = path;
    InProcessServer server(store, options);
    EXPECT_GT(server.Port(), 0);
    EXPECT_LT(cattest::FaultedReads(), 1000) << "the reader kept asking";
}

// Every address the front names a peer by is written and read back: IPv4, IPv4-mapped and global
// IPv6, and a link-local IPv6 address with its zone, as the front names it from the socket's
// address ("fe80::1%lo"; an interface that is gone, by its number). Before, a link-local
// address's line made the next start drop the whole file.
TEST(LoginPairsFile, ReadsBackEveryAddressTheFrontNames) {
    const auto named = [](const char* text, uint32_t scope) {
        sockaddr_storage a{};
        socklen_t len = 0;
        if (std::strchr(text, ':')) {
            auto* six = reinterpret_cast<sockaddr_in6*>(&a);
            six->sin6_family = AF_INET6;
            inet_pton(AF_INET6, text, &six->sin6_addr);
            six->sin6_scope_id = scope;
            len = sizeof(sockaddr_in6);
        } else {
            auto* four = reinterpret_cast<sockaddr_in*>(&a);
            four->sin_family = AF_INET;
            inet_pton(AF_INET, text, &four->sin_addr);
            len = sizeof(sockaddr_in);
        }
        std::string host;
        int port = 0;
        server::front::NameOf(a, len, &host, &port);
        return host;
    };
    const uint32_t lo = if_nametoindex("lo");
    ASSERT_GT(lo, 0u);
    const std::vector<std::string> addresses{named("10.1.2.3", 0), named("::ffff:10.1.2.3", 0), named("2001:db8::7", 0),
                                             named("fe80::1", lo), named("fe80::1", 999999)};
    EXPECT_EQ(addresses, (std::vector<std::string>{"10.1.2.3", "::ffff:10.1.2.3", "2001:db8::7", "fe80::1%lo",
                                                   "fe80::1%999999"}));
    LoginThrottle t;
    for (size_t i = 0; i < addresses.size(); ++i)
        t.Succeeded(QStringLiteral("nurse"), addresses[i], kNow - seconds(100 - long(i)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scint.fdb.logins"));
    QString error;
    ASSERT_TRUE(server::WriteLoginPairs(path, t.KnownPairs(kNow), kNow, kWall, &error)) << error.toStdString();
    EXPECT_TRUE(ReadFile(path).endsWith(Line(96, "fe80::1%999999", "nurse"))) << ReadFile(path).toStdString();

    // And interfaces named as Linux lets them be named, laid out by hand.
    QByteArray text = ReadFile(path);
    for (const char* zone : {"eth0.100", "br-lan_1", "wlp3s0", "veth1a2b3c4d5e6", "en\xc3\xa9"})
        text += Line(10, (std::string("fe80::2%") + zone).c_str(), "tech");
    ASSERT_TRUE(WriteFile(path, text));
    std::vector<KnownPair> pairs;
    QString leftOut;
    bool missing = true;
    ASSERT_TRUE(server::ReadLoginPairs(path, 100, kNow, kWall, &pairs, &error, &missing, &leftOut)) << error.toStdString();
    EXPECT_TRUE(leftOut.isEmpty()) << leftOut.toStdString();
    ASSERT_EQ(pairs.size(), 10u);
    LoginThrottle back;
    back.Restore(pairs, kNow);
    for (const std::string& a : addresses) EXPECT_TRUE(back.Trusted(QStringLiteral("nurse"), a, kNow)) << a;
    EXPECT_TRUE(back.Trusted(QStringLiteral("tech"), "fe80::2%br-lan_1", kNow));
}

// Through the server bound to every address: a login over a link-local IPv6 address of this
// machine (its zone named by the front), then a stop and a start over the same file: every pair
// is read back. Needs an interface with a link-local address (lo has none).
TEST(LoginPairsFile, AServerRestartedAfterALinkLocalLoginReadsBackEveryPair) {
    sockaddr_in6 local{};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* i = list; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET6 &&
                IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr)) {
                local = *reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
                break;
            }
        freeifaddrs(list);
    }
    if (local.sin6_family != AF_INET6) GTEST_SKIP() << "no interface here has a link-local IPv6 address";
    QTemporaryDir dir;
    MemoryStore store;
    store.AddUser(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"));
    server::ServerOptions options;
    options.usePassword = true;
    options.loginPairsFile = dir.filePath(QStringLiteral("scint.fdb.logins"));
    const QByteArray body = R"({"name":"nurse","password":"nurse-pw-22"})";
    const std::string request = "POST " + Method("Login") + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body.toStdString();
    const auto login = [&](const sockaddr* to, socklen_t len) {
        const int fd = ::socket(to->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool sent = fd >= 0 && ::connect(fd, to, len) == 0 && SendAll(fd, request);
        const std::vector<int> statuses = sent ? Statuses(ReadToEnd(fd)) : std::vector<int>{};
        if (fd >= 0) ::close(fd);
        return statuses.empty() ? 0 : statuses.back();
    };
    {
        server::CatalogueServer server(store, options);
        const int port = server.Bind("::", 0);
        ASSERT_GT(port, 0);
        std::thread serving([&] { server.Listen(); });
        sockaddr_in6 to = local;
        to.sin6_port = htons(uint16_t(port));
        sockaddr_in four{};
        four.sin_family = AF_INET;
        four.sin_port = htons(uint16_t(port));
        four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(login(reinterpret_cast<const sockaddr*>(&four), sizeof four), 200);
        EXPECT_EQ(login(reinterpret_cast<const sockaddr*>(&to), sizeof to), 200);
        server.Stop();
        serving.join();
    }
    const QByteArray kept = ReadFile(options.loginPairsFile);
    char zone[IF_NAMESIZE] = {};
    ASSERT_NE(if_indextoname(local.sin6_scope_id, zone), nullptr);
    EXPECT_TRUE(kept.contains(QByteArray("%") + zone + " nurse\n")) << kept.toStdString();
    LoginThrottle restarted;
    server::LoginPairsFile file(options.loginPairsFile, restarted, 100);
    const QString told = file.Load();
    EXPECT_TRUE(told.contains(QLatin1String("names known at addresses: 2 read from"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QLatin1String("left out"))) << told.toStdString();
}

// At its start the server removes what its writes stopped by a kill left beside its file: those
// of this host's processes that no longer run, by the process number their names carry. It
// leaves a running process's, another host's, another file's, and this process's own.
TEST(LoginPairsFile, AStartRemovesWhatWritesOfStoppedProcessesLeft) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scint.fdb.logins"));
    char hostName[256] = {};
    ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
    const QByteArray host = QByteArray(hostName).toPercentEncoding();
    // A process stopped by a kill in the middle of a write: it made its temporary file, by the
    // documented name, and was killed before its rename.
    const auto killedWriter = [&](const QString& file, const QByteArray& of) {
        const QByteArray prefix = QFile::encodeName(file) + ".new-", suffix = "-1-" + of;
        const pid_t child = ::fork();
        if (child == 0) {
            char name[4096];
            std::snprintf(name, sizeof name, "%s%d%s", prefix.constData(), int(::getpid()), suffix.constData());
            const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) (void)!::write(fd, "scint-server login pairs 1\n", 27);
            ::raise(SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return child;
    };
    const pid_t gone = killedWriter(path, host), goneToo = killedWriter(path, host);
    const pid_t elsewhere = killedWriter(path, "another-host");
    const pid_t otherFile = killedWriter(dir.filePath(QStringLiteral("other.fdb.logins")), host);
    // A running process's (this test's parent), an older form that names no host, and this
    // process's own: its first write's, and one numbered past its writes (left by an earlier
    // process that had the same number).
    const QByteArray base = QFile::encodeName(path) + ".new-";
    const QByteArray running = base + QByteArray::number(::getppid()) + "-4-" + host;
    const QByteArray older = base + QByteArray::number(gone) + "-3";
    QString error;
    ASSERT_TRUE(server::WriteLoginPairs(path, {}, kNow, kWall, &error)) << error.toStdString();
    const QByteArray own = base + QByteArray::number(::getpid()) + "-1-" + host;
    const QByteArray earlier = base + QByteArray::number(::getpid()) + "-100000-" + host;
    for (const QByteArray& name : {running, older, own, earlier}) ASSERT_TRUE(WriteFile(QFile::decodeName(name), "x"));
    const auto name = [&](pid_t pid, const QByteArray& of, const char* file = "scint.fdb.logins") {
        return QString::fromLatin1(file) + ".new-" + QString::number(pid) + "-1-" + QString::fromLatin1(of);
    };
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    ASSERT_TRUE(before.contains(name(gone, host)) && before.contains(name(goneToo, host))) << before.join(' ').toStdString();

    LoginThrottle t;
    server::LoginPairsFile file(path, t, 100);
    const QString told = file.Load();
    const QStringList after = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_FALSE(after.contains(name(gone, host)));
    EXPECT_FALSE(after.contains(name(goneToo, host)));
    EXPECT_FALSE(after.contains(QFileInfo(QFile::decodeName(earlier)).fileName()));
    EXPECT_TRUE(told.contains(QLatin1String("removed 3 temporary files")) && told.contains(name(gone, host)))
        << told.toStdString();
    for (const QString& left : {name(elsewhere, "another-host"), name(otherFile, host, "other.fdb.logins"),
                                QFileInfo(QFile::decodeName(running)).fileName(), QFileInfo(QFile::decodeName(older)).fileName(),
                                QFileInfo(QFile::decodeName(own)).fileName(), QStringLiteral("scint.fdb.logins")}) {
        EXPECT_TRUE(after.contains(left)) << left.toStdString();
    }
    EXPECT_EQ(after.size(), 6);

    // Nothing left to remove: nothing said of it.
    server::LoginPairsFile again(path, t, 100);
    EXPECT_FALSE(again.Load().contains(QLatin1String("temporary"))) << "a second start";
}

// A pair the file could not hold is not written, so that what the server writes is always read
// back whole: a pair without an address (none the front gives) vouches for no caller.
TEST(LoginPairsFile, WritesOnlyWhatItReadsBack) {
    LoginThrottle t;
    t.Succeeded(QStringLiteral("nurse"), "", kNow - seconds(60));
    t.Succeeded(QStringLiteral("nurse"), "10.1.1.1", kNow - seconds(30));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scint.fdb.logins"));
    QString error;
    ASSERT_TRUE(server::WriteLoginPairs(path, t.KnownPairs(kNow), kNow, kWall, &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(path), QByteArray("scint-server login pairs 1\n") + Line(30, "10.1.1.1", "nurse"));
}

// More pairs than the brakes keep, restored: the newest are kept.
TEST(LoginPairsFile, RestoredPairsKeepTheBrakesBounds) {
    server::ThrottleLimits limits;
    limits.maxEntries = 100;
    limits.trustedPerName = 8;
    LoginThrottle t(limits);
    std::vector<KnownPair> pairs;
    for (int i = 0; i < 150; ++i) pairs.push_back(KnownPair{"user" + std::to_string(i), "10.3.0.1", kNow - seconds(150 - i)});
    for (int i = 0; i < 20; ++i) pairs.push_back(KnownPair{"roamer", "10.4.0." + std::to_string(i), kNow - seconds(20 - i)});
    t.Restore(pairs, kNow);
    EXPECT_EQ(t.Snapshot().trusted, 100u);
    EXPECT_TRUE(t.Trusted(QStringLiteral("user149"), "10.3.0.1", kNow));
    EXPECT_FALSE(t.Trusted(QStringLiteral("user0"), "10.3.0.1", kNow));
    EXPECT_TRUE(t.Trusted(QStringLiteral("roamer"), "10.4.0.19", kNow));
    EXPECT_FALSE(t.Trusted(QStringLiteral("roamer"), "10.4.0.11", kNow)) << "a name kept more addresses than its share";
}

// Through the server: a name that logged in from an address before a restart is checked at once
// from there after it, whatever its failures elsewhere and the address's failures of other
// names; from elsewhere it waits. A server without the file starts without pairs and says so.
// Before, a restart forgot every pair: the right password was refused for the failures of others.
TEST(LoginPairsFile, TheServerKeepsItsKnownNamesAcrossARestart) {
    QTemporaryDir dir;
    MemoryStore store;
    store.AddUser(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"));
    server::ServerOptions options;
    options.usePassword = true;
    options.loginPairsFile = dir.filePath(QStringLiteral("scint.fdb.logins"));
    // Waits far longer than the test: what is slowed stays slowed however busy the machine.
    options.logins.firstWait = minutes(30);
    options.logins.maxWait = minutes(30);
    const std::string ward = "127.0.0.1";
    const QByteArray right = R"({"name":"nurse","password":"nurse-pw-22"})";
    const auto login = [&](int port, const std::string& from, const QByteArray& body) {
        const int fd = Connect(port, from);
        const std::string request = "POST " + Method("Login") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                    "application/json\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body.toStdString();
        const std::vector<int> statuses = fd >= 0 && SendAll(fd, request) ? Statuses(ReadToEnd(fd)) : std::vector<int>{};
        if (fd >= 0) ::close(fd);
        return statuses.empty() ? 0 : statuses.back();
    };
    {
        InProcessServer server(store, options);
        ASSERT_GT(server.Port(), 0);
        ASSERT_EQ(login(server.Port(), ward, right), 200);
    }
    ASSERT_TRUE(QFile::exists(options.loginPairsFile));
    EXPECT_FALSE(ReadFile(options.loginPairsFile).contains("nurse-pw")) << "a password in the file";

    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    for (int i = 2; i < 8; ++i)
        EXPECT_NE(login(server.Port(), "127.0.0." + std::to_string(i), R"({"name":"nurse","password":"guess"})"), 200);
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(login(server.Port(), ward, QByteArray(R"({"name":"user)") + QByteArray::number(i) + R"(","password":"guess"})"), 200);
    EXPECT_EQ(login(server.Port(), "127.0.0.9", right), 429) << "the name is not slowed";
    EXPECT_EQ(login(server.Port(), ward, right), 200);

    // No file, or one that cannot be read: no pairs, and the log says why.
    LoginThrottle fresh;
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not a file of pairs\n")}) {
        const QString path = dir.filePath(bytes.isEmpty() ? QStringLiteral("none") : QStringLiteral("broken"));
        if (!bytes.isEmpty()) {
            ASSERT_TRUE(WriteFile(path, bytes));
        }
        server::LoginPairsFile file(path, fresh, 100);
        const QString told = file.Load();
        EXPECT_TRUE(told.contains(QLatin1String("starting without them")) && told.contains(path)) << told.toStdString();
        EXPECT_EQ(fresh.Snapshot().trusted, 0u);
    }
    EXPECT_EQ(ReadFile(dir.filePath(QStringLiteral("broken"))), QByteArray("not a file of pairs\n"))
        << "a file that could not be read was written over with nothing new to keep";
}

// The server keeps its file beside the catalogue's, for its own account alone, and reads it at
// its next start, saying so.
TEST(LoginPairsFile, TheServerKeepsItBesideTheCatalogue) {
    ScintServerProcess first;
    ServerStartOptions options;
    options.usePassword = true;
    options.users = {ServerUser{QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"), 1, {}}};
    options.loginAs = QStringLiteral("nurse");
    QString error;
    ASSERT_TRUE(first.Start(options, &error)) << error.toStdString();
    EXPECT_TRUE(first.Output().contains("names known at addresses: there is no ")) << first.Output().toStdString();
    first.Stop();
    const QString file = first.DatabasePath() + QStringLiteral(".logins");
    const QByteArray kept = ReadFile(file);
    EXPECT_TRUE(kept.startsWith("scint-server login pairs 1\n") && kept.endsWith(" 127.0.0.1 nurse\n")) << kept.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ScintServerProcess second;
    options.database = first.DatabasePath();
    options.users.clear();
    ASSERT_TRUE(second.Start(options, &error)) << error.toStdString();
    EXPECT_TRUE(second.Output().contains("names known at addresses: 1 read from " + QFile::encodeName(file)))
        << second.Output().toStdString();
}

}  // namespace
}  // namespace scint::test
