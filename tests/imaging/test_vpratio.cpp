// The V/P ratio of one slice on hand-computed pixels, and the lungs' outline traced on a
// synthetic CT slice against scipy's filled region.
#include "display/displaytestutil.h"
#include "imaging/vpratio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace scint;

TEST(VPRatio, PixelsOfOneSlice) {
    // T = 40, F = 50 (the normaliser: V/P = 2 reads 100).
    struct Pixel {
        const char* name;
        int V, P, C;
        int ratio, mask;
    };
    const Pixel pixels[] = {
        {"first pixel", 0, 0, 0, 300, 0},
        {"V/P at the normaliser", 120, 60, 0, 100, 1000},
        {"V/P three times it", 180, 30, 0, 300, 1000},
        {"V/P beyond", 200, 20, 0, 300, 1000},
        {"V/P half of it", 100, 100, 0, 50, 1000},
        {"no perfusion", 100, 0, 0, 0, 1000},
        {"negative perfusion", 100, -3, 0, 0, 1000},
        {"ventilation at the cut-off", 40, 10, 0, 0, 1000},
        {"ventilation at half the cut-off", 20, 10, 0, 0, 0},
        {"CT 499", 120, 60, 499, 100, 1000},
        {"CT 500", 120, 60, 500, 0, 1000},
        {"CT 749", 120, 60, 749, 0, 1000},
        {"CT 750", 120, 60, 750, 0, 0},
    };
    const int n = int(std::size(pixels));
    std::vector<int16_t> V(n), P(n), C(n), ratio(n, -1), mask(n, -1), noct(n, -1);
    for (int i = 0; i < n; ++i) {
        V[size_t(i)] = int16_t(pixels[i].V);
        P[size_t(i)] = int16_t(pixels[i].P);
        C[size_t(i)] = int16_t(pixels[i].C);
    }
    std::vector<int16_t> V2 = V;
    VPRatioSlice(V.data(), P.data(), C.data(), n, 1, 40, 50.0f, {}, ratio.data(), mask.data());
    VPRatioSlice(V2.data(), P.data(), nullptr, n, 1, 40, 50.0f, {}, noct.data(), nullptr);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(pixels[i].name);
        EXPECT_EQ(ratio[size_t(i)], pixels[i].ratio);
        EXPECT_EQ(mask[size_t(i)], pixels[i].mask);
        // Without CT only the ventilation and perfusion count.
        EXPECT_EQ(noct[size_t(i)], i == 0 ? 300 : (pixels[i].C <= 499 ? pixels[i].ratio : (i >= 10 ? 100 : 0)));
    }
}

namespace {

// A body of CT value 1000 (an ellipse centred between pixels, so that no row or column of it
// is a single pixel that the trace would thin away) with two lungs of 100 and a band of 600
// inside it, on a slice of 64 x 64 that is 0 elsewhere. The trace starts on the middle row,
// near the body's top, where no pixel above the start shares its column (those the trace
// passes before its first point are not kept).
std::vector<int16_t> Thorax() {
    std::vector<int16_t> ct(64 * 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double bx = (x - 31.5) / 24.0, by = (y - 44.5) / 15.0;
            if (bx * bx + by * by > 1) continue;
            int v = 1000;
            for (int side : {-1, 1}) {
                const double lx = (x - 32 - side * 11) / 7.0, ly = (y - 45) / 9.0;
                if (lx * lx + ly * ly <= 1) v = 100;
            }
            if (y == 52 && x > 28 && x < 36) v = 600;
            ct[size_t(y * 64 + x)] = int16_t(v);
        }
    return ct;
}

}  // namespace

