#include "display/metafile/emfpens.h"

#include "display/metafile/metafileconvert.h"
#include "display/metafile/recordwalk.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <tuple>
#include <string_view>
#include <unordered_map>

namespace scint::metafile {

namespace {

namespace emr {
constexpr uint32_t kSetWindowExtEx = 9, kSetViewportExtEx = 11, kSetMapMode = 17, kSaveDc = 33, kRestoreDc = 34,
                   kSelectObject = 37, kCreatePen = 38, kDeleteObject = 40, kExtCreatePen = 95;
}  // namespace emr

constexpr uint32_t kStock = 0x80000000u, kWhitePen = 0x80000006u, kBlackPen = 0x80000007u, kNullPen = 0x80000008u,
                   kDcPen = 0x80000013u;
constexpr uint32_t kPsNull = 5, kPsUserStyle = 7, kPsTypeMask = 0x000F0000u, kPsGeometric = 0x00010000u;

// Records that stroke with the selected pen (shapes, lines, curves, and the strokes of paths).
bool Strokes(uint32_t type) {
    switch (type) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8:  // POLYBEZIER ... POLYPOLYGON
    case 41: case 42: case 43: case 44: case 45: case 46: case 47:  // ANGLEARC ... PIE
    case 54: case 55: case 56:  // LINETO, ARCTO, POLYDRAW
    case 63: case 64:  // STROKEANDFILLPATH, STROKEPATH
    case 85: case 86: case 87: case 88: case 89: case 90: case 91: case 92:  // the 16-bit polys
        return true;
    default:
        return false;
    }
}

struct Pen {
    uint32_t style = 0;  // PS_* with its end cap and join; the type is set geometric
    uint32_t colour = 0;
    bool null = false;
    bool cosmetic = true;
    double width = 0;  // logical units
    std::vector<double> dashes;  // a user style's, logical units (a cosmetic pen's, pixels)
};

// Logical units to the reference device's along x, as libemf2svg maps points.
struct Mapping {
    uint32_t mode = 1;  // MM_TEXT
    double windowx = 1, viewportx = 1;
    double Scale(double pxpermm) const {
        switch (mode) {
        case 2: return pxpermm * 0.1;            // MM_LOMETRIC
        case 3: return pxpermm * 0.01;           // MM_HIMETRIC
        case 4: return pxpermm * 0.254;          // MM_LOENGLISH
        case 5: return pxpermm * 0.0254;         // MM_HIENGLISH
        case 6: return pxpermm * 25.4 / 1440;    // MM_TWIPS
        case 7:                                   // MM_ISOTROPIC
        case 8: return windowx != 0 ? std::abs(viewportx / windowx) : 1;  // MM_ANISOTROPIC
        default: return 1;
        }
    }
};

// What libemf2svg strokes with: a marker, nothing yet known (a stock pen, a restored state), or
// a null pen.
constexpr int64_t kUnknown = -1, kNone = -2;

struct State {
    Mapping mapping;
    Pen pen;          // the selected pen's values; the default is the black cosmetic pen
    int64_t drawn = kUnknown;
};

class Marker {
public:
    explicit Marker(double pxpermm) : pxpermm_(pxpermm) {}

    // The marker of `pen` drawn under `mapping`, kNone for a null pen.
    int64_t Of(const Pen& pen, const Mapping& mapping, std::vector<EmfPenWidth>* widths) {
        if (pen.null) return kNone;
        // A geometric pen of width 0 is drawn, one pixel wide.
        const bool cosmetic = pen.cosmetic || !(pen.width > 0);
        const double scale = mapping.Scale(pxpermm_);
        const double device = cosmetic ? 0 : pen.width * scale;
        std::vector<double> dashes = pen.dashes;
        if (!pen.cosmetic)
            for (double& d : dashes) d *= scale;
        const auto key = std::make_tuple(cosmetic, device, dashes);
        const auto found = known_.find(key);
        if (found != known_.end()) return found->second;
        const auto marker = static_cast<int64_t>(widths->size());
        widths->push_back({device, cosmetic, std::move(dashes)});
        known_.emplace(key, marker);
        return marker;
    }

private:
    double pxpermm_;
    std::map<std::tuple<bool, double, std::vector<double>>, int64_t> known_;
};

uint32_t MarkerWidth(int64_t marker) {
    return marker < 0 ? 0 : kPenMarker + static_cast<uint32_t>(std::min<int64_t>(marker, 0x7FFFFFF));
}

}  // namespace

