#include "display/metafile/fillsequences.h"

#include "display/metafile/dibs.h"
#include "display/metafile/recordwalk.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace scint::metafile {

namespace {

constexpr int kXorPen = 7, kCopyPen = 13;
constexpr uint32_t kSrcCopy = 0x00CC0020;
constexpr uint32_t kBsSolid = 0, kBsNull = 1;

bool Xor(const FillStep& s) { return s.fill && s.rop2 == kXorPen; }

bool SameFill(const FillStep& a, const FillStep& b) {
    return a.brush == b.brush && a.bytes == b.bytes && std::memcmp(a.record, b.record, a.bytes) == 0;
}

// The mix mode and brush in force, and those saved.
struct MixState {
    int rop2 = kCopyPen;
    uint64_t brush = 0;
};

class MixStates {
public:
    MixState now;
    void Save() { saved_.push_back(now); }
    // Negative: that many saved states back; positive: the one saved n-th from the outermost.
    void Restore(int64_t n) {
        const auto depth = int64_t(saved_.size());
        const int64_t keep = n < 0 ? depth + n : n - 1;
        if (n == 0 || keep < 0 || keep >= depth) return;
        now = saved_[size_t(keep)];
        saved_.resize(size_t(keep));
    }

private:
    std::vector<MixState> saved_;
};

// The marker of a gradient's phase: its bands ('b'), its shape ('s'), its bands within the
// shape ('c'), its end ('e').
constexpr std::string_view kMarker = "\xEE\x80\x80" "fill-";
static_assert(kMarker.starts_with(kMarkerCharacterUtf8));

std::u16string MarkerText(char phase, size_t n) {
    std::u16string text = std::u16string(1, kMarkerCharacter) + u"fill-";
    text.push_back(char16_t(phase));
    for (char c : std::to_string(n)) text.push_back(char16_t(c));
    return text;
}

}  // namespace

uint64_t LogicalBrush(uint32_t style, uint32_t colour, uint32_t hatch) {
    // A solid or null brush's hatch means nothing; a null brush's colour neither.
    if (style == kBsSolid || style == kBsNull) hatch = 0;
    if (style == kBsNull) colour = 0;
    return uint64_t(style & 0x7FFF) << 48 | uint64_t(hatch & 0xFFFF) << 24 | (colour & 0xFFFFFF);
}

std::vector<XorGradient> FindXorGradients(const std::vector<FillStep>& steps) {
    const uint64_t black = LogicalBrush(kBsSolid, 0, 0);
    std::vector<XorGradient> found;
    const size_t n = steps.size();
    size_t i = 0;
    while (i < n) {
        if (!Xor(steps[i])) {
            ++i;
            continue;
        }
        // The bands: every fill with R2_XORPEN up to the shape.
        const size_t bands = i;
        while (i < n && Xor(steps[i])) ++i;
        const size_t shape = i;
        while (i < n && steps[i].fill && steps[i].rop2 == kCopyPen && steps[i].brush == black) ++i;
        const size_t clipped = i, k = shape - bands;
        if (clipped == shape || n - clipped < k) continue;
        // The second pass: the same fills, each compared once.
        bool same = true;
        for (size_t j = 0; j < k && same; ++j) same = Xor(steps[clipped + j]) && SameFill(steps[bands + j], steps[clipped + j]);
        if (!same) continue;
        found.push_back({bands, shape, clipped, clipped + k});
        i = clipped + k;
    }
    return found;
}

BrushTile MaskedImage(const unsigned char* maskbmi, size_t maskbmibytes, const unsigned char* maskbits,
                      size_t maskbitsbytes, const unsigned char* imagebmi, size_t imagebmibytes,
                      const unsigned char* imagebits, size_t imagebitsbytes) {
    constexpr int kSide = 4096;
    const BrushTile mask = DibPixels(maskbmi, maskbmibytes, maskbits, maskbitsbytes, false, 0, 0, kSide);
    if (mask.width == 0) return {};
    BrushTile image = DibPixels(imagebmi, imagebmibytes, imagebits, imagebitsbytes, false, 0, 0, kSide);
    if (image.width != mask.width || image.height != mask.height) return {};
    // GDI leaves (what was there | mask) & image: the image where the mask is white, and where
    // the mask is a grey a, the image is a blend of white and the colour meant at alpha a (a
    // shadow's soft edge): that colour, at that alpha.
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const unsigned char* m = mask.rgba.data() + i;
        unsigned char* p = image.rgba.data() + i;
        const int a = (m[0] + m[1] + m[2] + 1) / 3;
        for (int c = 0; c < 3; ++c) {
            const int premultiplied = std::max(0, int(p[c]) - (255 - a));
            p[c] = a == 0 ? 0 : static_cast<unsigned char>(std::min(255, (premultiplied * 255 + a / 2) / a));
        }
        p[3] = static_cast<unsigned char>(a);
    }
    return image;
}

