// Reconstructed values become 16-bit pixels: a volume whose values fit is stored exactly as
// computed (truncated toward zero), one whose values do not is scaled as a whole so that its
// maximum lands on 32767 and every ratio inside it stays what it was. Checked for FBP, 2D OSEM
// and 3D OSEM on a cylinder with a hot sphere and a cold defect, against each method's own
// floating-point result.
#include "tomography/fbp.h"
#include "tomography/osem2d.h"
#include "tomography/osem3d.h"
#include "tomotestutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace scint;
using namespace scint::test;

namespace {

constexpr int W = 64;
constexpr int N = 120;
constexpr double kCentre = W / 2 - 0.5;

// A cylinder of radius 24 with a hot sphere (8 times the background) right of the centre and
// a cold defect (empty) left of it, both centred on projection row 32.
const Ball kHot{42, 31, 32, 5, 7.0};
const Ball kCold{21, 33, 32, 5, -1.0};
ProjectionSet HotSphereStudy(double peak) { return CylinderWithBalls(W, N, 24, 1.0, 10, 54, {kHot, kCold}, peak); }

// What a study's central slice shows: the hot sphere and the cold defect, each over the
// background of the cylinder (means over discs well inside each region).
struct Contrast {
    double hot = 0, cold = 0;
};
template <class T>
Contrast Measure(const T* slice) {
    const double background = DiscMean(slice, W, kCentre, kCentre - 12, 4);
    return {DiscMean(slice, W, kHot.x, kHot.y, 3) / background, DiscMean(slice, W, kCold.x, kCold.y, 2.5) / background};
}

struct Method {
    const char* name;
    bool nonNegative;
    std::function<bool(const ProjectionSet&, const ReconSettings&, ReconVolume*, QString*)> run;
};

ReconSettings Slices(double scaleFactor) {
    ReconSettings s;
    s.firstSlice = 28;
    s.lastSlice = 36;
    s.boxX1 = 0;
    s.boxX2 = 255;
    s.iterations = 3;
    s.subsets = 6;
    s.scaleFactor = scaleFactor;
    s.reconCutOff = 1.0f;
    return s;
}

const Method kMethods[] = {
    {"FBP", false,
     [](const ProjectionSet& p, const ReconSettings& s, ReconVolume* v, QString* m) {
         return ComputeFBP(p, FullTurnCCW(), s, v, m);
     }},
    {"2D OSEM", true,
     [](const ProjectionSet& p, const ReconSettings& s, ReconVolume* v, QString* m) {
         return ComputeOSEM2D(p, FullTurnCCW(), s, v, m);
     }},
    {"3D OSEM", true,
     [](const ProjectionSet& p, const ReconSettings& s, ReconVolume* v, QString* m) {
         return ComputeOSEM3D(p, FullTurnCCW(), s, TestCollimator(), nullptr, v, m);
     }},
};

// A realistic study (projection peak 300; FBP with a scale factor of 1, the sum of 120
// angles) holds values far above 16 bits: the whole volume is scaled down, the maximum voxel
// alone reaches 32767 and the contrasts stay those of the floating-point result.
TEST(Storing, HotStudiesAreScaledAsAWhole) {
    const ProjectionSet p = HotSphereStudy(300);
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        const ReconSettings s = Slices(1.0);
        ReconVolume v;
        QString msg;
        ASSERT_TRUE(m.run(p, s, &v, &msg)) << msg.toStdString();
        const double top = *std::max_element(v.values.begin(), v.values.end());
        ASSERT_GT(top, 40000.0);  // the study does not fit as computed
        SliceStack out;
        const double factor = StoreVolume(v, m.nonNegative, s, &out);
        EXPECT_NEAR(factor, 32767.0 / top, 1e-12);
        // Only the maximum reaches the top of the range (a voxel of exactly the same value would).
        size_t top16 = 0;
        for (size_t i = 0; i < v.values.size(); ++i)
            if (out.pixels[i] == 32767) {
                ++top16;
                EXPECT_GE(v.values[i], top * (1 - 1e-12)) << i;
            }
        EXPECT_GE(top16, 1u);
        const int mid = 32 - s.firstSlice;
        const Contrast exact = Measure(v.Slice(1, mid)), stored = Measure(out.Slice(1, mid));
        EXPECT_GT(exact.hot, 3.0);  // the sphere is hot and the defect cold in the first place
        EXPECT_LT(exact.cold, 0.5);
        EXPECT_NEAR(stored.hot / exact.hot, 1.0, 0.01);
        EXPECT_NEAR(stored.cold / exact.cold, 1.0, 0.01);
    }
}

// Values that fit (the study with fewer counts, its maximum near 16 000) are stored as
// computed, truncated toward zero, with the factor 1.
TEST(Storing, StudiesThatFitAreStoredAsComputed) {
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        ReconVolume v;
        QString msg;
        const ReconSettings s = Slices(1.0);
        ASSERT_TRUE(m.run(HotSphereStudy(300), s, &v, &msg)) << msg.toStdString();
        const double peak = 300 * 16000.0 / *std::max_element(v.values.begin(), v.values.end());
        ASSERT_TRUE(m.run(HotSphereStudy(peak), s, &v, &msg)) << msg.toStdString();
        ASSERT_LT(*std::max_element(v.values.begin(), v.values.end()), 32767.0);
        ASSERT_GT(*std::max_element(v.values.begin(), v.values.end()), 10000.0);
        SliceStack out;
        EXPECT_EQ(StoreVolume(v, m.nonNegative, s, &out), 1.0);
        size_t differ = 0;
        for (size_t i = 0; i < v.values.size(); ++i)
            differ += out.pixels[i] != static_cast<int16_t>(static_cast<int>(v.values[i]));
        EXPECT_EQ(differ, 0u);
    }
}

// The factor of a volume: values that fit after truncation give 1; a maximum above the range
// or (for values that may be negative) a minimum below it brings that end to the range's end.
TEST(Storing, FitFactorOfAVolume) {
    struct Case {
        std::vector<double> values;
        bool nonNegative;
        double factor;
    } cases[] = {
        {{0, 32767.9}, true, 1.0},
        {{-32768.9, 100}, false, 1.0},
        {{0, 65534}, true, 0.5},
        {{-65536, 100}, false, 0.5},
        {{-65536, 100}, true, 1.0},  // negative counts are not kept anyway
        {{-40000, 50000}, false, 32767.0 / 50000},
        {{}, true, 1.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(VolumeFitFactor(c.values, c.nonNegative), c.factor, 1e-12);
    // A maximum whose factor is not exact still lands on 32767, not one below by rounding.
    for (double top : {100000.0 / 3, 40000.1, 1e9 / 7}) {
        const double f = VolumeFitFactor({0, top}, true);
        EXPECT_EQ(TruncateToPixel(top * f, true), 32767) << top;
        EXPECT_LT(top * f, 32767.001) << top;
    }
}

}  // namespace
