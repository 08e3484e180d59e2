#pragma once
// Phantoms, reference scripts and thread-count control shared by the reconstruction tests.
#include "display/displaytestutil.h"
#include "tomography/bullseye.h"
#include "tomography/reslice.h"
#include "tomography/tomodata.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace scint::test {

// Projections of a cylinder along the rows: every row of frame a is row a of the sinogram
// (nbrAngles x width values), so every slice sees the same sinogram.
inline ProjectionSet Cylinder(const std::vector<int16_t>& sino, int width, int nbrAngles, int nbrIntervals = 1) {
    ProjectionSet p;
    p.width = p.height = width;
    p.nbrAngles = nbrAngles;
    p.nbrIntervals = nbrIntervals;
    p.frames = nbrAngles * nbrIntervals;
    p.pixels.resize(static_cast<size_t>(p.frames) * p.FrameSize());
    for (int f = 0; f < p.frames; ++f)
        for (int r = 0; r < width; ++r)
            for (int k = 0; k < width; ++k)
                p.pixels[(static_cast<size_t>(f) * width + r) * width + k] = sino[static_cast<size_t>(f % nbrAngles) * width + k];
    return p;
}

// A ball of activity inside a phantom: centre in pixels of the slice (column x, row y) and
// projection row z, radius in pixels, activity per pixel added to what is there (negative for
// a cold defect in a cylinder).
struct Ball {
    double x, y, z, r, value;
};

// Projections of a cylinder along the projection rows (rows z0 .. z1, radius in pixels, centred
// on the slice) holding balls, over N angles of a counter-clockwise full turn from 0 degrees.
// Every bin takes the chord lengths through the objects at its centre (slice centre
// c = width / 2 - 0.5, detector position c + X cos - Y sin of a pixel X to the right and Y
// down from it); the whole set is then scaled so that its largest bin is `peak`, and rounded.
inline ProjectionSet CylinderWithBalls(int width, int N, double radius, double value, int z0, int z1,
                                       const std::vector<Ball>& balls, double peak) {
    const double c = width / 2 - 0.5;
    const double pi = 4 * std::atan(1.0);
    std::vector<double> v(static_cast<size_t>(N) * width * width, 0.0);
    auto chord = [](double r2, double d) { return r2 > d * d ? 2.0 * std::sqrt(r2 - d * d) : 0.0; };
    for (int a = 0; a < N; ++a) {
        const double t = 2 * pi * a / N, ct = std::cos(t), st = std::sin(t);
        for (int z = 0; z < width; ++z)
            for (int k = 0; k < width; ++k) {
                const double d = k - c;
                double sum = z >= z0 && z <= z1 ? value * chord(radius * radius, d) : 0.0;
                for (const Ball& b : balls) {
                    const double dz = z - b.z, rho2 = b.r * b.r - dz * dz;
                    if (rho2 <= 0) continue;
                    const double tb = (b.x - c) * ct - (b.y - c) * st;
                    sum += b.value * chord(rho2, d - tb);
                }
                v[(static_cast<size_t>(a) * width + z) * width + k] = sum;
            }
    }
    const double top = *std::max_element(v.begin(), v.end());
    ProjectionSet p;
    p.width = p.height = width;
    p.nbrAngles = p.frames = N;
    p.pixels.resize(v.size());
    for (size_t i = 0; i < v.size(); ++i) p.pixels[i] = static_cast<int16_t>(std::lround(v[i] * peak / top));
    return p;
}

// A left ventricle: a thick-walled half ellipsoid, open at its base, around its long axis A
// (from the base towards the apex) in the volume a reconstruction presents (x column, y row,
// z plane, in pixels). Sizes in mm, an adult's by default: 60 mm across, 80 mm from the base
// to the apex, a wall of 10 mm. A defect takes `defect` of the wall away over 60 degrees about
// the axis (90 .. 150, from U towards N) and the middle half of the length.
struct Ventricle {
    double pixel = 4.4;  // mm
    Vec3 base{64, 64, 64};
    Orientation axes;
    double outerRadius = 30, outerLength = 80, wall = 10;
    double defect = 0;

