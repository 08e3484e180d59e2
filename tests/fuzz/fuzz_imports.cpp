// libFuzzer entry for the readers of imported files: colour-map files of both layouts, the
// study-header record, personal numbers. Input: one selector byte, then the file's bytes.
// Besides not crashing, what a reader accepts must survive being written and read again.
#include "store/colormapfile.h"
#include "store/personalnumber.h"
#include "store/studyinfo.h"

#include <QString>
#include <cstddef>
#include <cstdint>

using namespace scint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0:
        if (const auto f = ParseScintColormapFile(bytes)) {
            const auto back = ParseScintColormapFile(SerializeScintColormapFile(f->name, f->table));
            if (!back || back->table != f->table) __builtin_trap();
        }
        break;
    case 1:
        if (const auto f = ParseBinColormapFile(bytes, QStringLiteral("map.lut"))) {
            if (f->table.size() != kColormapBytes) __builtin_trap();
        }
        break;
    case 2: {
        ByteReader r(bytes);
        studyinfodata info;
        if (ParseStudyInfoData(r, &info)) {
            ByteWriter w;
            SerializeStudyInfoData(w, info);
            ByteReader r2(w.data());
            studyinfodata again;
            if (!ParseStudyInfoData(r2, &again) || !(again == info)) __builtin_trap();
            if (FreshRegisterBlock(info).size() != 8000) __builtin_trap();
        }
        break;
    }
    default:
        if (const auto pn = ParsePersonalNumber(QString::fromLatin1(bytes))) {
            if (!pn->birthdate().isValid()) __builtin_trap();
        }
        break;
    }
    return 0;
}
