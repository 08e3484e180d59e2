// An image whose dataset file is written again while it is shown. Every save replaces a dataset's
// file by a rename: the image's open descriptor still reads the file it was made from, and a path
// opened again after Close may name another one. The image reads the old dataset or the new one,
// never the new file's pixels under the header it read from the old one; and the check of its
// layout measures the file it reads. A frame that it cannot read (its file replaced, or cut short
// in place) is told once, and shown neither as zeros nor as another frame under its number.
#include "display/image.h"
#include "display/sourcefaults.h"
#include "display/volumeimage.h"
#include "displaytestutil.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "test_volume_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace scint;
using namespace scint::test;

namespace {

constexpr int kSide = 16, kFrames = 4;

// Frames whose every pixel is base + frame number.
QByteArray Frames(int base, int frames = kFrames, int side = kSide) {
    QByteArray b;
    for (int f = 1; f <= frames; ++f) b += Frame16(side, side, [&](int, int) { return base + f; });
    return b;
}

DatasetSpec Dynamic(int maxpixelcount) {
    DatasetSpec s;
    s.name = QStringLiteral("Renogram");
    s.type = DatasetTypeCode::Dynamic;
    s.width = s.height = kSide;
    s.nframes = kFrames;
    s.nframephase[0] = kFrames;
    s.maxpixelcount = maxpixelcount;
    return s;
}

class ReplacedFile : public ::testing::Test {
protected:
    void SetUp() override { WriteFileBytes(path_, DatasetBytes(Dynamic(104), Frames(100))); }
    // As every save does: the whole new file under another name, renamed over the old one.
    void Publish(const QByteArray& bytes) {
        const QString staged = dir_.filePath(QStringLiteral("staged"));
        WriteFileBytes(staged, bytes);
        ASSERT_TRUE(RenameOver(staged, path_));
    }
    std::unique_ptr<Image> Shown() {
        QString error;
        std::unique_ptr<Image> image = Image::Open(nullptr, path_, 0, &error);
        EXPECT_TRUE(image) << error.toStdString();
        if (image) image->Read(1);
        return image;
    }
    QTemporaryDir dir_;
    const QString path_ = dir_.filePath(QStringLiteral("R1.img"));
};

// What a save can put in the image's place, and what the image reads then.
struct Replacement {
    const char* what;
    QByteArray bytes;
    bool reread;  // after a Close: the new file is the image's dataset still, and is read
    int base;     // the pixels of frame f then: base + f
    const char* why = "";  // otherwise: why frame 3 cannot be shown
};

std::vector<Replacement> Replacements() {
    DatasetSpec renamed = Dynamic(104);
    renamed.name = QStringLiteral("Renamed");
    DatasetSpec larger = Dynamic(104);
    larger.width = larger.height = 2 * kSide;
    larger.nframes = 1;
    return {
        // The function run again: other pixels, and a header that says so.
        {"another dataset of the name", DatasetBytes(Dynamic(204), Frames(200)), false, 0,
         "Dataset R1.img was written again since it was shown"},
        {"another matrix", DatasetBytes(larger, Frames(200, 1, 2 * kSide)), false, 0,
         "Dataset R1.img was written again since it was shown"},
        {"a file cut short", DatasetBytes(Dynamic(104), Frames(100, 2)), false, 0, "Dataset R1.img does not hold its frames"},
        // Written again whole under the same header: the new pixels are the new dataset's own.
        {"the same header over new pixels", DatasetBytes(Dynamic(104), Frames(300)), true, 300},
        // The dataset renamed: its header's name, nothing else.
        {"the dataset renamed", DatasetBytes(renamed, Frames(100)), true, 100},
    };
}

// An image that keeps its descriptor reads the file it was made from, whatever replaced it; one
// that closed it reads the new file only where that holds the image's dataset, and otherwise
// keeps the frame it shows, with its number, and says why once.
TEST_F(ReplacedFile, AnImageReadsTheOldDatasetOrTheNewNeverNewPixelsUnderTheOldHeader) {
    for (const Replacement& r : Replacements()) {
        SCOPED_TRACE(r.what);
        WriteFileBytes(path_, DatasetBytes(Dynamic(104), Frames(100)));
        std::unique_ptr<Image> open = Shown(), closed = Shown();
        ASSERT_TRUE(open && closed);
        closed->Close();
        Publish(r.bytes);
        MessageCapture told;

        open->Read(3);
        EXPECT_EQ(open->curframe, 3);
        EXPECT_EQ(open->Pixel(5, 5), 103);
        EXPECT_EQ(SourceFileFault(*open), QString());

        closed->Read(3);
        EXPECT_EQ(closed->curframe, r.reread ? 3 : 1);
        EXPECT_EQ(closed->Pixel(5, 5), r.reread ? r.base + 3 : 101);
        EXPECT_EQ(closed->IsOpen(), r.reread);
        const QStringList once =
            r.reread ? QStringList() : QStringList{QString(r.why) + ": frame 3 cannot be shown; the image keeps frame 1"};
        EXPECT_EQ(told.Messages(), once);
        closed->Read(4);
        closed->Read(2);
        EXPECT_EQ(closed->curframe, r.reread ? 2 : 1);
        EXPECT_EQ(closed->Pixel(5, 5), r.reread ? r.base + 2 : 101);
        EXPECT_EQ(told.Messages(), once);
        closed->Close();
        EXPECT_EQ(SourceFileFault(*closed), r.reread ? QString() : QStringLiteral("The file of dataset R1.img cannot be opened"));
    }
}

// A file cut short in place (the same file, which the image holds open) in each read mode: a frame
// past the cut, or cut through, is not shown (neither as zeros nor as the frame shown before under
// its number); the image keeps the frame it shows, its numbers with it, and the user is told once.
// Frames before the cut are read still.
TEST_F(ReplacedFile, AFrameOfAFileCutShortInPlaceIsToldOnceNeverShownAsZeros) {
    struct Case {
        int side, opentype;
    };
    // Read modes 0 (as stored), 2 (64 x 64 enlarged), 4 and 8 (every frame's maximum read at once).
    const Case cases[] = {{16, 0}, {64, 0}, {64, 3}, {128, 1}, {128, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " x " << c.side << ", open type " << c.opentype);
        DatasetSpec spec = Dynamic(104);
        spec.width = spec.height = c.side;
        const int64_t framebytes = int64_t(c.side) * c.side * 2;
        for (const bool run : {false, true}) {
            SCOPED_TRACE(run ? "every frame's maximum" : "one frame");
            WriteFileBytes(path_, DatasetBytes(spec, Frames(100, kFrames, c.side)));
            QString error;
            std::unique_ptr<Image> image = Image::Open(nullptr, path_, c.opentype, &error);
            ASSERT_TRUE(image) << error.toStdString();
            image->Read(2);
            ASSERT_EQ(image->curframe, 2);
            const int x = image->imwidth / 2, y = image->imheight / 2, max = image->framemax;
            ASSERT_EQ(image->Pixel(x, y), 102);
            MessageCapture told;
            // Through frame 3, in place: the image's descriptor reads the same file.
            ASSERT_EQ(::truncate(QFile::encodeName(path_).constData(), DATAOFFSET + 2 * framebytes + framebytes / 2), 0);
            const QStringList once = {"Dataset R1.img does not hold its frames: frame 3 cannot be shown; the image keeps frame 2"};
            if (run) {
                if (image->readmode != 2 && image->readmode != 4 && image->readmode != 8) continue;
                image->Read(1, kFrames);
                EXPECT_EQ(image->framemax, max);
            } else {
                image->Read(3);
            }
            EXPECT_EQ(image->curframe, 2);
            EXPECT_EQ(image->Pixel(x, y), 102);
            EXPECT_EQ(image->Pixel(0, 0), 102);
            EXPECT_EQ(told.Messages(), once);
            image->Read(4);
            EXPECT_EQ(image->curframe, 2);
            EXPECT_EQ(image->Pixel(x, y), 102);
            image->Read(1);
            EXPECT_EQ(image->curframe, 1);
            EXPECT_EQ(image->Pixel(x, y), 101);
            image->Read(3);
            EXPECT_EQ(image->curframe, 1);
            EXPECT_EQ(image->Pixel(x, y), 101);
            EXPECT_EQ(told.Messages(), once);
        }
    }
}

// The layout is measured on the file the image reads: the path may name another by now.
TEST_F(ReplacedFile, TheLayoutCheckMeasuresTheFileTheImageReads) {
    std::unique_ptr<Image> image = Shown();
    ASSERT_TRUE(image);
    Publish(DatasetBytes(Dynamic(104), Frames(100, 2)));
    EXPECT_EQ(SourceFileFault(*image), QString());
    EXPECT_EQ(image->FileSize(), DATAOFFSET + int64_t(kFrames) * kSide * kSide * 2);
    EXPECT_TRUE(HoldsNamedFrames(*image));
    EXPECT_EQ(FramesPresent(*image), kFrames);
    // A new image of the path reads the short file, and is refused.
    QString error;
    EXPECT_FALSE(Image::Open(nullptr, path_, 0, &error));
    EXPECT_EQ(error, QStringLiteral("Dataset R1.img does not hold its frames"));
}

// A volume view read again (a converted CT series is) reads the file only where it holds the
// view's dataset; otherwise it keeps its voxels.
TEST_F(ReplacedFile, AVolumeReadAgainKeepsItsVoxelsWhenItsFileHoldsAnotherDataset) {
    VolumeSpec spec;
    spec.width = spec.height = kSide;
    spec.nframes = 8;
    ASSERT_TRUE(QFile::remove(path_));
    ASSERT_TRUE(WriteVolume(path_, spec, [](int, int, int z) { return int16_t(10 + z); }));
    QString error;
    std::unique_ptr<VolumeImage> view = VolumeImage::Open(nullptr, path_, 0, &error);
    ASSERT_TRUE(view) << error.toStdString();
    view->Read(-1);
    view->Read(3);
    const std::vector<int16_t> before = view->Volume();
    ASSERT_EQ(before[size_t(2) * kSide * kSide], 12);

    const QString staged = dir_.filePath(QStringLiteral("staged"));
    VolumeSpec other = spec;
    other.spacing = 2.0f;  // another header
    ASSERT_TRUE(WriteVolume(staged, other, [](int, int, int z) { return int16_t(500 + z); }));
    ASSERT_TRUE(RenameOver(staged, path_));
    view->ReloadVolume();
    EXPECT_EQ(view->Volume(), before);

    // The same header over reordered slices, as the conversion writes them: read again.
    ASSERT_TRUE(WriteVolume(staged, spec, [](int, int, int z) { return int16_t(20 - z); }));
    ASSERT_TRUE(RenameOver(staged, path_));
    view->ReloadVolume();
    EXPECT_EQ(view->Volume()[0], 20);
    EXPECT_EQ(view->Volume()[size_t(7) * kSide * kSide], 13);
}

// A volume view whose file was cut short (in place, or by a rename over it) between its opening
// and its reading: the frames it lacks are shown empty, the user is told once why, and the voxels
// are not offered to other views of the file as its dataset.
TEST_F(ReplacedFile, AVolumeWhoseFileWasCutShortIsToldOnceAndNotSharedWithOtherViews) {
    VolumeSpec spec;
    spec.width = spec.height = kSide;
    spec.nframes = 8;
    const int64_t slicebytes = int64_t(kSide) * kSide * 2;
    struct Case {
        const char* what;
        bool closed;  // the view closed its file: it opens the path again
        const char* told;
    };
    const Case cases[] = {
        {"cut in place", false,
         "Dataset R1.img does not hold its slices: slices 6 to 8 cannot be read; the volume shows them empty"},
        {"a short file renamed over it", true,
         "Dataset R1.img does not hold its slices: slices 1 to 8 cannot be read; the volume shows them empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path_);
        ASSERT_TRUE(WriteVolume(path_, spec, [](int, int, int z) { return int16_t(10 + z); }));
        QString error;
        std::unique_ptr<VolumeImage> view = VolumeImage::Open(nullptr, path_, 0, &error);
        ASSERT_TRUE(view) << error.toStdString();
        const QByteArray whole = ReadFileBytes(path_);
        if (c.closed) {
            view->Close();
            Publish(whole.left(qsizetype(DATAOFFSET + 5 * slicebytes + 100)));
        } else {
            ASSERT_EQ(::truncate(QFile::encodeName(path_).constData(), DATAOFFSET + 5 * slicebytes + 100), 0);
        }
        MessageCapture told;
        view->Read(-1);
        view->Read(3);
        view->Read(7);
        EXPECT_EQ(told.Messages().join(" | ").toStdString(), c.told);
        const std::vector<int16_t>& voxels = view->Volume();
        EXPECT_EQ(voxels[size_t(4) * kSide * kSide], c.closed ? 0 : 14);
        EXPECT_EQ(voxels[size_t(6) * kSide * kSide], 0);
        EXPECT_EQ(FindVoxels(VoxelKeyOf(path_, -1, voxels.size(), kSide)), nullptr);
    }
}

// A volume view whose file is saved again between its opening and its reading reads the file it
// opened, and offers those voxels to other views under that file's measure: a view opened on the
// new file reads the new voxels, not the old ones that the first view holds.
TEST_F(ReplacedFile, AVolumeReadFromAReplacedFileIsNotSharedAsTheNewFile) {
    VolumeSpec spec;
    spec.width = spec.height = kSide;
    spec.nframes = 8;
    ASSERT_TRUE(QFile::remove(path_));
    ASSERT_TRUE(WriteVolume(path_, spec, [](int, int, int z) { return int16_t(10 + z); }));
    QString error;
    std::unique_ptr<VolumeImage> first = VolumeImage::Open(nullptr, path_, 0, &error);
    ASSERT_TRUE(first) << error.toStdString();

    // The same size; its time a minute on, as a save made later gives it.
    const QString staged = dir_.filePath(QStringLiteral("staged"));
    ASSERT_TRUE(WriteVolume(staged, spec, [](int, int, int z) { return int16_t(500 + z); }));
    {
        QFile f(staged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QFileInfo(path_).lastModified().addSecs(60), QFileDevice::FileModificationTime));
    }
    ASSERT_EQ(QFileInfo(staged).size(), QFileInfo(path_).size());
    ASSERT_TRUE(RenameOver(staged, path_));

    first->Read(-1);
    EXPECT_EQ(first->Volume()[0], 10);
    std::unique_ptr<VolumeImage> second = VolumeImage::Open(nullptr, path_, 0, &error);
    ASSERT_TRUE(second) << error.toStdString();
    second->Read(-1);
    EXPECT_EQ(second->Volume()[0], 500);
    EXPECT_EQ(first->Volume()[0], 10);
}

}  // namespace
