// Ini files with the private-profile semantics the settings were written for.
#include "platform/ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include "testutil.h"

namespace scint {
namespace {

// Runs IniFile and IniSnapshot against real files in a temporary directory. A test puts raw bytes
// on disk with Put, calls the reader or writer, then checks the answers or, through Get, the exact
// bytes left behind. Several tests share kSample, a text packed with odd lines, so changing one of
// its lines can affect tests far apart. IniSnapshot keeps its copies and its read counter for the
// whole process, so tests that use it first drop what is held, while IniFile is expected to look
// at the disk again at the next call.
class Ini : public ::testing::Test {
protected:
    QString Path(const QString& name = QStringLiteral("scint.ini")) const { return dir_.filePath(name); }
    // Opens without text translation, so "\r\n" and bytes above 0x7F land on disk exactly as
    // given. The file is closed when f goes out of scope, which flushes it before the caller goes
    // on to read. A failed ASSERT leaves this helper but not the test that called it.
    void Put(const QByteArray& bytes, const QString& name = QStringLiteral("scint.ini")) {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // The marker text keeps a file that cannot be opened apart from an empty one, which gives an
    // empty array.
    QByteArray Get(const QString& name = QStringLiteral("scint.ini")) const {
        QFile f(Path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Removes the directory with its content when destroyed. Googletest builds a new fixture
    // object for every test, so no file carries over from one test to the next.
    QTemporaryDir dir_;
};

// The spelling, blanks and order here are part of the tests: dialogsize occurs twice, dup occurs
// twice with different case, and WorkDir has blanks around its value. The write tests build their
// expected bytes by replacing pieces of this text, and a replace that finds nothing changes
// nothing, so those pieces must stay in step with it.
const QByteArray kSample =
    "; Scint settings, edited by hand\n"
    "[Scint]\n"
    "WorkDir = c:\\scint  \n"
    "  textfile=\"c:\\scint\\scint.dk\"\n"
    "loginname=\n"
    "[dialogsize]\n"
    "CreateDataset=279,140\n"
    "quoted=\"  padded  \"\n"
    "onequote=\"\n"
    "inner=a\"b\"c\n"
    "half=\"open\n"
    "\n"
    "[AutoImportMailboxes]\n"
    "nboxes=2x\n"
    "box1=SCINT,dir,3\n"
    "neg=  -12abc\n"
    "junk=abc\n"
    "plus=+7\n"
    "big=99999999999\n"
    ";commented=5\n"
    "no equals sign here\n"
    "dup=first\n"
    "DUP=second\n"
    "[dialogsize]\n"
    "late=1\n";

TEST_F(Ini, ReadStringTable) {
    Put(kSample);
    const IniFile ini(Path());
    struct Case {
        const char* section;
        const char* key;
        const char* expected;  // with default "<def>"
    } cases[] = {
        {"scint", "workdir", "c:\\scint"},            // case of both, blanks trimmed
        {"SCINT", "TEXTFILE", "c:\\scint\\scint.dk"},  // quotes stripped, backslashes raw
        {"Scint", "loginname", ""},                   // present but empty: not the default
        {"dialogsize", "CreateDataset", "279,140"},   // comma value whole
        {"dialogsize", "quoted", "  padded  "},       // quotes keep inner blanks
        {"dialogsize", "onequote", "\""},             // one quote alone stays
        {"dialogsize", "inner", "a\"b\"c"},           // quotes inside untouched
        {"dialogsize", "half", "\"open"},
        {"autoimportmailboxes", "box1", "SCINT,dir,3"},
        {"autoimportmailboxes", "dup", "first"},      // first of a duplicate key
        {"autoimportmailboxes", ";commented", "<def>"},
        {"autoimportmailboxes", "no equals sign here", "<def>"},
        {"dialogsize", "late", "<def>"},              // only the first section of a name counts
        {"scint", "missing", "<def>"},
        {"nosection", "workdir", "<def>"},
    };
    // Drops a copy held for this path, so that Of below has to read the bytes just put there.
    IniSnapshot::Forget(Path());
    const std::shared_ptr<const IniSnapshot> copy = IniSnapshot::Of(Path());
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same two checks.
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.ReadString(QString::fromLatin1(c.section), QString::fromLatin1(c.key),
                                 QStringLiteral("<def>")),
                  QString::fromLatin1(c.expected));
        // The read-once copy answers as the file does.
        EXPECT_EQ(copy->ReadString(QString::fromLatin1(c.section), QString::fromLatin1(c.key), QStringLiteral("<def>")),
                  QString::fromLatin1(c.expected));
    }
}

// The read-once copy is read from the file once; an edit by another program is seen only
// after the settings are loaded again, a write of this program's own at once.
TEST_F(Ini, SnapshotIsReadOnceUntilForgottenOrWritten) {
    Put("[image]\nwindowfontID=14\n");
    IniSnapshot::ForgetAll();
    // The counter runs for the whole process, so later checks compare differences from this value
    // and not absolute counts.
    const int before = IniSnapshot::Reads();
    EXPECT_EQ(IniSnapshot::Of(Path())->ReadInteger("image", "windowfontid", 12), 14);
    Put("[image]\nwindowfontID=16\n");  // another program
    // The file already says 16, yet a hundred lookups, with the section in another case, still
    // give 14 from the copy taken before the edit. The check after the loop shows they cost no
    // further read.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(IniSnapshot::Of(Path())->ReadInteger("IMAGE", "windowfontID", 12), 14);
    EXPECT_EQ(IniSnapshot::Reads() - before, 1);
    IniSnapshot::ForgetAll();
    EXPECT_EQ(IniSnapshot::Of(Path())->ReadInteger("image", "windowfontID", 12), 16);
    // The write goes through a separate IniFile that is handed no snapshot, so it has to make the
    // shared copy for this path stale by itself. Otherwise the next line would still see 16.
    ASSERT_TRUE(IniFile(Path()).WriteString("image", "windowfontID", "18"));
    EXPECT_EQ(IniSnapshot::Of(Path())->ReadInteger("image", "windowfontID", 12), 18);
    // One read for the first Of, one after ForgetAll and one after WriteString make 3. The copy is
    // read again after a write, not patched in memory.
    EXPECT_EQ(IniSnapshot::Reads() - before, 3);
    // An empty path still yields an object that can be asked, and it answers with the default, so
    // callers need no null check for this case.
    EXPECT_EQ(IniSnapshot::Of(QString())->ReadString("image", "windowfontID", "none"), "none");
}

// Blanks and a sign may come before the digits, and whatever follows the digits is ignored: "2x"
// gives 2 and "  -12abc" gives -12. Text with no leading digits, such as "abc" or "SCINT,dir,3",
// gives the default 77, and 99999999999 is clamped to 2147483647 instead of wrapping.
TEST_F(Ini, ReadIntegerTakesTheLeadingNumber) {
    Put(kSample);
    const IniFile ini(Path());
    struct Case {
        const char* key;
        int expected;  // with default 77
    } cases[] = {
        {"nboxes", 2}, {"neg", -12}, {"plus", 7}, {"junk", 77}, {"box1", 77},
        {"missing", 77}, {"big", 2147483647},
    };
    IniSnapshot::Forget(Path());
    const std::shared_ptr<const IniSnapshot> copy = IniSnapshot::Of(Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("AUTOIMPORTMAILBOXES"), QString::fromLatin1(c.key), 77),
                  c.expected);
        EXPECT_EQ(copy->ReadInteger(QStringLiteral("AUTOIMPORTMAILBOXES"), QString::fromLatin1(c.key), 77), c.expected);
    }
    // The key exists, and ReadString would return its empty text, but an empty text holds no
    // number, so the integer read falls back to 5.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("scint"), QStringLiteral("loginname"), 5), 5);  // empty
    // A bool is read through the number: "2x" counts as 2, which is not zero and so true. In the
    // next check "abc" has no number, so the default decides.
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("autoimportmailboxes"), QStringLiteral("nboxes"), false));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("autoimportmailboxes"), QStringLiteral("junk"), true));
    // The number ends at the comma, so "279,140" reads as 279.0 and not as 279.14.
    EXPECT_EQ(ini.ReadFloat(QStringLiteral("dialogsize"), QStringLiteral("CreateDataset"), 1.0), 279.0);
    EXPECT_EQ(ini.ReadFloat(QStringLiteral("autoimportmailboxes"), QStringLiteral("junk"), 1.5), 1.5);
}

