// Cine and frame views of the processing window, through its menu items, the Cine button, the
// frame scroll bar and the wheel: the frame arithmetic, snake layouts, the cine timer and its
// rate, deleting what the cine animates, frame labels and the frame-number step, and a
// protocol with a layout, a snake and a cine replayed on another study.
#include "admin/selectiondialogs.h"
#include "display/displaytestutil.h"
#include "display/image.h"
#include "display/pagedump.h"
#include "platform/messages.h"
#include "processing/framesteps.h"
#include "processing/imagedialogs.h"
#include "protocol/protocolstate.h"
#include "pw_page.h"
#include "reports_fixture.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/forwarding_backend.h"
#include "platform/files.h"
#include "store/current.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <unistd.h>
#include "testutil.h"

namespace scint {
namespace {

// ---------------------------------------------------------------- arithmetic without a window

TEST(CineFrames, GatedEightIntervalsOfTwelveSlices) {
    // Slice mode cycles the slices of the current interval; interval mode the intervals at
    // the current slice.
    auto cycle = [](int i, int s, bool slicemode, int steps) {
        std::vector<int> frames;
        int f = (i - 1) * 12 + s;
        for (int k = 0; k < steps; ++k) {
            f = NextCineFrame(96, 8, 12, f, i, s, slicemode);
            i = (f - 1) / 12 + 1;
            s = (f - 1) % 12 + 1;
            frames.push_back(f);
        }
        return frames;
    };
    EXPECT_EQ(cycle(3, 10, true, 5), (std::vector<int>{35, 36, 25, 26, 27}));
    EXPECT_EQ(cycle(7, 5, false, 4), (std::vector<int>{89, 5, 17, 29}));
    const std::vector<int> slices = cycle(3, 1, true, 12);
    for (size_t k = 0; k < slices.size(); ++k) EXPECT_EQ(slices[k], 24 + int(k + 1) % 12 + 1) << k;
    const std::vector<int> intervals = cycle(1, 4, false, 8);
    for (size_t k = 0; k < intervals.size(); ++k) EXPECT_EQ((intervals[k] - 1) % 12 + 1, 4) << k;
    EXPECT_EQ(intervals.back(), 4);

    struct Case {
        int F, I, S, f, i, s;
        bool slicemode;
        int next;
    };
    const Case cases[] = {
        {30, 1, 30, 1, 1, 1, false, 2},  {30, 1, 30, 30, 1, 1, false, 1}, {1, 1, 1, 1, 1, 1, false, 0},
        {96, 8, 12, 96, 8, 12, true, 85}, {96, 8, 12, 96, 8, 12, false, 12}, {2, 2, 1, 2, 2, 1, true, 2},
        {2, 2, 1, 2, 2, 1, false, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextCineFrame(c.F, c.I, c.S, c.f, c.i, c.s, c.slicemode), c.next)
            << c.F << " " << c.I << "x" << c.S << " f " << c.f;
}

TEST(CineFrames, WheelKeepsTheIntervalBetween21And499) {
    struct Case {
        int interval, delta, expected;
    };
    const Case cases[] = {{50, 120, 49}, {50, -120, 51}, {50, 240, 48}, {50, 99, 50},  {22, 120, 21},
                          {21, 120, 21}, {498, -120, 499}, {499, -120, 499}, {21, -48000, 21}, {50, 2900, 21}};
    for (const Case& c : cases)
        EXPECT_EQ(CineIntervalAfterWheel(c.interval, c.delta), c.expected) << c.interval << " " << c.delta;
}

TEST(CineFrames, SingleStepsStayInTheirInterval) {
    EXPECT_EQ(SingleFrameStep(1, 1, 1, 1, 1, -1), 0);  // backward on frame 1 stays
    EXPECT_EQ(SingleFrameStep(5, 1, 1, 1, 1, -1), 4);
    EXPECT_EQ(SingleFrameStep(30, 1, 1, 1, 1, 1), 31);  // read as frame 1 past the last
    EXPECT_EQ(SingleFrameStep(36, 8, 12, 3, 12, 1), 0);
    EXPECT_EQ(SingleFrameStep(35, 8, 12, 3, 11, 1), 36);
    EXPECT_EQ(SingleFrameStep(25, 8, 12, 3, 1, -1), 0);
}

// ---------------------------------------------------------------- the window

// Frame k of the dynamic study has counts 10 k + x.
int16_t Frames(int frame, int x, int) { return int16_t(10 * frame + x); }
int16_t Ramp(int, int x, int y) { return int16_t(x + y); }

class CineTest : public pwtest::ReportsTest {
protected:
    void SetUp() override {
        ReportsTest::SetUp();
        ws.AddImage(study, "Anterior", 0, 128, 128, 1, Ramp);
        ws.AddImage(study, "Dynamic", 1, 64, 64, 12, Frames);
        other = ws.AddStudy("Bone scan", "Other^Patient", "19500202-4321");
        ws.AddImage(other, "Anterior", 0, 128, 128, 1, Ramp);
        ws.AddImage(other, "Dynamic", 1, 64, 64, 12, Frames);
    }
    void TearDown() override {
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    void PickOrdered(const QStringList& names) {
        driver.Next([names](QDialog* d) {
            auto* dlg = dynamic_cast<TSelectOrderedDatasetsDlg*>(d);
            ASSERT_TRUE(dlg) << "the ordered picker is not up";
            for (const QString& name : names) {
                QTableWidget* grid = dlg->SelectOrderedDatasetsStringGrid;
                for (int r = 0; r < grid->rowCount(); ++r)
                    if (grid->item(r, 0) && grid->item(r, 0)->text() == name) grid->selectRow(r);
                dlg->Select();
            }
            dlg->Ok();
        });
    }
    void PickOne(const QString& name) {
        driver.Next([name](QDialog* d) {
            auto* dlg = dynamic_cast<TSelectDatasetDlg*>(d);
            ASSERT_TRUE(dlg) << "the dataset picker is not up";
            QTableWidget* grid = dlg->SelectDatasetList;
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->item(r, 0) && grid->item(r, 0)->text() == name) grid->selectRow(r);
            dlg->Ok();
        });
    }
    static void Record() { pwtest::Record(); }
    static QStringList Recorded() { return pwtest::Recorded(); }
    static void Replay(TProcesWindow* w, const QStringList& lines) { ASSERT_TRUE(pwtest::Replay(w, lines)); }
    static Image* ImageAt(TProcesWindow* w, int n) { return dynamic_cast<Image*>(w->displaymanager->Object(n)); }
    static void Wheel(QWidget* target, QPoint at, int delta) {
        QWheelEvent e(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    }
    static void Hover(TProcesWindow* w, QPoint p) {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(w->ReportImage->mapToGlobal(p)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w->ReportImage, &e);
    }
    // A cine image of the dynamic study, selected, with the cine started by its button.
    Image* StartCine(TProcesWindow* w) {
        // While recording the cine takes one dataset, otherwise an ordered list.
        if (ProtocolRecording())
            PickOne("Dynamic");
        else
            PickOrdered({"Dynamic"});
        Click(w, "Cine128ImageMenu");
        Image* image = ImageAt(w, w->displaymanager->ObjectCount());
        if (!image) return nullptr;
        image->selectmark = 1;
        w->CineImageButton->click();
        return image;
    }

    QString other;
};

TEST_F(CineTest, SnakeNinePlacesFramesOneToNineSelectedAndNumbered) {
    TProcesWindow* w = Open(study);
    Record();
    PickOne("Dynamic");
    Click(w, "Snake9_256Menu");
    EXPECT_EQ(Recorded(), (QStringList{"1007 12;Snake 9 256 x 256", "Dynamic"}));
    ASSERT_EQ(w->displaymanager->ObjectCount(), 9);
    for (int n = 1; n <= 9; ++n) {
        Image* image = ImageAt(w, n);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->curframe, n);
        EXPECT_EQ(image->selectmark, 1);
        EXPECT_EQ(image->showframenbr, 1);
        EXPECT_EQ(image->width, 256);
        EXPECT_EQ(image->FrameLabel(), QString::number(n));
        // One window for the nine, up to the highest count among them (frame 9: 90 + 63), so
        // that no frame is clipped and their grey levels compare.
        EXPECT_EQ(image->upperlevel, 153);
        EXPECT_EQ(image->lowerlevel, 0);
    }
    // Rows of three: the page's first fit.
    EXPECT_EQ(w->displaymanager->Entry(4)->x, 0);
    EXPECT_EQ(w->displaymanager->Entry(4)->y, 256);
    // Snake 32 on what is left: two rows of six, the frames without room are skipped.
    protocolstate().protcreat = 0;
    PickOne("Dynamic");
    Click(w, "Snake32_128Menu");
    EXPECT_EQ(w->displaymanager->ObjectCount(), 9 + 12);
    EXPECT_EQ(ImageAt(w, 21)->curframe, 12);
}

TEST_F(CineTest, CineRunsAtItsRateAndTheWheelChangesIt) {
    TProcesWindow* w = Open(study);
    Record();
    Image* image = StartCine(w);
    ASSERT_TRUE(image);
    EXPECT_EQ(Recorded(), (QStringList{"1005 1;Cine 128 x 128", "Dynamic"}));
    EXPECT_EQ(image->width, 128);
    EXPECT_EQ(image->upperlevel, image->GetImageMax());
    EXPECT_TRUE(w->CineImageTimer->isActive());
    EXPECT_EQ(w->CineImageTimer->interval(), 50);
    ASSERT_EQ(w->imagelist.size(), 1u);

    Wheel(w->CineImageButton, {5, 5}, 120);
    EXPECT_EQ(w->CineImageTimer->interval(), 49);
    for (int i = 0; i < 40; ++i) Wheel(w->CineImageButton, {5, 5}, 120);
    EXPECT_EQ(w->CineImageTimer->interval(), 21);
    Wheel(w->CineImageButton, {5, 5}, -120);
    EXPECT_EQ(w->CineImageTimer->interval(), 22);

    // The timer steps the frames, each with its levels from the colour bar.
    const int start = image->curframe;
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return image->curframe != start; }));
    w->CineImageTimer->stop();
    for (int k = 0; k < 12; ++k) {
        const int before = image->curframe;
        w->CineImage();
        EXPECT_EQ(image->curframe, before == 12 ? 1 : before + 1);
        EXPECT_EQ(image->upperlevel, image->GetImageMax() * w->upperlevel / 100);
    }
    // Released, the cine stops; pressed again it starts at 50 ms.
    w->CineImageTimer->start();
    w->CineImageButton->click();
    EXPECT_FALSE(w->CineImageTimer->isActive());
    w->CineImageButton->click();
    EXPECT_TRUE(w->CineImageTimer->isActive());
    EXPECT_EQ(w->CineImageTimer->interval(), 50);
    // Nothing of the cine is recorded.
    EXPECT_EQ(Recorded(), (QStringList{"1005 1;Cine 128 x 128", "Dynamic"}));

