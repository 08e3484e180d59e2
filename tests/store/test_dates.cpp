#include "store/dates.h"

#include <QDate>
#include <gtest/gtest.h>

using namespace scint;

// 5 March 2024 in every date format, and back.
TEST(Dates, EveryFormatPrintsAndReadsBack) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, "2024-03-05"},  {10, "05-03-2024"}, {11, "05/03/2024"}, {20, "03-05-2024"},
        {21, "03/05/2024"}, {1, "2024/03/05"},  {-7, "2024/03/05"}, {12, "2024/03/05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(WriteDate(c.code, 2024, 3, 5), QString::fromLatin1(c.text));
        EXPECT_EQ(WriteDate1(c.code, 2024, 3, 5), QString::fromLatin1(c.text));
        unsigned short y = 1, m = 1, d = 1;
        ASSERT_TRUE(ReadDate(c.code, QString::fromLatin1(c.text), &y, &m, &d));
        EXPECT_EQ(y, 2024);
        EXPECT_EQ(m, 3);
        EXPECT_EQ(d, 5);
        y = m = d = 0;
        ASSERT_TRUE(ReadDate1(c.code, QString::fromLatin1(c.text), &y, &m, &d));
        EXPECT_EQ(y * 10000 + m * 100 + d, 20240305);
        // A date edit shows and takes a date as the texts give it.
        EXPECT_EQ(QDate(2024, 3, 5).toString(QtDateFormat(c.code)), QString::fromLatin1(c.text));
        EXPECT_EQ(QDate::fromString(QString::fromLatin1(c.text), QtDateFormat(c.code)), QDate(2024, 3, 5));
    }
    // The year is padded with blanks to four places, day and month with zeros.
    EXPECT_EQ(WriteDate(0, 800, 1, 2), QStringLiteral(" 800-01-02"));
    EXPECT_EQ(WriteDate(10, 12345, 1, 2), QStringLiteral("02-01-12345"));
}

TEST(Dates, ReadCorrectsOutOfRangeParts) {
    struct Case {
        int code;
        const char* text;
        unsigned short y, m, d;
    };
    const Case cases[] = {
        {0, "2024-13-32", 2024, 1, 1},
        {0, "3001-00-00", 0, 1, 1},
        {0, "3000-12-31", 3000, 12, 31},
        {10, "31-12-1999", 1999, 12, 31},
        {0, "-1-02-03", 0, 2, 3},           // -1 stored in an unsigned short is above 3000
        {0, " 2024- 3- 5 trailing", 2024, 3, 5},  // blanks before a number, junk after the last
        {0, "68000-01-01", 2464, 1, 1},     // cut to 16 bits as a short conversion does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned short y = 9, m = 9, d = 9;
        EXPECT_TRUE(ReadDate(c.code, QString::fromLatin1(c.text), &y, &m, &d));
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
}

TEST(Dates, TextWithoutADateGivesNoDate) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},           {0, "     "},       {0, "2024"},        {0, "2024-03"},
        {0, "2024/03/05"}, {11, "05-03-2024"}, {0, "2024 -03-05"}, {0, "abc"},
        {21, "03/05/"},    {0, "2024-03-x5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned short y = 77, m = 77, d = 77;
        EXPECT_FALSE(ReadDate(c.code, QString::fromLatin1(c.text), &y, &m, &d));
        EXPECT_EQ(y, 0);
        EXPECT_EQ(m, 0);
        EXPECT_EQ(d, 0);
    }
}
