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
// and blocks that fit the cache. One frame is filtered on one thread; the frames of a study
// are shared among threads (ParallelFor), each filtered whole by one of them, so the result
// does not depend on the sharing.
#include "display/imagemath.h"

#include "platform/parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scint {

namespace {

bool FilterSize(int n) { return n == 64 || n == 128 || n == 256 || n == 512; }

// Row pairs per tile, frequency columns per block.
constexpr int kPairs = 16;
constexpr int kColumns = 64;
// The tile's rows lie this many values apart, and the half spectrum's rows `side` values (m + 1
// rounded up to an even count that is not a multiple of 4): with strides of a power of two,
// the rows a butterfly reads at once would share their low twelve address bits, and the
// processor would take their loads for loads of what was just stored to one another.
constexpr int kTileStride = kPairs + 2;

struct Plan {
    int n = 0;
    int m = 0;
    // The stride of the half spectrum's rows: m + 1 values, padded (see kTileStride).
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
    p.side = (size_t(p.m) + 2) / 2 * 2;
    if (p.side % 4 == 0) p.side += 2;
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

#if defined(__SSE2__)
// Eight rows of eight 16-bit values turned into eight columns, in registers.
inline void Transpose8x16(__m128i v[8]) {
    const __m128i t0 = _mm_unpacklo_epi16(v[0], v[1]), t1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i t2 = _mm_unpacklo_epi16(v[2], v[3]), t3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i t4 = _mm_unpacklo_epi16(v[4], v[5]), t5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i t6 = _mm_unpacklo_epi16(v[6], v[7]), t7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    v[0] = _mm_unpacklo_epi64(u0, u4);
    v[1] = _mm_unpackhi_epi64(u0, u4);
    v[2] = _mm_unpacklo_epi64(u1, u5);
    v[3] = _mm_unpackhi_epi64(u1, u5);
    v[4] = _mm_unpacklo_epi64(u2, u6);
    v[5] = _mm_unpackhi_epi64(u2, u6);
    v[6] = _mm_unpacklo_epi64(u3, u7);
    v[7] = _mm_unpackhi_epi64(u3, u7);
}
#endif

// A computed pixel: a value within rounding error below a whole number is that number (so a
// frame that no weight changes comes back as it was), anything else is truncated; held
// within 0 .. 32767, NaN as 0. Adding the tolerance before truncating does both without a
// branch.
inline int16_t StoredFilterValue(double v) {
    v += 1e-6;
    v = v > 0.0 ? v : 0.0;  // a value that is not a number (from weights that are not) too
    v = v < 32767.0 ? v : 32767.0;
    return static_cast<int16_t>(static_cast<int>(v));
}

// The real and imaginary parts of the spectrum and of the tile each lie in one buffer, the
// second part half a page on from a page boundary of the first, so that the butterflies'
// loads of one part are not held up by stores to the other at the same low address bits.
struct Work {
    std::vector<double> spectrum, tile;
    double* sr = nullptr;  // the half spectrum, n rows of `side` values
    double* si = nullptr;
    double* tr = nullptr;  // one tile of row pairs, n rows of kTileStride values
    double* ti = nullptr;
};

// Where the second part of a buffer starts: after `values`, 2048 bytes past a 4096-byte mark.
size_t SecondPart(size_t values) {
    const size_t bytes = values * sizeof(double);
    return values + ((2048 + 4096 - bytes % 4096) % 4096) / sizeof(double);
}

// The calling thread's buffers, kept from frame to frame.
Work& ThreadWork(int n) {
    thread_local Work w;
    const size_t values = size_t(n) * PlanFor(n).side;
    if (w.spectrum.size() < SecondPart(values) + values) w.spectrum.resize(SecondPart(values) + values);
    w.sr = w.spectrum.data();
    w.si = w.sr + SecondPart(values);
    const size_t cells = size_t(n) * kTileStride;
    if (w.tile.size() < SecondPart(cells) + cells) w.tile.resize(SecondPart(cells) + cells);
    w.tr = w.tile.data();
    w.ti = w.tr + SecondPart(cells);
    return w;
}

// The filter's weight of every frequency of the half spectrum, row dy (0 .. n/2) and column
// dx (rows of the plan's padded width), with the 1 / n^2 of the inverse transform in it.
struct Weights {
    int n = 0;
    FilterParams params;
    std::vector<double> table;
};

bool SameParams(const FilterParams& a, const FilterParams& b) {
    return a.type == b.type && a.order == b.order && std::memcmp(&a.cutoff, &b.cutoff, sizeof(float)) == 0 &&
           std::memcmp(&a.boost, &b.boost, sizeof(float)) == 0;
}

void MakeWeights(const Plan& plan, const FilterParams& p, Weights* w) {
    const int n = plan.n;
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
    w->n = n;
    w->params = p;
    w->table.resize(plan.ring.size());
    for (size_t i = 0; i < plan.ring.size(); ++i) w->table[i] = H[plan.ring[i]] * scale;
}

// The weights of the calling thread's last filter, kept while the filter stays the same (a
// study's frames are filtered one after another with one filter).
const Weights& ThreadWeights(const Plan& plan, const FilterParams& p) {
    thread_local Weights w;
    if (w.n != plan.n || !SameParams(w.params, p)) MakeWeights(plan, p, &w);
    return w;
}

// The pixels of rows 2q and 2q + 1 (q from q0, kPairs pairs) turned into the tile: element
// (c, j) of tr holds column c of row 2(q0 + j), of ti that of row 2(q0 + j) + 1.
void TileFromRows(const int16_t* rows, int n, double* tr, double* ti) {
#if defined(__SSE2__)
    static_assert(kPairs % 8 == 0, "pairs in whole blocks of eight");
    // Blocks of 8 rows by 8 columns, turned in registers.
    for (int half = 0; half < 2; ++half) {
        double* out = half == 0 ? tr : ti;
        for (int j0 = 0; j0 < kPairs; j0 += 8)
            for (int c0 = 0; c0 < n; c0 += 8) {
                __m128i v[8];
                for (int r = 0; r < 8; ++r)
                    v[r] = _mm_loadu_si128(
                        reinterpret_cast<const __m128i*>(rows + size_t(2 * (j0 + r) + half) * size_t(n) + size_t(c0)));
                Transpose8x16(v);
                for (int i = 0; i < 8; ++i) {
                    // Sign-extended to 32 bits, then to doubles two at a time.
                    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v[i], v[i]), 16);
                    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v[i], v[i]), 16);
                    double* d = out + size_t(c0 + i) * kTileStride + size_t(j0);
                    _mm_storeu_pd(d, _mm_cvtepi32_pd(lo));
                    _mm_storeu_pd(d + 2, _mm_cvtepi32_pd(_mm_srli_si128(lo, 8)));
                    _mm_storeu_pd(d + 4, _mm_cvtepi32_pd(hi));
                    _mm_storeu_pd(d + 6, _mm_cvtepi32_pd(_mm_srli_si128(hi, 8)));
                }
            }
    }
