// The numerics of the SPECT/CT fusion viewer: the CT resampled into the SPECT grid against
// scipy's map_coordinates (reversed CTs, finer CT pixels and slices, offsets), the table-height
// rule of the offsets, the geometry of the three views and the stretched stack, the blend,
// the in-plane shift, the slice pairing of a transversal save, the composed RGB picture with
// its cursor lines, the recorded shift and the dual volume image's planes.
#include "testutil.h"
#include "tomography/fusion.h"
#include "tomotestutil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

namespace scint {
namespace {

FusionGeometry Geometry(int w, int slices, float pw, float pd, int ctw, int cts, float ctpw, float ctpd) {
    FusionGeometry g;
    g.spectWidth = g.spectHeight = w;
    g.spectSlices = slices;
    g.spectPixelWidth = g.spectPixelHeight = pw;
    g.spectPixelDepth = pd;
    g.ctWidth = g.ctHeight = ctw;
    g.ctSlices = cts;
    g.ctPixelWidth = g.ctPixelHeight = ctpw;
    g.ctPixelDepth = ctpd;
    CompleteFusionGeometry(&g);
    return g;
}

TEST(FusionResampling, EqualsScipyMapCoordinates) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* what;
        int w, ctw, cts;
        float pw, pd, ctpw, ctpd, offsetX, offsetY;
        bool reversed;
        int slices;  // trunc(cts / zs - 1)
    } cases[] = {
        {"CT pixels and slices half the size: every second one", 32, 64, 200, 2.0f, 2.0f, 1.0f, 1.0f, 0, 0, false, 99},
        {"reversed CT, from its last slice", 24, 40, 30, 3.0f, 3.0f, 2.0f, 2.5f, 0, 0, true, 24},
        {"offsets of a table-height step", 24, 48, 20, 2.5f, 4.0f, 1.5f, 3.0f, 6.0f, -4.5f, false, 14},
        {"coarser CT", 40, 20, 12, 1.0f, 2.0f, 2.0f, 4.0f, 1.0f, 1.0f, false, 23},
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        FusionGeometry g = Geometry(c.w, 16, c.pw, c.pd, c.ctw, c.cts, c.ctpw, c.ctpd);
        g.ctReversed = c.reversed;
        std::vector<int16_t> ct(static_cast<size_t>(c.ctw) * c.ctw * c.cts);
        std::uniform_int_distribution<int> dist(0, 3000);
        for (auto& v : ct) v = static_cast<int16_t>(dist(rng));
        const std::vector<int16_t> ours = ResampleCTIntoSpect(ct, g, c.offsetX, c.offsetY);
        ASSERT_EQ(ours.size(), g.SpectFrameSize() * c.slices) << c.what;
        test::WriteFileBytes(dir.filePath("ct.raw"), QByteArray(reinterpret_cast<const char*>(ct.data()), qsizetype(ct.size() * 2)));
        QString error;
        const double s = double(c.pw) / c.ctpw, zs = double(c.pd) / c.ctpd;
        test::RunReferenceScript(
            QStringLiteral("fusion_resample_oracle.py"),
            {dir.filePath("ct.raw"), QString::number(c.ctw), QString::number(c.ctw), QString::number(c.cts),
             QString::number(c.w), QString::number(c.w), QString::number(s, 'g', 17), QString::number(zs, 'g', 17),
             QString::number(double(c.offsetX) / c.ctpw, 'g', 17), QString::number(double(c.offsetY) / c.ctpw, 'g', 17),
             c.reversed ? "1" : "0", dir.filePath("out.raw")},
            &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        test::ExpectLikeReference(ours, dir.filePath("out.raw"), 0.995, 1.0 / 3, c.what);
    }
}

TEST(FusionResampling, OffsetsFromTableHeights) {
    struct Case {
        float spectTable, ctTable, x, y;
        float expectX, expectY;
    } cases[] = {
        {150, 170, 0, 0, 0, 20},       // the CT table 20 mm higher
        {100, 300, 5, 0, 0, 0},        // 200 mm is beyond 150: both offsets back to 0
        {0, 170, 5, 7, 5, 7},          // a height of 0 is no height
        {150, 170, 3, 140, 0, 0},      // 160 mm after the difference
        {170, 150, 3, -20, 3, -40},
    };
    for (const Case& c : cases) {
        float x = c.x, y = c.y;
        ApplyTableHeights(c.spectTable, c.ctTable, &x, &y);
        EXPECT_FLOAT_EQ(x, c.expectX) << c.spectTable << " " << c.ctTable;
        EXPECT_FLOAT_EQ(y, c.expectY) << c.spectTable << " " << c.ctTable;
    }
}

TEST(FusionGeometryOfViews, StackAndFramePlaces) {
    // 128 x 128 x 64 shown at 256 x 256 with half the pixel width, slices as far apart as the
    // stored pixels: two display rows per slice.
    const FusionGeometry g = Geometry(256, 64, 2.0f, 4.0f, 256, 64, 2.0f, 4.0f);
    EXPECT_FLOAT_EQ(g.depthRatio, 2.0f);
    EXPECT_EQ(g.viewHeight, 512);
    EXPECT_EQ(g.stackRowOffset, 192);
    EXPECT_EQ(g.transRowOffset, 128);
    // Slice i covers rows 192 + 2i (its own value) and 193 + 2i (halfway to the next slice).
    std::vector<int16_t> volume(g.SpectFrameSize() * 64);
    for (int i = 0; i < 64; ++i) std::fill_n(volume.begin() + long(g.SpectFrameSize() * i), g.SpectFrameSize(), int16_t(100 + 10 * i));
    std::vector<float> work(static_cast<size_t>(65) * 256);
    std::vector<int16_t> view(g.ViewSize());
    for (bool sagittal : {true, false}) {
        FusionSideView(volume.data(), 64, 0, g, sagittal, 100, work.data(), view.data());
        auto at = [&](int row) { return view[static_cast<size_t>(row) * 256 + 40]; };
        EXPECT_EQ(at(191), 0);
        EXPECT_EQ(at(192), 100);
        EXPECT_EQ(at(193), 105);
        EXPECT_EQ(at(194), 110);
        EXPECT_EQ(at(318), 730);
        EXPECT_EQ(at(319), 730);  // the last slice's second row has no next slice to lean toward
        EXPECT_EQ(at(320), 0);
        // A CT slice offset of 3: view slice 0 shows volume slice 3; slices past the end are empty.
        FusionSideView(volume.data(), 64, 3, g, sagittal, 100, work.data(), view.data());
        EXPECT_EQ(at(192), 130);
        EXPECT_EQ(at(192 + 2 * 60), 730);
        EXPECT_EQ(at(192 + 2 * 61), 0);
    }
    // Twice the pixel width for the slice spacing, 200 slices: the view grows with the stack.
    const FusionGeometry tall = Geometry(256, 200, 1.0f, 4.0f, 256, 64, 1.0f, 1.0f);
    EXPECT_EQ(tall.viewHeight, 800);
    EXPECT_EQ(tall.stackRowOffset, 0);
}

TEST(FusionBlend, WeightsAndLevels) {
    ColorMapData spectMap{}, ctMap{};
    for (int i = 0; i < 256; ++i) {
        spectMap[3 * i] = uint8_t(i);
        spectMap[3 * i + 1] = 0;
        spectMap[3 * i + 2] = uint8_t(255 - i);
        ctMap[3 * i] = ctMap[3 * i + 1] = ctMap[3 * i + 2] = uint8_t(i);
    }
    const int16_t spect[] = {0, 10, 50, 99, 100, 500};
    const int16_t ct[] = {0, 840, 1040, 1240, 2000, -5};
    const FusionLevels sl{100, 10}, cl{1240, 840};
    // Index rules: 0 for 0 or at most the lower level, 255 at or above the upper one.
    const int spectIndex[] = {0, 0, (50 - 10) * 256 / 91, (99 - 10) * 256 / 91, 255, 255};
    const int ctIndex[] = {0, 0, 200 * 256 / 401, 255, 255, 0};
    for (float alfa : {0.0f, 1.0f, 0.5f, 0.25f}) {
        uint32_t out[6];
        BlendFusion(spect, ct, 6, sl, cl, spectMap, ctMap, alfa, out);
        for (int i = 0; i < 6; ++i) {
            const int si = spectIndex[i], ci = ctIndex[i];
            const uint8_t sc[3] = {spectMap[3 * si], spectMap[3 * si + 1], spectMap[3 * si + 2]};
            const uint8_t cc[3] = {ctMap[3 * ci], ctMap[3 * ci + 1], ctMap[3 * ci + 2]};
            uint32_t expected = 0xFF000000u;
            for (int ch = 0; ch < 3; ++ch)
                expected |= uint32_t(int(sc[ch] * (1.0f - alfa) + cc[ch] * alfa)) << (16 - 8 * ch);
            EXPECT_EQ(out[i], expected) << "alfa " << alfa << " pixel " << i;
            // Pure SPECT at 0, pure CT at 1.
            if (alfa == 0.0f) {
                EXPECT_EQ(out[i], 0xFF000000u | sc[0] << 16 | sc[1] << 8 | sc[2]);
            } else if (alfa == 1.0f) {
                EXPECT_EQ(out[i], 0xFF000000u | cc[0] << 16 | cc[1] << 8 | cc[2]);
            }
        }
    }
    // Without a CT slice the CT takes index 0.
    uint32_t alone;
    BlendFusion(spect + 4, nullptr, 1, sl, cl, spectMap, ctMap, 1.0f, &alone);
    EXPECT_EQ(alone, 0xFF000000u);
    // A CT window preset of level 40 and width 400 in stored units.
    const CTLevels l = CTWindowLevels(40, 400);
    EXPECT_EQ(l.lower, 840);
    EXPECT_EQ(l.upper, 1240);
}

TEST(FusionShift, PixelsLandWhereTheShiftPutsThem) {
    const int w = 6, h = 5;
    std::vector<int16_t> in(w * h * 2), out(in.size(), -1);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(i + 1);
    for (auto [sx, sy] : {std::pair{2, -3}, {0, 0}, {-1, 1}, {6, 0}, {0, -5}}) {
        ShiftFrames(in.data(), 2, w, h, sx, sy, out.data());
        for (int f = 0; f < 2; ++f)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int srcx = x - sx, srcy = y - sy;
                    const int expected = (srcx >= 0 && srcx < w && srcy >= 0 && srcy < h) ? in[(f * h + srcy) * w + srcx] : 0;
                    ASSERT_EQ(out[(f * h + y) * w + x], expected) << sx << "," << sy << " at " << x << "," << y;
                }
    }
}

