// Motion correction from Images / Image manipulation: the dataset and ROI pickers, the
// Butterworth prefilter against numpy, the automatic search finding displacements planted with
// scipy (frames moved as scipy moves them, the reference and the frames outside the run left
// alone), manual shifts by dragging and by the offset boxes, the search stopped, the saved
// result, and a recorded step replayed on another study where the dialog waits for the user.
#include "admin/selectiondialogs.h"
#include "display/image.h"
#include "imaging/imagingoracles.h"
#include "imaging/motioncorrection.h"
#include "imaging/motioncorrectiondlg.h"
#include "imaging_fixture.h"
#include "platform/egacolors.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include "testutil.h"

namespace scint::pwtest {
namespace {

constexpr int kN = 128;
const std::vector<QPoint> kPlanted = {{3, -2}, {-6, 4}, {0, 0}, {9, 7}, {-2, -11}};

void Screenshot(QWidget* d, const char* name) {
    const QString dir = qEnvironmentVariable("SCINT_IMAGING_SCREENSHOT");
    if (!dir.isEmpty()) d->grab().save(QStringLiteral("%1/%2.png").arg(dir, QLatin1String(name)));
}

void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton b, Qt::MouseButtons bs, QPointF p) {
    QMouseEvent e(type, p, w->mapToGlobal(p), b, bs, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// scipy: frame i of the stack moved by shift i (whole pixels, zeros moved in).
std::vector<Frame> ScipyMoved(const std::vector<Frame>& frames, const std::vector<QPoint>& shifts, QString* error) {
    QByteArray input;
    for (const QPoint& s : shifts) input += QByteArray::number(s.x()) + ' ' + QByteArray::number(s.y()) + ' ';
    input += '\n';
    for (const Frame& f : frames) input.append(reinterpret_cast<const char*>(f.data()), qsizetype(f.size() * 2));
    const QByteArray out = test::RunPython(QStringLiteral(R"PY(
import sys, numpy as np
from scipy import ndimage
s = list(map(int, sys.stdin.buffer.readline().split()))
a = np.frombuffer(sys.stdin.buffer.read(), '<i2').reshape(-1, 128, 128)
for f, dx, dy in zip(a, s[0::2], s[1::2]):
    sys.stdout.buffer.write(ndimage.shift(f, (dy, dx), order=0, mode='constant', cval=0).astype('<i2').tobytes())
)PY"),
                                           input, error);
    std::vector<Frame> r;
    const qsizetype size = qsizetype(kN) * kN * 2;
    for (qsizetype at = 0; at + size <= out.size(); at += size) {
        Frame f(size_t(kN) * kN);
        std::memcpy(f.data(), out.constData() + at, size_t(size));
        r.push_back(std::move(f));
    }
    return r;
}

Frame Of(const int16_t* p) { return Frame(p, p + size_t(kN) * kN); }

class MotionTest : public ImagingTest {
protected:
    void TearDown() override {
        ResetProtocolState();
        ImagingTest::TearDown();
    }
    // A dynamic study of the structure displaced by the planted shifts (frame 1 as it is), and
    // a box ROI around its hot spots. Returns the frames as stored.
    std::vector<Frame> AddStudyImages(const QString& studyId, unsigned seed) {
        QString error;
        const std::vector<int16_t> px = test::PlantedFrames(kN, kPlanted, seed, &error);
        const int frames = int(kPlanted.size()) + 1;
        EXPECT_EQ(px.size(), size_t(kN) * kN * size_t(frames)) << error.toStdString();
        ws.AddRaw(studyId, "Dyn", DatasetTypeCode::Dynamic, kN, kN, frames, 2,
                  QByteArray(reinterpret_cast<const char*>(px.data()), qsizetype(px.size() * 2)));
        AddBoxROI(studyId, "Box", 44, 40, 87, 91, kN);
        std::vector<Frame> out;
        for (int i = 0; i < frames && px.size() == size_t(kN) * kN * size_t(frames); ++i)
            out.emplace_back(px.begin() + std::ptrdiff_t(size_t(i) * kN * kN), px.begin() + std::ptrdiff_t(size_t(i + 1) * kN * kN));
        return out;
    }
    void Correct(std::function<void(TMotionCorrectionDlg*)> act) {
        driver.Next([act](QDialog* d) {
            auto* m = dynamic_cast<TMotionCorrectionDlg*>(d);
            ASSERT_TRUE(m) << typeid(*d).name();
            act(m);
        });
    }
    // Runs the search the dialog is set for to its end.
    static void Search(TMotionCorrectionDlg* d) {
        QTest::mouseClick(d->MotionCorrectionStartAutoCorrectionButton, Qt::LeftButton);
        ASSERT_TRUE(SCINT_WAIT_FOR([d] { return !d->Searching(); }));
    }
};

TEST_F(MotionTest, TheSearchFindsThePlantedShiftsOnPrefilteredFramesAndTheResultIsSaved) {
    const std::vector<Frame> stored = AddStudyImages(study, 5);
    ASSERT_EQ(stored.size(), 6u);
    TProcesWindow* w = Open(study);
    EXPECT_TRUE(w->Submenu(QStringLiteral("ImageManipulationMenu"))->actions().contains(w->MenuItem("MotionCorrectionMenu")));
    QString error;
    std::vector<int16_t> all;
    for (const Frame& f : stored) all.insert(all.end(), f.begin(), f.end());
    const std::vector<int16_t> filtered =
        test::NumpyFiltered(all, kN, 1, double(kMotionFilterCutoff), kMotionFilterOrder, &error);
    ASSERT_EQ(filtered.size(), all.size()) << error.toStdString();
    // The search runs over frames 1 .. 5 against frame 2: frame 6 stays as it is.
    std::vector<QPoint> want(6);
    for (int i = 1; i <= 5; ++i) {
        const QPoint planted = i == 1 ? QPoint(0, 0) : kPlanted[size_t(i - 2)];
        want[size_t(i - 1)] = kPlanted[0] - planted;  // back onto frame 2
    }
    want[1] = want[5] = QPoint(0, 0);
    const std::vector<Frame> moved = ScipyMoved(stored, want, &error);
    ASSERT_EQ(moved.size(), 6u) << error.toStdString();

    PickDataset("Dyn");
    driver.Next([](QDialog* d) {
        auto* s = dynamic_cast<TSelectDatasetDlg*>(d);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->windowTitle(), "Select ROI dataset");
        s->SelectDatasetList->selectRow(0);
        s->Ok();
    });
    Correct([&](TMotionCorrectionDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Motion correction");
        EXPECT_TRUE(d->MotionCorrectionUseFilteredCheckBox->isChecked());
        EXPECT_TRUE(d->MotionCorrectionCancelButton->isEnabled());
        EXPECT_EQ(d->MotionCorrectionEndImageSpinBox->value(), 6);
        // The box of the ROI as drawn (128 x 128 is shown as stored).
        const RoiBox box = d->Box();
        EXPECT_EQ(QRect(box.x0, box.y0, box.Width(), box.Height()), QRect(44, 40, 44, 52));
        // Every frame prefiltered as numpy filters it (Butterworth, 0.3, order 5), within a count.
        for (int i = 1; i <= 6; ++i) {
            const Frame f = Of(d->Filtered(i));
            for (size_t k = 0; k < f.size(); ++k)
                ASSERT_LE(std::abs(f[k] - filtered[size_t(i - 1) * kN * kN + k]), 1) << i << " " << k;
        }
        d->MotionCorrectionRefImageSpinBox->setValue(2);
        d->MotionCorrectionEndImageSpinBox->setValue(5);
        Search(d);
        ASSERT_EQ(d->LastShifts().size(), 4u);
        for (const FrameShift& s : d->LastShifts()) {
            EXPECT_TRUE(s.found) << s.frame;
            EXPECT_EQ(s.shift, want[size_t(s.frame - 1)]) << s.frame;
        }
        for (int i = 1; i <= 6; ++i) EXPECT_EQ(Of(d->Corrected(i)), moved[size_t(i - 1)]) << i;
        d->MotionCorrectionFrameNbrUpDown->setValue(4);
        Screenshot(d, "motioncorrection");
        NameNested(d, "Moved");
        QTest::mouseClick(d->MotionCorrectionOkButton, Qt::LeftButton);
        EXPECT_FALSE(d->isVisible());  // Save.. ends the dialog
    });
    Click(w, "MotionCorrectionMenu");
    const StoredImage r = ReadImage(study, "Moved");
    EXPECT_EQ(r.h().type, DatasetTypeCode::Dynamic);
    EXPECT_EQ(r.h().nframes, 6);
    EXPECT_EQ(r.h().imagewidth, kN);
    ASSERT_EQ(r.frames.size(), 6u);
    int mx = 0;
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.frames[i], moved[i]) << i;
        mx = std::max<int>(mx, *std::max_element(moved[i].begin(), moved[i].end()));
    }
    EXPECT_EQ(r.h().maxpixelcount, mx);
}

