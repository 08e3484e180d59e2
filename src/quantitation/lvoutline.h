#pragma once
// The computations of the ejection fraction: the outline of the left ventricle on each frame
// of a gated study, found along 60 rays from a centre the user marks, and the
// background-corrected ventricle curve with its end-diastolic (ED) and end-systolic (ES)
// frames, the ejection fraction and a weighted B-spline fit.
//
// Frames come in as FrameView (one frame of 8- or 16-bit pixels); regions are measured by the
// ROI region rule. Nothing here reads files or shows a message: refusals come back as false
// with the text for the caller to show.
#include "display/shape.h"
#include "quantitation/roiregion.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace scint {

inline constexpr int kLVRays = 60;
// Profiles are sampled into a fixed buffer; the diagonal of any matrix the dialog works on
// is shorter.
inline constexpr int kProfileSamples = 1024;

// The edge index along a profile v[0..m] (m + 1 samples): where the profile has fallen below
// the minimum cut-off (fraction of the value two pixels from the centre), or below the
// maximum cut-off (percent) and stopped falling. v[0] and v[1] are overwritten by v[2].
float AnalyseCurve(float* v, int m, float minCutOff, float maxCutOffPercent);

// The angle of ray i in radians, counter-clockwise on the screen.
float RayAngle(int i);

// Finds the outline of one frame about (cx, cy): `polar` is emptied and gets the 60 ray
// points {radius, angle} with its centre at (cx, cy); `outline` is emptied and gets the
// closed chain through them. Along a ray the radius keeps within 0.9 to 1.1 of the previous
// ray's; with `firstFrame` given, no ray is longer than that frame's ray.
void DetectFrameOutline(const FrameView& frame, int cx, int cy, float minCutOff, float maxCutOffPercent,
                        const PolarShape* firstFrame, PolarShape* polar, Shape* outline);

// Rebuilds `to` as the closed chain through the points of `from`: lines from each point to
// the next and from the last back to the first. `to` may be `from`.
void CloseROI(const Shape& from, Shape* to);

// Pixels inside or on the outline on the frame (the count), and the sum of their values in
// *counts. -1 (counts untouched) when the outline leaves the matrix, 0 (counts 0) when it
// has no points.
long GetROIPixels(const Shape& outline, const FrameView& frame, int64_t* counts);

struct EFCurve {
    std::vector<float> curve;  // background-corrected LV counts in percent of the ED value
    std::vector<float> fit;    // its spline fit; the curve itself when it could not be fitted
    bool fitted = false;
    float edvalue = 0;  // background-corrected counts of the ED frame
    float esvalue = 0;
    int edframe = 0;  // 1-based
    int esframe = 0;
    float ef = 0;  // fraction
};

// Reads frames 1..n through `frame` and measures `outlines[f - 1]` and the background outline
// on each. False with *error, and *out untouched, when a number of the result would not be
// defined: the background holds no pixel or leaves the matrix, a frame outline leaves the
// matrix, or no frame has background-corrected counts above 0.
bool CreateEFCurve(int n, const std::function<FrameView(int)>& frame, const std::vector<const Shape*>& outlines,
                   const Shape& background, EFCurve* out, QString* error);

// Weighted B-spline fit of the percent curve: weight 25 at the ED and ES points, 1 elsewhere,
// knot intervals of 4 frames. Fitted values below 0 become 0. False (fit untouched) for fewer
// than 4 frames or when the spline is not determined.
bool FitEFCurve(const std::vector<float>& curve, int edframe, int esframe, std::vector<float>* fit);

// "EF: %.2f, ED frame: %d, ES frame: %d".
QString EFText(const EFCurve& c);

}  // namespace scint
