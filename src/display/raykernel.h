#pragma once
// The one kernel of every rotating projection, the volume views' and the MIP series': the
// bilinear samples along a ray through eight slices at a time. The slices' pixels are
// interleaved as floats (which hold every 16-bit value exactly): pixel p of lane z lies at
// p x 8 + z, so each sample reads its four neighbours for eight slices from four runs of
// eight values, which the compiler turns into vector arithmetic.
#include "display/volumemath.h"

#include <cstddef>
#include <cstdint>

namespace scint {

constexpr int kRayLanes = 8;

// Interleaves `count` slices (at most kRayLanes) `stride` pixels apart, `pixels` pixels of
// each, into `block` (pixels x kRayLanes floats); lanes from `count` on are 0.
void InterleaveRayLanes(const int16_t* first, int64_t stride, int count, size_t pixels, float* block);

// Along ray j of the table, for the eight slices interleaved in `block`: the largest sample,
// from 0 (negative samples give 0), or with `sum` the sum of the samples, into out[0 .. 7].
// Each sample is ((w00 a + w01 b) + w10 c) + w11 d, evaluated in this order in every lane, so
// the vector and the plain code give the same values.
void RayLanes(const RayTable& t, int j, const float* block, bool sum, float* out);

}  // namespace scint
