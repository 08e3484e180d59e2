// Windows paths from files and settings, and file names made from data.
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "testutil.h"

namespace scint {
namespace {

using test::EnvGuard;

TEST(Paths, ScintHomeFromEnvironmentOrHome) {
    {
        EnvGuard env("SCINT_HOME", "/srv/scint//");
        EXPECT_EQ(ScintHome(), QStringLiteral("/srv/scint"));
    }
    {
        EnvGuard env("SCINT_HOME", "");
        EXPECT_EQ(ScintHome(), QDir::homePath() + QStringLiteral("/scint"));
    }
}

TEST(Paths, MapPathTable) {
    EnvGuard env("SCINT_HOME", "/srv/scint");
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    } cases[] = {
        {"c:\\scint", "/srv/scint"},
        {"c:\\scint\\data", "/srv/scint/data"},
        {"C:\\SCINT\\Data\\", "/srv/scint/Data/"},
        {"c:/scint/protocol", "/srv/scint/protocol"},
        {"C:\\Scint/mixed\\slashes", "/srv/scint/mixed/slashes"},
        {"c:\\scint\\scint.ini", "/srv/scint/scint.ini"},
        {"data\\sub\\file.img", "data/sub/file.img"},
        {"/var/lib/scint/data", "/var/lib/scint/data"},
        {"", ""},
        {"c:\\scintilla", nullptr},  // only the folder itself and what lies below it
        {"c:\\windows\\system32", nullptr},
        {"d:\\scint\\data", nullptr},
        {"Z:/export", nullptr},
        {"c:scint", nullptr},
        {"c:", nullptr},
        {"\\\\server\\share\\scint", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        QString error;
        const auto mapped = MapPath(QString::fromLatin1(c.in), &error);
        if (c.out) {
            ASSERT_TRUE(mapped.has_value());
            EXPECT_EQ(*mapped, QString::fromLatin1(c.out));
            EXPECT_EQ(MapPathOrEmpty(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
        } else {
            EXPECT_FALSE(mapped.has_value());
            EXPECT_EQ(error, QStringLiteral("Path %1 is not available on this workstation").arg(QString::fromLatin1(c.in)));
            EXPECT_TRUE(MapPathOrEmpty(QString::fromLatin1(c.in)).isEmpty());
        }
    }
}

// A path a protocol records: under the home in the form every workstation maps to its own
// home, and mapped back to the same file here.
TEST(Paths, PortablePathTable) {
    QTemporaryDir root;
    const QString home = root.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home + "/work"));
    for (const char* name : {"/work/logo.png", "/logo.png", "/work/a b.png"}) {
        QFile f(home + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The same home reached through a link, as a file dialog may name it.
    const QString link = root.filePath("link");
    ASSERT_TRUE(QFile::link(home, link));
    EnvGuard env("SCINT_HOME", link.toLocal8Bit());
    struct Case {
        QString in;
        QString out;  // empty: recorded as it is
    };
    const Case cases[] = {
        {link + "/work/logo.png", "c:\\scint\\work\\logo.png"},
        {link + "/logo.png", "c:\\scint\\logo.png"},
        {link + "/work/../logo.png", "c:\\scint\\logo.png"},
        {home + "/work/logo.png", "c:\\scint\\work\\logo.png"},  // the resolved form
        {link + "/work/a b.png", "c:\\scint\\work\\a b.png"},
        {root.filePath("homework/logo.png"), {}},  // beside the home, not in it
        {"/usr/share/pixmaps/logo.png", {}},
        {link + "/work/back\\slash.png", {}},  // would not map back to this file
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        const QString recorded = PortablePath(c.in);
        EXPECT_EQ(recorded, c.out.isEmpty() ? c.in : c.out);
        if (c.out.isEmpty()) continue;
        // Mapped back, the same place (link and resolved forms taken as one).
        auto place = [&](const QString& p) { return QDir::cleanPath(p).replace(link, home); };
        EXPECT_EQ(place(MapPathOrEmpty(recorded)), place(c.in));
    }
}

TEST(Paths, SafeTokenTable) {
    struct Case {
        const char* in;  // UTF-8
        const char* out;
    } cases[] = {
        {"20240131.0001", "20240131.0001"},
        {"PAT-001_a", "PAT-001_a"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {"..", "_."},
        {".", "_"},
        {".hidden", "_hidden"},
        {"", "_"},
        {"a/b\\c", "a_b_c"},
        {"name with blanks", "name_with_blanks"},
        {"M\xC3\xBCller", "M\xC3\xBCller"},      // letters of other scripts stay
        {"x\xF0\x9F\x98\x80y", "x__y"},          // a character outside the BMP: both halves go
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"tab\tnl\n", "tab_nl_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(SafeToken(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
}

TEST(Paths, JoinSafeStaysInsideTheDirectory) {
    const QString dir = QStringLiteral("/srv/scint/data");
    for (const char* name : {"../x", "..", ".", "/etc/passwd", "a/../../b", "", "ok.img"}) {
        SCOPED_TRACE(name);
        const QString joined = JoinSafe(dir, QString::fromLatin1(name));
        const QFileInfo info(joined);
        EXPECT_EQ(info.path(), dir);
        EXPECT_EQ(QDir::cleanPath(joined), joined);
        EXPECT_FALSE(info.fileName().startsWith(u'.'));
    }
    EXPECT_EQ(JoinSafe(QStringLiteral("/srv/scint/data/"), QStringLiteral("A1.img")), QStringLiteral("/srv/scint/data/A1.img"));
}

}  // namespace
}  // namespace scint