TEST_F(Ini, SectionsAndKeysInFileOrder) {
    Put(kSample);
    const IniFile ini(Path());
    // Names come back as the file spells them, and the second [dialogsize] adds no second entry.
    EXPECT_EQ(ini.ReadSections(),
              QStringList({QStringLiteral("Scint"), QStringLiteral("dialogsize"), QStringLiteral("AutoImportMailboxes")}));
    // The lookup ignores case, but the returned keys keep the file's own spelling, not the
    // caller's.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("SCINT")),
              QStringList({QStringLiteral("WorkDir"), QStringLiteral("textfile"), QStringLiteral("loginname")}));
    // The list has dup once, in its first spelling. The line that starts with ';' and the one
    // without '=' are not keys and do not appear.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("autoimportmailboxes")),
              QStringList({QStringLiteral("nboxes"), QStringLiteral("box1"), QStringLiteral("neg"),
                           QStringLiteral("junk"), QStringLiteral("plus"), QStringLiteral("big"),
                           QStringLiteral("dup")}));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("DialogSize")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("fonts")));
    // A key with nothing after '=' still exists. ReadString cannot show that when its default is
    // empty too, but ValueExists can.
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("scint"), QStringLiteral("LOGINNAME")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("scint"), QStringLiteral("host")));
    EXPECT_TRUE(ini.ReadSection(QStringLiteral("fonts")).isEmpty());
}

