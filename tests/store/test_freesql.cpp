// The measure of typed SQL before it goes to the engine: nesting and rows of operators are
// counted as the engine reads the text, never inside strings, quoted names or comments.
#include "store/freesql.h"

#include <gtest/gtest.h>

namespace scint {
namespace {

QString Repeat(const char* piece, int times) { return QString::fromLatin1(piece).repeated(times); }

TEST(FreeSqlMeasure, CountsOnlyWhatTheEngineReadsAsCode) {
    struct Case {
        QString sql;
        int depth;
        int chain;
    };
    const Case cases[] = {
        {QStringLiteral("SELECT 1 FROM RDB$DATABASE"), 0, 0},
        {QStringLiteral("SELECT ((1)) FROM RDB$DATABASE"), 2, 0},
        {QStringLiteral("SELECT 1 FROM t WHERE a=1 AND b<>2 OR NOT c>=3"), 0, 6},
        // Two-character operators are one each; "+-" is two, "<--" an operator and a comment.
        {QStringLiteral("SELECT a||b, c!=d, e^=f, g~<h, i<=j FROM t"), 0, 1},
        {QStringLiteral("SELECT 1+-+-1 FROM t"), 0, 4},
        {QStringLiteral("SELECT 1 FROM t WHERE a <-- > b\n"), 0, 1},
        // Unary chains are chains.
        {QStringLiteral("SELECT - - - 1 FROM t WHERE NOT NOT x"), 0, 5},
        // Commas and semicolons end a row; a closed level's row goes on where it was opened.
        {QStringLiteral("SELECT 1+1, 1+1+1 FROM t"), 0, 2},
        {QStringLiteral("SELECT 1+(2*3-4)+5 FROM t"), 1, 2},
        {QStringLiteral("SELECT 1+(2,3)+(4,5)+6 FROM t"), 1, 3},
        // CASE ... END nests like parentheses, and closes with the parenthesis around it.
        {QStringLiteral("SELECT CASE WHEN a=1 THEN CASE b WHEN 2 THEN 3 END END FROM t"), 2, 1},
        {QStringLiteral("SELECT (CASE WHEN 1=1 THEN 2 END), (CASE WHEN (1=1) THEN 2) FROM t"), 3, 1},
        // Nothing inside strings, quoted names, comments and alternate-quote strings counts.
        {QStringLiteral("SELECT '((((+++ ''((((' FROM t"), 0, 0},
        {QStringLiteral("SELECT 1 AS \"((+\"\"((\" FROM t"), 0, 0},
        {QStringLiteral("SELECT 1 -- ((((+++ AND\r, (1) FROM t"), 1, 0},
        {QStringLiteral("SELECT 1 /* (((( +++ \n AND */ FROM t"), 0, 0},
        {QStringLiteral("SELECT q'{ ' ((( + }' FROM t"), 0, 0},
        {QStringLiteral("SELECT Q'!)))+++!' FROM t"), 0, 0},
        // ...but a string's closing parentheses cannot hide real nesting after it.
        {QStringLiteral("SELECT q'[)))))]', ((((1)))) FROM t"), 4, 0},
        {QStringLiteral("SELECT ')))))', ((((1)))) FROM t"), 4, 0},
        // A Q that is part of a name is no quote; an introducer before a string is a name.
        {QStringLiteral("SELECT aq'((' FROM t"), 0, 0},
        {QStringLiteral("SELECT _UTF8'((+' || x'41' FROM t"), 0, 1},
        // Keywords are whole words in any case; names that hold them are not keywords.
        {QStringLiteral("select 1 from t where a=1 and b=2 Or c=3"), 0, 5},
        {QStringLiteral("SELECT ORDERS, BAND, NOTE, ENDS, CASES FROM t"), 0, 0},
        // A number's exponent sign is no operator; letters after a number begin a word.
        {QStringLiteral("SELECT 1.5e-3, .5E+2 FROM t WHERE 1=1OR 1=1"), 0, 3},
        // Unclosed strings and comments run to the end; stray closers do not go below zero.
        {QStringLiteral("SELECT 1)) + ((1"), 2, 1},
        {QStringLiteral("SELECT '((((("), 0, 0},
        {QStringLiteral("SELECT 1 /* ((((("), 0, 0},
        {QStringLiteral("SELECT q'<((((>"), 0, 0},
        {QString(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const FreeSqlShape shape = MeasureFreeSql(c.sql);
        EXPECT_EQ(shape.length, c.sql.size());
        EXPECT_EQ(shape.depth, c.depth);
        EXPECT_EQ(shape.chain, c.chain);
    }
}

TEST(FreeSqlMeasure, RefusalsNameTheLimitAndStopAtIt) {
    const QString tail = QStringLiteral(" FROM RDB$DATABASE");
    struct Case {
        QString sql;
        const char* problem;  // empty: admitted
    };
    const QString select = QStringLiteral("SELECT 1");
    const Case cases[] = {
        {select + QString(8191 - select.size(), u' '), ""},
        {select + QString(8192 - select.size(), u' '), "The SQL command is longer than 8191 characters"},
        {QStringLiteral("SELECT ") + Repeat("(", 64) + QStringLiteral("1") + Repeat(")", 64) + tail, ""},
        {QStringLiteral("SELECT ") + Repeat("(", 65) + QStringLiteral("1") + Repeat(")", 65) + tail,
         "The SQL command nests parentheses or CASE deeper than 64 levels"},
        {QStringLiteral("SELECT ") + Repeat("CASE WHEN 1=1 THEN ", 65) + QStringLiteral("1") + Repeat(" END", 65) + tail,
         "The SQL command nests parentheses or CASE deeper than 64 levels"},
        {QStringLiteral("SELECT 1") + Repeat("+1", 512) + tail, ""},
        {QStringLiteral("SELECT 1") + Repeat("+1", 513) + tail, "The SQL command has more than 512 operators in a row"},
        {QStringLiteral("SELECT 1") + Repeat("+1", 400) + QStringLiteral(", 1") + Repeat("+1", 400) + tail, ""},
        // Depth is checked before the row.
        {QStringLiteral("SELECT ") + Repeat("(1+", 600) + QStringLiteral("1") + Repeat(")", 600) + tail,
         "The SQL command nests parentheses or CASE deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.left(60).toStdString());
        EXPECT_EQ(FreeSqlProblem(c.sql), QString::fromLatin1(c.problem));
    }
    // Other limits are honoured as given.
    FreeSqlLimits tight;
    tight.maxLength = 20;
    tight.maxDepth = 1;
    tight.maxChain = 2;
    EXPECT_EQ(FreeSqlProblem(QStringLiteral("SELECT 1 FROM RDB$DATABASE"), tight),
              QStringLiteral("The SQL command is longer than 20 characters"));
    EXPECT_EQ(FreeSqlProblem(QStringLiteral("SELECT ((1))"), tight),
              QStringLiteral("The SQL command nests parentheses or CASE deeper than 1 levels"));
    EXPECT_EQ(FreeSqlProblem(QStringLiteral("SELECT 1+1+1+1"), tight),
              QStringLiteral("The SQL command has more than 2 operators in a row"));
}

}  // namespace
}  // namespace scint
