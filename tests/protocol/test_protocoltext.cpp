#include "protocol/protocoltext.h"
#include "protocol/protocolstate.h"

#include "platform/messages.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace scint;

namespace {

struct ParseCase {
    const char* line;
    bool step;
    int code;
    int sub;
    const char* caption;
};

const ParseCase kParseCases[] = {
    {"1204 1;Ellipsis", true, 1204, 1, "Ellipsis"},
    {"1009;", true, 1009, 0, ""},
    {"1009", true, 1009, 0, ""},
    {"1009 ;x", true, 1009, 0, "x"},
    {"1000 1 2;x", true, 1000, 12, "x"},          // blanks after the sub-code has begun are ignored
    {"1100;Clear", true, 1100, 0, "Clear"},
    {"roi1.c", true, 1, 0, ""},                    // digits among letters: a (bad) step
    {"12ab34;y", true, 1234, 0, "y"},              // letters between digits are skipped
    {"2001;Run;with;semicolons", true, 2001, 0, "Run;with;semicolons"},
    {"0;End", true, 0, 0, "End"},
    {"  1600 1;Print", true, 1600, 1, "Print"},   // leading blanks before the code are ignored
    {";Static study", false, 0, 0, ""},            // the name line
    {"", false, 0, 0, ""},                         // an empty line
    {"just words", false, 0, 0, ""},
    {"abc;12", false, 0, 0, ""},                   // no digit before the ';'
    // Too large for an int: no code there is, never the end line 0 a wrapped value could give.
    {"4294967296;x", true, 2147483647, 0, "x"},
    {"99999999999999999999", true, 2147483647, 0, ""},
    {"1100 4294967296;x", true, 1100, 2147483647, "x"},
    {"00001009;x", true, 1009, 0, "x"},
};

}  // namespace

TEST(StepLineParser, TableOfLines) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.line);
        const auto s = ParseStepLine(QString::fromLatin1(c.line));
        ASSERT_EQ(s.has_value(), c.step);
        if (!c.step) continue;
        EXPECT_EQ(s->functioncode, c.code);
        EXPECT_EQ(s->subcode, c.sub);
        EXPECT_EQ(s->caption, QString::fromLatin1(c.caption));
    }
}

TEST(StepLineParser, CaptionIsCutTo201Characters) {
    const QString line = QStringLiteral("1100;") + QString(240, QLatin1Char('c'));
    const auto s = ParseStepLine(line);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->caption.size(), kMaxStepCaption);
}

TEST(StepLineParser, LongLineIsCutAt256BytesBeforeScanning) {
    // The code's digits run on past 256 bytes only in a line nobody writes; the cut keeps
    // the scan inside the line.
    const QString line = QStringLiteral("1100;") + QString(300, QLatin1Char('x'));
    const auto s = ParseStepLine(line);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->caption.size(), kMaxStepCaption);
}

