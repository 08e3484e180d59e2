// Which connection the server's front closes when its connections reach a bound, decided on
// the front's book alone: the department's address (which holds sessions) never makes room for
// a crowd of others, a connection the front has not read from yet is never closed, and slow
// connections of sessions give way like anonymous ones, the user holding most of them first.
#include "frontroom.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scint::test {
namespace {

using server::front::Clock;
using server::front::Connection;
using server::front::RoomBook;

constexpr const char* kDepartment = "10.0.0.1";  // where sessions were made
// The turn at which the book is asked; a Young row is accepted one turn earlier, at 99, and the
// others at turn 1.
constexpr uint64_t kTurn = 100;

struct Held {
    const char* name;
    const char* address;
    // Spare and Young have no session and differ in having been read from. Slow and Spare are both
    // in state Head, so only the owner given by Serve tells them apart.
    enum Kind { Spare, Young, Slow, Kept, Busy } kind;
    const char* session = "";  // Slow, Kept, Busy: its session's key
    const char* user = "";     // its session's user; empty: none
};

// The connections listed in order (the first waiting longest), each a second after the one before.
class Book {
public:
    // Each row goes through Join, then Serve if it has a session, then List, which comes last so
    // that heard, owner and state are already set when the connection is listed.
    explicit Book(const std::vector<Held>& held) : room_([](const std::string& a) { return a == kDepartment; }) {
        const Clock::time_point start{};
        int age = 0;
        for (const Held& h : held) {
            auto c = std::make_unique<Connection>();
            c->address = h.address;
            // Counting from a fixed start, the rows get 1 s, 2 s, 3 s and so on: no two tie, and
            // the result does not depend on the real time.
            c->since = start + std::chrono::seconds(++age);
            const bool young = h.kind == Held::Young;
            c->acceptedTurn = young ? kTurn - 1 : 1;
            room_.Join(*c);
            c->heard = !young;
            if (h.kind == Held::Slow || h.kind == Held::Kept || h.kind == Held::Busy) {
                room_.Serve(*c, &room_.OwnerOf(h.session, h.user));
                c->state = h.kind == Held::Kept ? Connection::State::Idle
                           : h.kind == Held::Slow ? Connection::State::Head
                                                  : Connection::State::Busy;
            } else {
                c->state = Connection::State::Head;
            }
            room_.List(*c);
            // Must come before the move below, which leaves c null.
            names_[c.get()] = h.name;
            held_.push_back(std::move(c));
        }
    }
    // Members are destroyed in reverse order, held_ before room_, so the connections leave the
    // book while both still exist.
    ~Book() {
        for (auto& c : held_) room_.Leave(*c);
    }

