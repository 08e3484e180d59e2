// The curve stages of the first renography processing: B-spline smoothing of the first-phase
// curves, background and lung corrections of the first pass, gamma-variate fits of the first
// pass, the bi-exponential plasma fit of the heart curve and the extravascular factors of the
// background curves. Each stage computes on the analysis and, when given a painter, draws what
// it computed on the analysis's two plots.
#include "numerics/curvefit.h"
#include "numerics/bspline.h"
#include "numerics/linefit.h"
#include "platform/numbers.h"
#include "renography/renodata.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

using Curve = std::array<float, kRenoCurvePoints>;

constexpr uint32_t kGreen = 0xFF008000;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kNavy = 0xFF000080;
constexpr uint32_t kFuchsia = 0xFFFF00FF;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kYellow = 0xFFFFFF00;
constexpr uint32_t kAqua = 0xFF00FFFF;
constexpr uint32_t kBlack = 0xFF000000;

// The stages below also use the fixed indices 58 and 59 for the last two first-phase frames, so
// they count on 60 frames of one second each.
constexpr int kP1 = kRenoPhase1Frames;

// An exponential that underflows the analysis's floats counts as 0.
double Exp(double a) { return a <= -20.0 ? 0.0 : std::exp(a); }

// The maximum starts at 0, so a curve without positive values gives 0 rather than a negative axis
// maximum.
float MaxOf(const float* y, int n) {
    float m = 0.0f;
    for (int i = 0; i < n; ++i) m = std::max(m, y[i]);
    return m;
}

// The x where a straight line through y over first..last (weights 1) crosses 0; false when the
// line has no slope.
bool XIntercept(int first, int last, const float* x, const float* y, double* xint) {
    float w[kRenoCurvePoints];
    std::fill(w, w + kRenoCurvePoints, 1.0f);
    linregpa r{};
    LinearRegression(first, last, x, y, w, &r);
    // The line passes through (xm, ym), so it crosses 0 at ym / slope to the left of xm: with xm
    // 10, ym 20 and slope 5 that is x = 6. A flat or non-finite line is refused before the
    // division.
    if (!std::isfinite(r.slope) || r.slope == 0.0f || !std::isfinite(r.xm) || !std::isfinite(r.ym)) return false;
    *xint = double(r.xm) - double(r.ym) / double(r.slope);
    return std::isfinite(*xint);
}

// Ratio of two ROI sizes; 0 when the divisor is not a size.
float PixelRatio(int32_t a, int32_t b) { return b > 0 ? float(a) / float(b) : 0.0f; }

}  // namespace

// ---------------------------------------------------------------- stage 1

