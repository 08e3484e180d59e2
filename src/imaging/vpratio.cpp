/*
 * Divides a ventilation tomogram by a perfusion tomogram and writes the scaled ratio, with a lung
 * mask beside it when a CT is given. All sources are opened and checked against the ventilation's
 * matrix and slice count before an output is opened. A first pass over the middle slices finds the
 * threshold and, for one normalisation mode, the common factor; the main pass then handles one
 * slice at a time: outline, factor, ratio, write. The slice routine alters its ventilation buffer,
 * so each pass works on fresh copies.
 */
#include "imaging/vpratio.h"

#include "admin/createdatasetdlg.h"
#include "display/image.h"
#include "display/shape.h"
#include "platform/system.h"
#include "protocol/protocolstate.h"
#include "quantitation/roiregion.h"
#include "store/datasetfile.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace scint {

namespace {

// The largest pixel of a presented slice, at least 1 (as an image's frame maximum is).
int SliceMax(const int16_t* s, size_t n) {
    // Starting at 1 lets the result serve as a divisor even for a slice of zeros or negative
    // values.
    int m = 1;
    for (size_t i = 0; i < n; ++i) m = std::max<int>(m, s[i]);
    return m;
}

}  // namespace

std::vector<QPoint> FindLungOutline(const int16_t* ct, int w, int h, int xfrom, int xto, int yfrom, int yto) {
    std::vector<uint8_t> lungs(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), 0);
    // Both ends of the box are inclusive and are cut to the image, so a box reaching beyond it is
    // harmless.
    for (int y = std::max(yfrom, 0); y <= std::min(yto, h - 1); ++y)
        for (int x = std::max(xfrom, 0); x <= std::min(xto, w - 1); ++x)
            lungs[size_t(y) * size_t(w) + size_t(x)] = ct[size_t(y) * size_t(w) + size_t(x)] > 750 ? 1 : 0;
    const std::vector<QPoint> traced = TraceCandidateRegion(&lungs, w, h, h / 2, 5 * h);
    if (traced.empty()) return {};
    // The trace's points joined by straight lines, the last back to the first.
    int capacity = 1;
    // Room for each joining line: a line from (0, 0) to (3, 1) covers 3 + 1 = 4 points along its
    // longer axis. The modulo brings in the closing line, and a trace of a single point joins to
    // itself with room for 1.
    for (size_t i = 0; i < traced.size(); ++i) {
        const QPoint d = traced[(i + 1) % traced.size()] - traced[i];
        capacity += std::max(std::abs(d.x()), std::abs(d.y())) + 1;
    }
    Shape outline(capacity);
    for (size_t i = 0; i < traced.size(); ++i) {
        const QPoint a = traced[i], b = traced[(i + 1) % traced.size()];
        outline.LineFill(a.x(), a.y(), b.x(), b.y());
    }
    std::vector<QPoint> points;
    for (int i = 0; i < outline.GetNbrElements(); ++i) {
        int x = 0, y = 0;
        outline.GetElement(i, x, y);
        points.emplace_back(x, y);
    }
    return points;
}

// With no CT the value c is 0 and passes both CT tests, so only ventilation and perfusion decide.
// The ventilation is masked first, which makes both the ratio and the mask 0 outside the outline;
// an empty outline removes nothing.
void VPRatioSlice(int16_t* V, const int16_t* P, const int16_t* C, int w, int h, int T, float F,
                  const std::vector<QPoint>& outline, int16_t* ratio, int16_t* mask) {
    if (C && !outline.empty()) RoiMask(outline, w, h, w, h).Apply(V, false);
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i) {
        const int v = V[i], p = P[i], c = C ? C[i] : 0;
        // The mask is more generous than the ratio: it takes CT values up to 749 and half the
        // threshold, in integer division, so T = 401 compares with 200.
        if (mask) mask[i] = (c <= 749 && v > T / 2) ? 1000 : 0;
        int r = 0;
        // Requiring p >= 1 keeps zero and negative perfusion out of the division below.
        if (v > T && c <= 499 && p >= 1) {
            const float q = float(v) * F / float(p);
            // v = 600, F = 100 and p = 400 give 150. The limits are applied before the conversion
            // to int, and NaN is caught first because converting it is undefined.
            r = std::isnan(q) ? 0 : int(std::clamp(std::trunc(q), 0.0f, 300.0f));
        }
        ratio[i] = int16_t(r);
    }
    // The first pixel is overwritten, so every slice has the maximum 300 whatever its ratios are.
    if (n > 0) ratio[0] = 300;
}

