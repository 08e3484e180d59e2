// libFuzzer entry for reading a dataset's pixels: the bytes become a dataset file that is
// opened as an image (its blocks decide the matrix, frame count and pixel kind), and its
// first and last frames, and a range of frames, are read and scaled. One page serves the
// whole run.
#include "display/displaymanager.h"
#include "display/image.h"
#include "platform/messages.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

using namespace scint;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    SetMessageHandler([](const QString&, MessageKind) { return false; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static DisplayManager page;
    if (size < 1) return 0;
    const QString path = dir.filePath(QStringLiteral("fuzz.dat"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data) + 1, qint64(size - 1));
    }
    QString error;
    std::unique_ptr<Image> image = Image::Open(&page, path, data[0] % 4, &error);
    if (!image) return 0;
    image->Read(1);
    image->Read(1, 3);
    image->Read(1000000);
    (void)image->GetTotalCounts();
    (void)image->GetImageMax();
    (void)image->GetImageMin();
    image->Resize(50, 1);
    image->Close();
    return 0;
}