std::vector<unsigned char> EmfWithMarkedPens(const unsigned char* data, size_t size, std::vector<EmfPenWidth>* widths) {
    widths->clear();
    if (size < 88) return {};
    const int32_t devicex = LeI32(data + 72), mmx = LeI32(data + 80);
    Marker markers(devicex > 0 && mmx > 0 ? double(devicex) / mmx : 96 / 25.4);
    const uint32_t spare = Le16(data + 56);  // a handle of its own past the file's
    EmfWriter out(size + size / 8);
    State state;
    std::vector<State> saved;
    std::unordered_map<uint32_t, std::pair<Pen, int64_t>> pens;  // by handle: values, marker written
    std::vector<unsigned char> record;
    bool usedspare = false;
    ForEachEmfRecord(data, size, [&](const unsigned char* r, uint32_t bytes, uint32_t type) {
        record.assign(r, r + bytes);
        unsigned char* w = record.data();
        if ((type == emr::kCreatePen && bytes >= 28) || (type == emr::kExtCreatePen && bytes >= 52)) {
            const bool ext = type == emr::kExtCreatePen;
            Pen pen;
            pen.style = Le32(w + (ext ? 28 : 12));
            pen.colour = Le32(w + (ext ? 40 : 24));
            pen.null = (pen.style & 0x0F) == kPsNull;
            const int64_t width = ext ? int64_t{Le32(w + 32)} : int64_t{LeI32(w + 16)};
            // A pen of CREATEPEN is cosmetic only at width 0; EXTCREATEPEN says which it is.
            pen.cosmetic = ext ? (pen.style & kPsTypeMask) != kPsGeometric : width <= 0;
            pen.width = double(std::max<int64_t>(width, 0));
            // PS_USERSTYLE: elpNumEntries, then the lengths, dash and gap taking turns.
            if (ext && (pen.style & 0x0F) == kPsUserStyle && bytes >= 52) {
                const uint64_t entries = std::min<uint64_t>(Le32(w + 48), (bytes - 52) / 4);
                for (uint64_t i = 0; i < std::min<uint64_t>(entries, 16); ++i) pen.dashes.push_back(Le32(w + 52 + 4 * i));
                if (std::all_of(pen.dashes.begin(), pen.dashes.end(), [](double d) { return d == 0; })) pen.dashes.clear();
            }
            const int64_t marker = markers.Of(pen, state.mapping, widths);
            Put32(w + (ext ? 28 : 12), (pen.style & ~kPsTypeMask) | kPsGeometric);
            Put32(w + (ext ? 32 : 16), MarkerWidth(marker));
            pens[Le32(w + 8)] = {pen, marker};
        } else if (type == emr::kSelectObject && bytes >= 12) {
            const uint32_t handle = Le32(w + 8);
            const auto pen = pens.find(handle);
            if (pen != pens.end()) {
                state.pen = pen->second.first;
                state.drawn = pen->second.second;
            } else if (handle == kWhitePen || handle == kBlackPen || handle == kNullPen || handle == kDcPen) {
                state.pen = Pen{};
                state.pen.colour = handle == kWhitePen ? 0xFFFFFF : 0;
                state.pen.null = handle == kNullPen;
                state.drawn = handle == kNullPen ? kNone : kUnknown;
            }
        } else if (type == emr::kDeleteObject && bytes >= 12 && !(Le32(w + 8) & kStock)) {
            pens.erase(Le32(w + 8));
        } else if (type == emr::kSaveDc) {
            saved.push_back(state);
        } else if (type == emr::kRestoreDc && bytes >= 12) {
            const int32_t n = LeI32(w + 8);
            if (n < 0 && size_t(-int64_t{n}) <= saved.size()) {
                saved.resize(saved.size() - size_t(-int64_t{n}) + 1);
                state = saved.back();
                saved.pop_back();
                state.drawn = kUnknown;
            }
        } else if (type == emr::kSetMapMode && bytes >= 12) {
            state.mapping.mode = Le32(w + 8);
        } else if (type == emr::kSetWindowExtEx && bytes >= 16) {
            state.mapping.windowx = LeI32(w + 8);
        } else if (type == emr::kSetViewportExtEx && bytes >= 16) {
            state.mapping.viewportx = LeI32(w + 8);
        } else if (Strokes(type)) {
            // The pen as it is drawn here: made again where the library holds another width.
            const int64_t marker = markers.Of(state.pen, state.mapping, widths);
            if (marker != state.drawn) {
                std::vector<unsigned char> made;
                for (uint32_t v : {emr::kExtCreatePen, 52u, spare, 0u, 0u, 0u, 0u,
                                   (state.pen.style & ~kPsTypeMask) | kPsGeometric, MarkerWidth(marker), 0u /* BS_SOLID */,
                                   state.pen.colour, 0u, 0u})
                    Append32(&made, v);
                out.Add(made);
                made.clear();
                for (uint32_t v : {emr::kSelectObject, 12u, spare}) Append32(&made, v);
                out.Add(made);
                state.drawn = marker;
                usedspare = true;
            }
        }
        out.Add(record);
        return true;
    });
    return out.Finish(usedspare ? spare + 1 : 0);
}

