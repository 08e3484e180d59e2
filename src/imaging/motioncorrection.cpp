#include "imaging/motioncorrection.h"

#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace scint {

namespace {

// The reference over the box: its pixels row by row and their exact sums.
struct BoxReference {
    RoiBox box;
    int bw = 0, bh = 0;
    int64_t n = 0;
    std::vector<int16_t> pixels;  // bh rows of bw
    int64_t sum = 0, sumsq = 0;
    int maxabs = 0;

    BoxReference(const int16_t* ref, int w, const RoiBox& b) : box(b), bw(b.Width()), bh(b.Height()) {
        n = int64_t(bw) * bh;
        pixels.resize(size_t(n));
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const int16_t v = ref[size_t(b.y0 + y) * size_t(w) + size_t(b.x0 + x)];
                pixels[size_t(y) * size_t(bw) + size_t(x)] = v;
                sum += v;
                sumsq += int64_t(v) * v;
                maxabs = std::max(maxabs, std::abs(int(v)));
            }
    }
};

int MaxAbs(const int16_t* f, size_t n) {
    int m = 0;
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(int(f[i])));
    return m;
}

// The exact sum of a[i] * b[i]. Products are summed in 32 bits over runs short enough that
// no run can overflow (`run` from the largest magnitudes), which lets the compiler use the
// processor's multiply-add of 16-bit pairs.
inline int64_t Dot(const int16_t* a, const int16_t* b, int n, int run) {
    int64_t s = 0;
    for (int i = 0; i < n; i += run) {
        const int end = std::min(n, i + run);
        int32_t part = 0;
        for (int j = i; j < end; ++j) part += int32_t(a[j]) * int32_t(b[j]);
        s += part;
    }
    return s;
}

// Products of pixels up to `maxabs` each, summed `run` at a time, stay within 32 bits.
int RunLength(int maxabsA, int maxabsB, int n) {
    const int64_t p = int64_t(std::max(maxabsA, 1)) * std::max(maxabsB, 1);
    const int64_t run = int64_t(std::numeric_limits<int32_t>::max()) / p;
    return int(std::clamp<int64_t>(run, 1, std::max(n, 1)));
}

// Pearson's coefficient from the exact sums over n pixels: n C / sqrt(n V_M * n V_R), which is
// (C / n) / (sqrt(V_M / n) sqrt(V_R / n)); 0 when either side is flat.
double Correlation(int64_t n, int64_t sr, int64_t srr, int64_t sm, int64_t smm, int64_t srm) {
    const __int128 nc = __int128(n) * srm - __int128(sr) * sm;
    const __int128 nvm = __int128(n) * smm - __int128(sm) * sm;
    const __int128 nvr = __int128(n) * srr - __int128(sr) * sr;
    if (nvm <= 0 || nvr <= 0) return 0.0;
    return double(static_cast<long double>(nc) / std::sqrt(static_cast<long double>(nvm) * static_cast<long double>(nvr)));
}

