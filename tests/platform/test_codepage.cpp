// The code-page tables are checked against iconv, not against themselves.
#include "platform/codepage.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include "testutil.h"

using namespace scint;

namespace {

QByteArray allBytes() {
    QByteArray b(256, '\0');
    for (int i = 0; i < 256; ++i)
        b[i] = static_cast<char>(i);
    return b;
}

// Runs iconv over input; an empty optional when iconv is not there or refuses the input.
std::optional<QString> iconvToUnicode(const char* from, const QByteArray& input) {
    if (QStandardPaths::findExecutable(QStringLiteral("iconv")).isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QString::fromLatin1(from),
                                      QStringLiteral("-t"), QStringLiteral("UTF-8")});
    if (!p.waitForStarted(::scint::test::kWaitMs))
        return std::nullopt;
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(::scint::test::kWaitMs);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// iconv's Windows-1252 refuses the five bytes the code page leaves unassigned.
bool unassignedInAnsi(int b) {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

QByteArray ansiAssignedBytes() {
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        if (!unassignedInAnsi(i))
            b.append(static_cast<char>(i));
    return b;
}

}  // namespace

TEST(CodePage, OemDecodesEveryByteAsIconvDoes) {
    const auto ref = iconvToUnicode("CP850", allBytes());
    if (!ref)
        GTEST_SKIP() << "iconv with CP850 not available";
    const QString ours = FromOem(allBytes());
    ASSERT_EQ(ref->size(), 256);
    ASSERT_EQ(ours.size(), 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(ours[i].unicode(), (*ref)[i].unicode()) << "byte 0x" << std::hex << i;
}

TEST(CodePage, AnsiDecodesEveryAssignedByteAsIconvDoes) {
    const QByteArray in = ansiAssignedBytes();
    const auto ref = iconvToUnicode("WINDOWS-1252", in);
    if (!ref)
        GTEST_SKIP() << "iconv with WINDOWS-1252 not available";
    const QString ours = FromAnsi(in);
    ASSERT_EQ(ref->size(), in.size());
    for (qsizetype i = 0; i < in.size(); ++i)
        EXPECT_EQ(ours[i].unicode(), (*ref)[i].unicode())
            << "byte 0x" << std::hex << int(static_cast<unsigned char>(in[i]));
}

TEST(CodePage, UnassignedAnsiBytesBecomeTheirC1Controls) {
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        const QString s = FromAnsi(QByteArray(1, static_cast<char>(b)));
        ASSERT_EQ(s.size(), 1);
        EXPECT_EQ(s[0].unicode(), b);
    }
}

TEST(CodePage, EveryByteSurvivesARoundTripThroughUnicode) {
    const QByteArray all = allBytes();
    EXPECT_EQ(ToAnsi(FromAnsi(all)), all);
    EXPECT_EQ(ToOem(FromOem(all)), all);
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeOneQuestionMark) {
    // U+0100 and the euro sign lie outside 850; the emoji is a surrogate pair.
    const QString text = QStringLiteral("a\u0100b") + QString::fromUtf8("\xE2\x82\xAC") +
                         QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("c");
    EXPECT_EQ(ToOem(text), QByteArray("a?b??c"));
    // The euro sign is in 1252 (0x80); the others are not.
    EXPECT_EQ(ToAnsi(text), QByteArray("a?b\x80?c"));
    // A lone surrogate is one unknown character too.
    const QChar lone[] = {QChar(0xD800), QChar('x')};
    EXPECT_EQ(ToAnsi(QStringView(lone, 2)), QByteArray("?x"));
}

// OemToAnsi must give the 1252 byte of the same character whenever 1252 has it, and a plain
// ASCII look-alike otherwise. Both decodings come from iconv.
TEST(CodePage, OemToAnsiKeepsTheCharacterOrFallsBackToAscii) {
    const auto oem = iconvToUnicode("CP850", allBytes());
    const QByteArray ansiBytes = ansiAssignedBytes();
    const auto ansi = iconvToUnicode("WINDOWS-1252", ansiBytes);
    if (!oem || !ansi)
        GTEST_SKIP() << "iconv code pages not available";
    const QByteArray converted = OemToAnsi(allBytes());
    ASSERT_EQ(converted.size(), 256);
    int fallbacks = 0;
    for (int b = 0; b < 256; ++b) {
        const QChar c = (*oem)[b];
        const qsizetype at = ansi->indexOf(c);
        const char got = converted[b];
        if (at >= 0) {
            EXPECT_EQ(got, ansiBytes[at]) << "byte 0x" << std::hex << b;
        } else {
            ++fallbacks;
            EXPECT_TRUE(QByteArray("+-|?i_").contains(got)) << "byte 0x" << std::hex << b;
        }
    }
    EXPECT_EQ(fallbacks, 31);  // the box drawing, blocks, dotless i, double low line, square
}

TEST(CodePage, OemToAnsiSpotChecks) {
    // "Müller" and "Ñúñez" as written on an old DOS system.
    EXPECT_EQ(FromAnsi(OemToAnsi(QByteArray("M\x81ller"))), QString::fromUtf8("Müller"));
    EXPECT_EQ(FromAnsi(OemToAnsi(QByteArray("\xA5\xA3\xA4" "ez"))), QString::fromUtf8("Ñúñez"));
    EXPECT_EQ(OemToAnsi(QByteArray("\xC4\xB3\xDA")), QByteArray("-|+"));
}
