// Amplitude and phase images through the Images menu: gated studies of 64 x 64 (read as
// 128 x 128 and reduced back) and 128 x 128 against numpy's FFT, the results' headers (a
// 128 x 128 source gives the pixel size of its 64 x 64 result), the refusals, and a recorded
// step replayed on another study.
#include "imaging/firstharmonicdlg.h"
#include "imaging/harmonic_oracle.h"
#include "imaging_fixture.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace scint::pwtest {
namespace {

// The number of gates in the studies whose result is computed. Beat spreads one full cosine cycle
// over it and Expected reads back this many frames, so a study meant for Expected must be stored
// with kGates frames. The refusal tests store fewer, as none of them gets as far as an image.
constexpr int kGates = 16;

// A beating pixel: its counts follow a cosine over the gates with a lag of its own.
int16_t Beat(int f, int x, int y) {
    // Lags run from 0.5 to 359.5 degrees: pixel (10, 20) gets 110.5. The half degree keeps a lag
    // from falling exactly on the 0/360 seam, where a tiny rounding difference could turn into a
    // whole turn of phase.
    const double lag = ((x * 5 + y * 3) % 360 + 0.5) * M_PI / 180;
    // Gate 1 lies at angle zero, hence f - 1. The mean is 300 + 2x and the swing 3(x + y), so
    // pixel (0, 0) is flat and (10, 20) beats between about 230 and 410. Even at 256 x 256 the
    // peak stays below 2341, well inside int16_t.
    return int16_t(std::lround(300 + 2 * x + (x + y) * 3 * std::cos(2 * M_PI * (f - 1) / kGates - lag)));
}

// Answer fills in the dialog that the next menu click opens, and Expected computes from the stored
// source what the two results should hold. The tests compare the two, so the reference does not
// pass through the dialog.
class FirstHarmonicTest : public ImagingTest {
protected:
    void Answer(const QString& amplitude, const QString& phase) {
        // The action is only queued here and runs when the dialog opens, after Answer has
        // returned. The names must therefore be captured by value.
        driver.Next([=](QDialog* d) {
            auto* dlg = dynamic_cast<TCreateFHImagesDlg*>(d);
            ASSERT_TRUE(dlg);
            EXPECT_EQ(dlg->CreateFHImagesAmplEdit->text(), QStringLiteral("Amplitude"));
            EXPECT_EQ(dlg->CreateFHImagesPhaseEdit->text(), QStringLiteral("Phase"));
            dlg->CreateFHImagesAmplEdit->setText(amplitude);
            dlg->CreateFHImagesPhaseEdit->setText(phase);
            QTest::mouseClick(dlg->CreateFHImagesOkButton, Qt::LeftButton);
        });
    }
    // numpy's harmonic of the study's gates as read mode 2 presents them, reduced to 64 x 64.
    test::HarmonicOracleResult Expected(const QString& studyId, const QString& name, int n) {
        QString error;
        // One doubling for 64 and none for 128, so the frames are 128 wide in both cases and the
        // reduction below can use fixed sizes.
        const std::vector<Frame> shown = NumpyEnlarged(PathOf(studyId, name), n, kGates, n == 64 ? 1 : 0, &error);
        // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function that
        // returns void.
        EXPECT_EQ(int(shown.size()), kGates) << error.toStdString();
        std::vector<std::vector<int16_t>> planes;
        for (const Frame& f : shown) {
            std::vector<int16_t> p(4096);
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    auto at = [&](int xx, int yy) { return int(f[std::size_t(yy * 128 + xx)]); };
                    // Each result pixel is the sum, not the mean, of a 2 x 2 block, capped at the
                    // int16_t maximum. Pixel (3, 2), index 131, adds the shown pixels (6, 4), (7,
                    // 4), (6, 5) and (7, 5).
                    p[std::size_t(y * 64 + x)] = int16_t(std::min(32767, at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) +
                                                                           at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)));
                }
            planes.push_back(std::move(p));
        }
        const test::HarmonicOracleResult r = test::NumpyHarmonic(planes, &error);
        EXPECT_EQ(r.amplitude.size(), 4096u) << error.toStdString();
        return r;
    }
};

