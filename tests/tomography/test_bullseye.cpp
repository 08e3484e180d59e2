// The bullseye polar map: a shell phantom (a cylinder closed by a hemispherical cap around the
// long axis) is found at its radius with equal values in every sector; the rings, the sectors,
// the bands of the image and the "3DShort" frames.
#include "tomography/bullseye.h"
#include "tomography/fbp.h"
#include "tomotestutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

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
        if (g.scale * kWall > (box.x2 - box.x1 + 1) / 8 + 1) {  // a wall far enough from the axis counts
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

// A cap of radius 8.5 whose outline puts its top 9 rows above the cap's centre (an odd width):
// the outline stays as drawn, and its last ring, the apex, is taken at the top of the cap, one
// ray along the axis; in a volume bright everywhere its maximum lies at the axis: no wall.
TEST(Bullseye, ApexOfAnOddWidthLiesOnTheCapsTop) {
    const LVBox box{23, 39, 10, 40};  // 17 wide: radius 8.5, apex row 10 + 9
    ASSERT_EQ(box.ApexY(), 19);
    const int M = RingCount(box);
    const RingGeometry last = Ring(box, W, M - 1);
    EXPECT_EQ(last.scale, 0.0);
    EXPECT_EQ(last.tilt, 1.0);
    EXPECT_EQ(last.a0, Ring(box, W, M - 2).a0);  // from the cap's centre
    EXPECT_GT(Ring(box, W, M - 2).scale, 0.0);
    SliceStack bright;
    bright.width = bright.height = W;
    bright.nbrSlices = W;
    bright.nbrIntervals = 2;
    bright.pixels.assign(static_cast<size_t>(2) * W * W * W, 500);
    const BullseyeSearch b = SearchBullseye(InterpolateSlices(bright, 1.0), MakeOrientation(0.4, 0.3, 0.2), {31.5, 31.5, 31.5}, box);
    for (int j = 0; j < 2; ++j) {
        const PolarPoint p = b.rings[static_cast<size_t>(j) * M + M - 1].GetPolarElement(0);
        EXPECT_EQ(p.radius, 0.0f);
        EXPECT_EQ(p.value, 500);
    }
    EXPECT_EQ(b.profile[M - 1][0], 0);
    EXPECT_EQ(b.Sectors(), (M - 1) * kBullseyeSectors + 1);
    EXPECT_EQ(b.NoWallSectors(), b.Sectors());  // every maximum lies at the axis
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

// ---- a left ventricle at 128 x 128, as the reorientation presents it

constexpr int kM = 128;
constexpr double kPeak = 3000;  // counts at the middle of the wall
constexpr double kDefectFrom = 90, kDefectTo = 150;  // degrees about the axis, from U towards N

// A left ventricle in a 128-slice volume, its long axis tilted through the pivot (64, 64, 64)
// as the dialog's axis lines lay it: a wall of the given radius about the axis below the cap's
// centre, a hemispherical cap above it; across the wall a Gaussian of sigma 2.5 pixels (the
// blur of a camera, 3000 counts at its middle). The cap's top lies on row `topRow` of the
// horizontal long-axis view (row r is r - 63.5 pixels below the pivot along the axis). A
// defect takes `depth` of the wall away in the sectors 90 .. 150 degrees of the straight part,
// from 4 to 24 pixels below the cap's centre.
struct Ventricle {
    double radius;
    int topRow;
    double depth;  // 0: a uniform wall
    double CapCentre() const { return kM / 2 - topRow - 0.5 - radius; }  // along A
};

InterpolatedStack VentricleVolume(const Orientation& o, Vec3 pivot, const Ventricle& v) {
    SliceStack s;
    s.width = s.height = s.nbrSlices = kM;
    s.nbrIntervals = 1;
    s.pixels.resize(static_cast<size_t>(kM) * kM * kM);
    const double aCap = v.CapCentre(), pi = 4 * std::atan(1.0);
#pragma omp parallel for
    for (int z = 0; z < kM; ++z)
        for (int y = 0; y < kM; ++y)
            for (int x = 0; x < kM; ++x) {
                const Vec3 d{x - pivot.x, y - pivot.y, z - pivot.z};
                const double a = Dot(d, o.A), u = Dot(d, o.U), n = Dot(d, o.N);
                const double dist = a <= aCap ? std::hypot(u, n) : std::sqrt(u * u + n * n + (a - aCap) * (a - aCap));
                double value = kPeak * std::exp(-(dist - v.radius) * (dist - v.radius) / 12.5);
                double theta = std::atan2(n, u) * 180 / pi;
                if (theta < 0) theta += 360;
                if (theta >= kDefectFrom && theta < kDefectTo && a <= aCap - 4 && a >= aCap - 24) value *= 1 - v.depth;
                s.Slice(1, z)[static_cast<size_t>(y) * kM + x] = static_cast<int16_t>(value);
            }
    return InterpolateSlices(s, 1.0);
}

// Boxes drawn around the ventricle (top on its apex, the base 44 rows below), some somewhat
// wider than it, odd and even, and the dialog's default box around a ventricle that fills it:
// every ring finds the wall, the apex holds counts, a uniform wall gives sectors within 5 % of
// each other, and a defect shows in its sectors at its share of the wall.
TEST(Bullseye, VentricleFillsEveryRingAndShowsItsDefect) {
    const double deg = 4 * std::atan(1.0) / 180;
    // Axis lines turned away from their start: the long axis tilted in all three views.
    const Orientation o = MakeOrientation(50 * deg, 25 * deg, 10 * deg);
    const Vec3 pivot{64, 64, 64};  // the centres of the axis lines: imageWidth / 2
    struct Case {
        Ventricle v;
        std::vector<LVBox> boxes;
    };
    auto around = [](int width, int top, int base) { return LVBox{64 - width / 2, 64 - width / 2 + width - 1, top, base}; };
    std::vector<LVBox> narrow;
    for (int width : {32, 33, 34, 35, 41, 49}) narrow.push_back(around(width, 40, 84));
    const LVBox dialogDefault{kM / 2 - kM / 4, kM / 2 + kM / 4, kM / 2 - kM / 4, kM / 2 + kM / 4};  // 65 wide
    std::vector<Case> cases;
    for (double depth : {0.0, 0.7, 0.5}) {
        cases.push_back({{12, 40, depth}, narrow});  // a 30-pixel ventricle
        cases.push_back({{28, 32, depth}, {dialogDefault}});
    }
    // (radius, box width) -> the wall found in the uniform ventricle
    std::map<std::pair<int, int>, std::vector<std::array<int16_t, kBullseyeSectors>>> uniformWall;
    for (const Case& c : cases) {
        const InterpolatedStack volume = VentricleVolume(o, pivot, c.v);
        for (const LVBox& box : c.boxes) {
            const int width = box.x2 - box.x1 + 1;
            SCOPED_TRACE(testing::Message() << "radius " << c.v.radius << ", box " << width << " wide, defect " << c.v.depth);
            const BullseyeSearch b = SearchBullseye(volume, o, pivot, box);
            const int M = b.nbrRings;
            ASSERT_EQ(M, box.y2 - box.y1 + 1);
            EXPECT_EQ(b.NoWallSectors(), 0);
            int lo = 1 << 30, hi = 0;
            for (int B = 0; B < M; ++B)
                for (int i = 0; i < (B == M - 1 ? 1 : kBullseyeSectors); ++i) {
                    lo = std::min<int>(lo, b.profile[B][i]);
                    hi = std::max<int>(hi, b.profile[B][i]);
                }
            EXPECT_GT(lo, 0) << "a sector without wall";
            const int apex = b.profile[M - 1][0];
            EXPECT_GT(apex, 0.9 * kPeak);
            // The middle of the map shows the apex, not a false defect.
            const std::vector<int16_t> image = BullseyeImage(b, kM, kM);
            EXPECT_EQ(image[static_cast<size_t>(kM / 2) * kM + kM / 2], apex);
            if (c.v.depth == 0) {
                EXPECT_LE(hi - lo, 0.05 * hi) << lo << " .. " << hi;
                uniformWall[{int(c.v.radius), width}] = b.profile;
                continue;
            }
            // The defect's sectors well inside it (100 .. 140 degrees), on the rings 7 .. 21
            // pixels below the cap's centre, hold the wall's remaining share.
            const auto& wall = uniformWall.at({int(c.v.radius), width});
            int checked = 0;
            for (int B = 0; B < M - 1; ++B) {
                const double a = Ring(box, kM, B).a0;
                if (Ring(box, kM, B).tilt != 0 || a > c.v.CapCentre() - 7 || a < c.v.CapCentre() - 21) continue;
                for (int i = 34; i <= 46; ++i) {
                    EXPECT_NEAR(double(b.profile[B][i]) / wall[B][i], 1 - c.v.depth, 0.05) << "ring " << B << " sector " << i;
                    ++checked;
                }
                // Opposite the defect the wall is whole.
                EXPECT_EQ(b.profile[B][100], wall[B][100]) << "ring " << B;
            }
            EXPECT_GE(checked, 9 * 13);  // at least 9 rings of the defect below the cap
        }
    }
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

// ---- Save's question, on ventricles reconstructed from their projections and synthetic ones

struct Laying {
    const char* what;
    double besideMm = 0;    // the pivot this far from the ventricle's axis ...
    double towards = 0;     // ... in this direction about it, degrees from U towards N
    bool onWall = false;    // the pivot in the middle of the wall
    double pastBaseMm = 0;  // the outline's base this far beyond the ventricle's
    int shortRows = 0, widerColumns = 0;  // a fitted outline drawn a little short or wide
    bool ask = false;
};

std::vector<Laying> Layings(bool pastTheBase) {
    std::vector<Laying> l = {{"fitted"}, {"fitted, a row short of the base", 0, 0, false, 0, 1},
                             {"fitted, a column wider each side", 0, 0, false, 0, 0, 1}};
    for (double mm : {13.0, 17.5, 22.0})
        for (double towards : {0.0, 120.0, 240.0}) l.push_back({"beside the axis", mm, towards, false, 0, 0, 0, true});
    for (double towards : {45.0, 200.0}) l.push_back({"centre on the wall", 0, towards, true, 0, 0, 0, true});
    if (pastTheBase)
        for (double mm : {22.0, 30.0}) l.push_back({"outline past the base", 0, 0, false, mm, 0, 0, true});
    return l;
}

// The search of a laying: the ventricle stays, the pivot the user laid moves off its axis, the
// outline fitted to it moves or grows.
NoWallFinding Judge(const InterpolatedStack& volume, const test::Ventricle& v, const Laying& l) {
    const Vec3 pivot{64, 64, 64};
    LVBox box = v.Fitted(pivot, kM);
    box.y2 += int(std::lround(l.pastBaseMm / v.pixel)) - l.shortRows;
    box.x1 -= l.widerColumns;
    box.x2 += l.widerColumns;
    const double beside = (l.onWall ? v.outerRadius - v.wall / 2 : l.besideMm) / v.pixel;
    const double t = l.towards * 4 * std::atan(1.0) / 180;
    const Orientation& o = v.axes;
    const Vec3 laid = pivot + (beside * std::cos(t)) * o.U + (beside * std::sin(t)) * o.N;
    return JudgeNoWall(SearchBullseye(volume, o, laid, box));
}

// Save asks when the axes miss the ventricle's cavity (13 - 22 mm beside its axis, or the centre
// on its wall) and when the outline reaches past its base far enough that its outermost ring
// finds nothing, and never for an outline fitted on the axis: with and without a defect of
// 60 %, at 4.4 and 3.2 mm pixels, reconstructed by the dialog's defaults (filtered
// back-projection of 64 projections of a 12 mm camera, ramp + square at 0.5, Butterworth post
// filter 0.5 of order 6, the rows 32 .. 96: volume plane z holds row z + 1), from projections
// with Poisson noise, and in synthetic stacks (the ventricle blurred by 12 mm, nothing beyond
// the blur's reach) of an adult's and of a small ventricle. Many of the layings that ask leave
// fewer than a quarter of the sectors without wall, the share at which alone Save asked.
TEST(BullseyeQuestion, AsksForAxesOffTheCavityOrAnOutlinePastTheBase) {
    const double deg = 4 * std::atan(1.0) / 180;
    const Orientation o = MakeOrientation(50 * deg, 25 * deg, 10 * deg);
    struct Stack {
        const char* what;
        double pixel;
        bool synthetic;
        unsigned seed;  // Poisson noise in the projections (peak 60 counts), 0 none
        std::vector<double> defects;
        bool small = false;
    } stacks[] = {{"reconstructed", 4.4, false, 0, {0.0, 0.6}}, {"reconstructed", 3.2, false, 0, {0.6}},
                  {"noisy", 4.4, false, 1, {0.0, 0.6}},         {"synthetic", 4.4, true, 0, {0.0, 0.6}},
                  {"synthetic small", 4.4, true, 0, {0.0}, true}};
    int asked = 0, underQuarter = 0;
    for (const Stack& st : stacks)
        for (double defect : st.defects) {
            test::Ventricle v;
            v.pixel = st.pixel;
            v.axes = o;
            v.defect = defect;
            if (st.small) v.outerRadius = 24, v.outerLength = 70, v.wall = 9;
            v.base = Vec3{64, 64, 64} + (-35 / st.pixel) * o.A;
            InterpolatedStack volume;
            if (st.synthetic) {
                volume = InterpolateSlices(VentricleStack(v, kM, 12.0, 3000), 1.0);
            } else {
                const ProjectionSet p = VentricleProjections(v, kM, 64, -1, 12.0, st.seed ? 60 : 300, st.seed);
                SliceStack slices;
                QString msg;
                ASSERT_TRUE(ReconstructFBP(p, FullTurnCCW(v.pixel), DialogDefaults(kM), &slices, &msg)) << msg.toStdString();
                volume = InterpolateSlices(slices, 1.0);
            }
            // Beyond the base of a reconstructed ventricle the streaks of the back-projection
            // meet every ray: the rings there find faint walls, not none.
            for (const Laying& l : Layings(st.synthetic)) {
                const NoWallFinding f = Judge(volume, v, l);
                std::printf("%-15s %.1f mm %-6s %-32s %4.1f mm %3.0f deg  empty %4.1f %%  band %2d of %2d rings (%3d deg)  "
                            "rim %d  %s\n",
                            st.what, st.pixel, defect > 0 ? "defect" : "whole", l.what,
                            l.onWall ? v.outerRadius - v.wall / 2 : l.besideMm + l.pastBaseMm, l.towards,
                            100.0 * f.empty / f.sectors, f.bandRings, f.ringsWithSectors, f.bandDegrees, f.emptyRim,
                            f.Ask() ? "asks" : "-");
                EXPECT_EQ(f.Ask(), l.ask) << st.what << " " << st.pixel << " mm, defect " << defect << ": " << l.what << " "
                                          << l.besideMm << " mm " << l.towards << " deg, " << l.pastBaseMm << " mm past";
                asked += l.ask;
                underQuarter += l.ask && !f.Quarter();
            }
        }
    EXPECT_GT(underQuarter * 5, asked);  // more than one in five
}

}  // namespace
