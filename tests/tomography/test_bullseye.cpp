// The bullseye polar map: a shell phantom (a cylinder closed by a hemispherical cap around the
// long axis) is found at its radius with equal values in every sector; the rings, the sectors,
// the bands of the image and the "3DShort" frames.
#include "tomography/bullseye.h"
#include "tomotestutil.h"

#include <gtest/gtest.h>

using namespace scint;
using namespace scint::test;

namespace {

constexpr int W = 64;
constexpr double kWall = 8.0;  // the shell's radius in pixels

double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A shell around the long axis through the pivot: a wall of radius 8 (a Gaussian of sigma 2.5
// across it, 1000 at its middle) around the axis below the cap's centre (axial position aCap), a sphere of
// the same radius about the cap's centre above it; 64 slices of 64 x 64, so that the volume
// planes are the slices.
InterpolatedStack Shell(const Orientation& o, Vec3 pivot, double aCap) {
    SliceStack s;
    s.width = s.height = W;
    s.nbrSlices = W;
    s.nbrIntervals = 1;
    s.pixels.resize(static_cast<size_t>(W) * W * W);
    for (int z = 0; z < W; ++z)
        for (int y = 0; y < W; ++y)
            for (int x = 0; x < W; ++x) {
                const Vec3 d{x - pivot.x, y - pivot.y, z - pivot.z};
                const double a = Dot(d, o.A);
                double dist;
                if (a <= aCap) {
                    const Vec3 radial = d + (-a) * o.A;
                    dist = std::sqrt(Dot(radial, radial));
                } else {
                    const Vec3 c = d + (-aCap) * o.A;
                    dist = std::sqrt(Dot(c, c));
                }
                s.Slice(1, z)[y * W + x] = static_cast<int16_t>(1000 * std::exp(-(dist - kWall) * (dist - kWall) / 12.5));
            }
    return InterpolateSlices(s, 1.0);
}

TEST(Bullseye, ShellIsFoundAtItsRadiusWithEqualSectors) {
    const Orientation o = MakeOrientation(1.0471976, -5.934119, 0.0);  // the initial axis lines
    const Vec3 pivot{31.5, 31.5, 31.5};
    // The outline on the horizontal long-axis view: 16 columns wide about the centre (a cap of
    // radius 8), from row 14 to the base at row 44; the cap's centre at row 22.
    const LVBox box{24, 39, 14, 44};
    ASSERT_EQ(box.ApexY(), 22);
    ASSERT_EQ(RingCount(box), 31);
    const double aCap = W / 2 - box.ApexY() - 0.5;
    const InterpolatedStack s = Shell(o, pivot, aCap);
    BullseyeSearch b = SearchBullseye(s, o, pivot, box);
    ASSERT_EQ(b.nbrRings, 31);
    for (int B = 0; B < b.nbrRings - 1; ++B) {
        const PolarSnake& ring = b.rings[B];
        ASSERT_EQ(ring.GetNbrElements(), kBullseyeSectors) << B;
        const RingGeometry g = Ring(box, W, B);
        int lo = 1 << 30, hi = 0;
        for (int i = 0; i < kBullseyeSectors; ++i) {
            const PolarPoint p = ring.GetPolarElement(i);
            // The wall lies at distance 8 from the axis (straight rings) or the cap's centre.
            EXPECT_NEAR(p.radius, kWall * g.scale, 0.75 + 1e-6) << "ring " << B << " sector " << i;
            lo = std::min<int>(lo, b.profile[B][i]);
            hi = std::max<int>(hi, b.profile[B][i]);
        }
        if (g.scale * kWall > box.CapRadius() / 2 + 1) {  // a wall far enough from the axis counts
            EXPECT_GT(lo, 900) << "ring " << B;
            EXPECT_LE(hi - lo, 0.05 * hi) << "ring " << B << ": " << lo << " .. " << hi;
        }
    }
    // The apex: one ray along the axis, which meets the cap's top at the wall.
    EXPECT_EQ(b.rings[30].GetNbrElements(), 1);
    EXPECT_GT(b.rings[30].GetPolarElement(0).value, 900);

    // Smoothing keeps radii that are equal already.
    SmoothBullseyeRadii(&b);
    EXPECT_NEAR(b.rings[5].GetPolarElement(17).radius, kWall, 0.75);

    // The image: ring k of 31 at distance k from the middle, the apex in the middle.
    const std::vector<int16_t> image = BullseyeImage(b, W, W);
    EXPECT_EQ(image[31 * W + 31], b.profile[30][0]);  // the innermost disc
    // Column 11 of row 31 lies 20.5 left of the middle and 0.5 above it: band
    // trunc(20.51 x 31 / 31.5) = 20, sector 0.
    EXPECT_EQ(image[31 * W + 11], b.profile[30 - 20][0]);
    EXPECT_EQ(image[31 * W + 10], b.profile[30 - 21][0]);
    EXPECT_EQ(image[0], 0);  // beyond the outermost band
}

TEST(Bullseye, SectorsTurnAntiClockwiseFromTheLeft) {
    struct Case {
        double u, v;
        int sector;
    } cases[] = {{10.5, 0.5, 0}, {0.5, -0.5, 105}, {0.5, 10.5, 29}, {-10.5, 0.5, 59}, {-10.5, -0.5, 60}, {10.5, -0.01, 119}};
    for (const Case& c : cases) EXPECT_EQ(BullseyeSector(c.u, c.v), c.sector) << c.u << "," << c.v;
}

// A cap of radius 8.5 whose outline puts its top 9 rows above the cap's centre: the last ring
// would take the square root of a negative number; it finds radius 0 and value 0.
TEST(Bullseye, RingsBeyondTheCapFindNothing) {
    const LVBox box{23, 39, 10, 40};  // 17 wide: radius 8.5, apex row 10 + 9
    const int M = RingCount(box);
    const RingGeometry last = Ring(box, W, M - 1);
    EXPECT_FALSE(last.rays);
    EXPECT_TRUE(Ring(box, W, M - 2).rays);
    SliceStack bright;
    bright.width = bright.height = W;
    bright.nbrSlices = W;
    bright.nbrIntervals = 2;
    bright.pixels.assign(static_cast<size_t>(2) * W * W * W, 500);
    const BullseyeSearch b = SearchBullseye(InterpolateSlices(bright, 1.0), MakeOrientation(0.4, 0.3, 0.2), {31.5, 31.5, 31.5}, box);
    for (int j = 0; j < 2; ++j) {
        const PolarPoint p = b.rings[static_cast<size_t>(j) * M + M - 1].GetPolarElement(0);
        EXPECT_EQ(p.radius, 0.0f);
        EXPECT_EQ(p.value, 0);
    }
    EXPECT_EQ(b.profile[M - 1][0], 0);
    // "3DShort": a frame per ring and a blank one, per interval.
    const ThickStack frames = BullseyeProfileFrames(b, W, W);
    EXPECT_EQ(frames.framesPerInterval, M + 1);
    EXPECT_EQ(frames.frames.size(), size_t(2) * (M + 1) * W * W);
    const size_t frame = W * W;
    for (int j = 0; j < 2; ++j) {
        const auto last = frames.frames.begin() + (static_cast<size_t>(j) * (M + 1) + M) * frame;
        EXPECT_TRUE(std::all_of(last, last + frame, [](int16_t v) { return v == 0; }));
    }
    // A box of fewer than two rows has no rings: one blank frame per interval.
    const BullseyeSearch none = SearchBullseye(InterpolateSlices(bright, 1.0), MakeOrientation(0, 0, 0), {31.5, 31.5, 31.5},
                                               LVBox{20, 40, 30, 30});
    EXPECT_EQ(none.nbrRings, 0);
    EXPECT_EQ(BullseyeProfileFrames(none, W, W).framesPerInterval, 1);
}

TEST(Bullseye, OutlineRunsUpTheSidesAndOverTheCap) {
    const LVBox box{24, 39, 14, 44};
    const std::vector<std::pair<int, int>> pts = LVOutline(box);
    ASSERT_EQ(pts.size(), 34u);
    EXPECT_EQ(pts.front(), std::make_pair(24, 44));
    EXPECT_EQ(pts[1], std::make_pair(24, 22));
    EXPECT_EQ(pts[16], std::make_pair(31, 14));  // the top of the cap (phi = 90 degrees)
    EXPECT_EQ(pts.back(), std::make_pair(39, 44));
}

}  // namespace
