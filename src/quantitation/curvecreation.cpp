/*
 * Turns regions drawn on an image dataset into curves with one value per frame. RegionRunsOf
 * reduces the label map to pixel runs, FrameSourceOf checks the header and describes the pixel
 * layout, and SumRegionCurves reads the frames in parallel and adds up each region. CurveValues
 * then scales the sums with the phase table, and its maximum goes into the header that CurveHeader
 * derives from the image's. FrameSourceOf has to succeed first, because SumRegionCurves relies on
 * its limits for size and depth.
 */
#include "quantitation/curvecreation.h"

#include "platform/binio.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <fcntl.h>
#include <unistd.h>

namespace scint {

namespace {

// The frame size every sum reads: as large as any matrix a gamma camera or CT delivers.
constexpr int kMaxMatrixSide = 4096;

// The total needs 64 bits although one run doesn't: 4096 x 4096 pixels of 65535 add up to about
// 1.1e12.
template <typename T>
int64_t RunSum(const T* px, const RegionRuns& runs) {
    int64_t total = 0;
    for (const PixelRun& r : runs) {
        // A run lies within one row (at most 4096 pixels of at most 65535, or of -32768 ..
        // 32767), so its own sum fits 32 bits and the loop vectorises.
        std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t> s = 0;
        const T* p = px + r.start;
        for (int32_t i = 0; i < r.length; ++i)
            s += p[i];
        total += s;
    }
    return total;
}

}  // namespace

// Bit k of a label marks region k, so a pixel may belong to several regions and 16 is the limit.
// With width 4, a second row of labels 1, 3, 2, 0 gives region 0 the run start 4, length 2 and
// region 1 the run start 5, length 2. Unusable sizes still give one empty list per region.
std::vector<RegionRuns> RegionRunsOf(const std::vector<uint16_t>& labels, int width, int height, int nregions) {
    std::vector<RegionRuns> out(std::size_t(std::clamp(nregions, 0, 16)));
    if (width <= 0 || height <= 0 || labels.size() < std::size_t(width) * std::size_t(height))
        return out;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const uint16_t bit = uint16_t(1u << k);
        for (int y = 0; y < height; ++y) {
            const uint16_t* row = labels.data() + std::size_t(y) * std::size_t(width);
            int x = 0;
            while (x < width) {
                if (!(row[x] & bit)) {
                    ++x;
                    continue;
                }
                const int first = x;
                // A run stops at the row's end even if the region goes on in the next row;
                // RunSum's 32-bit sum depends on that.
                while (x < width && (row[x] & bit))
                    ++x;
                out[k].push_back({int32_t(y * width + first), int32_t(x - first)});
            }
        }
    }
    return out;
}

// On failure *error is set and *src is left untouched.
bool FrameSourceOf(const QString& path, const NMdataset_entry& h, FrameSource* src, QString* error) {
    if (h.imagewidth <= 0 || h.imageheight <= 0 || h.imagewidth > kMaxMatrixSide || h.imageheight > kMaxMatrixSide) {
        *error = QStringLiteral("Dataset %1 has a matrix of %2 x %3 pixels").arg(h.name).arg(h.imagewidth).arg(h.imageheight);
        return false;
    }
    if (h.imagedepth != 1 && h.imagedepth != 2) {
        *error = QStringLiteral("Dataset %1 has %2 bytes per pixel").arg(h.name).arg(h.imagedepth);
        return false;
    }
    src->path = path;
    src->width = h.imagewidth;
    src->height = h.imageheight;
    src->depth = h.imagedepth;
    src->nframes = std::max<int>(1, h.nframes);
    // The sign is inferred from the stored minimum; it matters only for 2-byte pixels, as 1-byte
    // ones are summed as unsigned.
    src->signedcounts = h.minpixelcount < 0;
    return true;
}