#else
    for (int c = 0; c < n; ++c)
        for (int j = 0; j < kPairs; ++j) {
            tr[size_t(c) * kTileStride + size_t(j)] = rows[size_t(2 * j) * size_t(n) + size_t(c)];
            ti[size_t(c) * kTileStride + size_t(j)] = rows[size_t(2 * j + 1) * size_t(n) + size_t(c)];
        }
#endif
}

// Rows 2q and 2q + 1 of the frame into their half spectra (rows 2q and 2q + 1 of sr, si),
// for the kPairs pairs from q0.
void ForwardRows(const int16_t* frame, const Plan& p, int q0, Work& w, double* sr, double* si) {
    const int n = p.n, m = p.m;
    const size_t side = p.side;
    double* tr = w.tr;
    double* ti = w.ti;
    TileFromRows(frame + size_t(2 * q0) * size_t(n), n, tr, ti);
    ForwardBatch(tr, ti, p, kTileStride, kPairs);
    double* ar = sr + size_t(2 * q0) * side;
    double* ai = si + size_t(2 * q0) * side;
    // The transform z of a pair holds both half spectra: x(k) = (z(k) + conj z(n - k)) / 2 for
    // the even row, y(k) = (z(k) - conj z(n - k)) / 2i for the odd one.
    auto split = [&](int k) {
        const double* zr = tr + size_t(p.rev[size_t(k)]) * kTileStride;
        const double* zi = ti + size_t(p.rev[size_t(k)]) * kTileStride;
        const double* yr = tr + size_t(p.rev[size_t((n - k) & (n - 1))]) * kTileStride;
        const double* yi = ti + size_t(p.rev[size_t((n - k) & (n - 1))]) * kTileStride;
        for (int j = 0; j < kPairs; ++j) {
            const size_t a = size_t(2 * j) * side + size_t(k), b = a + side;
            ar[a] = 0.5 * (zr[j] + yr[j]);
            ai[a] = 0.5 * (zi[j] - yi[j]);
            ar[b] = 0.5 * (zi[j] + yi[j]);
            ai[b] = 0.5 * (yr[j] - zr[j]);
        }
    };
    int k = 0;
#if defined(__SSE2__)
    // Two frequencies at once, so that each store fills two neighbouring values of a row.
    const __m128d half = _mm_set1_pd(0.5);
    for (; k + 1 <= m; k += 2) {
        const double* z0r = tr + size_t(p.rev[size_t(k)]) * kTileStride;
        const double* z0i = ti + size_t(p.rev[size_t(k)]) * kTileStride;
        const double* z1r = tr + size_t(p.rev[size_t(k + 1)]) * kTileStride;
        const double* z1i = ti + size_t(p.rev[size_t(k + 1)]) * kTileStride;
        const double* y0r = tr + size_t(p.rev[size_t((n - k) & (n - 1))]) * kTileStride;
        const double* y0i = ti + size_t(p.rev[size_t((n - k) & (n - 1))]) * kTileStride;
        const double* y1r = tr + size_t(p.rev[size_t(n - k - 1)]) * kTileStride;
        const double* y1i = ti + size_t(p.rev[size_t(n - k - 1)]) * kTileStride;
        for (int j = 0; j < kPairs; j += 2) {
            // Each register holds pairs j and j + 1 of one frequency.
            const __m128d zr0 = _mm_loadu_pd(z0r + j), zi0 = _mm_loadu_pd(z0i + j);
            const __m128d zr1 = _mm_loadu_pd(z1r + j), zi1 = _mm_loadu_pd(z1i + j);
            const __m128d yr0 = _mm_loadu_pd(y0r + j), yi0 = _mm_loadu_pd(y0i + j);
            const __m128d yr1 = _mm_loadu_pd(y1r + j), yi1 = _mm_loadu_pd(y1i + j);
            const size_t a = size_t(2 * j) * side + size_t(k);
            const size_t rows[4] = {a, a + side, a + 2 * side, a + 3 * side};
            auto put = [&](double* dst, size_t even, size_t odd, __m128d v0, __m128d v1) {
                _mm_storeu_pd(dst + even, _mm_unpacklo_pd(v0, v1));
                _mm_storeu_pd(dst + odd, _mm_unpackhi_pd(v0, v1));
            };
            // Pair j's rows are a and a + side, pair j + 1's a + 2 side and a + 3 side.
            put(ar, rows[0], rows[2], _mm_mul_pd(half, _mm_add_pd(zr0, yr0)), _mm_mul_pd(half, _mm_add_pd(zr1, yr1)));
            put(ai, rows[0], rows[2], _mm_mul_pd(half, _mm_sub_pd(zi0, yi0)), _mm_mul_pd(half, _mm_sub_pd(zi1, yi1)));
            put(ar, rows[1], rows[3], _mm_mul_pd(half, _mm_add_pd(zi0, yi0)), _mm_mul_pd(half, _mm_add_pd(zi1, yi1)));
            put(ai, rows[1], rows[3], _mm_mul_pd(half, _mm_sub_pd(yr0, zr0)), _mm_mul_pd(half, _mm_sub_pd(yr1, zr1)));
        }
    }
#endif
    for (; k <= m; ++k) split(k);
}

