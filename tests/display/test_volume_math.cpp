// Numerics of volumes: reformatted planes against a direct evaluation of analytic phantoms,
// rotating projections (hot voxel along its sinusoid, background equal to on-demand, stopping
// mid-run), and trilinear resampling against scipy's map_coordinates.
#include "display/projections.h"
#include "display/volumemath.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include "testutil.h"

using namespace scint;

namespace {

// A volume of n slices of W x W pixels filled from f(x, y, z).
template <class F>
std::vector<int16_t> MakeVolume(int W, int n, F f) {
    std::vector<int16_t> v(static_cast<size_t>(W) * W * n);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < W; ++y)
            for (int x = 0; x < W; ++x) v[(static_cast<size_t>(z) * W + y) * W + x] = static_cast<int16_t>(f(x, y, z));
    return v;
}

// Integer-valued phantoms, evaluated directly (never through the volume).
struct Phantom {
    const char* name;
    int W, n;
    int (*value)(int x, int y, int z, int W, int n);
};
int Sphere(int x, int y, int z, int W, int n) {
    const double dx = x - W / 2.0 + 0.5, dy = y - W / 2.0 + 0.3, dz = (z - n / 2.0) * 1.0;
    return (dx * dx + dy * dy + dz * dz <= (W / 3.0) * (W / 3.0)) ? 100 + x + 2 * y + 3 * z : 0;
}
int Cylinder(int x, int y, int z, int W, int n) {
    // Axis along the slices, off-centre, with a value that changes along every axis.
    const double dx = x - W / 3.0, dy = y - W / 2.0;
    return (dx * dx + dy * dy <= (W / 4.0) * (W / 4.0) && z > 1 && z < n - 2) ? 50 + 7 * z + (x % 5) + 3 * (y % 7) : 0;
}

const Phantom kPhantoms[] = {{"sphere", 32, 20, Sphere}, {"cylinder", 24, 17, Cylinder}, {"tall", 16, 40, Sphere}};

std::vector<int16_t> Volume(const Phantom& ph) {
    return MakeVolume(ph.W, ph.n, [&](int x, int y, int z) { return ph.value(x, y, z, ph.W, ph.n); });
}

std::vector<int16_t> Plane(const std::vector<float>& work, int rows, int W, int H, float s, int R) {
    std::vector<int16_t> plane(static_cast<size_t>(W) * H);
    StackToPlane(work.data(), rows, W, H, s, R, 0, R, plane.data());
    return plane;
}

}  // namespace

TEST(VolumeGeometry, ReformatHeightFollowsTheStackHeight) {
    struct Case {
        int height, slices;
        float pw, spacing;
        bool gated;
        int expected;
    } cases[] = {
        {128, 64, 4.0f, 4.0f, false, 128},   // 71 -> 64, below the slice height
        {128, 64, 4.0f, 8.0f, false, 128},   // 135 -> 128
        {128, 128, 4.0f, 8.0f, false, 256},  // 263 -> 256
        {64, 100, 2.0f, 3.0f, false, 152},   // 157 -> 152
        {128, 128, 0.0f, 8.0f, false, 128},  // no pixel width
        {128, 128, 4.0f, 8.0f, true, 128},   // gated tomographic data keep the slice height
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReformatHeight(c.height, c.slices, c.pw, c.spacing, c.gated), c.expected)
            << c.height << " " << c.slices << " " << c.spacing;
    EXPECT_FLOAT_EQ(SpacingInPixels(8.0f, 4.0f), 2.0f);
    EXPECT_FLOAT_EQ(SpacingInPixels(0.0f, 4.0f), 1.0f);
    EXPECT_FLOAT_EQ(SpacingInPixels(8.0f, 0.0f), 1.0f);
}

TEST(VolumeGeometry, EachSliceTakesSRowsInterpolatedHalfwayAtTwo) {
    const int W = 4, R = 3, H = 16;
    std::vector<float> work = {10, 10, 10, 10, 20, 20, 20, 20, 40, 40, 40, 40};
    const auto plane = Plane(work, R, W, H, 2.0f, R);
    // top = trunc(3 / (-2 * 0.5) + 8) = 5; rows 5.. hold 10, 15, 20, 30, and the last slice
    // takes its two rows too.
    const int expected[] = {0, 0, 0, 0, 0, 10, 15, 20, 30, 40, 40, 0, 0, 0, 0, 0};
    for (int r = 0; r < H; ++r)
        for (int q = 0; q < W; ++q) EXPECT_EQ(plane[r * W + q], expected[r]) << "row " << r;
}

