// The login throttle, on a clock of the test's own: logins of many workstations behind one
// address come in at the stated pace, each in its turn, whoever asks when; and failed
// passwords from any number of addresses are remembered in bounded memory at a constant cost
// each, never forgetting one that is being slowed.
#include "inprocess_server.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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

Clock::time_point At(double seconds) { return kT0 + duration_cast<Clock::duration>(duration<double>(seconds)); }

// What a workstation makes of a refusal: Retry-After is whole seconds, at least one.
seconds RetryAfter(milliseconds wait) { return seconds(std::max<int64_t>(1, (wait.count() + 999) / 1000)); }

struct Workstation {
    double arrives = 0;        // first ask, seconds after kT0
    double discardsAt = -1;    // its user gives up the wait and presses Ok again then (< 0: never)
    double in = -1;            // when it was let in
    int asks = 0;
    std::string slot;
};

// Every workstation asks at its arrival, and after each refusal comes back when told, with
// the slot it was given (unless its user started over, which asks anew without it). Runs
// until all are in or an hour has passed.
void Wait(LoginThrottle& t, std::vector<Workstation>& ws, const std::string& address) {
    using Event = std::pair<double, size_t>;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
    for (size_t i = 0; i < ws.size(); ++i) events.push({ws[i].arrives, i});
    while (!events.empty()) {
        const auto [now, i] = events.top();
        events.pop();
        Workstation& w = ws[i];
        if (now > 3600) break;
        if (w.discardsAt >= 0 && now >= w.discardsAt) {
            w.slot.clear();
            w.discardsAt = -1;
        }
        ++w.asks;
        const LoginThrottle::Turn turn = t.Admit(address, w.slot, At(now));
        if (turn.admitted) {
            w.in = now;
            continue;
        }
        w.slot = turn.slot;
        double next = now + double(RetryAfter(turn.wait).count());
        if (w.discardsAt >= 0 && w.discardsAt < next) next = w.discardsAt;
        events.push({next, i});
    }
}

std::vector<Workstation> ReleasedWithinASecond(int n, unsigned seed, double from = 0) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> within(0, 1);
    std::vector<Workstation> ws(static_cast<size_t>(n));
    for (Workstation& w : ws) w.arrives = from + within(random);
    return ws;
}

double LastIn(const std::vector<Workstation>& ws) {
    double last = 0;
    for (const Workstation& w : ws) last = std::max(last, w.in);
    return last;
}

int Out(const std::vector<Workstation>& ws) {
    return int(std::count_if(ws.begin(), ws.end(), [](const Workstation& w) { return w.in < 0; }));
}

// 1 000 workstations behind one proxy are released within a second, and wait as the
// workstation does: all are in by the time the pace allows, plus the rounding of Retry-After
// to whole seconds, and none is refused when it comes back as told. Before, asking before
// the address's time doubled the wait of the whole address, and it stayed at the ceiling.
TEST(LoginPace, AThousandWorkstationsBehindOneAddressAllGetInAtThePace) {
    const struct {
        int n;
        double burst, rate;
        unsigned seed;
    } cases[] = {{1000, 256, 32, 1}, {1000, 256, 32, 2}, {300, 10, 5, 3}, {50, 1, 1, 4}};
    for (const auto& c : cases) {
        server::ThrottleLimits limits;
        limits.loginBurst = c.burst;
        limits.loginsPerSecond = c.rate;
        LoginThrottle t(limits);
        std::vector<Workstation> ws = ReleasedWithinASecond(c.n, c.seed);
        Wait(t, ws, "10.1.1.1");
        ASSERT_EQ(Out(ws), 0) << c.n << " at " << c.rate;
        EXPECT_LE(LastIn(ws), (c.n - c.burst) / c.rate + 3) << c.n << " at " << c.rate;
        int mostAsks = 0;
        for (const Workstation& w : ws) mostAsks = std::max(mostAsks, w.asks);
        EXPECT_LE(mostAsks, 2) << "a workstation that came back when told was refused again";
        // The turns go in the order the workstations asked (within the rounding to seconds).
        std::vector<const Workstation*> order;
        for (const Workstation& w : ws) order.push_back(&w);
        std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->arrives < b->arrives; });
        for (size_t i = 1; i < order.size(); ++i)
            EXPECT_LE(order[i - 1]->in, order[i]->in + 1.0) << "one that asked later got in more than a second earlier";
    }
}