    double Activity(double x, double y, double z) const {
        const Vec3 d{x - base.x, y - base.y, z - base.z};
        auto dot = [](Vec3 p, Vec3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; };
        const double a = dot(d, axes.A) * pixel, u = dot(d, axes.U) * pixel, n = dot(d, axes.N) * pixel;
        if (a < 0) return 0;
        auto inside = [&](double radius, double length) {
            return (u * u + n * n) / (radius * radius) + a * a / (length * length) <= 1;
        };
        if (!inside(outerRadius, outerLength) || inside(outerRadius - wall, outerLength - wall)) return 0;
        double theta = std::atan2(n, u) * 45 / std::atan(1.0);
        if (theta < 0) theta += 360;
        const bool inDefect = theta >= 90 && theta < 150 && a >= outerLength / 4 && a <= outerLength * 3 / 4;
        return inDefect ? 1 - defect : 1;
    }
    // The outline fitted to it on the horizontal long-axis view of a size x size matrix whose
    // axis lines run along its axis through `pivot` (row r lies size/2 - r - 0.5 pixels along
    // A from the pivot, column c size/2 - c - 0.5 along U): from its base to the top of its
    // apex, as wide as it is.
    LVBox Fitted(Vec3 pivot, int size) const {
        const Vec3 d{base.x - pivot.x, base.y - pivot.y, base.z - pivot.z};
        const double a = d.x * axes.A.x + d.y * axes.A.y + d.z * axes.A.z, apex = a + outerLength / pixel;
        const double middle = size / 2 - 0.5, radius = outerRadius / pixel;
        return {int(std::lround(middle - radius)), int(std::lround(middle + radius)), int(std::lround(middle - apex)),
                int(std::lround(middle - a))};
    }
};

// The activity of a ventricle in width planes of width x width pixels, each pixel sampled
// 2 x 2 x 2; plane r is volume plane r + zShift. [plane][row][column].
inline std::vector<float> VentricleVolume(const Ventricle& v, int width, int zShift) {
    const size_t frame = static_cast<size_t>(width) * width;
    std::vector<float> volume(frame * width, 0.0f);
    // Only pixels near the ventricle can hold any of it.
    const double reach = std::hypot(v.outerLength / 2, v.outerRadius) / v.pixel + 2, middle = v.outerLength / 2 / v.pixel;
    const Vec3 centre = v.base + middle * v.axes.A;
    auto from = [&](double at) { return std::clamp(static_cast<int>(std::floor(at - reach)), 0, width); };
    auto to = [&](double at) { return std::clamp(static_cast<int>(std::ceil(at + reach)) + 1, 0, width); };
#pragma omp parallel for
    for (int r = from(centre.z - zShift); r < to(centre.z - zShift); ++r)
        for (int y = from(centre.y); y < to(centre.y); ++y)
            for (int x = from(centre.x); x < to(centre.x); ++x) {
                const double dx = x - centre.x, dy = y - centre.y, dz = r + zShift - centre.z;
                if (dx * dx + dy * dy + dz * dz > reach * reach) continue;
                double sum = 0;
                for (double dz : {-0.25, 0.25})
                    for (double dy : {-0.25, 0.25})
                        for (double dx : {-0.25, 0.25}) sum += v.Activity(x + dx, y + dy, r + zShift + dz);
                volume[(static_cast<size_t>(r) * width + y) * width + x] = static_cast<float>(sum / 8);
            }
    return volume;
}

// A Gaussian of `fwhm` mm in pixels of `pixel` mm, normalised, reaching 4 sigma.
inline std::vector<double> GaussianKernel(double fwhm, double pixel) {
    const double sigma = fwhm / 2.3548 / pixel;
    const int reach = static_cast<int>(std::ceil(4 * sigma));
    std::vector<double> kernel(2 * reach + 1);
    for (int i = -reach; i <= reach; ++i) kernel[i + reach] = std::exp(-0.5 * i * i / (sigma * sigma));
    double norm = 0;
    for (double k : kernel) norm += k;
    for (double& k : kernel) k /= norm;
    return kernel;
}

