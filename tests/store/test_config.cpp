// Start-up settings: the ini and application text file as the workstation reads them.
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "store/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>

#include <sys/stat.h>

namespace scint {
namespace {

// Checks how start-up settings are parsed, mapped to folders, replaced by defaults and reported to
// the user. The fixture points SCINT_HOME at a fresh temporary folder, so default paths and
// anything under c:\scint resolve to files the test itself has written. A typical test builds an
// ini or text file with Write, passes its path to ReadSettings, which returns a Settings value, or
// to LoadSettings, which fills the process-wide settings(), and then compares fields and warnings.
// The environment variable and settings() outlive a single test, so both are put back after each
// one. The plain TEST cases call pure text parsers and need no home folder.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        oldHome_ = qgetenv("SCINT_HOME");
        // An unset variable and an empty one both read as empty through qgetenv, so this flag is
        // needed to restore the right one of the two.
        hadHome_ = qEnvironmentVariableIsSet("SCINT_HOME");
        qputenv("SCINT_HOME", home_.path().toLocal8Bit());
        // Must follow the change of SCINT_HOME, because default Settings build their paths from
        // it; reset earlier, they would still point at the previous home.
        ResetSettings();
    }
    void TearDown() override {
        if (hadHome_) qputenv("SCINT_HOME", oldHome_);
        else qunsetenv("SCINT_HOME");
        // Resets once more with the old environment back in place, so that no path into the
        // temporary folder, which is deleted with the fixture, stays behind in settings().
        ResetSettings();
    }
    QString Home() const { return home_.path(); }
    // Creates or overwrites a file in the temporary home and returns its full path. Truncating
    // lets a loop reuse one name for every case. The QFile closes, and so flushes, when it goes
    // out of scope, so the text is on disk before the caller reads it. The check is an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    QString Write(const QString& name, const QByteArray& text) {
        const QString path = QDir(Home()).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }

    QTemporaryDir home_;
    QByteArray oldHome_;
    bool hadHome_ = false;
};

// The text for a missing key is one blank, not an empty string. The tests rely on the difference:
// a key that is present without a value gives an empty entry instead.
QStringList Blanks(int n) { return QStringList(n, QStringLiteral(" ")); }

// ---------------------------------------------------------------------------------------------
TEST_F(ConfigTest, ApplicationTextLists) {
    // Keys 0 to 14 with no EOT line, so that each case can decide how the list ends. Read with a
    // maximum of 25, the 15 names are followed by 10 blanks for keys 15 to 24.
    QByteArray types = "[DatasetTypes]\n";
    for (int i = 0; i < 15; ++i) types += QByteArray::number(i) + "=Type " + QByteArray::number(i) + "\n";
    QStringList fifteen;
    for (int i = 0; i < 15; ++i) fifteen << QStringLiteral("Type %1").arg(i);

    const QString longValue(300, QLatin1Char('x'));
    struct Case {
        const char* what;
        QByteArray file;
        // Upper limit on the number of entries, and also the length of the result when neither EOT
        // nor a key is found.
        int max;
        QStringList expected;
    } cases[] = {
        {"EOT after key 14 ends the list", types + "15=EOT\n16=After\n", 25, fifteen},
        {"without EOT the missing keys give blanks up to max", types, 25, fifteen + Blanks(10)},
        {"max cuts the list", types, 3, fifteen.mid(0, 3)},
        {"max 0 gives nothing", types, 0, {}},
        {"a missing key in the middle gives one blank and goes on",
         "[DatasetTypes]\n0=A\n2=C\n3=EOT\n", 25, {"A", " ", "C"}},
        {"quotes keep the outer blanks", "[DatasetTypes]\n0=\"  padded  \"\n1=EOT\n", 25, {"  padded  "}},
        {"a lone quote is an empty entry", "[DatasetTypes]\n0=\"\n1=EOT\n", 25, {""}},
        {"a value that starts with a quote loses its first and last character",
         "[DatasetTypes]\n0=\"abc\n1=EOT\n", 25, {"ab"}},
        {"EOT is matched exactly", "[DatasetTypes]\n0=eot\n1=EOTX\n2=EOT\n", 25, {"eot", "EOTX"}},
        {"an empty value is an empty entry", "[DatasetTypes]\n0=\n1=EOT\n", 25, {""}},
        {"section names ignore case", "[datasettypes]\n0=A\n1=EOT\n", 25, {"A"}},
        {"a missing section gives blanks", "[Other]\n0=A\n", 4, Blanks(4)},
    };
    // The quote cases follow one rule: a value that begins with a quote loses its first and its
    // last character, whatever the last one is. So "abc with only an opening quote becomes ab, and
    // a single quote becomes an empty entry.
    for (const Case& c : cases) {
        const QString file = Write(QStringLiteral("text.dk"), c.file);
        EXPECT_EQ(GetApplicationText(file, QStringLiteral("DatasetTypes"), c.max), c.expected) << c.what;
    }

    // Values longer than 259 characters are cut.
    const QString file = Write(QStringLiteral("long.dk"), "[L]\n0=" + longValue.toLatin1() + "\n1=\"" +
                                                              longValue.toLatin1() + "\"\n2=EOT\n");
    // Key 2 is EOT, so two entries come back although ten were allowed. The unquoted 300
    // characters must be cut to exactly the limit; for the quoted value, 302 characters with its
    // quotes, only the upper bound is checked.
    const QStringList got = GetApplicationText(file, QStringLiteral("L"), 10);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].size(), kMaxApplicationTextLength);
    EXPECT_LE(got[1].size(), kMaxApplicationTextLength);

    // No file: blanks up to the maximum.
    EXPECT_EQ(GetApplicationText(QDir(Home()).filePath("none.dk"), QStringLiteral("DatasetExt"), 25), Blanks(25));
}