// The rows t0 .. t0 + len - 1 of a block of columns, transformed forward, weighted by the
// filter and transformed back. A block too large for the first-level cache takes its first
// forward step whole and its last inverse step whole, and filters its four quarters one after
// the other in between, so each quarter goes forward, is weighted and comes back while it is
// in the cache. The forward transform leaves the rows in bit-reversed order and the inverse
// takes them so: the weighting finds each row's frequency through the bit-reversal table.
void FilterBlock(double* re, double* im, const Plan& p, const double* weights, size_t stride, int batch, int len,
                 int t0) {
    if (size_t(len) * size_t(batch) > kCachedValues && len >= 16) {
        const int q = len / 4;
        Radix4<true>(re, im, p, stride, batch, q, len);
        for (int k = 0; k < 4; ++k)
            FilterBlock(re + size_t(k * q) * stride, im + size_t(k * q) * stride, p, weights, stride, batch, q,
                        t0 + k * q);
        Radix4<false>(re, im, p, stride, batch, q, len);
        return;
    }
    ForwardBlock(re, im, p, stride, batch, len);
    const int n = p.n, m = p.m;
    for (int t = 0; t < len; ++t) {
        const int r = p.rev[size_t(t0 + t)];
        const int dy = r < m ? r : n - r;
        const double* h = weights + size_t(dy) * p.side;
        double* rr = re + size_t(t) * stride;
        double* ri = im + size_t(t) * stride;
        for (int b = 0; b < batch; ++b) {
            rr[b] *= h[b];
            ri[b] *= h[b];
        }
    }
    InverseBlock(re, im, p, stride, batch, len);
}

