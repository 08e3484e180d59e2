#pragma once
// Resampling of slice stacks: a tomographic stack (type 4, or gated, type 8, gate by gate)
// resampled trilinearly to a new pixel width p', a new slice width s' and an N x N matrix, as
// transversal, sagittal or coronal slices, top down or bottom up.
//
// Source coordinates count pixels and slices from 0; the centre of n positions is
// n * 0.5 - 0.5. With r = p' / p (1 when p is 0) and t = s' / s (1 when s is 0):
//   transversal: output slice i lies at slice i * t (bottom up: S - 1 - i * t), output pixel
//                (k, j) at column cx + (k - cN) * r and row cy + (j - cN) * r; there are
//                floor((S - 1) / t) + 1 slices, so that the last source slice is kept;
//   sagittal:    output slice m at column cx + (m - cN) * r, its row d at slice
//                (S * 0.5 - 0.5) + sigma * (d - cN) * t (sigma -1 bottom up), its column i at
//                row cy - (i - cN) * r; N slices;
//   coronal:     output slice m at row cy + (m - cN) * r, rows as sagittal, column i at column
//                cx + (i - cN) * r; N slices.
// A coordinate is split at its floor; within 0 .. n - 1 (the last row, column and slice
// included) it is interpolated, outside it the output is 0, as scipy's
// map_coordinates(order=1, mode='constant') samples. A PET stack ("PT") is scaled by the ratio
// of the new voxel volume to the old; every value is truncated toward zero and saturated.
#include "imaging/imagingtoolkit.h"

#include <QString>
#include <QStringList>
#include <cstdint>

class QWidget;

namespace scint {

enum ResamplePlane : int { kResampleTransversal = 0, kResampleSagittal = 1, kResampleCoronal = 2 };

struct ResampleGeometry {
    int W = 0, H = 0;   // source slice matrix
    int S = 0;          // source slices (per gate)
    int gates = 1;      // gate intervals, each resampled on its own
    double p = 0;       // source pixel width, mm
    double s = 0;       // source slice spacing, mm
    double newp = 0;    // p', mm
    double news = 0;    // s', mm
    int N = 128;        // output matrix N x N
    int plane = kResampleTransversal;
    bool bottomup = false;
    bool pt = false;    // "PT": counts scaled by the voxel volumes

    double Ratio() const { return p != 0 ? newp / p : 1.0; }
    double Step() const { return s != 0 ? news / s : 1.0; }
    double CountFactor() const;
    // Output slices of one gate.
    int Slices() const;
};

// Resamples output slices first .. first + count - 1, counted over all gates (slice n is slice
// n % Slices() of gate n / Slices()), from `stack` (gates * S slices of W x H) into `out`
// (count slices of N x N). Runs in parallel over the slices; the result equals a serial run.
void ResampleStack(const int16_t* stack, const ResampleGeometry& g, int64_t first, int64_t count, int16_t* out);

// The argument record of a step (the codec of its protocol lines).
struct ResampleArgs {
    QString newname;
    double newp = 0, news = 0;  // mm
    int sizecode = 0;           // N = 128 * (code + 1)
    int direction = 0;          // 1: bottom up
    int plane = kResampleTransversal;

    // The five lines a recorded step holds after its dataset line: the name, "%d %d" of the
    // widths in 1/100 mm, the size code, the direction and the plane.
    QStringList Lines() const;
    // Reads them back (widths as "%f %f" / 100); a size code outside 0 .. 3 or a plane
    // outside 0 .. 2 is refused; a direction other than 1 is top down. False when the replay
    // has been stopped.
    bool Replay();
};

// Writes the resampled stack of the source image (read mode 12, dataset `source`) as a new
// dataset of the source's type. Slice and pixel widths of 0 or less are refused with a message.
// True when written.
bool ResampleImage(QWidget* owner, Image& image, const QString& source, const ResampleArgs& args);

}  // namespace scint