// Fills (*sums)[region][frame]. False means either that the file didn't open, with *error set, or
// that the work was cancelled, with *error unchanged and the skipped frames left at 0.
bool SumRegionCurves(const FrameSource& src, const std::vector<RegionRuns>& regions,
                     std::vector<std::vector<float>>* sums, std::atomic<int>* done,
                     const std::atomic<bool>* cancel, QString* error) {
    const int fd = OpenRegularFile(src.path, O_RDONLY);
    if (fd < 0) {
        *error = QStringLiteral("Unable to open file %1").arg(src.path);
        return false;
    }
    const int nregions = int(regions.size());
    const int nframes = src.nframes;
    const int64_t npixels = int64_t(src.width) * src.height;
    const int64_t framebytes = npixels * src.depth;
    // Sized in full before the threads start: each then writes only the elements of its own
    // frames, so no lock is needed.
    sums->assign(std::size_t(nregions), std::vector<float>(std::size_t(nframes), 0.0f));
    // Runs must lie inside the frame; a label map of another matrix counts nothing.
    std::vector<RegionRuns> runs = regions;
    for (RegionRuns& r : runs)
        r.erase(std::remove_if(r.begin(), r.end(),
                               [&](const PixelRun& p) { return p.start < 0 || p.length < 0 || p.start + int64_t(p.length) > npixels; }),
                r.end());
#pragma omp parallel
    {
        // One buffer per thread, reused for the frames that thread takes.
        std::vector<char> frame(std::size_t(framebytes) + 1);
#pragma omp for schedule(dynamic, 4)
        for (int f = 0; f < nframes; ++f) {
            // An OpenMP loop can't be left with break, so after a cancel the remaining frames are
            // passed over without reading.
            if (cancel && cancel->load(std::memory_order_relaxed))
                continue;
            // The offset is given explicitly, so the threads can share one descriptor. At 128 x
            // 128 pixels of 2 bytes a frame takes 32768 bytes, and frame 3 starts 98304 bytes
            // after DATAOFFSET.
            ReadAtZeroFilled(fd, frame.data(), framebytes, DATAOFFSET + int64_t(f) * framebytes);
            for (int k = 0; k < nregions; ++k) {
                int64_t s = 0;
                if (src.depth == 1) {
                    s = RunSum(reinterpret_cast<const uint8_t*>(frame.data()), runs[std::size_t(k)]);
                } else if (src.signedcounts) {
                    s = RunSum(reinterpret_cast<const int16_t*>(frame.data()), runs[std::size_t(k)]);
                } else {
                    // Little-endian 16-bit pixels, as this machine keeps them, counted as unsigned
                    // detector counts as every ROI measurement counts them.
                    s = RunSum(reinterpret_cast<const uint16_t*>(frame.data()), runs[std::size_t(k)]);
                }
                (*sums)[std::size_t(k)][std::size_t(f)] = float(s);
            }
            // Counts finished frames for progress only; no other data depends on it, so relaxed
            // order is enough.
            if (done)
                done->fetch_add(1, std::memory_order_relaxed);
        }
    }
    ::close(fd);
    return !(cancel && cancel->load());
}

// Brings the header's phases into a usable range: 1 to 3 phases, and no negative frame counts,
// which would distort the total time.
PhaseTable PhaseTableOf(const NMdataset_entry& h) {
    PhaseTable p;
    p.nphase = std::clamp<int>(h.nphase, 1, 3);
    for (int i = 0; i < p.nphase; ++i) {
        p.frames[std::size_t(i)] = std::max<int>(0, h.nframephase[std::size_t(i)]);
        p.duration[std::size_t(i)] = h.imphasedur[std::size_t(i)];
    }
    return p;
}

// For example, 60 frames of 1 and 30 frames of 10 give 360.
float TotalTime(const PhaseTable& p) {
    float t = 0.0f;
    for (int i = 0; i < p.nphase; ++i)
        t += float(p.frames[std::size_t(i)]) * p.duration[std::size_t(i)];
    return t;
}

// k runs through all frames while f restarts in each phase. Sums 100, 200, 600 with two frames of
// 2 and one of 10 give the rates 50, 100, 60 and the maximum 100. Frames beyond the phase table
// stay 0, and the maximum is never below 0.
std::vector<float> CurveValues(const std::vector<float>& sums, const PhaseTable& phases, bool countsPerFrame,
                               float* maximum) {
    std::vector<float> out(sums.size(), 0.0f);
    float m = 0.0f;
    std::size_t k = 0;
    for (int p = 0; p < phases.nphase; ++p) {
        const float d = phases.duration[std::size_t(p)];
        for (int f = 0; f < phases.frames[std::size_t(p)] && k < sums.size(); ++f, ++k) {
            float v = sums[k];
            if (!countsPerFrame)
                v = d > 0.0f ? v / d : 0.0f;  // a phase without a duration has no rate
            out[k] = v;
            m = std::max(m, v);
        }
    }
    *maximum = m;
    return out;
}

NMdataset_entry CurveHeader(const NMdataset_entry& image, const QString& name, int nframes, float maximum,
                            int pixelCount, bool countsPerFrame) {
    // Starting from a copy carries over every field not set below from the image.
    NMdataset_entry h = image;
    const PhaseTable p = PhaseTableOf(image);
    h.name = name.left(16);
    h.type = uint8_t(DatasetTypeCode::Curve);
    h.nframes = int16_t(nframes);
    h.nphase = int16_t(p.nphase);
    for (int i = 0; i < p.nphase; ++i) {
        h.nframephase[std::size_t(i)] = int16_t(p.frames[std::size_t(i)]);
        h.imphasedur[std::size_t(i)] = p.duration[std::size_t(i)];
    }
    h.rangestart = 0.0f;
    h.rangeend = countsPerFrame ? 0.0f : TotalTime(p);  // the curve's total time
    h.minvalue = 0.0f;
    h.maxvalue = maximum;
    // Only the low 16 bits are kept: 70000 pixels are stored as 4464.
    h.npixelsroi = int32_t(uint32_t(pixelCount) & 0xFFFFu);
    return h;
}

}  // namespace scint
