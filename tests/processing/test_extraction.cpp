// Image extraction through the Images menu: fixed and manual boxes placed with the mouse and
// the offset spin boxes on count and RGB images, the frames cut out against numpy's slices of
// the images as read mode 8 presents them, the formats that fall back on smaller images, and
// recorded steps replayed on another study, automatically and by hand.
#include "admin/createdatasetdlg.h"
#include "display/displaytestutil.h"
#include "imaging/extractdlg.h"
#include "imaging_fixture.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "quantitation/roiview.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

namespace scint::pwtest {
namespace {

int16_t Ramp(int f, int x, int y) { return int16_t(f * 1000 + x + 3 * y); }

// A mouse event on the preview, with the buttons held.
void Mouse(QWidget* panel, QEvent::Type type, QPoint p, Qt::MouseButtons held) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), panel->mapToGlobal(QPointF(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
}
void Drag(QWidget* panel, QPoint from, QPoint to) {
    Mouse(panel, QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(panel, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    Mouse(panel, QEvent::MouseMove, to, Qt::LeftButton);
    Mouse(panel, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

class ExtractionTest : public ImagingTest {
protected:
    // The frames of a stored study as read mode 8 presents them (64 and 128 enlarged to 256 by
    // numpy), cut to the box.
    std::vector<Frame> Expected(const QString& studyId, const QString& name, int w, int h, int frames, const QRect& box) {
        QString error;
        const int times = w == 64 ? 2 : (w == 128 ? 1 : 0);
        std::vector<Frame> shown;
        if (w == h) {
            shown = NumpyEnlarged(PathOf(studyId, name), w, frames, times, &error);
        } else {
            const StoredImage s = ReadImage(studyId, name);
            shown = s.frames;
        }
        EXPECT_EQ(int(shown.size()), frames) << error.toStdString();
        const int W = w << times;
        std::vector<Frame> cut;
        for (const Frame& f : shown) {
            Frame c;
            for (int y = box.y(); y < box.y() + box.height(); ++y)
                for (int x = box.x(); x < box.x() + box.width(); ++x) c.push_back(f[std::size_t(y * W + x)]);
            cut.push_back(std::move(c));
        }
        return cut;
    }
    void Name(QDialog* outer, const QString& name) { NameNested(outer, name); }
};

// A fixed format on a 128 x 128 dynamic study (read as 256 x 256): the box moved by the X
// offset spin box of the count dialog and dragged down with the mouse; every frame cut.
TEST_F(ExtractionTest, FixedBoxOnACountImageFromTheImagesMenu) {
    ws.AddImage(study, "Dyn", DatasetTypeCode::Dynamic, 128, 128, 3, Ramp);
    TProcesWindow* w = Open(study);
    QMenu* extract = w->Submenu(QStringLiteral("ExtractImageMenu"));
    ASSERT_TRUE(extract);
    for (int i = 0; i < kExtractFormats; ++i) EXPECT_TRUE(w->MenuItem(QLatin1String(ExtractFormatAt(i).item))->isEnabled());
    PickDataset("Dyn");
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TExtractImageDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->Scale(), 1);
        EXPECT_TRUE(dlg->FormatRadio[ExtractFormatIndex(4, false)]->isChecked());
        EXPECT_FALSE(dlg->FormatRadio[ExtractFormatIndex(6, false)]->isEnabled());  // 512 x 512 does not fit
        EXPECT_TRUE(dlg->ExtractImageFrameNbrUpDown->isVisible());
        EXPECT_FALSE(dlg->ExtractImageAutoCheck->isEnabled());
        dlg->ExtractImageXOffUpDown->setValue(100);
        EXPECT_EQ(dlg->Box(), QRect(100, 0, 128, 128));
        Drag(dlg->ExtractImagePanel, QPoint(150, 10), QPoint(140, 60));  // 10 left, 50 down
        EXPECT_EQ(dlg->Box(), QRect(90, 50, 128, 128));
        EXPECT_EQ(dlg->ExtractImageYOffUpDown->value(), 50);
        // Dragged past the edge, the box stops at it.
        Drag(dlg->ExtractImagePanel, QPoint(150, 100), QPoint(400, 100));
        EXPECT_EQ(dlg->Box(), QRect(128, 50, 128, 128));
        Name(dlg, "Cut");
        QTest::mouseClick(dlg->ExtractImageOkButton, Qt::LeftButton);
    });
    Click(w, "ExtractImage128x128Menu");
    ASSERT_TRUE(Names(study).contains("Cut"));
    const StoredImage r = ReadImage(study, "Cut");
    EXPECT_EQ(r.h().type, DatasetTypeCode::Dynamic);
    EXPECT_EQ(r.h().nframes, 3);
    EXPECT_EQ(r.h().imagewidth, 128);
    EXPECT_EQ(r.h().imageheight, 128);
    EXPECT_FLOAT_EQ(r.h().pixelwidth, 2.0f);
    EXPECT_EQ(r.frames, Expected(study, "Dyn", 128, 128, 3, QRect(128, 50, 128, 128)));
    EXPECT_EQ(r.bytes.size(), DATAOFFSET + 3 * 128 * 128 * 2);
}

// The manual box on a 600 x 300 image (shown at half size): dragged, resized at its corner
// (not beyond the image), stored in multiples of 4; a 301 x 299 box on a 512 x 512 image is
// stored as 300 x 296.
TEST_F(ExtractionTest, ManualBoxIsResizedWithinTheImage) {
    QByteArray wide;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            const int v = (x * 7 + y * 11) % 3000;
            wide.append(char(v & 0xFF)).append(char(v >> 8));
        }
    ws.AddRaw(study, "Wide", DatasetTypeCode::Static, 600, 300, 1, 2, wide);
    ws.AddImage(study, "Big", DatasetTypeCode::Static, 512, 512, 1, Ramp);
    TProcesWindow* w = Open(study);
    PickDataset("Wide");
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TExtractImageDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->Scale(), 2);
        EXPECT_EQ(dlg->DisplaySize(), QSize(300, 150));
        EXPECT_EQ(dlg->Box(), QRect(0, 0, 150, 75));
        EXPECT_FALSE(dlg->ExtractImageFrameNbrUpDown->isVisible());
        Drag(dlg->ExtractImagePanel, QPoint(20, 20), QPoint(30, 40));
        EXPECT_EQ(dlg->Box(), QRect(10, 20, 150, 75));
        EXPECT_EQ(dlg->ExtractImageXOffUpDown->value(), 20);
        // The corner dragged far outside: the box ends at the image's edge.
        Drag(dlg->ExtractImagePanel, QPoint(160, 95), QPoint(500, 400));
        EXPECT_EQ(dlg->Box(), QRect(10, 20, 290, 130));
        Drag(dlg->ExtractImagePanel, QPoint(300, 150), QPoint(110, 66));
        EXPECT_EQ(dlg->Box(), QRect(10, 20, 101, 47));
        Name(dlg, "Part");
        QTest::mouseClick(dlg->ExtractImageOkButton, Qt::LeftButton);
    });
    Click(w, "ExtractImageManualMenu");
    StoredImage r = ReadImage(study, "Part");
    EXPECT_EQ(r.h().imagewidth, 200);  // 202 rounded down
    EXPECT_EQ(r.h().imageheight, 92);  // 94 rounded down
    EXPECT_EQ(r.frames, Expected(study, "Wide", 600, 300, 1, QRect(20, 40, 200, 92)));

    PickDataset("Big");
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TExtractImageDlg*>(d);
        ASSERT_TRUE(dlg);
        Drag(dlg->ExtractImagePanel, QPoint(256, 256), QPoint(300, 298));
        EXPECT_EQ(dlg->Box(), QRect(0, 0, 301, 299));
        Name(dlg, "Odd");
        QTest::mouseClick(dlg->ExtractImageOkButton, Qt::LeftButton);
    });
    Click(w, "ExtractImageManualMenu");
    r = ReadImage(study, "Odd");
    EXPECT_EQ(r.h().imagewidth, 300);
    EXPECT_EQ(r.h().imageheight, 296);
    EXPECT_EQ(r.frames, Expected(study, "Big", 512, 512, 1, QRect(0, 0, 300, 296)));
}

