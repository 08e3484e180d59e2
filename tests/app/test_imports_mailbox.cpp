// The mailbox scan (state machine with a fake directory and clock, and end to end against a
// temporary local catalogue), the auto-import switch, and the Maintenance imports of colour
// maps, protocols and mailbox datasets.
#include "app/importdialogs.h"
#include "app/mailbox.h"
#include "platform/messages.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/datasetimport.h"
#include "store/localbackend.h"
#include "store/palette.h"
#include "store/protocol.h"
#include "store/study.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace scint {
namespace {

using shelltest::DatasetFileBytes;
using shelltest::WriteAll;

// ---- the scan with a fake file system

class FakeDirectory : public MailboxDirectory {
public:
    // A key that is absent stands for a folder that cannot be listed, while a key with an empty
    // list is a folder that exists and holds nothing.
    QMap<QString, QList<MailboxFile>> dirs;
    // Paths in the order they were removed. A removal that failRemove turns down is not recorded,
    // so tests can compare the whole list to prove both what left and when.
    QStringList removed;
    bool failRemove = false;

    std::optional<QList<MailboxFile>> List(const QString& d) override {
        // The check must come before the lookup: operator[] of a non-const QMap inserts a missing
        // key, which would turn an unlistable folder into an empty one from then on.
        if (!dirs.contains(d)) return std::nullopt;
        return dirs[d];
    }
    bool Remove(const QString& path) override {
        if (failRemove) return false;
        // The path is a full one, so every folder is searched. The scanner lists the folder anew
        // at its next scan and then no longer finds the file.
        for (auto& files : dirs)
            files.removeIf([&](const MailboxFile& f) { return f.path == path; });
        removed << path;
        return true;
    }
    // Creates the folder on first use. Putting a path that is already there replaces its entry,
    // which is how a test shows a file that is still growing; the new entry goes to the end of the
    // listing.
    void Put(const QString& d, const QString& name, qint64 size, QDateTime modified, bool readOnly = false) {
        auto& files = dirs[d];
        const QString path = d + u'/' + name;
        files.removeIf([&](const MailboxFile& f) { return f.path == path; });
        files.append(MailboxFile{path, size, modified, readOnly, {}});
    }
};

// Takes every file except those in refuse and stores nothing. The hook in during runs inside
// Import, so a test can look at the scanner, or call it again, in the middle of a scan.
class FakeImporter : public MailboxImporter {
public:
    QStringList calls;
    QSet<QString> refuse;
    std::function<void()> during;
    bool Import(const QString& path, int kind, QString* note) override {
        // Kind and path go into one string, such as "9:/home-of-scint/inbox/x.dcm", so one
        // comparison checks the kind, the path and the order of the calls. It is recorded before
        // the hook runs, which lets a hook read calls.last() to learn which file is being
        // imported.
        calls << QStringLiteral("%1:%2").arg(kind).arg(path);
        if (during) during();
        if (refuse.contains(path)) {
            *note = QStringLiteral("refused ") + path;
            return false;
        }
        return true;
    }
};

// The fixed start of the fake clock. File ages are written relative to it: 60 seconds earlier
// counts as settled, 2 seconds earlier as just written.
const QDateTime kT0(QDate(2024, 3, 5), QTime(10, 0, 0));

class MailboxScanTest : public ::testing::Test {
protected:
    // The clock lambda reads now at each call, so a test moves time by assigning to it. The
    // scanner is given references to importer and fs, which therefore have to be declared before
    // it.
    MailboxScanTest() : scanner(importer, fs, [this] { return now; }) {
        scanner.SetMailboxes({MailboxEntry{QStringLiteral("/in"), 0, 0}});
        scanner.SetStatusSink([this](const QString& t) { notes << t; });
    }
    FakeDirectory fs;
    FakeImporter importer;
    QDateTime now = kT0;
    MailboxScanner scanner;
    QStringList notes;
};

// Traces three scans ten seconds apart. The first takes only old.dat; the second takes new.dat,
// whose size and time are as before, but not grow.dat, which went from 100 to 5000 bytes; the
// third takes grow.dat.
TEST_F(MailboxScanTest, FileIsTakenOnlyOnceItStoppedChanging) {
    fs.Put("/in", "old.dat", 1000, kT0.addSecs(-60));   // settled before the first scan
    fs.Put("/in", "new.dat", 1000, kT0.addSecs(-2));    // just written
    fs.Put("/in", "grow.dat", 100, kT0.addSecs(-2));
    EXPECT_EQ(scanner.Scan(), 1);
    EXPECT_EQ(fs.removed, QStringList{"/in/old.dat"});

    now = kT0.addSecs(10);
    fs.Put("/in", "grow.dat", 5000, kT0.addSecs(8));    // still being written
    EXPECT_EQ(scanner.Scan(), 1);
    EXPECT_EQ(fs.removed, (QStringList{"/in/old.dat", "/in/new.dat"}));

    now = kT0.addSecs(20);
    EXPECT_EQ(scanner.Scan(), 1);                        // unchanged since the last scan
    EXPECT_EQ(fs.removed.last(), QStringLiteral("/in/grow.dat"));
    // Three calls for three files: a file that is still changing is not offered to the importer at
    // all, rather than being offered and turned down.
    EXPECT_EQ(importer.calls.size(), 3);
}

// Each file is 60 seconds old, so age holds none of them back. What keeps them is the zero size,
// the read-only mark and the importer's refusal.
TEST_F(MailboxScanTest, EmptyReadOnlyAndRefusedFilesStay) {
    fs.Put("/in", "empty.dat", 0, kT0.addSecs(-60));
    fs.Put("/in", "ro.dat", 1000, kT0.addSecs(-60), true);
    fs.Put("/in", "bad.dat", 1000, kT0.addSecs(-60));
    importer.refuse << QStringLiteral("/in/bad.dat");
    for (int i = 0; i < 3; ++i) {
        now = kT0.addSecs(10 * i);
        EXPECT_EQ(scanner.Scan(), 0);
    }
    EXPECT_TRUE(fs.removed.isEmpty());
    // Only the refused file was tried, at every scan, and its note reached the status bar.
    EXPECT_EQ(importer.calls, QStringList(3, QStringLiteral("0:/in/bad.dat")));
    EXPECT_EQ(notes.count(QStringLiteral("refused /in/bad.dat")), 3);
}

TEST_F(MailboxScanTest, MailboxesWithoutDirectoryOrListingAreSkipped) {
    // Whether the variable was set is kept apart from its value, because qgetenv returns an empty
    // array for an unset variable as well and could not tell the two apart when restoring.
    const bool hadHome = qEnvironmentVariableIsSet("SCINT_HOME");
    const QByteArray oldHome = qgetenv("SCINT_HOME");
    qputenv("SCINT_HOME", "/home-of-scint");
    // Four cases in one scan: a mailbox without a folder, a folder that cannot be listed, a drive
    // other than c:, and a c:\scint path, which is looked up under SCINT_HOME as
    // /home-of-scint/inbox. The first two are passed over silently.
    scanner.SetMailboxes({MailboxEntry{QString(), 0, 0}, MailboxEntry{QStringLiteral("/gone"), 0, 0},
                          MailboxEntry{QStringLiteral("d:\\other"), 0, 0},
                          MailboxEntry{QStringLiteral("c:\\scint\\inbox"), 9, 0}});
    fs.Put("/home-of-scint/inbox", "x.dcm", 10, kT0.addSecs(-60));
    EXPECT_EQ(scanner.Scan(), 1);
    EXPECT_EQ(importer.calls, QStringList{"9:/home-of-scint/inbox/x.dcm"});
    EXPECT_EQ(notes.size(), 1);  // the refused drive
    // The checks above are EXPECTs, which carry on after a failure, so this line is reached either
    // way. An ASSERT that failed before it would leave the changed variable to later tests in the
    // process.
    if (hadHome) qputenv("SCINT_HOME", oldHome);
    else qunsetenv("SCINT_HOME");
}

TEST_F(MailboxScanTest, ScanIsNotReenteredFromANestedEventLoop) {
    fs.Put("/in", "a.dat", 1000, kT0.addSecs(-60));
    fs.Put("/in", "b.dat", 1000, kT0.addSecs(-60));
    int nested = -1;
    importer.during = [&] {
        // The guard makes the nested call happen once, during the import of a.dat. It has to
        // return 0 at once: if it ran, it would find both files still listed and the importer
        // would get more than two calls.
        if (nested < 0) nested = scanner.Scan();
    };
    EXPECT_EQ(scanner.Scan(), 2);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(importer.calls.size(), 2);
    // The mark that blocks a nested scan must be cleared at the end, or later scans would do
    // nothing.
    EXPECT_FALSE(scanner.Scanning());
}

TEST_F(MailboxScanTest, FileThatCannotBeRemovedIsSaidSo) {
    fs.Put("/in", "a.dat", 1000, kT0.addSecs(-60));
    fs.failRemove = true;
    // The importer accepted the file, yet the result is 0: Scan counts files that were taken in
    // and also left the mailbox.
    EXPECT_EQ(scanner.Scan(), 0);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes.first().contains(QStringLiteral("could not be removed")));
}

