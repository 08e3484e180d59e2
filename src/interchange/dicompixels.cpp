#include "interchange/dicompixels.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace scint {

// The 16-bit values of a file are read in place as the host's own.
static_assert(std::endian::native == std::endian::little, "the DICOM import reads little-endian values natively");

namespace {

// The YBR to RGB factors as pydicom takes them (float32 of the ITU T.871 values), applied in
// float32 term by term as its matrix product does, so the bytes are the same.
const float kCrToR = float(1.402);
const float kCbToG = float(-0.114 * 1.772 / 0.587);
const float kCrToG = float(-0.299 * 1.402 / 0.587);
const float kCbToB = float(1.772);

uint8_t RoundClip(float v) {
    v += 0.5f;
    v = std::floor(v);
    return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

int64_t DicomPixelKind::FileFrameBytes(int64_t pixels) const {
    if (palette) return pixels;
    if (Colour() && colour == DicomColour::YbrFull422) return pixels * 2;
    return pixels * std::max(samplesperpixel, 1) * std::max(imagedepth, 1);
}

int64_t DicomPixelKind::DatasetFrameBytes(int64_t pixels) const {
    return Colour() ? pixels * 3 : pixels * std::max(imagedepth, 1);
}

void YbrFullToRgb(uint8_t* p, int64_t pixels) {
    for (int64_t i = 0; i < pixels; ++i, p += 3) {
        const float y = float(p[0]);
        const float cb = float(p[1]) - 128.0f;
        const float cr = float(p[2]) - 128.0f;
        // One product per statement: no fused multiply-add, which rounds otherwise.
        float r = cr * kCrToR;
        r = y + r;
        float g = cb * kCbToG;
        g = y + g;
        const float gcr = cr * kCrToG;
        g = g + gcr;
        float b = cb * kCbToB;
        b = y + b;
        p[0] = RoundClip(r);
        p[1] = RoundClip(g);
        p[2] = RoundClip(b);
    }
}

QByteArray ConvertPixels(const DicomPixelKind& kind, QByteArrayView in, DicomPixelStats* stats) {
    DicomPixelStats seen;
    const auto* src = reinterpret_cast<const uint8_t*>(in.data());
    const qsizetype n = in.size();
    auto done = [&](QByteArray out) {
        if (stats) {
            stats->maximum = std::max(stats->maximum, seen.maximum);
            stats->clipped += seen.clipped;
        }
        return out;
    };
    if (kind.Colour() && kind.palette) {
        QByteArray out(n * 3, '\0');
        const qsizetype entries = kind.paletteRGB.size() / 3;
        for (qsizetype i = 0; i < n; ++i) {
            // Indices past the palette stay black.
            if (src[i] < entries) std::memcpy(out.data() + i * 3, kind.paletteRGB.constData() + src[i] * 3, 3);
        }
        seen.maximum = 255;
        return done(out);
    }
    if (kind.Colour()) {
        seen.maximum = 255;
        if (kind.colour == DicomColour::YbrFull422) {
            // Y1 Y2 Cb Cr: two pixels sharing their chroma.
            const qsizetype pairs = n / 4;
            QByteArray out(pairs * 6, '\0');
            auto* dst = reinterpret_cast<uint8_t*>(out.data());
            for (qsizetype i = 0; i < pairs; ++i) {
                const uint8_t* q = src + 4 * i;
                uint8_t* o = dst + 6 * i;
                o[0] = q[0], o[1] = q[2], o[2] = q[3];
                o[3] = q[1], o[4] = q[2], o[5] = q[3];
            }
            YbrFullToRgb(dst, pairs * 2);
            return done(out);
        }
        QByteArray out = in.toByteArray();
        if (kind.colour == DicomColour::YbrFull) YbrFullToRgb(reinterpret_cast<uint8_t*>(out.data()), n / 3);
        return done(out);
    }
    QByteArray out = in.toByteArray();
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    if (kind.imagedepth == 2) {
        const qsizetype values = n / 2;
        auto put = [&](qsizetype i, long long v) {
            if (v > INT16_MAX || v < INT16_MIN) ++seen.clipped;
            const int16_t r = int16_t(std::clamp<long long>(v, INT16_MIN, INT16_MAX));
            dst[2 * i] = uint8_t(r & 0xFF);
            dst[2 * i + 1] = uint8_t((uint16_t(r) >> 8) & 0xFF);
            return r;
        };
        auto value = [&](qsizetype i) -> int {
            const uint16_t u = uint16_t(src[2 * i] | (src[2 * i + 1] << 8));
            return kind.pixelsigned ? int(int16_t(u)) : int(u);
        };
        if (kind.brightview) {
            const double slope = std::isfinite(kind.rescaleslope) ? kind.rescaleslope : 1.0;
            for (qsizetype i = 0; i < values; ++i) {
                const double scaled = std::trunc(value(i) * slope + 0.5);
                put(i, (long long)std::clamp(scaled, -1e12, 1e12));
            }
            return done(out);
        }
        // Plain loops over the values, which the compiler turns into vector code; the file's
        // values are little endian, as this host is.
        auto at = [&](qsizetype i) {
            uint16_t x;
            std::memcpy(&x, src + 2 * i, 2);
            return x;
        };
        int m = 0;
        if (kind.pixelsigned) {
            // Signed values fit the dataset as they are.
            int16_t best = INT16_MIN;
            for (qsizetype i = 0; i < values; ++i) best = std::max(best, int16_t(at(i)));
            m = best;
        } else {
            uint16_t best = 0;
            for (qsizetype i = 0; i < values; ++i) best = std::max(best, at(i));
            m = best;
            if (best > INT16_MAX) {
                for (qsizetype i = 0; i < values; ++i)
                    if (at(i) > INT16_MAX) put(i, at(i));
                m = INT16_MAX;
            }
        }
        seen.maximum = values > 0 ? m : 0;
        return done(out);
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
    seen.maximum = m;
    return done(out);
}

QByteArray InterleavePlanes(QByteArrayView planes, int64_t pixels, const QByteArray& overlay, bool ybr) {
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
    if (ybr) YbrFullToRgb(dst, pixels);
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
