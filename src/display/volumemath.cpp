/*
 * Turns a stack of 16-bit slices into flat pictures, and brings a second volume onto the grid of
 * the first for fused display. A plane takes two steps: SagittalWork, CoronalWork or
 * ProjectionWork fills a float array with one row of W values per slice, then StackToPlane
 * stretches those rows to the slice spacing and saturates them to 16 bits. HeartAxisPlane does
 * both at once. Projections build one ray table per angle and run it over the slices in blocks.
 * Pixel buffers belong to the caller, who must size them; the only state kept here between calls
 * is a scratch block per thread.
 */
#include "display/volumemath.h"

#include "display/raykernel.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace scint {

namespace {

inline int16_t Sat16(double v) {
    // Truncation toward zero, then saturation: a NaN (never expected) becomes 0.
    if (!(v == v)) return 0;
    // The limits are tested before the cast because converting a double outside the range of int
    // is undefined. Inside them the fraction is dropped: -3.7 becomes -3.
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(static_cast<int>(v));
}

}  // namespace

// ---------------------------------------------------------------- geometry

int ReformatHeight(int sliceheight, int nslices, float pixelwidth, float spacing, bool gatedTomographic) {
    // Also avoids dividing by zero. Gated volumes keep the stored slice height.
    if (pixelwidth == 0.0f || gatedTomographic) return sliceheight;
    // Adding 7 here and flooring to a multiple of 8 below rounds the height up. 47 slices spaced
    // 3.0 with 2.0 pixels give 70.5, then 77 after the addition, then 72 rows.
    const double stack = std::trunc(static_cast<double>(spacing) * nslices / pixelwidth + 7.0);
    // A header with absurd sizes must not ask for a plane of millions of rows.
    const double h = 8.0 * std::floor(std::min(stack, 65536.0) / 8.0);
    // The plane is never lower than a transverse slice, so a short stack still gets a full-height
    // picture.
    return std::max(sliceheight, static_cast<int>(h));
}

// Rows of the plane that one slice covers. A missing size in the header falls back to 1, which
// keeps the result usable as the divisor in StackToPlane.
float SpacingInPixels(float spacing, float pixelwidth) {
    if (spacing != 0.0f && pixelwidth != 0.0f) return spacing / pixelwidth;
    return 1.0f;
}

// ---------------------------------------------------------------- stack to plane

void StackToPlane(const float* work, int rows, int W, int H, float s, int centring, int offset, int limit,
                  int16_t* plane) {
    if (W <= 0 || H <= 0) return;
    std::fill(plane, plane + static_cast<size_t>(W) * H, int16_t(0));
    // The plane is already cleared, so a stack without slices or a spacing that is zero, negative
    // or NaN gives a blank picture.
    if (limit <= 0 || rows <= 0 || !(s > 0.0f)) return;
    const float step = 1.0f / s;
    // Dividing by -2 * step subtracts half the stretched stack from the middle row. With centring
    // 40, s 2, H 128 and no offset the stack starts at row 24 and its 80 rows end at 103.
    const float ftop = static_cast<float>(centring) / (-2.0f * step) + static_cast<float>(H / 2) + static_cast<float>(offset);
    // A stack higher than the plane starts at row 0 with its first slice, so the surplus is lost
    // at the bottom only.
    int top = static_cast<int>(ftop);
    if (top < 0) top = 0;
    // Every slice of the stack, the last one included, takes its s rows; the rows of the last
    // slice have no next slice to lean toward and repeat it.
    const int last = std::min(rows, limit) - 1;
    // pos is the place in the stack in slices, g its whole part and f the rest. With s 2 the rows
    // run 0, 0.5, 1.0, so the second row is half slice 0 and half slice 1.
    float pos = 0.0f;
    int g = 0;
    for (int r = top; r < H; ++r) {
        const float f = pos - static_cast<float>(g);
        const float* a = work + static_cast<size_t>(g) * W;
        const float* b = (g < last) ? a + W : a;
        int16_t* out = plane + static_cast<size_t>(r) * W;
        for (int q = 0; q < W; ++q) out[q] = Sat16((1.0f - f) * a[q] + f * b[q]);
        pos += step;
        g = static_cast<int>(pos);
        if (g > last) break;
    }
}

