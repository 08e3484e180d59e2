// Kernel smoothing against scipy's normalised correlation (borders and corners included),
// the local maxima against scipy's maximum filter, and the maxima and lines mode on a
// synthetic grid whose lines are known.
#include "imaging/imagesmoothing.h"
#include "imagingoracles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace scint;

namespace {

using test::MakeFrame;

using Frame = std::vector<int16_t>;

Frame Scipy(const Frame& f, int w, int h, const std::vector<float>& k, int K, QString* error) {
    return test::ScipyNormalisedCorrelation(f, w, h, k, K, error);
}

Frame Random(int w, int h, int lo, int hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    return MakeFrame(w, h, [&](int, int) { return d(rng); });
}

}  // namespace

TEST(KernelSmoothing, AgreesWithScipysNormalisedCorrelation) {
    struct Case {
        const char* name;
        int K;
        std::vector<float> weights;
        int w, h;
        Frame frame;
    };
    const KernelWeights k3 = DefaultKernel(kKernel3x3), k5 = DefaultKernel(kKernel5x5);
    const Case cases[] = {
        {"3x3 default", 3, {k3.begin(), k3.begin() + 9}, 13, 9, Random(13, 9, 0, 30000, 1)},
        {"5x5 default", 5, {k5.begin(), k5.end()}, 11, 12, Random(11, 12, 0, 5000, 2)},
        // Not symmetric: a kernel turned the wrong way round would not agree.
        {"3x3 lopsided", 3, {0, 1, 0, 0, 0, 3, 2, 0, 0.5f}, 8, 7, Random(8, 7, -100, 900, 3)},
        {"5x5 fractions", 5, {0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0, 0, 1, 0, 0, 0.04f, 0, 2, 0, 0, 0, 0, 0, 0, 7, 1, 1, 1, 1, 1},
         9, 6, Random(9, 6, 0, 2000, 4)},
        // Weights adding up to 0 in the middle, not at the borders; and where they add up to 0
        // the pixel stays.
        {"weights of sum 0", 3, {1, 0, -1, 1, 0, -1, 1, 0, -1}, 7, 5, Random(7, 5, 0, 500, 5)},
        {"all weights 0", 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 5, Random(5, 5, -50, 50, 6)},
        // A small sum of weights amplifies past 16 bits: saturated.
        {"saturating", 3, {0, 0, 0, 0, 30, 0, 0, 0, -29}, 6, 4, Random(6, 4, 1000, 30000, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const Frame want = Scipy(c.frame, c.w, c.h, c.weights, c.K, &error);
        ASSERT_EQ(want.size(), c.frame.size()) << error.toStdString();
        Frame got = c.frame;
        ApplyKernel(got.data(), c.w, c.h, c.weights.data(), c.K);
        EXPECT_EQ(got, want);
    }
}

TEST(KernelSmoothing, BordersUseThePartOfTheKernelInsideTheFrame) {
    const KernelWeights k = DefaultKernel(kKernel3x3);
    // A corner takes the weights 4, 2, 2, 1 and divides by 9.
    Frame f = MakeFrame(4, 4, [](int x, int y) { return 9 * (1 + x + 2 * y); });
    ApplyKernel(f.data(), 4, 4, k.data(), 3);
    EXPECT_EQ(f[0], (4 * 9 + 2 * 18 + 2 * 27 + 1 * 36) / 9);
    // A uniform image stays uniform everywhere, borders included.
    for (int flag : {kKernel3x3, kKernel5x5}) {
        Frame flat(6 * 5, 321);
        ApplyKernel(flat.data(), 6, 5, DefaultKernel(flag).data(), KernelSize(flag));
        EXPECT_EQ(flat, Frame(6 * 5, 321)) << flag;
    }
}

TEST(KernelSmoothing, WeightsTextAndDefaults) {
    EXPECT_EQ(KernelText(kKernel3x3, DefaultKernel(kKernel3x3)), QStringLiteral("1,2,1,2,4,2,1,2,1"));
    EXPECT_EQ(KernelText(kKernel5x5, DefaultKernel(kKernel5x5)),
              QStringLiteral("1,1,1,1,1,1,2,3,2,1,1,3,5,3,1,1,2,3,2,1,1,1,1,1,1"));
    // Three weights typed for a 3 x 3 kernel set the first row only.
    KernelWeights w = DefaultKernel(kKernel3x3);
    EXPECT_EQ(ParseKernel(QStringLiteral("1,1,1"), kKernel3x3, &w), 3);
    const KernelWeights want = {1, 1, 1, 2, 4, 2, 1, 2, 1};
    EXPECT_EQ(w, want);
    EXPECT_EQ(ParseKernel(QStringLiteral("junk"), kKernel3x3, &w), 0);
    EXPECT_EQ(w, want);
    // 25 numbers for the 5 x 5 kernel, none for the maxima mode.
    QString text;
    for (int i = 0; i < 25; ++i) text += QString::number(i) + (i < 24 ? "," : "");
    KernelWeights five{};
    EXPECT_EQ(ParseKernel(text, kKernel5x5, &five), 25);
    EXPECT_EQ(five[24], 24.0f);
    EXPECT_EQ(ParseKernel(text, kMaximaAndLines, &five), 0);
}

TEST(KernelSmoothing, MaximaAgreeWithScipysMaximumFilter) {
    // Distinct values, so that no maximum has an equal neighbour.
    std::vector<int> values(30 * 20);
    for (size_t i = 0; i < values.size(); ++i) values[i] = int(i) - 100;
    std::shuffle(values.begin(), values.end(), std::mt19937(11));
    Frame f(values.begin(), values.end());
    QString error;
    const QByteArray out = test::RunPython(QStringLiteral(
        "import sys, numpy as np\n"
        "from scipy import ndimage\n"
        "f = np.frombuffer(sys.stdin.buffer.read(), '<i2').reshape(20, 30)\n"
        "m = ndimage.maximum_filter(f, size=3, mode='constant', cval=-32768)\n"
        "sys.stdout.buffer.write(np.where((f == m) & (f > 0), 100, 0).astype('<i2').tobytes())\n"),
        QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size() * 2)), &error);
    ASSERT_EQ(out.size(), qsizetype(f.size() * 2)) << error.toStdString();
    Frame want(f.size());
    std::memcpy(want.data(), out.constData(), size_t(out.size()));
    MarkMaxima(f.data(), 30, 20);
    EXPECT_EQ(f, want);
    // Among equal values the first in row order is the maximum.
    Frame plateau = {5, 5, 0, 0, 0, 0};
    MarkMaxima(plateau.data(), 3, 2);
    EXPECT_EQ(plateau, (Frame{100, 0, 0, 0, 0, 0}));
}

