#include "quantitation/lvoutline.h"

#include "quantitation/bspline.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace scint {

int FrameView::Signed(int x, int y) const {
    const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
    if (bytesperpixel == 2)
        return reinterpret_cast<const int16_t*>(data)[i];
    return reinterpret_cast<const uint8_t*>(data)[i];
}

uint32_t FrameView::Unsigned(int x, int y) const {
    const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
    if (bytesperpixel == 2)
        return reinterpret_cast<const uint16_t*>(data)[i];
    return reinterpret_cast<const uint8_t*>(data)[i];
}

float AnalyseCurve(float* v, int m, float minCutOff, float maxCutOffPercent) {
    v[0] = v[1] = v[2];
    const float b = v[2];
    if (m < 7)
        return float(m > 3 ? 3 : m - 1);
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
            const int x = int(samples * c + cx + 0.5);
            const int y = int(cy - samples * s + 0.5);
            if (!frame.Inside(x, y))
                break;
            profile[std::size_t(samples)] = float(frame.Signed(x, y));
            ++samples;
        }
        float r = AnalyseCurve(profile.data(), samples - 1, minCutOff, maxCutOffPercent);
        if (i > 0) {
            r = std::min(r, 1.1f * previous);
            r = std::max(r, 0.9f * previous);
        }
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
    const int n = from.GetNbrElements();
    std::vector<QPoint> p;
    p.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        int x = 0, y = 0;
        from.GetElement(i, x, y);
        p.emplace_back(x, y);
    }
    to->Reset();
    for (int i = 1; i < n; ++i)
        to->LineFill(p[std::size_t(i - 1)].x(), p[std::size_t(i - 1)].y(), p[std::size_t(i)].x(), p[std::size_t(i)].y());
    if (n > 0)
        to->LineFill(p.back().x(), p.back().y(), p.front().x(), p.front().y());
}

long GetROIPixels(const Shape& outline, const FrameView& frame, int64_t* counts) {
    const int n = outline.GetNbrElements();
    if (n == 0) {
        *counts = 0;
        return 0;
    }
    int xmin = INT32_MAX, ymin = INT32_MAX, xmax = INT32_MIN, ymax = INT32_MIN;
    for (int i = 0; i < n; ++i) {
        int x = 0, y = 0;
        outline.GetElement(i, x, y);
        xmin = std::min(xmin, x);
        ymin = std::min(ymin, y);
        xmax = std::max(xmax, x);
        ymax = std::max(ymax, y);
    }
    if (xmin < 0 || ymin < 0 || xmax >= frame.width || ymax >= frame.height)
        return -1;
    // The outside of the outline is what a fill from the border of its box reaches without
    // crossing an outline point; the region is everything else in the box.
    const int bw = xmax - xmin + 1, bh = ymax - ymin + 1;
    std::vector<uint8_t> map(std::size_t(bw) * std::size_t(bh), 0);
    auto at = [&](int x, int y) -> uint8_t& { return map[std::size_t(y - ymin) * std::size_t(bw) + std::size_t(x - xmin)]; };
    for (int i = 0; i < n; ++i) {
        int x = 0, y = 0;
        outline.GetElement(i, x, y);
        at(x, y) = 1;
    }
    std::vector<QPoint> stack;
    auto push = [&](int x, int y) {
        if (x < xmin || y < ymin || x > xmax || y > ymax || at(x, y) != 0)
            return;
        at(x, y) = 2;
        stack.emplace_back(x, y);
    };
    for (int x = xmin; x <= xmax; ++x) {
        push(x, ymin);
        push(x, ymax);
    }
    for (int y = ymin; y <= ymax; ++y) {
        push(xmin, y);
        push(xmax, y);
    }
    while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        push(p.x(), p.y() - 1);
        push(p.x(), p.y() + 1);
        push(p.x() - 1, p.y());
        push(p.x() + 1, p.y());
    }
    long pixels = 0;
    int64_t sum = 0;
    for (int y = ymin; y <= ymax; ++y)
        for (int x = xmin; x <= xmax; ++x)
            if (at(x, y) != 2) {
                ++pixels;
                sum += frame.Unsigned(x, y);
            }
    *counts = sum;
    return pixels;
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
        const float v = float(cL) - float(nL) * float(cB) / float(nB);
        c.curve[std::size_t(f - 1)] = v;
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
