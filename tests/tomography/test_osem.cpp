// OSEM in 2D and 3D: subsets, start values, zeros that stay zero, the refusals of a run,
// the collimator settings and blur table, the depth walk at the edges of the slice range,
// saturation, and the same result on one and on eight threads.
#include "platform/ini.h"
#include "tomography/fbp.h"
#include "tomography/osem2d.h"
#include "tomography/osem3d.h"
#include "tomotestutil.h"

#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace scint;
using namespace scint::test;

namespace {

// Sinogram of a centred disc of radius r (bins of width W, N angles), `value` per pixel.
std::vector<int16_t> DiscSinogram(int W, int N, double r, double value) {
    std::vector<int16_t> s(static_cast<size_t>(W) * N);
    const double c = W / 2 - 0.5;
    for (int a = 0; a < N; ++a)
        for (int k = 0; k < W; ++k) {
            const double d = k - c;
            s[static_cast<size_t>(a) * W + k] =
                TruncateToPixel(std::round(2.0 * std::sqrt(std::max(r * r - d * d, 0.0)) * value), false);
        }
    return s;
}

TEST(Subsets, EveryAngleOnceAnIteration) {
    struct Case {
        int N, S;
    } cases[] = {{128, 6}, {128, 8}, {32, 6}, {64, 1}, {7, 7}};
    for (const Case& c : cases) {
        std::vector<int> used(c.N, 0);
        for (int s = 0; s < c.S; ++s) {
            const std::vector<int> a = SubsetAngles(c.N, c.S, s);
            EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
            for (int j : a) ++used[j];
        }
        EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](int n) { return n == 1; })) << c.N << "/" << c.S;
    }
}

TEST(Checks, BadProjectionsAndRunsAreRefusedWithAMessage) {
    auto good = [] { return Cylinder(std::vector<int16_t>(64 * 8, 1), 64, 8); };
    struct Case {
        const char* what;
        std::function<void(ProjectionSet&, ReconSettings&)> spoil;
    } cases[] = {
        {"no angles", [](ProjectionSet& p, ReconSettings&) { p.nbrAngles = 0; }},
        {"one angle", [](ProjectionSet& p, ReconSettings&) { p.nbrAngles = 1; }},
        {"513 angles", [](ProjectionSet& p, ReconSettings&) { p.nbrAngles = 513; }},
        {"51 intervals", [](ProjectionSet& p, ReconSettings&) { p.nbrIntervals = 51; }},
        {"more angles than frames", [](ProjectionSet& p, ReconSettings&) { p.nbrAngles = 9; }},
        {"width 100", [](ProjectionSet& p, ReconSettings&) { p.width = p.height = 100; }},
        {"not square", [](ProjectionSet& p, ReconSettings&) { p.height = 32; }},
        {"pixels missing", [](ProjectionSet& p, ReconSettings&) { p.pixels.resize(p.pixels.size() - 1); }},
        {"slice past the rows", [](ProjectionSet&, ReconSettings& s) { s.lastSlice = 64; }},
        {"slices reversed", [](ProjectionSet&, ReconSettings& s) { s.firstSlice = 5, s.lastSlice = 4; }},
        {"zoom below 1", [](ProjectionSet&, ReconSettings& s) { s.zoom = 0.5; }},
        {"no subsets", [](ProjectionSet&, ReconSettings& s) { s.subsets = 0; }},
        {"more subsets than angles", [](ProjectionSet&, ReconSettings& s) { s.subsets = 9; }},
    };
    for (const Case& c : cases) {
        ProjectionSet p = good();
        ReconSettings s;
        s.firstSlice = s.lastSlice = 10;
        c.spoil(p, s);
        SliceStack out;
        QString m2, m3;
        EXPECT_FALSE(ReconstructOSEM2D(p, FullTurnCCW(), s, &out, &m2)) << c.what;
        EXPECT_FALSE(ReconstructOSEM3D(p, FullTurnCCW(), s, TestCollimator(), nullptr, &out, &m3)) << c.what;
        EXPECT_FALSE(m2.isEmpty()) << c.what;
        EXPECT_EQ(m2, m3) << c.what;
    }
    // The good set passes (so the cases above fail for their own reason).
    ProjectionSet p = good();
    ReconSettings s;
    s.firstSlice = s.lastSlice = 10;
    s.iterations = 0;
    SliceStack out;
    QString msg;
    EXPECT_TRUE(ReconstructOSEM2D(p, FullTurnCCW(), s, &out, &msg)) << msg.toStdString();
}