    // "" when none is to go.
    std::string Name(const Connection* c) const { return c ? names_.at(c) : std::string(); }
    std::string AtServer(const std::string& newcomer) {
        const bool holds = room_.HoldsSessions(newcomer);
        return Name(room_.InServer(kTurn, holds ? std::nullopt : std::optional(RoomBook::NewcomerRank(room_.Find(newcomer)))));
    }
    // The address must have a connection in the book, since the result of Find is dereferenced.
    std::string AtAddress(const std::string& address) { return Name(room_.InAddress(*room_.Find(address), kTurn)); }
    // Here except is the name of the connection to spare, and it must be one of the rows, since
    // the pointer found for it is dereferenced. The book is only asked: nothing is closed or
    // removed.
    std::string InSession(const std::string& key, const std::string& except) {
        const Connection* other = nullptr;
        for (const auto& [c, name] : names_)
            if (name == except) other = c;
        return Name(RoomBook::InOwner(room_.OwnerOf(key, ""), *other));
    }

private:
    RoomBook room_;
    // Held by pointer so that a connection keeps its address when the vector grows; names_ finds
    // the book's answers by that address.
    std::vector<std::unique_ptr<Connection>> held_;
    std::map<const Connection*, std::string> names_;
};

// The department: five workstations' idle connections.
std::vector<Held> Department() {
    std::vector<Held> d;
    // The name doubles as the session's key, giving five sessions of one user.
    for (const char* name : {"ws1", "ws2", "ws3", "ws4", "ws5"})
        d.push_back({name, kDepartment, Held::Kept, name, "nurse"});
    return d;
}

TEST(FrontRoom, AtTheServersBoundTheDepartmentNeverMakesRoomForOthers) {
    struct Case {
        const char* what;
        std::vector<Held> held;
        const char* newcomer;  // its address
        const char* goes;      // "" : the newcomer is refused
    };
    // The department's rows come first and so have waited longest: wherever another name is
    // expected, age alone did not decide.
    const auto with = [](std::vector<Held> more) {
        std::vector<Held> all = Department();
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"the address with most connections without a session goes, not the one with most connections",
         with({{"a1", "10.0.0.2", Held::Spare}, {"a2", "10.0.0.2", Held::Spare}, {"w", kDepartment, Held::Spare},
               {"b1", "10.0.0.3", Held::Spare}, {"a3", "10.0.0.2", Held::Spare}}),
         "10.0.0.4", "a1"},
        {"the department's new connection is not taken for a newcomer elsewhere either",
         with({{"w", kDepartment, Held::Spare}, {"b1", "10.0.0.3", Held::Spare}, {"b2", "10.0.0.3", Held::Spare}}),
         "10.0.0.4", "b1"},
        {"a connection the front has not read from yet is never closed",
         with({{"a1", "10.0.0.2", Held::Young}, {"a2", "10.0.0.2", Held::Young}, {"a3", "10.0.0.2", Held::Young},
               {"b1", "10.0.0.3", Held::Spare}}),
         kDepartment, "b1"},
        {"an address without sessions takes no room from one that holds as few",
         with({{"a1", "10.0.0.2", Held::Spare}, {"c1", "10.0.0.5", Held::Spare}}), "10.0.0.5", ""},
        {"nor any room from the department",
         with({{"w", kDepartment, Held::Spare}, {"s1", "10.0.0.6", Held::Slow, "t1", "nurse"}}), "10.0.0.7", ""},
        {"the department takes room from anyone without a session",
         with({{"a1", "10.0.0.2", Held::Spare}}), kDepartment, "a1"},
        {"once no one without a session is left: a slow connection of the user holding most of them",
         with({{"o1", "10.0.0.8", Held::Slow, "t8", "other"}, {"n1", "10.0.0.6", Held::Slow, "t6", "nurse"},
               {"n2", "10.0.0.6", Held::Slow, "t6", "nurse"}, {"n3", kDepartment, Held::Slow, "t7", "nurse"}}),
         kDepartment, "n1"},
        {"sessions without a user are each a user of their own",
         with({{"o1", "10.0.0.8", Held::Slow, "t8"}, {"o2", "10.0.0.8", Held::Slow, "t9"},
               {"m1", "10.0.0.9", Held::Slow, "t10"}, {"m2", "10.0.0.9", Held::Slow, "t10"}}),
         kDepartment, "m1"},
        {"the idle connection of a session last, the one idle longest", Department(), kDepartment, "ws1"},
        {"not while a connection without a session is only just come",
         with({{"y1", "10.0.0.2", Held::Young}}), kDepartment, ""},
        {"nor one whose request a worker runs", {{"busy", kDepartment, Held::Busy, "t1", "nurse"}}, kDepartment, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Book book(c.held);
        EXPECT_EQ(book.AtServer(c.newcomer), c.goes);
    }
}

TEST(FrontRoom, AtItsBoundAnAddressWithSessionsLosesItsOwnInTurn) {
    struct Case {
        const char* what;
        std::vector<Held> held;
        const char* goes;
    };
    // In the first case k and y are older than s1, but k has a session and y is unheard. In the
    // second, nurse's two slow connections belong to different sessions, t3 and t4, and still
    // count together against the older o.
    const Case cases[] = {
        {"its connection without a session waiting longest",
         {{"k", kDepartment, Held::Kept, "t1", "nurse"}, {"y", kDepartment, Held::Young}, {"s1", kDepartment, Held::Spare},
          {"s2", kDepartment, Held::Spare}},
         "s1"},
        {"then a slow one, of the user holding most",
         {{"k", kDepartment, Held::Kept, "t1", "nurse"}, {"o", kDepartment, Held::Slow, "t2", "other"},
          {"n1", kDepartment, Held::Slow, "t3", "nurse"}, {"n2", kDepartment, Held::Slow, "t4", "nurse"}},
         "n1"},
        {"then the one idle longest",
         {{"k1", kDepartment, Held::Kept, "t1", "nurse"}, {"k2", kDepartment, Held::Kept, "t2", "nurse"}}, "k1"},
        {"none while one without a session has only just come",
         {{"k1", kDepartment, Held::Kept, "t1", "nurse"}, {"y", kDepartment, Held::Young}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Book book(c.held);
        EXPECT_EQ(book.AtAddress(kDepartment), c.goes);
    }
}

// A session at its bound loses its own connection waiting longest, never the newcomer, nor
// one whose request a worker runs.
TEST(FrontRoom, AtItsBoundASessionLosesItsOwnConnectionWaitingLongest) {
    // Session t1 spans two addresses, and its rows have ages in the order busy, slow, idle, new;
    // other belongs to t2.
    Book book({{"busy", kDepartment, Held::Busy, "t1"},
               {"slow", "10.0.0.2", Held::Slow, "t1"},
               {"idle", kDepartment, Held::Kept, "t1"},
               {"other", kDepartment, Held::Kept, "t2"},
               {"new", kDepartment, Held::Kept, "t1"}});
    // The oldest of t1 is busy, which is passed over, so the next one goes even though it came
    // from another address.
    EXPECT_EQ(book.InSession("t1", "new"), "slow");
    // With slow now the one to spare, the choice moves on to idle, third in age, ahead of new.
    EXPECT_EQ(book.InSession("t1", "slow"), "idle");
}

}  // namespace
}  // namespace scint::test
