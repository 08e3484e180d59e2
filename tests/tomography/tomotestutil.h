#pragma once
// Phantoms, reference scripts and thread-count control shared by the reconstruction tests.
#include "display/displaytestutil.h"
#include "tomography/tomodata.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <omp.h>

#include <algorithm>
#include <cmath>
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
