// The FFT filter against numpy's FFT as the oracle, its saturation, and serial/parallel
// agreement.
#include "display/imagemath.h"
#include "displaytestutil.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <vector>

using namespace scint;
using namespace scint::test;

namespace {

std::vector<int16_t> RandomFrame(int n, int maxv, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, maxv);
    std::vector<int16_t> f(static_cast<size_t>(n) * n);
    for (auto& v : f) v = static_cast<int16_t>(d(rng));
    return f;
}

// The filtered frame as numpy computes it: the same transfer function on the 2D spectrum,
// the inverse transform, truncation and the 0..32767 range.
QString OracleScript(int n, int type, double cutoff, int order, double boost) {
    return QStringLiteral(R"PY(
import sys, numpy as np
n, typ, cutoff, order, boost = %1, %2, %3, %4, %5
a = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2').reshape(n, n).astype(np.float64)
F = np.fft.fft2(a)
i = np.arange(n, dtype=np.float64)
D = (n // 2) * cutoff
den = (i / D) ** (2 * order) + 1.0
H = {1: 1.0 / den, 2: i / den, 3: (2.0 * boost * i / n + 1.0) / den}.get(typ, np.ones(n))
k = np.arange(n)
d1 = np.where(k < n // 2, k, n - k)
dist = np.floor(np.sqrt(d1[:, None] ** 2 + d1[None, :] ** 2)).astype(int)
dist = np.minimum(dist, n - 1)
out = np.trunc(np.fft.ifft2(F * H[dist]).real)
out = np.clip(out, 0, 32767).astype('<i2')
sys.stdout.buffer.write(out.tobytes())
)PY")
        .arg(n)
        .arg(type)
        .arg(cutoff)
        .arg(order)
        .arg(boost);
}

}  // namespace

TEST(Filter2, AgreesWithNumpy) {
    struct Case {
        int n, type;
        float cutoff;
        int order;
        float boost;
    };
    const Case cases[] = {{64, 1, 0.25f, 6, 0}, {128, 1, 0.5f, 3, 0}, {64, 2, 0.3f, 4, 0}, {128, 3, 0.25f, 6, 1.5f}};
    for (const Case& c : cases) {
        std::vector<int16_t> frame = RandomFrame(c.n, 1000, 17u + c.n + c.type);
        const QByteArray input(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size() * 2));
        QString error;
        const QByteArray expected = RunPython(OracleScript(c.n, c.type, c.cutoff, c.order, c.boost), input, &error);
        ASSERT_EQ(expected.size(), input.size()) << error.toStdString();
        FilterParams p;
        p.type = c.type;
        p.cutoff = c.cutoff;
        p.order = c.order;
        p.boost = c.boost;
        Filter2(frame.data(), c.n, c.n, p);
        const auto* want = reinterpret_cast<const int16_t*>(expected.constData());
        int off = 0, worst = 0;
        for (size_t i = 0; i < frame.size(); ++i) {
            const int d = std::abs(frame[i] - want[i]);
            worst = std::max(worst, d);
            off += d != 0;
        }
        // Both truncate a real result; values within rounding of an integer may differ by one.
        EXPECT_LE(worst, 1) << c.n << " type " << c.type;
        EXPECT_LT(off, static_cast<int>(frame.size()) / 50) << c.n << " type " << c.type;
    }
}

TEST(Filter2, UnfilteredFrameComesBackWithinRange) {
    std::vector<int16_t> frame(64 * 64, 100);
    frame[0] = 32767;
    frame[1] = -5;
    frame[2] = 0;
    frame[3] = 12345;
    FilterParams p;
    p.type = 4;
    Filter2(frame.data(), 64, 64, p);
    EXPECT_GE(frame[0], 32766);  // saturates instead of turning into 0
    EXPECT_EQ(frame[1], 0);
    EXPECT_LE(std::abs(frame[3] - 12345), 1);
    EXPECT_GE(frame[4], 99);
    EXPECT_LE(frame[4], 100);

    // Sizes without a filter radius are left alone, as is a type below 1.
    std::vector<int16_t> odd(100 * 100, 7);
    Filter2(odd.data(), 100, 100, FilterParams{});
    EXPECT_EQ(odd[50], 7);
    p.type = 0;
    Filter2(frame.data(), 64, 64, p);
    EXPECT_EQ(frame[1], 0);
    // A cut-off of 0 keeps the mean only, without dividing 0 by 0.
    std::vector<int16_t> flat = RandomFrame(64, 200, 3);
    p = FilterParams{};
    p.cutoff = 0.0f;
    Filter2(flat.data(), 64, 64, p);
    for (int16_t v : flat) EXPECT_TRUE(v >= 90 && v <= 110) << v;
}

TEST(Filter2, ParallelEqualsSerial) {
    const std::vector<int16_t> frame = RandomFrame(256, 30000, 99);
    std::vector<int16_t> serial = frame, parallel = frame;
    FilterParams p;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    Filter2(serial.data(), 256, 256, p);
    omp_set_num_threads(std::max(threads, 4));
    Filter2(parallel.data(), 256, 256, p);
    omp_set_num_threads(threads);
    EXPECT_EQ(serial, parallel);
}

TEST(FFT2, AgreesWithNumpy) {
    const int n = 64;
    std::vector<double> x(2 * n);
    for (int i = 0; i < n; ++i) {
        x[2 * i] = std::sin(i * 0.37) * 100 + i;
        x[2 * i + 1] = std::cos(i * 1.1) * 20;
    }
    const QByteArray input(reinterpret_cast<const char*>(x.data()), static_cast<qsizetype>(x.size() * sizeof(double)));
    QString error;
    const QByteArray out = RunPython(QStringLiteral(
        "import sys, numpy as np\n"
        "a = np.frombuffer(sys.stdin.buffer.read(), dtype='<f8')\n"
        "sys.stdout.buffer.write(np.fft.fft(a[0::2] + 1j * a[1::2]).astype('<c16').tobytes())\n"), input, &error);
    ASSERT_EQ(out.size(), input.size()) << error.toStdString();
    FFT2(x.data(), n);
    const auto* want = reinterpret_cast<const double*>(out.constData());
    for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(x[i], want[i], 1e-8) << i;
}

TEST(FFT2, MatchesTheDefinition) {
    // A forward transform of 8 points against the directly summed DFT.
    const int n = 8;
    std::vector<double> x(2 * n);
    for (int i = 0; i < n; ++i) {
        x[2 * i] = std::sin(i * 0.7) + i;
        x[2 * i + 1] = std::cos(i * 1.3);
    }
    std::vector<double> y = x;
    FFT2(y.data(), n);
    for (int k = 0; k < n; ++k) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            const double a = -2 * M_PI * j * k / n;
            re += x[2 * j] * std::cos(a) - x[2 * j + 1] * std::sin(a);
            im += x[2 * j] * std::sin(a) + x[2 * j + 1] * std::cos(a);
        }
        EXPECT_NEAR(y[2 * k], re, 1e-9);
        EXPECT_NEAR(y[2 * k + 1], im, 1e-9);
    }
}
