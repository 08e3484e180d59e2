#pragma once
// Metafiles laid out record by record from the documented layouts, for the drawing tests:
// enhanced metafiles (EMR_HEADER with an optional description and header extension, then the
// records given, then EMR_EOF) and Windows metafiles (an optional placeable header, the META
// header, the records given, then META_EOF), with the few record bodies the tests draw with.
#include "display/metafilebytes.h"
#include "platform/binio.h"

#include <QByteArray>
#include <QRgb>
#include <QString>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace scint::test {

// ---------------------------------------------------------------- enhanced metafiles

struct EmfHeaderSpec {
    int bounds[4] = {0, 0, 399, 199};  // device pixels the drawing covers
    int frame[4] = {0, 0, 10000, 5000};  // 0.01 mm: 100 mm x 50 mm
    int device[2] = {1000, 1000};        // the reference device: 4 pixels to the millimetre
    int millimetres[2] = {250, 250};
    QString description;         // UTF-16, counted with a terminating NUL; none when empty
    bool extension = false;      // cbPixelFormat, offPixelFormat, bOpenGL, szlMicrometers at 88
    uint32_t pixelformat[2] = {0, 0};  // cbPixelFormat, offPixelFormat where the extension is
};

class EmfRecords {
public:
    EmfRecords& Add(uint32_t type, std::initializer_list<int32_t> params) {
        ByteWriter w;
        for (int32_t p : params) w.i32(p);
        return Add(type, w.data());
    }
    EmfRecords& Add(uint32_t type, const QByteArray& params) {
        body_.u32(type);
        body_.u32(uint32_t(8 + params.size()));
        body_.bytes(params);
        ++count_;
        return *this;
    }
    // Points as 16-bit pairs after the bounds and the count (POLYLINETO16 and the like).
    EmfRecords& Points16(uint32_t type, std::initializer_list<int> xy) {
        ByteWriter w;
        for (int i = 0; i < 4; ++i) w.i32(0);  // bounds, which no reader needs
        w.u32(uint32_t(xy.size() / 2));
        for (int v : xy) w.i16(int16_t(v));
        if (w.size() % 4) w.u16(0);
        return Add(type, w.data());
    }

    QByteArray File(const EmfHeaderSpec& s = {}) const {
        ByteWriter description;
        if (!s.description.isEmpty()) {
            for (QChar c : s.description) description.u16(c.unicode());
            description.u16(0);
        }
        const uint32_t nchars = uint32_t(description.size() / 2);
        const uint32_t fixed = s.extension ? 108 : 88;
        uint32_t headersize = fixed + uint32_t(description.size());
        headersize = (headersize + 3) / 4 * 4;
        ByteWriter h;
        h.u32(1);
        h.u32(headersize);
        for (int v : s.bounds) h.i32(v);
        for (int v : s.frame) h.i32(v);
        h.u32(0x464D4520);  // " EMF"
        h.u32(0x00010000);
        h.u32(uint32_t(headersize + body_.size() + 20));
        h.u32(uint32_t(count_ + 2));
        h.u16(8);  // handles
        h.u16(0);
        h.u32(nchars);
        h.u32(nchars ? fixed : 0);
        h.u32(0);  // palette entries
        for (int v : s.device) h.i32(v);
        for (int v : s.millimetres) h.i32(v);
        if (s.extension) {
            h.u32(s.pixelformat[0]);
            h.u32(s.pixelformat[1]);
            h.u32(0);  // bOpenGL
            h.i32(s.millimetres[0] * 1000);
            h.i32(s.millimetres[1] * 1000);
        }
        h.bytes(description.data());
        h.zeros(headersize - h.size());
        ByteWriter eof;
        for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) eof.u32(v);
        return h.data() + body_.data() + eof.data();
    }

private:
    ByteWriter body_;
    int count_ = 0;
};

// EMR record types the tests draw with.
namespace emr {
constexpr uint32_t kPolyBezierTo16 = 88, kPolylineTo16 = 89, kMoveToEx = 27, kLineTo = 54, kBeginPath = 59,
                   kEndPath = 60, kCloseFigure = 61, kFillPath = 62, kStrokeAndFillPath = 63, kStrokePath = 64,
                   kSelectObject = 37, kCreateBrushIndirect = 39, kExtCreatePen = 95;
}