TEST_F(ConfigTest, ApplicationTextFromSettingsFile) {
    settings().ApplTextFilename = Write(QStringLiteral("app.dk"), "[DTPARenography]\n0=Kidney\n1=EOT\n");
    // This overload takes no file name and reads the one in settings(), so ApplTextFilename has to
    // be set first. EOT after key 0 keeps the 42 from adding blanks.
    EXPECT_EQ(GetApplicationText(QStringLiteral("DTPARenography"), 42), QStringList{"Kidney"});
}

TEST(ConfigParse, RenoStudyNames) {
    struct Case {
        const char* value;
        // Empty when the value names nothing, which differs from a name without a usable number:
        // that one is kept with number 0.
        std::optional<RenoStudyName> expected;
    } cases[] = {
        {"Renography DTPA:0", RenoStudyName{"Renography DTPA", 0}},
        {"Renography MAG3:1", RenoStudyName{"Renography MAG3", 1}},
        {"MIBG:3, extra", RenoStudyName{"MIBG", 3}},
        {"MIBG:3 extra", RenoStudyName{"MIBG", 3}},
        {"Reno: 2", RenoStudyName{"Reno", 2}},
        {"No colon at all", RenoStudyName{"No colon at all", 0}},
        {"Reno:", RenoStudyName{"Reno", 0}},
        {"Reno:abc", RenoStudyName{"Reno", 0}},
        {"::Reno:1", RenoStudyName{"Reno", 1}},
        {"Reno:1:2", RenoStudyName{"Reno", 1}},
        {":::", std::nullopt},
        {"", std::nullopt},
    };
    // Leading colons are skipped, the name runs to the next colon, and the number stops at the
    // first character that is not a digit. "::Reno:1" therefore gives Reno and 1, and "Reno:1:2"
    // gives 1 as well, the second number being ignored.
    for (const auto& c : cases) EXPECT_EQ(ParseRenoStudyName(QString::fromUtf8(c.value)), c.expected) << c.value;

    const QString longName(300, QLatin1Char('n'));
    // Only the name is cut. The suffix lies beyond the limit in the raw text, so the 300-character
    // name must be shortened to the limit by itself and the result must still hold a value.
    EXPECT_EQ(ParseRenoStudyName(longName + ":1")->name.size(), kMaxSettingLength);
}

TEST(ConfigParse, MailboxEntries) {
    struct Case {
        const char* value;
        // Fields in the order directory, kind, number, whereas the ini text has the kind first.
        MailboxEntry expected;
    } cases[] = {
        {"SCINT,c:\\scint\\mail,3", {"c:\\scint\\mail", 0, 3}},
        {"GE,/in,1", {"/in", 1, 1}},
        {"SIEMENSICON,/in", {"/in", 4, 0}},
        {"INTERFILE31,/in", {"/in", 5, 0}},
        {"SIEMENSMAXDELTA,/in", {"/in", 6, 0}},
        {"INTERFILE33,/in", {"/in", 7, 0}},
        {"DICOM,/in", {"/in", 8, 0}},
        {"DICOMFILE,/data/my mail,4", {"/data/my", 9, 0}},  // the directory ends at the blank
        {"PICKERDICOM,/in", {"/in", 11, 0}},
        {"PICKERDICOMFILE,/in", {"/in", 12, 0}},
        {"ACUSONDICOM,/in", {"/in", 13, 0}},
        {"DICOMFILE2,/in", {"/in", 15, 0}},
        {"dicomfile,/in", {"/in", kMailboxKindUnknown, 0}},  // KIND is case-sensitive
        {"FOO,/in,2", {"/in", kMailboxKindUnknown, 2}},
        {",,SCINT,, /in ,7", {"/in", 0, 7}},  // leading commas (and blanks before the directory) skipped
        {"SCINT", {"", 0, 0}},
        {"SCINT,", {"", 0, 0}},
        {" ", {"", kMailboxKindUnknown, 0}},  // the default of a missing box
        {"", {"", kMailboxKindUnknown, 0}},
        {"SCINT,/in,99999", {"/in", 0, 32767}},
    };
    // A blank ends the directory, and the number is taken from what follows. In "/data/my mail,4"
    // that is "mail", so the number is 0, while in " /in ,7" only the comma stands in between and
    // 7 is read. Numbers above 32767 are held at that value, as 99999 shows.
    for (const auto& c : cases) {
        const MailboxEntry got = ParseMailboxEntry(QString::fromUtf8(c.value));
        // The fields are compared one at a time, so a failure shows which part of the entry was
        // parsed wrongly.
        EXPECT_EQ(got.kind, c.expected.kind) << c.value;
        EXPECT_EQ(got.directory, c.expected.directory) << c.value;
        EXPECT_EQ(got.number, c.expected.number) << c.value;
    }
}

TEST(ConfigParse, DateFormatCodes) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {
        {"yyyy-mm-dd", 0}, {"yyyy/mm/dd", 1}, {"dd-mm-yyyy", 10}, {"dd/mm/yyyy", 11},
        {"DD/MM/YYYY", 11}, {"Mm-Dd-YyYy", 20}, {"mm/dd/yyyy", 21}, {"dd.mm.yyyy", 100},
        {"", 100}, {" yyyy-mm-dd", 100},
    };
    // The tens digit gives the order (0 year first, 1 day first, 2 month first) and the units
    // digit the separator (0 dash, 1 slash), so "dd/mm/yyyy" is 11. Case is ignored, but the whole
    // text must match: a leading blank or another separator falls back to 100.
    for (const auto& c : cases) EXPECT_EQ(DateFormatCode(QString::fromUtf8(c.text)), c.code) << c.text;
}

