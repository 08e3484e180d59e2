#pragma once
// The numerics of the SPECT/CT fusion viewer, free of widgets and files: the geometry of the
// three views, the CT resampled into the SPECT grid (the fused views' trilinear resampling),
// the in-plane shift of the CT, the sagittal and coronal views stretched by the slice
// spacing, the colour blend of a SPECT and a CT plane, the slices a transversal save pairs,
// the composed RGB picture of the three views, and the protocol values of an alignment.
#include "display/colormap.h"
#include "display/volumemath.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace scint {

// The volumes as the viewer shows them, and where its views put them.
struct FusionGeometry {
    // SPECT: the shown matrix (64 and 128 wide matrices are shown at 256), the slices of the
    // first gate interval, the pixel sizes of the shown matrix (mm).
    int spectWidth = 0, spectHeight = 0, spectSlices = 0, nbrSpectIntervals = 1;
    float spectPixelWidth = 0, spectPixelHeight = 0, spectPixelDepth = 0;
    // CT: its matrix, slices and pixel sizes; slices stored from the last backwards when its
    // header's pixel depth is negative.
    int ctWidth = 0, ctHeight = 0, ctSlices = 0;
    float ctPixelWidth = 0, ctPixelHeight = 0, ctPixelDepth = 0;
    bool ctReversed = false;
    // Derived (CompleteFusionGeometry): display rows per SPECT slice in the sagittal and
    // coronal views, the height of the three views, the first row of the transversal frame in
    // its view and of the stretched stack in the other two.
    float depthRatio = 1.0f;
    int viewHeight = 512;
    int transRowOffset = 0;
    int stackRowOffset = 0;

    size_t SpectFrameSize() const { return static_cast<size_t>(spectWidth) * spectHeight; }
    size_t ViewSize() const { return static_cast<size_t>(spectWidth) * viewHeight; }
};
void CompleteFusionGeometry(FusionGeometry* g);

// The offsets (mm) the CT is resampled at, after the table heights: when both heights are
// above 0 the y offset grows by their difference (CT minus SPECT); an offset beyond +-150 mm
// then puts both offsets back to 0.
void ApplyTableHeights(float spectTableHeight, float ctTableHeight, float* offsetX, float* offsetY);

// How the CT is resampled: s = SPECT / CT pixel width, zs = SPECT / CT slice spacing (1 for a
// size of 0), the CT centre moved by the offsets in CT pixels (a positive x offset samples
// further right, so the CT content moves left; a positive y offset moves it up).
ResampleParams FusionResampleParams(const FusionGeometry& g, float offsetX, float offsetY);
// The CT stack (ctSlices frames of ctWidth x ctHeight) in the SPECT grid: ResampledSliceCount
// frames of SpectFrameSize, in parallel over slices.
std::vector<int16_t> ResampleCTIntoSpect(const std::vector<int16_t>& ct, const FusionGeometry& g, float offsetX,
                                         float offsetY);

// Copies `slices` frames of w x h moved by (shiftX, shiftY) pixels: source (x, y) lands at
// (x + shiftX, y + shiftY) when that is inside the frame; uncovered pixels are 0.
void ShiftFrames(const int16_t* in, int slices, int w, int h, int shiftX, int shiftY, int16_t* out);

// A sagittal (column `position` of every slice) or coronal (row `position`) view of a
// volume, stretched along the rows by the depth ratio and placed as the SPECT stack is
// placed: view row stackRowOffset + m shows slice m / depthRatio, interpolated. Slice i of
// the view comes from volume slice i + sliceOffset (empty outside 0 .. volumeSlices - 1).
// `work` holds spectSlices + 1 rows of spectWidth floats; `view` is spectWidth x viewHeight.
void FusionSideView(const int16_t* volume, int volumeSlices, int sliceOffset, const FusionGeometry& g, bool sagittal,
                    int position, float* work, int16_t* view);

// Display levels of one volume in one view.
struct FusionLevels {
    int upper = 1;
    int lower = 0;
};
// Blends n pixels: each channel trunc(spectMap[SPECT index] (1 - alfa) + ctMap[CT index] alfa),
// opaque; a value maps to index 0 when it is 0 or at most the lower level, 255 at or above the
// upper level, else (v - lower) 256 / (upper - lower + 1). A null CT plane is index 0.
void BlendFusion(const int16_t* spect, const int16_t* ct, size_t n, FusionLevels spectLevels, FusionLevels ctLevels,
                 const ColorMapData& spectMap, const ColorMapData& ctMap, float alfa, uint32_t* out);
// The largest value of n pixels, 1 when that is 0 or less.
int FusionMax(const int16_t* p, size_t n);

// The SPECT slices (0-based, first gate interval) a transversal save writes with CT slice
// offset o: max(0, -o) .. min(spectSlices - 1, resampledSlices - 1 - o), SPECT slice j paired
// with CT slice j + o. Empty (Count() <= 0) when the two do not overlap.
struct SlicePairing {
    int first = 0;
    int last = -1;
    int Count() const { return last - first + 1; }
};
SlicePairing TransversalPairing(int spectSlices, int resampledSlices, int ctSliceOffset);
// The cursor positions a sagittal or coronal save runs over: width / 8 .. 7 width / 8.
void SideSavePositions(int spectWidth, int* first, int* last);

// The three fused views side by side: transversal, sagittal, coronal, each spectWidth x
// viewHeight, into a 3 spectWidth wide picture of red, green, blue bytes row after row; the
// cursor lines of a view whose flag is set drawn in red over its third as the view shows them.
struct FusionCursor {
    int x = 0;  // cursorX: column
    int y = 0;  // cursorY: row of the transversal frame
    int z = 0;  // cursorZ: display row of the slice in the sagittal and coronal views
};
QByteArray ComposeFusedRGB(const FusionGeometry& g, const uint32_t* trans, const uint32_t* sag, const uint32_t* cor,
                           FusionCursor cursor, const bool cursorFlags[3]);
// The cursor lines of a view (0 transversal, 1 sagittal, 2 coronal) in its own coordinates:
// the row of its horizontal line and the column of its vertical line.
void FusionCursorLines(const FusionGeometry& g, int view, FusionCursor cursor, int* row, int* column);

// Line 1 of a recorded alignment: the in-plane CT shift in tenths of a millimetre, x to the
// right and y upwards, truncated ("%d %d").
QString FusionShiftLine(int ctShiftX, int ctShiftY, float spectPixelWidth);

// The dual volume image's planes as the viewer's cursor and back: the sagittal plane k (of N
// planes) is column N - k of the image's slices, the coronal plane k row k - 1, scaled to the
// viewer's spectWidth columns.
void CursorFromDualVolumePlanes(int sagittal, int coronal, int planes, int spectWidth, int* cursorX, int* cursorY);
void DualVolumePlanesFromCursor(int cursorX, int cursorY, int planes, int spectWidth, int* sagittal, int* coronal);
// Whether a working set of that many bytes can be had: it must fit in the machine's memory
// with room to spare (an allocation that cannot be met is refused before it is tried).
bool FitsInMemory(double bytes);

// Nearest whole number of steps, halves away from zero; 0 for a step of 0.
int RoundToSteps(float value, float step);

}  // namespace scint