namespace {

// The scale a transform attribute's matrix applies to lengths (1 for the rest).
double TransformScale(std::string_view tag) {
    const size_t at = tag.find("transform=\"matrix(");
    if (at == std::string_view::npos) return 1;
    const char* p = tag.data() + at + 18;
    const char* end = tag.data() + tag.size();
    double m[4] = {1, 0, 0, 1};
    for (double& v : m) {
        while (p < end && (*p == ' ' || *p == ',')) ++p;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc()) return 1;
        p = next;
    }
    const double s = std::sqrt(std::abs(m[0] * m[3] - m[1] * m[2]));
    return std::isfinite(s) && s > 0 ? s : 1;
}

void AppendNumber(std::string* out, double v) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6);
    out->append(text, ec == std::errc() ? size_t(end - text) : 0);
}

// The value of attribute `name` in `tag`: where it starts and ends, or npos.
std::pair<size_t, size_t> Value(std::string_view tag, std::string_view name) {
    const size_t at = tag.find(name);
    if (at == std::string_view::npos || (at > 0 && tag[at - 1] != ' ')) return {std::string_view::npos, 0};
    const size_t start = at + name.size();
    const size_t end = tag.find('"', start);
    return end == std::string_view::npos ? std::make_pair(std::string_view::npos, size_t{0}) : std::make_pair(start, end);
}

// The tag with its marked stroke width and dashes set, written to out.
void AppendMended(std::string* out, std::string_view tag, const std::vector<EmfPenWidth>& widths, double scale) {
    const auto [ws, we] = Value(tag, "stroke-width=\"");
    double marked = 0;
    if (ws == std::string_view::npos ||
        std::from_chars(tag.data() + ws, tag.data() + we, marked).ec != std::errc() || !(marked >= kPenMarker - 0.5)) {
        out->append(tag);
        return;
    }
    const auto index = static_cast<size_t>(std::llround(marked - kPenMarker));
    if (index >= widths.size()) {
        out->append(tag);
        return;
    }
    // The width in the group's units, at least one pixel of the picture.
    const EmfPenWidth& pen = widths[index];
    double width = pen.cosmetic ? 0 : pen.device;
    if (!(width * scale > 1)) width = kOnePixel / scale;
    const auto [ds, de] = Value(tag, "stroke-dasharray=\"");
    out->append(tag.substr(0, ws));
    AppendNumber(out, width);
    if (ds == std::string_view::npos && !pen.dashes.empty()) {
        // A user style: its lengths in the group's units.
        out->append(tag.substr(we, 1));
        out->append(" stroke-dasharray=\"");
        for (size_t i = 0; i < pen.dashes.size(); ++i) {
            if (i > 0) out->push_back(',');
            AppendNumber(out, std::max(pen.cosmetic ? pen.dashes[i] / scale : pen.dashes[i], 1e-3));
        }
        out->push_back('"');
        out->append(tag.substr(we + 1));
        return;
    }
    if (ds == std::string_view::npos || ds < we) {
        out->append(tag.substr(we));
        return;
    }
    out->append(tag.substr(we, ds - we));
    // Dashes are multiples of the width.
    std::string_view dashes = tag.substr(ds, de - ds);
    for (bool first = true; !dashes.empty(); first = false) {
        const size_t comma = std::min(dashes.find(','), dashes.size());
        double v = 0;
        std::from_chars(dashes.data(), dashes.data() + comma, v);
        if (!first) out->push_back(',');
        AppendNumber(out, v / marked * width);
        dashes.remove_prefix(std::min(comma + 1, dashes.size()));
    }
    out->append(tag.substr(de));
}

}  // namespace

void MendEmfPenWidths(std::string* svg, const std::vector<EmfPenWidth>& widths, double pixels) {
    if (widths.empty()) return;
    const std::string& in = *svg;
    std::string out;
    out.reserve(in.size());
    // The scale of each open group, the picture's pixels to its units.
    std::vector<double> groups{pixels > 0 ? pixels : 1};
    size_t pos = 0;
    while (pos < in.size()) {
        const size_t open = in.find('<', pos);
        // A text's characters, which may hold anything, as they are.
        if (open != std::string::npos && in.compare(open, 9, "<![CDATA[") == 0) {
            const size_t end = in.find("]]>", open + 9);
            const size_t stop = end == std::string::npos ? in.size() : end + 3;
            out.append(in, pos, stop - pos);
            pos = stop;
            continue;
        }
        const size_t close = open == std::string::npos ? open : in.find('>', open);
        if (close == std::string::npos) {
            out.append(in, pos, std::string::npos);
            break;
        }
        out.append(in, pos, open - pos);
        const std::string_view tag(in.data() + open, close + 1 - open);
        pos = close + 1;
        if (tag.starts_with("<g") && (tag.size() > 2 && (tag[2] == ' ' || tag[2] == '>')) && !tag.ends_with("/>")) {
            groups.push_back(groups.back() * TransformScale(tag));
        } else if (tag.starts_with("</g>") && groups.size() > 1) {
            groups.pop_back();
        }
        AppendMended(&out, tag, widths, groups.back());
    }
    svg->swap(out);
}

}  // namespace scint::metafile