TEST(Osem2D, ZeroIterationsLeave100) {
    const ProjectionSet p = Cylinder(DiscSinogram(64, 16, 20, 1), 64, 16);
    ReconSettings s;
    s.firstSlice = 30;
    s.lastSlice = 31;
    s.iterations = 0;
    SliceStack out;
    QString msg;
    ASSERT_TRUE(ReconstructOSEM2D(p, FullTurnCCW(), s, &out, &msg));
    EXPECT_TRUE(std::all_of(out.pixels.begin(), out.pixels.end(), [](int16_t v) { return v == 100; }));
}

TEST(Osem2D, ZeroPixelsStayZero) {
    // With one angle per subset a pixel becomes 0 as soon as one of its rays measures
    // nothing: after one iteration everything outside the disc's shadow (plus a bin) is 0,
    // and a pixel once 0 stays 0.
    const int W = 64, N = 32;
    const ProjectionSet p = Cylinder(DiscSinogram(W, N, 15, 3), W, N);
    ReconSettings s;
    s.firstSlice = s.lastSlice = 32;
    s.subsets = N;
    SliceStack one, three;
    QString msg;
    s.iterations = 1;
    ASSERT_TRUE(ReconstructOSEM2D(p, FullTurnCCW(), s, &one, &msg));
    s.iterations = 3;
    ASSERT_TRUE(ReconstructOSEM2D(p, FullTurnCCW(), s, &three, &msg));
    int zeros = 0;
    for (int i = 0; i < W * W; ++i) {
        const double dx = i % W - 31.5, dy = i / W - 31.5;
        const double r = std::sqrt(dx * dx + dy * dy);
        if (r > 17.5) {
            EXPECT_EQ(one.pixels[i], 0) << i;
        }
        if (r < 10) {
            EXPECT_GT(three.pixels[i], 0) << i;
        }
        if (one.pixels[i] == 0) {
            ++zeros;
            EXPECT_EQ(three.pixels[i], 0) << i;
        }
    }
    EXPECT_GT(zeros, W * W / 2);
}

// Slices reconstructed together come out as each would alone, to the last bit.
TEST(Osem2D, SlicesTogetherEqualSlicesAlone) {
    const int W = 64, N = 30, nS = 3;
    std::vector<double> sinos;
    for (int z = 0; z < nS; ++z) {
        const std::vector<int16_t> s = DiscSinogram(W, N, 8 + 5 * z, 2 + z);
        sinos.insert(sinos.end(), s.begin(), s.end());
    }
    sinos[5 * W + 40] = 0;  // a bin with nothing in it
    const AngleTable angles = MakeAngleTable(FullTurnCCW(), N);
    std::vector<double> together(W * W * nS, kOsemStartValue);
    together[(20 * W + 20) * nS + 1] = 0;  // a pixel of the second slice that stays 0
    Osem2DIterateSlices(sinos.data(), nS, W, N, angles, 2, 5, together.data());
    for (int z = 0; z < nS; ++z) {
        std::vector<double> alone(W * W, kOsemStartValue);
        if (z == 1) alone[20 * W + 20] = 0;
        Osem2DIterate(sinos.data() + z * N * W, W, N, angles, 2, 5, alone.data());
        for (int i = 0; i < W * W; ++i) ASSERT_EQ(together[i * nS + z], alone[i]) << "slice " << z << " pixel " << i;
    }
}

