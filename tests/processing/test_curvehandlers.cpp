// The curve functions of the processing window through their real menu items: curves made
// from ROIs on phantoms whose activity per region is known.
#include "curves_fixture.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "quantitation/createcurvesdlg.h"

#include <QAction>
#include <cmath>

namespace scint::pwtest {
namespace {

// A dynamic phantom of two phases (60 frames of 1 s, 20 of 10 s): box A (400 pixels) holds
// f counts per pixel in frame f, box B (200 pixels) 100 - f, the rest 3.
int16_t TwoBoxes(int f, int x, int y) {
    if (x >= 10 && x <= 29 && y >= 10 && y <= 29) return int16_t(f);
    if (x >= 60 && x <= 69 && y >= 60 && y <= 79) return int16_t(100 - f);
    return 3;
}

TEST_F(CurvesTest, CreateCurvesFromROIsGivesCountsPerSecondPerPhase) {
    const QString image = ws.AddImage(study, "Renogram", DatasetTypeCode::Dynamic, 128, 128, 80, TwoBoxes);
    SetPhases(image, {60, 20}, {1.0f, 10.0f});
    AddBoxROI(study, "Left", 10, 10, 29, 29, 128);
    AddBoxROI(study, "Right", 60, 60, 69, 79, 128);
    TProcesWindow* w = Open(study);
    PickDataset("Renogram");
    PickOrdered({"Right", "Left"});
    KeepProposedName();
    KeepProposedName();
    Click(w, "CreateCurvesFromROIMenu");

    struct Case {
        const char* name;
        int pixels;
        std::function<double(int)> perPixel;
    };
    for (const Case& c : {Case{"Right.c", 200, [](int f) { return 100.0 - f; }}, Case{"Left.c", 400, [](int f) { return double(f); }}}) {
        SCOPED_TRACE(c.name);
        const StoredCurve curve = ReadCurve(study, c.name);
        ASSERT_EQ(curve.values.size(), 80u);
        const NMdataset_entry& h = curve.blocks.header;
        EXPECT_EQ(h.type, DatasetTypeCode::Curve);
        EXPECT_EQ(h.nframes, 80);
        EXPECT_EQ(h.nphase, 2);
        EXPECT_FLOAT_EQ(h.rangeend, 260.0f);  // totaltime
        EXPECT_EQ(h.npixelsroi, c.pixels);
        float mx = 0;
        for (int f = 1; f <= 80; ++f) {
            const double expected = c.pixels * c.perPixel(f) / (f <= 60 ? 1.0 : 10.0);
            EXPECT_NEAR(curve.values[std::size_t(f - 1)], expected, 1e-3 * expected) << "frame " << f;
            mx = std::max(mx, float(expected));
        }
        EXPECT_FLOAT_EQ(h.maxvalue, mx);
    }
    EXPECT_TRUE(w->datasetlist.isEmpty());
}

TEST_F(CurvesTest, GatedCurvesHoldCountsPerFrameWithoutTotalTime) {
    const QString image =
        ws.AddImage(study, "Gated", DatasetTypeCode::Gated, 64, 64, 16, [](int f, int x, int y) {
            return int16_t(x >= 8 && x <= 15 && y >= 8 && y <= 15 ? 10 * f : 1);
        });
    SetPhases(image, {16}, {0.05f});
    AddBoxROI(study, "LV", 8, 8, 15, 15, 64);
    TProcesWindow* w = Open(study);
    PickDataset("Gated");
    PickOrdered({"LV"});
    KeepProposedName();
    Click(w, "CreateCurvesFromROIMenu");
    const StoredCurve curve = ReadCurve(study, "LV.c");
    ASSERT_EQ(curve.values.size(), 16u);
    EXPECT_EQ(curve.blocks.header.rangeend, 0.0f);
    EXPECT_EQ(curve.blocks.header.npixelsroi, 64);
    for (int f = 1; f <= 16; ++f) EXPECT_FLOAT_EQ(curve.values[std::size_t(f - 1)], 64.0f * 10 * f) << f;
}

}  // namespace
}  // namespace scint::pwtest
