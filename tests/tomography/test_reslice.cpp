// Reslicing: the interpolated stack and its thick slices, the orthogonal and the reoriented
// stacks, the heart's directions, and the trilinear sampler against scipy's map_coordinates.
// Also the reconstruction step's protocol lines and the headers of the stacks it writes.
#include "protocol/protocolstate.h"
#include "tomography/reconparams.h"
#include "tomography/reslice.h"
#include "tomotestutil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

using namespace scint;
using namespace scint::test;

namespace {

// nbrSlices slices of width x width per interval, pixel value f(interval, slice, x, y).
SliceStack Stack(int width, int nbrSlices, int intervals, const std::function<int(int, int, int, int)>& f) {
    SliceStack s;
    s.width = s.height = width;
    s.nbrSlices = nbrSlices;
    s.nbrIntervals = intervals;
    s.pixels.resize(static_cast<size_t>(intervals) * nbrSlices * width * width);
    for (int j = 1; j <= intervals; ++j)
        for (int k = 0; k < nbrSlices; ++k)
            for (int y = 0; y < width; ++y)
                for (int x = 0; x < width; ++x) s.Slice(j, k)[y * width + x] = static_cast<int16_t>(f(j, k, x, y));
    return s;
}

Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

TEST(Orientation, DirectionsAreOrthonormalWithNEqualAxU) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(-7.0, 7.0);
    for (int i = 0; i < 200; ++i) {
        const Orientation o = MakeOrientation(angle(rng), angle(rng), angle(rng));
        for (Vec3 v : {o.A, o.U, o.N}) EXPECT_NEAR(Dot(v, v), 1.0, 1e-12);
        EXPECT_NEAR(Dot(o.A, o.U), 0.0, 1e-12);
        EXPECT_NEAR(Dot(o.A, o.N), 0.0, 1e-12);
        EXPECT_NEAR(Dot(o.U, o.N), 0.0, 1e-12);
        const Vec3 n = Cross(o.A, o.U);
        EXPECT_NEAR(n.x, o.N.x, 1e-12);
        EXPECT_NEAR(n.y, o.N.y, 1e-12);
        EXPECT_NEAR(n.z, o.N.z, 1e-12);
    }
}

TEST(Interpolation, SliceCountsFollowZoomAndThickness) {
    const SliceStack s40 = Stack(64, 40, 2, [](int j, int k, int x, int) { return 100 * k + x + 5000 * (j - 1); });
    // Zoom 1: the reconstructed slices themselves.
    const InterpolatedStack same = InterpolateSlices(s40, 1.0);
    EXPECT_EQ(same.nbrSlices, 40);
    EXPECT_TRUE(same.pixels == s40.pixels);
    // Zoom 1.5: 60 slices two thirds of a slice apart.
    const InterpolatedStack z15 = InterpolateSlices(s40, 1.5);
    ASSERT_EQ(z15.nbrSlices, 60);
    EXPECT_EQ(z15.Slice(2, 3)[7], int16_t(5000 + 200 + 7));  // position 2
    EXPECT_EQ(z15.Slice(1, 4)[7], int16_t(266 + 7));                   // position 2.67: trunc(266.67 + 7)
    EXPECT_EQ(z15.Slice(1, 59)[0], int16_t(3900));                     // beyond the last: the last
    // Thickness 3 on 40 slices: 13 thick slices, each the mean of three; the 40th is not used.
    const ThickStack t = ThickTransversal(same, 3);
    EXPECT_EQ(t.framesPerInterval, 13);
    EXPECT_EQ(t.frames.size(), size_t(2 * 13 * 64 * 64));
    EXPECT_EQ(t.frames[12 * 64 * 64 + 5], int16_t(100 * 37 + 5));  // slices 36, 37, 38
    // A zoom of 3 on the slices of a full-height box: 384 slices, no overflow.
    const SliceStack full = Stack(128, 128, 1, [](int, int k, int, int) { return k; });
    const InterpolatedStack z3 = InterpolateSlices(full, 3.0);
    EXPECT_EQ(z3.nbrSlices, 384);
    EXPECT_EQ(z3.Slice(1, 383)[0], 127);
    EXPECT_EQ(ThickTransversal(z3, 10).framesPerInterval, 38);
}

