#pragma once
// Dates as text in the configured date format (ini key "dateformat"):
//   0  year-month-day   "%4d-%02d-%02d"
//   10 day-month-year   "%02d-%02d-%4d"
//   11 day/month/year   "%02d/%02d/%4d"
//   20 month-day-year   "%02d-%02d-%4d"
//   21 month/day/year   "%02d/%02d/%4d"
//   any other code: year/month/day "%4d/%02d/%02d"
#include <QString>

namespace scint {

QString WriteDate(int dateformat, unsigned short year, unsigned short month, unsigned short day);

// Scans the text in the order of the format: leading blanks before each number, the
// separator exactly, each number a short as "%hd" reads it. When fewer than three numbers
// are found the text holds no date: false, and year, month and day are all 0. Otherwise
// true, with a year above 3000 made 0, a month of 0 or above 12 made 1, and a day of 0 or
// above 31 made 1.
bool ReadDate(int dateformat, const QString& text, unsigned short* year, unsigned short* month,
              unsigned short* day);

// The display format of a date edit (QDateEdit::setDisplayFormat) that shows dates as
// WriteDate writes them, so one format holds wherever a date is shown or typed.
QString QtDateFormat(int dateformat);

// The same two operations under their second names.
inline QString WriteDate1(int dateformat, unsigned short year, unsigned short month,
                          unsigned short day) {
    return WriteDate(dateformat, year, month, day);
}
inline bool ReadDate1(int dateformat, const QString& text, unsigned short* year,
                      unsigned short* month, unsigned short* day) {
    return ReadDate(dateformat, text, year, month, day);
}

}  // namespace scint