class PhantomPlanes : public ::testing::TestWithParam<Phantom> {};

TEST_P(PhantomPlanes, SagittalAndCoronalPlanesEqualTheDirectComputation) {
    const Phantom ph = GetParam();
    const int W = ph.W, n = ph.n;
    const auto vol = Volume(ph);
    const StackView view{vol.data(), W, W, static_cast<int64_t>(W) * W, n};
    const int H = std::max(W, n + 4);
    const int top = std::max(0, static_cast<int>(static_cast<float>(n) / -2.0f + static_cast<float>(H / 2)));
    std::vector<float> work(static_cast<size_t>(std::max(n, H)) * W);
    for (int slab : {1, 3, 5}) {
        for (int k = 1; k <= W; ++k) {
            SagittalWork(view, k, slab, work.data());
            const auto sag = Plane(work, n, W, H, 1.0f, n);
            CoronalWork(view, k, slab, work.data());
            const auto cor = Plane(work, n, W, H, 1.0f, n);
            for (int r = 0; r < H; ++r) {
                const int z = r - top;
                for (int j = 0; j < W; ++j) {
                    int es = 0, ec = 0;
                    if (z >= 0 && z < n) {
                        // Sagittal: the slab runs from column W - k to the right, within the row.
                        const int ns = std::min(slab, k);
                        long sum = 0;
                        for (int c = 0; c < ns; ++c) sum += ph.value(W - k + c, j, z, W, n);
                        es = static_cast<int>(static_cast<double>(sum) / ns);
                        // Coronal: from row k - 1 downward, within the slice.
                        const int nc = std::min(slab, W - k + 1);
                        sum = 0;
                        for (int q = 0; q < nc; ++q) sum += ph.value(j, k - 1 + q, z, W, n);
                        ec = static_cast<int>(static_cast<double>(sum) / nc);
                    }
                    ASSERT_EQ(sag[r * W + j], es) << ph.name << " sagittal k=" << k << " slab=" << slab << " r=" << r << " j=" << j;
                    ASSERT_EQ(cor[r * W + j], ec) << ph.name << " coronal k=" << k << " slab=" << slab << " r=" << r << " j=" << j;
                }
            }
        }
    }
}