TEST(Orthogonal, SecondBoxMapsToTheMatrix) {
    struct Case {
        int width, T;
        PanelBox box;
        int frames;
    } cases[] = {
        {128, 1, {0, 0, 255, 255}, 128}, {128, 3, {0, 0, 255, 255}, 42}, {256, 1, {0, 0, 255, 255}, 256},
        {256, 3, {0, 0, 255, 255}, 85},  {128, 1, {64, 32, 127, 95}, 32}, {128, 300, {0, 0, 255, 255}, 0},
    };
    for (const Case& c : cases) {
        const InterpolatedStack s = InterpolateSlices(Stack(c.width, 8, 1, [](int, int, int, int) { return 1; }), 1.0);
        EXPECT_EQ(ThickSagittal(s, c.box, c.T).framesPerInterval, c.frames) << c.width << " T " << c.T;
        EXPECT_EQ(ThickCoronal(s, c.box, c.T).framesPerInterval, c.frames) << c.width << " T " << c.T;
    }
    // Where the values go: sagittal column height - 1 - y shows stack row y; coronal column x
    // shows stack column x; row r shows plane r (slice r - G).
    const int W = 128;
    const InterpolatedStack s = InterpolateSlices(Stack(W, 8, 1, [](int, int k, int x, int y) { return k * 1000 + y * 3 + (x == 40 ? 1 : 0); }), 1.0);
    const int G = s.Offset();
    EXPECT_EQ(G, 60);
    const ThickStack sag = ThickSagittal(s, {80, 0, 81, 255}, 1);  // columns 40 and 40
    ASSERT_EQ(sag.framesPerInterval, 1);
    EXPECT_EQ(sag.frames[(G + 2) * W + (W - 1 - 10)], 2000 + 30 + 1);
    EXPECT_EQ(sag.frames[(G - 1) * W + (W - 1 - 10)], 0);
    const ThickStack cor = ThickCoronal(s, {0, 20, 255, 21}, 1);  // row 10
    EXPECT_EQ(cor.frames[(G + 5) * W + 40], 5000 + 30 + 1);
}

// A volume whose values are a linear function of the position is sampled exactly; the
// reoriented planes must sample it where the table of the three stacks says.
TEST(Reoriented, PlanesSampleWhereTheTableSays) {
    const int W = 64;
    const SliceStack slices = Stack(W, 64, 1, [](int, int k, int x, int y) { return 2000 + 3 * x + 5 * y + 7 * k; });
    const InterpolatedStack s = InterpolateSlices(slices, 1.0);
    const Orientation o = MakeOrientation(1.0471976, -5.934119 + 0.3, 0.2);
    const Vec3 pivot{30, 33, 31};
    auto value = [&](Vec3 p) { return 2000 + 3 * p.x + 5 * p.y + 7 * (p.z - s.Offset()); };
    const double depth = 2.5;
    for (HeartStack which : {HeartStack::HorizontalLongAxis, HeartStack::VerticalLongAxis, HeartStack::ShortAxis}) {
        std::vector<int16_t> frame(W * W, 0);
        AddReorientedPlane(s, 1, o, pivot, which, depth, 1.0, frame.data());
        int checked = 0;
        for (int r = 0; r < W; r += 5)
            for (int c = 0; c < W; c += 3) {
                const double rr = W / 2 - r - 0.5, cc = W / 2 - c - 0.5;
                double a = 0, u = 0, n = 0;
                if (which == HeartStack::HorizontalLongAxis) a = rr, u = cc, n = depth;
                if (which == HeartStack::VerticalLongAxis) n = rr, a = -cc, u = depth;
                if (which == HeartStack::ShortAxis) n = rr, u = cc, a = depth;
                const Vec3 p = pivot + a * o.A + u * o.U + n * o.N;
                const bool inside = p.x >= 0 && p.x < W - 1 && p.y >= 0 && p.y < W - 1 && p.z >= 0 && p.z < W - 1;
                EXPECT_EQ(frame[r * W + c], inside ? static_cast<int>(value(p)) : 0) << int(which) << " " << r << "," << c;
                checked += inside;
            }
        EXPECT_GT(checked, 100);
    }
    // At the initial lines the short axis is the plane through the pivot across A: a volume
    // that grows along A alone is flat there.
    const Orientation o0 = MakeOrientation(1.0471976, -5.934119, 3.1415927 - 3.1415927);
    const SliceStack along = Stack(W, 64, 1, [&](int, int k, int x, int y) {
        return static_cast<int>(std::lround(1000 + 20 * Dot({x - 32.0, y - 32.0, k - 32.0}, o0.A)));
    });
    std::vector<int16_t> sa(W * W, 0);
    AddReorientedPlane(InterpolateSlices(along, 1.0), 1, o0, {32, 32, 32}, HeartStack::ShortAxis, 0.0, 1.0, sa.data());
    for (int r = 20; r < 44; ++r)
        for (int c = 20; c < 44; ++c) EXPECT_NEAR(sa[r * W + c], 1000, 12) << r << "," << c;
}

