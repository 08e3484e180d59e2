// The region rule against scipy's binary_fill_holes (data/make_roiregion.py), the counts of a
// region, and level tracing.
#include "display/shape.h"
#include "quantitation/roiregion.h"
#include "store/datasetfile.h"
#include "quantitation/curvecreation.h"
#include "quantitation/roiview.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

using namespace scint;

namespace {

struct RegionCase {
    QString name;
    int width = 0, height = 0;
    std::vector<QPoint> points;
    bool refused = false;
    QStringList rows;
};

std::vector<RegionCase> LoadCases() {
    QFile f(QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/roiregion_cases.txt"));
    std::vector<RegionCase> cases;
    if (!f.open(QIODevice::ReadOnly)) return cases;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1String("case "))) {
            const QStringList p = line.split(QLatin1Char(' '));
            cases.push_back({p[1], p[2].toInt(), p[3].toInt(), {}, false, {}});
        } else if (line.startsWith(QLatin1String("points "))) {
            for (const QString& xy : line.mid(7).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QStringList v = xy.split(QLatin1Char(','));
                cases.back().points.emplace_back(v[0].toInt(), v[1].toInt());
            }
        } else if (line == QLatin1String("refused")) {
            cases.back().refused = true;
        } else if (!line.isEmpty()) {
            cases.back().rows << line;
        }
    }
    return cases;
}

// The closed outline a dialog builds from vertices.
std::vector<QPoint> Closed(const std::vector<QPoint>& v) {
    Shape s(100000);
    AppendClosedOutline(&s, v);
    return ShapePoints(s);
}

}  // namespace

TEST(RoiRegion, AgreesWithBinaryFillHoles) {
    const std::vector<RegionCase> cases = LoadCases();
    ASSERT_GE(cases.size(), 8u);
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const RoiRegion r = FindRoiRegion(c.points, c.width, c.height);
        if (c.refused) {
            EXPECT_EQ(r.status, -1);
            EXPECT_TRUE(r.pixels.empty());
            continue;
        }
        ASSERT_EQ(c.rows.size(), c.height);
        QStringList got;
        for (int y = 0; y < c.height; ++y) got << QString(c.width, QLatin1Char('0'));
        for (int i : r.pixels) got[i / c.width][i % c.width] = QLatin1Char('1');
        EXPECT_EQ(got, c.rows);
        EXPECT_EQ(r.status, static_cast<int>(r.pixels.size()));
        // Row by row, left to right.
        EXPECT_TRUE(std::is_sorted(r.pixels.begin(), r.pixels.end()));
    }
}

TEST(RoiRegion, EmptyOutlineAndLargeBoxes) {
    EXPECT_EQ(FindRoiRegion({}, 64, 64).status, 0);
    // A thin diagonal outline across a 512 x 512 matrix leaves far more outside pixels than a
    // fixed fill stack would hold; only the diagonal itself is inside.
    std::vector<QPoint> diag;
    for (int i = 0; i < 512; ++i) diag.emplace_back(i, i);
    EXPECT_EQ(FindRoiRegion(diag, 512, 512).status, 512);
    // A box outline of the whole matrix holds every pixel.
    EXPECT_EQ(FindRoiRegion(Closed({{0, 0}, {511, 0}, {511, 511}, {0, 511}}), 512, 512).status, 512 * 512);
}

TEST(RoiRegion, SumsCountSixteenBitPixelsUnsigned) {
    const int w = 8, h = 8;
    std::vector<int16_t> frame(w * h, 0);
    frame[3 * w + 3] = static_cast<int16_t>(40000);  // 40000 as a count
    frame[3 * w + 4] = 10;
    frame[4 * w + 3] = 20;
    frame[4 * w + 4] = 30;
    const RoiRegion r = FindRoiRegion(Closed({{2, 2}, {5, 2}, {5, 5}, {2, 5}}), w, h);
    ASSERT_EQ(r.status, 16);
    const RoiSums s = SumRoiPixels(r, {frame.data(), w, h, 2});
    EXPECT_EQ(s.pixels, 16);
    EXPECT_EQ(s.counts, 40060);
    EXPECT_EQ(s.maximum, 40000u);
    // Sample SD of {40000, 10, 20, 30, 0 x 12}.
    double mean = 40060.0 / 16, sq = 0;
    for (double v : {40000.0, 10.0, 20.0, 30.0}) sq += (v - mean) * (v - mean);
    sq += 12 * mean * mean;
    EXPECT_NEAR(s.sd, std::sqrt(sq / 15), 1e-9);

    std::vector<uint8_t> bytes(w * h, 200);
    const RoiSums b = SumRoiPixels(r, {bytes.data(), w, h, 1});
    EXPECT_EQ(b.counts, 16 * 200);
    EXPECT_EQ(b.sd, 0.0);
}

