#pragma once
// What changed in the catalogue, for the windows that show it. A processing window that stores
// a result does not know who lists the study's datasets; the main window listens here and
// shows the new dataset without the user clicking the study again.
#include <QObject>
#include <QString>

namespace scint {

class CatalogueEvents : public QObject {
    Q_OBJECT
public:
    // The one instance of the program. Signals may be emitted from any thread; a receiver
    // connected with a context object gets them on that object's thread.
    static CatalogueEvents& Instance();

signals:
    // A dataset of the study was created, or an existing one opened to be written again (its
    // time in the list changed).
    void DatasetStored(const QString& studyId);
};

}  // namespace scint
