// libFuzzer entry for metafile pictures: the workstation's header and framing checks, then
// what its helper scint-metafile runs on a file that passed them (the converting libraries
// and Qt's SVG renderer on what they write), here in the fuzzing process and under the
// helper's memory limit: an allocation the helper's 2 GiB of address space cannot hold fails
// here as it fails there, and the libraries must cope with that as they do in the helper.
//
// Input: one byte, then the file. Bit 0 of the byte: 0 a Windows metafile, 1 an enhanced one.
// Bit 1: the rest is taken as the file itself, or (set) as a list of records from which a
// file with a valid header and framing is built, so that the libraries see record contents
// that the framing checks would otherwise turn away (a record: type, length, that many bytes).
#include "display/graphicimage.h"
#include "display/metafile/metafilerender.h"
#include "display/metafilepicture.h"
#include "platform/binio.h"
#include "platform/messages.h"

#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace scint;

namespace {

// Small pictures: the renderer's work grows with the pixels, not with what is checked.
constexpr int64_t kPixels = 256 * 256;

QByteArray FramedEmf(const uint8_t* d, size_t n) {
    ByteWriter body;
    uint32_t records = 0;
    for (size_t i = 0; i + 2 <= n;) {
        const uint32_t type = d[i] % 122 + 1;
        size_t len = std::min<size_t>(d[i + 1], n - i - 2) & ~size_t{3};
        i += 2;
        if (type != 1 && type != 14) {
            body.u32(type);
            body.u32(uint32_t(8 + len));
            body.bytes(QByteArray(reinterpret_cast<const char*>(d + i), qsizetype(len)));
            ++records;
        }
        i += len;
    }
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) body.u32(v);
    ByteWriter h;
    for (uint32_t v : {1u, 88u}) h.u32(v);
    for (int32_t v : {0, 0, 199, 149, 0, 0, 5000, 3750}) h.i32(v);
    for (uint32_t v : {0x464D4520u, 0x10000u, uint32_t(88 + body.size()), records + 2}) h.u32(v);
    h.u16(16);
    h.u16(0);
    for (uint32_t v : {0u, 0u, 0u}) h.u32(v);
    for (int32_t v : {1000, 1000, 250, 250}) h.i32(v);
    return h.data() + body.data();
}

QByteArray FramedWmf(const uint8_t* d, size_t n) {
    ByteWriter body;
    uint32_t longest = 3;
    for (size_t i = 0; i + 3 <= n;) {
        const uint16_t function = uint16_t(d[i] | d[i + 1] << 8);
        size_t len = std::min<size_t>(d[i + 2], n - i - 3) & ~size_t{1};
        i += 3;
        if (function != 0) {
            const uint32_t words = uint32_t(3 + len / 2);
            body.u32(words);
            body.u16(function);
            body.bytes(QByteArray(reinterpret_cast<const char*>(d + i), qsizetype(len)));
            longest = std::max(longest, words);
        }
        i += len;
    }
    body.u32(3);
    body.u16(0);
    ByteWriter m;
    for (uint16_t v : {uint16_t(1), uint16_t(9), uint16_t(0x300)}) m.u16(v);
    m.u32(uint32_t(9 + body.size() / 2));
    m.u16(16);
    m.u32(longest);
    m.u16(0);
    ByteWriter p;
    p.u32(0x9AC6CDD7);
    p.u16(0);
    for (int16_t v : {0, 0, 400, 300}) p.i16(v);
    p.u16(96);
    p.u32(0);
    p.u16(0);  // the checksum, which no reader checks
    return p.data() + m.data() + body.data();
}

}  // namespace

// The helper's address-space limit (helper.cpp) for the allocations it decides alone: no
// single block of more than 2 GiB fits in it, so such a request returns null, as malloc does
// under the limit, instead of being reported as this process running out of memory.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}

// libemf2svg tears fontconfig down after text drawn by glyph index. The helper converts one
// file in a process of its own, so nothing uses fontconfig after that there; this process
// converts file after file beside Qt's font database, which keeps fontconfig's objects, and
// the teardown would end the run on fontconfig's own assertion instead of on a fault of the
// code under test. Taken here, the libraries' call does nothing.
extern "C" void FcFini() {}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    SetMessageHandler([](const QString&, MessageKind) { return false; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int kind = data[0] & 1 ? kPictureEMF : kPictureWMF;
    const QByteArray bytes = data[0] & 2 ? (kind == kPictureEMF ? FramedEmf(data + 1, size - 1)
                                                                 : FramedWmf(data + 1, size - 1))
                                         : QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    MetafileHeader header;
    if (!ReadMetafileHeader(bytes, kind, &header, nullptr)) return 0;
    const metafile::Drawing drawing = MetafileDrawing(header, kPixels);
    QSize picturesize;
    metafile::RenderFault fault;
    const QImage picture = metafile::RenderDrawing(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                   size_t(bytes.size()), drawing, &picturesize, &fault);
    if (!picture.isNull() && int64_t{picture.width()} * picture.height() > kPixels) __builtin_trap();
    return 0;
}
