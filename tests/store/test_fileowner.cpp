// The writer a temporary file of the data folder names, and what this host can tell of it; the
// names of the clean-up's own files, which an earlier version's clean-up leaves alone.
#include "staging_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace scint::cattest {
namespace {

// A process of this host that runs until the test ends it, named as a file it made would name it.
FileOwner RunningChild(pid_t* child) {
    *child = ::fork();
    if (*child == 0) {
        ::pause();
        ::_exit(0);
    }
    FileOwner o = RealProcessOwner();
    o.pid = *child;
    for (int i = 0; i < 1000 && (o.start = ProcessStartTicks(*child)) < 0; ++i) ::usleep(1000);
    return o;
}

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
                            "w/s~0123456789abcdef0123456789abcdef~1~2~3", "ws@~0123456789abcdef0123456789abcdef~1~2~3",
                            "ws@0123~0123456789abcdef0123456789abcdef~1~2~3",
                            "ws@0123456789abcdef0123456789abcdef@0123456789abcdef0123456789abcdef~unknown~1~2~3",
                            "ws@0123456789ABCDEF0123456789ABCDEF~unknown~1~2~3", "ws~~1~2~3", "ws~Unknown~1~2~3"})
        EXPECT_FALSE(FileOwner::FromToken(bad).has_value()) << bad;
}

// The token names the machine id beside the host name; an id that is not known is written as
// such, never as a value that another host could have too; an earlier version's token (the host
// name alone) is read, with its machine id not known.
TEST(FileOwners, TokensNameTheMachineIdAndReadEarlierOnes) {
    const FileOwner me = RealProcessOwner();
    EXPECT_EQ(me.machine, IdOfFile("/etc/machine-id").isEmpty() ? IdOfFile("/var/lib/dbus/machine-id")
                                                                   : IdOfFile("/etc/machine-id"));
    if (!me.machine.isEmpty()) {
        EXPECT_TRUE(me.Token().startsWith(me.host + u'@' + me.machine + u'~')) << me.Token().toStdString();
    }
    EXPECT_EQ(me.boot, IdOfFile("/proc/sys/kernel/random/boot_id"));

    const QString machine = "00112233445566778899aabbccddeeff", boot = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* token;
        const char* machine;  // as read; "" not known
        const char* boot;
    };
    const Case cases[] = {
        {"ws-1~0123456789abcdef0123456789abcdef~42~7~4026531836", "", "0123456789abcdef0123456789abcdef"},
        {"ws-1~00000000000000000000000000000000~42~7~4026531836", "", ""},  // an earlier version's unread boot id
        {"ws-1@00112233445566778899aabbccddeeff~0123456789abcdef0123456789abcdef~42~7~4026531836",
         "00112233445566778899aabbccddeeff", "0123456789abcdef0123456789abcdef"},
        {"ws-1@00112233445566778899aabbccddeeff~unknown~42~7~4026531836", "00112233445566778899aabbccddeeff", ""},
        {"ws-1~unknown~42~7~4026531836", "", ""},
        {"ws-1@00000000000000000000000000000000~unknown~42~7~4026531836", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        const std::optional<FileOwner> o = FileOwner::FromToken(c.token);
        ASSERT_TRUE(o.has_value());
        EXPECT_EQ(o->host, "ws-1");
        EXPECT_EQ(o->machine, c.machine);
        EXPECT_EQ(o->boot, c.boot);
        EXPECT_EQ(o->pid, 42);
        EXPECT_EQ(o->start, 7);
        EXPECT_EQ(o->pidns, 4026531836LL);
    }
    // Written as read, an unknown id as "unknown" or left out, never as zeros.
    FileOwner o;
    o.host = "ws-1";
    o.pid = 42;
    o.start = 7;
    o.pidns = 9;
    EXPECT_EQ(o.Token(), "ws-1~unknown~42~7~9");
    o.machine = machine;
    o.boot = boot;
    EXPECT_EQ(o.Token(), "ws-1@" + machine + "~" + boot + "~42~7~9");
    EXPECT_TRUE(*FileOwner::FromToken(o.Token()) == o);
    // A host name token never holds the separator of the machine id.
    EXPECT_EQ(HostToken("ws@1"), "ws_401");
}

