#pragma once
// Birth date and sex from a personal identification number written DDMMYY-SSSS or
// DDMMYYSSSS. Every place that derives a birth date from a patient ID (dataset import, DICOM
// import, clearance) uses this one function so they never disagree about the century.
#include <QChar>
#include <QDate>
#include <QString>
#include <optional>

namespace scint {

struct PersonalNumberInfo {
    int year = 0;   // four digits
    int month = 0;
    int day = 0;
    QChar sex;      // 'M' for an odd last digit, 'F' for an even one
    QDate birthdate() const { return QDate(year, month, day); }
};

// The birth date and sex a personal number stands for. The number is ten digits, or six
// digits, a hyphen and four digits (surrounding blanks are ignored). The century comes from
// the seventh digit (the first of the serial part):
//   0-3: 19YY;  4 or 9: 20YY when YY <= 36, else 19YY;  5-8: 20YY when YY <= 57, else 18YY.
// Anything else, or a day and month that make no date in that year, gives nullopt.
std::optional<PersonalNumberInfo> ParsePersonalNumber(const QString& number);

}  // namespace scint
