/*
 * Turns a stack of slices into maximum-intensity projections seen from directions around a full
 * turn. PlanMip settles the sizes first, and the later steps all take their dimensions from that
 * plan. MipStack brings the source frames to the planned matrix, then ComputeMipSeries rearranges
 * one interval at a time into lanes and casts rays through it for each angle. Finished batches go
 * to the caller's write function in angle order, interval after interval. Slices, stack and
 * projections are 16-bit and lie contiguously without padding.
 */
#include "tomography/mip.h"

#include "display/image.h"
#include "display/raykernel.h"
#include "display/volumemath.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace scint {

// Frame numbers start at 1. The output has room for all requested frames and starts at zero, so a
// number outside the image leaves an empty slice and the later slices keep their places.
void ReadImageStack(Image& image, int first, int count, std::vector<int16_t>* out) {
    const size_t frame = static_cast<size_t>(std::max(image.imwidth, 0)) * std::max(image.imheight, 0);
    out->assign(frame * std::max(count, 0), 0);
    for (int k = 0; k < count; ++k) {
        const int n = first + k;
        if (n < 1 || n > image.nframes) continue;
        image.Read(n);
        int16_t* dst = out->data() + frame * k;
        const char* src = image.FrameBuffer();
        if (image.bytesperpixel == 2) {
            std::memcpy(dst, src, frame * sizeof(int16_t));
        } else {
            // One-byte pixels are widened as unsigned: where char is signed, a stored 200 would
            // otherwise arrive as -56.
            for (size_t i = 0; i < frame; ++i) dst[i] = static_cast<uint8_t>(src[i]);
        }
    }
}

// Zero means the width is usable as it is. Other widths go up to the next supported size, 200 to
// 256 for example, while anything above 512 is reduced to 512.
int MipResampleSize(int width) {
    if (width == 128 || width == 256 || width == 384 || width == 512) return 0;
    if (width < 128) return 128;
    if (width < 256) return 256;
    if (width < 384) return 384;
    return 512;
}

// With more PET slices than rows, the height becomes the next multiple of 4 strictly above the
// slice count: 130 gives 132, and 132 gives 136. Otherwise the rows stay, and ProjectInterleaved
// drops slices that do not fit.
int MipOutputHeight(int rows, int slices, bool pet) {
    if (pet && slices > rows) return slices / 4 * 4 + 4;
    return rows;
}

namespace {

// The scale is source pixels per target pixel, 200 / 256 = 0.78125 for instance. PlanMip and
// MipStack both build their parameters here, so the slice count that was planned matches the
// volume that is resampled.
ResampleParams MipResampleParams(const MipSource& s, const MipPlan& plan) {
    ResampleParams p;
    p.W = p.H = plan.resampleSize;
    p.cols2 = s.width;
    p.rows2 = s.height;
    p.n2 = s.slicesPerInterval;
    p.k = plan.resampleScale;
    p.r = plan.resampleScale;
    p.reverse = s.pixelDepth < 0.0f;
    return p;
}

}  // namespace

MipPlan PlanMip(const MipSource& s) {
    MipPlan plan;
    plan.width = s.width;
    plan.height = s.height;
    plan.intervals = std::max(s.intervals, 1);
    plan.slicesPerInterval = std::max(s.slicesPerInterval, 0);
    plan.resampleSize = MipResampleSize(s.width);
    if (plan.resampleSize > 0 && s.width > 0) {
        plan.resampleScale = static_cast<float>(s.width) / static_cast<float>(plan.resampleSize);
        // The size and scale must already be in the plan, because MipResampleParams reads them
        // from it. The output height below in turn needs the resampled slice count.
        plan.slicesPerInterval = ResampledSliceCount(MipResampleParams(s, plan));
        plan.width = plan.height = plan.resampleSize;
    }
    plan.outputHeight = MipOutputHeight(plan.height, plan.slicesPerInterval, s.isPET);
    return plan;
}

// The result always has the full planned size. Source data that runs short leaves zeros at the end
// instead of a shorter vector.
std::vector<int16_t> MipStack(const MipSource& s, const MipPlan& plan, const std::vector<int16_t>& frames) {
    std::vector<int16_t> out(plan.SliceSize() * plan.slicesPerInterval * plan.intervals, 0);
    const size_t sourceInterval = static_cast<size_t>(s.width) * s.height * s.slicesPerInterval;
    if (plan.resampleSize == 0) {
        std::copy_n(frames.begin(), std::min(frames.size(), out.size()), out.begin());
        return out;
    }
    const ResampleParams p = MipResampleParams(s, plan);
    for (int o = 0; o < plan.intervals; ++o) {
        // An interval is resampled only when all its source slices are present; the first
        // incomplete one ends the loop.
        if (sourceInterval * (o + 1) > frames.size()) break;
        ResampleVolume(frames.data() + sourceInterval * o, p, 0, plan.slicesPerInterval,
                       out.data() + plan.SliceSize() * plan.slicesPerInterval * o);
    }
    return out;
}

