// Plot axes: expected pixels are worked out by hand from the mapping
// p = left + trunc((v - min) x (len - 1) / (max - min) + 0.5) in single precision, not taken
// from the code under test.
#include "quantitation/cartesian.h"

#include "platform/egacolors.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace scint;

namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kLime = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kBlack = 0xFF000000;

// The curve panel's axes: plot rectangle left 72, right 328, bottom 212, top 20.
CartesianAxisType PanelX() { return {72, 213, 256, 4, 0.0f, 100.0f, "%.0f", "time (s)", 0, kRed}; }
CartesianAxisType PanelY() { return {71, 212, 192, 4, 0.0f, 50.0f, "%.0f", "cps", 1, kLime}; }

struct Painted {
    QImage image{400, 300, QImage::Format_ARGB32};
    Painted() { image.fill(QColor::fromRgba(kBlack)); }
    uint32_t At(int x, int y) const { return image.pixel(x, y); }
};

struct MapCase {
    const char* what;
    CartesianAxisType x, y;
    float vx, vy;
    int px, py;
    bool inside;
};

}  // namespace

TEST(Cartesian, MapsValuesToPixels) {
    // The colour-map editor's red plot: 257-pixel axes over 0..256, so one unit is one pixel.
    const CartesianAxisType edX{40, 286, 257, 4, 0.0f, 256.0f, "%.0f", "color index", 0, kRed};
    const CartesianAxisType edY{39, 285, 257, 4, 0.0f, 256.0f, "%.0f", "Red", 1, kRed};
    // A reversed axis: 101 pixels from -10 down to -20.
    const CartesianAxisType revX{10, 0, 101, 2, -10.0f, -20.0f, "%g", "", 0, kRed};
    const CartesianAxisType revY{10, 150, 101, 2, -10.0f, -20.0f, "%g", "", 1, kRed};

    const MapCase cases[] = {
        {"panel origin", PanelX(), PanelY(), 0.0f, 0.0f, 72, 212, true},
        {"panel far corner", PanelX(), PanelY(), 100.0f, 50.0f, 327, 21, true},
        {"panel 20,10", PanelX(), PanelY(), 20.0f, 10.0f, 123, 174, true},
        {"panel 37.3,12.7", PanelX(), PanelY(), 37.3f, 12.7f, 167, 163, true},
        // Truncation toward zero: -0.764 + 0.5 gives 0, so a value just below the minimum
        // still sits on the axis.
        {"panel y just below minimum", PanelX(), PanelY(), 50.0f, -0.2f, 200, 212, true},
        {"panel y just above maximum", PanelX(), PanelY(), 50.0f, 50.2f, 200, 20, true},
        {"panel x below minimum", PanelX(), PanelY(), -1.0f, 25.0f, 70, 116, false},
        {"panel x beyond maximum", PanelX(), PanelY(), 101.0f, 25.0f, 330, 116, false},
        {"editor index 100 value 200", edX, edY, 100.0f, 200.0f, 140, 85, true},
        {"editor index 255 value 255", edX, edY, 255.0f, 255.0f, 295, 30, true},
        {"reversed axis middle", revX, revY, -15.0f, -12.34f, 60, 127, true},
        // -49.5 truncates toward zero to -49.
        {"reversed axis outside", revX, revY, -5.0f, -20.0f, -39, 50, false},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.what);
        Cartesian plot(0, 0);
        Painted out;
        QPainter painter(&out.image);
        plot.Axis(&painter, &painter, &c.x, &c.y);
        QPoint p;
        ASSERT_TRUE(plot.MapPoint(c.vx, c.vy, &p));
        EXPECT_EQ(p, QPoint(c.px, c.py));
        EXPECT_EQ(plot.Inside(p), c.inside);
    }

    // The plot rectangle follows the axis records and the origin.
    Cartesian moved(5, 7);
    const CartesianAxisType x = PanelX(), y = PanelY();
    Painted out;
    QPainter painter(&out.image);
    moved.Axis(&painter, &painter, &x, &y);
    EXPECT_EQ(moved.Left(), 77);
    EXPECT_EQ(moved.Right(), 333);
    EXPECT_EQ(moved.Bottom(), 219);
    EXPECT_EQ(moved.Top(), 27);
}

