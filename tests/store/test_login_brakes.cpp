// Failed passwords slow their name and their address, but never keep a user out for what
// others did: a name that logged in from an address before, and has not failed there since,
// is checked at once from there. On a clock of the test's own, as the server asks the
// throttle: an attempt is checked (then failed or succeeded) when no wait holds it, and
// refused unchecked otherwise.
#include "inprocess_server.h"
#include "loginpairsfile.h"
#include "raw_connection.h"
#include "server_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <thread>
#include <vector>

namespace scint::test {
namespace {

using namespace std::chrono;
using server::LoginThrottle;
using Clock = LoginThrottle::Clock;

const Clock::time_point kT0 = Clock::time_point{} + hours(1);
constexpr double kDay = 86400;

Clock::time_point At(double seconds) { return kT0 + duration_cast<Clock::duration>(duration<double>(seconds)); }

// One login as the server takes it; true when its password was checked.
bool Attempt(LoginThrottle& t, const QString& name, const std::string& address, bool right, double at) {
    if (t.WaitBefore(name, address, At(at)).count() > 0) return false;
    if (right) t.Succeeded(name, address, At(at));
    else t.Failed(name, address, At(at));
    return true;
}

// What a workstation makes of a refusal: Retry-After is whole seconds, at least one.
double RetryAfter(milliseconds wait) { return double(std::max<int64_t>(1, (wait.count() + 999) / 1000)); }

TEST(LoginBrakes, ANameIsCheckedAtOnceWhereItLoggedInBeforeWhateverOthersDid) {
    server::ThrottleLimits limits;  // 3 free failures per name, 10 per address
    LoginThrottle t(limits);
    const QString nurse = QStringLiteral("nurse");
    const std::string ward = "10.1.1.1", elsewhere = "10.9.9.9";
    ASSERT_TRUE(Attempt(t, nurse, ward, true, 0));

    // Someone who knows the name fails it from many addresses; colleagues behind the ward's
    // proxy mistype their own names.
    for (int i = 0; i < 20; ++i) Attempt(t, nurse, "10.66.0." + std::to_string(i), false, kDay + i);
    for (int i = 0; i < 20; ++i) Attempt(t, QStringLiteral("colleague%1").arg(i), ward, false, kDay + i);
    const double now = kDay + 20;
    EXPECT_GT(t.WaitBefore(nurse, elsewhere, At(now)).count(), 0) << "the guessed name is slowed elsewhere";
    EXPECT_GT(t.WaitBefore(QStringLiteral("newcomer"), ward, At(now)).count(), 0) << "the ward's failures slow it";
    EXPECT_EQ(t.WaitBefore(nurse, ward, At(now)).count(), 0) << "the nurse is held for others' failures";
    // Logging in there does not clear the failures elsewhere: the guesser stays as slow.
    ASSERT_TRUE(Attempt(t, nurse, ward, true, now));
    EXPECT_GT(t.WaitBefore(nurse, elsewhere, At(now)).count(), 0);

    // The name's own failure there ends it: from then on the name waits there as anywhere.
    ASSERT_TRUE(Attempt(t, nurse, ward, false, now + 1));
    EXPECT_GT(t.WaitBefore(nurse, ward, At(now + 1)).count(), 0);
    // A login there after the wait makes it known there again.
    const double after = now + 1 + RetryAfter(t.WaitBefore(nurse, ward, At(now + 1))) + 30;
    ASSERT_TRUE(Attempt(t, nurse, ward, true, after));
    EXPECT_EQ(t.WaitBefore(nurse, ward, At(after + 1)).count(), 0);
    EXPECT_EQ(t.Snapshot().trusted, 1u);
}

// A known pair's own mistake counts on its name, not on the address it has shown is its own:
// twelve colleagues' single typos behind the proxy leave it open to a newcomer; twelve
// strangers' failures close it as before.
TEST(LoginBrakes, AKnownNamesTypingMistakeDoesNotSlowItsAddress) {
    LoginThrottle t;
    const std::string proxy = "10.2.2.2";
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(Attempt(t, QStringLiteral("user%1").arg(i), proxy, true, i));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(Attempt(t, QStringLiteral("user%1").arg(i), proxy, false, kDay + i));
    EXPECT_EQ(t.WaitBefore(QStringLiteral("newcomer"), proxy, At(kDay + 12)).count(), 0);
    for (int i = 0; i < 12; ++i) Attempt(t, QStringLiteral("stranger%1").arg(i), proxy, false, kDay + 20 + i);
    EXPECT_GT(t.WaitBefore(QStringLiteral("newcomer"), proxy, At(kDay + 32)).count(), 0);
}

// The catalogue's lookup ignores trailing blanks ("nurse   " finds the nurse): a guesser
// slowed on a name is as slow on it spelled with them, each attempt from an address of its
// own; and the name known at its ward is known there with them too.
TEST(LoginBrakes, ANameWithTrailingBlanksIsTheSameNameToTheBrakes) {
    LoginThrottle t;
    const QString nurse = QStringLiteral("nurse");
    const std::string ward = "10.1.1.1";
    ASSERT_TRUE(Attempt(t, nurse, ward, true, 0));
    int address = 0;
    const auto fresh = [&] { return "10.66.1." + std::to_string(++address); };
    for (int i = 0; i < 10; ++i) Attempt(t, nurse, fresh(), false, kDay);
    const double now = kDay;
    ASSERT_GT(t.WaitBefore(nurse, fresh(), At(now)).count(), 0);
    for (const QString& spelled : {QStringLiteral("nurse "), QStringLiteral("nurse   "), nurse + QString(14, QLatin1Char(' ')),
                                   QStringLiteral("NURSE  ")}) {
        EXPECT_GT(t.WaitBefore(spelled, fresh(), At(now)).count(), 0) << '"' << spelled.toStdString() << '"';
        EXPECT_EQ(t.WaitBefore(spelled, ward, At(now)).count(), 0) << '"' << spelled.toStdString() << '"';
    }
}

// A million logins, each of a name of its own from an address of its own, one every 100 us:
// the pairs held stay within the bound at a constant cost each; one name logging in from many
// addresses keeps only its newest few and pushes out no other name's; a pair not used for
// longer than it is kept lapses.
TEST(LoginBrakes, NamesKnownAtAddressesAreBoundedAndLapse) {
    server::ThrottleLimits limits;
    limits.maxEntries = 2000;
    limits.trustedPerName = 8;
    limits.trustedFor = hours(24 * 10);
    LoginThrottle t(limits);
    const QString doctor = QStringLiteral("doctor"), shared = QStringLiteral("radiology");
    ASSERT_TRUE(Attempt(t, doctor, "10.3.3.3", true, 0));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Attempt(t, shared, "10.4.0." + std::to_string(i), true, 1 + i * 0.01));
    EXPECT_EQ(t.Snapshot().trusted, 1u + 8u);
    // The doctor, slowed by failures elsewhere, is still known at its address; the shared name
    // at its newest addresses only.
    for (int i = 0; i < 4; ++i) {
        Attempt(t, doctor, "10.66.0.1", false, 299 + i * 1e-3);
        Attempt(t, shared, "10.66.0.1", false, 299 + i * 1e-3);
    }
    EXPECT_EQ(t.WaitBefore(doctor, "10.3.3.3", At(300)).count(), 0);
    EXPECT_EQ(t.WaitBefore(shared, "10.4.0.99", At(300)).count(), 0);
    EXPECT_GT(t.WaitBefore(shared, "10.4.0.0", At(300)).count(), 0) << "a name kept more addresses than its share";

