#include "interchange/dicomwalk.h"

#include "platform/binio.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace scint {
namespace {

// Sequences nest a few levels in real files; far more means a file built to exhaust us.
constexpr int kMaxNesting = 64;

struct Range {
    uint16_t group;
    std::initializer_list<uint16_t> elements;
};

// Sequences an implicit-VR walk enters by their tag (besides every item and every element of
// undefined length).
const Range kEnteredSequences[] = {
    {0x0008, {0x0082, 0x0096, 0x0110, 0x1032, 0x1049, 0x1052, 0x1072, 0x1084, 0x1100, 0x1110, 0x1111, 0x1115,
              0x1120, 0x1125, 0x1130, 0x113A, 0x1140, 0x1145, 0x114A, 0x114B, 0x1198, 0x1199, 0x1200, 0x1250,
              0x2112, 0x2218, 0x2220, 0x2228, 0x2229, 0x2230, 0x2240, 0x2242, 0x2244, 0x2246, 0x2251, 0x2253,
              0x2255, 0x2257, 0x2259, 0x225A, 0x225C, 0x3001, 0x9092, 0x9121, 0x9124, 0x9154, 0x9215, 0x9237,
              0x9410, 0x9458}},
    {0x0010, {0x0050, 0x0101, 0x0102, 0x1002, 0x2202, 0x2293, 0x2294, 0x2296}},
    {0x0018, {0x0012, 0x0014, 0x0026, 0x0029, 0x002A, 0x0036, 0x5104, 0x6011, 0x9006, 0x9042, 0x9045, 0x9049,
              0x9076, 0x9083, 0x9084, 0x9103, 0x9107, 0x9112, 0x9114, 0x9115, 0x9117, 0x9118, 0x9119, 0x9125,
              0x9126, 0x9152, 0x9176, 0x9197, 0x9226, 0x9227, 0x9239, 0x9304, 0x9308, 0x9312, 0x9314, 0x9321,
              0x9325, 0x9326, 0x9329, 0x9338, 0x9340, 0x9341, 0x9346, 0x9360, 0x9401, 0x9405, 0x9406, 0x9407,
              0x9412, 0x9417, 0x9432, 0x9434, 0x9451, 0x9455, 0x9456, 0x9462, 0x9472, 0x9476, 0x9477, 0x9504,
              0x9506, 0x9507, 0x9530, 0x9538, 0x9601, 0xA001}},
    {0x0020, {0x9071, 0x9111, 0x9113, 0x9116, 0x9221, 0x9222, 0x9253, 0x9450, 0x9529}},
    {0x0028, {0x1352, 0x3000, 0x3010, 0x3110, 0x6100, 0x9110, 0x9132, 0x9145, 0x9415, 0x9422, 0x9443}},
    {0x0040, {0x0008, 0x000A, 0x000B, 0x0100, 0x0220, 0x0260, 0x0270, 0x0275, 0x0281, 0x0293, 0x0295, 0x0296,
              0x030E, 0x0320, 0x0321, 0x0324, 0x0330, 0x0340, 0x0440, 0x0441, 0x0550, 0x0552, 0x0553, 0x0555,
              0x059A, 0x071A, 0x08D8, 0x08DA, 0x08EA, 0x09F8, 0x100A, 0x1011, 0x1101, 0x4007, 0x4009, 0x4015,
              0x4016, 0x4018, 0x4019, 0x4021, 0x4022, 0x4025, 0x4026, 0x4027, 0x4028, 0x4029, 0x4030, 0x4031,
              0x4032, 0x4033, 0x4034, 0x4035, 0x9094, 0x9096, 0x9098, 0xA043, 0xA073, 0xA078, 0xA07A, 0xA07C,
              0xA088, 0xA090, 0xA168, 0xA170, 0xA195, 0xA300, 0xA301, 0xA360, 0xA370, 0xA372, 0xA375, 0xA385,
              0xA390, 0xA504, 0xA525, 0xA730, 0xB020, 0xE006}},
    // 0032 and 0220 are the two sequences the attribute map acts on.
    {0x0054, {0x0012, 0x0013, 0x0016, 0x0022, 0x0032, 0x0052, 0x0062, 0x0063, 0x0072, 0x0220, 0x0222, 0x0300,
              0x0302, 0x0304, 0x0306, 0x0410, 0x0412, 0x0414}},
    {0x0070, {0x0001, 0x0008, 0x0009, 0x005A, 0x0060, 0x0086, 0x0308, 0x0309, 0x030A, 0x0311, 0x0314, 0x0318,
              0x031C, 0x031E, 0x0402, 0x0404}},
    {0x2001, {0x105F, 0x1068, 0x9000}},
    {0x2005, {0x1080, 0x1085, 0x140F}},
};

struct Container {
    uint32_t tag;
    int64_t limit;       // the walk stays below this offset while inside
    bool definedEnd;     // the container ends at limit by its own length
    bool item;
    bool implicitInside; // an undefined-length UN: its content is implicit VR little endian
    bool encapsulated;   // undefined-length data (fragments): items are skipped, not entered
};

// The head of one element (tag, VR and length fields), read through a reader that ends at
// the innermost container's end, so no field is ever read from outside it.
struct Head {
    ByteReader r;
    Head(const QByteArray& b, int64_t pos, int64_t end) : r(b.constData(), end) { r.seek(pos); }
    uint16_t u16() { return r.u16(); }
    uint32_t u32() { return r.u32(); }
    char c() { return char(r.u8()); }
};

// The transfer syntax UID of a meta element's value, without trailing NUL or blank pads.
QString UidText(const QByteArray& b, int64_t at, uint32_t length) {
    QByteArray v = b.mid(at, length);
    const qsizetype nul = v.indexOf('\0');
    if (nul >= 0) v.truncate(nul);
    return QString::fromLatin1(v).trimmed();
}

// Reads the meta group from pos on. Returns the offset of the first element after it, or -1
// when an element runs past the end (result->end set).
int64_t ReadMetaGroup(const QByteArray& b, int64_t pos, DicomWalkResult* result, const DicomMetaVisitor& meta) {
    const int64_t size = b.size();
    bool sawSyntax = false;
    while (pos + 8 <= size) {
        Head h(b, pos, size);
        DicomElement e;
        e.group = h.u16();
        e.element = h.u16();
        if (e.group != 0x0002) break;
        e.vr[0] = h.c();
        e.vr[1] = h.c();
        e.explicitVr = true;
        e.offset = pos;
        e.length16 = h.u16();
        if (HasLongLength(e.vr)) {
            e.length = h.u32();
            e.valueOffset = pos + 12;
            if (h.r.failed()) {
                result->end = DicomWalkEnd::Truncated;
                return -1;
            }
        } else {
            e.length = e.length16;
            e.valueOffset = pos + 8;
        }
        if (e.length == kUndefinedLength || e.valueOffset + int64_t(e.length) > size) {
            result->end = DicomWalkEnd::Truncated;
            return -1;
        }
        if (meta) meta(e);
        if (e.element == 0x0010) {
            result->transferSyntax = UidText(b, e.valueOffset, e.length);
            sawSyntax = true;
        }
        pos = e.valueOffset + e.length;
    }
    if (sawSyntax) {
        if (result->transferSyntax == QLatin1String(kExplicitVRLittleEndian)) result->explicitVr = true;
        else if (result->transferSyntax == QLatin1String(kImplicitVRLittleEndian)) result->explicitVr = false;
        else result->end = DicomWalkEnd::Unsupported;
    }
    return pos;
}

// An implicit-VR value of defined length that begins with an item whose length fits in it is a
// sequence the tables do not name (an icon image, a private sequence): entered, so what lies
// inside is known to be nested.
bool HoldsItems(const QByteArray& b, int64_t value, uint32_t length, int64_t limit) {
    if (length < 8 || value + int64_t(length) > limit) return false;
    Head h(b, value, limit);
    if (h.u16() != 0xFFFE || h.u16() != 0xE000) return false;
    const uint32_t item = h.u32();
    return h.r.ok() && (item == kUndefinedLength || int64_t(item) + 8 <= int64_t(length));
}

}  // namespace