TEST(VPRatio, LungOutlineMasksTheFilledBody) {
    const std::vector<int16_t> ct = Thorax();
    const std::vector<QPoint> outline = FindLungOutline(ct.data(), 64, 64, 3, 61, 3, 61);
    ASSERT_FALSE(outline.empty());
    QString error;
    QByteArray input(reinterpret_cast<const char*>(ct.data()), 64 * 64 * 2);
    const QByteArray body = test::RunPython(QStringLiteral(R"PY(
import sys, numpy as np
from scipy import ndimage
ct = np.frombuffer(sys.stdin.buffer.read(), '<i2').reshape(64, 64)
region = ndimage.binary_fill_holes(ct > 750)
edge = region & ~ndimage.binary_erosion(region)
sys.stdout.buffer.write(region.astype(np.uint8).tobytes() + edge.astype(np.uint8).tobytes())
)PY"), input, &error);
    ASSERT_EQ(body.size(), 2 * 64 * 64) << error.toStdString();
    // The trace starts at the body's first pixel on the middle row; around the start the trace
    // closes with a straight line, which may cut a corner of a pixel or two.
    int sx = 0;
    while (ct[size_t(32 * 64 + sx)] <= 750) ++sx;
    auto nearStart = [sx](int x, int y) { return std::abs(x - sx) <= 2 && std::abs(y - 32) <= 2; };
    // Elsewhere the outline runs along the body's edge...
    std::set<std::pair<int, int>> points;
    for (const QPoint& p : outline) {
        points.insert({p.x(), p.y()});
        if (!nearStart(p.x(), p.y())) { EXPECT_TRUE(body[p.y() * 64 + p.x()]) << p.x() << "," << p.y(); }
    }
    for (int i = 0; i < 64 * 64; ++i)
        if (body[64 * 64 + i] && !nearStart(i % 64, i / 64)) {
            EXPECT_TRUE(points.count({i % 64, i / 64})) << "edge pixel " << i % 64 << "," << i / 64;
        }
    // ...and masks the ventilation outside the body, lungs and band kept.
    std::vector<int16_t> V(64 * 64, 100), P(64 * 64, 100), ratio(64 * 64), mask(64 * 64);
    VPRatioSlice(V.data(), P.data(), ct.data(), 64, 64, 10, 100.0f, outline, ratio.data(), mask.data());
    for (int i = 1; i < 64 * 64; ++i) {
        if (nearStart(i % 64, i / 64)) continue;
        const bool inside = body[i];
        ASSERT_EQ(V[size_t(i)], inside ? 100 : 0) << i % 64 << "," << i / 64;
        ASSERT_EQ(mask[size_t(i)], inside && ct[size_t(i)] <= 749 ? 1000 : 0) << i % 64 << "," << i / 64;
        ASSERT_EQ(ratio[size_t(i)], inside && ct[size_t(i)] <= 499 ? 100 : 0) << i % 64 << "," << i / 64;
    }
}

TEST(VPRatio, NoOutlineWithoutARegionOrWithATooLongTrace) {
    std::vector<int16_t> ct(64 * 64, 0);
    EXPECT_TRUE(FindLungOutline(ct.data(), 64, 64, 3, 61, 3, 61).empty());
    // A region outside the box is not seen.
    for (int y = 20; y < 30; ++y)
        for (int x = 0; x < 3; ++x) ct[size_t(y * 64 + x)] = 1000;
    EXPECT_TRUE(FindLungOutline(ct.data(), 64, 64, 3, 61, 3, 61).empty());
    // A comb of 2-pixel teeth: its border is longer than 5 * 64 points, the trace is abandoned.
    std::fill(ct.begin(), ct.end(), int16_t(0));
    for (int y = 10; y < 55; ++y)
        for (int x = 4; x < 60; ++x)
            if (y < 14 || (x % 4) < 2) ct[size_t(y * 64 + x)] = 1000;
    EXPECT_TRUE(FindLungOutline(ct.data(), 64, 64, 3, 61, 3, 61).empty());
    // The same comb with fewer, shorter teeth is traced.
    std::fill(ct.begin(), ct.end(), int16_t(0));
    for (int y = 10; y < 20; ++y)
        for (int x = 4; x < 20; ++x)
            if (y < 14 || (x % 4) < 2) ct[size_t(y * 64 + x)] = 1000;
    EXPECT_FALSE(FindLungOutline(ct.data(), 64, 64, 3, 61, 3, 61).empty());
}