TEST_P(PhantomPlanes, HeartAxisPlaneShowsTheSlicesReversedAcrossTheColumns) {
    const Phantom ph = GetParam();
    const int W = ph.W, S = ph.n;
    const auto vol = Volume(ph);
    const StackView view{vol.data(), W, W, static_cast<int64_t>(W) * W, S};
    for (float s : {1.0f, 2.0f}) {
        const int H = W;
        std::vector<int16_t> plane(static_cast<size_t>(W) * H);
        for (int k = 1; k <= W; ++k) {
            HeartAxisPlane(view, k, s, H, plane.data());
            const int x0 = static_cast<int>((W - S * s) * 0.5f);
            const int d = (W - S) / 2;
            for (int r = 0; r < H; ++r) {
                for (int x = 0; x < W; ++x) {
                    int e = 0;
                    const double p = d + (x - x0) / s;
                    if (x >= x0 && x < static_cast<int>(x0 + S * s)) {
                        // Work column j holds slice S + d - 1 - j where d <= j < W - d.
                        auto w = [&](int j) -> double {
                            if (j < 0 || j >= W || j < d || j >= W - d) return 0;
                            const int sl = S + d - 1 - j;
                            return (sl < 0 || sl >= S) ? 0 : ph.value(k - 1, r, sl, W, S);
                        };
                        const int g = static_cast<int>(p);
                        const double f = p - g;
                        e = static_cast<int>((1 - f) * w(g) + f * w(g + 1));
                    }
                    ASSERT_EQ(plane[r * W + x], e) << ph.name << " s=" << s << " k=" << k << " r=" << r << " x=" << x;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Phantoms, PhantomPlanes, ::testing::ValuesIn(kPhantoms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- projections

namespace {

ProjectionGeometry Geometry(const std::vector<int16_t>& vol, int W, int n, int H, float s = 1.0f) {
    ProjectionGeometry g;
    g.volume = vol.data();
    g.W = W;
    g.H = H;
    g.T = static_cast<int64_t>(W) * W;
    g.slices = n;
    g.centring = n;
    g.s = s;
    return g;
}

std::vector<int16_t> OnDemand(const ProjectionGeometry& g, int p, int option) {
    std::vector<float> work(static_cast<size_t>(g.slices + 1) * g.W);
    std::vector<int16_t> plane(static_cast<size_t>(g.W) * g.H);
    EXPECT_TRUE(ComputeProjection(g, ProjectionAngle(p), option, work.data(), plane.data()));
    return plane;
}

// Column of the brightest pixel of a plane row.
int BrightestColumn(const std::vector<int16_t>& plane, int W, int row) {
    int best = 0;
    for (int j = 1; j < W; ++j)
        if (plane[row * W + j] > plane[row * W + best]) best = j;
    return best;
}

}  // namespace

TEST(RotatingProjections, AHotVoxelFollowsItsSinusoidAndComesBackAfterAFullTurn) {
    const int W = 33, n = 5, H = 33;
    const int x0 = 24, y0 = 10, z0 = 2;
    const auto vol = MakeVolume(W, n, [&](int x, int y, int z) { return (x == x0 && y == y0 && z == z0) ? 1000 : 0; });
    const auto centre = MakeVolume(W, n, [&](int x, int y, int z) { return (x == 16 && y == 16 && z == z0) ? 1000 : 0; });
    const auto g = Geometry(vol, W, n, H);
    const auto gc = Geometry(centre, W, n, H);
    const int top = static_cast<int>(n / -2.0f + H / 2);
    const double c = W * 0.5 - 0.5;
    std::vector<int> columns;
    for (int p = 1; p <= kProjectionCount; ++p) {
        const auto plane = OnDemand(g, p, kMaxProjections);
        const double a = (p - 1) * 9.0 * M_PI / 180.0;
        // The ray through column j meets the voxel where j - c = (x0 - c) cos a + (y0 - c) sin a.
        const double expected = c + (x0 - c) * std::cos(a) + (y0 - c) * std::sin(a);
        const int col = BrightestColumn(plane, W, top + z0);
        EXPECT_LE(std::abs(col - expected), 1.0) << "projection " << p;
        EXPECT_GT(plane[(top + z0) * W + col], 0);
        columns.push_back(col);
        // A voxel at the centre of rotation stays in the middle column.
        const auto pc = OnDemand(gc, p, kMaxProjections);
        EXPECT_EQ(BrightestColumn(pc, W, top + z0), 16) << "projection " << p;
    }
    // It sweeps across the columns and is back where it started after 40 projections.
    EXPECT_GT(*std::max_element(columns.begin(), columns.end()) - *std::min_element(columns.begin(), columns.end()), 18);
    EXPECT_EQ(OnDemand(g, 41 % kProjectionCount, kMaxProjections), OnDemand(g, 1, kMaxProjections));
}

TEST(RotatingProjections, UniformVolumeGivesItsValueAsMaximumAndSampleCountAsMean) {
    const int W = 32, n = 4, H = 32, v = 400;
    const auto vol = MakeVolume(W, n, [&](int, int, int) { return v; });
    const auto g = Geometry(vol, W, n, H);
    const int row = static_cast<int>(n / -2.0f + H / 2);
    for (int p : {1, 6, 11, 17}) {
        const auto mx = OnDemand(g, p, kMaxProjections);
        const auto mean = OnDemand(g, p, kMeanProjections);
        for (int j = 2; j < W - 2; ++j) EXPECT_EQ(mx[row * W + j], v) << p << " " << j;
        // The mean is the number of samples times v over 40: largest in the middle.
        const int mid = mean[row * W + W / 2];
        EXPECT_GE(mid, mean[row * W + 3]);
        EXPECT_NEAR(mid, (W - 2) * v / 40.0, 2 * v / 40.0 + 1);
    }
}

TEST(RotatingProjections, BackgroundPlanesEqualThoseComputedOnDemand) {
    const Phantom ph = kPhantoms[0];
    const auto vol = Volume(ph);
    for (int option : {kMaxProjections, kMeanProjections}) {
        for (float s : {1.0f, 1.7f}) {
            const int H = ReformatHeight(ph.W, ph.n, 1.0f, s, false);
            const auto g = Geometry(vol, ph.W, ph.n, H, s);
            std::vector<int16_t> buffer(static_cast<size_t>(kProjectionCount) * ph.W * H, -1);
            SingleMIPThread thread;
            ASSERT_TRUE(thread.SetData(vol.data(), buffer.data(), ph.W, H, g.T, ph.n, ph.n, 0, s, option));
            ASSERT_TRUE(thread.Start());
            thread.Wait();
            EXPECT_FALSE(thread.Running());
            ASSERT_TRUE(thread.Finished());
            for (int p = 1; p <= kProjectionCount; ++p) {
                const auto expected = OnDemand(g, p, option);
                const std::vector<int16_t> got(buffer.begin() + (p - 1) * expected.size(), buffer.begin() + p * expected.size());
                ASSERT_EQ(got, expected) << "option " << option << " s " << s << " projection " << p;
            }
        }
    }
}

// The owner frees its buffers right after stopping the thread: under ASan any access of the
// thread after Stop() returns would be reported.
TEST(RotatingProjections, StoppingMidRunJoinsBeforeTheBuffersGo) {
    const int W = 64, n = 64;
    for (int round = 0; round < 3; ++round) {
        auto vol = std::make_unique<std::vector<int16_t>>(MakeVolume(W, n, [](int x, int y, int z) { return x + y + z; }));
        auto buf = std::make_unique<std::vector<int16_t>>(static_cast<size_t>(kProjectionCount) * W * W, -7);
        SingleMIPThread thread;
        std::mutex m;
        std::condition_variable cv;
        int planes = 0;
        thread.SetPlaneHook([&](int) {
            std::lock_guard<std::mutex> lock(m);
            ++planes;
            cv.notify_all();
        });
        ASSERT_TRUE(thread.SetData(vol->data(), buf->data(), W, W, W * W, n, n, 0, 1.0f, kMaxProjections));
        ASSERT_TRUE(thread.Start());
        if (round > 0) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::minutes(5), [&] { return planes >= 1; });
        }
        thread.Stop();
        EXPECT_FALSE(thread.Running());
        // Planes marked complete are whole; the others were never claimed.
        const auto g = Geometry(*vol, W, n, W);
        for (int p = 1; p <= kProjectionCount; ++p) {
            if (!thread.IsComplete(p)) continue;
            const auto expected = OnDemand(g, p, kMaxProjections);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buf->begin() + (p - 1) * expected.size()));
        }
        buf.reset();
        vol.reset();
        // A stopped thread can be given new data and run again.
        std::vector<int16_t> v2(static_cast<size_t>(W) * W * 2, 5), b2(static_cast<size_t>(kProjectionCount) * W * W);
        thread.SetPlaneHook({});
        ASSERT_TRUE(thread.SetData(v2.data(), b2.data(), W, W, W * W, 2, 2, 0, 1.0f, kMaxProjections));
        ASSERT_TRUE(thread.Start());
        thread.Wait();
        EXPECT_TRUE(thread.Finished());
    }
}

// ---------------------------------------------------------------- resampling against scipy

namespace {

QString Python() {
    // The system interpreter carries numpy and scipy from the distribution's packages.
    for (const char* p : {"/usr/bin/python3", "python3"}) {
        QProcess q;
        q.start(QString::fromLatin1(p), {"-c", "import numpy, scipy.ndimage"});
        if (q.waitForFinished(::scint::test::kWaitMs) && q.exitStatus() == QProcess::NormalExit && q.exitCode() == 0)
            return QString::fromLatin1(p);
    }
    return {};
}

// map_coordinates(order=1) at the mapping of the resampler: the second volume is padded with one
// empty slice (a slice pair whose second slice lies past the end is mixed with zeros), source
// points outside the last interpolation cell of a slice give 0, values are truncated.
const char* kResampleOracle = R"PY(
import sys, numpy as np
from scipy.ndimage import map_coordinates
d = sys.argv[1]
W, H, c2, r2, n2, M, rev = [int(v) for v in sys.argv[2:9]]
k, r, dx, dy = [float(v) for v in sys.argv[9:13]]
vol = np.fromfile(d + '/vol2.raw', dtype='<i2').reshape(n2, r2, c2).astype(np.float64)
vol = np.concatenate([vol, np.zeros((1, r2, c2))], axis=0)
i = np.arange(M, dtype=np.float64)
z = (n2 - 1) - i * r if rev else i * r
y, x = np.meshgrid(np.arange(H, dtype=np.float64), np.arange(W, dtype=np.float64), indexing='ij')
sx = (x - (W * 0.5 - 0.5)) * k + (c2 * 0.5 - 0.5 - dx)
sy = (y - (H * 0.5 - 0.5)) * k + (r2 * 0.5 - 0.5 + dy)
Z = np.broadcast_to(z[:, None, None], (M, H, W))
SX = np.broadcast_to(sx, (M, H, W))
SY = np.broadcast_to(sy, (M, H, W))
out = map_coordinates(vol, [Z, SY, SX], order=1, mode='constant', cval=0.0)
bad = (SX < 0) | (SY < 0) | (np.trunc(SX) >= c2 - 1) | (np.trunc(SY) >= r2 - 1)
out[bad] = 0
np.clip(np.trunc(out), -32768, 32767).astype('<i2').tofile(d + '/out.raw')
)PY";

}  // namespace

TEST(TrilinearResampling, EqualsScipyMapCoordinatesOrderOne) {
    const QString py = Python();
    if (py.isEmpty()) GTEST_SKIP() << "python3 with numpy and scipy is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile script(dir.filePath("oracle.py"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(kResampleOracle);
    script.close();

    struct Case {
        const char* what;
        int W, H, c2, r2, n2;
        double k, r, dx, dy;
        bool reverse;
    } cases[] = {
        {"CT under SPECT", 24, 24, 64, 64, 30, 1.6, 1.3, 0.0, 0.0, false},
        {"same grid, shifted", 20, 20, 20, 20, 12, 1.0, 1.0, 2.5, -1.25, false},
        {"finer slices, NM backwards", 16, 16, 32, 28, 25, 0.75, 0.6, -3.0, 4.0, true},
        {"coarser second volume", 32, 32, 16, 16, 10, 0.5, 2.0, 0.5, 0.5, false},
    };
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        std::vector<int16_t> vol2(static_cast<size_t>(c.c2) * c.r2 * c.n2);
        std::uniform_int_distribution<int> dist(-200, 3000);
        for (auto& v : vol2) v = static_cast<int16_t>(dist(rng));
        ResampleParams p;
        p.W = c.W;
        p.H = c.H;
        p.cols2 = c.c2;
        p.rows2 = c.r2;
        p.n2 = c.n2;
        p.k = c.k;
        p.r = c.r;
        p.dx = c.dx;
        p.dy = c.dy;
        p.reverse = c.reverse;
        const int M = ResampledSliceCount(p);
        ASSERT_EQ(M, static_cast<int>(std::trunc(c.n2 / c.r - 1.0))) << c.what;
        ASSERT_GT(M, 0);
        std::vector<int16_t> out(static_cast<size_t>(M) * c.W * c.H, -1);
        ResampleVolume(vol2.data(), p, 0, M, out.data());

        QFile raw(dir.filePath("vol2.raw"));
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        raw.write(reinterpret_cast<const char*>(vol2.data()), static_cast<qint64>(vol2.size() * 2));
        raw.close();
        QProcess q;
        QStringList args = {script.fileName(), dir.path()};
        for (int v : {c.W, c.H, c.c2, c.r2, c.n2, M, int(c.reverse)}) args << QString::number(v);
        for (double v : {c.k, c.r, c.dx, c.dy}) args << QString::number(v, 'g', 17);
        q.start(py, args);
        ASSERT_TRUE(q.waitForFinished(::scint::test::kWaitMs));
        ASSERT_EQ(q.exitCode(), 0) << q.readAllStandardError().toStdString();
        QFile res(dir.filePath("out.raw"));
        ASSERT_TRUE(res.open(QIODevice::ReadOnly));
        const QByteArray bytes = res.readAll();
        ASSERT_EQ(bytes.size(), static_cast<qsizetype>(out.size() * 2)) << c.what;
        const auto* expected = reinterpret_cast<const int16_t*>(bytes.constData());
        size_t exact = 0, nonzero = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            // Both truncate; a sum that lands on an integer may fall either side by rounding.
            ASSERT_LE(std::abs(out[i] - expected[i]), 1) << c.what << " at " << i;
            exact += out[i] == expected[i];
            nonzero += expected[i] != 0;
        }
        EXPECT_GE(exact, out.size() * 999 / 1000) << c.what;
        EXPECT_GT(nonzero, out.size() / 4) << c.what;
    }
}

