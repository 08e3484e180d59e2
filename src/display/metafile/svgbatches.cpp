#include "display/metafile/svgbatches.h"

#include <algorithm>
#include <unordered_set>

namespace scint::metafile {

namespace {

enum class Kind { Text, Start, Empty, End, Other };

struct Token {
    Kind kind = Kind::Other;
    std::string_view raw, name;
};

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The token at *pos, *pos moved past it; false at the end. A tag's quoted values may hold '>';
// a declaration may hold an internal subset in brackets.
bool NextToken(std::string_view s, size_t* pos, Token* t) {
    const size_t at = *pos;
    if (at >= s.size()) return false;
    auto upto = [&](std::string_view end, size_t from) {
        const size_t e = s.find(end, from);
        return e == std::string_view::npos ? s.size() : e + end.size();
    };
    size_t end = 0;
    t->name = {};
    if (s[at] != '<') {
        end = std::min(s.find('<', at), s.size());
        t->kind = Kind::Text;
    } else if (s.compare(at, 4, "<!--") == 0) {
        end = upto("-->", at + 4);
        t->kind = Kind::Other;
    } else if (s.compare(at, 9, "<![CDATA[") == 0) {
        end = upto("]]>", at + 9);
        t->kind = Kind::Text;
    } else if (s.compare(at, 2, "<?") == 0) {
        end = upto("?>", at + 2);
        t->kind = Kind::Other;
    } else {
        const bool declaration = s.compare(at, 2, "<!") == 0;
        size_t i = at + 1;
        char quote = 0;
        int brackets = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (declaration && c == '[') {
                ++brackets;
            } else if (declaration && c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                break;
            }
        }
        end = std::min(i + 1, s.size());
        if (declaration) {
            t->kind = Kind::Other;
        } else {
            const bool closing = at + 1 < s.size() && s[at + 1] == '/';
            size_t n = at + (closing ? 2 : 1), e = n;
            while (e < end && !Space(s[e]) && s[e] != '/' && s[e] != '>') ++e;
            t->name = s.substr(n, e - n);
            t->kind = closing ? Kind::End : (end - at >= 2 && s[end - 2] == '/' ? Kind::Empty : Kind::Start);
        }
    }
    t->raw = s.substr(at, end - at);
    *pos = end;
    return true;
}

// Where the element whose start token ended at `pos` ends (past its end tag).
size_t SubtreeEnd(std::string_view s, size_t pos, const Token& start) {
    if (start.kind != Kind::Start) return pos;
    int depth = 1;
    Token t;
    while (depth > 0 && NextToken(s, &pos, &t)) {
        if (t.kind == Kind::Start) ++depth;
        if (t.kind == Kind::End) --depth;
    }
    return pos;
}

// Elements drawn only where others refer to them.
bool Definition(std::string_view name) {
    return name == "clipPath" || name == "pattern" || name == "linearGradient" || name == "radialGradient" ||
           name == "mask" || name == "marker" || name == "symbol" || name == "filter";
}

// Elements that draw (a text with what it holds).
bool Shape(std::string_view name) {
    return name == "path" || name == "rect" || name == "circle" || name == "ellipse" || name == "line" ||
           name == "polyline" || name == "polygon" || name == "text" || name == "image" || name == "use";
}

// Elements a batch may end inside of.
bool Group(std::string_view name) { return name == "g" || name == "a" || name == "switch" || name == "svg"; }

// The value of an attribute in a start tag, or empty.
std::string_view Attribute(std::string_view tag, std::string_view name) {
    for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        if (at == 0 || !Space(tag[at - 1])) continue;
        size_t i = at + name.size();
        while (i < tag.size() && Space(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && Space(tag[i])) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        const size_t close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos) return {};
        return tag.substr(i + 1, close - i - 1);
    }
    return {};
}

// The id of a local reference, "url(#id)" or (as libemf2svg writes a pattern fill) "#id".
std::string_view Reference(std::string_view value) {
    if (value.starts_with("url(#") && value.ends_with(")")) return value.substr(5, value.size() - 6);
    if (value.starts_with("#") && value.size() > 1 && value.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string_view::npos)
        return value.substr(1);
    return {};
}

// The tag with attribute `name` set to `value` (added where it has none).
std::string WithAttribute(std::string_view tag, std::string_view name, std::string_view value) {
    std::string out;
    const std::string_view old = Attribute(tag, name);
    if (!old.empty() || tag.find(std::string(name) + "=\"\"") != std::string_view::npos) {
        const size_t at = size_t(old.data() - tag.data());
        out.append(tag.substr(0, at));
        out.append(value);
        out.append(tag.substr(at + old.size()));
        return out;
    }
    size_t end = tag.size() - 1;  // the closing '>'
    if (end > 0 && tag[end - 1] == '/') --end;
    out.append(tag.substr(0, end));
    out.append(" ");
    out.append(name);
    out.append("=\"");
    out.append(value);
    out.append("\"");
    out.append(tag.substr(end));
    return out;
}

