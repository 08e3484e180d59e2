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

}  // namespace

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

SvgBatches::SvgBatches(std::string_view svg, size_t elements) : svg_(svg), elements_(std::max<size_t>(elements, 1)) {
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

bool SvgBatches::Next(std::string* batch) {
    if (done_) return false;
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
            content_.append(svg_.substr(begin, pos_ - begin));
            ++count_;
            if (t.kind == Kind::Start) open_.push_back({t.name, t.raw});
            break;
        case Kind::End:
            if (open_.empty()) {
                // The root's end: the last batch.
                done_ = true;
                Emit(batch);
                return true;
            }
            content_.append(t.raw);
            open_.pop_back();
            break;
        }
        if (count_ >= elements_ && (t.kind == Kind::Empty || t.kind == Kind::End) &&
            (open_.empty() || Group(open_.back().name))) {
            Emit(batch);
            emitted = true;
            break;
        }
    }
    if (emitted) return true;
    // A document that ends without closing its root: what it holds, closed.
    done_ = true;
    Emit(batch);
    return true;
}

}  // namespace scint::metafile
