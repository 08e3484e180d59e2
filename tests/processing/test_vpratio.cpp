// V/P ratio images through the Images menu: hand-computed ratios of both normalisations, the
// lung mask and the CT limits with a CT tomogram, the refusals of sources that do not fit
// (pointing to resampling) and of a damaged replay, and a recorded step replayed on another
// study.
#include "imaging/vpratiodlg.h"
#include "imaging_fixture.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace scint::pwtest {
namespace {

// Ventilation and perfusion: 100 everywhere, with pixels whose V/P the test knows. The
// largest V of every slice is 200, the largest P 100, so normalisation 0 takes F = 50 and a
// pixel of V/P = 2 reads 100.
int16_t Vent(int, int x, int y) {
    if (x == y) {
        switch (x) {
        case 50: return 200;
        case 60: return 120;
        case 70: return 180;
        case 80: return 200;
        case 90: return 100;
        case 100: return 30;
        default: break;
        }
    }
    return 100;
}
int16_t Perf(int, int x, int y) {
    if (x == y) {
        switch (x) {
        case 60: return 80;
        case 70: return 30;
        case 80: return 20;
        case 90: return 0;
        default: break;
        }
    }
    return 100;
}
// A body of CT value 1000 on 128 x 128, two lungs of 100 inside it, a band of 600 across.
int16_t Thorax(int, int x, int y) {
    const double bx = (x - 63.5) / 48.0, by = (y - 88.5) / 30.0;
    if (bx * bx + by * by > 1) return 0;
    for (int side : {-1, 1}) {
        const double lx = (x - 64 - side * 22) / 14.0, ly = (y - 90) / 18.0;
        if (lx * lx + ly * ly <= 1) return 100;
    }
    return y == 104 && x > 56 && x < 72 ? 600 : 1000;
}

class VPRatioTest : public ImagingTest {
protected:
    void Answer(const QString& v, const QString& p, const QString& ct, const QString& name, const QString& cutoff = "20") {
        driver.Next([=](QDialog* d) {
            auto* dlg = dynamic_cast<TCreateVPRatioImagesDlg*>(d);
            ASSERT_TRUE(dlg);
            EXPECT_EQ(dlg->CreateVPRatioImageVPDatasetNameEdit->text(), QStringLiteral("V/P"));
            EXPECT_EQ(dlg->CreateVPRatioImageCTCombo->currentText(), QString());
            Choose(dlg->CreateVPRatioImageVentilationCombo, v);
            Choose(dlg->CreateVPRatioImagePerfusionCombo, p);
            Choose(dlg->CreateVPRatioImageCTCombo, ct);
            dlg->CreateVPRatioImageVPDatasetNameEdit->setText(name);
            dlg->CreateVPRatioImageCutOffLevelEdit->setText(cutoff);
            QTest::mouseClick(dlg->CreateVPRatioImageOkButton, Qt::LeftButton);
        });
    }
    static int At(const Frame& f, int x, int y) { return f[std::size_t(y * 128 + x)]; }
};

TEST_F(VPRatioTest, HandComputedRatiosFromTheImagesMenu) {
    ws.AddImage(study, "Vent", DatasetTypeCode::Tomographic, 128, 128, 4, Vent);
    ws.AddImage(study, "Perf", DatasetTypeCode::Tomographic, 128, 128, 5, Perf);
    TProcesWindow* w = Open(study);
    EXPECT_TRUE(w->ImagesMenu->actions().contains(w->MenuItem(QStringLiteral("CrateVPRatioImageMenu"))));
    Answer("Vent", "Perf", "", "VP");
    Click(w, "CrateVPRatioImageMenu");
    ASSERT_TRUE(Names(study).contains("VP"));
    const StoredImage r = ReadImage(study, "VP");
    EXPECT_EQ(r.h().type, DatasetTypeCode::Tomographic);
    EXPECT_EQ(r.h().nframes, 4);
    EXPECT_EQ(r.h().imagewidth, 128);
    EXPECT_EQ(r.h().maxpixelcount, 300);
    ASSERT_EQ(r.frames.size(), 4u);
    for (const Frame& f : r.frames) {
        EXPECT_EQ(At(f, 0, 0), 300);    // the first pixel
        EXPECT_EQ(At(f, 5, 9), 50);     // V/P = 1, half the normaliser
        EXPECT_EQ(At(f, 50, 50), 100);  // V/P = 2 = Vmax / Pmax
        EXPECT_EQ(At(f, 60, 60), 75);   // 120 * 50 / 80
        EXPECT_EQ(At(f, 70, 70), 300);  // three times the normaliser
        EXPECT_EQ(At(f, 80, 80), 300);  // five times: clipped
        EXPECT_EQ(At(f, 90, 90), 0);    // no perfusion
        EXPECT_EQ(At(f, 100, 100), 0);  // ventilation 30 below the cut-off 40
    }
    EXPECT_FALSE(Names(study).contains("lunge"));

    // Normalisation 1 (from a protocol): F = 100 * sum P / sum V over the bright pixels of the
    // middle slices (V > 100, P > 50): (100 + 80) / (200 + 120) gives 56.25.
    ASSERT_TRUE(Replay(w, {"1216 1;V/P ratio images", "Vent", "Perf", "-", "VP1", "20", "300", "1"}));
    const StoredImage one = ReadImage(study, "VP1");
    ASSERT_EQ(one.frames.size(), 4u);
    EXPECT_EQ(At(one.frames[2], 5, 9), 56);
    EXPECT_EQ(At(one.frames[2], 50, 50), 112);
    EXPECT_EQ(At(one.frames[2], 60, 60), 84);  // 120 * 56.25 / 80
}

// With CT: ventilation outside the body goes, the ratio is 0 where CT is above 499, and the
// lung mask "lunge" marks CT values up to 749 with ventilation above half the cut-off.
TEST_F(VPRatioTest, CtLimitsTheRatioAndGivesTheLungMask) {
    ws.AddImage(study, "Vent", DatasetTypeCode::Tomographic, 128, 128, 4, Vent);
    ws.AddImage(study, "Perf", DatasetTypeCode::Tomographic, 128, 128, 4, Perf);
    const QString ct = ws.AddImage(study, "CT", DatasetTypeCode::Tomographic, 128, 128, 6, Thorax);
    ws.SetModality(ct, "CT");
    TProcesWindow* w = Open(study);
    Answer("Vent", "Perf", "CT", "VPct");
    Click(w, "CrateVPRatioImageMenu");
    const StoredImage r = ReadImage(study, "VPct");
    const StoredImage m = ReadImage(study, "lunge");
    ASSERT_EQ(r.frames.size(), 4u);
    ASSERT_EQ(m.frames.size(), 4u);
    EXPECT_EQ(m.h().nframes, 4);
    EXPECT_EQ(m.h().type, DatasetTypeCode::Tomographic);
    EXPECT_EQ(m.h().maxpixelcount, 1000);
    const struct {
        const char* what;
        int x, y, ratio, mask;
    } pixels[] = {
        {"lung", 40, 90, 50, 1000},       // CT 100
        {"soft tissue", 64, 70, 0, 0},    // CT 1000
        {"band", 64, 104, 0, 1000},       // CT 600
        {"outside the body", 5, 20, 0, 0},  // CT 0, ventilation removed
    };
    for (const auto& p : pixels) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(At(r.frames[1], p.x, p.y), p.ratio);
        EXPECT_EQ(At(m.frames[1], p.x, p.y), p.mask);
    }
}

