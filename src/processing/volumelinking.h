#pragma once
// The arithmetic that links volume views to the cursor view: which slices of the other views
// pass through the cursor point, where their cursors go, the display levels of a CT window
// and the blend weight the alpha track bar's wheel gives. Pure functions of the view
// geometry, so the rules can be checked without a page.
#include "display/volumemath.h"

namespace scint {

class VolumeImage;

// What the linking reads of a view. Integer divisions truncate, as the rules ask.
struct LinkView {
    int mode = 0;      // viewing mode: 0 transverse, 1 sagittal, 2 coronal, 3 MIP, 4 mean projection
    int W = 0, H = 0;  // display size
    int C = 0, R = 0;  // matrix of the current view
    int Rt = 0;        // rows of the transverse matrix (R')
    int n = 1;         // frames of the view
    int frame = 1;     // current frame
    double q = 1.0;    // slice spacing / pixel size (1 when either is 0)
    int zoom = 100;    // percent
};

// The geometry of a volume view as the linking reads it.
LinkView LinkViewOf(const VolumeImage& view);

// Transverse slice t, sagittal plane s and coronal plane c through the cursor point (X, Y) of
// the cursor view M (all 1-based).
struct LinkTargets {
    int t = 1, s = 1, c = 1;
};
LinkTargets CursorTargets(const LinkView& M, int X, int Y);

// Where a linked view V goes: the frame it reads and its cursor. `moved` is false for views in
// a projection mode, which stay as they are. `dual` takes the dual-volume rules, which scale by
// the cursor view's zoom.
struct LinkMove {
    bool moved = false;
    int frame = 1;
    int cx = 0, cy = 0;
};
LinkMove LinkedViewMove(const LinkView& V, const LinkView& M, int cursorviewmode, const LinkTargets& targets, int X,
                        int Y, bool dual);

// The display levels of a CT window (CTWindowLevels) are the display layer's (volumemath.h).

// The blend weight after a wheel turn of `wheelDelta` over the alpha track bar at `trackvalue`
// (0..100), limited to 0..1.
double AlphaAfterWheel(int wheelDelta, int trackvalue);

}  // namespace scint
