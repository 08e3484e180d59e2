// Motion correction's shift search: displacements planted with scipy.ndimage.shift are found
// as the shifts that undo them, the same shifts (and correlations) as the vectorised numpy
// search kept beside the benchmark, ties in the search's order, flat boxes keeping the shift
// before them, frames moved as scipy moves them, and the same result on any number of threads.
#include "imaging/motioncorrection.h"
#include "imagingoracles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstring>
#include <vector>

using namespace scint;

namespace {

using Frame = std::vector<int16_t>;

struct Stack {
    int w = 0, h = 0, count = 0;
    std::vector<int16_t> pixels;
    const int16_t* Frame(int i) const { return pixels.data() + size_t(i - 1) * size_t(w) * size_t(h); }
};

// Frames made by numpy and scipy (see test::PlantedFrames).
Stack PlantedStack(int n, const std::vector<QPoint>& planted, unsigned seed, QString* error, double scale = 1.0) {
    Stack s;
    s.w = s.h = n;
    s.count = int(planted.size()) + 1;
    s.pixels = test::PlantedFrames(n, planted, seed, error, scale);
    if (s.pixels.size() != size_t(n) * n * size_t(s.count)) s.count = 0;
    return s;
}

struct NumpyShift {
    int frame, found, dx, dy;
    double correlation;
};

// The vectorised numpy search (bench/motion_search.py) on the same frames.
std::vector<NumpyShift> NumpySearch(const Stack& s, const RoiBox& b, int ref, int first, int last, QString* error) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frames.raw"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(reinterpret_cast<const char*>(s.pixels.data()), qsizetype(s.pixels.size() * 2));
    f.close();
    const QString script = QStringLiteral(
                               "import runpy, sys\n"
                               "sys.argv = ['motion_search.py', '%1', '%2', '%3', '%4', '%5', '%6', '%7', '%8', '%9', '%10', '%11']\n"
                               "runpy.run_path('%12', run_name='__main__')\n")
                               .arg(path)
                               .arg(s.w)
                               .arg(s.h)
                               .arg(s.count)
                               .arg(b.x0)
                               .arg(b.y0)
                               .arg(b.x1)
                               .arg(b.y1)
                               .arg(ref)
                               .arg(first)
                               .arg(last)
                               .arg(QStringLiteral(SCINT_SOURCE_DIR "/bench/motion_search.py"));
    const QList<QByteArray> lines = test::RunPython(script, {}, error).trimmed().split('\n');
    std::vector<NumpyShift> r;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> v = lines[i].split(' ');
        if (v.size() == 5) r.push_back({v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt(), v[4].toDouble()});
    }
    return r;
}

MotionSearch Search(const Stack& s, const RoiBox& box, int ref, int first, int last) {
    MotionSearch m;
    m.frames = s.pixels.data();
    m.w = s.w;
    m.h = s.h;
    m.count = s.count;
    m.box = box;
    m.reference = ref;
    m.first = first;
    m.last = last;
    return m;
}

}  // namespace

TEST(MotionSearch, FindsPlantedDisplacementsAsTheShiftsThatUndoThemLikeNumpy) {
    // A displacement of (3, -2) is undone by the shift (-3, 2); the ends of the range too.
    const std::vector<QPoint> planted = {{3, -2}, {-7, 11}, {0, 0}, {30, -29}, {-29, 30}, {12, 5}};
    QString error;
    const Stack s = PlantedStack(128, planted, 7, &error);
    ASSERT_EQ(s.count, int(planted.size()) + 1) << error.toStdString();
    for (const RoiBox& box : {RoiBox{46, 44, 77, 75}, RoiBox{16, 16, 111, 111}}) {
        SCOPED_TRACE(box.Width());
        std::atomic<int> done{0};
        const std::vector<FrameShift> got = SearchShifts(Search(s, box, 1, 1, s.count), nullptr, &done);
        EXPECT_EQ(done.load(), int(planted.size()));
        ASSERT_EQ(got.size(), planted.size());
        const std::vector<NumpyShift> numpy = NumpySearch(s, box, 1, 1, s.count, &error);
        ASSERT_EQ(numpy.size(), planted.size()) << error.toStdString();
        for (size_t k = 0; k < planted.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(got[k].frame, int(k) + 2);
            EXPECT_TRUE(got[k].found);
            EXPECT_EQ(got[k].shift, -planted[k]);
            EXPECT_EQ(got[k].shift, QPoint(numpy[k].dx, numpy[k].dy));
            EXPECT_NEAR(got[k].correlation, numpy[k].correlation, 1e-9);
            // The correlation at the shift found, asked for by itself, is the same number.
            EXPECT_EQ(ShiftCorrelation(s.Frame(1), s.Frame(int(k) + 2), s.w, s.h, box, got[k].shift.x(), got[k].shift.y()),
                      got[k].correlation);
        }
    }
}