TEST_F(MotionTest, FramesMovedByHandAndTheSearchStopped) {
    const std::vector<Frame> stored = AddStudyImages(study, 9);
    TProcesWindow* w = Open(study);
    QString error;
    const std::vector<Frame> byhand = ScipyMoved({stored[2], stored[2], stored[2]}, {{5, 3}, {100, 0}, {-7, 2}}, &error);
    ASSERT_EQ(byhand.size(), 3u) << error.toStdString();
    PickDataset("Dyn");
    PickDataset("Box");
    Correct([&](TMotionCorrectionDlg* d) {
        // The wheel over the original steps the frame.
        QWheelEvent wheel(QPointF(5, 5), d->MotionCorrectionImage1Panel->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 240),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(d->MotionCorrectionImage1Panel, &wheel);
        EXPECT_EQ(d->Frame(), 3);
        // A drag of 5 panel points right and 3 down moves the frame by 5 and 3 pixels, whatever
        // the panel's zoom.
        QWidget* view = d->MotionCorrectionImage2Panel;
        ASSERT_NE(view->width(), kN);
        Mouse(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {100, 100});
        Mouse(view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {103, 101});
        Mouse(view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {105, 103});
        Mouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {105, 103});
        EXPECT_EQ(d->Offset(), QPoint(5, 3));
        EXPECT_EQ(d->MotionCorrectionXOffsetUpDown->value(), 5);
        EXPECT_EQ(d->MotionCorrectionYOffsetUpDown->value(), 3);
        EXPECT_EQ(Of(d->Corrected(3)), byhand[0]);
        // Each shift starts again from the frame as read; 100 across leaves 28 columns.
        d->MotionCorrectionYOffsetUpDown->setValue(0);
        d->MotionCorrectionXOffsetUpDown->setValue(100);
        EXPECT_EQ(Of(d->Corrected(3)), byhand[1]);
        d->MotionCorrectionXOffsetUpDown->setValue(-7);
        d->MotionCorrectionYOffsetUpDown->setValue(2);
        EXPECT_EQ(Of(d->Corrected(3)), byhand[2]);
        QTest::mouseClick(d->MotionCorrectionResetButton, Qt::LeftButton);
        EXPECT_EQ(d->Offset(), QPoint(0, 0));
        EXPECT_EQ(Of(d->Corrected(3)), stored[2]);
        // The cine goes from the last frame back to the first.
        d->MotionCorrectionFrameNbrUpDown->setValue(6);
        d->CineTimer();
        EXPECT_EQ(d->Frame(), 1);
        // A search stopped changes nothing.
        d->StartAutoCorrection();
        EXPECT_TRUE(d->Searching());
        EXPECT_EQ(d->MotionCorrectionStartAutoCorrectionButton->text(), "Stop correction");
        EXPECT_FALSE(d->MotionCorrectionOkButton->isEnabled());
        d->StartAutoCorrection();
        ASSERT_TRUE(SCINT_WAIT_FOR([d] { return !d->Searching(); }));
        EXPECT_TRUE(d->LastShifts().empty());
        for (int i = 1; i <= 6; ++i) EXPECT_EQ(Of(d->Corrected(i)), stored[size_t(i - 1)]) << i;
        EXPECT_EQ(d->MotionCorrectionStartAutoCorrectionButton->text(), "Start correction");
        // The ROI colour: the first contour in the chosen colour on the corrected view.
        EXPECT_EQ(d->MotionCorrectionColorCombo->currentIndex(), 0);
        Choose(d->MotionCorrectionColorCombo, "Red");
        EXPECT_EQ(d->ROIColor(), 1);
        EXPECT_EQ(d->CorrectedBitmap().pixel(44, 40), EGAColors[1]);
        QTest::mouseClick(d->MotionCorrectionCancelButton, Qt::LeftButton);
    });
    Click(w, "MotionCorrectionMenu");
    EXPECT_EQ(driver.Seen().size(), 3);
    EXPECT_FALSE(Names(study).contains("Result"));
}