// The ids as their files hold them: a file that cannot be read or holds no id gives none.
TEST(FileOwners, IdsThatCannotBeReadAreNotKnown) {
    QTemporaryDir dir;
    const auto file = [&](const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    EXPECT_EQ(IdOfFile(file("machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n")), "3d1219c7c4c5404aaa1f6d2a48adfda4");
    EXPECT_EQ(IdOfFile(file("boot_id", "26E7C780-1E48-481B-9367-A8485DAF62C7\n")), "26e7c7801e48481b9367a8485daf62c7");
    EXPECT_EQ(IdOfFile(file("uninitialized", "uninitialized\n")), "");  // systemd's first boot
    EXPECT_EQ(IdOfFile(file("zeros", "00000000000000000000000000000000\n")), "");
    EXPECT_EQ(IdOfFile(file("empty", "")), "");
    EXPECT_EQ(IdOfFile(file("short", "3d1219c7c4c5404aaa1f6d2a48adfd\n")), "");
    EXPECT_EQ(IdOfFile(file("two", "3d1219c7c4c5404aaa1f6d2a48adfda4\n3d1219c7c4c5404aaa1f6d2a48adfda4\n")), "");
    EXPECT_EQ(IdOfFile(dir.filePath("missing")), "");
    EXPECT_EQ(IdOfFile(dir.path()), "");
}

// Two workstations of one host name (a cloned image) are told apart by their machine ids; where
// a machine id is not known (an earlier version's token, an id that cannot be read), only the
// same boot proves the same host, and ids that cannot be read never make two hosts one.
TEST(FileOwners, OneHostNameTwoMachines) {
    const QString machineA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", machineB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    FileOwner me = RealProcessOwner();
    me.machine = machineA;
    const QString otherBoot = me.boot == "0123456789abcdef0123456789abcdef" ? "fedcba9876543210fedcba9876543210"
                                                                             : "0123456789abcdef0123456789abcdef";
    // A process of this boot that has ended, and one that runs.
    FileOwner gone = GoneProcess();
    gone.machine = machineA;
    pid_t child = 0;
    FileOwner running = RunningChild(&child);
    running.machine = machineA;
    ASSERT_GE(running.start, 0);

    const auto with = [](FileOwner o, const QString& machine, const QString& boot) {
        o.machine = machine;
        o.boot = boot;
        return o;
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch(), longAgo = 1000000000000LL;
    struct Case {
        const char* what;
        FileOwner me, owner;
        qint64 modifiedMs;
        OwnerState state;
    };
    const FileOwner meNoMachine = with(me, "", me.boot), meNothing = with(me, "", "");
    const Case cases[] = {
        {"another machine of this host name, an earlier boot", me, with(gone, machineB, otherBoot), longAgo, OwnerState::OtherHost},
        {"another machine of this host name, its process running", me, with(running, machineB, me.boot), now, OwnerState::OtherHost},
        {"another machine of this host name, this very pid", me, with(me, machineB, me.boot), now, OwnerState::OtherHost},
        {"this machine, an earlier boot", me, with(gone, machineA, otherBoot), longAgo, OwnerState::Gone},
        {"this machine, a process gone", me, gone, now, OwnerState::Gone},
        {"this machine, a process running", me, running, now, OwnerState::Running},
        {"this machine, a boot it could not read", me, with(gone, machineA, ""), longAgo, OwnerState::Unknown},
        // An earlier version's token: this host's only within this boot.
        {"an earlier token, this boot, a process gone", me, with(gone, "", me.boot), now, OwnerState::Gone},
        {"an earlier token, this boot, a process running", me, with(running, "", me.boot), now, OwnerState::Running},
        {"an earlier token, an earlier boot", me, with(gone, "", otherBoot), longAgo, OwnerState::OtherHost},
        {"an earlier token, a boot it could not read", me, with(gone, "", ""), longAgo, OwnerState::OtherHost},
        // This process could not read its machine id.
        {"no machine id here, this boot", meNoMachine, with(gone, machineB, me.boot), now, OwnerState::Gone},
        {"no machine id here, an earlier boot", meNoMachine, with(gone, machineA, otherBoot), longAgo, OwnerState::OtherHost},
        // Nor its boot id: nothing is this host's but this process.
        {"no ids here nor there", meNothing, with(gone, "", ""), longAgo, OwnerState::OtherHost},
        {"no ids here, this machine id there", meNothing, with(gone, machineA, ""), longAgo, OwnerState::OtherHost},
        {"no ids here, this process", meNothing, meNothing, now, OwnerState::Running},
    };
    for (const Case& c : cases) {
        OwnerScope scope(c.me);
        EXPECT_EQ(StateOfOwner(c.owner, c.modifiedMs), c.state) << c.what;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// Whether a file's writer is provably gone, as this host tells it.
TEST(FileOwners, GoneOnlyWhenThisHostCanTell) {
    const FileOwner me = RealProcessOwner();
    pid_t child = 0;
    const FileOwner running = RunningChild(&child);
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

// The entry of a dataset A staged by this process, as a set file records it.
staging::SetEntry EntryOfA() {
    staging::SetEntry e;
    e.part = staging::PartPrefix("20240101A001.sta", RealProcessOwner()) + "Ab3dE9xQ" + staging::kPart;
    e.fileName = e.oldFileName = QStringLiteral("20240101A001.sta");
    e.id = QStringLiteral("20240101A001");
    e.studyId = QStringLiteral("S1");
    e.name = e.oldName = QStringLiteral("A");
    e.time = QDateTime(QDate(2024, 1, 1), QTime(9, 0, 0, 5));
    e.staged = {true, true, 552, 77, 1700000000000000000LL};
    e.mark = QStringLiteral("5f0c8e2a9d4b47c1a3e6b2d9f8017c4e");
    return e;
}

// A set file names the catalogue its rows go to on the line after its first, a text as every
// field is (percent-encoded); the set files of the version before (no such line) read as they did,
// naming none. A set file cut short while it was written names its catalogue once that line is whole.
TEST(SetFiles, NameTheirCatalogueOnTheLineAfterTheFirst) {
    staging::SetEntry e = EntryOfA();
    e.isNew = true;
    const QByteArray before = staging::SetText({e});
    const QByteArray magic = "SCINT staged set 4\n";
    ASSERT_TRUE(before.startsWith(magic) && before.endsWith("\nend\n")) << before.toStdString();
    const QByteArray entryLine = before.mid(magic.size(), before.size() - magic.size() - 4);
    const QByteArray named = magic + "catalogue\tward%203%09b%0Ac\n" + entryLine + "end\n";
    const QString catalogue = QStringLiteral("ward 3\tb\nc");
    EXPECT_EQ(staging::SetText({e}, catalogue), named);
    for (const auto& [text, expected] : {std::pair{named, catalogue}, std::pair{before, QString()}}) {
        QList<staging::SetEntry> entries;
        QString read = QStringLiteral("(unset)");
        ASSERT_TRUE(staging::ParseSetText(text, &entries, &read)) << text.toStdString();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].part, e.part);
        EXPECT_EQ(entries[0].time, e.time);
        EXPECT_EQ(read, expected);
        EXPECT_EQ(staging::CatalogueNamedBy(text), expected);
        EXPECT_EQ(staging::PartsNamedBy(text), QStringList{e.part});
        EXPECT_FALSE(staging::IsEarlierSetText(text));
    }
    const qsizetype secondLine = named.indexOf('\n', magic.size()) + 1;
    EXPECT_EQ(staging::CatalogueNamedBy(named.left(secondLine)), catalogue);
    EXPECT_EQ(staging::CatalogueNamedBy(named.left(secondLine - 2)), QString());
    EXPECT_EQ(staging::CatalogueNamedBy("SCINT staged set 2\ncatalogue\tx\n"), QString());
    // The time-marked sets of the version before named their catalogue on the same line.
    EXPECT_EQ(staging::CatalogueNamedBy("SCINT staged set 3\ncatalogue\tward%203\n"), QStringLiteral("ward 3"));
    // A catalogue line anywhere else is no entry.
    QList<staging::SetEntry> entries;
    EXPECT_FALSE(staging::ParseSetText(magic + entryLine + "catalogue\tx\nend\n", &entries));
}

// An entry whose staged file could be told from the file it replaces by its content alone (a
// folder that keeps no time set) carries the file's SHA-256 as one field more at the end of its
// line: the staged file's name stays its second field. A set file that cannot be read whole says
// why; one of an earlier version, or one whole, has nothing to say.
TEST(SetFiles, CarryAStagedFilesHashAtTheEndOfItsEntryAndSayWhyTheyCannotBeRead) {
    staging::SetEntry e = EntryOfA();
    e.oldTime = e.time;
    e.replaced = {true, true, 552, 78, 1700000000000000000LL};
    const QByteArray plain = staging::SetText({e});
    // sha256("abc"), as sha256sum prints it.
    const QByteArray hash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("abc"));
    test::WriteFileBytes(file, "abc");
    EXPECT_EQ(staging::StagedHash(file), hash);
    e.stagedHash = hash;
    const QByteArray hashed = staging::SetText({e});
    EXPECT_EQ(hashed, plain.left(plain.size() - 5) + '\t' + hash + "\nend\n");
    QList<staging::SetEntry> entries;
    ASSERT_TRUE(staging::ParseSetText(hashed, &entries));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].stagedHash, hash);
    EXPECT_EQ(entries[0].part, e.part);
    EXPECT_EQ(staging::PartsNamedBy(hashed), QStringList{e.part});
    entries.clear();
    ASSERT_TRUE(staging::ParseSetText(plain, &entries));
    EXPECT_TRUE(entries[0].stagedHash.isEmpty());
    for (const QByteArray& bad : {QByteArray("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), hash.left(63),
                                  QByteArray("x")}) {
        entries.clear();
        EXPECT_FALSE(staging::ParseSetText(plain.left(plain.size() - 5) + '\t' + bad + "\nend\n", &entries)) << bad.toStdString();
    }
    const struct {
        QByteArray text;
        int error;
        QString fault;
    } cases[] = {
        {hashed, 0, QString()},
        {plain, 0, QString()},
        {"SCINT staged set 2\nold\tx\n", 0, QString()},  // an earlier version's: its own clean-up's
        {plain, EIO, QStringLiteral("cannot be read (Input/output error)")},
        {QByteArray(), 0, QStringLiteral("is empty")},
        {plain.left(plain.size() / 2), 0, QStringLiteral("is cut short")},
        {plain.left(plain.size() - 1), 0, QStringLiteral("is cut short")},
        {QByteArray("SCINT staged set 4"), 0, QStringLiteral("is cut short")},  // within its first line
        {QByteArray("SCINT staged set "), 0, QStringLiteral("is cut short")},
        {QByteArray(64, '\0'), 0, QStringLiteral("is cut short")},
        {"SCINT staged set 4\nold\tx\nend\n", 0, QStringLiteral("is damaged")},
    };
    for (const auto& c : cases) EXPECT_EQ(staging::SetFault(c.text, c.error), c.fault) << c.text.toStdString();
}

// A set file of a save of many datasets is read whole, past the mebibyte a read of the clean-up
// once stopped at (it then read as one cut short, and its save waited for good); a file larger
// than any set says so.
TEST(SetFiles, OfManyDatasetsAreReadWholeAndOneTooLargeSaysSo) {
    QTemporaryDir dir;
    const QList<staging::SetEntry> many(8000, EntryOfA());
    const QByteArray text = staging::SetText(many);
    ASSERT_GT(text.size(), 2 << 20);
    const QString path = dir.filePath(QStringLiteral("many.set"));
    test::WriteFileBytes(path, text);
    int error = -1;
    const QByteArray read = staging::ReadFoundFile(path, &error);
    EXPECT_EQ(error, 0);
    QList<staging::SetEntry> entries;
    EXPECT_TRUE(staging::ParseSetText(read, &entries));
    EXPECT_EQ(entries.size(), many.size());
    EXPECT_EQ(staging::SetFault(read, error), QString());

    ASSERT_TRUE(QFile::resize(path, staging::kMostFoundFileBytes + 1));
    EXPECT_TRUE(staging::ReadFoundFile(path, &error).isEmpty());
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(staging::SetFault({}, error), QStringLiteral("cannot be read (File too large)"));
}

}  // namespace
}  // namespace scint::cattest
