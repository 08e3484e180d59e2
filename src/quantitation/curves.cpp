/*
 * Loads curves from dataset files or report records, derives their time axes, and computes new
 * curves from them. From files, the constructor reads the headers and Read then fetches the
 * values; from a record, ReadCurves does both in one pass. Either way TakeHeader checks the header
 * and fills the phase fields, and TimeAxis depends on those. Results are computed by Combine or
 * Smooth in memory and reach a file through WriteResult and WriteCurveDataset. The values must
 * have been read before a result is computed, because the computations work on what is in memory.
 */
#include "quantitation/curves.h"

#include "numerics/curvefit.h"
#include "platform/binio.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace scint {

namespace {

// Exponents from this limit on give 0 in Combine instead of a huge value; exp(40) is about 2.4e17,
// still well within float range.
constexpr double kExpLimit = 40.0;

// The curve header keeps the source image's acquisition time where image headers keep the
// end of their value range; 0 marks a curve in counts per frame.
float TotalTimeField(const NMdataset_entry& h) { return h.rangeend; }

// Reads n float32 values from fd's current position; false when fewer are there.
bool ReadValues(int fd, int n, std::vector<float>* out) {
    const QByteArray b = ReadBytes(fd, qsizetype(n) * 4);
    if (b.size() != qsizetype(n) * 4)
        return false;
    ByteReader r(b);
    out->resize(std::size_t(n));
    for (float& v : *out)
        v = r.f32();
    return r.ok();
}

QByteArray ValueBytes(const std::vector<float>& v) {
    ByteWriter w;
    for (float f : v)
        w.f32(f);
    return w.data();
}

// A value that cannot be stored as a curve value (NaN, infinite) becomes 0.
float Finite(double v) { return std::isfinite(float(v)) ? float(v) : 0.0f; }

}  // namespace

bool Curves::TakeHeader(CurveData* c, const NMdataset_entry& h, QString* error) {
    // The phase arrays have three elements and are indexed up to nphase, so a larger count must be
    // refused before the loop below runs. A count of 0 is accepted and leaves a total time of 0.
    if (h.nphase > kMaxPhases || h.nphase < 0) {
        *error = QStringLiteral("Curve %1 has %2 phases; at most 3 can be read").arg(h.name).arg(h.nphase);
        return false;
    }
    c->header = h;
    c->name = h.name.left(16);
    c->nframes = std::max<int>(0, h.nframes);
    c->nphase = h.nphase;
    c->nframephase = {};
    c->phasedur = {};
    c->totaltime = 0.0f;
    for (int p = 0; p < c->nphase; ++p) {
        // A damaged header's negative frame count is a phase without frames: the viewers step
        // through the values by these counts and would otherwise start before the first.
        c->nframephase[std::size_t(p)] = std::max<int>(0, h.nframephase[std::size_t(p)]);
        c->phasedur[std::size_t(p)] = h.imphasedur[std::size_t(p)];
        // Two phases of 60 frames at 1 s and 30 frames at 10 s add up to 60 + 300 = 360 s.
        c->totaltime += float(c->nframephase[std::size_t(p)]) * h.imphasedur[std::size_t(p)];
    }
    c->maxvalue = h.maxvalue;
    c->framenumbers = TotalTimeField(h) == 0.0f;
    return true;
}

Curves::Curves(const QStringList& files) {
    if (files.size() > kMaxCurves) {
        error_ = QStringLiteral("Too many curves: at most %1 can be shown together").arg(kMaxCurves);
        return;
    }
    // The curves are gathered in a local list and moved into the model only after the last header
    // was accepted, so a failure at the third file does not leave the first two behind.
    std::vector<CurveData> read;
    for (qsizetype i = 0; i < files.size(); ++i) {
        CurveData c;
        c.filename = files[i];
        DatasetFile f = DatasetFile::Open(c.filename);
        if (!f.isOpen()) {
            error_ = QStringLiteral("Unable to open file %1").arg(c.filename);
            return;
        }
        DatasetBlocks b;
        if (!ReadBlocks(f.fd(), &b)) {
            error_ = QStringLiteral("Dataset file %1 has no complete header").arg(c.filename);
            return;
        }
        if (i == 0) {
            patient_ = b.patient;
            study_ = b.study;
        }
        if (!TakeHeader(&c, b.header, &error_))
            return;
        read.push_back(std::move(c));
    }
    curves_ = std::move(read);
}