    constexpr int kLogins = 1000000;
    const uint64_t visitedBefore = t.Snapshot().visited;
    char address[32];
    size_t most = 0;
    for (int i = 0; i < kLogins; ++i) {
        std::snprintf(address, sizeof address, "10.%d.%d.%d", 100 + ((i >> 16) & 127), (i >> 8) & 255, i & 255);
        t.Succeeded(QStringLiteral("user%1").arg(i), address, At(400 + i * 1e-4));
        if (i % 1000 == 0) most = std::max(most, t.Snapshot().trusted);
    }
    const LoginThrottle::Counts counts = t.Snapshot();
    EXPECT_LE(std::max(most, counts.trusted), limits.maxEntries);
    EXPECT_LE(counts.visited - visitedBefore, uint64_t(3 * kLogins)) << "what one login costs grew with their number";

    // Ten days after its last login a pair has lapsed; a day before, it holds.
    LoginThrottle u(limits);
    ASSERT_TRUE(Attempt(u, doctor, "10.3.3.3", true, 0));
    for (const auto& [days, known] : {std::pair{9.0, true}, std::pair{10.01, false}}) {
        const double at = days * kDay;
        for (int i = 0; i < 4; ++i) Attempt(u, doctor, "10.66.0.1", false, at + i * 1e-3);
        EXPECT_EQ(u.WaitBefore(doctor, "10.3.3.3", At(at + 0.01)).count() == 0, known) << days << " days";
    }
}

// ---- simulations ----

// Someone who knows the name "admin" fails it once a second for 10 minutes, each time from a
// new address; the administrator, who logged in from the office the day before, logs in from
// there every 5 s. Every right password is checked at once; the guesser gets exactly as many
// guesses as without the administrator's logins. Before, 0 of the right passwords were checked.
TEST(LoginBrakes, SimulatedGuesserOfANameFromManyAddresses) {
    const QString admin = QStringLiteral("admin");
    const std::string office = "10.5.5.5";
    int guessesAlone = 0;
    for (const bool userLogsIn : {false, true}) {
        LoginThrottle t;
        ASSERT_TRUE(Attempt(t, admin, office, true, 0));
        int guesses = 0, asked = 0, checked = 0;
        for (int s = 0; s < 600; ++s) {
            const double now = kDay + s;
            char address[32];
            std::snprintf(address, sizeof address, "10.66.%d.%d", s / 256, s % 256);
            guesses += Attempt(t, admin, address, false, now);
            if (userLogsIn && s % 5 == 2) {
                ++asked;
                checked += Attempt(t, admin, office, true, now + 0.5);
            }
        }
        if (!userLogsIn) {
            guessesAlone = guesses;
            continue;
        }
        std::printf("[ figures  ] a name guessed from 600 addresses in 600 s: %d of %d right passwords from where it "
                    "logged in before checked at once; %d guesses checked (%d without those logins)\n",
                    checked, asked, guesses, guessesAlone);
        EXPECT_EQ(checked, asked);
        EXPECT_EQ(guesses, guessesAlone) << "the user's logins made guessing the name faster";
        EXPECT_LT(guesses, 40);
    }
}

// The brakes of a server restarted at the time: what they knew at an address, written to the
// server's file of known pairs and read back into new ones, as a restart does.
std::unique_ptr<LoginThrottle> Restarted(LoginThrottle& t, double at) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("scint.fdb.logins"));
    const auto wall = server::WallClock::time_point{} + hours(24 * 365 * 50);
    QString error;
    EXPECT_TRUE(server::WriteLoginPairs(file, t.KnownPairs(At(at)), At(at), wall, &error)) << error.toStdString();
    std::vector<LoginThrottle::KnownPair> pairs;
    bool missing = false;
    EXPECT_TRUE(server::ReadLoginPairs(file, server::ThrottleLimits{}.maxEntries, At(at + 60), wall + seconds(60), &pairs,
                                       &error, &missing))
        << error.toStdString();
    auto fresh = std::make_unique<LoginThrottle>();
    fresh->Restore(pairs, At(at + 60));
    return fresh;
}

