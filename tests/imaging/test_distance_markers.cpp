// The numbers behind the distance dialog (pixel sizes, the panel-to-image mapping on both
// axes, distances against Python's float32 arithmetic) and the marker table's rules (the
// edge, the 49-marker limit, removal in slot order).
#include "imaging/distance.h"
#include "imaging/markers.h"
#include "imagingoracles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace scint;

TEST(Distance, PixelSizesProposedAndTaken) {
    struct Case {
        int width;
        int preset;
    };
    for (const Case& c : {Case{512, 80}, Case{256, 160}, Case{128, 320}, Case{64, 320}, Case{1024, 320}, Case{300, 320}})
        EXPECT_EQ(PresetPixelSize(c.width), c.preset) << c.width;
    // An image's own size in mm, as hundredths truncated; none where it is not above 0.
    struct Own {
        float mm;
        int hundredths;
    };
    for (const Own& o : {Own{3.125f, 312}, Own{4.0f, 400}, Own{0.0f, 0}, Own{-2.0f, 0}, Own{std::nanf(""), 0},
                         Own{0.009f, 0}, Own{5000.0f, kMaxPixelSize}})
        EXPECT_EQ(PixelSizeOf(o.mm), o.hundredths) << o.mm;
}

TEST(Distance, PanelPointsMapToImagePixelsOnEachAxisByItself) {
    struct Case {
        QSize image;
        QPointF panel;
        QPoint pixel;
    };
    const Case cases[] = {
        // A 128 x 128 image on the 512 x 512 panel: a quarter of a pixel per panel point.
        {{128, 128}, {40, 40}, {10, 10}},
        {{128, 128}, {43.9, 80}, {10, 20}},
        // 128 wide and 64 high on 512 x 512: x / 4, y / 8 (one scale for both would give 20).
        {{128, 64}, {0, 80}, {0, 10}},
        {{128, 64}, {511, 511}, {127, 63}},
        // Points past the panel's edge stay on the image.
        {{128, 64}, {600, -3}, {127, 0}},
        // 256 x 1024 is shown at its own size: one pixel per point.
        {{256, 1024}, {100, 700}, {100, 700}},
    };
    for (const Case& c : cases) {
        const QSize panel = DistancePanelSize(c.image);
        EXPECT_EQ(PanelToImage(c.panel, panel, c.image), c.pixel) << c.image.width() << "x" << c.image.height();
    }
    EXPECT_EQ(DistancePanelSize({128, 64}), QSize(512, 512));
    EXPECT_EQ(DistancePanelSize({256, 1024}), QSize(256, 1024));
    EXPECT_EQ(DistancePanelSize({512, 512}), QSize(512, 512));
}

TEST(Distance, CentimetresAgreeWithPythonsFloat32Arithmetic) {
    struct Case {
        QPoint a, b;
        int pw, ph;
    };
    const std::vector<Case> cases = {
        {{0, 0}, {10, 0}, 320, 320},     {{5, 7}, {5, 17}, 320, 160},   {{100, 3}, {3, 100}, 312, 312},
        {{0, 0}, {511, 511}, 80, 80},    {{9, 9}, {9, 9}, 400, 400},    {{0, 0}, {1023, 255}, 99999, 1},
        {{17, 2}, {4, 60}, 235, 471},
    };
    QByteArray input;
    for (const Case& c : cases)
        input += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                     .arg(c.a.x())
                     .arg(c.a.y())
                     .arg(c.b.x())
                     .arg(c.b.y())
                     .arg(c.pw)
                     .arg(c.ph)
                     .toLatin1();
    QString error;
    const QByteArray out = test::RunPython(QStringLiteral(R"PY(
import sys, math, numpy as np
for line in sys.stdin.read().split('\n'):
    if not line: continue
    x0, y0, x1, y1, pw, ph = map(int, line.split())
    dx = np.float32(abs(x0 - x1)) * np.float32(pw)
    dy = np.float32(abs(y0 - y1)) * np.float32(ph)
    d = math.sqrt(float(dx) ** 2 + float(dy) ** 2) / 1000
    print('%.17g|%5.1f cm' % (d, d))
)PY"),
                                           input, &error);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(cases.size())) << error.toStdString();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const double d = DistanceCm(c.a, c.b, c.pw, c.ph);
        const QList<QByteArray> want = lines[qsizetype(i)].split('|');
        EXPECT_NEAR(d, want[0].toDouble(), 1e-9 * std::max(1.0, d)) << i;
        EXPECT_EQ(DistanceCaption(d), QString::fromLatin1(want[1])) << i;
    }
    // Ten pixels at 3.2 mm are 3.2 cm, with the caption's two leading blanks.
    EXPECT_EQ(DistanceCaption(DistanceCm({0, 0}, {10, 0}, 320, 320)), "  3.2 cm");
}