// Sources that do not fit together and damaged replays are refused with a message; nothing is
// written.
TEST_F(VPRatioTest, RefusalsWriteNothing) {
    ws.AddImage(study, "Vent", DatasetTypeCode::Tomographic, 128, 128, 4, Vent);
    ws.AddImage(study, "Perf256", DatasetTypeCode::Tomographic, 256, 256, 4, Perf);
    ws.AddImage(study, "Perf3", DatasetTypeCode::Tomographic, 128, 128, 3, Perf);
    ws.AddImage(study, "Perf", DatasetTypeCode::Tomographic, 128, 128, 4, Perf);
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    const struct {
        QStringList lines;
        const char* message;
    } cases[] = {
        {{"Vent", "Perf256", "-", "X1", "20", "300", "0"},
         "Perf256 does not fit the ventilation Vent: ventilation, perfusion and CT need one matrix and at least 4 slices. "
         "Resample them first (Resample image)."},
        {{"Vent", "Perf", "Perf3", "X2", "20", "300", "0"},
         "Perf3 does not fit the ventilation Vent: ventilation, perfusion and CT need one matrix and at least 4 slices. "
         "Resample them first (Resample image)."},
        {{"Vent", "Perf", "-", "X3", "20", "300", "2"}, "Protocol-error!! Illegal normalisation mode: 2"},
        {{"Vent", "Perf", "Perf", "lunge", "20", "300", "0"}, "The V/P dataset cannot be named lunge: the lung mask takes that name"},
        {{"Vent", "Nope", "-", "X4", "20", "300", "0"}, "Dataset Nope does not exist!"},
        {{"Vent", "Perf", "-", "Vent", "20", "300", "0"}, "Dataset Vent is an input of this function and cannot be overwritten!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        messages.Clear();
        ASSERT_TRUE(Replay(w, QStringList{"1216 1;V/P ratio images"} + c.lines + QStringList{"1010;Automatic", "Perf", "1", "1", "After"}));
        EXPECT_EQ(messages.Messages(), QStringList{QLatin1String(c.message)});
        EXPECT_FALSE(Names(study).contains("After"));  // the replay stopped
    }
    EXPECT_EQ(Names(study), (QStringList{"Study header", "Vent", "Perf256", "Perf3", "Perf"}));
}

TEST_F(VPRatioTest, RecordedStepReplaysOnAnotherStudy) {
    auto fill = [this](const QString& id) {
        ws.AddImage(id, "Vent", DatasetTypeCode::Tomographic, 128, 128, 4, Vent);
        ws.AddImage(id, "Perf", DatasetTypeCode::Tomographic, 128, 128, 4, Perf);
        ws.SetModality(ws.AddImage(id, "CT", DatasetTypeCode::Tomographic, 128, 128, 4, Thorax), "CT");
    };
    fill(study);
    TProcesWindow* a = Open(study);
    const QStringList recorded = Record([&] {
        Answer("Vent", "Perf", "CT", "VP", "30");
        Click(a, "CrateVPRatioImageMenu");
    });
    EXPECT_EQ(recorded, (QStringList{"1216 1;V/P ratio images", "Vent", "Perf", "CT", "VP", "30", "300", "0"}));
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    fill(other);
    TProcesWindow* b = Open(other);
    driver.ClearSeen();
    ASSERT_TRUE(Replay(b, recorded));
    EXPECT_TRUE(driver.Seen().isEmpty());
    for (const char* name : {"VP", "lunge"}) {
        const QByteArray there = ReadImage(other, name).bytes;
        ASSERT_GT(there.size(), DATAOFFSET) << name;
        EXPECT_EQ(there.mid(HDROFFSET), ReadImage(study, name).bytes.mid(HDROFFSET)) << name;
    }
}

}  // namespace
}  // namespace scint::pwtest