TEST(ProtocolTextBytes, StoredAsWindows1252WithCrLf) {
    const QStringList lines{QStringLiteral(";Nyre før og efter"), QStringLiteral("1100;Clear"),
                            QString(), QStringLiteral("0;End")};
    const QByteArray bytes = ProtocolTextToBytes(lines);
    EXPECT_EQ(bytes, QByteArray(";Nyre f\xF8r og efter\r\n1100;Clear\r\n\r\n0;End\r\n"));
    EXPECT_EQ(ProtocolTextFromBytes(bytes), lines);

    // iconv agrees on the code page.
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("WINDOWS-1252"),
                                          QStringLiteral("-t"), QStringLiteral("UTF-8")});
    ASSERT_TRUE(iconv.waitForStarted());
    iconv.write(bytes);
    iconv.closeWriteChannel();
    ASSERT_TRUE(iconv.waitForFinished());
    EXPECT_EQ(QString::fromUtf8(iconv.readAllStandardOutput()),
              lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

TEST(ProtocolTextBytes, ReadingAcceptsLfAndAFinalLineWithoutTerminator) {
    EXPECT_EQ(ProtocolTextFromBytes("a\nb\r\nc"), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(ProtocolTextFromBytes("a\n\nb\n"), (QStringList{"a", "", "b"}));
    EXPECT_TRUE(ProtocolTextFromBytes("").isEmpty());
}

TEST(ProtocolTextFiles, WriteThenReadByteForByte) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.txt"));
    const QByteArray bytes("1100;Clear\r\n0;End\r\n");
    ASSERT_TRUE(WriteProtocolFile(path, bytes));
    const auto back = ReadProtocolFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
    QString error;
    EXPECT_FALSE(ReadProtocolFile(dir.filePath(QStringLiteral("missing")), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(LegacyFileName, OnlyEightDigitsDotOneDigit) {
    EXPECT_TRUE(IsLegacyProtocolFileName(QStringLiteral("17341559.8")));
    for (const char* bad : {"1234567.8", "12345678.", "12345678.90", "../2345678.9", "abcdefgh.1", ""})
        EXPECT_FALSE(IsLegacyProtocolFileName(QString::fromLatin1(bad))) << bad;
}

// ---------------------------------------------------------------- the shared line helpers

class LineHelpers : public ::testing::Test {
protected:
    void SetUp() override { ResetProtocolState(); }
    void TearDown() override { ResetProtocolState(); }
};

TEST_F(LineHelpers, RecordingOnlyWhenRecordingAndNotReplaying) {
    ProtocolState& s = protocolstate();
    RecordProtocolLine(QStringLiteral("idle"));
    s.protcreat = 1;
    RecordProtocolLine(QStringLiteral("recorded"));
    s.protocol = 1;
    RecordProtocolLine(QStringLiteral("replayed during a recording"));
    EXPECT_EQ(s.newprotocoltext, QStringList{QStringLiteral("recorded")});
}

TEST_F(LineHelpers, StepLinesReachTheRecordingOnlyWhenCommitted) {
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    BeginRecordingText(QStringLiteral("Renogram"));
    {
        RecordedStep step(QStringLiteral("1009;Create ROI"));
        RecordProtocolLine(QStringLiteral("Dynamic"));
        // the user cancels: the step goes out of scope uncommitted
    }
    EXPECT_EQ(s.newprotocoltext, QStringList{QStringLiteral(";Renogram")});
    {
        RecordedStep step(QStringLiteral("1009;Create ROI"));
        RecordProtocolLine(QStringLiteral("Dynamic"));
        step.Commit();
    }
    EXPECT_EQ(s.newprotocoltext,
              (QStringList{";Renogram", "1009;Create ROI", "Dynamic"}));
    // A step that ends in a later event (a drag).
    {
        RecordedStep step(QStringLiteral("1024;Move"));
        step.Defer();
    }
    RecordProtocolLine(QStringLiteral("2"));
    EXPECT_TRUE(StepOpen());
    CommitStep();
    EXPECT_EQ(s.newprotocoltext.mid(3), (QStringList{"1024;Move", "2"}));
}

TEST_F(LineHelpers, WholeLineTextAndNumbers) {
    MessageCapture messages;
    ProtocolState& s = protocolstate();
    s.protocol = 1;
    s.protocoltext[0] = {QStringLiteral("  Renogram left "), QString(), QStringLiteral("3 4"),
                         QStringLiteral("7"), QStringLiteral("1.5,2.25")};
    QString name = QStringLiteral("previous");
    ASSERT_TRUE(ReadProtocolText(&name));
    EXPECT_EQ(name, QStringLiteral("  Renogram left "));  // blanks are part of the value
    ASSERT_TRUE(ReadProtocolText(&name));
    EXPECT_EQ(name, QStringLiteral("  Renogram left "));  // an empty line keeps the value
    int a = -1, b = -1, c = 99;
    EXPECT_EQ(ScanProtocolLine("%d %d %d", &a, &b, &c), 2);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(c, 99);  // missing from the line: the default stays
    int v = 0;
    ASSERT_TRUE(ReadProtocolInt(&v));
    EXPECT_EQ(v, 7);
    float f1 = 0, f2 = 0;
    EXPECT_EQ(ScanProtocolLine("%f,%f", &f1, &f2), 2);
    EXPECT_FLOAT_EQ(f2, 2.25f);
    // Past the last line: the replay stops with a message, nothing is invented.
    EXPECT_FALSE(ReadProtocolText(&name));
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(messages.Messages().size(), 1);
    EXPECT_EQ(s.curprotocolline, 5);
}

// A recorded number reads back as the very float it was: in the preferred format when that
// holds it, otherwise in the fewest digits that do.
TEST_F(LineHelpers, RecordedFloatsReadBackExactly) {
    struct Case {
        float value;
        const char* preferred;
        const char* text;
    };
    const Case cases[] = {
        {2.0f, "%.1f", "2.0"},      {0.25f, "%.3f", "0.250"}, {0.1f, "%.1f", "0.1"},
        {0.1234f, "%.3f", "0.1234"}, {0.04f, "%.1f", "0.04"},  {1.0f / 3.0f, nullptr, "0.33333334"},
        {-4.04f, nullptr, "-4.04"},  {1e-7f, "%.1f", "1e-07"},
    };
    for (const Case& c : cases) {
        const QString text = ExactFloatText(c.value, c.preferred);
        EXPECT_EQ(text, QLatin1String(c.text)) << c.text;
        float back = 0.0f;
        ASSERT_EQ(ScanText(text, "%f", &back), 1) << c.text;
        EXPECT_EQ(back, c.value) << c.text;
    }
}

TEST_F(LineHelpers, NameListsEndWithADashLine) {
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    RecordProtocolList({QStringLiteral("Renogram L"), QStringLiteral("Renogram R")});
    EXPECT_EQ(s.newprotocoltext, (QStringList{"Renogram L", "Renogram R", "-"}));

    MessageCapture messages;
    s.protcreat = 0;
    s.protocol = 1;
    s.protocoltext[0] = {"Renogram L", "Renogram R", "-", "1100;Clear", "Unended"};
    QStringList names;
    ASSERT_TRUE(ReadProtocolList(&names));
    EXPECT_EQ(names, (QStringList{"Renogram L", "Renogram R"}));
    EXPECT_EQ(s.curprotocolline, 3);
    s.curprotocolline = 4;
    EXPECT_FALSE(ReadProtocolList(&names));  // runs out before its "-"
    EXPECT_EQ(s.protocol, 0);
}
