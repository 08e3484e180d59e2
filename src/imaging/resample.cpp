#include "imaging/resample.h"

#include "display/image.h"
#include "display/sourcefaults.h"
#include "platform/parallel.h"
#include "platform/system.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/datasetfile.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace scint {

namespace {

// Where one output index samples one source axis of n positions, `stride` values apart: the
// lower neighbour's offset, the step to the upper one (0 at the last position, whose weight is
// 0 there) and the upper one's weight. Outside 0 .. n - 1 the sample is empty.
struct AxisSample {
    int64_t offset = 0;
    int64_t next = 0;
    int index = 0;
    float frac = 0;
    bool inside = false;
};

AxisSample Sample(double c, int n, int64_t stride) {
    AxisSample a;
    if (!(c >= 0.0) || c > double(n - 1)) return a;
    const double f = std::floor(c);
    const int i = int(f);
    a.index = i;
    a.offset = int64_t(i) * stride;
    a.next = i < n - 1 ? stride : 0;
    a.frac = float(c - f);
    a.inside = true;
    return a;
}

// The three source axes an output slice samples: `fixed` by its slice index, `rows` by its
// rows, `cols` by its columns.
struct PlaneSampling {
    std::vector<AxisSample> rows, cols;
    // The column axis: its source positions and stride, and the range of positions the
    // columns inside the source reach (first .. last + 1).
    int coln = 0;
    int64_t colstride = 0;
    int collo = 0, colhi = -1, colsinside = 0;
    // Slice coordinate i of the plane's fixed axis.
    double (*fixed)(const ResampleGeometry&, int) = nullptr;
    int fixedn = 0;
    int64_t fixedstride = 0;
};

double Centre(int n) { return n * 0.5 - 0.5; }

PlaneSampling Planes(const ResampleGeometry& g) {
    PlaneSampling ps;
    const double r = g.Ratio(), t = g.Step(), cN = Centre(g.N);
    const int64_t sx = 1, sy = g.W, sz = int64_t(g.W) * g.H;
    const double sigma = g.bottomup ? -1.0 : 1.0;
    ps.rows.resize(size_t(g.N));
    ps.cols.resize(size_t(g.N));
    for (int k = 0; k < g.N; ++k) {
        switch (g.plane) {
        case kResampleSagittal:
            ps.rows[size_t(k)] = Sample(Centre(g.S) + sigma * (k - cN) * t, g.S, sz);
            ps.cols[size_t(k)] = Sample(Centre(g.H) - (k - cN) * r, g.H, sy);
            break;
        case kResampleCoronal:
            ps.rows[size_t(k)] = Sample(Centre(g.S) + sigma * (k - cN) * t, g.S, sz);
            ps.cols[size_t(k)] = Sample(Centre(g.W) + (k - cN) * r, g.W, sx);
            break;
        default:
            ps.rows[size_t(k)] = Sample(Centre(g.H) + (k - cN) * r, g.H, sy);
            ps.cols[size_t(k)] = Sample(Centre(g.W) + (k - cN) * r, g.W, sx);
            break;
        }
    }
    ps.coln = g.plane == kResampleSagittal ? g.H : g.W;
    ps.colstride = g.plane == kResampleSagittal ? sy : sx;
    ps.collo = ps.coln;
    for (const AxisSample& c : ps.cols) {
        if (!c.inside) continue;
        ++ps.colsinside;
        ps.collo = std::min(ps.collo, c.index);
        ps.colhi = std::max(ps.colhi, c.index + (c.next ? 1 : 0));
    }
    switch (g.plane) {
    case kResampleSagittal:
        ps.fixed = [](const ResampleGeometry& q, int m) { return Centre(q.W) + (m - Centre(q.N)) * q.Ratio(); };
        ps.fixedn = g.W;
        ps.fixedstride = sx;
        break;
    case kResampleCoronal:
        ps.fixed = [](const ResampleGeometry& q, int m) { return Centre(q.H) + (m - Centre(q.N)) * q.Ratio(); };
        ps.fixedn = g.H;
        ps.fixedstride = sy;
        break;
    default:
        ps.fixed = [](const ResampleGeometry& q, int i) { return q.bottomup ? (q.S - 1) - i * q.Step() : i * q.Step(); };
        ps.fixedn = g.S;
        ps.fixedstride = sz;
        break;
    }
    return ps;
}

inline int16_t Stored(float v) {
    v = std::trunc(v);
    return int16_t(v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v));
}

