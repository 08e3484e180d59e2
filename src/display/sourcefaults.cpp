#include "display/sourcefaults.h"

#include "display/image.h"

#include <QFileInfo>

namespace scint {

int64_t FramesPresent(const Image& image) {
    if (image.fromreport) return image.nframes;
    return FramesInFile(QFileInfo(image.FileName()).size(), image.framebytes);
}

int FramesNamed(const Image& image) { return image.Header().nframes; }

bool HoldsNamedFrames(const Image& image) {
    if (image.fromreport) return true;
    return FileHoldsNamedFrames(QFileInfo(image.FileName()).size(), FramesNamed(image), image.framebytes);
}

QString SourceFramesFault(const Image& image) {
    return HoldsNamedFrames(image) ? QString() : MissingFramesMessage(image.name, image.Header().type);
}

QString SourceMatrixFault(const Image& image) {
    if (image.imwidth >= 2 && image.imheight >= 2) return {};
    return QStringLiteral("Dataset %1 has a matrix of %2 x %3 pixels, too small for this function")
        .arg(image.name)
        .arg(image.Header().imagewidth)
        .arg(image.Header().imageheight);
}

QString SourcePixelSizeFault(const Image& image, bool spacing) {
    if (UsablePixelSize(image.pixelwidth) && (!spacing || UsablePixelSize(image.slicethickness))) return {};
    return QStringLiteral("The pixel size of dataset %1 is not known").arg(image.name);
}

}  // namespace scint
