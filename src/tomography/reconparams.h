#pragma once
// The parameters of a reconstruction step as a protocol holds them, and the headers of the
// stacks it writes. No widget here: the dialog fills a ReconStepParams from its controls,
// records it, and puts a replayed one back into its controls.
#include "store/datasetfile.h"

#include <QString>
#include <QStringList>
#include <array>

namespace scint {

// Reconstruction methods as the protocol numbers them.
enum ReconMethod : int { kMethodFBP = 0, kMethod2DOSEM = 1, kMethod3DOSEM = 2 };

// Everything the step's argument lines carry, with the dialog's defaults.
struct ReconStepParams {
    double zoom = 1.0;
    double scaleFactor = 1.0;
    int sliceThickness = 1;
    int filterType = 0;  // 0 "Ramp + square", 1 "Ramp + Butterworth", 2 "No filter"
    float reconCutOff = 0.5f;
    int reconFilterOrder = 6;
    int postFilterType = 1;  // 0 "No filter", 1 "Butterworth" (2 only read from old recordings)
    float postCutOff = 0.5f;
    int postFilterOrder = 6;
    float postFilterGain = 0.0f;
    double startAngle = 0;
    int rotationDirection = 0;  // 0 CW, 1 CCW
    double rotationExtent = 360;
    int method = kMethodFBP;
    int iterations = 3;
    int subsets = 6;
    QString collimator;  // the chosen collimator's name, empty when none is chosen
    std::array<int, 4> box{64, 64, 192, 192};  // reconstruction box x1, y1, x2, y2 (panel pixels)
    std::array<int, 4> box2{0, 0, 255, 255};   // second box
};

// The argument lines Save records, in order: zoom, scale factor and thickness; filter type;
// its cut-off (and order); post-filter type; its cut-off and order; the acquisition; the
// method; iterations and subsets (OSEM); the collimator (3D OSEM, also when none is chosen:
// an empty line); the two boxes.
QStringList ReconProtocolLines(const ReconStepParams& p);

// Reads the argument lines of a replayed step of the given sub-code into p: sub-code 5 reads
// only the zoom of the first line and no acquisition, method or boxes (the user goes on from
// there); 6 and above read everything. A line that does not hold its numbers leaves them as
// they were. False when the lines ran out (the replay has then been stopped).
bool ReadReconProtocolLines(int subcode, ReconStepParams* p);

// ---- the stacks Save writes

// The names of the three stacks in the order Save writes them: the first stack, the second and
// the third (written only by replays of old steps, sub-code 6 or less). "Other" gives
// "Transversal", "Sagital", "Coronal"; "Heart" gives the short axis first, then the vertical
// and the horizontal long axis.
std::array<QString, 3> ReconStackNames(bool heart);

// The header of a written stack, from the projections' header: the name, the type (4, or 8
// for gated projections), the matrix, 2 bytes per pixel, the frame counts (frames per interval
// x intervals; the third per-phase count the frames per interval, the second the intervals
// of gated data; data that are not gated form one phase lasting 1 s), the pixel sizes and the
// slice orientation (1 heart, 0 other), its range of values, the mark of a stack; its z
// position lowered by firstRow x the projections' row size when the spacing is not 0: the
// projections' header places the centre of their first row, and a position names the centre
// of the first slice, as image positions name voxel centres.
struct StackGeometry {
    int width = 0;
    int height = 0;
    int framesPerInterval = 0;
    int nbrIntervals = 1;
    bool gated = false;
    double pixelSize = 0;   // mm, in the slice
    double sliceSpacing = 0;  // mm
    bool heart = false;
    // The projection row (fractional) at the centre of the first slice: a thick transversal
    // slice of T interpolated slices at zoom z centres (T - 1) / 2 / z rows below its first.
    double firstRow = 0;
    double rowSize = 0;  // mm, the projections' pixel size along their rows' axis
    int minValue = 0;
    int maxValue = 0;
};
NMdataset_entry ReconStackHeader(const NMdataset_entry& projections, const QString& name, const StackGeometry& g);

// The mark of a stack of slices written by this workstation: the header's short text, which
// no reader of the store, the display or the DICOM export interprets. A stack copies the
// header of its projections, so without it the two look alike; the copies other functions
// make of a stack's header carry it on.
inline const QString kSliceStackMark = QStringLiteral("SLICES");

// Why a dataset, by its stored header, holds no projections to reconstruct: a stack this
// workstation wrote, slices along the heart's axes, or a CT series; the message names it.
// Empty when nothing tells.
QString NotProjectionsReason(const NMdataset_entry& stored);

}  // namespace scint
