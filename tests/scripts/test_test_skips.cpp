// scripts/test runs the tests that skip under the sanitizers once more in a build without them
// (scripts/test-plain), picking them with `ctest -R`, and then judges that run from the JUnit
// report ctest wrote (scripts/test-skips passed). Judged here against reports the real ctest
// writes for a small project of its own: a test that passes, one that skips as GoogleTest's do,
// one that fails, and two names that two programs define.
#include "waitbound.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using scint::test::kWaitMs;

struct Ran {
    int exitCode = -1;
    QString out;
};

Ran Execute(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Ran ran;
    if (!p.waitForFinished(kWaitMs) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << program.toStdString() << " did not end: " << p.readAll().toStdString();
        return ran;
    }
    ran.exitCode = p.exitCode();
    ran.out = QString::fromUtf8(p.readAll());
    return ran;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class PlainRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString src = dir_.filePath("src");
        ASSERT_TRUE(QDir().mkpath(src));
        // As GoogleTest reports a skip (the test's name, then its reason), and as
        // gtest_discover_tests tells ctest to read it.
        ASSERT_TRUE(Write(src + "/skip.sh",
                          "echo \"[ RUN      ] $1\"\n"
                          "echo 'x.cpp:1: Skipped'\n"
                          "echo \"$2\"\n"
                          "echo\n"
                          "echo \"[  SKIPPED ] $1 (0 ms)\"\n"));
        const auto skips = [](const char* name, const char* reason) {
            return QByteArray("add_test(NAME ") + name + " COMMAND sh ${PROJECT_SOURCE_DIR}/skip.sh " + name + " \"" +
                   reason + "\")\nset_tests_properties(" + name +
                   " PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n";
        };
        const QByteArray passes = "add_test(NAME %1 COMMAND ${CMAKE_COMMAND} -E true)\n";
        // Two programs that define one name, the one that skips under the sanitizers listed
        // first for one name and last for the other.
        ASSERT_TRUE(Write(src + "/CMakeLists.txt",
                          "cmake_minimum_required(VERSION 3.25)\n"
                          "project(plain NONE)\n"
                          "enable_testing()\n"
                          "add_test(NAME Suite.Passes COMMAND ${CMAKE_COMMAND} -E true)\n"
                          "add_test(NAME Suite.Fails COMMAND ${CMAKE_COMMAND} -E false)\n" +
                              skips("Suite.Skips", "no room here") + skips("Twice.SkipsFirst", kSanitizers) +
                              QByteArray(passes).replace("%1", "Twice.PassesFirst") + "add_subdirectory(second)\n"));
        ASSERT_TRUE(QDir().mkpath(src + "/second"));
        ASSERT_TRUE(Write(src + "/second/CMakeLists.txt", QByteArray(passes).replace("%1", "Twice.SkipsFirst") +
                                                              skips("Twice.PassesFirst", kSanitizers)));
        const Ran configured = Execute(SCINT_CMAKE, {"-S", src, "-B", Build()}, dir_.path());
        ASSERT_EQ(configured.exitCode, 0) << configured.out.toStdString();
    }
    QString Build() const { return dir_.filePath("build"); }
    QString Results() const { return dir_.filePath("build/ctest-results.xml"); }
    // The names picked as scripts/test picks them: each matched whole.
    Ran Ctest(const QStringList& names) const {
        QStringList anchored;
        for (const QString& n : names) anchored << "^" + QRegularExpression::escape(n) + "$";
        return Execute(SCINT_CTEST, {"-R", anchored.join('|'), "--output-junit", Results()}, Build());
    }
    static Ran Passed(const QString& results, const QStringList& names) { return Skips(QStringList{"passed", results} + names); }
    static Ran Skips(const QStringList& args) {
        return Execute("python3", QStringList{SCINT_SOURCE_DIR "/scripts/test-skips"} + args, SCINT_SOURCE_DIR);
    }
    static constexpr char kSanitizers[] = "not under the sanitizers";

    QTemporaryDir dir_;
};

