#include "display/metafile/fonttext.h"

#include "display/metafile/recordwalk.h"
#include "platform/codepagetables.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace scint::metafile {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The characters of the Symbol font, for its bytes 0x20..0x7E and 0xA0..0xFE (the others hold
// none). Generated once from Perl's Encode "symbol" table, with Adobe's own choices where that
// table leaves a byte in the private use area or differs from Adobe's glyph (0x27 "suchthat",
// 0xA0 the euro, 0xE0 the lozenge, 0xE2..0xE4 the sans-serif registered, copyright and trademark
// signs); the pieces of large brackets, integrals and arrows, which no Unicode font draws alone,
// and the Apple logo are replacement characters.
constexpr char16_t kSymbolLow[95] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B,  // 0x20
    0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212, 0x002E, 0x002F,  // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x38
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393,  // 0x40
    0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,  // 0x48
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,  // 0x50
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F,  // 0x58
    0xFFFD, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3,  // 0x60
    0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF,  // 0x68
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9,  // 0x70
    0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C,          // 0x78
};
constexpr char16_t kSymbolHigh[95] = {
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663,  // 0xA0
    0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,  // 0xA8
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022,  // 0xB0
    0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0xFFFD, 0xFFFD, 0x21B5,  // 0xB8
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,  // 0xC0
    0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,  // 0xC8
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,  // 0xD0
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,  // 0xD8
    0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0xFFFD, 0xFFFD,  // 0xE0
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,  // 0xE8
    0xFFFD, 0x232A, 0x222B, 0x2320, 0xFFFD, 0x2321, 0xFFFD, 0xFFFD,  // 0xF0
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,          // 0xF8
};

char32_t SymbolChar(unsigned char b) {
    if (b >= 0x20 && b <= 0x7E) return kSymbolLow[b - 0x20];
    if (b >= 0xA0 && b <= 0xFE) return kSymbolHigh[b - 0xA0];
    return kReplacement;
}

// Fonts whose bytes are pictures of their own, as the files name them (compared without case).
// ("starbats" is one too, read on its own: CodesOf.)
constexpr std::string_view kSymbolFaces[] = {"wingdings",  "wingdings 2",  "wingdings 3", "webdings",
                                             "starmath",   "marlett",      "mt extra",    "zapfdingbats",
                                             "zapf dingbats", "monotype sorts", "ms reference specialty"};