// The slices are shared out in groups that give every thread work even when there are few
// slices, and each slice comes out the same to the last bit on any thread count.
TEST(Osem2D, FewSlicesAreSharedOutAndComeOutTheSameOnAnyThreadCount) {
    const int W = 64, N = 12;
    ProjectionSet p = Cylinder(DiscSinogram(W, N, 12, 2), W, N);
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<int16_t>(p.pixels[i] + (i * 31) % 7);
    ReconSettings s;
    s.firstSlice = 22;
    s.lastSlice = 41;  // 20 slices
    s.subsets = 4;
    s.iterations = 1;
    s.boxX1 = 0;
    s.boxX2 = 255;
    ReconVolume one;
    QString msg;
    WithThreads(1, [&] { ASSERT_TRUE(ComputeOSEM2D(p, FullTurnCCW(), s, &one, &msg)) << msg.toStdString(); });
    ASSERT_EQ(one.nbrSlices, 20);
    const auto [low, high] = std::minmax_element(one.values.begin(), one.values.end());
    EXPECT_LT(*low, 1.0);  // outside the disc
    EXPECT_GT(*high, 50.0);
    for (int threads : {2, 3, 8, 32}) {
        ReconVolume more;
        WithThreads(threads, [&] { ASSERT_TRUE(ComputeOSEM2D(p, FullTurnCCW(), s, &more, &msg)); });
        EXPECT_TRUE(more.values == one.values) << threads << " threads";
    }
    // The groups as handed out: without iterations the run is too short to share and goes in
    // order on this thread, each group's slices reported once the group is done.
    s.iterations = 0;
    for (auto [threads, least] : {std::pair{1, 2}, {4, 4}, {8, 8}, {32, 20}}) {
        RunControl control;
        std::vector<int> doneAt;
        control.sliceDone = [&](int, int) { doneAt.push_back(control.Done()); };
        ReconVolume v;
        WithThreads(threads, [&] { ASSERT_TRUE(ComputeOSEM2D(p, FullTurnCCW(), s, &v, &msg, &control)); });
        ASSERT_EQ(doneAt.size(), 20u) << threads;
        const int groups = static_cast<int>(std::set<int>(doneAt.begin(), doneAt.end()).size());
        EXPECT_GE(groups, least) << threads << " threads";
        EXPECT_LE(doneAt.front(), 16) << threads;  // never more than 16 slices together
    }
}

TEST(Osem2D, ZoomResamplesTheBinsAboutTheCentre) {
    std::vector<int16_t> sino(64, 0);
    for (int k = 0; k < 64; ++k) sino[k] = static_cast<int16_t>(k);
    const ProjectionSet p = Cylinder(sino, 64, 1);
    ReconSettings s;
    std::vector<double> out(64);
    OsemSinogram(p, s, 1, 5, out.data());
    EXPECT_EQ(out[10], 10.0);
    s.zoom = 1.25;
    s.scaleFactor = 2.0;
    OsemSinogram(p, s, 1, 5, out.data());
    // Bin k samples position 31.5 + (k - 31.5) / 1.25, whose value is the position.
    EXPECT_NEAR(out[10], 2.0 * (31.5 + (10 - 31.5) / 1.25), 1e-12);
    EXPECT_NEAR(out[50], 2.0 * (31.5 + (50 - 31.5) / 1.25), 1e-12);
}

TEST(Collimators, ReadFromTheSettings) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scint.ini"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Collimators]\nLEHR=0.3,0.74\nGP= 0.4 , 1.2\nBroken=0.5\nWords=a,b\n");
    }
    const IniFile ini(path);
    EXPECT_EQ(CollimatorNames(ini), (QStringList{"LEHR", "GP", "Broken", "Words"}));
    Collimator c;
    QString msg;
    ASSERT_TRUE(ReadCollimator(ini, QStringLiteral("GP"), &c, &msg));
    EXPECT_TRUE(c.valid);
    EXPECT_DOUBLE_EQ(c.fwhmAt0, 0.4);
    EXPECT_DOUBLE_EQ(c.fwhmAt10, 1.2);
    for (const char* bad : {"", "Missing", "Broken", "Words"}) {
        msg.clear();
        EXPECT_FALSE(ReadCollimator(ini, QString::fromLatin1(bad), &c, &msg)) << bad;
        EXPECT_FALSE(c.valid);
        EXPECT_FALSE(msg.isEmpty());
    }
    // 3D OSEM refuses to run without a chosen collimator.
    const ProjectionSet p = Cylinder(DiscSinogram(64, 8, 10, 1), 64, 8);
    ReconSettings s;
    s.firstSlice = s.lastSlice = 3;
    s.subsets = 2;
    SliceStack out;
    msg.clear();
    EXPECT_FALSE(ReconstructOSEM3D(p, FullTurnCCW(), s, Collimator{}, nullptr, &out, &msg));
    EXPECT_EQ(msg, QStringLiteral("No collimator has been chosen."));
}

