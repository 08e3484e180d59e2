#include "display/metafile/emfregions.h"

#include "display/metafile/recordwalk.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace scint::metafile {

namespace {

namespace emr {
constexpr uint32_t kExcludeClipRect = 29, kSaveDc = 33, kRestoreDc = 34, kBeginPath = 59, kEndPath = 60,
                   kAbortPath = 68, kExtSelectClipRgn = 75, kExtTextOutW = 84;
constexpr uint32_t kRgnAnd = 1, kRgnCopy = 5;
}  // namespace emr

// The markers' texts: the marker character (recordwalk.h), then what the marker stands for and
// its number: the region in force from here on (0: none), or the exclusion whose rectangle the
// library writes next as a clip path.
constexpr std::string_view kMarker = kMarkerCharacterUtf8;
constexpr std::string_view kRegionMarker = "region-", kExclusionMarker = "exclude-";

std::vector<unsigned char> MarkerRecord(std::string_view kind, size_t n) {
    std::u16string text(1, kMarkerCharacter);
    for (char c : kind) text.push_back(char16_t(c));
    for (char c : std::to_string(n)) text.push_back(char16_t(c));
    return EmfTextMarker(text);
}

// The rectangles of an EMR_EXTSELECTCLIPRGN's RGNDATA; false when it holds none that fit.
bool Rectangles(const unsigned char* r, uint32_t bytes, std::vector<int32_t>* rects) {
    if (bytes < 16) return false;
    const uint64_t cb = Le32(r + 8);
    if (cb < 32 || 16 + cb > bytes) return false;
    const unsigned char* data = r + 16;
    const uint64_t count = Le32(data + 8);
    if (Le32(data) != 32 || count == 0 || 32 + 16 * count > cb) return false;
    for (uint64_t i = 0; i < 4 * count; ++i) rects->push_back(LeI32(data + 32 + 4 * i));
    return true;
}

// What a part costs as a clip path, in rectangles: an exclusion is a box with the rectangle a
// hole in it.
size_t RectangleCount(const EmfRegionPart& part) { return part.exclusion ? 2 : part.rectangles.size() / 4; }

// EMR_SAVEDC, and EMR_RESTOREDC of the state it saved.
constexpr std::array<unsigned char, 8> kSaveDcRecord = {emr::kSaveDc, 0, 0, 0, 8, 0, 0, 0};
constexpr std::array<unsigned char, 12> kRestoreDcRecord = {emr::kRestoreDc, 0, 0, 0, 12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

// The rectangles of a part that lie within both `a` and `b`, one of which is a single rectangle
// (the region inside both); a region inside neither, an empty rectangle, where none does.
std::vector<int32_t> Intersected(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    const std::vector<int32_t>& one = a.size() == 4 ? a : b;
    const std::vector<int32_t>& many = a.size() == 4 ? b : a;
    std::vector<int32_t> out;
    for (size_t i = 0; i + 3 < many.size(); i += 4) {
        const int32_t l = std::max(many[i], one[0]), t = std::max(many[i + 1], one[1]);
        const int32_t r = std::min(many[i + 2], one[2]), b = std::min(many[i + 3], one[3]);
        if (l < r && t < b) out.insert(out.end(), {l, t, r, b});
    }
    if (out.empty()) out = {0, 0, 0, 0};
    return out;
}

using Matrix = std::array<double, 6>;  // x' = a x + c y + e, y' = b x + d y + f
constexpr Matrix kIdentity = {1, 0, 0, 1, 0, 0};

Matrix Times(const Matrix& p, const Matrix& q) {
    return {p[0] * q[0] + p[2] * q[1], p[1] * q[0] + p[3] * q[1], p[0] * q[2] + p[2] * q[3],
            p[1] * q[2] + p[3] * q[3], p[0] * q[4] + p[2] * q[5] + p[4], p[1] * q[4] + p[3] * q[5] + p[5]};
}

Matrix Inverse(const Matrix& m) {
    const double det = m[0] * m[3] - m[1] * m[2];
    if (!(std::abs(det) > 1e-300)) return kIdentity;
    return {m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, (m[2] * m[5] - m[3] * m[4]) / det,
            (m[1] * m[4] - m[0] * m[5]) / det};
}

// The transform attribute of a group as libemf2svg writes it: matrix(a b c d e f) or translate(x, y).
Matrix TransformOf(std::string_view tag) {
    const size_t at = tag.find("transform=\"");
    if (at == std::string_view::npos) return kIdentity;
    std::string_view t = tag.substr(at + 11);
    const bool matrix = t.starts_with("matrix("), translate = t.starts_with("translate(");
    if (!matrix && !translate) return kIdentity;
    t.remove_prefix(matrix ? 7 : 10);
    std::vector<double> v;
    while (!t.empty() && t.front() != ')' && v.size() < 6) {
        while (!t.empty() && (t.front() == ' ' || t.front() == ',')) t.remove_prefix(1);
        double x = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
        if (ec != std::errc()) break;
        v.push_back(x);
        t.remove_prefix(size_t(end - t.data()));
    }
    if (matrix && v.size() == 6) return {v[0], v[1], v[2], v[3], v[4], v[5]};
    if (translate && !v.empty()) return {1, 0, 0, 1, v[0], v.size() > 1 ? v[1] : 0};
    return kIdentity;
}

bool Drawn(std::string_view tag) {
    for (std::string_view name : {"<path", "<rect", "<ellipse", "<circle", "<polygon", "<polyline", "<line", "<image",
                                  "<use", "<text"})
        if (tag.starts_with(name) && tag.size() > name.size() && std::string_view(" \t\r\n/>").find(tag[name.size()]) !=
                                                                     std::string_view::npos)
            return true;
    return false;
}

}  // namespace

std::vector<unsigned char> EmfWithRegionMarkers(const unsigned char* data, size_t size, std::vector<EmfRegion>* regions,
                                                size_t* mostparts) {
    regions->clear();
    if (mostparts) *mostparts = 0;
    bool any = false;
    ForEachEmfRecord(data, size, [&](const unsigned char*, uint32_t, uint32_t type) {
        any = any || type == emr::kExtSelectClipRgn || type == emr::kExcludeClipRect;
        return !any;
    });
    if (!any) return {data, data + size};
    // The region in force and those saved share what they hold, with its number among the
    // distinct regions (0: none): a saved state or a restore costs a pointer, not a copy of its
    // region nor a search (100 000 SAVEDCs of a region of 100 000 rectangles would be 160 GB).
    struct Known {
        EmfRegion region;
        size_t number = 0;
    };
    using Shared = std::shared_ptr<const Known>;
    Shared current = std::make_shared<const Known>();
    std::vector<Shared> saved;
    std::map<std::vector<EmfRegionPart>, size_t> numbers;
    EmfWriter out(size + size / 8);
    // What making the regions costs, counted on past a bound (then nothing more is kept).
    size_t most = 0, rectangles = 0, exclusions = 0;
    bool inpath = false;
    auto over = [&] { return most > kMostRegionParts || rectangles > kMostRegionRectangles; };
    auto mark = [&] {
        if (!over()) out.Add(MarkerRecord(kRegionMarker, current->number));
    };
    // The region in force from here on.
    auto select = [&](Known next) {
        most = std::max(most, next.region.parts.size());
        for (const EmfRegionPart& part : next.region.parts) rectangles += RectangleCount(part);
        if (over()) return;
        if (!next.region.parts.empty()) {
            const auto [at, added] = numbers.emplace(next.region.parts, regions->size() + 1);
            if (added) regions->push_back(next.region);
            next.number = at->second;
        }
        current = std::make_shared<const Known>(std::move(next));
        mark();
    };
    ForEachEmfRecord(data, size, [&](const unsigned char* r, uint32_t bytes, uint32_t type) {
        if (type == emr::kBeginPath) inpath = true;
        if (type == emr::kEndPath || type == emr::kAbortPath) inpath = false;
        if (type == emr::kSaveDc) {
            saved.push_back(current);
        } else if (type == emr::kRestoreDc && bytes >= 12) {
            const int32_t n = LeI32(r + 8);
            if (n < 0 && size_t(-int64_t{n}) <= saved.size()) {
                const Shared before = current;
                saved.resize(saved.size() - size_t(-int64_t{n}) + 1);
                current = saved.back();
                saved.pop_back();
                out.Add(r, bytes);
                if (current->number != before->number) mark();
                return true;
            }
        } else if (type == emr::kExtSelectClipRgn && bytes >= 16) {
            // The library lifts its own clip at RGN_COPY.
            out.Add(r, bytes);
            const uint32_t mode = Le32(r + 12);
            std::vector<int32_t> rects;
            const bool has = Rectangles(r, bytes, &rects);
            Known next;
            if (mode == emr::kRgnCopy) {
                if (has) next.region.parts.push_back({std::move(rects)});
            } else if (mode == emr::kRgnAnd && has) {
                if (over()) return true;
                next.region = current->region;
                std::vector<EmfRegionPart>& parts = next.region.parts;
                if (!parts.empty() && parts.back().exclusion == 0 &&
                    (parts.back().rectangles.size() == 4 || rects.size() == 4))
                    parts.back().rectangles = Intersected(parts.back().rectangles, rects);
                else
                    parts.push_back({std::move(rects)});
            } else {
                return true;
            }
            select(std::move(next));
            return true;
        } else if (type == emr::kExcludeClipRect && bytes >= 24) {
            if (inpath || over() || current->region.parts.size() >= kMostRegionParts) return true;
            // In a saved state of the library's own: it writes the rectangle as a clip path in
            // its units, then goes on with the clip it had.
            out.Add(MarkerRecord(kExclusionMarker, ++exclusions));
            out.Add(kSaveDcRecord.data(), kSaveDcRecord.size());
            out.Add(r, bytes);
            out.Add(kRestoreDcRecord.data(), kRestoreDcRecord.size());
            Known next;
            next.region = current->region;
            next.region.parts.push_back({{}, exclusions});
            select(std::move(next));
            return true;
        }
        out.Add(r, bytes);
        return true;
    });
    if (mostparts) *mostparts = over() ? std::max(most, kMostRegionParts + 1) : most;
    if (over()) return {};
    return out.Finish();
}

namespace {

std::string TransformText(const Matrix& t) {
    std::string text = "matrix(";
    char number[32];
    for (size_t i = 0; i < 6; ++i) {
        std::snprintf(number, sizeof number, i ? " %.9g" : "%.9g", t[i]);
        text += number;
    }
    return text + ")";
}

bool Identity(const Matrix& t) {
    return std::abs(t[0] - 1) < 1e-9 && std::abs(t[1]) < 1e-9 && std::abs(t[2]) < 1e-9 && std::abs(t[3] - 1) < 1e-9 &&
           std::abs(t[4]) < 1e-6 && std::abs(t[5]) < 1e-6;
}

bool Invertible(const Matrix& m) { return std::abs(m[0] * m[3] - m[1] * m[2]) > 1e-12; }

// The value of attribute `name` in a start tag (empty where it has none).
std::string_view AttributeOf(std::string_view tag, std::string_view name) {
    for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        if (at == 0 || tag[at - 1] != ' ' || tag.compare(at + name.size(), 2, "=\"") != 0) continue;
        const size_t from = at + name.size() + 2, to = tag.find('"', from);
        return to == std::string_view::npos ? std::string_view() : tag.substr(from, to - from);
    }
    return {};
}

// The library's clip path reference of an element: the id it names, and where the attribute
// stands in the tag (with the space before it) so that it can be taken out.
struct ClipReference {
    std::string_view id;
    size_t at = 0, length = 0;
};
ClipReference ClipReferenceOf(std::string_view tag) {
    constexpr std::string_view kAttribute = " clip-path=\"url(#";
    const size_t at = tag.find(kAttribute);
    if (at == std::string_view::npos) return {};
    const size_t from = at + kAttribute.size(), to = tag.find(")\"", from);
    if (to == std::string_view::npos) return {};
    return {tag.substr(from, to - from), at, to + 2 - at};
}

// What a clip path written clips (a region's part, an exclusion, a clip path of the library's,
// by its kind and name) under a transform.
std::string ClipKey(char kind, std::string_view name, std::string_view transform) {
    std::string key(1, kind);
    key += name;
    key += ' ';
    key += transform;
    return key;
}

// How far beyond the picture an exclusion's box reaches, in the SVG's units, on every side:
// what the file draws lies well within it, and the painter cuts such a box to the picture.
constexpr double kExclusionReach = 1e7;

// The SVG mended as MendEmfRegions says, one tag after another.
class RegionMend {
public:
    RegionMend(const std::string& in, const std::vector<EmfRegion>& regions) : in_(in), regions_(regions) {
        for (const EmfRegion& r : regions)
            for (const EmfRegionPart& p : r.parts) exclusions_ = std::max(exclusions_, p.exclusion);
    }

