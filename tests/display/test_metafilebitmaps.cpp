// Bitmaps of enhanced metafiles that libemf2svg cannot read as they are: run-length-encoded
// (BI_RLE8, BI_RLE4), as office programs write every 8-bit picture. The runs are laid out by
// hand from the documented encoding; a file carrying them in every kind of record draws as its
// twin with the same bitmaps stored plain; a bitmap whose runs are damaged is left out and the
// user told, the rest drawn; and the greyscale and palette pictures LibreOffice 7.4.7 really
// wrote (tests/data/metafiles) are drawn with the pixels of the pictures they were made from.
#include "display/displaymanager.h"
#include "display/graphicimage.h"
#include "display/metafile/dibs.h"
#include "display/metafilepicture.h"
#include "display/metafiledrawn.h"
#include "display/metafilerecords.h"
#include "platform/binio.h"
#include "platform/messages.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace scint {
namespace {

using Bytes = std::vector<unsigned char>;
using test::WmfHeaderSpec;
using test::WmfRecords;

metafile::DibHeader Header(int64_t width, int64_t height, uint16_t bits, uint32_t compression) {
    metafile::DibHeader h;
    h.headerbytes = 40;
    h.width = width;
    h.height = height;
    h.bits = bits;
    h.compression = compression;
    return h;
}

// ======================================================================== the runs

// An 8 x 4 picture of colour indices, top row first: red and green halves above, blue and
// yellow below with a few pixels out of line, one white.
const int kPicture[4][8] = {
    {1, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 1, 2, 2, 2, 2},
    {3, 3, 4, 3, 4, 4, 4, 4},
    {3, 3, 3, 3, 4, 4, 0, 4},
};

// Its rows as a plain bitmap stores them: bottom-up, each padded to 4 bytes.
Bytes PlainRows(uint16_t bits) {
    Bytes rows;
    for (int r = 3; r >= 0; --r) {
        if (bits == 8) {
            for (int x = 0; x < 8; ++x) rows.push_back(static_cast<unsigned char>(kPicture[r][x]));
        } else {
            for (int x = 0; x < 8; x += 2) rows.push_back(static_cast<unsigned char>(kPicture[r][x] << 4 | kPicture[r][x + 1]));
        }
    }
    return rows;
}

// The picture in runs, bottom row first: encoded runs (a count, then the index or, in four
// bits, two indices taking turns), absolute runs (0, a count of 3 or more, the indices, padded
// to a word), end of line (0, 0) and end of bitmap (0, 1).
const Bytes kRle8 = {
    4, 3, 0, 4, 4, 4, 0, 4, 0, 0,     // 3 3 3 3 | 4 4 0 4
    2, 3, 0, 3, 4, 3, 4, 0, 3, 4, 0, 0,  // 3 3 | 4 3 4 (padded) | 4 4 4
    4, 1, 4, 2, 0, 0,                 // 1 1 1 1 2 2 2 2
    4, 1, 4, 2, 0, 1,
};
const Bytes kRle4 = {
    4, 0x33, 0, 4, 0x44, 0x04, 0, 0,   // 3 3 3 3 | 4 4 0 4
    2, 0x33, 0, 3, 0x43, 0x40, 3, 0x44, 0, 0,  // 3 3 | 4 3 4 | 4 4 4
    4, 0x11, 4, 0x22, 0, 0,
    4, 0x11, 4, 0x22, 0, 1,
};

TEST(RunLengthBitmaps, DecodeIntoThePlainRowsOfTheirDeclaredSize) {
    struct Case {
        const char* what;
        metafile::DibHeader header;
        Bytes runs;
        bool decoded;
        Bytes rows;  // as decoded: bottom-up, padded to 4 bytes
        uint64_t maxbytes = 1 << 20;
    };
    const Case cases[] = {
        {"RLE8: encoded and absolute runs, ends of line", Header(8, 4, 8, metafile::kBiRle8), kRle8, true, PlainRows(8)},
        {"RLE4: the same picture in four bits", Header(8, 4, 4, metafile::kBiRle4), kRle4, true, PlainRows(4)},
        {"RLE4: an encoded run takes its two indices in turn", Header(6, 1, 4, metafile::kBiRle4), {5, 0x12, 0, 1},
         true, {0x12, 0x12, 0x10, 0x00}},
        {"RLE4: an odd absolute run is padded to a word", Header(5, 1, 4, metafile::kBiRle4),
         {0, 5, 0x12, 0x34, 0x50, 0xEE, 0, 1}, true, {0x12, 0x34, 0x50, 0x00}},
        {"RLE8: an odd absolute run is padded to a word", Header(3, 1, 8, metafile::kBiRle8), {0, 3, 5, 6, 7, 0xEE, 0, 1},
         true, {5, 6, 7, 0}},
        {"RLE8: a delta skips right and up, the skipped pixels index 0", Header(4, 2, 8, metafile::kBiRle8),
         {1, 7, 0, 2, 2, 1, 1, 9, 0, 1}, true, {7, 0, 0, 0, 0, 0, 0, 9}},
        {"RLE8: the data ends after the last row's end of line", Header(2, 1, 8, metafile::kBiRle8), {2, 5, 0, 0}, true,
         {5, 5, 0, 0}},
        // Damaged: never written past the declared size, never read past the data.
        {"a run past the end of its row", Header(2, 1, 8, metafile::kBiRle8), {3, 5, 0, 1}, false, {}},
        {"a run past the last row", Header(2, 1, 8, metafile::kBiRle8), {2, 5, 0, 0, 1, 5, 0, 1}, false, {}},
        {"an absolute run longer than the data", Header(4, 1, 8, metafile::kBiRle8), {0, 4, 1, 2}, false, {}},
        {"a delta without its offsets", Header(4, 1, 8, metafile::kBiRle8), {0, 2, 1}, false, {}},
        {"a delta past the bitmap", Header(2, 1, 8, metafile::kBiRle8), {0, 2, 3, 0, 0, 1}, false, {}},
        {"data that ends before the last row", Header(2, 2, 8, metafile::kBiRle8), {2, 5, 0, 0}, false, {}},
        {"a top-down bitmap, which runs cannot fill", Header(2, -1, 8, metafile::kBiRle8), {2, 5, 0, 1}, false, {}},
        {"RLE8 of a 4-bit bitmap", Header(2, 1, 4, metafile::kBiRle8), {2, 5, 0, 1}, false, {}},
        {"RLE4 of an 8-bit bitmap", Header(2, 1, 8, metafile::kBiRle4), {2, 0x55, 0, 1}, false, {}},
        {"rows beyond the bytes allowed", Header(1000, 1000, 8, metafile::kBiRle8), {0, 1}, false, {}, 100000},
        {"a plain bitmap is no run", Header(2, 1, 8, metafile::kBiRgb), {2, 5, 0, 1}, false, {}},
    };
    for (const Case& c : cases) {
        Bytes rows;
        const bool decoded = metafile::DecodeRle(c.header, c.runs.data(), c.runs.size(), c.maxbytes, &rows);
        EXPECT_EQ(decoded, c.decoded) << c.what;
        if (decoded && c.decoded) {
            EXPECT_EQ(rows, c.rows) << c.what;
        }
    }
}

// ======================================================================== in every record that carries a bitmap

const QRgb kPalette[5] = {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(0, 160, 0), qRgb(0, 0, 255), qRgb(255, 200, 0)};

// BITMAPINFOHEADER and the colour table.
QByteArray Bmi(int width, int height, uint16_t bits, uint32_t compression, uint32_t imagebytes) {
    ByteWriter w;
    w.u32(40);
    w.i32(width);
    w.i32(height);
    w.u16(1);
    w.u16(bits);
    w.u32(compression);
    w.u32(imagebytes);
    w.i32(0);
    w.i32(0);
    w.u32(5);
    w.u32(0);
    for (QRgb c : kPalette) {
        w.u8(uint8_t(qBlue(c)));
        w.u8(uint8_t(qGreen(c)));
        w.u8(uint8_t(qRed(c)));
        w.u8(0);
    }
    return w.data();
}

struct Dib {
    QByteArray bmi, bits;
};

Dib Bitmap(uint16_t bits, bool runs) {
    const Bytes& rle = bits == 8 ? kRle8 : kRle4;
    const Bytes data = runs ? rle : PlainRows(bits);
    const uint32_t compression = !runs ? metafile::kBiRgb : bits == 8 ? metafile::kBiRle8 : metafile::kBiRle4;
    return {Bmi(8, 4, bits, compression, uint32_t(data.size())),
            QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()))};
}

