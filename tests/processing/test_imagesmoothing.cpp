// Kernel smoothing through the Images menu of a processing window: the dialog's kernels, the
// matrix read mode 2 gives the result, frames against scipy, the maxima and lines mode of a
// protocol, the refusals, and recorded steps replayed on another study.
#include "imaging/imagesmoothing.h"
#include "imaging/imagesmoothingdlg.h"
#include "imaging/imagingoracles.h"
#include "imaging_fixture.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace scint::pwtest {
namespace {

int16_t Speckle(int f, int x, int y) { return int16_t(200 * f + (x * 37 + y * 101 + x * y) % 500); }

class SmoothingTest : public ImagingTest {
protected:
    // Answers the next smoothing dialog; weights empty: the kernel's defaults.
    void Answer(const QString& source, const QString& name, bool fiveByFive = false, const QString& weights = {}) {
        driver.Next([=](QDialog* d) {
            auto* dlg = dynamic_cast<TImageSmoothingDlg*>(d);
            ASSERT_TRUE(dlg);
            Choose(dlg->ImageSmoothingDatasetCombo, source);
            if (fiveByFive) dlg->ImageSmoothingFilterType5X5Radio->setChecked(true);
            if (!weights.isEmpty()) dlg->ImageSmoothingFilterCoeffEdit->setText(weights);
            dlg->ImageSmoothingNewDatasetEdit->setText(name);
            QTest::mouseClick(dlg->ImageSmoothingOkButton, Qt::LeftButton);
        });
    }
    // The frames of a source as read mode 2 presents them, smoothed by scipy.
    std::vector<Frame> Expected(const QString& source, int n, int frames, const std::vector<float>& weights, int K) {
        QString error;
        const std::vector<Frame> shown = NumpyEnlarged(PathOf(study, source), n, frames, n == 64 ? 1 : 0, &error);
        EXPECT_EQ(int(shown.size()), frames) << error.toStdString();
        std::vector<Frame> out;
        const int m = n == 64 ? 128 : n;
        for (const Frame& f : shown) out.push_back(test::ScipyNormalisedCorrelation(f, m, m, weights, K, &error));
        return out;
    }
};

TEST_F(SmoothingTest, TheDialogSmoothsWithTheChosenKernelInTheMatrixOfReadMode2) {
    ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 64, 64, 1, Speckle);
    // Frame 1 holds the largest counts: the header's maximum is not the last frame's.
    ws.AddImage(study, "Dyn", DatasetTypeCode::Dynamic, 128, 128, 3, [](int f, int x, int y) { return Speckle(4 - f, x, y); });
    TProcesWindow* w = Open(study);
    // The dialog opens with the 3 x 3 kernel and its weights filled in; the 5 x 5 button
    // brings its own.
    driver.Next([](QDialog* d) {
        auto* dlg = dynamic_cast<TImageSmoothingDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_TRUE(dlg->ImageSmoothingFilterType3X3Radio->isChecked());
        EXPECT_EQ(dlg->ImageSmoothingFilterCoeffEdit->text(), "1,2,1,2,4,2,1,2,1");
        EXPECT_EQ(dlg->ImageSmoothingDatasetCombo->count(), 2);
        dlg->ImageSmoothingFilterType5X5Radio->setChecked(true);
        EXPECT_EQ(dlg->ImageSmoothingFilterCoeffEdit->text(), "1,1,1,1,1,1,2,3,2,1,1,3,5,3,1,1,2,3,2,1,1,1,1,1,1");
        dlg->ImageSmoothingFilterType3X3Radio->setChecked(true);
        Choose(dlg->ImageSmoothingDatasetCombo, "Anterior");
        dlg->ImageSmoothingNewDatasetEdit->setText("Smooth");
        QTest::mouseClick(dlg->ImageSmoothingOkButton, Qt::LeftButton);
    });
    Click(w, "ImageSmoothingMenu");
    ASSERT_TRUE(Names(study).contains("Smooth"));
    const StoredImage s = ReadImage(study, "Smooth");
    EXPECT_EQ(s.h().imagewidth, 128);
    EXPECT_EQ(s.h().type, DatasetTypeCode::Derived);
    EXPECT_EQ(s.h().nframes, 1);
    EXPECT_FLOAT_EQ(s.h().pixelwidth, 2.0f);
    ASSERT_EQ(s.frames.size(), 1u);
    const KernelWeights k3 = DefaultKernel(kKernel3x3);
    EXPECT_EQ(s.frames[0], Expected("Anterior", 64, 1, {k3.begin(), k3.begin() + 9}, 3)[0]);
    EXPECT_EQ(s.h().maxpixelcount, *std::max_element(s.frames[0].begin(), s.frames[0].end()));

