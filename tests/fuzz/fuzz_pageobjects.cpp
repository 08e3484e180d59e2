// libFuzzer entry for the report records of the page objects (RGB images, 32-bit pictures,
// study headers, text fields, footers, report panels) and for a whole report page read with
// their loader.
//
// Input: one byte choosing the reader (0..5 one record, anything else a whole report page),
// two bytes of width and two of height for the object head, then the record bytes. Besides
// not crashing, a record that was read, written, read again and written again must give the
// same bytes both times.
#include "display/displaymanager.h"
#include "display/footer.h"
#include "display/graphicimage.h"
#include "display/pageobjectloader.h"
#include "display/report.h"
#include "display/reportpanel.h"
#include "display/rgbimage.h"
#include "display/studyheader.h"
#include "display/textfield.h"
#include "platform/binio.h"
#include "platform/messages.h"

#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <memory>

using namespace scint;

namespace {

std::unique_ptr<DisplayObject> ReadOne(int kind, ByteReader& r, int w, int h, int fileVer, DisplayManager& page) {
    switch (kind) {
    case 0: return std::unique_ptr<DisplayObject>(RGBImage::FromReport(&page, r).release());
    case 1: return std::unique_ptr<DisplayObject>(GraphicImage::FromPixels(&page, r, w, h).release());
    case 2: return std::unique_ptr<DisplayObject>(StudyHeader::FromReport(&page, r, nullptr).release());
    case 3: return std::unique_ptr<DisplayObject>(TextField::FromReport(&page, r, w, h, fileVer).release());
    case 4: return std::unique_ptr<DisplayObject>(Footer::FromReport(&page, r).release());
    default: {
        int report = 0;
        if (!ReadReportPanelRecord(r, &report)) return nullptr;
        return std::make_unique<DTPAReportPanel>(&page, std::weak_ptr<RenographyReportSource>{}, report, w, h);
    }
    }
}

QByteArray Write(DisplayObject& o) {
    ByteWriter w;
    o.Save(w, kReportRevision);
    return w.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    // Messages go nowhere while fuzzing.
    SetMessageHandler([](const QString&, MessageKind) { return false; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int kind = data[0];
    const int w = (data[1] | (data[2] << 8)) % 1025;
    const int h = (data[3] | (data[4] << 8)) % 1025;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 5), static_cast<qsizetype>(size - 5));
    // One page for the whole run (making one per input costs more than the reading itself);
    // what an input placed on it is cleared before the next.
    static DisplayManager page;
    struct Clear {
        DisplayManager& p;
        ~Clear() { p.ClearDisplay(); }
    } clear{page};
    if (kind > 5) {
        PageObjectLoader loader;
        loader.fileVer = kind & 1 ? 399 : 403;
        LoadReportPage(bytes, loader.fileVer, page, loader);
        return 0;
    }
    ByteReader r(bytes);
    // Old reports' lines are converted once, when they are first read.
    std::unique_ptr<DisplayObject> first = ReadOne(kind, r, w, h, (w & 1) ? 300 : 403, page);
    if (!first) return 0;
    if (kind == 1) return 0;  // a picture is written as an RGB record, checked as kind 0
    const QByteArray once = Write(*first);
    ByteReader r2(once);
    std::unique_ptr<DisplayObject> second = ReadOne(kind, r2, w, h, 403, page);
    if (!second) __builtin_trap();
    const QByteArray twice = Write(*second);
    ByteReader r3(twice);
    std::unique_ptr<DisplayObject> third = ReadOne(kind, r3, w, h, 403, page);
    if (!third || Write(*third) != twice) __builtin_trap();
    return 0;
}