TEST(FusionSaving, TransversalSlicePairing) {
    struct Case {
        int o, first, last;
    } cases[] = {{0, 0, 63}, {40, 0, 58}, {-10, 10, 63}, {-63, 63, 63}, {-64, 64, 63}, {99, 0, -1}};
    for (const Case& c : cases) {
        const SlicePairing p = TransversalPairing(64, 99, c.o);
        EXPECT_EQ(p.first, c.first) << c.o;
        EXPECT_EQ(p.last, c.last) << c.o;
        // CT slices first + o .. last + o stay inside the 99 resampled slices.
        if (p.Count() > 0) {
            EXPECT_GE(p.first + c.o, 0);
            EXPECT_LE(p.last + c.o, 98);
        }
    }
    EXPECT_LE(TransversalPairing(64, 99, -64).Count(), 0);
    int p1 = 0, p2 = 0;
    SideSavePositions(256, &p1, &p2);
    EXPECT_EQ(p2 - p1 + 1, 193);
}

TEST(FusionSaving, ShiftLineInTenthsOfAMillimetre) {
    EXPECT_EQ(FusionShiftLine(2, -3, 4.42f), "88 132");
    EXPECT_EQ(FusionShiftLine(0, 0, 4.42f), "0 0");
    EXPECT_EQ(FusionShiftLine(-1, 2, 1.0f), "-10 -20");
}

