/*
 * Puts the CT volume into the SPECT grid and turns the two volumes into the planes, colours and
 * saved pictures of the fusion viewer. CompleteFusionGeometry comes first, because its depth
 * ratio, view height and row offsets place the pixels and the cursor lines. The CT then passes
 * through resampling and an in-plane shift. FusionSideView cuts stretched planes out of either
 * volume, and BlendFusion merges a SPECT and a CT plane into 32-bit colour. The functions keep no
 * state: results go to the caller's buffers.
 */
#include "tomography/fusion.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace scint {

// With 100 slices 4 mm apart, 2 mm pixels and 256 rows, the ratio is 2, the stack needs 200 rows,
// the view keeps its minimum of 512, the frame starts at row 128 and the stack at row 156.
void CompleteFusionGeometry(FusionGeometry* g) {
    g->depthRatio = (g->spectPixelDepth != 0.0f && g->spectPixelWidth != 0.0f) ? g->spectPixelDepth / g->spectPixelWidth : 1.0f;
    // A header with absurd sizes must not ask for views of millions of rows.
    const double stack = std::min(static_cast<double>(g->spectSlices) * g->depthRatio, 8192.0);
    g->viewHeight = std::max(512, static_cast<int>(stack));
    g->transRowOffset = g->viewHeight / 2 - g->spectHeight / 2;
    // Taken from the uncapped stack height, so a stack taller than the view gives a negative
    // offset; whoever turns it into a row has to check the bounds.
    g->stackRowOffset = static_cast<int>(static_cast<float>(g->viewHeight / 2) -
                                         static_cast<float>(g->spectSlices) * g->depthRatio / 2.0f);
}

void ApplyTableHeights(float spectTableHeight, float ctTableHeight, float* offsetX, float* offsetY) {
    if (spectTableHeight > 0.0f && ctTableHeight > 0.0f) *offsetY += ctTableHeight - spectTableHeight;
    // Tested after the height difference is added, and also when no heights were used. Only y is
    // tested, yet x is reset with it.
    if (*offsetY > 150.0f || *offsetY < -150.0f) *offsetX = *offsetY = 0.0f;
}

// A SPECT pixel of 2.4 mm over a CT pixel of 1.2 mm gives k = 2, and an x offset of 6 mm gives dx
// = -5. Without a CT pixel width the scale is 1 and the offsets are dropped.
ResampleParams FusionResampleParams(const FusionGeometry& g, float offsetX, float offsetY) {
    ResampleParams p;
    p.W = g.spectWidth;
    p.H = g.spectHeight;
    p.cols2 = g.ctWidth;
    p.rows2 = g.ctHeight;
    p.n2 = g.ctSlices;
    const bool ctpw = g.ctPixelWidth != 0.0f;
    p.k = ctpw ? static_cast<double>(g.spectPixelWidth) / g.ctPixelWidth : 1.0;
    // A slice spacing of 0 on either side tells nothing: the slices are taken one for one.
    p.r = (g.ctPixelDepth != 0.0f && g.spectPixelDepth != 0.0f) ? static_cast<double>(g.spectPixelDepth) / g.ctPixelDepth
                                                                 : 1.0;
    // The resampling of the fused views moves the CT centre by -dx and +dy.
    p.dx = ctpw ? -static_cast<double>(offsetX) / g.ctPixelWidth : 0.0;
    p.dy = ctpw ? static_cast<double>(offsetY) / g.ctPixelWidth : 0.0;
    p.reverse = g.ctReversed;
    return p;
}

std::vector<int16_t> ResampleCTIntoSpect(const std::vector<int16_t>& ct, const FusionGeometry& g, float offsetX,
                                         float offsetY) {
    const ResampleParams p = FusionResampleParams(g, offsetX, offsetY);
    const int m = ResampledSliceCount(p);
    std::vector<int16_t> out(g.SpectFrameSize() * m, 0);
    // A CT shorter than its geometry claims would be read past its end; the result then stays zero
    // but keeps its full size, so callers can still index it.
    if (ct.size() >= static_cast<size_t>(g.ctWidth) * g.ctHeight * g.ctSlices) ResampleVolume(ct.data(), p, 0, m, out.data());
    return out;
}

