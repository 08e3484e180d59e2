// Numbers in text: the C library in the C locale is the oracle for parsing, and the format
// check decides which outside formats may ever reach printf.
#include "platform/numbers.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include "testutil.h"

namespace scint {
namespace {

// Checks how text becomes numbers and how numbers become text, with the C library or fixed tables
// giving the expected answers. The parsing test runs one list of texts through CToInt and CToFloat
// and through two oracles that share a C locale handle, so the process locale cannot sway the
// expected side. A fixture switches the process to German number rules and puts them back
// afterwards. The remaining tests cover which printf formats are accepted and what is printed when
// one is refused.
locale_t CLoc() {
    // Created at the first call and kept until the process ends, so the oracles can use it freely
    // and nobody has to release it.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

// strtoll_l stops at the limits of long long, and the result is then clamped to int. So
// "2147483648" gives INT_MAX, and so does "99999999999999999999", where plain atoi has no defined
// result.
int OracleAtoi(const char* s) {
    const long long v = strtoll_l(s, nullptr, 10, CLoc());
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

double OracleAtof(const char* s) { return strtod_l(s, nullptr, CLoc()); }

// Both parsers get every text, and some answers differ between them: "0x1A" is 0 as an integer but
// 26 as a float, and "-0.25e2" is 0 against -25. An entry added here needs no expected value, as
// the oracles supply it.
const char* const kNumberTexts[] = {
    "0", "42", "  42", "\t-17", "+8", "12abc", "1.5", "-0.25e2", "3.", ".5", "  .5x", "1e400",
    "-1e400", "1e-400", "2147483647", "2147483648", "-2147483648", "-2147483649",
    "99999999999999999999", "abc", "", " ", "-", "+", "- 5", "0x1A", "1,5", "1.5.6", "00012",
    "\n\v\f\r 7", "1e", "1e+", "7e2x", "-.e1", "inf", "nan", "INFINITY", "0x1p3",
};

TEST(Numbers, ParsingMatchesTheCLibraryInTheCLocale) {
    for (const char* text : kNumberTexts) {
        SCOPED_TRACE(text);
        const QString s = QString::fromLatin1(text);
        EXPECT_EQ(CToInt(s), OracleAtoi(text));
        const double want = OracleAtof(text);
        const double got = CToFloat(s);
        // NaN is unequal to itself, so comparing with EXPECT_EQ would fail even when both sides
        // agree.
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, want);
    }
}

TEST(Numbers, LeadingIntTellsWhetherThereIsANumber) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"12", true, 12},       {"  -3 apples", true, -3}, {"+0", true, 0},
        {"x12", false, 0},      {"", false, 0},            {"-", false, 0},
        {" + 4", false, 0},     {"1.9", true, 1},          {"4294967296", true, INT_MAX},
        {"-4294967296", true, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A start value that no row expects, so a write to v on failure is noticed. "4294967296"
        // is 2^32 and would become 0 if cut to 32 bits; the table wants INT_MAX.
        int v = 12345;
        EXPECT_EQ(LeadingInt(QString::fromLatin1(c.text), &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 12345);  // untouched on failure
    }
}

TEST(Numbers, NonAsciiEndsTheNumber) {
    EXPECT_EQ(CToFloat(u"1.5\u00B0C"), 1.5);
    EXPECT_EQ(CToFloat(u"\u00A01.5"), 0.0);  // NBSP is not a C blank
    EXPECT_EQ(CToInt(u"12\u0663"), 12);      // Arabic-Indic digit is not a digit here
    // The length 5 is given so that the view includes the NUL and the 9 after it; a view made from
    // the bare pointer would end before the NUL.
    EXPECT_EQ(CToFloat(QStringView(u"2.5\0" u"9", 5)), 2.5);
}

// A process running in a German locale must still read and print '.' decimals.
// When none is installed, one is compiled from the system's locale sources into a temporary
// directory (about two seconds).
class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // With a null name setlocale just reports the current setting. The string it returns may
        // be overwritten by later calls, so old_ keeps a copy.
        old_ = std::setlocale(LC_NUMERIC, nullptr);
        // Remembered separately because qgetenv returns an empty array both for an unset variable
        // and for an empty one, and TearDown must tell the two apart.
        hadLocPath_ = qEnvironmentVariableIsSet("LOCPATH");
        oldLocPath_ = qgetenv("LOCPATH");
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            if (std::setlocale(LC_NUMERIC, name)) return;
        }
        if (QFileInfo::exists(QStringLiteral("/usr/share/i18n/locales/de_DE")) && dir_.isValid()) {
            QProcess def;
            def.start(QStringLiteral("localedef"),
                      {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                       QStringLiteral("UTF-8"), dir_.filePath(QStringLiteral("de_DE.UTF-8"))});
            // The exit code of localedef is not looked at; whether setlocale then accepts the name
            // decides.
            if (def.waitForFinished(::scint::test::kWaitMs)) {
                // The C library looks in LOCPATH when a locale is loaded, so it must be set before
                // the setlocale call below.
                qputenv("LOCPATH", dir_.path().toLocal8Bit());
                if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return;
            }
        }
        GTEST_FAIL() << "no German locale available (scripts/install-deps makes de_DE.UTF-8)";
    }
    // Locale and environment belong to the whole process, so tests that run later would otherwise
    // see German decimals. Googletest calls this even after a fatal failure in SetUp, which is why
    // SetUp saves the old state first.
    void TearDown() override {
        std::setlocale(LC_NUMERIC, old_.c_str());
        if (hadLocPath_)
            qputenv("LOCPATH", oldLocPath_);
        else
            qunsetenv("LOCPATH");
    }
    std::string old_;
    bool hadLocPath_ = false;
    QByteArray oldLocPath_;
    QTemporaryDir dir_;
};

