// The colour bar's level drags through the real widget: the levels stay inside the bar's range
// when the mouse runs past either end, a bar over CT images alone keeps narrow windows, the
// bar holds its place while its labels change, and the labels show the levels after "Adjust
// image" (by hand and replayed) and after "Clear".
#include "display/image.h"
#include "processing/imageviewdlg.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "pw_page.h"
#include "reports_fixture.h"
#include "store/datasetfile.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace scint {
namespace {

using namespace pwtest;

TEST(ColourBarRange, LevelsStayInsideTheBar) {
    struct Case {
        int upper, lower;
        bool uppermoved, ct;
        int keptupper, keptlower;
    };
    const Case cases[] = {
        // The upper level dragged far down stops above the lower one, far up at the top.
        {-150, 0, true, false, 1, 0},
        {-150, 30, true, false, 31, 30},
        {350, 10, true, false, kMaxLevelPercent, 10},
        // The lower level dragged past the upper one stops below it, below 0 at 0.
        {70, 90, false, false, 70, 69},
        {70, -30, false, false, 70, 0},
        {322, 321, false, false, kMaxLevelPercent, kMaxLevelPercent - 1},
        {100, 0, true, false, 100, 0},
        // CT: a centre of 40 HU with a width of 400 has its width level above its centre level.
        {52, 90, true, true, 52, 90},
        {52, 90, false, true, 52, 90},
        {-20, 120, false, true, 0, 99},
        {260, -5, true, true, kMaxLevelPercent, 0},
    };
    for (const Case& c : cases) {
        const ColorBarRange r = KeepColorBarLevels(c.upper, c.lower, c.uppermoved, c.ct);
        EXPECT_EQ(r.upper, c.keptupper) << c.upper << "/" << c.lower << (c.uppermoved ? " upper" : " lower") << (c.ct ? " CT" : "");
        EXPECT_EQ(r.lower, c.keptlower) << c.upper << "/" << c.lower << (c.uppermoved ? " upper" : " lower") << (c.ct ? " CT" : "");
    }
}

class ColourBarTest : public ReportsTest {
protected:
    void TearDown() override {
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    // A selected image of the dataset on w's page at its own size.
    Image* Place(TProcesWindow* w, const QString& id) {
        Image* image = PlaceImage(w->displaymanager.get(), ws.Backend(), id, 128, 128);
        if (image) image->selectmark = 1;
        return image;
    }
    // The mouse on the colour bar, at x (which may lie outside the bar).
    static void Bar(TProcesWindow* w, QEvent::Type type, int x) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(x, 10), w->ColorBar->mapToGlobal(QPointF(x, 10)), button, buttons, {});
        QApplication::sendEvent(w->ColorBar, &e);
    }
    static void Drag(TProcesWindow* w, int from, std::initializer_list<int> through) {
        Bar(w, QEvent::MouseButtonPress, from);
        int last = from;
        for (int x : through) Bar(w, QEvent::MouseMove, last = x);
        Bar(w, QEvent::MouseButtonRelease, last);
    }
    static QString Labels(TProcesWindow* w) {
        return w->LowerLevelText->text() + QLatin1Char('/') + w->UpperLevelText->text();
    }
    static void Type(QLineEdit* box, const QString& text) {
        box->setFocus();
        box->clear();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }
};

// Counts 0 to 1000 over the frame (x 8 + y); frame f of a dynamic study reaches f x 100.
int16_t Ramp(int f, int x, int y) { return int16_t(std::min(1000, (8 * x + y) * std::max(f, 1) / 10 * 10)); }

TEST_F(ColourBarTest, DragsPastEitherEndOfTheBarStopThere) {
    struct Case {
        const char* what;
        int type;
    };
    const Case cases[] = {{"static image", DatasetTypeCode::Static}, {"dynamic image", DatasetTypeCode::Dynamic}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = ws.AddImage(study, c.what, c.type, 128, 128, c.type == DatasetTypeCode::Dynamic ? 3 : 1, Ramp);
        TProcesWindow* w = Open(study);
        ASSERT_EQ(w->ColorBar->width(), 256);
        Image* image = Place(w, id);
        ASSERT_TRUE(image);
        const int M = image->GetImageMax();
        ASSERT_GT(M, 100);
        // The upper level (right half) dragged past the left end: it stops just above the
        // lower level, and on the way back it moves again from the bar's end.
        Drag(w, 250, {-400, 40});
        EXPECT_EQ(w->upperlevel, 41);
        EXPECT_EQ(Labels(w), "0/41");
        EXPECT_EQ(image->upperlevel, M * 41 / 100);
        Bar(w, QEvent::MouseButtonPress, 250);
        Bar(w, QEvent::MouseMove, -400);
        EXPECT_EQ(w->upperlevel, 1);
        EXPECT_EQ(image->lowerlevel, 0);
        Bar(w, QEvent::MouseButtonRelease, -400);
        // Past the right end: the top of the range.
        Drag(w, 130, {900, 2000});
        EXPECT_EQ(w->upperlevel, 126);
        Drag(w, 130, {900});
        EXPECT_EQ(w->upperlevel, kMaxLevelPercent);
        EXPECT_EQ(Labels(w), "0/200");
        EXPECT_EQ(image->upperlevel, M * kMaxLevelPercent / 100);
        // The lower level (left half) past the right end stops below the upper one, past the
        // left end at 0; the image keeps a window of at least one count.
        Drag(w, 20, {3000});
        EXPECT_EQ(w->lowerlevel, kMaxLevelPercent - 1);
        EXPECT_EQ(w->upperlevel, kMaxLevelPercent);
        EXPECT_EQ(Labels(w), "199/200");
        EXPECT_LT(image->lowerlevel, image->upperlevel);
        Drag(w, 100, {-50});
        EXPECT_EQ(w->lowerlevel, 99);
        Drag(w, 100, {-50});
        EXPECT_EQ(w->lowerlevel, 0);
        EXPECT_EQ(image->lowerlevel, 0);
        // The wheel keeps to the same range.
        Wheel(w->ColorBar, -240);
        EXPECT_EQ(w->lowerlevel, 0);
        EXPECT_EQ(Labels(w), "0/200");
        Close(w);
    }
}