// The output is cleared before the copy, so in and out must be different buffers.
void ShiftFrames(const int16_t* in, int slices, int w, int h, int shiftX, int shiftY, int16_t* out) {
    const size_t frame = static_cast<size_t>(w) * h;
    std::fill(out, out + frame * slices, int16_t(0));
    // Source columns x0 to x1 - 1 stay inside after the move: for w = 256 a shift of 3 copies
    // columns 0 to 252 to 3 to 255. A shift of a full width or more leaves nothing to copy.
    const int x0 = std::max(0, -shiftX), x1 = std::min(w, w - shiftX);
    if (x1 <= x0) return;
    for (int s = 0; s < slices; ++s) {
        const int16_t* src = in + frame * s;
        int16_t* dst = out + frame * s;
        for (int y = std::max(0, -shiftY); y < std::min(h, h - shiftY); ++y)
            std::memcpy(dst + static_cast<size_t>(y + shiftY) * w + x0 + shiftX, src + static_cast<size_t>(y) * w + x0,
                        static_cast<size_t>(x1 - x0) * sizeof(int16_t));
    }
}

void FusionSideView(const int16_t* volume, int volumeSlices, int sliceOffset, const FusionGeometry& g, bool sagittal,
                    int position, float* work, int16_t* view) {
    const int W = g.spectWidth, S = g.spectSlices;
    // Slices the volume lacks keep these zeros, and the rows requested below end before the extra
    // row S.
    std::fill(work, work + static_cast<size_t>(S + 1) * W, 0.0f);
    // View slice i shows volume slice i + sliceOffset: those that exist fill work rows i0 .. i1 - 1.
    const int i0 = std::max(0, -sliceOffset);
    // With S = 100, 120 volume slices and an offset of -5, rows 5 to 99 are filled, starting at
    // volume slice 0.
    const int i1 = std::min(S, volumeSlices - sliceOffset);
    if (i1 > i0 && volume) {
        StackView v;
        v.volume = volume + g.SpectFrameSize() * static_cast<size_t>(i0 + sliceOffset);
        v.W = W;
        v.Ht = g.spectHeight;
        v.T = static_cast<int64_t>(g.SpectFrameSize());
        v.nslices = i1 - i0;
        float* rows = work + static_cast<size_t>(i0) * W;
        // Sagittal plane k is column W - k; coronal plane k is row k - 1.
        if (sagittal) SagittalWork(v, W - position, 1, rows);
        else CoronalWork(v, position + 1, 1, rows);
    }
    StackToPlane(work, S + 1, W, g.viewHeight, g.depthRatio, S, 0, S, view);
}

// The CT map goes to BlendColor first because alfa is the CT's share. Without a CT plane, entry 0
// of its map still takes that share.
void BlendFusion(const int16_t* spect, const int16_t* ct, size_t n, FusionLevels spectLevels, FusionLevels ctLevels,
                 const ColorMapData& spectMap, const ColorMapData& ctMap, float alfa, uint32_t* out) {
    for (size_t i = 0; i < n; ++i) {
        const int si = FusionIndex(spect[i], spectLevels.upper, spectLevels.lower, true);
        const int ci = ct ? FusionIndex(ct[i], ctLevels.upper, ctLevels.lower, true) : 0;
        out[i] = BlendColor(ctMap.data(), ci, spectMap.data(), si, alfa);
    }
}

int FusionMax(const int16_t* p, size_t n) {
    int m = 0;
    for (size_t i = 0; i < n; ++i) m = std::max<int>(m, p[i]);
    return m > 0 ? m : 1;
}

// For 100 SPECT and 90 CT slices at offset -5 this gives 5 to 94, so SPECT slice 5 meets CT slice
// 0. At offset 95 last is -6 and Count() is -5.
SlicePairing TransversalPairing(int spectSlices, int resampledSlices, int o) {
    SlicePairing s;
    s.first = std::max(0, -o);
    s.last = std::min(spectSlices - 1, resampledSlices - 1 - o);
    return s;
}

void SideSavePositions(int spectWidth, int* first, int* last) {
    *first = spectWidth / 8;
    *last = 7 * spectWidth / 8;
}