// Columns c0 .. c0 + count - 1 of the half spectrum: forward along the rows, weighted,
// back again.
void FilterColumns(const Plan& p, const Weights& H, int c0, int count, double* sr, double* si) {
    FilterBlock(sr + c0, si + c0, p, H.table.data() + c0, p.side, count, p.n, 0);
}

// The tile back into rows 2q and 2q + 1 as stored pixels: the inverse of TileFromRows.
void RowsFromTile(const double* tr, const double* ti, int n, int16_t* rows) {
#if defined(__SSE2__)
    const __m128d tolerance = _mm_set1_pd(1e-6), zero = _mm_setzero_pd(), top = _mm_set1_pd(32767.0);
    // StoredFilterValue on two values: max takes its second operand, 0, when the first is
    // not a number.
    auto stored = [&](const double* d) {
        const __m128d v = _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_loadu_pd(d), tolerance), zero), top);
        return _mm_cvttpd_epi32(v);
    };
    for (int half = 0; half < 2; ++half) {
        const double* in = half == 0 ? tr : ti;
        for (int j0 = 0; j0 < kPairs; j0 += 8)
            for (int c0 = 0; c0 < n; c0 += 8) {
                __m128i v[8];
                for (int i = 0; i < 8; ++i) {
                    const double* d = in + size_t(c0 + i) * kTileStride + size_t(j0);
                    const __m128i lo = _mm_unpacklo_epi64(stored(d), stored(d + 2));
                    const __m128i hi = _mm_unpacklo_epi64(stored(d + 4), stored(d + 6));
                    v[i] = _mm_packs_epi32(lo, hi);  // within 0 .. 32767 already
                }
                Transpose8x16(v);
                for (int r = 0; r < 8; ++r)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + size_t(2 * (j0 + r) + half) * size_t(n) + size_t(c0)),
                                     v[r]);
            }
    }