TEST(RoiRegion, LevelTraceFollowsTheBlobBorder) {
    // A 6 x 5 blob of 100 at (10..15, 8..12) on 20, with a drawn box well around it.
    const int w = 32, h = 24;
    std::vector<int16_t> frame(w * h, 20);
    for (int y = 8; y <= 12; ++y)
        for (int x = 10; x <= 15; ++x) frame[y * w + x] = 100;
    const std::vector<QPoint> drawn = Closed({{5, 4}, {22, 4}, {22, 18}, {5, 18}});
    const FrameView fv{frame.data(), w, h, 2};
    const std::vector<QPoint> traced = TraceLevelRegion(fv, drawn, 50, 100, 5 * h);
    ASSERT_FALSE(traced.empty());
    // Every traced point is a blob pixel on its border, the start (left edge of the centre
    // row's run) comes last.
    for (const QPoint& p : traced) {
        EXPECT_TRUE(p.x() >= 10 && p.x() <= 15 && p.y() >= 8 && p.y() <= 12) << p.x() << "," << p.y();
        EXPECT_TRUE(p.x() == 10 || p.x() == 15 || p.y() == 8 || p.y() == 12) << p.x() << "," << p.y();
    }
    EXPECT_EQ(traced.front(), QPoint(11, 8));
    EXPECT_EQ(traced.back(), QPoint(10, 11));
    // The start's column above the start is passed over until the first point: the closing
    // line from (10, 11) to (11, 8) leaves the corner pixels (10, 8) and (10, 9) outside.
    const RoiRegion r = FindRoiRegion(Closed(traced), w, h);
    EXPECT_EQ(r.status, 28);

    // Nothing above the cut-off: no start, the drawn outline stays.
    EXPECT_TRUE(TraceLevelRegion(fv, drawn, 100, 100, 5 * h).empty());
    // Too few points allowed: the trace gives up.
    EXPECT_TRUE(TraceLevelRegion(fv, drawn, 50, 100, 4).empty());
}

// 16-bit pixels are counts: a blob above 32767 is traced as one of 100 is, the cut-off in
// counts of the same unsigned values.
TEST(RoiRegion, LevelTraceReadsSixteenBitPixelsAsCounts) {
    const int w = 32, h = 24;
    auto blob = [&](int inside, int outside) {
        std::vector<int16_t> f(w * h, static_cast<int16_t>(static_cast<uint16_t>(outside)));
        for (int y = 8; y <= 12; ++y)
            for (int x = 10; x <= 15; ++x) f[y * w + x] = static_cast<int16_t>(static_cast<uint16_t>(inside));
        return f;
    };
    const std::vector<QPoint> drawn = Closed({{5, 4}, {22, 4}, {22, 18}, {5, 18}});
    const std::vector<int16_t> plain = blob(100, 20);
    const std::vector<QPoint> reference = TraceLevelRegion({plain.data(), w, h, 2}, drawn, 50, 100, 5 * h);
    ASSERT_EQ(FindRoiRegion(Closed(reference), w, h).status, 28);
    struct Case {
        int inside, outside, cutoff;
    } cases[] = {{40000, 20, 50}, {65535, 1000, 50}, {50000, 30000, 80}, {33000, 32000, 99}};
    for (const Case& c : cases) {
        const std::vector<int16_t> f = blob(c.inside, c.outside);
        EXPECT_EQ(TraceLevelRegion({f.data(), w, h, 2}, drawn, c.cutoff, c.inside, 5 * h), reference)
            << c.inside << " on " << c.outside;
    }
}

