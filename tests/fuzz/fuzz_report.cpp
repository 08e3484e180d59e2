// libFuzzer entry for the report reader: the page part of a report file (from DATAOFFSET on)
// loaded onto a page, with the image records it holds. Not wired into the default build;
// scripts/fuzz builds it with clang, ASan and UBSan.
//
// Input: two bytes of the report file's version (little-endian; below 400 the frame carries
// the legacy colour map), then the page bytes. Besides not crashing or reading past the
// input, a page that loads completely must save and load again completely.
#include "display/displaymanager.h"
#include "display/report.h"

#include <QGuiApplication>
#include <QtEndian>
#include <cstddef>
#include <cstdint>
#include <memory>

using namespace scint;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Fonts and painters need a GUI application; it lives for the whole run.
    static std::unique_ptr<QGuiApplication> app(new QGuiApplication(*argc, *argv));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int fileVer = qFromLittleEndian<uint16_t>(data);
    const QByteArray page(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    // Large pages are valid but slow to allocate; they add nothing the small ones do not test.
    if (page.size() >= 10) {
        const int w = qFromLittleEndian<int16_t>(page.constData() + 6);
        const int h = qFromLittleEndian<int16_t>(page.constData() + 8);
        if (w > 2048 || h > 2048) return 0;
    }
    // Two pages for the whole run, cleared after each input.
    static DisplayManager manager;
    static DisplayManager again;
    struct Clear {
        ~Clear() {
            manager.ClearDisplay();
            again.ClearDisplay();
        }
    } clear;
    ReportObjectLoader loader;
    ReportFrame frame;
    const ReportLoadResult first = LoadReportPage(page, fileVer, manager, loader, &frame);
    if (!first.complete || first.objectsPlaced != first.objectsRead) return 0;
    const QByteArray saved = WriteReportPage(frame, manager, fileVer);
    const ReportLoadResult second = LoadReportPage(saved, fileVer, again, loader);
    if (!second.complete || second.objectsRead != first.objectsPlaced) __builtin_trap();
    return 0;
}
