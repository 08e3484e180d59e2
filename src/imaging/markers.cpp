/*
 * Keeps markers in a fixed array with a count: slots 0 .. count - 1 are in use, and Add and
 * RemoveNear keep that run without gaps.
 */
#include "imaging/markers.h"

#include <algorithm>
#include <cstdlib>

namespace scint {

MarkerTable MarkerTable::Of(const Image& image) {
    MarkerTable t;
    t.entries = image.markers;
    t.count = std::clamp(image.nmarkers, 0, Image::kMaxMarkers);
    return t;
}

void MarkerTable::ApplyTo(Image& image) const {
    image.markers = entries;
    image.nmarkers = count;
}

bool MarkerTable::Add(int x, int y, int color, int w, int h) {
    if (count >= kMaxPlacedMarkers) return false;
    if (!(x > 2 && x < w - 3 && y > 2 && y < h - 3)) return false;
    entries[size_t(count)] = ImageMarker{int16_t(x), int16_t(y), int16_t(color)};
    ++count;
    return true;
}

int MarkerTable::RemoveNear(int x, int y) {
    int removed = 0;
    for (int i = 0; i < count; ++i) {
        const ImageMarker& m = entries[size_t(i)];
        if (std::abs(m.x - x) > 1 || std::abs(m.y - y) > 1) continue;
        // With neighbours in slots 0 and 1 and count 2, slot 0 takes the second, count falls to 1
        // and it stays.
        entries[size_t(i)] = entries[size_t(count - 1)];
        --count;
        ++removed;
    }
    return removed;
}

}  // namespace scint