// One output slice of N x N from one gate's stack. Each output row lies between four source
// lines along the column axis (lower and upper position of the fixed axis and of the row
// axis), mixed with four weights; each column then interpolates between two positions along
// the line. When the columns are denser than the source positions they reach, the mixed line
// is made once and shared by the columns; otherwise each column mixes its eight neighbours.
void ResampleSlice(const int16_t* gate, const PlaneSampling& ps, const AxisSample& a, int N, float factor, int16_t* out,
                   std::vector<float>* line) {
    const size_t n = size_t(N);
    if (!a.inside) {
        std::fill(out, out + n * n, int16_t(0));
        return;
    }
    const int span = ps.colhi - ps.collo + 1;
    const bool shared = span > 0 && 2 * span < 3 * ps.colsinside;
    if (shared) line->assign(size_t(ps.coln) + 1, 0.0f);
    const int64_t cs = ps.colstride;
    const float fa = a.frac, ga = 1.0f - fa;
    for (size_t d = 0; d < n; ++d) {
        int16_t* row = out + d * n;
        const AxisSample& b = ps.rows[d];
        if (!b.inside) {
            std::fill(row, row + n, int16_t(0));
            continue;
        }
        const int16_t* p0 = gate + a.offset + b.offset;  // lower fixed, lower row axis
        const int16_t* p1 = p0 + b.next;                   // lower fixed, upper row axis
        const int16_t* p2 = p0 + a.next;                   // upper fixed, lower row axis
        const int16_t* p3 = p2 + b.next;
        const float fb = b.frac, gb = 1.0f - fb;
        const float w0 = ga * gb * factor, w1 = ga * fb * factor, w2 = fa * gb * factor, w3 = fa * fb * factor;
        if (shared) {
            float* l = line->data();
            for (int j = ps.collo; j <= ps.colhi; ++j) {
                const int64_t o = j * cs;
                l[j] = w0 * p0[o] + w1 * p1[o] + w2 * p2[o] + w3 * p3[o];
            }
            for (size_t k = 0; k < n; ++k) {
                const AxisSample& c = ps.cols[k];
                // At the last position the weight of the next is 0 (and the entry past it 0).
                row[k] = c.inside ? Stored((1.0f - c.frac) * l[c.index] + c.frac * l[c.index + 1]) : int16_t(0);
            }
            continue;
        }
        // The next row's lines are fetched while this row is computed.
        if (cs == 1 && d + 1 < n && ps.rows[d + 1].inside && span > 0) {
            const int16_t* q0 = gate + a.offset + ps.rows[d + 1].offset + ps.collo;
            for (const int16_t* q : {q0, q0 + ps.rows[d + 1].next, q0 + a.next, q0 + a.next + ps.rows[d + 1].next})
                for (int j = 0; j < span; j += 32) __builtin_prefetch(q + j);
        }
        for (size_t k = 0; k < n; ++k) {
            const AxisSample& c = ps.cols[k];
            if (!c.inside) {
                row[k] = 0;
                continue;
            }
            const int64_t q = c.offset, e = c.offset + c.next;
            const float fc = c.frac, gc = 1.0f - fc;
            const float v = w0 * (gc * p0[q] + fc * p0[e]) + w1 * (gc * p1[q] + fc * p1[e]) + w2 * (gc * p2[q] + fc * p2[e]) +
                            w3 * (gc * p3[q] + fc * p3[e]);
            row[k] = Stored(v);
        }
    }
}

}  // namespace

double ResampleGeometry::CountFactor() const {
    const double old = p * p * s;
    return pt && old > 0 ? newp * newp * news / old : 1.0;
}

int ResampleGeometry::Slices() const {
    if (plane != kResampleTransversal) return N;
    const double t = Step();
    if (!(t > 0) || S < 1) return 0;
    return int(std::min(std::floor((S - 1) / t) + 1, 32767.0));
}

void ResampleStack(const int16_t* stack, const ResampleGeometry& g, int64_t first, int64_t count, int16_t* out) {
    const int per = g.Slices();
    if (per <= 0 || count <= 0 || g.N <= 0) return;
    const PlaneSampling ps = Planes(g);
    const float factor = float(g.CountFactor());
    const size_t gatesize = size_t(g.W) * size_t(g.H) * size_t(g.S);
    const size_t slicesize = size_t(g.N) * size_t(g.N);
    // About two nanoseconds an output pixel.
    ParallelFor(count, count * int64_t(slicesize) * 2, [&](int64_t from, int64_t to) {
        std::vector<float> line;
        for (int64_t n = from; n < to; ++n) {
            const int64_t slice = first + n;
            const int gate = int(slice / per), i = int(slice % per);
            const AxisSample a = Sample(ps.fixed(g, i), ps.fixedn, ps.fixedstride);
            ResampleSlice(stack + size_t(gate) * gatesize, ps, a, g.N, factor, out + size_t(n) * slicesize, &line);
        }
    });
}

// ======================================================================== codec

QStringList ResampleArgs::Lines() const {
    return {newname,
            QStringLiteral("%1 %2").arg(int(newp * 100)).arg(int(news * 100)),
            QString::number(sizecode),
            QString::number(direction),
            QString::number(plane)};
}

