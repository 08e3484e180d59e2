// The frequency filter of image frames (Filter2): a square frame of 64, 128, 256 or 512
// pixels is transformed, every frequency is weighted by the filter's value at its distance
// from the zero frequency, and the frame is transformed back.
//
// The frame is real, so its spectrum is kept as the half it determines: for every row the
// frequencies 0 .. n/2 along the row (n x (n/2 + 1) complex values, real and imaginary parts
// in separate arrays). Each one-dimensional transform is a batch of transforms along the
// strided index, the batch running along the contiguous one, so every butterfly works on a
// contiguous run of values:
//   rows     two real rows make one complex row; a tile of row pairs is turned so that the
//            pairs run along the contiguous index, transformed, and split into the two
//            half spectra;
//   columns  blocks of adjacent frequency columns are transformed forward, weighted and
//            transformed back while they are in the cache; the forward transform leaves the
//            rows in bit-reversed order and the inverse takes them so, which the weighting
//            reads through the bit-reversal table;
//   rows     the half spectra of a row pair are joined into one complex row and transformed
//            back into the two real rows.
// The result is that of the full two-dimensional transform pair; the work is done on tiles
// and blocks that fit the cache and are independent of each other, so a frame may be shared
// among threads and the result does not depend on how it was shared.
#include "display/imagemath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace scint {

namespace {

bool FilterSize(int n) { return n == 64 || n == 128 || n == 256 || n == 512; }

// Row pairs per tile, frequency columns per block.
constexpr int kPairs = 16;
constexpr int kColumns = 64;

struct Plan {
    int n = 0;
    int m = 0;
    // The stride of the half spectrum's rows: m + 1 values, padded to whole vectors.
    size_t side = 0;
    std::vector<double> wr, wi;  // exp(-2 pi i j / n), j < n
    std::vector<int> rev;        // bit reversal of 0 .. n - 1
    // The filter table index of the frequency dy rows and dx columns from zero:
    // min(trunc(sqrt(dx^2 + dy^2)), n - 1), dy and dx from 0 to n / 2.
    std::vector<uint16_t> ring;
};

Plan MakePlan(int n) {
    Plan p;
    p.n = n;
    p.m = n / 2;
    p.side = (size_t(p.m) + 1 + 7) / 8 * 8;
    p.wr.resize(size_t(n));
    p.wi.resize(size_t(n));
    for (int j = 0; j < n; ++j) {
        p.wr[size_t(j)] = std::cos(2.0 * M_PI * j / n);
        p.wi[size_t(j)] = -std::sin(2.0 * M_PI * j / n);
    }
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    p.rev.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        p.rev[size_t(i)] = r;
    }
    p.ring.resize(size_t(p.m + 1) * p.side);
    for (int dy = 0; dy <= p.m; ++dy)
        for (int dx = 0; dx <= p.m; ++dx) {
            const int idx = int(std::sqrt(double(dx * dx + dy * dy)));
            p.ring[size_t(dy) * p.side + size_t(dx)] = uint16_t(std::min(idx, n - 1));
        }
    return p;
}

const Plan& PlanFor(int n) {
    static std::array<Plan, 4> plans;
    static std::array<std::once_flag, 4> made;
    const int i = n == 64 ? 0 : n == 128 ? 1 : n == 256 ? 2 : 3;
    std::call_once(made[size_t(i)], [&] { plans[size_t(i)] = MakePlan(n); });
    return plans[size_t(i)];
}

// The butterflies of one radix-4 step over a batch: four rows of the batch, twiddles w1, w2,
// w3 (all 1 when `plain`). The rows are distinct, which lets the compiler vectorise the batch.
struct Twiddles {
    double w1r, w1i, w2r, w2i, w3r, w3i;
};

