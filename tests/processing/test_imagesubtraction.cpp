// Interactive subtraction from the Images menu: the pair picked, the live result against numpy
// as the factor and the frame change, saved results (single and multi-frame, negative counts
// kept) against numpy with their header fields, the factor's limits through the limits dialog,
// the refusals of images that do not fit, and a recorded step replayed on another study, where
// the dialog waits for the user.
#include "admin/createdatasetdlg.h"
#include "admin/selectiondialogs.h"
#include "display/image.h"
#include "imaging/imagesubtraction.h"
#include "imaging/imagesubtractiondlg.h"
#include "imaging/imagingoracles.h"
#include "imaging_fixture.h"
#include "platform/floattrackbar.h"
#include "platform/messages.h"
#include "platform/setextractionlimitsdlg.h"
#include "protocol/protocolstate.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

namespace scint::pwtest {
namespace {

// The frame's 100 * f is added after the remainder, so counts run from 100 * f to 100 * f + 899
// and every frame differs from the next by a constant.
int16_t Base(int f, int x, int y) { return int16_t(100 * f + (x * 37 + y * 11) % 900); }
// Here f sits inside the remainder, so counts stay within 0 to 1199 in every frame. They often
// exceed the base's: at (0, 30) with f = 0 the base has 330 and this 870, a difference of -540 at
// factor 1. The tests need such pixels to prove that negative counts survive.
int16_t Sub(int f, int x, int y) { return int16_t((x * 13 + y * 29 + 50 * f) % 1200); }
// A hot spot well above what the base holds: doubled, it saturates at -32768.
int16_t HotSub(int f, int x, int y) { return (x == 20 && y == 30) ? int16_t(30000) : Sub(f, x, y); }

// Does nothing unless the environment variable names a directory, so ordinary runs write no
// picture. The directory has to exist already, because saving a pixmap creates none.
void Screenshot(QWidget* d, const char* name) {
    const QString dir = qEnvironmentVariable("SCINT_IMAGING_SCREENSHOT");
    if (!dir.isEmpty()) d->grab().save(QStringLiteral("%1/%2.png").arg(dir, QLatin1String(name)));
}

// Dialog answers are queued first and run later, when Click or Replay opens the dialogs. The queue
// must follow the order of opening: PickPair, then Subtract. A replay opens no picker, so there
// only Subtract is queued.
class SubtractionTest : public ImagingTest {
protected:
    // GoogleTest calls this even after a failed ASSERT, so a test that stops halfway through
    // recording or replaying does not hand its protocol state to the next one.
    void TearDown() override {
        ResetProtocolState();
        ImagingTest::TearDown();
    }
    // Compares the text of column 0 and gives the first match, or -1 when there is none. A cell
    // without an item is a null pointer in Qt, hence the test before text().
    static int RowOf(QTableWidget* grid, const QString& name) {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0) && grid->item(r, 0)->text() == name) return r;
        return -1;
    }
    // The picker takes the base image, then the image to subtract.
    void PickPair(const QString& base, const QString& sub) {
        // Captures by value, since the answer runs after PickPair has returned and its arguments
        // may be gone.
        driver.Next([=](QDialog* d) {
            auto* p = dynamic_cast<TSelectStudyDatasetDlg*>(d);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->windowTitle(), "Select original image and image to subtract");
            // The order decides the roles: the first name taken becomes the base, the second is
            // subtracted from it. The row is looked up again for each name, so the loop does not
            // rely on rows keeping their place.
            for (const QString& name : {base, sub}) {
                const int row = RowOf(p->SelectStudyDatasetList, name);
                ASSERT_GE(row, 0) << name.toStdString();
                p->SelectStudyDatasetList->selectRow(row);
                p->SelectDataset();
            }
            p->Ok();
        });
    }
    // The function is copied into the queued answer, but what it captures by reference belongs to
    // the test. Those locals must live until the Click or Replay that opens the dialog has
    // returned.
    void Subtract(std::function<void(TImageSubtractionDlg*)> act) {
        driver.Next([act](QDialog* d) {
            auto* s = dynamic_cast<TImageSubtractionDlg*>(d);
            ASSERT_TRUE(s) << typeid(*d).name();
            act(s);
        });
    }
    // The frames of two datasets of n x n as read mode 4 presents them (256 x 256), subtracted
    // by numpy.
    std::vector<Frame> Expected(const QString& studyId, const QString& base, const QString& sub, int n, int frames,
                                float factor) {
        // Number of doublings up to 256: 64 needs two, 128 one. Any other size is taken as it is,
        // so n should be 64, 128 or 256.
        const int times = n == 64 ? 2 : (n == 128 ? 1 : 0);
        QString error;
        const std::vector<Frame> b = NumpyEnlarged(PathOf(studyId, base), n, frames, times, &error);
        const std::vector<Frame> s = NumpyEnlarged(PathOf(studyId, sub), n, frames, times, &error);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The loop below therefore stops at the shorter list, and a frame that
        // could not be read gives a shorter result instead of an access past the end.
        EXPECT_EQ(int(b.size()), frames) << error.toStdString();
        EXPECT_EQ(int(s.size()), frames) << error.toStdString();
        std::vector<Frame> out;
        for (size_t i = 0; i < b.size() && i < s.size(); ++i) out.push_back(test::NumpySubtraction(b[i], s[i], factor, &error));
        return out;
    }
    // Goes through the track bar, as a user's change would, so the label and the result have to
    // follow by the dialog's own handling.
    static void SetFactor(TImageSubtractionDlg* d, float f) { d->ImageSubtractionTrackBar->SetValue(f); }
};

