// The page model: first-fit placement, requested places, moving, resizing, deleting with
// renumbering, colour slices, and the protocol lines the page reads and records.
#include "display/displaymanager.h"
#include "displaytestutil.h"

#include <gtest/gtest.h>

using namespace scint;
using scint::test::ScriptedProtocol;

namespace {

// A page object that remembers what the page told it.
class Box : public DisplayObject {
public:
    Box(int w, int h, int type = kDisplayCurvePanel) : type_(type) {
        width = w;
        height = h;
    }
    int PlacementType() const override { return type_; }
    void Show() override { ++shows; }
    void AcceptSize(int& w, int& h) override {
        if (square) h = w;
    }
    bool square = false;
    int shows = 0;

private:
    int type_;
};

int Place(DisplayManager& m, int w, int h, int* x = nullptr, int* y = nullptr, int type = kDisplayCurvePanel) {
    std::unique_ptr<DisplayObject> o = std::make_unique<Box>(w, h, type);
    int px, py;
    const int rc = m.GetPosition(w, h, px, py, type, o);
    if (x) *x = px;
    if (y) *y = py;
    return rc;
}

}  // namespace

TEST(PagePlacement, FirstFitTable) {
    struct Case {
        int w, h, x, y;
    };
    // Four 256 x 256 images, then a tall narrow one that only fits below them on the right.
    const Case cases[] = {{256, 256, 0, 0}, {256, 256, 256, 0}, {256, 256, 512, 0}, {256, 256, 0, 256},
                          {130, 130, 256, 256}, {2, 2, 388, 256}, {512, 100, 256, 388}};
    DisplayManager m;
    for (const Case& c : cases) {
        int x, y;
        ASSERT_EQ(Place(m, c.w, c.h, &x, &y), 0) << c.w << "x" << c.h;
        EXPECT_EQ(x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(y, c.y) << c.w << "x" << c.h;
    }
    // 130 x 130 covers 33 x 33 cells, the entry keeps the requested size.
    const PageEntry* e = m.Entry(5);
    EXPECT_EQ(e->width, 130);
    EXPECT_EQ(m.Cell(64 + 32, 64 + 32), 5);
    EXPECT_EQ(m.Cell(64 + 33, 64), 6);
    EXPECT_EQ(m.Cell(64 + 32, 64 + 33), 7);  // row 97 is the first below it
    EXPECT_EQ(m.nobjects, 7);
}

TEST(PagePlacement, RefusalsLeavePageUnchanged) {
    DisplayManager m;
    int x = 5, y = 5;
    EXPECT_EQ(Place(m, 100, 1025, &x, &y), -1);  // taller than the page
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(Place(m, 769, 4, &x, &y), -1);  // wider than the page
    EXPECT_EQ(m.nobjects, 0);

    // A requested rectangle larger than the page is refused like an occupied one.
    std::unique_ptr<DisplayObject> o = std::make_unique<Box>(10, 10);
    int rx = 0, ry = 0, rw = 800, rh = 100;
    EXPECT_EQ(m.SelectPosition(rx, ry, rw, rh, 1, o), -1);
    EXPECT_EQ(rw, 800);
    EXPECT_NE(o, nullptr);  // still the caller's
}

TEST(PagePlacement, The256thObjectIsRefused) {
    DisplayManager m;
    for (int i = 0; i < 255; ++i) ASSERT_EQ(Place(m, 4, 4), 0) << i;
    int x, y;
    EXPECT_EQ(Place(m, 4, 4, &x, &y), -1);
    EXPECT_EQ(x, -1);
    std::unique_ptr<DisplayObject> o = std::make_unique<Box>(4, 4);
    int sx = 700, sy = 1000, sw = 4, sh = 4;
    EXPECT_EQ(m.SelectPosition(sx, sy, sw, sh, 1, o), -1);
    EXPECT_EQ(m.nobjects, 255);
    EXPECT_EQ(m.Cell(62, 1), 255);
    EXPECT_EQ(m.Cell(63, 1), 0);  // no 256th object wrapped round to number 0
}

TEST(PagePlacement, SelectPositionSnapsAndClamps) {
    struct Case {
        int x, y, w, h;  // requested (window coordinates)
        int ex, ey, ew, eh;
    };
    const Case cases[] = {
        {1, 1, 10, 10, 0, 0, 12, 12},         // (1+2)/4 = 0; (10-2)/4+1 = 3 cells
        {6, 9, 8, 8, 8, 8, 8, 8},             // (6+2)/4 = 2, (9+2)/4 = 2
        {760, 1020, 40, 40, 728, 984, 40, 40},  // pushed back inside the page
        {-30, -30, 8, 8, 0, 0, 8, 8},         // negative becomes 0
    };
    for (const Case& c : cases) {
        DisplayManager m;
        std::unique_ptr<DisplayObject> o = std::make_unique<Box>(c.w, c.h);
        int x = c.x, y = c.y, w = c.w, h = c.h;
        ASSERT_EQ(m.SelectPosition(x, y, w, h, 1, o), 0);
        EXPECT_EQ(o, nullptr);
        EXPECT_EQ(x, c.ex) << c.x;
        EXPECT_EQ(y, c.ey) << c.y;
        EXPECT_EQ(w, c.ew) << c.w;
        EXPECT_EQ(h, c.eh) << c.h;
    }
    // An occupied cell refuses the place and leaves the arguments alone.
    DisplayManager m;
    ASSERT_EQ(Place(m, 16, 16), 0);
    std::unique_ptr<DisplayObject> o = std::make_unique<Box>(8, 8);
    int x = 12, y = 12, w = 8, h = 8;
    EXPECT_EQ(m.SelectPosition(x, y, w, h, 1, o), -1);
    EXPECT_EQ(x, 12);
}

TEST(PageEditing, MoveResizeAndHitTest) {
    DisplayManager m;
    ASSERT_EQ(Place(m, 100, 100), 0);
    ASSERT_EQ(Place(m, 100, 100), 0);  // at (100, 0)
    auto* first = static_cast<Box*>(m.Object(1));

    EXPECT_EQ(m.GetObjectType(150, 50), kDisplayCurvePanel);
    EXPECT_EQ(m.selected, 2);
    EXPECT_EQ(m.GetObjectType(300, 50), -1);  // a free cell: no selection
    EXPECT_EQ(m.selected, 0);
    EXPECT_EQ(m.GetObjectType(800, 50), -1);  // outside the grid: selection kept

    // A move onto the other object is refused; a small shift over its own cells is not.
    m.GetObjectType(10, 10);
    m.MoveObject(QRectF(60, 0, 100, 100));
    EXPECT_EQ(m.Entry(1)->x, 0);
    m.MoveObject(QRectF(0, 10, 100, 100));
    EXPECT_EQ(m.Entry(1)->y, 12);
    EXPECT_EQ(first->ypos, 12);
    EXPECT_EQ(first->shows, 1);
    EXPECT_EQ(m.Cell(0, 2), 0);   // the rows it left are free again
    EXPECT_EQ(m.Cell(0, 3), 1);
    EXPECT_EQ(m.Cell(24, 27), 1);  // 100 px = 25 cells from row 3

    // Resize: whole cells, corrected by the object, and only within the page.
    first->square = true;
    m.ResizeObject(QRectF(0, 12, 49.0, 80.0));  // (49 + 1 + 2) / 4 = 13 cells = 52 px
    EXPECT_EQ(m.Entry(1)->width, 52);
    EXPECT_EQ(m.Entry(1)->height, 52);
    EXPECT_EQ(first->width, 52);
    EXPECT_EQ(m.Cell(13, 3), 0);  // the freed columns and rows hold nothing
    EXPECT_EQ(m.Cell(0, 3 + 24), 0);
    EXPECT_EQ(m.Cell(12, 3 + 12), 1);
    first->square = false;
    m.ResizeObject(QRectF(0, 12, 2000, 40));  // past the page's right edge
    EXPECT_EQ(m.Entry(1)->width, 52);
    m.ResizeObject(QRectF(0, 12, 120, 40));  // onto object 2
    EXPECT_EQ(m.Entry(1)->width, 52);
}

TEST(PageEditing, DeleteRenumbersTheLastObject) {
    DisplayManager m;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Place(m, 64, 64), 0);
    DisplayObject* fifth = m.Object(5);
    m.selected = 2;
    m.DeleteDisplayObject();
    EXPECT_EQ(m.nobjects, 4);
    EXPECT_EQ(m.Object(2), fifth);
    EXPECT_EQ(m.Entry(2)->x, 256);
    EXPECT_EQ(m.Cell(64, 0), 2);  // the former object 5's cells carry its new number
    EXPECT_EQ(m.Cell(16, 0), 0);  // object 2's old cells are free
    EXPECT_EQ(m.FindObject(fifth->Serial()), fifth);

    // Deleting the last object needs no renumbering.
    m.selected = 4;
    const uint64_t serial = m.Object(4)->Serial();
    m.DeleteDisplayObject();
    EXPECT_EQ(m.nobjects, 3);
    EXPECT_EQ(m.FindObject(serial), nullptr);  // the handle no longer resolves
}