inline void ForwardButterflies(double* __restrict r0, double* __restrict i0, double* __restrict r1,
                               double* __restrict i1, double* __restrict r2, double* __restrict i2,
                               double* __restrict r3, double* __restrict i3, const Twiddles& w, int batch,
                               bool plain) {
    if (plain) {
        for (int b = 0; b < batch; ++b) {
            const double sr = r0[b] + r2[b], si = i0[b] + i2[b];
            const double dr = r0[b] - r2[b], di = i0[b] - i2[b];
            const double tr = r1[b] + r3[b], ti = i1[b] + i3[b];
            const double ur = r1[b] - r3[b], ui = i1[b] - i3[b];
            r0[b] = sr + tr;
            i0[b] = si + ti;
            r1[b] = sr - tr;
            i1[b] = si - ti;
            r2[b] = dr + ui;  // (x0 - x2) - i (x1 - x3)
            i2[b] = di - ur;
            r3[b] = dr - ui;  // (x0 - x2) + i (x1 - x3)
            i3[b] = di + ur;
        }
        return;
    }
    const double w1r = w.w1r, w1i = w.w1i, w2r = w.w2r, w2i = w.w2i, w3r = w.w3r, w3i = w.w3i;
    for (int b = 0; b < batch; ++b) {
        const double sr = r0[b] + r2[b], si = i0[b] + i2[b];
        const double dr = r0[b] - r2[b], di = i0[b] - i2[b];
        const double tr = r1[b] + r3[b], ti = i1[b] + i3[b];
        const double ur = r1[b] - r3[b], ui = i1[b] - i3[b];
        r0[b] = sr + tr;
        i0[b] = si + ti;
        const double ar = sr - tr, ai = si - ti;
        r1[b] = ar * w2r - ai * w2i;
        i1[b] = ar * w2i + ai * w2r;
        const double br = dr + ui, bi = di - ur;
        r2[b] = br * w1r - bi * w1i;
        i2[b] = br * w1i + bi * w1r;
        const double cr = dr - ui, ci = di + ur;
        r3[b] = cr * w3r - ci * w3i;
        i3[b] = cr * w3i + ci * w3r;
    }
}

inline void InverseButterflies(double* __restrict r0, double* __restrict i0, double* __restrict r1,
                               double* __restrict i1, double* __restrict r2, double* __restrict i2,
                               double* __restrict r3, double* __restrict i3, const Twiddles& w, int batch,
                               bool plain) {
    if (plain) {
        for (int b = 0; b < batch; ++b) {
            const double sr = r0[b] + r1[b], si = i0[b] + i1[b];
            const double dr = r0[b] - r1[b], di = i0[b] - i1[b];
            const double tr = r2[b] + r3[b], ti = i2[b] + i3[b];
            const double ur = r2[b] - r3[b], ui = i2[b] - i3[b];
            r0[b] = sr + tr;
            i0[b] = si + ti;
            r2[b] = sr - tr;
            i2[b] = si - ti;
            r1[b] = dr - ui;  // (x0 - x1) + i (x2 - x3)
            i1[b] = di + ur;
            r3[b] = dr + ui;  // (x0 - x1) - i (x2 - x3)
            i3[b] = di - ur;
        }
        return;
    }
    const double w1r = w.w1r, w1i = w.w1i, w2r = w.w2r, w2i = w.w2i, w3r = w.w3r, w3i = w.w3i;
    for (int b = 0; b < batch; ++b) {
        const double x1r = r1[b] * w2r - i1[b] * w2i, x1i = r1[b] * w2i + i1[b] * w2r;
        const double x2r = r2[b] * w1r - i2[b] * w1i, x2i = r2[b] * w1i + i2[b] * w1r;
        const double x3r = r3[b] * w3r - i3[b] * w3i, x3i = r3[b] * w3i + i3[b] * w3r;
        const double sr = r0[b] + x1r, si = i0[b] + x1i;
        const double dr = r0[b] - x1r, di = i0[b] - x1i;
        const double tr = x2r + x3r, ti = x2i + x3i;
        const double ur = x2r - x3r, ui = x2i - x3i;
        r0[b] = sr + tr;
        i0[b] = si + ti;
        r2[b] = sr - tr;
        i2[b] = si - ti;
        r1[b] = dr - ui;
        i1[b] = di + ur;
        r3[b] = dr + ui;
        i3[b] = di - ur;
    }
}

// One radix-4 step over `len` rows: the forward one is two radix-2 decimation-in-frequency
// stages at once (spans 2q and q, exponent negative), the inverse two decimation-in-time
// stages (spans q and 2q, exponent positive, the conjugate twiddles). Not normalised.
// Element (t, b) is re[t * stride + b].
template <bool Forward>
void Radix4(double* re, double* im, const Plan& p, size_t stride, int batch, int q, int len) {
    const int step = p.n / (4 * q);
    const double sign = Forward ? 1.0 : -1.0;
    for (int g = 0; g < len; g += 4 * q)
        for (int j = 0; j < q; ++j) {
            double* r0 = re + size_t(g + j) * stride;
            double* i0 = im + size_t(g + j) * stride;
            const size_t d = size_t(q) * stride;
            const size_t k = size_t(j * step);
            const Twiddles w{p.wr[k], sign * p.wi[k], p.wr[2 * k], sign * p.wi[2 * k], p.wr[3 * k], sign * p.wi[3 * k]};
            if (Forward)
                ForwardButterflies(r0, i0, r0 + d, i0 + d, r0 + 2 * d, i0 + 2 * d, r0 + 3 * d, i0 + 3 * d, w, batch, j == 0);
            else
                InverseButterflies(r0, i0, r0 + d, i0 + d, r0 + 2 * d, i0 + 2 * d, r0 + 3 * d, i0 + 3 * d, w, batch, j == 0);
        }
}

