// The local Dataset ID counter file: its format, its day change, its end of day, and two
// processes drawing IDs from it at once.
#include "store/datasetid.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "testutil.h"

using namespace scint;

namespace {

QByteArray ReadAll(const QString& path) { return test::ReadFileBytes(path); }
void WriteAll(const QString& path, const QByteArray& data) { test::WriteFileBytes(path, data); }

// Each row writes the counter file afresh, draws one ID for a fixed day and compares the returned
// ID, the error text and the file left behind, so no row depends on the clock or on the row before
// it.
TEST(DatasetIdCounter, DayChangeIncrementEndOfDayAndDamagedFiles) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("scint.did"));
    const QDate today(2024, 3, 5);
    struct Case {
        QByteArray before;
        QString expect;      // empty = refused
        QByteArray after;    // the file afterwards
    } cases[] = {
        {"202403040041", QStringLiteral("202403050000"), "202403050000"},  // yesterday's 41
        {"202403050041", QStringLiteral("202403050042"), "202403050042"},
        {"202403059998", QStringLiteral("202403059999"), "202403059999"},
        {"202403059999", QString(), "202403059999"},  // the day is used up: no wrap to 1000
        {"20240305004", QString(), "20240305004"},    // 11 characters
        {"20240305junk", QStringLiteral("202403050001"), "202403050001"},  // junk reads as 0
        {"202403050007trailing", QStringLiteral("202403050008"), "202403050008trailing"},
    };
    for (const Case& c : cases) {
        WriteAll(file, c.before);
        QString err;
        EXPECT_EQ(GetNewDatasetFilename(file, today, &err), c.expect) << c.before.constData();
        // The error text must be set exactly when the ID is refused: a successful draw leaves it
        // empty.
        EXPECT_EQ(err.isEmpty(), !c.expect.isEmpty()) << c.before.constData();
        // The whole file is compared, not just the 12 characters of the ID, so bytes after them
        // must survive the rewrite: 202403050007trailing becomes 202403050008trailing.
        EXPECT_EQ(ReadAll(file), c.after) << c.before.constData();
    }
    QFile::remove(file);
    QString err;
    EXPECT_TRUE(GetNewDatasetFilename(file, today, &err).isEmpty());
    EXPECT_FALSE(err.isEmpty());
    EXPECT_FALSE(QFile::exists(file)) << "a missing counter file is not created";
}

// Run as a child by the next test: issues SCINT_DID_COUNT IDs from SCINT_DID_FILE and writes
// them, one a line, to SCINT_DID_OUT.
TEST(DatasetIdCounter, ChildIssuesIds) {
    // In an ordinary run of the suite the variable is unset, so the test skips itself and draws
    // nothing.
    const QString file = qEnvironmentVariable("SCINT_DID_FILE");
    if (file.isEmpty()) GTEST_SKIP() << "run by TwoProcessesNeverShareAnId";
    const int count = qEnvironmentVariableIntValue("SCINT_DID_COUNT");
    QFile out(qEnvironmentVariable("SCINT_DID_OUT"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // A refused draw writes an empty line, which the parent catches when it checks each line's
    // length.
    for (int i = 0; i < count; ++i) out.write(GetNewDatasetFilename(file).toLatin1() + '\n');
}

TEST(DatasetIdCounter, TwoProcessesNeverShareAnId) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("scint.did"));
    // An old date makes the first draw a day change, so whichever child comes first restarts the
    // count at 0000.
    WriteAll(file, "200001010000");
    constexpr int kEach = 500;
    QProcess children[2];
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SCINT_DID_FILE"), file);
        env.insert(QStringLiteral("SCINT_DID_COUNT"), QString::number(kEach));
        env.insert(QStringLiteral("SCINT_DID_OUT"), dir.filePath(QStringLiteral("out%1").arg(i)));
        children[i].setProcessEnvironment(env);
        // The test binary runs itself, filtered to the one child test. Both children are started
        // before either is waited for, so that their draws can overlap.
        children[i].start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--gtest_filter=DatasetIdCounter.ChildIssuesIds")});
    }
    QSet<QByteArray> ids;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(children[i].waitForFinished(::scint::test::kWaitMs));
        ASSERT_EQ(children[i].exitCode(), 0) << children[i].readAll().constData();
        const QList<QByteArray> lines = ReadAll(dir.filePath(QStringLiteral("out%1").arg(i))).split('\n');
        // The newline after the last ID leaves one empty piece at the end of the split, hence 501
        // pieces for 500 IDs.
        ASSERT_EQ(lines.size(), kEach + 1);
        for (int k = 0; k < kEach; ++k) {
            ASSERT_EQ(lines[k].size(), 12) << lines[k].constData();
            ids.insert(lines[k]);
        }
    }
    // The set drops duplicates, so an ID drawn twice, by one child or by both, leaves fewer than
    // 1000.
    EXPECT_EQ(ids.size(), 2 * kEach);
    const QByteArray today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    // 1000 draws counted from 0000 end at 0999; a lost update would leave a lower number.
    EXPECT_EQ(ReadAll(file), today + "0999");
}

}  // namespace