TEST_F(ColourBarTest, ABarOverCTImagesAloneKeepsNarrowWindows) {
    const QString id = ws.AddImage(study, "CT", DatasetTypeCode::Static, 128, 128, 1, [](int, int x, int) { return int16_t(600 + 10 * x); });
    ws.SetModality(id, "CT");
    TProcesWindow* w = Open(study);
    Image* image = Place(w, id);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->kind, kKindCT);
    // Centre 40 HU (upper 52 %), width 400 (lower 90 %).
    Drag(w, 200, {152});
    Drag(w, 10, {100});
    EXPECT_EQ(Labels(w), "90/52");
    EXPECT_EQ(image->upperlevel, 1240);
    EXPECT_EQ(image->lowerlevel, 840);
    // Past the right end the width stops at 40, past the left end the centre at -1000 HU.
    Drag(w, 10, {1000});
    EXPECT_EQ(Labels(w), "99/52");
    EXPECT_EQ(image->upperlevel, 1060);
    EXPECT_EQ(image->lowerlevel, 1020);
    Drag(w, 200, {-1000});
    EXPECT_EQ(Labels(w), "99/0");
    EXPECT_EQ(image->upperlevel - image->lowerlevel, 40);
}

TEST_F(ColourBarTest, TheBarHoldsItsPlaceWhileItsLabelsChange) {
    const QString id = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Ramp);
    TProcesWindow* w = Open(study);
    ASSERT_TRUE(Place(w, id));
    auto place = [w] {
        QApplication::processEvents();  // the tool bar lays itself out again
        return QRect(w->ColorBar->mapTo(w, QPoint(0, 0)), w->ColorBar->size());
    };
    const QRect start = place();
    ASSERT_TRUE(w->ColorBar->isVisible());
    // Labels from "0"/"100" to one digit, three digits and back.
    for (const auto& [from, to, labels] : {std::tuple{250, 161, "0/11"}, std::tuple{20, 27, "7/11"}, std::tuple{200, 400, "7/66"},
                                           std::tuple{20, 190, "65/66"}, std::tuple{200, 255, "65/121"}, std::tuple{100, -100, "0/121"}}) {
        Drag(w, from, {to});
        ASSERT_EQ(Labels(w), labels);
        EXPECT_EQ(place(), start) << labels;
    }
}

TEST_F(ColourBarTest, LabelsShowTheLevelsAfterAdjustImageAndClear) {
    const QString id = ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 128, 128, 1, Ramp);
    const QString ct = ws.AddImage(study, "CT", DatasetTypeCode::Static, 128, 128, 1, [](int, int x, int) { return int16_t(600 + 10 * x); });
    ws.SetModality(ct, "CT");
    TProcesWindow* w = Open(study);
    Image* image = Place(w, id);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetImageMax(), 1000);
    auto adjust = [&](Image* target, const QString& upper, const QString& lower) {
        driver.Next([&](QDialog* d) {
            auto* v = dynamic_cast<TImageViewDlg*>(d);
            ASSERT_TRUE(v);
            Type(v->ImageViewULEdit, upper);
            Type(v->ImageViewLLEdit, lower);
            v->ImageViewOkButton->click();
        });
        ASSERT_TRUE(PopupItem(w, {target->xpos + 10, target->ypos + 10}, "EditImageMenu"));
    };

    // Counts 600 and 250 of a maximum of 1000: the bar shows 60 and 25, and a drag goes on
    // from there.
    adjust(image, "600", "250");
    EXPECT_EQ(image->upperlevel, 600);
    EXPECT_EQ(Labels(w), "25/60");
    Drag(w, 200, {190});
    EXPECT_EQ(image->upperlevel, 500);
    EXPECT_EQ(image->lowerlevel, 250);

    // A replayed adjustment in percent does the same.
    ASSERT_TRUE(Replay(w, {"1000 1;Edit", "1", "3", "80 10 1"}));
    EXPECT_EQ(image->upperlevel, 800);
    EXPECT_EQ(Labels(w), "10/80");

    // "Clear": the images that come next have their full window, and so has the bar.
    w->ClearReportButton->click();
    EXPECT_EQ(Labels(w), "0/100");
    EXPECT_EQ(w->upperlevel, 100);
    EXPECT_EQ(w->lowerlevel, 0);
    Image* next = Place(w, id);
    ASSERT_TRUE(next);
    Drag(w, 200, {190});
    EXPECT_EQ(next->upperlevel, 900);
    EXPECT_EQ(next->lowerlevel, 0);

    // A CT image: centre 40 HU and width 400 are the bar's 52 and 90.
    Image* slice = Place(w, ct);
    ASSERT_TRUE(slice);
    next->selectmark = 0;
    adjust(slice, "40", "400");
    EXPECT_EQ(slice->upperlevel, 1240);
    EXPECT_EQ(slice->lowerlevel, 840);
    EXPECT_EQ(Labels(w), "90/52");
}

}  // namespace
}  // namespace scint