// Users behind one proxy who logged in from it on an earlier day log in over 30 minutes, 15 %
// typing a wrong password first and the right one 5 to 15 s later; the workstation waits out
// a refusal as told; also with the server restarted in between. Every right password of a user
// who had not failed is checked at its first ask, and so is every retyped one. Before, 20 %
// (200 users) and 80 % (400 users) of those who typed the right password were refused; later,
// when a restart forgot the known pairs, 45 of 170 and 195 of 340 typed right at once, and 17 of
// 30 and 47 of 60 retyped ones, the longest waiting 83 and 175 s.
TEST(LoginBrakes, SimulatedTypingMistakesBehindOneProxy) {
    for (const bool restart : {false, true})
    for (const int users : {200, 400}) {
        SCOPED_TRACE(restart ? "restarted between the days" : "running");
        auto brakes = std::make_unique<LoginThrottle>();
        const std::string proxy = "10.7.7.7";
        for (int i = 0; i < users; ++i) ASSERT_TRUE(Attempt(*brakes, QStringLiteral("user%1").arg(i), proxy, true, i * 0.1));
        if (restart) brakes = Restarted(*brakes, kDay / 2);
        LoginThrottle& t = *brakes;

        struct Ask {
            double at;
            int user;
            bool right;
            bool first;  // the user's first ask with this password
            bool operator>(const Ask& o) const { return at > o.at; }
        };
        std::priority_queue<Ask, std::vector<Ask>, std::greater<>> asks;
        std::mt19937 random{unsigned(users)};
        std::uniform_real_distribution<double> within(0, 1800), retype(5, 15);
        std::vector<double> typedRight(size_t(users), -1), in(size_t(users), -1);
        std::vector<bool> typoFirst(size_t(users), false);
        for (int i = 0; i < users; ++i) {
            const double at = kDay + within(random);
            typoFirst[size_t(i)] = i % 20 < 3;
            asks.push({at, i, !typoFirst[size_t(i)], true});
            if (typoFirst[size_t(i)]) asks.push({at + retype(random), i, true, true});
        }
        int rightFirst = 0, rightFirstChecked = 0, retyped = 0, retypedChecked = 0;
        double longest = 0;
        while (!asks.empty()) {
            const Ask a = asks.top();
            asks.pop();
            const QString name = QStringLiteral("user%1").arg(a.user);
            if (a.right && a.first) typedRight[size_t(a.user)] = a.at;
            const milliseconds wait = t.WaitBefore(name, proxy, At(a.at));
            const bool checkedNow = wait.count() == 0;
            if (a.right && a.first) {
                (typoFirst[size_t(a.user)] ? retyped : rightFirst) += 1;
                (typoFirst[size_t(a.user)] ? retypedChecked : rightFirstChecked) += checkedNow;
            }
            if (!checkedNow) {
                asks.push({a.at + RetryAfter(wait), a.user, a.right, false});
                continue;
            }
            if (!a.right) {
                t.Failed(name, proxy, At(a.at));
                continue;
            }
            t.Succeeded(name, proxy, At(a.at));
            in[size_t(a.user)] = a.at;
            longest = std::max(longest, a.at - typedRight[size_t(a.user)]);
        }
        std::printf("[ figures  ] %d users behind one proxy%s, %d typed wrong first: %d of %d right first checked at "
                    "once, %d of %d retyped ones; longest wait %.0f s\n",
                    users, restart ? " (server restarted)" : "", retyped, rightFirstChecked, rightFirst, retypedChecked, retyped, longest);
        EXPECT_EQ(rightFirstChecked, rightFirst) << users;
        EXPECT_EQ(retypedChecked, retyped) << users;
        EXPECT_EQ(retyped, users * 15 / 100);
        EXPECT_EQ(std::count(in.begin(), in.end(), -1.0), 0);
    }
}

