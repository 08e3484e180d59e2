#include "imaging/motioncorrection.h"

#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SCINT_X86 1
#endif

namespace scint {

namespace {

// The 60 shifts in x, padded to whole vectors of the kernel.
constexpr int kLanes = 64;
// Frames laid out at a time (bounds the memory of a search over a long study).
constexpr int kBatch = 16;

// Products of pixels up to these magnitudes, `count` of them summed, stay within 32 bits.
bool FitsIn32Bits(int maxabsA, int maxabsB, int64_t count) {
    return int64_t(std::max(maxabsA, 1)) * std::max(maxabsB, 1) * count <= int64_t(std::numeric_limits<int32_t>::max());
}

// Pearson's coefficient from the exact sums over n pixels: n C / sqrt(n V_M * n V_R), which is
// (C / n) / (sqrt(V_M / n) sqrt(V_R / n)); 0 when either side is flat.
double Correlation(int64_t n, int64_t sr, int64_t srr, int64_t sm, int64_t smm, int64_t srm) {
    const __int128 nc = __int128(n) * srm - __int128(sr) * sm;
    const __int128 nvm = __int128(n) * smm - __int128(sm) * sm;
    const __int128 nvr = __int128(n) * srr - __int128(sr) * sr;
    if (nvm <= 0 || nvr <= 0) return 0.0;
    return double(nc) / std::sqrt(double(nvm) * double(nvr));
}

// The reference over the box: its rows in pairs, the two pixels of each column packed as one
// 32-bit value (row 2p in the low half, row 2p + 1 in the high half, 0 past the last row), and
// the exact sums.
struct BoxReference {
    RoiBox box;
    int bw = 0, bh = 0, pairs = 0;
    int64_t n = 0;
    std::vector<int16_t> pixels;   // bh rows of bw
    std::vector<uint32_t> packed;  // pairs rows of bw
    int64_t sum = 0, sumsq = 0;
    int maxabs = 0;

    BoxReference(const int16_t* ref, int w, const RoiBox& b) : box(b), bw(b.Width()), bh(b.Height()) {
        n = int64_t(bw) * bh;
        pairs = (bh + 1) / 2;
        pixels.resize(size_t(n));
        packed.assign(size_t(pairs) * size_t(bw), 0);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const int16_t v = ref[size_t(b.y0 + y) * size_t(w) + size_t(b.x0 + x)];
                pixels[size_t(y) * size_t(bw) + size_t(x)] = v;
                packed[size_t(y / 2) * size_t(bw) + size_t(x)] |= uint32_t(uint16_t(v)) << (16 * (y % 2));
                sum += v;
                sumsq += int64_t(v) * v;
                maxabs = std::max(maxabs, std::abs(int(v)));
            }
    }
};

// A frame as the search reads it. Shift (dx, dy) = (j - 30, a - 30) puts frame pixel
// (x0 + x - dx, y0 + y - dy) on box pixel (x, y). Every frame row that some shift brings into
// the box, k = 0 .. bh + 58 for rows y0 - 29 + k, is laid out reversed around the box:
// H_k[s] = F(x1 + 30 - s) (0 off the frame), so that box column x of shift j reads
// H_k[bw - 1 - x + j] and the columns of shift j are H_k[j .. j + bw - 1]. Row k is stored
// interleaved with row k + 1 (pairs[k][2s] = H_k[s], pairs[k][2s + 1] = H_{k+1}[s]) for the
// kernel, which multiplies two box rows at once; and the sums of each shift's columns of H_k
// and of their squares are cumulated down the rows.
struct FrameLayout {
    int rows = 0;
    size_t stride = 0;             // int16 values of an interleaved row
    std::vector<int16_t> pairs;    // rows x stride
    std::vector<int64_t> sum, sumsq;  // (rows + 1) x kShiftCount, cumulated over k
    int maxabs = 0;

