// What stands where a dataset file belongs, and whether a file is laid out as its header says.
// The opens must never wait (a pipe without a writer would hold the window for good) and take
// only regular files; the layout check is judged on files whose header and length are set by
// hand from the documented layout: frames from offset 512, then the 1024-byte second header at
// hdr2offset.
#include "store/datafilecheck.h"
#include "store/datasetfile.h"

#include "platform/binio.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace scint;

namespace {

class RegularFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        regular_ = Path("regular.tom");
        QFile f(regular_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(600, 'x'));
        f.close();
        ASSERT_EQ(::mkfifo(Enc(Path("pipe.tom")), 0600), 0);
        ASSERT_EQ(::symlink("/dev/zero", Enc(Path("zero.tom"))), 0);
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("dir.tom")));
        ASSERT_EQ(::symlink(Enc(Path("dir.tom")), Enc(Path("dirlink.tom"))), 0);
        ASSERT_EQ(::symlink(Enc(regular_), Enc(Path("link.tom"))), 0);
    }
    QString Path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    static QByteArray Enc(const QString& path) { return QFile::encodeName(path); }

    QTemporaryDir dir_;
    QString regular_;
};

// Every kind of entry, read-only and read-write, through the open every dataset reader uses.
// A pipe that nobody writes is the case that waited for ever; it must come back at once.
TEST_F(RegularFiles, OnlyRegularFilesOpenAndNothingWaits) {
    struct Case {
        const char* name;
        int flags;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {"regular.tom", O_RDONLY, 0},
        {"regular.tom", O_RDWR, 0},
        {"link.tom", O_RDONLY, 0},
        {"pipe.tom", O_RDONLY, kNotRegularFile},
        {"pipe.tom", O_RDWR, kNotRegularFile},
        {"zero.tom", O_RDONLY, kNotRegularFile},
        {"zero.tom", O_RDWR, kNotRegularFile},
        {"dir.tom", O_RDONLY, kNotRegularFile},
        {"dir.tom", O_RDWR, kNotRegularFile},
        {"dirlink.tom", O_RDONLY, kNotRegularFile},
        {"missing.tom", O_RDONLY, ENOENT},
        // Not followed, as the start-up clean-up opens what it lists: a link is no regular file.
        {"regular.tom", O_RDONLY | O_NOFOLLOW, 0},
        {"link.tom", O_RDONLY | O_NOFOLLOW, kNotRegularFile},
        {"link.tom", O_RDWR | O_NOFOLLOW, kNotRegularFile},
        {"zero.tom", O_RDONLY | O_NOFOLLOW, kNotRegularFile},
        {"pipe.tom", O_RDONLY | O_NOFOLLOW, kNotRegularFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ((c.flags & O_ACCMODE) == O_RDWR ? " read-write" : " read-only") +
                     (c.flags & O_NOFOLLOW ? ", links not followed" : ""));
        int error = 12345;
        const int fd = OpenRegularFile(Path(c.name), c.flags, &error);
        EXPECT_EQ(error, c.error);
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            continue;
        }
        ASSERT_GE(fd, 0);
        // A regular file reads and writes as any: the open's O_NONBLOCK is gone again.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_EQ(ReadBytes(fd, 10), QByteArray(10, 'x'));
        ::close(fd);
    }
    // The readers built on it say what they found.
    EXPECT_EQ(DatasetFile::Open(Path("pipe.tom")).error(), kNotRegularFile);
    EXPECT_EQ(DatasetFile::Open(Path("dir.tom"), DatasetFile::ReadWrite).error(), kNotRegularFile);
    int fd = 0;
    DatasetBlocks b;
    QString error;
    EXPECT_FALSE(OpenDatasetBlocks(Path("zero.tom"), &fd, &b, &error));
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, QStringLiteral("%1 is not a regular file").arg(Path("zero.tom")));
    QFile q;
    EXPECT_FALSE(OpenRegularFile(&q, Path("pipe.tom")));
    EXPECT_FALSE(q.isOpen());
    ASSERT_TRUE(OpenRegularFile(&q, Path("link.tom")));
    EXPECT_EQ(q.readAll().size(), 600);
}

TEST(PixelSizes, UsableFromAHundredthOfAMillimetreToAMetre) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float size;
        bool usable;
    } cases[] = {{nan, false},  {inf, false},   {-inf, false},  {-17.68f, false}, {0.0f, false},    {1e-40f, false},
                 {0.009f, false}, {0.01f, true}, {4.42f, true},   {17.68f, true},   {1000.0f, true}, {1000.1f, false},
                 {1e4f, false}};
    for (const auto& c : cases) EXPECT_EQ(UsablePixelSize(c.size), c.usable) << c.size;
    NMdataset_entry h;
    h.pixelwidth = 1e-40f;
    h.pixelheight = 4.42f;
    h.pixeldepth = -1e-40f;
    ClearUnusablePixelSizes(&h);
    EXPECT_EQ(h.pixelwidth, 0.0f);
    EXPECT_EQ(h.pixelheight, 4.42f);
    EXPECT_EQ(h.pixeldepth, 0.0f);
}

