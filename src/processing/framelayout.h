#pragma once
// The layout a window opened on one dynamic dataset shows: one image per frame, in frame
// order, as long as the page has room, all in one window from 0 to the highest count shown.
#include <QString>

namespace scint {

class DisplayManager;

// Places the frames of the dataset file on the page; returns the number placed, or -1 with
// *error set when the dataset cannot be read as an image.
int ShowDatasetFrames(DisplayManager& page, const QString& path, QString* error);

}  // namespace scint