    void Build(const int16_t* f, int w, int h, const RoiBox& b) {
        const int bw = b.Width();
        rows = b.Height() + kShiftCount - 1;
        const int len = bw - 1 + kLanes;  // what the kernel reads of a row
        stride = 2 * size_t(len);
        std::vector<int16_t> plain(size_t(rows + 1) * size_t(len), 0);  // and a row of zeros
        for (int k = 0; k < rows; ++k) {
            const int v = b.y0 + kFirstShift + 1 + k;
            if (v < 0 || v >= h) continue;
            const int16_t* row = f + size_t(v) * size_t(w);
            int16_t* H = plain.data() + size_t(k) * size_t(len);
            for (int s = 0; s < bw + kShiftCount - 1; ++s) {
                const int u = b.x1 - kFirstShift - s;
                if (u >= 0 && u < w) H[s] = row[u];
            }
        }
        pairs.resize(size_t(rows) * stride);
        for (int k = 0; k < rows; ++k) {
            const int16_t* a = plain.data() + size_t(k) * size_t(len);
            const int16_t* c = a + len;
            int16_t* out = pairs.data() + size_t(k) * stride;
            for (int s = 0; s < len; ++s) {
                out[2 * s] = a[s];
                out[2 * s + 1] = c[s];
            }
        }
        sum.assign(size_t(rows + 1) * kShiftCount, 0);
        sumsq.assign(size_t(rows + 1) * kShiftCount, 0);
        maxabs = 0;
        for (int k = 0; k < rows; ++k) {
            const int16_t* H = plain.data() + size_t(k) * size_t(len);
            int64_t s1 = 0, s2 = 0;
            for (int s = 0; s < bw; ++s) {
                s1 += H[s];
                s2 += int64_t(H[s]) * H[s];
                maxabs = std::max(maxabs, std::abs(int(H[s])));
            }
            int64_t* c1 = sum.data() + size_t(k + 1) * kShiftCount;
            int64_t* c2 = sumsq.data() + size_t(k + 1) * kShiftCount;
            for (int j = 0; j < kShiftCount; ++j) {
                c1[j] = c1[j - kShiftCount] + s1;
                c2[j] = c2[j - kShiftCount] + s2;
                // Slide the window of shift j to j + 1.
                const int16_t out = H[j], in = H[j + bw];
                s1 += in - out;
                s2 += int64_t(in) * in - int64_t(out) * out;
                maxabs = std::max(maxabs, std::abs(int(in)));
            }
        }
    }
};

// acc[j] += sum over x of the two products of a reference row pair with the frame row pair
// under shift j: (packed[x] low) * H_k[s] + (packed[x] high) * H_{k+1}[s], s = bw - 1 - x + j,
// for j < kLanes, in 32 bits (the caller keeps the sums within them).
void PairProductsPlain(const uint32_t* packed, const int16_t* pairs, int bw, int32_t* acc) {
    for (int x = 0; x < bw; ++x) {
        const int32_t r0 = int16_t(packed[x] & 0xFFFF), r1 = int16_t(packed[x] >> 16);
        const int16_t* h = pairs + 2 * size_t(bw - 1 - x);
        for (int j = 0; j < kLanes; ++j) acc[j] += r0 * h[2 * j] + r1 * h[2 * j + 1];
    }
}

#ifdef SCINT_X86
// The same with the processor's multiply-add of 16-bit pairs: eight lanes a vector.
__attribute__((target("avx2"))) void PairProductsAvx2(const uint32_t* packed, const int16_t* pairs, int bw,
                                                      int32_t* acc) {
    __m256i a[kLanes / 8];
    for (int b = 0; b < kLanes / 8; ++b) a[b] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + 8 * b));
    for (int x = 0; x < bw; ++x) {
        const __m256i r = _mm256_set1_epi32(int32_t(packed[x]));
        const int16_t* h = pairs + 2 * size_t(bw - 1 - x);
        for (int b = 0; b < kLanes / 8; ++b)
            a[b] = _mm256_add_epi32(a[b], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 16 * b)), r));
    }
    for (int b = 0; b < kLanes / 8; ++b) _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + 8 * b), a[b]);
}

// Four lanes a vector, half of the shifts at a time (so that the sums stay in registers).
void PairProductsSse2(const uint32_t* packed, const int16_t* pairs, int bw, int32_t* acc) {
    for (int half = 0; half < 2; ++half) {
        __m128i a[kLanes / 8];
        int32_t* out = acc + half * (kLanes / 2);
        for (int b = 0; b < kLanes / 8; ++b) a[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 4 * b));
        for (int x = 0; x < bw; ++x) {
            const __m128i r = _mm_set1_epi32(int32_t(packed[x]));
            const int16_t* h = pairs + 2 * size_t(bw - 1 - x) + size_t(half) * kLanes;
            for (int b = 0; b < kLanes / 8; ++b)
                a[b] = _mm_add_epi32(a[b], _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 8 * b)), r));
        }
        for (int b = 0; b < kLanes / 8; ++b) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * b), a[b]);
    }
}
#endif

