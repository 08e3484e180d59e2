#include "display/metafile/metafileconvert.h"

#include "display/metafile/brushtiles.h"
#include "display/metafile/dibs.h"
#include "display/metafile/emfpens.h"
#include "display/metafile/emfregions.h"
#include "display/metafile/fillsequences.h"
#include "display/metafile/fonttext.h"
#include "display/metafile/recordwalk.h"
#include "display/metafile/wmfobjects.h"

#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/font.h>
#include <libwmf/ipa.h>
#include <libwmf/svg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scint::metafile {

namespace {

// libwmf measures text with the PostScript base fonts; they come from the DejaVu family,
// which every workstation has, rather than from the URW fonts that would also change what
// fontconfig hands the rest of the program for "Arial" or "Times New Roman". libwmf keeps one
// face for each file path and finds it again by the font's name: a second name on the same
// path would find none, and the whole file would be refused (a page of "Arial" text with a
// "Symbol", "Wingdings" or "OpenSymbol" line). The symbol fonts name the sans file by paths of
// their own.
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
    {"Symbol", "./DejaVuSans.ttf"},              {"ZapfDingbats", "././DejaVuSans.ttf"},
};

// libwmf frees what it allocated when its handle goes.
struct WmfHandle {
    wmfAPI* api = nullptr;
    ~WmfHandle() {
        if (api) wmf_api_destroy(api);
    }
};

// ------------------------------------------------------------------ enhanced metafiles

// libemf2svg ends the SVG path of every path bracket with a closepath, so the open last figure
// of a path that STROKEPATH draws gets a segment from its last point back to its first. GDI
// closes figures only where CLOSEFIGURE asks (and for filling, which needs no segment). Where a
// bracket that is only stroked ends in an open figure, a MOVETOEX to the figure's last point is
// handed over right after the record that put it there: the closepath then closes an empty
// figure, which draws nothing.
namespace emr {
constexpr uint32_t kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5, kPolylineTo = 6,
                   kPolyPolyline = 7, kPolyPolygon = 8, kEof = 14, kMoveToEx = 27, kAngleArc = 41, kEllipse = 42,
                   kRectangle = 43, kRoundRect = 44, kArc = 45, kChord = 46, kPie = 47, kLineTo = 54, kArcTo = 55,
                   kPolyDraw = 56, kBeginPath = 59, kEndPath = 60, kCloseFigure = 61, kFillPath = 62,
                   kStrokeAndFillPath = 63, kStrokePath = 64, kPolyBezier16 = 85, kPolygon16 = 86, kPolyline16 = 87,
                   kPolyBezierTo16 = 88, kPolylineTo16 = 89, kPolyPolyline16 = 90, kPolyPolygon16 = 91,
                   kPolyDraw16 = 92;
}  // namespace emr

struct EmfMove {
    size_t after;  // the offset of the record the move follows
    int32_t x, y;
};

// The last point of a record that draws an open figure into a path, from its point array.
// False when the record holds no point or fewer than it says.
bool LastPoint(const unsigned char* r, uint32_t size, uint32_t type, int32_t* x, int32_t* y) {
    const bool small = type == emr::kPolyBezier16 || type == emr::kPolyline16 || type == emr::kPolyBezierTo16 ||
                       type == emr::kPolylineTo16 || type == emr::kPolyPolyline16;
    const uint64_t pointbytes = small ? 4 : 8;
    uint64_t first = 28, count = 0;
    if (type == emr::kMoveToEx || type == emr::kLineTo) {
        if (size < 16) return false;
        *x = LeI32(r + 8);
        *y = LeI32(r + 12);
        return true;
    }
    if (type == emr::kPolyPolyline || type == emr::kPolyPolyline16) {
        if (size < 32) return false;
        first = 32 + uint64_t{Le32(r + 24)} * 4;
        count = Le32(r + 28);
    } else {
        if (size < 28) return false;
        count = Le32(r + 24);
    }
    if (count == 0 || first + count * pointbytes > size) return false;
    const unsigned char* p = r + first + (count - 1) * pointbytes;
    *x = small ? LeI16(p) : LeI32(p);
    *y = small ? LeI16(p + 2) : LeI32(p + 4);
    return true;
}

std::vector<EmfMove> OpenStrokedFigures(const unsigned char* data, size_t size) {
    std::vector<EmfMove> moves;
    bool inpath = false;
    // The last figure of the current or last bracket.
    bool open = false, known = false;
    EmfMove last{0, 0, 0};
    // The bracket's open end and how the records after it use the path.
    bool pending = false, stroked = false, filled = false;
    auto settle = [&] {
        if (pending && stroked && !filled) moves.push_back(last);
        pending = stroked = filled = false;
    };
    size_t pos = 0;
    while (size - pos >= 8) {
        const unsigned char* r = data + pos;
        const uint32_t type = Le32(r), rsize = Le32(r + 4);
        if (rsize < 8 || rsize % 4 != 0 || rsize > size - pos) break;
        const size_t end = pos + rsize;
        switch (type) {
        case emr::kBeginPath:
            settle();
            inpath = true;
            open = known = false;
            break;
        case emr::kEndPath:
            inpath = false;
            pending = open && known;
            break;
        case emr::kStrokePath:
            stroked = true;
            break;
        case emr::kFillPath:
        case emr::kStrokeAndFillPath:
            filled = true;
            break;
        case emr::kEof:
            settle();
            return moves;
        default:
            break;
        }
        if (inpath) {
            switch (type) {
            case emr::kMoveToEx:
            case emr::kLineTo:
            case emr::kPolyBezier:
            case emr::kPolyline:
            case emr::kPolyBezierTo:
            case emr::kPolylineTo:
            case emr::kPolyPolyline:
            case emr::kPolyBezier16:
            case emr::kPolyline16:
            case emr::kPolyBezierTo16:
            case emr::kPolylineTo16:
            case emr::kPolyPolyline16: {
                int32_t x = 0, y = 0;
                if (LastPoint(r, rsize, type, &x, &y)) {
                    open = known = true;
                    last = {end, x, y};
                }
                break;
            }
            case emr::kCloseFigure:
            case emr::kPolygon:
            case emr::kPolyPolygon:
            case emr::kPolygon16:
            case emr::kPolyPolygon16:
            case emr::kEllipse:
            case emr::kRectangle:
            case emr::kRoundRect:
            case emr::kChord:
            case emr::kPie:
                open = false;
                known = true;
                break;
            case emr::kAngleArc:
            case emr::kArc:
            case emr::kArcTo:
            case emr::kPolyDraw:
            case emr::kPolyDraw16:
                // Curved ends are left as the library draws them.
                open = true;
                known = false;
                break;
            default:
                break;
            }
        }
        pos = end;
    }
    settle();
    return moves;
}