// A later file of the same scan that is taken in does not hide why an earlier one was refused:
// the scan ends with the reasons on the status bar, and the log has each once.
TEST_F(MailboxScanTest, RefusalsStayInSightAfterLaterFilesAndAreLoggedOnce) {
    // Collects the log separately from the status notes, because the two differ: the status
    // repeats a refusal at every scan, the log does not.
    QStringList logged;
    scanner.SetLogSink([&](const QString& t) { logged << t; });
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat"}) fs.Put("/in", name, 1000, kT0.addSecs(-60));
    importer.refuse << QStringLiteral("/in/b.dat");
    EXPECT_EQ(scanner.Scan(), 3);
    // c.dat and d.dat were taken in after b.dat was refused, so the reason can only be the last
    // note if the scan gives it again at its end.
    EXPECT_EQ(notes.last(), QStringLiteral("refused /in/b.dat"));
    // The log keeps the order in which the files were handled, with the refusal in its place
    // between the imports.
    EXPECT_EQ(logged, (QStringList{"/in/a.dat: imported", "refused /in/b.dat", "/in/c.dat: imported",
                                   "/in/d.dat: imported"}));

    // Tried again at the next scan: shown again, not logged again.
    notes.clear();
    now = kT0.addSecs(10);
    EXPECT_EQ(scanner.Scan(), 0);
    EXPECT_EQ(notes.last(), QStringLiteral("refused /in/b.dat"));
    EXPECT_EQ(logged.size(), 4);

    // Two refused files among good ones: both reasons, in one text.
    fs.Put("/in", "e.dat", 1000, kT0.addSecs(-60));
    // The listing is now b.dat, e.dat, f.dat, since b.dat was never removed. That gives the order
    // of the two reasons in the combined text below.
    fs.Put("/in", "f.dat", 1000, kT0.addSecs(-60));
    importer.refuse << QStringLiteral("/in/e.dat");
    now = kT0.addSecs(20);
    EXPECT_EQ(scanner.Scan(), 1);
    EXPECT_EQ(notes.last(), QStringLiteral("Mailbox scan, 2 problems: refused /in/b.dat; refused /in/e.dat"));
    // Skips the four lines logged earlier. b.dat was refused again in this scan but adds no line;
    // only the new outcomes of e.dat and f.dat do.
    EXPECT_EQ(logged.mid(4), (QStringList{"refused /in/e.dat", "/in/f.dat: imported"}));

    // A reason written on two lines is one line of the status bar and of the log.
    importer.refuse.clear();
    // b.dat and e.dat are still in the fake folder after their refusals. They are cleared out so
    // that the next scanner sees g.dat alone.
    fs.dirs.clear();
    fs.Put("/in", "g.dat", 1000, kT0.addSecs(-60));
    struct TwoLines : FakeImporter {
        bool Import(const QString& path, int, QString* note) override {
            *note = path + QStringLiteral(": Error loading file\ng.dat is not a dataset file");
            return false;
        }
    } twoLines;
    // A scanner is bound to its importer when it is constructed, so another importer needs another
    // scanner. It shares the fake folder and the clock but starts without any memory of refusals.
    MailboxScanner other(twoLines, fs, [this] { return now; });
    other.SetMailboxes({MailboxEntry{QStringLiteral("/in"), 0, 0}});
    QStringList otherNotes, otherLog;
    other.SetStatusSink([&](const QString& t) { otherNotes << t; });
    other.SetLogSink([&](const QString& t) { otherLog << t; });
    other.Scan();
    EXPECT_EQ(otherNotes.last(), QStringLiteral("/in/g.dat: Error loading file: g.dat is not a dataset file"));
    // Taking the last element as a list checks two things: the log has exactly one line, and that
    // line is the very text shown on the status bar, with the line break turned into ": ".
    EXPECT_EQ(otherLog, otherNotes.mid(otherNotes.size() - 1));
}