using PairKernel = void (*)(const uint32_t*, const int16_t*, int, int32_t*);

bool HasAvx2() {
#ifdef SCINT_X86
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<int> kernelchoice{int(MotionKernel::Best)};

PairKernel ChosenKernel() {
    switch (MotionKernel(kernelchoice.load(std::memory_order_relaxed))) {
    case MotionKernel::Plain: return PairProductsPlain;
#ifdef SCINT_X86
    case MotionKernel::Sse2: return PairProductsSse2;
    case MotionKernel::Avx2: return PairProductsAvx2;
    case MotionKernel::Best: return HasAvx2() ? PairProductsAvx2 : PairProductsSse2;
#endif
    default: return PairProductsPlain;
    }
}

// Sums with 64 bits of room, for counts too high for the kernel's 32.
void PairProductsWide(const uint32_t* packed, const int16_t* pairs, int bw, int64_t* acc) {
    for (int x = 0; x < bw; ++x) {
        const int64_t r0 = int16_t(packed[x] & 0xFFFF), r1 = int16_t(packed[x] >> 16);
        const int16_t* h = pairs + 2 * size_t(bw - 1 - x);
        for (int j = 0; j < kShiftCount; ++j) acc[j] += r0 * h[2 * j] + r1 * h[2 * j + 1];
    }
}

// The correlations of the 60 shifts in x at the shift dy = a - 30, into out[0 .. 59].
void RowOfShifts(const BoxReference& r, const FrameLayout& f, int a, double* out) {
    // Box row y reads layout row k = y + 59 - a.
    const int k0 = kShiftCount - 1 - a;
    int64_t srm[kLanes] = {};
    int32_t part[kLanes];
    // The kernel's 32-bit sums hold the whole box, one row pair, or (beyond) nothing.
    const bool whole = FitsIn32Bits(r.maxabs, f.maxabs, 2 * int64_t(r.pairs) * r.bw);
    const bool pairwise = FitsIn32Bits(r.maxabs, f.maxabs, 2 * int64_t(r.bw));
    const PairKernel kernel = ChosenKernel();
    if (whole) std::fill(part, part + kLanes, 0);
    for (int p = 0; p < r.pairs; ++p) {
        const uint32_t* packed = r.packed.data() + size_t(p) * size_t(r.bw);
        const int16_t* pairs = f.pairs.data() + size_t(k0 + 2 * p) * f.stride;
        if (whole) {
            kernel(packed, pairs, r.bw, part);
        } else if (pairwise) {
            std::fill(part, part + kLanes, 0);
            kernel(packed, pairs, r.bw, part);
            for (int j = 0; j < kShiftCount; ++j) srm[j] += part[j];
        } else {
            PairProductsWide(packed, pairs, r.bw, srm);
        }
    }
    if (whole)
        for (int j = 0; j < kShiftCount; ++j) srm[j] = part[j];
    const int64_t* s1a = f.sum.data() + size_t(k0) * kShiftCount;
    const int64_t* s1b = f.sum.data() + size_t(k0 + r.bh) * kShiftCount;
    const int64_t* s2a = f.sumsq.data() + size_t(k0) * kShiftCount;
    const int64_t* s2b = f.sumsq.data() + size_t(k0 + r.bh) * kShiftCount;
    for (int j = 0; j < kShiftCount; ++j)
        out[j] = Correlation(r.n, r.sum, r.sumsq, s1b[j] - s1a[j], s2b[j] - s2a[j], srm[j]);
}

}  // namespace

bool UseMotionKernel(MotionKernel k) {
#ifndef SCINT_X86
    if (k == MotionKernel::Sse2 || k == MotionKernel::Avx2) return false;
#endif
    if (k == MotionKernel::Avx2 && !HasAvx2()) return false;
    kernelchoice = int(k);
    return true;
}

RoiBox BoundingBox(const std::vector<QPoint>& points, int w, int h) {
    RoiBox b;
    if (points.empty() || w <= 0 || h <= 0) return b;
    b.x0 = b.y0 = std::numeric_limits<int>::max();
    b.x1 = b.y1 = std::numeric_limits<int>::min();
    for (const QPoint& p : points) {
        b.x0 = std::min(b.x0, p.x());
        b.y0 = std::min(b.y0, p.y());
        b.x1 = std::max(b.x1, p.x());
        b.y1 = std::max(b.y1, p.y());
    }
    b.x0 = std::max(b.x0, 0);
    b.y0 = std::max(b.y0, 0);
    b.x1 = std::min(b.x1, w - 1);
    b.y1 = std::min(b.y1, h - 1);
    return b;
}

