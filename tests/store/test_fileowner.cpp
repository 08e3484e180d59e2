// The writer a temporary file of the data folder names, and what this host can tell of it; the
// names of the clean-up's own files, which an earlier version's clean-up leaves alone.
#include "staging_fixture.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace scint::cattest {
namespace {

TEST(FileOwners, TokensNameHostBootProcessAndNamespace) {
    const FileOwner me = RealProcessOwner();
    EXPECT_EQ(me.pid, ::getpid());
    EXPECT_GT(me.start, 0);
    EXPECT_EQ(me.boot.size(), 32);
    const std::optional<FileOwner> back = FileOwner::FromToken(me.Token());
    ASSERT_TRUE(back.has_value()) << me.Token().toStdString();
    EXPECT_TRUE(*back == me);
    // Host names with what a file name cannot hold, or too long for one.
    EXPECT_EQ(HostToken("ws-1.radiology.example"), "ws-1.radiology.example");
    EXPECT_EQ(HostToken("ws_1 ~/x"), "ws_5F1_20_7E_2Fx");
    EXPECT_EQ(HostToken(QString(100, u'a')).size(), 33);
    EXPECT_NE(HostToken(QString(100, u'a')), HostToken(QString(101, u'a')));
    for (const char* bad : {"", "ws~b~1~2~3", "ws~0123456789abcdef0123456789abcdef~0~2~3",
                            "ws~0123456789abcdef0123456789abcdeg~1~2~3", "ws~0123456789abcdef0123456789abcdef~1~2",
                            "w/s~0123456789abcdef0123456789abcdef~1~2~3"})
        EXPECT_FALSE(FileOwner::FromToken(bad).has_value()) << bad;
}

// Whether a file's writer is provably gone, as this host tells it.
TEST(FileOwners, GoneOnlyWhenThisHostCanTell) {
    const FileOwner me = RealProcessOwner();
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    FileOwner running = me;
    running.pid = child;
    for (int i = 0; i < 1000 && (running.start = ProcessStartTicks(child)) < 0; ++i) ::usleep(1000);
    ASSERT_GE(running.start, 0);
    FileOwner reused = running;  // the number now taken by a later process
    reused.start = running.start + 1;
    FileOwner otherNamespace = running;
    otherNamespace.pidns = me.pidns + 1;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    struct Case {
        const char* what;
        FileOwner owner;
        qint64 modifiedMs;
        OwnerState state;
    };
    const Case cases[] = {
        {"this process", me, now, OwnerState::Running},
        {"a running process of this host", running, now, OwnerState::Running},
        {"the same number, started at another time", reused, now, OwnerState::Gone},
        {"another pid namespace", otherNamespace, now, OwnerState::Unknown},
        {"another host", OtherHost(), 0, OwnerState::OtherHost},
        {"an earlier boot, changed before this one", EarlierBoot(), 1000000000000LL, OwnerState::Gone},
        {"an earlier boot, changed since this one began", EarlierBoot(), now, OwnerState::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(StateOfOwner(c.owner, c.modifiedMs), c.state) << c.what;

    // A process that has ended: first a zombie, then gone for good.
    ::kill(child, SIGKILL);
    for (int i = 0; i < 5000 && ProcessStartTicks(child) >= 0; ++i) ::usleep(1000);
    EXPECT_EQ(StateOfOwner(running, now), OwnerState::Gone) << "a zombie";
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(StateOfOwner(running, now), OwnerState::Gone);

    // The test seam: this process names another host; the clean-up takes that host for its own.
    {
        OwnerScope faked(OtherHost());
        EXPECT_TRUE(ThisProcessOwner() == OtherHost());
        EXPECT_EQ(StateOfOwner(OtherHost(), now), OwnerState::Running);
        EXPECT_EQ(StateOfOwner(me, now), OwnerState::OtherHost);
    }
    EXPECT_TRUE(ThisProcessOwner() == me);
}

// The clean-up's own names, taken apart; an earlier version's clean-up, which matched its own two
// forms (and took any "ID.ext" for a dataset file), matches none of them, even for a host name with
// points and digits.
TEST(FileOwners, OwnNamesAreNoneOfTheEarlierVersionsForms) {
    FileOwner o = RealProcessOwner();
    o.host = HostToken("ws1.a1b2c3d4.local");
    const QString part = staging::PartPrefix("20240101A001.sta", o) + "Ab3dE9xQ" + staging::kPart;
    const QString set = staging::SetPrefix(o) + "Ab3dE9xQ" + staging::kSetLive;
    const QString journal = staging::JournalPrefix("20240101A001.sta", o) + "Ab3dE9xQ" + staging::kJournal;
    const QString probe = staging::ProbePrefix(o) + "Ab3dE9xQ" + staging::kProbe;
    struct Case {
        QString name;
        staging::Kind kind;
        QString fileName;
        QString suffix;
    };
    const Case cases[] = {{part, staging::Kind::Part, "20240101A001.sta", ".part"},
                          {set, staging::Kind::Set, "", ".set"},
                          {journal, staging::Kind::Journal, "20240101A001.sta", ".deleting"},
                          {probe, staging::Kind::Probe, "", ".probe"}};
    // The earlier version's patterns, as it wrote them.
    const QRegularExpression earlierPart(QStringLiteral("^\\.(.+)\\.[A-Za-z0-9]{8}\\.part$"));
    const QRegularExpression earlierSet(QStringLiteral("^\\.set-[A-Za-z0-9]{8}(\\.tmp|\\.set|\\.discard)$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const std::optional<staging::OwnName> n = staging::ParseName(c.name);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->kind, c.kind);
        EXPECT_EQ(n->fileName, c.fileName);
        EXPECT_EQ(n->suffix, c.suffix);
        ASSERT_TRUE(n->owner.has_value());
        EXPECT_TRUE(*n->owner == o);
        EXPECT_EQ(staging::NameWithOwner(*n, o), c.name);
        EXPECT_FALSE(earlierPart.match(c.name).hasMatch());
        EXPECT_FALSE(earlierSet.match(c.name).hasMatch());
        EXPECT_TRUE(c.name.startsWith(u'.'));  // never "ID.ext" to the earlier lost+found sweep
        EXPECT_FALSE(staging::IsEarlierVersionName(c.name));
    }
    // The earlier version's names are its own; a garbled owner is no owner.
    EXPECT_TRUE(staging::IsEarlierVersionName(".20240101A001.sta.Ab3dE9xQ.part"));
    EXPECT_TRUE(staging::IsEarlierVersionName(".set-Ab3dE9xQ.set"));
    EXPECT_FALSE(staging::ParseName(".20240101A001.sta.Ab3dE9xQ.part").has_value());
    const std::optional<staging::OwnName> garbled = staging::ParseName(".20240101A001.sta~x~y~z~w~v~Ab3dE9xQ.part");
    ASSERT_TRUE(garbled.has_value());
    EXPECT_FALSE(garbled->owner.has_value());
}

}  // namespace
}  // namespace scint::cattest