constexpr std::string_view kPlaceholderPixel =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR42mP4//8/AAX+Av4zEpUUAAAAAElFTkSuQmCC";

}  // namespace

void WithPlaceholderImages(std::string* batch) {
    const std::string& in = *batch;
    std::string out;
    size_t done = 0;
    for (size_t at = in.find("href="); at != std::string::npos; at = in.find("href=", at + 5)) {
        if (at + 6 >= in.size() || (in[at + 5] != '"' && in[at + 5] != '\'')) continue;
        const size_t value = at + 6;
        if (in.compare(value, 5, "data:") != 0) continue;
        const size_t end = in.find(in[at + 5], value);
        if (end == std::string::npos) break;
        if (out.empty()) out.reserve(in.size());
        out.append(in, done, value - done);
        out.append(kPlaceholderPixel);
        done = end;
        at = end;
    }
    if (done == 0) return;
    out.append(in, done, std::string::npos);
    batch->swap(out);
}

std::string WithoutText(std::string_view svg, size_t* texts) {
    std::string out;
    out.reserve(svg.size());
    *texts = 0;
    size_t pos = 0, done = 0;
    Token t;
    while (true) {
        const size_t begin = pos;
        if (!NextToken(svg, &pos, &t)) break;
        if ((t.kind != Kind::Start && t.kind != Kind::Empty) || t.name != "text") continue;
        ++*texts;
        out.append(svg.substr(done, begin - done));
        pos = SubtreeEnd(svg, pos, t);
        done = pos;
    }
    out.append(svg.substr(done));
    return out;
}

size_t CountSvgShapes(std::string_view svg, size_t limit) {
    size_t n = 0, pos = 0;
    Token t;
    while (n <= limit && NextToken(svg, &pos, &t)) {
        if (t.kind != Kind::Start && t.kind != Kind::Empty) continue;
        if (t.name == "defs" || t.name == "style" || Definition(t.name)) {
            pos = SubtreeEnd(svg, pos, t);
        } else if (Shape(t.name)) {
            ++n;
            pos = SubtreeEnd(svg, pos, t);
        }
    }
    return n;
}

SvgBatches::SvgBatches(std::string_view svg, size_t elements, bool segments)
    : svg_(svg), elements_(std::max<size_t>(elements, 1)), segments_(segments) {
    CollectDefinitions();
}

void SvgBatches::CollectDefinitions() {
    size_t pos = 0;
    Token t;
    auto keep = [&](const Token& start, size_t begin) {
        const size_t end = SubtreeEnd(svg_, pos, start);
        const std::string_view id = Attribute(start.raw, "id");
        if (!id.empty()) definitions_.emplace(id, svg_.substr(begin, end - begin));
        pos = end;
    };
    while (true) {
        const size_t begin = pos;
        if (!NextToken(svg_, &pos, &t)) break;
        if (t.kind != Kind::Start && t.kind != Kind::Empty) continue;
        if (t.name == "defs") {
            if (t.kind == Kind::Empty) continue;
            // Each child of the definitions, by its id.
            Token c;
            while (true) {
                const size_t child = pos;
                if (!NextToken(svg_, &pos, &c) || c.kind == Kind::End) break;
                if (c.kind == Kind::Start || c.kind == Kind::Empty) keep(c, child);
            }
        } else if (Definition(t.name)) {
            keep(t, begin);
        } else if (t.name == "style") {
            const size_t end = SubtreeEnd(svg_, pos, t);
            global_text_.append(svg_.substr(begin, end - begin));
            pos = end;
        }
    }
}

void SvgBatches::AddReferences(std::string_view text, std::vector<std::string_view>* ids) {
    auto add = [&](size_t from, char stop) {
        const size_t end = text.find(stop, from);
        if (end != std::string_view::npos) ids->push_back(text.substr(from, end - from));
    };
    for (size_t at = text.find("url(#"); at != std::string_view::npos; at = text.find("url(#", at + 5)) add(at + 5, ')');
    for (size_t at = text.find("href="); at != std::string_view::npos; at = text.find("href=", at + 5))
        if (at + 6 < text.size() && (text[at + 5] == '"' || text[at + 5] == '\'') && text[at + 6] == '#')
            add(at + 7, text[at + 5]);
}