// A record's fields before its bitmap, written by `fixed` given the offsets (from the record's
// start, its type and size included) and sizes of the bitmap's header and pixels.
QByteArray WithBitmap(int fixedbytes, const Dib& dib, const std::function<void(ByteWriter&, uint32_t, uint32_t, uint32_t, uint32_t)>& fixed) {
    ByteWriter w;
    const uint32_t offbmi = uint32_t(fixedbytes), offbits = offbmi + uint32_t(dib.bmi.size());
    fixed(w, offbmi, uint32_t(dib.bmi.size()), offbits, uint32_t(dib.bits.size()));
    EXPECT_EQ(w.size() + 8, fixedbytes);
    w.bytes(dib.bmi);
    w.bytes(dib.bits);
    while (w.size() % 4) w.u8(0);
    return w.data();
}

void Bounds(ByteWriter& w, int x, int y, int cx, int cy) {
    for (int v : {x, y, x + cx - 1, y + cy - 1}) w.i32(v);
}
void Identity(ByteWriter& w) {
    for (float v : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) w.f32(v);
}

// EMR_STRETCHDIBITS, EMR_SETDIBITSTODEVICE, EMR_BITBLT, EMR_STRETCHBLT, EMR_ALPHABLEND and a DIB
// pattern brush filling a rectangle, each with its own bitmap, in the reference device's pixels
// of a 400 x 200 picture (the header's default).
// `wide`: the STRETCHDIBITS's bitmap is one row of 4097 pixels instead, wider than libemf2svg
// converts.
QByteArray BitmapDrawing(bool runs, bool damaged = false, bool wide = false) {
    test::EmfRecords r;
    const Dib eight = Bitmap(8, runs), four = Bitmap(4, runs);
    Dib broken = eight;
    if (damaged) broken.bits[0] = char(9);  // the first run: 9 pixels in a row of 8
    if (wide) {
        const int stride = (4097 + 3) / 4 * 4;
        broken = {Bmi(4097, 1, 8, metafile::kBiRgb, uint32_t(stride)), QByteArray(stride, char(1))};
        broken.bmi.append(eight.bmi.mid(40));  // the palette
    }
    // STRETCHDIBITS: bounds, xDest, yDest, xSrc, ySrc, cxSrc, cySrc, the bitmap's four, usage, ROP, cxDest, cyDest.
    r.Add(81, WithBitmap(80, broken, [](ByteWriter& w, uint32_t ob, uint32_t cb, uint32_t obits, uint32_t cbits) {
        Bounds(w, 20, 20, 80, 40);
        for (int v : {20, 20, 0, 0, 8, 4}) w.i32(v);
        for (uint32_t v : {ob, cb, obits, cbits, 0u, 0x00CC0020u}) w.u32(v);
        w.i32(80);
        w.i32(40);
    }));
    // SETDIBITSTODEVICE: bounds, xDest, yDest, xSrc, ySrc, cxSrc, cySrc, the four, usage, start scan, scans.
    r.Add(80, WithBitmap(76, four, [](ByteWriter& w, uint32_t ob, uint32_t cb, uint32_t obits, uint32_t cbits) {
        Bounds(w, 300, 150, 8, 4);
        for (int v : {300, 150, 0, 0, 8, 4}) w.i32(v);
        for (uint32_t v : {ob, cb, obits, cbits, 0u, 0u, 4u}) w.u32(v);
    }));
    // BITBLT: bounds, xDest, yDest, cxDest, cyDest, ROP, xSrc, ySrc, the source's transform,
    // background colour and usage, the four.
    r.Add(76, WithBitmap(100, eight, [](ByteWriter& w, uint32_t ob, uint32_t cb, uint32_t obits, uint32_t cbits) {
        Bounds(w, 120, 20, 8, 4);
        for (int v : {120, 20, 8, 4}) w.i32(v);
        w.u32(0x00CC0020);
        w.i32(0);
        w.i32(0);
        Identity(w);
        for (uint32_t v : {0u, 0u, ob, cb, obits, cbits}) w.u32(v);
    }));
    // STRETCHBLT and ALPHABLEND: as BITBLT, then cxSrc, cySrc.
    for (uint32_t type : {77u, 114u}) {
        const int x = type == 77 ? 160 : 260;
        r.Add(type, WithBitmap(108, four, [&](ByteWriter& w, uint32_t ob, uint32_t cb, uint32_t obits, uint32_t cbits) {
            Bounds(w, x, 20, 80, 40);
            for (int v : {x, 20, 80, 40}) w.i32(v);
            w.u32(type == 77 ? 0x00CC0020u : 0x00FF0000u);  // SRCCOPY; an opaque blend
            w.i32(0);
            w.i32(0);
            Identity(w);
            for (uint32_t v : {0u, 0u, ob, cb, obits, cbits}) w.u32(v);
            w.i32(8);
            w.i32(4);
        }));
    }
    // CREATEDIBPATTERNBRUSHPT: the brush's handle, usage, the four; then a rectangle filled with it.
    r.Add(94, WithBitmap(32, eight, [](ByteWriter& w, uint32_t ob, uint32_t cb, uint32_t obits, uint32_t cbits) {
        for (uint32_t v : {1u, 0u, ob, cb, obits, cbits}) w.u32(v);
    }));
    r.Add(test::emr::kSelectObject, {1});
    r.Add(test::emr::kSelectObject, {int32_t(0x80000008)});  // NULL_PEN
    r.Add(43, {20, 100, 100, 180});
    return r.File();
}