// An importer that holds the files of a scan for one publication at its end, as the DICOM one does.
class HoldingImporter : public FakeImporter {
public:
    QSet<QString> unstored;        // held, but their publication stores nothing
    QSet<QString> publishAtOnce;   // published with their own import (a batch grown too large)
    int publications = 0;
    bool Import(const QString& path, int kind, QString* note) override {
        // A refused file is never held. The base call also runs the during hook, so the hook sees
        // the state before this path is added.
        if (!FakeImporter::Import(path, kind, note)) return false;
        *note = path + QStringLiteral(": taken in");
        held_ << path;
        // Calls the private Publish, not PublishHeld, so no "publish" entry appears in calls. That
        // entry therefore shows a publication the scanner asked for.
        if (publishAtOnce.contains(path)) Publish();
        return true;
    }
    // A path counts as held until TakePublished has collected its outcome. A file published within
    // its own Import is already in done_ when Import returns, and looking at held_ alone would
    // make it pass for one that was never held.
    bool Holds(const QString& path) const override { return held_.contains(path) || done_.contains(path); }
    void PublishHeld() override {
        calls << QStringLiteral("publish");
        Publish();
    }
    // Hands over each outcome once, in import order, and forgets it. A path in unstored is
    // reported as not stored, together with the reason that the scanner passes on.
    QList<HeldImport> TakePublished() override {
        QList<HeldImport> out;
        for (const QString& p : std::as_const(done_))
            out.append(HeldImport{p, !unstored.contains(p), unstored.contains(p) ? p + QStringLiteral(": not stored") : QString(), {}});
        done_.clear();
        return out;
    }

private:
    void Publish() {
        ++publications;
        // Paths move from held_ to done_, so a later publication does not repeat files that an
        // earlier one has dealt with.
        done_ += held_;
        held_.clear();
    }
    QStringList held_, done_;
};

// Import returning true means only that the file was taken in. The file may leave the mailbox
// after TakePublished reports it as stored; otherwise a publication that stores nothing would lose
// the data.
TEST(MailboxHeldFiles, AHeldFileLeavesTheMailboxOnlyOnceItsPublicationStoredIt) {
    FakeDirectory fs;
    HoldingImporter importer;
    QDateTime now = kT0;
    MailboxScanner scanner(importer, fs, [&] { return now; });
    scanner.SetMailboxes({MailboxEntry{QStringLiteral("/in"), 9, 0}, MailboxEntry{QStringLiteral("/in2"), 9, 0}});
    QStringList logged, notes;
    scanner.SetLogSink([&](const QString& t) { logged << t; });
    scanner.SetStatusSink([&](const QString& t) { notes << t; });
    for (const char* name : {"a.dcm", "b.dcm", "c.dcm"}) fs.Put("/in", name, 1000, kT0.addSecs(-60));
    fs.Put("/in2", "d.dcm", 1000, kT0.addSecs(-60));
    importer.unstored << QStringLiteral("/in/b.dcm");
    // Nothing leaves the mailbox before the publication, which comes once, after every mailbox.
    importer.during = [&] { EXPECT_TRUE(fs.removed.isEmpty()); };
    // Four files were taken in, but b.dcm was not stored, so it is not counted and stays.
    EXPECT_EQ(scanner.Scan(), 3);
    EXPECT_EQ(importer.calls,
              (QStringList{"9:/in/a.dcm", "9:/in/b.dcm", "9:/in/c.dcm", "9:/in2/d.dcm", "publish"}));
    EXPECT_EQ(fs.removed, (QStringList{"/in/a.dcm", "/in/c.dcm", "/in2/d.dcm"}));
    // The log tells the outcome of the publication, not the importer's "taken in" note, and
    // follows the order of import across both mailboxes.
    EXPECT_EQ(logged, (QStringList{"/in/a.dcm: imported", "/in/b.dcm: not stored", "/in/c.dcm: imported",
                                   "/in2/d.dcm: imported"}));
    EXPECT_EQ(notes.last(), QStringLiteral("/in/b.dcm: not stored"));

    // Not stored is no refusal of the file: the next scan takes it again, unchanged as it is.
    importer.unstored.clear();
    importer.calls.clear();
    // The hook expected an empty removal list, which no longer holds now that three files have
    // left, so it has to go before the next scan.
    importer.during = nullptr;
    now = kT0.addSecs(10);
    EXPECT_EQ(scanner.Scan(), 1);
    EXPECT_EQ(importer.calls, (QStringList{"9:/in/b.dcm", "publish"}));
    EXPECT_EQ(fs.removed.last(), QStringLiteral("/in/b.dcm"));
    // The status bar tells what was taken in, not the publication that stored it.
    ASSERT_GE(notes.size(), 2);
    EXPECT_EQ(notes[notes.size() - 2], QStringLiteral("Storing the datasets of the imported files"));
    EXPECT_EQ(notes.last(), QStringLiteral("/in/b.dcm: taken in"));

    // A scan that holds nothing publishes nothing.
    importer.calls.clear();
    now = kT0.addSecs(20);
    EXPECT_EQ(scanner.Scan(), 0);
    // Not even "publish" is recorded, so PublishHeld is not called when no file was taken in.
    EXPECT_TRUE(importer.calls.isEmpty());

    // Files published during the scan (the importer's batch grew too large) go at once.
    fs.Put("/in", "e.dcm", 1000, kT0.addSecs(-60));
    fs.Put("/in", "f.dcm", 1000, kT0.addSecs(-60));
    // e.dcm is published inside its own Import, f.dcm by the scanner at the end. The hook below
    // checks, while f.dcm is being imported, that e.dcm has already been removed.
    importer.publishAtOnce << QStringLiteral("/in/e.dcm");
    importer.during = [&] {
        if (importer.calls.last() == QStringLiteral("9:/in/f.dcm")) { EXPECT_EQ(fs.removed.last(), QStringLiteral("/in/e.dcm")); }
    };
    now = kT0.addSecs(30);
    EXPECT_EQ(scanner.Scan(), 2);
    EXPECT_EQ(fs.removed.last(), QStringLiteral("/in/f.dcm"));
}

