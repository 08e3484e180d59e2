#include "platform/numbers.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace scint {

namespace {

// The C locale as an object, made once: numbers in files and protocols always use '.', whatever
// locale the process runs in (a German desktop would otherwise read "1.5" as 1).
locale_t CLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

// Switches the calling thread to the C locale for the span of one C library call.
class CLocaleScope {
public:
    CLocaleScope() : old_(CLocale() ? uselocale(CLocale()) : locale_t(nullptr)) {}
    ~CLocaleScope() {
        if (old_) uselocale(old_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t old_;
};

// The blanks the wide C run-time skips before a number.
bool IsCBlank(char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The leading integer: blanks, an optional sign, at least one digit. Saturates at the int range.
bool ParseLeadingInt(QStringView s, int* value) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && IsCBlank(s[i].unicode())) ++i;
    bool negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    if (i >= n || s[i] < u'0' || s[i] > u'9') return false;
    long long acc = 0;
    bool overflow = false;
    for (; i < n && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        if (!overflow) {
            acc = acc * 10 + (s[i].unicode() - u'0');
            if (acc > static_cast<long long>(INT_MAX) + 1) overflow = true;
        }
    }
    long long v = negative ? -acc : acc;
    if (overflow || v > INT_MAX) v = negative ? INT_MIN : INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *value = static_cast<int>(v);
    return true;
}

// What vsnprintf produced, as text. Formats are ASCII with at most literal UTF-8 around them.
QString VFormat(const char* fmt, va_list args) {
    CLocaleScope scope;
    char small[256];
    va_list copy;
    va_copy(copy, args);
    const int len = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (len < 0) return QString();
    if (static_cast<size_t>(len) < sizeof small) return QString::fromUtf8(small, len);
    std::string big(static_cast<size_t>(len) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, args);
    return QString::fromUtf8(big.data(), len);
}

// Formats with a run-time format. Only called with formats that passed CheckNumericFormat
// for the kind of the one argument, so the argument always matches its conversion.
QString FormatChecked(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    QString out = VFormat(fmt, args);
    va_end(args);
    return out;
}

}  // namespace

int CToInt(QStringView s) {
    int v = 0;
    return ParseLeadingInt(s, &v) ? v : 0;
}

bool LeadingInt(QStringView s, int* value) {
    int v = 0;
    if (!ParseLeadingInt(s, &v)) return false;
    if (value) *value = v;
    return true;
}

double CToFloat(QStringView s) {
    // strtod sees a Latin-1 copy; any character beyond ASCII ends the number (it can be
    // neither a digit nor a sign), and a NUL ends it as it ends a C string.
    std::string bytes;
    bytes.reserve(static_cast<size_t>(s.size()));
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u == 0) break;
        bytes.push_back(u < 0x80 ? static_cast<char>(u) : '\x7f');
    }
    if (!CLocale()) {
        // Without a locale object there is nothing safe to parse with.
        return 0.0;
    }
    const int savedErrno = errno;
    const double v = strtod_l(bytes.c_str(), nullptr, CLocale());
    errno = savedErrno;
    return v;
}

QString CFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    QString out = VFormat(fmt, args);
    va_end(args);
    return out;
}

bool CheckNumericFormat(const QString& fmt, NumKind kind) {
    int conversions = 0;
    const qsizetype n = fmt.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (fmt[i] != u'%') {
            // A NUL would cut the format short of what was checked.
            if (fmt[i].unicode() == 0) return false;
            continue;
        }
        ++i;
        if (i < n && fmt[i] == u'%') continue;
        while (i < n && (fmt[i] == u'-' || fmt[i] == u'+' || fmt[i] == u' ' || fmt[i] == u'#' ||
                         fmt[i] == u'0'))
            ++i;
        // Width and precision stay small: a huge one would make the text (or its length) overflow.
        int digits = 0;
        while (i < n && fmt[i] >= u'0' && fmt[i] <= u'9') {
            ++i;
            if (++digits > 3) return false;
        }
        if (i < n && fmt[i] == u'.') {
            ++i;
            digits = 0;
            while (i < n && fmt[i] >= u'0' && fmt[i] <= u'9') {
                ++i;
                if (++digits > 3) return false;
            }
        }
        if (i >= n) return false;
        const char16_t c = fmt[i].unicode();
        const bool isInt = c == u'd' || c == u'i' || c == u'u' || c == u'o' || c == u'x' || c == u'X';
        const bool isFloat = c == u'f' || c == u'F' || c == u'e' || c == u'E' || c == u'g' ||
                             c == u'G' || c == u'a' || c == u'A';
        if (kind == NumKind::Integer ? !isInt : !isFloat) return false;
        if (++conversions > 1) return false;
    }
    return conversions == 1;
}

QString SafeNumericFormat(const QString& fmt, NumKind kind, const QString& def) {
    return CheckNumericFormat(fmt, kind) ? fmt : def;
}

QString FormatNumber(const QString& fmt, double value, const QString& def) {
    QString use = SafeNumericFormat(fmt, NumKind::Floating, def);
    if (!CheckNumericFormat(use, NumKind::Floating)) use = QStringLiteral("%g");
    return FormatChecked(use.toUtf8().constData(), value);
}

QString FormatNumber(const QString& fmt, int value, const QString& def) {
    QString use = SafeNumericFormat(fmt, NumKind::Integer, def);
    if (!CheckNumericFormat(use, NumKind::Integer)) use = QStringLiteral("%d");
    return FormatChecked(use.toUtf8().constData(), value);
}

}  // namespace scint
