// Dual images of two 2D datasets: matrix conversion of image 2, frame offsets, colour blending
// and the report record (written, read back and written again byte for byte).
#include "display/displaymanager.h"
#include "display/dualimage.h"
#include "display/pageobjectloader.h"
#include "display/report.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "test_volume_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace scint;
using namespace scint::test;

namespace {

// Fills one channel of a 256-entry map of RGB triples and leaves the other two at 0, so a colour
// index can be read straight back from a pixel: Ramp(1) stores 126 at byte 3 * 126 + 1, which
// gives qRgb(0, 126, 0) for index 126.
ColorMapData Ramp(int channel) {
    ColorMapData m{};
    for (int i = 0; i < 256; ++i) m[3 * i + channel] = static_cast<uint8_t>(i);
    return m;
}

// GoogleTest builds a new fixture for each test, so the tests can reuse the file names "a" and "b"
// without meeting each other's datasets.
class DualImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Image 1 is drawn through map 1 and image 2 through map 2. With one pure red and one pure
        // green ramp, the two shares of a blended pixel stay apart in their own channels.
        page_.ncolormaps = 2;
        page_.SetColorMap(1, Ramp(0));  // red
        page_.SetColorMap(2, Ramp(1));  // green
    }
    // The pattern is a plain function pointer, so a lambda passed here must not capture. A failed
    // write is reported with EXPECT because the ASSERT macros need a function returning void.
    QString Make(const char* name, VolumeSpec s, int (*f)(int, int, int)) {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(WriteVolume(path, s, f));
        return path;
    }
    static VolumeSpec Plain(int size, int frames, int type = DatasetTypeCode::Dynamic) {
        VolumeSpec s;
        s.type = type;
        s.width = s.height = size;
        s.nframes = frames;
        return s;
    }
    // Members are destroyed in reverse order, so the page and the objects it still holds go before
    // the directory with their files.
    QTemporaryDir dir_;
    DisplayManager page_;
    MessageCapture messages_;
};

// z counts frames from 0 while Read and Read2 count from 1: frame 4 holds z = 3, and its pixel (1,
// 1) is 10 + 3 + 300 = 313.
int Gradient(int x, int y, int z) { return 10 * x + 3 * y + 100 * z; }
// Stays within 0 to 10 times the frame number, and differs from Gradient so that the two images
// can't be mistaken for each other.
int Spots(int x, int y, int z) { return ((x * 7 + y * 13) % 11) * (z + 1); }

}  // namespace

TEST_F(DualImageTest, SmallMatricesAreEnlargedLikeImageOne) {
    // type is the open type handed to Open; the files themselves are all Dynamic. It decides the
    // shown size together with the matrix: 64 goes to 256 under type 4 but to 128 under type 3,
    // both with read mode 2.
    struct Case {
        int size, type, shown, readmode;
    } cases[] = {{64, 4, 256, 2}, {128, 4, 256, 8}, {64, 3, 128, 2}, {128, 1, 128, 4}};
    for (const auto& c : cases) {
        const QString f = Make(qPrintable(QStringLiteral("m%1_%2").arg(c.size).arg(c.type)), Plain(c.size, 3), Gradient);
        QString err;
        auto d = DualImage::Open(&page_, f, f, c.type, &err);
        ASSERT_TRUE(d) << err.toStdString();
        EXPECT_EQ(d->readmode2, c.readmode) << c.size << "/" << c.type;
        EXPECT_EQ(d->width, c.shown);
        EXPECT_EQ(d->height, c.shown);
        EXPECT_EQ(d->cols2, c.shown);
        EXPECT_TRUE(d->SizesMatch());
        // The same file through both paths gives the same enlarged pixels.
        for (int y = 0; y < c.shown; y += 7)
            for (int x = 0; x < c.shown; x += 5) ASSERT_EQ(d->Pixel2(x, y), d->Pixel(x, y)) << x << "," << y;
    }
}

TEST_F(DualImageTest, SingleFrameImageTwoTakesItsRangeFromTheHeader) {
    VolumeSpec s = Plain(32, 1, DatasetTypeCode::Static);
    // Far above any pixel of the frame, where Spots reaches at most 10, so 777 can only have come
    // from the header.
    s.maxpixelcount = 777;
    const QString f1 = Make("a", Plain(32, 4), Gradient);
    const QString f2 = Make("b", s, Spots);
    auto d = DualImage::Open(&page_, f1, f2, 0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->max2, 777);
    EXPECT_EQ(d->upper2, 777);
    EXPECT_EQ(d->lower2, 0);
    EXPECT_EQ(d->colormapnbr2, 2);
}

TEST_F(DualImageTest, ImageTwoFollowsImageOneAtItsFrameOffset) {
    const QString f1 = Make("a", Plain(32, 6), Gradient);
    const QString f2 = Make("b", Plain(32, 6), Gradient);
    auto d = DualImage::Open(&page_, f1, f2, 0);
    ASSERT_TRUE(d);
    d->Read(1);
    // Choosing a frame of image 2 by hand sets the offset, here 3 - 1 = 2, and each later Read
    // carries it along: frame 2 of image 1 brings up frame 4 of image 2.
    d->Read2(3);
    EXPECT_EQ(d->frameoffset, 2);
    d->Read(2);
    EXPECT_EQ(d->curframe, 2);
    EXPECT_EQ(d->curframe2, 4);
    EXPECT_EQ(d->Pixel2(1, 1), Gradient(1, 1, 3));
    // Past the end of image 2 both fall back to frame 1 (with the offset kept).
    d->Read(5);
    EXPECT_EQ(d->curframe, 1);
    EXPECT_EQ(d->curframe2, 3);
    // A frame beyond image 2 is ignored by Read2.
    d->Read2(9);
    EXPECT_EQ(d->curframe2, 3);
}