TEST(FusionSaving, ComposedPictureAndItsCursorLines) {
    const FusionGeometry g = Geometry(256, 64, 2.0f, 4.0f, 256, 64, 2.0f, 4.0f);
    std::vector<uint32_t> views[3];
    const uint32_t colours[3] = {0xFF102030u, 0xFF405060u, 0xFF708090u};
    for (int v = 0; v < 3; ++v) views[v].assign(g.ViewSize(), colours[v]);
    const FusionCursor cursor{100, 70, 50};
    struct Case {
        bool flags[3];
    } cases[] = {{{true, true, true}}, {{false, false, false}}, {{true, false, true}}};
    for (const Case& c : cases) {
        const QByteArray rgb = ComposeFusedRGB(g, views[0].data(), views[1].data(), views[2].data(), cursor, c.flags);
        ASSERT_EQ(rgb.size(), 1179648);
        auto pixel = [&](int x, int y) {
            const auto* p = reinterpret_cast<const uint8_t*>(rgb.constData()) + (static_cast<size_t>(y) * 768 + x) * 3;
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        };
        // Red where the views draw their lines: the transversal frame's row and the cursor
        // column; in the sagittal third the slice row and the cursor's row as a column; in the
        // coronal third the slice row and the cursor column.
        const int lineRow[3] = {128 + 70, 192 + 50, 192 + 50};
        const int lineCol[3] = {100, 256 + 70, 512 + 100};
        for (int v = 0; v < 3; ++v) {
            const uint32_t base = colours[v] & 0xFFFFFFu, red = c.flags[v] ? 0xFF0000u : base;
            EXPECT_EQ(pixel(v * 256 + 5, lineRow[v]), red) << v;
            EXPECT_EQ(pixel(lineCol[v], 3), red) << v;
            EXPECT_EQ(pixel(lineCol[v], 500), red) << v;
            EXPECT_EQ(pixel(v * 256 + 5, lineRow[v] + 1), base) << v;
            EXPECT_EQ(pixel(lineCol[v] + 1, 3), base) << v;
        }
        int reds = 0;
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 768; ++x) reds += pixel(x, y) == 0xFF0000u;
        int lines = 0;
        for (bool f : c.flags) lines += f ? 256 + 512 - 1 : 0;
        EXPECT_EQ(reds, lines);
    }
}

