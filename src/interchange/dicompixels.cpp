#include "interchange/dicompixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace scint {

QByteArray ConvertPixels(const DicomPixelKind& kind, QByteArrayView in, uint16_t* maximum) {
    *maximum = 0;
    const auto* src = reinterpret_cast<const uint8_t*>(in.data());
    const qsizetype n = in.size();
    if (kind.samplesperpixel != 1 && kind.palette) {
        QByteArray out(n * 3, '\0');
        const qsizetype entries = kind.paletteRGB.size() / 3;
        for (qsizetype i = 0; i < n; ++i) {
            // Indices past the palette stay black.
            if (src[i] < entries) std::memcpy(out.data() + i * 3, kind.paletteRGB.constData() + src[i] * 3, 3);
        }
        *maximum = 255;
        return out;
    }
    if (kind.samplesperpixel != 1) {
        *maximum = 255;
        return in.toByteArray();
    }
    QByteArray out = in.toByteArray();
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    if (kind.imagedepth == 2) {
        const qsizetype values = n / 2;
        if (kind.brightview) {
            const double slope = std::isfinite(kind.rescaleslope) ? kind.rescaleslope : 1.0;
            for (qsizetype i = 0; i < values; ++i) {
                const int16_t v = int16_t(src[2 * i] | (src[2 * i + 1] << 8));
                const double scaled = std::trunc(v * slope + 0.5);
                const int16_t r = int16_t(std::clamp(scaled, -32768.0, 32767.0));
                dst[2 * i] = uint8_t(r & 0xFF);
                dst[2 * i + 1] = uint8_t((uint16_t(r) >> 8) & 0xFF);
            }
            return out;
        }
        uint16_t m = 0;
        for (qsizetype i = 0; i < values; ++i) m = std::max<uint16_t>(m, uint16_t(src[2 * i] | (src[2 * i + 1] << 8)));
        *maximum = m;
        return out;
    }
    uint8_t m = 0;
    if (kind.petimage) {
        const double cal = kind.dosecalibration != 0.0f && std::isfinite(kind.dosecalibration) ? kind.dosecalibration : 1.0;
        const double f = double(kind.rescaleslope) * kind.frameduration / cal;
        for (qsizetype i = 0; i < n; ++i) {
            const double v = std::trunc(src[i] * (std::isfinite(f) ? f : 1.0) + 0.5);
            dst[i] = uint8_t(std::clamp(v, 0.0, 255.0));
            m = std::max(m, dst[i]);
        }
    } else {
        for (qsizetype i = 0; i < n; ++i) m = std::max(m, src[i]);
    }
    *maximum = m;
    return out;
}

QByteArray InterleavePlanes(QByteArrayView planes, int64_t pixels, const QByteArray& overlay) {
    QByteArray out(qsizetype(pixels) * 3, '\0');
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    const auto* src = reinterpret_cast<const uint8_t*>(planes.data());
    const int64_t have = planes.size();
    for (int c = 0; c < 3; ++c) {
        for (int64_t i = 0; i < pixels; ++i) {
            const int64_t at = c * pixels + i;
            if (at < have) dst[i * 3 + c] = src[at];
        }
    }
    const auto* bits = reinterpret_cast<const uint8_t*>(overlay.constData());
    const int64_t overlayPixels = int64_t(overlay.size()) * 8;
    for (int64_t i = 0; i < std::min(pixels, overlayPixels); ++i) {
        if (bits[i / 8] & (1u << (i % 8))) std::memset(dst + i * 3, 255, 3);
    }
    return out;
}

std::vector<int> TomoFramePlaces(int nframes, int ndetectors, const std::vector<int>& views) {
    std::vector<int> places(size_t(std::max(nframes, 0)), -1);
    if (nframes <= 0) return places;
    const int det = std::max(ndetectors, 1);
    const int perDetector = std::max(nframes / det, 1);
    for (int i = 0; i < nframes; ++i) {
        const int view = i < int(views.size()) ? views[size_t(i)] : 0;
        int place = i;
        if (view > 0) place = (view - 1) + std::min(i / perDetector, det - 1) * perDetector;
        if (place >= 0 && place < nframes) places[size_t(i)] = place;
    }
    return places;
}

std::vector<int> GatedTomoFramePlaces(int nframes, int ndetectors, int timeslots, int viewsPerSlot,
                                      const std::vector<int>& views, const std::vector<int>& timeslotsOf) {
    std::vector<int> places(size_t(std::max(nframes, 0)), -1);
    if (nframes <= 0) return places;
    if (ndetectors == 2) {
        const int V = std::max(viewsPerSlot, 1), T = std::max(timeslots, 1);
        int i = 0;
        for (int d = 0; d < 2; ++d) {
            const int from = d == 0 ? 0 : V / 2, to = d == 0 ? V / 2 : V;
            for (int t = 0; t < T; ++t)
                for (int j = from; j < to && i < nframes; ++j, ++i) {
                    const int place = V * t + j;
                    if (place < nframes) places[size_t(i)] = place;
                }
        }
        return places;
    }
    for (int i = 0; i < nframes; ++i) {
        const int view = i < int(views.size()) ? views[size_t(i)] : 0;
        const int timeslot = i < int(timeslotsOf.size()) ? timeslotsOf[size_t(i)] : 0;
        int place = i;
        if (view > 0 && timeslot > 0) place = (view - 1) + (timeslot - 1) * std::max(viewsPerSlot, 1);
        if (place >= 0 && place < nframes) places[size_t(i)] = place;
    }
    return places;
}

}  // namespace scint