    // Without a selected image the button does not stay pressed.
    image->selectmark = 0;
    w->CineImageButton->click();
    w->CineImageButton->click();
    EXPECT_FALSE(w->CineImageTimer->isActive());
    EXPECT_FALSE(w->CineImageButton->isChecked());
}

// The cine's window follows each frame's own maximum also on a resized image: the frames of
// "Deep" are hottest in their last rows, which a scan of the top of the enlarged buffer never
// reaches (it found 1 there, and every frame had a window of 0 to 1). numpy reads the frames.
TEST_F(CineTest, ResizedCineFramesTakeTheirWholeFramesMaximum) {
    const QString deep =
        ws.AddImage(study, "Deep", 1, 64, 64, 6, [](int f, int x, int y) { return int16_t(y >= 48 ? 50 * f + x : 1); });
    std::vector<test::FrameRef> refs;
    for (int f = 1; f <= 6; ++f) refs.push_back({Dataset(ws.Backend()).GetFilename(deep), 64, 64, 2, f});
    QString error;
    const std::vector<test::FrameNumbers> numpy = test::NumpyFrameNumbers(refs, &error);
    ASSERT_EQ(numpy.size(), refs.size()) << error.toStdString();

    TProcesWindow* w = Open(study);
    PickOrdered({"Deep"});
    Click(w, "Cine128ImageMenu");
    Image* image = ImageAt(w, w->displaymanager->ObjectCount());
    ASSERT_TRUE(image);
    ASSERT_TRUE(pwtest::PopupItem(w, QPoint(image->xpos + 4, image->ypos + 4), "ResizeImage200Menu"));
    ASSERT_EQ(image->imwidth, 256);
    image->selectmark = 1;
    w->CineImageButton->click();
    ASSERT_TRUE(w->CineImageTimer->isActive());
    w->CineImageTimer->stop();
    for (int k = 0; k < 8; ++k) {
        w->CineImage();
        const int f = image->curframe;
        ASSERT_TRUE(f >= 1 && f <= 6);
        EXPECT_EQ(image->GetImageMax(), numpy[f - 1].maximum) << "frame " << f;
        EXPECT_EQ(image->upperlevel, numpy[f - 1].maximum * w->upperlevel / 100) << "frame " << f;
    }
}