bool MipIncrementDividesTurn(int increment) { return increment >= 1 && increment <= 360 && 360 % increment == 0; }

namespace {

// An interval's slices, eight at a time, as the ray kernel reads them: block b holds slices
// 8 b .. 8 b + 7.
std::vector<float> Interleave(const int16_t* slices, size_t sliceSize, int count) {
    // Rounded up, so with eight lanes 20 slices take three blocks, the last holding four slices.
    const int blocks = (count + kRayLanes - 1) / kRayLanes;
    std::vector<float> out(static_cast<size_t>(blocks) * sliceSize * kRayLanes, 0.0f);
    for (int b = 0; b < blocks; ++b)
        InterleaveRayLanes(slices + sliceSize * kRayLanes * b, static_cast<int64_t>(sliceSize),
                           std::min(kRayLanes, count - kRayLanes * b), sliceSize, out.data() + sliceSize * kRayLanes * b);
    return out;
}

// The rays of one direction: sample k of ray j lies h - k along it (the first at 270 degrees
// looks along the rows, so that the columns are the slices' x).
RayTable MipRays(const MipPlan& plan, int degrees) {
    const int W = plan.width, H = plan.height;
    // Single precision throughout, as the projections were always computed.
    const float pi = 4.0f * std::atan(1.0f);
    // At 270 degrees the sine is -1 and the cosine about 0, so ray j stays at x = j while y rises
    // with k. For a 128 matrix the centre is 63.5 and the 181 samples run from y = -27 to 153,
    // which is why the rays cover the diagonal and start outside the slice.
    const float theta = static_cast<float>(degrees) * pi / 180.0f;
    const float sn = std::sin(theta), cs = std::cos(theta);
    const float c = static_cast<float>(W) * 0.5f - 0.5f;
    const float cy = static_cast<float>(H) * 0.5f - 0.5f;
    const float diagonal = static_cast<float>(W) * std::sqrt(2.0f);
    const int samples = static_cast<int>(diagonal);
    const float h = diagonal / 2.0f;
    RayTable table;
    table.width = W;
    // Ray j owns the samples from first[j] up to first[j + 1]; the extra entry, set after the
    // loop, closes the last ray.
    table.first.assign(static_cast<size_t>(W) + 1, 0);
    table.samples.reserve(static_cast<size_t>(W) * std::min(samples, H + W));
    for (int j = 0; j < W; ++j) {
        table.first[j] = static_cast<int32_t>(table.samples.size());
        const float u = static_cast<float>(j) - c;
        for (int k = 0; k < samples; ++k) {
            const float g = h - static_cast<float>(k);
            AddRaySample(&table, g * cs - u * sn + c, g * sn + u * cs + cy, H);
        }
    }
    table.first[W] = static_cast<int32_t>(table.samples.size());
    return table;
}

// One projection from interleaved slices: the slices are centred in the rows; with more slices
// than rows the first slices fill them.
void ProjectInterleaved(const float* interleaved, const MipPlan& plan, int degrees, int16_t* out) {
    const int W = plan.width;
    // Cleared first because rows above and below the slices are not written later, and a matrix
    // too small for rays leaves a zero frame.
    std::fill(out, out + plan.OutputFrameSize(), int16_t(0));
    if (W < 2 || plan.height < 2) return;
    const RayTable table = MipRays(plan, degrees);
    // 40 slices in 128 rows give a margin of 44 and fill rows 44 to 83. With 140 slices in 128
    // rows the margin is 0 and the count stops at 128.
    const int m = std::max(0, (plan.outputHeight - plan.slicesPerInterval) / 2);
    const int count = std::min(plan.slicesPerInterval, plan.outputHeight - m);
    const size_t block = plan.SliceSize() * kRayLanes;
    for (int z0 = 0; z0 < count; z0 += kRayLanes) {
        const float* base = interleaved + block * (z0 / kRayLanes);
        // The last block may be partly filled; only lanes that hold a slice are copied, so no row
        // past the count is written.
        const int lanes = std::min(kRayLanes, count - z0);
        for (int j = 0; j < W; ++j) {
            float best[kRayLanes];
            // One call follows ray j through all the slices of the block at once, giving one
            // maximum per slice. Each is capped at 32767 before the cast, since a larger value
            // does not fit the 16-bit output.
            RayLanes(table, j, base, false, best);
            for (int z = 0; z < lanes; ++z)
                out[static_cast<size_t>(m + z0 + z) * W + j] = static_cast<int16_t>(std::min(best[z], 32767.0f));
        }
    }
}

}  // namespace