// A geometric pen of the given width and colour selected as handle 1, a solid brush as handle 2.
inline EmfRecords& EmfPenAndBrush(EmfRecords& r, int width, QRgb pen, QRgb brush, uint32_t endcap = 0x200 /* flat */) {
    // EMR_EXTCREATEPEN: handle, offBmi, cbBmi, offBits, cbBits, then the LOGPEN_EX.
    r.Add(emr::kExtCreatePen,
          {1, 0, 0, 0, 0, int32_t(0x00010000 /* geometric */ | endcap), width, 0 /* BS_SOLID */, int32_t(ColorRef(pen)),
           0, 0});
    r.Add(emr::kSelectObject, {1});
    r.Add(emr::kCreateBrushIndirect, {2, 0 /* BS_SOLID */, int32_t(ColorRef(brush)), 0});
    r.Add(emr::kSelectObject, {2});
    return r;
}

// EMR_EXTTEXTOUTW's parameters for `text` at (20, 20): bounds, graphics mode, scales, then the
// EMRTEXT with its string right after it (no distances).
inline QByteArray EmfText(const std::u16string& text) {
    ByteWriter w;
    for (int v : {0, 0, -1, -1, 1}) w.i32(v);
    w.f32(1);
    w.f32(1);
    for (int v : {20, 20, int(text.size()), 76, 0, 0, 0, 0, 0, 0}) w.i32(v);
    for (char16_t c : text) w.u16(c);
    while (w.size() % 4) w.u8(0);
    return w.data();
}

// ---------------------------------------------------------------- Windows metafiles

struct WmfHeaderSpec {
    bool placeable = true;
    int box[4] = {0, 0, 100, 50};  // logical units
    int inch = 24;                 // units per inch: 4 pixels to a unit at 96 per inch
    // The META header's word count as Inkscape writes it: the whole file, placeable header too.
    bool countplaceable = false;
};

class WmfRecords {
public:
    WmfRecords& Add(uint16_t function, std::initializer_list<int> params) {
        ByteWriter w;
        for (int p : params) w.u16(uint16_t(p));
        return Add(function, w.data());
    }
    WmfRecords& Add(uint16_t function, const QByteArray& params) {
        QByteArray p = params;
        if (p.size() % 2) p.append('\0');
        const uint32_t words = 3 + uint32_t(p.size() / 2);
        body_.u32(words);
        body_.u16(function);
        body_.bytes(p);
        longest_ = std::max(longest_, words);
        return *this;
    }
    // Bytes to append after the end-of-file record (a file that runs on).
    QByteArray trailing;

    QByteArray File(const WmfHeaderSpec& s = {}) const {
        ByteWriter body = body_;
        body.u32(3);
        body.u16(0);  // META_EOF
        ByteWriter m;
        m.u16(1);
        m.u16(9);
        m.u16(0x0300);
        const uint32_t words = uint32_t((18 + body.size() + trailing.size()) / 2);
        m.u32(words + (s.placeable && s.countplaceable ? 11 : 0));
        m.u16(8);  // objects
        m.u32(longest_);
        m.u16(0);
        const QByteArray meta = m.data() + body.data() + trailing;
        if (!s.placeable) return meta;
        ByteWriter p;
        p.u32(0x9AC6CDD7);
        p.u16(0);
        for (int v : s.box) p.i16(int16_t(v));
        p.u16(uint16_t(s.inch));
        p.u32(0);
        uint16_t checksum = 0;
        for (int i = 0; i < 10; ++i)
            checksum ^= uint16_t(uint8_t(p.data()[2 * i]) | uint8_t(p.data()[2 * i + 1]) << 8);
        p.u16(checksum);
        return p.data() + meta;
    }

private:
    ByteWriter body_;
    uint32_t longest_ = 3;
};