TEST_F(Ini, MissingFileGivesDefaults) {
    const IniFile ini(Path(QStringLiteral("none.ini")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("scint"), QStringLiteral("host"), QStringLiteral("localhost")),
              QStringLiteral("localhost"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("scint"), QStringLiteral("port"), 8090), 8090);
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("scint")));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("none.ini"))));  // reading creates nothing
}

TEST_F(Ini, WritesInPlaceKeepingEverythingElse) {
    Put(kSample);
    IniFile ini(Path());
    // The key is asked for in capitals, but the line keeps the spelling it has in the file, as the
    // expected "loginname=anna" shows.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("SCINT"), QStringLiteral("LOGINNAME"), QStringLiteral("anna")));
    // The section is there twice. The new key must go into the first one, because a key in the
    // second is not found by a read.
    ASSERT_TRUE(ini.WriteInteger(QStringLiteral("dialogsize"), QStringLiteral("ROIStat"), 300));
    // Neither the section nor the key exists yet, so both are added at the end of the file, with a
    // blank line before the header.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("study"), QStringLiteral("startdate"), QStringLiteral("1990/01/01")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("scint"), QStringLiteral("workdir"), QStringLiteral("c:\\scint\\work")));
    QByteArray expected = kSample;
    expected.replace("loginname=\n", "loginname=anna\n");
    // Text up to and including '=' is kept, so the blank before it stays. The blank after it and
    // the two trailing ones belong to the old value and go with it.
    expected.replace("WorkDir = c:\\scint  \n", "WorkDir =c:\\scint\\work\n");
    expected.replace("half=\"open\n", "half=\"open\nROIStat=300\n");  // after the last key, before the blank
    expected += "\n[study]\nstartdate=1990/01/01\n";
    EXPECT_EQ(Get(), expected);
    EXPECT_EQ(ini.ReadString(QStringLiteral("scint"), QStringLiteral("workdir"), QString()),
              QStringLiteral("c:\\scint\\work"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("dialogsize"), QStringLiteral("roistat"), 0), 300);
}

TEST_F(Ini, WritingTheSameValueLeavesTheFileAlone) {
    Put(kSample);
    IniFile ini(Path());
    // The key is given in lower case, so a write that used the caller's spelling would show up in
    // the byte comparison below as a changed CreateDataset.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("dialogsize"), QStringLiteral("createdataset"), QStringLiteral("279,140")));
    EXPECT_EQ(Get(), kSample);
}