// ---------------------------------------------------------------- planes of a stack

void SagittalWork(const StackView& v, int k, int slab, float* work) {
    const int W = v.W;
    std::fill(work, work + static_cast<size_t>(v.nslices) * W, 0.0f);
    if (k < 1 || k > W) return;
    // Planes count from 1 at the right edge: plane 1 is the last column, plane W the first.
    const int col = W - k;
    // The slab runs from col to the right, where just k columns remain. With W 128, k 3 and slab 5
    // it averages the three columns 125 to 127.
    const int n = std::max(1, std::min(slab, k));
    // A work row holds W values, so image rows beyond W are dropped; when there are fewer rows
    // than W, the rest stays zero.
    const int rows = std::min(v.Ht, W);
    for (int i = 0; i < v.nslices; ++i) {
        const int16_t* slice = v.volume + static_cast<int64_t>(i) * v.T;
        float* w = work + static_cast<size_t>(i) * W;
        for (int j = 0; j < rows; ++j) {
            const int16_t* row = slice + static_cast<size_t>(j) * W;
            if (n == 1) {
                w[j] = row[col];
            } else {
                float sum = 0;
                for (int c = 0; c < n; ++c) sum += row[col + c];
                w[j] = sum / static_cast<float>(n);
            }
        }
    }
}

// Plane k is image row k - 1 of each slice, one work row per slice. A plane number outside 1 to Ht
// leaves the work cleared.
void CoronalWork(const StackView& v, int k, int slab, float* work) {
    const int W = v.W;
    std::fill(work, work + static_cast<size_t>(v.nslices) * W, 0.0f);
    if (k < 1 || k > v.Ht) return;
    // The slab runs downward and is cut at the last row: with Ht 128, k 127 and slab 5 it averages
    // rows 126 and 127.
    const int n = std::max(1, std::min(slab, v.Ht - k + 1));
    for (int i = 0; i < v.nslices; ++i) {
        const int16_t* slice = v.volume + static_cast<int64_t>(i) * v.T;
        float* w = work + static_cast<size_t>(i) * W;
        if (n == 1) {
            const int16_t* row = slice + static_cast<size_t>(k - 1) * W;
            for (int j = 0; j < W; ++j) w[j] = row[j];
        } else {
            for (int j = 0; j < W; ++j) {
                float sum = 0;
                for (int r = 0; r < n; ++r) sum += slice[static_cast<size_t>(k - 1 + r) * W + j];
                w[j] = sum / static_cast<float>(n);
            }
        }
    }
}

// Lays the slices side by side as columns instead of rows, interpolating between neighbours, and
// keeps image rows as plane rows. Here k counts columns from the left, the opposite of
// SagittalWork.
void HeartAxisPlane(const StackView& v, int k, float s, int H, int16_t* plane) {
    const int W = v.W, S = v.nslices;
    std::fill(plane, plane + static_cast<size_t>(W) * H, int16_t(0));
    if (k < 1 || k > W || S <= 0 || !(s > 0.0f)) return;
    const int d = (W - S) / 2;
    // Work row i is image row i of the plane: the slices, reversed, across its columns.
    auto work = [&](int r, int j) -> float {
        if (j < 0 || j >= W || r >= v.Ht || r < 0) return 0.0f;
        if (j < d || j >= W - d) return 0.0f;
        // Column d holds the last slice and higher columns the earlier ones. When W - S is odd,
        // the columns between the margins outnumber the slices by one: with W 128 and S 41, d is
        // 43 and column 84 gives slice -1, which the next check turns into zero.
        const int slice = S + d - 1 - j;
        if (slice < 0 || slice >= S) return 0.0f;
        return v.volume[static_cast<int64_t>(slice) * v.T + static_cast<int64_t>(r) * W + (k - 1)];
    };
    // The band of S * s columns is centred: W 128, S 40 and s 2 give columns 24 to 103.
    const int x0 = static_cast<int>((static_cast<float>(W) - static_cast<float>(S) * s) * 0.5f);
    const int x1 = static_cast<int>(static_cast<float>(x0) + static_cast<float>(S) * s);
    const float dp = 1.0f / s;
    for (int r = 0; r < H; ++r) {
        float p = static_cast<float>(d);
        int16_t* out = plane + static_cast<size_t>(r) * W;
        for (int x = x0; x < x1; ++x, p += dp) {
            // Columns off the plane are skipped, but the loop header still advances p, so the
            // visible ones keep their place in the stack.
            if (x < 0 || x >= W) continue;
            const int g = static_cast<int>(p);
            const float f = p - static_cast<float>(g);
            out[x] = Sat16((1.0f - f) * work(r, g) + f * work(r, g + 1));
        }
    }
}

