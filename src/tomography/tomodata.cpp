/*
 * Prepares and finishes a reconstruction run. The check functions test projections and settings,
 * and must pass before PrepareSlices or PrepareVolume, which size their buffers from the same
 * values without testing them. Angle tables, subsets, axial smoothing and circle limits supply the
 * numbers for the work in between, and StoreVolume then turns the volume of doubles into 16-bit
 * slices with one common factor. The remaining functions read the acquisition, counts, detector
 * distances and collimator widths from the dataset header, its file and the settings. Functions
 * that can fail return false and fill the message if one was passed.
 */
#include "tomography/tomodata.h"

#include "platform/binio.h"
#include "platform/ini.h"
#include "platform/numbers.h"
#include "platform/parallel.h"

#include <QRegularExpression>
#include <QStringList>
#include <sys/stat.h>

namespace scint {

namespace {

// CollimatorNames lists this section and ReadCollimator looks names up in it, so a listed name can
// be handed straight to the latter.
const QString kCollimators = QStringLiteral("Collimators");

}  // namespace

// Tests run in order and the first failure is the one reported. The order matters: the counts are
// known to be positive before they are multiplied, and a negative p.frames fails the comparison
// with that product before it is cast to size_t.
bool CheckProjections(const ProjectionSet& p, QString* message) {
    QString m;
    // One angle holds no depth: every method gives a flat smear or nothing at all.
    if (p.nbrAngles < 2 || p.nbrAngles > kMaxAngles)
        m = QStringLiteral("The number of angles (%1) must lie between 2 and %2.").arg(p.nbrAngles).arg(kMaxAngles);
    else if (p.nbrIntervals < 1 || p.nbrIntervals > kMaxIntervals)
        m = QStringLiteral("The number of intervals (%1) must lie between 1 and %2.")
                .arg(p.nbrIntervals)
                .arg(kMaxIntervals);
    else if (p.width != 64 && p.width != 128 && p.width != 256)
        m = QStringLiteral("Projections of %1 pixels width cannot be reconstructed (64, 128 or 256 only).")
                .arg(p.width);
    else if (p.height != p.width)
        m = QStringLiteral("Projections of %1 x %2 pixels cannot be reconstructed (square projections only).")
                .arg(p.width)
                .arg(p.height);
    else if (static_cast<long long>(p.nbrAngles) * p.nbrIntervals > p.frames ||
             p.pixels.size() < static_cast<size_t>(p.frames) * p.FrameSize())
        m = QStringLiteral("The dataset holds %1 projections, fewer than %2 angles x %3 intervals.")
                .arg(p.frames)
                .arg(p.nbrAngles)
                .arg(p.nbrIntervals);
    // An empty text doubles as the sign of success; the caller's message is then left untouched.
    if (m.isEmpty()) return true;
    if (message) *message = m;
    return false;
}

// Projections are checked first because the slice range is measured against their height. Slice
// numbers start at 0 and both ends are included. The zoom test is written as a negation so that
// NaN is refused too.
bool CheckRun(const ProjectionSet& p, const ReconSettings& s, QString* message) {
    if (!CheckProjections(p, message)) return false;
    QString m;
    if (s.firstSlice < 0 || s.lastSlice >= p.height || s.firstSlice > s.lastSlice)
        m = QStringLiteral("The slices %1 - %2 do not lie within the %3 projection rows.")
                .arg(s.firstSlice)
                .arg(s.lastSlice)
                .arg(p.height);
    else if (!(s.zoom >= 1.0))
        m = QStringLiteral("The reconstruction zoom must be 1 or more.");
    if (m.isEmpty()) return true;
    if (message) *message = m;
    return false;
}

// The upper limit keeps SubsetAngles from returning empty subsets: with as many subsets as angles,
// each holds exactly one.
bool CheckSubsets(int subsets, int nbrAngles, QString* message) {
    if (subsets >= 1 && subsets <= nbrAngles) return true;
    if (message)
        *message = QStringLiteral("The number of subsets (%1) must lie between 1 and %2, the number of angles.")
                       .arg(subsets)
                       .arg(nbrAngles);
    return false;
}

void PrepareSlices(const ProjectionSet& p, const ReconSettings& s, SliceStack* out) {
    out->width = p.width;
    out->height = p.height;
    // Both ends count: slices 10 to 29 make 20. CheckRun must have accepted the range, or the
    // count could be zero or negative.
    out->nbrSlices = s.lastSlice - s.firstSlice + 1;
    out->nbrIntervals = p.nbrIntervals;
    out->pixels.assign(static_cast<size_t>(out->nbrIntervals) * out->nbrSlices * out->FrameSize(), 0);
}

AngleTable MakeAngleTable(const Acquisition& a, int nbrAngles) {
    AngleTable t;
    const double pi = 4.0 * std::atan(1.0);
    // The sign carries the direction: 1 turns toward growing angles, any other value toward
    // falling ones.
    const double extent = a.rotationDirection == 1 ? a.rotationExtent : -a.rotationExtent;
    t.cos.resize(static_cast<size_t>(std::max(nbrAngles, 0)));
    t.sin.resize(t.cos.size());
    for (int i = 0; i < nbrAngles; ++i) {
        // The extent is divided by the number of angles, not by one less, so the end position is
        // not repeated: 64 angles over 360 degrees step by 5.625 and end at 354.375 past the
        // start.
        const double angle = a.startAngle * pi / 180.0 + i * extent * pi / (180.0 * nbrAngles);
        t.cos[i] = std::cos(angle);
        t.sin[i] = std::sin(angle);
    }
    return t;
}

// Takes each subsets-th angle from s on: 8 angles in 4 subsets give 1 and 5 for s = 1. With s from
// 0 to subsets - 1, each angle falls in exactly one subset; a larger s repeats part of another.
std::vector<int> SubsetAngles(int nbrAngles, int subsets, int s) {
    std::vector<int> angles;
    // A step of 0 would keep the loop below from ending.
    if (subsets < 1 || s < 0) return angles;
    for (int a = s; a < nbrAngles; a += subsets) angles.push_back(a);
    return angles;
}

// Smooths across rows with weights 1, 2, 1 over 4. The weights add up to 1, so a uniform area
// keeps its value: 10, 20, 50 give 25. The frame is only read, and out must hold width values.
void AxialSmoothRow(const int16_t* frame, int width, int height, int r, double* out) {
    const int16_t* row = frame + static_cast<size_t>(r) * width;
    // A single row has no neighbour, so it is copied as it is.
    if (height < 2) {
        for (int i = 0; i < width; ++i) out[i] = row[i];
        return;
    }
    if (r == 0 || r == height - 1) {
        // An edge row has one neighbour, below the first row or above the last, and the weights
        // become 2 and 1 over 3: 30 beside 60 gives 40.
        const int16_t* next = r == 0 ? row + width : row - width;
        for (int i = 0; i < width; ++i) out[i] = (2.0 * row[i] + next[i]) / 3.0;
        return;
    }
    const int16_t* above = row - width;
    const int16_t* below = row + width;
    for (int i = 0; i < width; ++i) out[i] = (above[i] + 2.0 * row[i] + below[i]) * 0.25;
}

// Lays frames out as PrepareSlices does, but in double, so that StoreVolume can use one offset for
// both source and target.
void PrepareVolume(const ProjectionSet& p, const ReconSettings& s, ReconVolume* out) {
    out->width = p.width;
    out->height = p.height;
    out->nbrSlices = s.lastSlice - s.firstSlice + 1;
    out->nbrIntervals = p.nbrIntervals;
    out->values.assign(static_cast<size_t>(out->nbrIntervals) * out->nbrSlices * out->FrameSize(), 0.0);
}

QString CancelledMessage() { return QStringLiteral("The reconstruction was cancelled."); }

void StoreSlice(const double* values, int width, int height, bool nonNegative, const ReconSettings& s, int16_t* out,
                double factor) {
    const size_t n = static_cast<size_t>(width) * height;
    // Skips a multiplication that would change nothing; both branches give the same pixels for a
    // factor of 1.
    if (factor == 1.0) {
        for (size_t i = 0; i < n; ++i) out[i] = TruncateToPixel(values[i], nonNegative);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = TruncateToPixel(values[i] * factor, nonNegative);
    }
    // The filter works on the stored 16-bit pixels, after scaling and truncation, not on the
    // doubles.
    if (s.postFilter) Filter2(out, width, height, s.post);
}

// Finds the one factor that brings the volume into the 16-bit range, or 1 if it fits already. Both
// extremes start at 0, so an empty volume also gives 1.
double VolumeFitFactor(const std::vector<double>& values, bool nonNegative) {
    double hi = 0.0, lo = 0.0;
    for (double v : values) {
        // An infinite value would lead to a factor of 0 and wipe out the rest of the volume, so no
        // scaling is applied.
        if (!std::isfinite(v)) return 1.0;
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    // Truncation toward zero keeps 32767.9 at 32767 and -32768.9 at -32768.
    // The greatest magnitude lands on the end of the range itself, not one below it by rounding.
    auto reaching = [](double limit, double magnitude) {
        // The quotient may be rounded down, and the product would then truncate to one below the
        // limit. The loop raises f by the smallest possible steps until the limit is reached; 2.0
        // only gives the direction, as f starts below 1.
        double f = limit / magnitude;
        while (f * magnitude < limit) f = std::nextafter(f, 2.0);
        return f;
    };
    double factor = 1.0;
    // A maximum of 65534 gives 0.5.
    if (hi >= 32768.0) factor = reaching(32767.0, hi);
    // The smaller factor wins, so that both ends fit. With nonNegative set, the low end has no
    // say.
    if (!nonNegative && lo <= -32769.0) factor = std::min(factor, reaching(32768.0, -lo));
    return factor;
}

// One factor serves all slices and intervals, so their values stay comparable with each other. It
// is returned because the stored pixels are the original values times this factor.
double StoreVolume(const ReconVolume& v, bool nonNegative, const ReconSettings& s, SliceStack* out) {
    out->width = v.width;
    out->height = v.height;
    out->nbrSlices = v.nbrSlices;
    out->nbrIntervals = v.nbrIntervals;
    out->pixels.assign(v.values.size(), 0);
    const double factor = VolumeFitFactor(v.values, nonNegative);
    const int frames = v.nbrSlices * v.nbrIntervals;
    const size_t frame = v.FrameSize();
    // Each frame is written by one task only. The second argument is larger with the post filter
    // on, since Filter2 then runs on each frame as well.
    ParallelFor(frames, s.postFilter ? frames * 2000000LL : frames * static_cast<int64_t>(frame), [&](int64_t a, int64_t b) {
        for (int64_t f = a; f < b; ++f)
            StoreSlice(v.values.data() + f * frame, v.width, v.height, nonNegative, s, out->pixels.data() + f * frame,
                       factor);
    });
    return factor;
}

// Gives the first and last column inside the circle for each row. A circle has no gaps along a
// row, so the two ends describe it fully.
CircleRows MakeCircleRows(int width, double radiusSquared, bool inclusive) {
    CircleRows c;
    // A first of 0 with a last of -1 marks a row without pixels: a loop from first to last then
    // does nothing.
    c.first.assign(static_cast<size_t>(width), 0);
    c.last.assign(static_cast<size_t>(width), -1);
    const double centre = width * 0.5 - 0.5;
    for (int y = 0; y < width; ++y) {
        const double Y = y - centre;
        for (int x = 0; x < width; ++x) {
            const double X = x - centre;
            const double r2 = X * X + Y * Y;
            // The flag decides about pixels exactly on the edge. With width 4 and radiusSquared
            // 2.5, row 0 spans columns 1 to 2 when inclusive and is empty otherwise.
            if (inclusive ? r2 > radiusSquared : r2 >= radiusSquared) continue;
            // True only for the first pixel found in the row, while last is still -1.
            if (c.last[y] < c.first[y]) c.first[y] = x;
            c.last[y] = x;
        }
    }
    return c;
}

Acquisition AcquisitionFromHeader(const NMdataset_entry& h, double pixelScale) {
    Acquisition a;
    // Read as unsigned, a negative field becomes a large number and ends at the limit of 360: -1
    // turns into 65535.
    const int extent = static_cast<uint16_t>(h.extofrot);
    a.rotationExtent = extent > 360 ? 360 : extent;
    a.startAngle = h.startangle - 180.0;
    // An angle out of range is replaced by 0, not wrapped round: a header value of 600 gives 420
    // and then 0.
    if (a.startAngle > 360 || a.startAngle < -360) a.startAngle = 0;
    a.rotationDirection = h.dirofrot == 1 ? 1 : 0;
    a.pixelSize = h.pixelwidth * pixelScale;
    return a;
}

// Without an interval count in the header, all frames are taken as angles of a single interval.
// The numbers are passed on untested; CheckProjections sets their limits.
void CountsFromHeader(const NMdataset_entry& h, int frames, int* nbrAngles, int* nbrIntervals) {
    if (h.nframephase[1] >= 1) {
        *nbrIntervals = h.nframephase[1];
        *nbrAngles = h.nframephase[2];
    } else {
        *nbrIntervals = 1;
        *nbrAngles = frames;
    }
}

bool ReadDetectorDistances(int fd, const NMdataset_entry& h, int nbrAngles, std::vector<double>* out,
                           QString* message) {
    // The header's angle count is limited before it sizes the buffers, so fewer distances than
    // angles may come back.
    const int n = std::clamp(nbrAngles, 0, kMaxAngles);
    out->assign(static_cast<size_t>(n), kDefaultDetectorDistance);
    // Without a second header the default distances stand, and that counts as success.
    if (h.hdr2offset <= 0) return true;
    struct stat st {};
    const int64_t need = static_cast<int64_t>(h.hdr2offset) + 2LL * n;
    // The size is tested before reading, so a file cut short is reported rather than taken as
    // distances. The list then still holds the defaults. At offset 1000, 64 angles need 1128
    // bytes.
    if (fstat(fd, &st) != 0 || st.st_size < need) {
        if (message) *message = QStringLiteral("The detector distances of the projections are cut short.");
        return false;
    }
    QByteArray raw(2 * n, '\0');
    ReadAtZeroFilled(fd, raw.data(), raw.size(), h.hdr2offset);
    ByteReader r(raw);
    for (int i = 0; i < n; ++i) (*out)[i] = r.i16();
    return true;
}

QStringList CollimatorNames(const IniFile& ini) { return ini.ReadSection(kCollimators); }

bool ReadCollimator(const IniFile& ini, const QString& name, Collimator* c, QString* message) {
    *c = Collimator{};
    // The name is kept even when the lookup fails; valid is set only after both widths have been
    // read.
    c->name = name;
    QString m;
    // A number at the start of a part, as the C library would read it.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)"));
    if (name.trimmed().isEmpty()) {
        m = QStringLiteral("No collimator has been chosen.");
    } else if (!ini.ValueExists(kCollimators, name)) {
        m = QStringLiteral("Collimator %1 is not in the settings.").arg(name);
    } else {
        const QString value = ini.ReadString(kCollimators, name, QString()).left(255);
        const QStringList parts = value.split(QLatin1Char(','));
        // Only the start of each part must be a number, so "7.5 mm" passes and "mm 7.5" does not.
        // Parts after the second are ignored. The comma separates, so decimals need a point:
        // "6,1,9,8" would be read as 6 and 1.
        if (parts.size() < 2 || !number.match(parts[0]).hasMatch() || !number.match(parts[1]).hasMatch()) {
            m = QStringLiteral("The setting of collimator %1 does not hold two widths separated by \",\".").arg(name);
        } else {
            c->fwhmAt0 = CToFloat(parts[0]);
            c->fwhmAt10 = CToFloat(parts[1]);
            c->valid = true;
        }
    }
    if (m.isEmpty()) return true;
    if (message) *message = m;
    return false;
}

// Fits a straight line to sigma over distance, through the widths at 0 and 10. With widths 4 and
// 10 and s = 2.355, k is 0.255 and sigma0 is 4.247 - 2.548 = 1.699, which equals 4 / s.
CollimatorModel MakeCollimatorModel(double fwhmAt0, double fwhmAt10) {
    const double s = std::sqrt(8.0 * std::log(2.0));  // FWHM = s x sigma
    CollimatorModel m;
    m.k = (fwhmAt10 - fwhmAt0) / (10.0 * s);
    m.sigma0 = fwhmAt10 / s - 10.0 * m.k;
    return m;
}

}  // namespace scint
