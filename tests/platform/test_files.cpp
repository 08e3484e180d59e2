// Files written under a temporary name: made new with the user's usual permissions, and renamed
// without ever replacing a file that is there (or, on purpose, over it).
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "testutil.h"

#include <sys/stat.h>
#include <unistd.h>

namespace scint {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

TEST(Files, UniqueFilesAreNewAndGetTheUsersUsualPermissions) {
    QTemporaryDir dir;
    const mode_t kept = ::umask(027);
    QStringList made;
    for (int i = 0; i < 20; ++i) {
        QString path;
        const int fd = CreateUniqueFile(dir.path(), ".report.", ".part", &path);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(TryLockFile(fd));
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(st.st_size, 0);
        ::close(fd);
        const QString name = QFileInfo(path).fileName();
        EXPECT_TRUE(name.startsWith(".report.") && name.endsWith(".part")) << name.toStdString();
        EXPECT_FALSE(made.contains(name));
        made << name;
    }
    ::umask(kept);
    EXPECT_EQ(CreateUniqueFile(dir.filePath("missing"), "a", "b", nullptr), -1);
}

TEST(Files, RenamesReplaceOnlyWhenAskedTo) {
    struct Case {
        bool targetThere;
        bool over;
        bool renamed;
    };
    const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, true}, {true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.targetThere << c.over);
        QTemporaryDir dir;
        const QString from = dir.filePath(".new.part"), to = dir.filePath("dataset.rep");
        WriteFileBytes(from, "new");
        if (c.targetThere) WriteFileBytes(to, "old");
        EXPECT_EQ(c.over ? RenameOver(from, to) : RenameNoReplace(from, to), c.renamed);
        EXPECT_EQ(ReadFileBytes(to), c.renamed ? QByteArray("new") : QByteArray("old"));
        EXPECT_EQ(QFile::exists(from), !c.renamed);
    }
}

}  // namespace
}  // namespace scint