void SvgBatches::Emit(std::string* batch) {
    // The definitions this batch refers to, and those they refer to in turn.
    std::vector<std::string_view> ids;
    AddReferences(reopened_, &ids);
    AddReferences(content_, &ids);
    std::unordered_set<std::string_view> seen;
    std::string definitions;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!seen.insert(ids[i]).second) continue;
        const auto d = definitions_.find(ids[i]);
        if (d == definitions_.end()) continue;
        definitions.append(d->second);
        AddReferences(d->second, &ids);
    }
    batch->clear();
    batch->reserve(root_.size() + definitions.size() + global_text_.size() + reopened_.size() + content_.size() + 64);
    batch->append(root_);
    if (!definitions.empty()) {
        batch->append("<defs>");
        batch->append(definitions);
        batch->append("</defs>");
    }
    batch->append(global_text_);
    batch->append(reopened_);
    batch->append(content_);
    for (auto o = open_.rbegin(); o != open_.rend(); ++o) {
        batch->append("</");
        batch->append(o->name);
        batch->append(">");
    }
    batch->append("</svg>");
    // The next batch opens the groups that are open now.
    reopened_.clear();
    for (const Open& o : open_) reopened_.append(o.tag);
    content_.clear();
    count_ = 0;
}

std::vector<SvgBatches::Clip> SvgBatches::ClipsOf(std::string_view tag, bool own) const {
    std::vector<Clip> clips;
    auto add = [&](std::string_view t, size_t depth, std::string_view transform) {
        const std::string_view id = Reference(Attribute(t, "clip-path"));
        const auto d = definitions_.find(id);
        if (!id.empty() && d != definitions_.end() && d->second.starts_with("<clipPath")) clips.push_back({id, depth, transform});
    };
    for (size_t i = 0; i < open_.size(); ++i) add(open_[i].tag, i + 1, {});
    if (own) add(tag, open_.size(), Attribute(tag, "transform"));
    return clips;
}

std::string SvgBatches::Probe(const std::vector<Open>& groups, std::string_view transform, std::string_view inner) const {
    std::string probe(root_);
    auto group = [&](std::string_view t) {
        probe.append("<g");
        if (!t.empty()) {
            probe.append(" transform=\"");
            probe.append(t);
            probe.append("\"");
        }
        probe.append(">");
    };
    for (const Open& o : groups) group(Attribute(o.tag, "transform"));
    group(transform);
    probe.append(inner);
    for (size_t i = 0; i <= groups.size(); ++i) probe.append("</g>");
    probe.append("</svg>");
    return probe;
}

std::string_view SvgBatches::ImageData(std::string_view id) const {
    // A pattern holds its image, or uses one defined elsewhere.
    for (int hops = 0; hops < 4; ++hops) {
        const auto d = definitions_.find(id);
        if (d == definitions_.end()) return {};
        const std::string_view def = d->second;
        const size_t at = def.find("href=\"");
        if (at == std::string_view::npos) return {};
        const size_t end = def.find('"', at + 6);
        if (end == std::string_view::npos) return {};
        const std::string_view value = def.substr(at + 6, end - at - 6);
        if (value.starts_with("data:")) return value;
        if (!value.starts_with("#")) return {};
        id = value.substr(1);
    }
    return {};
}

void SvgBatches::SetClips(std::vector<Clip> clips) {
    clips_ = std::move(clips);
    clipprobes_.clear();
    for (const Clip& c : clips_) {
        const std::string_view def = definitions_.at(c.id);
        const size_t open = def.find('>'), close = def.rfind("</");
        std::string inner = "<g fill=\"#000000\" stroke=\"none\">";
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            std::string shapes(def.substr(open + 1, close - open - 1));
            for (size_t at = shapes.find("clip-rule"); at != std::string::npos; at = shapes.find("clip-rule", at + 9))
                shapes.replace(at, 4, "fill");
            inner += shapes;
        }
        inner += "</g>";
        const std::vector<Open> groups(open_.begin(), open_.begin() + std::ptrdiff_t(std::min(c.depth, open_.size())));
        clipprobes_.push_back(Probe(groups, c.transform, inner));
    }
}

