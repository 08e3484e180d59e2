// ROI maps: labels from filled contours, per-ROI sums worked out by hand, combined mode,
// rescaled ROI datasets and frame times.
#include "display/roifile.h"
#include "display/roimap.h"
#include "displaytestutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

using namespace scint;
using namespace scint::test;

namespace {

// The outline of a rectangle, one point per border pixel, clockwise from the top-left.
std::vector<QPoint> Rect(int x1, int y1, int x2, int y2) {
    std::vector<QPoint> p;
    for (int x = x1; x < x2; ++x) p.emplace_back(x, y1);
    for (int y = y1; y < y2; ++y) p.emplace_back(x2, y);
    for (int x = x2; x > x1; --x) p.emplace_back(x, y2);
    for (int y = y2; y > y1; --y) p.emplace_back(x1, y);
    return p;
}

ROIMap::Geometry Geo(int w, int h, int frames = 2) {
    ROIMap::Geometry g;
    g.width = w;
    g.height = h;
    g.nframes = frames;
    g.phaseframes = {frames, 0, 0};
    g.phasedur = {10, 0, 0};
    return g;
}

std::vector<int16_t> Ramp(int w, int h) {
    std::vector<int16_t> f(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[y * w + x] = static_cast<int16_t>(x + 100 * y);
    return f;
}

}  // namespace

TEST(ROIMaps, SeparateROIsAndTheirSums) {
    ROIMap map(Geo(64, 64), 0);
    EXPECT_EQ(map.AddROI(Rect(10, 10, 20, 15), 64, "kidney", 0, 0), 66);
    EXPECT_EQ(map.AddROI(Rect(15, 12, 25, 13), 64, "overlap", 0, 0), 22);
    EXPECT_EQ(map.roicount, 2);
    EXPECT_EQ(map.Label(16, 12), 3);  // in both
    EXPECT_EQ(map.Label(12, 12), 1);
    EXPECT_EQ(map.Label(22, 13), 2);
    EXPECT_EQ(map.Label(9, 12), 0);
    EXPECT_EQ(map.names[0], QStringLiteral("kidney"));

    std::vector<int16_t> frame = Ramp(64, 64);
    map.GetROICount(frame.data());
    // Sum over columns 10..20 and rows 10..15 of x + 100 y: 6 * 165 + 11 * 100 * 75.
    EXPECT_FLOAT_EQ(map.Curve(0)[0], 83490.0f);
    // Columns 15..25, rows 12..13: 2 * 220 + 11 * 100 * 25.
    EXPECT_FLOAT_EQ(map.Curve(1)[0], 27940.0f);
    // 16-bit pixels are unsigned counts: 32000 more in every pixel takes most of them past
    // 32767, and every one adds 32000 to the sums.
    for (auto& v : frame) v = static_cast<int16_t>(static_cast<uint16_t>(v + 32000));
    map.GetROICount(frame.data());
    EXPECT_FLOAT_EQ(map.Curve(0)[1], 83490.0f + 66 * 32000.0f);
    // The frame index wraps: a third call writes frame 0 again.
    for (auto& v : frame) v = 1;
    map.GetROICount(frame.data());
    EXPECT_FLOAT_EQ(map.Curve(0)[0], 66.0f);
    EXPECT_FLOAT_EQ(map.Curve(1)[1], 27940.0f + 22 * 32000.0f);
}

TEST(ROIMaps, CombinedModeIsTheUnion) {
    ROIMap map(Geo(64, 64, 1), 1);
    EXPECT_EQ(map.names[0], QStringLiteral("MultiROI1"));
    EXPECT_EQ(map.roicount, 1);
    EXPECT_EQ(map.AddROI(Rect(10, 10, 20, 15), 64, "a", 0, 0), 66);
    EXPECT_EQ(map.AddROI(Rect(15, 12, 25, 13), 64, "b", 0, 0), 22);  // only this ROI's pixels
    EXPECT_EQ(map.roicount, 1);
    EXPECT_EQ(map.Label(16, 12), 1);
    std::vector<int16_t> frame = Ramp(64, 64);
    map.GetROICount(frame.data());
    // 83490 + 27940 minus the overlap (columns 15..20, rows 12..13: 2 * 105 + 6 * 100 * 25).
    EXPECT_FLOAT_EQ(map.Curve(0)[0], 96220.0f);
}

TEST(ROIMaps, ByteFramesAndZoom) {
    ROIMap::Geometry g = Geo(128, 256);
    g.bytesperpixel = 1;
    ROIMap map(g, 0);
    EXPECT_EQ(map.displayzoom, 1);
    EXPECT_EQ(ROIMap(Geo(128, 128), 0).displayzoom, 2);
    map.AddROI(Rect(0, 0, 2, 2), 128, "c", 0, 0);
    std::vector<uint8_t> frame(128 * 256, 200);  // unsigned bytes, not -56
    map.GetROICount(frame.data());
    EXPECT_FLOAT_EQ(map.Curve(0)[0], 9 * 200.0f);
}

TEST(ROIMaps, FrameTimes) {
    ROIMap::Geometry g = Geo(8, 8, 5);
    g.nphases = 2;
    g.phaseframes = {3, 2, 0};
    g.phasedur = {10, 30, 0};
    ROIMap map(g, 0);
    EXPECT_EQ(map.frametimes, (std::vector<float>{0, 10, 20, 30, 60}));
}

TEST(ROIMaps, RescaledDatasetFile) {
    // An ROI dataset drawn on a 256 matrix, laid out by hand.
    const std::vector<QPoint> pts = {{20, 20}, {22, 20}, {23, 20}, {24, 20}, {24, 24}, {20, 24}, {11, 12}, {12, 12}};
    DatasetSpec spec;
    spec.type = 10;
    spec.name = "heart";
    spec.width = 256;
    spec.height = 256;
    QByteArray data;
    for (const QPoint& p : pts) {
        QByteArray b(4, '\0');
        Put16(b, 0, p.x());
        Put16(b, 2, p.y());
        data += b;
    }
    QByteArray bytes = DatasetBytes(spec, data);
    Put16(bytes, 448, static_cast<int>(pts.size()));
    QTemporaryDir dir;
    const QString path = dir.filePath("heart.roi");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    NMdataset_entry h;
    std::vector<QPoint> read;
    QString error;
    ASSERT_TRUE(ReadRoiDataset(path, &h, &read, &error)) << error.toStdString();
    EXPECT_EQ(read, pts);
    // Halved and rounded at .5 (11 -> 6, 12 -> 6, 23 -> 12); equal neighbours collapse.
    EXPECT_EQ(RescaleContour(pts, 256, 128),
              (std::vector<QPoint>{{10, 10}, {11, 10}, {12, 10}, {12, 12}, {10, 12}, {6, 6}}));
    EXPECT_EQ(RescaleContour({{3, 4}}, 64, 128), (std::vector<QPoint>{{6, 8}}));
    // Made smaller, the last column (and, with the heights, the last row) stays inside;
    // a point outside the first matrix stays outside.
    EXPECT_EQ(RescaleContour({{254, 255}, {0, 254}, {256, 256}}, 256, 64, 256, 64),
              (std::vector<QPoint>{{63, 63}, {0, 63}, {64, 64}}));
    EXPECT_EQ(RescaleContour({{255, 255}}, 256, 64), (std::vector<QPoint>{{63, 64}}));

    ROIMap map(Geo(128, 128), 0);
    EXPECT_GT(map.CreateBitmap(path, 0, 0), 0);
    EXPECT_EQ(map.names[0], QStringLiteral("heart"));

    // A file that announces more points than it holds adds nothing.
    Put16(bytes, 448, 500);
    QFile g(path);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
    g.write(bytes);
    g.close();
    EXPECT_EQ(map.CreateBitmap(path, 0, 0), -1);
    EXPECT_EQ(map.CreateBitmap(dir.filePath("none"), 0, 0), -1);
    EXPECT_EQ(map.roicount, 1);
}

// A ROI stored on a smaller matrix than the map's has its points spread apart by the
// rescaling; joined again before the fill it keeps its inside: boxes and diamonds enlarged 2
// and 4 times hold the pixels of the enlarged figure (counted here in closed form) and sum
// their values. A ROI of a larger matrix shrinks onto the pixels it covers.
TEST(ROIMaps, ROIsOfOtherMatricesAreJoinedBeforeTheFill) {
    // The chain of pixels with |x - cx| + |y - cy| = r, each the neighbour of the next.
    auto diamond = [](int cx, int cy, int r) {
        std::vector<QPoint> p;
        for (int i = 0; i < r; ++i) p.emplace_back(cx + i, cy - r + i);
        for (int i = 0; i < r; ++i) p.emplace_back(cx + r - i, cy + i);
        for (int i = 0; i < r; ++i) p.emplace_back(cx - i, cy + r - i);
        for (int i = 0; i < r; ++i) p.emplace_back(cx - r + i, cy - i);
        return p;
    };
    auto inBox = [](int x0, int y0, int x1, int y1) {
        return [=](int x, int y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
    };
    auto inDiamond = [](int cx, int cy, int r) { return [=](int x, int y) { return std::abs(x - cx) + std::abs(y - cy) <= r; }; };
    struct Case {
        const char* what;
        std::vector<QPoint> points;
        int roiwidth, mapwidth, pixels;
        std::function<bool(int, int)> inside;
    };
    const Case cases[] = {
        {"box of 64 on 128", Rect(5, 5, 14, 14), 64, 128, 19 * 19, inBox(10, 10, 28, 28)},
        {"box of 32 on 128", Rect(3, 4, 9, 12), 32, 128, 25 * 33, inBox(12, 16, 36, 48)},
        {"diamond of 64 on 128", diamond(20, 20, 6), 64, 128, 2 * 12 * 12 + 2 * 12 + 1, inDiamond(40, 40, 12)},
        {"diamond of 32 on 128", diamond(10, 12, 5), 32, 128, 2 * 20 * 20 + 2 * 20 + 1, inDiamond(40, 48, 20)},
        {"box of 128 on 128", Rect(10, 10, 28, 28), 128, 128, 19 * 19, inBox(10, 10, 28, 28)},
        {"box of 256 on 64", Rect(40, 48, 88, 96), 256, 64, 13 * 13, inBox(10, 12, 22, 24)},
        {"box to the last pixel of 256 on 64", Rect(200, 0, 255, 255), 256, 64, 14 * 64, inBox(50, 0, 63, 63)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ROIMap map(Geo(c.mapwidth, c.mapwidth, 1), 0);
        EXPECT_EQ(map.AddROI(c.points, c.roiwidth, "roi", 0, 0, c.roiwidth), c.pixels);
        const std::vector<int16_t> frame = Ramp(c.mapwidth, c.mapwidth);
        double sum = 0;
        int pixels = 0;
        for (int y = 0; y < c.mapwidth; ++y)
            for (int x = 0; x < c.mapwidth; ++x) {
                EXPECT_EQ(map.Label(x, y), c.inside(x, y) ? 1 : 0) << x << "," << y;
                if (c.inside(x, y)) {
                    sum += frame[static_cast<size_t>(y) * c.mapwidth + x];
                    ++pixels;
                }
            }
        ASSERT_EQ(pixels, c.pixels);
        map.GetROICount(frame.data());
        EXPECT_FLOAT_EQ(map.Curve(0)[0], static_cast<float>(sum));
    }
}

TEST(ROIMaps, ContoursOutsideTheMatrixStayInside) {
    ROIMap map(Geo(16, 16), 0);
    EXPECT_EQ(map.AddROI(Rect(-5, -5, 30, 30), 16, "big", 0, 0), 256);  // encloses the whole matrix
    EXPECT_EQ(map.AddROI(Rect(-5, 4, 8, 8), 16, "edge", 0, 0), 9 * 5);
    for (int i = 0; i < 15; ++i) map.AddROI(Rect(1, 1, 3, 3), 16, "x", 0, 0);
    EXPECT_EQ(map.AddROI(Rect(1, 1, 3, 3), 16, "17th", 0, 0), -1);
    EXPECT_EQ(map.roicount, 16);
}