void MoveFrame(const int16_t* src, int w, int h, int dx, int dy, int16_t* dst) {
    std::fill(dst, dst + size_t(w) * size_t(h), int16_t(0));
    const int x0 = std::max(0, -dx), x1 = std::min(w, w - dx);
    if (x1 <= x0) return;
    for (int y = std::max(0, -dy); y < std::min(h, h - dy); ++y)
        std::copy(src + size_t(y) * size_t(w) + size_t(x0), src + size_t(y) * size_t(w) + size_t(x1),
                  dst + size_t(y + dy) * size_t(w) + size_t(x0 + dx));
}

double ShiftCorrelation(const int16_t* reference, const int16_t* frame, int w, int h, const RoiBox& box, int dx,
                        int dy) {
    if (box.Empty() || dx < kFirstShift || dx > kLastShift || dy < kFirstShift || dy > kLastShift) return 0.0;
    const BoxReference r(reference, w, box);
    FrameLayout f;
    f.Build(frame, w, h, box);
    double row[kShiftCount];
    RowOfShifts(r, f, dy - kFirstShift, row);
    return row[dx - kFirstShift];
}

std::vector<FrameShift> SearchShifts(const MotionSearch& s, const std::atomic<bool>* cancel, std::atomic<int>* done) {
    std::vector<int> frames;
    for (int i = std::max(s.first, 1); i <= std::min(s.last, s.count); ++i)
        if (i != s.reference) frames.push_back(i);
    const size_t framesize = size_t(s.w) * size_t(s.h);
    const bool searchable = !s.box.Empty() && s.reference >= 1 && s.reference <= s.count && s.frames;
    std::vector<double> corr(frames.size() * size_t(kShiftCount) * kShiftCount, 0.0);
    if (searchable && !frames.empty()) {
        const BoxReference r(s.frames + size_t(s.reference - 1) * framesize, s.w, s.box);
        // Frames are laid out a batch at a time; one task is one shift in y of one frame (the
        // 60 shifts in x over the box).
        std::vector<FrameLayout> layouts(std::min<size_t>(frames.size(), kBatch));
        const int64_t framecost = int64_t(kShiftCount) * kShiftCount * r.n / 8;
        for (size_t b0 = 0; b0 < frames.size(); b0 += kBatch) {
            const size_t count = std::min<size_t>(kBatch, frames.size() - b0);
            ParallelFor(int64_t(count), int64_t(count) * int64_t(framesize) * 4, [&](int64_t first, int64_t last) {
                for (int64_t i = first; i < last; ++i)
                    layouts[size_t(i)].Build(s.frames + size_t(frames[b0 + size_t(i)] - 1) * framesize, s.w, s.h, s.box);
            });
            std::vector<std::atomic<int>> rowsleft(count);
            for (auto& left : rowsleft) left = kShiftCount;
            ParallelFor(int64_t(count) * kShiftCount, int64_t(count) * framecost, [&](int64_t first, int64_t last) {
                for (int64_t t = first; t < last; ++t) {
                    if (cancel && cancel->load(std::memory_order_relaxed)) return;
                    const size_t i = size_t(t / kShiftCount);
                    const int a = int(t % kShiftCount);
                    RowOfShifts(r, layouts[i], a, corr.data() + ((b0 + i) * kShiftCount + size_t(a)) * kShiftCount);
                    if (--rowsleft[i] == 0 && done) ++*done;
                }
            });
            if (cancel && cancel->load()) return {};
        }
    }
    // In the search's order the first strictly larger correlation wins, and only one above 0.
    std::vector<FrameShift> shifts;
    QPoint last(0, 0);
    for (size_t fi = 0; fi < frames.size(); ++fi) {
        FrameShift f;
        f.frame = frames[fi];
        double best = 0.0;
        const double* c = corr.data() + fi * size_t(kShiftCount) * kShiftCount;
        for (int a = 0; a < kShiftCount; ++a)
            for (int b = 0; b < kShiftCount; ++b)
                if (c[a * kShiftCount + b] > best) {
                    best = c[a * kShiftCount + b];
                    f.found = true;
                    f.shift = QPoint(kFirstShift + b, kFirstShift + a);
                }
        f.correlation = best;
        if (!f.found) f.shift = last;
        last = f.shift;
        shifts.push_back(f);
    }
    if (done && !searchable) *done = int(frames.size());
    return shifts;
}

}  // namespace scint