// Each frame starts where the one before it ends, so the step to frame k is the duration of frame
// k - 1. With phases of 2 frames at 10 s and 1 frame at 30 s, and 5 frames in all, the times are
// 0, 10, 20, 50 and 80: the last step repeats the 30 s because the table is used up. Frame-number
// curves get 1, 2, 3 and so on instead.
std::vector<float> Curves::TimeAxis(const CurveData& c) {
    std::vector<float> t(std::size_t(c.nframes), 0.0f);
    if (c.framenumbers) {
        for (int k = 0; k < c.nframes; ++k)
            t[std::size_t(k)] = float(k + 1);
        return t;
    }
    // Frames belong to the phases in order; frames past the phase table go on with the last
    // phase's duration so that the axis still rises.
    int phase = 0;
    int left = c.nphase > 0 ? std::max(0, c.nframephase[0]) : 0;
    float dur = c.nphase > 0 ? c.phasedur[0] : 0.0f;
    for (int k = 1; k < c.nframes; ++k) {
        // A loop rather than a single step, so that phases without frames are passed over and
        // their durations never enter the axis.
        while (left == 0 && phase + 1 < c.nphase) {
            ++phase;
            left = std::max(0, c.nframephase[std::size_t(phase)]);
            dur = c.phasedur[std::size_t(phase)];
        }
        t[std::size_t(k)] = t[std::size_t(k - 1)] + dur;  // frame k - 1 belongs to `phase`
        if (left > 0)
            --left;
    }
    return t;
}

bool Curves::Read(int i, QString* error) {
    if (i < 0 || i >= n()) {
        *error = QStringLiteral("There is no curve %1").arg(i + 1);
        return false;
    }
    CurveData& c = curves_[std::size_t(i)];
    DatasetFile f = DatasetFile::Open(c.filename);
    if (!f.isOpen()) {
        *error = QStringLiteral("Unable to open file %1").arg(c.filename);
        return false;
    }
    // The values go to a local vector first; if the file turns out too short, the curve keeps the
    // values and times it had.
    std::vector<float> v;
    if (!f.seek(DATAOFFSET) || !ReadValues(f.fd(), c.nframes, &v)) {
        *error = QStringLiteral("Curve file %1 is shorter than its header says").arg(c.filename);
        return false;
    }
    c.values = std::move(v);
    c.times = TimeAxis(c);
    return true;
}

bool Curves::ReadAll(QString* error) {
    for (int i = 0; i < n(); ++i)
        if (!Read(i, error))
            return false;
    return true;
}

bool Curves::ReadCurves(int fd, int count, int fileVer, QString* error) {
    // The record carries no length: read what is left of the file and step fd past exactly
    // what the curves took.
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = start < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
    // Finding the end moves the file position, so it has to be set back to the start of the record
    // before the bytes are read.
    if (start < 0 || end < start || ::lseek(fd, start, SEEK_SET) != start) {
        curves_.clear();
        *error = QStringLiteral("The curve panel's record cannot be read");
        return false;
    }
    const QByteArray rest = ReadBytes(fd, qsizetype(end - start));
    ByteReader r(rest);
    const bool ok = ReadCurves(r, count, fileVer, error);
    ::lseek(fd, start + off_t(r.pos()), SEEK_SET);
    return ok;
}