// Both answers are queued before the Click, which runs them in turn. The header and frame checks
// come after it, because they read the dataset that the dialog saved.
TEST_F(SubtractionTest, FromTheMenuTheResultFollowsTheFactorAndIsSavedAsNumpyComputesIt) {
    ws.AddImage(study, "Base", DatasetTypeCode::Static, 128, 128, 1, Base);
    ws.AddImage(study, "Sub", DatasetTypeCode::Static, 128, 128, 1, Sub);
    TProcesWindow* w = Open(study);
    QMenu* manipulation = w->Submenu(QStringLiteral("ImageManipulationMenu"));
    ASSERT_TRUE(manipulation);
    EXPECT_TRUE(manipulation->actions().contains(w->MenuItem("ImageSubtractionMenu")));
    EXPECT_TRUE(w->MenuItem("ImageSubtractionMenu")->isEnabled());
    const std::vector<Frame> atZero = Expected(study, "Base", "Sub", 128, 1, 0.0f);
    const std::vector<Frame> want = Expected(study, "Base", "Sub", 128, 1, 1.5f);
    ASSERT_EQ(want.size(), 1u);
    MessageCapture messages;
    // Starts false and is set only inside the naming dialog, so the test also fails if that dialog
    // never opens.
    bool refusedInput = false;
    PickPair("Base", "Sub");
    Subtract([&](TImageSubtractionDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Image subtraction");
        // The untouched label reads "0"; two decimals appear once a factor has been set, as with
        // "1.50" below.
        EXPECT_EQ(d->ImageSubtractionLabel4->text(), "0");
        EXPECT_EQ(d->ImageSubtractionImagePanel3->size(), QSize(280, 280));
        EXPECT_FALSE(d->ImageSubtractionFrameScrollBar->isVisible());  // one frame
        EXPECT_TRUE(d->ImageSubtractionExitButton->isEnabled());
        EXPECT_EQ(d->ImageSubtractionTrackBar->Max(), 5.0f);
        // Factor 0: the result is the base image (128 x 128 presented as 256 x 256).
        EXPECT_EQ(d->Result(), atZero[0]);
        SetFactor(d, 1.5f);
        EXPECT_EQ(d->ImageSubtractionLabel4->text(), "1.50");
        EXPECT_EQ(d->Result(), want[0]);
        // Negative differences are shown in the first colour.
        const auto neg = std::find_if(want[0].begin(), want[0].end(), [](int16_t v) { return v < 0; });
        // Guards the two lines that follow: without a negative pixel there would be no position to
        // look up.
        ASSERT_NE(neg, want[0].end());
        const int at = int(neg - want[0].begin());
        // Turns the index in the frame into column and row of the 256 wide picture: index 300 is
        // column 44 of row 1.
        EXPECT_EQ(d->ResultBitmap().pixel(at % 256, at / 256), qRgb(0, 255, 0));  // entry 0 of the test map
        // The result's colour bar takes its levels from the result's own maximum: 50 pixels
        // down from the upper half, 50 %.
        QWidget* bar = d->ImageSubtractionColorbar2;
        for (auto [type, y] : {std::pair{QEvent::MouseButtonPress, 40}, std::pair{QEvent::MouseMove, 90}}) {
            // A drag in Qt's terms: a move event has no button of its own, while the left one is
            // still listed as held down.
            QMouseEvent e(type, QPointF(12, y), bar->mapToGlobal(QPointF(12, y)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::LeftButton, {});
            QApplication::sendEvent(bar, &e);
        }
        // The drag changes the display level only: the result's maximum is still that of its
        // counts, and the base image's window keeps its own upper level.
        EXPECT_EQ(d->ResultMaximum(), *std::max_element(want[0].begin(), want[0].end()));
        EXPECT_EQ(d->Window(2).upper, d->ResultMaximum() / 2);
        EXPECT_EQ(d->Window(0).upper, *std::max_element(atZero[0].begin(), atZero[0].end()));
        Screenshot(d, "subtraction");
        // The result may not take an input's name: the naming step says so and stays.
        AnswerNested(d, [&](QDialog* n) {
            // Queued before Save is clicked, because the naming dialog opens during that click.
            // One dialog gets both names: "Sub" is refused with the first and only message so far,
            // then "Diff" is accepted.
            auto* c = dynamic_cast<TCreateDatasetDlg*>(n);
            ASSERT_TRUE(c);
            c->CreateDatasetNameEdit->setText("Sub");
            QTest::mouseClick(c->CreateDatasetOkButton, Qt::LeftButton);
            refusedInput = c->isVisible() && messages.Messages().size() == 1;
            c->CreateDatasetNameEdit->setText("Diff");
            QTest::mouseClick(c->CreateDatasetOkButton, Qt::LeftButton);
        });
        QTest::mouseClick(d->ImageSubtractionSaveButton, Qt::LeftButton);
        // Outside a protocol the dialog stays for further results.
        EXPECT_TRUE(d->isVisible());
        // The refused name does not count as a save.
        EXPECT_EQ(d->Saved(), 1);
        // Saving left the dialog open, so the answer has to close it itself.
        QTest::mouseClick(d->ImageSubtractionExitButton, Qt::LeftButton);
    });
    Click(w, "ImageSubtractionMenu");
    EXPECT_TRUE(refusedInput);
    // Exactly one message in the whole run: the accepted save adds none.
    EXPECT_EQ(messages.Messages(), QStringList{"Dataset Sub is an input of this function and cannot be overwritten!"});
    ASSERT_TRUE(Names(study).contains("Diff"));
    const StoredImage r = ReadImage(study, "Diff");
    EXPECT_EQ(r.h().type, DatasetTypeCode::Derived);
    EXPECT_EQ(r.h().imagewidth, 256);
    EXPECT_EQ(r.h().imageheight, 256);
    EXPECT_EQ(r.h().nframes, 1);
    // One doubling from 128 to 256 gives 2.0 here; the 64 x 64 sources of the multi-frame test are
    // doubled twice and give half of that, 1.0.
    EXPECT_FLOAT_EQ(r.h().pixelwidth, 2.0f);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0], want[0]);
    // The result's own extremes, negative differences kept.
    EXPECT_EQ(r.h().maxpixelcount, *std::max_element(want[0].begin(), want[0].end()));
    EXPECT_EQ(r.h().minpixelcount, *std::min_element(want[0].begin(), want[0].end()));
    // Checks the test data as well: without a negative minimum the comparison above would not show
    // that negative counts are kept.
    EXPECT_LT(r.h().minpixelcount, 0);
    // The sources are untouched.
    EXPECT_EQ(ReadImage(study, "Sub").h().type, DatasetTypeCode::Static);
}