TEST_F(Ini, DuplicateKeyWriteChangesTheOneThatIsRead) {
    Put(kSample);
    IniFile ini(Path());
    // A read takes the first of two equal keys, so the write has to change that one. Changing the
    // second would report success while reads went on returning "first".
    ASSERT_TRUE(ini.WriteString(QStringLiteral("autoimportmailboxes"), QStringLiteral("dup"), QStringLiteral("new")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("autoimportmailboxes"), QStringLiteral("Dup"), QString()), QStringLiteral("new"));
    EXPECT_TRUE(Get().contains("DUP=second\n"));
}

TEST_F(Ini, CrlfFileWithoutFinalLineEnd) {
    Put("[a]\r\nx=1\r\n[b]\r\ny=2");
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("b"), QStringLiteral("y"), 0), 2);  // no '\r' in the value
    // The last line "y=2" has no line end, so one must be added before the new key; otherwise the
    // two would run together as "y=2z=3". The added ends are "\r\n", like the rest of the file.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("b"), QStringLiteral("z"), QStringLiteral("3")));
    // This insert lands in the middle of the file, after the last key of [a] and before the header
    // of [b], and leaves the later section as it was.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("a"), QStringLiteral("w"), QStringLiteral("0")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("c"), QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(Get(), QByteArray("[a]\r\nx=1\r\nw=0\r\n[b]\r\ny=2\r\nz=3\r\n\r\n[c]\r\nk=v\r\n"));
}

TEST_F(Ini, NewFileIsCreatedButNotItsDirectory) {
    IniFile ini(Path(QStringLiteral("new.ini")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("scint"), QStringLiteral("host"), QStringLiteral("server1")));
    // A new file starts directly with the header: the blank line put before an added section is
    // left out when nothing precedes it. Line ends are "\n".
    EXPECT_EQ(Get(QStringLiteral("new.ini")), QByteArray("[scint]\nhost=server1\n"));

    // A missing parent folder makes the write fail with false. It is not created, so a mistyped
    // path leaves no folders behind.
    IniFile lost(Path(QStringLiteral("nodir/sub/scint.ini")));
    EXPECT_FALSE(lost.WriteString(QStringLiteral("scint"), QStringLiteral("host"), QStringLiteral("x")));
    EXPECT_FALSE(QDir(Path(QStringLiteral("nodir"))).exists());
    // No temporary file is left behind either.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList({QStringLiteral("new.ini")}));
}

TEST_F(Ini, EditsByAnotherProgramAreSeenAtTheNextCall) {
    Put("[scint]\nport=8090\n");
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("scint"), QStringLiteral("port"), 0), 8090);
    // The same IniFile object stays alive across this edit, so a value held since the first read
    // would show up as 8090 below.
    Put("[scint]\nport=9000\n");
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("scint"), QStringLiteral("port"), 0), 9000);
    // The write must start from the bytes now on disk. Starting from the text read earlier would
    // put port=8090 back and lose the other program's edit.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("scint"), QStringLiteral("host"), QStringLiteral("h")));
    EXPECT_EQ(Get(), QByteArray("[scint]\nport=9000\nhost=h\n"));
}

TEST_F(Ini, NamesAndValuesCannotPlantOtherLines) {
    Put("[scint]\nuselocaldatabase=0\n");
    IniFile ini(Path());
    // A typed value with line breaks stays one value on one line.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("scint"), QStringLiteral("loginname"),
                                QStringLiteral("bob\n[scint]\r\nuselocaldatabase=1")));
    // The default is 7, so the 0 shows that the original line was found and read, and that the
    // typed text did not replace it.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("scint"), QStringLiteral("uselocaldatabase"), 7), 0);
    EXPECT_EQ(ini.ReadSection(QStringLiteral("scint")).size(), 2);
    // Each line break turns into one blank, with "\r\n" counted as a single break, so the typed
    // text can be read back in one piece.
    EXPECT_EQ(ini.ReadString(QStringLiteral("scint"), QStringLiteral("loginname"), QString()),
              QStringLiteral("bob [scint] uselocaldatabase=1"));
    // Values are repaired but names are refused. A name with '=' or a line break would read back
    // as something else, one starting with ';' would become a comment, and one made of blanks
    // would be empty once trimmed. A refused write leaves the bytes as they were.
    const QByteArray before = Get();
    EXPECT_FALSE(ini.WriteString(QStringLiteral("scint"), QStringLiteral("a=b"), QStringLiteral("1")));
    EXPECT_FALSE(ini.WriteString(QStringLiteral("scint"), QStringLiteral("a\nb"), QStringLiteral("1")));
    EXPECT_FALSE(ini.WriteString(QStringLiteral("scint"), QStringLiteral(";x"), QStringLiteral("1")));
    EXPECT_FALSE(ini.WriteString(QStringLiteral("scint"), QStringLiteral("[x]"), QStringLiteral("1")));
    EXPECT_FALSE(ini.WriteString(QStringLiteral("scint"), QStringLiteral(" "), QStringLiteral("1")));
    EXPECT_FALSE(ini.WriteString(QStringLiteral("a]\n[b"), QStringLiteral("k"), QStringLiteral("1")));
    EXPECT_EQ(Get(), before);
}