// ---- the server ----

std::string LoginRequest(const char* method, const std::string& json) {
    return std::string("POST /datasnap/rest/TServerMethods1/") + method +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n"
           "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

// The status of one login sent from the given loopback address.
int LoginFrom(int port, const std::string& from, const char* method, const std::string& json) {
    const int fd = Connect(port, from);
    if (fd < 0) return 0;
    const bool sent = SendAll(fd, LoginRequest(method, json));
    const std::vector<int> statuses = sent ? Statuses(ReadToEnd(fd)) : std::vector<int>{};
    ::close(fd);
    return statuses.empty() ? 0 : statuses.back();
}

struct BrakesServer {
    BrakesServer() {
        store.AddUser(QStringLiteral("admin"), QStringLiteral("admin-pw-1"), 0);
        store.AddUser(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"));
        options.usePassword = true;
        options.allowAutologin = true;
        options.isFixedStatement = [](const QString&) { return true; };
        // Waits far longer than the test: what is slowed stays slowed however busy the machine.
        options.logins.firstWait = minutes(30);
        options.logins.maxWait = minutes(30);
    }
    MemoryStore store;
    server::ServerOptions options;
};

// Through the server: the administrator logged in from the office before; then its name is
// failed from other addresses, and other names are failed from the office, until both the
// name and the office are slowed. The administrator's right password from the office is
// checked at once; from a new address it waits.
TEST(LoginBrakes, TheServerChecksARightPasswordFromWhereItsNameLoggedInBefore) {
    BrakesServer s;
    InProcessServer server(s.store, s.options);
    ASSERT_GT(server.Port(), 0);
    const std::string office = "127.0.0.1";
    const std::string right = R"({"name":"admin","password":"admin-pw-1"})";
    ASSERT_EQ(LoginFrom(server.Port(), office, "Login", right), 200);
    for (int i = 2; i < 8; ++i)
        EXPECT_NE(LoginFrom(server.Port(), "127.0.0." + std::to_string(i), "Login", R"({"name":"admin","password":"guess"})"), 200);
    for (int i = 0; i < 12; ++i) {
        const std::string wrong = R"({"name":"user)" + std::to_string(i) + R"(","password":"guess"})";
        EXPECT_NE(LoginFrom(server.Port(), office, "Login", wrong), 200);
    }
    EXPECT_EQ(LoginFrom(server.Port(), "127.0.0.9", "Login", right), 429) << "the name is not slowed";
    EXPECT_EQ(LoginFrom(server.Port(), office, "Login", R"({"name":"nurse","password":"nurse-pw-22"})"), 429)
        << "the office is not slowed";
    EXPECT_EQ(LoginFrom(server.Port(), office, "Login", right), 200);
}

// A name that has used up its free failures is checked one attempt at a time: a crowd's wrong
// passwords sent together from addresses of their own get one check, and the failure it makes
// slows all the others. Before, every attempt that came while the first was being checked was
// checked too (as many as the workers: 128 of 300 in one burst), not the one the brake allows.
TEST(LoginBrakes, AttemptsSentTogetherAtASlowedNameGetOneCheck) {
    BrakesServer s;
    InProcessServer server(s.store, s.options);
    ASSERT_GT(server.Port(), 0);
    const std::string wrong = R"({"name":"admin","password":"guess"})";
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(LoginFrom(server.Port(), "127.0.1." + std::to_string(i), "Login", wrong), 401);
    constexpr int kCrowd = 24;
    std::vector<int> statuses(kCrowd, 0);
    std::vector<std::thread> crowd;
    for (int i = 0; i < kCrowd; ++i)
        crowd.emplace_back([&, i] { statuses[size_t(i)] = LoginFrom(server.Port(), "127.0.2." + std::to_string(i + 1), "Login", wrong); });
    for (auto& t : crowd) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 1) << "checked at once";
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), kCrowd - 1);
    // The right password from a new address waits as the failures say; another name is not held.
    EXPECT_EQ(LoginFrom(server.Port(), "127.0.3.1", "Login", R"({"name":"admin","password":"admin-pw-1"})"), 429);
    EXPECT_EQ(LoginFrom(server.Port(), "127.0.3.1", "Login", R"({"name":"nurse","password":"nurse-pw-22"})"), 200)
        << "another name is not held by it";
}

// Automatic logins of names the server does not know (workstations whose system user has no
// account: their login dialog opens next) guessed no password: they slow no other name at
// that address. Before, 30 of them kept every user of the address out.
TEST(LoginBrakes, AutomaticLoginsOfUnknownNamesSlowNoOtherName) {
    BrakesServer s;
    InProcessServer server(s.store, s.options);
    ASSERT_GT(server.Port(), 0);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(LoginFrom(server.Port(), "127.0.0.1", "AutoLogin", R"({"name":"ghost)" + std::to_string(i) + R"("})"), 401) << i;
    EXPECT_EQ(LoginFrom(server.Port(), "127.0.0.1", "Login", R"({"name":"nurse","password":"nurse-pw-22"})"), 200);
    EXPECT_EQ(LoginFrom(server.Port(), "127.0.0.1", "AutoLogin", R"({"name":"admin"})"), 200);
}

}  // namespace
}  // namespace scint::test