TEST(Reoriented, ThickStacksCountAndOrder) {
    const InterpolatedStack s = InterpolateSlices(Stack(64, 64, 2, [](int j, int k, int, int) { return 100 * j + k; }), 1.0);
    const Orientation o = MakeOrientation(0.3, 0.2, 0.1);
    struct Case {
        int T, frames;
    } cases[] = {{1, 128}, {5, 25}, {128, 1}, {129, 0}};
    for (const Case& c : cases) {
        const ThickStack t = ReorientedStack(s, o, {32, 32, 32}, HeartStack::ShortAxis, c.T, false, {});
        EXPECT_EQ(t.framesPerInterval, c.frames) << c.T;
        EXPECT_EQ(t.frames.size(), size_t(2 * c.frames * 64 * 64)) << c.T;
    }
    // Reverse stores the slices of every interval last first.
    const ThickStack fwd = ReorientedStack(s, o, {32, 32, 32}, HeartStack::HorizontalLongAxis, 4, false, {});
    const ThickStack rev = ReorientedStack(s, o, {32, 32, 32}, HeartStack::HorizontalLongAxis, 4, true, {});
    const size_t frame = 64 * 64;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 32; ++i)
            EXPECT_TRUE(std::equal(fwd.frames.begin() + (j * 32 + i) * frame, fwd.frames.begin() + (j * 32 + i + 1) * frame,
                                   rev.frames.begin() + (j * 32 + 31 - i) * frame));
}