// A FIFO, a folder, a link and a socket in a mailbox are neither read nor removed, and the log
// says so once for each while it stays; one that comes again is told again.
TEST(MailboxEntries, EntriesThatAreNoFileAreLoggedOnceWhileTheyStay) {
    QTemporaryDir dir;
    const QString box = dir.path();
    ASSERT_TRUE(WriteAll(box + "/a.dat", QByteArray(1000, 'a')));
    // Real file system entries are used from here on, because the kind of an entry is determined
    // by LocalMailboxDirectory, which the fake folder cannot exercise.
    ASSERT_EQ(::mkfifo(QFile::encodeName(box + "/fifo").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(box + "/.hidden").constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(box + "/folder"));
    ASSERT_TRUE(QFile::link(box + "/a.dat", box + "/link"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(box + "/socket");
    // The path of the temporary folder can be long, and sun_path has a fixed size. The strict
    // comparison leaves room for the terminating zero, which is already there because addr was
    // zeroed.
    ASSERT_LT(size_t(sockPath.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    // Binding is what creates the socket entry in the folder. The descriptor is closed at the end
    // of the test, which does not remove the entry.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    LocalMailboxDirectory directory;
    const auto listed = directory.List(box);
    ASSERT_TRUE(listed);
    QStringList kinds;
    for (const MailboxFile& f : *listed) kinds << QFileInfo(f.path).fileName() + u'=' + f.other;
    // A plain file has an empty kind. The hidden FIFO is not listed, so it gets no log line
    // either, although the check further down shows that it is still there.
    EXPECT_EQ(kinds, (QStringList{"a.dat=", "fifo=FIFO", "folder=folder", "link=link", "socket=socket"}));

    FakeImporter importer;
    // The files have real modification times, so the clock runs ahead of the system time; a.dat
    // then counts as settled at the first scan.
    QDateTime now = QDateTime::currentDateTime().addSecs(60);
    MailboxScanner scanner(importer, directory, [&] { return now; });
    scanner.SetMailboxes({MailboxEntry{box, 0, 0}});
    QStringList logged;
    scanner.SetLogSink([&](const QString& t) { logged << t; });
    for (int i = 0; i < 3; ++i) {
        now = now.addSecs(10);
        scanner.Scan();
    }
    const QStringList expected = {box + "/fifo is a FIFO, not a file: left in the mailbox",
                                  box + "/folder is a folder, not a file: left in the mailbox",
                                  box + "/link is a link, not a file: left in the mailbox",
                                  box + "/socket is a socket, not a file: left in the mailbox"};
    // Three scans give five lines: one import and one notice for each of the four other entries,
    // not three of each.
    EXPECT_EQ(logged, QStringList{box + "/a.dat: imported"} + expected);
    EXPECT_EQ(importer.calls, QStringList{"0:" + box + "/a.dat"});
    for (const char* name : {"fifo", ".hidden", "folder", "link", "socket"}) {
        struct stat st;
        // lstat looks at the entry itself. The link points to a.dat, which the scan has removed,
        // so stat would follow it and fail although the link is still in place.
        EXPECT_EQ(::lstat(QFile::encodeName(box + u'/' + QLatin1String(name)).constData(), &st), 0) << name;
    }

    // Gone and back: told again.
    ASSERT_TRUE(QFile::remove(box + "/fifo"));
    now = now.addSecs(10);
    // This scan, run while the FIFO is away, is what lets the scanner forget it. Without it the
    // entry would seem never to have left and would not be logged again.
    scanner.Scan();
    ASSERT_EQ(::mkfifo(QFile::encodeName(box + "/fifo").constData(), 0600), 0);
    now = now.addSecs(10);
    scanner.Scan();
    // One import, four notices and the repeated one for the FIFO make six.
    EXPECT_EQ(logged.size(), 6);
    EXPECT_EQ(logged.last(), expected.first());
    ::close(sock);
}

TEST(ImportLogFile, LinesWithTheTimeForTheOwnerOnlyAndAnOlderLogPastTheLimit) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("import.log"));
    ImportLog log(path);
    // Reading a log that has not been written yet gives an empty text.
    EXPECT_TRUE(log.Text().isEmpty());
    ASSERT_TRUE(log.Append(QStringLiteral("a.dat: imported")));
    ASSERT_TRUE(log.Append(QStringLiteral("b.dat: Error loading file\nb.dat is not a dataset file")));
    const QStringList lines = log.Text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // Date, time and two spaces come before the text, as the checks of the line ends below also
    // expect.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  "));
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  a.dat: imported")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  b.dat: Error loading file: b.dat is not a dataset file")));
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // Full: the log becomes the older one and a new log begins.
    ASSERT_TRUE(WriteAll(path, QByteArray(int(kImportLogLimit) - 10, 'x') + '\n'));
    // The file is now the limit less 9 bytes: limit - 10 letters and a line end. The new line has
    // a 19-character time stamp, two spaces, 15 characters of text and a line end, 37 bytes in
    // all, so it would go past the limit.
    ASSERT_TRUE(log.Append(QStringLiteral("c.dat: imported")));
    // The full log is moved as it is, without the new line, hence the unchanged size.
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), kImportLogLimit - 9);
    // Text() joins the older log and the current one, older first, so the move does not hide
    // earlier lines from the reader.
    const QStringList after = log.Text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(after.size(), 2);
    EXPECT_TRUE(after[0].startsWith(QStringLiteral("xxxx")));
    EXPECT_TRUE(after[1].endsWith(QStringLiteral("  c.dat: imported")));

    EXPECT_FALSE(ImportLog(dir.filePath(QStringLiteral("no such dir/import.log"))).Append(QStringLiteral("x")));
}

