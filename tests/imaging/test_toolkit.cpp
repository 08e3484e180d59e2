// The shared pieces of the image-processing functions: the stored pixel of a computed value
// and the ROI mask on frames of other matrices, against outlines worked out by hand.
#include "imaging/imagingtoolkit.h"
#include "imagingoracles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace scint;

namespace {

using test::MakeFrame;

using Frame = std::vector<int16_t>;

}  // namespace

// The halving and scaling of a ROI drawn on another matrix, and what the mask keeps.
TEST(RoiMask, ContourOnTheFrameMatrix) {
    struct Case {
        const char* name;
        std::vector<QPoint> points;
        int roiw, roih, w, h;
        int status;
        std::vector<QPoint> contour;  // empty: not checked
    };
    const std::vector<QPoint> box = {{2, 2}, {3, 2}, {4, 2}, {4, 3}, {4, 4}, {3, 4}, {2, 4}, {2, 3}};
    const Case cases[] = {
        {"same matrix: as drawn", box, 8, 8, 8, 8, 9, box},
        // Halved toward zero; (1,1) (1,1) (2,1)... repeats dropped.
        {"larger matrix: halved once", box, 16, 16, 8, 8, 4, {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}},
        {"larger only in height: halved", box, 8, 16, 8, 4, 4, {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}},
        // Drawn on 4x as large a matrix: halved once only, it leaves the frame.
        {"halved once, leaves the frame", {{20, 4}, {24, 4}, {24, 8}, {20, 8}}, 32, 32, 8, 8, -1, {}},
        {"no points", {}, 8, 8, 8, 8, 0, {}},
        {"reaches past the frame", {{6, 6}, {8, 6}, {8, 8}, {6, 8}}, 8, 8, 8, 8, -1, {}},
        // Drawn on half the matrix: scaled up and joined again, a 5 x 5 box.
        {"smaller matrix: scaled up", {{1, 1}, {3, 1}, {3, 3}, {1, 3}}, 8, 8, 16, 16, 25, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RoiMask mask(c.points, c.roiw, c.roih, c.w, c.h);
        EXPECT_EQ(mask.Status(), c.status);
        if (!c.contour.empty()) { EXPECT_EQ(mask.Contour(), c.contour); }
    }
}

TEST(RoiMask, KeepsTheInsideOrTheOutside) {
    // A diamond outline: its inside is the outline and the enclosed pixels.
    const std::vector<QPoint> diamond = {{3, 1}, {4, 2}, {5, 3}, {4, 4}, {3, 5}, {2, 4}, {1, 3}, {2, 2}};
    const Frame frame = MakeFrame(7, 7, [](int x, int y) { return 10 + x + 7 * y; });
    auto inside = [](int x, int y) { return std::abs(x - 3) + std::abs(y - 3) <= 2; };
    for (const bool exclude : {false, true}) {
        SCOPED_TRACE(exclude ? "exclude" : "include");
        const RoiMask mask(diamond, 7, 7, 7, 7);
        ASSERT_EQ(mask.Status(), 13);
        Frame f = frame;
        mask.Apply(f.data(), exclude);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) {
                const bool kept = inside(x, y) != exclude;
                EXPECT_EQ(f[size_t(y * 7 + x)], kept ? frame[size_t(y * 7 + x)] : 0) << x << "," << y;
            }
    }
    // A contour that leaves the frame masks nothing.
    Frame f = frame;
    RoiMask({{5, 5}, {7, 5}, {7, 7}}, 7, 7, 7, 7).Apply(f.data(), false);
    EXPECT_EQ(f, frame);
}

TEST(Saturate, ComputedValuesToStoredPixels) {
    EXPECT_EQ(Saturate(32767.9), 32767);
    EXPECT_EQ(Saturate(40000.0), 32767);
    EXPECT_EQ(Saturate(-1e12), -32768);
    EXPECT_EQ(Saturate(-2.7), -2);
    EXPECT_EQ(Saturate(std::nan("")), 0);
    EXPECT_EQ(Saturate(HUGE_VAL), 32767);
}