// A catalogue that counts the questions put to it.
class CountingBackend : public cattest::ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    int queries = 0;
    ResultSet QueryStudy(const Statement& st) override {
        ++queries;
        return ForwardingBackend::QueryStudy(st);
    }
    ResultSet QueryDataset(const Statement& st) override {
        ++queries;
        return ForwardingBackend::QueryDataset(st);
    }
};

// A cine over an image whose file was cut short: the frame the file lacks is told once, and the
// image keeps the frame it shows. The timer's ticks do not try that frame again (each would open
// the file, check it and ask the catalogue for the dataset's name, on the window's thread) while
// the file stays as it is; once the file is whole again, the cine goes on through it.
TEST_F(CineTest, AFrameTheFileLacksIsNotTriedAgainAtEveryTickUntilTheFileChanges) {
    TProcesWindow* w = Open(study);
    Image* image = StartCine(w);
    ASSERT_TRUE(image);
    w->CineImageTimer->stop();
    for (int k = 0; k < 12 && image->curframe != 4; ++k) w->CineImage();
    ASSERT_EQ(image->curframe, 4);
    image->Close();  // as the window leaves a shown image between its reads
    const QString path = Dataset(ws.Backend()).GetFilename(study, "Dynamic", 0);
    const QByteArray whole = test::ReadFileBytes(path);
    const qsizetype framebytes = 64 * 64 * 2;
    ASSERT_EQ(whole.size(), DATAOFFSET + 12 * framebytes);
    // A copy that stopped after four and a half frames.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), DATAOFFSET + 4 * framebytes + framebytes / 2), 0);

    CountingBackend counting(*current().backend);
    Backend* catalogue = current().backend;
    current().backend = &counting;
    MessageCapture told;
    QSignalSpy ticks(w->CineImageTimer, &QTimer::timeout);
    w->CineImageTimer->start();
    const bool ticked = SCINT_WAIT_FOR([&] { return ticks.size() >= 20; });
    const int queries = counting.queries;
    current().backend = catalogue;
    ASSERT_TRUE(ticked);
    EXPECT_EQ(image->curframe, 4);
    EXPECT_EQ(told.Messages().join(" | ").toStdString(),
              "Dataset Dynamic does not hold its frames: frame 5 cannot be shown; the image keeps frame 4");
    EXPECT_LE(queries, 2) << "the catalogue was asked at the ticks";

    // Whole again (the copy done over): the cine goes on.
    const QString staged = path + QStringLiteral(".whole");
    test::WriteFileBytes(staged, whole);
    ASSERT_TRUE(RenameOver(staged, path));
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return image->curframe > 5; }));
    w->CineImageTimer->stop();
    EXPECT_EQ(image->Pixel(0, 0) % 10, 0);
    EXPECT_EQ(image->Pixel(0, 0), 10 * image->curframe);
    EXPECT_EQ(told.Messages().size(), 1);
}

