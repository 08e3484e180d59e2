/*
 * Turns the parameters of a reconstruction step into protocol lines and back, and makes the
 * headers and names of the stacks a reconstruction writes. Writing and reading walk the same
 * sequence, in which a filter type or method decides whether a further line follows, so a change
 * to one side needs the same change on the other. The functions keep no state of their own: they
 * work on the structures passed to them. NotProjectionsReason is the counterpart of
 * ReconStackHeader, recognising the marks it leaves.
 */
#include "tomography/reconparams.h"

#include "protocol/protocolstate.h"

#include <algorithm>

namespace scint {

namespace {

QString Printf(const char* format, auto... values) { return QString::asprintf(format, values...); }

}  // namespace

// A line that does not apply is left out, not written blank; the collimator line is the exception.
// With filter type 2, for example, the post-filter type follows the filter type directly.
QStringList ReconProtocolLines(const ReconStepParams& p) {
    QStringList lines;
    lines << Printf("%.2f %.2f %d", p.zoom, p.scaleFactor, p.sliceThickness) << Printf("%d", p.filterType);
    if (p.filterType == 0) lines << Printf("%.2f", double(p.reconCutOff));
    else if (p.filterType == 1) lines << Printf("%.2f %d", double(p.reconCutOff), p.reconFilterOrder);
    lines << Printf("%d", p.postFilterType);
    if (p.postFilterType == 1) lines << Printf("%.3f %d", double(p.postCutOff), p.postFilterOrder);
    else if (p.postFilterType == 2) lines << Printf("%.3f", double(p.postFilterGain));
    lines << Printf("%f %d %f", p.startAngle, p.rotationDirection, p.rotationExtent) << Printf("%d", p.method);
    if (p.method == kMethod2DOSEM || p.method == kMethod3DOSEM) lines << Printf("%d %d", p.iterations, p.subsets);
    if (p.method == kMethod3DOSEM) lines << p.collimator;
    lines << Printf("%d %d %d %d", p.box[0], p.box[1], p.box[2], p.box[3])
          << Printf("%d %d %d %d", p.box2[0], p.box2[1], p.box2[2], p.box2[3]);
    return lines;
}

// Each type is read before the lines that depend on it, so the fields must be filled in this
// order. On false, p keeps what was read up to that point and its earlier values for the rest.
bool ReadReconProtocolLines(int subcode, ReconStepParams* p) {
    // Just sub-code 5 has the short first line; lower codes read all three numbers but also end
    // after the post filter.
    if (subcode == 5) {
        if (ScanProtocolLine("%lg", &p->zoom) < 0) return false;
    } else if (ScanProtocolLine("%lg %lg %d", &p->zoom, &p->scaleFactor, &p->sliceThickness) < 0) {
        return false;
    }
    if (ScanProtocolLine("%d", &p->filterType) < 0) return false;
    if (p->filterType == 0 && ScanProtocolLine("%f", &p->reconCutOff) < 0) return false;
    if (p->filterType == 1 && ScanProtocolLine("%f %d", &p->reconCutOff, &p->reconFilterOrder) < 0) return false;
    if (ScanProtocolLine("%d", &p->postFilterType) < 0) return false;
    if (p->postFilterType == 1 && ScanProtocolLine("%f %d", &p->postCutOff, &p->postFilterOrder) < 0) return false;
    if (p->postFilterType == 2 && ScanProtocolLine("%f", &p->postFilterGain) < 0) return false;
    if (subcode <= 5) return true;
    if (ScanProtocolLine("%lg %d %lg", &p->startAngle, &p->rotationDirection, &p->rotationExtent) < 0) return false;
    if (ScanProtocolLine("%d", &p->method) < 0) return false;
    if ((p->method == kMethod2DOSEM || p->method == kMethod3DOSEM) &&
        ScanProtocolLine("%d %d", &p->iterations, &p->subsets) < 0)
        return false;
    if (p->method == kMethod3DOSEM) {
        // The whole line is the name; an empty line means that none was chosen.
        QString name;
        if (!ReadProtocolText(&name)) return false;
        p->collimator = name;
    }
    // The second box is read after the first has succeeded, so a protocol that ends between them
    // leaves box2 unchanged.
    return ScanProtocolLine("%d %d %d %d", &p->box[0], &p->box[1], &p->box[2], &p->box[3]) >= 0 &&
           ScanProtocolLine("%d %d %d %d", &p->box2[0], &p->box2[1], &p->box2[2], &p->box2[3]) >= 0;
}

std::array<QString, 3> ReconStackNames(bool heart) {
    if (heart)
        return {QStringLiteral("Short axis"), QStringLiteral("Vertical long axis"), QStringLiteral("Horizontal long axis")};
    return {QStringLiteral("Transversal"), QStringLiteral("Sagital"), QStringLiteral("Coronal")};
}

// Starts from a copy of the projections' header, so a field not set below, such as the modality,
// carries over into the stack.
NMdataset_entry ReconStackHeader(const NMdataset_entry& projections, const QString& name, const StackGeometry& g) {
    NMdataset_entry h = projections;
    h.name = name.left(NMdataset_entry::kName - 1);
    h.type = g.gated ? DatasetTypeCode::GatedTomographic : DatasetTypeCode::Tomographic;
    h.imagewidth = static_cast<int16_t>(g.width);
    h.imageheight = static_cast<int16_t>(g.height);
    h.imagedepth = 2;
    const int frames = g.framesPerInterval * g.nbrIntervals;
    // The header counts in 16 bits: 128 frames in 8 intervals give 1024, while a product above
    // 32767 is held at that limit.
    h.nframes = static_cast<int16_t>(std::clamp(frames, 0, 32767));
    if (g.gated) {
        h.nframephase = {h.nframes, static_cast<int16_t>(g.nbrIntervals), static_cast<int16_t>(g.framesPerInterval)};
    } else {
        h.nphase = 1;
        h.nframephase = {h.nframes, 0, static_cast<int16_t>(g.framesPerInterval)};
        h.imphasedur = {1.0f, 0.0f, 0.0f};
    }
    h.pixelwidth = h.pixelheight = static_cast<float>(g.pixelSize);
    h.pixeldepth = static_cast<float>(g.sliceSpacing);
    h.heartaxes = g.heart ? 1 : 0;
    h.minpixelcount = static_cast<int16_t>(std::clamp(g.minValue, -32768, 32767));
    h.maxpixelcount = static_cast<int16_t>(std::clamp(g.maxValue, -32768, 32767));
    // With rows of 4 mm and a first row of 10.5 the position drops by 42 mm.
    if (h.pixeldepth != 0) h.position[2] = static_cast<float>(h.position[2] - g.rowSize * g.firstRow);
    h.hdr2offset = 0;  // the stack carries no detector distances
    h.shorttext = kSliceStackMark;
    return h;
}

// The first reason found is the one told, CT before the heart's axes before the mark.
// LoadProjections uses the returned text directly as its error, so an empty one lets the dataset
// pass.
QString NotProjectionsReason(const NMdataset_entry& stored) {
    QString what;
    if (stored.modality.trimmed().compare(QLatin1String("CT"), Qt::CaseInsensitive) == 0)
        what = QStringLiteral("is a CT series");
    else if (stored.heartaxes != 0)
        what = QStringLiteral("holds slices along the heart's axes");
    else if (stored.shorttext.trimmed() == kSliceStackMark)
        what = QStringLiteral("holds reconstructed slices");
    if (what.isEmpty()) return {};
    return QStringLiteral("The dataset %1 %2, not projections: it cannot be reconstructed.").arg(stored.name.trimmed(), what);
}

}  // namespace scint