bool SvgBatches::Segment(std::string_view tag, std::string_view name, size_t begin, SvgBatch* out, bool* cut) {
    std::string_view tile, image;
    const std::string_view fill = Reference(Attribute(tag, "fill"));
    const auto pattern = fill.empty() ? definitions_.end() : definitions_.find(fill);
    if (pattern != definitions_.end() && pattern->second.starts_with("<pattern")) tile = ImageData(fill);
    if (name == "image") {
        std::string_view href = Attribute(tag, "xlink:href");
        if (href.empty()) href = Attribute(tag, "href");
        if (href.starts_with("data:") && href.size() >= kLargeImageBytes) image = href;
    }
    std::vector<Clip> clips = ClipsOf(tag, true);
    const bool alone = !tile.empty() || !image.empty();
    const bool change = !(clips == clips_);
    if (!alone && !change) return false;
    if (count_ > 0) {
        // The batch so far, drawn within the clip regions it was made under.
        Emit(&out->text);
        out->clips = clipprobes_;
        SetClips(std::move(clips));
        if (!alone) {
            *cut = true;
            return false;
        }
        Alone(tag, begin, tile, image, &pending_);
        haspending_ = true;
        return true;
    }
    // Nothing drawn since the last batch: what it holds is the ends of groups it reopened.
    content_.clear();
    reopened_.clear();
    for (const Open& o : open_) reopened_.append(o.tag);
    SetClips(std::move(clips));
    if (!alone) return false;
    Alone(tag, begin, tile, image, out);
    return true;
}

void SvgBatches::Alone(std::string_view tag, size_t begin, std::string_view tile, std::string_view image, SvgBatch* b) {
    size_t end = pos_;
    if (!tag.ends_with("/>")) {
        Token start;
        start.kind = Kind::Start;
        end = SubtreeEnd(svg_, pos_, start);
    }
    const std::string_view whole = svg_.substr(begin, end - begin), rest = whole.substr(tag.size());
    pos_ = end;
    *b = SvgBatch();
    if (!image.empty()) {
        const size_t at = size_t(image.data() - whole.data());
        content_.assign(whole.substr(0, at));
        content_.append(kPlaceholderPixel);
        content_.append(whole.substr(at + image.size()));
        b->image = image;
    } else {
        content_ = WithAttribute(tag, "fill", "none");
        content_.append(rest);
        b->fill = Probe(open_, {}, WithAttribute(WithAttribute(tag, "fill", "#000000"), "stroke", "none") + std::string(rest));
        b->tile = tile;
    }
    count_ = 1;
    Emit(&b->text);
    b->clips = clipprobes_;
}

bool SvgBatches::Next(std::string* batch) {
    SvgBatch b;
    if (!Next(&b)) return false;
    batch->swap(b.text);
    return true;
}

bool SvgBatches::Next(SvgBatch* out) {
    if (haspending_) {
        *out = std::move(pending_);
        haspending_ = false;
        return true;
    }
    *out = SvgBatch();
    if (done_) return false;
    std::string* batch = &out->text;
    Token t;
    if (!rooted_) {
        bool found = false;
        while (!found && NextToken(svg_, &pos_, &t)) found = (t.kind == Kind::Start || t.kind == Kind::Empty) && t.name == "svg";
        if (!found || t.kind == Kind::Empty) {
            // No root to cut under: the document as it is.
            done_ = true;
            batch->assign(svg_);
            return true;
        }
        rooted_ = true;
        root_ = t.raw;
    }
    bool emitted = false;
    while (true) {
        const size_t begin = pos_;
        if (!NextToken(svg_, &pos_, &t)) break;
        switch (t.kind) {
        case Kind::Other:
            break;
        case Kind::Text:
            content_.append(t.raw);
            break;
        case Kind::Start:
        case Kind::Empty:
            if (t.name == "defs" || t.name == "style" || Definition(t.name)) {
                // Drawn where referred to; in every batch that refers to it.
                pos_ = SubtreeEnd(svg_, pos_, t);
                break;
            }
            if (segments_ && !Group(t.name) && (open_.empty() || Group(open_.back().name)) &&
                Segment(t.raw, t.name, begin, out, &emitted))
                return true;
            if (emitted) {
                // Cut before this element: it starts the next batch.
                pos_ = begin;
                return true;
            }
            content_.append(svg_.substr(begin, pos_ - begin));
            ++count_;
            if (t.kind == Kind::Start) open_.push_back({t.name, t.raw});
            break;
        case Kind::End:
            if (open_.empty()) {
                // The root's end: the last batch.
                done_ = true;
                Emit(batch);
                out->clips = clipprobes_;
                return true;
            }
            content_.append(t.raw);
            open_.pop_back();
            break;
        }
        if (count_ >= elements_ && (t.kind == Kind::Empty || t.kind == Kind::End) &&
            (open_.empty() || Group(open_.back().name))) {
            Emit(batch);
            out->clips = clipprobes_;
            emitted = true;
            break;
        }
    }
    if (emitted) return true;
    // A document that ends without closing its root: what it holds, closed.
    done_ = true;
    Emit(batch);
    out->clips = clipprobes_;
    return true;
}

}  // namespace scint::metafile