std::string FillShapeId(size_t n) { return "fill-shape-" + std::to_string(n); }

// ================================================================== enhanced metafiles

namespace {

namespace emr {
constexpr uint32_t kHeader = 1, kPolygon = 3, kPolyPolygon = 8, kSetBrushOrgEx = 13, kEof = 14, kSetBkMode = 18,
                   kSetRop2 = 20, kSetStretchBltMode = 21, kSetTextAlign = 22, kSetTextColor = 24, kSetBkColor = 25,
                   kMoveToEx = 27, kIntersectClipRect = 30, kSaveDc = 33, kRestoreDc = 34, kSelectObject = 37,
                   kCreatePen = 38, kCreateBrushIndirect = 39, kDeleteObject = 40, kEllipse = 42, kRectangle = 43,
                   kRoundRect = 44, kChord = 46, kPie = 47, kCreatePalette = 49, kSetMiterLimit = 58, kGdiComment = 70,
                   kStretchDiBits = 81, kExtCreateFontIndirectW = 82, kPolygon16 = 86, kPolyPolygon16 = 91,
                   kCreateMonoBrush = 93, kCreateDibPatternBrushPt = 94, kExtCreatePen = 95, kSetIcmMode = 98;
}  // namespace emr

bool EmfFill(uint32_t type) {
    switch (type) {
    case emr::kPolygon: case emr::kPolyPolygon: case emr::kEllipse: case emr::kRectangle: case emr::kRoundRect:
    case emr::kChord: case emr::kPie: case emr::kPolygon16: case emr::kPolyPolygon16:
        return true;
    default:
        return false;
    }
}

// Records that neither draw nor change where or how a fill lands: they may stand inside a
// sequence (LibreOffice clips each pass of bands to the shape's bounds in a saved state).
bool EmfQuiet(uint32_t type) {
    switch (type) {
    case emr::kSetBrushOrgEx: case emr::kSetBkMode: case emr::kSetRop2: case emr::kSetStretchBltMode:
    case emr::kSetTextAlign: case emr::kSetTextColor: case emr::kSetBkColor: case emr::kMoveToEx:
    case emr::kIntersectClipRect: case emr::kSaveDc: case emr::kRestoreDc: case emr::kSelectObject:
    case emr::kCreatePen: case emr::kCreateBrushIndirect: case emr::kDeleteObject: case emr::kCreatePalette:
    case emr::kSetMiterLimit: case emr::kGdiComment: case emr::kExtCreateFontIndirectW: case emr::kCreateMonoBrush:
    case emr::kCreateDibPatternBrushPt: case emr::kExtCreatePen: case emr::kSetIcmMode:
        return true;
    default:
        return false;
    }
}

// The stock brushes, by the low bits of their handles.
uint64_t StockBrush(uint32_t handle) {
    constexpr uint32_t kColours[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    const uint32_t n = handle & 0x7FFFFFFF;
    if (n < 5) return LogicalBrush(kBsSolid, kColours[n], 0);
    if (n == 5) return LogicalBrush(kBsNull, 0, 0);
    return kOwnBrush | n;  // DC_BRUSH, of a colour set elsewhere
}

bool StockBrushHandle(uint32_t handle) {
    return handle >= 0x80000000u && ((handle & 0x7FFFFFFF) <= 5 || (handle & 0x7FFFFFFF) == 18);
}

// STRETCHDIBITS: its bitmap as a header and its pixels inside the record, and the fields that
// place it.
struct StretchDib {
    const unsigned char* bmi = nullptr;
    const unsigned char* bits = nullptr;
    size_t bmibytes = 0, bitsbytes = 0;
    uint32_t rop = 0;
};

bool ReadStretchDib(const unsigned char* r, uint32_t bytes, StretchDib* d) {
    if (bytes < 80 || Le32(r + 64) != 0 /* DIB_RGB_COLORS */) return false;
    const uint64_t offbmi = Le32(r + 48), cbbmi = Le32(r + 52), offbits = Le32(r + 56), cbbits = Le32(r + 60);
    if (offbmi < 80 || offbmi + cbbmi > bytes || offbits < 80 || offbits + cbbits > bytes) return false;
    DibHeader h;
    if (!ReadDibHeader(r + offbmi, cbbmi, &h)) return false;
    // The whole bitmap, from its corner.
    if (LeI32(r + 32) != 0 || LeI32(r + 36) != 0 || LeI32(r + 40) != h.width || LeI32(r + 44) != std::llabs(h.height))
        return false;
    *d = {r + offbmi, r + offbits, size_t(cbbmi), size_t(cbbits), Le32(r + 68)};
    return true;
}

// Two STRETCHDIBITS that are a mask and an image on one destination.
bool EmfPair(const unsigned char* a, uint32_t abytes, const unsigned char* b, uint32_t bbytes) {
    StretchDib mask, image;
    return ReadStretchDib(a, abytes, &mask) && ReadStretchDib(b, bbytes, &image) && mask.rop == kSrcPaint &&
           image.rop == kSrcAnd && std::memcmp(a + 24, b + 24, 24) == 0 && std::memcmp(a + 72, b + 72, 8) == 0;
}

// The pair as one STRETCHDIBITS of the masked image, 32 bits a pixel, bottom-up, in *r; none
// when the image is transparent throughout (libemf2svg takes a bitmap whose alpha is 0 throughout
// for one without alpha, and draws it black). False when the two bitmaps do not make one.
bool EmfMaskedImage(const unsigned char* a, uint32_t abytes, const unsigned char* b, uint32_t bbytes,
                    std::vector<unsigned char>* out) {
    StretchDib mask, image;
    if (!ReadStretchDib(a, abytes, &mask) || !ReadStretchDib(b, bbytes, &image)) return false;
    const BrushTile t = MaskedImage(mask.bmi, mask.bmibytes, mask.bits, mask.bitsbytes, image.bmi, image.bmibytes,
                                    image.bits, image.bitsbytes);
    if (t.width == 0) return false;
    std::vector<unsigned char>& r = *out;
    r.clear();
    bool seen = false;
    for (size_t i = 3; i < t.rgba.size() && !seen; i += 4) seen = t.rgba[i] != 0;
    if (!seen) return true;
    const uint32_t pixels = uint32_t(t.width) * uint32_t(t.height) * 4;
    r.reserve(120 + size_t(pixels));
    for (uint32_t v : {emr::kStretchDiBits, 120 + pixels}) Append32(&r, v);
    r.insert(r.end(), b + 8, b + 32);  // bounds, destination corner
    for (uint32_t v : {0u, 0u, uint32_t(t.width), uint32_t(t.height), 80u, 40u, 120u, pixels, 0u, kSrcCopy}) Append32(&r, v);
    r.insert(r.end(), b + 72, b + 80);  // destination size
    for (uint32_t v : {40u, uint32_t(t.width), uint32_t(t.height)}) Append32(&r, v);
    Append16(&r, 1);
    Append16(&r, 32);
    for (uint32_t v : {0u /* BI_RGB */, pixels, 0u, 0u, 0u, 0u}) Append32(&r, v);
    for (int y = t.height - 1; y >= 0; --y)
        for (int x = 0; x < t.width; ++x) {
            const unsigned char* p = t.rgba.data() + (size_t(y) * size_t(t.width) + size_t(x)) * 4;
            for (int c : {2, 1, 0, 3}) r.push_back(p[c]);
        }
    return true;
}

// libemf2svg counts a POLYPOLYGON's points polygon by polygon and closes each when its count is
// reached: at a polygon of no points (Inkscape writes some) it closes none, and the next joins
// the one before (a first one empty turns two squares into a bow-tie). GDI draws the others.
// Such a record, its framing checked, without its empty polygons in *out (true); false for any
// other.
bool WithoutEmptyPolygons(const unsigned char* r, uint32_t bytes, uint32_t type, std::vector<unsigned char>* out) {
    if ((type != emr::kPolyPolygon && type != emr::kPolyPolygon16) || bytes < 32) return false;
    const uint64_t polygons = Le32(r + 24), points = Le32(r + 28), size = type == emr::kPolyPolygon ? 8 : 4;
    if (polygons == 0 || polygons > (bytes - 32) / 4 || 32 + 4 * polygons + points * size > bytes) return false;
    uint64_t counted = 0, empty = 0;
    for (uint64_t i = 0; i < polygons; ++i) {
        const uint32_t n = Le32(r + 32 + 4 * i);
        counted += n;
        empty += n == 0;
    }
    if (empty == 0 || empty == polygons || counted != points) return false;
    out->assign(r, r + 24);
    Append32(out, uint32_t(polygons - empty));
    Append32(out, uint32_t(points));
    for (uint64_t i = 0; i < polygons; ++i)
        if (Le32(r + 32 + 4 * i) != 0) Append32(out, Le32(r + 32 + 4 * i));
    const unsigned char* p = r + 32 + 4 * polygons;
    out->insert(out->end(), p, p + points * size);
    while (out->size() % 4) out->push_back(0);
    Put32(out->data() + 4, uint32_t(out->size()));
    return true;
}

}  // namespace

namespace {

// What a first pass over the records finds: the fills and what ends a sequence (FillStep), where
// the mask of each pair starts, and whether a POLYPOLYGON holds an empty polygon.
struct EmfFills {
    std::vector<FillStep> steps;
    std::vector<size_t> masks;
    bool empties = false;
};

EmfFills ScanEmf(const unsigned char* data, size_t size) {
    EmfFills found;
    MixStates state;
    state.now.brush = StockBrush(0x80000000u);
    std::unordered_map<uint32_t, uint64_t> brushes;  // brush handles
    const unsigned char* last = nullptr;
    uint32_t lastbytes = 0, lasttype = 0;
    std::vector<unsigned char> record;
    ForEachEmfRecord(data, size, [&](const unsigned char* r, uint32_t bytes, uint32_t type) {
        const size_t offset = size_t(r - data);
        found.empties = found.empties || WithoutEmptyPolygons(r, bytes, type, &record);
        if (type == emr::kStretchDiBits && lasttype == emr::kStretchDiBits && EmfPair(last, lastbytes, r, bytes))
            found.masks.push_back(size_t(last - data));
        last = r;
        lastbytes = bytes;
        lasttype = type;
        if (type == emr::kHeader || type == emr::kEof) return true;
        if (type == emr::kSetRop2 && bytes >= 12) state.now.rop2 = int(Le32(r + 8) & 0xFF);
        if (type == emr::kSaveDc) state.Save();
        if (type == emr::kRestoreDc && bytes >= 12) state.Restore(LeI32(r + 8));
        if (type == emr::kSelectObject && bytes >= 12) {
            const uint32_t handle = Le32(r + 8);
            if (StockBrushHandle(handle)) state.now.brush = StockBrush(handle);
            const auto b = brushes.find(handle);
            if (b != brushes.end()) state.now.brush = b->second;
        }
        if (bytes >= 12 && (type == emr::kCreatePen || type == emr::kExtCreatePen || type == emr::kCreatePalette ||
                            type == emr::kExtCreateFontIndirectW))
            brushes.erase(Le32(r + 8));
        if (type == emr::kCreateBrushIndirect && bytes >= 24)
            brushes[Le32(r + 8)] = LogicalBrush(Le32(r + 12), Le32(r + 16), Le32(r + 20));
        if ((type == emr::kCreateMonoBrush || type == emr::kCreateDibPatternBrushPt) && bytes >= 12)
            brushes[Le32(r + 8)] = kOwnBrush | offset;
        if (EmfFill(type))
            found.steps.push_back({true, state.now.rop2, state.now.brush, r, bytes, offset});
        else if (!EmfQuiet(type))
            found.steps.push_back({false, 0, 0, r, bytes, offset});
        return true;
    });
    return found;
}

}  // namespace

std::vector<unsigned char> EmfWithFillSequences(const unsigned char* data, size_t size, size_t* marked) {
    const EmfFills found = ScanEmf(data, size);
    const std::vector<FillStep>& steps = found.steps;
    const std::vector<XorGradient> gradients = FindXorGradients(steps);
    *marked = gradients.size();
    if (gradients.empty() && found.masks.empty() && !found.empties) return {data, data + size};
    // The markers, before the record at their offset, in the order of the records.
    std::vector<std::pair<size_t, std::u16string>> markers;
    for (size_t g = 0; g < gradients.size(); ++g) {
        const XorGradient& x = gradients[g];
        markers.emplace_back(steps[x.bands].offset, MarkerText('b', g));
        markers.emplace_back(steps[x.shape].offset, MarkerText('s', g));
        markers.emplace_back(steps[x.clipped].offset, MarkerText('c', g));
        markers.emplace_back(steps[x.end - 1].offset + steps[x.end - 1].bytes, MarkerText('e', g));
    }
    EmfWriter out(size + markers.size() * 64);
    size_t marker = 0, pair = 0;
    const unsigned char* mask = nullptr;
    uint32_t maskbytes = 0;
    std::vector<unsigned char> record;
    ForEachEmfRecord(data, size, [&](const unsigned char* r, uint32_t bytes, uint32_t type) {
        const size_t offset = size_t(r - data);
        for (; marker < markers.size() && markers[marker].first <= offset; ++marker)
            out.Add(EmfTextMarker(markers[marker].second));
        if (mask) {
            // The image of the pair: the two as one, or each as it was where they do not make one.
            if (!EmfMaskedImage(mask, maskbytes, r, bytes, &record)) {
                out.Add(mask, maskbytes);
                out.Add(r, bytes);
            } else if (!record.empty()) {
                out.Add(record);
            }
            mask = nullptr;
            return true;
        }
        if (pair < found.masks.size() && found.masks[pair] == offset) {
            ++pair;
            mask = r;
            maskbytes = bytes;
            return true;
        }
        if (WithoutEmptyPolygons(r, bytes, type, &record))
            out.Add(record);
        else
            out.Add(r, bytes);
        return true;
    });
    return out.Finish();
}

namespace {

// A drawing element's start tag.
bool Drawing(std::string_view tag) {
    for (std::string_view name : {"<path", "<rect", "<ellipse", "<circle", "<polygon", "<polyline", "<line", "<image",
                                  "<use", "<text"})
        if (tag.size() > name.size() && tag.substr(0, name.size()) == name &&
            std::string_view(" \t\r\n/>").find(tag[name.size()]) != std::string_view::npos)
            return true;
    return false;
}

// An SVG as libemf2svg writes it, element by element: each drawing element whole (a text with
// what it holds), the tags of groups and definitions one by one, the text between them.
struct SvgPiece {
    std::string_view text;
    bool drawing = false;
    int marker = -1;  // a gradient's marker: its number
    char phase = 0;
    bool open = false, close = false;  // a group's start or end tag
    bool definitions = false;  // inside definitions (clip paths, patterns)
};

template <typename Fn>
void ForEachPiece(std::string_view in, size_t limit, Fn fn) {
    size_t pos = 0, defs = 0;
    while (pos < in.size()) {
        const size_t at = in.find('<', pos);
        if (at != pos) {
            const size_t end = at == std::string_view::npos ? in.size() : at;
            fn(SvgPiece{in.substr(pos, end - pos)});
            pos = end;
            continue;
        }
        const size_t close = in.find('>', at);
        if (close == std::string_view::npos) {
            fn(SvgPiece{in.substr(at)});
            return;
        }
        const std::string_view tag = in.substr(at, close + 1 - at);
        size_t end = close + 1;
        if (tag.starts_with("<text") && !tag.ends_with("/>")) {
            const size_t stop = in.find("</text>", end);
            end = stop == std::string_view::npos ? in.size() : stop + 7;
        }
        SvgPiece p{in.substr(at, end - at)};
        pos = end;
        const bool opens = tag.starts_with("<defs") || tag.starts_with("<clipPath") || tag.starts_with("<pattern");
        const bool closes = tag.starts_with("</defs") || tag.starts_with("</clipPath") || tag.starts_with("</pattern");
        if (opens && !tag.ends_with("/>")) ++defs;
        if (closes && defs > 0) --defs;
        p.definitions = defs > 0 || closes;
        p.drawing = !p.definitions && Drawing(tag);
        p.open = !p.definitions && tag.starts_with("<g") && (tag[2] == ' ' || tag[2] == '>') && !tag.ends_with("/>");
        p.close = !p.definitions && tag.starts_with("</g>");
        const size_t m = p.drawing && tag.starts_with("<text") && IsMarkerText(p.text, tag.size())
                             ? p.text.find(kMarker, tag.size())
                             : std::string_view::npos;
        if (m != std::string_view::npos && m + kMarker.size() < p.text.size()) {
            p.phase = p.text[m + kMarker.size()];
            size_t n = 0;
            bool digits = false;
            for (size_t i = m + kMarker.size() + 1; i < p.text.size() && p.text[i] >= '0' && p.text[i] <= '9' && n < limit;
                 ++i) {
                n = n * 10 + size_t(p.text[i] - '0');
                digits = true;
            }
            if (digits && n < limit && (p.phase == 'b' || p.phase == 's' || p.phase == 'c' || p.phase == 'e'))
                p.marker = int(n);
        }
        fn(p);
    }
}

// The transform attribute of a group's start tag.
std::string_view TransformOf(std::string_view tag) {
    const size_t at = tag.find(" transform=\"");
    if (at == std::string_view::npos) return {};
    const size_t end = tag.find('"', at + 12);
    return end == std::string_view::npos ? std::string_view() : tag.substr(at + 12, end - at - 12);
}

}  // namespace

void MendEmfFillSequences(std::string* svg, size_t gradients) {
    const std::string_view in = *svg;
    if (gradients == 0 || in.find(kMarker) == std::string_view::npos) return;
    // First what each gradient's parts are drawn in: its shape and its second pass must share
    // one user space (the transforms of the groups around them), the clip path's.
    struct Seen {
        std::string space;
        bool spaced = false, apart = false;
        size_t shapes = 0, bands = 0, clipped = 0;
    };
    std::vector<Seen> seen(gradients);
    std::vector<size_t> groups;  // where each open group's transform ends in `space`
    std::string space;
    int current = -1;
    char phase = 0;
    ForEachPiece(in, gradients, [&](const SvgPiece& p) {
        if (p.open) {
            groups.push_back(space.size());
            space.append(TransformOf(p.text)).push_back('|');
        } else if (p.close && !groups.empty()) {
            space.resize(groups.back());
            groups.pop_back();
        }
        if (p.marker >= 0) {
            current = p.phase == 'e' ? -1 : p.marker;
            phase = p.phase;
            return;
        }
        if (!p.drawing || current < 0) return;
        Seen& s = seen[size_t(current)];
        if (phase == 'b') ++s.bands;
        if (phase == 's') ++s.shapes;
        if (phase == 'c') ++s.clipped;
        if (phase != 's' && phase != 'c') return;
        if (!s.spaced) s.space = space;
        s.apart = s.apart || (s.spaced && s.space != space);
        s.spaced = true;
    });
    auto drawn = [&](int n) {
        return n >= 0 && size_t(n) < seen.size() && seen[size_t(n)].shapes > 0 && !seen[size_t(n)].apart &&
               seen[size_t(n)].bands == seen[size_t(n)].clipped;
    };
    std::string out, shape;
    out.reserve(in.size());
    current = -1;
    phase = 0;
    ForEachPiece(in, gradients, [&](const SvgPiece& p) {
        if (p.marker >= 0) {
            if (drawn(current) && phase == 's')
                out.append("<clipPath id=\"" + FillShapeId(size_t(current)) + "\">").append(shape).append("</clipPath>\n");
            shape.clear();
            current = p.phase == 'e' ? -1 : p.marker;
            phase = p.phase;
            return;
        }
        if (!p.drawing || !drawn(current)) {
            out.append(p.text);
        } else if (phase == 's') {
            shape.append(p.text);
        } else if (phase == 'c') {
            out.append("<g clip-path=\"url(#" + FillShapeId(size_t(current)) + ")\">").append(p.text).append("</g>");
        }
        // The first pass of bands is left out.
    });
    svg->swap(out);
}

// ================================================================== Windows metafiles

namespace {

namespace meta {
constexpr uint16_t kEof = 0x0000, kSaveDc = 0x001E, kRealizePalette = 0x0035, kCreatePalette = 0x00F7,
                   kSetBkMode = 0x0102, kSetRop2 = 0x0104, kSetPolyFillMode = 0x0106, kSetStretchBltMode = 0x0107,
                   kRestoreDc = 0x0127, kSelectObject = 0x012D, kSetTextAlign = 0x012E,
                   kDibCreatePatternBrush = 0x0142, kDeleteObject = 0x01F0, kSetBkColor = 0x0201,
                   kSetTextColor = 0x0209, kCreatePenIndirect = 0x02FA, kCreateFontIndirect = 0x02FB,
                   kCreateBrushIndirect = 0x02FC, kPolygon = 0x0324, kIntersectClipRect = 0x0416,
                   kEllipse = 0x0418, kRectangle = 0x041B, kPolyPolygon = 0x0538, kRoundRect = 0x061C,
                   kEscape = 0x0626, kCreateRegion = 0x06FF, kPie = 0x081A, kChord = 0x0830, kStretchDib = 0x0F43;
}  // namespace meta

bool WmfFill(uint16_t function) {
    switch (function) {
    case meta::kPolygon: case meta::kPolyPolygon: case meta::kRectangle: case meta::kEllipse: case meta::kRoundRect:
    case meta::kPie: case meta::kChord:
        return true;
    default:
        return false;
    }
}

// As EmfQuiet; the text alignment and colour and the polygon fill mode are among them because the
// records are mended to set them again after every SAVEDC and RESTOREDC (metafileconvert.cpp).
bool WmfQuiet(uint16_t function) {
    switch (function) {
    case meta::kSaveDc: case meta::kRealizePalette: case meta::kCreatePalette: case meta::kSetBkMode:
    case meta::kSetRop2: case meta::kSetPolyFillMode: case meta::kSetStretchBltMode: case meta::kRestoreDc:
    case meta::kSelectObject: case meta::kSetTextAlign: case meta::kDibCreatePatternBrush: case meta::kDeleteObject:
    case meta::kSetBkColor: case meta::kSetTextColor: case meta::kCreatePenIndirect: case meta::kCreateFontIndirect:
    case meta::kCreateBrushIndirect: case meta::kIntersectClipRect: case meta::kEscape: case meta::kCreateRegion:
        return true;
    default:
        return false;
    }
}

// A DIB packed in a record: its header and colour table, then its pixels.
bool PackedDib(const unsigned char* p, size_t bytes, size_t* bmibytes, const unsigned char** bits, size_t* bitsbytes) {
    DibHeader h;
    if (!ReadDibHeader(p, bytes, &h)) return false;
    uint64_t table = 0;
    if (h.bits <= 8) {
        const uint32_t used = h.headerbytes >= 40 ? Le32(p + 32) : 0;
        table = uint64_t(used > 0 && used < (1u << h.bits) ? used : 1u << h.bits) * (h.headerbytes == 12 ? 3 : 4);
    }
    const uint64_t head = uint64_t(h.headerbytes) + table;
    if (head > bytes) return false;
    *bmibytes = size_t(head);
    *bits = p + head;
    *bitsbytes = bytes - size_t(head);
    return true;
}

// META_STRETCHDIB: its raster operation, usage and the eight words that place it, then the DIB.
bool WmfPair(const unsigned char* a, uint32_t awords, const unsigned char* b, uint32_t bwords, std::string* uri) {
    if (awords < 14 + 20 || bwords < 14 + 20 || Le32(a + 6) != kSrcPaint || Le32(b + 6) != kSrcAnd ||
        Le16(a + 10) != 0 || Le16(b + 10) != 0 || std::memcmp(a + 12, b + 12, 16) != 0)
        return false;
    const unsigned char* dibs[2] = {a + 28, b + 28};
    const size_t sizes[2] = {size_t{awords} * 2 - 28, size_t{bwords} * 2 - 28};
    size_t bmi[2], bitsbytes[2];
    const unsigned char* bits[2];
    for (int i = 0; i < 2; ++i) {
        DibHeader h;
        if (!PackedDib(dibs[i], sizes[i], &bmi[i], &bits[i], &bitsbytes[i]) || !ReadDibHeader(dibs[i], sizes[i], &h))
            return false;
        // The whole bitmap, from its corner: source height, width, y, x.
        const unsigned char* r = i == 0 ? a : b;
        if (LeI16(r + 12) != std::llabs(h.height) || LeI16(r + 14) != h.width || LeI16(r + 16) != 0 || LeI16(r + 18) != 0)
            return false;
    }
    const BrushTile t = MaskedImage(dibs[0], bmi[0], bits[0], bitsbytes[0], dibs[1], bmi[1], bits[1], bitsbytes[1]);
    if (t.width == 0) return false;
    *uri = PngDataUri(t);
    return !uri->empty();
}

}  // namespace

WmfFills FindWmfFills(const unsigned char* data, size_t size) {
    WmfFills fills;
    std::vector<FillStep> steps;
    MixStates state;
    state.now.brush = LogicalBrush(kBsSolid, 0xFFFFFF, 0);
    // libwmf's object table: each slot's brush, if it holds one.
    struct Slot {
        bool used = false;
        bool brush = false;
        uint64_t key = 0;
    };
    std::vector<Slot> slots;
    const unsigned char* last = nullptr;
    uint32_t lastwords = 0;
    uint16_t lastfunction = 0;
    ForEachWmfRecord(data, size, [&](const unsigned char* r, uint32_t words, uint16_t function) {
        const size_t offset = size_t(r - data), params = words - 3;
        std::string uri;
        if (function == meta::kStretchDib && lastfunction == meta::kStretchDib && WmfPair(last, lastwords, r, words, &uri)) {
            fills.parts.push_back({size_t(last - data), size_t(last - data) + size_t{lastwords} * 2, FillRole::Left, 0});
            fills.parts.push_back({offset, offset + size_t{words} * 2, FillRole::Image, fills.images.size()});
            fills.images.push_back(std::move(uri));
        }
        last = r;
        lastwords = words;
        lastfunction = function;
        switch (function) {
        case meta::kSetRop2:
            if (params >= 1) state.now.rop2 = Le16(r + 6) & 0xFF;
            break;
        case meta::kSaveDc:
            state.Save();
            break;
        case meta::kRestoreDc:
            if (params >= 1) state.Restore(LeI16(r + 6));
            break;
        case meta::kSelectObject:
            if (params >= 1 && Le16(r + 6) < slots.size() && slots[Le16(r + 6)].brush) state.now.brush = slots[Le16(r + 6)].key;
            break;
        case meta::kDeleteObject:
            if (params >= 1 && Le16(r + 6) < slots.size()) slots[Le16(r + 6)] = Slot{};
            break;
        case meta::kCreatePenIndirect: case meta::kCreateFontIndirect: case meta::kCreateBrushIndirect:
        case meta::kDibCreatePatternBrush: case meta::kCreatePalette: case meta::kCreateRegion: {
            size_t n = 0;
            while (n < slots.size() && slots[n].used) ++n;
            if (n == slots.size()) slots.emplace_back();
            Slot& s = slots[n];
            s.used = true;
            s.brush = function == meta::kCreateBrushIndirect || function == meta::kDibCreatePatternBrush;
            s.key = function == meta::kDibCreatePatternBrush ? kOwnBrush | offset
                    : params >= 4 ? LogicalBrush(Le16(r + 6), Le32(r + 8), Le16(r + 12))
                                  : kOwnBrush | offset;
            // libwmf selects each brush it makes.
            if (s.brush) state.now.brush = s.key;
            break;
        }
        default:
            break;
        }
        if (WmfFill(function))
            steps.push_back({true, state.now.rop2, state.now.brush, r, size_t{words} * 2, offset});
        else if (!WmfQuiet(function) && function != meta::kEof)
            steps.push_back({false, 0, 0, r, size_t{words} * 2, offset});
        return true;
    });
    const std::vector<XorGradient> gradients = FindXorGradients(steps);
    for (size_t g = 0; g < gradients.size(); ++g) {
        const XorGradient& x = gradients[g];
        for (size_t i = x.bands; i < x.end; ++i) {
            const FillRole role = i < x.shape ? FillRole::Left : i < x.clipped ? FillRole::Shape : FillRole::Clipped;
            fills.parts.push_back({steps[i].offset, steps[i].offset + steps[i].bytes, role, g});
        }
    }
    std::sort(fills.parts.begin(), fills.parts.end(),
              [](const WmfFillPart& a, const WmfFillPart& b) { return a.start < b.start; });
    return fills;
}

const WmfFillPart* WmfFills::At(size_t offset) const {
    const auto after = std::upper_bound(parts.begin(), parts.end(), offset,
                                        [](size_t o, const WmfFillPart& p) { return o < p.end; });
    // The first part that ends after `offset`; the one before it ends at or before it.
    if (after == parts.begin()) return nullptr;
    const WmfFillPart& p = *std::prev(after);
    return p.end == offset ? &p : nullptr;
}

void WithImage(std::string* svg, size_t from, const std::string& uri) {
    const size_t at = svg->find("href=\"", from);
    if (at == std::string::npos) return;
    const size_t end = svg->find('"', at + 6);
    if (end == std::string::npos) return;
    svg->replace(at + 6, end - at - 6, uri);
}

}  // namespace scint::metafile