TEST(Cartesian, TickPositionsAndLabels) {
    struct {
        int n, len;
        std::vector<int> pos;
    } const positions[] = {
        {4, 256, {0, 64, 128, 191, 255}},
        {4, 192, {0, 48, 96, 143, 191}},
        {4, 257, {0, 64, 128, 192, 256}},
        {3, 100, {0, 33, 66, 99}},
        {1, 1, {0, 0}},
    };
    for (const auto& c : positions) {
        SCOPED_TRACE(testing::Message() << c.n << " divisions on " << c.len << " pixels");
        for (int i = 0; i <= c.n; ++i) EXPECT_EQ(Cartesian::TickPosition(i, c.n, c.len), c.pos[i]) << i;
    }
    // Many divisions on a long axis must not overflow the integer position.
    EXPECT_EQ(Cartesian::TickPosition(60000, 60000, 100000), 99999);

    struct {
        const char* format;
        float min, max;
        int n;
        std::vector<QString> labels;
    } const labels[] = {
        {"%.0f", 0.0f, 256.0f, 4, {"0", "64", "128", "192", "256"}},
        {"%6.0f", 0.0f, 256.0f, 4, {"     0", "    64", "   128", "   192", "   256"}},
        {"%.2f", 0.0f, 1.0f, 3, {"0.00", "0.33", "0.67", "1.00"}},
        {"t=%.1f s", -1.0f, 1.0f, 2, {"t=-1.0 s", "t=0.0 s", "t=1.0 s"}},
        // Formats from an ini or a report file that are not one floating conversion fall
        // back to "%g": a string, an integer or a write conversion must never reach printf.
        {"%s", 0.0f, 1.0f, 3, {"0", "0.333333", "0.666667", "1"}},
        {"%n", 0.0f, 1.0f, 3, {"0", "0.333333", "0.666667", "1"}},
        {"%d", 0.0f, 1.0f, 3, {"0", "0.333333", "0.666667", "1"}},
        {"%f %f", 0.0f, 1.0f, 3, {"0", "0.333333", "0.666667", "1"}},
        {"", 0.0f, 1.0f, 3, {"0", "0.333333", "0.666667", "1"}},
    };
    for (const auto& c : labels) {
        SCOPED_TRACE(c.format);
        const CartesianAxisType axis{0, 0, 100, c.n, c.min, c.max, c.format, "", 0, kRed};
        for (int i = 0; i <= c.n; ++i) EXPECT_EQ(Cartesian::TickLabel(axis, i), c.labels[i]) << i;
    }
}

TEST(Cartesian, ColourNamesAndIndices) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(GetColorIndex(EGAColors[i]), i);
    EXPECT_EQ(GetColorIndex(0xFF123456), 0);
    EXPECT_EQ(GetColorIndex(0x00FF0000), 0);  // red, but not opaque

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath("scint.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[scint]\nred=9\n"
            "[Colors]\n"
            "black=0\n"
            "red=1\n"
            "lime=2\n"
            "blue=3\n"
            "ultraviolet=16\n"
            "infrared=-1\n"
            "scarlet=1\n"
            "navy=11\n"
            "darkblue=junk\n"  // not a number: counts as index 0
            "aVeryLongColourNameThatGoesOnAndOnBeyondFortyNineCharacters=14\n"
            "[other]\ngray=15\n");
    f.close();

    struct {
        uint32_t colour;
        QString name;
    } const names[] = {
        {EGAColors[1], "scarlet"},    // the later of two keys for index 1
        {EGAColors[2], "lime"},
        {EGAColors[3], "blue"},
        {EGAColors[0], "darkblue"},   // a non-number after "black" takes index 0
        {EGAColors[11], "navy"},
        {EGAColors[14], "aVeryLongColourNameThatGoesOnAndOnBeyondFortyNine"},
        {EGAColors[15], ""},          // named only in another section
        {EGAColors[9], ""},           // no key for maroon
        {0xFF123456, ""},             // not a standard colour
    };
    for (const auto& c : names) {
        EXPECT_EQ(GetColorName(c.colour, ini), c.name) << Qt::hex << c.colour;
    }
    EXPECT_EQ(GetColorName(EGAColors[14], ini).size(), 49);
    EXPECT_EQ(GetColorName(EGAColors[1], dir.filePath("missing.ini")), QString());
}

