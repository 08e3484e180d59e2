// The pixel formulas and geometric operations of image arithmetic against numpy: each case
// feeds small frames with the values that matter (zeros, negatives, hot spots, odd widths)
// through the engine and through a numpy transcription of the rule.
#include "display/displaytestutil.h"
#include "imaging/imagearithmetic.h"
#include "imaging/imagingtoolkit.h"
#include "imagingoracles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace scint;

namespace {

using test::MakeFrame;

// The numpy transcription. Input: one text line "op w h A B C ct pw ph has2", then image 1
// and (when has2) image 2 as little-endian int16; output: the result frame.
const char* const kOracle = R"PY(
import sys, math, numpy as np
head = sys.stdin.buffer.readline().split()
op, w, h = int(head[0]), int(head[1]), int(head[2])
A, B, C = (float(np.float32(float(v))) for v in head[3:6])
ct, pw, ph, has2 = int(head[6]), float(np.float32(float(head[7]))), float(np.float32(float(head[8]))), int(head[9])
data = sys.stdin.buffer.read()
i1 = np.frombuffer(data[:w * h * 2], '<i2').reshape(h, w).astype(np.float64)
i2 = np.frombuffer(data[w * h * 2:], '<i2').reshape(h, w).astype(np.float64) if has2 else None

def sat(v):
    v = np.nan_to_num(np.trunc(np.asarray(v, dtype=np.float64)), nan=0.0, posinf=32767, neginf=-32768)
    return np.clip(v, -32768, 32767)

np.seterr(all='ignore')
if op == 0:
    v = np.trunc(A * i1 + C)
    out = np.clip(sat(np.trunc(v + B * i2)), 0, 32767) if has2 else sat(v)
elif op == 1:
    out = sat(i2 * (i1 * A) + C)
elif op == 2:
    out = np.where(i2 <= 0, sat(C), sat(A * i1 / np.where(i2 == 0, 1, i2) + C))
elif op == 3:
    u = B * i1 + C
    out = np.where(u > 0, sat(A * np.log(np.where(u > 0, u, 1))), 0)
elif op == 4:
    g = B * i1
    out = np.where(g >= 40, 32767, sat(A * np.exp(np.minimum(g, 40)) + C))
elif op == 5:
    hw, hh = w // 2, h // 2
    q = i1[:2 * hh, :2 * hw]
    s = q[0::2, 0::2] + q[0::2, 1::2] + q[1::2, 0::2] + q[1::2, 1::2]
    out = sat(np.trunc(s / 4) if ct else s)
elif op == 8:
    cx, cy, a = (w // 2) - 0.5, (h // 2) - 0.5, A * math.pi / 180
    out = np.zeros((h, w)); hit = np.zeros((h, w), bool)
    for y in range(h):
        for x in range(w):
            r = math.sqrt((x - cx) ** 2 + (cy - y) ** 2)
            t = math.atan2(cy - y, x - cx) + a
            X, Y = math.trunc(cx + r * math.cos(t) + 0.5), math.trunc(cy - r * math.sin(t) + 0.5)
            if 0 <= X < w and 0 <= Y < h:
                out[Y, X] = i1[y, x]; hit[Y, X] = True
    for y in range(1, h - 1):
        for x in range(1, w - 1):
            if hit[y, x]:
                continue
            hit[y, x] = True
            n = [(y, x - 1), (y - 1, x), (y, x + 1), (y + 1, x)]
            vals = [out[p] for p in n if hit[p]]
            if vals:
                s = int(sum(vals)); out[y, x] = int(s / len(vals))
elif op == 9:
    if (B == 0 and C == 0) or pw <= 0 or ph <= 0:
        out = i1[:, ::-1]
    else:
        cx = (w // 2) - 0.5
        sx, sy = B / (100 * pw), C / (100 * ph)
        acc = np.zeros((h, w), np.int64)
        for y in range(h):
            for x in range(w):
                X, Y = 2 * cx - x - sx, y - sy
                ix, iy = math.floor(X), math.floor(Y)
                fx, fy = X - ix, Y - iy
                for (px, py, wt) in ((ix, iy, (1 - fx) * (1 - fy)), (ix + 1, iy, fx * (1 - fy)),
                                     (ix, iy + 1, (1 - fx) * fy), (ix + 1, iy + 1, fx * fy)):
                    if 0 <= px < w and 0 <= py < h:
                        acc[py, px] += math.trunc(wt * i1[y, x] + 0.5)
        out = sat(acc)
elif op == 15:
    a, b = np.where(i1 == 0, 0.49, i1), np.where(i2 == 0, 0.49, i2)
    p = a * b
    out = np.where(p >= 0, sat(np.sqrt(np.abs(p)) + 0.5), 0)
sys.stdout.buffer.write(np.asarray(out).astype('<i2').tobytes())
)PY";

using Frame = std::vector<int16_t>;
using Pixel = std::function<int(int x, int y)>;

Frame Oracle(const ArithmeticFrameParams& p, const Frame& i1, const Frame* i2, int w, int h, QString* error) {
    QByteArray input = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10\n")
                           .arg(p.operation).arg(w).arg(h)
                           .arg(double(float(p.A)), 0, 'g', 9).arg(double(float(p.B)), 0, 'g', 9)
                           .arg(double(float(p.C)), 0, 'g', 9).arg(p.ct ? 1 : 0)
                           .arg(double(p.pixelwidth), 0, 'g', 9).arg(double(p.pixelheight), 0, 'g', 9)
                           .arg(i2 ? 1 : 0)
                           .toLatin1();
    input.append(reinterpret_cast<const char*>(i1.data()), qsizetype(i1.size() * 2));
    if (i2) input.append(reinterpret_cast<const char*>(i2->data()), qsizetype(i2->size() * 2));
    const QByteArray out = test::RunPython(QLatin1String(kOracle), input, error);
    Frame f(size_t(out.size() / 2));
    std::memcpy(f.data(), out.constData(), size_t(out.size()));
    return f;
}

// Pixels with the values the rules single out: zeros, negatives, large counts.
int Mixed(int x, int y) {
    static const int values[] = {0, 1, 7, 100, -5, 250, 32767, 999, -32768, 12, 30000, 3};
    return values[(x * 5 + y * 3) % 12] + (x == 1 && y == 2 ? 0 : x * 11 - y);
}

struct Case {
    const char* name;
    int op;
    double A, B, C;
    int w, h;
    Pixel one;
    Pixel two;  // empty: no image 2
    bool ct = false;
    float pw = 0, ph = 0;
};

}  // namespace

TEST(ImageArithmetic, FramesAgreeWithNumpy) {
    const Case cases[] = {
        {"add without image 2 keeps negatives", 0, 1, 0, -10, 6, 5, Mixed, {}},
        {"subtraction clips at 0", 0, 1, -1, 0, 6, 5, Mixed, [](int x, int y) { return (x + y) * 40; }},
        // A hot spot: 30000 + 10000 stores 32767 (a wrapped sum would be negative, then 0).
        {"sum saturates", 0, 1, 1, 0, 4, 4, [](int, int) { return 30000; }, [](int, int) { return 10000; }},
        {"weighted sum", 0, 0.5, 2.5, 3, 7, 3, Mixed, [](int x, int) { return x * 1000 - 2000; }},
        {"multiply", 1, 0.01, 0, 5, 6, 5, Mixed, [](int x, int y) { return x - y * 7; }},
        {"multiply saturates", 1, 1, 0, 0, 3, 3, [](int, int) { return 300; }, [](int x, int) { return x ? 300 : -300; }},
        {"divide by 0 or less gives C", 2, 100, 0, 42, 6, 5, Mixed, [](int x, int y) { return (x + y) % 3 - 1; }},
        {"log of 0 or less gives 0", 3, 1000, 0.5, -20, 6, 5, Mixed, {}},
        {"exp from 40 on gives 32767", 4, 2, 0.2, 1, 6, 5, [](int x, int y) { return x * 40 + y - 40; }, {}},
        {"minify sums, odd width loses a column", 5, 1, 0, 0, 7, 6, Mixed, {}},
        {"minify of CT averages", 5, 1, 0, 0, 6, 4, [](int x, int y) { return 1000 + x * 301 - y * 17; }, {}, true},
        {"minify sum saturates", 5, 1, 0, 0, 4, 4, [](int, int) { return 20000; }, {}},
        {"rotate 90 degrees", 8, 90, 0, 0, 4, 4, [](int x, int y) { return 1 + x + 4 * y; }, {}},
        {"rotate 45 degrees fills holes", 8, 45, 0, 0, 8, 8, [](int x, int y) { return 10 * x + y * y; }, {}},
        {"rotate -30 degrees", 8, -30, 0, 0, 9, 7, Mixed, {}},
        {"mirror without shift", 9, 1, 0, 0, 7, 3, Mixed, {}},
        {"mirror shifted by fractions", 9, 1, 130, -75, 8, 6, [](int x, int y) { return 100 + 10 * x + y; }, {}, false, 2.0f, 2.5f},
        // Shifted so far right that columns land left of the frame: only what stays counts.
        {"mirror shifted past the edge", 9, 1, 1150, 0, 6, 3, [](int x, int) { return 1000 * (x + 1); }, {}, false, 2.0f, 2.0f},
        {"mirror without pixel size", 9, 1, 500, 500, 5, 3, Mixed, {}},
        {"geometric mean", 15, 1, 0, 0, 6, 5, Mixed, [](int x, int y) { return (x * y) % 4 == 0 ? 0 : 100 - x * 30; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArithmeticFrameParams p;
        p.operation = c.op;
        p.A = float(c.A);
        p.B = float(c.B);
        p.C = float(c.C);
        p.ct = c.ct;
        p.pixelwidth = c.pw;
        p.pixelheight = c.ph;
        const Frame one = MakeFrame(c.w, c.h, c.one);
        const Frame two = c.two ? MakeFrame(c.w, c.h, c.two) : Frame();
        const int ow = c.op == kImageMinify ? c.w / 2 : c.w, oh = c.op == kImageMinify ? c.h / 2 : c.h;
        Frame got(size_t(ow) * size_t(oh), int16_t(-1));
        ArithmeticFrame(p, one.data(), c.two ? two.data() : nullptr, c.w, c.h, got.data());
        QString error;
        const Frame want = Oracle(p, one, c.two ? &two : nullptr, c.w, c.h, &error);
        ASSERT_EQ(want.size(), got.size()) << error.toStdString();
        EXPECT_EQ(got, want);
    }
}

// The values the rules single out, by hand.
TEST(ImageArithmetic, SingledOutValues) {
    struct Point {
        const char* name;
        int op;
        float A, B, C;
        int i1, i2;
        int want;
    };
    const Point points[] = {
        {"geomean of 0 and 100", 15, 1, 0, 0, 0, 100, 7},
        {"geomean of 0 and 0", 15, 1, 0, 0, 0, 0, 0},
        {"log of B*I1 + C = 0", 3, 1, 1, -5, 5, 0, 0},
        {"log of a negative argument", 3, 1, 1, 0, -3, 0, 0},
        {"exp at B*I1 = 40", 4, 1, 0.5f, 0, 80, 0, 32767},
        {"divide by 0", 2, 1, 0, 9, 50, 0, 9},
        {"divide by a negative count", 2, 1, 0, -2, 50, -1, -2},
        {"hot spot sum", 0, 1, 1, 0, 32767, 1, 32767},
        {"negative difference", 0, 1, -1, 0, 5, 9, 0},
    };
    for (const Point& t : points) {
        SCOPED_TRACE(t.name);
        ArithmeticFrameParams p;
        p.operation = t.op;
        p.A = t.A;
        p.B = t.B;
        p.C = t.C;
        const int16_t one = int16_t(t.i1), two = int16_t(t.i2);
        int16_t out = -1;
        ArithmeticFrame(p, &one, &two, 1, 1, &out);
        EXPECT_EQ(out, t.want);
    }
}

TEST(ImageArithmetic, RotationByAQuarterTurnMovesThePicture) {
    // Counter-clockwise as shown: the top row becomes the left column, read upwards.
    const Frame in = MakeFrame(4, 4, [](int x, int y) { return 1 + x + 4 * y; });
    Frame out(16);
    ArithmeticFrameParams p;
    p.operation = kImageRotate;
    p.A = 90;
    ArithmeticFrame(p, in.data(), nullptr, 4, 4, out.data());
    const Frame want = {4, 8, 12, 16, 3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13};
    EXPECT_EQ(out, want);
}

TEST(ImageArithmetic, MirrorShiftSpreadsNoNegativeWeights) {
    // A shift that puts a column half a pixel left of the frame: with weights taken from the
    // truncated place the first column would receive 1.5 times the value and the second a
    // negative share; the value is halved into the first column instead.
    const Frame in = MakeFrame(4, 1, [](int x, int) { return x == 3 ? 100 : 0; });
    Frame out(4, -1);
    ArithmeticFrameParams p;
    p.operation = kImageMirror;
    p.B = 50;  // 0.5 mm at 1 mm pixels: half a pixel
    p.C = 0;
    p.pixelwidth = 1.0f;
    p.pixelheight = 1.0f;
    ArithmeticFrame(p, in.data(), nullptr, 4, 1, out.data());
    EXPECT_EQ(out, (Frame{50, 0, 0, 0}));
}

// A constant that is not a number (a register reading "nan") computes no pixel from it: the
// turned or shifted picture is empty and no value is converted from NaN.
TEST(ImageArithmetic, ConstantsThatAreNotANumberGiveEmptyFrames) {
    const Frame in = MakeFrame(6, 5, [](int x, int y) { return 100 + x + y; });
    struct Case {
        const char* name;
        int op;
        double A, B, C;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"rotate", kImageRotate, nan, 0, 0},
        {"mirror", kImageMirror, 1, nan, 50},
        {"log", kImageLogarithm, nan, 1, 0},
        {"add", kImageAddSubtract, nan, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArithmeticFrameParams p;
        p.operation = c.op;
        p.A = c.A;
        p.B = c.B;
        p.C = c.C;
        p.pixelwidth = 2.0f;
        p.pixelheight = 2.0f;
        Frame out(in.size(), -1);
        ArithmeticFrame(p, in.data(), nullptr, 6, 5, out.data());
        EXPECT_EQ(out, Frame(in.size(), 0));
    }
}