    // A dynamic study: every frame, its own type and frame count, the extremes of all frames.
    const QString typed = "0.5,1,0.5,1,2.25,1,0.5,1,0.5,1,2,3,2,1,1,3,5,3,1,1,2,3,2,1,0.1";
    Answer("Dyn", "DynSmooth", true, typed);
    Click(w, "ImageSmoothingMenu");
    const StoredImage d = ReadImage(study, "DynSmooth");
    EXPECT_EQ(d.h().type, DatasetTypeCode::Dynamic);
    EXPECT_EQ(d.h().nframes, 3);
    EXPECT_EQ(d.h().imagewidth, 128);
    KernelWeights k{};
    ParseKernel(typed, kKernel5x5, &k);
    const std::vector<Frame> want = Expected("Dyn", 128, 3, {k.begin(), k.end()}, 5);
    ASSERT_EQ(d.frames.size(), 3u);
    int mx = 0;
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(d.frames[std::size_t(f)], want[std::size_t(f)]) << f;
        mx = std::max<int>(mx, *std::max_element(want[std::size_t(f)].begin(), want[std::size_t(f)].end()));
    }
    EXPECT_EQ(d.h().maxpixelcount, mx);
}

// Weights are recorded so that the replay reads the same numbers back (a weight of 0.25
// written with one decimal would come back as 0.2), and lines written with one decimal still
// replay; the results on another study are the same bytes.
TEST_F(SmoothingTest, RecordedStepsReplayByteIdenticallyOnAnotherStudy) {
    auto fill = [this](const QString& id) {
        ws.AddImage(id, "Anterior", DatasetTypeCode::Static, 64, 64, 1, Speckle);
        ws.AddImage(id, "Dyn", DatasetTypeCode::Dynamic, 128, 128, 2, Speckle);
    };
    fill(study);
    TProcesWindow* a = Open(study);
    const QStringList recorded = Record([&] {
        Answer("Anterior", "Quarter", false, "0.25,0.5,0.25,0.5,1,0.5,0.25,0.5,0.33");
        Click(a, "ImageSmoothingMenu");
        Answer("Dyn", "Five", true);
        Click(a, "ImageSmoothingMenu");
    });
    EXPECT_EQ(recorded, (QStringList{"1011 10;Smoothing", "Anterior", "Quarter", "0",
                                     "0.25,0.5,0.25,0.5,1.0,0.5,0.25,0.5,0.33",
                                     "1011 10;Smoothing", "Dyn", "Five", "1",
                                     "1.0,1.0,1.0,1.0,1.0,1.0,2.0,3.0,2.0,1.0,1.0,3.0,5.0,3.0,1.0,1.0,2.0,3.0,2.0,1.0,1.0,1.0,1.0,1.0,1.0"}));
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    fill(other);
    TProcesWindow* b = Open(other);
    driver.ClearSeen();
    ASSERT_TRUE(Replay(b, recorded + QStringList{"1011 10;Smoothing", "Anterior", "Old", "0",
                                                 "1.0,2.0,1.0,2.0,4.0,2.0,1.0,2.0,1.0"}));
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
    for (const char* name : {"Quarter", "Five"}) {
        SCOPED_TRACE(name);
        const QByteArray there = ReadImage(other, name).bytes;
        ASSERT_GT(there.size(), DATAOFFSET);
        EXPECT_EQ(there.mid(HDROFFSET), ReadImage(study, name).bytes.mid(HDROFFSET));
    }
    const KernelWeights k3 = DefaultKernel(kKernel3x3);
    EXPECT_EQ(ReadImage(other, "Old").frames.at(0), Expected("Anterior", 64, 1, {k3.begin(), k3.begin() + 9}, 3)[0]);
}