// META record functions the tests draw with.
namespace meta {
constexpr uint16_t kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C, kSetMapMode = 0x0103, kSetBkMode = 0x0102,
                   kSetPolyFillMode = 0x0106, kSetTextAlign = 0x012E, kSetTextColor = 0x0209, kSaveDc = 0x001E,
                   kRestoreDc = 0x0127, kCreateBrushIndirect = 0x02FC, kCreatePenIndirect = 0x02FA,
                   kCreateFontIndirect = 0x02FB, kSelectObject = 0x012D, kDeleteObject = 0x01F0,
                   kRectangle = 0x041B, kPolygon = 0x0324, kPolyline = 0x0325, kTextOut = 0x0521,
                   kExtTextOut = 0x0A32, kStretchDib = 0x0F43, kDibStretchBlt = 0x0B41, kDibBitBlt = 0x0940;
constexpr int kSrcCopy = 0x00CC0020;
}  // namespace meta

// The window (origin 0, 0) and, selected in this order as objects 0, 1 and 2 (so later objects
// take the next free slots from 3), a solid brush, a pen (PS_NULL unless given a colour) and
// a font of the given character height (a negative LOGFONT height) named Arial.
inline WmfRecords& WmfStart(WmfRecords& r, const WmfHeaderSpec& s, QRgb brush, int fontheight = 10,
                            int pencolour = -1, int penwidth = 1) {
    r.Add(meta::kSetWindowOrg, {s.box[1], s.box[0]});
    r.Add(meta::kSetWindowExt, {s.box[3] - s.box[1], s.box[2] - s.box[0]});
    const uint32_t c = ColorRef(brush);
    r.Add(meta::kCreateBrushIndirect, {0, int(c & 0xFFFF), int(c >> 16), 0});
    r.Add(meta::kSelectObject, {0});
    const uint32_t pc = pencolour < 0 ? 0 : ColorRef(QRgb(pencolour));
    r.Add(meta::kCreatePenIndirect, {pencolour < 0 ? 5 : 0, penwidth, 0, int(pc & 0xFFFF), int(pc >> 16)});
    r.Add(meta::kSelectObject, {1});
    ByteWriter f;
    f.i16(int16_t(-fontheight));
    for (int i = 0; i < 3; ++i) f.i16(0);  // width, escapement, orientation
    f.i16(400);                            // weight
    for (int i = 0; i < 8; ++i) f.u8(0);   // italic ... pitch and family
    f.rawText("Arial", 32);
    r.Add(meta::kCreateFontIndirect, f.data());
    r.Add(meta::kSelectObject, {2});
    return r;
}

// META_TEXTOUT: the string, then y and x.
inline WmfRecords& WmfText(WmfRecords& r, int x, int y, const QByteArray& text) {
    ByteWriter w;
    w.i16(int16_t(text.size()));
    w.bytes(text);
    if (text.size() % 2) w.u8(0);
    w.i16(int16_t(y));
    w.i16(int16_t(x));
    return r.Add(meta::kTextOut, w.data());
}

// A bottom-up DIB (BITMAPINFOHEADER, then the colour table at 8 bits, then the rows) of size x
// size pixels in four quadrants: upper left, upper right, lower left, lower right.
inline QByteArray QuadrantDib(int size, int bits, const QRgb quadrants[4]) {
    ByteWriter w;
    const int rowbytes = (size * bits / 8 + 3) / 4 * 4;
    w.u32(40);
    w.i32(size);
    w.i32(size);
    w.u16(1);
    w.u16(uint16_t(bits));
    w.u32(0);  // BI_RGB
    w.u32(uint32_t(rowbytes * size));
    w.i32(0);
    w.i32(0);
    w.u32(bits == 8 ? 4 : 0);
    w.u32(0);
    if (bits == 8)
        for (int q = 0; q < 4; ++q) {
            w.u8(uint8_t(qBlue(quadrants[q])));
            w.u8(uint8_t(qGreen(quadrants[q])));
            w.u8(uint8_t(qRed(quadrants[q])));
            w.u8(0);
        }
    for (int row = size - 1; row >= 0; --row) {  // bottom-up: the last row first
        ByteWriter line;
        for (int x = 0; x < size; ++x) {
            const int q = (row * 2 / size) * 2 + x * 2 / size;
            if (bits == 8) {
                line.u8(uint8_t(q));
            } else {
                line.u8(uint8_t(qBlue(quadrants[q])));
                line.u8(uint8_t(qGreen(quadrants[q])));
                line.u8(uint8_t(qRed(quadrants[q])));
            }
        }
        line.zeros(rowbytes - line.size());
        w.bytes(line.data());
    }
    return w.data();
}

}  // namespace scint::test