TEST(MailboxKinds, DicomKindsUseTheImporterAndOtherKindsTakeNothing) {
    struct Case {
        int kind, flag, offset;
    };
    for (const Case c : {Case{9, 0, 136}, Case{15, 0, 128}, Case{11, 0, 0}, Case{12, 1, 344}, Case{13, 0, 0}}) {
        // Starting from -1 makes sure that an expected 0 was really written by the call.
        int flag = -1, offset = -1;
        ASSERT_TRUE(StoreMailboxImporter::DicomParameters(c.kind, &flag, &offset)) << c.kind;
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(offset, c.offset);
    }
    struct Dicom : DicomFileImporter {
        QList<std::tuple<QString, int, int>> calls;
        int result = 0;
        // Records what it was given and returns the result the test has set. Import treats 0 as
        // success and -1 as failure.
        int ImportDicomFile(const QString& p, int f, int o, QString*) override {
            calls.append({p, f, o});
            return result;
        }
    } dicom;
    DatasetImportContext ctx;
    StoreMailboxImporter withDicom(ctx, &dicom);
    QString note;
    EXPECT_TRUE(withDicom.Import("/in/x.dcm", 12, &note));
    dicom.result = -1;
    EXPECT_FALSE(withDicom.Import("/in/y.dcm", 9, &note));
    ASSERT_EQ(dicom.calls.size(), 2);
    // Kind 12 reaches the DICOM importer as flag 1 and offset 344, the pair listed for it in the
    // table above.
    EXPECT_EQ(dicom.calls[0], std::make_tuple(QStringLiteral("/in/x.dcm"), 1, 344));
    // These kinds return false without a note and without calling the DICOM importer, so their
    // files simply stay in the mailbox.
    for (int kind : {1, 4, 5, 6, 7, 8, -1}) {
        note.clear();
        EXPECT_FALSE(withDicom.Import("/in/z", kind, &note)) << kind;
        EXPECT_TRUE(note.isEmpty());
    }
    EXPECT_EQ(dicom.calls.size(), 2);

    // Until the DICOM importer is installed the file stays, with a note.
    StoreMailboxImporter without(ctx, nullptr);
    note.clear();
    EXPECT_FALSE(without.Import("/in/x.dcm", 9, &note));
    EXPECT_TRUE(note.contains(QStringLiteral("x.dcm")));
}

// ---- the timer and its switch