bool Near(QRgb a, QRgb b, int tolerance = 12) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}
std::string Rgb(QRgb p) { return QStringLiteral("#%1").arg(p & 0xFFFFFF, 6, 16, QLatin1Char('0')).toStdString(); }

TEST(RunLengthBitmaps, AnEnhancedMetafileOfThemDrawsAsItsTwinWithPlainBitmaps) {
    QTemporaryDir dir;
    QString note;
    const QImage runs = test::ExpectDrawn(dir, QStringLiteral("runs.emf"), BitmapDrawing(true), &note);
    EXPECT_TRUE(note.isEmpty()) << note.toStdString();
    const QImage plain = test::ExpectDrawn(dir, QStringLiteral("plain.emf"), BitmapDrawing(false), nullptr);
    ASSERT_EQ(runs.size(), QSize(378, 189));
    ASSERT_EQ(plain.size(), runs.size());
    EXPECT_TRUE(runs == plain) << "the decoded bitmaps are drawn otherwise than the plain ones";
    // The stretched bitmaps are there at all, each quadrant of the picture in its colour: the
    // STRETCHDIBITS at (20, 20) and the STRETCHBLT at (160, 20), 80 x 40 device pixels, 0.945
    // of a picture pixel each.
    const double k = 378.0 / 400;
    for (int left : {20, 160}) {
        struct Spot {
            double dx, dy;
            int index;
        };
        for (const Spot& s : {Spot{10, 5, 1}, Spot{70, 5, 2}, Spot{5, 35, 3}, Spot{55, 30, 4}}) {
            const QPoint p(int((left + s.dx) * k), int((20 + s.dy) * k));
            EXPECT_TRUE(Near(runs.pixel(p), kPalette[s.index])) << "at " << left + s.dx << ", " << 20 + s.dy << ": "
                                                                << Rgb(runs.pixel(p));
        }
    }
}

