#include "app/setup.h"

#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "store/config.h"
#include "store/datafolder.h"

#include <QDir>

namespace scint {

QString SetupFile(const QString& iniPath) {
    if (iniPath.contains(QLatin1Char('/')) || iniPath.contains(QLatin1Char('\\')) || iniPath.contains(QLatin1Char(':')))
        return iniPath;
    return QDir(ScintHome()).filePath(iniPath);
}

void ReadStartupSettings(const QStringList& args) {
    QString iniWarning;
    const QString iniPath = IniPathFromArgs(args, &iniWarning);
    LoadSettings(iniPath);
    if (!iniWarning.isEmpty()) settings().warnings.prepend(iniWarning);
    // A data folder that is not there (a share not mounted, a typo) would otherwise show only
    // as saves and imports that fail one by one.
    const QString dataFolder = DataFolderProblem(settings().DataDir, settings().PrivateIniFilename);
    if (!dataFolder.isEmpty()) settings().warnings.append(dataFolder);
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