TEST(MotionSearch, TiesGoToTheFirstShiftInTheSearchOrder) {
    // A pattern of period 4 across and 5 down matches itself at every shift of those periods
    // (the box stays inside the frame for all of them): dy outer, dx inner, from -30, the
    // first is (-28, -30).
    const int n = 128;
    Stack s;
    s.w = s.h = n;
    s.count = 2;
    for (int f = 0; f < 2; ++f)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) s.pixels.push_back(int16_t(100 + 37 * (x % 4) + 11 * (y % 5) * (y % 5) + (x % 4) * (y % 5)));
    const RoiBox box{40, 40, 79, 79};
    std::vector<FrameShift> got = SearchShifts(Search(s, box, 1, 1, 2));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].shift, QPoint(-28, -30));
    EXPECT_DOUBLE_EQ(got[0].correlation, 1.0);
    QString error;
    const std::vector<NumpyShift> numpy = NumpySearch(s, box, 1, 1, 2, &error);
    ASSERT_EQ(numpy.size(), 1u) << error.toStdString();
    EXPECT_EQ(QPoint(numpy[0].dx, numpy[0].dy), got[0].shift);
}

TEST(MotionSearch, AFlatBoxKeepsTheShiftBeforeItAndARunStartsFrom0) {
    QString error;
    Stack s = PlantedStack(128, {{5, 5}, {0, 0}, {-4, 2}}, 3, &error);
    ASSERT_EQ(s.count, 4) << error.toStdString();
    // Every shift keeps the box inside the frame.
    const RoiBox box{40, 40, 79, 79};
    // Frame 3 holds constant counts wherever the box can look.
    int16_t* three = s.pixels.data() + size_t(2) * 128 * 128;
    std::fill(three, three + 128 * 128, int16_t(250));
    struct Case {
        int first, last;
        std::vector<QPoint> shifts;
        std::vector<bool> found;
    };
    const Case cases[] = {
        {1, 4, {{-5, -5}, {-5, -5}, {4, -2}}, {true, false, true}},
        // A run that starts at the flat frame starts from no shift.
        {3, 4, {{0, 0}, {4, -2}}, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const std::vector<FrameShift> got = SearchShifts(Search(s, box, 1, c.first, c.last));
        ASSERT_EQ(got.size(), c.shifts.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].shift, c.shifts[i]) << i;
            EXPECT_EQ(got[i].found, c.found[i]) << i;
        }
    }
    // A flat reference correlates with nothing: every frame stays where it is.
    for (const FrameShift& f : SearchShifts(Search(s, box, 3, 1, 4))) {
        EXPECT_FALSE(f.found) << f.frame;
        EXPECT_EQ(f.shift, QPoint(0, 0)) << f.frame;
    }
    EXPECT_EQ(ShiftCorrelation(s.Frame(1), s.Frame(3), 128, 128, box, 0, 0), 0.0);
}

