// Filtered back-projection: the transform against FFTW, the ramp tables, the profile steps,
// and whole slices against scikit-image's iradon and against the known place of a point.
#include "tomography/fbp.h"
#include "tomography/fft3.h"
#include "tomography/osem2d.h"
#include "tomotestutil.h"

#include <QTemporaryDir>
#include <fftw3.h>
#include <gtest/gtest.h>

#include <random>

using namespace scint;
using namespace scint::test;

namespace {

// Both transforms get the same interleaved real and imaginary values and must agree without any
// scaling, so FFT3 has to keep the sign and the unnormalised sum of FFTW's forward transform. The
// sizes are powers of two, with 1 as the degenerate case.
TEST(FFT3, AgreesWithFftwOnRandomData) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    for (int n : {1, 2, 8, 64, 128, 256}) {
        std::vector<double> ours(2 * static_cast<size_t>(n));
        for (double& v : ours) v = u(rng);
        // FFT3 overwrites its input, so the copy for FFTW has to be taken before FFT3 runs.
        std::vector<fftw_complex> in(n), out(n);
        for (int j = 0; j < n; ++j) {
            in[j][0] = ours[2 * j];
            in[j][1] = ours[2 * j + 1];
        }
        fftw_plan plan = fftw_plan_dft_1d(n, in.data(), out.data(), FFTW_FORWARD, FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        FFT3(ours.data(), static_cast<unsigned long>(n));
        double worst = 0.0;
        for (int j = 0; j < n; ++j)
            worst = std::max({worst, std::fabs(ours[2 * j] - out[j][0]), std::fabs(ours[2 * j + 1] - out[j][1])});
        // The bound grows with the range of the input and the number of terms summed: 1e-6 for n =
        // 1, 2.56e-4 for n = 256.
        EXPECT_LT(worst, 1e-9 * 1000 * n) << "n = " << n;
    }
}

TEST(RampFilter, SquareTableOfWidth128AtHalfNyquist) {
    float bin = 0;
    // The cut-off is a fraction of the Nyquist bin: 0.5 of 64 gives bin 32, which comes back
    // through the last argument.
    const std::vector<double> r = CreateReconstructionFilter(128, kRampSquare, 0.5f, 6, &bin);
    // The table has one entry more than the width, and the loop below reads that last entry, so a
    // wrong size has to stop the test here.
    ASSERT_EQ(r.size(), 129u);
    EXPECT_EQ(bin, 32.0f);
    for (int k = 0; k <= 128; ++k) {
        // The ramp rises from 1 to 32, is zero above the cut-off, and is mirrored for the negative
        // frequencies: bin 96 holds 128 - 96 = 32 and bin 127 holds 1. Bins 0 and 128 are both
        // zero.
        const double want = (k >= 1 && k <= 32) ? k : (k >= 96 && k <= 127 ? 128 - k : 0);
        EXPECT_EQ(r[k], want) << "bin " << k;
    }
}

TEST(RampFilter, ButterworthIsSymmetricAndHalvesAtTheCutOff) {
    const std::vector<double> r = CreateReconstructionFilter(64, kRampButterworth, 0.5f, 6);
    EXPECT_EQ(r[0], 0.0);
    EXPECT_EQ(r[64], 0.0);
    EXPECT_DOUBLE_EQ(r[16], 8.0);  // k / ((k / fc)^12 + 1) at k = fc = 16
    // Far below the cut-off the ramp is nearly untouched: (5 / 16)^12 is about 8.7e-7, so the
    // entry is just under 5.
    EXPECT_DOUBLE_EQ(r[5], 5.0 / (std::pow(5.0 / 16.0, 12) + 1.0));
    // The mirrored half must be bit for bit the same, hence the exact comparison where the
    // computed values above allow rounding.
    for (int k = 1; k < 64; ++k) EXPECT_EQ(r[k], r[64 - k]);
    // A cut-off of 0 gives an empty filter, not 0/0.
    for (double v : CreateReconstructionFilter(64, kRampButterworth, 0.0f, 6)) EXPECT_EQ(v, 0.0);
}

// A filter of ones changes no frequency, so what is left is the forward and the inverse transform.
// They must cancel, scaling by the length included, whether the profile fills the transform or
// only its first half.
TEST(FilterProfile, AllOnesFilterReturnsTheProfile) {
    const int n = 64;
    for (int length : {n, 2 * n}) {  // unpadded and padded
        // The profile buffer has room for 2n values but only the first n are samples. The work
        // buffer holds one complex number, two doubles, per point of the transform.
        std::vector<double> profile(2 * n), fft(2 * length);
        for (int i = 0; i < n; ++i) profile[i] = std::sin(i * 0.3) * 50 + i;
        // FilterProfile writes its result over the profile, so the expected values are saved
        // first.
        const std::vector<double> before(profile.begin(), profile.begin() + n);
        FilterProfile(profile.data(), n, std::vector<double>(length, 1.0).data(), length, fft.data());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(profile[i], before[i], 1e-9) << i << " of length " << length;
    }
}

// An inner row is weighted 1, 2, 1 over 4. An edge row has one neighbour and is weighted 2, 1 over
// 3, so the weights sum to one everywhere and a uniform frame would keep its level at the borders.
// The expected values are 4, 6, 13.5 and 23.
TEST(Profile, RowsAreSmoothedWithEdgeWeights) {
    // Frame of 4 rows: rows hold 3, 6, 9, 30 in column 0.
    const int16_t frame[4 * 2] = {3, 0, 6, 0, 9, 0, 30, 0};
    double out[2];
    struct Case {
        int row;
        double want;
    } cases[] = {{0, (2 * 3 + 6) / 3.0}, {1, (3 + 12 + 9) / 4.0}, {2, (6 + 18 + 30) / 4.0}, {3, (9 + 60) / 3.0}};
    for (const Case& c : cases) {
        // The output holds one value per column of the chosen row. Column 1 of the frame is zero,
        // so a wrong stride through the frame would show in out[0].
        AxialSmoothRow(frame, 2, 4, c.row, out);
        EXPECT_DOUBLE_EQ(out[0], c.want) << "row " << c.row;
    }
}

TEST(Profile, NoFilterBackProjectsTheSmoothedRow) {
    // Two angles (0 and 180 degrees), one non-zero bin at the first: without a filter the
    // slice holds the smoothed value along the line of that bin, and nothing where the circle
    // ends.
    std::vector<int16_t> sino(2 * 64, 0);
    // The sinogram is stored angle after angle, so index 40 is bin 40 of the first angle. The
    // second angle stays empty and adds nothing.
    sino[40] = 12;
    const ProjectionSet p = Cylinder(sino, 64, 2);
    ReconSettings s;
    s.firstSlice = s.lastSlice = 10;
    s.filterType = kNoReconFilter;
    // The box is opened to its full range here. The default box gives a much smaller circle, which
    // would cut off column 40 in a different place.
    s.boxX1 = 0;
    s.boxX2 = 255;
    SliceStack out;
    QString msg;
    // The result stays 12 and not 6, since the two angles are summed and not averaged.
    ASSERT_TRUE(ReconstructFBP(p, FullTurnCCW(), s, &out, &msg)) << msg.toStdString();
    // Angle 0: detector position = column; column 40 holds 12 on every row inside the circle.
    EXPECT_EQ(out.Slice(1, 0)[32 * 64 + 40], 12);
    // The neighbouring column must stay empty: at angle 0 the pixel centres fall on the bin
    // centres, so nothing is interpolated across.
    EXPECT_EQ(out.Slice(1, 0)[32 * 64 + 39], 0);
    EXPECT_EQ(out.Slice(1, 0)[0 * 64 + 40], 0);  // outside the circle of radius 31.5
}

TEST(FbpCircle, DefaultBoxGivesRadius32AndAHalfAtWidth128) {
    ProjectionSet p = Cylinder(std::vector<int16_t>(128 * 4, 1), 128, 4);
    ReconSettings s;
    s.firstSlice = s.lastSlice = 64;
    FbpPlan plan;
    QString msg;
    ASSERT_TRUE(MakeFbpPlan(p, FullTurnCCW(), s, &plan, &msg));
    EXPECT_DOUBLE_EQ(plan.radiusSquared, 32.5 * 32.5);
    s.zoom = 2.0;
    ASSERT_TRUE(MakeFbpPlan(p, FullTurnCCW(), s, &plan, &msg));
    EXPECT_DOUBLE_EQ(plan.radiusSquared, 65.0 * 65.0);
}

// The phantoms of make_fbp_reference.py, made once for the tests below.
class ReferencePhantoms : public ::testing::Test {
protected:
    static constexpr int W = 64;
    static constexpr int N = 64;
    // The script runs once, before the first test of the suite. Its error is only stored here, and
    // SetUp turns it into a failure of each test that needs the files.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        QString error;
        RunReferenceScript(QStringLiteral("make_fbp_reference.py"), {dir_->path(), QString::number(W), QString::number(N)},
                           &error);
        error_ = new QString(error);
    }
    // Runs after the last test. Deleting the temporary directory also removes the files the script
    // wrote, so no test may keep using them.
    static void TearDownTestSuite() {
        delete dir_;
        delete error_;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests don't go on to
        // read files that may be absent.
        if (!error_->isEmpty()) FAIL() << "reference script: " << error_->toStdString();
    }
    static std::vector<int16_t> Sinogram(const char* name) { return ReadRaw<int16_t>(dir_->filePath(name)); }
    // FBP sums its angles unnormalised: a scale of 1 / N keeps the point within 16 bits.
    static ReconSettings OneSlice(double scaleFactor = 1.0) {
        ReconSettings s;
        s.scaleFactor = scaleFactor;
        s.firstSlice = s.lastSlice = 32;
        s.boxX1 = 0;
        s.boxX2 = 255;
        return s;
    }
    static QTemporaryDir* dir_;
    static QString* error_;
};
QTemporaryDir* ReferencePhantoms::dir_ = nullptr;
QString* ReferencePhantoms::error_ = nullptr;

