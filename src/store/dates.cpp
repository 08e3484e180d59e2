/*
 * Turns dates into text and back, with one format code choosing both field order and separator.
 * The writer, the reader and the Qt display pattern each resolve that code through the same
 * lookup, so a new code added there reaches all three. Reading collects three numbers in text
 * order, assigns them to year, month and day by the format's order, then replaces out-of-range
 * values. No state is kept between calls.
 */
#include "store/dates.h"

#include <cstdint>
#include <cstdio>

namespace scint {

namespace {

enum class Order { YMD, DMY, MDY };

struct DateFormat {
    Order order;
    char sep;
};

DateFormat formatOf(int code) {
    switch (code) {
    case 0: return {Order::YMD, '-'};
    case 10: return {Order::DMY, '-'};
    case 11: return {Order::DMY, '/'};
    case 20: return {Order::MDY, '-'};
    case 21: return {Order::MDY, '/'};
    default: return {Order::YMD, '/'};
    }
}

// One "%hd" conversion: blanks, an optional sign, digits. The value is cut to 16 bits the way
// the C library stores a long into a short.
bool scanShort(const QString& s, qsizetype* pos, short* out) {
    qsizetype i = *pos;
    while (i < s.size() && (s[i] == QLatin1Char(' ') || (s[i].unicode() >= 9 && s[i].unicode() <= 13)))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    const qsizetype digitsStart = i;
    uint64_t v = 0;
    // Masking at each digit cannot change the result, because the low 16 bits of v * 10 + digit
    // depend only on the low 16 bits of v. For example, "65537" ends as 1.
    while (i < s.size() && s[i].unicode() >= '0' && s[i].unicode() <= '9') {
        // Only the low 16 bits survive the store into a short, so keep the arithmetic small.
        v = (v * 10 + (s[i].unicode() - '0')) & 0xFFFFFFFFu;
        ++i;
    }
    // Blanks or a sign without digits are no number; pos and out are then left untouched.
    if (i == digitsStart)
        return false;
    uint16_t bits = static_cast<uint16_t>(v & 0xFFFF);
    if (negative)
        bits = static_cast<uint16_t>(0u - bits);
    *out = static_cast<short>(bits);
    *pos = i;
    return true;
}

}  // namespace

QString WriteDate(int dateformat, unsigned short year, unsigned short month, unsigned short day) {
    const DateFormat f = formatOf(dateformat);
    char buf[64];
    switch (f.order) {
    case Order::YMD:
        // A year below 1000 is padded with blanks, not zeros: year 5 gives "   5-01-01" for code
        // 0. scanShort skips those blanks when the text is read back.
        std::snprintf(buf, sizeof buf, "%4d%c%02d%c%02d", year, f.sep, month, f.sep, day);
        break;
    case Order::DMY:
        std::snprintf(buf, sizeof buf, "%02d%c%02d%c%4d", day, f.sep, month, f.sep, year);
        break;
    case Order::MDY:
        std::snprintf(buf, sizeof buf, "%02d%c%02d%c%4d", month, f.sep, day, f.sep, year);
        break;
    }
    return QString::fromLatin1(buf);
}

QString QtDateFormat(int dateformat) {
    const DateFormat f = formatOf(dateformat);
    const QChar sep = QLatin1Char(f.sep);
    switch (f.order) {
    case Order::YMD: return QStringLiteral("yyyy") + sep + QStringLiteral("MM") + sep + QStringLiteral("dd");
    case Order::DMY: return QStringLiteral("dd") + sep + QStringLiteral("MM") + sep + QStringLiteral("yyyy");
    case Order::MDY: return QStringLiteral("MM") + sep + QStringLiteral("dd") + sep + QStringLiteral("yyyy");
    }
    return QString();
}

bool ReadDate(int dateformat, const QString& text, unsigned short* year, unsigned short* month,
              unsigned short* day) {
    const DateFormat f = formatOf(dateformat);
    short v[3] = {0, 0, 0};
    int found = 0;
    qsizetype pos = 0;
    // Scanning stops after the third number, so trailing text is ignored: "2024-03-05 10:00" still
    // reads as a date under code 0.
    while (found < 3) {
        if (found > 0) {
            if (pos >= text.size() || text[pos] != QLatin1Char(f.sep))
                break;
            ++pos;
        }
        if (!scanShort(text, &pos, &v[found]))
            break;
        ++found;
    }
    if (found < 3) {
        *year = *month = *day = 0;
        return false;
    }
    unsigned short y = 0, m = 0, d = 0;
    switch (f.order) {
    case Order::YMD: y = v[0]; m = v[1]; d = v[2]; break;
    case Order::DMY: d = v[0]; m = v[1]; y = v[2]; break;
    case Order::MDY: m = v[0]; d = v[1]; y = v[2]; break;
    }
    // Negative shorts became large unsigned values above, so these upper limits catch them too:
    // "2024--5-01" under code 0 scans -5, which becomes 65531 and so month 1.
    if (y > 3000)
        y = 0;
    if (m == 0 || m > 12)
        m = 1;
    if (d == 0 || d > 31)
        d = 1;
    *year = y;
    *month = m;
    *day = d;
    return true;
}

}  // namespace scint
