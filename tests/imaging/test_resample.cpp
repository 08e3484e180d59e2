// The slice-stack resampler against scipy's map_coordinates(order=1, mode='constant') on the
// same grids, for the three planes in both directions; slice counts, the PET factor and gated
// stacks resampled gate by gate.
#include "imaging/resample.h"
#include "resample_oracle.h"

#include <gtest/gtest.h>

#include <vector>

using namespace scint;

namespace {

using Stack = std::vector<int16_t>;

Stack MakeStack(int W, int H, int S, int seed) {
    Stack s(size_t(W) * H * S);
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (auto& v : s) {
        x = x * 1664525u + 1013904223u;
        v = int16_t(100 + (x >> 16) % 9000);
    }
    return s;
}

Stack Resampled(const Stack& stack, const ResampleGeometry& g) {
    const int64_t total = int64_t(g.Slices()) * g.gates;
    Stack out(size_t(total) * g.N * g.N, int16_t(-7));
    ResampleStack(stack.data(), g, 0, total, out.data());
    return out;
}

}  // namespace

TEST(Resample, AgreesWithMapCoordinatesForEveryPlaneAndDirection) {
    const Stack stack = MakeStack(20, 16, 12, 3);
    struct Case {
        const char* name;
        double newp, news;
        int N;
    };
    // Pixel 2 mm, spacing 3 mm: ratios below and above 1, steps through and past the stack.
    const Case cases[] = {{"finer", 1.4, 2.4, 32}, {"coarser", 3.1, 4.5, 16}, {"wider than the source", 2.0, 3.0, 40}};
    for (const Case& c : cases)
        for (int plane : {kResampleTransversal, kResampleSagittal, kResampleCoronal})
            for (bool up : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " plane " + std::to_string(plane) + (up ? " bottom up" : " top down"));
                ResampleGeometry g;
                g.W = 20;
                g.H = 16;
                g.S = 12;
                g.p = 2.0;
                g.s = 3.0;
                g.newp = c.newp;
                g.news = c.news;
                g.N = c.N;
                g.plane = plane;
                g.bottomup = up;
                const Stack got = Resampled(stack, g);
                QString error;
                const Stack want = test::MapCoordinatesResample(stack, g, &error);
                ASSERT_EQ(got.size(), want.size()) << error.toStdString();
                int zeros = 0;
                for (size_t i = 0; i < got.size(); ++i) {
                    // Single against double precision: a count at most.
                    ASSERT_LE(std::abs(got[i] - want[i]), 1) << i;
                    ASSERT_EQ(got[i] == 0, want[i] == 0) << i;  // outside the source alike
                    zeros += got[i] == 0;
                }
                EXPECT_GT(zeros, 0);  // the grids reach past the stack
                EXPECT_LT(zeros, int(got.size()));
            }
}

// At the source's own grid the transversal slices are the source slices, every one of them,
// with their last row and column.
TEST(Resample, OwnGridKeepsEverySliceWhole) {
    const Stack stack = MakeStack(16, 16, 9, 5);
    ResampleGeometry g;
    g.W = g.H = g.N = 16;
    g.S = 9;
    g.p = g.newp = 3.0;
    g.s = g.news = 4.0;
    EXPECT_EQ(g.Slices(), 9);
    EXPECT_EQ(Resampled(stack, g), stack);
    g.bottomup = true;
    const Stack up = Resampled(stack, g);
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(std::equal(up.begin() + i * 256, up.begin() + (i + 1) * 256, stack.begin() + (8 - i) * 256)) << i;
}

TEST(Resample, SliceCounts) {
    const struct {
        int S, plane, N;
        double s, news;
        int want;
    } cases[] = {
        {12, kResampleTransversal, 64, 3.0, 3.0, 12}, {12, kResampleTransversal, 64, 3.0, 6.0, 6},
        {12, kResampleTransversal, 64, 3.0, 6.6, 6},  {12, kResampleTransversal, 64, 3.0, 2.4, 14},
        {12, kResampleTransversal, 64, 0.0, 5.0, 12}, {1, kResampleTransversal, 64, 3.0, 3.0, 1},
        {12, kResampleSagittal, 128, 3.0, 1.0, 128},  {12, kResampleCoronal, 384, 3.0, 9.0, 384},
    };
    for (const auto& c : cases) {
        ResampleGeometry g;
        g.S = c.S;
        g.plane = c.plane;
        g.N = c.N;
        g.s = c.s;
        g.news = c.news;
        EXPECT_EQ(g.Slices(), c.want) << c.S << " " << c.s << " " << c.news;
    }
}

// A PET stack at twice the pixel width and the same spacing holds four times the counts, up
// to 32767; the same grid of another modality keeps them.
TEST(Resample, PetCountsFollowTheVoxelVolume) {
    Stack stack(16 * 16 * 4);
    // A hot upper half: 4 x 9000 passes 32767.
    for (size_t i = 0; i < stack.size(); ++i) stack[i] = int16_t(i % 256 < 128 ? 9000 : 100 + i % 50);
    ResampleGeometry g;
    g.W = g.H = 16;
    g.S = 4;
    g.p = 2.0;
    g.s = 3.0;
    g.newp = 4.0;
    g.news = 3.0;
    g.N = 8;
    g.pt = true;
    EXPECT_DOUBLE_EQ(g.CountFactor(), 4.0);
    const Stack pt = Resampled(stack, g);
    g.pt = false;
    const Stack nm = Resampled(stack, g);
    ASSERT_EQ(pt.size(), nm.size());
    bool saturated = false;
    for (size_t i = 0; i < pt.size(); ++i) {
        // The factor scales before truncation: 4 * v truncated lies within 4 of 4 * trunc(v).
        if (nm[i] * 4 < 32767) { EXPECT_LE(std::abs(pt[i] - 4 * nm[i]), 3) << i; }
        else EXPECT_EQ(pt[i], 32767) << i;
        saturated = saturated || pt[i] == 32767;
    }
    EXPECT_TRUE(saturated);
    g.pt = true;
    g.s = 0;  // no spacing: no factor
    EXPECT_DOUBLE_EQ(g.CountFactor(), 1.0);
}

// Gates are resampled one by one: gate 2's slices are those of its own stack, and no slice
// mixes two gates.
TEST(Resample, GatesStayApart) {
    const Stack one = MakeStack(12, 12, 6, 7), two = MakeStack(12, 12, 6, 8);
    Stack both = one;
    both.insert(both.end(), two.begin(), two.end());
    for (int plane : {kResampleTransversal, kResampleSagittal}) {
        ResampleGeometry g;
        g.W = g.H = 12;
        g.S = 6;
        g.p = 2.0;
        g.s = 2.0;
        g.newp = 1.5;
        g.news = 1.5;
        g.N = 16;
        g.plane = plane;
        const Stack a = Resampled(one, g), b = Resampled(two, g);
        g.gates = 2;
        const Stack ab = Resampled(both, g);
        Stack want = a;
        want.insert(want.end(), b.begin(), b.end());
        EXPECT_EQ(ab, want) << plane;
    }
}