// A multi-frame result keeps its negative counts in every frame (saturated at -32768) and
// takes the base image's type and frame count; the image to subtract may have more frames.
TEST_F(SubtractionTest, EveryFrameOfAMultiFrameResultKeepsItsNegativeCounts) {
    // The base has 3 frames and the image to subtract 4; the fourth must be ignored, so only 3 are
    // expected.
    ws.AddImage(study, "Spect", DatasetTypeCode::Tomographic, 64, 64, 3, Base);
    ws.AddImage(study, "Hot", DatasetTypeCode::Tomographic, 64, 64, 4, HotSub);
    TProcesWindow* w = Open(study);
    const std::vector<Frame> want = Expected(study, "Spect", "Hot", 64, 3, 2.0f);
    ASSERT_EQ(want.size(), 3u);
    PickPair("Spect", "Hot");
    Subtract([&](TImageSubtractionDlg* d) {
        EXPECT_TRUE(d->ImageSubtractionFrameScrollBar->isVisible());
        // The limit comes from the base's 3 frames, not from the 4 of the other image.
        EXPECT_EQ(d->ImageSubtractionOriginalSpinBox->maximum(), 3);
        SetFactor(d, 2.0f);
        // Frames count from 1 in the dialog and from 0 in the vector, so frame 2 is compared with
        // want[1]. The scroll bar must follow the spin box.
        d->ImageSubtractionOriginalSpinBox->setValue(2);
        EXPECT_EQ(d->Frame(), 2);
        EXPECT_EQ(d->ImageSubtractionFrameScrollBar->value(), 2);
        EXPECT_EQ(d->Result(), want[1]);
        NameNested(d, "Net");
        // Saved while frame 2 is shown: the file must still hold all three frames, not just the
        // visible one.
        QTest::mouseClick(d->ImageSubtractionSaveButton, Qt::LeftButton);
        // Back at frame 1 after the save.
        EXPECT_EQ(d->Frame(), 1);
        EXPECT_EQ(d->Result(), want[0]);
        QTest::mouseClick(d->ImageSubtractionExitButton, Qt::LeftButton);
    });
    Click(w, "ImageSubtractionMenu");
    const StoredImage r = ReadImage(study, "Net");
    EXPECT_EQ(r.h().type, DatasetTypeCode::Tomographic);
    EXPECT_EQ(r.h().nframes, 3);
    EXPECT_EQ(r.h().imagewidth, 256);
    EXPECT_FLOAT_EQ(r.h().pixelwidth, 1.0f);
    ASSERT_EQ(r.frames.size(), 3u);
    int mx = 0, mn = 0;
    for (size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(r.frames[f], want[f]) << f;
        mx = std::max<int>(mx, *std::max_element(want[f].begin(), want[f].end()));
        mn = std::min<int>(mn, *std::min_element(want[f].begin(), want[f].end()));
    }
    // Proves that the hot spot was clipped and did not wrap. At (20, 30) with f = 0 the base has
    // 170, and 170 - 2 * 30000 = -59830, which cut to 16 bits would come back as the positive
    // count 5706.
    EXPECT_EQ(mn, -32768);
    EXPECT_EQ(r.h().maxpixelcount, mx);
    EXPECT_EQ(r.h().minpixelcount, mn);
}

