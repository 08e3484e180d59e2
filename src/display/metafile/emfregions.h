#pragma once
// The clip regions an enhanced metafile selects (EMR_EXTSELECTCLIPRGN), which libemf2svg drops:
// what the file draws outside them would be drawn. Each change of the region is handed to the
// library as a text run of a marker, which it writes where the change falls among what it
// draws; the SVG is then mended so that everything drawn after a marker, up to the next, is
// clipped to the region (in the device's units, whatever world transform the element is drawn
// through), and the markers are taken out. Regions combine as GDI combines them with the
// current one for RGN_COPY and RGN_AND (RGN_OR, RGN_XOR and RGN_DIFF leave it as it was), and
// a saved state keeps its region. Plain C++ with no Qt, like the converters (metafileconvert.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scint::metafile {

// A region: the rectangles of each of its parts, in device units (left, top, right, bottom),
// the region being what lies inside all the parts. No parts: no clipping.
struct EmfRegion {
    std::vector<std::vector<int32_t>> parts;
    bool operator==(const EmfRegion& o) const { return parts == o.parts; }
};

// The records (the framing checked) with each change of region a marker; *regions, the regions
// the markers stand for.
std::vector<unsigned char> EmfWithRegionMarkers(const unsigned char* data, size_t size, std::vector<EmfRegion>* regions);

// The SVG libemf2svg wrote from such records, clipped as the markers say, without them.
void MendEmfRegions(std::string* svg, const std::vector<EmfRegion>& regions);

}  // namespace scint::metafile