TEST(TrilinearResampling, ParallelRunEqualsSliceBySliceRun) {
    ResampleParams p;
    p.W = p.H = 24;
    p.cols2 = p.rows2 = 40;
    p.n2 = 30;
    p.k = 1.3;
    p.r = 0.8;
    p.dx = 1.7;
    p.dy = -0.4;
    std::vector<int16_t> vol2(static_cast<size_t>(40) * 40 * 30);
    for (size_t i = 0; i < vol2.size(); ++i) vol2[i] = static_cast<int16_t>((i * 7919) % 4000);
    const int M = ResampledSliceCount(p);
    const size_t T = 24 * 24;
    std::vector<int16_t> all(M * T), one(M * T);
    ResampleVolume(vol2.data(), p, 0, M, all.data());
    for (int i = 0; i < M; ++i) ResampleVolume(vol2.data(), p, i, 1, one.data() + i * T);
    EXPECT_EQ(all, one);
}

// ---------------------------------------------------------------- zoom and fusion helpers

TEST(PlaneZoom, DoublingInterpolatesAndRepeatsTheLastRowAndColumn) {
    const std::vector<int16_t> src = {0, 10, 20, 30};  // 2 x 2
    std::vector<int16_t> out;
    int w = 0, h = 0;
    ASSERT_TRUE(ZoomPlane(src.data(), 2, 2, 200, &out, &w, &h));
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 4);
    const std::vector<int16_t> expected = {0, 5, 10, 10, 10, 15, 20, 20, 20, 25, 30, 30, 20, 25, 30, 30};
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(ZoomPlane(src.data(), 2, 2, 0, &out, &w, &h));
}

