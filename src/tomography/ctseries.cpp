#include "tomography/ctseries.h"

#include "platform/binio.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QFileInfo>

#include <cmath>
#include <unistd.h>

namespace scint {

namespace {

constexpr int kMaxCtSlices = 2048;  // entries of the slice-position table the import writes

// The file holds the N slices of its header and nothing in front of them: no slice-position
// table. The slices end at the second header when the header names one (a camera's series has
// its table slot in front and ends a slot later), else at the end of the file.
bool HoldsExactlyTheSlices(const NMdataset_entry& h, int64_t slice, int64_t size) {
    const int64_t slicesEnd = DATAOFFSET + int64_t(h.nframes) * slice;
    if (h.hdr2offset <= 0) return size == slicesEnd;
    return h.hdr2offset == slicesEnd && size >= slicesEnd;
}

CtSeriesConversion Refusal(const QString& message) {
    CtSeriesConversion r;
    r.status = CtSeriesConversion::Refused;
    r.message = message;
    return r;
}

}  // namespace

CtSliceOrder OrderCtSlices(const std::vector<float>& positions, float spacing) {
    const int n = int(positions.size());
    CtSliceOrder order;
    order.place.assign(size_t(n), -1);
    order.source.assign(size_t(n), -1);
    bool any = false;
    double top = 0.0;
    for (float p : positions) {
        if (!std::isfinite(p)) continue;
        top = any ? std::max(top, double(p)) : double(p);
        any = true;
    }
    const double step = std::fabs(double(spacing));
    for (int i = 0; i < n; ++i) {
        const float p = positions[size_t(i)];
        if (!std::isfinite(p)) {
            ++order.dropped;
            continue;
        }
        // Compared before truncation: a place far outside the series is no int.
        const double k = std::trunc((top - double(p)) / step + 0.5);
        if (!(k >= 0.0 && k < double(n))) {
            ++order.dropped;
            continue;
        }
        const int place = int(k);
        // A later slice of the same place takes it, as it would overwrite it.
        if (const int earlier = order.source[size_t(place)]; earlier >= 0) {
            order.place[size_t(earlier)] = -1;
            ++order.dropped;
        }
        order.source[size_t(place)] = i;
        order.place[size_t(i)] = place;
    }
    return order;
}

CtSeriesConversion ConvertBrightViewCtSeries(const QString& path) {
    // Opened for writing too: a series the user may not change is not converted.
    DatasetFile file = DatasetFile::Open(path, DatasetFile::ReadWrite);
    if (!file.isOpen()) {
        CtSeriesConversion r;
        r.status = CtSeriesConversion::CannotOpen;
        r.message = QStringLiteral("Unable to open file");
        return r;
    }
    DatasetBlocks blocks;
    if (!ReadBlocks(file.fd(), &blocks))
        return Refusal(QStringLiteral("Dataset file %1 has no complete header").arg(QFileInfo(path).fileName()));
    const NMdataset_entry& h = blocks.header;
    const QString name = h.name;
    if (h.systemname.compare(kConvertedCtMark, Qt::CaseInsensitive) == 0) {
        CtSeriesConversion r;
        r.status = CtSeriesConversion::AlreadyConverted;
        r.slices = h.nframes;
        return r;
    }
    const int n = h.nframes;
    const qint64 size = file.size();
    const bool matrix = h.imagewidth >= 1 && h.imageheight >= 1 && (h.imagedepth == 1 || h.imagedepth == 2);
    if (n >= 1 && matrix && HoldsExactlyTheSlices(h, int64_t(h.imagewidth) * h.imageheight * h.imagedepth, size)) {
        CtSeriesConversion r;
        r.status = CtSeriesConversion::InSliceOrder;
        r.slices = n;
        r.message = QStringLiteral("The CT series %1 holds its %2 slices without a slice-position table: it is already "
                                   "in slice order and needs no conversion")
                        .arg(name)
                        .arg(n);
        return r;
    }
    if (n < 1 || n > kMaxCtSlices)
        return Refusal(QStringLiteral("The CT series %1 counts %2 slices: only a series of 1 to %3 slices can be converted")
                           .arg(name)
                           .arg(n)
                           .arg(kMaxCtSlices));
    if (!std::isfinite(h.pixeldepth) || h.pixeldepth == 0.0f)
        return Refusal(QStringLiteral("The CT series %1 has no slice spacing: its slices cannot be ordered").arg(name));
    if (!matrix)
        return Refusal(QStringLiteral("The CT series %1 has no valid matrix").arg(name));
    const int64_t slice = int64_t(h.imagewidth) * h.imageheight * h.imagedepth;
    if (int64_t(n) * 4 > slice)
        return Refusal(QStringLiteral("The slice-position table of the CT series %1 (%2 slices) does not fit its first "
                                      "slice block of %3 bytes")
                           .arg(name)
                           .arg(n)
                           .arg(slice));
    // The table block and the N slices behind it must all be there: a missing slice would be
    // written as zeros.
    const int64_t dataEnd = DATAOFFSET + (int64_t(n) + 1) * slice;
    if (size < dataEnd)
        return Refusal(QStringLiteral("The CT series %1 holds no slice-position table and %2 slices behind it: it is "
                                      "not a series as the camera sends it")
                           .arg(name)
                           .arg(n));

    std::vector<float> positions(size_t(n), 0.0f);
    {
        QByteArray table(qsizetype(n) * 4, '\0');
        ReadAtZeroFilled(file.fd(), table.data(), table.size(), DATAOFFSET);
        ByteReader r(table);
        for (float& p : positions) p = r.f32();
    }
    const CtSliceOrder order = OrderCtSlices(positions, h.pixeldepth);

    CtSeriesConversion failed;
    failed.status = CtSeriesConversion::WriteFailed;
    failed.message = QStringLiteral("The converted CT series %1 cannot be written").arg(name);

    NMdataset_entry marked = h;
    marked.systemname = kConvertedCtMark;
    ByteWriter header;
    // In the file's own layout, so that nothing else of the file changes.
    SerializeHeader(header, marked, blocks.fileVer);
    // Through the staged rewrite every dataset file takes: a copy of the whole file under a name
    // that names this process (no clean-up takes it meanwhile), the header and the slices written
    // into it in their order, one rename over the series. The blocks, the last slot and the second
    // header stay where the header says they are, as copied.
    const int in = file.fd();
    const bool rewritten = RewriteDatasetFile(path, [&](int out) {
        if (!WriteBytesAt(out, header.data(), HDROFFSET)) return false;
        QByteArray buf(qsizetype(slice), '\0');
        for (int place = 0; place < n; ++place) {
            const int from = order.source[size_t(place)];
            if (from >= 0)
                ReadAtZeroFilled(in, buf.data(), slice, DATAOFFSET + (int64_t(from) + 1) * slice);
            else
                buf.fill('\0');
            if (!WriteBytesAt(out, buf, DATAOFFSET + int64_t(place) * slice)) return false;
        }
        return true;
    });
    file.close();
    if (!rewritten) return failed;

    CtSeriesConversion r;
    r.status = CtSeriesConversion::Converted;
    r.slices = n;
    r.dropped = order.dropped;
    return r;
}

}  // namespace scint