TEST_F(CineTest, DeletingWhatTheCineAnimatesIsClean) {
    TProcesWindow* w = Open(study);
    Image* first = StartCine(w);
    ASSERT_TRUE(first);
    w->CineImageButton->click();  // off, to add a second one
    Image* second = StartCine(w);
    ASSERT_TRUE(second);
    ASSERT_EQ(w->imagelist.size(), 2u);
    ASSERT_TRUE(w->CineImageTimer->isActive());

    // The first goes: the cine goes on with the second.
    w->displaymanager->selected = 1;
    Click(w, "DeleteImageMenu");
    EXPECT_EQ(w->imagelist.size(), 1u);
    EXPECT_TRUE(w->CineImageTimer->isActive());
    QTest::qWait(120);  // ticks over the page without it
    // The last goes: the cine stops.
    w->displaymanager->selected = 1;
    Click(w, "DeleteImageMenu");
    EXPECT_TRUE(w->imagelist.empty());
    EXPECT_FALSE(w->CineImageTimer->isActive());
    EXPECT_FALSE(w->CineImageButton->isChecked());
    w->CineImage();  // a late tick finds nothing

    // Replayed deletes and clearing the page go the same way.
    Image* third = StartCine(w);
    ASSERT_TRUE(third);
    Replay(w, {"1020;Delete", "1"});
    EXPECT_FALSE(w->CineImageTimer->isActive());
    StartCine(w);
    w->ClearReportButton->click();
    EXPECT_FALSE(w->CineImageTimer->isActive());
    EXPECT_TRUE(w->imagelist.empty());

    // The window goes while its cine runs.
    ASSERT_TRUE(StartCine(w));
    ASSERT_TRUE(w->CineImageTimer->isActive());
    Close(w);
    EXPECT_FALSE(windows.last());
    QTest::qWait(60);
}

