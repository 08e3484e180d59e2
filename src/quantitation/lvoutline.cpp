/*
 * Finds the outline of the left ventricle on a frame and turns a series of outlines into an
 * ejection fraction. DetectFrameOutline samples a profile along each ray, lets AnalyseCurve pick
 * the edge index, limits it against the preceding ray and an optional first frame, and closes the
 * points into a chain. CreateEFCurve sums the pixels of the outlines and of the background through
 * GetROIPixels, tracks the largest and smallest corrected counts, and hands the percent curve to
 * FitEFCurve.
 */
#include "quantitation/lvoutline.h"

#include "numerics/bspline.h"
#include "quantitation/roiview.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace scint {

namespace {

// A profile reads 16-bit pixels as signed values, 8-bit ones as unsigned.
int SignedAt(const FrameView& f, int x, int y) {
    // There is no range check here, so a position has to pass Inside first.
    const std::size_t i = std::size_t(y) * std::size_t(f.width) + std::size_t(x);
    if (f.bytesperpixel == 2)
        return static_cast<const int16_t*>(f.data)[i];
    return static_cast<const uint8_t*>(f.data)[i];
}

bool Inside(const FrameView& f, int x, int y) { return x >= 0 && y >= 0 && x < f.width && y < f.height; }

}  // namespace

float AnalyseCurve(float* v, int m, float minCutOff, float maxCutOffPercent) {
    v[0] = v[1] = v[2];
    const float b = v[2];
    if (m < 7)
        return float(m > 3 ? 3 : m - 1);
    // The loop ends at m - 4 because the slope test reads three samples ahead. With b = 100,
    // minCutOff 0.3 and maxCutOffPercent 50, a sample of 29 ends the search at once, while one of
    // 45 ends it only when the profile has levelled off: neighbours 80 + 50 - 42 - 35 = 53 mean it
    // is still falling.
    for (int i = 3; i <= m - 4; ++i) {
        if (v[i] < b * minCutOff)
            return float(i);
        if (v[i] < b * maxCutOffPercent / 100.0f && v[i - 3] + v[i - 1] - v[i + 1] - v[i + 3] <= 0.0f)
            return float(i);
    }
    return float(m - 3);
}

float RayAngle(int i) { return float(float(i * 6.0) * M_PI / 180.0); }

void DetectFrameOutline(const FrameView& frame, int cx, int cy, float minCutOff, float maxCutOffPercent,
                        const PolarShape* firstFrame, PolarShape* polar, Shape* outline) {
    polar->Reset();
    polar->centerx = cx;
    polar->centery = cy;
    float previous = 0.0f;
    for (int i = 0; i < kLVRays; ++i) {
        const float a = RayAngle(i);
        const double c = std::cos(double(a)), s = std::sin(double(a));
        // Two samples beyond the end stay 0 so that a profile of one or two samples still
        // has the values the edge rule reads.
        std::array<float, kProfileSamples + 3> profile{};
        int samples = 0;
        while (samples < kProfileSamples) {
            // Adding 0.5 before the truncation picks the nearest pixel. The sine is subtracted for
            // y because rows count downwards.
            const int x = int(samples * c + cx + 0.5);
            const int y = int(cy - samples * s + 0.5);
            if (!Inside(frame, x, y))
                break;
            profile[std::size_t(samples)] = float(SignedAt(frame, x, y));
            ++samples;
        }
        float r = AnalyseCurve(profile.data(), samples - 1, minCutOff, maxCutOffPercent);
        if (i > 0) {
            // The previous radius is the already limited one, so a jump spreads over several rays:
            // after 20, an edge at 40 gives 22, and the next ray can reach 24.2.
            r = std::min(r, 1.1f * previous);
            r = std::max(r, 0.9f * previous);
        }
        // This cap comes after the 0.9 floor and wins over it: after 20, a first-frame ray of 15
        // gives 15, not 18.
        if (firstFrame)
            r = std::min(r, firstFrame->GetPolarElement(i).radius);
        // A profile of one or two samples (a centre on the matrix border) gives a negative
        // edge index; a radius is never negative.
        r = std::max(r, 0.0f);
        previous = r;
        polar->AddPolarElement({r, a});
    }
    CloseROI(*polar, outline);
}

void CloseROI(const Shape& from, Shape* to) {
    // The points are taken out before the Reset, which would empty the source when both are the
    // same shape.
    const std::vector<QPoint> points = ShapePoints(from);
    to->Reset();
    AppendClosedOutline(to, points);
}