TEST_F(ConfigTest, IniPathFromCommandLine) {
    const QString def = Home() + "/scint.ini";
    struct Case {
        QStringList args;
        QString expected;
        // Whether a message is expected along with the path. Falling back because no switch was
        // given is silent; falling back because the path was refused is not.
        bool warns;
    } cases[] = {
        {{}, def, false},
        {{"/i:c:\\scint\\other.ini"}, Home() + "/other.ini", false},
        {{"/I:c:\\scint\\other.ini"}, Home() + "/other.ini", false},
        {{"/i:/etc/x/a.ini"}, "/etc/x/a.ini", false},
        {{"prefix/i:/tmp/a.ini"}, "/tmp/a.ini", false},         // text before the switch is ignored
        {{"/I:/tmp/upper.ini/i:/tmp/lower.ini"}, "/tmp/lower.ini", false},  // "/i:" is looked for first
        {{"/tmp/a.ini"}, def, false},                           // no switch
        {{"-x", "/i:/tmp/a.ini"}, def, false},                  // only the first parameter counts
        {{"/i:my.ini"}, Home() + "/my.ini", false},             // a bare name lies in the home folder
        {{"/i:"}, def, false},
        {{"/i:d:\\scint\\scint.ini"}, def, true},               // another drive is refused
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each case starts with an empty text; a message from an
        // earlier case would otherwise count for a later one.
        QString warning;
        EXPECT_EQ(IniPathFromArgs(c.args, &warning), c.expected) << c.args.join(' ').toStdString();
        EXPECT_EQ(!warning.isEmpty(), c.warns) << c.args.join(' ').toStdString();
    }
    // A path of more than 255 characters is cut.
    const QString longPath = "/tmp/" + QString(400, QLatin1Char('a'));
    // The path has 405 characters without the switch. The result must have the full permitted
    // length, so the three characters of "/i:" do not count towards it.
    EXPECT_EQ(IniPathFromArgs({"/i:" + longPath}).size(), kMaxSettingLength);
}

TEST_F(ConfigTest, DefaultsWithoutIniFile) {
    const Settings s = ReadSettings(QDir(Home()).filePath("missing.ini"));
    // The requested path is kept even though no such file exists, so later messages can name it.
    EXPECT_EQ(s.PrivateIniFilename, QDir(Home()).filePath("missing.ini"));
    EXPECT_EQ(s.ApplTextFilename, Home() + "/scint.dk");
    EXPECT_EQ(s.ApplName, "Scint");
    EXPECT_EQ(s.WorkDir, Home());
    EXPECT_EQ(s.ExportDir, Home() + "/import");
    EXPECT_EQ(s.DICOMfileExportDir, Home());
    EXPECT_EQ(s.DatasetIDFilename, Home() + "/scint.did");
    EXPECT_EQ(s.DataDir, Home() + "/data");
    EXPECT_EQ(s.PredefROIDir, Home() + "/prdefroi");
    EXPECT_EQ(s.ProtocolDir, Home() + "/protocol");
    EXPECT_EQ(s.DepartmentID, "Dep");
    EXPECT_EQ(s.loginname, "");
    EXPECT_EQ(s.uselocaldatabase, 0);
    EXPECT_EQ(s.testdicom, 0);
    EXPECT_EQ(s.enableautologin, 0);
    EXPECT_EQ(s.createPACSRGBdataset, 0);
    EXPECT_FALSE(s.autoimport);
    EXPECT_EQ(s.keepalivetimer, 1);
    // Code 1 stands for yyyy/mm/dd. A missing key gives this default, not the 100 that
    // DateFormatCode returns for text it does not know.
    EXPECT_EQ(s.dateformat, 1);
    EXPECT_EQ(s.palmin, 0);
    EXPECT_EQ(s.npalcolors, 256);
    EXPECT_EQ(s.mincoloroffset, 0);
    EXPECT_EQ(s.storerenocurves, 1);
    EXPECT_EQ(s.mlpersec, 0);
    EXPECT_EQ(s.renolearnmode, 0);
    EXPECT_EQ(s.kidneytransportcalmode, 0);
    EXPECT_EQ(s.protocoltimerinms, 2);
    EXPECT_EQ(s.studyheaderattrib.frame, 1);
    EXPECT_EQ(s.studyheaderattrib.shadow, 0);
    EXPECT_EQ(s.studyheaderattrib.roundcorners, 0);
    EXPECT_EQ(s.maximagewidth, 1024);
    EXPECT_EQ(s.maximageheight, 1024);
    EXPECT_EQ(s.usepaletteblobs, 1);
    EXPECT_EQ(s.singledatadir, 1);
    EXPECT_EQ(s.metafiletype, 1);
    EXPECT_TRUE(s.RENOstudyname.isEmpty());
    // nboxes defaults to 1 and box1 to one blank: one entry without a directory.
    ASSERT_EQ(s.Host.size(), 1);
    EXPECT_TRUE(s.Host[0].directory.isEmpty());
    EXPECT_EQ(s.Host[0].kind, kMailboxKindUnknown);
    // No application text file: 25 blanks in each table.
    EXPECT_EQ(s.DatasetTypes, Blanks(25));
    EXPECT_EQ(s.DatasetExt, Blanks(25));
    EXPECT_EQ(s.EndDate, QDate::currentDate());
    EXPECT_FALSE(s.StartDate.isValid());
    EXPECT_EQ(s.windownbr, 0);
    // ReadSettings itself stays silent about a missing file. The message that the file does not
    // exist is expected from LoadSettings, in a later test.
    EXPECT_TRUE(s.warnings.isEmpty());
    // Settings() itself holds the same defaults.
    const Settings fresh;
    // Both objects are built under the same SCINT_HOME, which is why their paths can be compared
    // at all.
    EXPECT_EQ(fresh.DataDir, s.DataDir);
    EXPECT_EQ(fresh.dateformat, s.dateformat);
}