TEST_F(CineTest, WheelOverThePageRecordsNothing) {
    TProcesWindow* w = Open(study);
    PickOne("Dynamic");
    Click(w, "Snake3_256Menu");
    ASSERT_EQ(w->displaymanager->ObjectCount(), 3);
    Record();
    // No bound image: every selected image steps.
    Wheel(w->ReportImage, {300, 100}, 120);
    EXPECT_EQ(ImageAt(w, 1)->curframe, 2);
    EXPECT_EQ(ImageAt(w, 3)->curframe, 4);
    Wheel(w->ReportImage, {300, 100}, -120);
    Wheel(w->ReportImage, {300, 100}, -120);
    EXPECT_EQ(ImageAt(w, 1)->curframe, 1);  // not below frame 1
    EXPECT_EQ(ImageAt(w, 2)->curframe, 1);
    EXPECT_TRUE(Recorded().isEmpty());

    // Bound to the second image: the wheel over it steps it alone, over another image nothing.
    w->displaymanager->selected = 2;
    Click(w, "FrameNumberScrollBarOnOffMenu");
    EXPECT_EQ(Recorded(), (QStringList{"1035;Frame number scrollbar on/off", "2", "2"}));
    EXPECT_EQ(w->framescrollimage.get(), ImageAt(w, 2));
    EXPECT_EQ(w->FrameScrollBar->maximum(), 12);
    Wheel(w->ReportImage, {300, 100}, 240);
    EXPECT_EQ(ImageAt(w, 2)->curframe, 3);
    EXPECT_EQ(w->FrameScrollBar->value(), 3);
    w->displaymanager->selected = 1;  // the object under the mouse
    Wheel(w->ReportImage, {100, 100}, 120);
    EXPECT_EQ(ImageAt(w, 1)->curframe, 1);
    EXPECT_EQ(ImageAt(w, 2)->curframe, 3);
    // The wheel over the bar moves the bar and the bound image.
    Wheel(w->FrameScrollBar, {5, 5}, 240);
    EXPECT_EQ(w->FrameScrollBar->value(), 5);
    EXPECT_EQ(ImageAt(w, 2)->curframe, 5);
    EXPECT_EQ(Recorded(), (QStringList{"1035;Frame number scrollbar on/off", "2", "2"}));

    // The item again unbinds it.
    w->displaymanager->selected = 2;
    Click(w, "FrameNumberScrollBarOnOffMenu");
    EXPECT_FALSE(w->framescrollimage);
    w->FrameScrollBar->setValue(7);
    EXPECT_EQ(ImageAt(w, 2)->curframe, 5);
}