// Each case starts from the range the one before it left. A typed minimum below 0 is raised to 0,
// while 0.5 is taken as typed.
TEST_F(SubtractionTest, TheFactorsLimitsComeFromTheLimitsDialogAndStayAtOrAbove0) {
    ws.AddImage(study, "Base", DatasetTypeCode::Static, 128, 128, 1, Base);
    ws.AddImage(study, "Sub", DatasetTypeCode::Static, 128, 128, 1, Sub);
    TProcesWindow* w = Open(study);
    struct Case {
        const char* max;
        const char* min;
        float wantMax, wantMin;
    };
    // The first range, 0 to 2, lies below the factor of 4 set beforehand, so the factor is out of
    // range when the limits change. The last one brings the minimum back to 0, which the factor of
    // 0 at the end needs.
    const Case cases[] = {{"2", "-1", 2.0f, 0.0f}, {"10", "0.5", 10.0f, 0.5f}, {"3", "0", 3.0f, 0.0f}};
    PickPair("Base", "Sub");
    Subtract([&](TImageSubtractionDlg* d) {
        QWidget* slider = d->ImageSubtractionTrackBar->Slider();
        SetFactor(d, 4.0f);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.max);
            // Filled inside the limits dialog and checked after it. Being new and empty in each
            // round, they fail the checks if the dialog did not open.
            QString caption, shownMax, shownMin;
            AnswerNested(d, [&](QDialog* l) {
                auto* limits = dynamic_cast<TSetExtractionLimitsDlg*>(l);
                ASSERT_TRUE(limits);
                caption = limits->windowTitle();
                shownMax = limits->SetTxtractionLimitsMaxEdit->text();
                shownMin = limits->SetTxtractionLimitsMinEdit->text();
                limits->SetTxtractionLimitsMaxEdit->setText(c.max);
                limits->SetTxtractionLimitsMinEdit->setText(c.min);
                limits->Ok();
            });
            const QPointF p(slider->width() / 2.0, slider->height() / 2.0);
            QMouseEvent dbl(QEvent::MouseButtonDblClick, p, slider->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, {});
            // sendEvent returns only when the event has been handled, so the answer must be queued
            // before it and the new limits can be read right after it.
            QApplication::sendEvent(slider, &dbl);
            EXPECT_EQ(caption, "Set subtraction factor limits");
            EXPECT_FALSE(shownMax.isEmpty());
            EXPECT_FALSE(shownMin.isEmpty());
            EXPECT_EQ(d->ImageSubtractionTrackBar->Max(), c.wantMax);
            EXPECT_EQ(d->ImageSubtractionTrackBar->Min(), c.wantMin);
            // Compares the label with whatever factor the dialog now holds, without fixing which
            // value an out-of-range factor takes.
            EXPECT_EQ(d->ImageSubtractionLabel4->text(), FormatFloatPicture("#0.00", d->Factor()));
        }
        // The first range showed the track bar's own.
        // A factor of 0 stays possible: the result is the base image again.
        SetFactor(d, 0.0f);
        EXPECT_EQ(d->Factor(), 0.0f);
        EXPECT_EQ(d->ImageSubtractionLabel4->text(), "0.00");
        QTest::mouseClick(d->ImageSubtractionExitButton, Qt::LeftButton);
    });
    Click(w, "ImageSubtractionMenu");
}