TEST_F(PlainRun, PassesOnlyWhenEveryTestNamedRanAndPassed) {
    struct Case {
        const char* what;
        QStringList named;
        bool ctestPasses;
        bool passes;
        QStringList said;  // the report's lines, in the order of the names
    };
    const QString notPassed = "test: %1 did not pass without the sanitizers: %2";
    const Case cases[] = {
        {"the test named passed", {"Suite.Passes"}, true, true, {}},
        {"a name that matches no test: ctest finds none and is content",
         {"Suite.Renamed"}, true, false,
         {notPassed.arg("Suite.Renamed", "not run (no test of that name ran)")}},
        {"one of two names matches no test", {"Suite.Passes", "Suite.Renamed"}, true, false,
         {notPassed.arg("Suite.Renamed", "not run (no test of that name ran)")}},
        {"the test skips here too, which ctest counts as no failure", {"Suite.Skips"}, true, false,
         {notPassed.arg("Suite.Skips", "skipped (no room here)")}},
        {"the test failed", {"Suite.Fails", "Suite.Passes"}, false, false, {notPassed.arg("Suite.Fails", "fail")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(Results());
        const Ran ctest = Ctest(c.named);
        EXPECT_EQ(ctest.exitCode == 0, c.ctestPasses) << ctest.out.toStdString();
        ASSERT_TRUE(QFile::exists(Results())) << ctest.out.toStdString();
        const Ran judged = Passed(Results(), c.named);
        EXPECT_EQ(judged.exitCode, c.passes ? 0 : 1) << judged.out.toStdString();
        EXPECT_EQ(judged.out.trimmed().toStdString(), c.said.join('\n').toStdString());
    }
}

// A name that two programs define runs once in each, here skipped under the sanitizers in one and
// passed in the other, in both orders: it passes only when every run of it passed, each program
// that defines it is built to run it again, and each skip is reported. Before, only the last run
// of a name counted: with the skip first, the name passed unseen and was not run again.
TEST_F(PlainRun, ANameTwoProgramsDefinePassesOnlyWhenEveryRunOfItPassed) {
    const QStringList twice{"Twice.SkipsFirst", "Twice.PassesFirst"};
    const Ran ctest = Ctest(twice);
    ASSERT_EQ(ctest.exitCode, 0) << ctest.out.toStdString();
    // The report holds each name's runs in the order each case is about.
    QFile report(Results());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(report.readAll());
    for (const auto& [name, order] : {std::pair{"Twice.SkipsFirst", QStringList{"notrun", "run"}},
                                      std::pair{"Twice.PassesFirst", QStringList{"run", "notrun"}}}) {
        QStringList runs;
        const QRegularExpression testcase("<testcase name=\"" + QRegularExpression::escape(name) + "\"[^>]* status=\"(\\w+)\"");
        for (auto it = testcase.globalMatch(xml); it.hasNext();) runs << it.next().captured(1);
        ASSERT_EQ(runs.join(' ').toStdString(), order.join(' ').toStdString()) << name;
    }

    const QString notPassed = "test: %1 did not pass without the sanitizers: skipped (" + QString(kSanitizers) + ")";
    for (const QString& name : twice) {
        SCOPED_TRACE(name.toStdString());
        const Ran judged = Passed(Results(), {name});
        EXPECT_EQ(judged.exitCode, 1) << judged.out.toStdString();
        EXPECT_EQ(judged.out.trimmed().toStdString(), notPassed.arg(name).toStdString());
    }
    const Ran listed = Skips({"sanitized", Build(), Results()});
    EXPECT_EQ(listed.exitCode, 0) << listed.out.toStdString();
    EXPECT_EQ(listed.out.toStdString(), "Twice.PassesFirst cmake\nTwice.PassesFirst sh\nTwice.SkipsFirst sh\nTwice.SkipsFirst cmake\n");
    const Ran reported = Skips({"report", Results()});
    EXPECT_EQ(reported.out.toStdString(), "test: tests skipped in the sanitizer build (2):\n"
                                          "  Twice.PassesFirst: skipped (" + std::string(kSanitizers) + ")\n"
                                          "  Twice.SkipsFirst: skipped (" + std::string(kSanitizers) + ")\n");
}

// scripts/test's run without the sanitizers (scripts/test-plain) starts from the list of tests
// that skipped under them: a listing that fails (here ctest cannot read the build's tests) fails
// the run. Before, its failure was lost in the shell's process substitution and read as no test
// to run again: the run passed.
TEST_F(PlainRun, AListingThatFailsFailsTheRunWithoutTheSanitizers) {
    const Ran ctest = Ctest({"Suite.Passes", "Suite.Skips"});
    ASSERT_EQ(ctest.exitCode, 0) << ctest.out.toStdString();
    const QString plain = dir_.filePath("plain");
    const auto run = [&] {
        return Execute("bash", {SCINT_SOURCE_DIR "/scripts/test-plain", Build(), plain, "1"}, SCINT_SOURCE_DIR);
    };
    const Ran listed = run();
    EXPECT_EQ(listed.exitCode, 0) << listed.out.toStdString();
    EXPECT_EQ(listed.out.toStdString(), "test: tests skipped in the sanitizer build (1):\n  Suite.Skips: skipped (no room here)\n");

    QFile tests(Build() + "/CTestTestfile.cmake");
    ASSERT_TRUE(tests.open(QIODevice::Append));
    ASSERT_GT(tests.write("message(FATAL_ERROR \"the tests cannot be listed\")\n"), 0);
    tests.close();
    const Ran failed = run();
    EXPECT_NE(failed.exitCode, 0) << failed.out.toStdString();
    EXPECT_TRUE(failed.out.contains("the tests cannot be listed")) << failed.out.toStdString();
    EXPECT_FALSE(failed.out.contains("tests skipped in the sanitizer build")) << failed.out.toStdString();
    EXPECT_FALSE(QFile::exists(plain)) << "a build without the sanitizers was made";
}

// A run that wrote no report (ctest did not start, or an earlier report was taken away) ran
// none of the tests named.
TEST_F(PlainRun, NoReportPassesNothing) {
    const Ran judged = Passed(Results(), {"Suite.Passes", "Suite.Skips"});
    EXPECT_EQ(judged.exitCode, 1);
    const QString why = "not run (no report at " + Results() + ")";
    EXPECT_EQ(judged.out.trimmed().toStdString(), ("test: Suite.Passes did not pass without the sanitizers: " + why +
                                                   "\ntest: Suite.Skips did not pass without the sanitizers: " + why)
                                                      .toStdString());
}

}  // namespace