void DTPARenographyData::RenoSpline(QPainter* canvas) {
    float x[kP1], w[kP1];
    for (int i = 0; i < kP1; ++i) {
        x[i] = float(i);
        w[i] = 1.0f;
    }
    // Each result goes 16 slots higher, and later stages read it there: 81 and 82 for onset
    // detection in RenoGamvFit, 83 in ApplyLungCorrection, 84 and 88 as kidney backgrounds and 87
    // as the lung curve in RenoBgcorr. This stage therefore has to run before them.
    static const int curveSlots[6] = {65, 66, 67, 68, 71, 72};
    static const uint32_t colours[6] = {kGreen, kRed, kNavy, kFuchsia, kBlue, kFuchsia};
    const int rois = NbrROIs();
    // The number of ROIs decides how far down the slot list the loop goes: 3 ROIs smooth 65 to 67,
    // 5 add 68, 7 add 71, and 8 or more add 72. The same index k picks the curve's entry in
    // windows.firstPass.
    const int count = rois < 4 ? 3 : rois <= 6 ? 4 : rois == 7 ? 5 : 6;
    for (int k = 0; k < count; ++k) {
        Curve y{};
        ReadCurve(curveSlots[k], y.data());
        // Each curve is shown in per cent of its own maximum.
        yAxis1.maximum = MaxOf(y.data(), kP1);
        if (canvas) graph1->Curve(canvas, 0, colours[k], x, y.data(), kP1);

        int i1 = 0, i2 = 0;
        const renofirstpass& fp = windows.firstPass[size_t(k)];
        // A window already stored for the curve replaces the detection. What is detected here only
        // places the knots and is not stored; RenoGamvFit sets the stored window.
        if (fp.appearance != 0) {
            i1 = fp.appearance;
            i2 = fp.fitEnd;
        } else {
            float s[kP1];
            Smooth5p(kP1, y.data(), s, 3);
            // The onset: where the rise over six seconds is steepest.
            int o = -1;
            float best = 0.0f;
            for (int m = 6; m <= 42; ++m) {
                // D compares two later samples with two earlier ones and is centred on m - 3: for
                // m = 20 it sets frames 20 and 18 against 16 and 14, and the onset becomes 17.
                // Because best starts at 0 and the test is strict, a curve that never rises leaves
                // o at -1, and the first of equal rises wins.
                const float D = s[m] + s[m - 2] - s[m - 4] - s[m - 6];
                if (D > best) {
                    best = D;
                    o = m - 3;
                }
            }
            // A missing onset, or one within the first six frames, is replaced by fixed values.
            // The search for the peak then starts at frame 10.
            if (o < 6 || o > 49) {
                o = 10;
                i1 = 5;
            } else {
                double xint = 0;
                if (!XIntercept(o - 2, o + 2, x, y.data(), &xint)) {
                    i1 = 5;
                } else {
                    // The start lies one frame before the line meets 0, so a crossing at 12.7
                    // gives 11. Clamping comes before the conversion because a nearly flat line
                    // can cross at a distance no int can hold. A start after frame 30 is not
                    // believed and becomes 5.
                    i1 = int(std::clamp(xint - 1.0, -1.0, 1000.0));
                    if (i1 > 30) i1 = 5;
                    if (i1 < 0) i1 = 0;
                }
            }
            // The climb goes from the onset to the first local peak of the smoothed curve. Equal
            // neighbours do not stop it, and it ends at 58 so that p + 1 stays inside the curve.
            int p = o;
            while (p < 58 && s[p + 1] >= s[p]) ++p;
            // The fall after the peak, while each step falls by more than a quarter of the
            // largest step so far.
            int j = p;
            float largest = 0.0f;
            while (j < 58) {
                const float fall = s[j] - s[j + 1];
                largest = std::max(largest, fall);
                // With falls of 8, 5 and 1.5 after the peak the limit stays at 2, so the first two
                // steps are taken and j ends at p + 2. The negated test also stops on a NaN.
                if (!(fall > largest / 4.0f)) break;
                ++j;
            }
            i2 = j;
        }
        i1 = std::clamp(i1, 0, 58);
        i2 = std::clamp(i2, 0, 58);

        // Knots in seconds: dense around the rise, F apart over the peak, 10 apart in the tail.
        double knots[128] = {};
        // The knots proper begin at index 2, and the two entries before them stay 0. The interval
        // count further down subtracts this offset again.
        int n = 2;
        double last = 0.0;
        knots[n++] = last;
        const double first = i1 > 14 ? 3.0 : 2.0;
        while (last <= i1 && n < 100) knots[n++] = (last += first);
        // The spacing over the peak is about a sixth of the window and at least 2, which also
        // covers an i2 before i1. With i1 = 10 and i2 = 30 the rise gets knots at 0, 2, ... 12, F
        // is 3, and the peak gets 15, 18, ... 30.
        const int F = std::max(2, (i2 - i1 + 3) / 6);
        while (last <= i2 - F && n < 100) knots[n++] = (last += F);
        // One odd step brings the rest to a multiple of 10, so that the tail lands on 49 and 59.
        // From 30 the remainder is 9, which gives 39, 49 and 59: 16 knots and 15 intervals for the
        // example above.
        const int r = (59 - int(last)) % 10;
        if (r > 0) knots[n++] = (last += r);
        while (last < 49.0 && n < 100) knots[n++] = (last += 10.0);
        // The last knot must be exactly the last frame. A rise that runs to the end can step past
        // it, to 60 for instance, and then that knot is moved back instead of another being added.
        if (last < 59.0)
            knots[n++] = 59.0;
        else
            knots[n - 1] = 59.0;
        const int intervals = (n - 1) - 2;

        float fit[kP1];
        bspline(0, kP1 - 1, short(intervals), x, y.data(), fit, w, knots);
        Curve out{};
        // A failed or undershooting spline value becomes 0, so later stages that take this curve
        // as counts get no negative or non-finite point.
        for (int i = 0; i < kP1; ++i) out[size_t(i)] = std::max(0.0f, std::isfinite(fit[i]) ? fit[i] : 0.0f);
        if (canvas) graph1->Curve(canvas, 1, kYellow, x, out.data(), kP1);
        WriteCurve(curveSlots[k] + 16, out.data());
    }
}

// ---------------------------------------------------------------- stage 2