// A synthetic transversal stack of a ventricle (width slices of width x width, volume plane
// z = slice z): its activity blurred by a Gaussian of `fwhm` mm in all three directions and
// scaled so that the largest pixel is `peak`, truncated.
inline SliceStack VentricleStack(const Ventricle& v, int width, double fwhm, double peak) {
    std::vector<float> volume = VentricleVolume(v, width, 0);
    const std::vector<double> kernel = GaussianKernel(fwhm, v.pixel);
    const int reach = static_cast<int>(kernel.size() / 2);
    const size_t n = static_cast<size_t>(width);
    // The blur reaches `reach` pixels beyond the ventricle's box, and nothing lies outside it.
    std::array<int, 3> lo{width, width, width}, hi{-1, -1, -1};
    for (size_t i = 0; i < volume.size(); ++i)
        if (volume[i] != 0) {
            const int at[3] = {int(i % n), int(i / n % n), int(i / (n * n))};
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], at[k]), hi[k] = std::max(hi[k], at[k]);
        }
    for (int k = 0; k < 3; ++k) lo[k] = std::max(lo[k] - reach, 0), hi[k] = std::min(hi[k] + reach, width - 1);
    const size_t strides[3] = {1, n, n * n};
    std::vector<float> out(volume.size(), 0.0f);
    for (int axis = 0; axis < 3 && hi[0] >= lo[0]; ++axis) {
#pragma omp parallel for
        for (int z = lo[2]; z <= hi[2]; ++z)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int x = lo[0]; x <= hi[0]; ++x) {
                    const int at[3] = {x, y, z};
                    const size_t i = static_cast<size_t>(z) * n * n + static_cast<size_t>(y) * n + static_cast<size_t>(x);
                    double sum = 0;
                    for (int k = -reach; k <= reach; ++k)
                        if (at[axis] + k >= 0 && at[axis] + k < width)
                            sum += kernel[k + reach] * volume[i + static_cast<ptrdiff_t>(k) * static_cast<ptrdiff_t>(strides[axis])];
                    out[i] = static_cast<float>(sum);
                }
        volume.swap(out);
    }
    const float top = *std::max_element(volume.begin(), volume.end());
    SliceStack s;
    s.width = s.height = s.nbrSlices = width;
    s.nbrIntervals = 1;
    s.pixels.resize(volume.size());
    for (size_t i = 0; i < volume.size(); ++i) s.pixels[i] = static_cast<int16_t>(top > 0 ? volume[i] * peak / top : 0);
    return s;
}

// Projections of a ventricle (activity sampled 2 x 2 x 2 in each pixel) over N angles of a
// counter-clockwise full turn from 0 degrees, as CylinderWithBalls lays them: projection row r
// sees volume plane r + zShift. Blurred by a Gaussian of `fwhm` mm (the camera) and scaled so
// that the largest bin is `peak`; with a seed, every bin is then a Poisson draw.
inline ProjectionSet VentricleProjections(const Ventricle& v, int width, int N, int zShift, double fwhm, double peak,
                                          unsigned seed = 0) {
    const size_t frame = static_cast<size_t>(width) * width;
    const std::vector<float> volume = VentricleVolume(v, width, zShift);  // one plane per projection row
    struct Voxel {
        int x, y, r;
        float value;
    };
    std::vector<Voxel> voxels;
    for (size_t i = 0; i < volume.size(); ++i)
        if (volume[i] != 0) voxels.push_back({int(i % width), int(i / width % width), int(i / frame), volume[i]});
    const double c = width / 2 - 0.5, pi = 4 * std::atan(1.0);
    std::vector<double> bins(static_cast<size_t>(N) * frame, 0.0);
#pragma omp parallel for
    for (int a = 0; a < N; ++a) {
        const double t = 2 * pi * a / N, ct = std::cos(t), st = std::sin(t);
        double* f = bins.data() + static_cast<size_t>(a) * frame;
        for (const Voxel& vx : voxels) {
            double* row = f + static_cast<size_t>(vx.r) * width;
            const double pos = c + (vx.x - c) * ct - (vx.y - c) * st;
            const int k = static_cast<int>(std::floor(pos));
            const double w = pos - k;
            if (k >= 0 && k < width) row[k] += (1 - w) * vx.value;
            if (k + 1 >= 0 && k + 1 < width) row[k + 1] += w * vx.value;
        }
    }
    // The camera's blur, along and across the rows of every projection.
    const std::vector<double> kernel = GaussianKernel(fwhm, v.pixel);
    const int reach = static_cast<int>(kernel.size() / 2);
#pragma omp parallel for
    for (int a = 0; a < N; ++a) {
        double* f = bins.data() + static_cast<size_t>(a) * frame;
        std::vector<double> tmp(frame, 0.0);
        for (int r = 0; r < width; ++r)
            for (int k = 0; k < width; ++k)
                for (int i = -reach; i <= reach; ++i)
                    if (k + i >= 0 && k + i < width) tmp[static_cast<size_t>(r) * width + k] += kernel[i + reach] * f[static_cast<size_t>(r) * width + k + i];
        std::fill(f, f + frame, 0.0);
        for (int r = 0; r < width; ++r)
            for (int k = 0; k < width; ++k)
                for (int i = -reach; i <= reach; ++i)
                    if (r + i >= 0 && r + i < width) f[static_cast<size_t>(r) * width + k] += kernel[i + reach] * tmp[static_cast<size_t>(r + i) * width + k];
    }
    const double top = *std::max_element(bins.begin(), bins.end());
    ProjectionSet p;
    p.width = p.height = width;
    p.nbrAngles = p.frames = N;
    p.pixels.resize(bins.size());
    std::mt19937 rng(seed);
    for (size_t i = 0; i < bins.size(); ++i) {
        const double mean = top > 0 ? bins[i] * peak / top : 0.0;
        p.pixels[i] = static_cast<int16_t>(seed && mean > 0 ? std::poisson_distribution<int>(mean)(rng) : std::lround(mean));
    }
    return p;
}