// The correlations of the 60 shifts in x at one shift `dy` in y, into out[0 .. 59].
void RowOfShifts(const BoxReference& r, const int16_t* f, int w, int h, int run, int dy, double* out,
                 std::vector<int64_t>& prefix) {
    const RoiBox& b = r.box;
    std::fill(out, out + kShiftCount, 0.0);
    // Rows of the frame that land in the box.
    const int v0 = std::max(b.y0 - dy, 0), v1 = std::min(b.y1 - dy, h - 1);
    if (v1 < v0) return;
    const int rows = v1 - v0 + 1;
    // Running sums of each such row and of its squares: the sums of any stretch of it.
    const size_t stride = size_t(w) + 1;
    prefix.assign(2 * size_t(rows) * stride, 0);
    int64_t* p1 = prefix.data();
    int64_t* p2 = prefix.data() + size_t(rows) * stride;
    for (int k = 0; k < rows; ++k) {
        const int16_t* row = f + size_t(v0 + k) * size_t(w);
        int64_t* a = p1 + size_t(k) * stride;
        int64_t* q = p2 + size_t(k) * stride;
        for (int u = 0; u < w; ++u) {
            a[u + 1] = a[u] + row[u];
            q[u + 1] = q[u] + int64_t(row[u]) * row[u];
        }
    }
    for (int dx = kFirstShift; dx <= kLastShift; ++dx) {
        const int u0 = std::max(b.x0 - dx, 0), u1 = std::min(b.x1 - dx, w - 1);
        if (u1 < u0) continue;  // the moved frame leaves the box empty: no correlation
        const int len = u1 - u0 + 1;
        int64_t sm = 0, smm = 0, srm = 0;
        for (int k = 0; k < rows; ++k) {
            const size_t at = size_t(k) * stride;
            sm += p1[at + size_t(u1) + 1] - p1[at + size_t(u0)];
            smm += p2[at + size_t(u1) + 1] - p2[at + size_t(u0)];
            const int16_t* rrow = r.pixels.data() + size_t(v0 + k + dy - b.y0) * size_t(r.bw) + size_t(u0 + dx - b.x0);
            srm += Dot(rrow, f + size_t(v0 + k) * size_t(w) + size_t(u0), len, run);
        }
        out[dx - kFirstShift] = Correlation(r.n, r.sum, r.sumsq, sm, smm, srm);
    }
}

}  // namespace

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
    if (box.Empty() || dx < kFirstShift || dx > kLastShift) return 0.0;
    const BoxReference r(reference, w, box);
    const int run = RunLength(r.maxabs, MaxAbs(frame, size_t(w) * size_t(h)), box.Width());
    double row[kShiftCount];
    std::vector<int64_t> prefix;
    RowOfShifts(r, frame, w, h, run, dy, row, prefix);
    return row[dx - kFirstShift];
}

std::vector<FrameShift> SearchShifts(const MotionSearch& s, const std::atomic<bool>* cancel, std::atomic<int>* done) {
    std::vector<int> frames;
    for (int i = std::max(s.first, 1); i <= std::min(s.last, s.count); ++i)
        if (i != s.reference) frames.push_back(i);
    std::vector<FrameShift> shifts;
    const size_t framesize = size_t(s.w) * size_t(s.h);
    const bool searchable = !s.box.Empty() && s.reference >= 1 && s.reference <= s.count && s.frames;
    std::vector<double> corr(frames.size() * size_t(kShiftCount) * kShiftCount, 0.0);
    if (searchable && !frames.empty()) {
        const BoxReference r(s.frames + size_t(s.reference - 1) * framesize, s.w, s.box);
        std::vector<int> runs(frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            runs[i] = RunLength(r.maxabs, MaxAbs(s.frames + size_t(frames[i] - 1) * framesize, framesize), r.bw);
        // One task is one shift in y of one frame: 60 shifts in x over the box.
        const int64_t tasks = int64_t(frames.size()) * kShiftCount;
        const int64_t cost = tasks * kShiftCount * r.n / 4 + int64_t(frames.size()) * int64_t(framesize);
        std::vector<std::atomic<int>> rowsleft(frames.size());
        for (auto& left : rowsleft) left = kShiftCount;
        ParallelFor(tasks, cost, [&](int64_t first, int64_t last) {
            std::vector<int64_t> prefix;
            for (int64_t t = first; t < last; ++t) {
                if (cancel && cancel->load(std::memory_order_relaxed)) return;
                const size_t fi = size_t(t / kShiftCount);
                const int dy = kFirstShift + int(t % kShiftCount);
                RowOfShifts(r, s.frames + size_t(frames[fi] - 1) * framesize, s.w, s.h, runs[fi], dy,
                            corr.data() + size_t(t) * kShiftCount, prefix);
                if (--rowsleft[fi] == 0 && done) ++*done;
            }
        });
        if (cancel && cancel->load()) return {};
    }
    // In the search's order the first strictly larger correlation wins, and only one above 0.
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
