// The geometry of image extraction: the display scale, the formats an image takes, the box
// clamped to the image and the size that is stored.
#include "imaging/extraction.h"

#include <gtest/gtest.h>

using namespace scint;

TEST(Extraction, DisplayScaleFollowsTheLargerSide) {
    const struct {
        // The larger side alone picks the scale. 1025 halves to 512 in whole numbers and stays at
        // 2, while 1026 halves to 513 and goes to 4.
        int W, H, s;
    } cases[] = {{256, 256, 1}, {512, 512, 1}, {600, 300, 2}, {256, 1024, 2}, {1025, 1025, 2}, {1026, 64, 4}, {64, 2048, 4}};
    for (const auto& c : cases) EXPECT_EQ(ExtractDisplayScale(c.W, c.H), c.s) << c.W << " x " << c.H;
}

TEST(Extraction, FormatsFallBackToWhatTheImageHolds) {
    // Looks a format up by its size, so the table below doesn't depend on the order of the
    // formats; a size that is not among them gives -1.
    auto index = [](int w, int h) {
        for (int i = 0; i < kExtractFormats; ++i)
            if (ExtractFormatAt(i).width == w && ExtractFormatAt(i).height == h) return i;
        return -1;
    };
    // A format too large for the image gives way to a smaller one: 512 x 768 on 400 x 1024 loses
    // width only, on 256 x 400 it ends at 256 x 256. The last two rows keep their format although
    // the image is smaller than it.
    const struct {
        int asked[2];
        int W, H;
        int got[2];
    } cases[] = {
        {{512, 768}, 512, 1024, {512, 768}}, {{512, 768}, 400, 1024, {256, 768}}, {{512, 768}, 256, 512, {256, 512}},
        {{512, 768}, 256, 400, {256, 256}},  {{256, 768}, 256, 700, {256, 512}},  {{256, 512}, 256, 400, {256, 256}},
        {{512, 512}, 256, 256, {512, 512}},  {{256, 1024}, 256, 300, {256, 1024}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked[0]) + "x" + std::to_string(c.asked[1]) + " on " + std::to_string(c.W) + "x" +
                     std::to_string(c.H));
        EXPECT_EQ(FittedExtractFormat(index(c.asked[0], c.asked[1]), c.W, c.H), index(c.got[0], c.got[1]));
    }
    // The manual choice comes back unchanged and fits even a 10 x 10 image.
    EXPECT_EQ(FittedExtractFormat(kManualExtractFormat, 100, 100), kManualExtractFormat);
    EXPECT_TRUE(ExtractFormatFits(index(256, 512), 256, 512));
    // One missing row is enough for a format not to fit.
    EXPECT_FALSE(ExtractFormatFits(index(256, 512), 256, 511));
    EXPECT_TRUE(ExtractFormatFits(kManualExtractFormat, 10, 10));
}

TEST(Extraction, BoxesAreClampedAndStoredInMultiplesOfFour) {
    // The manual box starts at half the displayed image each way: 600 x 300 at scale 2 shows as
    // 300 x 150, which gives 150 x 75.
    EXPECT_EQ(ExtractBoxSize(kManualExtractFormat, 600, 300, 2), QSize(150, 75));
    EXPECT_EQ(ExtractBoxSize(ExtractFormatIndex(6, false), 1024, 1024, 2), QSize(256, 256));
    // A box over the edge is moved, not cut: 80 + 50 passes 100, so x becomes 50. Only a side
    // longer than the display is shortened, and a side of 0 or less becomes 1.
    const struct {
        QRect box;
        int dw, dh;
        QRect want;
    } clamps[] = {
        {{-5, 10, 50, 50}, 100, 100, {0, 10, 50, 50}},  {{80, 90, 50, 50}, 100, 100, {50, 50, 50, 50}},
        {{0, 0, 300, 20}, 100, 100, {0, 0, 100, 20}},   {{30, 30, 0, -4}, 100, 100, {30, 30, 1, 1}},
        {{500, -500, 10, 10}, 100, 80, {90, 0, 10, 10}},
    };
    for (const auto& c : clamps) EXPECT_EQ(ClampExtractBox(c.box, c.dw, c.dh), c.want);
    // Stored boxes are in image pixels: position and size are multiplied by the scale, then the
    // size alone is rounded down to a multiple of 4. At scale 2 a height of 75 gives 150, then
    // 148.
    EXPECT_EQ(StoredExtractBox(QRect(0, 0, 301, 299), 1), QRect(0, 0, 300, 296));
    EXPECT_EQ(StoredExtractBox(QRect(10, 20, 151, 75), 2), QRect(20, 40, 300, 148));
    // A side under 4 image pixels rounds down to 0, so a stored box can be empty.
    EXPECT_EQ(StoredExtractBox(QRect(1, 1, 3, 3), 1).size(), QSize(0, 0));
}

// The flag selects between two numberings of the same formats. They are not a fixed 30 apart: 7
// pairs with 37, but 8 with 36.
TEST(Extraction, StepNumbersAndMenuItems) {
    EXPECT_EQ(ExtractFormatIndex(0, false), ExtractFormatIndex(30, true));
    EXPECT_EQ(ExtractFormatIndex(7, false), ExtractFormatIndex(37, true));
    EXPECT_EQ(ExtractFormatIndex(8, false), ExtractFormatIndex(36, true));
    EXPECT_EQ(ExtractFormatIndex(10, false), kManualExtractFormat);
    EXPECT_EQ(ExtractFormatIndex(50, true), kManualExtractFormat);
    EXPECT_EQ(ExtractFormatIndex(5, false), -1);
    // One variable serves both calls, so the second also shows that the flag is cleared for a name
    // without RGB.
    bool rgb = false;
    EXPECT_EQ(ExtractFormatOfItem(QStringLiteral("ExtractRGBImage256x1024Menu"), &rgb), ExtractFormatIndex(36, true));
    EXPECT_TRUE(rgb);
    EXPECT_EQ(ExtractFormatOfItem(QStringLiteral("ExtractImage256x768Menu"), &rgb), ExtractFormatIndex(1, false));
    EXPECT_FALSE(rgb);
}