TEST_F(MotionTest, RecordedAndReplayedOnAnotherStudyTheDialogWaitsForTheUser) {
    AddStudyImages(study, 21);
    TProcesWindow* a = Open(study);
    const QStringList recorded = Record([&] {
        PickDataset("Dyn");
        PickDataset("Box");
        Correct([](TMotionCorrectionDlg* d) {
            EXPECT_FALSE(d->MotionCorrectionCancelButton->isEnabled());
            QTest::keyClick(d, Qt::Key_Escape);
            EXPECT_TRUE(d->isVisible());
            Search(d);
            NameNested(d, "Moved");
            QTest::mouseClick(d->MotionCorrectionOkButton, Qt::LeftButton);
        });
        Click(a, "MotionCorrectionMenu");
    });
    // The search and its settings are not recorded.
    EXPECT_EQ(recorded, (QStringList{"1017;Motion correction", "Dyn", "Box", "Moved"}));

    const QString other = ws.AddStudy("Renography", "Other^Patient", "19600202-2222");
    const std::vector<Frame> stored = AddStudyImages(other, 22);
    TProcesWindow* b = Open(other);
    driver.ClearSeen();
    bool exitDisabled = false;
    Correct([&](TMotionCorrectionDlg* d) {
        exitDisabled = !d->MotionCorrectionCancelButton->isEnabled();
        Search(d);
        QTest::mouseClick(d->MotionCorrectionOkButton, Qt::LeftButton);  // the name from the protocol
    });
    ASSERT_TRUE(Replay(b, recorded));
    EXPECT_EQ(driver.Seen().size(), 1) << driver.Seen().join(", ").toStdString();
    EXPECT_TRUE(exitDisabled);
    std::vector<QPoint> want = {{0, 0}};
    for (const QPoint& p : kPlanted) want.push_back(-p);
    QString error;
    const std::vector<Frame> moved = ScipyMoved(stored, want, &error);
    const StoredImage r = ReadImage(other, "Moved");
    ASSERT_EQ(r.frames.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(r.frames[i], moved[i]) << i;

    // Refused: a replayed ROI the study lacks stops the replay before the dialog.
    MessageCapture messages;
    driver.ClearSeen();
    ASSERT_TRUE(Replay(b, {"1017;Motion correction", "Dyn", "Nope", "Moved2", "2003;next"}));
    EXPECT_EQ(messages.Messages(), QStringList{"Dataset Nope does not exist!"});
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
}

// The frequency filter takes square matrices of 64, 128, 256 or 512 pixels: on any other the
// prefiltered frames would be the frames as read, so "Use filtered images" is off and disabled
// (also after a search) with the reason beside it; on 128 x 128 it is on, without a note.
TEST_F(MotionTest, FilteredImagesOnlyWhereTheFilterWorks) {
    struct Case {
        const char* name;
        int w, h;
        bool filtered;
    } cases[] = {{"Wide", 100, 80, false}, {"Odd", 96, 96, false}, {"Square", 128, 128, true}};
    for (const Case& c : cases) {
        ws.AddImage(study, QLatin1String(c.name), DatasetTypeCode::Dynamic, c.w, c.h, 3,
                    [](int f, int x, int y) { return int16_t(1000 + 50 * f + (x * 7 + y * 3) % 23); });
        AddBoxROI(study, QStringLiteral("Box%1").arg(QLatin1String(c.name)), 20, 20, 60, 60, c.w);
    }
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool opened = false;
        PickDataset(QLatin1String(c.name));
        PickDataset(QStringLiteral("Box%1").arg(QLatin1String(c.name)));
        Correct([&](TMotionCorrectionDlg* d) {
            opened = true;
            QCheckBox* box = d->MotionCorrectionUseFilteredCheckBox;
            EXPECT_EQ(box->isChecked(), c.filtered);
            EXPECT_EQ(box->isEnabled(), c.filtered);
            EXPECT_EQ(d->MotionCorrectionFilterNoteLabel->isVisible(), !c.filtered);
            if (!c.filtered) {
                EXPECT_EQ(d->MotionCorrectionFilterNoteLabel->text(),
                          QStringLiteral("No filtered images: the filter takes square matrices of 64, 128, 256 or 512 "
                                         "pixels, not %1 x %2")
                              .arg(c.w)
                              .arg(c.h));
                Search(d);
                EXPECT_FALSE(d->LastShifts().empty());  // the search ran
                EXPECT_FALSE(box->isEnabled());
            }
            d->reject();
        });
        Click(w, "MotionCorrectionMenu");
        EXPECT_TRUE(opened);
    }
    EXPECT_EQ(messages.Messages(), QStringList{});
}

