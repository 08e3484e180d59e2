#include "display/imagemath.h"

#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace scint {

void Interpolate2x(int16_t* frame, int n) {
    if (n <= 0) return;
    const std::vector<int16_t> src(frame, frame + static_cast<size_t>(n) * n);
    const int m = 2 * n;
    auto s = [&](int y, int x) { return static_cast<int>(src[static_cast<size_t>(y) * n + x]); };
    for (int y = 0; y < n; ++y) {
        int16_t* r0 = frame + static_cast<size_t>(2 * y) * m;
        int16_t* r1 = r0 + m;
        for (int x = 0; x < n; ++x) {
            const bool lastx = x == n - 1, lasty = y == n - 1;
            r0[2 * x] = static_cast<int16_t>(s(y, x));
            r0[2 * x + 1] = lastx ? 0 : static_cast<int16_t>((s(y, x) + s(y, x + 1)) >> 1);
            r1[2 * x] = lasty ? 0 : static_cast<int16_t>((s(y, x) + s(y + 1, x)) >> 1);
            r1[2 * x + 1] = (lastx || lasty)
                                ? 0
                                : static_cast<int16_t>((s(y, x) + s(y, x + 1) + s(y + 1, x) + s(y + 1, x + 1)) >> 2);
        }
    }
}

void Replicate2x(int16_t* frame, int n) {
    if (n <= 0) return;
    const int m = 2 * n;
    // From the bottom up, so that no source pixel is overwritten before it is used.
    for (int y = n - 1; y >= 0; --y) {
        for (int x = n - 1; x >= 0; --x) {
            const int16_t v = frame[static_cast<size_t>(y) * n + x];
            int16_t* r0 = frame + static_cast<size_t>(2 * y) * m;
            r0[2 * x] = r0[2 * x + 1] = v;
            r0[m + 2 * x] = r0[m + 2 * x + 1] = v;
        }
    }
}

void ImageByteToWord(void* buffer, size_t n) {
    auto* b = static_cast<uint8_t*>(buffer);
    auto* w = static_cast<int16_t*>(buffer);
    for (size_t i = n; i-- > 0;) w[i] = b[i];
}

std::vector<char> ResampleBilinear(const char* src, int srcw, int srch, int bpp, int dstw, int dsth, double step) {
    std::vector<char> out(static_cast<size_t>(std::max(dstw, 0)) * std::max(dsth, 0) * bpp, 0);
    if (srcw <= 0 || srch <= 0 || dstw <= 0 || dsth <= 0) return out;
    auto p = [&](int row, int col) -> double {
        if (row >= srch || row < 0) return 0.0;
        if (col >= srcw) col = srcw - 1;
        const size_t i = static_cast<size_t>(row) * srcw + col;
        if (bpp == 2) {
            int16_t v;
            std::memcpy(&v, src + 2 * i, 2);
            return v;
        }
        return static_cast<uint8_t>(src[i]);
    };
    for (int i = 0; i < dsth; ++i) {
        const double fi = i * step;
        const int f = static_cast<int>(fi);
        const double e = fi - f;
        const int f1 = (f + 1 < srch) ? f + 1 : f;
        for (int j = 0; j < dstw; ++j) {
            const double g = j * step;
            const int k = static_cast<int>(g);
            const double u = g - k;
            const int k1 = (k + 1 < srcw) ? k + 1 : k;
            const double v = ((1 - u) * p(f, k) + u * p(f, k1)) * (1 - e) + ((1 - u) * p(f1, k) + u * p(f1, k1)) * e;
            const size_t o = static_cast<size_t>(i) * dstw + j;
            if (bpp == 2) {
                const int16_t t = SaturateInt16(static_cast<long long>(v));
                std::memcpy(out.data() + 2 * o, &t, 2);
            } else {
                const double c = v < 0 ? 0 : (v > 255 ? 255 : v);
                out[o] = static_cast<char>(static_cast<uint8_t>(c));
            }
        }
    }
    return out;
}