// Covers both ways in, protocol lines and the picker, and compares the dataset names at the end
// with those at the start.
TEST_F(SubtractionTest, ImagesThatDoNotFitAreRefusedAndNothingIsWritten) {
    ws.AddImage(study, "Base", DatasetTypeCode::Static, 128, 128, 1, Base);
    ws.AddImage(study, "Wide", DatasetTypeCode::Static, 128, 64, 1, Sub);
    ws.AddImage(study, "Three", DatasetTypeCode::Tomographic, 64, 64, 3, Base);
    ws.AddImage(study, "Two", DatasetTypeCode::Tomographic, 64, 64, 2, Sub);
    TProcesWindow* w = Open(study);
    const QStringList before = Names(study);
    // The sizes in the message are those after enlargement: the square Base is presented as 256 x
    // 256, while Wide stays at 128 x 64.
    ExpectRefusals(w, {
        {{"1012 50;Image subtraction", "Base", "Wide", "-"},
         "Base (256 x 256) and Wide (128 x 64) are not of the same size: they cannot be subtracted"},
        {{"1012 50;Image subtraction", "Three", "Two", "-"},
         "Two has 2 frames, fewer than the 3 of Three: it cannot be subtracted from it"},
    });
    // From a protocol the refusal comes before any dialog opens. It also makes the count of one
    // below stand for the picker alone.
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
    // Picked by hand: the same message, and no dialog.
    MessageCapture messages;
    // Only the picker gets an answer, since the subtraction dialog must not open for this pair.
    PickPair("Three", "Two");
    Click(w, "ImageSubtractionMenu");
    EXPECT_EQ(messages.Messages(), QStringList{"Two has 2 frames, fewer than the 3 of Three: it cannot be subtracted from it"});
    EXPECT_EQ(driver.Seen().size(), 1);
    EXPECT_EQ(Names(study), before);
}