// The sagittal view runs along the frame's rows, so its vertical line stands at c.y; the coronal
// view runs along the columns and uses c.x.
void FusionCursorLines(const FusionGeometry& g, int view, FusionCursor c, int* row, int* column) {
    switch (view) {
    case 0:
        *row = g.transRowOffset + c.y;
        *column = c.x;
        break;
    case 1:
        *row = g.stackRowOffset + c.z;
        *column = c.y;
        break;
    default:
        *row = g.stackRowOffset + c.z;
        *column = c.x;
        break;
    }
}

QByteArray ComposeFusedRGB(const FusionGeometry& g, const uint32_t* trans, const uint32_t* sag, const uint32_t* cor,
                           FusionCursor cursor, const bool cursorFlags[3]) {
    const int W = g.spectWidth, H = g.viewHeight, width = 3 * W;
    QByteArray rgb(static_cast<qsizetype>(width) * H * 3, '\0');
    auto* out = reinterpret_cast<uint8_t*>(rgb.data());
    const uint32_t* views[3] = {trans, sag, cor};
    auto put = [&](int x, int y, uint32_t c) {
        uint8_t* p = out + (static_cast<size_t>(y) * width + x) * 3;
        p[0] = static_cast<uint8_t>(c >> 16);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c);
    };
    for (int v = 0; v < 3; ++v)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) put(v * W + x, y, views[v][static_cast<size_t>(y) * W + x]);
    const uint32_t red = 0xFFFF0000u;
    // Drawn after all pixels so that the lines lie on top. Each line is clipped to its own view,
    // otherwise a column beyond W would land in the next third.
    for (int v = 0; v < 3; ++v) {
        if (!cursorFlags[v]) continue;
        int row = 0, column = 0;
        FusionCursorLines(g, v, cursor, &row, &column);
        if (row >= 0 && row < H)
            for (int x = 0; x < W; ++x) put(v * W + x, row, red);
        if (column >= 0 && column < W)
            for (int y = 0; y < H; ++y) put(v * W + column, y, red);
    }
    return rgb;
}

// With 2.5 mm pixels, shifts of 3 and 4 give "75 -100": rows count downwards, the recorded y
// upwards.
QString FusionShiftLine(int ctShiftX, int ctShiftY, float spectPixelWidth) {
    const float pw = spectPixelWidth;
    return QString::asprintf("%d %d", static_cast<int>(static_cast<float>(ctShiftX) * 10.0f * pw),
                             static_cast<int>(static_cast<float>(ctShiftY) * -10.0f * pw));
}

// For 128 planes and 256 columns, sagittal plane 65 becomes column 126 and coronal plane 65 row
// 128; DualVolumePlanesFromCursor turns both back into 65.
void CursorFromDualVolumePlanes(int sagittal, int coronal, int planes, int spectWidth, int* cursorX, int* cursorY) {
    if (planes <= 0) return;
    *cursorX = std::clamp((planes - sagittal) * spectWidth / planes, 0, spectWidth - 1);
    *cursorY = std::clamp((coronal - 1) * spectWidth / planes, 0, spectWidth - 1);
}

void DualVolumePlanesFromCursor(int cursorX, int cursorY, int planes, int spectWidth, int* sagittal, int* coronal) {
    if (spectWidth <= 0) return;
    *sagittal = planes - cursorX * planes / spectWidth;
    *coronal = cursorY * planes / spectWidth + 1;
}

// The limit is three quarters of physical memory, or 4e9 bytes when the system does not tell its
// size.
bool FitsInMemory(double bytes) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pagesize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pagesize <= 0) return bytes < 4.0e9;
    return bytes < 0.75 * static_cast<double>(pages) * static_cast<double>(pagesize);
}

int RoundToSteps(float value, float step) {
    if (step == 0.0f) return 0;
    const double q = static_cast<double>(value) / step;
    if (!std::isfinite(q)) return 0;
    // Clamped before the cast, since converting a double outside the range of int is undefined.
    // 6.25 over 2.5 gives 3.
    return static_cast<int>(std::clamp(std::round(q), -1.0e6, 1.0e6));
}

}  // namespace scint
