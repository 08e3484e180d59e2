#pragma once
// The dataset lists of a replayed protocol: a processing function that works on several
// datasets reads their names from the running protocol, one per line up to a line "-", and
// gets the paths of those datasets of the current study.
#include <QString>
#include <QStringList>

namespace scint {

class Dataset;

// Reads the list at the running level's next line into *paths (the catalogue's type filter
// applies to the "No datasets of this type" check). A study without datasets of those types
// or a name the study does not have shows the message and stops the protocol: false. A list
// whose first line is "-" gives false without a message.
bool GetDataFileNameList(Dataset& catalogue, const QString& studyId, QStringList* paths);
// The same, appending to the caller's list; a name is looked up only once, and an empty list
// is no failure. The lines read up to a failing one stay consumed.
bool GetDataFileNameList2(Dataset& catalogue, const QString& studyId, QStringList* paths);

}  // namespace scint