std::string Lower(std::string_view face) {
    std::string s(face.substr(0, face.find('\0')));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// kStarbats: LibreOffice's "starbats", a font of pictures (kPictures) but for its bullet.
enum class Codes { kAnsi, kOem, kSymbol, kPictures, kStarbats, kIconv };

bool SymbolCodes(Codes codes) { return codes == Codes::kSymbol || codes == Codes::kPictures || codes == Codes::kStarbats; }

// The Windows code page of a charset (LOGFONT lfCharSet); null for the ones read by a table here.
const char* CodePage(uint8_t charset) {
    switch (charset) {
    case 77: return "MACINTOSH";   // MAC_CHARSET
    case 128: return "CP932";      // SHIFTJIS_CHARSET
    case 129: return "CP949";      // HANGUL_CHARSET
    case 130: return "JOHAB";      // JOHAB_CHARSET
    case 134: return "CP936";      // GB2312_CHARSET
    case 136: return "CP950";      // CHINESEBIG5_CHARSET
    case 161: return "CP1253";     // GREEK_CHARSET
    case 162: return "CP1254";     // TURKISH_CHARSET
    case 163: return "CP1258";     // VIETNAMESE_CHARSET
    case 177: return "CP1255";     // HEBREW_CHARSET
    case 178: return "CP1256";     // ARABIC_CHARSET
    case 186: return "CP1257";     // BALTIC_CHARSET
    case 204: return "CP1251";     // RUSSIAN_CHARSET
    case 222: return "CP874";      // THAI_CHARSET
    case 238: return "CP1250";     // EASTEUROPE_CHARSET
    default: return nullptr;
    }
}

Codes CodesOf(uint8_t charset, std::string_view face) {
    const std::string name = Lower(face);
    if (name == "symbol") return Codes::kSymbol;
    if (name == "starbats") return Codes::kStarbats;
    if (std::find(std::begin(kSymbolFaces), std::end(kSymbolFaces), name) != std::end(kSymbolFaces) || charset == 2)
        return Codes::kPictures;
    if (charset == 255) return Codes::kOem;
    return CodePage(charset) ? Codes::kIconv : Codes::kAnsi;
}

// Windows' lead bytes of its double-byte code pages: a lead byte and the byte after it are one
// character, whether or not the font has it (a symbol font of such a charset included).
bool LeadByte(uint8_t charset, unsigned char b) {
    switch (charset) {
    case 128: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 129:
    case 134:
    case 136: return b >= 0x81 && b <= 0xFE;
    case 130: return (b >= 0x84 && b <= 0xD3) || (b >= 0xD8 && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
    default: return false;
    }
}

// What a symbol font shows for its byte `b`: the Symbol font its table's character, the others
// a replacement character, the space a space; but for "starbats" 0x95, the bullet LibreOffice
// gives a list whose bullet has no font of its own (its built-in default), which it draws as
// "•" (its other pictures are no character a Unicode font holds).
char32_t SymbolFontChar(Codes codes, unsigned b) {
    if (b == 0x20) return U' ';
    if (codes == Codes::kStarbats && b == 0x95) return U'\u2022';
    return codes == Codes::kSymbol ? SymbolChar(static_cast<unsigned char>(b)) : kReplacement;
}

// LibreOffice hands a symbol font's characters, which it keeps in the private use area
// (U+F020..U+F0FF for the font's bytes 0x20..0xFF), to a Windows metafile in the Big5 charset:
// the bytes of code page 950 that Windows gives the area, its user-defined characters
// 0x8140..0x8DFE for U+EEB8 on, 157 to a lead byte. The font's byte such a pair stands for; 0
// for any other pair.
unsigned SymbolFontByte(uint8_t charset, unsigned char lead, unsigned char trail) {
    if (charset != 136 || lead < 0x81 || lead > 0x8D) return 0;
    unsigned column;
    if (trail >= 0x40 && trail <= 0x7E)
        column = trail - 0x40u;
    else if (trail >= 0xA1 && trail <= 0xFE)
        column = 63u + (trail - 0xA1u);
    else
        return 0;
    const unsigned c = 0xEEB8u + (lead - 0x81u) * 157u + column;
    return c >= 0xF020 && c <= 0xF0FF ? c - 0xF000 : 0;
}

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The character of a code page that `in` (one byte, or a lead byte and its trail byte) is,
// read by iconv and appended to *out; a replacement character when the code page holds none.
void IconvChar(iconv_t cd, std::string_view in, std::vector<FontChar>* out) {
    char src[2];
    std::memcpy(src, in.data(), in.size());
    unsigned char dst[16];
    char* ip = src;
    size_t il = in.size();
    char* op = reinterpret_cast<char*>(dst);
    size_t ol = sizeof dst;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0) {
        iconv(cd, nullptr, nullptr, &op, &ol);  // a character kept back to be combined (CP1258)
        const size_t chars = (sizeof dst - ol) / 4;
        for (size_t i = 0; i < chars; ++i)
            out->push_back({char32_t(Le32(dst + 4 * i)), i == 0 ? uint32_t(in.size()) : 0u});
        if (chars > 0) return;
    }
    out->push_back({kReplacement, uint32_t(in.size())});
}

}  // namespace

FontText::~FontText() {
    for (auto& [name, cd] : converters_)
        if (cd != kNoConverter) iconv_close(iconv_t(cd));
}

void* FontText::Converter(const char* codepage) {
    auto found = converters_.find(codepage);
    if (found == converters_.end()) found = converters_.emplace(codepage, iconv_open("UTF-32LE", codepage)).first;
    return found->second;
}

std::vector<FontChar> FontText::Read(std::string_view bytes, uint8_t charset, std::string_view face, bool* lead) {
    if (lead) *lead = false;
    std::vector<FontChar> out;
    out.reserve(bytes.size());
    const Codes codes = CodesOf(charset, face);
    iconv_t cd = codes == Codes::kIconv ? iconv_t(Converter(CodePage(charset))) : kNoConverter;
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const size_t width = LeadByte(charset, b) ? 2 : 1;
        if (width > bytes.size() - i) {
            if (lead) *lead = true;
            break;
        }
        switch (codes) {
        case Codes::kSymbol:
        case Codes::kPictures:
        case Codes::kStarbats: {
            const unsigned fontbyte = width == 1 ? b : SymbolFontByte(charset, b, static_cast<unsigned char>(bytes[i + 1]));
            out.push_back({fontbyte ? SymbolFontChar(codes, fontbyte) : kReplacement, uint32_t(width)});
            break;
        }
        case Codes::kOem: out.push_back({b < 0x80 ? char32_t(b) : char32_t(kOemHigh[b - 0x80]), 1}); break;
        case Codes::kAnsi: out.push_back({b < 0x80 ? char32_t(b) : char32_t(kAnsiHigh[b - 0x80]), 1}); break;
        case Codes::kIconv:
            if (cd != kNoConverter)
                IconvChar(cd, bytes.substr(i, width), &out);
            else
                out.push_back({b < 0x80 ? char32_t(b) : kReplacement, uint32_t(width)});
            break;
        }
        i += width;
    }
    return out;
}

