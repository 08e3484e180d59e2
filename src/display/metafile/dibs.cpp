#include "display/metafile/dibs.h"

#include "display/metafile/recordwalk.h"

#include <algorithm>
#include <cstdlib>

namespace scint::metafile {

namespace {

// Where an enhanced metafile record keeps a bitmap: the offsets of its offBmi, cbBmi, offBits
// and cbBits fields (the source bitmap, and the mask of the two records that have one).
struct DibFields {
    uint32_t offbmi, cbbmi, offbits, cbbits;
};

struct EmfBitmapRecord {
    uint32_t type;
    uint32_t fixed;  // the bytes before any variable part: the smallest record of the type
    DibFields source;
    DibFields mask;  // offbmi 0: none
};

namespace emr {
constexpr uint32_t kBitBlt = 76, kStretchBlt = 77, kMaskBlt = 78, kPlgBlt = 79, kSetDiBitsToDevice = 80,
                   kStretchDiBits = 81, kCreateMonoBrush = 93, kCreateDibPatternBrushPt = 94, kAlphaBlend = 114,
                   kTransparentBlt = 116, kCreateBrushIndirect = 39;
}  // namespace emr

constexpr EmfBitmapRecord kEmfBitmapRecords[] = {
    {emr::kBitBlt, 100, {84, 88, 92, 96}, {}},
    {emr::kStretchBlt, 108, {84, 88, 92, 96}, {}},
    {emr::kMaskBlt, 128, {84, 88, 92, 96}, {112, 116, 120, 124}},
    {emr::kPlgBlt, 140, {96, 100, 104, 108}, {124, 128, 132, 136}},
    {emr::kSetDiBitsToDevice, 76, {48, 52, 56, 60}, {}},
    {emr::kStretchDiBits, 80, {48, 52, 56, 60}, {}},
    {emr::kCreateMonoBrush, 32, {16, 20, 24, 28}, {}},
    {emr::kCreateDibPatternBrushPt, 32, {16, 20, 24, 28}, {}},
    {emr::kAlphaBlend, 108, {84, 88, 92, 96}, {}},
    {emr::kTransparentBlt, 108, {84, 88, 92, 96}, {}},
};

const EmfBitmapRecord* BitmapRecord(uint32_t type) {
    for (const EmfBitmapRecord& b : kEmfBitmapRecords)
        if (b.type == type) return &b;
    return nullptr;
}

// A bitmap inside a record: its header and pixels, each where the record says and inside it.
struct DibPart {
    bool present = false;  // the record carries a bitmap there
    bool inside = false;   // header and pixels lie inside the record, after its fixed part
    uint32_t offbmi = 0, cbbmi = 0, offbits = 0, cbbits = 0;
};

DibPart PartOf(const unsigned char* r, uint32_t bytes, const EmfBitmapRecord& kind, const DibFields& f) {
    DibPart p;
    if (f.offbmi == 0 || bytes < kind.fixed) return p;
    p.offbmi = Le32(r + f.offbmi);
    p.cbbmi = Le32(r + f.cbbmi);
    p.offbits = Le32(r + f.offbits);
    p.cbbits = Le32(r + f.cbbits);
    p.present = p.cbbmi != 0;
    auto within = [&](uint64_t off, uint64_t len) { return off >= kind.fixed && off <= bytes && len <= bytes - off; };
    p.inside = p.present && within(p.offbmi, p.cbbmi) && within(p.offbits, p.cbbits);
    return p;
}

uint64_t Stride(int64_t width, uint16_t bits) { return (uint64_t(width) * bits + 31) / 32 * 4; }

// Pixels a header declares, none for one it cannot be.
uint64_t Pixels(const DibHeader& h) {
    if (h.width <= 0 || h.height == 0) return 0;
    return uint64_t(h.width) * uint64_t(std::llabs(h.height));
}

// A record with its run-length-encoded bitmaps decoded: the part of the record before its
// bitmaps, then each bitmap's header and rows, the record's offsets and sizes set to them.
// False when a run-length-encoded one does not decode (or lies outside the record).
bool Decoded(const unsigned char* r, uint32_t bytes, const EmfBitmapRecord& kind, uint64_t* budget,
             std::vector<unsigned char>* out) {
    const DibPart parts[2] = {PartOf(r, bytes, kind, kind.source), PartOf(r, bytes, kind, kind.mask)};
    const DibFields* fields[2] = {&kind.source, &kind.mask};
    uint32_t prefix = bytes;
    for (const DibPart& p : parts)
        if (p.inside) prefix = std::min({prefix, p.offbmi, p.offbits});
    out->assign(r, r + prefix);
    for (int i = 0; i < 2; ++i) {
        const DibPart& p = parts[i];
        if (!p.present) continue;
        DibHeader h;
        const bool readable = p.inside && ReadDibHeader(r + p.offbmi, p.cbbmi, &h);
        const bool rle = readable && (h.compression == kBiRle8 || h.compression == kBiRle4);
        if (!p.inside) return false;
        std::vector<unsigned char> rows;
        if (rle && !DecodeRle(h, r + p.offbits, p.cbbits, *budget, &rows)) return false;
        *budget -= rows.size();
        const size_t bmi = out->size();
        out->insert(out->end(), r + p.offbmi, r + p.offbmi + p.cbbmi);
        if (rle) {
            Put32(out->data() + bmi + 16, kBiRgb);
            Put32(out->data() + bmi + 20, static_cast<uint32_t>(rows.size()));
        }
        const size_t bits = out->size();
        if (rle)
            out->insert(out->end(), rows.begin(), rows.end());
        else
            out->insert(out->end(), r + p.offbits, r + p.offbits + p.cbbits);
        Put32(out->data() + fields[i]->offbmi, static_cast<uint32_t>(bmi));
        Put32(out->data() + fields[i]->offbits, static_cast<uint32_t>(bits));
        Put32(out->data() + fields[i]->cbbits, static_cast<uint32_t>(out->size() - bits));
        while (out->size() % 4) out->push_back(0);
    }
    // SETDIBITSTODEVICE hands over the scan lines it holds: after decoding, all of them.
    if (kind.type == emr::kSetDiBitsToDevice) {
        DibHeader h;
        if (ReadDibHeader(out->data() + Le32(out->data() + 48), Le32(out->data() + 52), &h)) {
            Put32(out->data() + 68, 0);
            Put32(out->data() + 72, static_cast<uint32_t>(std::llabs(h.height)));
        }
    }
    Put32(out->data() + 4, static_cast<uint32_t>(out->size()));
    return true;
}

bool HasRle(const unsigned char* r, uint32_t bytes, const EmfBitmapRecord& kind) {
    for (const DibFields* f : {&kind.source, &kind.mask}) {
        const DibPart p = PartOf(r, bytes, kind, *f);
        if (!p.present || !p.inside) continue;
        DibHeader h;
        if (ReadDibHeader(r + p.offbmi, p.cbbmi, &h) && (h.compression == kBiRle8 || h.compression == kBiRle4))
            return true;
    }
    return false;
}

// Where a Windows metafile record's bitmap starts, in words after its function; 0 for none.
// The bit-block transfers without a bitmap are a word longer than the part before one: no
// header fits in what follows.
uint32_t WmfDibWord(uint16_t function) {
    switch (function) {
    case 0x0D33: return 9;   // META_SETDIBTODEV
    case 0x0F43: return 11;  // META_STRETCHDIB
    case 0x0B41: return 10;  // META_DIBSTRETCHBLT
    case 0x0940: return 8;   // META_DIBBITBLT
    case 0x0142: return 2;   // META_DIBCREATEPATTERNBRUSH
    default: return 0;
    }
}

// A record's ColorUsage (after its first `at` words are known to be there): DIB_RGB_COLORS (0)
// for those without one, and for a brush of BS_PATTERN, whose table is of colours whatever the
// field says.
uint16_t WmfColourUse(const unsigned char* r, uint16_t function) {
    switch (function) {
    case 0x0D33: return Le16(r + 6);   // META_SETDIBTODEV
    case 0x0F43: return Le16(r + 10);  // META_STRETCHDIB, after its raster operation
    case 0x0142: return Le16(r + 6) == 3 ? 0 : Le16(r + 8);
    default: return 0;
    }
}

}  // namespace

WmfDib CheckWmfDib(const unsigned char* r, uint32_t words, uint16_t function) {
    const uint32_t at = WmfDibWord(function);
    const uint32_t params = words - 3;
    if (at == 0 || (function == 0x0940 && params == 9)) return WmfDib::None;  // DIBBITBLT without one
    if (params < at) return WmfDib::Damaged;
    const unsigned char* bmi = r + 6 + 2 * size_t{at};
    const uint64_t bytes = 2 * uint64_t{params - at};
    DibHeader h;
    if (!ReadDibHeader(bmi, bytes, &h) || h.width <= 0 || h.height == 0 || h.bits == 0) return WmfDib::Unreadable;
    // What the header declares after itself: its colour table (the masks of BI_BITFIELDS after
    // a header of 40 bytes), then the pixels: whole rows uncompressed, else biSizeImage. A
    // SETDIBTODEV holds the scan lines it draws.
    // The table's entries are the logical palette's indices of two bytes (DIB_PAL_COLORS), or
    // there is none (DIB_PAL_INDICES): libwmf reads a table of colours all the same.
    const bool core = h.headerbytes == 12;
    const uint64_t used = core ? 0 : Le32(bmi + 32);
    // A table longer than the pixels' bits can index breaks the format: no bitmap it draws, but not
    // the record's damage (the rest of the file is drawn).
    if (h.bits <= 8 && used > uint64_t{1} << h.bits) return WmfDib::Unreadable;
    const uint64_t colours = used != 0 ? used : h.bits <= 8 ? uint64_t{1} << h.bits : 0;
    const uint16_t use = WmfColourUse(r, function);
    const uint64_t entry = use == 1 ? 2 : use == 2 ? 0 : core ? 3 : 4;
    const bool palette = (use == 1 || use == 2) && colours > 0;
    uint64_t declared = h.headerbytes + colours * entry;
    if (!core && h.compression == kBiBitfields && h.headerbytes == 40) declared += 12;
    uint64_t rows = uint64_t(std::llabs(h.height));
    if (function == 0x0D33 && Le16(r + 8) != 0) rows = std::min<uint64_t>(rows, Le16(r + 8));  // ScanCount
    const bool whole = h.compression == kBiRgb || h.compression == kBiBitfields;
    const uint64_t stride = Stride(h.width, h.bits);
    if (declared > bytes || (whole && stride > (bytes - declared) / rows)) return WmfDib::Damaged;
    declared += whole ? stride * rows : Le32(bmi + 20);
    return declared > bytes ? WmfDib::Damaged : palette ? WmfDib::Unreadable : WmfDib::Readable;
}

bool ReadDibHeader(const unsigned char* bmi, size_t size, DibHeader* header) {
    if (size < 12) return false;
    DibHeader h;
    h.headerbytes = Le32(bmi);
    if (h.headerbytes == 12) {
        h.width = Le16(bmi + 4);
        h.height = Le16(bmi + 6);
        h.bits = Le16(bmi + 10);
    } else {
        if (h.headerbytes < 40 || h.headerbytes > size) return false;
        h.width = LeI32(bmi + 4);
        h.height = LeI32(bmi + 8);
        h.bits = Le16(bmi + 14);
        h.compression = Le32(bmi + 16);
    }
    *header = h;
    return true;
}

bool DecodeRle(const DibHeader& header, const unsigned char* data, size_t size, uint64_t maxbytes,
               std::vector<unsigned char>* rows) {
    const bool four = header.compression == kBiRle4;
    if (!four && header.compression != kBiRle8) return false;
    if (header.bits != (four ? 4 : 8) || header.width <= 0 || header.height <= 0) return false;
    const uint64_t width = uint64_t(header.width), height = uint64_t(header.height);
    const uint64_t stride = Stride(header.width, header.bits);
    if (stride > maxbytes / height) return false;
    rows->assign(stride * height, 0);
    uint64_t x = 0, y = 0;
    // n pixels from the current position, the k-th of colour index(k); false past the row.
    auto put = [&](uint64_t n, auto index) {
        if (y >= height || n > width - std::min(x, width)) return false;
        unsigned char* row = rows->data() + y * stride;
        for (uint64_t k = 0; k < n; ++k, ++x) {
            const unsigned v = index(k);
            if (!four)
                row[x] = static_cast<unsigned char>(v);
            else if (x % 2 == 0)
                row[x / 2] = static_cast<unsigned char>((row[x / 2] & 0x0F) | v << 4);
            else
                row[x / 2] = static_cast<unsigned char>((row[x / 2] & 0xF0) | (v & 0x0F));
        }
        return true;
    };
    size_t i = 0;
    while (size - i >= 2) {
        const unsigned count = data[i], value = data[i + 1];
        i += 2;
        if (count > 0) {
            // A run: count pixels of one index, or of two alternating ones in four bits.
            if (!put(count, [&](uint64_t k) { return four ? (k % 2 ? value & 0x0F : value >> 4) : value; }))
                return false;
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            if (++y > height) return false;
            break;
        case 1:  // end of bitmap
            return true;
        case 2: {  // delta: right and up (the rows run bottom-up)
            if (size - i < 2) return false;
            x += data[i];
            y += data[i + 1];
            i += 2;
            if (x > width || y > height || (y == height && x > 0)) return false;
            break;
        }
        default: {  // absolute: `value` pixels as they are, padded to a word
            const size_t bytes = four ? (value + 1) / 2 : value;
            const size_t padded = (bytes + 1) / 2 * 2;
            if (size - i < padded) return false;
            const unsigned char* p = data + i;
            if (!put(value, [&](uint64_t k) { return four ? (k % 2 ? p[k / 2] & 0x0F : p[k / 2] >> 4) : p[k]; }))
                return false;
            i += padded;
            break;
        }
        }
    }
    // Data that ends without its end mark holds the whole bitmap only when its rows are all ended.
    return y >= height;
}

BitmapCount CountBitmaps(const unsigned char* data, size_t size, bool emf) {
    BitmapCount count;
    auto add = [&](const unsigned char* bmi, size_t bytes) {
        DibHeader h;
        if (!ReadDibHeader(bmi, bytes, &h) || Pixels(h) == 0) return;
        ++count.bitmaps;
        // Headers may claim 2^62 pixels each: the sum stops at the largest count, never wraps.
        const uint64_t pixels = Pixels(h);
        count.pixels = pixels > UINT64_MAX - count.pixels ? UINT64_MAX : count.pixels + pixels;
    };
    if (emf) {
        ForEachEmfRecord(data, size, [&](const unsigned char* r, uint32_t bytes, uint32_t type) {
            const EmfBitmapRecord* kind = BitmapRecord(type);
            if (!kind) return true;
            for (const DibFields* f : {&kind->source, &kind->mask}) {
                const DibPart p = PartOf(r, bytes, *kind, *f);
                if (p.inside) add(r + p.offbmi, p.cbbmi);
            }
            return true;
        });
        return count;
    }
    ForEachWmfRecord(data, size, [&](const unsigned char* r, uint32_t words, uint16_t function) {
        const uint32_t params = words - 3;
        const uint32_t at = WmfDibWord(function);
        if (at > 0 && at < params) add(r + 6 + 2 * size_t{at}, 2 * size_t{params - at});
        return true;
    });
    return count;
}

namespace {

// libemf2svg gives up on the whole file at a bitmap more than 4096 pixels wide or high (a
// panorama of 8000 x 1000, well within the pixels a drawing may hold, made the drawing
// unreadable): such a bitmap is left out as one that cannot be read.
constexpr int64_t kLibemf2svgBitmapSide = 4096;

bool TooWideForLibemf2svg(const unsigned char* r, uint32_t bytes, const EmfBitmapRecord& kind) {
    for (const DibFields* f : {&kind.source, &kind.mask}) {
        const DibPart p = PartOf(r, bytes, kind, *f);
        DibHeader h;
        if (p.inside && ReadDibHeader(r + p.offbmi, p.cbbmi, &h) &&
            (h.width > kLibemf2svgBitmapSide || h.height > kLibemf2svgBitmapSide || h.height < -kLibemf2svgBitmapSide))
            return true;
    }
    return false;
}

}  // namespace

std::vector<unsigned char> EmfWithDecodedBitmaps(const unsigned char* data, size_t size, uint64_t maxbytes,
                                                 size_t* leftout) {
    EmfWriter out(size + size / 4);
    size_t dropped = 0;
    uint64_t budget = maxbytes;
    std::vector<unsigned char> record;
    auto leaveout = [&](const unsigned char* r, uint32_t type) {
        ++dropped;
        // A pattern brush that cannot be drawn fills nothing; its handle stays a brush, so
        // that the records selecting and deleting it mean what they meant.
        if (type == emr::kCreateDibPatternBrushPt || type == emr::kCreateMonoBrush) {
            record.clear();
            for (uint32_t v : {emr::kCreateBrushIndirect, 24u, Le32(r + 8), 1u /* BS_NULL */, 0u, 0u}) Append32(&record, v);
            out.Add(record);
        }
    };
    ForEachEmfRecord(data, size, [&](const unsigned char* r, uint32_t bytes, uint32_t type) {
        const EmfBitmapRecord* kind = BitmapRecord(type);
        if (kind && TooWideForLibemf2svg(r, bytes, *kind)) {
            leaveout(r, type);
        } else if (!kind || !HasRle(r, bytes, *kind)) {
            out.Add(r, bytes);
        } else if (Decoded(r, bytes, *kind, &budget, &record)) {
            out.Add(record);
        } else {
            leaveout(r, type);
        }
        return true;
    });
    if (leftout) *leftout = dropped;
    return out.Finish();
}

}  // namespace scint::metafile