// Users who give up the wait and press Ok again (a new ask, without the slot) cost only
// themselves: everyone gets in, the ones who waited as told when told; and a second wave
// after the first has settled gets in at once.
TEST(LoginPace, UsersWhoStartOverAndALaterWaveAllGetIn) {
    server::ThrottleLimits limits;  // 256 at once, 32 a second
    LoginThrottle t(limits);
    std::vector<Workstation> ws = ReleasedWithinASecond(300 + 256, 7);
    std::mt19937 random(8);
    std::uniform_real_distribution<double> soon(1, 5);
    for (size_t i = 0; i < ws.size(); i += 3) ws[i].discardsAt = ws[i].arrives + soon(random);
    Wait(t, ws, "10.2.2.2");
    ASSERT_EQ(Out(ws), 0);
    int startedOver = 0;
    for (const Workstation& w : ws) startedOver += w.asks > 2;
    // Each new ask takes a turn at the end; turns given up lapse and come back.
    EXPECT_LE(LastIn(ws), (double(ws.size()) + startedOver - 256) / 32 + 3 + double(limits.slotGrace.count()));
    for (size_t i = 1; i < ws.size(); i += 3)
        EXPECT_LE(ws[i].asks, 2) << "a workstation that waited as told was refused again";

    std::vector<Workstation> second = ReleasedWithinASecond(30, 9, LastIn(ws) + 20);
    Wait(t, second, "10.2.2.2");
    ASSERT_EQ(Out(second), 0);
    for (const Workstation& w : second) EXPECT_EQ(w.asks, 1);
}

// The rules of a turn, one login a second after one at once.
TEST(LoginPace, AnEarlyAskKeepsItsTurnAndMovesNobodyElses) {
    server::ThrottleLimits limits;
    limits.loginBurst = 1;
    limits.loginsPerSecond = 1;
    limits.slotGrace = seconds(10);
    limits.turnsAhead = seconds(60);
    LoginThrottle t(limits);
    const std::string proxy = "10.0.0.1";
    ASSERT_TRUE(t.Admit(proxy, {}, At(0)).admitted);
    const LoginThrottle::Turn b = t.Admit(proxy, {}, At(0));
    const LoginThrottle::Turn c = t.Admit(proxy, {}, At(0));
    ASSERT_FALSE(b.admitted || c.admitted);
    EXPECT_EQ(b.wait, milliseconds(1000));
    EXPECT_EQ(c.wait, milliseconds(2000));
    ASSERT_FALSE(b.slot.empty() || c.slot.empty() || b.slot == c.slot);
    EXPECT_TRUE(t.Admit("10.0.0.2", {}, At(0)).admitted) << "another address is not held";

    // Early, with its slot, again and again: told the rest of the wait; nobody's turn moves.
    for (double at : {0.2, 0.4, 0.5}) {
        const LoginThrottle::Turn again = t.Admit(proxy, b.slot, At(at));
        EXPECT_FALSE(again.admitted);
        EXPECT_EQ(again.wait, milliseconds(int(std::lround((1 - at) * 1000))));
        EXPECT_EQ(again.slot, b.slot);
    }
    EXPECT_EQ(t.Admit(proxy, c.slot, At(0.6)).wait, milliseconds(1400));
    // Without a slot (or with one it was not given) a caller is a newcomer: the next turn.
    const struct {
        const char* why;
        std::string slot;
    } newcomers[] = {{"no slot", ""},
                     {"a slot altered", c.slot.substr(0, c.slot.size() - 1) + (c.slot.back() == '0' ? "1" : "0")},
                     {"a malformed slot", "x.y"}};
    int nth = 3;
    for (const auto& n : newcomers) {
        const LoginThrottle::Turn turn = t.Admit(proxy, n.slot, At(0.7));
        EXPECT_FALSE(turn.admitted) << n.why;
        EXPECT_EQ(turn.wait, milliseconds(nth++ * 1000 - 700)) << n.why;
    }
    // On time (or late), the slot gets in, once.
    EXPECT_TRUE(t.Admit(proxy, b.slot, At(1.0)).admitted);
    const LoginThrottle::Turn replay = t.Admit(proxy, b.slot, At(1.0));
    EXPECT_FALSE(replay.admitted) << "a slot let in twice";
    EXPECT_NE(replay.slot, b.slot);
    EXPECT_TRUE(t.Admit(proxy, c.slot, At(2.5)).admitted);
    EXPECT_FALSE(t.Admit("10.0.0.9", c.slot, At(2.5)).slot == c.slot) << "a slot is its address's own";
    // Failed passwords are another matter: nothing of this slows a name.
    EXPECT_EQ(t.WaitBefore(QStringLiteral("nurse"), proxy, At(2.5)).count(), 0);
}

