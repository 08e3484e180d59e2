#pragma once
// The records of a metafile whose framing the workstation checked, one after another: the
// little-endian fields of a record, walks that hand each record to a function until the
// end-of-file record (included) or a record that runs past the end of the data, and an
// enhanced metafile written anew record by record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace scint::metafile {

inline uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline int16_t LeI16(const unsigned char* p) { return static_cast<int16_t>(Le16(p)); }
inline int32_t LeI32(const unsigned char* p) { return static_cast<int32_t>(Le32(p)); }

// Fields written into records whose length has been checked.
inline void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void Append16(std::vector<unsigned char>* out, uint16_t v) {
    out->push_back(static_cast<unsigned char>(v));
    out->push_back(static_cast<unsigned char>(v >> 8));
}
inline void Append32(std::vector<unsigned char>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Where a Windows metafile's records start: after the placeable header, if any, and the
// 9-word META header; 0 when the data cannot hold them.
inline size_t WmfRecordsStart(const unsigned char* data, size_t size) {
    const size_t start = size >= 22 && Le32(data) == 0x9AC6CDD7u ? 22 : 0;
    return size - start >= 18 ? start + 18 : 0;
}

// fn(record, words, function) for each record of a Windows metafile, as long as it returns
// true: a word count (of the whole record, at least 3) and a function, the parameters from
// record + 6.
template <typename Fn>
void ForEachWmfRecord(const unsigned char* data, size_t size, Fn fn) {
    size_t pos = WmfRecordsStart(data, size);
    if (pos == 0) return;
    while (size - pos >= 6) {
        const unsigned char* r = data + pos;
        const uint32_t words = Le32(r);
        if (words < 3 || words > (size - pos) / 2) return;
        const uint16_t function = Le16(r + 4);
        if (!fn(r, words, function) || function == 0) return;  // META_EOF
        pos += size_t{words} * 2;
    }
}

// fn(record, bytes, type) for each record of an enhanced metafile, the header first, as long
// as it returns true: a type and a size in bytes (at least 8), the fields from record + 8.
template <typename Fn>
void ForEachEmfRecord(const unsigned char* data, size_t size, Fn fn) {
    for (size_t pos = 0; size - pos >= 8;) {
        const unsigned char* r = data + pos;
        const uint32_t type = Le32(r), bytes = Le32(r + 4);
        if (bytes < 8 || bytes > size - pos) return;
        if (!fn(r, bytes, type) || type == 14) return;  // EMR_EOF
        pos += bytes;
    }
}

// The character every marker's text starts with (EmfTextMarker), one of the private use area,
// and its UTF-8. A file's own text never holds it where the markers are added: the pass that
// writes the file's text anew (fonttext.h) writes it as a replacement character, which is what
// a character no font has is drawn as.
constexpr char16_t kMarkerCharacter = u'\uE000';
constexpr std::string_view kMarkerCharacterUtf8 = "\xEE\x80\x80";

// Whether an SVG text element (its start tag `tagsize` long) is a marker: its character data,
// never its attributes (the face a file names may hold anything), starts with the marker's
// character (libemf2svg writes the data as a CDATA section).
inline bool IsMarkerText(std::string_view element, size_t tagsize) {
    std::string_view data = element.substr(std::min(tagsize, element.size()));
    if (data.starts_with("<![CDATA[")) data.remove_prefix(9);
    return data.starts_with(kMarkerCharacterUtf8);
}

// An EMR_EXTTEXTOUTW of `text` at the origin, one unit between characters: a marker a pass
// over the records hands libemf2svg, which writes it as a text element where it falls among
// what it draws; the pass that mends the SVG finds it there and takes it out. Its text starts
// with kMarkerCharacter.
inline std::vector<unsigned char> EmfTextMarker(std::u16string_view text) {
    const auto chars = static_cast<uint32_t>(text.size());
    const uint32_t stringbytes = (chars * 2 + 3) / 4 * 4;
    std::vector<unsigned char> r;
    for (uint32_t v : {84u /* EMR_EXTTEXTOUTW */, 76 + stringbytes + 4 * chars, 0u, 0u, 0u, 0u, 1u /* GM_COMPATIBLE */})
        Append32(&r, v);
    const float scale = 1;
    uint32_t bits = 0;
    std::memcpy(&bits, &scale, sizeof bits);
    Append32(&r, bits);
    Append32(&r, bits);
    // The reference point, the characters, their offset, no options, no rectangle, the distances.
    for (uint32_t v : {0u, 0u, chars, 76u, 0u, 0u, 0u, 0u, 0u, 76 + stringbytes}) Append32(&r, v);
    for (char16_t c : text) Append16(&r, uint16_t(c));
    while (r.size() % 4) r.push_back(0);
    for (uint32_t i = 0; i < chars; ++i) Append32(&r, 1);
    return r;
}

// An enhanced metafile written record by record, the header record first: a pass over the
// records keeps, drops, changes or adds records, and the header's counts of bytes, records
// and object handles follow what was written.
class EmfWriter {
public:
    explicit EmfWriter(size_t reserve) { out_.reserve(reserve); }

    void Add(const unsigned char* record, size_t bytes) {
        out_.insert(out_.end(), record, record + bytes);
        ++records_;
    }
    void Add(const std::vector<unsigned char>& record) { Add(record.data(), record.size()); }

    // The file, its header's handle count raised to at least `handles`. Empty when nothing or
    // no whole header was written.
    std::vector<unsigned char> Finish(uint32_t handles = 0) {
        if (out_.size() < 88) return {};
        Put32(out_.data() + 48, static_cast<uint32_t>(out_.size()));
        Put32(out_.data() + 52, records_);
        if (handles > Le16(out_.data() + 56)) Put16(out_.data() + 56, static_cast<uint16_t>(handles > 0xFFFF ? 0xFFFF : handles));
        return std::move(out_);
    }

private:
    std::vector<unsigned char> out_;
    uint32_t records_ = 0;
};

}  // namespace scint::metafile