TEST(AutoImportTimer, OffDuringTheScanAndTheUsersSwitchIsKept) {
    // The settings are shared by the whole process, so the test starts from a known state and
    // resets them again at the end.
    ResetSettings();
    settings().autoimport = true;
    FakeDirectory fs;
    FakeImporter importer;
    MailboxScanner scanner(importer, fs, [] { return kT0; });
    scanner.SetMailboxes({MailboxEntry{QStringLiteral("/in"), 0, 0}});
    fs.Put("/in", "a.dat", 1000, kT0.addSecs(-60));
    AutoImport ai(scanner);
    ai.Start();
    EXPECT_TRUE(ai.ImportDatasetTimer().isActive());
    EXPECT_EQ(ai.ImportDatasetTimer().interval(), 10000);

    // Both start as true, so finding them false after the scan also proves that the hook ran.
    bool timerDuring = true, autoimportDuring = true;
    importer.during = [&] {
        timerDuring = ai.ImportDatasetTimer().isActive();
        autoimportDuring = settings().autoimport;
    };
    // CheckImport switches the timer and the setting off for the length of the scan and puts both
    // back afterwards, so a timer tick cannot start another scan meanwhile.
    ai.CheckImport();
    EXPECT_FALSE(timerDuring);
    EXPECT_FALSE(autoimportDuring);
    EXPECT_TRUE(ai.ImportDatasetTimer().isActive());
    EXPECT_TRUE(settings().autoimport);

    // The user switches auto-import off while a message of the scan is open.
    fs.Put("/in", "b.dat", 1000, kT0.addSecs(-60));
    QString text;
    // During the scan the setting reads false although the user has auto-import on. The switch has
    // to start from the user's choice: simply flipping the setting would turn it to true and
    // answer "on".
    importer.during = [&] { text = ai.AutoImportTimerOnOff(); };
    ai.CheckImport();
    EXPECT_EQ(text, QStringLiteral("Auto import timer off"));
    EXPECT_FALSE(ai.ImportDatasetTimer().isActive());
    // What CheckImport restores at the end of its scan must not overwrite the choice made
    // meanwhile.
    EXPECT_FALSE(settings().autoimport);
    EXPECT_FALSE(ai.Enabled());

    // And on again, outside a scan.
    importer.during = nullptr;
    EXPECT_EQ(ai.AutoImportTimerOnOff(), QStringLiteral("Auto import timer on"));
    EXPECT_TRUE(ai.ImportDatasetTimer().isActive());
    EXPECT_TRUE(settings().autoimport);
    ResetSettings();
}

// ---- end to end against a temporary local catalogue

// One empty catalogue database per run; each test works on its own copy.
QString TemplateDatabase() {
    // The folder is static so that the template lives as long as the test process; a local one
    // would be deleted on return, leaving later tests nothing to copy.
    static QTemporaryDir dir;
    static QString path;
    static std::once_flag once;
    std::call_once(once, [] {
        path = dir.filePath(QStringLiteral("template.fdb"));
        FirebirdConnection c;
        c.database = path;
        FirebirdDb db;
        // An empty path marks the failure. call_once does not try again, so each test's SetUp then
        // stops at its check of this path.
        if (!db.Open(c, true)) path.clear();
        // Closed before the path is handed out, because the tests copy the database as a plain
        // file.
        db.Close();
    });
    return path;
}

// Both lists are indexed by dataset type and must stay equally long and in step. The three empty
// names at 5 to 7 keep their places and pair with x5 to x7, so that GatedTomo stays at 8 with gto.
const QStringList kTypeNames = {"Static", "Dynamic", "Derived", "Gated", "Tomo", "", "", "", "GatedTomo",
                                "RGB", "ROI", "Profile", "Curve", "Report", "Study header"};
const QStringList kTypeExt = {"sta", "dyn", "der", "gat", "tom", "x5",  "x6",  "x7",
                              "gto", "rgb", "roi", "pro", "cur", "rep", "hdr"};

class ImportsCatalogueTest : public ::testing::Test {
protected:
    // Gives each test its own catalogue copy, counter file and data folder, then points the global
    // settings at them. The settings are reset first so that nothing set by another test carries
    // over.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ResetSettings();
        const QString tmpl = TemplateDatabase();
        ASSERT_FALSE(tmpl.isEmpty());
        FirebirdConnection c;
        c.database = dir.filePath(QStringLiteral("scint.fdb"));
        ASSERT_TRUE(QFile::copy(tmpl, c.database));
        QFile(c.database).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString counter = dir.filePath(QStringLiteral("scint.did"));
        ASSERT_TRUE(WriteAll(counter, "200001010000"));
        ASSERT_TRUE(backend.Open(c, counter, false)) << backend.LastError().toStdString();
        dataDir = dir.filePath(QStringLiteral("data"));
        QDir().mkpath(dataDir);
        settings().DataDir = dataDir;
        settings().DatasetTypes = kTypeNames;
        settings().DatasetExt = kTypeExt;
        settings().dateformat = 0;
        settings().PrivateIniFilename = dir.filePath(QStringLiteral("scint.ini"));
    }
    void TearDown() override { ResetSettings(); }

    QString Box(const QString& name) {
        const QString d = dir.filePath(name);
        QDir().mkpath(d);
        return d;
    }
    QStringList Files(const QString& d) { return QDir(d).entryList(QDir::Files, QDir::Name); }
    // Reads the names back through a new Dataset object, so the result is what the catalogue holds
    // and not what an importer remembers. The name is the first tab-separated field of a row, and
    // sorting makes comparisons independent of the row order.
    QStringList DatasetNames(const QString& studyId) {
        Dataset ds(backend);
        ds.SetDataDir(dataDir);
        ds.SetDatasetTypes(kTypeNames, kTypeExt);
        QStringList list, ids;
        ds.GetDatasetList(studyId, &list, &ids);
        QStringList names;
        for (const QString& r : list) names << r.section(u'\t', 0, 0);
        names.sort();
        return names;
    }

    // Declared before backend on purpose of lifetime: members are destroyed in reverse order, so
    // the backend goes before the folder holding its database is deleted.
    QTemporaryDir dir;
    LocalBackend backend;
    QString dataDir;
    MessageCapture messages;
};