// A 64 x 64 stack of 32 frames of 2 bytes (8192 bytes a frame, data end 512 + 262144 =
// 262656), with each damage set by hand in its header or its length.
TEST(DatasetLayout, TheFileIsWhatItsHeaderSays) {
    constexpr int64_t kFrame = 64 * 64 * 2, kEnd = 512 + 32 * kFrame;
    struct Case {
        const char* what;
        std::function<void(NMdataset_entry&)> header;
        int64_t size;
        const char* fault;  // "" none
    };
    auto tomo = [](NMdataset_entry& h) { h.nframephase = {32, 0, 32}; };
    const Case cases[] = {
        {"whole", tomo, kEnd, ""},
        {"a second header behind the frames", [](NMdataset_entry& h) { h.hdr2offset = int32_t(kEnd); }, kEnd + 1024, ""},
        {"gated: 4 intervals of 8 slices", [](NMdataset_entry& h) { h.type = 8, h.nframephase = {32, 4, 8}; }, kEnd, ""},
        {"tomographic whose table names 1 interval of 32", [](NMdataset_entry& h) { h.nframephase = {32, 1, 32}; }, kEnd, ""},
        {"CT series with its slice-table slot",
         [](NMdataset_entry& h) {
             h.modality = QStringLiteral("CT");
             h.hdr2offset = int32_t(kEnd + kFrame);
         },
         kEnd + kFrame + 1024, ""},
        {"dynamic whose phases do not add up", [](NMdataset_entry& h) { h.type = 1, h.nframephase = {10, 5, 0}; }, kEnd, ""},
        {"bytes per pixel 3", [](NMdataset_entry& h) { h.imagedepth = 3; }, kEnd, "Dataset D has 3 bytes per pixel"},
        {"bytes per pixel 0", [](NMdataset_entry& h) { h.imagedepth = 0; }, kEnd, "Dataset D has 0 bytes per pixel"},
        {"cut in the last frame", tomo, kEnd - 1, "Dataset D does not hold its slices"},
        {"no frame named", [](NMdataset_entry& h) { h.nframes = 0; }, kEnd, "Dataset D does not hold its slices"},
        {"dynamic cut", [](NMdataset_entry& h) { h.type = 1; }, kEnd - kFrame, "Dataset D does not hold its frames"},
        {"phase table 10 x 2 of 32 on a tomographic dataset", [](NMdataset_entry& h) { h.nframephase = {10, 10, 2}; }, kEnd,
         "The phase table of dataset D (10 intervals of 2 frames) does not agree with its 32 frames"},
        {"gated 0 x 0", [](NMdataset_entry& h) { h.type = 8, h.nframephase = {32, 0, 0}; }, kEnd,
         "The phase table of dataset D (0 intervals of 0 frames) does not agree with its 32 frames"},
        {"gated 8 x 8", [](NMdataset_entry& h) { h.type = 8, h.nframephase = {32, 8, 8}; }, kEnd,
         "The phase table of dataset D (8 intervals of 8 frames) does not agree with its 32 frames"},
        {"gated 3 x 10", [](NMdataset_entry& h) { h.type = 8, h.nframephase = {32, 3, 10}; }, kEnd,
         "The phase table of dataset D (3 intervals of 10 frames) does not agree with its 32 frames"},
        {"gated -4 x -8", [](NMdataset_entry& h) { h.type = 8, h.nframephase = {32, -4, -8}; }, kEnd,
         "The phase table of dataset D (-4 intervals of -8 frames) does not agree with its 32 frames"},
        // Bytes per pixel 1 on 2-byte data, and rows 32 on 64: the file holds twice the frames.
        {"bytes per pixel 1 on 2-byte data", [](NMdataset_entry& h) { h.imagedepth = 1; }, kEnd,
         "Dataset D holds more than its header names"},
        {"rows 32 on 64", [](NMdataset_entry& h) { h.imageheight = 32; }, kEnd, "Dataset D holds more than its header names"},
        {"one byte more", tomo, kEnd + 1, "Dataset D holds more than its header names"},
        {"a second header nobody names", tomo, kEnd + 1024, "Dataset D holds more than its header names"},
        {"a second header inside the frames", [](NMdataset_entry& h) { h.hdr2offset = int32_t(kEnd - kFrame); }, kEnd + 1024,
         "The second header of dataset D is not behind its data"},
        {"a gap before the second header", [](NMdataset_entry& h) { h.hdr2offset = int32_t(kEnd + kFrame); }, kEnd + kFrame + 1024,
         "The second header of dataset D is not behind its data"},
        {"the second header cut", [](NMdataset_entry& h) { h.hdr2offset = int32_t(kEnd); }, kEnd + 1000,
         "Dataset D does not hold its second header"},
        {"bytes behind the second header", [](NMdataset_entry& h) { h.hdr2offset = int32_t(kEnd); }, kEnd + 1025,
         "Dataset D holds more than its header names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NMdataset_entry h;
        h.name = QStringLiteral("Header name");
        h.type = 4;
        h.imagewidth = h.imageheight = 64;
        h.imagedepth = 2;
        h.nframes = 32;
        h.modality = QStringLiteral("NM");
        c.header(h);
        EXPECT_EQ(DatasetLayoutFault(QStringLiteral("D"), h, c.size), QLatin1String(c.fault));
    }
}

}  // namespace