inline void Radix2Butterflies(double* __restrict ar, double* __restrict ai, double* __restrict br,
                              double* __restrict bi, int batch) {
    for (int b = 0; b < batch; ++b) {
        const double xr = ar[b] - br[b], xi = ai[b] - bi[b];
        ar[b] += br[b];
        ai[b] += bi[b];
        br[b] = xr;
        bi[b] = xi;
    }
}

// A radix-2 stage of span 1 (no twiddles), forward or inverse alike.
void Radix2Span1(double* re, double* im, int n, size_t stride, int batch) {
    for (int g = 0; g < n; g += 2) {
        double* ar = re + size_t(g) * stride;
        double* ai = im + size_t(g) * stride;
        Radix2Butterflies(ar, ai, ar + stride, ai + stride, batch);
    }
}

// Sub-transforms of at most this many rows (times the batch) are done stage after stage in
// the first-level cache; larger ones do their first step over the whole block and go on into
// its four quarters one after the other, each of which then stays in the cache.
constexpr size_t kCachedValues = 1024;

// The forward transform of the `len` rows from `re`, `im` (a sub-transform of the plan's
// length when len < n): natural order in, bit-reversed out.
void ForwardBlock(double* re, double* im, const Plan& p, size_t stride, int batch, int len) {
    if (size_t(len) * size_t(batch) > kCachedValues && len >= 16) {
        const int q = len / 4;
        Radix4<true>(re, im, p, stride, batch, q, len);
        for (int k = 0; k < 4; ++k)
            ForwardBlock(re + size_t(k * q) * stride, im + size_t(k * q) * stride, p, stride, batch, q);
        return;
    }
    int q = len / 4;
    for (; q >= 1; q /= 4) Radix4<true>(re, im, p, stride, batch, q, len);
    if ((len & 0xAAAAAAAA) != 0) Radix2Span1(re, im, len, stride, batch);
}

void ForwardBatch(double* re, double* im, const Plan& p, size_t stride, int batch) {
    ForwardBlock(re, im, p, stride, batch, p.n);
}

// The inverse transform of `len` rows: bit-reversed order in, natural out.
void InverseBlock(double* re, double* im, const Plan& p, size_t stride, int batch, int len) {
    if (size_t(len) * size_t(batch) > kCachedValues && len >= 16) {
        const int q = len / 4;
        for (int k = 0; k < 4; ++k)
            InverseBlock(re + size_t(k * q) * stride, im + size_t(k * q) * stride, p, stride, batch, q);
        Radix4<false>(re, im, p, stride, batch, q, len);
        return;
    }
    int q = 1;
    if ((len & 0xAAAAAAAA) != 0) {
        Radix2Span1(re, im, len, stride, batch);
        q = 2;
    }
    for (; q < len; q *= 4) Radix4<false>(re, im, p, stride, batch, q, len);
}

void InverseBatch(double* re, double* im, const Plan& p, size_t stride, int batch) {
    InverseBlock(re, im, p, stride, batch, p.n);
}

// A computed pixel: a value within rounding error below a whole number is that number (so a
// frame that no weight changes comes back as it was), anything else is truncated; held
// within 0 .. 32767. Adding the tolerance before truncating does both without a branch.
inline int16_t StoredFilterValue(double v) {
    v += 1e-6;
    v = v < 0.0 ? 0.0 : v;
    v = v > 32767.0 ? 32767.0 : v;
    return static_cast<int16_t>(static_cast<int>(v));
}

struct Work {
    std::vector<double> sr, si;      // the half spectrum, n rows of m + 1 (padded)
    std::vector<double> tr, ti;      // one tile of row pairs, n x kPairs
    std::vector<int16_t> even, odd;  // the tile's pixels
};

