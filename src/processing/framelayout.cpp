#include "processing/framelayout.h"

#include "display/displaymanager.h"
#include "display/image.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace scint {

void ShareFramesWindow(const std::vector<Image*>& frames) {
    int maximum = 1;
    for (const Image* frame : frames) maximum = std::max(maximum, frame->framemax);
    for (Image* frame : frames)
        if (frame->kind != kKindCT) frame->SetWindow(maximum, 0);
}

int ShowDatasetFrames(DisplayManager& page, const QString& path, QString* error) {
    std::vector<Image*> shown;
    int frames = 1;
    for (int i = 1; i <= frames; ++i) {
        std::unique_ptr<Image> image = Image::Open(&page, path, 3, error);
        if (!image) {
            if (i == 1) return -1;
            break;
        }
        frames = image->nframes;
        Image* frame = image.get();
        // Every frame has the size of the first: once one finds no room none of the others
        // will, and they are not opened at all.
        if (page.PlaceObject(image) != 0) break;
        frame->Read(i);
        frame->Close();
        shown.push_back(frame);
    }
    ShareFramesWindow(shown);
    for (Image* frame : shown) {
        frame->selectmark = frame->selectmark ? 0 : 1;
        frame->AddFrameNbr();
        frame->Show();
    }
    return static_cast<int>(shown.size());
}

}  // namespace scint