// The mean of a slice (width x width) over the pixels within radius r of (x, y).
template <class T>
double DiscMean(const T* slice, int width, double x, double y, double r) {
    double sum = 0;
    int n = 0;
    for (int j = 0; j < width; ++j)
        for (int i = 0; i < width; ++i)
            if ((i - x) * (i - x) + (j - y) * (j - y) <= r * r) sum += slice[j * width + i], ++n;
    return n ? sum / n : 0.0;
}

// The run of a freshly opened reconstruction dialog on projections `width` pixels wide: FBP
// (ramp + square at 0.5) of the box's rows (panel rows 64 .. 192), the Butterworth post
// filter at 0.5 of order 6.
inline ReconSettings DialogDefaults(int width) {
    ReconSettings s;
    s.firstSlice = width * 64 / 256;
    s.lastSlice = width * 192 / 256;
    s.postFilter = true;
    s.post.cutoff = 0.5f;
    s.post.order = 6;
    s.post.type = 1;
    return s;
}

// A counter-clockwise full turn from 0 degrees: projection a at 360 a / N degrees.
inline Acquisition FullTurnCCW(double pixelSize = 6.25) {
    Acquisition a;
    a.startAngle = 0;
    a.rotationExtent = 360;
    a.rotationDirection = 1;
    a.pixelSize = pixelSize;
    return a;
}

// A low-energy high-resolution collimator: 0.3 cm wide at the face, 0.74 cm at 10 cm.
inline Collimator TestCollimator() {
    Collimator c;
    c.name = QStringLiteral("LEHR");
    c.fwhmAt0 = 0.3;
    c.fwhmAt10 = 0.74;
    c.valid = true;
    return c;
}

// Runs a script of tests/tomography/data with python3 and its arguments; its standard
// output, or empty and *error.
inline QByteArray RunReferenceScript(const QString& script, const QStringList& args, QString* error) {
    QJsonArray argv{QStringLiteral(SCINT_SOURCE_DIR "/tests/tomography/data/") + script};
    for (const QString& a : args) argv.append(a);
    return RunPython(QStringLiteral("import json, runpy, sys\n"
                                    "sys.argv = json.loads(sys.stdin.read())\n"
                                    "runpy.run_path(sys.argv[0], run_name='__main__')\n"),
                     QJsonDocument(argv).toJson(), error);
}

// A result against the int16 values a reference script wrote to `path`: every value within 1
// of the reference (both truncate, and a value that lands on an integer may fall either side
// by rounding), at least `exactShare` of them equal and more than `nonzeroShare` of the
// reference not 0 (so that the comparison is not between empty pictures).
inline void ExpectLikeReference(const std::vector<int16_t>& ours, const QString& path, double exactShare,
                                double nonzeroShare, const char* what) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << what;
    const QByteArray ref = f.readAll();
    ASSERT_EQ(ref.size(), qsizetype(ours.size() * 2)) << what;
    const auto* expected = reinterpret_cast<const int16_t*>(ref.constData());
    size_t exact = 0, nonzero = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_LE(std::abs(ours[i] - expected[i]), 1) << what << " at " << i;
        exact += ours[i] == expected[i];
        nonzero += expected[i] != 0;
    }
    EXPECT_GE(double(exact), double(ours.size()) * exactShare) << what;
    EXPECT_GT(double(nonzero), double(ours.size()) * nonzeroShare) << what;
}

template <class T>
std::vector<T> ReadRaw(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    std::vector<T> v(static_cast<size_t>(b.size()) / sizeof(T));
    std::memcpy(v.data(), b.constData(), v.size() * sizeof(T));
    return v;
}

// Column and row of the largest value of a width x width slice.
template <class T>
std::pair<int, int> ArgMax(const T* slice, int width) {
    size_t best = 0;
    for (size_t i = 1; i < static_cast<size_t>(width) * width; ++i)
        if (slice[i] > slice[best]) best = i;
    return {static_cast<int>(best % width), static_cast<int>(best / width)};
}

// Runs f with the given number of OpenMP threads and puts the old number back.
template <class F>
void WithThreads(int n, F f) {
    const int old = omp_get_max_threads();
    omp_set_num_threads(n);
    f();
    omp_set_num_threads(old);
}

}  // namespace scint::test