TEST_F(ConfigTest, ReadsEveryKindOfKey) {
    const QByteArray longText(300, 'L');
    // Has to exist before ReadSettings runs, because the ini names it as its text file and the two
    // dataset tables are filled from it during that call.
    Write(QStringLiteral("my.dk"), "[DatasetTypes]\n0=Static\n1=Dynamic\n2=EOT\n[DatasetExt]\n0=sta\n1=dyn\n2=EOT\n");
    // One ini that mixes good values with refused and unreadable ones, so the test also shows that
    // a bad key leaves its neighbours alone. Drive c: with the scint folder is mapped to the home
    // folder whatever its case or slashes: C:/SCINT/work becomes work under the home.
    const QString ini = Write(QStringLiteral("test.ini"),
        "[scint]\n"
        "textfile=c:\\scint\\my.dk\n"
        "applicationname=" + longText + "\n"
        "workdir=C:/SCINT/work\n"
        "exportdir=e:\\pacs\n"                  // another drive: refused
        "DICOMfileexportdir=/srv/dicom\n"
        "loginname=anna\n"
        "uselocaldatabase=1\n"
        "enableautologin=yes\n"                 // not a number: default
        "createPACSRGBdataset=1\n"
        "autoimport=5\n"
        "keepalivetimer=0\n"
        "[study]\ndateformat=DD-MM-YYYY\n"
        "[palette]\nmincolorindex=16\nncolors=240\nmincoloroffset=abc\n"
        "[Renography]\nstorecurves=0\nmlpersec=1\nrenolearnmode=1\nkidneytransportcalmode=2\n"
        "studyname1=Renography DTPA:0\nstudyname2=Renography MAG3:1\nstudyname4=Never read:2\n"
        "[dataset]\ndatadir=c:\\scint\\data2\n"
        "[predefroi]\ndatadir=\\\\server\\share\\roi\n"   // a UNC name: refused
        "[protocol]\ndatadir=relative\\prot\nprotocoltimerinms=10\n"
        "[autoimportmailboxes]\nnboxes=4\nbox1=SCINT,c:\\scint\\mail,3\nbox3=DICOMFILE,x:\\in\nbox4=DICOMFILE2,/srv/in dir,1\n"
        "[studyheader]\ndepartment=Nuclear medicine\nframe=0\nshadow=1\nroundcorners=1\n");
    const Settings s = ReadSettings(ini);

    EXPECT_EQ(s.ApplTextFilename, Home() + "/my.dk");
    EXPECT_EQ(s.ApplName, QString::fromLatin1(longText.left(kMaxSettingLength)));
    EXPECT_EQ(s.WorkDir, Home() + "/work");
    EXPECT_EQ(s.ExportDir, Home() + "/import");
    EXPECT_EQ(s.DICOMfileExportDir, "/srv/dicom");
    EXPECT_EQ(s.loginname, "anna");
    EXPECT_EQ(s.uselocaldatabase, 1);
    // Text that is not a number gives the default without a warning; the same holds for
    // mincoloroffset=abc. Only the three refused paths are counted at the end of the test.
    EXPECT_EQ(s.enableautologin, 0);
    EXPECT_EQ(s.createPACSRGBdataset, 1);
    // The flag is true for a value other than 1 too: here the ini says 5.
    EXPECT_TRUE(s.autoimport);
    EXPECT_EQ(s.keepalivetimer, 0);
    EXPECT_EQ(s.dateformat, 10);
    // First index 16 and 240 colours end at entry 255 (16 + 240 - 1), exactly the last one of the
    // colour map, so neither value is changed.
    EXPECT_EQ(s.palmin, 16);
    EXPECT_EQ(s.npalcolors, 240);
    EXPECT_EQ(s.mincoloroffset, 0);
    EXPECT_EQ(s.storerenocurves, 0);
    EXPECT_EQ(s.mlpersec, 1);
    EXPECT_EQ(s.renolearnmode, 1);
    EXPECT_EQ(s.kidneytransportcalmode, 2);
    // The numbered names are read until one is missing. There is no studyname3, so studyname4 is
    // not reached although it is in the file.
    EXPECT_EQ(s.RENOstudyname, (QList<RenoStudyName>{{"Renography DTPA", 0}, {"Renography MAG3", 1}}));
    EXPECT_EQ(s.DataDir, Home() + "/data2");
    EXPECT_EQ(s.PredefROIDir, Home() + "/prdefroi");
    // A relative path is not tied to the home folder or refused; only its backslashes are turned
    // into slashes.
    EXPECT_EQ(s.ProtocolDir, "relative/prot");
    EXPECT_EQ(s.protocoltimerinms, 10);
    EXPECT_EQ(s.DepartmentID, "Nuclear medicine");
    EXPECT_EQ(s.studyheaderattrib.frame, 0);
    EXPECT_EQ(s.studyheaderattrib.shadow, 1);
    EXPECT_EQ(s.studyheaderattrib.roundcorners, 1);
    EXPECT_EQ(s.DatasetTypes, (QStringList{"Static", "Dynamic"}));
    EXPECT_EQ(s.DatasetExt, (QStringList{"sta", "dyn"}));
    EXPECT_EQ(s.DatasetTypeName(1), "Dynamic");
    // Indexes outside the table, past the end or negative, give an empty string, so callers need
    // no range check of their own before asking.
    EXPECT_EQ(s.DatasetExtension(2), "");
    EXPECT_EQ(s.DatasetExtension(-1), "");

    // Every box up to nboxes gets an entry, also one that is missing or refused, so that entry i
    // always belongs to box i + 1.
    ASSERT_EQ(s.Host.size(), 4);
    EXPECT_EQ(s.Host[0], (MailboxEntry{Home() + "/mail", 0, 3}));
    EXPECT_EQ(s.Host[1], (MailboxEntry{"", kMailboxKindUnknown, 0}));  // box2 missing: skipped by the scan
    // The kind survives when the directory is refused, so an empty directory is what marks this
    // entry as unusable.
    EXPECT_EQ(s.Host[2], (MailboxEntry{"", 9, 0}));                     // another drive: refused
    EXPECT_EQ(s.Host[3], (MailboxEntry{"/srv/in", 15, 0}));

    // Three refused paths, each told once.
    ASSERT_EQ(s.warnings.size(), 3) << s.warnings.join('\n').toStdString();
    // The warnings come in the order in which the settings are read, and the following lines
    // depend on it. The middle one is about the datadir of [predefroi], since those of [dataset]
    // and [protocol] were accepted.
    EXPECT_TRUE(s.warnings[0].contains("exportdir"));
    EXPECT_TRUE(s.warnings[1].contains("datadir"));
    EXPECT_TRUE(s.warnings[2].contains("box3"));
}