TEST_F(ImportsCatalogueTest, MailboxScanImportsWhatItCanAndLeavesTheRest) {
    const QString in = Box("in"), ge = Box("ge");
    ASSERT_TRUE(WriteAll(in + "/1-valid.dat", DatasetFileBytes("P1", "ACC1", "Whole body")));
    ASSERT_TRUE(WriteAll(in + "/2-empty.dat", QByteArray()));
    QByteArray corrupt(2048, '\x7F');
    ASSERT_TRUE(WriteAll(in + "/3-corrupt.dat", corrupt));
    // Depends on 1-valid.dat being imported first: that file ties ACC1 to P1, which makes the same
    // accession number with P2 a conflict. The number prefixes give the files this order.
    ASSERT_TRUE(WriteAll(in + "/4-other-patient.dat", DatasetFileBytes("P2", "ACC1", "Spot")));
    ASSERT_TRUE(WriteAll(in + "/5-readonly.dat", DatasetFileBytes("P1", "ACC1", "RO")));
    QFile(in + "/5-readonly.dat").setPermissions(QFileDevice::ReadOwner);
    ASSERT_TRUE(WriteAll(ge + "/valid.dat", DatasetFileBytes("P1", "ACC1", "From GE box")));

    QStringList status;
    DatasetImportContext ctx = DefaultDatasetImportContext(backend);
    StoreMailboxImporter importer(ctx, nullptr);
    LocalMailboxDirectory fs;
    // The files were written "long ago": a scan takes them at first sight.
    MailboxScanner scanner(importer, fs, [] { return QDateTime::currentDateTime().addSecs(3600); });
    // The second mailbox has kind 1, which the importer does not take, so its file stays although
    // its content would be valid in the first one.
    scanner.SetMailboxes({MailboxEntry{in, 0, 0}, MailboxEntry{ge, 1, 0}});
    scanner.SetStatusSink([&](const QString& t) { status << t; });
    EXPECT_EQ(scanner.Scan(), 1);

    EXPECT_EQ(Files(in), (QStringList{"2-empty.dat", "3-corrupt.dat", "4-other-patient.dat", "5-readonly.dat"}));
    EXPECT_EQ(Files(ge), QStringList{"valid.dat"});
    EXPECT_EQ(DatasetNames("ACC1"), (QStringList{"Study header", "Whole body"}));
    // Problems of a scan go to the status text. A message box would stop an unattended workstation
    // until somebody answered it.
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(u'|').toStdString();
    EXPECT_TRUE(status.join(u'\n').contains(QStringLiteral("3-corrupt.dat")));
    EXPECT_TRUE(status.join(u'\n').contains(QStringLiteral("P2")));

    // The same file arriving again gives the same result.
    ASSERT_TRUE(WriteAll(in + "/1-valid.dat", DatasetFileBytes("P1", "ACC1", "Whole body")));
    EXPECT_EQ(scanner.Scan(), 1);
    EXPECT_FALSE(QFile::exists(in + "/1-valid.dat"));
    EXPECT_EQ(DatasetNames("ACC1"), (QStringList{"Study header", "Whole body"}));
    Study s(backend);
    // The repeated import adds neither a second dataset nor a second study.
    EXPECT_EQ(s.GetNbrStudies4(QString()), 1);
}

TEST_F(ImportsCatalogueTest, UnreadableMailboxFileStays) {
    const QString in = Box("in");
    DatasetImportContext ctx = DefaultDatasetImportContext(backend);
    StoreMailboxImporter importer(ctx, nullptr);
    QStringList status;
    // A listed file that cannot be opened (gone between listing and import; or, for users
    // that permissions bind, one without read permission).
    FakeDirectory fake;
    // The fake listing names a file that does not exist on disk, so the real importer fails when
    // it opens it.
    fake.Put(in, "vanished.dat", 4096, kT0.addSecs(-60));
    MailboxScanner scanner(importer, fake, [] { return kT0; });
    scanner.SetMailboxes({MailboxEntry{in, 0, 0}});
    scanner.SetStatusSink([&](const QString& t) { status << t; });
    EXPECT_EQ(scanner.Scan(), 0);
    EXPECT_TRUE(fake.removed.isEmpty());
    ASSERT_EQ(status.size(), 1);
    EXPECT_TRUE(status.first().contains(QStringLiteral("Error loading file")));
    EXPECT_TRUE(messages.Messages().isEmpty());

    // Root can read a file whatever its permission bits say, so this half would fail when run as
    // root and is left out there.
    if (::geteuid() != 0) {
        ASSERT_TRUE(WriteAll(in + "/x.dat", DatasetFileBytes("P1", "ACC1", "X")));
        QFile(in + "/x.dat").setPermissions(QFileDevice::WriteOwner);
        LocalMailboxDirectory fs;
        MailboxScanner real(importer, fs, [] { return QDateTime::currentDateTime().addSecs(3600); });
        real.SetMailboxes({MailboxEntry{in, 0, 0}});
        EXPECT_EQ(real.Scan(), 0);
        EXPECT_TRUE(QFile::exists(in + "/x.dat"));
    }
}