// A turn nobody claims goes back a little after its time; a login let in that makes no
// session gives its turn back; a turn further ahead than the bound is not promised.
TEST(LoginPace, TurnsGoBackAndArePromisedABoundedTimeAhead) {
    server::ThrottleLimits limits;
    limits.loginBurst = 2;
    limits.loginsPerSecond = 0.5;  // one every 2 s
    limits.slotGrace = seconds(3);
    limits.turnsAhead = seconds(10);
    LoginThrottle t(limits);
    const std::string proxy = "10.0.0.1";
    ASSERT_TRUE(t.Admit(proxy, {}, At(0)).admitted);
    ASSERT_TRUE(t.Admit(proxy, {}, At(0)).admitted);
    t.Refund(proxy, At(0));  // that one's password was wrong
    EXPECT_TRUE(t.Admit(proxy, {}, At(0)).admitted);

    // Turns at 2, 4, 6, 8, 10 s; the next would be 12 s ahead: come back at 2 s to ask.
    std::vector<std::string> promised;
    for (int i = 1; i <= 5; ++i) {
        const LoginThrottle::Turn turn = t.Admit(proxy, {}, At(0));
        EXPECT_EQ(turn.wait, milliseconds(2000 * i));
        promised.push_back(turn.slot);
    }
    const LoginThrottle::Turn beyond = t.Admit(proxy, {}, At(0));
    EXPECT_FALSE(beyond.admitted);
    EXPECT_TRUE(beyond.slot.empty());
    EXPECT_EQ(beyond.wait, milliseconds(2000));
    EXPECT_EQ(t.Snapshot().turns, 5u);

    // Nobody comes for the turns at 2 and 4 s: 3 s after each it goes back to the address,
    // so a newcomer at 7.5 s is next after the turns still promised (at 8 s, not at 12 s).
    EXPECT_TRUE(t.Admit(proxy, promised[2], At(6.0)).admitted);
    const LoginThrottle::Turn newcomer = t.Admit(proxy, {}, At(7.5));
    EXPECT_FALSE(newcomer.admitted);
    EXPECT_EQ(newcomer.wait, milliseconds(500)) << "the turns nobody came for did not go back";
    EXPECT_TRUE(t.Admit(proxy, promised[3], At(8.0)).admitted);
    EXPECT_TRUE(t.Admit(proxy, promised[4], At(10.0)).admitted);
    EXPECT_FALSE(t.Admit(proxy, promised[0], At(10.0)).slot == promised[0]) << "a lapsed turn was kept";
}