// The calling thread's buffers, kept from frame to frame; the spectrum only where the thread
// filters frames of its own (a thread helping with another thread's frame needs a tile).
Work& ThreadWork(int n, bool spectrum) {
    thread_local Work w;
    const size_t values = size_t(n) * PlanFor(n).side;
    if (spectrum && w.sr.size() < values) {
        w.sr.resize(values);
        w.si.resize(values);
    }
    if (w.tr.size() < size_t(n) * kPairs) {
        w.tr.resize(size_t(n) * kPairs);
        w.ti.resize(size_t(n) * kPairs);
        w.even.resize(size_t(n) * kPairs);
        w.odd.resize(size_t(n) * kPairs);
    }
    return w;
}

// The filter's weight per table index, with the 1 / n^2 of the inverse transform in it.
std::vector<double> FilterWeights(int n, const FilterParams& p) {
    std::vector<double> H(size_t(n), 1.0);
    const double D = (n / 2) * static_cast<double>(p.cutoff);
    for (int i = 0; i < n; ++i) {
        // A cut-off of 0 passes the zero frequency only, never 0/0.
        const double ratio = D > 0 ? i / D : (i == 0 ? 0.0 : HUGE_VAL);
        const double denom = std::pow(ratio, 2.0 * p.order) + 1.0;
        switch (p.type) {
        case 1: H[size_t(i)] = 1.0 / denom; break;
        case 2: H[size_t(i)] = i / denom; break;
        case 3: H[size_t(i)] = (2.0 * p.boost * i / n + 1.0) / denom; break;
        default: break;
        }
    }
    const double scale = 1.0 / (double(n) * double(n));
    for (double& h : H) h *= scale;
    return H;
}

// Rows 2q and 2q + 1 of the frame into their half spectra (rows 2q and 2q + 1 of sr, si),
// for the kPairs pairs from q0.
void ForwardRows(const int16_t* frame, const Plan& p, int q0, Work& w, double* sr, double* si) {
    const int n = p.n, m = p.m;
    const size_t side = p.side;
    double* tr = w.tr.data();
    double* ti = w.ti.data();
    const int16_t* rows = frame + size_t(2 * q0) * size_t(n);
    for (int c = 0; c < n; ++c)
        for (int j = 0; j < kPairs; ++j) {
            tr[size_t(c) * kPairs + size_t(j)] = rows[size_t(2 * j) * size_t(n) + size_t(c)];
            ti[size_t(c) * kPairs + size_t(j)] = rows[size_t(2 * j + 1) * size_t(n) + size_t(c)];
        }
    ForwardBatch(tr, ti, p, kPairs, kPairs);
    double* ar = sr + size_t(2 * q0) * side;
    double* ai = si + size_t(2 * q0) * side;
    for (int k = 0; k <= m; ++k) {
        const double* zr = tr + size_t(p.rev[size_t(k)]) * kPairs;
        const double* zi = ti + size_t(p.rev[size_t(k)]) * kPairs;
        const double* yr = tr + size_t(p.rev[size_t((n - k) & (n - 1))]) * kPairs;
        const double* yi = ti + size_t(p.rev[size_t((n - k) & (n - 1))]) * kPairs;
        for (int j = 0; j < kPairs; ++j) {
            const size_t a = size_t(2 * j) * side + size_t(k), b = a + side;
            ar[a] = 0.5 * (zr[j] + yr[j]);
            ai[a] = 0.5 * (zi[j] - yi[j]);
            ar[b] = 0.5 * (zi[j] + yi[j]);
            ai[b] = 0.5 * (yr[j] - zr[j]);
        }
    }
}

// Columns c0 .. c0 + count - 1 of the half spectrum: forward along the rows, weighted,
// back again.
void FilterColumns(const Plan& p, const std::vector<double>& H, int c0, int count, double* sr, double* si) {
    const int n = p.n, m = p.m;
    const size_t side = p.side;
    ForwardBatch(sr + c0, si + c0, p, side, count);
    for (int t = 0; t < n; ++t) {
        const int r = p.rev[size_t(t)];
        const int dy = r < m ? r : n - r;
        const uint16_t* ring = p.ring.data() + size_t(dy) * side + size_t(c0);
        double* rr = sr + size_t(t) * side + size_t(c0);
        double* ri = si + size_t(t) * side + size_t(c0);
        for (int b = 0; b < count; ++b) {
            const double h = H[ring[b]];
            rr[b] *= h;
            ri[b] *= h;
        }
    }
    InverseBatch(sr + c0, si + c0, p, side, count);
}