TEST(RoiRegion, LevelTraceEndsOnTheMatrixBorder) {
    // A blob touching the top-left corner and an isolated pixel on the left border: the walk
    // leaves the matrix (those positions are outside) and still ends.
    const int w = 16, h = 16;
    std::vector<int16_t> frame(w * h, 0);
    for (int y = 0; y <= 3; ++y)
        for (int x = 0; x <= 4; ++x) frame[y * w + x] = 50;
    const FrameView fv{frame.data(), w, h, 2};
    const std::vector<QPoint> traced = TraceLevelRegion(fv, Closed({{0, 0}, {8, 0}, {8, 6}, {0, 6}}), 10, 50, 5 * h);
    for (const QPoint& p : traced) EXPECT_TRUE(p.x() >= 0 && p.y() >= 0 && p.x() < w && p.y() < h);

    std::vector<int16_t> lone(w * h, 0);
    lone[5 * w + 1] = 50;
    lone[5 * w + 2] = 50;
    lone[6 * w + 1] = 50;
    // Terminates whatever it finds.
    (void)TraceLevelRegion({lone.data(), w, h, 2}, Closed({{0, 0}, {6, 0}, {6, 9}, {0, 9}}), 10, 50, 5 * h);
    SUCCEED();
}

TEST(RoiColorBar, DraggedPercentagesGiveLevelsByImageKind) {
    struct Case {
        const char* what;
        int kind, maximum, upperpercent, lowerpercent;
        int upper, lower, upperpercentAfter;
    } cases[] = {
        {"static", 0, 1000, 80, 10, 800, 100, 80},
        {"static, upper at or below lower", 0, 1000, 5, 10, 101, 100, 5},
        {"static, above the 16-bit range", 0, 40000, 90, 0, 32000, 0, 90},
        {"sub-window as static", 3, 200, 50, 0, 100, 0, 50},
        {"phased, no upper percentage", 1, 1000, 0, 0, 10, 0, 1},
        {"phased, upper raised above lower", 1, 1000, 20, 30, 301, 300, 30},
        {"phased, lower near the top", 1, 40000, 10, 90, 32000, 36000, 80},
        {"CT centre and width", 5, 1000, 50, 20, 2600, -600, 50},
        {"CT halves truncate toward zero", 5, 1000, -3, 101, -80, -40, -3},
        {"other kinds keep the image's upper level", 2, 1000, 50, 20, 777, 200, 50},
    };
    for (const Case& c : cases) {
        ColorBarDrag d;
        d.upperpercent = c.upperpercent;
        d.lowerpercent = c.lowerpercent;
        int upper = 0, lower = 0;
        d.Levels(c.maximum, c.kind, 777, &upper, &lower);
        EXPECT_EQ(upper, c.upper) << c.what;
        EXPECT_EQ(lower, c.lower) << c.what;
        EXPECT_EQ(d.upperpercent, c.upperpercentAfter) << c.what;
    }
    // A press above half the bar's height drags the upper percentage, one percent per pixel up.
    ColorBarDrag d;
    d.Press(100, 256);
    d.Move(90);
    EXPECT_EQ(d.upperpercent, 110);
    d.Press(200, 256);
    d.Move(215);
    EXPECT_EQ(d.lowerpercent, -15);
}

// Curves from ROIs read 16-bit pixels as unsigned counts, and as signed values in a dataset
// whose minimum is below 0 (a subtraction result).
TEST(RegionCurves, SignedValuesOnlyInDatasetsThatHoldThem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sub.img"));
    const int w = 8, h = 4;
    QByteArray bytes(DATAOFFSET, '\0');
    int64_t signedsum = 0, unsignedsum = 0;
    for (int i = 0; i < w * h; ++i) {
        const int16_t v = int16_t(i % 3 == 0 ? -7 * i - 1 : 30 + i);
        bytes.append(reinterpret_cast<const char*>(&v), 2);
        signedsum += v;
        unsignedsum += uint16_t(v);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    for (const bool negative : {true, false}) {
        FrameSource src;
        src.path = path;
        src.width = w;
        src.height = h;
        src.nframes = 1;
        src.signedcounts = negative;
        std::vector<std::vector<float>> sums;
        QString error;
        ASSERT_TRUE(SumRegionCurves(src, {RegionRuns{PixelRun{0, w * h}}}, &sums, nullptr, nullptr, &error));
        EXPECT_EQ(sums[0][0], float(negative ? signedsum : unsignedsum)) << negative;
    }
}
