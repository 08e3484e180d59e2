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

// The most parts a region may have. Each part clips what is drawn within it as a clip path of
// its own, nested in the others', and Qt's SVG reader takes each element's style through all the
// groups around it: a region of k parts costs the square of k for every element drawn within
// it, and probing its k clip paths, each inside the groups of the ones before, their cube (2 000
// parts around one rectangle took 18 s). An RGN_AND of a single rectangle, or with a region of
// one, is intersected into the part before, as GDI combines them; a file that still piles up
// more parts is refused for what they cost (metafilerender.h). So is one whose regions hold more
// rectangles in all than kMostRegionRectangles, each region counted as it is made: every one is
// copied, compared and written as a clip path (some 30 bytes a rectangle, whose probing is
// priced by the byte, metafilerender.h).
constexpr size_t kMostRegionParts = 16;
constexpr size_t kMostRegionRectangles = 2'000'000;

// The records (the framing checked) with each change of region a marker; *regions, the regions
// the markers stand for. *mostparts (optional): the most parts a region came to; past
// kMostRegionParts, or past kMostRegionRectangles in all (then at least kMostRegionParts + 1),
// the records are not mended (an empty answer).
std::vector<unsigned char> EmfWithRegionMarkers(const unsigned char* data, size_t size, std::vector<EmfRegion>* regions,
                                                size_t* mostparts = nullptr);

// The SVG libemf2svg wrote from such records, clipped as the markers say, without them.
void MendEmfRegions(std::string* svg, const std::vector<EmfRegion>& regions);

}  // namespace scint::metafile
