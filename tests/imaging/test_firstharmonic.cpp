// First-harmonic amplitude and phase against numpy's FFT on synthetic gated pixels, with the
// values the rule singles out worked out by hand, and the 2 x 2 reduction of 128 x 128 frames.
#include "harmonic_oracle.h"
#include "imaging/firstharmonic.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace scint;

namespace {

// N gates of a beating heart: pixel i has its own mean, amplitude and phase lag; some pixels
// are flat and some hold counts in one gate only. No lag is a multiple of 90 degrees: the
// symmetric curves those give have X or Y 0 in exact arithmetic, which numpy's FFT may hit
// exactly and a sum of rounded terms may miss.
std::vector<std::vector<int16_t>> Gates(int N, double scale) {
    std::vector<std::vector<int16_t>> planes(static_cast<size_t>(N), std::vector<int16_t>(kHarmonicPixels));
    for (int i = 0; i < kHarmonicPixels; ++i) {
        const double mean = 200 + (i * 37) % 900, amp = scale * ((i * 13) % 400), lag = ((i * 7) % 360 + 0.5) * M_PI / 180;
        for (int j = 0; j < N; ++j) {
            double v = mean + amp * std::cos(2 * M_PI * j / N - lag);
            if (i % 97 == 0) v = 500;                // flat
            if (i % 101 == 0) v = j == 0 ? 3000 : 0;  // Y exactly 0
            planes[size_t(j)][size_t(i)] = int16_t(std::lround(v));
        }
    }
    return planes;
}

}  // namespace

TEST(FirstHarmonic, AgreesWithNumpysFft) {
    for (const auto& [N, scale] : {std::pair{16, 1.0}, std::pair{8, 1.0}, std::pair{12, 0.02}, std::pair{32, 40.0}}) {
        SCOPED_TRACE("N=" + std::to_string(N) + " scale=" + std::to_string(scale));
        const auto planes = Gates(N, scale);
        const HarmonicImages got = FirstHarmonic(planes);
        QString error;
        const test::HarmonicOracleResult want = test::NumpyHarmonic(planes, &error);
        ASSERT_EQ(want.amplitude.size(), size_t(kHarmonicPixels)) << error.toStdString();
        int differ = 0;
        for (int i = 0; i < kHarmonicPixels; ++i) {
            // The constants of the rule (2 pi as 6.2831853) move a value across an integer now
            // and then: one count or degree at most.
            ASSERT_LE(std::abs(got.amplitude[size_t(i)] - want.amplitude[size_t(i)]), 1) << i;
            ASSERT_LE(std::abs(got.phase[size_t(i)] - want.phase[size_t(i)]), 1) << i;
            differ += got.amplitude[size_t(i)] != want.amplitude[size_t(i)] || got.phase[size_t(i)] != want.phase[size_t(i)];
        }
        EXPECT_LT(differ, kHarmonicPixels / 100);
    }
}

TEST(FirstHarmonic, SingledOutPixels) {
    const int N = 8;
    std::vector<std::vector<int16_t>> planes(N, std::vector<int16_t>(kHarmonicPixels, 100));  // flat
    // Pixel 1: counts in gate 1 only: X = 800, Y = 0, amplitude 100, phase 180.
    for (int j = 0; j < N; ++j) planes[size_t(j)][1] = int16_t(j == 0 ? 800 : 0);
    // Pixel 3: amplitude 9, below the threshold of 100 / 10: phase 0.
    for (int j = 0; j < N; ++j) planes[size_t(j)][3] = int16_t(std::lround(100 - 18 * std::cos(2 * M_PI * j / N)));
    const HarmonicImages r = FirstHarmonic(planes);
    EXPECT_EQ(r.amplitude[0], 0);  // flat
    EXPECT_EQ(r.phase[0], 0);
    EXPECT_EQ(r.amplitude[1], 100);
    EXPECT_EQ(r.phase[1], 180);
    EXPECT_EQ(r.amplitude[3], 9);
    EXPECT_EQ(r.phase[3], 0);

    // With a largest amplitude below 20 the threshold is 1: only amplitude 0 is masked.
    std::vector<std::vector<int16_t>> weak(N, std::vector<int16_t>(kHarmonicPixels, 10));
    for (int j = 0; j < N; ++j) weak[size_t(j)][5] = int16_t(std::lround(10 + 2 * std::cos(2 * M_PI * j / N - 1.0)));
    const HarmonicImages w = FirstHarmonic(weak);
    EXPECT_EQ(w.amplitude[5], 1);
    EXPECT_GT(w.phase[5], 180);  // about 237 degrees: kept
    EXPECT_EQ(w.phase[6], 0);
}

TEST(FirstHarmonic, ReductionSumsTwoByTwoAndSaturates) {
    std::vector<int16_t> in(128 * 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) in[size_t(y * 128 + x)] = int16_t(x + 1000 * (y % 3) + ((x == 10 || x == 11) && y < 2 ? 20000 : 0));
    std::vector<int16_t> out(kHarmonicPixels);
    ReduceTo64(in.data(), out.data());
    EXPECT_EQ(out[0], 0 + 1 + 1000 + 1001);
    EXPECT_EQ(out[size_t(1 * 64 + 3)], (6 + 7) * 2 + 2000 * 2 + 0);  // rows 2 and 3: 2000 and 0
    EXPECT_EQ(out[5], 32767);  // 4 x 20000 and more
}