// A bitmap whose runs are damaged, or one more than 4096 pixels wide (which libemf2svg refuses with
// the whole file), is left out and the user told; the rest is drawn.
TEST(RunLengthBitmaps, ABitmapWhoseRunsAreDamagedIsLeftOutAndTheUserToldTheRestDrawn) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "4097 pixels wide" : "damaged runs");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("damaged.emf"));
        {
            QFile f(path);
            const QByteArray bytes = BitmapDrawing(true, !wide, wide);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        DisplayManager page;
        MessageCapture messages;
        auto g = GraphicImage::FromFile(&page, path, 256, 256, kPictureEMF);
        ASSERT_TRUE(g) << messages.Messages().join("; ").toStdString();
        EXPECT_EQ(messages.Messages(),
                  QStringList{QStringLiteral("Picture %1: 1 of its bitmaps cannot be read and is left out; the rest "
                                             "is drawn")
                                  .arg(path)});
        const QImage picture = g->Picture().convertToFormat(QImage::Format_RGB32);
        const double k = 378.0 / 400;
        // The damaged STRETCHDIBITS is not there; the STRETCHBLT beside it is.
        EXPECT_TRUE(Near(picture.pixel(int(30 * k), int(25 * k)), qRgb(255, 255, 255), 2))
            << Rgb(picture.pixel(int(30 * k), int(25 * k)));
        EXPECT_TRUE(Near(picture.pixel(int(170 * k), int(25 * k)), kPalette[1]))
            << Rgb(picture.pixel(int(170 * k), int(25 * k)));
    }
}