long GetROIPixels(const Shape& outline, const FrameView& frame, int64_t* counts) {
    const RoiRegion region = FindRoiRegion(ShapePoints(outline), frame.width, frame.height);
    if (region.status < 0)
        return -1;
    *counts = region.status == 0 ? 0 : SumRoiPixels(region, frame).counts;
    return region.status;
}

bool CreateEFCurve(int n, const std::function<FrameView(int)>& frame, const std::vector<const Shape*>& outlines,
                   const Shape& background, EFCurve* out, QString* error) {
    if (n < 1 || int(outlines.size()) < n) {
        *error = QStringLiteral("The study has no LV outlines to measure");
        return false;
    }
    EFCurve c;
    c.curve.assign(std::size_t(n), 0.0f);
    c.edvalue = 0.0f;
    // The first value below 1e12 replaces this. The ED value starts at 0 instead, so edframe stays
    // 0 when no frame rises above the background, which the check after the loop relies on.
    c.esvalue = 1e12f;
    for (int f = 1; f <= n; ++f) {
        const FrameView view = frame(f);
        int64_t cL = 0, cB = 0;
        const long nB = GetROIPixels(background, view, &cB);
        if (nB < 0) {
            *error = QStringLiteral("The background ROI leaves the image: no EF was calculated");
            return false;
        }
        if (nB == 0) {
            *error = QStringLiteral("The background ROI holds no pixels: no EF was calculated");
            return false;
        }
        const Shape* lv = outlines[std::size_t(f - 1)];
        const long nL = lv ? GetROIPixels(*lv, view, &cL) : 0;
        if (nL < 0) {
            *error = QStringLiteral("The LV ROI of frame %1 leaves the image: no EF was calculated").arg(f);
            return false;
        }
        // The mean background per pixel is taken off for each LV pixel: 5000 counts in 100 pixels
        // against 600 in 20 give 5000 - 100 * 30 = 2000. A null outline gives 0.
        const float v = float(cL) - float(nL) * float(cB) / float(nB);
        c.curve[std::size_t(f - 1)] = v;
        // Strict comparisons here and below keep the earliest frame of a tie.
        if (v > c.edvalue) {
            c.edvalue = v;
            c.edframe = f;
        }
        if (v < c.esvalue) {
            c.esvalue = v;
            c.esframe = f;
        }
    }
    if (c.edframe == 0 || !(c.edvalue > 0.0f) || !std::isfinite(c.edvalue)) {
        *error = QStringLiteral("The LV holds no counts above the background: no EF was calculated");
        return false;
    }
    c.ef = (c.edvalue - c.esvalue) / c.edvalue;
    for (float& v : c.curve)
        v = float(double(v) * 100.0 / double(c.edvalue));
    c.fitted = FitEFCurve(c.curve, c.edframe, c.esframe, &c.fit);
    if (!c.fitted)
        c.fit = c.curve;
    *out = std::move(c);
    return true;
}

bool FitEFCurve(const std::vector<float>& curve, int edframe, int esframe, std::vector<float>* fit) {
    const int n = int(curve.size());
    // The spline call takes its sizes as short, hence the upper limit.
    if (n < 4 || n > 32767)
        return false;
    const int k = n / 4;
    std::vector<float> x(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(n), 1.0f), yfit(static_cast<std::size_t>(n), 0.0f);
    for (int i = 0; i < n; ++i)
        x[std::size_t(i)] = float(i);
    if (edframe >= 1 && edframe <= n)
        w[std::size_t(edframe - 1)] = 25.0f;
    if (esframe >= 1 && esframe <= n)
        w[std::size_t(esframe - 1)] = 25.0f;
    std::vector<double> knots(std::size_t(k) + 5, 0.0);
    // For 16 frames k is 4 and the knots are 0, 4, 8, 12 and 15, the last one capped at the final
    // x. They start at index 2; the two entries on either side stay 0 here.
    for (int j = 0; j <= k; ++j)
        knots[std::size_t(j + 2)] = std::min(4 * j, n - 1);
    const double residual = bspline(0, short(n - 1), short(k), x.data(), curve.data(), yfit.data(), w.data(), knots.data());
    if (residual < 0)
        return false;
    for (float& v : yfit) {
        if (!std::isfinite(v))
            return false;
        v = std::max(v, 0.0f);
    }
    *fit = std::move(yfit);
    return true;
}

QString EFText(const EFCurve& c) {
    return QString::asprintf("EF: %.2f, ED frame: %d, ES frame: %d", double(c.ef), c.edframe, c.esframe);
}

}  // namespace scint