void DTPARenographyData::RenoBgcorr(QPainter* canvas) {
    float x[kP1];
    for (int i = 0; i < kP1; ++i) x[i] = float(i);
    const int rois = NbrROIs();
    for (int k = 0; k < 2; ++k) {
        Curve y{}, bg{};
        ReadCurve(65 + k, y.data());
        // With 8 or more ROIs the second kidney has a background of its own, slot 88 and ROI 7.
        // Otherwise both kidneys share slot 84 and ROI 3.
        const bool ownBackground = k == 1 && rois >= 8;
        ReadCurve(ownBackground ? 88 : 84, bg.data());
        float a = 0.0f;
        // Bits 0 and 1 of corrFlags switch the correction off per kidney. The factor scales the
        // background to the kidney's area: 600 kidney pixels over 200 background pixels subtract
        // three times the background curve.
        if (rois >= 4 && !(studyData.corrFlags & (1 << k)))
            a = PixelRatio(roiData.roiPixels[size_t(k)], roiData.roiPixels[ownBackground ? 7 : 3]);
        // Only the first kidney sets the axis, so both kidneys are drawn to the same scale and can
        // be compared.
        if (k == 0) yAxis1.maximum = MaxOf(y.data(), kP1);
        if (canvas) graph1->Curve(canvas, 2 * k, k == 0 ? kGreen : kRed, x, y.data(), kP1);
        Curve corrected{};
        for (int i = 0; i < kP1; ++i) corrected[size_t(i)] = std::max(0.0f, y[size_t(i)] - a * bg[size_t(i)]);
        if (canvas && a > 0.0f) graph1->Curve(canvas, 2 * k + 1, kYellow, x, corrected.data(), kP1);
        Pause();
        // The slot is written even with a factor of 0, because RenoGamvFit fits 89 and 90 whether
        // or not a background was taken off.
        WriteCurve(89 + k, corrected.data());
        // CalESF returns early with fewer than 4 ROIs, so the extravascular factor is set here, as
        // the ratio of the kidney's area to that of the heart ROI.
        if (rois <= 3) corrFactors.extravascular[size_t(k)] = PixelRatio(roiData.roiPixels[size_t(k)], roiData.roiPixels[2]);
    }

    Curve h{};
    ReadCurve(67, h.data());
    if (rois >= 7) {
        if (canvas) graph1->Curve(canvas, 4, kAqua, x, h.data(), kP1);
        Curve L{};
        ReadCurve(87, L.data());
        const bool automatic = !studyData.processed && LungCorr();
        // CalVLSF works in place: L goes in as the smoothed lung curve and comes back shifted and
        // scaled, as the counts to take off the heart curve. The share below has to be computed
        // after this call.
        corrFactors.lungScale = CalVLSF(h.data(), L.data());
        // A lung curve that follows the blood would take the blood itself off the heart curve (and
        // the blood calibration and every GFR with it). Such a correction is not made unasked;
        // the lung correction dialog can still set it.
        const double share = LungCorrectionShare(h.data(), L.data());
        if (automatic && share > 0.5) {
            Status(CFormat("Lung correction would remove %.0f %% of the heart curve: not applied", 100.0 * share));
            L.fill(0.0f);
            corrFactors.lungScale = 0.0f;
            corrFactors.lungShift = 0.0f;
        }
        // This also runs with a zeroed correction, since it fills slots 91, 95 and 99 for the
        // later stages.
        ApplyLungCorrection(L.data());
        if (canvas && corrFactors.lungScale > 0.0f) graph1->Curve(canvas, 5, kYellow, x, L.data(), kP1);
        Pause();
    } else {
        Curve A{};
        // Without a lung ROI the heart curve is used as it is. The running sum divides by 60
        // because frames are seconds and the integral is in counts times minutes.
        for (int i = 1; i < kP1; ++i) A[size_t(i)] = A[size_t(i - 1)] + h[size_t(i)] / 60.0f;
        WriteCurve(99, A.data());
        WriteCurve(91, h.data());
    }
}

// Takes a finished correction off both heart curves: the measured one (67) becomes the blood curve
// in 91, and the smoothed one (83) supplies the running integral in 99. It starts from the
// uncorrected slots each time, so a second call replaces the first correction instead of adding to
// it.
void DTPARenographyData::ApplyLungCorrection(const float* correction) {
    Curve h{}, s{}, A{};
    ReadCurve(67, h.data());
    ReadCurve(83, s.data());
    for (int i = 0; i < kP1; ++i) {
        h[size_t(i)] = std::max(0.0f, h[size_t(i)] - correction[i]);
        s[size_t(i)] = std::max(0.0f, s[size_t(i)] - correction[i]);
    }
    for (int i = 1; i < kP1; ++i) A[size_t(i)] = A[size_t(i - 1)] + s[size_t(i)] / 60.0f;
    WriteCurve(95, correction);
    WriteCurve(99, A.data());
    WriteCurve(91, h.data());
}

// Linear interpolation between neighbouring frames, meant for shifts within one frame. A positive
// shift reads towards the next frame and so moves the curve earlier: values 10 and 20 with shift
// 0.4 and scale 0.5 give (10 + 4) * 0.5 = 7. The end point that lacks a neighbour repeats the one
// before it, or for a negative shift stays unshifted. The loop directions differ so that in-place
// use works.
void ShiftLungCurve(const float* lung, float scale, float shift, float* out) {
    // In place when out is lung: each point reads only neighbours not yet overwritten.
    if (shift >= 0.0f) {
        for (int k = 0; k <= kP1 - 2; ++k) out[k] = (lung[k] + shift * (lung[k + 1] - lung[k])) * scale;
        out[kP1 - 1] = out[kP1 - 2];
    } else {
        for (int k = kP1 - 1; k >= 1; --k) out[k] = (lung[k] + shift * (lung[k] - lung[k - 1])) * scale;
        out[0] = lung[0] * scale;
    }
}