TEST_F(FirstHarmonicTest, GatedStudiesGiveAmplitudeAndPhaseFromTheImagesMenu) {
    ws.AddImage(study, "G64", DatasetTypeCode::Gated, 64, 64, kGates, Beat);
    ws.AddImage(study, "G128", DatasetTypeCode::Gated, 128, 128, kGates, Beat);
    TProcesWindow* w = Open(study);
    EXPECT_TRUE(w->ImagesMenu->actions().contains(w->MenuItem(QStringLiteral("CreateFHImagesMenu"))));
    // The stored sources have pixels of size 4. G64 is enlarged and reduced back, so it keeps 4;
    // G128 is only reduced, so two source pixels make one of 8.
    for (const auto& [source, n, pixel] : {std::tuple{"G64", 64, 4.0f}, std::tuple{"G128", 128, 8.0f}}) {
        SCOPED_TRACE(source);
        const QString amp = QStringLiteral("A") + QLatin1String(source), ph = QStringLiteral("P") + QLatin1String(source);
        // Answers are queued in the order the dialogs appear, the dataset choice first, and before
        // the click that opens them.
        PickDataset(QLatin1String(source));
        Answer(amp, ph);
        Click(w, "CreateFHImagesMenu");
        ASSERT_TRUE(Names(study).contains(amp));
        ASSERT_TRUE(Names(study).contains(ph));
        const test::HarmonicOracleResult want = Expected(study, QLatin1String(source), n);
        for (const auto& [name, plane] : {std::pair{amp, &want.amplitude}, std::pair{ph, &want.phase}}) {
            const StoredImage r = ReadImage(study, name);
            ASSERT_EQ(r.frames.size(), 1u);
            const NMdataset_entry& h = r.h();
            EXPECT_EQ(h.type, DatasetTypeCode::Derived);
            EXPECT_EQ(h.imagewidth, 64);
            EXPECT_EQ(h.imageheight, 64);
            EXPECT_EQ(h.nframes, 1);
            EXPECT_EQ(h.nphase, 1);
            EXPECT_EQ(h.minpixelcount, 0);
            EXPECT_FLOAT_EQ(h.pixelwidth, pixel);
            EXPECT_FLOAT_EQ(h.pixelheight, pixel);
            // The header is checked against the stored pixels, not numpy's, since a pixel may
            // differ from numpy by one count.
            EXPECT_EQ(h.maxpixelcount, *std::max_element(r.frames[0].begin(), r.frames[0].end()));
            int differ = 0;
            for (int i = 0; i < 4096; ++i) {
                // One count of difference is allowed for rounding at a pixel, but fewer than 40 of
                // the 4096 pixels may use it. A result that truncated instead of rounding would
                // stay within one count yet fail the second limit.
                ASSERT_LE(std::abs(r.frames[0][std::size_t(i)] - (*plane)[std::size_t(i)]), 1) << name.toStdString() << " " << i;
                differ += r.frames[0][std::size_t(i)] != (*plane)[std::size_t(i)];
            }
            EXPECT_LT(differ, 40) << name.toStdString();
        }
    }
}