TEST_F(ReferencePhantoms, DiscCorrelatesWithIradon) {
    const std::vector<double> ref = ReadRaw<double>(dir_->filePath(QStringLiteral("iradon.f64")));
    // The reference is indexed with the same y * W + x as the slice below, so its size has to be
    // right before the loop.
    ASSERT_EQ(ref.size(), static_cast<size_t>(W * W));
    const ProjectionSet p = Cylinder(Sinogram("disc.i16"), W, N);
    ReconSettings s = OneSlice(1.0 / N);
    s.reconCutOff = 1.0f;  // the whole ramp, as iradon's
    SliceStack out;
    QString msg;
    ASSERT_TRUE(ReconstructFBP(p, FullTurnCCW(), s, &out, &msg)) << msg.toStdString();
    // Pearson correlation inside the field of view (shapes compared after normalisation:
    // FBP sums its angles without 1/N).
    const int16_t* ours = out.Slice(1, 0);
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x) {
            const double dx = x - 31.5, dy = y - 31.5;
            // The comparison stops at radius 29, short of the circle's edge at 31.5, where the two
            // methods may treat the border differently. The centre 31.5 lies between pixels 31 and
            // 32.
            if (dx * dx + dy * dy > 29.0 * 29.0) continue;
            const double a = ours[y * W + x], b = ref[y * W + x];
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b, ++n;
        }
    // The sums are turned into covariance and variances in one pass, without the means beforehand.
    // A common factor or offset in either picture drops out, so only the shape decides.
    const double r = (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
    RecordProperty("correlation", std::to_string(r));
    EXPECT_GE(r, 0.99);
}

