#pragma once
// Metafile drawings converted to SVG by the distribution's libraries: libemf2svg for enhanced
// metafiles, libwmf's SVG device for Windows metafiles. Plain C++ with no Qt, so the helper
// process that runs them stays small. The callers check the header and the record framing
// first; the libraries are not trusted with a file that does not hold the records it claims.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace scint::metafile {

// The largest metafile the workstation converts: well beyond any drawing with pictures in it.
constexpr size_t kMaxMetafileBytes = size_t{64} << 20;

// Where a Windows metafile's picture lies in libwmf's device units, and the size in pixels it
// is mapped onto. Not known (a file without placeable header or window extent): the drawing's
// own bounds are taken, one device unit to a pixel.
struct WmfFrame {
    bool known = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    unsigned width = 0, height = 0;
    // The picture's pixels to a unit of the SVG: its size is the rendered one, the picture
    // keeps it (1), unless the frame is not known: then `scale` gives it for the drawing's own
    // size (none: 1). A cosmetic pen is one pixel of the picture.
    double pixels = 1;
    std::function<double(double width, double height)> scale;
};

struct WmfObjectPlay;

// The width a pen of one pixel (a cosmetic one, or one that would be narrower) is drawn at: a
// hair under a pixel, so that Qt draws it with its one-pixel path, as it draws every pen of a
// pixel or less; a width worked out to be one pixel can come out a rounding above it, and a
// wider pen is drawn as an outline Qt then fills, some eight times the cost (inkcounter.h).
constexpr double kOnePixel = 0.999;

// The most pixels the bitmaps of a metafile may hold in all (each as its header declares it):
// converting and drawing a bitmap costs its pixels, whatever size it is shown at, some 0.6 us a
// pixel, pixels of noise (which pack worst) included (bench_metafile). A phone's photo of
// 4032 x 3024 is 12.2 million; libemf2svg converts no single bitmap of more than 12.5 million.
constexpr uint64_t kMaxBitmapPixels = 12'500'000;

// How an enhanced metafile was converted.
struct EmfConversion {
    // In: the picture's pixels to a unit of the SVG (a cosmetic pen is one of them).
    double pixels = 1;
    // Out: bitmaps that could not be decoded, left out of the drawing.
    size_t leftout = 0;
    // Out: the most parts a clip region came to (emfregions.h), or, where the clip paths
    // would hold too many rectangles, how many elements are drawn within clips; past
    // kMostRegionParts the drawing is not converted.
    size_t regionparts = 0;
};

// The SVG of an enhanced metafile, in the reference device's pixels shifted by the corner of
// the header's bounds. False when the library cannot read it.
bool EmfToSvg(const unsigned char* data, size_t size, std::string* svg, EmfConversion* how = nullptr);

// The SVG of a Windows metafile, its frame filling the SVG's width and height. False when
// the library cannot read it.
bool WmfToSvg(const unsigned char* data, size_t size, const WmfFrame& frame, std::string* svg);

// A Windows metafile's records as libwmf plays them (wmfobjects.h), those whose bitmap it cannot
// read left out (play->leftout, dibs.h); what they cost libwmf's bookkeeping is reckoned on
// these. False when they cannot be made.
bool WmfForPlay(const unsigned char* data, size_t size, WmfObjectPlay* play);
bool WmfToSvg(const WmfObjectPlay& play, const WmfFrame& frame, std::string* svg);

}  // namespace scint::metafile