bool ResampleArgs::Replay() {
    ReplayedLines in;
    QString widths;
    if (!in.Text(&newname) || !in.Line(&widths)) return false;
    float p = 0, s = 0;
    if (ScanText(widths, "%f %f", &p, &s) != 2) return in.Refuse(QStringLiteral("widths"), widths);
    newp = p / 100.0;
    news = s / 100.0;
    if (!in.Int(&sizecode, 0, 3, QStringLiteral("size code")) ||
        !in.Int(&direction, -32768, 32767, QStringLiteral("direction")) ||
        !in.Int(&plane, 0, 2, QStringLiteral("slice plane")))
        return false;
    if (direction != 1) direction = 0;
    return true;
}

// ======================================================================== engine

bool ResampleImage(QWidget* owner, Image& image, const QString& source, const ResampleArgs& args) {
    // The stack is interpolated across rows and columns and scaled by its pixel and slice sizes.
    for (const QString& fault : {SourceMatrixFault(image), SourcePixelSizeFault(image, true)}) {
        if (!fault.isEmpty()) {
            RefuseWithMessage(fault);
            return false;
        }
    }
    if (!(args.news > 0)) {
        RefuseWithMessage(QStringLiteral("The slice width must be above 0"));
        return false;
    }
    if (!(args.newp > 0)) {
        RefuseWithMessage(QStringLiteral("The pixel width must be above 0"));
        return false;
    }
    ResampleGeometry g;
    g.W = image.imwidth;
    g.H = image.imheight;
    const NMdataset_entry source_header = SourceHeader(image);
    const bool gated = source_header.type == DatasetTypeCode::GatedTomographic;
    g.gates = gated ? std::max(image.nintervals, 1) : 1;
    g.S = gated ? image.slicesperinterval : image.nframes;
    if (g.S < 1 || int64_t(g.gates) * g.S > image.nframes) {
        RefuseWithMessage(QStringLiteral("Dataset %1 does not hold its slices").arg(source));
        return false;
    }
    if (!SourceHoldsFrames(image, int64_t(g.gates) * g.S, source)) return false;
    g.p = image.pixelwidth;
    g.s = image.slicethickness;
    g.newp = args.newp;
    g.news = args.news;
    g.N = 128 * (std::clamp(args.sizecode, 0, 3) + 1);
    g.plane = args.plane;
    g.bottomup = args.direction == 1;
    g.pt = source_header.modality.trimmed() == QLatin1String("PT");
    const int per = g.Slices();
    const int64_t total = int64_t(per) * g.gates;
    if (per < 1 || total > 32767) {
        RefuseWithMessage(QStringLiteral("%1 slices of %2 mm cannot be made from %3").arg(per).arg(args.news).arg(source));
        return false;
    }

    NMdataset_entry header = source_header;
    header.imagewidth = int16_t(g.N);
    header.imageheight = int16_t(g.N);
    header.pixelwidth = float(g.newp);
    header.pixelheight = float(g.newp);
    header.pixeldepth = float(g.news);
    header.nframes = int16_t(total);
    header.nframephase[0] = int16_t(total);
    header.nframephase[1] = int16_t(gated ? g.gates : 0);
    header.nframephase[2] = int16_t(gated ? per : 0);
    if (g.plane == kResampleTransversal && g.bottomup) header.position[2] += float((g.S - 1) * g.s);
    ResultWriter writer(owner, args.newname, source_header.type, {source});
    if (!writer.IsOpen()) return false;
    writer.SetHeader(header);

    WaitCursor wait;
    // The whole stack in memory: sagittal and coronal slices need every source slice.
    const size_t slice = size_t(g.W) * size_t(g.H);
    std::vector<int16_t> stack(slice * size_t(g.gates) * size_t(g.S));
    for (int f = 0; f < g.gates * g.S; ++f) {
        image.Read(f + 1);
        std::copy_n(SourceFrame(image), slice, stack.begin() + ptrdiff_t(size_t(f) * slice));
    }
    // Output in parts of about 32 MiB, each computed in parallel and then written.
    const size_t outslice = size_t(g.N) * size_t(g.N);
    const int64_t part = std::max<int64_t>(1, int64_t((32u << 20) / (outslice * 2)));
    std::vector<int16_t> out(size_t(std::min(part, total)) * outslice);
    ProcessingHost* host = ThisProces();
    for (int64_t first = 0; first < total; first += part) {
        const int64_t count = std::min(part, total - first);
        // Sagittal and coronal slices each need the whole stack: the status bar counts them,
        // naming the last slice of the part (within its gate) as the part begins.
        if (host && g.plane != kResampleTransversal)
            host->SetStatusText(QString::asprintf("Image nbr. %d of %d", int((first + count - 1) % per) + 1, per));
        ResampleStack(stack.data(), g, first, count, out.data());
        for (int64_t k = 0; k < count; ++k)
            if (!writer.WriteFrame(out.data() + size_t(k) * outslice)) return false;
    }
    return writer.Finish(ResultWriter::Extremes::AllFrames);
}

}  // namespace scint