// Kernel flag 2 comes from protocols only: on a static image the frame becomes 0 with 100 at
// the maxima and along the lines through them; on a dynamic image it brings no weights, and
// the frames are written as they are.
TEST_F(SmoothingTest, TheMaximaAndLinesModeOfAProtocol) {
    auto onGrid = [](int v) { return v == 20 || v == 50 || v == 80 || v == 110; };
    ws.AddImage(study, "Grid", DatasetTypeCode::Static, 128, 128, 1,
                [&](int, int x, int y) { return int16_t(onGrid(x) && onGrid(y) ? 500 : 0); });
    ws.AddImage(study, "Dyn", DatasetTypeCode::Dynamic, 128, 128, 2, Speckle);
    TProcesWindow* w = Open(study);
    ASSERT_TRUE(Replay(w, {"1011 10;Smoothing", "Grid", "Lines", "2", "1011 10;Smoothing", "Dyn", "Same", "2"}));
    const StoredImage lines = ReadImage(study, "Lines");
    ASSERT_EQ(lines.frames.size(), 1u);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const bool on = (onGrid(y) && x >= 20 && x <= 110) || (onGrid(x) && y >= 20 && y <= 110);
            ASSERT_EQ(lines.frames[0][std::size_t(y * 128 + x)], on ? 100 : 0) << x << "," << y;
        }
    EXPECT_EQ(lines.h().maxpixelcount, 100);
    const StoredImage same = ReadImage(study, "Same");
    const StoredImage dyn = ReadImage(study, "Dyn");
    ASSERT_EQ(same.frames.size(), 2u);
    EXPECT_EQ(same.frames, dyn.frames);
}

TEST_F(SmoothingTest, RefusalsHaveTheirMessageAndWriteNothing) {
    const QString ct = ws.AddImage(study, "CT", DatasetTypeCode::Tomographic, 64, 64, 2, Speckle);
    ws.SetModality(ct, "CT");
    ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 64, 64, 1, Speckle);
    TProcesWindow* w = Open(study);
    ExpectRefusals(w, {
        {{"1011 10;Smoothing", "CT", "X1", "0", "1,2,1,2,4,2,1,2,1"}, "Dataset CT is a CT image: CT images are not smoothed"},
        {{"1011 10;Smoothing", "Nope", "X2", "0", "1,2,1,2,4,2,1,2,1"}, "Dataset Nope does not exist!"},
        {{"1011 10;Smoothing", "Anterior", "X3", "-1"}, "Protocol-error!! Illegal kernel flag: -1"},
        {{"1011 10;Smoothing", "Anterior", "X4", "0", "abc"}, "Protocol-error!! Illegal filter coefficients: abc"},
        {{"1011 10;Smoothing", "Anterior", "X5", "1", "1,nan,1"}, "Protocol-error!! Illegal filter coefficients: 1,nan,1"},
        {{"1011 10;Smoothing", "Anterior", "Anterior", "0", "1,1,1,1,1,1,1,1,1"},
         "Dataset Anterior is an input of this function and cannot be overwritten!"},
    });
    for (const char* name : {"X1", "X2", "X3", "X4", "X5"}) EXPECT_FALSE(Names(study).contains(name)) << name;

    // In the dialog: a CT is refused and the dialog stays open; Cancel closes it.
    MessageCapture messages;
    bool open = false;
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TImageSmoothingDlg*>(d);
        ASSERT_TRUE(dlg);
        Choose(dlg->ImageSmoothingDatasetCombo, "CT");
        dlg->ImageSmoothingNewDatasetEdit->setText("X6");
        messages.Clear();
        QTest::mouseClick(dlg->ImageSmoothingOkButton, Qt::LeftButton);
        open = dlg->isVisible() && messages.Messages().size() == 1;
        QTest::mouseClick(dlg->ImageSmoothingCancelButton, Qt::LeftButton);
    });
    Click(w, "ImageSmoothingMenu");
    EXPECT_TRUE(open);
    EXPECT_FALSE(Names(study).contains("X6"));

    // Weights that are not all read (semicolons, too few, not a number) are refused with a
    // message, and the dialog stays open with nothing written.
    for (const char* typed : {"1;2;1;2;4;2;1;2;1", "1,2,1,2", "1,2,1,2,inf,2,1,2,1"}) {
        SCOPED_TRACE(typed);
        bool refused = false;
        driver.Next([&](QDialog* d) {
            auto* dlg = dynamic_cast<TImageSmoothingDlg*>(d);
            ASSERT_TRUE(dlg);
            Choose(dlg->ImageSmoothingDatasetCombo, "Anterior");
            dlg->ImageSmoothingFilterCoeffEdit->setText(QLatin1String(typed));
            dlg->ImageSmoothingNewDatasetEdit->setText("X7");
            messages.Clear();
            QTest::mouseClick(dlg->ImageSmoothingOkButton, Qt::LeftButton);
            refused = dlg->isVisible() &&
                      messages.Messages() == QStringList{"The filter coefficients must be 9 numbers separated by commas"};
            QTest::mouseClick(dlg->ImageSmoothingCancelButton, Qt::LeftButton);
        });
        Click(w, "ImageSmoothingMenu");
        EXPECT_TRUE(refused);
        EXPECT_FALSE(Names(study).contains("X7"));
    }
}

}  // namespace
}  // namespace scint::pwtest