// libemf2svg reads the header's description as two strings and checks where the second would
// end as if it held twice the characters the count gives; in a small file whose description is
// one string (fig2dev's) that lies past the file's end, and the library gives up on the file.
// The description draws nothing: it is not handed over.
std::vector<char> EmfForLibemf2svg(const unsigned char* data, size_t size) {
    const std::vector<EmfMove> moves = size >= 68 ? OpenStrokedFigures(data, size) : std::vector<EmfMove>{};
    std::vector<unsigned char> out;
    out.reserve(size + moves.size() * 16);
    size_t done = 0;
    for (const EmfMove& m : moves) {
        out.insert(out.end(), data + done, data + m.after);
        done = m.after;
        for (uint32_t v : {emr::kMoveToEx, 16u, static_cast<uint32_t>(m.x), static_cast<uint32_t>(m.y)}) Append32(&out, v);
    }
    out.insert(out.end(), data + done, data + size);
    if (out.size() >= 68) {
        Put32(out.data() + 60, 0);  // nDescription
        Put32(out.data() + 64, 0);  // offDescription
    }
    if (!moves.empty()) {
        // The header counts the bytes and the records.
        const auto added = static_cast<uint32_t>(moves.size());
        Put32(out.data() + 48, Le32(out.data() + 48) + 16 * added);
        Put32(out.data() + 52, Le32(out.data() + 52) + added);
    }
    return {out.begin(), out.end()};
}

// libemf2svg draws each world transform as a group it opens where the transform is set or
// changed, but a RESTOREDC, which brings back the transform saved, opens none: what follows is
// drawn through the transform in force before the restore (Inkscape draws each picture inside
// a saved state with a transform of its own, and the frame and caption after it then land
// far off the picture). In a file that sets a world transform, every RESTOREDC is followed by
// a change that changes nothing (the identity multiplied in), which draws the group of the
// transform restored.
std::vector<unsigned char> EmfWithRestoredTransforms(const unsigned char* data, size_t size) {
    constexpr uint32_t kSetWorldTransform = 35, kModifyWorldTransform = 36, kRestoreDc = 34, kLeftMultiply = 2;
    bool transforms = false;
    ForEachEmfRecord(data, size, [&](const unsigned char*, uint32_t, uint32_t type) {
        transforms = transforms || type == kSetWorldTransform || type == kModifyWorldTransform;
        return !transforms;
    });
    if (!transforms) return {data, data + size};
    EmfWriter out(size + size / 8);
    std::vector<unsigned char> identity;
    for (uint32_t v : {kModifyWorldTransform, 36u}) Append32(&identity, v);
    for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        Append32(&identity, bits);
    }
    Append32(&identity, kLeftMultiply);
    ForEachEmfRecord(data, size, [&](const unsigned char* r, uint32_t bytes, uint32_t type) {
        out.Add(r, bytes);
        if (type == kRestoreDc) out.Add(identity);
        return true;
    });
    return out.Finish();
}

// ------------------------------------------------------------------ Windows metafiles

namespace meta {
constexpr uint16_t kEof = 0x0000, kSaveDc = 0x001E, kRestoreDc = 0x0127, kSetBkMode = 0x0102, kSetMapMode = 0x0103,
                   kSetPolyFillMode = 0x0106, kSetTextAlign = 0x012E, kSetTextColor = 0x0209, kSetBkColor = 0x0201,
                   kCreatePenIndirect = 0x02FA, kCreateBrushIndirect = 0x02FC, kFloodFill = 0x0419,
                   kExtFloodFill = 0x0548, kSetPixel = 0x041F, kPolyPolygon = 0x0538, kDibCreatePatternBrush = 0x0142;
constexpr uint16_t kBsNull = 1;
constexpr uint16_t kOpaque = 2, kAlternate = 1;
constexpr uint16_t kMmText = 1, kMmIsotropic = 7, kMmAnisotropic = 8;
}  // namespace meta

// The picture's frame maps the window onto the picture as a program that plays a metafile into
// a rectangle maps it (through the placeable header's box, else the window itself). A file that
// sets the text, isotropic or anisotropic mode (Inkscape sets the anisotropic one after its
// window) would have libwmf map it onto a device of its own instead, far off the frame: those
// records are left out. The metric modes, which fix their own units, are left to libwmf.
bool MappedByFrame(uint16_t mode) {
    return mode == meta::kMmText || mode == meta::kMmIsotropic || mode == meta::kMmAnisotropic;
}

// What the records are mended for before libwmf plays them (besides the mapping modes above):
// - libwmf's SAVEDC leaves the state it goes on drawing with at the defaults for the text
//   alignment, the text colour and the polygon fill mode (pens, brushes, fonts, the window and
//   the clip survive). LibreOffice draws its text inside saved states with baseline alignment,
//   which libwmf then took for top alignment, drawing every line a font height low. Those three
//   are followed here and set again after every SAVEDC and RESTOREDC.
// - libwmf's SVG device fills at half opacity while the background mode is transparent; in GDI
//   that mode concerns hatches, styled pens and text backgrounds only, never a solid fill, and the
//   device draws none of those. It is handed the opaque mode throughout.
// - a record whose bitmap libwmf cannot read (CheckWmfDib) is left out (LeftOutBitmap).
struct WmfTextState {
    uint16_t align = 0;  // TA_TOP | TA_LEFT | TA_NOUPDATECP
    uint32_t colour = 0;
    uint16_t polyfill = meta::kAlternate;
};

