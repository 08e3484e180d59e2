// The rotating maximum-intensity projection: where a hot voxel goes over the turn, the frame
// counts and sizes of the series (increments, gated stacks, PET stacks taller than their rows,
// matrices that are resampled), the projections against scipy's map_coordinates, the same
// series on any number of threads, and stopping it.
#include "testutil.h"
#include "tomography/mip.h"
#include "tomotestutil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <random>
#include <thread>

namespace scint {
namespace {

// Plans a stack from its dimensions alone. The pixel sizes keep the defaults of MipSource, so
// tests that depend on the pixel depth fill in their own source.
MipPlan PlainPlan(int w, int h, int slices, bool pet = false, int intervals = 1) {
    MipSource s;
    s.width = w;
    s.height = h;
    s.slicesPerInterval = slices;
    s.intervals = intervals;
    s.isPET = pet;
    return PlanMip(s);
}

// Collects a whole series in one vector, frame after frame, and counts the frames as they arrive.
// A call may deliver several frames at once, so the length copied is the frame size times count.
// The run must report that it was completed.
std::vector<int16_t> Series(const std::vector<int16_t>& stack, const MipPlan& plan, int increment, int* frames) {
    std::vector<int16_t> all;
    *frames = 0;
    EXPECT_TRUE(ComputeMipSeries(stack, plan, increment, [&](const int16_t* f, int count) {
        all.insert(all.end(), f, f + plan.OutputFrameSize() * count);
        *frames += count;
        return true;
    }));
    return all;
}

TEST(RotatingMip, HotVoxelTracesASinusoid) {
    // One hot voxel off the axis: projection t sees it at column c - (x0 - c) sin t + (y0 - c) cos t
    // (t from 270 degrees, where the columns are the slice's x), in the row of its slice.
    const int W = 128, S = 16, x0 = 96, y0 = 40, z0 = 5;
    const MipPlan plan = PlainPlan(W, W, S);
    // The matrix is already 128 wide and the stack is lower than that, so the frames stay square
    // and the voxel's position needs no rescaling.
    ASSERT_EQ(plan.outputHeight, W);
    std::vector<int16_t> stack(plan.SliceSize() * S, 0);
    stack[plan.SliceSize() * z0 + static_cast<size_t>(y0) * W + x0] = 1000;
    int frames = 0;
    const std::vector<int16_t> all = Series(stack, plan, 10, &frames);
    ASSERT_EQ(frames, 36);
    // The 16 slices sit centred in 128 rows: 56 empty rows above, so slice 5 is seen in row 61.
    const int row = (W - S) / 2 + z0;
    const double c = W / 2.0 - 0.5;
    double sumsq = 0;
    for (int a = 0; a < frames; ++a) {
        const int16_t* f = all.data() + plan.OutputFrameSize() * a;
        // A best of -1 and a peak of 0 remain if the frame is empty, and the peak check below then
        // fails.
        int best = -1, peak = 0, elsewhere = 0;
        for (int r = 0; r < W; ++r)
            for (int j = 0; j < W; ++j) {
                // Rows other than the voxel's are only checked for being empty; the column is
                // searched in its own row. On equal values the first column wins.
                const int v = f[static_cast<size_t>(r) * W + j];
                if (r != row) elsewhere = std::max(elsewhere, v);
                else if (v > peak) peak = v, best = j;
            }
        const double t = (270.0 + 10.0 * a) * M_PI / 180.0;
        // With c = 63.5, frame 0 (270 degrees) expects 63.5 + 32.5 = 96, the voxel's x, and frame
        // 9 (360 degrees) expects 63.5 - 23.5 = 40, its y. A reversed turn would already fail
        // between these two.
        const double expected = c - (x0 - c) * std::sin(t) + (y0 - c) * std::cos(t);
        EXPECT_EQ(elsewhere, 0) << "frame " << a;
        // The rotated samples rarely hit the voxel's centre, so its 1000 is spread by
        // interpolation and only a lower bound can be asked for.
        EXPECT_GT(peak, 100) << "frame " << a;
        EXPECT_LE(std::fabs(best - expected), 1.0) << "frame " << a << " column " << best << " expected " << expected;
        sumsq += (best - expected) * (best - expected);
    }
    // A single frame may be off by a whole column through rounding to pixels, but the error over
    // the turn must stay near the rounding error, which rules out a constant shift of one column.
    EXPECT_LT(std::sqrt(sumsq / frames), 0.6);
}

// The frame count is 360 / increment for each interval: 60 * 8 = 480 for the gated case.
// Resampling to 128 also changes the slice count, as in trunc(100 * 2 - 1) = 199 for the 64 x 64
// PET stack. Only PET stacks get more rows than the matrix has.
TEST(RotatingMip, FrameCountsAndSizes) {
    struct Case {
        const char* what;
        int width, height, slices, intervals;
        bool pet;
        int increment;
        int frames, outWidth, outRows, slicesProjected;
    } cases[] = {
        {"128 x 128 x 128, every 3 degrees", 128, 128, 128, 1, false, 3, 120, 128, 128, 128},
        {"PET 128 x 128, 200 slices", 128, 128, 200, 1, true, 3, 120, 128, 204, 200},
        {"not PET, 200 slices in 128 rows", 128, 128, 200, 1, false, 30, 12, 128, 128, 200},
        {"100 x 100 resampled to 128", 100, 100, 40, 1, false, 45, 8, 128, 128, 50},
        {"gated, 8 intervals, every 6 degrees", 128, 128, 16, 8, false, 6, 480, 128, 128, 16},
        {"PET 64 x 64 resampled, 100 slices", 64, 64, 100, 1, true, 90, 4, 128, 200, 199},
    };
    for (const Case& c : cases) {
        const MipPlan plan = PlainPlan(c.width, c.height, c.slices, c.pet, c.intervals);
        EXPECT_EQ(plan.width, c.outWidth) << c.what;
        EXPECT_EQ(plan.outputHeight, c.outRows) << c.what;
        EXPECT_EQ(plan.slicesPerInterval, c.slicesProjected) << c.what;
        // The stack is sized from the plan and not from the case, because the projection works on
        // the slices after resampling. The value 7 is arbitrary; only counts and sizes are
        // checked.
        std::vector<int16_t> stack(plan.SliceSize() * plan.slicesPerInterval * plan.intervals, 7);
        int frames = 0;
        const std::vector<int16_t> all = Series(stack, plan, c.increment, &frames);
        EXPECT_EQ(frames, c.frames) << c.what;
        EXPECT_EQ(all.size(), plan.OutputFrameSize() * c.frames) << c.what;
        NMdataset_entry source;
        source.type = uint8_t(c.intervals > 1 ? DatasetTypeCode::GatedTomographic : DatasetTypeCode::Tomographic);
        // The phases hold the total frame count, the intervals and the slices per interval, {128,
        // 8, 16} for the gated case. An ungated source has only the first.
        source.nframephase = {int16_t(c.slices * c.intervals), int16_t(c.intervals > 1 ? c.intervals : 0),
                              int16_t(c.intervals > 1 ? c.slices : 0)};
        source.pixelwidth = source.pixelheight = 4.0f;
        const NMdataset_entry h = MipHeader(source, QStringLiteral("MIP"), plan, c.increment, 4.0f, 4.0f);
        EXPECT_EQ(h.nframes, c.frames) << c.what;
        EXPECT_EQ(h.imagewidth, c.outWidth) << c.what;
        EXPECT_EQ(h.imageheight, c.outRows) << c.what;
        EXPECT_EQ(h.imagedepth, 2) << c.what;
        EXPECT_EQ(h.type, source.type) << c.what;
        if (c.intervals > 1) {
            // In the header of the series the third phase no longer counts slices but the
            // projections of one interval, 60 at every 6 degrees.
            EXPECT_EQ(h.nframephase[2], 360 / c.increment) << c.what;
        }
        // The field of view is kept, so a finer matrix has smaller pixels: 4 * 100 / 128 = 3.125.
        EXPECT_FLOAT_EQ(h.pixelwidth, 4.0f * c.width / c.outWidth) << c.what;
    }
}

TEST(RotatingMip, SlicesFillTheirRows) {
    // PET slices centred with two empty rows above and below; a taller stack that is not PET
    // shows its first slices.
    struct Case {
        bool pet;
        int firstRow, firstSlice, lastRow;
    } cases[] = {{true, 2, 0, 201}, {false, 0, 0, 127}};
    // The stack is taller than the 128 rows of the matrix, which is where PET and other stacks are
    // treated differently.
    const int W = 128, S = 200;
    for (const Case& c : cases) {
        const MipPlan plan = PlainPlan(W, W, S, c.pet);
        // Each slice has its own constant value, so the value of a row tells which slice it shows:
        // 100 in row 2 and 299 in row 201 for PET, 227 in row 127 otherwise.
        std::vector<int16_t> stack(plan.SliceSize() * S);
        for (int z = 0; z < S; ++z)
            std::fill_n(stack.begin() + static_cast<long>(plan.SliceSize() * z), plan.SliceSize(), int16_t(100 + z));
        std::vector<int16_t> frame(plan.OutputFrameSize());
        MipProjection(stack.data(), plan, 270, frame.data());
        // The middle column passes through the axis, well away from the borders of the slice.
        auto centre = [&](int r) { return frame[static_cast<size_t>(r) * W + W / 2]; };
        for (int r = 0; r < plan.outputHeight; ++r) {
            const int expected = (r < c.firstRow || r > c.lastRow) ? 0 : 100 + c.firstSlice + (r - c.firstRow);
            // The four weights of a sample may sum to a hair below 1.
            ASSERT_NEAR(centre(r), expected, expected ? 1 : 0) << (c.pet ? "PET" : "not PET") << " row " << r;
        }
    }
}

TEST(RotatingMip, ProjectionsEqualScipyMapCoordinates) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* what;
        int W, H, S, rows, increment;
    } cases[] = {{"square", 32, 32, 5, 32, 20}, {"taller than wide, slices centred", 24, 40, 7, 40, 45}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        // The plan is filled in by hand: PlanMip would resample such small matrices, and the
        // reference expects the stack as it was written.
        MipPlan plan;
        plan.width = c.W;
        plan.height = c.H;
        plan.slicesPerInterval = c.S;
        plan.outputHeight = c.rows;
        std::vector<int16_t> stack(plan.SliceSize() * c.S);
        // Negative values are included, so the maximum is also compared with the reference where
        // samples lie below zero.
        std::uniform_int_distribution<int> dist(-300, 5000);
        for (auto& v : stack) v = static_cast<int16_t>(dist(rng));
        int frames = 0;
        const std::vector<int16_t> ours = Series(stack, plan, c.increment, &frames);
        // The file is written anew for each case, as raw 16-bit values of two bytes each, with the
        // dimensions passed separately to the script.
        test::WriteFileBytes(dir.filePath("stack.raw"),
                             QByteArray(reinterpret_cast<const char*>(stack.data()), qsizetype(stack.size() * 2)));
        QString error;
        test::RunReferenceScript(QStringLiteral("mip_oracle.py"),
                                 {dir.filePath("stack.raw"), QString::number(c.W), QString::number(c.H),
                                  QString::number(c.S), QString::number(c.rows), QString::number(c.increment),
                                  dir.filePath("out.raw")},
                                 &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        test::ExpectLikeReference(ours, dir.filePath("out.raw"), 0.99, 0.1, c.what);
    }
}

TEST(RotatingMip, SameSeriesOnAnyThreadCountAndStopsWhenCancelled) {
    const MipPlan plan = PlainPlan(128, 128, 48);
    std::vector<int16_t> stack(plan.SliceSize() * 48);
    // A fixed scramble of the index, giving values from 0 to 2999 without a random generator, so
    // both runs project the same data.
    for (size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<int16_t>((i * 2654435761u >> 19) % 3000);
    std::vector<int16_t> one, eight;
    int frames = 0;
    {
        // The thread count object lives in its own block, so each setting covers one run only.
        test::ThreadCount t(1);
        one = Series(stack, plan, 4, &frames);
    }
    {
        test::ThreadCount t(8);
        eight = Series(stack, plan, 4, &frames);
    }
    EXPECT_EQ(frames, 90);
    EXPECT_TRUE(one == eight);

    // Cancelled while it computes (after ten projections): it stops between projections and
    // writes nothing more.
    std::atomic<bool> cancel{false};
    std::atomic<int> done{0};
    // The watcher waits for the tenth finished projection before it cancels, so the stop is
    // requested in the middle of the work and not before it starts. Both flags are atomic because
    // they are shared between threads.
    std::thread watcher([&] {
        while (done.load() < 10) std::this_thread::sleep_for(std::chrono::microseconds(200));
        cancel = true;
    });
    int written = 0;
    const bool complete = ComputeMipSeries(
        stack, plan, 4,
        [&](const int16_t*, int count) {
            written += count;
            return true;
        },
        &done, &cancel);
    // The watcher uses variables of this test and must end before they do; destroying a thread
    // that was not joined would also terminate the program.
    watcher.join();
    EXPECT_FALSE(complete);
    // Projections that were finished before the stop are not delivered either, so the receiver
    // sees no partial series.
    EXPECT_EQ(written, 0);
    EXPECT_LT(done.load(), 90);
}

TEST(RotatingMip, IncrementsThatDivideTheTurn) {
    for (int inc : {1, 2, 3, 5, 6, 8, 9, 10, 12, 15, 18, 20, 24, 30, 36, 40, 45, 60, 72, 90, 120, 180, 360})
        EXPECT_TRUE(MipIncrementDividesTurn(inc)) << inc;
    // An increment has to be positive and at most a full turn. -3 leaves no remainder but is
    // refused, and so is 720, although it is a multiple of 360.
    for (int inc : {0, -3, 7, 11, 25, 100, 361, 720}) EXPECT_FALSE(MipIncrementDividesTurn(inc)) << inc;
    // A series is never computed for such an increment (0 would never end).
    const MipPlan plan = PlainPlan(128, 128, 2);
    std::vector<int16_t> stack(plan.SliceSize() * 2, 1);
    // The receiver accepts everything, so the false result can only come from the increment.
    for (int inc : {0, 7})
        EXPECT_FALSE(ComputeMipSeries(stack, plan, inc, [](const int16_t*, int) { return true; })) << inc;
}

TEST(RotatingMip, ResampledStackFollowsTheSourceGeometry) {
    // A 100 x 100 stack of 40 slices goes to 128 x 128 with trunc(40 x 1.28 - 1) = 50 slices; a
    // bright plane at source row 50 and a bright slice near the top land where the scale puts
    // them, the slice order reversed for a negative pixel depth.
    for (float depth : {4.0f, -4.0f}) {
        MipSource s;
        s.width = s.height = 100;
        s.slicesPerInterval = 40;
        s.pixelDepth = depth;
        const MipPlan plan = PlanMip(s);
        ASSERT_EQ(plan.width, 128);
        ASSERT_EQ(plan.slicesPerInterval, 50);
        std::vector<int16_t> frames(100 * 100 * 40, 0);
        for (int z = 0; z < 40; ++z)
            for (int x = 0; x < 100; ++x) frames[static_cast<size_t>(z) * 10000 + 50 * 100 + x] = 1000;
        // Slice 4 is filled after the plane and overwrites its row there. Its 2000 is above the
        // plane's 1000, which lets the checks tell the two apart.
        for (int i = 0; i < 10000; ++i) frames[static_cast<size_t>(4) * 10000 + i] = 2000;
        const std::vector<int16_t> stack = MipStack(s, plan, frames);
        ASSERT_EQ(stack.size(), plan.SliceSize() * 50);
        // Source row 50 lies at resampled row (50 - 49.5) / 0.78125 + 63.5 = 64.14.
        const int16_t row64 = stack[plan.SliceSize() * 20 + 64 * 128 + 64];
        const int16_t row60 = stack[plan.SliceSize() * 20 + 60 * 128 + 64];
        EXPECT_GT(row64, 500) << depth;
        EXPECT_EQ(row60, 0) << depth;
        // Source slice 4 lies at resampled slice 4 / 0.78125 = 5.12 (forward) or (39 - 4) / 0.78125 = 44.8.
        const int bright = depth > 0 ? 5 : 45;
        // Row 10 maps back to about source row 7.7, clear of the plane, so the value comes from
        // the bright slice alone.
        EXPECT_GT(stack[plan.SliceSize() * bright + 10 * 128 + 64], 1000) << depth;
        // The mirrored position must be empty, which fails if the sign of the pixel depth is
        // ignored or applied the wrong way round.
        EXPECT_EQ(stack[plan.SliceSize() * (depth > 0 ? 45 : 5) + 10 * 128 + 64], 0) << depth;
    }
}

}  // namespace
}  // namespace scint