bool IsEnteredSequence(uint16_t group, uint16_t element) {
    for (const Range& r : kEnteredSequences) {
        if (r.group != group) continue;
        return std::find(r.elements.begin(), r.elements.end(), element) != r.elements.end();
    }
    return false;
}

bool HasLongLength(const char vr[2]) {
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* v : kLong)
        if (vr[0] == v[0] && vr[1] == v[1]) return true;
    return false;
}

DicomWalkResult WalkDicom(const QByteArray& bytes, int startOffset, const DicomVisitor& visit,
                          const DicomMetaVisitor& meta) {
    DicomWalkResult result;
    const int64_t size = bytes.size();
    int64_t pos = 0;
    if (startOffset == 136) {
        if (size < 132) {
            result.end = DicomWalkEnd::TooShort;
            return result;
        }
        const bool dicm = std::memcmp(bytes.constData() + 128, "DICM", 4) == 0;
        pos = ReadMetaGroup(bytes, dicm ? 132 : 0, &result, meta);
        if (pos < 0 || result.end != DicomWalkEnd::Complete) return result;
    }
    result.dataSetStart = pos;

    std::vector<Container> stack;
    auto limit = [&] { return stack.empty() ? size : stack.back().limit; };
    auto sequenceTag = [&]() -> uint32_t {
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (!it->item) return it->tag;
        return 0;
    };
    auto depth = [&] {
        return int(std::count_if(stack.begin(), stack.end(), [](const Container& c) { return !c.item; }));
    };
    auto push = [&](const DicomElement& e, bool item, bool implicitInside, bool encapsulated) {
        Container c{e.tag(), limit(), false, item, implicitInside, encapsulated};
        if (e.length != kUndefinedLength) {
            c.limit = std::min<int64_t>(c.limit, e.valueOffset + int64_t(e.length));
            c.definedEnd = true;
        }
        stack.push_back(c);
        return int(stack.size()) <= kMaxNesting;
    };
    // Closes containers up to and including the innermost undefined-length one of the kind.
    auto popUndefined = [&](bool item) {
        for (size_t i = stack.size(); i-- > 0;) {
            if (!stack[i].definedEnd && stack[i].item == item) {
                stack.resize(i);
                return;
            }
        }
    };

    for (;;) {
        while (!stack.empty() && stack.back().definedEnd && pos >= stack.back().limit) stack.pop_back();
        if (pos >= size) break;
        if (pos + 8 > limit()) {
            result.end = DicomWalkEnd::Truncated;
            break;
        }
        Head h(bytes, pos, limit());
        DicomElement e;
        e.offset = pos;
        e.group = h.u16();
        e.element = h.u16();
        e.depth = depth();
        e.parent = sequenceTag();
        const bool implicit = !result.explicitVr || (!stack.empty() && stack.back().implicitInside);
        const bool encapsulatedHere = !stack.empty() && stack.back().encapsulated;

        if (e.group == 0xFFFE) {
            e.length = h.u32();
            e.valueOffset = pos + 8;
            e.explicitVr = !implicit;
            if (e.element == 0xE000 && encapsulatedHere) {
                // A fragment of encapsulated data: skipped whole.
                if (e.length == kUndefinedLength || e.valueOffset + int64_t(e.length) > limit()) {
                    result.end = DicomWalkEnd::Truncated;
                    break;
                }
                if (visit) visit(e);
                ++result.elements;
                pos = e.valueOffset + e.length;
                continue;
            }
            e.entered = true;
            if (visit) visit(e);
            ++result.elements;
            pos = e.valueOffset;
            if (e.element == 0xE000) {
                if (!push(e, true, !stack.empty() && stack.back().implicitInside, false)) {
                    result.end = DicomWalkEnd::TooDeep;
                    break;
                }
            } else if (e.element == 0xE00D) {
                popUndefined(true);
            } else if (e.element == 0xE0DD) {
                popUndefined(false);
            }
            continue;
        }

        const bool insideUn = !stack.empty() && stack.back().implicitInside;
        if (implicit) {
            e.length = h.u32();
            e.valueOffset = pos + 8;
            if (e.length == kUndefinedLength || IsEnteredSequence(e.group, e.element) ||
                HoldsItems(bytes, e.valueOffset, e.length, limit())) {
                e.entered = true;
                if (visit) visit(e);
                ++result.elements;
                if (!push(e, false, insideUn, false)) {
                    result.end = DicomWalkEnd::TooDeep;
                    break;
                }
                pos = e.valueOffset;
                continue;
            }
        } else {
            e.explicitVr = true;
            e.vr[0] = h.c();
            e.vr[1] = h.c();
            e.length16 = h.u16();
            if (HasLongLength(e.vr)) {
                e.length = h.u32();
                e.valueOffset = pos + 12;
                if (h.r.failed()) {
                    result.end = DicomWalkEnd::Truncated;
                    break;
                }
            } else {
                e.length = e.length16;
                e.valueOffset = pos + 8;
            }
            const bool sq = e.vr[0] == 'S' && e.vr[1] == 'Q';
            const bool un = e.vr[0] == 'U' && e.vr[1] == 'N';
            if (sq || e.length == kUndefinedLength) {
                e.entered = true;
                if (visit) visit(e);
                ++result.elements;
                // An undefined-length UN holds an implicit-VR sequence; any other undefined
                // length that is no sequence holds fragments.
                const bool implicitInside = un && e.length == kUndefinedLength;
                const bool encapsulated = !sq && !un;
                if (!push(e, false, implicitInside, encapsulated)) {
                    result.end = DicomWalkEnd::TooDeep;
                    break;
                }
                pos = e.valueOffset;
                continue;
            }
        }
        if (e.valueOffset + int64_t(e.length) > limit()) {
            result.end = DicomWalkEnd::Truncated;
            break;
        }
        if (visit) visit(e);
        ++result.elements;
        pos = e.valueOffset + e.length;
    }
    return result;
}

}  // namespace scint