namespace {

MarkerTable Table(std::initializer_list<QPoint> points) {
    MarkerTable t;
    for (const QPoint& p : points) t.entries[size_t(t.count++)] = ImageMarker{int16_t(p.x()), int16_t(p.y()), 8};
    return t;
}

std::vector<QPoint> Points(const MarkerTable& t) {
    std::vector<QPoint> out;
    for (int i = 0; i < t.count; ++i) out.emplace_back(t.entries[size_t(i)].x, t.entries[size_t(i)].y);
    return out;
}

}  // namespace

TEST(Markers, PlacedClearOfTheEdgeAndAtMost49) {
    // A 64 x 32 image takes markers at 3 .. 60 across and 3 .. 28 down.
    struct Case {
        int x, y;
        bool placed;
    };
    const Case cases[] = {{3, 3, true},   {2, 10, false}, {60, 10, true},  {61, 10, false},
                          {10, 28, true}, {10, 29, false}, {10, 2, false}, {-5, 10, false}};
    for (const Case& c : cases) {
        MarkerTable t;
        EXPECT_EQ(t.Add(c.x, c.y, 4, 64, 32), c.placed) << c.x << "," << c.y;
        EXPECT_EQ(t.count, c.placed ? 1 : 0);
        if (c.placed) {
            EXPECT_EQ(t.entries[0].color, 4);
        }
    }
    MarkerTable t;
    for (int i = 0; i < 60; ++i) t.Add(5 + 2 * (i % 25), 5 + 3 * (i / 25), 1, 64, 32);
    EXPECT_EQ(t.count, 49);
    EXPECT_FALSE(t.Add(30, 20, 1, 64, 32));
    EXPECT_EQ(t.count, 49);
    // Room again after a removal.
    EXPECT_EQ(t.RemoveNear(5, 5), 1);
    EXPECT_TRUE(t.Add(30, 20, 1, 64, 32));
}

TEST(Markers, RemovalTakesEveryMarkerWithinOnePixelInSlotOrder) {
    struct Case {
        const char* name;
        MarkerTable table;
        QPoint click;
        int removed;
        std::vector<QPoint> left;
    };
    const Case cases[] = {
        {"first of three: the third takes its slot", Table({{10, 10}, {20, 20}, {30, 30}}), {10, 10}, 1,
         {{30, 30}, {20, 20}}},
        {"two within one pixel, apart in the table", Table({{10, 10}, {40, 40}, {11, 9}, {50, 50}}), {10, 10}, 2,
         {{50, 50}, {40, 40}}},
        // The second near marker is the last: it moves into the first one's slot, which the
        // scan has passed, and stays.
        {"the second near marker moved into the first's slot", Table({{10, 10}, {40, 40}, {11, 11}}), {10, 10}, 1,
         {{11, 11}, {40, 40}}},
        {"diagonal neighbour at one pixel", Table({{10, 10}}), {11, 11}, 1, {}},
        {"two pixels away stays", Table({{10, 10}}), {12, 10}, 0, {{10, 10}}},
        {"the last marker itself", Table({{10, 10}, {20, 20}}), {20, 21}, 1, {{10, 10}}},
        {"empty table", Table({}), {10, 10}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkerTable t = c.table;
        EXPECT_EQ(t.RemoveNear(c.click.x(), c.click.y()), c.removed);
        EXPECT_EQ(Points(t), c.left);
    }
}