bool SymbolFace(uint8_t charset, std::string_view face) { return SymbolCodes(CodesOf(charset, face)); }

std::string SvgText(const std::vector<FontChar>& chars) {
    std::string s;
    s.reserve(chars.size() + chars.size() / 4);
    for (const FontChar& fc : chars) {
        char32_t c = fc.c;
        if (c < 0x20 || (c >= 0xD800 && c < 0xE000) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF) c = U' ';
        if (c == U'&') {
            s += "&amp;";
        } else if (c == U'<') {
            s += "&lt;";
        } else if (c == U'>') {
            s += "&gt;";
        } else if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | (c >> 18));
            s += char(0x80 | ((c >> 12) & 0x3F));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// ------------------------------------------------------------------ enhanced metafiles

namespace {

namespace emr {
constexpr uint32_t kSaveDc = 33, kRestoreDc = 34, kSelectObject = 37, kDeleteObject = 40, kExtCreateFontIndirectW = 82,
                   kExtTextOutA = 83, kExtTextOutW = 84;
// The records that make an object in the handle table at their first field.
constexpr uint32_t kMakers[] = {38, 39, 49, 93, 94, 95, 99, 122};
constexpr uint32_t kNoRect = 0x100, kGlyphIndex = 0x10, kPdy = 0x2000;
}  // namespace emr

struct EmfFont {
    uint8_t charset = 0;  // the default font's: ANSI_CHARSET
    std::string face;
};

// The font an EMR_EXTCREATEFONTINDIRECTW describes: its LOGFONTW's charset and face name (the
// ASCII of it: the names the charset decisions know are ASCII).
EmfFont FontOf(const unsigned char* r, uint32_t bytes) {
    EmfFont f;
    if (bytes < 104) return f;
    f.charset = r[12 + 23];
    for (size_t i = 0; i < 32; ++i) {
        const uint16_t c = Le16(r + 12 + 28 + 2 * i);
        if (c == 0) break;
        f.face += c < 0x80 ? char(c) : '?';
    }
    return f;
}

// A font whose bytes are pictures of its own (CodesOf), whatever the file's text is written in.
bool SymbolFont(const EmfFont& font) { return SymbolFace(font.charset, font.face); }

// A symbol font's EMR_EXTCREATEFONTINDIRECTW (of its whole LOGFONTW) naming kUnicodeFace: its
// text is written as the characters it shows, which a face of symbol encoding of the file's
// name (the URW "Symbol" ghostscript brings) would not draw; Qt's renderer falls back to no
// other face.
std::vector<unsigned char> InUnicodeFace(const unsigned char* r, uint32_t bytes) {
    std::vector<unsigned char> font(r, r + bytes);
    const std::string_view face = kUnicodeFace;
    for (size_t i = 0; i < 32; ++i) Put16(font.data() + 12 + 28 + 2 * i, i < face.size() ? uint16_t(face[i]) : 0);
    return font;
}

// A file's own character as it is handed to libemf2svg: the character the converters' markers
// start with (a user-defined one of a double-byte code page, Shift-JIS 0xF040 among them, which
// no font of the workstation has) as the replacement character, so that the text is drawn.
char32_t NoMarker(char32_t c) { return c == kMarkerCharacter ? kReplacement : c; }

// The characters of an EMR_EXTTEXTOUTW's UTF-16 text in `font`, one for each unit. Windows hands
// a symbol font the units U+0020..U+00FF and U+F020..U+F0FF as its bytes (LibreOffice writes
// the Symbol font's "α" as "a" or as U+F061): those are drawn as the font shows them, any
// other unit as it stands.
std::vector<FontChar> UnitChars(const unsigned char* units, uint32_t count, const EmfFont& font) {
    const Codes codes = CodesOf(font.charset, font.face);
    const bool symbol = SymbolCodes(codes);
    std::vector<FontChar> chars;
    chars.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t u = Le16(units + 2 * i);
        const bool fontbyte = (u >= 0x20 && u <= 0xFF) || (u >= 0xF020 && u <= 0xF0FF);
        const char32_t c = u == 0xFFFE || u == 0xFFFF ? U' ' : char32_t(u);  // no character, as in SvgText
        chars.push_back({symbol && fontbyte ? SymbolFontChar(codes, u & 0xFFu) : NoMarker(c), 1});
    }
    return chars;
}

// Whether UTF-16 text holds what cannot be handed over as it stands: "]]>", which would end the
// CDATA section libemf2svg writes the text into (the rest would be markup), or U+FFFE / U+FFFF,
// which XML does not allow (either makes the SVG reader refuse the whole drawing); or the
// character the converters' markers start with, which would take the text for a marker.
bool HoldsWhatIsWrittenAnew(const unsigned char* units, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t u = Le16(units + 2 * i);
        if (u == 0xFFFE || u == 0xFFFF || u == kMarkerCharacter) return true;
        if (i + 2 < count && u == ']' && Le16(units + 2 * i + 2) == ']' && Le16(units + 2 * i + 4) == '>') return true;
    }
    return false;
}