// A million failed passwords, each from an address of its own, one every 100 us: the memory
// stays within the bound, each failure costs the same few records looked at, and an address
// (and a name) that is being slowed is not forgotten to make room for them. Before, every
// failure past the bound scanned every record, and addresses were kept until their failures
// were 15 minutes old.
TEST(LoginFailures, AMillionFailuresFromDistinctAddressesKeepTheMemoryBounded) {
    server::ThrottleLimits limits;
    limits.maxEntries = 2000;
    LoginThrottle t(limits);
    const QString guessed = QStringLiteral("admin");
    const std::string guesser = "10.66.66.66";
    for (int i = 0; i < 12; ++i) t.Failed(guessed, guesser, At(0));  // slowed: 1 s, then 2 s
    ASSERT_EQ(t.WaitBefore(QStringLiteral("x"), guesser, At(0)), milliseconds(2000));

    constexpr int kFailures = 1000000;
    char address[32];
    size_t most = 0;
    for (int i = 0; i < kFailures; ++i) {
        std::snprintf(address, sizeof address, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        t.Failed(QStringLiteral("user%1").arg(i % 5000), address, At(1 + i * 1e-4));
        if (i % 1000 == 0) most = std::max(most, t.Snapshot().addresses);
    }
    const LoginThrottle::Counts counts = t.Snapshot();
    EXPECT_LE(std::max(most, counts.addresses), limits.maxEntries);
    EXPECT_LE(counts.names, limits.maxEntries);
    EXPECT_LE(counts.visited, uint64_t(3 * kFailures)) << "what one failure costs grew with their number";

    // The guesser's next failure, 101 s on, is its 13th: it waits 4 s, not the first free ones.
    t.Failed(guessed, guesser, At(101.1));
    EXPECT_EQ(t.WaitBefore(QStringLiteral("y"), guesser, At(101.1)), milliseconds(4000));
    EXPECT_GT(t.WaitBefore(guessed, "10.200.0.1", At(101.1)).count(), 0) << "the guessed name was forgotten";
}

// When every record is one being slowed, a failure of a new address forgets none of them:
// the addresses without a record share one, and are slowed as one after its free failures.
TEST(LoginFailures, AtTheBoundNewAddressesShareOneRecordAndNoSlowedOneIsForgotten) {
    server::ThrottleLimits limits;
    limits.maxEntries = 4;
    limits.freePerAddress = 2;
    limits.freePerName = 100;
    limits.memory = seconds(600);
    LoginThrottle t(limits);
    const QString name = QStringLiteral("nurse");
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < 3; ++i) t.Failed(name, "10.0.0." + std::to_string(a), At(0));
    for (int a = 0; a < 4; ++a) ASSERT_EQ(t.WaitBefore(name, "10.0.0." + std::to_string(a), At(0)), milliseconds(1000));

    // Two new addresses fail: free, shared. A third: every address without a record waits.
    t.Failed(name, "10.0.1.1", At(2));
    t.Failed(name, "10.0.1.2", At(2));
    EXPECT_EQ(t.WaitBefore(name, "10.0.1.3", At(2)).count(), 0);
    t.Failed(name, "10.0.1.3", At(2));
    EXPECT_EQ(t.WaitBefore(name, "10.0.1.4", At(2)), milliseconds(1000));
    EXPECT_EQ(t.Snapshot().addresses, 4u);
    // The four slowed ones are still counted on: their next failure waits 2 s.
    for (int a = 0; a < 4; ++a) {
        t.Failed(name, "10.0.0." + std::to_string(a), At(3));
        EXPECT_EQ(t.WaitBefore(name, "10.0.0." + std::to_string(a), At(3)), milliseconds(2000)) << a;
    }
    // Once they are forgotten (600 s without a failure), new addresses get records again.
    t.Failed(name, "10.0.2.1", At(700));
    EXPECT_EQ(t.WaitBefore(name, "10.0.2.2", At(700)).count(), 0);
    EXPECT_EQ(t.Snapshot().addresses, 1u);
}

// ---- the server ----

// 60 workstations behind one address log in at once against a server that takes 5 at once
// and 20 a second: each is let in at the latest when it comes back as told, and all are in.
// (They log in by name alone, which spares the test 60 password hashes.)
TEST(ScintServerLogins, WorkstationsBehindOneAddressLogInAtThePaceEachInItsTurn) {
    MemoryStore store;
    store.AddUser(QStringLiteral("nurse"), QStringLiteral("nurse-pw-22"));
    server::ServerOptions options;
    options.usePassword = true;
    options.allowAutologin = true;
    options.isFixedStatement = [](const QString&) { return true; };
    options.logins.loginBurst = 5;
    options.logins.loginsPerSecond = 20;
    options.logins.slotGrace = minutes(5);  // a loaded test machine may come back late
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);

    constexpr int kClients = 60;
    std::atomic<int> in{0};
    std::vector<int> refusals(kClients, 0);
    std::vector<std::string> errors(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            auto client = server.NewClient();
            client->SetReplyObserver([&, i](int status, const QByteArray&) { refusals[size_t(i)] += status == 503; });
            if (client->AutoLogin(QStringLiteral("nurse"))) ++in;
            else errors[size_t(i)] = client->LastError().toStdString();
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(in.load(), kClients);
    for (int i = 0; i < kClients; ++i) {
        EXPECT_TRUE(errors[size_t(i)].empty()) << errors[size_t(i)];
        EXPECT_LE(refusals[size_t(i)], 1) << "workstation " << i << " was refused when it came back as told";
    }
    EXPECT_EQ(server.Server().Sessions().Size(), size_t(kClients));
}

}  // namespace
}  // namespace scint::test
