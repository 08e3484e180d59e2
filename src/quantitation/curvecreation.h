#pragma once
// The arithmetic of curve creation, apart from its dialog: the pixels of every region of a
// label map as runs along the rows, the count sum of every region in every frame of a dataset
// file (frames read and summed in parallel), and the curve values and header of one region.
#include "store/datasetfile.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace scint {

// Consecutive pixels of one region: `length` pixels from pixel index `start` (row-major).
struct PixelRun {
    int32_t start = 0;
    int32_t length = 0;
};
using RegionRuns = std::vector<PixelRun>;

// The runs of region k (bit k of a label) for k = 0 .. nregions - 1.
std::vector<RegionRuns> RegionRunsOf(const std::vector<uint16_t>& labels, int width, int height, int nregions);

// The frames of a dataset file as the sums read them.
struct FrameSource {
    QString path;
    int width = 0;
    int height = 0;
    int depth = 2;  // bytes per pixel: 1 or 2, counted as unsigned values
    int nframes = 0;
    bool signedcounts = false;  // the dataset's minimum is below 0: 16-bit values are signed
};
// The frame layout of a dataset header; false (and *error) for a matrix or pixel depth the
// sums cannot read.
bool FrameSourceOf(const QString& path, const NMdataset_entry& h, FrameSource* src, QString* error);

// Region k's count sum in frame f goes to sums[k][f]. Frames are independent: they are read
// and summed on all threads, and the integer sums make the result the serial one. *done counts
// the frames summed; a set *cancel ends the work early (false, no message). A frame that the
// file does not hold in full is counted as far as it goes, the rest as zeros.
bool SumRegionCurves(const FrameSource& src, const std::vector<RegionRuns>& regions,
                     std::vector<std::vector<float>>* sums, std::atomic<int>* done,
                     const std::atomic<bool>* cancel, QString* error);

// Phase table of an image (or curve) header: frames and frame duration of each used phase.
struct PhaseTable {
    int nphase = 1;
    std::array<int, 3> frames{};
    std::array<float, 3> duration{};
};
PhaseTable PhaseTableOf(const NMdataset_entry& h);
float TotalTime(const PhaseTable& p);

// The curve of one region: the frame sums in counts per second (each divided by the frame
// duration of its phase), or in counts per frame when countsPerFrame is set. Frames the phase
// table does not cover, and frames of a phase without a duration, are 0. *maximum is the
// largest value, 0 when none is above 0.
std::vector<float> CurveValues(const std::vector<float>& sums, const PhaseTable& phases, bool countsPerFrame,
                               float* maximum);

// The header of a new curve: the image's header with its phase table and total time (0 for a
// curve in counts per frame), type 12, the name, frame count, maximum and the region's pixel
// count (its low 16 bits).
NMdataset_entry CurveHeader(const NMdataset_entry& image, const QString& name, int nframes, float maximum,
                            int pixelCount, bool countsPerFrame);

}  // namespace scint