// ======================================================================== Windows metafiles' bitmaps

// A Windows metafile record carrying `dib` with the parameters before it: META_SETDIBTODEV,
// META_STRETCHDIB, META_DIBSTRETCHBLT and META_DIBBITBLT of a 4 x 4 bitmap onto (20, 10), and
// META_DIBCREATEPATTERNBRUSH. `colouruse`: the ColorUsage of those that have one (the first
// two and the brush).
QByteArray WmfBitmapRecord(uint16_t function, const QByteArray& dib, int colouruse = 0) {
    ByteWriter w;
    std::vector<int> words;
    switch (function) {
    case 0x0D33: words = {colouruse, 4, 0, 0, 0, 4, 4, 10, 20}; break;  // colour use, scans, first, y, x, h, w, y, x
    case 0x0F43: words = {colouruse, 4, 4, 0, 0, 16, 16, 10, 20}; break;  // after the raster operation: colour use, source, destination
    case 0x0B41: words = {4, 4, 0, 0, 16, 16, 10, 20}; break;             // source, destination
    case 0x0940: words = {0, 0, 4, 4, 10, 20}; break;                      // source y, x, height, width, destination
    default: words = {5 /* BS_DIBPATTERN */, colouruse}; break;
    }
    if (function != 0x0142 && function != 0x0D33) w.u32(test::meta::kSrcCopy);
    for (int v : words) w.i16(int16_t(v));
    w.bytes(dib);
    return w.data();
}