TEST_F(ConfigTest, MailboxCount) {
    struct Case {
        const char* nboxes;
        int entries;
    } cases[] = {{"2", 2}, {"20", 1}, {"15", 15}, {"0", 0}, {"-3", 1}, {"many", 1}};
    for (const auto& c : cases) {
        QByteArray text = "[autoimportmailboxes]\nnboxes=" + QByteArray(c.nboxes) + "\n";
        // Twenty boxes are written for each case, more than can be configured, so the number of
        // entries depends on nboxes alone. A count of 20 falls back to the default of 1 and is not
        // cut to 15.
        for (int n = 1; n <= 20; ++n) text += "box" + QByteArray::number(n) + "=SCINT,/m" + QByteArray::number(n) + "\n";
        const Settings s = ReadSettings(Write(QStringLiteral("boxes.ini"), text));
        ASSERT_EQ(s.Host.size(), c.entries) << c.nboxes;
        for (int i = 0; i < c.entries; ++i) EXPECT_EQ(s.Host[i].directory, QStringLiteral("/m%1").arg(i + 1));
    }
}

// A number outside what the program can work with is replaced by its default, and the user
// is told which setting, where, and what it said.
TEST_F(ConfigTest, AbsurdNumbersGiveTheDefaultAndAreTold) {
    using Get = int (*)(const Settings&);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        int expected;
        // A plain function pointer is enough because the lambdas capture nothing.
        Get get;  // null: the setting is read elsewhere, only the message counts
    } cases[] = {
        {"palette", "ncolors", "100000", 256, [](const Settings& s) { return s.npalcolors; }},
        {"palette", "ncolors", "0", 256, [](const Settings& s) { return s.npalcolors; }},
        {"palette", "ncolors", "1", 256, [](const Settings& s) { return s.npalcolors; }},
        {"palette", "ncolors", "99999999999999", 256, [](const Settings& s) { return s.npalcolors; }},
        {"palette", "mincolorindex", "-1", 0, [](const Settings& s) { return s.palmin; }},
        {"palette", "mincolorindex", "2147483647", 0, [](const Settings& s) { return s.palmin; }},
        {"palette", "mincoloroffset", "256", 0, [](const Settings& s) { return s.mincoloroffset; }},
        {"palette", "mincoloroffset", "-2147483648", 0, [](const Settings& s) { return s.mincoloroffset; }},
        {"image", "maximagewidth", "0", 1024, [](const Settings& s) { return s.maximagewidth; }},
        {"image", "maximagewidth", "65536", 1024, [](const Settings& s) { return s.maximagewidth; }},
        {"image", "maximageheight", "-512", 1024, [](const Settings& s) { return s.maximageheight; }},
        {"image", "maximageheight", "30000", 1024, [](const Settings& s) { return s.maximageheight; }},
        {"protocol", "protocoltimerinms", "0", 2, [](const Settings& s) { return s.protocoltimerinms; }},
        {"protocol", "protocoltimerinms", "-10", 2, [](const Settings& s) { return s.protocoltimerinms; }},
        {"protocol", "protocoltimerinms", "86400000", 2, [](const Settings& s) { return s.protocoltimerinms; }},
        {"autoimportmailboxes", "nboxes", "16", 1, [](const Settings& s) { return int(s.Host.size()); }},
        {"autoimportmailboxes", "nboxes", "-1", 1, [](const Settings& s) { return int(s.Host.size()); }},
        {"autoimportmailboxes", "nboxes", "1000000", 1, [](const Settings& s) { return int(s.Host.size()); }},
        {"dicom", "patientidlength", "0", 10, [](const Settings& s) { return s.patientidlength; }},
        {"dicom", "patientidlength", "100", 10, [](const Settings& s) { return s.patientidlength; }},
        {"scint", "port", "0", 8090, nullptr},
        {"scint", "port", "65536", 8090, nullptr},
        // Section and key names ignore case, as every ini read does.
        {"Palette", "NColors", "512", 256, [](const Settings& s) { return s.npalcolors; }},
    };
    for (const Case& c : cases) {
        const QByteArray text = QByteArray("[") + c.section + "]\n" + c.key + "=" + c.value + "\n";
        const QString ini = Write(QStringLiteral("range.ini"), text);
        const Settings s = ReadSettings(ini);
        const std::string what = std::string(c.section) + " " + c.key + "=" + c.value;
        // For the port there is no field to compare, but its expected default still counts below,
        // where the message must contain "8090 is used".
        if (c.get) {
            EXPECT_EQ(c.get(s), c.expected) << what;
        }
        // Exactly one warning: a value replaced by its default must not set off a second
        // complaint, for instance from the joint check on the palette.
        ASSERT_EQ(s.warnings.size(), 1) << what << ": " << s.warnings.join('|').toStdString();
        const QString& m = s.warnings.first();
        // For the first case the message must contain ncolors, [palette], 100000, the ini path and
        // "256 is used". The value is searched for as it was written, so 99999999999999 has to
        // appear in full although it does not fit an int. Case is ignored because the last case
        // spells its section and key differently.
        for (const QString& part : {QString::fromLatin1(c.key), QStringLiteral("[%1]").arg(QLatin1String(c.section)),
                                    QString::fromLatin1(c.value), ini, QStringLiteral("%1 is used").arg(c.expected)})
            EXPECT_TRUE(m.contains(part, Qt::CaseInsensitive)) << what << ": " << m.toStdString() << " lacks "
                                                               << part.toStdString();
    }

    // The ends of each range are taken as they are.
    struct Edge {
        const char* text;
        // Where a case sets several keys, the getter packs them into one number: 254 + 255 = 509
        // for the palette, and 16 * 100000 + 16384 = 1616384 for the image size.
        Get get;
        int expected;
    } edges[] = {
        {"[palette]\nncolors=2\n", [](const Settings& s) { return s.npalcolors; }, 2},
        {"[palette]\nmincolorindex=254\nncolors=2\nmincoloroffset=255\n",
         [](const Settings& s) { return s.palmin + s.mincoloroffset; }, 509},
        {"[image]\nmaximagewidth=16\nmaximageheight=16384\n",
         [](const Settings& s) { return s.maximagewidth * 100000 + s.maximageheight; }, 1616384},
        {"[protocol]\nprotocoltimerinms=1\n", [](const Settings& s) { return s.protocoltimerinms; }, 1},
        {"[protocol]\nprotocoltimerinms=60000\n", [](const Settings& s) { return s.protocoltimerinms; }, 60000},
        {"[autoimportmailboxes]\nnboxes=0\n", [](const Settings& s) { return int(s.Host.size()); }, 0},
        {"[autoimportmailboxes]\nnboxes=15\n", [](const Settings& s) { return int(s.Host.size()); }, 15},
        {"[scint]\nport=65535\n", [](const Settings&) { return 0; }, 0},
    };
    // The palette edge sets ncolors to 2 along with index 254, as 254 + 2 just reaches 256; with
    // the default count the joint check would reset the index. For port 65535 the getter returns a
    // constant, and only the absence of a warning is tested.
    for (const Edge& e : edges) {
        const Settings s = ReadSettings(Write(QStringLiteral("edge.ini"), e.text));
        EXPECT_EQ(e.get(s), e.expected) << e.text;
        EXPECT_TRUE(s.warnings.isEmpty()) << e.text << s.warnings.join('|').toStdString();
    }

    // Colours that would run past entry 255 of the colour map: the first index goes back to 0.
    const Settings s = ReadSettings(Write(QStringLiteral("joint.ini"), "[palette]\nmincolorindex=16\n"));
    // Each value is within its own range, but 16 + 256 = 272 goes past the 256 entries. The index
    // gives way and the number of colours is kept.
    EXPECT_EQ(s.palmin, 0);
    EXPECT_EQ(s.npalcolors, 256);
    ASSERT_EQ(s.warnings.size(), 1);
    EXPECT_TRUE(s.warnings[0].contains("mincolorindex") && s.warnings[0].contains("[palette]") &&
                s.warnings[0].contains("16") && s.warnings[0].contains("0 is used"))
        << s.warnings[0].toStdString();

    // Every range has its default inside it.
    for (const SettingRange& r : NumericSettingRanges()) {
        // The default is what replaces a refused value, so a default outside its own range would
        // put back a number that the check exists to keep out.
        EXPECT_LE(r.min, r.def) << r.key;
        EXPECT_LE(r.def, r.max) << r.key;
    }
}