void AppendState(std::vector<unsigned char>* out, const WmfTextState& s) {
    Append32(out, 4);
    Append16(out, meta::kSetTextAlign);
    Append16(out, s.align);
    Append32(out, 5);
    Append16(out, meta::kSetTextColor);
    Append32(out, s.colour);
    Append32(out, 4);
    Append16(out, meta::kSetPolyFillMode);
    Append16(out, s.polyfill);
}

// libwmf draws nothing of a POLYPOLYGON one of whose polygons has no point, as Inkscape writes
// a glyph of one outline ("u", "n" in some fonts): GDI draws the others. Such a record is
// appended to out without its empty polygons (true); any other is left to the caller (false).
bool PolygonsWithoutEmpty(const unsigned char* r, uint32_t words, std::vector<unsigned char>* out) {
    if (words < 4) return false;
    const uint32_t polygons = Le16(r + 6);
    if (polygons == 0 || 4 + uint64_t{polygons} > words) return false;
    std::vector<uint16_t> counts;
    uint64_t points = 0;
    for (uint32_t i = 0; i < polygons; ++i) {
        const uint16_t n = Le16(r + 8 + 2 * size_t{i});
        points += n;
        if (n > 0) counts.push_back(n);
    }
    if (counts.size() == polygons || counts.empty() || 4 + polygons + 2 * points > words) return false;
    const auto kept = static_cast<uint32_t>(counts.size());
    Append32(out, static_cast<uint32_t>(4 + kept + 2 * points));
    Append16(out, meta::kPolyPolygon);
    Append16(out, static_cast<uint16_t>(kept));
    for (uint16_t n : counts) Append16(out, n);
    const unsigned char* p = r + 8 + 2 * size_t{polygons};
    out->insert(out->end(), p, p + 4 * points);
    return true;
}

// A record whose bitmap libwmf cannot read (CheckWmfDib) appended to out as what GDI makes of it,
// nothing, but for a pattern brush: a brush that fills nothing, in its place among the objects,
// which the file numbers as they are made (true); any other left to the caller (false).
bool LeftOutBitmap(const unsigned char* r, uint32_t words, uint16_t function, std::vector<unsigned char>* out) {
    const WmfDib dib = CheckWmfDib(r, words, function);
    if (dib != WmfDib::Unreadable && dib != WmfDib::Damaged) return false;
    if (function == meta::kDibCreatePatternBrush) {
        Append32(out, 7);
        Append16(out, meta::kCreateBrushIndirect);
        Append16(out, meta::kBsNull);
        Append32(out, 0);  // colour
        Append16(out, 0);  // hatch
    }
    return true;
}

std::vector<unsigned char> WmfForLibwmf(const unsigned char* data, size_t size, size_t* leftout) {
    std::vector<unsigned char> out(data, data + size);
    const size_t start = size >= 22 && Le32(data) == 0x9AC6CDD7u ? 22 : 0;
    if (size - start < 18 || Le16(data + start + 2) != 9) return out;
    out.assign(data, data + start + 18);
    WmfTextState state;
    std::vector<WmfTextState> saved;
    size_t pos = start + 18;
    while (size - pos >= 6) {
        const unsigned char* r = data + pos;
        const uint32_t words = Le32(r);
        const uint16_t function = Le16(r + 4);
        if (words < 3 || words > (size - pos) / 2) break;
        if (function == meta::kSetMapMode && words >= 4 && MappedByFrame(Le16(r + 6))) {
            pos += size_t{words} * 2;
            continue;
        }
        const size_t at = out.size();
        if (function == meta::kPolyPolygon && PolygonsWithoutEmpty(r, words, &out)) {
            pos += size_t{words} * 2;
            continue;
        }
        if (LeftOutBitmap(r, words, function, &out)) {
            ++*leftout;
            pos += size_t{words} * 2;
            continue;
        }
        out.insert(out.end(), r, r + size_t{words} * 2);
        pos += size_t{words} * 2;
        const bool param = words >= 4;
        switch (function) {
        case meta::kSetTextAlign:
            if (param) state.align = Le16(r + 6);
            break;
        case meta::kSetTextColor:
            if (words >= 5) state.colour = Le32(r + 6);
            break;
        case meta::kSetPolyFillMode:
            if (param) state.polyfill = Le16(r + 6);
            break;
        case meta::kSetBkMode:
            if (param) Put16(out.data() + at + 6, meta::kOpaque);
            break;
        case meta::kSaveDc:
            saved.push_back(state);
            AppendState(&out, state);
            break;
        case meta::kRestoreDc: {
            // Negative: that many saved states back; positive: the one saved n-th from the outermost.
            const int n = param ? LeI16(r + 6) : 0;
            const auto depth = static_cast<int>(saved.size());
            const int keep = n < 0 ? depth + n : n - 1;
            if (n != 0 && keep >= 0 && keep < depth) {
                state = saved[static_cast<size_t>(keep)];
                saved.resize(static_cast<size_t>(keep));
            }
            AppendState(&out, state);
            break;
        }
        default:
            break;
        }
        if (function == meta::kEof) break;
    }
    out.insert(out.end(), data + pos, data + size);
    // The header counts the words after the placeable header and the longest record (of those
    // written here too).
    Put32(out.data() + start + 6, static_cast<uint32_t>((out.size() - start) / 2));
    Put32(out.data() + start + 12, std::max<uint32_t>(Le32(out.data() + start + 12), 7));
    return out;
}

