// The names the login brakes know at addresses outlive a restart of the server: kept in a file
// of its own beside the catalogue, laid out as loginpairsfile.h says, readable by the server's
// account only, replaced whole, and read back only when whole and sound.
#include "inprocess_server.h"
#include "loginpairsfile.h"
#include "raw_connection.h"
#include "server_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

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

// A file that breaks the layout anywhere, or holds more pairs than the brakes keep, is not read
// at all, and the cause names its line; a missing one is told as missing.
TEST(LoginPairsFile, ReadsNothingOfAFileThatIsNotWholeAndSound) {
    const QByteArray head = "scint-server login pairs 1\n";
    const QByteArray good = Line(60, "10.1.1.1", "nurse");
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* line;
    };
    const Case cases[] = {
        {"empty", "", "line 1"},
        {"another format", "scint-server login pairs 2\n" + good, "line 1"},
        {"cut off", head + good + good.left(10), "line 3"},
        {"a field more", head + good + Line(60, "10.1.1.1", "nurse x"), "line 3"},
        {"a signed time", head + "+1704067140 10.1.1.1 nurse\n", "line 2"},
        {"a padded time", head + "01704067140 10.1.1.1 nurse\n", "line 2"},
        {"no time", head + "yesterday 10.1.1.1 nurse\n", "line 2"},
        {"an address that is none", head + Line(60, "10.1.1.1;rm", "nurse"), "line 2"},
        {"a name not encoded", head + Line(60, "10.1.1.1", "m\xc3\xbcller"), "line 2"},
        {"a broken escape", head + Line(60, "10.1.1.1", "nurse%2"), "line 2"},
        {"a line too long", head + Line(60, "10.1.1.1", QByteArray(400, 'n').constData()), "line 2"},
        {"more pairs than kept", head + good + good + good + good, "line 5"},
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
        EXPECT_TRUE(error.contains(QLatin1String(k.line))) << error.toStdString();
    }
    std::vector<KnownPair> pairs;
    QString error;
    bool missing = false;
    EXPECT_FALSE(server::ReadLoginPairs(dir.filePath(QStringLiteral("none")), 3, kNow, kWall, &pairs, &error, &missing));
    EXPECT_TRUE(missing);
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
        if (!bytes.isEmpty()) ASSERT_TRUE(WriteFile(path, bytes));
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