TEST_F(GermanLocale, ParsingAndPrintingStayInTheCLocale) {
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);  // the locale is really in effect
    EXPECT_EQ(CToFloat(u"1.5"), 1.5);
    EXPECT_EQ(CFormat("%.2f", 1.5), QStringLiteral("1.50"));
    // 2.25 is exact in binary and lies halfway, so printf rounds it to the even digit, 2.2, and
    // pads it to six characters.
    EXPECT_EQ(FormatNumber(QStringLiteral("%6.1f"), 2.25), QStringLiteral("   2.2"));
}

TEST(Numbers, CFormatPrintsLikePrintf) {
    EXPECT_EQ(CFormat("%d;%s", 1000, "x"), QStringLiteral("1000;x"));
    EXPECT_EQ(CFormat("%.0f,%.0f", 279.4, 140.6), QStringLiteral("279,141"));
    // Longer than any stack buffer.
    const QString big = CFormat("%0300d", 7);
    // Width 300 with zero padding gives 299 zeros and the 7, so a result cut at a fixed size shows
    // in the count.
    EXPECT_EQ(big.size(), 300);
    EXPECT_TRUE(big.endsWith(u"07"));
    EXPECT_EQ(CFormat("%s", "Gr\xC3\xBC\xC3\x9F"), QStringLiteral("Grüß"));
}

