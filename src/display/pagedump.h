#pragma once
// A text picture of a page's object table: one line per object in table order with its
// display type, class, rectangle and, for the image classes, zoom, pan offsets, window
// levels, colour-map numbers, selection and labels. Two pages built alike (a protocol
// recorded on one study and replayed on another) give the same text.
#include <QString>
#include <QStringList>

namespace scint {

class DisplayManager;

QStringList DumpPageObjects(const DisplayManager& page);

}  // namespace scint