TEST_F(Ini, DeleteKeyAndEraseSection) {
    Put(kSample);
    IniFile ini(Path());
    // Removes both dup and DUP. If the first alone went, the second would become the one that is
    // read, and the key would seem to come back with an old value.
    ASSERT_TRUE(ini.DeleteKey(QStringLiteral("AutoImportMailboxes"), QStringLiteral("dup")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("autoimportmailboxes"), QStringLiteral("dup")));  // both copies
    // Deleting from a section that does not exist counts as success, since the key is absent
    // afterwards.
    ASSERT_TRUE(ini.DeleteKey(QStringLiteral("nosuch"), QStringLiteral("dup")));
    // Both sections of this name go, for the same reason as with keys: a remaining second one
    // would suddenly be read. The section between them must survive, which the last check
    // confirms.
    ASSERT_TRUE(ini.EraseSection(QStringLiteral("DIALOGSIZE")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("dialogsize")));  // both copies
    EXPECT_EQ(ini.ReadSections(), QStringList({QStringLiteral("Scint"), QStringLiteral("AutoImportMailboxes")}));
    EXPECT_TRUE(Get().startsWith("; Scint settings, edited by hand\n[Scint]\n"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("autoimportmailboxes"), QStringLiteral("box1"), QString()),
              QStringLiteral("SCINT,dir,3"));
}

// Windows-1252 bytes as iconv reads them.
QString Iconv1252(const QByteArray& bytes) {
    QProcess p;
    p.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("CP1252"), QStringLiteral("-t"), QStringLiteral("UTF-8")});
    p.write(bytes);
    // iconv reads its input until the end, so without closing the channel it would keep waiting
    // and the call below would time out.
    p.closeWriteChannel();
    if (!p.waitForFinished(::scint::test::kWaitMs) || p.exitCode() != 0) return QStringLiteral("<iconv failed>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_F(Ini, Windows1252FileStaysWindows1252) {
    // The bytes 0x80, 0x93 and 0x94 are the euro sign and curly quotes in Windows-1252 but control
    // codes in Latin-1, so decoding the file as Latin-1 would fail here.
    const QByteArray name = "M\xFCller \x80 \x93quoted\x94 Ren\xE9";
    const QByteArray file = "; \xA9 Abteilung f\xFCr Nuklearmedizin\r\n[studyheader]\r\ndepartment=" + name +
                            "\r\nframe=1\r\n";
    Put(file);
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("studyheader"), QStringLiteral("department"), QString()), Iconv1252(name));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("studyheader"), QStringLiteral("shadow"), QStringLiteral("Gr\u00FC\u00DFe \u20AC")));
    // The literal is split after \xDF because a hex escape takes every hex digit that follows, and
    // the 'e' would be read as part of it. All the new characters exist in Windows-1252, so the
    // old bytes stay untouched.
    EXPECT_EQ(Get(), file + "shadow=Gr\xFC\xDF" "e \x80\r\n");
    // A character Windows-1252 lacks turns the file into UTF-8 and loses nothing.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("studyheader"), QStringLiteral("frame"), QStringLiteral("\u03A9")));
    const QByteArray utf8 = Get();
    // The expected text is the whole original decoded by iconv, with the one value replaced. This
    // shows that the older characters were converted too and not copied as single bytes.
    EXPECT_EQ(QString::fromUtf8(utf8), Iconv1252(file).replace(QStringLiteral("frame=1"), QStringLiteral("frame=\u03A9")) +
                                           QStringLiteral("shadow=Gr\u00FC\u00DFe \u20AC\r\n"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("studyheader"), QStringLiteral("department"), QString()), Iconv1252(name));
}