TEST(FusionDualVolume, PlanesRoundTripThroughTheCursor) {
    for (int planes : {64, 128, 256}) {
        for (int sagittal = 1; sagittal <= planes; ++sagittal) {
            const int coronal = planes + 1 - sagittal;
            int x = -1, y = -1, s = 0, c = 0;
            CursorFromDualVolumePlanes(sagittal, coronal, planes, 256, &x, &y);
            ASSERT_GE(x, 0);
            ASSERT_LT(x, 256);
            DualVolumePlanesFromCursor(x, y, planes, 256, &s, &c);
            ASSERT_EQ(s, sagittal) << planes;
            ASSERT_EQ(c, coronal) << planes;
        }
    }
    // Sagittal plane k of a volume is its column N - k: the viewer's cursor sits there.
    int x = 0, y = 0;
    struct Case {
        int sagittal, coronal, planes, x, y;
    } cases[] = {{1, 1, 256, 255, 0}, {2, 3, 256, 254, 2}, {1, 1, 64, 252, 0}, {64, 64, 64, 0, 252}, {10, 5, 128, 236, 8}};
    for (const Case& c : cases) {
        CursorFromDualVolumePlanes(c.sagittal, c.coronal, c.planes, 256, &x, &y);
        EXPECT_EQ(x, c.x) << c.sagittal << " of " << c.planes;
        EXPECT_EQ(y, c.y) << c.coronal << " of " << c.planes;
    }
    EXPECT_EQ(RoundToSteps(2.5f, 1.0f), 3);
    EXPECT_EQ(RoundToSteps(-2.5f, 1.0f), -3);
    EXPECT_EQ(RoundToSteps(10.0f, 4.0f), 3);
    EXPECT_EQ(RoundToSteps(5.0f, 0.0f), 0);
}

}  // namespace
}  // namespace scint
