#pragma once
// The numerics of image frames, free of any widget or file: enlargement, resampling, FFT
// filtering, frame statistics and the mapping of pixel values through window levels to
// colour indices and colours.
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scint {

// ---- saturation of 16-bit pixels
inline int16_t SaturateInt16(long long v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// ---- enlargement in place: an n x n int16 frame becomes 2n x 2n in the same buffer, which
// must hold 4 n^2 pixels.
// Bilinear doubling; the last output column and row are 0.
void Interpolate2x(int16_t* frame, int n);
inline void Interpolate64to128(int16_t* frame) { Interpolate2x(frame, 64); }
inline void Interpolate128to256(int16_t* frame) { Interpolate2x(frame, 128); }
// Pixel replication: every pixel becomes a 2 x 2 block.
void Replicate2x(int16_t* frame, int n);
inline void Image64to128(int16_t* frame) { Replicate2x(frame, 64); }

// Widens n bytes at the start of the buffer to n int16 pixels in place (from the back).
void ImageByteToWord(void* buffer, size_t n);

// Bilinear resampling of a srcw x srch frame of bpp (1 or 2) bytes per pixel to dstw x dsth,
// stepping `step` source pixels per output pixel. A source row at or beyond srch reads as 0;
// a missing next row repeats the row, a missing next column repeats the column. The result
// is truncated to the pixel type. Returns the new frame (dstw x dsth pixels).
std::vector<char> ResampleBilinear(const char* src, int srcw, int srch, int bpp, int dstw, int dsth, double step);

// A frame of pixels as an image holds it: 1 byte (unsigned) or 2 bytes (int16) per pixel.
struct FrameView {
    const void* data = nullptr;
    int width = 0;
    int height = 0;
    int bytesperpixel = 2;
    // A dataset whose stored minimum is below 0 (a subtraction or an arithmetic result) holds
    // signed values; any other holds detector counts.
    bool signedcounts = false;
    int64_t Pixels() const { return static_cast<int64_t>(width) * height; }
    // Counts add 16-bit pixels as unsigned values, as a 16-bit detector count is, unless the
    // dataset holds signed values.
    int32_t Count(int index) const {
        if (bytesperpixel == 1) return static_cast<const uint8_t*>(data)[index];
        const int16_t v = static_cast<const int16_t*>(data)[index];
        return signedcounts ? v : static_cast<uint16_t>(v);
    }
};

// The sum of a frame's pixels as counts (as FrameView::Count reads them).
int64_t FrameCounts(const FrameView& frame);

// ---- statistics: maximum from 0 upwards, minimum from 0 downwards (0 for 8-bit frames).
int FrameMax(const void* frame, int bpp, size_t n);
int FrameMin(const void* frame, int bpp, size_t n);
// The maximum as window levels use it: at most 32767, and at least 1 so that nothing
// divides by it as 0.
inline int ClampMax(int m) { return m > 32767 ? 32767 : (m == 0 ? 1 : m); }

// ---- FFT filter
// In-place radix-2 complex FFT of n points (interleaved re, im), forward, not normalised.
void FFT2(double* data, unsigned long n);

struct FilterParams {
    float cutoff = 0.25f;  // of half the matrix width
    float boost = 0.0f;
    int order = 6;
    int type = 1;  // 1 Butterworth low-pass, 2 ramp, 3 boost; above 3: no filtering
};
// Filters one square int16 frame of 64, 128, 256 or 512 pixels a side in place (fftfilter.cpp):
// every frequency of its two-dimensional spectrum is weighted by H at the integer part of its
// distance from the zero frequency, with k_c = cutoff * width / 2 and n the order:
//   type 1  H(k) = 1 / ((k / k_c)^(2n) + 1)                 Butterworth low-pass
//   type 2  H(k) = k / ((k / k_c)^(2n) + 1)                 edge enhancement
//   type 3  H(k) = (2 * boost * k / width + 1) / ((k / k_c)^(2n) + 1)
//   above 3 H(k) = 1
// Any other size and a type below 1 leave the frame unchanged. A result within rounding error
// of a whole number is that number, any other is truncated; results are held within
// 0 .. 32767 (a value of 32767 or more stores 32767). Runs on the calling thread.
void Filter2(int16_t* frame, int width, int height, const FilterParams& p);
// The frames Filter2 filters: square, 64, 128, 256 or 512 pixels a side.
bool Filter2Takes(int width, int height);
// The same for `count` frames one after another in memory, shared among the threads of
// ParallelFor (platform/parallel.h); the result equals a serial run.
void Filter2Frames(int16_t* frames, int count, int width, int height, const FilterParams& p);

// ---- window levels to colour indices and colours
// For each of n pixels: index 0 when the pixel is not above `lower` (and, for a frame without
// negative values, when it is 0), 255 at or above `upper`, else (v - lower) * 256 /
// (upper - lower + 1). Writes the index and the opaque colour of the 768-byte colour map.
void ScaleFrame(const void* frame, int bpp, int w, int h, int upper, int lower, bool nonNegative,
                const uint8_t* colormap, uint8_t* indices, QImage* bitmap);
int ScaleIndex(int v, int upper, int lower, bool nonNegative);

}  // namespace scint