// The part of the heart curve's positive area that the correction would remove. A point cannot
// lose more than it has: heart 100 and 50 with correction 30 and 80 loses 30 + 50 of 150, a share
// of 0.53, which RenoBgcorr would turn down. An empty heart curve gives 0.
double LungCorrectionShare(const float* heart, const float* correction) {
    double area = 0.0, removed = 0.0;
    for (int i = 0; i < kP1; ++i) {
        const double h = std::max(0.0f, heart[i]);
        area += h;
        removed += h - std::max(0.0, h - double(correction[i]));
    }
    return area > 0.0 ? removed / area : 0.0;
}

// Finds the scale and shift with which the lung curve best matches the heart curve during the
// lung's rise, by least squares. It returns the scale, stores the shift in corrFactors and
// overwrites lung with the finished correction. The caller stores the returned scale.
float DTPARenographyData::CalVLSF(float* heart, float* lung) {
    if (studyData.processed) {
        // An analysis processed before keeps the correction it has.
        ReadCurve(95, lung);
        return corrFactors.lungScale;
    }
    // Bit 2 of corrFlags switches the lung correction off. The zeroed curve makes the subtraction
    // that follows change nothing.
    if (studyData.corrFlags & 4) {
        std::fill(lung, lung + kP1, 0.0f);
        return 0.0f;
    }
    int a = 0;
    for (int i = 1; i < kP1; ++i)
        if (lung[i] > lung[a]) a = i;
    const float M = lung[a];
    if (!(M > 0.0f)) {
        // A lung curve that is nowhere positive corrects nothing.
        std::fill(lung, lung + kP1, 0.0f);
        corrFactors.lungShift = 0.0f;
        return 0.0f;
    }
    // The walk goes back from the peak to where the lung curve exceeds a tenth of it. It stops at
    // 2, so m is at least 1 and a negative shift can still read lung[k - 1].
    int index = std::max(3, a);
    while (index > 2 && lung[index - 1] > 0.1f * M) --index;
    const int m = index - 1;
    // The window runs from just before the rise to the peak but spans at least four frames: m = 13
    // with a peak at 20 gives 13 to 20, while m = 3 with a peak at 5 gives 3 to 6.
    const int e = (a - m - 1 < 2) ? m + 3 : a;

    // The shifted lung value at k for a shift u (in frames) of the curve.
    const auto shifted = [lung](int k, float u) {
        if (u > 0.0f) return lung[k] + u * (lung[k + 1] - lung[k]);
        if (u < 0.0f) return lung[k] + u * (lung[k] - lung[k - 1]);
        return lung[k];
    };
    static const float shifts[8] = {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    float bestU = 0.0f, bestC = 0.0f;
    double bestR = 0.0;
    bool first = true;
    for (const float u : shifts) {
        // A positive shift reads frame k + 1, so its window ends one frame earlier. The cap at kP1
        // - 2 keeps that read inside the curve.
        const int end = std::min(u > 0.0f ? e - 1 : e, kP1 - 2);
        double hl = 0.0, ll = 0.0;
        for (int k = m; k <= end; ++k) {
            const double l = shifted(k, u);
            hl += double(heart[k]) * l;
            ll += l * l;
        }
        // The scale that minimises the squared distance for this shift: heart 20 and 40 against
        // lung 10 and 20 gives 1000 / 500 = 2.
        const double c = ll > 0.0 ? hl / ll : 0.0;
        double R = 0.0;
        for (int k = m; k <= end; ++k) {
            const double d = heart[k] - c * shifted(k, u);
            R += d * d;
        }
        // Windows differ in length between shifts, so the mean residual is compared and not the
        // sum.
        R /= double(end - m + 1);
        if (first || R < bestR) {
            first = false;
            bestR = R;
            bestU = u;
            bestC = float(c);
        }
    }
    ShiftLungCurve(lung, bestC, bestU, lung);
    corrFactors.lungShift = bestU;
    return bestC;
}

// ---------------------------------------------------------------- stage 3

void DTPARenographyData::RenoGamvFit(QPainter* canvas) {
    // The measured curves cover 60 seconds, but the fitted ones are drawn and stored over 120 so
    // that their tails are included.
    float x[120];
    for (int i = 0; i < 120; ++i) x[i] = float(i);
    // One first-pass curve: the slot that is fitted, the slot its onset and peak are looked for
    // in, its plot colour and the slot for the fitted curve. The rows are in the order of
    // windows.firstPass, the two kidneys and then the blood.
    struct Source {
        int fitted;
        int detection;
        uint32_t colour;
        int result;
    };
    static const Source sources[3] = {{89, 81, kGreen, 73}, {90, 82, kRed, 74}, {91, 91, kNavy, 75}};
    float peak[3] = {0, 0, 0};
    int t0s[3] = {0, 0, 0};
    bool failed = false;
    for (int c = 0; c < 3; ++c) {
        Curve y{}, r{};
        ReadCurve(sources[c].fitted, y.data());
        if (c == 2)
            Smooth5p(kP1, y.data(), r.data(), 2);
        else
            ReadCurve(sources[c].detection, r.data());
        yAxis1.maximum = MaxOf(y.data(), kP1 - 1);
        if (canvas) {
            graph1->Curve(canvas, 2 * c, sources[c].colour, x, y.data(), kP1);
            if (c == 2) graph1->Curve(canvas, 7, kBlack, x, r.data(), kP1);
        }

        renofirstpass& fp = windows.firstPass[size_t(c)];
        // A fitStart of 0 means that no window has been set. Detection fills the window once, and
        // later runs keep it.
        if (fp.fitStart == 0) {
            int o = -1;
            float best = -1.0f;
            for (int k = 6; k <= 59; ++k) {
                const float D = r[size_t(k)] + r[size_t(k - 2)] - r[size_t(k - 4)] - r[size_t(k - 6)];
                // Unlike in the spline stage, equal rises go to the later frame, and the search
                // runs to the end of the phase.
                if (D >= 0.0f && D >= best) {
                    best = D;
                    o = k - 3;
                }
            }
            // A curve that never rises gets the onset the spline stage gives such curves.
            if (o < 2) o = 10;
            int t0 = 0;
            double xint = 0;
            if (XIntercept(o - 2, std::min(o + 2, kP1 - 1), x, y.data(), &xint)) t0 = int(std::clamp(xint - 1.0, 0.0, 58.0));
            int p = o;
            while (p < 58 && r[size_t(p + 1)] >= r[size_t(p)]) ++p;
            const float M = r[size_t(p)];
            int end = std::min(p + 1, 58);
            float largest = 0.0f;
            // The search starts one frame after the peak and is stricter than in the spline stage:
            // falls of 8, 7 and 5 pass the limit of 6 twice, so end becomes p + 3.
            while (end < 58) {
                const float fall = r[size_t(end)] - r[size_t(end + 1)];
                largest = std::max(largest, fall);
                if (!(fall > 0.0f && fall > 0.75f * largest)) break;
                ++end;
            }
            // The fit starts where the curve exceeds this fraction of its peak. For a peak of 300
            // that is 201 with fewer than 7 ROIs and 60 otherwise.
            const float f = NbrROIs() < 7 ? 0.67f : 0.2f;
            int q = p;
            while (q > 1 && r[size_t(q - 1)] > M * f) --q;
            fp.appearance = t0;
            // The gamma variate is 0 at its appearance, so the fit has to begin after it: t0 = 12
            // with q = 15 starts at 15, with q = 12 at 14. The result is never 0, so the window
            // counts as set from here on.
            fp.fitStart = t0 < q ? q : t0 + 2;
            fp.fitEnd = end;
        }
        const int t0 = std::clamp(fp.appearance, 0, 58);
        t0s[c] = t0;
        gamvpa g{};
        g.t0 = float(t0);
        const bool ok = gamvfit(std::clamp(fp.fitStart, 0, 59), std::clamp(fp.fitEnd, 0, 59), x, y.data(), &g) &&
                        g.alpha > 0.0f && g.rbeta > 0.0f && g.K > 0.0f && std::isfinite(g.K);
        Curve fitted{};
        if (ok) {
            // Points up to the appearance stay 0, as do those in the far tail, where the
            // exponential is negligible.
            for (int k = t0 + 1; k < 120; ++k) {
                const double d = k - t0;
                const double z = d * g.rbeta;
                if (z > 30.0) continue;
                const double v = g.K * std::pow(d, double(g.alpha)) * std::exp(-z);
                fitted[size_t(k)] = std::isfinite(v) ? float(std::min(v, 3.0e38)) : 0.0f;
            }
            // K d^alpha exp(-rbeta d) is largest at d = alpha / rbeta: an appearance at 10 with
            // alpha 3 and rbeta 0.5 peaks at 16 seconds.
            peak[c] = float(t0) + g.alpha / g.rbeta;
        } else {
            // No peak: the curve's appearance stands for it.
            failed = true;
            peak[c] = float(t0);
        }
        if (canvas) graph1->Curve(canvas, 2 * c + 1, kYellow, x, fitted.data(), 120);
        Pause();
        WriteCurve(sources[c].result, fitted.data());
    }
    if (failed) Status(QStringLiteral("Gamma-variate fit of a first pass curve failed"));

    for (int k = 0; k < 2; ++k) {
        renocircparam& circ = circulation[size_t(k)];
        // The model counts the kidney's delay from the blood's appearance.
        circ.delay = float(std::max(0, t0s[k] - t0s[2]));
        circ.fitStart = windows.firstPass[size_t(k)].fitStart;
        // A fitEnd that is already set is kept, whereas delay and fitStart are renewed on each
        // run.
        if (circ.fitEnd == 0) circ.fitEnd = windows.firstPass[size_t(k)].fitEnd;
    }
    // The peak times are kept in order: none lies before its curve's appearance or after frame 59,
    // and the kidney peaks do not come before the blood peak.
    plasma.bloodPeakTime = std::max(float(t0s[2]), std::min(59.0f, peak[2]));
    float kidneyPeak[2];
    for (int k = 0; k < 2; ++k)
        kidneyPeak[k] = std::max(plasma.bloodPeakTime, std::max(float(t0s[k]), std::min(59.0f, peak[k])));
    const bool right = KidneyPresent(0), left = KidneyPresent(1);
    if (right || left) {
        // Both kidneys share one peak time, the mean when both are present and otherwise that of
        // the one present. Writing it to both records lets RenoExpFit average them without asking
        // which kidney exists.
        const float t = right && left ? (kidneyPeak[0] + kidneyPeak[1]) / 2.0f : right ? kidneyPeak[0] : kidneyPeak[1];
        uptake[0].kidneyPeakTime = t;
        uptake[1].kidneyPeakTime = t;
    }
}

// ---------------------------------------------------------------- stage 4

void DTPARenographyData::RenoExpFit(QPainter* canvas) {
    const int n = Phase2Points();
    if (n == 0) return;
    const int last = std::max(0, FitPoints() - 1);
    float x[kRenoCurvePoints], w[kRenoCurvePoints];
    for (int i = 0; i < kRenoCurvePoints; ++i) {
        x[i] = float(i) / 6.0f;
        w[i] = 1.0f;
    }
    Curve y{};
    ReadCurve(3, y.data());
    yAxis2.maximum = MaxOf(y.data(), 120);
    // The plot's time axis: minutes from the start of the study.
    float xs[kRenoCurvePoints];
    for (int i = 0; i < kRenoCurvePoints; ++i) xs[i] = float(i) / 6.0f + 1.0f;
    if (canvas) graph2->Curve(canvas, 0, kBlue, xs, y.data(), n);

    // Zeroed curves and constants replace the results of an earlier run. CalESF then finds no
    // plasma and gets factors of 0.
    const auto fail = [&] {
        plasma.bolus = plasma.peakPart1 = plasma.peakPart2 = 0.0f;
        plasma.a1 = plasma.a2 = plasma.l1 = plasma.l2 = 0.0f;
        const Curve zero{};
        WriteCurve(27, zero.data());
        WriteCurve(35, zero.data());
        WriteCurve(36, zero.data());
        Status(QStringLiteral("Bi-exponential fit of heart curve failed"));
    };
    float amp[5] = {}, rate[5] = {-0.5f, -0.02f};
    if (ExpfitFailed(expfit(0, last, 2, 2, x, y.data(), w, amp, rate))) {
        fail();
        return;
    }
    // Time 0 of this fit is one minute into the study, so a blood peak at 15 seconds lies at -0.75
    // minutes. E is the extravascular share of the fitted curve extrapolated back to that peak.
    const double tb = (plasma.bloodPeakTime - 60.0) / 60.0;
    const double E = (amp[0] * std::exp(rate[0] * tb) + amp[1] * std::exp(rate[1] * tb)) * RenoExtravascularShare(studyType);
    for (int i = 0; i < n; ++i) {
        // The second fit describes what lies above the plateau E, weighted by the inverse of its
        // height. Points at or below the plateau get no weight.
        y[size_t(i)] = float(y[size_t(i)] - E);
        w[i] = y[size_t(i)] > 0.0f ? 1.0f / y[size_t(i)] : 0.0f;
    }
    // The first fit left its own rates here, so the starting values are set again.
    rate[0] = -0.5f;
    rate[1] = -0.02f;
    if (ExpfitFailed(expfit(0, last, 2, 2, x, y.data(), w, amp, rate)) || !std::isfinite(E)) {
        fail();
        return;
    }
    const double A1 = amp[0], r1 = rate[0], A2 = amp[1], r2 = rate[1];
    Curve F{}, P{}, Q{};
    // This amplitude makes the extravascular part Q = F - P equal to E (1 - exp(r1 (t - tb))): 0
    // at the blood peak and rising to E. With E = 100, r1 = -0.5 and tb = -0.75, Q is about 31 at
    // t = 0.
    const double A1p = E * std::exp(-r1 * tb) + A1;
    for (int i = 0; i < n; ++i) {
        const double t = x[i];
        F[size_t(i)] = float(E + A1 * Exp(r1 * t) + A2 * Exp(r2 * t));
        P[size_t(i)] = float(A1p * Exp(r1 * t) + A2 * Exp(r2 * t));
        Q[size_t(i)] = F[size_t(i)] - P[size_t(i)];
    }
    WriteCurve(27, F.data());
    WriteCurve(35, P.data());
    WriteCurve(36, Q.data());
    if (canvas) {
        graph2->Curve(canvas, 1, kYellow, xs, F.data(), n);
        graph2->Curve(canvas, 2, kYellow, xs, P.data(), n);
        graph2->Curve(canvas, 3, kYellow, xs, Q.data(), n);
    }
    Pause();

    // u is the part of the heart curve left by the lung correction, averaged over frames 50 to 59;
    // 160 left of 200 gives 0.8. The second-phase heart curve has no such correction, so its
    // amplitudes are multiplied by u to match the first phase.
    double u = 1.0;
    if (NbrROIs() >= 7) {
        if (LungCorr()) {
            Curve heart1{}, blood{};
            ReadCurve(67, heart1.data());
            ReadCurve(91, blood.data());
            double sum = 0.0;
            int count = 0;
            for (int k = 50; k <= 59; ++k)
                if (heart1[size_t(k)] > 0.0f) {
                    sum += blood[size_t(k)] / heart1[size_t(k)];
                    ++count;
                }
            if (count > 0) u = sum / count;
        }
        Curve lung{}, lungFit{};
        ReadCurve(7, lung.data());
        float ones[kRenoCurvePoints];
        std::fill(ones, ones + kRenoCurvePoints, 1.0f);
        float lamp[5] = {}, lrate[5] = {-0.5f, -0.02f};
        // A failed lung fit is only reported. It leaves a zero curve in slot 31, and the plasma
        // results still stand.
        if (ExpfitFailed(expfit(0, last, 2, 2, x, lung.data(), ones, lamp, lrate))) {
            Status(QStringLiteral("Bi-exponential fit of lung curve failed"));
        } else {
            for (int i = 0; i < n; ++i)
                lungFit[size_t(i)] = float(lamp[0] * Exp(lrate[0] * x[i]) + lamp[1] * Exp(lrate[1] * x[i]));
        }
        WriteCurve(31, lungFit.data());
        if (canvas) {
            graph2->Curve(canvas, 4, kNavy, xs, lung.data(), n);
            graph2->Curve(canvas, 5, kYellow, xs, lungFit.data(), n);
        }
        Pause();
    }
    // The fit's rates are negative for a decay, while the plasma record holds them with the sign
    // turned.
    plasma.l1 = float(-r1);
    plasma.l2 = float(-r2);
    plasma.a1 = float(u * A1p);
    plasma.a2 = float(u * A2);
    // Minutes from the kidney peak to the start of the second phase, 0.6 for a peak at 24 seconds.
    // The peak parts are the two exponentials followed back over that time.
    const double tk = (60.0 - (uptake[0].kidneyPeakTime + uptake[1].kidneyPeakTime) / 2.0) / 60.0;
    plasma.peakPart1 = plasma.l1 * tk > -20.0 ? float(u * A1p * std::exp(plasma.l1 * tk)) : 0.0f;
    plasma.peakPart2 = plasma.l2 * tk > -20.0 ? float(u * A2 * std::exp(plasma.l2 * tk)) : 0.0f;
    corrFactors.bloodCalibration = float(u);
    // CalBolus reads the amplitudes, rates and peak parts, so it comes after all of them are set.
    CalBolus();
}

float DTPARenographyData::GetPlasmacurveIntegral() const {
    const auto& fp = windows.firstPass;
    // The mean delay of the kidneys after the blood, in frames: appearances of 14 and 16 against 9
    // give 6, and the integral is read at frame 53. It depends on slot 99 from the lung stage and
    // on the windows from the gamma-variate stage.
    const int d = std::clamp((fp[0].appearance + fp[1].appearance) / 2 - fp[2].appearance, 0, kP1 - 1);
    Curve A{};
    ReadCurve(99, A.data());
    return 10.0f * A[size_t(kP1 - 1 - d)];
}

// Each term equals minus the area under one exponential between the kidney peak and the start of
// the second phase. What remains of the measured integral is the part the two exponentials do not
// account for. With a1 = 100, a peak part of 120 and l1 = 0.5 the term is -40. A rate of 0 leaves
// its term out.
void DTPARenographyData::CalBolus() {
    double bolus = GetPlasmacurveIntegral();
    if (plasma.l1 != 0.0f) bolus += (plasma.a1 - plasma.peakPart1) / plasma.l1;
    if (plasma.l2 != 0.0f) bolus += (plasma.a2 - plasma.peakPart2) / plasma.l2;
    plasma.bolus = std::isfinite(bolus) ? float(bolus) : 0.0f;
}

void DTPARenographyData::GetPlasmacurveIntegral(float* I) const {
    std::fill(I, I + kRenoCurvePoints, 0.0f);
    // One exponential part of the plasma curve integrated from 0 to h minutes.
    const auto part = [](double a, double l, double h) {
        // A rate of 0 is a constant, whose area is a * h; the general form would divide by 0. For
        // a = 100, l = 0.5 and h = 2 that form gives about 126.
        if (l == 0.0) return a * h;
        if (l * h >= 20.0) return a / l;
        return a * (1.0 - std::exp(-l * h)) / l;
    };
    for (int i = 0; i < Phase2Points(); ++i) {
        const double h = i / 6.0;
        const double v = part(plasma.a1, plasma.l1, h) + part(plasma.a2, plasma.l2, h);
        I[i] = std::isfinite(v) ? float(v) : 0.0f;
    }
}

// ---------------------------------------------------------------- stage 5

void DTPARenographyData::CalESF(QPainter* canvas) {
    const int n = Phase2Points();
    if (NbrROIs() < 4 || n == 0) return;
    float x[kRenoCurvePoints];
    for (int i = 0; i < kRenoCurvePoints; ++i) x[i] = float(i) / 6.0f + 1.0f;
    Curve P{}, Q{};
    ReadCurve(35, P.data());
    ReadCurve(36, Q.data());
    // A second-phase background curve and its plot colour. Its results go to slot + 16 and slot +
    // 24.
    struct Background {
        int slot;
        uint32_t colour;
    };
    std::vector<Background> curves{{4, kFuchsia}};
    if (NbrROIs() >= 8) {
        curves.push_back({8, kFuchsia});
        curves.push_back({7, kBlue});
    }
    const int fitEnd = std::min(FitPoints(), kP1);  // j < lastFrame - 60 and j <= 59
    const auto& pixels = roiData.roiPixels;
    for (const Background& c : curves) {
        Curve y{};
        ReadCurve(c.slot, y.data());
        yAxis2.maximum = MaxOf(y.data(), n);
        if (canvas) graph2->Curve(canvas, 0, c.colour, x, y.data(), n);

        double spp = 0, sqq = 0, spq = 0, spy = 0, sqy = 0;
        for (int j = 0; j < fitEnd; ++j) {
            const double p = P[size_t(j)], q = Q[size_t(j)], v = y[size_t(j)];
            spp += p * p;
            sqq += q * q;
            spq += p * q;
            spy += p * v;
            sqy += q * v;
        }
        const double det = spp * sqq - spq * spq;
        double alpha = 0.0, beta = 0.0;
        // Solves y = alpha P + beta Q by least squares. The determinant is compared with spp * sqq
        // so that the test does not depend on the count level; nearly proportional curves P and Q
        // would otherwise give arbitrary factors.
        if (std::abs(det) > 1e-9 * spp * sqq && det != 0.0) {
            alpha = (sqq * spy - spq * sqy) / det;
            beta = (spp * sqy - spq * spy) / det;
        } else if (spp > 0.0) {
            // No extravascular curve to tell apart from the plasma (an MR study's heart curve
            // is plasma alone): the plasma part alone.
            alpha = spy / spp;
        }
        Curve B{}, Z{};
        for (int k = 0; k < n; ++k) {
            // B is the background without its plasma part, and Z is the extravascular part as
            // fitted. They differ by the residual of the fit.
            B[size_t(k)] = float(y[size_t(k)] - alpha * P[size_t(k)]);
            Z[size_t(k)] = float(beta * Q[size_t(k)]);
        }
        WriteCurve(c.slot + 16, B.data());
        WriteCurve(c.slot + 24, Z.data());
        if (canvas) {
            graph2->Curve(canvas, 1, c.colour, x, B.data(), n);
            graph2->Curve(canvas, 2, kYellow, x, Z.data(), n);
        }
        Pause();
        // Scales beta from the background ROI to the area of the other ROI: 600 over 200 pixels
        // with beta 0.5 gives 1.5. A missing ROI size or a non-finite value gives 0.
        const auto factor = [&](int kidneyRoi, int backgroundRoi) {
            const float v = PixelRatio(pixels[size_t(kidneyRoi)], pixels[size_t(backgroundRoi)]) * float(beta);
            return std::isfinite(v) ? v : 0.0f;
        };
        if (c.slot == 4) {
            corrFactors.extravascular[0] = factor(0, 3);
            // With one background for both kidneys, its results are also copied to slots 24 and
            // 32, where the second kidney's own background would have put them.
            if (NbrROIs() < 8) {
                corrFactors.extravascular[1] = factor(1, 3);
                WriteCurve(24, B.data());
                WriteCurve(32, Z.data());
            }
        } else if (c.slot == 8) {
            corrFactors.extravascular[1] = factor(1, 7);
        } else {
            corrFactors.heartExtravascular = factor(2, 6);
        }
    }
}

}  // namespace scint
