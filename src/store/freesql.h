#pragma once
// Bounds on SQL that a user types (the maintenance query), checked before the text reaches
// the database engine. Firebird prepares a statement by recursion over its expression tree,
// on the stack of the thread that asks, and parses nested parentheses in time and memory
// that grow far faster than the text: a long chain of OR or + terms overflows that stack and
// takes the whole process down, and a few kilobytes of "((((" keep the engine busy for
// minutes where no cancel reaches it. So the text is measured first, with the engine's own
// lexical rules: what stands inside strings, quoted names and comments is never counted.
#include <QString>

namespace scint {

struct FreeSqlLimits {
    // Characters; the maintenance query needs a few kilobytes.
    qsizetype maxLength = 8191;
    // Parentheses and CASE ... END inside each other.
    int maxDepth = 64;
    // Operators (AND, OR, NOT and the symbols) in a row at one depth; a comma or a
    // semicolon ends a row.
    int maxChain = 512;
};
inline constexpr FreeSqlLimits kFreeSqlLimits{};

struct FreeSqlShape {
    qsizetype length = 0;
    int depth = 0;  // deepest nesting
    int chain = 0;  // longest row of operators
};

// One pass over the text, in time linear in its length.
FreeSqlShape MeasureFreeSql(const QString& sql);

// Empty when the text keeps within the limits, else the refusal, which names the limit.
// A text longer than the length limit is refused without being read further.
QString FreeSqlProblem(const QString& sql, const FreeSqlLimits& limits = kFreeSqlLimits);

}  // namespace scint