// The records libwmf scans before it plays them. Its scan finds the drawing's bounds, which
// only a picture without frame needs, and gathers every distinct colour into a table that it
// searches from the start for each colour (for devices with palettes; the SVG device has
// none): a file of many colours costs the square of their count, a million of them minutes.
// The scan of a picture with frame is handed a drawing that ends at once; another's the
// records with their colours cleared, which leaves the bounds as they are.
std::vector<unsigned char> WmfForScan(const std::vector<unsigned char>& records, bool whole) {
    std::vector<unsigned char> out = records;
    const size_t start = WmfRecordsStart(records.data(), records.size());
    if (start == 0 || records.size() - start < 6) return out;
    if (!whole) {
        Put32(out.data() + start, 3);
        Put16(out.data() + start + 4, meta::kEof);
        return out;
    }
    ForEachWmfRecord(records.data(), records.size(), [&](const unsigned char* r, uint32_t words, uint16_t function) {
        // The parameter words that hold a colour.
        int first = -1;
        switch (function) {
        case meta::kSetTextColor:
        case meta::kSetBkColor:
        case meta::kSetPixel: first = 0; break;
        case meta::kCreateBrushIndirect:
        case meta::kFloodFill:
        case meta::kExtFloodFill: first = 1; break;
        case meta::kCreatePenIndirect: first = 3; break;
        default: break;
        }
        if (first >= 0 && words >= uint32_t(5 + first)) Put32(out.data() + (r - records.data()) + 6 + 2 * first, 0);
        return true;
    });
    return out;
}

// libwmf's SVG device names every colour by the SVG colour keyword nearest to it (#d02020 is
// written "crimson", 220,20,60): every fill, line and text of a Windows metafile would be drawn
// in another colour than the file stores. The device is played through the library's own
// hooks instead: its drawing functions are wrapped so that during each call the colours it
// reads (brush, pen, text, background, a flood's or pixel's own) are keys, keywords of exact
// colours that no other colour is named by, and its output stream, ours, writes each key back
// as the colour the file stores.
enum ColourKey { kBrushKey, kPenKey, kTextKey, kBackgroundKey, kOwnKey, kKeys };
constexpr wmfRGB kKeyColours[kKeys] = {{240, 248, 255}, {250, 235, 215}, {240, 255, 255}, {245, 245, 220}, {255, 228, 196}};
constexpr std::string_view kKeyNames[kKeys] = {"aliceblue", "antiquewhite", "azure", "beige", "bisque"};

struct WmfSvgPlay {
    wmfStream stream{};
    std::string svg;
    wmfFunctionReference device{};  // the SVG device's own functions
    bool keyed = false;             // within a wrapped call: its colours are keys
    wmfRGB exact[kKeys]{};
    const std::vector<WmfPenFrom>* pens = nullptr;  // the pens of the records libwmf reads
    double pixels = 1;  // picture pixels to a unit of the SVG
    TileSet tiles;  // of the pattern brushes drawn with
    int brushtile = -1;            // within a wrapped call: the brush's tile
    bool clipped = false;  // a group clipped to the clip region is open
    size_t clips = 0;      // clip regions written
    // Text (KeyedText): the reader of its bytes, the text of the call within it, and a lead
    // byte waiting for its trail byte, with the call it came in and the record that made it.
    FontText fonts;
    const std::string* text = nullptr;
    bool unicodeface = false;  // the text is written in kUnicodeFace
    std::string lead;
    wmfDrawText_t leadcall{};
    long leadat = -1;
    const WmfFills* fills = nullptr;  // the records that draw a part of a fill (fillsequences.h)
    // The tile of each pattern brush's bitmap libwmf holds, read once (a 256 x 256 tile read
    // again for every shape it fills), until libwmf frees the bitmap.
    std::unordered_map<const void*, size_t> bitmaptiles;
};
// The play on this thread: the wrapped functions find the device's own through it.
thread_local WmfSvgPlay* t_play = nullptr;

// What the SVG device is handed for a text's bytes (KeyedText): it writes them as they are, as
// the format of a printf, in a piece of their own.
constexpr std::string_view kTextToken = "scint-text";

// The device writes one formatted piece at a time ("fill:crimson", "stroke:navy").
int PutSvg(char* text, void* context) {
    auto* play = static_cast<WmfSvgPlay*>(context);
    const std::string_view s(text);
    if (play->text && s == kTextToken) {
        play->svg.append(*play->text);
        return 0;
    }
    if (play->unicodeface && s.starts_with("font-family:")) {
        play->svg.append("font-family:").append(kUnicodeFace).append("; ");
        return 0;
    }
    if (!play->keyed) {
        play->svg.append(s);
        return 0;
    }
    size_t done = 0;
    for (size_t at = 0; at < s.size(); ++at) {
        size_t name = 0;
        if (s.compare(at, 5, "fill:") == 0)
            name = at + 5;
        else if (s.compare(at, 7, "stroke:") == 0)
            name = at + 7;
        else
            continue;
        size_t end = name;
        while (end < s.size() && s[end] >= 'a' && s[end] <= 'z') ++end;
        for (int k = 0; k < kKeys; ++k) {
            if (s.substr(name, end - name) != kKeyNames[k]) continue;
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02x%02x%02x", play->exact[k].r, play->exact[k].g, play->exact[k].b);
            play->svg.append(s.substr(done, name - done));
            if (k == kBrushKey && play->brushtile >= 0 && s[at] == 'f')
                play->svg.append("url(#" + TilePatternId(size_t(play->brushtile)) + ")");
            else
                play->svg.append(hex);
            done = end;
            break;
        }
        at = end > at ? end - 1 : at;
    }
    play->svg.append(s.substr(done));
    return 0;
}

int ResetSvg(void* context) {
    static_cast<WmfSvgPlay*>(context)->svg.clear();
    return 0;
}