// The text fields of an EMR_EXTTEXTOUTA or EMR_EXTTEXTOUTW whose string (of `unit` bytes a
// character) lies within the record; false when the record is to be handed over as it is
// (glyph indices, no text, or a text that runs past it).
struct TextFields {
    uint32_t chars = 0, offstring = 0, fixed = 0, offdx = 0, dxsize = 4;
    bool dx = false;  // distances for every character within the record
};
bool FieldsOf(const unsigned char* r, uint32_t bytes, uint32_t unit, TextFields* f) {
    if (bytes < 60) return false;
    const uint32_t options = Le32(r + 52);
    f->chars = Le32(r + 44);
    f->offstring = Le32(r + 48);
    f->fixed = options & emr::kNoRect ? 60 : 76;
    if (bytes < f->fixed || f->chars == 0 || (options & emr::kGlyphIndex)) return false;
    if (uint64_t{f->offstring} + uint64_t{f->chars} * unit > bytes) return false;
    f->offdx = Le32(r + f->fixed - 4);
    f->dxsize = options & emr::kPdy ? 8 : 4;
    // Distances that run past the record are left out: the text is drawn at the font's own.
    f->dx = f->offdx != 0 && uint64_t{f->offdx} + uint64_t{f->chars} * f->dxsize <= bytes;
    return true;
}

// The EMR_EXTTEXTOUTW of a text record's characters, each with the distances of the bytes or
// units it was read from. A ">" after "]]" gets a word joiner before it (U+2060, which draws
// nothing and moves nothing), so that the CDATA section the library writes holds the text.
std::vector<unsigned char> WideRecord(const unsigned char* r, const TextFields& f, const std::vector<FontChar>& chars) {
    std::vector<uint16_t> units;
    std::vector<uint32_t> distances;  // x (and y) for each unit
    auto unit = [&](uint16_t u, uint32_t x, uint32_t y) {
        const size_t n = units.size();
        if (u == '>' && n >= 2 && units[n - 1] == ']' && units[n - 2] == ']') {
            units.push_back(0x2060);
            distances.push_back(0);
            if (f.dxsize == 8) distances.push_back(0);
        }
        units.push_back(u);
        distances.push_back(x);
        if (f.dxsize == 8) distances.push_back(y);
    };
    size_t at = 0;  // the element the next character was read from
    for (const FontChar& fc : chars) {
        uint32_t x = 0, y = 0;
        for (uint32_t k = 0; k < fc.bytes && at + k < f.chars && f.dx; ++k) {
            x += Le32(r + f.offdx + (at + k) * f.dxsize);
            if (f.dxsize == 8) y += Le32(r + f.offdx + (at + k) * f.dxsize + 4);
        }
        at += fc.bytes;
        if (fc.c > 0xFFFF) {
            unit(uint16_t(0xD800 + ((fc.c - 0x10000) >> 10)), x, y);
            unit(uint16_t(0xDC00 + ((fc.c - 0x10000) & 0x3FF)), 0, 0);
        } else {
            unit(uint16_t(fc.c), x, y);
        }
    }
    std::vector<unsigned char> w(r, r + f.fixed);
    const auto count = static_cast<uint32_t>(units.size());
    for (uint16_t u : units) Append16(&w, u);
    while (w.size() % 4) w.push_back(0);
    const auto dxat = static_cast<uint32_t>(w.size());
    if (f.dx)
        for (uint32_t d : distances) Append32(&w, d);
    Put32(w.data(), emr::kExtTextOutW);
    Put32(w.data() + 4, static_cast<uint32_t>(w.size()));
    Put32(w.data() + 44, count);
    Put32(w.data() + 48, f.fixed);
    Put32(w.data() + f.fixed - 4, f.dx ? dxat : 0);
    return w;
}

