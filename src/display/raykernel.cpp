/*
 * Turns a batch of 16-bit slices into one interleaved float block, then reduces the bilinear
 * samples along a table's ray to a sum or a maximum per slice. A block filled once by the
 * interleaving can serve any number of rays. The choice of sum or maximum is a template argument,
 * so the inner loops need no run-time test.
 */
#include "display/raykernel.h"

#include <algorithm>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace scint {

void InterleaveRayLanes(const int16_t* first, int64_t stride, int count, size_t pixels, float* block) {
    count = std::clamp(count, 0, kRayLanes);
    // A full batch overwrites every float below, so only a short one needs the zeros; a count of 0
    // leaves the whole block zero.
    if (count < kRayLanes) std::fill(block, block + pixels * kRayLanes, 0.0f);
    for (int z = 0; z < count; ++z) {
        const int16_t* src = first + stride * z;
        float* dst = block + z;
        for (size_t p = 0; p < pixels; ++p) dst[p * kRayLanes] = src[p];
    }
}

namespace {

template <bool Sum>
void Lanes(const RayTable& t, int j, const float* block, float* out) {
    const size_t down = static_cast<size_t>(t.width) * kRayLanes;
#if defined(__SSE2__)
    constexpr int kVectors = kRayLanes / 4;
    __m128 acc[kVectors];
    for (__m128& a : acc) a = _mm_setzero_ps();
    // The samples of ray j end where those of ray j + 1 begin, so `first` needs one entry past the
    // last ray; an empty range leaves zeros.
    for (int32_t q = t.first[j]; q < t.first[j + 1]; ++q) {
        const RaySample& r = t.samples[q];
        const float* p0 = block + static_cast<size_t>(r.offset) * kRayLanes;
        const float* p1 = p0 + down;
        const __m128 w00 = _mm_set1_ps(r.w00), w01 = _mm_set1_ps(r.w01), w10 = _mm_set1_ps(r.w10), w11 = _mm_set1_ps(r.w11);
        for (int k = 0; k < kVectors; ++k) {
            const int at = 4 * k;
            __m128 v = _mm_add_ps(_mm_mul_ps(w00, _mm_loadu_ps(p0 + at)), _mm_mul_ps(w01, _mm_loadu_ps(p0 + kRayLanes + at)));
            v = _mm_add_ps(v, _mm_mul_ps(w10, _mm_loadu_ps(p1 + at)));
            v = _mm_add_ps(v, _mm_mul_ps(w11, _mm_loadu_ps(p1 + kRayLanes + at)));
            // With a NaN, _mm_max_ps returns its second operand, here the accumulator, just as the
            // plain branch's v > out[z] keeps the old value.
            acc[k] = Sum ? _mm_add_ps(acc[k], v) : _mm_max_ps(v, acc[k]);
        }
    }
    for (int k = 0; k < kVectors; ++k) _mm_storeu_ps(out + 4 * k, acc[k]);
#else
    std::fill_n(out, kRayLanes, 0.0f);
    for (int32_t q = t.first[j]; q < t.first[j + 1]; ++q) {
        const RaySample& r = t.samples[q];
        const float* p0 = block + static_cast<size_t>(r.offset) * kRayLanes;
        const float* p1 = p0 + down;
        for (int z = 0; z < kRayLanes; ++z) {
            const float v = r.w00 * p0[z] + r.w01 * p0[kRayLanes + z] + r.w10 * p1[z] + r.w11 * p1[kRayLanes + z];
            if (Sum) out[z] += v;
            else if (v > out[z]) out[z] = v;
        }
    }
#endif
}

}  // namespace

void RayLanes(const RayTable& t, int j, const float* block, bool sum, float* out) {
    if (sum) Lanes<true>(t, j, block, out);
    else Lanes<false>(t, j, block, out);
}

}  // namespace scint