// A settings file that cannot serve is named in the first line of the one start-up message,
// before the catalogue is opened; every setting then has its default.
TEST_F(ConfigTest, SettingsFileThatCannotServeIsTold) {
    struct Case {
        const char* what;
        // A std::function, since these lambdas capture the fixture. They are called only in the
        // loop, so each file is made just before it is loaded.
        std::function<QString()> make;
        const char* says;  // null: no message
    } cases[] = {
        {"missing", [&] { return QDir(Home()).filePath("gone.ini"); }, "does not exist"},
        {"the default path, missing", [&] { return IniPathFromArgs({}); }, "does not exist"},
        {"named with /i:, missing", [&] { return IniPathFromArgs({"/i:c:\\scint\\other.ini"}); }, "does not exist"},
        {"empty", [&] { return Write(QStringLiteral("empty.ini"), QByteArray()); }, "holds no settings"},
        {"comments and sections only",
         [&] { return Write(QStringLiteral("bare.ini"), "; all commented out\n[scint]\n;uselocaldatabase=1\n\n"); },
         "holds no settings"},
        {"a directory",
         [&] {
             // A directory with an ini name does exist, so it must be told apart from a missing
             // file and gets a message of its own.
             const QString d = QDir(Home()).filePath("dir.ini");
             QDir().mkpath(d);
             return d;
         },
         "cannot be read"},
        {"one key", [&] { return Write(QStringLiteral("one.ini"), "[scint]\nuselocaldatabase=1\n"); }, nullptr},
    };
    for (const Case& c : cases) {
        const QString path = c.make();
        // Each load replaces the whole of settings(), warnings included. The last case depends on
        // this: it expects none after six cases that each left one.
        LoadSettings(path);
        if (!c.says) {
            EXPECT_TRUE(settings().warnings.isEmpty()) << c.what;
            EXPECT_EQ(settings().uselocaldatabase, 1) << c.what;
            continue;
        }
        ASSERT_FALSE(settings().warnings.isEmpty()) << c.what;
        EXPECT_TRUE(settings().warnings.first().contains(path)) << c.what << ": " << settings().warnings.first().toStdString();
        EXPECT_TRUE(settings().warnings.first().contains(QLatin1String(c.says))) << c.what;
        // The default 0 differs from the 1 that the readable file sets, so a value left over from
        // another file would show up here.
        EXPECT_EQ(settings().uselocaldatabase, 0) << c.what;
    }

    // With a range warning as well: one message, the file first.
    const QString missing = QDir(Home()).filePath("gone.ini");
    LoadSettings(missing);
    // Stands in for a range warning. It is appended by hand after loading, so it must come last in
    // the joined message.
    settings().warnings << QStringLiteral("another warning");
    // Created before the call that shows the warnings, so that the message is collected here and
    // can be counted.
    MessageCapture messages;
    ShowSettingsWarnings();
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(messages.Messages()[0].startsWith(QStringLiteral("The settings file ") + missing));
    EXPECT_TRUE(messages.Messages()[0].endsWith(QStringLiteral("\nanother warning")));
    // Showing the warnings also empties the list. That is why the second call adds no message and
    // the count stays at 1.
    EXPECT_TRUE(settings().warnings.isEmpty());
    ShowSettingsWarnings();
    EXPECT_EQ(messages.Messages().size(), 1);
}