TEST(WindowsMetafileBitmaps, OneLibwmfCannotReadIsLeftOutAndOneThatRunsPastItsRecordIsDamaged) {
    // libwmf reads a header of a size it does not know as one of 40 bytes and skips the rest,
    // some 2^64 bytes: the helper ran until its processor time was spent. Such a bitmap, and one
    // whose header the record cuts, cannot be drawn: it is left out (a pattern brush stays a
    // brush, one that fills nothing, so that the objects after it keep their numbers), the user
    // told, the rest drawn. A record whose whole header declares pixels past its end is damaged.
    // A colour table of the logical palette's indices (DIB_PAL_COLORS, two bytes an entry), or
    // none for the palette's own order (DIB_PAL_INDICES), is whole where its record says so, but
    // libwmf reads every table as colours: left out too, as is a table longer than the pixels'
    // bits can index.
    const QRgb quadrants[4] = {qRgb(255, 0, 0), qRgb(0, 160, 0), qRgb(0, 0, 255), qRgb(255, 230, 0)};
    const QByteArray dib = test::QuadrantDib(4, 24, quadrants);  // 40 bytes of header, 48 of pixels
    auto sized = [&](uint32_t bytes) {
        ByteWriter w;
        w.u32(bytes);
        return w.data() + dib.mid(4);
    };
    // 40 bytes of header, 4 colours (16 bytes) and 16 bytes of pixels: the colours as palette
    // indices (8 bytes), or none.
    const QByteArray indexed = test::QuadrantDib(4, 8, quadrants);
    const QByteArray paletteIndices = indexed.left(40) + QByteArray::fromHex("0000010002000300") + indexed.mid(56);
    const QByteArray paletteOrder = indexed.left(40) + indexed.mid(56);
    constexpr int kDibPalColors = 1, kDibPalIndices = 2;
    // A table of more colours (biClrUsed) than the pixels' bits can name, none of a bitmap that
    // is whole: its pixels are read from where that table would end.
    const auto colours = [&](uint32_t used) {
        QByteArray d = indexed;
        for (int i = 0; i < 4; ++i) d[32 + i] = char((used >> (8 * i)) & 0xFF);
        return d;
    };
    struct Variant {
        const char* what;
        QByteArray dib;
        bool damaged;
        int colouruse = 0;  // of the records that have a ColorUsage, the others skip a row with one
    };
    const Variant variants[] = {
        {"a header of 0 bytes", sized(0), false},
        {"a header of 36 bytes", sized(36), false},
        {"no bitmap", QByteArray(), false},
        {"a header cut at 4 bytes", dib.left(4), false},
        {"a header cut at 20 bytes", dib.left(20), false},
        {"a header cut at 36 bytes", dib.left(36), false},
        {"a header of more bytes than the record", sized(0x7FFFFFFF), false},
        {"pixels past the record", dib.left(60), true},
        {"palette indices for colours", paletteIndices, false, kDibPalColors},
        {"no colour table, the palette in its order", paletteOrder, false, kDibPalIndices},
        {"palette indices, then pixels past the record", paletteIndices.left(60), true, kDibPalColors},
        {"a table of 257 colours for pixels of 8 bits", colours(257), false},
        {"a table of 1000 colours for pixels of 8 bits", colours(1000), false},
    };
    const uint16_t functions[] = {0x0D33, 0x0F43, 0x0B41, 0x0940, 0x0142};
    const QRgb kBlue = qRgb(0, 0, 255);
    QTemporaryDir dir;
    for (const uint16_t function : functions) {
        for (const Variant& v : variants) {
            if (v.colouruse != 0 && (function == 0x0B41 || function == 0x0940)) continue;
            SCOPED_TRACE(testing::Message() << std::hex << function << ": " << v.what);
            // The red brush (object 0) and the bitmap's record (a pattern brush: object 3), a blue
            // brush (the next object), then a rectangle on the right in the brush selected, the blue.
            WmfHeaderSpec s;
            WmfRecords r;
            test::WmfStart(r, s, qRgb(255, 0, 0));
            r.Add(function, WmfBitmapRecord(function, v.dib, v.colouruse));
            const uint32_t blue = test::ColorRef(kBlue);
            r.Add(test::meta::kCreateBrushIndirect, {0, int(blue & 0xFFFF), int(blue >> 16), 0});
            r.Add(test::meta::kSelectObject, {0});
            r.Add(test::meta::kSelectObject, {function == 0x0142 ? 4 : 3});
            r.Add(test::meta::kRectangle, {40, 95, 10, 60});
            MetafileFailure failure;
            const QImage picture = test::LoadedMetafile(test::WrittenMetafile(dir, QStringLiteral("bitmap.wmf"), r.File(s)),
                                                        &failure);
            if (v.damaged) {
                EXPECT_TRUE(picture.isNull());
                EXPECT_EQ(failure.why, QStringLiteral("the metafile is damaged (the bitmap of record 9 runs past the record)"));
                continue;
            }
            ASSERT_FALSE(picture.isNull()) << failure.why.toStdString();
            EXPECT_EQ(failure.note, QStringLiteral("1 of its bitmaps cannot be read and is left out"));
            EXPECT_TRUE(Near(picture.pixel(int(0.8 * picture.width()), picture.height() / 2), kBlue))
                << Rgb(picture.pixel(int(0.8 * picture.width()), picture.height() / 2));
        }
    }
}