// ---------------------------------------------------------------- projections

void AddRaySample(RayTable* t, float x, float y, int height) {
    // Tested before truncation, which would turn -0.5 into 0 and accept a point outside the image.
    if (x < 0.0f || y < 0.0f) return;
    const int W = t->width;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    // The cell needs a neighbour to the right and one below, so points in the last column or row
    // are left out.
    if (ix >= W - 1 || iy >= height - 1) return;
    const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
    // The weights run upper left, upper right, lower left, lower right and add up to 1. For x
    // 10.25 and y 4.5 they are 0.375, 0.125, 0.375 and 0.125.
    t->samples.push_back({iy * W + ix, (1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy});
}

// The single-slice case of RayMaximaStack; the stride is unused for a count of 1, so 0 will do.
void RayMaxima(const RayTable& t, const int16_t* slice, bool sum, float* out) {
    RayMaximaStack(t, slice, 0, 1, sum, out);
}

// Casts the same rays through count slices that lie stride voxels apart, kRayLanes slices at a
// time, and writes one row of W results per slice. With sum set the kernel is asked for sums
// instead of maxima.
void RayMaximaStack(const RayTable& t, const int16_t* first, int64_t stride, int count, bool sum, float* out) {
    const int W = t.width;
    // Every pixel a sample reads: its cell reaches one row and one column on.
    size_t pixels = 0;
    // The furthest read is offset + W + 1, hence a count of offset + W + 2. For a W by W slice the
    // largest offset AddRaySample stores brings this to exactly W * W.
    for (const RaySample& r : t.samples) pixels = std::max(pixels, static_cast<size_t>(r.offset) + W + 2);
    // One block per thread, kept for the next angle.
    thread_local std::vector<float> block;
    if (block.size() < pixels * kRayLanes) block.resize(pixels * kRayLanes);
    float lanes[kRayLanes];
    for (int z0 = 0; z0 < count; z0 += kRayLanes) {
        // The last block may hold fewer slices than there are lanes; only its n results are copied
        // out, so nothing is written past the last row.
        const int n = std::min(kRayLanes, count - z0);
        InterleaveRayLanes(first + stride * z0, stride, n, pixels, block.data());
        for (int j = 0; j < W; ++j) {
            RayLanes(t, j, block.data(), sum, lanes);
            for (int z = 0; z < n; ++z) out[static_cast<size_t>(z0 + z) * W + j] = lanes[z];
        }
    }
}

// Fills work with one projected row per slice for the given angle. The work array needs slices + 1
// rows, because a blank one is cleared after the last slice. Returns false when stopped, with work
// only partly filled.
bool ProjectionWork(const ProjectionGeometry& g, float degrees, int option, float* work,
                    const std::atomic<bool>* stop) {
    const int W = g.W;
    const float pi = 3.14159265358979f;
    // At 0 degrees the 270 make the sine -1 and the cosine about 0, so ray j runs down image
    // column j with k as the row.
    const float theta = (degrees + 270.0f) * pi / 180.0f;
    const float sn = std::sin(theta);
    const float cs = std::cos(theta);
    const float c = static_cast<float>(W) * 0.5f - 0.5f;
    std::fill(work, work + static_cast<size_t>(g.slices + 1) * W, 0.0f);

    // The samples of each ray inside the circle the slice turns in.
    RayTable table;
    table.width = W;
    // One entry more than there are rays: the samples of ray j run from first[j] up to first[j +
    // 1], and the entry at W closes the last ray.
    table.first.assign(static_cast<size_t>(W) + 1, 0);
    table.samples.reserve(static_cast<size_t>(W) * W);
    for (int j = 0; j < W; ++j) {
        table.first[j] = static_cast<int32_t>(table.samples.size());
        const float u = static_cast<float>(j) - c;
        // Half the chord of the circle at distance u from the centre. With W 128, c is 63.5; ray 0
        // has u -63.5 and half 0, which leaves the single step k = 63.
        const float half = std::sqrt(std::max(0.0f, c * c - u * u));
        const int k0 = static_cast<int>(c - half);
        const int k1 = static_cast<int>(half + c + 1.0f);
        for (int k = k0; k < k1; ++k) {
            const float t = c - static_cast<float>(k);
            AddRaySample(&table, t * cs - u * sn + c, t * sn + u * cs + c, W);
        }
    }
    table.first[W] = static_cast<int32_t>(table.samples.size());

    const bool mean = option == kMeanProjections;
    for (int i = 0; i < g.slices; i += kRayLanes) {
        // Polled once per block, so a stop request waits for at most kRayLanes slices. Relaxed
        // order is enough because the flag is the only thing read through it.
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        const int n = std::min(kRayLanes, g.slices - i);
        float* w = work + static_cast<size_t>(i) * W;
        RayMaximaStack(table, g.volume + static_cast<int64_t>(i) * g.T, g.T, n, mean, w);
        // One constant divides the sums of all rays, so a long ray keeps a larger value than a
        // short one through the same uniform activity.
        if (mean)
            for (size_t q = 0; q < static_cast<size_t>(n) * W; ++q) w[q] /= static_cast<float>(kProjectionCount);
    }
    return true;
}

// Returns false and leaves the plane untouched when stopped, so a plane is written only from
// complete work.
bool ComputeProjection(const ProjectionGeometry& g, float degrees, int option, float* work, int16_t* plane,
                       const std::atomic<bool>* stop) {
    if (!ProjectionWork(g, degrees, option, work, stop)) return false;
    // The limit of g.slices keeps the blank extra row out of the interpolation.
    StackToPlane(work, g.slices + 1, g.W, g.H, g.s, g.centring, g.offset, g.slices, plane);
    return true;
}

// ---------------------------------------------------------------- resampling

int ResampledSliceCount(const ResampleParams& p) {
    // Written as a negation so that a NaN ratio is refused along with zero and negative ones.
    if (!(p.r > 0.0)) return 0;
    // r is the step through the second volume per output slice. With n2 50 and r 0.5 this gives 99
    // slices, and the last, number 98, falls exactly on slice 49.
    const double m = std::trunc(static_cast<double>(p.n2) / p.r - 1.0);
    if (!(m > 0.0)) return 0;
    return static_cast<int>(std::min(m, 1.0e6));
}

void ResampleSliceZ(const ResampleParams& p, int i, int* iz, double* fz) {
    // Reversed stacks are walked from the last slice down. With n2 50, r 0.5 and i 3, z is 1.5
    // forward and 47.5 reversed; both split into a slice and a fraction of 0.5.
    const double z = p.reverse ? (p.n2 - 1) - i * p.r : i * p.r;
    *iz = static_cast<int>(std::trunc(z));
    *fz = z - *iz;
}

// Builds one output slice by bilinear sampling in source slices a and b, mixed by fz. Either may
// be null and then counts as zeros.
void ResampleSlice(const int16_t* a, const int16_t* b, double fz, const ResampleParams& p, int16_t* o) {
    const int W = p.W, H = p.H;
    const double cx1 = p.W * 0.5 - 0.5, cy1 = p.H * 0.5 - 0.5;
    // The shift is in source pixels and has opposite signs: a positive dx moves the picture toward
    // higher columns, a positive dy toward row 0.
    const double cx2 = p.cols2 * 0.5 - 0.5 - p.dx, cy2 = p.rows2 * 0.5 - 0.5 + p.dy;
    // The source column depends on x only and the source row on y only.
    std::vector<int> cols(static_cast<size_t>(std::max(W, 0)));
    std::vector<double> fxs(cols.size());
    for (int x = 0; x < W; ++x) {
        // Scales about the image centres. With W 128, cols2 256, k 2 and no shift, x 0 lands at
        // 0.5, midway between the first two source pixels.
        const double sx = (x - cx1) * p.k + cx2;
        const int ix = static_cast<int>(std::trunc(sx));
        // A point left of the first pixel is outside too (trunc would fold it onto the first
        // cell and extrapolate).
        cols[x] = (sx < 0 || ix >= p.cols2 - 1) ? -1 : ix;
        fxs[x] = sx - ix;
    }
    for (int y = 0; y < H; ++y) {
        int16_t* orow = o + static_cast<size_t>(y) * W;
        const double sy = (y - cy1) * p.k + cy2;
        const int iy = static_cast<int>(std::trunc(sy));
        // The last source row is refused as well, because interpolation also reads row iy + 1.
        if (sy < 0 || iy >= p.rows2 - 1) {
            std::fill(orow, orow + W, int16_t(0));
            continue;
        }
        const double fy = sy - iy;
        const size_t rowat = static_cast<size_t>(iy) * p.cols2;
        for (int x = 0; x < W; ++x) {
            const int ix = cols[x];
            if (ix < 0) {
                orow[x] = 0;
                continue;
            }
            const double fx = fxs[x];
            const size_t at = rowat + ix;
            auto bil = [&](const int16_t* f) -> double {
                if (!f) return 0.0;
                const int16_t* p0 = f + at;
                const int16_t* p1 = p0 + p.cols2;
                return (1 - fx) * (1 - fy) * p0[0] + fx * (1 - fy) * p0[1] + (1 - fx) * fy * p1[0] + fx * fy * p1[1];
            };
            orow[x] = Sat16((1 - fz) * bil(a) + fz * bil(b));
        }
    }
}

void ResampleVolume(const int16_t* volume2, const ResampleParams& p, int first, int count, int16_t* out) {
    const size_t T = static_cast<size_t>(p.W) * p.H;
    const size_t frame2 = static_cast<size_t>(p.cols2) * p.rows2;
    // Every output slice is independent: the result is the same for any thread count. About
    // ten nanoseconds an output pixel.
    ParallelFor(count, static_cast<int64_t>(count) * static_cast<int64_t>(T) * 10, [&](int64_t from, int64_t to) {
        for (int64_t n = from; n < to; ++n) {
            int iz;
            double fz;
            ResampleSliceZ(p, first + static_cast<int>(n), &iz, &fz);
            // Slices outside the second volume read as empty.
            const int16_t* a = (iz >= 0 && iz < p.n2) ? volume2 + static_cast<size_t>(iz) * frame2 : nullptr;
            // Tested apart from a, so at the end of the volume the last slice is blended with an
            // empty one instead of being dropped.
            const int16_t* b = (iz + 1 >= 0 && iz + 1 < p.n2) ? volume2 + static_cast<size_t>(iz + 1) * frame2 : nullptr;
            ResampleSlice(a, b, fz, p, out + static_cast<size_t>(n) * T);
        }
    });
}

// ---------------------------------------------------------------- zoom

void ZoomPlaneTo(const int16_t* src, int w, int h, float step, int nw, int nh, int16_t* out) {
    if (w <= 0 || h <= 0 || nw <= 0 || nh <= 0) return;
    auto at = [&](int rr, int cc) { return static_cast<float>(src[static_cast<size_t>(rr) * w + cc]); };
    // Output pixel 0 sits on source pixel 0, and step is the source distance between output
    // pixels. Enlarging 100 rows to 200 uses step 0.5; row 199 lands at 99.5, past the last source
    // row, which is then repeated.
    for (int i = 0; i < nh; ++i) {
        const float fr = step * static_cast<float>(i);
        int r = static_cast<int>(fr);
        if (r > h - 1) r = h - 1;
        // Once r is clamped the remainder can exceed 1; the cap keeps the two weights between 0
        // and 1.
        const float e = std::min(fr - static_cast<float>(r), 1.0f);
        const int r1 = (r + 1 < h) ? r + 1 : r;
        for (int j = 0; j < nw; ++j) {
            const float fc = step * static_cast<float>(j);
            int c = static_cast<int>(fc);
            if (c > w - 1) c = w - 1;
            const float u = std::min(fc - static_cast<float>(c), 1.0f);
            const int c1 = (c + 1 < w) ? c + 1 : c;
            const float v = ((1 - u) * at(r, c) + u * at(r, c1)) * (1 - e) + ((1 - u) * at(r1, c) + u * at(r1, c1)) * e;
            out[static_cast<size_t>(i) * nw + j] = Sat16(v);
        }
    }
}

bool ZoomPlane(const int16_t* src, int w, int h, int percent, std::vector<int16_t>* out, int* ow, int* oh) {
    if (percent < 1 || w <= 0 || h <= 0) return false;
    // The product is formed in 64 bits and then truncated: 150 percent of 129 is 193.
    const int nw = static_cast<int>(static_cast<int64_t>(percent) * w / 100);
    const int nh = static_cast<int>(static_cast<int64_t>(percent) * h / 100);
    if (nw <= 0 || nh <= 0) return false;
    // This may reallocate the vector, so src must not point into out. On the failure returns
    // above, out and the sizes keep their old values.
    out->assign(static_cast<size_t>(nw) * nh, 0);
    ZoomPlaneTo(src, w, h, 100.0f / static_cast<float>(percent), nw, nh, out->data());
    *ow = nw;
    *oh = nh;
    return true;
}

// ---------------------------------------------------------------- fusion

void TransformFrame(const char* src, int cols, int rows, int bpp, const FusionTransform& t, char* out,
                    std::vector<int>* mask) {
    const size_t n = static_cast<size_t>(std::max(cols, 0)) * std::max(rows, 0);
    mask->assign(n, 0);
    // Clears the output before the source is read, so the two buffers must not overlap.
    std::memset(out, 0, n * bpp);
    if (n == 0) return;
    // Copies through memcpy because a char buffer need not be aligned for 16-bit access.
    auto get = [&](const char* buf, size_t i) -> int {
        if (bpp == 2) {
            int16_t v;
            std::memcpy(&v, buf + 2 * i, 2);
            return v;
        }
        return static_cast<uint8_t>(buf[i]);
    };
    auto put = [&](size_t i, int v) {
        if (bpp == 2) {
            const int16_t s = static_cast<int16_t>(v);
            std::memcpy(out + 2 * i, &s, 2);
        } else {
            out[i] = static_cast<char>(static_cast<uint8_t>(v));
        }
    };
    float a = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // Each source pixel is pushed to its new place: shifted, then scaled and rotated about
            // the centre in polar form, with y pointing up. Where two land on the same output
            // pixel, the later one wins.
            const float dx = (static_cast<float>(x) - t.cx) + t.tx;
            const float dy = (t.cy - static_cast<float>(y)) + t.ty;
            const float r = t.scale * std::sqrt(dx * dx + dy * dy);
            a = std::atan2(dy, dx) + t.rotation;
            const float X = r * std::cos(a) + t.cx + 0.5f;
            const float Y = t.cy - r * std::sin(a) + 0.5f;
            // The negated tests also drop NaN, which must not reach the casts to int.
            if (!(X >= 0.0f) || !(Y >= 0.0f)) continue;
            const int ix = static_cast<int>(X), iy = static_cast<int>(Y);
            if (ix >= cols || iy >= rows) continue;
            const size_t o = static_cast<size_t>(iy) * cols + ix;
            (*mask)[o] = 1;
            put(o, get(src, static_cast<size_t>(y) * cols + x));
        }
    }
    // Pushing pixels forward can leave output pixels that nothing landed on; this pass fills them.
    // Border pixels are left alone because they lack one of the four neighbours.
    if ((t.scale > 1.0f || a != 0.0f) && rows >= 3) {
        for (int y = 1; y < rows - 1; ++y) {
            for (int x = 1; x < cols - 1; ++x) {
                const size_t o = static_cast<size_t>(y) * cols + x;
                if ((*mask)[o]) continue;
                (*mask)[o] = 1;
                const size_t nb[4] = {o - 1, o - cols, o + 1, o + cols};
                int count = 0;
                long sum = 0;
                for (size_t q : nb) {
                    if ((*mask)[q]) {
                        sum += get(out, q);
                        ++count;
                    }
                }
                // The fill works in place, so a value written here already counts for the pixels
                // to the right and below. Neighbours of 10 and 20 give 15.
                if (count) put(o, static_cast<int>(sum / count));
            }
        }
    }
}