// The half spectra of rows 2q and 2q + 1 back into the two rows of the frame.
void InverseRows(int16_t* frame, const Plan& p, int q0, Work& w, const double* sr, const double* si) {
    const int n = p.n, m = p.m;
    const size_t side = p.side;
    double* tr = w.tr.data();
    double* ti = w.ti.data();
    const double* ar = sr + size_t(2 * q0) * side;
    const double* ai = si + size_t(2 * q0) * side;
    // Frequencies 0 .. m of each row as they are; m + 1 .. n - 1 mirrored from m - 1 .. 1.
    for (int k = 0; k < n; ++k) {
        double* zr = tr + size_t(p.rev[size_t(k)]) * kPairs;
        double* zi = ti + size_t(p.rev[size_t(k)]) * kPairs;
        if (k <= m) {
            for (int j = 0; j < kPairs; ++j) {
                const size_t a = size_t(2 * j) * side + size_t(k), b = a + side;
                zr[j] = ar[a] - ai[b];
                zi[j] = ai[a] + ar[b];
            }
        } else {
            for (int j = 0; j < kPairs; ++j) {
                const size_t a = size_t(2 * j) * side + size_t(n - k), b = a + side;
                zr[j] = ar[a] + ai[b];
                zi[j] = ar[b] - ai[a];
            }
        }
    }
    InverseBatch(tr, ti, p, kPairs, kPairs);
    // Converted in the tile's order, then turned into the frame's rows as 16-bit pixels.
    const size_t cells = size_t(n) * kPairs;
    int16_t* even = w.even.data();
    int16_t* odd = w.odd.data();
    for (size_t i = 0; i < cells; ++i) {
        even[i] = StoredFilterValue(tr[i]);
        odd[i] = StoredFilterValue(ti[i]);
    }
    int16_t* rows = frame + size_t(2 * q0) * size_t(n);
    for (int j = 0; j < kPairs; ++j) {
        int16_t* a = rows + size_t(2 * j) * size_t(n);
        int16_t* b = a + n;
        for (int c = 0; c < n; ++c) {
            a[c] = even[size_t(c) * kPairs + size_t(j)];
            b[c] = odd[size_t(c) * kPairs + size_t(j)];
        }
    }
}

void FilterFrame(int16_t* frame, const Plan& p, const std::vector<double>& H, bool parallel) {
    const int n = p.n, m = p.m;
    // The spectrum is shared by the threads of one frame: the calling thread's.
    Work& own = ThreadWork(n, true);
    double* sr = own.sr.data();
    double* si = own.si.data();
    const int tiles = m / kPairs;
    const int blocks = (m + 1 + kColumns - 1) / kColumns;
#pragma omp parallel if (parallel)
    {
        Work& w = ThreadWork(n, false);
#pragma omp for schedule(static)
        for (int t = 0; t < tiles; ++t) ForwardRows(frame, p, t * kPairs, w, sr, si);
#pragma omp for schedule(static)
        for (int b = 0; b < blocks; ++b) {
            const int c0 = b * kColumns;
            FilterColumns(p, H, c0, std::min(kColumns, m + 1 - c0), sr, si);
        }
#pragma omp for schedule(static)
        for (int t = 0; t < tiles; ++t) InverseRows(frame, p, t * kPairs, w, sr, si);
    }
}

}  // namespace

void Filter2(int16_t* frame, int width, int height, const FilterParams& p) {
    if (!frame || width != height || !FilterSize(width) || p.type < 1) return;
    // A 512 x 512 frame takes some milliseconds: worth sharing. Smaller ones take less than
    // handing them to the thread team costs.
    FilterFrame(frame, PlanFor(width), FilterWeights(width, p), width >= 512);
}

void Filter2Frames(int16_t* frames, int count, int width, int height, const FilterParams& p) {
    if (!frames || count < 1 || width != height || !FilterSize(width) || p.type < 1) return;
    if (count == 1) {
        Filter2(frames, width, height, p);
        return;
    }
    const Plan& plan = PlanFor(width);
    const std::vector<double> H = FilterWeights(width, p);
    const size_t pixels = size_t(width) * size_t(height);
    // Under two frames of 256 x 256 the work is shorter than waking the thread team.
#pragma omp parallel for schedule(dynamic) if (size_t(count) * pixels >= size_t(2) * 256 * 256)
    for (int i = 0; i < count; ++i) FilterFrame(frames + size_t(i) * pixels, plan, H, false);
}

}  // namespace scint