// ======================================================================== files LibreOffice wrote

TEST(RunLengthBitmaps, PicturesLibreOfficeWroteAreDrawnWithTheirSourcesPixels) {
    // LibreOffice 7.4.7 wrote both with --convert-to emf (tests/data/metafiles/README) from a
    // page of 48 x 32 mm holding a picture of 48 x 32 pixels: a greyscale PNG and an 8-bit
    // palette BMP, each written as one STRETCHDIBITS of an RLE8 bitmap. A source pixel is some
    // 3.8 pixels of the rendered picture a side.
    const QString data = QStringLiteral(SCINT_SOURCE_DIR "/tests/data/metafiles/");
    struct Case {
        const char* name;
        const char* source;
    };
    for (const Case& c : {Case{"libreoffice-7.4.7-grey", "grey.png"}, Case{"libreoffice-7.4.7-palette", "palette.bmp"}}) {
        const char* name = c.name;
        const QString emf = data + QLatin1String(name) + QLatin1String(".emf");
        QFile f(emf);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = f.readAll();
        const metafile::BitmapCount count =
            metafile::CountBitmaps(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), true);
        EXPECT_EQ(count.bitmaps, 1u) << name;
        EXPECT_EQ(count.pixels, 48u * 32u) << name;
        QTemporaryDir dir;
        QString note;
        const QImage picture = test::ExpectDrawn(dir, QLatin1String(name) + QLatin1String(".emf"), bytes, &note);
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_TRUE(note.isEmpty()) << name << ": " << note.toStdString();
        const QImage source = QImage(data + QLatin1String(c.source)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(source.size(), QSize(48, 32)) << name;
        // The source's pixels where the drawing shows them, the middle of each; where the
        // scaling blends neighbours (a pixel beside another colour), not.
        const double sx = double(picture.width()) / source.width(), sy = double(picture.height()) / source.height();
        auto uniform = [&](int x, int y) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (source.valid(x + dx, y + dy) && source.pixel(x + dx, y + dy) != source.pixel(x, y)) return false;
            return true;
        };
        int compared = 0, differing = 0;
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x) {
                if (!uniform(x, y)) continue;
                ++compared;
                const QRgb shown = picture.pixel(int((x + 0.5) * sx), int((y + 0.5) * sy));
                if (!Near(shown, source.pixel(x, y), 3)) {
                    if (++differing <= 3)
                        ADD_FAILURE() << name << " at " << x << ", " << y << ": " << Rgb(shown) << ", source "
                                      << Rgb(source.pixel(x, y));
                }
            }
        EXPECT_GT(compared, 48 * 32 / 2) << name;
        EXPECT_EQ(differing, 0) << name << ": " << picture.width() << " x " << picture.height();
    }
}

}  // namespace
}  // namespace scint
