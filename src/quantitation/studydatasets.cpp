/*
 * Looks up the current study's datasets in the open backend, either the names of given types or
 * the path behind one name. Without a backend the list is empty, and the path lookup ends as it
 * does for an unknown name.
 */
#include "quantitation/studydatasets.h"

#include "platform/messages.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/current.h"
#include "store/dataset.h"

namespace scint {

QStringList StudyDatasetNames(const QList<int>& types) {
    QStringList names;
    if (!current().backend)
        return names;
    Dataset catalogue(*current().backend, types);
    QStringList rows, ids;
    catalogue.GetDatasetList(current().CurStudyID, &rows, &ids);
    // Only the text before a row's first tab is the name.
    for (const QString& row : rows)
        names << row.section(QLatin1Char('\t'), 0, 0);
    return names;
}

QString ExistingDatasetPath(const QString& name) {
    QString path;
    if (current().backend && !name.isEmpty())
        path = Dataset(*current().backend).GetFilename(current().CurStudyID, name, 0);
    if (path.isEmpty()) {
        ShowMessage(QStringLiteral("Dataset %1 does not exist!").arg(name));
        if (ProtocolReplaying())
            StopRunningProtocol();
    }
    return path;
}

}  // namespace scint