TEST(Numbers, FormatCheckTable) {
    struct Case {
        const char* fmt;
        NumKind kind;
        bool ok;
    } cases[] = {
        {"%d", NumKind::Integer, true},
        {"%i", NumKind::Integer, true},
        {"%5d", NumKind::Integer, true},
        {"%-05d", NumKind::Integer, true},
        {"%+.3d mm", NumKind::Integer, true},
        {"ID %04x", NumKind::Integer, true},
        {"100%% %d", NumKind::Integer, true},
        {"%f", NumKind::Floating, true},
        {"%.2f", NumKind::Floating, true},
        {"%10.4e", NumKind::Floating, true},
        {"% #g", NumKind::Floating, true},
        {"EF = %.1f %%", NumKind::Floating, true},
        {"%G", NumKind::Floating, true},
        // refused
        {"", NumKind::Integer, false},
        {"no conversion", NumKind::Floating, false},
        {"%%", NumKind::Integer, false},
        {"%d", NumKind::Floating, false},
        {"%f", NumKind::Integer, false},
        {"%ld", NumKind::Integer, false},
        {"%lf", NumKind::Floating, false},
        {"%hd", NumKind::Integer, false},
        {"%Lf", NumKind::Floating, false},
        {"%zd", NumKind::Integer, false},
        {"%*d", NumKind::Integer, false},
        {"%.*f", NumKind::Floating, false},
        {"%n", NumKind::Integer, false},
        {"%d%n", NumKind::Integer, false},
        {"%s", NumKind::Integer, false},
        {"%p", NumKind::Integer, false},
        {"%c", NumKind::Integer, false},
        {"%d %d", NumKind::Integer, false},
        {"%f,%f", NumKind::Floating, false},
        {"%d%", NumKind::Integer, false},
        {"%", NumKind::Integer, false},
        {"%5", NumKind::Integer, false},
        {"%1$d", NumKind::Integer, false},
        {"%'d", NumKind::Integer, false},
        {"%99999d", NumKind::Integer, false},
        {"%.99999f", NumKind::Floating, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        // A format passes with exactly one conversion, of the kind asked for; "%%" is plain text
        // and does not count. Length modifiers, '*' and "%n" are refused because printf would then
        // expect an argument of another type, or more arguments, than the one number passed.
        EXPECT_EQ(CheckNumericFormat(QString::fromLatin1(c.fmt), c.kind), c.ok);
    }
    // A NUL would hide the rest of the format from printf but not from the check.
    EXPECT_FALSE(CheckNumericFormat(QStringView(u"%d\0%s", 5).toString(), NumKind::Integer));
}

// The caller's format is tried first, then the given default, then a built-in one. "%f %f" has two
// conversions, so 2.5 is printed with the default "%.1f".
TEST(Numbers, FormatNumberFallsBackToTheDefault) {
    EXPECT_EQ(FormatNumber(QStringLiteral("%.3f"), 1.0 / 3), QStringLiteral("0.333"));
    EXPECT_EQ(FormatNumber(QStringLiteral("%s"), 2.5), QStringLiteral("2.5"));
    EXPECT_EQ(FormatNumber(QStringLiteral("%f %f"), 2.5, QStringLiteral("%.1f")), QStringLiteral("2.5"));
    EXPECT_EQ(FormatNumber(QStringLiteral("%d"), 2.5), QStringLiteral("2.5"));  // wrong kind
    EXPECT_EQ(FormatNumber(QStringLiteral("%03d"), 7), QStringLiteral("007"));
    EXPECT_EQ(FormatNumber(QStringLiteral("%n"), 7), QStringLiteral("7"));
    EXPECT_EQ(FormatNumber(QStringLiteral("%f"), 7, QStringLiteral("<%d>")), QStringLiteral("<7>"));
    // A bad default is not trusted either.
    EXPECT_EQ(FormatNumber(QStringLiteral("%s"), 7, QStringLiteral("%s")), QStringLiteral("7"));
    // Returns the format to use without printing: the default when the first is refused, otherwise
    // the first unchanged.
    EXPECT_EQ(SafeNumericFormat(QStringLiteral("%ld"), NumKind::Integer, QStringLiteral("%d")),
              QStringLiteral("%d"));
    EXPECT_EQ(SafeNumericFormat(QStringLiteral("%6.2f"), NumKind::Floating, QStringLiteral("%f")),
              QStringLiteral("%6.2f"));
    EXPECT_EQ(FormatNumber(QStringLiteral("%.1f µs"), 2.0), QStringLiteral("2.0 µs"));
}

}  // namespace
}  // namespace scint
