#pragma once
// The arithmetic of the processing window's page: where the page sits in the window, the
// fixed page sizes of the Report menu, the scroll-bar wheel and the fit of one image into the
// free band of the page. Plain functions, so the rules are tested without a window.
#include <QString>
#include <utility>
#include <vector>

namespace scint {

// The page's default size in pixels.
inline constexpr int kDefaultPageWidth = 768;
inline constexpr int kDefaultPageHeight = 1024;

// Left edge of the page in the client area: centred between the left edge and the vertical
// scroll bar, with a margin of at least 5 pixels.
int PageLeft(int clientwidth, int scrollbarwidth, int pagewidth);

// The size of a fixed page-size item: sub-codes 1 (768 x 1024) to 8 (1536 x 2048). False for
// any other sub-code (0 is the manual item).
bool PageSizeOfSubcode(int subcode, int* width, int* height);
// The sub-code of a page-size menu item by its name ("SetPageSizeManualyMenu" 0,
// "SetPageSize768X1024Menu" 1, ... "SetPageSize1536X2048Menu" 8); -1 for any other name.
int PageSizeSubcodeOfItem(const QString& itemName);
// The name of the page-size item of a sub-code 0..8; empty otherwise.
QString PageSizeItemName(int subcode);

// The ini value [printer] pagesize scanned with "%d %d"; fields that do not scan keep the
// default size.
void ScanPageSizeSetting(const QString& text, int* width, int* height);

// The scroll bar's value after a wheel step over it: value - delta / 100 (integer division).
int WheelScrollValue(int value, int wheelDelta);

// One image fitted into the free band at the bottom of the page (W x H), as a window opened
// on one dataset shows it: the zoom z = min(W / w, H / h) x 100, lowered until w x z / 100 is
// a multiple of 4, and the display size (w x z / 400) x 4 by (h x z / 400) x 4.
struct BandFit {
    bool fits = false;  // false: no free band or a zoom below 1
    int zoom = 0;       // percent
    int width = 0;
    int height = 0;
};
BandFit FitImageToBand(int bandwidth, int bandheight, int imagewidth, int imageheight);

// The largest zoom not above `zoom` (percent) at which an image `width` pixels wide is shown
// a multiple of 4 pixels wide (width x zoom / 100, integer division); 0 when there is none.
int ZoomToMultipleOf4(int width, int zoom);

// The maximal-size layout: the images (at most 256, shown w x h each) as one block fitted into
// the free band W x H. One or two images side by side, three as two above one, four as two
// rows of two; from five on the block is the band itself, so every image keeps 100 %. Each
// image then gets its own zoom (lowered to a multiple-of-4 width) and display size.
struct MaxSizeLayout {
    bool fits = false;  // false: no free band, no image or a zoom below 1
    int zoom = 0;       // the block's zoom, percent
    struct Item {
        int zoom = 0;
        int width = 0;
        int height = 0;
    };
    std::vector<Item> items;
};
inline constexpr int kMaxSizeImages = 256;
MaxSizeLayout LayoutMaxSize(int bandwidth, int bandheight, const std::vector<std::pair<int, int>>& sizes);

}  // namespace scint
