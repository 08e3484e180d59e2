// The page arithmetic of the processing window and the table of replayed steps.
#include "processing/pagegeometry.h"
#include "processing/stepcatalogue.h"

#include <gtest/gtest.h>

namespace scint {
namespace {

TEST(PageGeometry, PageIsCentredWithAMarginOfFive) {
    struct Case {
        int client, scrollbar, page, left;
    };
    const Case cases[] = {
        {700, 16, 768, 5},      // narrower than the page
        {788, 16, 768, 5},      // d = 4: still the margin
        {789, 16, 768, 5},      // d = 5: (5 - 1) / 2 = 2, at least 5
        {1200, 16, 768, 207},   // d = 416: (416 - 1) / 2 = 207
        {1920, 20, 1024, 437},  // d = 876: 437
    };
    for (const Case& c : cases) EXPECT_EQ(PageLeft(c.client, c.scrollbar, c.page), c.left) << c.client;
}

TEST(PageGeometry, FixedPageSizesAndTheirItems) {
    int w = 0, h = 0;
    ASSERT_TRUE(PageSizeOfSubcode(2, &w, &h));
    EXPECT_EQ(w, 768);
    EXPECT_EQ(h, 1280);
    ASSERT_TRUE(PageSizeOfSubcode(8, &w, &h));
    EXPECT_EQ(w, 1536);
    EXPECT_EQ(h, 2048);
    EXPECT_FALSE(PageSizeOfSubcode(0, &w, &h));
    EXPECT_FALSE(PageSizeOfSubcode(9, &w, &h));
    for (int sub = 0; sub <= 8; ++sub) EXPECT_EQ(PageSizeSubcodeOfItem(PageSizeItemName(sub)), sub);
    EXPECT_EQ(PageSizeSubcodeOfItem("SetPageSize1152X1152Menu"), 5);
    EXPECT_EQ(PageSizeSubcodeOfItem("ExitMenu"), -1);
}

TEST(PageGeometry, PageSizeSettingScansTwoNumbers) {
    struct Case {
        const char* text;
        int w, h;
    };
    const Case cases[] = {{"1024 1280", 1024, 1280}, {"1024", 1024, 1024}, {"abc", 768, 1024}, {"  900   1100", 900, 1100}};
    for (const Case& c : cases) {
        int w = 768, h = 1024;
        ScanPageSizeSetting(c.text, &w, &h);
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
    }
}

TEST(PageGeometry, ScrollBarWheelMovesByDeltaOverHundred) {
    EXPECT_EQ(WheelScrollValue(50, 120), 49);
    EXPECT_EQ(WheelScrollValue(50, -120), 51);
    EXPECT_EQ(WheelScrollValue(50, 99), 50);
    EXPECT_EQ(WheelScrollValue(50, 360), 47);
}

TEST(PageGeometry, OneImageFitsTheFreeBand) {
    struct Case {
        int bw, bh, w, h;
        bool fits;
        int zoom, width, height;
    };
    const Case cases[] = {
        {768, 1024, 64, 64, true, 1200, 768, 768},    // limited by the width
        {768, 1024, 128, 128, true, 600, 768, 768},
        {768, 300, 128, 128, true, 232, 296, 296},    // limited by the height: 234 lowered to 232 (128 x 232 / 100 = 296)
        {257, 1024, 100, 100, true, 256, 256, 256},   // 257 % lowered to 256 for a width that is a multiple of 4
        {768, 0, 64, 64, false, 0, 0, 0},             // no free band
        {768, 1024, 0, 64, false, 0, 0, 0},           // no image
    };
    for (const Case& c : cases) {
        const BandFit f = FitImageToBand(c.bw, c.bh, c.w, c.h);
        EXPECT_EQ(f.fits, c.fits) << c.bw << "x" << c.bh;
        if (!c.fits) continue;
        EXPECT_EQ(f.zoom, c.zoom) << c.bw << "x" << c.bh;
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ((c.w * f.zoom / 100) % 4, 0);
    }
}

TEST(StepCatalogue, StepsFindTheirItems) {
    struct Case {
        int code, sub;
        StepKind kind;
        const char* item;
    };
    const Case cases[] = {
        {1001, 0, StepKind::Item, "SelectStaticImagesMenu"},
        {1001, 1, StepKind::Item, "SelectMaxSizeStaticImagesMenu"},
        {1007, 0, StepKind::Item, "Snake24_128Menu"},  // 0 replays as 1
        {1030, 0, StepKind::Item, "Colormap1Menu"},
        {1133, 7, StepKind::Item, "FourColormapsMenu"},  // any sub-code
        {1201, 1, StepKind::Item, "PolygonROIMenu"},
        {1012, 99, StepKind::NoItem, ""},  // a sub-code without item: the replay waits
        {1001, 2, StepKind::NoItem, ""},
        {1026, 0, StepKind::Unknown, ""},  // no such function
        {1124, 0, StepKind::Unknown, ""},
        {2, 0, StepKind::Unknown, ""},
    };
    for (const Case& c : cases) {
        const StepTarget t = StepItem(c.code, c.sub);
        EXPECT_EQ(t.kind, c.kind) << c.code << " " << c.sub;
        EXPECT_EQ(t.item, QString::fromLatin1(c.item)) << c.code << " " << c.sub;
    }
}

}  // namespace
}  // namespace scint
