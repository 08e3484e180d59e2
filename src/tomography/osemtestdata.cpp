#include "tomography/osemtestdata.h"

#include "platform/binio.h"
#include "tomography/tomodata.h"

#include <QRegularExpression>
#include <cmath>
#include <unistd.h>

namespace scint {

bool ParsePointSource(const QString& text, PointSource* p) {
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?\\d{1,9}),\\s*([+-]?\\d{1,9}),\\s*([+-]?\\d{1,9})"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return false;
    p->x = m.captured(1).toInt();
    p->y = m.captured(2).toInt();
    p->z = m.captured(3).toInt();
    return true;
}

bool CheckOSEMTestSettings(const OSEMTestSettings& s, QString* message) {
    QString m;
    if (s.matrix != 64 && s.matrix != 128 && s.matrix != 256)
        m = QStringLiteral("The image size must be 64, 128 or 256.");
    else if (s.nbrImages < 1 || s.nbrImages > kMaxAngles)
        m = QStringLiteral("The number of images must lie between 1 and %1.").arg(kMaxAngles);
    else if (!s.collimator)
        m = QStringLiteral("No collimator has been chosen.");
    if (m.isEmpty()) return true;
    if (message) *message = m;
    return false;
}

std::vector<int16_t> Create3DOSEMTestImages(const OSEMTestSettings& s) {
    const int n = s.matrix, M = s.nbrImages;
    std::vector<int16_t> images(static_cast<size_t>(std::max(n, 0)) * std::max(n, 0) * std::max(M, 0));
    if (n <= 0 || M <= 0) return images;
    const double pi = 4.0 * std::atan(1.0);
    const double p = kTestRadiusCm / n;  // pixel size in cm
    const double c = n * 0.5 - 0.5;
    const CollimatorModel model = MakeCollimatorModel(s.fwhmAt0, s.fwhmAt10);
#pragma omp parallel
    {
        std::vector<int> sum(static_cast<size_t>(n) * n);
#pragma omp for schedule(static)
        for (int i = 0; i < M; ++i) {
            std::fill(sum.begin(), sum.end(), 0);
            const double phi = 2.0 * pi * i / M;
            for (const PointSource& src : s.points) {
                // The lateral axis runs the way the reconstruction of these images (a clockwise
                // turn from the header's start angle 0) shows it: a source typed at column x is
                // found at column x, not mirrored to width - 1 - x.
                const double dx = c - src.x, dy = c - src.y;
                const double t = dx * std::cos(phi) + dy * std::sin(phi);
                const double D = kTestRadiusCm + (dy * std::cos(phi) - dx * std::sin(phi)) * p;
                const double sigma = model.k * D + model.sigma0;
                const double B = 2.0 * sigma * sigma;
                for (int j = 0; j < n; ++j) {
                    const double ry = (src.z - j) * p;
                    for (int l = 0; l < n; ++l) {
                        const double rx = (l - c - t) * p;
                        const double q = (rx * rx + ry * ry) / B;
                        // Without a width (B = 0) the ratio is not a number or infinite: nothing.
                        if (q < 600.0) sum[static_cast<size_t>(j) * n + l] += static_cast<int>(100.0 * std::exp(-q));
                    }
                }
            }
            int16_t* out = images.data() + static_cast<size_t>(i) * n * n;
            for (size_t k = 0; k < sum.size(); ++k) out[k] = TruncateToPixel(sum[k], true);
        }
    }
    return images;
}

bool Write3DOSEMTestDataset(int fd, const DatasetBlocks& studyHeader, const QString& name, const OSEMTestSettings& s,
                            QString* message) {
    if (!CheckOSEMTestSettings(s, message)) return false;
    const int n = s.matrix, M = s.nbrImages;
    DatasetBlocks b = studyHeader;
    NMdataset_entry& h = b.header;
    h.name = name;
    h.type = DatasetTypeCode::Tomographic;
    h.imagewidth = h.imageheight = static_cast<int16_t>(n);
    h.imagedepth = 2;
    h.nframes = static_cast<int16_t>(M);
    h.extofrot = 360;
    h.startangle = 0;
    // The images turn the way a clockwise acquisition does, and they form one interval;
    // a study header that says otherwise would have them read mirrored or as gated.
    h.dirofrot = 0;
    h.nframephase[1] = 0;
    h.nframephase[2] = 0;
    h.pixelwidth = h.pixelheight = static_cast<float>(10.0 * kTestRadiusCm / n);
    h.hdr2offset = static_cast<int32_t>(DATAOFFSET + 2LL * n * n * M);

    ByteWriter data;
    for (int16_t v : Create3DOSEMTestImages(s)) data.i16(v);
    for (int i = 0; i < kMaxAngles; ++i) data.i16(i < M ? static_cast<int16_t>(10.0 * kTestRadiusCm) : 0);

    const bool ok = WriteBlocks(fd, &b) && lseek(fd, DATAOFFSET, SEEK_SET) == DATAOFFSET && WriteBytes(fd, data.data());
    if (!ok && message) *message = QStringLiteral("The test dataset %1 could not be written.").arg(name);
    return ok;
}

}  // namespace scint