// Both methods must place the point at column 40, row 22. A mirrored axis or a wrong direction of
// rotation in either would move it, for instance to column 23 if x were flipped.
TEST_F(ReferencePhantoms, FbpAndOsemPutThePointAtItsPixel) {
    const ProjectionSet p = Cylinder(Sinogram("point.i16"), W, N);
    const ReconSettings s = OneSlice();
    SliceStack fbp, osem;
    QString msg;
    // Only FBP gets the scale of 1 / N; OSEM runs with the default scale of 1.
    ASSERT_TRUE(ReconstructFBP(p, FullTurnCCW(), OneSlice(1.0 / N), &fbp, &msg)) << msg.toStdString();
    ASSERT_TRUE(ReconstructOSEM2D(p, FullTurnCCW(), s, &osem, &msg)) << msg.toStdString();
    EXPECT_EQ(ArgMax(fbp.Slice(1, 0), W), std::make_pair(40, 22));
    EXPECT_EQ(ArgMax(osem.Slice(1, 0), W), std::make_pair(40, 22));
}

TEST_F(ReferencePhantoms, OffCentreZoomBringsTheChosenCentreToTheMiddle) {
    const ProjectionSet p = Cylinder(Sinogram("point.i16"), W, N);
    ReconSettings s = OneSlice(1.0 / N);
    s.offCenterZoom = true;
    s.centreX = 40;
    s.centreY = 22;
    s.zoom = 2.0;
    SliceStack out;
    QString msg;
    ASSERT_TRUE(ReconstructFBP(p, FullTurnCCW(), s, &out, &msg)) << msg.toStdString();
    // The point lies on the centre of the slice, a corner shared by four pixels.
    const auto [x, y] = ArgMax(out.Slice(1, 0), W);
    EXPECT_TRUE((x == 31 || x == 32) && (y == 31 || y == 32)) << x << "," << y;
}

