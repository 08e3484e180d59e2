/*
 * Reduces the number to ten digits, reads day, month, year, century digit and last digit by
 * position, and gives a result only when they form a real date.
 */
#include "store/personalnumber.h"

namespace scint {

std::optional<PersonalNumberInfo> ParsePersonalNumber(const QString& number) {
    const QString s = number.trimmed();
    QString digits;
    if (s.size() == 10) {
        digits = s;
    } else if (s.size() == 11 && s.at(6) == QLatin1Char('-')) {
        digits = s.left(6) + s.mid(7);
    } else {
        return std::nullopt;
    }
    // Only ASCII digits pass, so the toInt calls below cannot fail.
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    auto num = [&](int pos, int len) { return digits.mid(pos, len).toInt(); };
    const int day = num(0, 2);
    const int month = num(2, 2);
    const int yy = num(4, 2);
    const int centuryDigit = num(6, 1);
    const int last = num(9, 1);

    int century = 1900;
    if (centuryDigit <= 3) {
        century = 1900;
    } else if (centuryDigit == 4 || centuryDigit == 9) {
        // With digit 4, year 36 gives 2036 and 37 gives 1937.
        century = yy <= 36 ? 2000 : 1900;
    } else {  // 5..8
        // With digit 5, year 57 gives 2057 and 58 gives 1858.
        century = yy <= 57 ? 2000 : 1800;
    }
    PersonalNumberInfo info;
    info.year = century + yy;
    info.month = month;
    info.day = day;
    if (!QDate::isValid(info.year, info.month, info.day)) return std::nullopt;
    info.sex = (last % 2 == 1) ? QLatin1Char('M') : QLatin1Char('F');
    return info;
}

}  // namespace scint