// Sources of other matrices and two results of one name are refused with a message and write
// nothing; a name that is the source is refused as well.
TEST_F(FirstHarmonicTest, RefusalsWriteNothing) {
    ws.AddImage(study, "G256", DatasetTypeCode::Gated, 256, 256, 4, Beat);
    ws.AddImage(study, "G64", DatasetTypeCode::Gated, 64, 64, 4, Beat);
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    const struct {
        const char* source;
        const char* amplitude;
        const char* phase;
        const char* message;
    } cases[] = {
        {"G256", "A", "P", "Amplitude and phase images are made from gated studies of 64 x 64 or 128 x 128 pixels; G256 has 256 x 256"},
        {"G64", "Same", "Same", "The amplitude and the phase image need two names"},
        {"G64", "G64", "P", "Dataset G64 is an input of this function and cannot be overwritten!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        messages.Clear();
        // Starts false, so the check after the click also fails if the dialog never came up.
        bool open = false;
        PickDataset(QLatin1String(c.source));
        driver.Next([&](QDialog* d) {
            auto* dlg = dynamic_cast<TCreateFHImagesDlg*>(d);
            ASSERT_TRUE(dlg);
            dlg->CreateFHImagesAmplEdit->setText(QLatin1String(c.amplitude));
            dlg->CreateFHImagesPhaseEdit->setText(QLatin1String(c.phase));
            QTest::mouseClick(dlg->CreateFHImagesOkButton, Qt::LeftButton);
            open = dlg->isVisible();
            // A refusal leaves the dialog open for another try, so it has to be closed before the
            // next case.
            QTest::mouseClick(dlg->CreateFHImagesCancelButton, Qt::LeftButton);
        });
        Click(w, "CreateFHImagesMenu");
        EXPECT_TRUE(open);
        EXPECT_EQ(messages.Messages(), QStringList{QLatin1String(c.message)});
    }
    EXPECT_EQ(Names(study), (QStringList{"Study header", "G256", "G64"}));
}

// A phase name that may not be used (the source's, the study header's) is refused before the
// amplitude image is made: from the menu and in a replay, which stops with nothing written.
TEST_F(FirstHarmonicTest, ARefusedPhaseNameLeavesNoAmplitudeImage) {
    ws.AddImage(study, "G64", DatasetTypeCode::Gated, 64, 64, 4, Beat);
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    const struct {
        const char* phase;
        const char* message;
    } cases[] = {
        {"G64", "Dataset G64 is an input of this function and cannot be overwritten!"},
        {"Study header", "Dataset Study header is the study header and cannot be overwritten!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        messages.Clear();
        bool open = false;
        PickDataset("G64");
        driver.Next([&](QDialog* d) {
            auto* dlg = dynamic_cast<TCreateFHImagesDlg*>(d);
            ASSERT_TRUE(dlg);
            // A free name, so that only the phase name can cause the refusal. If the amplitude
            // were stored before the phase name was checked, Amp would appear in the list of names
            // below.
            dlg->CreateFHImagesAmplEdit->setText("Amp");
            dlg->CreateFHImagesPhaseEdit->setText(QLatin1String(c.phase));
            QTest::mouseClick(dlg->CreateFHImagesOkButton, Qt::LeftButton);
            open = dlg->isVisible();
            QTest::mouseClick(dlg->CreateFHImagesCancelButton, Qt::LeftButton);
        });
        Click(w, "CreateFHImagesMenu");
        EXPECT_TRUE(open);
        EXPECT_EQ(messages.Messages(), QStringList{QLatin1String(c.message)});
        EXPECT_EQ(Names(study), (QStringList{"Study header", "G64"}));
    }
    std::vector<Refusal> replayed;
    // Built from the same cases, so the replay must give the same messages as the menu.
    for (const auto& c : cases)
        replayed.push_back({{"1213;Amplitude and phase images", "G64", "Amp", QLatin1String(c.phase)}, c.message});
    ExpectRefusals(w, replayed);
    EXPECT_EQ(Names(study), (QStringList{"Study header", "G64"}));
}

// A gated study whose header names more gates than its file holds is refused with a message
// where it is opened, before the dialog, and writes nothing.
TEST_F(FirstHarmonicTest, AStudyItsFileDoesNotHoldIsRefused) {
    // The header claims 3000 gates, which need 98,304,000 bytes, while the file holds two whole
    // frames, 65,536 bytes. The first gates can be read, so the refusal has to come from comparing
    // the count with the file.
    ws.AddRaw(study, "Short", DatasetTypeCode::Gated, 128, 128, 3000, 2, QByteArray(128 * 128 * 2 * 2, '\x01'));
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    bool shown = false;
    PickDataset("Short");
    // Not expected to run. Should the dialog open after all, it is closed at once and the test
    // fails on the flag instead of waiting.
    driver.Next([&](QDialog* d) {
        shown = true;
        d->reject();
    });
    Click(w, "CreateFHImagesMenu");
    // Drops the unused action so that it cannot answer a later dialog.
    driver.ClearQueue();
    EXPECT_FALSE(shown);
    EXPECT_EQ(messages.Messages(), QStringList{"Dataset Short does not hold its frames"});
    EXPECT_EQ(Names(study), (QStringList{"Study header", "Short"}));
}

// Both studies hold the same gates, so the replayed results can be compared byte for byte with the
// recorded ones.
TEST_F(FirstHarmonicTest, RecordedStepReplaysOnAnotherStudy) {
    ws.AddImage(study, "Gated", DatasetTypeCode::Gated, 64, 64, kGates, Beat);
    TProcesWindow* a = Open(study);
    const QStringList recorded = Record([&] {
        PickDataset("Gated");
        Answer("Amp", "Ph");
        Click(a, "CreateFHImagesMenu");
    });
    EXPECT_EQ(recorded, (QStringList{"1213;Amplitude and phase images", "Gated", "Amp", "Ph"}));
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    ws.AddImage(other, "Gated", DatasetTypeCode::Gated, 64, 64, kGates, Beat);
    TProcesWindow* b = Open(other);
    // Forgets the dialogs answered while recording; an empty list after the replay then proves
    // that no dialog needed the driver.
    driver.ClearSeen();
    ASSERT_TRUE(Replay(b, recorded));
    EXPECT_TRUE(driver.Seen().isEmpty());
    for (const char* name : {"Amp", "Ph"}) {
        const QByteArray there = ReadImage(other, name).bytes;
        // Without this, two results that could not be read would compare as equal empty arrays.
        ASSERT_GT(there.size(), DATAOFFSET) << name;
        EXPECT_EQ(there.mid(HDROFFSET), ReadImage(study, name).bytes.mid(HDROFFSET)) << name;
    }
}

}  // namespace
}  // namespace scint::pwtest
