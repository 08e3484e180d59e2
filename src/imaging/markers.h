#pragma once
// The markers of an image as the marker dialog edits them: a copy of the image's marker table
// (50 entries and a count), which goes back into the image only when the user takes it.
#include "display/image.h"

#include <array>

namespace scint {

// The most markers the dialog places on one image.
inline constexpr int kMaxPlacedMarkers = Image::kMaxMarkers - 1;

struct MarkerTable {
    std::array<ImageMarker, Image::kMaxMarkers> entries{};
    int count = 0;

    // The image's table (a count outside 0 .. 50 is read as its nearest end).
    static MarkerTable Of(const Image& image);
    void ApplyTo(Image& image) const;

    // Places a marker of colour index `color` at (x, y) of a w x h image: only clear of the
    // edge (2 < x < w - 3 and 2 < y < h - 3) and while fewer than kMaxPlacedMarkers are
    // placed. True when it was placed.
    bool Add(int x, int y, int color, int w, int h);
    // Removes every marker within one pixel of (x, y) (|dx| <= 1 and |dy| <= 1), in slot
    // order: a removed marker's slot takes the last marker, and the scan goes on with the next
    // slot, so a marker moved into a slot already passed is not tested again. Returns how many
    // were removed.
    int RemoveNear(int x, int y);
};

}  // namespace scint
