// ROI contours: line, box and ellipse points, drawing into a bitmap and taking it away again,
// the report sub-record, and the polar contours.
#include "display/shape.h"
#include "platform/binio.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace scint;

namespace {

using Pts = std::vector<std::pair<int, int>>;

Pts Points(const Shape& s) {
    Pts out;
    for (int i = 0; i < s.GetNbrElements(); ++i) {
        int x = 0, y = 0;
        s.GetElement(i, x, y);
        out.emplace_back(x, y);
    }
    return out;
}

QImage Canvas(int w, int h) {
    QImage b(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, qRgba(x * 7 % 256, y * 11 % 256, (x + y) % 256, 255));
    return b;
}

}  // namespace

TEST(ShapeLines, LineAndBoxPoints) {
    struct Case {
        int x1, y1, x2, y2;
        Pts expected;
    };
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}}},
        {5, 5, 5, 5, {}},
        {2, 0, -1, 0, {{2, 0}, {1, 0}, {0, 0}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}}},
        {0, 0, -2, -2, {{0, 0}, {-1, -1}}},
    };
    for (const Case& c : cases) {
        Shape s(16);
        s.LineFill(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(Points(s), c.expected) << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
    }
    Shape box(16);
    box.BoxFill(0, 0, 2, 1);
    EXPECT_EQ(Points(box), (Pts{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}));
    // A contour never takes more points than its capacity.
    Shape small(4);
    small.BoxFill(0, 0, 10, 10);
    EXPECT_EQ(small.GetNbrElements(), 4);
}

TEST(ShapeEllipse, SymmetricPointOrder) {
    QImage b = Canvas(64, 64);
    Shape one(64);
    one.EllipseFill(&b, 30, 20, 1, 1);
    EXPECT_EQ(Points(one), (Pts{{30, 21}, {30, 19}, {31, 20}, {29, 20}}));
    EXPECT_TRUE(one.Drawn());

    Shape ten(256);
    ten.EllipseFill(&b, 30, 30, 10, 10);
    ASSERT_EQ(ten.GetNbrElements(), 48);
    const Pts all = Points(ten);
    const Pts head(all.begin(), all.begin() + 6);
    EXPECT_EQ(head, (Pts{{30, 40}, {30, 20}, {31, 39}, {31, 21}, {29, 39}, {29, 21}}));
    // The outline is symmetric about both axes and never leaves the bounding circle.
    for (const auto& [x, y] : all) {
        EXPECT_LE(std::hypot(x - 30, y - 30), 10.0) << x << "," << y;
        EXPECT_NE(std::find(all.begin(), all.end(), std::make_pair(60 - x, y)), all.end());
        EXPECT_NE(std::find(all.begin(), all.end(), std::make_pair(x, 60 - y)), all.end());
    }

    // No semi-axis: empty and not drawn.
    ten.EllipseFill(&b, 30, 30, 0, 5);
    EXPECT_EQ(ten.GetNbrElements(), 0);
    EXPECT_FALSE(ten.Drawn());

    // A very flat ellipse ends (its vertical step rounds to nothing) and stays in bounds.
    Shape flat(4096);
    flat.EllipseFill(&b, 32, 32, 129, 1);
    EXPECT_GT(flat.GetNbrElements(), 0);
    EXPECT_LT(flat.GetNbrElements(), 4096);
}

TEST(ShapeBitmap, ShowAndHideRestorePixels) {
    const QImage original = Canvas(16, 16);
    QImage b = original;
    Shape s(64);
    s.Color(0xFFFF0000);
    // A contour that passes pixel (2, 2) twice.
    for (auto [x, y] : Pts{{1, 1}, {2, 2}, {3, 3}, {2, 2}, {1, 3}}) s.PointFill(x, y);
    s.Show(&b);
    EXPECT_EQ(b.pixel(2, 2), 0xFFFF0000u);
    s.Show(&b);  // already drawn: nothing saved again
    s.Hide(&b);
    EXPECT_EQ(b, original);
    s.Hide(&b);  // not drawn: nothing
    EXPECT_EQ(b, original);

    // Drawing fills save what they cover; moving a drawn contour restores and repaints.
    Shape line(32);
    line.Color(0xFF00FF00);
    line.LineFill(&b, 0, 5, 8, 5);
    EXPECT_EQ(b.pixel(4, 5), 0xFF00FF00u);
    line.Move(&b, 0, 3);
    EXPECT_EQ(b.pixel(4, 5), original.pixel(4, 5));
    EXPECT_EQ(b.pixel(4, 8), 0xFF00FF00u);
    line.Erase(&b);  // last point (7, 8) is given its pixel back
    EXPECT_EQ(b.pixel(7, 8), original.pixel(7, 8));
    line.Hide(&b);
    EXPECT_EQ(b, original);

    // Points outside the bitmap are kept but never touch memory.
    Shape out(8);
    out.PointFill(-5, 3);
    out.PointFill(100, 100);
    out.Show(&b);
    out.Hide(&b);
    EXPECT_EQ(b, original);
}

