#pragma once
// What the catalogue benchmarks share: the 100 000 studies they query, and a main that runs
// the benchmarks with catalogue messages on standard error instead of in message boxes.
#include "platform/messages.h"
#include "store/statements.h"

#include <QCoreApplication>
#include <functional>
#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace scint::bench {

inline constexpr int kStudies = 100000;
// The studies' dates spread over 2019 to 2023.
inline const QDate kFirstDay(2019, 1, 1);
inline const QDate kLastDay(2023, 12, 31);

// Inserts `count` studies "ST00000000".. inside the caller's transaction on c.
inline bool InsertStudies(QSqlDatabase& c, int count = kStudies) {
    QSqlQuery q(c);
    if (!q.prepare(StatementText(Sql::StudyInsert))) return false;
    const int days = kFirstDay.daysTo(kLastDay) + 1;
    for (int i = 0; i < count; ++i) {
        q.addBindValue(QStringLiteral("ST%1").arg(i, 8, 10, QLatin1Char('0')));
        q.addBindValue(QStringList{QStringLiteral("Bone"), QStringLiteral("Renography"), QStringLiteral("Thyroid"),
                                   QStringLiteral("Lung perfusion")}[i % 4]);
        q.addBindValue(kFirstDay.addDays((i * 7919LL) % days));
        q.addBindValue(QStringLiteral("%1:%2").arg(8 + i % 9, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')));
        q.addBindValue(QStringLiteral("P%1").arg(i * 31 % 1000003, 7, 10, QLatin1Char('0')));
        q.addBindValue(QStringLiteral("Patient %1").arg(i));
        q.addBindValue(QDate(1930 + i % 80, 1 + i % 12, 1 + i % 28));
        q.addBindValue(i % 2 ? QStringLiteral("F") : QStringLiteral("M"));
        if (!q.exec()) {
            std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
            return false;
        }
    }
    return true;
}

// `teardown` closes what the benchmarks opened while the application object still lives
// (a database connection closed after it would crash at exit).
inline int RunCatalogueBenchmarks(int argc, char** argv, const std::function<void()>& teardown = {}) {
    QCoreApplication app(argc, argv);
    SetMessageHandler([](const QString& text, MessageKind) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return true;
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (teardown) teardown();
    return 0;
}

}  // namespace scint::bench