bool Curves::ReadCurves(ByteReader& r, int count, int fileVer, QString* error) {
    // The old curves go before anything is checked, so every failure below leaves the model empty
    // rather than holding the previous set.
    curves_.clear();
    if (count < 0 || count > kMaxCurves) {
        *error = QStringLiteral("A curve panel holds %1 curves; at most %2 can be read").arg(count).arg(kMaxCurves);
        return false;
    }
    std::vector<CurveData> read;
    for (int i = 0; i < count; ++i) {
        CurveData c;
        NMdataset_entry h;
        if (!ParseHeader(r, fileVer, &h)) {
            *error = QStringLiteral("The curve panel's record is cut short");
            return false;
        }
        if (!TakeHeader(&c, h, error))
            return false;
        // The check stands before the resize so that a damaged frame count ends in a message and
        // not in a huge allocation. The product is formed in qsizetype because four times a large
        // int would overflow.
        if (!r.need(qsizetype(c.nframes) * 4)) {
            *error = QStringLiteral("The curve panel's record is cut short");
            return false;
        }
        c.values.resize(std::size_t(c.nframes));
        for (float& v : c.values)
            v = r.f32();
        c.times = TimeAxis(c);
        read.push_back(std::move(c));
    }
    curves_ = std::move(read);
    return true;
}

bool Curves::SaveCurves(int fd) const {
    ByteWriter w;
    SaveCurves(w);
    return WriteBytes(fd, w.data());
}

void Curves::SaveCurves(ByteWriter& w) const {
    for (const CurveData& c : curves_) {
        // The number of values written has to match the frame count that ReadCurves will take from
        // the header; one value more or less would shift every curve behind this one.
        std::vector<float> v = c.values;
        v.resize(std::size_t(c.nframes), 0.0f);  // a curve whose values were never read saves zeros
        SerializeHeader(w, c.header);
        for (float f : v)
            w.f32(f);
    }
}

// The result has one value per element of c1. When c2 is given it must be at least as long, since
// it is indexed without a check here; CheckOperands makes sure of that for CreateNew.
std::vector<float> Curves::Combine(const std::vector<float>& c1, const std::vector<float>* c2,
                                   float A, float B, float C, int operation) {
    std::vector<float> out(c1.size(), 0.0f);
    for (std::size_t k = 0; k < c1.size(); ++k) {
        const float v1 = c1[k];
        const float v2 = c2 ? (*c2)[k] : 0.0f;
        float r = 0.0f;
        switch (operation) {
        case Linear:
            // Without a second curve B has no effect: A = 2, C = 1 turns a value of 5 into 11.
            r = c2 ? A * v1 + B * v2 + C : A * v1 + C;
            break;
        case Product:
            r = A * v1 * v2 + C;
            // Negative results are cut to 0, and the negated comparison catches NaN as well. With
            // A = 1 and C = -10, the values 2 and 3 give -4, stored as 0.
            if (!(r > 0.0f))
                r = 0.0f;
            break;
        case Quotient:
            // A zero divisor gives plain 0, without C. Otherwise A = 100, C = 1 and the values 5
            // and 20 give 26.
            r = v2 == 0.0f ? 0.0f : A * v1 / v2 + C;
            break;
        case Logarithm: {
            // B and C belong to the argument of the logarithm here, unlike the other operations,
            // where C is added at the end. An argument of 0 or less has no logarithm and gives 0.
            const double arg = double(B) * double(v1) + double(C);
            r = arg > 0.0 ? float(double(A) * std::log(arg)) : 0.0f;
            break;
        }
        case Exponential: {
            const double e = double(B) * double(v1);
            r = e < kExpLimit ? float(double(A) * std::exp(e) + double(C)) : 0.0f;
            break;
        }
        case GeometricMean:
            // Negative counts are raised to 0 before the root, so the result is then C alone.
            // Values 4 and 9 with A = 1 and C = 0 give 6.
            r = A * std::sqrt(std::max(v1, 0.0f) * std::max(v2, 0.0f)) + C;
            break;
        default:
            break;
        }
        out[k] = Finite(r);
    }
    return out;
}

std::vector<float> Curves::Smooth(const std::vector<float>& v, const CurveData& phases, int type,
                                  const float* w) {
    std::vector<float> out = v;  // frames no phase covers stay as they are
    const int n = int(v.size());
    const int half = type == ThreePoint ? 1 : type == FivePoint ? 2 : 0;
    int s = 0;
    for (int p = 0; p < phases.nphase && s < n; ++p) {
        // The phase table may promise more frames than there are values; cutting to n - s keeps
        // the kernel inside both vectors. A three-point kernel needs 2 frames in a phase, a
        // five-point one 4.
        const int f = std::min(std::max(0, phases.nframephase[std::size_t(p)]), n - s);
        // No kernel reaches across a phase boundary; a phase too short for it stays as it is.
        if (half > 0 && f >= 2 * half)
            SmoothKernel(f, v.data() + s, out.data() + s, half, w);
        s += f;
    }
    return out;
}