TEST_F(ReferencePhantoms, SameSlicesOnOneAndEightThreads) {
    ProjectionSet p = Cylinder(Sinogram("point.i16"), W, N, 2);
    // Give the slices and the intervals different data.
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<int16_t>(p.pixels[i] + (i * 7919) % 13);
    ReconSettings s = OneSlice(1.0 / N);
    s.firstSlice = 20;
    s.lastSlice = 27;
    // The post filter is switched on so that its work is part of the comparison between thread
    // counts too.
    s.postFilter = true;
    s.post.type = 1;
    s.post.cutoff = 0.5f;
    for (int method = 0; method < 2; ++method) {
        SliceStack one, eight;
        QString msg;
        // A failed ASSERT returns from this lambda only, which is why it returns nothing; the
        // checks after the two runs are still carried out.
        auto run = [&](SliceStack* out) {
            ASSERT_TRUE(method == 0 ? ReconstructFBP(p, FullTurnCCW(), s, out, &msg)
                                    : ReconstructOSEM2D(p, FullTurnCCW(), s, out, &msg));
        };
        WithThreads(1, [&] { run(&one); });
        WithThreads(8, [&] { run(&eight); });
        EXPECT_EQ(one.nbrIntervals, 2);
        // Both ends of the slice range count: 20 to 27 is eight slices.
        EXPECT_EQ(one.nbrSlices, 8);
        EXPECT_TRUE(one.pixels == eight.pixels) << "method " << method;
        // Two empty or all-zero stacks would also be equal. This check rejects both, since all_of
        // is true for an empty range.
        EXPECT_FALSE(std::all_of(one.pixels.begin(), one.pixels.end(), [](int16_t v) { return v == 0; }));
    }
}