// Records a subtraction with factor 0.5, then replays it on a second study with factor 1.25. The
// replayed result can only match if it is computed from the new images and the new factor.
TEST_F(SubtractionTest, RecordedAndReplayedOnAnotherStudyTheDialogWaitsForTheUsersSave) {
    auto fill = [this](const QString& id, int shift) {
        // The shift makes the other study's base image 77 counts higher throughout, so a result
        // taken from the first study would not pass.
        ws.AddImage(id, "Base", DatasetTypeCode::Static, 128, 128, 1,
                    [shift](int f, int x, int y) { return int16_t(Base(f, x, y) + shift); });
        ws.AddImage(id, "Sub", DatasetTypeCode::Static, 128, 128, 1, Sub);
    };
    fill(study, 0);
    TProcesWindow* a = Open(study);
    const QStringList recorded = Record([&] {
        PickPair("Base", "Sub");
        Subtract([this](TImageSubtractionDlg* d) {
            // While recording Exit is disabled and the first Save.. ends the dialog.
            EXPECT_FALSE(d->ImageSubtractionExitButton->isEnabled());
            // Escape must not get round the disabled Exit button: the dialog has to stay until
            // something is saved.
            QTest::keyClick(d, Qt::Key_Escape);
            EXPECT_TRUE(d->isVisible());
            SetFactor(d, 0.5f);
            NameNested(d, "Diff");
            // No click on Exit follows, unlike outside a protocol: this save closes the dialog.
            QTest::mouseClick(d->ImageSubtractionSaveButton, Qt::LeftButton);
        });
        Click(a, "ImageSubtractionMenu");
    });
    // The factor is not recorded: the user chooses it again.
    EXPECT_EQ(recorded, (QStringList{"1012 50;Image subtraction", "Base", "Sub", "-", "Diff"}));

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    fill(other, 77);
    TProcesWindow* b = Open(other);
    driver.ClearSeen();
    bool exitDisabled = false;
    // Neither a picker nor a naming answer is queued, as the recorded lines supply both input
    // names and the result's name.
    Subtract([&](TImageSubtractionDlg* d) {
        exitDisabled = !d->ImageSubtractionExitButton->isEnabled();
        SetFactor(d, 1.25f);
        QTest::mouseClick(d->ImageSubtractionSaveButton, Qt::LeftButton);  // the name from the protocol
    });
    ASSERT_TRUE(Replay(b, recorded));
    // The one dialog seen is the subtraction itself. The list was cleared before the replay, so
    // dialogs from the recording are not counted.
    EXPECT_EQ(driver.Seen().size(), 1) << driver.Seen().join(", ").toStdString();
    EXPECT_TRUE(exitDisabled);
    const StoredImage r = ReadImage(other, "Diff");
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0], Expected(other, "Base", "Sub", 128, 1, 1.25f)[0]);
}

}  // namespace
}  // namespace scint::pwtest