bool WriteCurveDataset(int fd, const NMdataset_entry& header, const std::vector<float>& values, QString* error) {
    NMpatient_entry patient;
    // The patient block is read first because it yields the version by which WriteHeader lays out
    // the header. The chain below stops at the first step that fails, so no values are written
    // behind a header that could not be.
    const int fileVer = ::lseek(fd, 0, SEEK_SET) == 0 ? ReadPatientInfo(fd, &patient) : -1;
    if (fileVer < 0 || ::lseek(fd, HDROFFSET, SEEK_SET) != HDROFFSET || !WriteHeader(fd, &header, fileVer) ||
        ::lseek(fd, DATAOFFSET, SEEK_SET) != DATAOFFSET || !WriteBytes(fd, ValueBytes(values))) {
        *error = QStringLiteral("The curve %1 could not be written").arg(header.name);
        return false;
    }
    return true;
}

bool Curves::WriteResult(int fd, const QString& name, const std::vector<float>& out, bool newMax,
                         QString* error) const {
    // There is a first curve here, because both callers have checked a curve index against n()
    // before.
    NMdataset_entry h = curves_[0].header;
    h.name = name.left(16);
    if (newMax) {
        // Starting from 0 means that a curve without positive values gets a maximum of 0.
        float mx = 0.0f;
        for (float v : out)
            mx = std::max(mx, v);
        h.maxvalue = mx;
    }
    return WriteCurveDataset(fd, h, out, error);
}

bool Curves::CheckOperands(int curve1, int curve2, int operation, QString* error) const {
    if (operation < Linear || operation > GeometricMean) {
        *error = QStringLiteral("Unknown curve operation %1").arg(operation);
        return false;
    }
    if (curve1 < 0 || curve1 >= n() || curve2 >= n()) {
        *error = QStringLiteral("There is no such curve");
        return false;
    }
    // The other operations accept a negative curve2 as "no second curve".
    const bool needsSecond = operation == Product || operation == Quotient || operation == GeometricMean;
    if (needsSecond && curve2 < 0) {
        *error = QStringLiteral("This operation needs a second curve");
        return false;
    }
    // Combine walks the first curve's length, so a longer second curve is fine and its extra
    // frames are ignored, while a shorter one would be read past its end.
    if (curve2 >= 0 && curves_[std::size_t(curve2)].values.size() < curves_[std::size_t(curve1)].values.size()) {
        *error = QStringLiteral("The second curve has fewer frames than the first");
        return false;
    }
    return true;
}

bool Curves::CreateNew(int fd, const QString& name, int curve1, int curve2, float A, float B, float C,
                       int operation, QString* error) const {
    if (!CheckOperands(curve1, curve2, operation, error))
        return false;
    const std::vector<float>& c1 = curves_[std::size_t(curve1)].values;
    const std::vector<float>* c2 = curve2 >= 0 ? &curves_[std::size_t(curve2)].values : nullptr;
    return WriteResult(fd, name, Combine(c1, c2, A, B, C, operation), true, error);
}

bool Curves::CreateFilteredCurve(int fd, const QString& name, int curve, int type, const float* coeff,
                                 QString* error) const {
    // Smooth would return an unchanged copy for an unknown kernel, so the type is refused before
    // anything is written.
    if (type != ThreePoint && type != FivePoint) {
        *error = QStringLiteral("Unknown smoothing kernel %1").arg(type);
        return false;
    }
    if (curve < 0 || curve >= n()) {
        *error = QStringLiteral("There is no such curve");
        return false;
    }
    const CurveData& c = curves_[std::size_t(curve)];
    return WriteResult(fd, name, Smooth(c.values, c, type, coeff), false, error);
}

}  // namespace scint