// The 512 x 768 item on smaller images takes the format that fits.
TEST_F(ExtractionTest, LargeFormatsFallBackOnSmallerImages) {
    ws.AddImage(study, "Tall", DatasetTypeCode::Static, 256, 512, 1, Ramp);
    ws.AddImage(study, "Short", DatasetTypeCode::Static, 256, 400, 1, Ramp);
    TProcesWindow* w = Open(study);
    for (const auto& [source, fw, fh] : {std::tuple{"Tall", 256, 512}, std::tuple{"Short", 256, 256}}) {
        SCOPED_TRACE(source);
        PickDataset(QLatin1String(source));
        driver.Next([&, fw = fw, fh = fh](QDialog* d) {
            auto* dlg = dynamic_cast<TExtractImageDlg*>(d);
            ASSERT_TRUE(dlg);
            const int index = dlg->Format();
            EXPECT_EQ(ExtractFormatAt(index).width, fw);
            EXPECT_EQ(ExtractFormatAt(index).height, fh);
            EXPECT_TRUE(dlg->FormatRadio[index]->isChecked());
            Name(dlg, QStringLiteral("X") + QLatin1String(source));
            QTest::mouseClick(dlg->ExtractImageOkButton, Qt::LeftButton);
        });
        Click(w, "ExtractImage512x768Menu");
        const StoredImage r = ReadImage(study, QStringLiteral("X") + QLatin1String(source));
        EXPECT_EQ(r.h().imagewidth, fw);
        EXPECT_EQ(r.h().imageheight, fh);
        EXPECT_EQ(r.frames, Expected(study, QLatin1String(source), 256, QLatin1String(source) == QLatin1String("Tall") ? 512 : 400, 1,
                                     QRect(0, 0, fw, fh)));
    }
}