#else
    for (int j = 0; j < kPairs; ++j) {
        int16_t* a = rows + size_t(2 * j) * size_t(n);
        int16_t* b = a + n;
        for (int c = 0; c < n; ++c) {
            a[c] = StoredFilterValue(tr[size_t(c) * kTileStride + size_t(j)]);
            b[c] = StoredFilterValue(ti[size_t(c) * kTileStride + size_t(j)]);
        }
    }
#endif
}

// The half spectra of rows 2q and 2q + 1 back into the two rows of the frame.
void InverseRows(int16_t* frame, const Plan& p, int q0, Work& w, const double* sr, const double* si) {
    const int n = p.n, m = p.m;
    const size_t side = p.side;
    double* tr = w.tr;
    double* ti = w.ti;
    const double* ar = sr + size_t(2 * q0) * side;
    const double* ai = si + size_t(2 * q0) * side;
    // z(k) = x(k) + i y(k) for frequencies 0 .. m of the pair's rows x and y; m + 1 .. n - 1
    // are mirrored from m - 1 .. 1 (z(n - k) = conj x(k) + i conj y(k)) and made from the
    // same values while they are at hand.
    auto join = [&](int k) {
        double* zr = tr + size_t(p.rev[size_t(k)]) * kTileStride;
        double* zi = ti + size_t(p.rev[size_t(k)]) * kTileStride;
        double* xr = tr + size_t(p.rev[size_t((n - k) & (n - 1))]) * kTileStride;
        double* xi = ti + size_t(p.rev[size_t((n - k) & (n - 1))]) * kTileStride;
        const bool mirrored = k > 0 && k < m;
        for (int j = 0; j < kPairs; ++j) {
            const size_t a = size_t(2 * j) * side + size_t(k), b = a + side;
            const double ra = ar[a], ia = ai[a], rb = ar[b], ib = ai[b];
            zr[j] = ra - ib;
            zi[j] = ia + rb;
            if (mirrored) {
                xr[j] = ra + ib;
                xi[j] = rb - ia;
            }
        }
    };
    join(0);
    int k = 1;
#if defined(__SSE2__)
    // Two frequencies at once (both mirrored), each load taking two neighbouring values of a row.
    for (; k + 1 < m; k += 2) {
        double* z0r = tr + size_t(p.rev[size_t(k)]) * kTileStride;
        double* z0i = ti + size_t(p.rev[size_t(k)]) * kTileStride;
        double* z1r = tr + size_t(p.rev[size_t(k + 1)]) * kTileStride;
        double* z1i = ti + size_t(p.rev[size_t(k + 1)]) * kTileStride;
        double* x0r = tr + size_t(p.rev[size_t(n - k)]) * kTileStride;
        double* x0i = ti + size_t(p.rev[size_t(n - k)]) * kTileStride;
        double* x1r = tr + size_t(p.rev[size_t(n - k - 1)]) * kTileStride;
        double* x1i = ti + size_t(p.rev[size_t(n - k - 1)]) * kTileStride;
        for (int j = 0; j < kPairs; j += 2) {
            const size_t a = size_t(2 * j) * side + size_t(k);
            // Frequencies k and k + 1 of pair j's rows (a, a + side) and pair j + 1's, turned so
            // that each register holds pairs j and j + 1 of one frequency.
            const __m128d ra_j = _mm_loadu_pd(ar + a), ia_j = _mm_loadu_pd(ai + a);
            const __m128d rb_j = _mm_loadu_pd(ar + a + side), ib_j = _mm_loadu_pd(ai + a + side);
            const __m128d ra_n = _mm_loadu_pd(ar + a + 2 * side), ia_n = _mm_loadu_pd(ai + a + 2 * side);
            const __m128d rb_n = _mm_loadu_pd(ar + a + 3 * side), ib_n = _mm_loadu_pd(ai + a + 3 * side);
            const __m128d ra0 = _mm_unpacklo_pd(ra_j, ra_n), ra1 = _mm_unpackhi_pd(ra_j, ra_n);
            const __m128d ia0 = _mm_unpacklo_pd(ia_j, ia_n), ia1 = _mm_unpackhi_pd(ia_j, ia_n);
            const __m128d rb0 = _mm_unpacklo_pd(rb_j, rb_n), rb1 = _mm_unpackhi_pd(rb_j, rb_n);
            const __m128d ib0 = _mm_unpacklo_pd(ib_j, ib_n), ib1 = _mm_unpackhi_pd(ib_j, ib_n);
            _mm_storeu_pd(z0r + j, _mm_sub_pd(ra0, ib0));
            _mm_storeu_pd(z0i + j, _mm_add_pd(ia0, rb0));
            _mm_storeu_pd(x0r + j, _mm_add_pd(ra0, ib0));
            _mm_storeu_pd(x0i + j, _mm_sub_pd(rb0, ia0));
            _mm_storeu_pd(z1r + j, _mm_sub_pd(ra1, ib1));
            _mm_storeu_pd(z1i + j, _mm_add_pd(ia1, rb1));
            _mm_storeu_pd(x1r + j, _mm_add_pd(ra1, ib1));
            _mm_storeu_pd(x1i + j, _mm_sub_pd(rb1, ia1));
        }
    }
#endif
    for (; k <= m; ++k) join(k);
    InverseBatch(tr, ti, p, kTileStride, kPairs);
    RowsFromTile(tr, ti, n, frame + size_t(2 * q0) * size_t(n));
}