    // False once the clip paths written would hold more than kMostRegionRectangles rectangles:
    // from there on the elements drawn within clips are only counted (clipped).
    bool Run(std::string* out);
    size_t clipped = 0;

private:
    // A clip path the library wrote: what it holds, and the transform of the groups it was
    // written in, whose units it is in.
    struct LibraryClip {
        std::string_view inner;
        Matrix at;
    };
    // An exclusion's clip path: a box far around the picture with the library's rectangle in it
    // (drawn even-odd, a hole), in the units of the groups the library wrote the rectangle in.
    struct Exclusion {
        std::string d;
        Matrix at = kIdentity;
    };

    Matrix Groups() const { return groups_.empty() ? kIdentity : groups_.back(); }
    void Marker(std::string_view element);
    bool LibraryDefinition(std::string_view tag, size_t close, size_t* pos);
    void Element(std::string_view element, size_t tagsize, std::string* out);
    std::string RegionClip(size_t part, const Matrix& m);
    std::string LibraryClipOf(const LibraryClip& clip, std::string_view id, const Matrix& m);
    std::string Define(std::string key, size_t rectangles, const std::function<std::string()>& body);

    const std::string& in_;
    const std::vector<EmfRegion>& regions_;
    std::vector<Matrix> groups_;  // the transforms of the groups open, accumulated
    std::map<std::string, std::string> clips_;  // what a clip path written clips, and its id
    std::unordered_map<std::string_view, LibraryClip> library_;
    std::unordered_map<size_t, Exclusion> exclusion_paths_;  // by number, where the library wrote one
    size_t exclusions_ = 0;  // how many the regions name
    size_t region_ = 0, exclusion_ = 0;  // in force; the exclusion whose clip path comes next
    size_t rectangles_ = 0;
    bool over_ = false;
    std::string defs_;
};

void RegionMend::Marker(std::string_view element) {
    const std::string_view rest = element.substr(element.find(kMarker) + kMarker.size());
    auto number = [&](std::string_view kind) {
        size_t n = 0;
        std::from_chars(rest.data() + kind.size(), rest.data() + rest.size(), n);
        return n;
    };
    if (rest.starts_with(kRegionMarker)) {
        const size_t n = number(kRegionMarker);
        region_ = n <= regions_.size() ? n : 0;
        exclusion_ = 0;
    } else if (rest.starts_with(kExclusionMarker)) {
        const size_t n = number(kExclusionMarker);
        exclusion_ = n <= exclusions_ ? n : 0;
    }
}

// At a clip path the library wrote (its start tag ending at `close`): kept for the elements
// that refer to it, or, where it is an exclusion's rectangle, made its clip path and left out
// of the SVG (*pos past it; true).
bool RegionMend::LibraryDefinition(std::string_view tag, size_t close, size_t* pos) {
    const size_t end = in_.find("</clipPath>", close + 1);
    if (end == std::string::npos) return false;
    const std::string_view inner(in_.data() + close + 1, end - close - 1);
    const Matrix at = Groups();
    if (exclusion_ == 0) {
        const std::string_view id = AttributeOf(tag, "id");
        if (!id.empty()) library_[id] = {inner, at};
        return false;
    }
    const size_t n = exclusion_;
    exclusion_ = 0;
    *pos = end + 11;
    const size_t open = inner.find("<path ");
    const std::string_view d = open == std::string_view::npos ? std::string_view() : AttributeOf(inner.substr(open), "d");
    if (d.empty() || !Invertible(at)) return true;
    Exclusion& e = exclusion_paths_[n];
    e.d.clear();
    const Matrix back = Inverse(at);
    char corner[96];
    for (const auto& [x, y] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
        const double u = x * kExclusionReach, v = y * kExclusionReach;
        std::snprintf(corner, sizeof corner, "%s %.9g,%.9g ", e.d.empty() ? "M" : "L", back[0] * u + back[2] * v + back[4],
                      back[1] * u + back[3] * v + back[5]);
        e.d += corner;
    }
    e.d += "Z ";
    e.d += d;
    e.at = at;
    return true;
}

// The id of a clip path written for `key` (a clip path and the transform it is written under),
// written where none was: its rectangles counted first. Empty past the bound.
std::string RegionMend::Define(std::string key, size_t rectangles, const std::function<std::string()>& body) {
    const auto found = clips_.find(key);
    if (found != clips_.end()) return found->second;
    rectangles_ += rectangles;
    if (rectangles_ > kMostRegionRectangles) {
        over_ = true;
        return {};
    }
    std::string id = "emf-region-" + std::to_string(clips_.size());
    defs_ += "<clipPath id=\"" + id + "\">" + body() + "</clipPath>";
    clips_.emplace(std::move(key), id);
    return id;
}

// The clip path of a part of the region in force, in the device's units, for elements drawn
// through m. Empty where it clips nothing.
std::string RegionMend::RegionClip(size_t part, const Matrix& m) {
    const EmfRegionPart& p = regions_[region_ - 1].parts[part];
    if (p.exclusion) {
        const auto known = exclusion_paths_.find(p.exclusion);
        if (known == exclusion_paths_.end()) return {};
        const Exclusion& e = known->second;
        const std::string transform = TransformText(Times(Inverse(m), e.at));
        return Define(ClipKey('x', std::to_string(p.exclusion), transform), RectangleCount(p), [&] {
            return "<path transform=\"" + transform + "\" clip-rule=\"evenodd\" d=\"" + e.d + "\"/>";
        });
    }
    const Matrix root = groups_.empty() ? kIdentity : groups_.front();
    const std::string transform = TransformText(Times(Inverse(m), root));
    const std::string name = std::to_string(region_) + "/" + std::to_string(part);
    return Define(ClipKey('r', name, transform), RectangleCount(p), [&] {
        std::string path = "<path transform=\"" + transform + "\" d=\"";
        char number[96];
        const std::vector<int32_t>& rects = p.rectangles;
        for (size_t i = 0; i + 3 < rects.size(); i += 4) {
            std::snprintf(number, sizeof number, "M %d,%d H %d V %d H %d Z ", rects[i], rects[i + 1], rects[i + 2],
                          rects[i + 3], rects[i]);
            path += number;
        }
        return path + "\"/>";
    });
}

// A clip path of the library's for elements drawn through m: itself where m is the transform it
// was written under, else a copy under the transform between them.
std::string RegionMend::LibraryClipOf(const LibraryClip& clip, std::string_view id, const Matrix& m) {
    const Matrix t = Times(Inverse(m), clip.at);
    if (Identity(t)) return std::string(id);
    const std::string transform = TransformText(t);
    const size_t rectangles = (clip.inner.size() + kRegionRectangleBytes - 1) / kRegionRectangleBytes;
    return Define(ClipKey('l', id, transform), rectangles,
                  [&] { return "<g transform=\"" + transform + "\">" + std::string(clip.inner) + "</g>"; });
}

// An element drawn: within the region in force and the library's clip path it names, both in
// the device's units, each a group around it.
void RegionMend::Element(std::string_view element, size_t tagsize, std::string* out) {
    const std::string_view tag = element.substr(0, tagsize);
    ClipReference reference = ClipReferenceOf(tag);
    const auto library = reference.id.empty() ? library_.end() : library_.find(reference.id);
    if (library == library_.end()) reference = {};
    const Matrix m = Groups();
    // The library's clip as it stands where it needs no transform and the element none of its own.
    if (library != library_.end() && Identity(Times(Inverse(m), library->second.at)) &&
        AttributeOf(tag, "transform").empty())
        reference = {};
    if (region_ == 0 && reference.id.empty()) {
        out->append(element);
        if (library != library_.end()) ++clipped;
        return;
    }
    ++clipped;
    if (over_) return;
    std::vector<std::string> ids;
    for (size_t part = 0; region_ != 0 && part < regions_[region_ - 1].parts.size(); ++part)
        ids.push_back(RegionClip(part, m));
    if (!reference.id.empty()) ids.push_back(LibraryClipOf(library->second, reference.id, m));
    if (over_) return;
    size_t groups = 0;
    for (const std::string& id : ids)
        if (!id.empty()) {
            *out += "<g clip-path=\"url(#" + id + ")\">";
            ++groups;
        }
    if (reference.id.empty()) {
        out->append(element);
    } else {
        out->append(element.substr(0, reference.at));
        out->append(element.substr(reference.at + reference.length));
    }
    for (size_t i = 0; i < groups; ++i) *out += "</g>";
}

bool RegionMend::Run(std::string* out) {
    const std::string& in = in_;
    out->reserve(in.size() + in.size() / 8);
    size_t definitions = 0;  // depth inside defs, clip paths and patterns
    size_t pos = 0;
    while (pos < in.size()) {
        const size_t open = in.find('<', pos);
        if (open == std::string::npos) {
            out->append(in, pos, std::string::npos);
            break;
        }
        out->append(in, pos, open - pos);
        if (in.compare(open, 9, "<![CDATA[") == 0) {
            const size_t end = in.find("]]>", open);
            pos = end == std::string::npos ? in.size() : end + 3;
            out->append(in, open, pos - open);
            continue;
        }
        const size_t close = in.find('>', open);
        if (close == std::string::npos) {
            out->append(in, open, std::string::npos);
            break;
        }
        const std::string_view tag(in.data() + open, close + 1 - open);
        size_t end = close + 1;
        if (tag.starts_with("<text") && !tag.ends_with("/>")) {
            const size_t stop = in.find("</text>", end);
            end = stop == std::string::npos ? in.size() : stop + 7;
        }
        const std::string_view element(in.data() + open, end - open);
        pos = end;
        if (tag.starts_with("<clipPath") && !tag.ends_with("/>") && LibraryDefinition(tag, close, &pos)) continue;
        if (tag.starts_with("<defs") || tag.starts_with("<clipPath") || tag.starts_with("<pattern")) {
            if (!tag.ends_with("/>")) ++definitions;
        } else if ((tag.starts_with("</defs") || tag.starts_with("</clipPath") || tag.starts_with("</pattern")) &&
                   definitions > 0) {
            --definitions;
        } else if (tag.starts_with("<g") && (tag[2] == ' ' || tag[2] == '>') && !tag.ends_with("/>")) {
            groups_.push_back(Times(Groups(), TransformOf(tag)));
        } else if (tag.starts_with("</g>") && !groups_.empty()) {
            groups_.pop_back();
        }
        if (tag.starts_with("<text") && IsMarkerText(element, tag.size())) {
            Marker(element.substr(tag.size()));
            continue;
        }
        if (definitions > 0 || !Drawn(tag))
            out->append(element);
        else
            Element(element, tag.size(), out);
    }
    if (over_) return false;
    const size_t root = out->rfind("</svg>");
    out->insert(root == std::string::npos ? out->size() : root, "<defs>" + defs_ + "</defs>\n");
    return true;
}

}  // namespace

bool MendEmfRegions(std::string* svg, const std::vector<EmfRegion>& regions, size_t* clipped) {
    if (clipped) *clipped = 0;
    if (svg->find(kMarker) == std::string::npos && svg->find("clip-path=") == std::string::npos) return true;
    RegionMend mend(*svg, regions);
    std::string out;
    const bool done = mend.Run(&out);
    if (clipped) *clipped = mend.clipped;
    if (done) svg->swap(out);
    return done;
}

}  // namespace scint::metafile
