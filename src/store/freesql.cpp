#include "store/freesql.h"

#include <algorithm>
#include <vector>

namespace scint {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Identifiers and keywords; introducers (_UTF8) begin with an underscore.
bool IsWordStart(QChar c) { return c == u'_' || c.isLetter(); }
bool IsWordChar(QChar c) { return c == u'_' || c == u'$' || c.isLetterOrNumber(); }

// Past the closing quote of a string or quoted name that opens at `open`, where a doubled
// quote stands for one; the end of the text when it is never closed.
qsizetype SkipQuoted(const QString& sql, qsizetype open, QChar quote) {
    const qsizetype n = sql.size();
    qsizetype i = open + 1;
    while (i < n) {
        if (sql[i] == quote) {
            if (i + 1 < n && sql[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return n;
}

// Q'<d>...<d>': `quote` is the index of the quote after the Q. The text runs to the closing
// delimiter followed by a quote; brackets close with their partner.
qsizetype SkipAlternateQuoted(const QString& sql, qsizetype quote) {
    const qsizetype n = sql.size();
    if (quote + 1 >= n) return n;
    const char16_t open = sql[quote + 1].unicode();
    const char16_t close = open == u'(' ? u')' : open == u'[' ? u']' : open == u'{' ? u'}' : open == u'<' ? u'>' : open;
    for (qsizetype i = quote + 2; i + 1 < n; ++i)
        if (sql[i] == close && sql[i + 1] == u'\'') return i + 2;
    return n;
}

// A number as the engine reads it: digits, a point, digits, an exponent with its sign (which
// is no operator). Letters after it begin a word of their own.
qsizetype SkipNumber(const QString& sql, qsizetype i) {
    const qsizetype n = sql.size();
    while (i < n && IsDigit(sql[i].unicode())) ++i;
    if (i < n && sql[i] == u'.') ++i;
    while (i < n && IsDigit(sql[i].unicode())) ++i;
    if (i < n && (sql[i] == u'e' || sql[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (sql[j] == u'+' || sql[j] == u'-')) ++j;
        if (j < n && IsDigit(sql[j].unicode())) {
            i = j;
            while (i < n && IsDigit(sql[i].unicode())) ++i;
        }
    }
    return i;
}

bool IsOperatorChar(char16_t c) {
    switch (c) {
    case u'+': case u'-': case u'*': case u'/': case u'=': case u'<': case u'>':
    case u'|': case u'^': case u'~': case u'!':
        return true;
    default:
        return false;
    }
}

// "||", "<=", ">=", "<>", "!=", "^=", "~=", "!<", "^<", "~<", "!>", "^>", "~>": one
// operator each. Any other pair is two ("+-" is a plus and a unary minus).
bool IsTwoCharOperator(char16_t a, char16_t b) {
    if (a == u'|') return b == u'|';
    if (a == u'<') return b == u'=' || b == u'>';
    if (a == u'>') return b == u'=';
    if (a == u'!' || a == u'^' || a == u'~') return b == u'=' || b == u'<' || b == u'>';
    return false;
}

}  // namespace

FreeSqlShape MeasureFreeSql(const QString& sql) {
    FreeSqlShape shape;
    shape.length = sql.size();
    // The open levels, the statement itself first: what opened each, and its row of
    // operators so far (a closed level's row goes on where it was opened).
    struct Level {
        bool isCase;
        int chain;
    };
    std::vector<Level> levels{{false, 0}};
    const auto operatorSeen = [&] {
        const int chain = ++levels.back().chain;
        shape.chain = std::max(shape.chain, chain);
    };
    const auto open = [&](bool isCase) {
        levels.push_back({isCase, 0});
        shape.depth = std::max(shape.depth, int(levels.size()) - 1);
    };

    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        const char16_t u = c.unicode();
        const char16_t next = i + 1 < n ? sql[i + 1].unicode() : 0;
        if (u == u'-' && next == u'-') {
            i += 2;
            while (i < n && sql[i] != u'\r' && sql[i] != u'\n') ++i;
        } else if (u == u'/' && next == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (u == u'\'' || u == u'"') {
            i = SkipQuoted(sql, i, c);
        } else if (IsDigit(u) || (u == u'.' && IsDigit(next))) {
            i = SkipNumber(sql, i);
        } else if (IsWordStart(c)) {
            qsizetype j = i + 1;
            while (j < n && IsWordChar(sql[j])) ++j;
            const QStringView word = QStringView(sql).mid(i, j - i);
            if (word.size() == 1 && (u == u'q' || u == u'Q') && j < n && sql[j] == u'\'') {
                i = SkipAlternateQuoted(sql, j);
                continue;
            }
            if (word.compare(u"AND", Qt::CaseInsensitive) == 0 || word.compare(u"OR", Qt::CaseInsensitive) == 0 ||
                word.compare(u"NOT", Qt::CaseInsensitive) == 0)
                operatorSeen();
            else if (word.compare(u"CASE", Qt::CaseInsensitive) == 0)
                open(true);
            else if (word.compare(u"END", Qt::CaseInsensitive) == 0 && levels.back().isCase)
                levels.pop_back();
            i = j;
        } else if (IsOperatorChar(u)) {
            operatorSeen();
            i += IsTwoCharOperator(u, next) ? 2 : 1;
        } else {
            if (u == u'(') {
                open(false);
            } else if (u == u')') {
                // A CASE left open inside the parentheses closes with them.
                while (levels.size() > 1 && levels.back().isCase) levels.pop_back();
                if (levels.size() > 1) levels.pop_back();
            } else if (u == u',' || u == u';') {
                levels.back().chain = 0;
            }
            ++i;
        }
    }
    return shape;
}

QString FreeSqlProblem(const QString& sql, const FreeSqlLimits& limits) {
    if (sql.size() > limits.maxLength)
        return QStringLiteral("The SQL command is longer than %1 characters").arg(limits.maxLength);
    const FreeSqlShape shape = MeasureFreeSql(sql);
    if (shape.depth > limits.maxDepth)
        return QStringLiteral("The SQL command nests parentheses or CASE deeper than %1 levels").arg(limits.maxDepth);
    if (shape.chain > limits.maxChain)
        return QStringLiteral("The SQL command has more than %1 operators in a row").arg(limits.maxChain);
    return {};
}

}  // namespace scint