// The RGB twin: the box moved by its offset spin boxes, the bytes of every frame cut, a header
// that holds only what it says, and the arrow cursor back when it is done.
TEST_F(ExtractionTest, RgbBoxIsCutFromEveryRow) {
    ws.AddRGB(study, "Photo", 402, 300, [](int x, int y) { return uint32_t(((x & 0xFF) << 16) | ((y & 0xFF) << 8) | ((x + y) & 0xFF)); });
    TProcesWindow* w = Open(study);
    PickDataset("Photo");
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TExtractRGBImageDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->DisplaySize(), QSize(400, 300));  // the matrix rounded down to 4
        EXPECT_EQ(dlg->ExtractImageXOffUpDown->maximum(), 400 - 256);
        dlg->ExtractImageXOffUpDown->setValue(40);
        dlg->ExtractImageYOffUpDown->setValue(30);
        EXPECT_EQ(dlg->Box(), QRect(40, 30, 256, 256));
        // The preview shows the bytes as they are.
        EXPECT_EQ(dlg->Shown().pixel(5, 7), qRgb(5, 7, 12));
        Name(dlg, "Crop");
        QTest::mouseClick(dlg->ExtractImageOkButton, Qt::LeftButton);
    });
    Click(w, "ExtractRGBImage256x256Menu");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    const StoredImage r = ReadImage(study, "Crop");
    EXPECT_EQ(r.h().type, DatasetTypeCode::RGB);
    EXPECT_EQ(r.h().imagewidth, 256);
    EXPECT_EQ(r.h().imageheight, 256);
    EXPECT_EQ(r.h().nframes, 1);
    EXPECT_EQ(r.h().pixelwidth, 0.0f);
    EXPECT_EQ(r.h().modality, QString());
    ASSERT_EQ(r.bytes.size(), DATAOFFSET + 256 * 256 * 3);
    QString error;
    const QByteArray want = test::RunPython(QStringLiteral(R"PY(
import sys, numpy as np
a = np.fromfile('%1', dtype=np.uint8, offset=512, count=402 * 300 * 3).reshape(300, 402, 3)
sys.stdout.buffer.write(a[30:286, 40:296, :].tobytes())
)PY").arg(PathOf(study, "Photo")), {}, &error);
    EXPECT_EQ(r.bytes.mid(DATAOFFSET), want) << error.toStdString();
}