TEST_F(ConfigTest, RenographyNamesStopAtTheFirstEmptyOneOrAt99) {
    QByteArray text = "[Renography]\n";
    for (int n = 1; n <= 120; ++n) text += "studyname" + QByteArray::number(n) + "=S" + QByteArray::number(n) + ":1\n";
    Settings s = ReadSettings(Write(QStringLiteral("reno.ini"), text));
    // Of 120 names present only the first 99 are read; the last one being S99 shows that they were
    // taken in order and none was skipped.
    ASSERT_EQ(s.RENOstudyname.size(), kMaxRenoStudyNames);
    EXPECT_EQ(s.RENOstudyname.last().name, "S99");

    s = ReadSettings(Write(QStringLiteral("reno.ini"), "[Renography]\nstudyname1=A:0\nstudyname2=\nstudyname3=C:1\n"));
    // An empty value ends the scan just as a missing key does, so the valid third name is not
    // reached.
    EXPECT_EQ(s.RENOstudyname, (QList<RenoStudyName>{RenoStudyName{"A", 0}}));

    // A value of colons alone names nothing and is passed over.
    s = ReadSettings(Write(QStringLiteral("reno.ini"), "[Renography]\nstudyname1=::\nstudyname2=B:3\n"));
    // Unlike an empty value, "::" does not end the scan: it adds no entry, and studyname2 becomes
    // the first in the list.
    EXPECT_EQ(s.RENOstudyname, (QList<RenoStudyName>{RenoStudyName{"B", 3}}));
}

TEST_F(ConfigTest, LoadSettingsFillsTheContextAndResetWorks) {
    const QString ini = Write(QStringLiteral("a.ini"), "[scint]\napplicationname=Camera room\n");
    LoadSettings(ini);
    EXPECT_EQ(settings().ApplName, "Camera room");
    EXPECT_EQ(settings().PrivateIniFilename, ini);
    // Changed in memory and not through the ini, to show that the reset restores fields set while
    // the program runs as well as those read from a file.
    settings().windownbr = 3;
    ResetSettings();
    EXPECT_EQ(settings().ApplName, "Scint");
    EXPECT_EQ(settings().windownbr, 0);
}

TEST_F(ConfigTest, TestDicomEmptiesTheTraceFilesForTheOwnerOnly) {
    const QStringList traces = DicomTraceFiles();
    ASSERT_EQ(traces, (QStringList{Home() + "/dicom.log", Home() + "/dicomin.dat", Home() + "/dicomout.dat",
                               Home() + "/dicom.txt", Home() + "/dicominfo.txt"}));

    // testdicom 0: an existing trace is left alone.
    Write(QStringLiteral("dicom.log"), "old trace\n");
    // With the setting off the 10 bytes of "old trace" and its line end must survive, and the
    // other trace files must not be created.
    LoadSettings(Write(QStringLiteral("off.ini"), "[scint]\ntestdicom=0\n"));
    EXPECT_EQ(QFileInfo(traces[0]).size(), 10);
    EXPECT_FALSE(QFile::exists(traces[1]));

    ::chmod(QFile::encodeName(traces[0]).constData(), 0644);
    // The log now exists with mode 0644 while the other four files are absent. Both starting
    // points must lead to the same result, an empty file with mode 0600, so an existing file has
    // to have its permissions narrowed, not just its contents removed.
    LoadSettings(Write(QStringLiteral("on.ini"), "[scint]\ntestdicom=1\n"));
    for (const QString& path : traces) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_size, 0) << path.toStdString();
        // The mask drops the file type bits that st_mode also holds, leaving only the permissions
        // to compare.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
    }
}