void FilterFrame(int16_t* frame, const Plan& p, const Weights& H) {
    const int n = p.n, m = p.m;
    Work& w = ThreadWork(n);
    double* sr = w.sr;
    double* si = w.si;
    for (int q0 = 0; q0 < m; q0 += kPairs) ForwardRows(frame, p, q0, w, sr, si);
    // The last column (the row's highest frequency) joins the block before it rather than
    // being transformed on its own, one value per cache line.
    for (int c0 = 0; c0 <= m;) {
        const int left = m + 1 - c0;
        const int count = left < kColumns + 8 ? left : kColumns;
        FilterColumns(p, H, c0, count, sr, si);
        c0 += count;
    }
    for (int q0 = 0; q0 < m; q0 += kPairs) InverseRows(frame, p, q0, w, sr, si);
}

}  // namespace

bool Filter2Takes(int width, int height) { return width == height && FilterSize(width); }

void Filter2(int16_t* frame, int width, int height, const FilterParams& p) {
    if (!frame || !Filter2Takes(width, height) || p.type < 1) return;
    const Plan& plan = PlanFor(width);
    FilterFrame(frame, plan, ThreadWeights(plan, p));
}

void Filter2Frames(int16_t* frames, int count, int width, int height, const FilterParams& p) {
    if (!frames || count < 1 || !Filter2Takes(width, height) || p.type < 1) return;
    const Plan& plan = PlanFor(width);
    Weights H;
    MakeWeights(plan, p, &H);
    const size_t pixels = size_t(width) * size_t(height);
    // Under two frames of 256 x 256 the work is shorter than waking the pool's threads.
    if (size_t(count) * pixels < size_t(2) * 256 * 256) {
        for (int i = 0; i < count; ++i) FilterFrame(frames + size_t(i) * pixels, plan, H);
        return;
    }
    ParallelFor(count, [&](int i) { FilterFrame(frames + size_t(i) * pixels, plan, H); });
}

}  // namespace scint
