// The curve plot every renography dialog draws in: cursors grabbed and dragged with the real
// mouse, a bound that refuses positions, and positions that are the same in designed pixels at
// every size the plot is shown at.
#include "renography/renocurveplot.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace scint {
namespace {

// Two cursors kept at least 7 pixels apart inside 70..549.
bool SevenApart(const RenoCurvePlot& plot, int cursor, int x) {
    const auto& c = plot.Cursors();
    return cursor == 0 ? (x >= 70 && x < c[1] - 6) : (x < 70 + 480 && x > c[0] + 6);
}

struct Drag {
    const char* what;
    int press;  // designed pixel of the press
    int to;     // designed pixel the mouse is moved to with the button held
    int first;  // expected cursor positions afterwards
    int second;
};

class CurvePlotTest : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        plot.SetCursors({100, 200});
        plot.SetCursorLine(379, 320);
        plot.SetBound([this](int c, int x) { return SevenApart(plot, c, x); });
        const double scale = GetParam();
        plot.resize(int(625 * scale), int(441 * scale));
        plot.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    }
    void Press(int x) { QTest::mousePress(&plot, Qt::LeftButton, {}, plot.WidgetPoint({x, 200})); }
    void Move(int x) { QTest::mouseMove(&plot, plot.WidgetPoint({x, 200})); }
    void Release(int x) { QTest::mouseRelease(&plot, Qt::LeftButton, {}, plot.WidgetPoint({x, 200})); }

    RenoCurvePlot plot{QSize(625, 441)};
};

TEST_P(CurvePlotTest, CursorsFollowTheMouseWithinTheirBound) {
    const Drag drags[] = {
        {"grab 2 px left of cursor 1, drag right", 98, 150, 150, 200},
        {"grab 2 px right of cursor 2, drag left", 202, 160, 100, 160},
        {"3 px off both cursors grabs nothing", 103, 180, 100, 200},
        {"cursor 1 stops 7 px before cursor 2", 100, 194, 100, 200},
        {"cursor 1 may come to 7 px before cursor 2", 100, 193, 193, 200},
        {"cursor 2 stays 7 px after cursor 1", 200, 106, 100, 200},
        {"cursor 2 may come to 7 px after cursor 1", 200, 107, 100, 107},
        {"cursor 1 not left of the axis", 100, 69, 100, 200},
        {"cursor 1 onto the axis start", 100, 70, 70, 200},
        {"cursor 2 not past the axis end", 200, 550, 100, 200},
        {"cursor 2 onto the last axis pixel", 200, 549, 100, 549},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.what);
        plot.SetCursors({100, 200});
        QSignalSpy moved(&plot, &RenoCurvePlot::cursorMoved);
        Press(d.press);
        Move(d.to);
        Release(d.to);
        EXPECT_EQ(plot.Cursors(), (std::vector<int>{d.first, d.second}));
        EXPECT_EQ(plot.DragState(), 0);
        // Every accepted position was announced, and nothing else.
        const bool changed = d.first != 100 || d.second != 200;
        EXPECT_EQ(!moved.isEmpty(), changed);
    }
}

// After the button is released no cursor is held: a press away from the cursors and a drag
// move none of them.
TEST_P(CurvePlotTest, ReleasedCursorIsNotMovedByALaterDragElsewhere) {
    Press(100);
    Move(120);
    Release(120);
    ASSERT_EQ(plot.Cursors()[0], 120);
    // 150..170 is where cursor 1 could go, but it is not held any more.
    Press(150);
    Move(170);
    Release(170);
    EXPECT_EQ(plot.Cursors(), (std::vector<int>{120, 200}));
}

// A repaint the system asks for changes nothing and announces nothing.
TEST_P(CurvePlotTest, RepaintMovesNothing) {
    QSignalSpy moved(&plot, &RenoCurvePlot::cursorMoved);
    const int before = plot.Paints();
    plot.repaint();
    plot.repaint();
    EXPECT_GE(plot.Paints(), before + 2);
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_EQ(plot.Cursors(), (std::vector<int>{100, 200}));
}

TEST_P(CurvePlotTest, WidgetAndDesignedPixelsMapBothWays) {
    for (int x : {0, 1, 70, 313, 549, 624}) EXPECT_EQ(plot.DesignPoint(plot.WidgetPoint({x, 5})).x(), x);
}

INSTANTIATE_TEST_SUITE_P(DisplaySizes, CurvePlotTest, ::testing::Values(1.0, 1.5, 2.0));

}  // namespace
}  // namespace scint
