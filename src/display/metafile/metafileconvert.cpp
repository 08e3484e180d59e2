#include "display/metafile/metafileconvert.h"

#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace scint::metafile {

namespace {

// libwmf measures text with the PostScript base fonts; they come from the DejaVu family,
// which every workstation has, rather than from the URW fonts that would also change what
// fontconfig hands the rest of the program for "Arial" or "Times New Roman".
constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu";
struct PsFont {
    const char* name;
    const char* file;
};
constexpr PsFont kPsFonts[] = {
    {"Times-Roman", "DejaVuSerif.ttf"},          {"Times-Italic", "DejaVuSerif-Italic.ttf"},
    {"Times-Bold", "DejaVuSerif-Bold.ttf"},      {"Times-BoldItalic", "DejaVuSerif-BoldItalic.ttf"},
    {"Helvetica", "DejaVuSans.ttf"},             {"Helvetica-Oblique", "DejaVuSans-Oblique.ttf"},
    {"Helvetica-Bold", "DejaVuSans-Bold.ttf"},   {"Helvetica-BoldOblique", "DejaVuSans-BoldOblique.ttf"},
    {"Courier", "DejaVuSansMono.ttf"},           {"Courier-Oblique", "DejaVuSansMono-Oblique.ttf"},
    {"Courier-Bold", "DejaVuSansMono-Bold.ttf"}, {"Courier-BoldOblique", "DejaVuSansMono-BoldOblique.ttf"},
    {"Symbol", "DejaVuSans.ttf"},                {"ZapfDingbats", "DejaVuSans.ttf"},
};

// libwmf frees what it allocated when its handle goes, the SVG buffer included.
struct WmfHandle {
    wmfAPI* api = nullptr;
    ~WmfHandle() {
        if (api) wmf_api_destroy(api);
    }
};

}  // namespace

bool EmfToSvg(const unsigned char* data, size_t size, std::string* svg) {
    // The library reads through a mutable pointer; it gets a copy.
    std::vector<char> bytes(data, data + size);
    generatorOptions options{};
    options.nameSpace = nullptr;  // plain element names, which Qt's SVG reader takes
    options.verbose = false;
    // EMF+ records are drawn again by the plain records a dual file carries; the plain ones
    // are the part of the library that is complete.
    options.emfplus = false;
    options.svgDelimiter = true;
    options.imgWidth = 0;  // the header's own size
    options.imgHeight = 0;
    char* out = nullptr;
    size_t length = 0;
    const int ok = emf2svg(bytes.data(), bytes.size(), &out, &length, &options);
    const bool done = ok != 0 && out && length > 0;
    if (done) svg->assign(out, length);
    free(out);
    return done;
}

bool WmfToSvg(const unsigned char* data, size_t size, const WmfFrame& frame, std::string* svg) {
    std::vector<unsigned char> bytes(data, data + size);
    std::vector<char*> dirs{const_cast<char*>(kFontDir), nullptr};
    std::vector<wmfMapping> ps;
    for (const PsFont& f : kPsFonts) ps.push_back({const_cast<char*>(f.name), const_cast<char*>(f.file), FT_ENCODING_NONE});
    ps.push_back({nullptr, nullptr, FT_ENCODING_NONE});

    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    options.fontdirs = dirs.data();
    options.font.ps = ps.data();
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_FONTDIRS | WMF_OPT_FONTMAP | WMF_OPT_IGNORE_NONFATAL |
                                WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    WmfHandle h;
    if (wmf_api_create(&h.api, flags, &options) != wmf_E_None || !h.api) return false;
    if (wmf_mem_open(h.api, bytes.data(), static_cast<long>(bytes.size())) != wmf_E_None) return false;
    wmfD_Rect bounds{};
    if (wmf_scan(h.api, 0, &bounds) != wmf_E_None) return false;

    wmf_svg_t* device = WMF_SVG_GetData(h.api);
    if (!device) return false;
    if (frame.known) {
        bounds.TL.x = static_cast<float>(frame.left);
        bounds.TL.y = static_cast<float>(frame.top);
        bounds.BR.x = static_cast<float>(frame.right);
        bounds.BR.y = static_cast<float>(frame.bottom);
        device->width = frame.width;
        device->height = frame.height;
    } else {
        const double w = std::ceil(static_cast<double>(bounds.BR.x) - bounds.TL.x);
        const double h = std::ceil(static_cast<double>(bounds.BR.y) - bounds.TL.y);
        if (!(w >= 1 && h >= 1 && w <= 1e6 && h <= 1e6)) return false;
        device->width = static_cast<unsigned>(w);
        device->height = static_cast<unsigned>(h);
    }
    device->bbox = bounds;
    device->out = wmf_stream_create(h.api, nullptr);
    if (!device->out) return false;
    const wmf_error_t played = wmf_play(h.api, 0, &bounds);
    char* out = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(h.api, device->out, &out, &length);
    device->out = nullptr;
    if (played != wmf_E_None || !out || length == 0) return false;
    svg->assign(out, length);
    return true;
}

}  // namespace scint::metafile