// Maps a value to one of 256 colours. With lower 0 and upper 100, 50 gives 50 * 256 / 101 = 126.
// Values at or below lower give 0, those at or above upper 255. With nonNegative set, zero keeps
// index 0 even when lower is negative.
int FusionIndex(int v, int upper, int lower, bool nonNegative) {
    if (!(v > lower) || (v == 0 && nonNegative)) return 0;
    if (v >= upper) return 255;
    const long long span = static_cast<long long>(upper) - lower + 1;
    if (span <= 0) return 255;
    const long long idx = (static_cast<long long>(v) - lower) * 256 / span;
    return static_cast<int>(std::clamp<long long>(idx, 0, 255));
}

// Mixes two colour table entries of three bytes; weight is the share of map1. 200 and 100 at
// weight 0.25 give 125. The indices are not checked, so they must lie inside their tables.
uint32_t BlendColor(const uint8_t* map1, int index1, const uint8_t* map2, int index2, float weight) {
    uint32_t rgb = 0xFF000000u;
    for (int ch = 0; ch < 3; ++ch) {
        const float v = static_cast<float>(map1[3 * index1 + ch]) * weight +
                        static_cast<float>(map2[3 * index2 + ch]) * (1.0f - weight);
        int c = static_cast<int>(v);
        c = std::clamp(c, 0, 255);
        // The first byte of an entry goes to bits 16 to 23 and the third to the lowest eight,
        // under a fully opaque top byte.
        rgb |= static_cast<uint32_t>(c) << (16 - 8 * ch);
    }
    return rgb;
}

// Turns a centre and width into limits raised by 1000: level 40 and width 400 give 1240 and 840.
// The sums are plain int, so extreme input should pass CTWindowInRange first.
CTLevels CTWindowLevels(int level, int width) {
    CTLevels l;
    l.upper = level + width / 2 + 1000;
    l.lower = level - width / 2 + 1000;
    return l;
}

// Does the sums of CTWindowLevels in 64 bits, so they cannot overflow, and accepts only windows
// whose two limits fit in 16 signed bits. Level 0 with width 65535 fails, as its upper limit would
// be 33767.
bool CTWindowInRange(int level, int width) {
    if (width < 0 || width > 65535) return false;
    const long long upper = static_cast<long long>(level) + width / 2 + 1000;
    const long long lower = static_cast<long long>(level) - width / 2 + 1000;
    return lower >= -32768 && upper <= 32767;
}

}  // namespace scint
