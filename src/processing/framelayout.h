#pragma once
// The layout a window opened on one dynamic dataset shows: one image per frame, in frame
// order, as long as the page has room, all in one window from 0 to the highest count shown.
#include <QString>

#include <vector>

namespace scint {

class DisplayManager;
class Image;

// Places the frames of the dataset file on the page; returns the number placed, or -1 with
// *error set when the dataset cannot be read as an image.
int ShowDatasetFrames(DisplayManager& page, const QString& path, QString* error);

// Gives frames of one dataset, each read already, one window from 0 to the highest count among
// them, so that their grey levels compare as their counts do (a frame's own reading may leave
// its upper level at the starting maximum of phased data, clipping everything above it). CT
// frames keep the CT window they start with.
void ShareFramesWindow(const std::vector<Image*>& frames);

}  // namespace scint