TEST(Cartesian, DegenerateAxesDrawWithoutNaNOrCrash) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Maximum equal to minimum: ticks and labels still drawn, every point at the axis start.
    CartesianAxisType flatX{72, 213, 256, 4, 5.0f, 5.0f, "%.1f", "x", 0, kRed};
    CartesianAxisType flatY = PanelY();
    Cartesian plot(0, 0);
    Painted out;
    {
        QPainter painter(&out.image);
        plot.Axis(&painter, &painter, &flatX, &flatY);
        for (int i = 0; i <= 4; ++i) EXPECT_EQ(Cartesian::TickLabel(flatX, i), "5.0");
        QPoint p;
        ASSERT_TRUE(plot.MapPoint(1.0e6f, 25.0f, &p));
        EXPECT_EQ(p, QPoint(72, 116));
        // Values that cannot be placed are refused, not turned into wild integers.
        EXPECT_FALSE(plot.MapPoint(1.0f, nan, &p));
        EXPECT_FALSE(plot.MapPoint(1.0f, inf, &p));
        EXPECT_FALSE(plot.MapPoint(1.0f, 3.0e38f, &p));
        const float xs[] = {0.0f, 1.0f, 2.0f, 3.0f};
        const float ys[] = {10.0f, nan, inf, 40.0f};
        plot.Curve(&painter, 0, kBlue, xs, ys, 4);
        plot.DrawPoints(&painter, kBlue, kBlue, xs, ys, 4, 3, 0);
    }
    EXPECT_EQ(out.At(72, 116), kBlack);  // the only drawable segment touches a NaN point
    EXPECT_EQ(out.At(72 + 64, 215), kRed) << "ticks of a flat axis are still drawn";

    // Zero length, zero and absurd division counts, a range too small for single precision.
    const CartesianAxisType odd[] = {
        {10, 100, 0, 4, 0.0f, 1.0f, "%g", "zero", 0, kRed},
        {10, 100, -20, 4, 0.0f, 1.0f, "%g", "negative", 1, kRed},
        {10, 100, 50, 0, 0.0f, 1.0f, "%g", "no divisions", 0, kRed},
        {10, 100, 50, 2147483647, 0.0f, 1.0f, "%g", "huge", 1, kRed},
        {10, 100, 50, 4, 0.0f, 1.0e-44f, "%g", "tiny range", 0, kRed},
        {10, 100, 50, 4, -3.0e38f, 3.0e38f, "%g", "huge range", 1, kRed},
    };
    for (const CartesianAxisType& a : odd) {
        SCOPED_TRACE(a.title.toStdString());
        Cartesian p(0, 0);
        Painted img;
        QPainter painter(&img.image);
        p.Axis(&painter, &painter, &a, &a);
        const float xs[] = {0.0f, 0.5f, 1.0f};
        p.Curve(&painter, 3, kBlue, xs, xs, 3);
        QPoint q;
        if (p.MapPoint(0.5f, 0.5f, &q)) {
            EXPECT_LT(std::abs(q.x()), 100000);
            EXPECT_LT(std::abs(q.y()), 100000);
        }
        for (int i = 0; i <= 4; ++i) {
            const QString label = Cartesian::TickLabel(a, i);
            EXPECT_FALSE(label.contains("inf") || label.contains("nan")) << label.toStdString();
        }
    }

    // Curves before any axis and odd slots: nothing drawn, nothing broken.
    Cartesian bare(0, 0);
    Painted img;
    QPainter painter(&img.image);
    const float xs[] = {0.0f, 1.0f};
    bare.Curve(&painter, 20, kBlue, xs, xs, 2);
    EXPECT_TRUE(bare.CurveSlot(15).show);
    EXPECT_EQ(bare.CurveSlot(15).n, 2);
    bare.Curve(&painter, 2, kLime, xs, nullptr, 2);
    EXPECT_FALSE(bare.CurveSlot(2).show);
    EXPECT_EQ(painter.pen().color().rgba(), kLime) << "the stroke changes even for an empty slot";
    EXPECT_FALSE(bare.MapPoint(0.0f, 0.0f, nullptr)) << "no axes yet";
    bare.Curve(&painter, -1, kBlue, xs, xs, -5);
    EXPECT_TRUE(bare.CurveSlot(0).show);
}