// Interleaves the slices on every call, which suits a single view; ComputeMipSeries does it once
// per interval for all angles.
void MipProjection(const int16_t* slices, const MipPlan& plan, int degrees, int16_t* out) {
    const std::vector<float> interleaved = Interleave(slices, plan.SliceSize(), plan.slicesPerInterval);
    ProjectInterleaved(interleaved.data(), plan, degrees, out);
}

// False means an increment that does not divide the turn, a stack shorter than the plan, a cancel
// or a failed write; batches written before a cancel or failure stay written. The frames buffer is
// reused for each batch, so write must have finished with it when it returns.
bool ComputeMipSeries(const std::vector<int16_t>& stack, const MipPlan& plan, int increment,
                      const std::function<bool(const int16_t* frames, int count)>& write, std::atomic<int>* done,
                      const std::atomic<bool>* cancel) {
    if (!MipIncrementDividesTurn(increment)) return false;
    const int perInterval = 360 / increment;
    const size_t frame = plan.OutputFrameSize();
    const size_t intervalSize = plan.SliceSize() * plan.slicesPerInterval;
    if (stack.size() < intervalSize * plan.intervals) return false;
    // Projections are computed a batch at a time (about 64 MB of frames) and written in order;
    // a batch never spans two intervals, whose slices are interleaved once for all its angles.
    const int batch = static_cast<int>(std::clamp<size_t>((64u << 20) / std::max<size_t>(frame * 2, 1), 1, 1024));
    // A 512 x 512 frame takes 512 KB, so a batch may hold 128; an increment of 3 needs only 120
    // frames and the buffer is sized for those.
    std::vector<int16_t> frames(frame * std::min(batch, perInterval));
    // Well below a nanosecond a sample: the slice area per slice.
    const int64_t perProjection = static_cast<int64_t>(plan.SliceSize()) * std::max(plan.slicesPerInterval, 1);
    for (int interval = 0; interval < plan.intervals; ++interval) {
        const std::vector<float> interleaved =
            Interleave(stack.data() + intervalSize * interval, plan.SliceSize(), plan.slicesPerInterval);
        for (int first = 0; first < perInterval; first += batch) {
            if (cancel && cancel->load(std::memory_order_relaxed)) return false;
            const int count = std::min(batch, perInterval - first);
            ParallelFor(count, perProjection * count, [&](int64_t from, int64_t to) {
                for (int64_t i = from; i < to; ++i) {
                    if (cancel && cancel->load(std::memory_order_relaxed)) return;
                    // Angles start at 270 and run past 360 without wrapping, which sine and cosine
                    // allow. Each index has its own angle and its own frame in the buffer, so
                    // workers share only the slices they read and the atomics.
                    const int degrees = 270 + (first + static_cast<int>(i)) * increment;
                    ProjectInterleaved(interleaved.data(), plan, degrees, frames.data() + frame * i);
                    if (done) done->fetch_add(1, std::memory_order_relaxed);
                }
            });
            // Checked again before writing, because cancelled workers return early and leave
            // frames of the batch uncomputed or holding an earlier batch.
            if (cancel && cancel->load(std::memory_order_relaxed)) return false;
            if (!write(frames.data(), count)) return false;
        }
    }
    return true;
}

NMdataset_entry MipHeader(const NMdataset_entry& source, const QString& name, const MipPlan& plan, int increment,
                          float pixelWidth, float pixelHeight) {
    NMdataset_entry h = source;
    // An increment that does not divide the turn gives zero frames here rather than a division by
    // zero.
    const int perInterval = MipIncrementDividesTurn(increment) ? 360 / increment : 0;
    h.name = name.left(NMdataset_entry::kName - 1);
    h.nframes = static_cast<int16_t>(std::min(plan.intervals * perInterval, 32767));
    h.imagewidth = static_cast<int16_t>(plan.width);
    h.imageheight = static_cast<int16_t>(plan.outputHeight);
    h.imagedepth = 2;
    if (h.type == DatasetTypeCode::GatedTomographic) h.nframephase[2] = static_cast<int16_t>(perInterval);
    // The pixel size follows the resampling so that the field of view is kept: 200 pixels of 4 mm
    // become 256 pixels of 3.125 mm.
    h.pixelwidth = pixelWidth * plan.resampleScale;
    h.pixelheight = pixelHeight * plan.resampleScale;
    // The projections are followed by nothing: the source's second header stays behind.
    h.hdr2offset = 0;
    return h;
}

}  // namespace scint