TEST(KernelSmoothing, MaximaAndLinesTraceTheGridOfASyntheticPhantom) {
    // Hot spots on a 4 x 4 grid (columns and rows 5, 13, 21, 29) of a 36 x 36 frame over a
    // faint ramp: the peak rows and columns are the grid's, and the lines join the spots.
    const int n = 36;
    auto onGrid = [](int v) { return v == 5 || v == 13 || v == 21 || v == 29; };
    Frame f = MakeFrame(n, n, [&](int x, int y) { return onGrid(x) && onGrid(y) ? 1000 : 0; });
    MaximaAndLines(f.data(), n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool line = (onGrid(y) && x >= 5 && x <= 29) || (onGrid(x) && y >= 5 && y <= 29);
            ASSERT_EQ(f[size_t(y * n + x)], line ? 100 : 0) << x << "," << y;
        }

    // The spot of column 13 in the first grid row lies two rows lower: row 5 stays the peak
    // row, and its line bends down to that spot and back, one pixel per column.
    Frame g = MakeFrame(n, n, [&](int x, int y) {
        if (x == 13 && (y == 5 || y == 7)) return y == 7 ? 1000 : 0;
        return onGrid(x) && onGrid(y) ? 1000 : 0;
    });
    MaximaAndLines(g.data(), n, n);
    for (int x = 5; x <= 29; ++x) {
        if (onGrid(x)) continue;  // the column lines cross there
        int marks = 0;
        for (int y = 3; y <= 7; ++y) marks += g[size_t(y * n + x)] == 100;
        EXPECT_EQ(marks, 1) << x;
    }
    EXPECT_EQ(g[size_t(7 * n + 13)], 100);
    EXPECT_EQ(g[size_t(5 * n + 13)], 0);
    for (int y = 7; y <= 29; ++y) EXPECT_EQ(g[size_t(y * n + 13)], 100) << y;  // column 13 from its first spot
    for (int16_t v : g) ASSERT_TRUE(v == 0 || v == 100);
}
