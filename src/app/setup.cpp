#include "app/setup.h"

#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/system.h"

#include <QDir>

namespace scint {

QString SetupFile(const QString& iniPath) {
    if (iniPath.contains(QLatin1Char('/')) || iniPath.contains(QLatin1Char('\\')) || iniPath.contains(QLatin1Char(':')))
        return iniPath;
    return QDir(ScintHome()).filePath(iniPath);
}

bool Setup(const QString& iniPath) {
    const QString file = SetupFile(iniPath);
    QString error;
    if (LaunchEditor(file, &error)) return true;
    QString text = QStringLiteral("The settings file %1 could not be opened in an editor.").arg(file);
    if (!error.isEmpty()) text += QLatin1Char('\n') + error;
    text += QStringLiteral("\nSet VISUAL or EDITOR to your text editor.");
    ShowMessage(text);
    return false;
}

}  // namespace scint