// Recorded with "Automatic", a step replays on another study without the user to the same
// dataset; the manual box is always recorded as automatic. Recorded without, the replay shows
// the dialog with only its format and no Cancel, and the user places the box. A replayed box
// beyond the image is clamped to it.
TEST_F(ExtractionTest, RecordedStepsReplayAutomaticallyOrByHand) {
    auto fill = [this](const QString& id) {
        ws.AddImage(id, "Dyn", DatasetTypeCode::Dynamic, 64, 64, 2, Ramp);
        ws.AddImage(id, "Wide", DatasetTypeCode::Static, 600, 300, 1, Ramp);
    };
    fill(study);
    TProcesWindow* a = Open(study);
    const QStringList recorded = Record([&] {
        PickDataset("Dyn");
        driver.Next([&](QDialog* d) {
            auto* dlg = dynamic_cast<TExtractImageDlg*>(d);
            ASSERT_TRUE(dlg);
            EXPECT_FALSE(dlg->ExtractImageCancelButton->isEnabled());
            EXPECT_TRUE(dlg->ExtractImageAutoCheck->isEnabled());
            for (int i = 0; i < kExtractFormats; ++i) EXPECT_EQ(dlg->FormatRadio[i]->isEnabled(), i == dlg->Format());
            dlg->ExtractImageAutoCheck->setChecked(true);
            dlg->ExtractImageXOffUpDown->setValue(64);
            Name(dlg, "Auto");
            QTest::mouseClick(dlg->ExtractImageOkButton, Qt::LeftButton);
        });
        Click(a, "ExtractImage128x128Menu");
        PickDataset("Wide");
        driver.Next([&](QDialog* d) {
            auto* dlg = dynamic_cast<TExtractImageDlg*>(d);
            ASSERT_TRUE(dlg);
            EXPECT_TRUE(dlg->ExtractImageAutoCheck->isChecked());
            EXPECT_FALSE(dlg->ExtractImageAutoCheck->isEnabled());
            Drag(dlg->ExtractImagePanel, QPoint(20, 20), QPoint(30, 40));
            Name(dlg, "Hand");
            QTest::mouseClick(dlg->ExtractImageOkButton, Qt::LeftButton);
        });
        Click(a, "ExtractImageManualMenu");
        PickDataset("Dyn");
        driver.Next([&](QDialog* d) {
            auto* dlg = dynamic_cast<TExtractImageDlg*>(d);
            ASSERT_TRUE(dlg);
            Name(dlg, "Shown");
            QTest::mouseClick(dlg->ExtractImageOkButton, Qt::LeftButton);
        });
        Click(a, "ExtractImage256x256Menu");
    });
    EXPECT_EQ(recorded, (QStringList{"1015 4;128 x 128", "Dyn", "1", "64 0 128 128", "Auto",
                                     "1015 10;Manually", "Wide", "1", "20 40 300 150", "Hand",
                                     "1015 3;256 x 256", "Dyn", "0", "0 0 256 256", "Shown"}));

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    fill(other);
    TProcesWindow* b = Open(other);
    bool cancelEnabled = true, onlyItsFormat = true;
    driver.ClearSeen();
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TExtractImageDlg*>(d);
        ASSERT_TRUE(dlg);
        cancelEnabled = dlg->ExtractImageCancelButton->isEnabled();
        for (int i = 0; i < kExtractFormats; ++i) onlyItsFormat = onlyItsFormat && dlg->FormatRadio[i]->isEnabled() == (i == dlg->Format());
        QTest::mouseClick(dlg->ExtractImageOkButton, Qt::LeftButton);  // the name comes from the protocol
    });
    ASSERT_TRUE(Replay(b, recorded));
    EXPECT_EQ(driver.Seen().size(), 1);  // only the step recorded without "Automatic"
    EXPECT_FALSE(cancelEnabled);
    EXPECT_TRUE(onlyItsFormat);
    for (const char* name : {"Auto", "Hand", "Shown"}) {
        SCOPED_TRACE(name);
        const QByteArray there = ReadImage(other, name).bytes;
        ASSERT_GT(there.size(), DATAOFFSET);
        EXPECT_EQ(there.mid(HDROFFSET), ReadImage(study, name).bytes.mid(HDROFFSET));
    }
    EXPECT_EQ(ReadImage(other, "Auto").frames, Expected(other, "Dyn", 64, 64, 2, QRect(64, 0, 128, 128)));

    // A box recorded on a larger image is cut to this one.
    ASSERT_TRUE(Replay(b, {"1015 3;256 x 256", "Dyn", "1", "-40 100 1024 1024", "Clamped"}));
    const StoredImage c = ReadImage(other, "Clamped");
    EXPECT_EQ(c.h().imagewidth, 256);
    EXPECT_EQ(c.h().imageheight, 256);
    EXPECT_EQ(c.frames, Expected(other, "Dyn", 64, 64, 2, QRect(0, 0, 256, 256)));

    MessageCapture messages;
    ASSERT_TRUE(Replay(b, {"1015 3;256 x 256", "Dyn", "1", "0 0 big", "Never", "1010;Automatic", "Dyn", "1", "1", "NotRun"}));
    EXPECT_EQ(messages.Messages(), QStringList{"Protocol-error!! Illegal box: 0 0 big"});
    EXPECT_FALSE(Names(other).contains("Never"));
    EXPECT_FALSE(Names(other).contains("NotRun"));
}

}  // namespace
}  // namespace scint::pwtest
