// libFuzzer entry for the curve-panel and profile-panel records of a report page. Besides not
// crashing or reading past the input, a record that reads must save and read again to the
// same panel.
//
// Input: one byte choosing the panel (even: curves, odd: profiles) and the report revision
// (bits 1-2: 104, 102, 101, 100), then the record bytes.
#include "display/displaymanager.h"
#include "platform/binio.h"
#include "quantitation/panelloader.h"

#include <QGuiApplication>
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
    if (size < 1) return 0;
    const int revisions[] = {104, 102, 101, 100};
    ReportObjectHead head;
    head.id = (data[0] & 1) ? kClassProfilePanel : kClassCurvePanel;
    const int docrev = revisions[(data[0] >> 1) & 3];
    const QByteArray record(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    static DisplayManager page;
    PanelObjectLoader loader;
    ByteReader r(record);
    std::unique_ptr<DisplayObject> first = loader.LoadObject(head, r, docrev, page, nullptr);
    if (!first) return 0;
    ByteWriter out;
    first->Save(out, docrev);
    ByteReader again(out.data());
    std::unique_ptr<DisplayObject> second = loader.LoadObject(head, again, docrev, page, nullptr);
    if (!second || again.remaining() != 0 || second->DumpText() != first->DumpText()) __builtin_trap();
    return 0;
}
