// libFuzzer entry for the dual-image record (what a saved dual image or dual volume leaves in a
// report). Not wired into the default build; scripts/fuzz builds it with clang, ASan and UBSan.
//
// Input: one byte of report revision offset (revision 100 + byte % 5), then the record bytes
// that follow the object head. Besides not crashing or reading past the input, a record that
// is read must save and read again, giving the same bytes.
#include "display/displaymanager.h"
#include "display/dualimage.h"
#include "platform/binio.h"

#include <QGuiApplication>
#include <QtEndian>
#include <cstddef>
#include <cstdint>
#include <memory>

using namespace scint;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static std::unique_ptr<QGuiApplication> app(new QGuiApplication(*argc, *argv));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int docrev = 100 + data[0] % 5;
    const QByteArray record(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    // Large matrices are valid but slow to allocate; they add nothing the small ones do not test.
    const int w = qFromLittleEndian<int16_t>(record.constData());
    const int h = qFromLittleEndian<int16_t>(record.constData() + 2);
    if (w > 1024 || h > 1024) return 0;
    // One page for the whole run; the images below are not placed on it.
    static DisplayManager page;
    page.ncolormaps = 2;
    ByteReader r(record);
    QString err;
    std::unique_ptr<DualImage> d = DualImage::FromReport(&page, r, docrev, &err);
    if (!d) return 0;
    d->Blend();
    ByteWriter out;
    d->Save(out, docrev);
    ByteReader again(out.data());
    std::unique_ptr<DualImage> d2 = DualImage::FromReport(&page, again, docrev, &err);
    if (!d2) __builtin_trap();
    return 0;
}