// A text record written anew as its characters in `font` (see EmfWithWideText); empty when it
// is to be handed over as it is.
std::vector<unsigned char> WideText(const unsigned char* r, uint32_t bytes, uint32_t type, const EmfFont& font,
                                    FontText* reader) {
    TextFields f;
    if (type == emr::kExtTextOutA) {
        if (!FieldsOf(r, bytes, 1, &f)) return {};
        const std::string_view text(reinterpret_cast<const char*>(r + f.offstring), f.chars);
        std::vector<FontChar> chars = reader->Read(text, font.charset, font.face);
        for (FontChar& fc : chars) fc.c = NoMarker(fc.c);
        return WideRecord(r, f, chars);
    }
    if (!FieldsOf(r, bytes, 2, &f)) return {};
    if (!SymbolFont(font) && !HoldsWhatIsWrittenAnew(r + f.offstring, f.chars)) return {};
    return WideRecord(r, f, UnitChars(r + f.offstring, f.chars, font));
}

}  // namespace

bool EmfWithWideText(const unsigned char* data, size_t size, std::vector<unsigned char>* out) {
    // Most files hold none of the records this pass writes anew; they are handed over as they are.
    bool any = false;
    ForEachEmfRecord(data, size, [&](const unsigned char* r, uint32_t bytes, uint32_t type) {
        TextFields f;
        any = type == emr::kExtTextOutA ||
              (type == emr::kExtCreateFontIndirectW && SymbolFont(FontOf(r, bytes))) ||
              (type == emr::kExtTextOutW && FieldsOf(r, bytes, 2, &f) && HoldsWhatIsWrittenAnew(r + f.offstring, f.chars));
        return !any;
    });
    if (!any) return false;
    FontText reader;
    std::map<uint32_t, EmfFont> fonts;  // by handle
    EmfFont selected;
    std::vector<EmfFont> saved;
    EmfWriter w(size + size / 4);
    ForEachEmfRecord(data, size, [&](const unsigned char* r, uint32_t bytes, uint32_t type) {
        const uint32_t first = bytes >= 12 ? Le32(r + 8) : 0;
        if (type == emr::kExtCreateFontIndirectW && bytes >= 12) {
            fonts[first] = FontOf(r, bytes);
            if (SymbolFont(fonts[first]) && bytes >= 104) {
                w.Add(InUnicodeFace(r, bytes));
                return true;
            }
        } else if ((type == emr::kDeleteObject && bytes >= 12) ||
                   (bytes >= 12 && std::find(std::begin(emr::kMakers), std::end(emr::kMakers), type) != std::end(emr::kMakers))) {
            fonts.erase(first);
        } else if (type == emr::kSelectObject && bytes >= 12) {
            if (first & 0x80000000u) {
                // The stock fonts: OEM_FIXED_FONT in the OEM charset, the others in ANSI.
                const uint32_t stock = first & 0x7FFFFFFFu;
                if (stock >= 10 && stock <= 17 && stock != 15) selected = {uint8_t(stock == 10 ? 255 : 0), {}};
            } else if (auto f = fonts.find(first); f != fonts.end()) {
                selected = f->second;
            }
        } else if (type == emr::kSaveDc) {
            saved.push_back(selected);
        } else if (type == emr::kRestoreDc && bytes >= 12) {
            const auto n = static_cast<int32_t>(first);
            const auto depth = static_cast<int64_t>(saved.size());
            if (n < 0 && depth + n >= 0) {
                selected = saved[size_t(depth + n)];
                saved.resize(size_t(depth + n));
            }
        } else if (type == emr::kExtTextOutA || type == emr::kExtTextOutW) {
            const std::vector<unsigned char> wide = WideText(r, bytes, type, selected, &reader);
            if (!wide.empty()) {
                w.Add(wide);
                return true;
            }
        }
        w.Add(r, bytes);
        return true;
    });
    std::vector<unsigned char> file = w.Finish();
    if (file.empty()) return false;
    *out = std::move(file);
    return true;
}

}  // namespace scint::metafile