// libwmf's pens are as wide as their width in logical units, a width of 0 counted as 1: a
// cosmetic pen (width 0, one pixel wide whatever the mapping) comes out a hair at LibreOffice's
// scale (0.03 pixels) and ten pixels wide at ten pixels a unit. The pen a drawing call gets is
// as wide as GDI draws it: a cosmetic pen one pixel of the picture, another its width through
// the mapping as the call is drawn, and never narrower than a pixel.
void DrawnWidth(wmfAPI* api, const wmfDC& dc, const WmfSvgPlay* play, wmfPen* pen) {
    wmf_svg_t* device = WMF_SVG_GetData(api);
    if (!device || !play->pens || !api->bbuf.tell || device->width == 0 || device->height == 0) return;
    const double bw = double(device->bbox.BR.x) - device->bbox.TL.x;
    const double bh = double(device->bbox.BR.y) - device->bbox.TL.y;
    if (!(bw > 0 && bh > 0)) return;
    // The device's units to the SVG's, and the SVG's to the picture's pixels.
    const double sx = device->width / bw, sy = device->height / bh;
    const long at = api->bbuf.tell(api->buffer_data);
    const int width = at < 0 ? 0 : WmfPenAt(*play->pens, size_t(at));
    double pixels = width > 0 ? width * std::abs(dc.pixel_width) * sx * play->pixels : 1;
    if (!(pixels > 1)) pixels = kOnePixel;
    // The device writes the mean of the width and height it is handed, each through its axis.
    pen->width = pixels / play->pixels / sx;
    pen->height = pixels / play->pixels / sy;
}