TEST_F(CineTest, FrameNumberAndLabelSteps) {
    TProcesWindow* w = Open(study);
    PickOne("Dynamic");
    Click(w, "Snake3_256Menu");
    Image* image = ImageAt(w, 2);
    ASSERT_TRUE(image);

    Record();
    w->displaymanager->selected = 2;
    driver.Next([](QDialog* d) {
        auto* dlg = dynamic_cast<TSetFrameNumberDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->FrameNumberSpinBox->maximum(), 12);
        EXPECT_EQ(dlg->FrameNumberSpinBox->value(), 2);
        EXPECT_FALSE(dlg->CancelButton->isEnabled());
        dlg->FrameNumberSpinBox->setValue(7);
        dlg->Ok();
    });
    Click(w, "SetFrameNumberMenu");
    EXPECT_EQ(image->curframe, 7);
    w->displaymanager->selected = 2;
    Click(w, "ImageNumberMenu");
    EXPECT_EQ(image->showframenbr, 0);
    EXPECT_EQ(Recorded(), (QStringList{"1037;Set frame number", "2", "2", "7", "1022 1;Image number on/off", "2"}));
    protocolstate().protcreat = 0;

    Replay(w, {"1037;Set frame number", "3", "3", "11", "1022 1;Image number on/off", "3"});
    EXPECT_EQ(ImageAt(w, 3)->curframe, 11);
    EXPECT_EQ(ImageAt(w, 3)->showframenbr, 0);
    EXPECT_EQ(w->StatusBarText->text(), "End");

    MessageCapture messages;
    Replay(w, {"1037;Set frame number", "3", "3", "99"});
    EXPECT_EQ(messages.Messages(), QStringList{"Protocol-error!! Replayed value out of range: frame 99"});
    EXPECT_EQ(ImageAt(w, 3)->curframe, 11);
    EXPECT_NE(w->StatusBarText->text(), "End");
}

TEST_F(CineTest, LayoutSnakeAndCineRecordedReplayOnAnotherStudy) {
    TProcesWindow* w = Open(study);
    Record();
    PickOrdered({"Anterior"});
    Click(w, "SelectStaticImagesMenu");
    PickOne("Dynamic");
    Click(w, "Snake9_256Menu");
    PickOne("Dynamic");  // while recording the cine takes one dataset
    Click(w, "Cine128ImageMenu");
    const QStringList lines = Recorded();
    EXPECT_EQ(lines, (QStringList{"1001;Normal size", "Anterior", "-", "1007 12;Snake 9 256 x 256", "Dynamic",
                                  "1005 1;Cine 128 x 128", "Dynamic"}));
    ASSERT_EQ(w->displaymanager->ObjectCount(), 11);
    const QStringList after = DumpPageObjects(*w->displaymanager);

    TProcesWindow* v = Open(other);
    MessageCapture messages;
    Replay(v, lines);
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(DumpPageObjects(*v->displaymanager), after);
    EXPECT_EQ(v->StatusBarText->text(), "End");
    EXPECT_EQ(ImageAt(v, 11)->FileName(), Dataset(ws.Backend()).GetFilename(other, "Dynamic", 0));

    // The replayed cine image plays as the recorded one does.
    ImageAt(v, 11)->selectmark = 1;
    v->CineImageButton->click();
    ASSERT_TRUE(v->CineImageTimer->isActive());
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return ImageAt(v, 11)->curframe > 1; }));
}

}  // namespace
}  // namespace scint