TEST_F(ConfigTest, TraceFilesThatCannotBeOpenedAreSkipped) {
    // Only the environment variable moves to a folder that does not exist. Home() still returns
    // the temporary folder, so the ini can be written there, and TearDown restores the variable as
    // usual.
    qputenv("SCINT_HOME", QDir(Home()).filePath("no/such/dir").toLocal8Bit());
    LoadSettings(Write(QStringLiteral("on.ini"), "[scint]\ntestdicom=1\n"));
    // Loading runs to its end and keeps the setting on even though no trace file could be opened.
    EXPECT_EQ(settings().testdicom, 1);
    // The list is built anew here, so its paths lie in the folder that does not exist.
    for (const QString& path : DicomTraceFiles()) EXPECT_FALSE(QFile::exists(path));
}

// The files the project ships: the ini holds every default, the text file a name and a
// distinct extension for every dataset type in use.
TEST_F(ConfigTest, ShippedDefaultFiles) {
    const QString src = QStringLiteral(SCINT_SOURCE_DIR "/data/");
    // The shipped files are copied into the temporary home under their default names, so the text
    // file is found through the default ApplTextFilename and relative to the same home as the
    // defaults in d.
    ASSERT_TRUE(QFile::copy(src + "scint.ini", Home() + "/scint.ini"));
    ASSERT_TRUE(QFile::copy(src + "scint.dk", Home() + "/scint.dk"));

    const Settings s = ReadSettings(Home() + "/scint.ini");
    // Built from the constructor alone, without any file. Comparing against it catches a default
    // changed in the code but not in the shipped ini, or the other way round.
    const Settings d;
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
    EXPECT_EQ(s.ApplTextFilename, d.ApplTextFilename);
    EXPECT_EQ(s.ApplName, d.ApplName);
    EXPECT_EQ(s.WorkDir, d.WorkDir);
    EXPECT_EQ(s.ExportDir, d.ExportDir);
    EXPECT_EQ(s.DICOMfileExportDir, d.DICOMfileExportDir);
    EXPECT_EQ(s.DatasetIDFilename, d.DatasetIDFilename);
    EXPECT_EQ(s.DataDir, d.DataDir);
    EXPECT_EQ(s.PredefROIDir, d.PredefROIDir);
    EXPECT_EQ(s.ProtocolDir, d.ProtocolDir);
    EXPECT_EQ(s.DepartmentID, d.DepartmentID);
    EXPECT_EQ(s.loginname, d.loginname);
    EXPECT_EQ(s.keepalivetimer, d.keepalivetimer);
    EXPECT_EQ(s.dateformat, d.dateformat);
    EXPECT_EQ(s.npalcolors, d.npalcolors);
    EXPECT_EQ(s.storerenocurves, d.storerenocurves);
    EXPECT_EQ(s.protocoltimerinms, d.protocoltimerinms);
    EXPECT_EQ(s.studyheaderattrib.frame, d.studyheaderattrib.frame);
    EXPECT_EQ(s.PaletteDir, d.PaletteDir);
    EXPECT_EQ(s.PredefTextDir, d.PredefTextDir);
    EXPECT_EQ(s.DICOMDir, d.DICOMDir);
    // One mailbox of native dataset files, the one section [mailbox] names for the import.
    ASSERT_EQ(s.Host.size(), 1);
    EXPECT_EQ(s.Host[0].directory, QDir(Home()).filePath(QStringLiteral("mailbox")));
    EXPECT_EQ(s.Host[0].kind, 0);
    const IniFile ini(Home() + "/scint.ini");
    EXPECT_EQ(MapPathOrEmpty(ini.ReadString(QStringLiteral("mailbox"), QStringLiteral("local"), QString())),
              s.Host[0].directory);
    EXPECT_EQ(ini.ReadString(QStringLiteral("palette"), QStringLiteral("default"), QString()),
              QStringLiteral("Grayscale"));

    // Codes 0 to 19 make 20 entries, so the list must end with EOT at key 20; without it, blanks
    // would fill the table up to 25. The names of codes 5, 6, 7 and 15 are not checked below.
    ASSERT_EQ(s.DatasetTypes.size(), 20);
    ASSERT_EQ(s.DatasetExt.size(), 20);
    const struct { int code; const char* name; } named[] = {
        {0, "Static"}, {1, "Dynamic"}, {2, "Derived image"}, {3, "Gated"}, {4, "Tomographic"},
        {8, "Gated tomo"}, {9, "RGB image"}, {10, "ROI"}, {11, "Profile"}, {12, "Curve"},
        {13, "Report"}, {14, "Study header"}, {16, "Renography DTPA"}, {17, "Renography MAG3"},
        {18, "Renography MR"}, {19, "Renography MIBG"},
    };
    for (const auto& n : named) EXPECT_EQ(s.DatasetTypeName(n.code), n.name);
    QSet<QString> seen;
    for (const QString& ext : s.DatasetExt) {
        // A missing key would give a single blank, which is not an empty string, so the text is
        // trimmed before the check.
        EXPECT_FALSE(ext.trimmed().isEmpty());
        EXPECT_EQ(ext, ext.toLower());
        EXPECT_LE(ext.size(), 3);
        EXPECT_FALSE(seen.contains(ext)) << ext.toStdString();
        seen.insert(ext);
    }
}

}  // namespace
}  // namespace scint
