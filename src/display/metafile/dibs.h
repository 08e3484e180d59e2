#pragma once
// The bitmaps metafile records carry (device-independent bitmaps: a BITMAPINFO header, then the
// pixels): their headers, the pixels they hold, and the run-length-encoded ones (BI_RLE8,
// BI_RLE4) decoded into plain rows. libemf2svg gives up on a whole enhanced metafile that holds
// one run-length-encoded bitmap, and office programs write every 8-bit picture (a scan, a GIF,
// a palette or greyscale PNG) that way; such bitmaps are decoded before the library sees them.
// Plain C++ with no Qt, like the converters (metafileconvert.h).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scint::metafile {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

// What a bitmap's header says, read from the bytes a record gives it.
struct DibHeader {
    uint32_t headerbytes = 0;  // 12 for the old core header, else 40 or more
    int64_t width = 0, height = 0;  // height negative: rows top-down
    uint16_t bits = 0;
    uint32_t compression = kBiRgb;
};

// False when the bytes hold no header of either kind (or one that claims more bytes than given).
bool ReadDibHeader(const unsigned char* bmi, size_t size, DibHeader* header);

// The rows of a BI_RLE8 or BI_RLE4 bitmap at its own depth, bottom-up as the runs fill them,
// each padded to 4 bytes, at most maxbytes in all. Pixels the runs skip (end of line, delta)
// keep colour index 0. False when the bitmap does not decode within its declared size: a run
// past the end of its row or past the last row, data that ends inside a run or before the last
// row, a depth that is not the encoding's, a top-down or empty bitmap, or rows beyond maxbytes.
bool DecodeRle(const DibHeader& header, const unsigned char* data, size_t size, uint64_t maxbytes,
               std::vector<unsigned char>* rows);

// The bitmaps a metafile's records carry: how many, and the pixels they hold in all (each as its
// header declares it, width times height), which is what converting and drawing them costs
// whatever size they are shown at. A bitmap whose header cannot be read is not counted (the
// converters cannot read it either).
struct BitmapCount {
    size_t bitmaps = 0;
    uint64_t pixels = 0;
};
BitmapCount CountBitmaps(const unsigned char* data, size_t size, bool emf);

// What libwmf would make of the bitmap a Windows metafile record carries (META_SETDIBTODEV,
// META_STRETCHDIB, META_DIBSTRETCHBLT, META_DIBBITBLT, META_DIBCREATEPATTERNBRUSH). libwmf reads
// a header of a size it does not know (0, 4, ... 39 bytes but for the core header's 12) as one
// of 40 bytes and then skips the difference, some 2^64 bytes: it runs until the helper's
// processor time is spent. Its reader stops at the record's end; what a header cut there would
// declare, it reads as garbage.
enum class WmfDib {
    None,        // no bitmap: another record, or a bit-block transfer without one
    Readable,    // a header libwmf reads, whose colours and pixels lie within the record
    Unreadable,  // no header libwmf reads within the record (too short for one, cut, of a size no
                 // header has), one of no pixels, a colour table of palette indices (the
                 // record's ColorUsage) or one longer than the pixels' bits index: it cannot be
                 // drawn
    Damaged,     // the record is shorter than its parameters before the bitmap, or its whole
                 // header declares colours or pixels past the record's end
};
WmfDib CheckWmfDib(const unsigned char* record, uint32_t words, uint16_t function);

// An enhanced metafile (its framing checked) with every run-length-encoded bitmap of the records
// that carry one (the bit-block transfers, SETDIBITSTODEVICE, STRETCHDIBITS, DIB pattern brushes)
// decoded into plain rows, at most maxbytes of them in all. A bitmap that does not decode is left
// out: its drawing record is dropped, its brush fills nothing; so is one more than 4096 pixels
// wide or high, which libemf2svg cannot convert. *leftout: how many were left out.
// The header's byte and record counts follow the records.
std::vector<unsigned char> EmfWithDecodedBitmaps(const unsigned char* data, size_t size, uint64_t maxbytes,
                                                 size_t* leftout);

}  // namespace scint::metafile