QStringList VPRatioArgs::Lines() const {
    return {ventilation,
            perfusion,
            ct.isEmpty() ? QStringLiteral("-") : ct,
            newname,
            QString::number(cutoff),
            QString::number(maximum),
            QString::number(normalisation)};
}

// The reading order must match Lines. The first line that fails ends the reading and leaves the
// later fields as they were.
bool VPRatioArgs::Replay(int subcode) {
    ReplayedLines in;
    if (!in.Text(&ventilation) || !in.Text(&perfusion)) return false;
    if (subcode > 0) {
        if (!in.Text(&ct)) return false;
        if (ct == QLatin1String("-")) ct.clear();
    }
    return in.Text(&newname) && in.Int(&cutoff, -32768, 32767, QStringLiteral("cut off level")) &&
           in.Int(&maximum, -32768, 32767, QStringLiteral("maximum")) &&
           in.Int(&normalisation, 0, 1, QStringLiteral("normalisation mode"));
}

bool CreateVPRatioImages(QWidget* owner, const VPRatioArgs& args) {
    const bool withct = !args.ct.isEmpty();
    const QStringList inputs = {args.ventilation, args.perfusion, args.ct};
    if (args.ventilation.isEmpty() || args.perfusion.isEmpty()) {
        RefuseWithMessage(QStringLiteral("Choose a ventilation and a perfusion dataset"));
        return false;
    }
    QStringList paths;
    for (const QString& name : inputs) {
        // Only the CT name can be empty here, so paths[2] exists exactly when there is a CT.
        if (name.isEmpty()) continue;
        paths << SourcePath(name);
        if (paths.back().isEmpty()) return false;
    }
    // Each source is opened only if the one before it was, so a failure stops the chain.
    std::unique_ptr<Image> V = OpenSourceImage(paths[0], 2);
    std::unique_ptr<Image> P = V ? OpenSourceImage(paths[1], 2) : nullptr;
    std::unique_ptr<Image> C = P && withct ? OpenSourceImage(paths[2], 2) : nullptr;
    if (!V || !P || (withct && !C)) return false;
    const int w = V->imwidth, h = V->imheight, N = V->nframes;
    for (Image* other : {P.get(), C.get()}) {
        // Extra perfusion or CT slices are accepted and ignored, since the loops run over the
        // ventilation's N.
        if (other && (other->imwidth != w || other->imheight != h || other->nframes < N)) {
            RefuseWithMessage(QStringLiteral("%1 does not fit the ventilation %2: ventilation, perfusion and CT need one "
                                             "matrix and at least %3 slices. Resample them first (Resample image).")
                                  .arg(other == P.get() ? args.perfusion : args.ct, args.ventilation)
                                  .arg(N));
            return false;
        }
    }
    if (withct && IsOwnInput(QLatin1String(kLungMaskName), inputs)) return false;
    if (withct && args.newname.trimmed() == QLatin1String(kLungMaskName)) {
        RefuseWithMessage(QStringLiteral("The V/P dataset cannot be named %1: the lung mask takes that name").arg(kLungMaskName));
        return false;
    }

    // The geometry is taken from the image as presented by the read mode, because the frames
    // written below have that matrix.
    NMdataset_entry header = SourceHeader(*V);
    header.imagewidth = int16_t(w);
    header.imageheight = int16_t(h);
    header.pixelwidth = V->pixelwidth;
    header.pixelheight = V->pixelheight;
    header.nframes = int16_t(N);
    ResultWriter result(owner, args.newname, header.type, inputs);
    if (!result.IsOpen()) return false;
    result.SetHeader(header);
    std::unique_ptr<ResultWriter> mask;
    if (withct) {
        NMdataset_entry m = SourceHeader(*C);
        m.imagewidth = header.imagewidth;
        m.imageheight = header.imageheight;
        m.pixelwidth = header.pixelwidth;
        m.pixelheight = header.pixelheight;
        m.nframes = int16_t(N);
        // The mask carries the CT's header but the ventilation's geometry and type. The ratio's
        // name is added to the inputs so that the mask is checked against it too.
        mask = std::make_unique<ResultWriter>(owner, QLatin1String(kLungMaskName), header.type, inputs + QStringList{args.newname});
        if (!mask->IsOpen()) return false;
        mask->SetHeader(m);
    }
    WaitCursor wait;
    const size_t n = size_t(w) * size_t(h);
    // Slices count from 1. The copy is needed because VPRatioSlice writes into the ventilation it
    // is given.
    auto slice = [n](Image& image, int j, std::vector<int16_t>* out) {
        image.Read(j);
        out->assign(SourceFrame(image), SourceFrame(image) + n);
    };
    std::vector<int16_t> v, p, c, ratio(n), lungs(n);

    // Maxima (and for normalisation 1 the sums) over the middle slices.
    int maxV = 0, maxP = 0;
    // For N = 64 this covers slices 17 .. 48. For N = 1 it covers none, so the maxima stay 0 and
    // the threshold becomes 0.
    for (int i = N / 4 + 1; i <= 3 * N / 4; ++i) {
        slice(*V, i, &v);
        slice(*P, i, &p);
        maxV = std::max(maxV, SliceMax(v.data(), n));
        maxP = std::max(maxP, SliceMax(p.data(), n));
    }
    // A maximum of 2000 with a cutoff of 20 percent gives T = 400.
    const int T = int(std::trunc(float(maxV) * float(args.cutoff) / 100.0f));
    float F = 100.0f;
    if (args.normalisation == 1) {
        // The sums take only pixels above half the maximum in both stacks. They are 64 bit because
        // 32 slices of 128 x 128 large values would overflow 32 bits.
        int64_t sumV = 0, sumP = 0;
        const int halfV = int(std::trunc(0.5 * maxV)), halfP = int(std::trunc(0.5 * maxP));
        for (int i = N / 4 + 1; i <= 3 * N / 4; ++i) {
            slice(*V, i, &v);
            slice(*P, i, &p);
            for (size_t k = 0; k < n; ++k)
                if (v[k] > halfV && p[k] > halfP) {
                    sumV += v[k];
                    sumP += p[k];
                }
        }
        // Sums of 200000 for V and 100000 for P give F = 50, so a pixel with v = 400 and p = 200
        // reads 100. With no bright pixels F stays 100.
        if (sumV != 0) F = 100.0f * float(sumP) / float(sumV);
    }

    std::vector<QPoint> outline;  // kept from the last slice where the lungs were found
    for (int j = 1; j <= N; ++j) {
        slice(*V, j, &v);
        slice(*P, j, &p);
        if (withct) {
            slice(*C, j, &c);
            std::vector<QPoint> found = FindLungOutline(c.data(), w, h, 3, w - 3, 3, h - 3);
            // A slice without a trace reuses the previous outline; slices before the first one
            // found are not masked.
            if (!found.empty()) outline = std::move(found);
        }
        // Must come before VPRatioSlice, which clears ventilation outside the outline and could
        // lower this maximum. The maxima are those of the whole slice.
        if (args.normalisation == 0) F = 100.0f * float(SliceMax(p.data(), n)) / float(SliceMax(v.data(), n));
        VPRatioSlice(v.data(), p.data(), withct ? c.data() : nullptr, w, h, T, F, outline, ratio.data(),
                     withct ? lungs.data() : nullptr);
        if (!result.WriteFrame(ratio.data())) return false;
        if (mask && !mask->WriteFrame(lungs.data())) return false;
    }
    // The mask is finished first, so true is returned only when both datasets are complete.
    if (mask && !mask->Finish(ResultWriter::Extremes::AllFrames)) return false;
    return result.Finish(ResultWriter::Extremes::AllFrames);
}

}  // namespace scint