// The Shepp-Logan head of make_shepp_logan.py (projections by scikit-image's radon),
// reconstructed with "Ramp + square" at a cut-off of 1.0. The filter pads each profile with
// zeros: without the padding the filter works on the profile as one period of a circular
// signal, loses its mean, and the brain comes out low inside a negative halo.
TEST(FbpPadding, SheppLoganKeepsItsGreyLevelsAndNoHalo) {
    constexpr int W = 128, N = 128;
    QTemporaryDir dir;
    QString error;
    const QByteArray printed = RunReferenceScript(QStringLiteral("make_shepp_logan.py"),
                                                  {dir.path(), QString::number(W), QString::number(N)}, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const std::vector<int16_t> sino = ReadRaw<int16_t>(dir.filePath(QStringLiteral("sino.i16")));
    const std::vector<double> phantom = ReadRaw<double>(dir.filePath(QStringLiteral("phantom.f64")));
    const std::vector<uint8_t> grey = ReadRaw<uint8_t>(dir.filePath(QStringLiteral("grey.u8")));
    const std::vector<uint8_t> skull = ReadRaw<uint8_t>(dir.filePath(QStringLiteral("skull.u8")));
    const std::vector<uint8_t> outside = ReadRaw<uint8_t>(dir.filePath(QStringLiteral("outside.u8")));
    // Each of the W * N samples is one detector bin at one angle, 128 * 128 = 16384 in all.
    ASSERT_EQ(sino.size(), size_t(W * N));
    ASSERT_EQ(phantom.size(), size_t(W * W));
    const ProjectionSet p = Cylinder(sino, W, N);
    ReconSettings s;
    s.firstSlice = s.lastSlice = W / 2;
    s.boxX1 = 0;
    s.boxX2 = 255;
    s.reconCutOff = 1.0f;
    FbpPlan plan;
    QString msg;
    ASSERT_TRUE(MakeFbpPlan(p, FullTurnCCW(), s, &plan, &msg)) << msg.toStdString();

    // Grey and outside levels are given relative to the skull, so the unnormalised sum over the
    // angles cancels and no scale factor is needed.
    struct Result {
        double greyToSkull, outsideToSkull, correlation;
    };
    auto run = [&](const FbpPlan& pl) {
        // FbpSlice delivers doubles, so the levels and the halo are measured without rounding to
        // 16 bits or clipping of negative values.
        std::vector<double> slice(W * W, 0.0);
        FbpSlice(pl, p, 1, W / 2, slice.data());
        // Mean of the slice over the non-zero pixels of a mask. The mask must select at least one
        // pixel, otherwise this divides zero by zero.
        auto mean = [&](const std::vector<uint8_t>& mask) {
            double sum = 0;
            int n = 0;
            for (int i = 0; i < W * W; ++i)
                if (mask[i]) sum += slice[i], ++n;
            return sum / n;
        };
        const double sk = mean(skull);
        // Pearson correlation with the phantom inside the field of view.
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        int n = 0;
        for (int y = 0; y < W; ++y)
            for (int x = 0; x < W; ++x) {
                // Pixels further than 62 from the centre at 63.5 are left out, which keeps the
                // border of the circle out of the correlation.
                if (std::hypot(x - (W / 2 - 0.5), y - (W / 2 - 0.5)) > W / 2 - 2) continue;
                const double a = slice[y * W + x], b = phantom[y * W + x];
                sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b, ++n;
            }
        const double r = (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
        return Result{mean(grey) / sk, mean(outside) / sk, r};
    };
    const Result padded = run(plan);
    // The copy keeps every other setting of the plan, so the two runs differ in the filter table
    // alone and any difference comes from the padding.
    FbpPlan unpadded = plan;
    unpadded.filter.assign(plan.rampFilter.begin(), plan.rampFilter.begin() + W);  // W-point circular
    const Result circular = run(unpadded);
    // The script prints the correlation that scikit-image reaches. It is recorded for comparison
    // and is not a condition of the test.
    const double iradon = printed.trimmed().toDouble();
    RecordProperty("correlation", std::to_string(padded.correlation));
    RecordProperty("correlation_unpadded", std::to_string(circular.correlation));
    RecordProperty("correlation_iradon", std::to_string(iradon));
    std::printf("Shepp-Logan: grey/skull %.3f (unpadded %.3f, true 0.200), outside/skull %+.4f (unpadded %+.4f), "
                "correlation %.4f (unpadded %.4f, scikit-image iradon %.4f)\n",
                padded.greyToSkull, circular.greyToSkull, padded.outsideToSkull, circular.outsideToSkull,
                padded.correlation, circular.correlation, iradon);
    // Within 15 per cent of the true ratio, that is from 0.17 to 0.23.
    EXPECT_NEAR(padded.greyToSkull, 0.20, 0.20 * 0.15);
    EXPECT_NEAR(padded.outsideToSkull, 0.0, 0.02);
    // The unpadded run serves as the lower bound, so the padding may not cost any likeness to the
    // phantom.
    EXPECT_GE(padded.correlation, circular.correlation);
}

}  // namespace