TEST(Fusion, IdentityTransformCopiesAndBlendMixesChannels) {
    const int cols = 9, rows = 7;
    std::vector<int16_t> src(cols * rows);
    for (int i = 0; i < cols * rows; ++i) src[i] = static_cast<int16_t>(i * 3 - 20);
    FusionTransform t;
    t.cx = cols / 2 - 0.5f;
    t.cy = rows / 2 - 0.5f;
    std::vector<int16_t> out(src.size());
    std::vector<int> mask;
    TransformFrame(reinterpret_cast<const char*>(src.data()), cols, rows, 2, t, reinterpret_cast<char*>(out.data()), &mask);
    EXPECT_EQ(out, src);

    // A translation of 2 columns moves the picture right and leaves the first columns empty;
    // a quarter turn moves pixel (cx + 2, cy) to (cx, cy - 2).
    t.tx = 2;
    TransformFrame(reinterpret_cast<const char*>(src.data()), cols, rows, 2, t, reinterpret_cast<char*>(out.data()), &mask);
    EXPECT_EQ(out[3 * cols + 6], src[3 * cols + 4]);
    t.tx = 0;
    t.cx = 4;
    t.cy = 3;
    t.rotation = static_cast<float>(M_PI / 2);
    TransformFrame(reinterpret_cast<const char*>(src.data()), cols, rows, 2, t, reinterpret_cast<char*>(out.data()), &mask);
    EXPECT_EQ(out[1 * cols + 4], src[3 * cols + 6]);

    uint8_t map1[768] = {}, map2[768] = {};
    map1[3 * 10] = 200;
    map2[3 * 20 + 1] = 100;
    map2[3 * 20 + 2] = 50;
    EXPECT_EQ(BlendColor(map1, 10, map2, 20, 0.5f), 0xFF643219u);  // (100, 50, 25)
    EXPECT_EQ(BlendColor(map1, 10, map2, 20, 1.0f), 0xFFC80000u);
    EXPECT_EQ(BlendColor(map1, 10, map2, 20, 0.0f), 0xFF006432u);
    EXPECT_EQ(FusionIndex(0, 100, 0, true), 0);
    EXPECT_EQ(FusionIndex(1, 100, 0, true), 2);
    EXPECT_EQ(FusionIndex(100, 100, 0, true), 255);
    EXPECT_EQ(FusionIndex(0, 100, -10, false), 23);
}