TEST(Cartesian, RendersAxesAndCurveOnImage) {
    const CartesianAxisType x = PanelX(), y = PanelY();
    Cartesian plot(0, 0);
    Painted out;
    // y = 10 except one point above the maximum: the two segments touching it are dropped
    // whole, the others are kept.
    const float xs[] = {0.0f, 20.0f, 40.0f, 60.0f, 80.0f, 100.0f};
    const float ys[] = {10.0f, 10.0f, 60.0f, 10.0f, 10.0f, 10.0f};
    const float one[] = {50.0f};
    {
        QPainter painter(&out.image);
        plot.Axis(&painter, &painter, &x, &y);
        plot.Curve(&painter, 0, kBlue, xs, ys, 6);
        plot.Curve(&painter, 1, kBlue, one, one, 1);  // a single point draws nothing
    }

    // The x axis line, row 213 from 72 to 328, and its ticks below it.
    for (int px = 72; px <= 328; ++px) ASSERT_EQ(out.At(px, 213), kRed) << px;
    for (int tick : {0, 64, 128, 191, 255})
        for (int row = 214; row <= 217; ++row) EXPECT_EQ(out.At(72 + tick, row), kRed) << tick;
    EXPECT_EQ(out.At(72 + 32, 215), kBlack);
    // The y axis line, column 71 from 212 up to 20, and its ticks to the left.
    for (int py = 20; py <= 212; ++py) ASSERT_EQ(out.At(71, py), kLime) << py;
    for (int tick : {0, 48, 96, 143, 191})
        for (int col = 68; col <= 70; ++col) EXPECT_EQ(out.At(col, 212 - tick), kLime) << tick;
    EXPECT_EQ(out.At(69, 212 - 24), kBlack);

    // Labels are drawn in the axis colour: below the x ticks and left of the y ticks.
    auto countIn = [&](QRect r, uint32_t colour) {
        int count = 0;
        for (int yy = r.top(); yy <= r.bottom(); ++yy)
            for (int xx = r.left(); xx <= r.right(); ++xx) count += out.At(xx, yy) == colour;
        return count;
    };
    EXPECT_GT(countIn(QRect(QPoint(120, 219), QPoint(150, 234)), kRed), 0) << "label \"25\"";
    EXPECT_GT(countIn(QRect(QPoint(30, 100), QPoint(65, 120)), kLime), 0) << "label \"25\"";

    // The kept segments: y = 10 is row 174; x 0 and 20 are columns 72 and 123, x 60 .. 100
    // are columns 225 .. 327.
    for (int px = 73; px < 123; ++px) EXPECT_EQ(out.At(px, 174), kBlue) << px;
    for (int px = 226; px < 327; ++px) EXPECT_EQ(out.At(px, 174), kBlue) << px;
    // Nothing between them: the segments to the point above the plot are not clipped.
    EXPECT_EQ(countIn(QRect(QPoint(124, 20), QPoint(224, 212)), kBlue), 0);
    // Nothing outside the plot rectangle from the curves.
    EXPECT_EQ(countIn(QRect(QPoint(0, 0), QPoint(399, 19)), kBlue), 0);

    // Points: circles around the points inside the plot only.
    Painted dots;
    {
        QPainter painter(&dots.image);
        plot.Axis(&painter, &painter, &x, &y);
        const float px[] = {20.0f, 40.0f};
        const float py[] = {10.0f, 60.0f};
        plot.DrawPoints(&painter, kBlue, kLime, px, py, 2, 4, 0);
    }
    EXPECT_EQ(dots.At(123 + 4, 174), kBlue);
    EXPECT_EQ(dots.At(123, 174), kBlack) << "an outline, not filled";
    int above = 0;
    for (int yy = 0; yy < 20; ++yy)
        for (int xx = 0; xx < 400; ++xx) above += dots.At(xx, yy) == kBlue;
    EXPECT_EQ(above, 0);

    // Negative divisions: the line and title only.
    CartesianAxisType bare = PanelX();
    bare.divisions = -1;
    Painted noTicks;
    {
        QPainter painter(&noTicks.image);
        Cartesian p(0, 0);
        p.Axis(&painter, &painter, &bare, &y);
    }
    EXPECT_EQ(noTicks.At(72 + 64, 213), kRed);
    EXPECT_EQ(noTicks.At(72 + 64, 216), kBlack);
    int labelPixels = 0;
    for (int yy = 219; yy <= 233; ++yy)
        for (int xx = 60; xx <= 340; ++xx) labelPixels += noTicks.At(xx, yy) == kRed;
    EXPECT_EQ(labelPixels, 0);
}