// A dynamic study whose header names more frames than its file holds is refused before the
// dialog (which keeps the whole stack three times over) opens; a replay stops at it.
TEST_F(MotionTest, AStudyItsFileDoesNotHoldIsRefusedBeforeTheDialog) {
    ws.AddRaw(study, "Short", DatasetTypeCode::Dynamic, kN, kN, 400, 2, QByteArray(kN * kN * 2 * 3, '\x01'));
    AddBoxROI(study, "Box", 44, 40, 87, 91, kN);
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    bool opened = false;
    PickDataset("Short");
    PickDataset("Box");
    Correct([&](TMotionCorrectionDlg* d) {
        opened = true;
        d->reject();
    });
    Click(w, "MotionCorrectionMenu");
    driver.ClearQueue();
    EXPECT_FALSE(opened);
    EXPECT_EQ(messages.Messages(), QStringList{"Dataset Short does not hold its frames"});

    messages.Clear();
    driver.ClearSeen();
    ASSERT_TRUE(Replay(w, {"1017;Motion correction", "Short", "Box", "Moved", "2003;next"}));
    EXPECT_EQ(messages.Messages(), QStringList{"Dataset Short does not hold its frames"});
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
    EXPECT_FALSE(Names(study).contains("Moved"));
}

}  // namespace
}  // namespace scint::pwtest
