/*
 * Computes a background-corrected count for each frame of a gated study from outlines drawn on
 * another matrix. RegionOf carries one outline onto the study's matrix and returns its pixels;
 * StudyCountsEFCurve makes the background region 0 and the outline of frame f region f, has all
 * regions summed in one call, and then takes from region f just the sum on frame f.
 */
#include "quantitation/efcounts.h"

#include "display/roimap.h"
#include "quantitation/curvecreation.h"
#include "store/datasetfile.h"

namespace scint {

namespace {

// The pixels of one outline on the study's matrix, as a ROI dataset of it would label them.
RegionRuns RegionOf(const ROIMap::Geometry& g, const std::vector<QPoint>& outline, int workwidth, int* pixels) {
    // The map holds this one outline as label 1. A negative count from AddROI is taken as no
    // pixels.
    ROIMap map(g, 0);
    *pixels = std::max(map.AddROI(outline, workwidth, QString(), 0, 0), 0);
    return RegionRunsOf(map.labels, map.width, map.height, 1)[0];
}

}  // namespace

bool StudyCountsEFCurve(const QString& path, int workwidth, const std::vector<std::vector<QPoint>>& outlines,
                        const std::vector<QPoint>& background, std::vector<float>* values, QString* error) {
    DatasetBlocks blocks;
    int fd = -1;
    const bool opened = OpenDatasetBlocks(path, &fd, &blocks, error);
    DatasetFile closer(fd);
    FrameSource src;
    if (!opened || !FrameSourceOf(path, blocks.header, &src, error))
        return false;
    // Surplus outlines or frames are left out, so values can be shorter than outlines; the caller
    // compares the sizes.
    const int n = std::min(int(outlines.size()), src.nframes);
    ROIMap::Geometry g;
    g.width = src.width;
    g.height = src.height;
    g.bytesperpixel = src.depth;
    g.nframes = src.nframes;

    std::vector<RegionRuns> regions;
    std::vector<int> pixels(std::size_t(n) + 1, 0);
    regions.push_back(RegionOf(g, background, workwidth, &pixels[0]));
    if (pixels[0] <= 0) {
        *error = QStringLiteral("The background ROI holds no pixels of the study's matrix: no EF curve was made");
        return false;
    }
    for (int f = 1; f <= n; ++f)
        regions.push_back(RegionOf(g, outlines[std::size_t(f - 1)], workwidth, &pixels[std::size_t(f)]));

    std::vector<std::vector<float>> sums;
    if (!SumRegionCurves(src, regions, &sums, nullptr, nullptr, error))
        return false;
    values->assign(std::size_t(n), 0.0f);
    const float nB = float(pixels[0]);
    // With 1000 counts in 50 region pixels and 400 counts in 100 background pixels the result is
    // 1000 - 50 x 400 / 100 = 800.
    for (int f = 1; f <= n; ++f) {
        const float cB = sums[0][std::size_t(f - 1)];
        const float cL = sums[std::size_t(f)][std::size_t(f - 1)];
        (*values)[std::size_t(f - 1)] = cL - float(pixels[std::size_t(f)]) * cB / nB;
    }
    return true;
}

}  // namespace scint