// The tile of a pattern brush's bitmap as libwmf read it (at most 256 pixels on either side);
// none (width 0) without one.
BrushTile BitmapTile(wmfAPI* api, wmfBMP* bmp) {
    BrushTile tile;
    if (!bmp->data || bmp->width == 0 || bmp->height == 0 || bmp->width > 256 || bmp->height > 256) return tile;
    tile.width = bmp->width;
    tile.height = bmp->height;
    tile.rgba.assign(size_t(tile.width) * size_t(tile.height) * 4, 255);
    for (int y = 0; y < tile.height; ++y)
        for (int x = 0; x < tile.width; ++x) {
            wmfRGB c{};
            // libwmf's bitmaps run bottom-up.
            wmf_ipa_bmp_color(api, bmp, &c, unsigned(x), unsigned(tile.height - 1 - y));
            unsigned char* p = tile.rgba.data() + (size_t(y) * size_t(tile.width) + size_t(x)) * 4;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    return tile;
}

// What the record libwmf plays is to a fill of several records (fillsequences.h); none when it
// is none.
const WmfFillPart* FillPartOf(wmfAPI* api, const WmfSvgPlay* play) {
    if (!play->fills || play->fills->parts.empty() || !api->bbuf.tell) return nullptr;
    const long at = api->bbuf.tell(api->buffer_data);
    return at < 0 ? nullptr : play->fills->At(size_t(at));
}

// Each drawing call reaches the device with private copies of what it reads its colours from:
// the call itself (a flood's or pixel's own colour), its DC, and the DC's brush and pen, the
// colours in them replaced by their keys. libwmf's own DC and objects are never written: saved
// states hold them and later calls read them again (a key written into a brush would stay in it).
template <typename T, void (*wmfFunctionReference::*Device)(wmfAPI*, T*)>
void Keyed(wmfAPI* api, T* draw) {
    WmfSvgPlay* play = t_play;
    if (!play || !(play->device.*Device) || !draw) return;
    // A gradient's first pass of bands and a pair's mask draw nothing; its shape is its clip
    // path, its second pass drawn within it.
    const WmfFillPart* part = FillPartOf(api, play);
    const FillRole role = part ? part->role : FillRole::Drawn;
    if (role == FillRole::Left) return;
    auto key = [play](wmfRGB* colour, ColourKey k) {
        play->exact[k] = *colour;
        *colour = kKeyColours[k];
    };
    T call = *draw;
    wmfDC dc{};
    wmfBrush brush{};
    wmfPen pen{};
    if (draw->dc) {
        dc = *draw->dc;
        if (dc.brush) {
            brush = *dc.brush;
            // A hatched brush is drawn as the pattern of its tile (brushtiles.h): the device,
            // which would fill with its colour, is handed a solid brush, whose key stands for it.
            if (brush.lbStyle == BS_HATCHED || brush.lbStyle == BS_PATTERN || brush.lbStyle == BS_DIBPATTERN) {
                auto rgb = [](const wmfRGB& c) { return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16; };
                const bool hatched = brush.lbStyle == BS_HATCHED;
                const auto known = hatched ? play->bitmaptiles.end() : play->bitmaptiles.find(brush.bmp.data);
                size_t n = known == play->bitmaptiles.end() ? TileSet::kNone : known->second;
                if (n == TileSet::kNone) {
                    BrushTile tile = hatched ? HatchTile(brush.lbHatch, rgb(brush.lbColor), dc.bgmode == OPAQUE,
                                                         rgb(dc.bgcolor))
                                             : BitmapTile(api, &brush.bmp);
                    if (tile.width > 0) {
                        n = play->tiles.Find(tile);
                        if (n == TileSet::kNone) n = play->tiles.Add(std::move(tile));
                        if (!hatched) play->bitmaptiles.emplace(brush.bmp.data, n);
                    }
                }
                if (n != TileSet::kNone) {
                    play->brushtile = int(n);
                    brush.lbStyle = BS_SOLID;
                }
            }
            key(&brush.lbColor, kBrushKey);
            dc.brush = &brush;
        }
        if (dc.pen) {
            pen = *dc.pen;
            // GDI's bands of a gradient abut without a seam; smoothed, each band's edges let
            // what is under them through, and a gradient of bands a few tenths of a pixel high
            // comes out pale. Each band is outlined in its own colour within the shape, as the
            // enhanced metafile's converter writes every band.
            if (role == FillRole::Clipped && draw->dc->brush && draw->dc->brush->lbStyle == BS_SOLID &&
                (pen.lopnStyle & PS_STYLE_MASK) == PS_NULL) {
                pen.lopnStyle = static_cast<uint16_t>((pen.lopnStyle & ~PS_STYLE_MASK) | PS_SOLID);
                pen.lopnColor = draw->dc->brush->lbColor;
            }
            key(&pen.lopnColor, kPenKey);
            DrawnWidth(api, dc, play, &pen);
            dc.pen = &pen;
        }
        key(&dc.textcolor, kTextKey);
        key(&dc.bgcolor, kBackgroundKey);
        call.dc = &dc;
    }
    if constexpr (requires { call.color; }) key(&call.color, kOwnKey);
    const bool keyed = play->keyed;
    play->keyed = true;
    const size_t before = play->svg.size();
    if (role == FillRole::Clipped) play->svg.append("<g clip-path=\"url(#" + FillShapeId(part->number) + ")\">\n");
    (play->device.*Device)(api, &call);
    if (role == FillRole::Clipped) play->svg.append("</g>\n");
    if (role == FillRole::Shape) {
        play->svg.insert(before, "<clipPath id=\"" + FillShapeId(part->number) + "\">\n");
        play->svg.append("</clipPath>\n");
    }
    play->keyed = keyed;
    play->brushtile = -1;
}

// libwmf's SVG device writes a text's bytes into the SVG as they are, and as the format of a
// printf: a byte above 127 leaves the SVG no UTF-8 (its reader refuses the whole drawing), "&"
// and "<" break its XML, "%" reads what the call never passed. The device is handed a token,
// which PutSvg writes as the characters the font shows (fonttext.h), escaped for XML. libwmf
// draws a text with a distance for each character a byte at a time: a lead byte of a double-byte
// charset waits for the trail byte the record's next call brings, and the character is drawn
// where the lead byte would have been, with its call.
void KeyedText(wmfAPI* api, wmfDrawText_t* draw) {
    WmfSvgPlay* play = t_play;
    if (!play || !draw || !draw->str || !draw->dc) return;
    const long at = api->bbuf.tell ? api->bbuf.tell(api->buffer_data) : -1;
    wmfDrawText_t call = *draw;
    std::string bytes(draw->str);
    if (!play->lead.empty() && at == play->leadat) {
        bytes.insert(0, play->lead);
        call = play->leadcall;
        call.dc = draw->dc;
    }
    play->lead.clear();
    const wmfFont* font = draw->dc->font;
    bool lead = false;
    const std::vector<FontChar> chars =
        play->fonts.Read(bytes, font ? font->lfCharSet : 0, font && font->lfFaceName ? font->lfFaceName : "", &lead);
    if (chars.empty()) {
        if (lead) {
            play->lead = bytes;
            play->leadcall = call;
            play->leadat = at;
        }
        return;
    }
    const std::string text = SvgText(chars);
    call.str = const_cast<char*>(kTextToken.data());
    // The device names the face by the font's PostScript name, "Symbol" or "ZapfDingbats" for
    // the symbol fonts (libwmf takes Wingdings and OpenSymbol for "Symbol" too). Where
    // fontconfig resolves that name to a face of symbol encoding (the URW fonts ghostscript
    // brings), Qt's renderer draws none of the characters the text was read as, and falls
    // back to no other face. The text of those, and of every symbol font, is written in
    // kUnicodeFace (PutSvg), whose outlines libwmf measured the first by (kPsFonts).
    const char* psname = font ? WMF_FONT_PSNAME(font) : nullptr;
    play->unicodeface =
        (font && SymbolFace(font->lfCharSet, font->lfFaceName ? font->lfFaceName : "")) ||
        (psname && (std::strcmp(psname, "Symbol") == 0 || std::strcmp(psname, "ZapfDingbats") == 0));
    play->text = &text;
    Keyed<wmfDrawText_t, &wmfFunctionReference::draw_text>(api, &call);
    play->text = nullptr;
    play->unicodeface = false;
}

// A bitmap libwmf frees: a pattern brush's tile is no longer known by where its bitmap was.
void FreedBitmap(wmfAPI* api, wmfBMP* bmp) {
    WmfSvgPlay* play = t_play;
    if (play && bmp) play->bitmaptiles.erase(bmp->data);
    if (play && play->device.bmp_free) play->device.bmp_free(api, bmp);
}

// A bitmap as the device draws it; a pair's mask not at all, its image with the mask as alpha.
void PairedBitmap(wmfAPI* api, wmfBMP_Draw_t* draw) {
    WmfSvgPlay* play = t_play;
    if (!play || !play->device.bmp_draw) return;
    const WmfFillPart* part = FillPartOf(api, play);
    if (part && part->role == FillRole::Left) return;
    const size_t before = play->svg.size();
    play->device.bmp_draw(api, draw);
    if (part && part->role == FillRole::Image) WithImage(&play->svg, before, play->fills->images[part->number]);
}

// libwmf's SVG device leaves the clip region out: what the file draws outside it is drawn too
// (LibreOffice clips the bands and tiles of its gradients and bitmap fills to their shapes).
// Each clip region libwmf sets (rectangles in its device units) is written as a clip path,
// and what is drawn while it holds as a group clipped to it; a call without rectangles ends
// the clipping.
void ClipRegion(wmfAPI* api, wmfPolyRectangle_t* region) {
    WmfSvgPlay* play = t_play;
    wmf_svg_t* device = WMF_SVG_GetData(api);
    if (!play || !device) return;
    if (play->clipped) play->svg.append("</g>\n");
    play->clipped = false;
    if (!region || region->count == 0 || !region->TL || !region->BR) return;
    const double bw = double(device->bbox.BR.x) - device->bbox.TL.x, bh = double(device->bbox.BR.y) - device->bbox.TL.y;
    if (!(bw > 0 && bh > 0)) return;
    auto x = [&](float v) { return (double(v) - device->bbox.TL.x) / bw * device->width; };
    auto y = [&](float v) { return (double(v) - device->bbox.TL.y) / bh * device->height; };
    char id[32];
    std::snprintf(id, sizeof id, "wmf-clip-%zu", ++play->clips);
    std::string& svg = play->svg;
    svg.append("<clipPath id=\"").append(id).append("\"><path d=\"");
    char piece[160];
    for (unsigned i = 0; i < region->count; ++i) {
        std::snprintf(piece, sizeof piece, "M %.4f,%.4f H %.4f V %.4f H %.4f Z ", x(region->TL[i].x), y(region->TL[i].y),
                      x(region->BR[i].x), y(region->BR[i].y), x(region->TL[i].x));
        svg.append(piece);
    }
    svg.append("\"/></clipPath>\n<g clip-path=\"url(#").append(id).append(")\">\n");
    play->clipped = true;
}

// The SVG device with its drawing functions wrapped (bitmaps, but for a pair's, and the device's
// own state are left to it: a monochrome bitmap takes the text and background colours as they are).
void KeyedSvgDevice(wmfAPI* api) {
    wmf_svg_function(api);
    auto* f = static_cast<wmfFunctionReference*>(api->function_reference);
    if (!f || !t_play) return;
    t_play->device = *f;
    using R = wmfFunctionReference;
    f->flood_interior = &Keyed<wmfFlood_t, &R::flood_interior>;
    f->flood_exterior = &Keyed<wmfFlood_t, &R::flood_exterior>;
    f->draw_pixel = &Keyed<wmfDrawPixel_t, &R::draw_pixel>;
    f->draw_pie = &Keyed<wmfDrawArc_t, &R::draw_pie>;
    f->draw_chord = &Keyed<wmfDrawArc_t, &R::draw_chord>;
    f->draw_arc = &Keyed<wmfDrawArc_t, &R::draw_arc>;
    f->draw_ellipse = &Keyed<wmfDrawArc_t, &R::draw_ellipse>;
    f->draw_line = &Keyed<wmfDrawLine_t, &R::draw_line>;
    f->poly_line = &Keyed<wmfPolyLine_t, &R::poly_line>;
    f->draw_polygon = &Keyed<wmfPolyLine_t, &R::draw_polygon>;
    f->draw_polypolygon = &Keyed<wmfPolyPoly_t, &R::draw_polypolygon>;
    f->draw_rectangle = &Keyed<wmfDrawRectangle_t, &R::draw_rectangle>;
    f->rop_draw = &Keyed<wmfROP_Draw_t, &R::rop_draw>;
    f->draw_text = &KeyedText;
    f->region_frame = &Keyed<wmfPolyRectangle_t, &R::region_frame>;
    f->region_paint = &Keyed<wmfPolyRectangle_t, &R::region_paint>;
    f->region_clip = &ClipRegion;
    f->bmp_draw = &PairedBitmap;
    f->bmp_free = &FreedBitmap;
}

// A tag with its style attribute ("fill:#d02020; stroke-width:0.25") written as the
// presentation attributes it stands for (fill="#d02020" stroke-width="0.25"), which mean the
// same and which Qt's SVG reader takes in a fraction of the time its style parser needs: the
// renderer reads every element twice (inkcounter.h). A style it could not write so stays.
void AppendStyled(std::string* out, std::string_view tag) {
    size_t at = tag.find("style=\"");
    while (at != std::string_view::npos && (at == 0 || !std::strchr(" \t\r\n", tag[at - 1])))
        at = tag.find("style=\"", at + 1);
    const size_t value = at == std::string_view::npos ? at : at + 7;
    const size_t end = value == std::string_view::npos ? value : tag.find('"', value);
    if (end == std::string_view::npos) {
        out->append(tag);
        return;
    }
    const std::string_view style = tag.substr(value, end - value);
    if (style.find_first_of("<&'\"") != std::string_view::npos) {
        out->append(tag);
        return;
    }
    out->append(tag.substr(0, at - 1));
    for (size_t pos = 0; pos < style.size();) {
        size_t stop = style.find(';', pos);
        if (stop == std::string_view::npos) stop = style.size();
        const std::string_view item = style.substr(pos, stop - pos);
        pos = stop + 1;
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) continue;
        auto trim = [](std::string_view v) {
            while (!v.empty() && std::strchr(" \t\r\n", v.front())) v.remove_prefix(1);
            while (!v.empty() && std::strchr(" \t\r\n", v.back())) v.remove_suffix(1);
            return v;
        };
        const std::string_view name = trim(item.substr(0, colon)), v = trim(item.substr(colon + 1));
        if (name.empty()) continue;
        out->push_back(' ');
        out->append(name);
        out->append("=\"");
        out->append(v);
        out->push_back('"');
    }
    out->append(tag.substr(end + 1));
}