int64_t FrameCounts(const FrameView& frame) {
    if (!frame.data || frame.width <= 0 || frame.height <= 0) return 0;
    const size_t n = static_cast<size_t>(frame.Pixels());
    int64_t sum = 0;
    if (frame.bytesperpixel == 2 && frame.signedcounts) {
        const auto* f = static_cast<const int16_t*>(frame.data);
        for (size_t i = 0; i < n; ++i) sum += f[i];
    } else if (frame.bytesperpixel == 2) {
        const auto* f = static_cast<const uint16_t*>(frame.data);
        for (size_t i = 0; i < n; ++i) sum += f[i];
    } else if (frame.bytesperpixel == 1) {
        const auto* f = static_cast<const uint8_t*>(frame.data);
        for (size_t i = 0; i < n; ++i) sum += f[i];
    }
    return sum;
}

int FrameMax(const void* frame, int bpp, size_t n) {
    int m = 0;
    if (bpp == 2) {
        const auto* f = static_cast<const int16_t*>(frame);
        for (size_t i = 0; i < n; ++i) m = std::max<int>(m, f[i]);
    } else {
        const auto* f = static_cast<const uint8_t*>(frame);
        for (size_t i = 0; i < n; ++i) m = std::max<int>(m, f[i]);
    }
    return m;
}

int FrameMin(const void* frame, int bpp, size_t n) {
    int m = 0;
    if (bpp != 2) return 0;
    const auto* f = static_cast<const int16_t*>(frame);
    for (size_t i = 0; i < n; ++i) m = std::min<int>(m, f[i]);
    return m;
}