TEST_F(DualImageTest, WeightMixesTheTwoColourMaps) {
    const QString f1 = Make("a", Plain(16, 2), [](int, int, int) { return 100; });
    const QString f2 = Make("b", Plain(16, 2), [](int, int, int) { return 50; });
    auto d = DualImage::Open(&page_, f1, f2, 0);
    ASSERT_TRUE(d);
    d->SetWindow(100, 0);  // image 1 at its top: index 255
    d->SetWindow2(100, 0);  // image 2 at index 50 * 256 / 101 = 126
    // The weight is image 1's share. At 0.5 the halves are cut, not rounded: 255 / 2 gives 127 and
    // 126 / 2 gives 63.
    struct Case {
        float w;
        QRgb expected;
    } cases[] = {{1.0f, qRgb(255, 0, 0)}, {0.0f, qRgb(0, 126, 0)}, {0.5f, qRgb(127, 63, 0)}};
    for (const auto& c : cases) {
        d->weight = c.w;
        d->rescale = 1;
        d->Blend();
        EXPECT_EQ(d->Bitmap().pixel(3, 4), c.expected) << c.w;
        // The index buffer holds image 1's own index at row 4, column 3, so the weight leaves it
        // at 255.
        EXPECT_EQ(d->ColorIndexBuffer()[4 * 16 + 3], 255);
    }
}

TEST_F(DualImageTest, RecordRoundTripsByteForByte) {
    const QString f1 = Make("a", Plain(32, 3), Gradient);
    VolumeSpec s2 = Plain(32, 3);
    // One character more than the header stores, to show that the shortened name survives the
    // record.
    s2.name = QStringLiteral("SixteenCharsLong");
    s2.modality = QStringLiteral("CT");
    const QString f2 = Make("b", s2, Spots);
    auto d = DualImage::Open(&page_, f1, f2, 0);
    ASSERT_TRUE(d);
    d->Read(2);
    d->weight = 0.3f;
    d->SetWindow2(-20, -300);  // negative values are written and read signed
    d->SetColorMapNbr2(2);
    d->AddName();
    ByteWriter w;
    d->Save(w, 104);

    ByteReader r(w.data());
    QString err;
    auto back = DualImage::FromReport(&page_, r, 104, &err);
    ASSERT_TRUE(back) << err.toStdString();
    // Nothing left over means that reading consumed exactly the fields that Save wrote for this
    // revision; a field missed on one side would shift whatever follows it.
    EXPECT_EQ(r.remaining(), 0);
    EXPECT_EQ(back->GetID(), kClassDualImage);
    EXPECT_EQ(back->name2, QStringLiteral("SixteenCharsLon"));  // the header keeps 15
    EXPECT_EQ(back->upper2, -20);
    EXPECT_EQ(back->lower2, -300);
    EXPECT_EQ(back->kind2, kKindCT);
    EXPECT_FLOAT_EQ(back->weight, 0.3f);
    EXPECT_EQ(back->colormapnbr2, 2);
    for (int y = 0; y < 32; y += 3)
        for (int x = 0; x < 32; x += 3) ASSERT_EQ(back->Pixel2(x, y), d->Pixel2(x, y));
    ByteWriter again;
    // Comparing the bytes also covers fields that the checks above don't name.
    back->Save(again, 104);
    EXPECT_EQ(again.data(), w.data());

    // A record of revision 103 has neither kind nor weight: 0.5 and CT.
    ByteWriter old;
    // The object still has weight 0.3, so the 0.5 read back is the default and not a stored value.
    d->Save(old, 103);
    ByteReader r3(old.data());
    auto b3 = DualImage::FromReport(&page_, r3, 103, &err);
    ASSERT_TRUE(b3) << err.toStdString();
    EXPECT_EQ(r3.remaining(), 0);
    EXPECT_FLOAT_EQ(b3->weight, 0.5f);
    EXPECT_EQ(b3->kind2, kKindCT);

    // A record cut inside the second image is refused.
    const QByteArray shortRecord = w.data().left(w.size() - 10);
    ByteReader cut(shortRecord);
    EXPECT_FALSE(DualImage::FromReport(&page_, cut, 104, &err));
}

TEST_F(DualImageTest, ReportPageReloadsTheDualImage) {
    const QString f1 = Make("a", Plain(32, 3), Gradient);
    const QString f2 = Make("b", Plain(32, 3), Spots);
    auto d = DualImage::Open(&page_, f1, f2, 0);
    ASSERT_TRUE(d);
    // Taken before PlaceObject, which is handed the owning pointer; from then on the object is
    // reached through raw.
    DualImage* raw = d.get();
    ASSERT_EQ(page_.PlaceObject(d), 0);
    raw->Read(3);
    const QByteArray bytes = WriteReportPage(ReportFrame{}, page_, 403);
    DisplayManager page2;
    page2.ncolormaps = 2;
    PageObjectLoader loader;
    const ReportLoadResult res = LoadReportPage(bytes, 403, page2, loader);
    ASSERT_TRUE(res.complete) << res.error.toStdString();
    auto* back = dynamic_cast<DualImage*>(page2.Object(1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetDisplayObjType(), kDisplayDualImage);
    // Frame 3 was shown with no offset, so image 2 holds z = 2: (35 + 91) % 11 = 5, times 3, gives
    // 15.
    EXPECT_EQ(back->Pixel2(5, 7), Spots(5, 7, 2));
    // The second page never had its colour maps set, yet it must write the same page bytes.
    EXPECT_EQ(WriteReportPage(ReportFrame{}, page2, 403), bytes);
}