// The trilinear sampler against scipy.ndimage.map_coordinates(order=1) at random points inside
// the volume; points whose cell leaves the volume give 0.
TEST(Sampler, EqualsScipyMapCoordinates) {
    const int W = 32, K = 20;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(-500, 3000);
    const SliceStack slices = Stack(W, K, 1, [&](int, int, int, int) { return value(rng); });
    const InterpolatedStack s = InterpolateSlices(slices, 1.0);
    const int G = s.Offset();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("volume.i16"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(s.pixels.data()), s.pixels.size() * 2);
    f.close();
    std::uniform_real_distribution<double> xy(0.0, W - 1.0001), z(G, G + K - 1.0001);
    std::vector<Vec3> points;
    QByteArray input = path.toUtf8() + '\n';
    for (int i = 0; i < 300; ++i) {
        points.push_back({xy(rng), xy(rng), z(rng)});
        input += QByteArray::number(points.back().z - G, 'g', 17) + ' ' + QByteArray::number(points.back().y, 'g', 17) +
                 ' ' + QByteArray::number(points.back().x, 'g', 17) + '\n';
    }
    QString error;
    const QByteArray out = RunPython(QStringLiteral("import sys, numpy as np\n"
                                                    "from scipy import ndimage\n"
                                                    "lines = sys.stdin.read().split('\\n')\n"
                                                    "v = np.fromfile(lines[0], dtype='<i2').astype(np.float64)\n"
                                                    "v = v.reshape(%1, %2, %2)\n"
                                                    "pts = np.array([[float(t) for t in l.split()] for l in lines[1:] if l])\n"
                                                    "r = ndimage.map_coordinates(v, pts.T, order=1)\n"
                                                    "print('\\n'.join(repr(x) for x in r))\n")
                                         .arg(K)
                                         .arg(W),
                                     input, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QList<QByteArray> values = out.trimmed().split('\n');
    ASSERT_EQ(values.size(), static_cast<qsizetype>(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(SampleVolume(s, 1, points[i].x, points[i].y, points[i].z), values[i].toDouble(), 1e-9) << i;
    for (Vec3 p : {Vec3{-0.5, 3, G + 2.0}, Vec3{W - 0.5, 3, G + 2.0}, Vec3{3, 3, G - 0.2}, Vec3{3, 3, G + K - 0.5},
                   Vec3{1e300, 0, 0}, Vec3{std::nan(""), 3, G + 2.0}})
        EXPECT_EQ(SampleVolume(s, 1, p.x, p.y, p.z), 0.0);
}

// ---- the step's protocol lines

class ReplayLines : public ::testing::Test {
protected:
    void SetUp() override { ResetProtocolState(); }
    void TearDown() override { ResetProtocolState(); }
    static void Replay(const QStringList& lines) {
        ProtocolState& st = protocolstate();
        st.protocol = 1;
        st.protocoltext[0] = lines;
        st.curprotocolline = 0;
    }
};

TEST_F(ReplayLines, RecordedLinesReadBack) {
    ReconStepParams p;
    p.zoom = 1.5;
    p.scaleFactor = 2.0;
    p.sliceThickness = 3;
    p.filterType = 1;
    p.reconCutOff = 0.75f;
    p.reconFilterOrder = 5;
    p.postFilterType = 1;
    p.postCutOff = 0.4f;
    p.postFilterOrder = 8;
    p.startAngle = -170;
    p.rotationDirection = 1;
    p.rotationExtent = 180;
    p.method = kMethod3DOSEM;
    p.iterations = 4;
    p.subsets = 8;
    p.collimator = QStringLiteral("LEHR, 2");
    p.box = {10, 20, 200, 210};
    p.box2 = {1, 2, 250, 251};
    const QStringList lines = ReconProtocolLines(p);
    EXPECT_EQ(lines, (QStringList{"1.50 2.00 3", "1", "0.75 5", "1", "0.400 8", "-170.000000 1 180.000000", "2", "4 8",
                                  "LEHR, 2", "10 20 200 210", "1 2 250 251"}));
    Replay(lines);
    ReconStepParams q;
    ASSERT_TRUE(ReadReconProtocolLines(8, &q));
    EXPECT_EQ(protocolstate().curprotocolline, lines.size());
    EXPECT_EQ(ReconProtocolLines(q), lines);
}

TEST_F(ReplayLines, LinesDependOnFilterMethodAndSubcode) {
    ReconStepParams p;  // FBP, "Ramp + square", Butterworth post filter
    EXPECT_EQ(ReconProtocolLines(p), (QStringList{"1.00 1.00 1", "0", "0.50", "1", "0.500 6", "0.000000 0 360.000000", "0",
                                                  "64 64 192 192", "0 0 255 255"}));
    p.method = kMethod3DOSEM;  // no collimator chosen: its line is still there, empty
    p.filterType = 2;
    p.postFilterType = 0;
    EXPECT_EQ(ReconProtocolLines(p), (QStringList{"1.00 1.00 1", "2", "0", "0.000000 0 360.000000", "2", "3 6", "",
                                                  "64 64 192 192", "0 0 255 255"}));
    // Sub-code 5: the zoom alone from the first line, nothing after the post filter.
    Replay({"1.25 9.00 4", "0", "0.60", "2", "3.5", "next step"});
    ReconStepParams q;
    ASSERT_TRUE(ReadReconProtocolLines(5, &q));
    EXPECT_EQ(q.zoom, 1.25);
    EXPECT_EQ(q.scaleFactor, 1.0);
    EXPECT_EQ(q.sliceThickness, 1);
    EXPECT_FLOAT_EQ(q.reconCutOff, 0.6f);
    EXPECT_EQ(q.postFilterType, 2);
    EXPECT_FLOAT_EQ(q.postFilterGain, 3.5f);
    EXPECT_EQ(protocolstate().curprotocolline, 5);
    // A line that does not hold its numbers leaves them as they were.
    Replay({"junk", "0", "x", "0", "33.7 0 360", "1", "2 4", "1 2 3 4", "5 6 7 8"});
    ReconStepParams r;
    ASSERT_TRUE(ReadReconProtocolLines(6, &r));
    EXPECT_EQ(r.zoom, 1.0);
    EXPECT_FLOAT_EQ(r.reconCutOff, 0.5f);
    EXPECT_EQ(r.startAngle, 33.7);
    EXPECT_EQ(r.method, 1);
    EXPECT_EQ(r.subsets, 4);
    EXPECT_EQ(r.box2[3], 8);
}

TEST(StackHeader, GatedTypeFramesAndPosition) {
    NMdataset_entry proj;
    proj.type = DatasetTypeCode::GatedTomographic;
    proj.nframephase = {128, 8, 16};
    proj.position = {1, 2, 100};
    proj.hdr2offset = 12345;
    StackGeometry g;
    g.width = g.height = 128;
    g.framesPerInterval = 42;
    g.nbrIntervals = 8;
    g.gated = true;
    g.pixelSize = 3.2;
    g.sliceSpacing = 6.4;  // thick slices: two rows of the projections each
    g.heart = true;
    g.firstRow = 10.5;  // row 10 of the run, two rows a slice: the first slice's centre half a row lower
    g.rowSize = 3.2;
    g.maxValue = 40000;
    const NMdataset_entry h = ReconStackHeader(proj, QStringLiteral("Short axis"), g);
    EXPECT_EQ(h.type, DatasetTypeCode::GatedTomographic);
    EXPECT_EQ(h.nframes, 336);
    EXPECT_EQ(h.nframephase, (std::array<int16_t, 3>{336, 8, 42}));
    EXPECT_EQ(h.heartaxes, 1);
    EXPECT_FLOAT_EQ(h.pixeldepth, 6.4f);
    EXPECT_FLOAT_EQ(h.position[2], 100 - 33.6f);
    EXPECT_EQ(h.shorttext, kSliceStackMark);
    EXPECT_EQ(h.maxpixelcount, 32767);
    EXPECT_EQ(h.hdr2offset, 0);
    g.gated = false;
    g.nbrIntervals = 1;
    g.heart = false;
    const NMdataset_entry t = ReconStackHeader(proj, QStringLiteral("Transversal"), g);
    EXPECT_EQ(t.type, DatasetTypeCode::Tomographic);
    EXPECT_EQ(t.nframes, 42);
    EXPECT_EQ(t.nphase, 1);
    EXPECT_EQ(t.nframephase[1], 0);
    EXPECT_FLOAT_EQ(t.imphasedur[0], 1.0f);
    EXPECT_EQ(t.heartaxes, 0);
    EXPECT_EQ(ReconStackNames(true)[2], QStringLiteral("Horizontal long axis"));
    EXPECT_EQ(ReconStackNames(false)[1], QStringLiteral("Sagital"));
}

// What tells slices from projections by the stored header: the CT modality, the heart's axes
// or the mark of a stack written here; projections carry none of them (also when their short
// text holds something else), and every stack written here carries the mark.
TEST(StackHeader, SlicesAreToldFromProjections) {
    struct Case {
        const char* what;
        std::function<void(NMdataset_entry&)> edit;
        const char* reason;  // empty: projections
    } cases[] = {
        {"projections", {}, ""},
        {"other short text", [](NMdataset_entry& h) { h.shorttext = QStringLiteral("SLICE"); }, ""},
        {"NM modality", [](NMdataset_entry& h) { h.modality = QStringLiteral("NM"); }, ""},
        {"CT", [](NMdataset_entry& h) { h.modality = QStringLiteral("CT"); }, "is a CT series"},
        {"ct padded", [](NMdataset_entry& h) { h.modality = QStringLiteral("ct "); }, "is a CT series"},
        {"heart axes", [](NMdataset_entry& h) { h.heartaxes = 1; }, "holds slices along the heart's axes"},
        {"marked", [](NMdataset_entry& h) { h.shorttext = QStringLiteral("SLICES"); }, "holds reconstructed slices"},
        {"written stack", [](NMdataset_entry& h) { h = ReconStackHeader(h, QStringLiteral("SPECT"), StackGeometry{}); },
         "holds reconstructed slices"},
    };
    for (const Case& c : cases) {
        NMdataset_entry h;
        h.name = QStringLiteral("SPECT");
        h.type = DatasetTypeCode::Tomographic;
        h.modality = QStringLiteral("NM");
        if (c.edit) c.edit(h);
        const QString reason = NotProjectionsReason(h);
        if (!*c.reason) {
            EXPECT_EQ(reason, QString()) << c.what;
        } else {
            EXPECT_EQ(reason, QStringLiteral("The dataset SPECT %1, not projections: it cannot be reconstructed.")
                                  .arg(QLatin1String(c.reason)))
                << c.what;
        }
    }
}

}  // namespace