void FFT2(double* data, unsigned long nn) {
    const unsigned long n = nn << 1;
    unsigned long j = 1;
    for (unsigned long i = 1; i < n; i += 2) {
        if (j > i) {
            std::swap(data[j - 1], data[i - 1]);
            std::swap(data[j], data[i]);
        }
        unsigned long m = nn;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    unsigned long mmax = 2;
    while (n > mmax) {
        const unsigned long istep = mmax << 1;
        const double theta = -(2.0 * M_PI / static_cast<double>(mmax));
        double wtemp = std::sin(0.5 * theta);
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (unsigned long m = 1; m < mmax; m += 2) {
            for (unsigned long i = m; i <= n; i += istep) {
                const unsigned long k = i + mmax;
                const double tempr = wr * data[k - 1] - wi * data[k];
                const double tempi = wr * data[k] + wi * data[k - 1];
                data[k - 1] = data[i - 1] - tempr;
                data[k] = data[i] - tempi;
                data[i - 1] += tempr;
                data[i] += tempi;
            }
            wtemp = wr;
            wr = wtemp * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
        mmax = istep;
    }
}

int ScaleIndex(int v, int upper, int lower, bool nonNegative) {
    const bool above = v > lower && (!nonNegative || v != 0);
    if (!above) return 0;
    if (v >= upper) return 255;
    return static_cast<int>(((static_cast<long long>(v) - lower) * 256) / (static_cast<long long>(upper) - lower + 1));
}

namespace {

// The colour index of every value from vmin to vmax for one window, as ScaleIndex gives it,
// laid out run by run: one division per colour index instead of one per value, and no
// branch left for the pixels.
void FillIndexTable(int upper, int lower, bool nonNegative, int vmin, int vmax, uint8_t* table) {
    const int64_t up = upper, lo = lower;
    auto fill = [&](int64_t from, int64_t to, int index) {  // the values from .. to - 1
        from = std::max<int64_t>(from, vmin);
        to = std::min<int64_t>(to, int64_t(vmax) + 1);
        if (from < to) std::memset(table + (from - vmin), index, static_cast<size_t>(to - from));
    };
    fill(vmin, lo + 1, 0);
    fill(std::max(lo + 1, up), int64_t(vmax) + 1, 255);
    // Strictly inside the window, lower + t takes index k for k x d <= t x 256 < (k + 1) x d,
    // with d = upper - lower + 1.
    if (up - lo >= 2) {
        const int64_t d = up - lo + 1;
        for (int k = 0; k < 256; ++k) {
            const int64_t t0 = std::max<int64_t>(1, (k * d + 255) / 256);
            const int64_t t1 = std::min<int64_t>(up - lo, ((k + 1) * d + 255) / 256);
            fill(lo + t0, lo + t1, k);
        }
    }
    if (nonNegative && vmin <= 0 && vmax >= 0) table[-vmin] = 0;
}

// One row through the table, whose entries hold a colour in the low 32 bits and its index
// above. Everything comes by value: the index stores may alias any memory, and would make
// the compiler read captured values again for every pixel.
template <class T>
void LevelRow(const T* src, int w, int first, int last, const uint64_t* table, uint8_t* ir, QRgb* line) {
    if (line) {
        for (int x = 0; x < w; ++x) {
            const uint64_t e = table[std::min(std::max(static_cast<int>(src[x]), first), last) - first];
            ir[x] = static_cast<uint8_t>(e >> 32);
            line[x] = static_cast<QRgb>(e);
        }
    } else {
        for (int x = 0; x < w; ++x) ir[x] = static_cast<uint8_t>(table[std::min(std::max(static_cast<int>(src[x]), first), last) - first] >> 32);
    }
}

}  // namespace

void ScaleFrame(const void* frame, int bpp, int w, int h, int upper, int lower, bool nonNegative,
                const uint8_t* colormap, uint8_t* indices, QImage* bitmap) {
    if (w <= 0 || h <= 0) return;
    QRgb lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = qRgba(colormap[3 * i], colormap[3 * i + 1], colormap[3 * i + 2], 255);
    // The tables cover the values from `first` to `last`: the lower level (or 0), the upper
    // level, a value above the lower one, and 1. A pixel below `first` is at or below the
    // lower level, one above `last` above both levels and above 1, so each takes the index
    // of the end it is clamped to.
    const bool wide = bpp == 2;
    const int vmin = wide ? -32768 : 0, vmax = wide ? 32767 : 255;
    const int first = static_cast<int>(std::clamp<int64_t>(std::min<int64_t>(lower, 0), vmin, vmax));
    const int last = static_cast<int>(std::clamp<int64_t>(std::max<int64_t>({upper, int64_t(lower) + 1, 1}), vmin, vmax));
    std::vector<uint8_t> index(static_cast<size_t>(last - first + 1));
    FillIndexTable(upper, lower, nonNegative, first, last, index.data());
    std::vector<uint64_t> table(index.size());
    for (size_t i = 0; i < index.size(); ++i) table[i] = (uint64_t(index[i]) << 32) | lut[index[i]];
    const uint64_t* t = table.data();
    const bool paint = bitmap && bitmap->width() >= w && bitmap->height() >= h && bitmap->depth() == 32;
    // Detach once here; scanLine() inside the parallel loop would not be safe.
    uchar* bits = paint ? bitmap->bits() : nullptr;
    const qsizetype bpl = paint ? bitmap->bytesPerLine() : 0;
    // About 0.7 ns a pixel: frames up to about 1200 x 1200 stay on the calling thread.
    ParallelFor(h, static_cast<int64_t>(w) * h * 7 / 10, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const size_t at = static_cast<size_t>(y) * w;
            QRgb* line = paint ? reinterpret_cast<QRgb*>(bits + y * bpl) : nullptr;
            if (wide)
                LevelRow(static_cast<const int16_t*>(frame) + at, w, first, last, t, indices + at, line);
            else
                LevelRow(static_cast<const uint8_t*>(frame) + at, w, first, last, t, indices + at, line);
        }
    });
}

}  // namespace scint