TEST(BlurTable, WeightsFollowTheCollimatorModel) {
    const CollimatorModel lehr = MakeCollimatorModel(0.3, 0.74);
    // At or behind the collimator face: no blur.
    EXPECT_EQ(BlurWeight(0.0, lehr, 0.625, 64), 1.0);
    EXPECT_EQ(BlurWeight(-3.0, lehr, 0.625, 64), 1.0);
    // A width that does not grow with distance needs no extra blur per step.
    EXPECT_NEAR(BlurWeight(20.0, MakeCollimatorModel(0.8, 0.8), 0.625, 64), 1.0, 1e-9);
    // Growing widths blur: the centre weight lies below 1.
    const double near = BlurWeight(5.0, lehr, 0.625, 64), far = BlurWeight(40.0, lehr, 0.625, 64);
    EXPECT_LT(near, 1.0);
    EXPECT_LT(far, 1.0);
    EXPECT_GT(far, 0.0);
    // Without a width the model gives no blur rather than 0/0.
    EXPECT_EQ(BlurWeight(10.0, MakeCollimatorModel(0, 0), 0.625, 64), 1.0);
}

TEST(BlurTable, RowsAreSharedPerDetectorDistance) {
    Acquisition a = FullTurnCCW();
    BlurTableCache cache;
    const std::vector<double> t = cache.Table(a, TestCollimator(), 64, 32);  // 250 mm everywhere
    ASSERT_EQ(t.size(), 32u * 64u);
    EXPECT_EQ(cache.Size(), 1u);
    for (int angle = 1; angle < 32; ++angle)
        EXPECT_TRUE(std::equal(t.begin(), t.begin() + 64, t.begin() + angle * 64)) << angle;
    // The weight changes with depth.
    EXPECT_NE(t[0], t[63]);
    a.detectorDistance.assign(32, 250.0);
    for (int i = 0; i < 32; i += 2) a.detectorDistance[i] = 300.0;
    const std::vector<double> t2 = cache.Table(a, TestCollimator(), 64, 32);
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_TRUE(std::equal(t.begin(), t.begin() + 64, t2.begin() + 64));
    EXPECT_FALSE(std::equal(t.begin(), t.begin() + 64, t2.begin()));
    // A second build finds everything in the cache, with the same weights.
    EXPECT_EQ(cache.Table(a, TestCollimator(), 64, 32), t2);
    EXPECT_EQ(cache.Size(), 2u);
}

TEST(ForwardProject3D, EdgeSlicesAndShortRangesAreNotZero) {
    const int W = 64;
    std::vector<double> weights(W, 0.8);
    for (int nS : {1, 2, 3, 5}) {
        std::vector<double> est(static_cast<size_t>(nS) * W * W, 1.0), fwd(static_cast<size_t>(nS) * W),
            scratch(2 * static_cast<size_t>(nS) * W);
        ForwardProject3D(est.data(), nS, W, 1.0, 0.0, weights.data(), fwd.data(), scratch.data());
        for (int z = 0; z < nS; ++z) {
            // A uniform volume: the stencil keeps sums, so every column but the edges sums
            // the W - 1 rows that the rotation can sample.
            EXPECT_NEAR(fwd[static_cast<size_t>(W / 2) * nS + z], W - 1, 1e-9) << nS << " slices, slice " << z;
            EXPECT_GT(fwd[static_cast<size_t>(1) * nS + z], 0.0);
        }
    }
}

TEST(ForwardProject3D, QuarterTurnProjectsAlongTheOtherAxis) {
    // One slice holding a point at column 40, row 20: unrotated, its column receives it; at a
    // quarter turn the detector position is centre + dx cos + dy sin = 31.5 + 11.5 = 43.
    const int W = 64;
    std::vector<double> weights(W, 1.0), est(W * W, 0.0), fwd(W), scratch(2 * W);
    est[20 * W + 40] = 1.0;
    ForwardProject3D(est.data(), 1, W, 1.0, 0.0, weights.data(), fwd.data(), scratch.data());
    EXPECT_NEAR(fwd[40], 1.0, 1e-12);
    ForwardProject3D(est.data(), 1, W, 0.0, 1.0, weights.data(), fwd.data(), scratch.data());
    EXPECT_EQ(std::max_element(fwd.begin(), fwd.end()) - fwd.begin(), 43);
}