TEST(PageEditing, CornersAndFreeSpace) {
    DisplayManager m;
    int x, y, w, h;
    m.GetLowerRightCorner(x, y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 4);
    m.GetEmptyDisplaySize(w, h);
    EXPECT_EQ(w, 768);
    EXPECT_EQ(h, 1024);
    ASSERT_EQ(Place(m, 130, 130), 0);
    m.GetLowerRightCorner(x, y);
    EXPECT_EQ(x, 132);
    EXPECT_EQ(y, 132);
    m.GetEmptyDisplaySize(w, h);
    EXPECT_EQ(h, 1024 - 132);
    m.ClearDisplay();
    EXPECT_EQ(m.nobjects, 0);
    EXPECT_EQ(m.Cell(0, 0), 0);
}

TEST(PageColours, ColourSlices) {
    struct Case {
        int maps, map, first, last, answered;
    };
    const Case cases[] = {{1, 1, 0, 255, 1}, {2, 1, 0, 127, 1}, {2, 2, 128, 255, 2},
                          {4, 3, 128, 191, 3}, {4, 6, 192, 255, 4}, {3, 3, 170, 254, 3}};
    for (const Case& c : cases) {
        DisplayManager m;
        m.ncolormaps = c.maps;
        int map = c.map, first = -1, last = -1;
        m.GetColorRange(map, last, first);
        EXPECT_EQ(first, c.first) << c.maps << "/" << c.map;
        EXPECT_EQ(last, c.last) << c.maps << "/" << c.map;
        EXPECT_EQ(map, c.answered);
    }
    // The offset moves the first index of a loaded map, not of the fallback branch.
    DisplayManager m;
    m.SetPaletteSettings({16, 200, 3});
    m.ncolormaps = 2;
    int map = 2, first, last;
    m.GetColorRange(map, last, first);
    EXPECT_EQ(first, 16 + 100 + 3);
    EXPECT_EQ(last, 16 + 200 - 1);
    map = 3;
    m.GetColorRange(map, last, first);
    EXPECT_EQ(first, 116);
    EXPECT_EQ(last, 215);
}

