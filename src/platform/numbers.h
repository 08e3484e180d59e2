#pragma once
// Numbers in text with the C library's semantics in the C locale, as the original code used
// them: the leading number counts, junk gives 0.
#include <QString>

namespace scint {

int CToInt(QStringView s);          // _wtoi: leading blanks, sign, digits; else 0; saturates
double CToFloat(QStringView s);     // _wtof: leading strtod number in the C locale; else 0
// True and *value set when s begins (after blanks) with an integer.
bool LeadingInt(QStringView s, int* value);

// printf-style formatting in the C locale.
QString CFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

enum class NumKind { Integer, Floating };
// True when fmt holds exactly one conversion, of the expected kind ("%d"/"%i" family for
// Integer, "%f %e %g" family for Floating), with only flags, width and precision; "%%" is
// literal text. Length modifiers, '*', '%n', '%s' and a second conversion are refused.
bool CheckNumericFormat(const QString& fmt, NumKind kind);
// The format when it passes CheckNumericFormat, otherwise def.
QString SafeNumericFormat(const QString& fmt, NumKind kind, const QString& def);
// Formats one value with a format that passed the check (anything else uses def).
QString FormatNumber(const QString& fmt, double value, const QString& def = QStringLiteral("%g"));
QString FormatNumber(const QString& fmt, int value, const QString& def = QStringLiteral("%d"));

}  // namespace scint
