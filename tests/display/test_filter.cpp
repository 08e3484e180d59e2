// The FFT filter against numpy's FFT as the oracle, its saturation, and serial/parallel
// agreement.
#include "display/imagemath.h"
#include "displaytestutil.h"
#include "imaging/imagingoracles.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <vector>

using namespace scint;
using namespace scint::test;

namespace {

// Builds a square n x n frame of counts from 0 to maxv, both included. The same arguments give the
// same pixels again, so a failing case can be repeated. maxv must stay at or below 32767, or the
// cast to int16_t would change the value.
std::vector<int16_t> RandomFrame(int n, int maxv, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, maxv);
    std::vector<int16_t> f(static_cast<size_t>(n) * n);
    for (auto& v : f) v = static_cast<int16_t>(d(rng));
    return f;
}

}  // namespace

TEST(Filter2, AgreesWithNumpy) {
    struct Case {
        int n, type;
        float cutoff;
        int order;
        float boost;
    };
    // Each row gives size, type, cutoff, order and boost; only the type 3 row sets a boost other
    // than 0.
    const Case cases[] = {{64, 1, 0.25f, 6, 0},  {128, 1, 0.5f, 3, 0}, {64, 2, 0.3f, 4, 0},
                          {128, 3, 0.25f, 6, 1.5f}, {256, 1, 0.8f, 10, 0}, {512, 2, 0.15f, 2, 0},
                          {512, 1, 1.0f, 20, 0}};
    for (const Case& c : cases) {
        // The seed differs for each row, e.g. 17 + 64 + 1 = 82 for the first and 17 + 128 + 1 =
        // 146 for the second.
        std::vector<int16_t> frame = RandomFrame(c.n, 1000, 17u + c.n + c.type);
        QString error;
        // The expected frame has to be computed first, because Filter2 below overwrites the frame
        // in place.
        const std::vector<int16_t> expected = NumpyFiltered(frame, c.n, c.type, c.cutoff, c.order, &error, c.boost);
        // A failed Python run stops the test here with its error text, and the equal sizes keep
        // want[i] in bounds in the loop below.
        ASSERT_EQ(expected.size(), frame.size()) << error.toStdString();
        FilterParams p;
        p.type = c.type;
        p.cutoff = c.cutoff;
        p.order = c.order;
        p.boost = c.boost;
        Filter2(frame.data(), c.n, c.n, p);
        const int16_t* want = expected.data();
        int off = 0, worst = 0;
        for (size_t i = 0; i < frame.size(); ++i) {
            // Both int16_t operands are promoted to int, so the difference cannot overflow.
            const int d = std::abs(frame[i] - want[i]);
            worst = std::max(worst, d);
            off += d != 0;
        }
        // Both truncate a real result; values within rounding of an integer may differ by one.
        EXPECT_LE(worst, 1) << c.n << " type " << c.type;
        // Fewer than 2 % of the pixels may be off: a 64 x 64 frame has 4096 / 50 = 81, so at most
        // 80.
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
    EXPECT_EQ(frame[0], 32767);  // saturates instead of turning into 0
    EXPECT_EQ(frame[1], 0);
    EXPECT_EQ(frame[3], 12345);
    EXPECT_EQ(frame[4], 100);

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
    // Values drawn evenly from 0 to 200 average 100 with a spread of about 58. The mean of 4096 of
    // them strays by only about 58 / 64 = 0.9, so 90 to 110 leaves ample room.
    for (int16_t v : flat) EXPECT_TRUE(v >= 90 && v <= 110) << v;
}

// A filter that weights every frequency by 1 gives the frame back pixel for pixel, and a flat
// frame stays flat under the low-pass filters, borders included.
TEST(Filter2, FramesThatTheFilterCannotChangeComeBackExactly) {
    for (int n : {64, 128, 256, 512}) {
        SCOPED_TRACE(n);
        // The values span the whole non-negative int16_t range. Negative ones are left out because
        // they come back as 0, as the test above expects.
        const std::vector<int16_t> frame = RandomFrame(n, 32767, 5u + unsigned(n));
        std::vector<int16_t> same = frame;
        FilterParams ones;
        ones.type = 4;
        Filter2(same.data(), n, n, ones);
        EXPECT_EQ(same, frame);
        // A flat frame holds nothing but its zero-frequency term, so even a low cutoff with a high
        // order must return 1234 as long as that term keeps weight 1.
        for (int type : {1, 3}) {
            std::vector<int16_t> flat(size_t(n) * n, 1234);
            FilterParams p;
            p.type = type;
            p.cutoff = 0.1f;
            p.order = 20;
            Filter2(flat.data(), n, n, p);
            EXPECT_EQ(flat, std::vector<int16_t>(size_t(n) * n, 1234)) << type;
        }
    }
}

TEST(Filter2, ParallelEqualsSerial) {
    const std::vector<int16_t> frame = RandomFrame(256, 30000, 99);
    std::vector<int16_t> serial = frame, parallel = frame;
    FilterParams p;
    // The thread count set through OpenMP outlives the test, so it is saved here and put back
    // after each parallel run.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    Filter2(serial.data(), 256, 256, p);
    // Asks for at least 4 threads, so that a machine reporting 1 still requests a parallel run.
    omp_set_num_threads(std::max(threads, 4));
    Filter2(parallel.data(), 256, 256, p);
    omp_set_num_threads(threads);
    // The comparison is exact, without a tolerance: the result may not depend on how the work is
    // split.
    EXPECT_EQ(serial, parallel);

    // Many frames at once, shared among threads, equal one frame after another.
    const int count = 12;  // enough work to be shared among threads
    std::vector<int16_t> frames;
    for (int i = 0; i < count; ++i) {
        // Each frame has its own seed, 40 to 51, so a frame written to the wrong place would show
        // up.
        const std::vector<int16_t> f = RandomFrame(128, 20000, 40u + unsigned(i));
        frames.insert(frames.end(), f.begin(), f.end());
    }
    std::vector<int16_t> one = frames;
    p.type = 2;
    p.cutoff = 0.4f;
    // Frames lie back to back, 128 * 128 = 16384 pixels each, so frame 2 starts at pixel 32768.
    for (int i = 0; i < count; ++i) Filter2(one.data() + size_t(i) * 128 * 128, 128, 128, p);
    omp_set_num_threads(std::max(threads, 4));
    Filter2Frames(frames.data(), count, 128, 128, p);
    omp_set_num_threads(threads);
    EXPECT_EQ(frames, one);
}

TEST(FFT2, AgreesWithNumpy) {
    const int n = 64;
    // Complex values are interleaved: the real part of point i is at 2 * i and the imaginary part
    // at 2 * i + 1.
    std::vector<double> x(2 * n);
    for (int i = 0; i < n; ++i) {
        x[2 * i] = std::sin(i * 0.37) * 100 + i;
        x[2 * i + 1] = std::cos(i * 1.1) * 20;
    }
    // QByteArray copies the bytes. The script reads them as little-endian doubles, so the host
    // must store doubles that way too.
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
    // FFT2 works in place, while the direct sum below still needs the untouched input.
    std::vector<double> y = x;
    FFT2(y.data(), n);
    for (int k = 0; k < n; ++k) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            // The minus sign makes this the forward transform, and no 1 / n factor is applied. For
            // k = 1 and j = 2 the angle is -pi / 2, so that point adds x[5] to re and -x[4] to im.
            const double a = -2 * M_PI * j * k / n;
            re += x[2 * j] * std::cos(a) - x[2 * j + 1] * std::sin(a);
            im += x[2 * j] * std::sin(a) + x[2 * j + 1] * std::cos(a);
        }
        EXPECT_NEAR(y[2 * k], re, 1e-9);
        EXPECT_NEAR(y[2 * k + 1], im, 1e-9);
    }
}