TEST(PageProtocol, ReplayAndRecordObjectNumbers) {
    DisplayManager m;
    ScriptedProtocol p;
    m.SetProtocol(&p);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Place(m, 64, 64, nullptr, nullptr, i == 2 ? kDisplayImage : 1), 0);

    // Recording: the selected object's number and the page position it was moved to.
    p.recording = true;
    m.selected = 3;
    EXPECT_NE(m.GetObjectW(kDisplayImage, 0), nullptr);
    EXPECT_EQ(m.GetObjectW(kDisplayCurvePanel, 0), nullptr);  // wrong type: nothing recorded
    m.MoveObject(QRectF(0, 200, 64, 64));
    m.MoveObject(QRectF(64, 0, 64, 64));  // refused: nothing recorded
    EXPECT_EQ(p.recorded, (QStringList{"3", "0 200"}));
    p.recording = false;

    // Replay at level 1 adds the level's object base.
    p.replaying = true;
    p.level = 1;
    m.objectbase = 1;
    p.lines = {"2", "0 300", "1", "4", "2"};
    m.MoveObject(QRectF());
    EXPECT_EQ(m.Entry(3)->y, 300);
    EXPECT_EQ(m.GetObjectW(kDisplayImage, 0), nullptr);  // 4 + 1 = 5 is no object: stop
    EXPECT_EQ(p.stops, 1);
    p.replaying = true;
    p.level = 0;
    EXPECT_EQ(m.GetObjectType(), -1);  // "4": no object 4
    EXPECT_EQ(p.stops, 2);
    p.replaying = true;
    m.DeleteDisplayObject();  // "2"
    EXPECT_EQ(m.nobjects, 2);

    // A replayed place is taken in page coordinates.
    std::unique_ptr<DisplayObject> o = std::make_unique<Box>(30, 30);
    int x = 401, y = 5, w = 30, h = 30;
    ASSERT_EQ(m.SelectPosition(x, y, w, h, 1, o), 0);
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 4);
    EXPECT_EQ(w, 32);  // (2 + 30) / 4 cells

    // No room while replaying stops the protocol.
    int px, py;
    EXPECT_EQ(Place(m, 2000, 10, &px, &py), -1);
    EXPECT_EQ(p.stops, 3);
}

TEST(PageHandles, ResolveOnlyWhileTheObjectLives) {
    auto m = std::make_unique<DisplayManager>();
    ASSERT_EQ(Place(*m, 16, 16), 0);
    ASSERT_EQ(Place(*m, 16, 16), 0);
    ObjectHandle first(m->Object(1));
    ObjectHandle second(m->Object(2));
    EXPECT_EQ(first.get(), m->Object(1));
    EXPECT_NE(first.as<Box>(), nullptr);
    m->selected = 1;
    m->DeleteDisplayObject();  // the second object becomes number 1
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), m->Object(1));
    m.reset();  // the window closed with its page
    EXPECT_FALSE(second);
    EXPECT_FALSE(ObjectHandle());
}
