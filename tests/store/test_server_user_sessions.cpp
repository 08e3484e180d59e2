// One user's logged-in sessions are bounded, far above one account used at every workstation
// of a department: an insider logging in as fast as the pace allows keeps nobody else out.
// The store and the login throttle the server runs, on a clock of the test's own.
#include "loginthrottle.h"
#include "sessions.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace scint::test {
namespace {

using namespace std::chrono;

TEST(SessionStore, OneUsersSessionsAreBoundedAndOnlyItsOwnMakeRoom) {
    server::SessionLimits limits;
    limits.maxLoggedIn = 10;
    limits.perUser = 3;
    limits.evictAfter = seconds(300);
    server::SessionStore store(limits);
    const auto t0 = server::SessionStore::Clock::time_point{} + hours(1);
    const auto login = [&](const char* user, server::SessionStore::Clock::time_point at) {
        return store.Create(QString::fromLatin1(user), 1, QString(), true, "10.0.0.1", at);
    };
    const QString other = login("other", t0).token;
    QStringList own;
    for (int i = 0; i < 3; ++i) own << login("insider", t0 + seconds(1 + i)).token;
    ASSERT_FALSE(other.isEmpty() || own.contains(QString()));

    // At its bound, every session of it in use: refused, with when its oldest may end.
    const server::SessionStore::Created refused = login("insider", t0 + seconds(10));
    EXPECT_TRUE(refused.full);
    EXPECT_TRUE(refused.ofUser);
    EXPECT_TRUE(refused.token.isEmpty());
    EXPECT_EQ(refused.retryAfter, seconds(291));
    // Another user logs in meanwhile, and its session is not the one to go.
    const server::SessionStore::Created colleague = login("colleague", t0 + seconds(10));
    EXPECT_FALSE(colleague.token.isEmpty());
    EXPECT_FALSE(colleague.full);

    // Its first session used again; its second unused for 300 s: that one ends for the login,
    // not the other user's older one.
    ASSERT_TRUE(store.Find(own[0], t0 + seconds(200)));
    ASSERT_TRUE(store.Find(other, t0 + seconds(250)));
    const server::SessionStore::Created next = login("insider", t0 + seconds(302));
    EXPECT_FALSE(next.token.isEmpty());
    EXPECT_FALSE(store.Find(own[1], t0 + seconds(302)));
    for (const QString& live : {own[0], own[2], other, colleague.token, next.token})
        EXPECT_TRUE(store.Find(live, t0 + seconds(303)));
}

// Logins as the server makes them, on the real throttle and session store and a clock of the
// test's own: admitted by the address's pace, the session made, the pace given back when
// none was. A caller told to wait comes back then, with its slot.
class Logins {
public:
    using Clock = server::SessionStore::Clock;
    struct Caller {
        std::string address;
        std::string slot;
        Clock::time_point next{};
    };
    enum class Outcome { Wait, In, Refused };

    Outcome Login(Caller& c, const QString& user, Clock::time_point now, QString* token) {
        const server::LoginThrottle::Turn turn = throttle.Admit(c.address, c.slot, now);
        c.slot.clear();
        if (!turn.admitted) {
            c.slot = turn.slot;
            c.next = now + std::max<Clock::duration>(turn.wait, milliseconds(1));
            return Outcome::Wait;
        }
        throttle.Succeeded(user, c.address, now);
        const server::SessionStore::Created created = sessions.Create(user, 1, user, true, c.address, now);
        if (created.token.isEmpty()) {
            throttle.Refund(c.address, now);
            c.next = now + std::max(created.retryAfter, seconds(1));
            return Outcome::Refused;
        }
        *token = created.token;
        return Outcome::In;
    }

    // Sessions called every `every`, as their clients do.
    struct Calls {
        explicit Calls(Clock::duration e) : every(e) {}
        Clock::duration every;
        std::deque<std::pair<QString, Clock::time_point>> due;  // by when last called
        int ended = 0;  // sessions the store ended under their client
        void Add(const QString& token, Clock::time_point now) { due.emplace_back(token, now); }
        void Make(server::SessionStore& store, Clock::time_point now) {
            while (!due.empty() && due.front().second + every <= now) {
                const QString token = due.front().first;
                due.pop_front();
                if (store.Find(token, now)) due.emplace_back(token, now);
                else ++ended;
            }
        }
    };

    server::SessionStore sessions;
    server::LoginThrottle throttle;
};

// An insider logs in as fast as the pace of its addresses allows (each told to wait comes back
// then) and calls each of its sessions every 4 minutes, so that none of them may end for a
// login; other users, behind an address of their own, log in every 10 s for 30 minutes. With
// the server's own bounds, the insider holds its own bound of sessions and is refused beyond
// it; the others are never refused. Before, the insider filled the store (20 000 sessions) in
// 55 s from 10 addresses and in 618 s from one, and the others were refused "Too many sessions
// on the server" 174 and 118 times of 180.
TEST(SessionStore, OneAccountCannotFillTheStore) {
    for (const int addresses : {10, 1}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses of the insider");
        Logins logins;
        const auto t0 = Logins::Clock::time_point{} + hours(1);
        std::vector<Logins::Caller> insider;
        for (int a = 0; a < addresses; ++a) insider.push_back({"10.1.0." + std::to_string(a + 1), {}, t0});
        Logins::Caller others{"10.2.0.1", {}, t0};
        Logins::Calls insiderCalls(minutes(4)), otherCalls(minutes(1));
        int held = 0, refusedInsider = 0, othersIn = 0, othersRefused = 0, othersWaited = 0;
        const auto end = t0 + minutes(30);
        auto nextOther = t0;
        for (auto now = t0; now < end; now += milliseconds(100)) {
            for (Logins::Caller& c : insider) {
                while (now >= c.next) {
                    QString token;
                    const Logins::Outcome o = logins.Login(c, QStringLiteral("insider"), now, &token);
                    if (o == Logins::Outcome::In) {
                        insiderCalls.Add(token, now);
                        ++held;
                        continue;
                    }
                    if (o == Logins::Outcome::Refused) ++refusedInsider;
                    break;
                }
            }
            // A user refused logs in at the next 10 s as the others do (another user, or the same
            // one trying again); only a wait for the pace's turn would hold the next one back.
            while (now >= nextOther && now >= others.next) {
                QString token;
                const QString user = QStringLiteral("user%1").arg((othersIn + othersRefused) % 50);
                const Logins::Outcome o = logins.Login(others, user, now, &token);
                if (o == Logins::Outcome::Wait) {
                    ++othersWaited;
                    break;
                }
                if (o == Logins::Outcome::Refused) {
                    ++othersRefused;
                    others.next = now;
                } else {
                    otherCalls.Add(token, now);
                    ++othersIn;
                }
                nextOther += seconds(10);
            }
            insiderCalls.Make(logins.sessions, now);
            otherCalls.Make(logins.sessions, now);
        }
        EXPECT_EQ(othersRefused, 0) << "of " << othersIn + othersRefused;
        EXPECT_EQ(othersIn + othersRefused, 180);
        EXPECT_EQ(othersWaited, 0);
        EXPECT_EQ(otherCalls.ended, 0);
        EXPECT_EQ(insiderCalls.ended, 0) << "a live session of the insider's own ended";
        EXPECT_GT(refusedInsider, 0);
        EXPECT_LE(held, 1024) << "the insider's sessions";
        EXPECT_LE(logins.sessions.Size(), size_t(1024 + 180));
    }
}

}  // namespace
}  // namespace scint::test