TEST_F(ImportsCatalogueTest, ColourMapsFromScintAndBinFiles) {
    const QString d = Box("maps");
    // The catalogue starts with its standard maps; the imports add to them.
    const int standard = Palette(backend).GetNbrPalettes();
    QByteArray table(768, '\0');
    // The values run from 0 to 255 three times, so a table stored with a shift or cut short would
    // not compare equal.
    for (int i = 0; i < 768; ++i) table[i] = char(i % 256);
    ASSERT_TRUE(WriteAll(d + "/hot.pal", QByteArray("Hot\r\n") + table));
    ASSERT_TRUE(WriteAll(d + "/short.pal", QByteArray("Short\r\n") + table.left(700)));
    ASSERT_TRUE(WriteAll(d + "/nocrlf.pal", QByteArray("NoLine") + table));

    FileImportResult r = ImportPaletteFiles(backend, {d + "/hot.pal", d + "/short.pal", d + "/nocrlf.pal", d + "/missing.pal"});
    EXPECT_EQ(r.imported, QStringList{"Hot"});
    EXPECT_EQ(r.refused.size(), 2);
    Palette p(backend);
    ASSERT_EQ(p.GetPalette("Hot"), 0);
    EXPECT_EQ(p.Content(), table);
    EXPECT_EQ(p.GetNbrPalettes(), standard + 1);

    // A Scint file of an existing name changes nothing.
    QByteArray other(768, '\x42');
    ASSERT_TRUE(WriteAll(d + "/hot2.pal", QByteArray("Hot\r\n") + other));
    r = ImportPaletteFiles(backend, {d + "/hot2.pal"});
    EXPECT_EQ(r.unchanged, QStringList{"Hot"});
    // Opened again so that the check reads the catalogue as it is after the import.
    p.Open();
    ASSERT_EQ(p.GetPalette("Hot"), 0);
    EXPECT_EQ(p.Content(), table);

    // A bin file is three planes and replaces a map of its name.
    QByteArray planes(768, '\0');
    for (int i = 0; i < 256; ++i) {
        planes[i] = char(i);
        planes[256 + i] = char(255 - i);
        planes[512 + i] = char(7);
    }
    ASSERT_TRUE(WriteAll(d + "/Hot.lut", planes));
    // One byte short of three planes of 256, which is enough for the file to be refused.
    ASSERT_TRUE(WriteAll(d + "/tiny.lut", planes.left(767)));
    r = ImportPaletteBinFiles(backend, {d + "/Hot.lut", d + "/tiny.lut"});
    EXPECT_EQ(r.imported, QStringList{"Hot"});
    EXPECT_EQ(r.refused.size(), 1);
    p.Open();
    ASSERT_EQ(p.GetPalette("Hot"), 0);
    const QByteArray got = p.Content();
    // The three planes are stored interleaved, with colour i at byte 3 * i. Colour 10 takes 10
    // from the first plane, 255 - 10 = 245 from the second and 7 from the third.
    EXPECT_EQ(uint8_t(got[3 * 10]), 10);
    EXPECT_EQ(uint8_t(got[3 * 10 + 1]), 245);
    EXPECT_EQ(uint8_t(got[3 * 10 + 2]), 7);
    // Still one more than the standard maps: the bin file replaced Hot instead of adding a second
    // map.
    EXPECT_EQ(p.GetNbrPalettes(), standard + 1);
}

TEST_F(ImportsCatalogueTest, ProtocolFilesAreStoredUnderTheirName) {
    const QString d = Box("prot");
    // The first line, after its semicolon, gives the name under which the protocol is stored. Both
    // texts have the same name, so the second import must replace the first.
    const QByteArray text1 = ";Renography MAG3\r\n1100;Curves\r\nRenogram\r\n-\r\n";
    const QByteArray text2 = ";Renography MAG3\r\n1602;Save report\r\n";
    ASSERT_TRUE(WriteAll(d + "/a.prt", text1));
    ASSERT_TRUE(WriteAll(d + "/b.prt", text2));
    ASSERT_TRUE(WriteAll(d + "/bad.prt", ";no line end"));
    QStringList shown;
    FileImportResult r = ImportProtocolFiles(backend, {d + "/a.prt", d + "/bad.prt"}, [&](const QString& t) { shown << t; });
    EXPECT_EQ(r.imported, QStringList{"Renography MAG3"});
    EXPECT_EQ(r.refused.size(), 1);
    // The callback is given the names of protocols that were stored; the refused file does not
    // reach it.
    EXPECT_EQ(shown, QStringList{"Renography MAG3"});
    Protocol p(backend);
    // The stored bytes are those of the whole file, including the name line and the CRLF line
    // ends.
    EXPECT_EQ(p.GetProtocolBytes("Renography MAG3"), text1);
    r = ImportProtocolFiles(backend, {d + "/b.prt"});
    p.Open();
    EXPECT_EQ(p.GetProtocolBytes("Renography MAG3"), text2);
    EXPECT_EQ(p.GetNbrProtocols(), 1);
}

TEST_F(ImportsCatalogueTest, ImportDatasetDialogListsChecksAndImports) {
    const QString box = Box("mb");
    ASSERT_TRUE(WriteAll(box + "/a.dat", DatasetFileBytes("P1", "ACC9", "Static A")));
    ASSERT_TRUE(WriteAll(box + "/b.dat", DatasetFileBytes("P1", "ACC9", "Static B")));
    // With 511 bytes this file is too short to be taken for a dataset. It is left out of the list
    // without a row, so row numbers count datasets, not files.
    ASSERT_TRUE(WriteAll(box + "/small.dat", QByteArray(511, 'x')));
    const QList<MailboxDatasetRow> rows = ListMailboxDatasets(box, 0);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].patientid, QStringLiteral("P1"));
    EXPECT_EQ(rows[0].studydate, QStringLiteral("2024-01-02"));
    EXPECT_EQ(rows[1].datasetname, QStringLiteral("Static B"));

    TImportDatasetDlg dlg(nullptr, backend);
    dlg.CreateList(box);
    ASSERT_EQ(dlg.ImportDatasetList->rowCount(), 2);
    dlg.SelectAll();
    EXPECT_EQ(dlg.ImportDatasetList->item(1, 0)->checkState(), Qt::Checked);
    // SelectAll works as a switch: with every row checked, a second call clears them all.
    dlg.SelectAll();
    EXPECT_EQ(dlg.ImportDatasetList->item(1, 0)->checkState(), Qt::Unchecked);
    dlg.ImportDatasetList->item(1, 0)->setCheckState(Qt::Checked);
    dlg.ImportDatasetDeleteCheck->setChecked(true);
    EXPECT_EQ(dlg.Ok(), 1);
    // The delete option applies to the imported row only; a.dat was listed but not checked, so it
    // stays.
    EXPECT_EQ(Files(box), (QStringList{"a.dat", "small.dat"}));
    EXPECT_EQ(DatasetNames("ACC9"), (QStringList{"Static B", "Study header"}));
}

}  // namespace
}  // namespace scint
