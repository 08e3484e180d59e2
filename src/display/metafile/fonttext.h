#pragma once
// The 8-bit text of a metafile (every text of a Windows metafile, the ANSI text records of an
// enhanced one) read as the characters its font shows. Such text is bytes of the code page of
// the font's charset, except in a symbol font, whose bytes are its own pictures whatever
// charset the file gives it (LibreOffice writes its "starbats" bullet with the Big5 charset).
// An enhanced metafile's UTF-16 text is read here too where its font or its "]]>" asks for it.
// Plain C++ with no Qt, as the converters are.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace scint::metafile {

// A character of a text and how many of the text's bytes it was read from.
struct FontChar {
    char32_t c;
    uint32_t bytes;
};

// Reads texts by their font. The face decides first: "Symbol" through the table of its
// characters, the other symbol fonts ("Wingdings", "Webdings", "starbats", ...), and any font of
// SYMBOL_CHARSET, as replacement characters (U+FFFD) but for the space and LibreOffice's
// "starbats" bullet (0x95, "•"); a symbol font's pair of
// bytes of a double-byte charset as the font's byte it stands for where LibreOffice wrote it so
// (Big5 pairs for its characters of the private use area), else one replacement character.
// Otherwise the charset names the code page: ANSI_CHARSET and DEFAULT_CHARSET Windows-1252,
// OEM_CHARSET code page 850 (both the workstation's own tables), the others the Windows code
// page of that charset read by the C library's iconv, an unknown charset Windows-1252. A byte
// the code page does not hold is a replacement character.
class FontText {
public:
    FontText() = default;
    FontText(const FontText&) = delete;
    FontText& operator=(const FontText&) = delete;
    ~FontText();

    // The characters of `bytes` in a font of this charset and face (as the file names it). A
    // lead byte of a double-byte code page that ends the text without its trail byte draws
    // nothing: it is left out, and *lead (when given) is set.
    std::vector<FontChar> Read(std::string_view bytes, uint8_t charset, std::string_view face, bool* lead = nullptr);

private:
    void* Converter(const char* codepage);
    std::map<std::string, void*> converters_;  // iconv descriptors by code page; (iconv_t)-1 when none
};

// The face text read from a symbol font's bytes is drawn in: one every workstation has, which
// holds the characters those bytes are read as (Greek letters, signs, the replacement
// character). The symbol faces of the files' names may be found in a symbol encoding, which
// draws none of them.
constexpr std::string_view kUnicodeFace = "DejaVu Sans";

// Whether a font of this charset and face (as the file names it) is a symbol font, whose bytes
// FontText reads as the pictures they are rather than by a code page.
bool SymbolFace(uint8_t charset, std::string_view face);

// Characters as the content of an SVG text element: UTF-8, with "&", "<" and ">" written as
// entities, and the control characters XML cannot hold as spaces (as libemf2svg writes them).
std::string SvgText(const std::vector<FontChar>& chars);

// An enhanced metafile with each EMR_EXTTEXTOUTA (libemf2svg draws every byte above 127 of one
// as a space) written as the EMR_EXTTEXTOUTW of its characters, read by the selected font as
// above, each character with the distances of the bytes it was read from. An EMR_EXTTEXTOUTW in
// a symbol font is written as the characters the font shows, and one whose text holds "]]>"
// (which would end the CDATA section the library writes text into, and with it the SVG) as the
// same text with a word joiner, which draws nothing, before the ">". A symbol font's
// EMR_EXTCREATEFONTINDIRECTW names kUnicodeFace. The character the converters' markers start
// with (recordwalk.h) is written as a replacement character wherever the file's text holds it.
// False, and *out untouched, when the file holds none of these.
bool EmfWithWideText(const unsigned char* data, size_t size, std::vector<unsigned char>* out);

}  // namespace scint::metafile
