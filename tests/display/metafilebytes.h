#pragma once
// Small metafiles laid out byte by byte from the documented record layouts, each drawing one
// filled rectangle with no outline:
//   enhanced metafile: EMR_HEADER (88 bytes), EMR_CREATEBRUSHINDIRECT, EMR_SELECTOBJECT of the
//     brush and of the stock null pen, EMR_RECTANGLE, EMR_EOF;
//   Windows metafile: the placeable header (22 bytes, when asked for), the META header
//     (9 words), META_SETWINDOWORG, META_SETWINDOWEXT, META_CREATEBRUSHINDIRECT,
//     META_SELECTOBJECT, META_CREATEPENINDIRECT (null pen), META_SELECTOBJECT,
//     META_RECTANGLE, META_EOF.
#include "platform/binio.h"

#include <QByteArray>
#include <QRgb>
#include <algorithm>
#include <initializer_list>

namespace scint::test {

// Rectangles as the files hold them: left, top, right, bottom.
struct Box {
    int left, top, right, bottom;
};

struct EmfSpec {
    // A tall rectangle in a wide picture: the frame, not the drawing, gives the picture's shape.
    Box bounds{100, 20, 139, 179};  // device pixels the drawing covers
    Box frame{0, 0, 10000, 5000};   // 0.01 mm: 100 mm x 50 mm
    int devicex = 1000, devicey = 1000;  // the reference device: 4 pixels to the millimetre
    int mmx = 250, mmy = 250;
    Box rect{100, 20, 140, 180};  // device pixels (the default mapping mode)
    QRgb colour = qRgb(255, 0, 0);
};

inline uint32_t ColorRef(QRgb c) { return uint32_t(qRed(c)) | uint32_t(qGreen(c)) << 8 | uint32_t(qBlue(c)) << 16; }

inline QByteArray MakeEmf(const EmfSpec& s) {
    ByteWriter body;
    int records = 0;
    auto record = [&](uint32_t type, std::initializer_list<uint32_t> params) {
        body.u32(type);
        body.u32(8 + 4 * uint32_t(params.size()));
        for (uint32_t p : params) body.u32(p);
        ++records;
    };
    record(39, {1, 0 /* BS_SOLID */, ColorRef(s.colour), 0});  // EMR_CREATEBRUSHINDIRECT, handle 1
    record(37, {1});                                           // EMR_SELECTOBJECT the brush
    record(37, {0x80000008u});                                 // EMR_SELECTOBJECT NULL_PEN
    record(43, {uint32_t(s.rect.left), uint32_t(s.rect.top), uint32_t(s.rect.right), uint32_t(s.rect.bottom)});
    record(14, {0, 16, 20});  // EMR_EOF: no palette, its offset, size last
    ByteWriter h;
    h.u32(1);  // EMR_HEADER
    h.u32(88);
    for (int v : {s.bounds.left, s.bounds.top, s.bounds.right, s.bounds.bottom}) h.i32(v);
    for (int v : {s.frame.left, s.frame.top, s.frame.right, s.frame.bottom}) h.i32(v);
    h.u32(0x464D4520);  // " EMF"
    h.u32(0x00010000);
    h.u32(uint32_t(88 + body.size()));
    h.u32(uint32_t(records + 1));
    h.u16(2);  // handles: the brush and slot 0
    h.u16(0);
    h.u32(0);  // no description
    h.u32(0);
    h.u32(0);  // no palette
    h.i32(s.devicex);
    h.i32(s.devicey);
    h.i32(s.mmx);
    h.i32(s.mmy);
    return h.data() + body.data();
}

struct WmfSpec {
    bool placeable = true;
    Box box{0, 0, 400, 200};  // logical units
    int inch = 96;            // logical units per inch
    int orgx = 0, orgy = 0;
    int extx = 400, exty = 200;  // 0: no META_SETWINDOWEXT
    Box rect{100, 20, 140, 180};
    QRgb colour = qRgb(255, 0, 0);
};

inline QByteArray MakeWmf(const WmfSpec& s) {
    ByteWriter body;
    uint32_t longest = 3;
    auto record = [&](uint16_t function, std::initializer_list<int> params) {
        const uint32_t words = 3 + uint32_t(params.size());
        body.u32(words);
        body.u16(function);
        for (int p : params) body.u16(uint16_t(p));
        longest = std::max(longest, words);
    };
    record(0x020B, {s.orgy, s.orgx});  // META_SETWINDOWORG: y, x
    if (s.extx != 0) record(0x020C, {s.exty, s.extx});  // META_SETWINDOWEXT: y, x
    const uint32_t c = ColorRef(s.colour);
    record(0x02FC, {0 /* BS_SOLID */, int(c & 0xFFFF), int(c >> 16), 0});  // META_CREATEBRUSHINDIRECT
    record(0x012D, {0});                                                  // META_SELECTOBJECT 0
    record(0x02FA, {5 /* PS_NULL */, 0, 0, 0, 0});                        // META_CREATEPENINDIRECT
    record(0x012D, {1});
    record(0x041B, {s.rect.bottom, s.rect.right, s.rect.top, s.rect.left});  // META_RECTANGLE
    record(0x0000, {});                                                        // META_EOF
    ByteWriter m;
    m.u16(1);  // in memory
    m.u16(9);
    m.u16(0x0300);
    m.u32(uint32_t(9 + body.size() / 2));
    m.u16(2);  // objects
    m.u32(longest);
    m.u16(0);
    if (!s.placeable) return m.data() + body.data();
    ByteWriter p;
    p.u32(0x9AC6CDD7);
    p.u16(0);
    for (int v : {s.box.left, s.box.top, s.box.right, s.box.bottom}) p.i16(int16_t(v));
    p.u16(uint16_t(s.inch));
    p.u32(0);
    uint16_t checksum = 0;  // XOR of the ten words before it
    for (int i = 0; i < 10; ++i)
        checksum ^= uint16_t(uint8_t(p.data()[2 * i]) | uint8_t(p.data()[2 * i + 1]) << 8);
    p.u16(checksum);
    return p.data() + m.data() + body.data();
}

}  // namespace scint::test