// Where libwmf's SVG device departs from what it means:
// - it names its images in xlink:href without declaring the xlink namespace, which an XML reader
//   refuses;
// - it gives each image both its place (x, y, width, height) and a matrix mapping the bitmap's
//   pixels onto that place, so a reader that honours both draws it far off and far too large: the
//   place is kept, the matrix dropped, and the bitmap stretched onto its place as GDI stretches it;
// - it writes a polyline (a line, which GDI never fills) without a fill, and SVG fills it black.
// One pass copying tag by tag: a drawing of many elements costs its length, not its length
// for every element.
void MendWmfSvg(std::string* svg) {
    const std::string& in = *svg;
    std::string out;
    out.reserve(in.size() + in.size() / 16 + 128);
    auto starts = [](std::string_view tag, std::string_view name) {
        return tag.size() > name.size() && tag.substr(0, name.size()) == name &&
               std::strchr(" \t\r\n/>", tag[name.size()]) != nullptr;
    };
    bool root = false;
    size_t pos = 0;
    while (pos < in.size()) {
        const size_t open = in.find('<', pos);
        const size_t close = open == std::string::npos ? open : in.find('>', open);
        if (close == std::string::npos) {
            out.append(in, pos, std::string::npos);
            break;
        }
        out.append(in, pos, open - pos);
        const std::string_view tag(in.data() + open, close + 1 - open);
        pos = close + 1;
        if (!root && starts(tag, "<svg")) {
            root = true;
            out += "<svg";
            if (tag.find("xmlns:xlink") == std::string_view::npos)
                out += " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
            out.append(tag.substr(4));
        } else if (starts(tag, "<image")) {
            out += "<image preserveAspectRatio=\"none\"";
            std::string_view rest = tag.substr(6);
            const size_t transform = rest.find("transform=\"");
            const size_t end = transform == std::string_view::npos ? transform : rest.find('"', transform + 11);
            if (end != std::string_view::npos) {
                out.append(rest.substr(0, transform));
                rest = rest.substr(end + 1);
            }
            out.append(rest);
        } else if (starts(tag, "<polyline")) {
            out += "<polyline fill=\"none\"";
            AppendStyled(&out, tag.substr(9));
        } else {
            AppendStyled(&out, tag);
        }
    }
    svg->swap(out);
}

}  // namespace