TEST(Osem3D, ZeroIterationsLeave100) {
    const int W = 64, N = 16;
    ProjectionSet p = Cylinder(DiscSinogram(W, N, 12, 1), W, N);
    ReconSettings s;
    s.firstSlice = 30;
    s.lastSlice = 33;
    s.subsets = 4;
    s.boxX1 = 0;
    s.boxX2 = 255;
    s.iterations = 0;
    SliceStack out;
    QString msg;
    ASSERT_TRUE(ReconstructOSEM3D(p, FullTurnCCW(), s, TestCollimator(), nullptr, &out, &msg)) << msg.toStdString();
    EXPECT_TRUE(std::all_of(out.pixels.begin(), out.pixels.end(), [](int16_t v) { return v == 100; }));
}

TEST(Osem3D, SameResultOnOneAndEightThreads) {
    const int W = 64, N = 24;
    ProjectionSet p = Cylinder(DiscSinogram(W, N, 14, 2), W, N, 2);
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<int16_t>(p.pixels[i] + (i * 31) % 7);
    Acquisition a = FullTurnCCW();
    a.detectorDistance.assign(N, 200.0);
    for (int i = 0; i < N; i += 3) a.detectorDistance[i] = 260.0;
    ReconSettings s;
    s.firstSlice = 28;
    s.lastSlice = 33;
    s.subsets = 5;  // N is no multiple of it: subsets of 5 and 4 angles
    s.iterations = 1;
    s.boxX1 = 0;
    s.boxX2 = 255;
    SliceStack one, eight;
    QString msg;
    WithThreads(1, [&] { ASSERT_TRUE(ReconstructOSEM3D(p, a, s, TestCollimator(), nullptr, &one, &msg)); });
    WithThreads(8, [&] { ASSERT_TRUE(ReconstructOSEM3D(p, a, s, TestCollimator(), nullptr, &eight, &msg)); });
    EXPECT_EQ(one.nbrIntervals, 2);
    EXPECT_TRUE(one.pixels == eight.pixels);
    EXPECT_GT(*std::max_element(one.pixels.begin(), one.pixels.end()), 0);
}

}  // namespace

namespace {

// Each gate interval is reconstructed from its own projections and its own start values: the
// second interval of a gated set equals that interval reconstructed alone.
TEST(Gated, EveryIntervalOnItsOwn) {
    const int W = 64, N = 16;
    std::vector<int16_t> first = DiscSinogram(W, N, 10, 2), second = DiscSinogram(W, N, 16, 3);
    ProjectionSet gated = Cylinder(first, W, N, 2);
    const ProjectionSet alone = Cylinder(second, W, N);
    std::copy(alone.pixels.begin(), alone.pixels.end(), gated.pixels.begin() + alone.pixels.size());
    ReconSettings s;
    s.firstSlice = 30;
    s.lastSlice = 32;
    s.subsets = 4;
    s.iterations = 1;
    s.scaleFactor = 0.05;
    s.boxX1 = 0;
    s.boxX2 = 255;
    using Method = std::function<bool(const ProjectionSet&, SliceStack*, QString*)>;
    const Method methods[] = {
        [&](const ProjectionSet& p, SliceStack* o, QString* m) { return ReconstructFBP(p, FullTurnCCW(), s, o, m); },
        [&](const ProjectionSet& p, SliceStack* o, QString* m) { return ReconstructOSEM2D(p, FullTurnCCW(), s, o, m); },
        [&](const ProjectionSet& p, SliceStack* o, QString* m) {
            return ReconstructOSEM3D(p, FullTurnCCW(), s, TestCollimator(), nullptr, o, m);
        },
    };
    for (size_t k = 0; k < std::size(methods); ++k) {
        SliceStack g, a;
        QString msg;
        ASSERT_TRUE(methods[k](gated, &g, &msg)) << msg.toStdString();
        ASSERT_TRUE(methods[k](alone, &a, &msg)) << msg.toStdString();
        ASSERT_EQ(g.nbrIntervals, 2);
        const size_t block = a.pixels.size();
        EXPECT_TRUE(std::equal(a.pixels.begin(), a.pixels.end(), g.pixels.begin() + block)) << "method " << k;
        EXPECT_FALSE(std::equal(a.pixels.begin(), a.pixels.end(), g.pixels.begin())) << "method " << k;
    }
}

}  // namespace
