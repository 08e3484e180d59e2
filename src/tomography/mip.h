#pragma once
// The rotating maximum-intensity projection of a stack of transversal slices: one projection
// per angular step over a full turn about the vertical (slice) axis, each pixel the largest
// bilinear sample along its ray. Matrices other than 128, 256, 384 and 512 wide are first
// resampled (trilinear) to the next of these sizes. No widget and no file here, except the
// reading of an image's frames into a stack and the header of the result.
#include "store/datasetfile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace scint {

class Image;

// Reads frames first .. first + count - 1 (1-based) of an image into `out` as signed 16-bit
// frames of the image's presented matrix, one after another. Frames past the image's last
// frame read as zeros (the image itself would give frame 1 again).
void ReadImageStack(Image& image, int first, int count, std::vector<int16_t>* out);

// The slices as the image presents them: `intervals` gate intervals (1 for plain slices) of
// `slicesPerInterval` frames each, interval after interval.
struct MipSource {
    int width = 0;
    int height = 0;
    int intervals = 1;
    int slicesPerInterval = 0;
    float pixelDepth = 0;  // the header's: negative takes the slices from the last backwards
    bool isPET = false;    // modality "PT": a stack taller than its rows keeps every slice
};

// What is projected and what comes out.
struct MipPlan {
    int width = 0;   // of the slices projected (the resampled size when resampled)
    int height = 0;
    int intervals = 1;
    int slicesPerInterval = 0;
    int outputHeight = 0;   // rows of a projection
    int resampleSize = 0;   // 0: the slices are projected as presented
    float resampleScale = 1.0f;  // source pixels per resampled pixel

    size_t SliceSize() const { return static_cast<size_t>(width) * height; }
    size_t OutputFrameSize() const { return static_cast<size_t>(width) * outputHeight; }
};

// The matrix a slice width is resampled to: 0 for 128, 256, 384 and 512 (none needed),
// otherwise the next of these sizes above it; widths above 512 are brought down to 512.
int MipResampleSize(int width);
// Rows of a projection of `slices` slices of `rows` rows: the rows, or for PET with more
// slices than rows the next multiple of 4 above the slice count.
int MipOutputHeight(int rows, int slices, bool pet);
MipPlan PlanMip(const MipSource& source);

// The slices to project in the plan's grid, interval after interval. Resampled slice i of an
// interval lies at source slice i x scale (from the last slice backwards when the pixel depth
// is negative); each interval is resampled by itself. `frames` holds the source's slices.
std::vector<int16_t> MipStack(const MipSource& source, const MipPlan& plan, const std::vector<int16_t>& frames);

// An increment of whole degrees that divides the turn: 1 .. 360 with 360 % increment == 0.
bool MipIncrementDividesTurn(int increment);

// One projection of one interval's slices (plan.slicesPerInterval slices at `slices`) at
// `degrees` of the turn (the first projection lies at 270): plan.outputHeight rows of
// plan.width pixels, the slices centred in the rows (with more slices than rows the first
// slices fill them), rows without a slice 0.
void MipProjection(const int16_t* slices, const MipPlan& plan, int degrees, int16_t* out);

// The whole series: for every interval the projections at 270, 270 + increment, ... below
// 630 degrees, frame after frame. They are computed in parallel and handed to `write` in
// order, several at a time (frames, count); `done` counts the finished projections and
// `cancel`, when set, stops the work between projections. False when cancelled or when
// `write` failed. Every projection is computed alone: the result is the same for any number
// of threads.
bool ComputeMipSeries(const std::vector<int16_t>& stack, const MipPlan& plan, int increment,
                      const std::function<bool(const int16_t* frames, int count)>& write,
                      std::atomic<int>* done = nullptr, const std::atomic<bool>* cancel = nullptr);

// The header of the series: the source's with the new name, the frame count intervals x
// 360 / increment (for gated slices also the projections per interval), the projection
// matrix, 2 bytes per pixel, and the pixel size of the matrix projected (the presented
// pixel size `pixelWidth` x `pixelHeight`, times the resampling scale).
NMdataset_entry MipHeader(const NMdataset_entry& source, const QString& name, const MipPlan& plan, int increment,
                          float pixelWidth, float pixelHeight);

}  // namespace scint