TEST(ShapeLimits, EmptyAndFilled) {
    Shape s(8);
    int a = 7, b = 7, c = 7, d = 7;
    s.GetLimits(a, b, c, d);
    EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{1024, 1024, 0, 0}));
    s.GetXLimits(3, a, b);
    EXPECT_EQ(a, 16384);
    EXPECT_EQ(b, -1);
    int x = 9, y = 9;
    s.GetLast(x, y);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(s.GetElement(0, x, y), -1);
    ByteWriter w;
    s.Save(w);
    EXPECT_EQ(w.data().size(), 8);

    Shape box(16);
    box.BoxFill(2, 3, 6, 5);
    box.GetLimits(a, b, c, d);
    EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{2, 3, 6, 5}));
    box.GetXLimits(4, a, b);  // only the sides lie on row 4
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 6);
    EXPECT_EQ(box.GetElement(box.GetNbrElements(), x, y), -1);
}

TEST(ShapeLimits, AFullShapeStopsWalkingALine) {
    // A damaged contour can join points two billion pixels apart: once the shape holds all it
    // may, the rest of each line is not walked (it took seconds per line on the UI thread, so
    // walking them all would hold this test for hours, past the run's time limit).
    Shape s(100);
    for (int i = 0; i < 20; ++i) s.LineFill(-1000000000, i, 1000000000, i + 1000000);
    EXPECT_EQ(s.GetNbrElements(), 100);
    int x = 0, y = 0;
    s.GetLast(x, y);
    EXPECT_EQ(y, 0);  // the first line's points
}

TEST(ShapeRecord, SaveWritesTagColourAndPoints) {
    Shape s(3);
    s.Color(0x80112233);
    s.PointFill(1, -2);
    s.PointFill(300, 4);
    ByteWriter w;
    s.Save(w);
    const QByteArray expected = QByteArray::fromHex("bffe" "33221180" "0200" "0100feff" "2c010400");
    EXPECT_EQ(w.data().toHex(), expected.toHex());
}

TEST(PolarShapes, PlacementFillAndManipulation) {
    PolarShape s(8);
    s.centerx = 50;
    s.centery = 50;
    const float pi = 3.14159265f;
    for (float a : {0.0f, pi / 2, pi, 3 * pi / 2}) s.AddPolarElement({10.0f, a});
    EXPECT_EQ(Points(s), (Pts{{60, 50}, {50, 40}, {40, 50}, {50, 60}}));
    s.Fill();
    EXPECT_EQ(s.centerx, 50);
    EXPECT_EQ(s.centery, 50);
    EXPECT_NEAR(s.GetPolarElement(1).angle, -pi / 2, 1e-6);
    QImage b = Canvas(100, 100);
    const QImage original = b;
    s.Rotate(&b, 0.0f);
    EXPECT_EQ(Points(s), (Pts{{60, 50}, {50, 40}, {40, 50}, {50, 60}}));
    s.MirrorX(&b);
    s.MirrorX(&b);
    s.Expand(&b, 1.0f);
    EXPECT_EQ(Points(s), (Pts{{60, 50}, {50, 40}, {40, 50}, {50, 60}}));
    s.HExpand(&b, 2.0f);
    EXPECT_EQ(Points(s), (Pts{{70, 50}, {50, 40}, {30, 50}, {50, 60}}));
    s.Hide(&b);
    EXPECT_EQ(b, original);
    EXPECT_EQ(s.GetPolarElement(8).radius, -1.0f);

    PolarSnake snake(2);
    snake.AddPolarElement({1, 0, 5});
    snake.AddPolarElement({2, 0, 6});
    snake.AddPolarElement({3, 0, 7});  // full
    EXPECT_EQ(snake.GetNbrElements(), 2);
    EXPECT_EQ(snake.GetPolarElement(2).radius, -1.0f);
}