bool EmfToSvg(const unsigned char* data, size_t size, std::string* svg, EmfConversion* how) {
    // ANSI text and a symbol font's text as the characters the font shows (the library would
    // draw the first as spaces, the second as letters), and no text that ends its CDATA.
    std::vector<unsigned char> wide;
    if (EmfWithWideText(data, size, &wide)) {
        data = wide.data();
        size = wide.size();
    }
    // Run-length-encoded bitmaps, which the library cannot read, decoded first.
    size_t leftout = 0;
    const std::vector<unsigned char> decoded = EmfWithDecodedBitmaps(data, size, kMaxBitmapPixels, &leftout);
    if (how) how->leftout = leftout;
    size_t gradients = 0;
    const std::vector<unsigned char> fills = EmfWithFillSequences(decoded.data(), decoded.size(), &gradients);
    std::vector<EmfRegion> regions;
    size_t parts = 0;
    const std::vector<unsigned char> clipped = EmfWithRegionMarkers(fills.data(), fills.size(), &regions, &parts);
    if (how) how->regionparts = parts;
    if (parts > kMostRegionParts) return false;
    const std::vector<unsigned char> restored = EmfWithRestoredTransforms(clipped.data(), clipped.size());
    std::vector<BrushTile> tiles;
    std::vector<uint32_t> markers;
    const std::vector<unsigned char> brushes = EmfWithMarkedBrushes(restored.data(), restored.size(), &tiles, &markers);
    std::vector<EmfPenWidth> widths;
    const std::vector<unsigned char> marked = EmfWithMarkedPens(brushes.data(), brushes.size(), &widths);
    if (marked.empty()) return false;
    // The library reads through a mutable pointer; it gets a copy.
    std::vector<char> bytes = EmfForLibemf2svg(marked.data(), marked.size());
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
    if (done) MendEmfFillSequences(svg, gradients);
    size_t withinclips = 0;
    if (done && !MendEmfRegions(svg, regions, &withinclips)) {
        // Clip paths past their bound, refused for their cost as a region of too many parts is.
        if (how) how->regionparts = std::max(withinclips, kMostRegionParts + 1);
        return false;
    }
    if (done) MendEmfPenWidths(svg, widths, how ? how->pixels : 1);
    if (done) MendEmfBrushes(svg, tiles, markers);
    return done;
}

bool WmfForPlay(const unsigned char* data, size_t size, WmfObjectPlay* play) {
    size_t leftout = 0;
    const std::vector<unsigned char> mended = WmfForLibwmf(data, size, &leftout);
    if (!WmfWithLiveObjects(mended.data(), mended.size(), play)) return false;
    play->leftout = leftout;
    return true;
}

bool WmfToSvg(const unsigned char* data, size_t size, const WmfFrame& frame, std::string* svg) {
    WmfObjectPlay play;
    return WmfForPlay(data, size, &play) && WmfToSvg(play, frame, svg);
}

bool WmfToSvg(const WmfObjectPlay& records, const WmfFrame& frame, std::string* svg) {
    const std::vector<unsigned char>& bytes = records.file;
    std::vector<unsigned char> buffer = WmfForScan(bytes, !frame.known);
    std::vector<char*> dirs{const_cast<char*>(kFontDir), nullptr};
    std::vector<wmfMapping> ps;
    for (const PsFont& f : kPsFonts) ps.push_back({const_cast<char*>(f.name), const_cast<char*>(f.file), FT_ENCODING_NONE});
    ps.push_back({nullptr, nullptr, FT_ENCODING_NONE});

    WmfSvgPlay play;
    play.stream = {&play, &PutSvg, &ResetSvg};
    play.pens = &records.pens;
    const WmfFills fills = FindWmfFills(bytes.data(), bytes.size());
    play.fills = &fills;
    struct Current {
        explicit Current(WmfSvgPlay* p) { t_play = p; }
        ~Current() { t_play = nullptr; }
    } current(&play);

    wmfAPI_Options options{};
    options.function = &KeyedSvgDevice;
    options.fontdirs = dirs.data();
    options.font.ps = ps.data();
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_FONTDIRS | WMF_OPT_FONTMAP | WMF_OPT_IGNORE_NONFATAL |
                                WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    WmfHandle h;
    if (wmf_api_create(&h.api, flags, &options) != wmf_E_None || !h.api) return false;
    if (wmf_mem_open(h.api, buffer.data(), static_cast<long>(buffer.size())) != wmf_E_None) return false;
    wmfD_Rect bounds{};
    if (wmf_scan(h.api, 0, &bounds) != wmf_E_None) return false;
    // The play reads the records from where the scan read its own.
    std::copy(bytes.begin(), bytes.end(), buffer.begin());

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
    play.pixels = frame.known ? frame.pixels : frame.scale ? frame.scale(device->width, device->height) : 1;
    if (!(play.pixels > 0)) play.pixels = 1;
    device->bbox = bounds;
    // Bitmaps are drawn only when asked for, as PNG inside the SVG.
    device->flags |= WMF_SVG_INLINE_IMAGES;
    device->out = &play.stream;
    const wmf_error_t played = wmf_play(h.api, 0, &bounds);
    device->out = nullptr;
    if (played != wmf_E_None || play.svg.empty()) return false;
    const size_t end = play.svg.rfind("</svg>");
    play.svg.insert(end == std::string::npos ? play.svg.size() : end,
                    (play.clipped ? std::string("</g>\n") : std::string()) + TilePatterns(play.tiles.Tiles()));
    svg->swap(play.svg);
    MendWmfSvg(svg);
    return true;
}

}  // namespace scint::metafile
