/*
 * Turns window, page and image sizes into whole-pixel positions, percent zooms and displayed
 * sizes, and maps page-size menu items to subcodes and back through one table. The functions keep
 * no state; results come back by value or through the caller's pointers. Both image fits first
 * take the largest whole percentage that suits the space, then pass it to ZoomToMultipleOf4, which
 * can only lower it.
 */
#include "processing/pagegeometry.h"

#include "protocol/protocolstate.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace scint {

namespace {

struct PageSizeItem {
    const char* name;
    int width;
    int height;
};

// The index is the subcode, so reordering entries changes what every subcode means. Entry 0
// carries no size.
constexpr std::array<PageSizeItem, 9> kPageSizeItems{{
    {"SetPageSizeManualyMenu", 0, 0},
    {"SetPageSize768X1024Menu", 768, 1024},
    {"SetPageSize768X1280Menu", 768, 1280},
    {"SetPageSize1024X1024Menu", 1024, 1024},
    {"SetPageSize1024X1280Menu", 1024, 1280},
    {"SetPageSize1152X1152Menu", 1152, 1152},
    {"SetPageSize1152X1280Menu", 1152, 1280},
    {"SetPageSize1152X1536Menu", 1152, 1536},
    {"SetPageSize1536X2048Menu", 1536, 2048},
}};

}  // namespace

// Centres the page but keeps a left margin of at least 5. With d = 216 the result is trunc(107.5)
// = 107; the margin first exceeds 5 at d = 13.
int PageLeft(int clientwidth, int scrollbarwidth, int pagewidth) {
    const int d = clientwidth - scrollbarwidth - pagewidth;
    if (d - 4 <= 0) return 5;
    return std::max(5, static_cast<int>(std::trunc((d - 1) * 0.5)));
}

bool PageSizeOfSubcode(int subcode, int* width, int* height) {
    // Subcode 0 is refused because its entry has no size; on false the outputs stay untouched.
    if (subcode < 1 || subcode >= static_cast<int>(kPageSizeItems.size())) return false;
    *width = kPageSizeItems[static_cast<size_t>(subcode)].width;
    *height = kPageSizeItems[static_cast<size_t>(subcode)].height;
    return true;
}

int PageSizeSubcodeOfItem(const QString& itemName) {
    for (size_t i = 0; i < kPageSizeItems.size(); ++i)
        if (itemName == QLatin1String(kPageSizeItems[i].name)) return static_cast<int>(i);
    return -1;
}

QString PageSizeItemName(int subcode) {
    if (subcode < 0 || subcode >= static_cast<int>(kPageSizeItems.size())) return {};
    return QLatin1String(kPageSizeItems[static_cast<size_t>(subcode)].name);
}

void ScanPageSizeSetting(const QString& text, int* width, int* height) {
    // Starting from the caller's values keeps any number the scan does not store.
    int w = *width, h = *height;
    ScanText(text, "%d %d", &w, &h);
    *width = w;
    *height = h;
}

// Integer division makes a wheel delta of 120 one step, and one below 100 in magnitude none.
int WheelScrollValue(int value, int wheelDelta) { return value - wheelDelta / 100; }

// A 256 x 256 image in a 700 x 600 band gives 234 percent, lowered to 233 because 599 is no
// multiple of 4; the result is 596 x 596.
BandFit FitImageToBand(int bandwidth, int bandheight, int imagewidth, int imageheight) {
    BandFit f;
    if (bandheight <= 0 || bandwidth <= 0 || imagewidth <= 0 || imageheight <= 0) return f;
    const float q = std::min(static_cast<float>(bandwidth) / static_cast<float>(imagewidth),
                             static_cast<float>(bandheight) / static_cast<float>(imageheight));
    const int z = ZoomToMultipleOf4(imagewidth, static_cast<int>(std::trunc(q * 100.0f)));
    if (z < 1) return f;
    f.zoom = z;
    f.width = static_cast<int>(static_cast<int64_t>(imagewidth) * z / 400) * 4;
    f.height = static_cast<int>(static_cast<int64_t>(imageheight) * z / 400) * 4;
    f.fits = f.width > 0 && f.height > 0;
    return f;
}

int ZoomToMultipleOf4(int width, int zoom) {
    int z = zoom;
    // A width that comes out as 0 is no width at all.
    while (z >= 1 && ((static_cast<int64_t>(width) * z / 100) % 4 != 0 || static_cast<int64_t>(width) * z / 100 == 0)) --z;
    return std::max(z, 0);
}

MaxSizeLayout LayoutMaxSize(int W, int H, const std::vector<std::pair<int, int>>& sizes) {
    MaxSizeLayout out;
    const size_t n = std::min<size_t>(sizes.size(), kMaxSizeImages);
    if (n == 0 || W <= 0 || H <= 0) return out;
    auto w = [&](size_t i) { return static_cast<int64_t>(sizes[i].first); };
    auto h = [&](size_t i) { return static_cast<int64_t>(sizes[i].second); };
    // A count without a case below keeps these values, which yields zoom 100.
    int64_t bw = W, bh = H;
    switch (n) {
    case 1:
    case 2:
        bw = bh = 0;
        for (size_t i = 0; i < n; ++i) {
            bw += w(i);
            bh = std::max(bh, h(i));
        }
        break;
    case 3:
        bw = w(0) + w(1);
        bh = std::max(h(0), h(1)) + h(2);
        break;
    case 4:
        bw = std::max(w(0) + w(1), w(2) + w(3));
        bh = std::max(h(0), h(1)) + std::max(h(2), h(3));
        break;
    default:
        break;
    }
    if (bw <= 0 || bh <= 0) return out;
    const float q = std::min(static_cast<float>(W) / static_cast<float>(bw), static_cast<float>(H) / static_cast<float>(bh));
    // The cap keeps the float within int range before the cast.
    const int z = static_cast<int>(std::trunc(std::min(q * 100.0f, 1.0e6f)));
    if (z < 1) return out;
    out.zoom = z;
    for (size_t i = 0; i < n; ++i) {
        MaxSizeLayout::Item item;
        // Images of different widths may end at different zooms, none above the common one.
        item.zoom = ZoomToMultipleOf4(static_cast<int>(w(i)), z);
        item.width = static_cast<int>(w(i) * item.zoom / 400 * 4);
        item.height = static_cast<int>(h(i) * item.zoom / 400 * 4);
        out.items.push_back(item);
    }
    out.fits = true;
    return out;
}

}  // namespace scint
