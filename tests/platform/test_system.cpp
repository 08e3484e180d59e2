// User name, editor start and wait cursor.
#include "platform/system.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include "testutil.h"
#include <thread>

namespace scint {
namespace {

using test::EnvGuard;

TEST(System, OsUserNameIsTheEffectiveUser) {
    QProcess id;
    // The expected name comes from the id program: with -un it prints the name that belongs to the
    // effective user id, and trimmed() drops the newline at its end.
    id.start(QStringLiteral("id"), {QStringLiteral("-un")});
    ASSERT_TRUE(id.waitForFinished(::scint::test::kWaitMs));
    EXPECT_EQ(OsUserName(), QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed());
}

// VISUAL goes before EDITOR, and a value of blanks alone counts as not set; with both blank the
// command falls back to xdg-open. Words are split at runs of blanks and tabs, quotes are kept as
// plain characters, and the file comes last as one argument.
TEST(System, EditorCommandTable) {
    const QString file = QStringLiteral("/srv/scint/scint.ini");
    struct Case {
        const char* visual;
        const char* editor;
        QStringList expected;
    } cases[] = {
        {"code -w", "vim", {QStringLiteral("code"), QStringLiteral("-w"), file}},
        {"  nano  ", "", {QStringLiteral("nano"), file}},
        {"", "emacsclient  -c\t-a ''", {QStringLiteral("emacsclient"), QStringLiteral("-c"), QStringLiteral("-a"), QStringLiteral("''"), file}},
        {" ", " ", {QStringLiteral("xdg-open"), file}},
        // No shell ever sees it: the separator is just part of a (missing) program name.
        {"vi;touch /tmp/x", "", {QStringLiteral("vi;touch"), QStringLiteral("/tmp/x"), file}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.visual);
        EnvGuard v("VISUAL", c.visual);
        EnvGuard e("EDITOR", c.editor);
        EXPECT_EQ(EditorCommand(file), c.expected);
    }
    {
        EnvGuard v("VISUAL", "");
        // The table can only make a variable empty. Here both are removed from the environment,
        // and the fallback must be the same.
        qunsetenv("VISUAL");
        EnvGuard e("EDITOR", "");
        qunsetenv("EDITOR");
        EXPECT_EQ(EditorCommand(file), QStringList({QStringLiteral("xdg-open"), file}));
    }
}

// An editor would read a name with a leading dash as an option. Made absolute against the current
// directory, it starts with a slash instead.
TEST(System, EditorGetsAnAbsolutePathThatCannotPassForAnOption) {
    EnvGuard v("VISUAL", "vi");
    const QStringList cmd = EditorCommand(QStringLiteral("-c:!rm"));
    ASSERT_EQ(cmd.size(), 2);
    EXPECT_EQ(cmd[1], QDir::current().absoluteFilePath(QStringLiteral("-c:!rm")));
}

TEST(System, LaunchEditorReportsWhetherItStarted) {
    {
        // /bin/true accepts any arguments and ends at once, so the file need not exist: only the
        // start of the program counts.
        EnvGuard v("VISUAL", "/bin/true --ignored");
        QString error;
        EXPECT_TRUE(LaunchEditor(QStringLiteral("/tmp/none.ini"), &error));
        EXPECT_TRUE(error.isEmpty());
    }
    {
        EnvGuard v("VISUAL", "/nonexistent/editor");
        QString error;
        EXPECT_FALSE(LaunchEditor(QStringLiteral("/tmp/none.ini"), &error));
        EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/editor")));
    }
}

TEST(System, WaitCursorCoversItsScope) {
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    // Override cursors form one stack for the whole application, so one left behind by an earlier
    // test would spoil the checks below.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        WaitCursor outer;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            WaitCursor inner;
        }
        EXPECT_NE(QApplication::overrideCursor(), nullptr);  // nesting keeps the outer one
        // Another thread may not touch the GUI cursor stack.
        std::thread([] { WaitCursor other; }).join();
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace scint