TEST(MotionSearch, FramesMoveAsScipyShiftsThem) {
    const int w = 64, h = 48;
    Frame src(size_t(w) * h);
    for (int i = 0; i < w * h; ++i) src[size_t(i)] = int16_t((i * 7919) % 3001 - 200);
    struct Case {
        int dx, dy;
    };
    const Case cases[] = {{3, -2}, {-30, 29}, {0, 0}, {100, 0}, {0, -48}, {-63, 47}};
    QByteArray input;
    for (const Case& c : cases) input += QByteArray::number(c.dx) + ' ' + QByteArray::number(c.dy) + ' ';
    input += '\n';
    input.append(reinterpret_cast<const char*>(src.data()), qsizetype(src.size() * 2));
    QString error;
    const QByteArray out = test::RunPython(QStringLiteral(R"PY(
import sys, numpy as np
from scipy import ndimage
shifts = list(map(int, sys.stdin.buffer.readline().split()))
f = np.frombuffer(sys.stdin.buffer.read(), '<i2').reshape(48, 64)
for dx, dy in zip(shifts[0::2], shifts[1::2]):
    sys.stdout.buffer.write(ndimage.shift(f, (dy, dx), order=0, mode='constant', cval=0).astype('<i2').tobytes())
)PY"),
                                           input, &error);
    ASSERT_EQ(out.size(), qsizetype(std::size(cases) * src.size() * 2)) << error.toStdString();
    for (size_t k = 0; k < std::size(cases); ++k) {
        Frame want(src.size()), got(src.size(), 99);
        std::memcpy(want.data(), out.constData() + k * src.size() * 2, src.size() * 2);
        MoveFrame(src.data(), w, h, cases[k].dx, cases[k].dy, got.data());
        EXPECT_EQ(got, want) << cases[k].dx << "," << cases[k].dy;
    }
}

TEST(MotionSearch, TheSameShiftsOnAnyNumberOfThreadsAndNothingWhenCancelled) {
    QString error;
    const Stack s = PlantedStack(128, {{2, 1}, {-9, 4}, {6, -13}, {1, 1}, {0, 3}, {-2, -2}, {8, 8}, {4, 0}}, 11, &error);
    ASSERT_EQ(s.count, 9) << error.toStdString();
    const RoiBox box{30, 30, 97, 97};
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<FrameShift> one = SearchShifts(Search(s, box, 5, 1, 9));
    omp_set_num_threads(8);
    const std::vector<FrameShift> eight = SearchShifts(Search(s, box, 5, 1, 9));
    omp_set_num_threads(threads);
    ASSERT_EQ(one.size(), 8u);
    ASSERT_EQ(eight.size(), 8u);
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].frame, eight[i].frame);
        EXPECT_EQ(one[i].shift, eight[i].shift);
        EXPECT_EQ(one[i].correlation, eight[i].correlation);
    }
    // The reference (frame 5) is not among them.
    for (const FrameShift& f : one) EXPECT_NE(f.frame, 5);
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(SearchShifts(Search(s, box, 5, 1, 9), &cancel).empty());
}

TEST(MotionSearch, EveryKernelAndEveryRangeOfCountsGivesNumpysShifts) {
    // In this box products of counts up to about 1 380 sum in 32 bits over the whole box, up to
    // about 5 600 over a pair of rows, and higher ones only in 64 bits: peaks of about 450,
    // 3 000 and 32 767.
    const std::vector<QPoint> planted = {{3, -2}, {-11, 6}, {17, 1}};
    for (double scale : {0.3, 2.0, 30.0}) {
        SCOPED_TRACE(scale);
        QString error;
        const Stack s = PlantedStack(128, planted, 17, &error, scale);
        ASSERT_EQ(s.count, 4) << error.toStdString();
        const RoiBox box{46, 44, 79, 76};  // 34 x 33: an odd number of rows
        const std::vector<NumpyShift> numpy = NumpySearch(s, box, 1, 1, 4, &error);
        ASSERT_EQ(numpy.size(), 3u) << error.toStdString();
        for (MotionKernel k : {MotionKernel::Plain, MotionKernel::Sse2, MotionKernel::Avx2, MotionKernel::Best}) {
            if (!UseMotionKernel(k)) continue;  // not on this processor
            SCOPED_TRACE(int(k));
            const std::vector<FrameShift> got = SearchShifts(Search(s, box, 1, 1, 4));
            ASSERT_EQ(got.size(), 3u);
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(got[i].shift, -planted[i]);
                EXPECT_EQ(got[i].shift, QPoint(numpy[i].dx, numpy[i].dy));
                EXPECT_NEAR(got[i].correlation, numpy[i].correlation, 1e-9);
            }
        }
        UseMotionKernel(MotionKernel::Best);
    }
}