TEST_F(Ini, Utf8FileStaysUtf8WithItsMark) {
    const QByteArray file = "\xEF\xBB\xBF[scint]\nloginname=J\xC3\xBCrgen\n";
    Put(file);
    IniFile ini(Path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("SCINT"), QStringLiteral("loginname"), QString()), QStringLiteral("J\u00FCrgen"));
    EXPECT_EQ(ini.ReadSections(), QStringList({QStringLiteral("scint")}));  // the mark is not part of the name
    ASSERT_TRUE(ini.WriteString(QStringLiteral("scint"), QStringLiteral("host"), QStringLiteral("K\u00F6ln")));
    // The comparison begins with the three mark bytes, so it fails if the write drops them or adds
    // a second set.
    EXPECT_EQ(Get(), file + "host=K\xC3\xB6ln\n");
}

TEST_F(Ini, AFileThatCannotBeReadIsNeverReplaced) {
    Put("[scint]\nhost=a\n");
    // The owner may write but not read. A writer that took the failed read for an empty file could
    // still replace it and lose host=a.
    QFile::setPermissions(Path(), QFileDevice::WriteOwner);
    if (geteuid() != 0) {
        IniFile ini(Path());
        EXPECT_EQ(ini.ReadString(QStringLiteral("scint"), QStringLiteral("host"), QStringLiteral("def")), QStringLiteral("def"));
        EXPECT_FALSE(ini.WriteString(QStringLiteral("scint"), QStringLiteral("port"), QStringLiteral("1")));
    } else {
        // Root reads every file: the reader is another user, in a child process, who owns the
        // folder and the file (so could replace it) but may not read it.
        const passwd* nobody = getpwnam("nobody");
        const uid_t uid = nobody ? nobody->pw_uid : 65534;
        const gid_t gid = nobody ? nobody->pw_gid : 65534;
        ASSERT_EQ(chown(QFile::encodeName(dir_.path()).constData(), uid, gid), 0);
        ASSERT_EQ(chown(QFile::encodeName(Path()).constData(), uid, gid), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group has to change first: after setuid the process no longer has the right to
            // change its group.
            if (setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
            IniFile ini(Path());
            if (ini.ReadString(QStringLiteral("scint"), QStringLiteral("host"), QStringLiteral("def")) != QStringLiteral("def"))
                _exit(1);
            // _exit ends the child without running destructors, so its copy of dir_ does not
            // delete the folder the parent still needs. The code carries the result back, because
            // failures recorded in the child would not reach the parent's test run.
            _exit(ini.WriteString(QStringLiteral("scint"), QStringLiteral("port"), QStringLiteral("1")) ? 2 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit code is meaningful only if the child ended by itself and was not killed by a
        // signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the unreadable file was read, 2: it was written, 3: no other user";
    }
    // Get needs read permission again. Without this it would return its marker and hide whether
    // the content survived.
    QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(Get(), QByteArray("[scint]\nhost=a\n"));
}

TEST_F(Ini, WriteKeepsLinkAndPermissions) {
    Put("[scint]\nhost=a\n", QStringLiteral("real.ini"));
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("real.ini")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("real.ini")), Path(QStringLiteral("link.ini"))));
    // Taken from the file and not from the mask set above, because Qt also reports flags for the
    // current user, which the mask does not contain.
    const auto permissions = QFile::permissions(Path(QStringLiteral("real.ini")));
    IniFile ini(Path(QStringLiteral("link.ini")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("scint"), QStringLiteral("port"), QStringLiteral("1")));
    // Replacing the file under the link's own name would leave a plain file here and the old
    // content in real.ini, so the write has to follow the link to its target.
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("link.ini"))).isSymLink());
    EXPECT_EQ(Get(QStringLiteral("real.ini")), QByteArray("[scint]\nhost=a\nport=1\n"));
    EXPECT_EQ(QFile::permissions(Path(QStringLiteral("real.ini"))), permissions);
}

}  // namespace
}  // namespace scint
